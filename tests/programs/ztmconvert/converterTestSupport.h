// What the converter's command-line tests share: running ztmconvert and the
// ffmpeg tool, and the two-step route (the ffmpeg recipe, then ztmencode)
// that ztmconvert's streams are compared with.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/testSupport.h"

namespace converterTest {

const char recipeWs[] = "scale=256:144:force_original_aspect_ratio=increase,crop=256:144,format=gray";
const char recipeFs[] = "scale=256:192:force_original_aspect_ratio=increase,crop=256:192,format=gray";
// ztmconvert's scaler flags, as the ffmpeg tool takes them: an output option,
// after -i (before it they belong to the input and go unused).
const std::vector<std::string> recipeScaler = {"-sws_flags", "bicubic+accurate_rnd+bitexact"};
// And its decoding, the exact inverse transform: an input option, before -i.
// On ARM ztmconvert decodes the codecs defined within a tolerance on
// FFmpeg's plain C code (the exact transform is not enough there), and so
// does the reference.
#if defined(__aarch64__) || defined(__arm__)
const std::vector<std::string> recipeDecoder = {"-cpuflags", "0", "-flags", "+bitexact"};
#else
const std::vector<std::string> recipeDecoder = {"-flags", "+bitexact"};
#endif

// Most tests compare with the two-step route, whose grey is the recipe's:
// they run with --tone recipe unless they name a tone.
inline ProgramResult runConverter(std::vector<std::string> args)
{
    bool toneNamed = false;
    for (const std::string& arg : args) {
        toneNamed = toneNamed || arg == "--tone";
    }
    if (!toneNamed) {
        args.insert(args.begin(), {"--tone", "recipe"});
    }
    return runProgram(ZTMCONVERT_PATH, args);
}

// Runs the ffmpeg command-line tool of the FFmpeg that ztmconvert is built
// with; the test stops if it fails.
inline void ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), {"-nostdin", "-loglevel", "error", "-y"});
    const ProgramResult result = runProgram(FFMPEG_PATH, args);
    ASSERT_EQ(result.status, 0) << result.err;
}

// The tests of which pictures are taken and when need the encoder only to
// tell the frames apart: one refinement loop on both sides does that at a
// fraction of the cost (under the sanitizers and qemu most of it).
const std::vector<std::string> quickEncoder = {"-l", "1"};

// The two-step route: the ffmpeg recipe (with ztmconvert's decoder and
// scaler flags) to a raw file, then ztmencode.
inline std::vector<uint8_t> twoStep(const std::vector<std::string>& ffmpegArgs, const std::string& mode,
                                    const std::vector<std::string>& encoderArgs = {})
{
    const std::string dir = scratchDir();
    std::vector<std::string> args = recipeDecoder;
    args.insert(args.end(), ffmpegArgs.begin(), ffmpegArgs.end());
    args.insert(args.end(), recipeScaler.begin(), recipeScaler.end());
    args.insert(args.end(), {"-f", "rawvideo", dir + "/x.raw"});
    ffmpeg(args);
    std::vector<std::string> encode = encoderArgs;
    encode.insert(encode.end(), {"-i", mode, dir + "/x.raw", dir + "/x.ztm"});
    const ProgramResult encoded = runEncoder(encode);
    EXPECT_EQ(encoded.status, 0) << encoded.out;
    return readFile(dir + "/x.ztm");
}

// Every frame of a video as grey bytes, back to back.
inline std::vector<uint8_t> greyFrames(const std::string& video)
{
    const std::string raw = scratchDir() + "/frames.raw";
    const ProgramResult result = runProgram(
        FFMPEG_PATH, {"-nostdin", "-loglevel", "error", "-i", video, "-f", "rawvideo", "-pix_fmt", "gray", raw});
    EXPECT_EQ(result.status, 0) << result.err;
    return readFile(raw);
}

// What a player shows of a stream, frame after frame (ztmdecode -o raw).
inline std::vector<uint8_t> decodedStream(const std::string& stream)
{
    const std::string raw = scratchDir() + "/decoded.raw";
    const ProgramResult result = runProgram(ZTMDECODE_PATH, {"-o", "raw", stream, raw});
    EXPECT_EQ(result.status, 0) << result.err;
    return readFile(raw);
}

// Columns `x0`.. of width `w` from frames `frameWidth` wide.
inline std::vector<uint8_t> columns(const std::vector<uint8_t>& frames, size_t frameWidth, size_t x0, size_t w)
{
    std::vector<uint8_t> part;
    for (size_t row = 0; row < frames.size() / frameWidth; row++) {
        const auto start = frames.begin() + static_cast<std::ptrdiff_t>(row * frameWidth + x0);
        part.insert(part.end(), start, start + static_cast<std::ptrdiff_t>(w));
    }
    return part;
}

inline uint64_t streamFrames(const std::string& mode, uint64_t bytes)
{
    return mode == "ws" ? (bytes - 1024) / 768 : bytes / 1024;
}

inline bool streamFitsMode(const std::string& mode, uint64_t bytes)
{
    return mode == "ws" ? bytes >= 1792 && (bytes - 1024) % 768 == 0 : bytes >= 1024 && bytes % 1024 == 0;
}

}  // namespace converterTest
