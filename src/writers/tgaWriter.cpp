/*
 * Saves the shared imageOut as one TGA file per call, with its size and base name also read from
 * encoder state, so the picture must be complete before tgaWriteSequence runs.
 */
#include "writers/tgaWriter.h"

#include <filesystem>
#include <fstream>

#include "state/state.h"
#include "writers/tgaPicture.h"

std::string tgaFileName(uint32_t frame)
{
    return tgaNumberedName(fileNameOut, frame);
}

int tgaWriteSequence(uint32_t frame)
{
    const std::string name = tgaFileName(frame);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        return 1;
    }
    const std::vector<uint8_t> bytes = tgaFileBytes(imageOut.data(), imageSizeX, imageSizeY);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error shows in the fail() below.
    out.close();
    if (out.fail()) {
        // No torn picture left in the sequence under a valid name.
        std::error_code ignored;
        // symlink_status does not follow links, so a link or device used as output is left in
        // place.
        if (std::filesystem::symlink_status(name, ignored).type() == std::filesystem::file_type::regular) {
            std::filesystem::remove(name, ignored);
        }
        return 1;
    }
    return 0;
}
