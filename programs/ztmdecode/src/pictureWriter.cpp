/*
 * Writes decoded pictures as TGA files or as raw bytes, building the TGA header and the bottom-up
 * row order by hand.
 */
#include "pictureWriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "reader/streamReader.h"

namespace {

// Low byte first, as TGA stores its 16-bit fields: 256 is appended as 0x00, 0x01.
void appendLittleEndian16(std::vector<uint8_t>& bytes, uint32_t value)
{
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// Image type 3 (uncompressed greyscale), 8 bits, descriptor 0: rows from the
// bottom, no colour map, no image ID.
std::vector<uint8_t> tgaHeader()
{
    // These 12 bytes run up to the width field; two sizes, the depth and the descriptor bring the
    // header to 18 bytes.
    std::vector<uint8_t> header{0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    appendLittleEndian16(header, pictureSizeX);
    appendLittleEndian16(header, pictureSizeY);
    header.push_back(8);
    header.push_back(0);
    return header;
}

void removePartialFile(const std::string& name)
{
    std::error_code ignored;
    if (std::filesystem::is_regular_file(name, ignored)) {
        std::filesystem::remove(name, ignored);
    }
}

}  // namespace

std::string tgaPictureName(const std::string& base, uint32_t frame)
{
    // A 32-bit counter has at most ten digits, so 16 characters are enough. Frame 7 gives 000007,
    // and frame 1234567 keeps its seven digits.
    char number[16];
    std::snprintf(number, sizeof number, "%06u", static_cast<unsigned>(frame));
    return base + number + ".tga";
}

std::vector<uint8_t> tgaPictureBytes(const std::vector<uint8_t>& picture)
{
    std::vector<uint8_t> bytes = tgaHeader();
    if (picture.size() < pictureSizePixels) {
        return bytes;
    }
    bytes.reserve(bytes.size() + pictureSizePixels);
    // The test comes before the decrement, so y runs from pictureSizeY - 1 down to 0 and the
    // unsigned counter does not wrap inside the body.
    for (uint32_t y = pictureSizeY; y-- > 0;) {
        const auto row = picture.begin() + static_cast<std::ptrdiff_t>(y) * pictureSizeX;
        bytes.insert(bytes.end(), row, row + pictureSizeX);
    }
    return bytes;
}

bool writeTgaPicture(const std::string& name, const std::vector<uint8_t>& picture)
{
    const std::vector<uint8_t> bytes = tgaPictureBytes(picture);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Covers a failed write as well as a failed flush in close, since the stream keeps its error
    // state.
    if (out.fail()) {
        removePartialFile(name);
        return false;
    }
    return true;
}

bool writeRawPicture(std::ostream& out, const std::vector<uint8_t>& picture)
{
    out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    return out.good();
}
