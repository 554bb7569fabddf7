#include "writers/tgaWriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "state/state.h"

std::string tgaFileName(uint32_t frame)
{
    char number[16];
    std::snprintf(number, sizeof number, "%06u", static_cast<unsigned>(frame));
    return fileNameOut + number + ".tga";
}

int tgaWriteSequence(uint32_t frame)
{
    const std::string name = tgaFileName(frame);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        return 1;
    }
    out.write(reinterpret_cast<const char*>(tgaHeader.data()), static_cast<std::streamsize>(tgaHeader.size()));
    // Bottom row first: the header's descriptor 0 puts the origin at the lower left.
    for (uint32_t y = imageSizeY; y-- > 0;) {
        out.write(reinterpret_cast<const char*>(&imageOut[y * imageSizeX]), imageSizeX);
    }
    out.close();
    if (out.fail()) {
        // No torn picture left in the sequence under a valid name.
        std::error_code ignored;
        if (std::filesystem::symlink_status(name, ignored).type() == std::filesystem::file_type::regular) {
            std::filesystem::remove(name, ignored);
        }
        return 1;
    }
    return 0;
}
