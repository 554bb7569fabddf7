// The TGA picture every program writes (the encoder's seq pictures,
// ztmdecode's, ztmconvert's count of bytes): uncompressed 8-bit greyscale,
// its rows from the bottom up, named with a frame counter.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t tgaHeaderSize = 18;

// Image type 3 (uncompressed greyscale), 8 bits, descriptor 0 (rows from the
// bottom), no colour map, no image ID.
std::array<uint8_t, tgaHeaderSize> tgaHeaderFor(uint32_t width, uint32_t height);

// The whole file of a picture of width x height bytes, top row first.
std::vector<uint8_t> tgaFileBytes(const uint8_t* picture, uint32_t width, uint32_t height);

// base, the frame counter with at least six digits, ".tga".
std::string tgaNumberedName(const std::string& base, uint32_t frame);
