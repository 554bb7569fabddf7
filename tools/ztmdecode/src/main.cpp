#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "decodeCommandLine.h"
#include "pictureWriter.h"
#include "streamReader.h"

namespace {

// Every message goes to standard error: standard output may carry the
// pictures, under "-" or any name for it (/dev/stdout).
int fail(const std::string& message)
{
    std::cerr << message << std::endl;
    return 1;
}

int writeTgaPictures()
{
    startCharacterTable();
    std::vector<uint8_t> picture;
    for (uint32_t frame = 0; frame < nrOfStreamFrames; frame++) {
        decodeFrame(frame, picture);
        const std::string name = tgaPictureName(fileNameOut, frame);
        if (!writeTgaPicture(name, picture)) {
            return fail("failed to write " + name);
        }
    }
    std::cerr << "Decoded " << nrOfStreamFrames << " frames to " << tgaPictureName(fileNameOut, 0) << " .. "
              << tgaPictureName(fileNameOut, nrOfStreamFrames - 1) << std::endl;
    return 0;
}

bool writeRawPictures(std::ostream& out)
{
    startCharacterTable();
    std::vector<uint8_t> picture;
    for (uint32_t frame = 0; frame < nrOfStreamFrames; frame++) {
        decodeFrame(frame, picture);
        if (!writeRawPicture(out, picture)) {
            return false;
        }
    }
    return static_cast<bool>(out.flush());
}

int writeRawFile()
{
    if (picturesToStandardOutput()) {
        return writeRawPictures(std::cout) ? 0 : fail("failed to write to standard output");
    }
    std::ofstream out(fileNameOut, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        return fail("failed to create " + fileNameOut);
    }
    const bool written = writeRawPictures(out);
    out.close();
    if (!written || out.fail()) {
        return fail("failed to write " + fileNameOut);
    }
    std::cerr << "Decoded " << nrOfStreamFrames << " frames to " << fileNameOut << " ("
              << static_cast<uint64_t>(nrOfStreamFrames) * pictureSizePixels << " bytes)" << std::endl;
    return 0;
}

// The whole stream is checked before the first picture goes out, so a bad
// stream never leaves pictures that look complete.
int decodeStream()
{
    setStreamMode(imageMode);
    std::string problem = readStreamFile(fileNameIn);
    if (!problem.empty()) {
        return fail(problem);
    }
    problem = checkStream();
    if (!problem.empty()) {
        return fail(fileNameIn + ": " + problem);
    }
    if (checkOnly) {
        std::cout << fileNameIn << ": " << streamModeName(streamMode) << " stream, " << nrOfStreamFrames
                  << " frames, " << streamBytes.size() << " bytes, well formed" << std::endl;
        return 0;
    }
    return pictureOutput == outputRaw ? writeRawFile() : writeTgaPictures();
}

}  // namespace

int main(int argc, char** argv)
{
    const int status = parseCommandLine(argc, argv);
    if (status != commandLineAccepted) {
        return status;
    }
    // A clean message instead of an abort when a stream does not fit in memory.
    try {
        return decodeStream();
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
}
