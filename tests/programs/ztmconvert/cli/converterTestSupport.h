// What the converter's command-line tests share: running ztmconvert and the
// ffmpeg tool, and the two-step route (the ffmpeg recipe, then ztmencode)
// that ztmconvert's streams are compared with.
#pragma once

#include <gtest/gtest.h>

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

// The two-step route: the ffmpeg recipe (with ztmconvert's scaler flags) to
// a raw file, then ztmencode.
inline std::vector<uint8_t> twoStep(const std::vector<std::string>& ffmpegArgs, const std::string& mode,
                                    const std::vector<std::string>& encoderArgs = {})
{
    const std::string dir = scratchDir();
    std::vector<std::string> args = ffmpegArgs;
    args.insert(args.end(), recipeScaler.begin(), recipeScaler.end());
    args.insert(args.end(), {"-f", "rawvideo", dir + "/x.raw"});
    ffmpeg(args);
    std::vector<std::string> encode = encoderArgs;
    encode.insert(encode.end(), {"-i", mode, dir + "/x.raw", dir + "/x.ztm"});
    const ProgramResult encoded = runEncoder(encode);
    EXPECT_EQ(encoded.status, 0) << encoded.out;
    return readFile(dir + "/x.ztm");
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
