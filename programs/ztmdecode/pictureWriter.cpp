/*
 * Turns decoded pictures into TGA files, one per frame and built whole in memory before the file
 * is opened, or appends them as plain bytes to a stream the caller owns.
 */
#include "pictureWriter.h"

#include <array>
#include <filesystem>
#include <fstream>

#include "reader/streamReader.h"
#include "writers/tgaPicture.h"

namespace {

void removePartialFile(const std::string& name)
{
    std::error_code ignored;
    // Anything but a regular file stays, such as a device given as the output. The error code
    // overloads keep a failed cleanup from throwing.
    if (std::filesystem::is_regular_file(name, ignored)) {
        std::filesystem::remove(name, ignored);
    }
}

}  // namespace

std::string tgaPictureName(const std::string& base, uint32_t frame)
{
    return tgaNumberedName(base, frame);
}

std::vector<uint8_t> tgaPictureBytes(const std::vector<uint8_t>& picture)
{
    if (picture.size() < pictureSizePixels) {
        const std::array<uint8_t, tgaHeaderSize> header = tgaHeaderFor(pictureSizeX, pictureSizeY);
        return {header.begin(), header.end()};
    }
    return tgaFileBytes(picture.data(), pictureSizeX, pictureSizeY);
}

bool writeTgaPicture(const std::string& name, const std::vector<uint8_t>& picture)
{
    const std::vector<uint8_t> bytes = tgaPictureBytes(picture);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so an error that shows up this late, such as a full disk, is
    // still caught by the check below.
    out.close();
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
