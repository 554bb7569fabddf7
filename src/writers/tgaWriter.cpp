#include "writers/tgaWriter.h"

#include <cstdio>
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
    std::ofstream out(tgaFileName(frame), std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        return 1;
    }
    out.write(reinterpret_cast<const char*>(tgaHeader.data()), static_cast<std::streamsize>(tgaHeader.size()));
    for (uint32_t y = imageSizeY; y-- > 0;) {
        out.write(reinterpret_cast<const char*>(&imageOut[y * imageSizeX]), imageSizeX);
    }
    out.close();
    return out.fail() ? 1 : 0;
}
