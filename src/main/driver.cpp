#include "main/driver.h"

#include <chrono>
#include <filesystem>
#include <iostream>

#include "run/encoderRun.h"
#include "state/state.h"
#include "writers/tgaWriter.h"

namespace {

uint64_t nowMilliseconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) / 1000000;
}

// Set while a progress line waits for its end, so a failure message starts
// on a line of its own.
bool progressLineOpen = false;

int failInLoop(const std::string& message)
{
    reportFailure(message);
    return 1;
}

// Compares the files, not the names: a link or another spelling of the
// input is the input all the same. An output that does not exist yet is not.
bool streamIsTheInput()
{
    std::error_code error;
    return std::filesystem::equivalent(fileNameIn, fileNameOut, error);
}

// The picture of the run that would overwrite the input (a TGA picture
// given as the input), or "" when none would.
std::string pictureThatIsTheInput()
{
    for (uint32_t frame = 0; frame < nrOfImagesToRender; frame++) {
        std::error_code error;
        if (std::filesystem::equivalent(fileNameIn, tgaFileName(frame), error)) {
            return tgaFileName(frame);
        }
    }
    return "";
}

bool createStreamFile()
{
    std::ofstream out(fileNameOut, std::ios::binary | std::ios::trunc);
    return out.is_open();
}

// Settles nrOfImagesToRender; false when the start lies beyond the end.
bool fixFrameRange(uint32_t framesInFile)
{
    if (startImage > framesInFile) {
        return false;
    }
    const uint32_t framesLeft = framesInFile - startImage;
    if (nrOfImagesToRender == 0 || nrOfImagesToRender > framesLeft) {
        nrOfImagesToRender = framesLeft;
    }
    return true;
}

std::string outputFileName(uint32_t frame)
{
    return outputMode == outputZtm ? fileNameOut : tgaFileName(frame);
}

}  // namespace

void reportFailure(const std::string& message)
{
    if (progressLineOpen) {
        std::cout << "\n";
        progressLineOpen = false;
    }
    std::cout << message << std::endl;
}

bool readFrame(std::ifstream& input)
{
    input.read(reinterpret_cast<char*>(imageIn.data()), imageSizePixels);
    return input.gcount() == static_cast<std::streamsize>(imageSizePixels);
}

int encodeFrames(std::ifstream& input)
{
    for (uint32_t i = 0; i < nrOfImagesToRender; i++) {
        const uint64_t start = nowMilliseconds();
        std::cout << "Image: " << startImage + i + 1 << " / " << startImage + nrOfImagesToRender;
        progressLineOpen = true;
        if (!readFrame(input)) {
            return failInLoop("failed to read frame " + std::to_string(startImage + i) + " of " + fileNameIn);
        }
        if (!encodeFrame(i)) {
            return failInLoop("failed to write " + outputFileName(i));
        }
        const uint64_t elapsed = nowMilliseconds() - start;
        std::cout << " (" << elapsed << " ms)        " << "\r" << std::flush;
        progressLineOpen = false;
    }
    return 0;
}

bool openInput(std::ifstream& input, uint32_t& framesInFile)
{
    std::error_code error;
    if (std::filesystem::is_directory(fileNameIn, error)) {
        return false;
    }
    input.open(fileNameIn, std::ios::binary);
    if (!input.is_open() || !input.seekg(0, std::ios::end)) {
        return false;
    }
    const std::streamoff size = input.tellg();
    if (size < 0) {
        return false;
    }
    const uint64_t frames = static_cast<uint64_t>(size) / imageSizePixels;
    // More frames than a 32-bit counter holds are out of reach anyway.
    framesInFile = frames > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frames);
    return true;
}

bool prepareRun(std::ifstream& input)
{
    uint32_t framesInFile = 0;
    if (!openInput(input, framesInFile)) {
        std::cout << "failed to open " << fileNameIn << "\n";
        return false;
    }
    // Emptying the stream would empty the footage before its first frame.
    if (outputMode == outputZtm && streamIsTheInput()) {
        std::cout << fileNameOut << " is the same file as " << fileNameIn << "; not overwriting the input" << std::endl;
        return false;
    }
    if (!fixFrameRange(framesInFile)) {
        std::cout << "ERROR: start image was beyond the end of the video file!" << std::endl;
        return false;
    }
    // Pictures are written over old ones without a word, but never over the
    // input: it would be gone before its later frames are read.
    if (outputMode == outputSeq) {
        const std::string picture = pictureThatIsTheInput();
        if (!picture.empty()) {
            std::cout << picture << " is the same file as " << fileNameIn << "; not overwriting the input"
                      << std::endl;
            return false;
        }
    }
    // The stream is emptied only once the run is known to be sound, so a
    // mistyped input leaves the previous stream in place.
    if (outputMode == outputZtm && !createStreamFile()) {
        std::cout << "failed to create " << fileNameOut << std::endl;
        return false;
    }
    input.seekg(static_cast<std::streamoff>(static_cast<uint64_t>(startImage) * imageSizePixels));
    return true;
}

int encodeVideo()
{
    startEncoderRun();
    std::ifstream input;
    if (!prepareRun(input)) {
        return 1;
    }
    return encodeFrames(input);
}
