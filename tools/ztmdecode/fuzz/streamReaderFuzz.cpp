// libFuzzer entry: any bytes, read as a stream of either mode, must be
// rejected cleanly or decoded without leaving the reader's buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pictureWriter.h"
#include "streamReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> picture;
    for (const int32_t mode : {streamWs, streamFs}) {
        setStreamMode(mode);
        streamBytes.assign(data, data + size);
        if (!checkStream().empty()) {
            continue;
        }
        startCharacterTable();
        for (uint32_t frame = 0; frame < nrOfStreamFrames; frame++) {
            decodeFrame(frame, picture);
            for (const uint8_t pixel : picture) {
                // A drawn pixel is black or white, nothing else.
                if (pixel != 0x00 && pixel != 0xFF) {
                    __builtin_trap();
                }
            }
            if (tgaPictureBytes(picture).size() != 18 + static_cast<size_t>(pictureSizePixels)) {
                __builtin_trap();
            }
        }
        // Past the last frame the reader must refuse, not read on.
        if (decodeFrame(nrOfStreamFrames, picture)) {
            __builtin_trap();
        }
    }
    return 0;
}
