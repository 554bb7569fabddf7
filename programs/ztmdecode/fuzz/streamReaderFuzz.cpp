// libFuzzer entry: any bytes, read as a stream of either mode, must be
// rejected cleanly or decoded without leaving the reader's buffers; fed
// record by record, each in a buffer of exactly its size, they must give
// the same pictures as the passes over the whole stream.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "pictureWriter.h"
#include "reader/streamCheck.h"

namespace {

void checkPicture(const std::vector<uint8_t>& picture)
{
    if (picture.size() != pictureSizePixels) {
        __builtin_trap();
    }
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

// Every whole record, checked or not, handed over one at a time; the
// pictures back to back.
std::vector<uint8_t> decodeRecordByRecord(const uint8_t* data, size_t size, bool checked)
{
    std::vector<uint8_t> pictures;
    std::vector<uint8_t> picture;
    startCharacterTable();
    size_t offset = 0;
    for (uint32_t frame = 0; offset + recordSize(streamMode, frame) <= size; frame++) {
        const size_t length = recordSize(streamMode, frame);
        const std::vector<uint8_t> record(data + offset, data + offset + length);
        offset += length;
        if (checked && !checkRecord(frame, record.data()).empty()) {
            __builtin_trap();
        }
        decodeRecord(frame, record.data(), picture);
        checkPicture(picture);
        pictures.insert(pictures.end(), picture.begin(), picture.end());
    }
    return pictures;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const int32_t mode : {imageWs, imageFs}) {
        setStreamMode(mode);
        std::istringstream in(bytes);
        std::string problem;
        const streamCheck_e result = checkStream(in, size, problem);
        // The bytes are all there, so the check reads them all.
        if (result == streamUnreadable || (result == streamWellFormed) != problem.empty()) {
            __builtin_trap();
        }
        if (result == streamMalformed) {
            // Illegal codes too stay inside the table.
            decodeRecordByRecord(data, size, false);
            continue;
        }
        const uint32_t frames = nrOfStreamFrames;
        std::vector<uint8_t> streamed;
        uint32_t next = 0;
        const bool decoded = decodeStream(in, [&](uint32_t frame, const std::vector<uint8_t>& picture) {
            if (frame != next++) {
                __builtin_trap();
            }
            streamed.insert(streamed.end(), picture.begin(), picture.end());
            return true;
        });
        if (!decoded || next != frames || decodeRecordByRecord(data, size, true) != streamed) {
            __builtin_trap();
        }
    }
    return 0;
}
