// Bytes of the input that the front end reads itself, in place of a file
// FFmpeg opens: the page reads a browser's File a piece at a time, so that
// memory stays flat however long the video is.
#pragma once

#include <cstdint>

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int64_t size() const = 0;
    // Up to `count` bytes from `offset` into `buffer`: how many, 0 at the end,
    // negative when they cannot be read.
    virtual int readAt(int64_t offset, uint8_t* buffer, int count) = 0;
};
