#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "decodeCommandLine.h"
#include "pictureWriter.h"
#include "reader/streamCheck.h"

namespace {

using namespace ztmdecode;

// Every message goes to standard error: standard output may carry the
// pictures, under "-" or any name for it (/dev/stdout).
int fail(const std::string& message)
{
    std::cerr << message << std::endl;
    return 1;
}

// The stream being decoded, opened for the passes.
std::unique_ptr<std::istream> stream;
uint64_t streamSize = 0;

int writeTgaPictures()
{
    std::string unwritten;
    const bool decoded = decodeStream(*stream, [&unwritten](uint32_t frame, const std::vector<uint8_t>& picture) {
        const std::string name = tgaPictureName(fileNameOut, frame);
        if (!writeTgaPicture(name, picture)) {
            unwritten = name;
            return false;
        }
        return true;
    });
    if (!unwritten.empty()) {
        return fail("failed to write " + unwritten);
    }
    if (!decoded) {
        return fail("failed to read " + fileNameIn);
    }
    std::cerr << "Decoded " << nrOfStreamFrames << " frames to " << tgaPictureName(fileNameOut, 0) << " .. "
              << tgaPictureName(fileNameOut, nrOfStreamFrames - 1) << std::endl;
    return 0;
}

enum rawOutcome_e { rawWritten, rawUnread, rawUnwritten };

rawOutcome_e writeRawPictures(std::ostream& out)
{
    bool written = true;
    const bool decoded = decodeStream(*stream, [&out, &written](uint32_t, const std::vector<uint8_t>& picture) {
        written = writeRawPicture(out, picture);
        return written;
    });
    if (!written || !out.flush()) {
        return rawUnwritten;
    }
    return decoded ? rawWritten : rawUnread;
}

int writeRawFile()
{
    if (picturesToStandardOutput()) {
#ifdef _WIN32
        // Pictures are bytes: no newline translation.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        const rawOutcome_e outcome = writeRawPictures(std::cout);
        if (outcome == rawUnwritten) {
            return fail("failed to write to standard output");
        }
        return outcome == rawUnread ? fail("failed to read " + fileNameIn) : 0;
    }
    std::ofstream out(fileNameOut, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        return fail("failed to create " + fileNameOut);
    }
    const rawOutcome_e outcome = writeRawPictures(out);
    out.close();
    if (outcome == rawUnwritten || out.fail()) {
        return fail("failed to write " + fileNameOut);
    }
    if (outcome == rawUnread) {
        return fail("failed to read " + fileNameIn);
    }
    std::cerr << "Decoded " << nrOfStreamFrames << " frames to " << fileNameOut << " ("
              << static_cast<uint64_t>(nrOfStreamFrames) * pictureSizePixels << " bytes)" << std::endl;
    return 0;
}

// Two passes over the stream: the whole of it is checked before the first
// picture goes out, so a bad stream never leaves pictures that look
// complete; then it is read again to decode it. Both read a record at a
// time, so memory does not grow with the stream.
int decodeFile()
{
    setStreamMode(imageMode);
    std::string problem = openStream(fileNameIn, stream, streamSize);
    if (!problem.empty()) {
        return fail(problem);
    }
    const streamCheck_e check = checkStream(*stream, streamSize, problem);
    if (check == streamUnreadable) {
        return fail("failed to read " + fileNameIn);
    }
    if (check == streamMalformed) {
        return fail(fileNameIn + ": " + problem);
    }
    if (checkOnly) {
        std::cout << fileNameIn << ": " << streamModeName(streamMode) << " stream, " << nrOfStreamFrames
                  << " frames, " << streamSize << " bytes, well formed" << std::endl;
        return 0;
    }
    return pictureOutput == outputRaw ? writeRawFile() : writeTgaPictures();
}

}  // namespace

int main(int argc, char** argv)
{
    const int status = ztmdecode::parseCommandLine(argc, argv);
    if (status != ztmdecode::commandLineAccepted) {
        return status;
    }
    // A clean message instead of an abort when memory runs short (a stream
    // from a pipe is held in memory).
    try {
        return decodeFile();
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
}
