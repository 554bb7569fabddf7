// Whole ZTM stream files, in passes over a stream that can be rewound: the
// size and every record's codes checked first, then the records played. What
// ztmdecode reads with.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "reader/streamReader.h"

// The frame count of the stream checkStream() accepted.
extern uint32_t nrOfStreamFrames;

enum streamCheck_e : int32_t { streamWellFormed, streamMalformed, streamUnreadable };

// Opens a stream file for the passes and gives its size. A regular file is
// read again by each pass; anything else (a pipe, /dev/stdin) cannot be
// rewound, so it is read once into memory. Returns "" or the error line.
std::string openStream(const std::string& path, std::unique_ptr<std::istream>& in, uint64_t& size);

// Pass 1, from the start of `in` (`size` bytes): the size against the mode,
// then every record's codes. Sets nrOfStreamFrames, 0 unless well formed.
// For a malformed stream `problem` gets the error line (without the file
// name), with a hint when the stream reads as the other mode.
streamCheck_e checkStream(std::istream& in, uint64_t size, std::string& problem);

// Pass 2, from the start of `in`: decodes the nrOfStreamFrames records that
// checkStream() accepted and hands each picture to `show`, in order. Returns
// false when a record could not be read or `show` returned false.
bool decodeStream(std::istream& in,
                  const std::function<bool(uint32_t frame, const std::vector<uint8_t>& picture)>& show);
