/*
 * Measures one converted clip twice and expects the two measurements to agree. A short clip with a
 * sine sound track is made and its frames are dumped once as the reference pictures. Then, for
 * each converter setting, the converter scores its own output, ztmdecode unpacks that output to
 * raw frames and a Python script compares them with the dump. The steps hand files on through the
 * scratch directory, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "converterTestSupport.h"

using namespace converterTest;

namespace {

const std::string sampleVideo = ZTM_SAMPLE_VIDEO;

struct Numbers {
    double mean = 0.0;
    double p10 = 0.0;
    double flicker = 0.0;
};

// "..., fidelity M dB (P10 Q dB), flicker F %", from ztmconvert's summary or
// the cross-check's line.
[[maybe_unused]] bool numbersIn(const std::string& text, Numbers& numbers)
{
    // Whatever comes before the first "fidelity " is ignored. sscanf returns how many numbers it
    // stored, so 3 means none is missing: "fidelity 20.5 dB (P10 18.2 dB), flicker 0.3 %" gives
    // 20.5, 18.2 and 0.3.
    const size_t at = text.find("fidelity ");
    return at != std::string::npos && std::sscanf(text.c_str() + at, "fidelity %lf dB (P10 %lf dB), flicker %lf %%",
                                                  &numbers.mean, &numbers.p10, &numbers.flicker) == 3;
}

}  // namespace

// --score agrees with bench/fidelity.py, written apart from it with numpy,
// on real footage at 29.97 fps with its sound track: the source frames from
// the ffmpeg recipe, the player's from ztmdecode.
TEST(Score, AgreesWithTheIndependentMeasure)
{
#ifdef _WIN32
    GTEST_SKIP() << "the cross-check runs in Debian's python3";
#else
    if (runProgram("/usr/bin/python3", {"-c", "import numpy"}).status != 0) {
        GTEST_SKIP() << "no python3 with numpy (Debian's python3-numpy)";
    }
    const std::string dir = scratchDir();
    const std::string clip = dir + "/city.mp4";
    // -shortest ends the clip with its shorter input, so the 4 s tone limits its length.
    ffmpeg({"-i", sampleVideo, "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-r", "30000/1001", "-c:v",
            "libx264", "-crf", "24", "-c:a", "aac", "-shortest", clip});
    const std::string source = dir + "/source.raw";
    std::vector<std::string> recipe = recipeDecoder;
    recipe.insert(recipe.end(), {"-i", clip, recipeScaler[0], recipeScaler[1], "-vf", recipeWs, "-f", "rawvideo", source});
    ffmpeg(recipe);

    // The second word of each setting labels its failures below.
    const std::vector<std::vector<std::string>> settings = {{"--tone", "auto"}, {"--tone", "recipe", "-d", "bayer4"}};
    for (const std::vector<std::string>& setting : settings) {
        std::vector<std::string> args = setting;
        args.insert(args.end(), {"--score", "-q", clip, dir + "/out.ztm"});
        const ProgramResult converted = runConverter(args);
        ASSERT_EQ(converted.status, 0) << converted.err;
        Numbers ours;
        ASSERT_TRUE(numbersIn(converted.err, ours)) << converted.err;

        const ProgramResult decoded = runProgram(ZTMDECODE_PATH, {"-o", "raw", dir + "/out.ztm", dir + "/shown.raw"});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        const ProgramResult theirs =
            runProgram("/usr/bin/python3", {ZTM_FIDELITY_SCRIPT, source, dir + "/shown.raw", "256", "144"});
        ASSERT_EQ(theirs.status, 0) << theirs.err;
        Numbers expected;
        ASSERT_TRUE(numbersIn(theirs.out, expected)) << theirs.out;
        // The tolerances are absolute: a mean of 30.12 against 30.16 passes, against 30.18 it
        // fails.
        EXPECT_NEAR(ours.mean, expected.mean, 0.05) << setting[1] << ": " << converted.err;
        EXPECT_NEAR(ours.p10, expected.p10, 0.05) << setting[1];
        EXPECT_NEAR(ours.flicker, expected.flicker, 0.01) << setting[1];
    }
#endif
}
