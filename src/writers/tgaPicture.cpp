/*
 * Builds a greyscale TGA file in memory, header first and then the rows from last to first, and
 * makes the numbered name it is stored under.
 */
#include "writers/tgaPicture.h"

#include <cstdio>

std::array<uint8_t, tgaHeaderSize> tgaHeaderFor(uint32_t width, uint32_t height)
{
    return {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            static_cast<uint8_t>(width & 0xFF), static_cast<uint8_t>((width >> 8) & 0xFF),
            static_cast<uint8_t>(height & 0xFF), static_cast<uint8_t>((height >> 8) & 0xFF), 8, 0};
}

std::vector<uint8_t> tgaFileBytes(const uint8_t* picture, uint32_t width, uint32_t height)
{
    const std::array<uint8_t, tgaHeaderSize> header = tgaHeaderFor(width, height);
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.reserve(bytes.size() + static_cast<size_t>(width) * height);
    // Testing before the decrement lets the unsigned y reach row 0 and stop there: height 144
    // gives 143 down to 0, and height 0 leaves just the header.
    for (uint32_t y = height; y-- > 0;) {
        const uint8_t* row = picture + static_cast<size_t>(y) * width;
        bytes.insert(bytes.end(), row, row + width);
    }
    return bytes;
}

std::string tgaNumberedName(const std::string& base, uint32_t frame)
{
    char number[16];
    std::snprintf(number, sizeof number, "%06u", static_cast<unsigned>(frame));
    return base + number + ".tga";
}
