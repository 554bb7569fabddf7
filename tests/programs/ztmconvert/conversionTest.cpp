// ztmconvert run as a user runs it, on the sample video and on small videos
// made here with the ffmpeg command-line tool.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "converterTestSupport.h"
#include "support/testSupport.h"

using namespace converterTest;

namespace {

const std::string sampleVideo = ZTM_SAMPLE_VIDEO;

// Test videos, made once.
struct Videos {
    std::string dir = scratchDir();
    std::string turned = dir + "/turned90.mp4";           // 16:9 stored, shown upright as 9:16
    std::string fourThree = dir + "/four_three.mp4";      // 480x360
    std::string rectangle = dir + "/rectangle.mkv";       // 320x240 black, white 160x120 in the middle
    std::string widePixels = dir + "/wide_pixels.mkv";    // 320x240 at 2:1 pixels, a shown square in the middle
    std::string transport = dir + "/city.ts";             // streamable, for pipes
    std::string indexAtEnd = dir + "/index_at_end.mp4";   // needs seeking

    Videos()
    {
        const std::string plain = dir + "/plain.mp4";
        ffmpeg({"-i", sampleVideo, "-frames:v", "20", "-c:v", "libx264", "-preset", "ultrafast", plain});
        ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v", "rotate=90", turned});
        ffmpeg({"-i", sampleVideo, "-frames:v", "10", "-vf", "scale=480:360,setsar=1", "-c:v", "libx264", "-preset",
                "ultrafast", fourThree});
        ffmpeg({"-f", "lavfi", "-i", "color=black:s=320x240:r=25:d=0.2", "-vf",
                "drawbox=x=80:y=60:w=160:h=120:color=white:t=fill", "-c:v", "ffv1", rectangle});
        ffmpeg({"-f", "lavfi", "-i", "color=black:s=320x240:r=25:d=0.2", "-vf",
                "drawbox=x=130:y=60:w=60:h=120:color=white:t=fill,setsar=2", "-c:v", "ffv1", widePixels});
        ffmpeg({"-i", sampleVideo, "-c", "copy", transport});
        ffmpeg({"-i", sampleVideo, "-c", "copy", indexAtEnd});
    }
};

// Windows skips the tests that use it (and whiteBox).
[[maybe_unused]] const Videos& videos()
{
    static const Videos made;
    return made;
}

struct Box {
    int left = 256, right = -1, top = 1000, bottom = -1;  // inclusive
};

// Bounding box of the white pixels of a TGA picture from -o seq.
[[maybe_unused]] Box whiteBox(const std::string& tga)
{
    const std::vector<uint8_t> file = readFile(tga);
    Box box;
    if (file.size() < 18) {
        return box;
    }
    const int height = file[14] | (file[15] << 8);
    for (int row = 0; row < height; row++) {
        const int y = height - 1 - row;  // stored bottom row first
        for (int x = 0; x < 256; x++) {
            if (file[18 + static_cast<size_t>(row) * 256 + x] == 255) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
        }
    }
    return box;
}

}  // namespace

// With the defaults the stream is the two-step route's, byte for byte; the
// same holds for the options that have an ffmpeg equivalent. One test per
// case, so that they share the processors.
namespace {

struct RecipeCase {
    const char* name;
    std::vector<std::string> convertArgs;
    std::vector<std::string> ffmpegArgs;
    const char* mode;
};

// --tone linear as the ffmpeg tool's lut filter gives it.
const char linearLut[] = "lut=c0='round(255*pow(val/255,2.2))'";

// "turned" names the rotated clip, made when its test runs.
std::vector<RecipeCase> recipeCases()
{
    return {
        {"ws", {sampleVideo}, {"-i", sampleVideo, "-vf", recipeWs}, "ws"},
        {"fs", {"-i", "fs", sampleVideo}, {"-i", sampleVideo, "-vf", recipeFs}, "fs"},
        {"part", {"--from", "1", "--duration", "2", sampleVideo}, {"-ss", "1", "-t", "2", "-i", sampleVideo, "-vf", recipeWs}, "ws"},
        {"frames", {"-f", "10", sampleVideo}, {"-i", sampleVideo, "-frames:v", "10", "-vf", recipeWs}, "ws"},
        {"half_rate", {"-r", "12.5", sampleVideo}, {"-i", sampleVideo, "-vf", recipeWs, "-r", "12.5"}, "ws"},
        {"adjusted", {"--brightness", "0.1", "--contrast", "1.5", "--gamma", "1.2", sampleVideo},
         {"-i", sampleVideo, "-vf", std::string(recipeWs) + ",eq=brightness=0.1:contrast=1.5:gamma=1.2"}, "ws"},
        // The grey in linear light, then the adjustments: here on eq's
        // integer path (gamma 1), above on its table.
        {"linear", {"--tone", "linear", sampleVideo}, {"-i", sampleVideo, "-vf", std::string(recipeWs) + "," + linearLut}, "ws"},
        {"linear_adjusted", {"--tone", "linear", "--brightness", "-0.05", "--contrast", "1.3", sampleVideo},
         {"-i", sampleVideo, "-vf", std::string(recipeWs) + "," + linearLut + ",eq=brightness=-0.05:contrast=1.3"}, "ws"},
        // ffmpeg turns a rotated clip upright by itself.
        {"turned", {"turned"}, {"-i", "turned", "-vf", recipeFs}, "fs"},
    };
}

void PrintTo(const RecipeCase& c, std::ostream* out)
{
    *out << c.name;
}

class SameStream : public ::testing::TestWithParam<RecipeCase> {};

}  // namespace

TEST_P(SameStream, AsTheRecipeAndEncoder)
{
    RecipeCase c = GetParam();
    if (std::string(c.name) == "turned") {
#ifdef _WIN32
        GTEST_SKIP() << "the rotated clip is made with libx264, which the Windows build's FFmpeg lacks";
#else
        c.convertArgs = {videos().turned};
        c.ffmpegArgs[1] = videos().turned;
#endif
    }
    const std::string out = scratchDir() + "/out.ztm";
    std::vector<std::string> args = c.convertArgs;
    args.push_back(out);
    const ProgramResult result = runConverter(args);
    ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
    const std::vector<uint8_t> expected = twoStep(c.ffmpegArgs, c.mode);
    ASSERT_FALSE(expected.empty()) << c.name;
    EXPECT_TRUE(readFile(out) == expected) << c.name << ": the streams differ";
}

INSTANTIATE_TEST_SUITE_P(Options, SameStream, ::testing::ValuesIn(recipeCases()),
                         [](const ::testing::TestParamInfo<RecipeCase>& info) { return std::string(info.param.name); });

TEST(Convert, AutoPicksThePictureByTheShapeAsShown)
{
#ifdef _WIN32
    GTEST_SKIP() << "its test videos are made with libx264 and drawbox, which the Windows build of FFmpeg lacks";
#else
    struct Case {
        std::string video;
        const char* mode;
    };
    for (const Case& c : {Case{sampleVideo, "ws"}, Case{videos().fourThree, "fs"}, Case{videos().turned, "fs"},
                          Case{videos().widePixels, "ws"}}) {
        const std::string out = scratchDir() + "/out.ztm";
        const ProgramResult result = runConverter({"-f", "3", c.video, out});
        ASSERT_EQ(result.status, 0) << c.video << ": " << result.err;
        EXPECT_NE(result.err.find(std::string(": ") + c.mode + " (auto), 3 frames"), std::string::npos)
            << c.video << ": " << result.err;
        const uint64_t size = readFile(out).size();
        EXPECT_TRUE(streamFitsMode(c.mode, size) && streamFrames(c.mode, size) == 3) << c.video << ": " << size;
    }
#endif
}

// A 4:3 picture with a white rectangle of half its width and height, into
// the 256x144 picture; the last case has 2:1 pixels that show a square.
TEST(Convert, FitGeometry)
{
#ifdef _WIN32
    GTEST_SKIP() << "its test videos are made with libx264 and drawbox, which the Windows build of FFmpeg lacks";
#else
    struct Case {
        const char* name;
        std::string video;
        const char* fit;
        Box expected;
    };
    const std::vector<Case> cases = {
        {"crop", videos().rectangle, "crop", {64, 191, 24, 119}},      // 256x192, middle 144 rows
        {"pad", videos().rectangle, "pad", {80, 175, 36, 107}},        // 192x144 with bars of 32
        {"stretch", videos().rectangle, "stretch", {64, 191, 36, 107}},
        {"wide pixels", videos().widePixels, "crop", {92, 163, 36, 107}},  // 384x144 as shown, 72x72 square
    };
    for (const Case& c : cases) {
        const std::string dir = scratchDir();
        const ProgramResult result = runConverter({"-i", "ws", "--fit", c.fit, "-o", "seq", "-f", "1", c.video, dir + "/p"});
        ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
        const Box box = whiteBox(dir + "/p000000.tga");
        // Scaling softens the edges by a pixel or two; black bars must be
        // black through and through, or the box would reach them.
        EXPECT_NEAR(box.left, c.expected.left, 2) << c.name;
        EXPECT_NEAR(box.right, c.expected.right, 2) << c.name;
        EXPECT_NEAR(box.top, c.expected.top, 2) << c.name;
        EXPECT_NEAR(box.bottom, c.expected.bottom, 2) << c.name;
    }
#endif
}

// --duration 0.4 at 50 fps is 20 frames: the tenth picture, at 0.36 s,
// lasts to 0.4 s (the tool's -t before -i cuts it to one frame, 19).
TEST(Convert, RateAndPartOfTheVideo)
{
    struct Case {
        std::vector<std::string> args;
        uint64_t frames;
    };
    const std::vector<Case> cases = {
        {{"-r", "12.5"}, 52},
        {{"-r", "50"}, 199},
        {{"--from", "1", "--duration", "2"}, 50},
        {{"--from", "00:00:03.2"}, 20},
        {{"--duration", "0.4", "-r", "50"}, 20},
        {{"-f", "7"}, 7},
        {{"--from", "2", "-f", "5"}, 5},
    };
    for (const Case& c : cases) {
        const std::string out = scratchDir() + "/out.ztm";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), quickEncoder.begin(), quickEncoder.end());
        args.insert(args.end(), {sampleVideo, out});
        const ProgramResult result = runConverter(args);
        ASSERT_EQ(result.status, 0) << args[0] << ": " << result.err;
        EXPECT_EQ(streamFrames("ws", readFile(out).size()), c.frames) << args[0] << " " << args[1];
    }
}

// Sources whose pictures are not evenly spaced: the stream still plays at
// one rate and is the two-step route's, with and without -r. One test per
// source, so that they share the processors.
namespace {

struct UnevenSource {
    const char* name;
    std::vector<std::string> make;
};

std::vector<UnevenSource> unevenSources()
{
    const std::string test2 = "testsrc2=size=160x120:rate=";
    return {
        // AVI writers store held pictures as empty chunks.
        {"dropped.avi", {"-f", "lavfi", "-i", test2 + "15:duration=3", "-vf",
                         "select='not(mod(n,3))+eq(mod(n,10),1)'", "-fps_mode", "passthrough", "-c:v", "mpeg4"}},
        // A phone that skips pictures: two missing after every seven.
        {"gaps.mp4", {"-f", "lavfi", "-i", test2 + "30:duration=3", "-vf", "setpts='(N+2*floor(N/7))/30/TB'",
                      "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast"}},
        {"gaps.mkv", {"-f", "lavfi", "-i", test2 + "30:duration=3", "-vf", "setpts='(N+2*floor(N/7))/30/TB'",
                      "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast"}},
        // Timestamps up to a fifth of a frame off, in mp4's and Matroska's own units.
        {"jitter.mp4", {"-f", "lavfi", "-i", test2 + "30:duration=3", "-vf",
                        "setpts='(N+0.45*(mod(N*7,5)-2)/2)/30/TB'", "-fps_mode", "passthrough", "-c:v", "libx264",
                        "-preset", "ultrafast", "-video_track_timescale", "90000"}},
        {"jitter.mkv", {"-f", "lavfi", "-i", test2 + "30:duration=3", "-vf",
                        "setpts='(N+0.45*(mod(N*7,5)-2)/2)/30/TB'", "-fps_mode", "passthrough", "-c:v", "libx264",
                        "-preset", "ultrafast"}},
        // B-frames in AVI: the first picture is stamped one frame in.
        {"bframes.avi", {"-f", "lavfi", "-i", test2 + "25:duration=3", "-c:v", "mpeg4", "-bf", "2"}},
        // Sound from 0, pictures from 0.3 s.
        {"late.mkv", {"-f", "lavfi", "-i", test2 + "25:duration=3", "-f", "lavfi", "-i", "sine=duration=3", "-vf",
                      "setpts=PTS+0.3/TB", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le"}},
        {"rate_change.mkv", {"-f", "lavfi", "-i", test2 + "25:duration=2", "-f", "lavfi", "-i",
                             test2 + "50:duration=2", "-filter_complex", "[0][1]concat=n=2:v=1:a=0", "-fps_mode",
                             "passthrough", "-c:v", "libx264", "-preset", "ultrafast"}},
        {"still.png", {"-f", "lavfi", "-i", test2 + "25", "-frames:v", "1"}},
    };
}

void PrintTo(const UnevenSource& source, std::ostream* out)
{
    *out << source.name;
}

class EvenlySpaced : public ::testing::TestWithParam<UnevenSource> {};

}  // namespace

TEST_P(EvenlySpaced, AsTheRecipe)
{
#ifdef _WIN32
    GTEST_SKIP() << "its test videos are made with libx264 and drawbox, which the Windows build of FFmpeg lacks";
#else
    const UnevenSource& source = GetParam();
    const std::string dir = scratchDir();
    const std::string video = dir + "/" + source.name;
    std::vector<std::string> make = source.make;
    make.push_back(video);
    ffmpeg(make);
    for (const std::vector<std::string>& rate :
         {std::vector<std::string>{}, std::vector<std::string>{"-r", "25"}, std::vector<std::string>{"-r", "12.5"}}) {
        std::vector<std::string> args = rate;
        args.insert(args.end(), quickEncoder.begin(), quickEncoder.end());
        args.insert(args.end(), {"-i", "ws", video, dir + "/out.ztm"});
        const ProgramResult result = runConverter(args);
        ASSERT_EQ(result.status, 0) << source.name << ": " << result.err;
        std::vector<std::string> recipe = {"-i", video, "-vf", recipeWs};
        recipe.insert(recipe.end(), rate.begin(), rate.end());
        const std::vector<uint8_t> expected = twoStep(recipe, "ws", quickEncoder);
        const std::string label = std::string(source.name) + (rate.empty() ? "" : " -r " + rate[1]);
        EXPECT_TRUE(readFile(dir + "/out.ztm") == expected)
            << label << ": " << result.err << " the recipe made " << streamFrames("ws", expected.size()) << " frames";
        // The summary names the rate a player must use.
        EXPECT_NE(result.err.find(rate.empty() ? std::string(" fps, ") : " at " + rate[1] + " fps, "),
                  std::string::npos)
            << label << ": " << result.err;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Sources, EvenlySpaced, ::testing::ValuesIn(unevenSources()),
                         [](const ::testing::TestParamInfo<UnevenSource>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// --from lands on the first picture at or after the time, also where the
// container's seek lands elsewhere (MPEG-2 with B-frames in MPEG-TS and
// MPEG-PS). Matroska seeks exactly, so the same pictures remuxed to it,
// through the ffmpeg tool, are the reference.
TEST(Convert, FromLandsOnThePictureAskedFor)
{
#ifdef _WIN32
    GTEST_SKIP() << "its test videos need the MPEG-TS muxer, which the Windows build of FFmpeg lacks";
#else
    const std::string dir = scratchDir();
    const std::string exact = dir + "/exact.mkv";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=10", "-c:v", "mpeg2video", "-g", "12", "-bf",
            "2", dir + "/m2.ts"});
    ffmpeg({"-i", dir + "/m2.ts", "-c", "copy", "-f", "vob", dir + "/m2.mpg"});
    ffmpeg({"-i", dir + "/m2.ts", "-c", "copy", exact});
    for (const char* from : {"2", "3.97", "7.5"}) {
        const std::vector<uint8_t> expected = twoStep({"-ss", from, "-i", exact, "-vf", recipeWs}, "ws", quickEncoder);
        for (const char* container : {"m2.ts", "m2.mpg"}) {
            std::vector<std::string> args = quickEncoder;
            args.insert(args.end(), {"-i", "ws", "--from", from, dir + "/" + container, dir + "/out.ztm"});
            const ProgramResult result = runConverter(args);
            ASSERT_EQ(result.status, 0) << container << " --from " << from << ": " << result.err;
            EXPECT_TRUE(readFile(dir + "/out.ztm") == expected)
                << container << " --from " << from << ": " << result.err << " expected "
                << streamFrames("ws", expected.size()) << " frames";
        }
    }
#endif
}

TEST(Convert, StandardInput)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs a POSIX shell to pipe the input";
#else
    const std::string dir = scratchDir();
    const ProgramResult fromFile = runConverter({"--tone", "auto", videos().transport, dir + "/file.ztm"});
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    const ProgramResult piped = runProgram(
        "/bin/sh", {"-c", "cat \"$1\" | \"$2\" - \"$3\"", "sh", videos().transport, ZTMCONVERT_PATH, dir + "/pipe.ztm"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.err.find("standard input -> "), std::string::npos) << piped.err;
    EXPECT_TRUE(readFile(dir + "/pipe.ztm") == readFile(dir + "/file.ztm"));

    const ProgramResult needsSeeking = runProgram(
        "/bin/sh", {"-c", "cat \"$1\" | \"$2\" - \"$3\"", "sh", videos().indexAtEnd, ZTMCONVERT_PATH, dir + "/x.ztm"});
    EXPECT_EQ(needsSeeking.status, 1);
    EXPECT_NE(needsSeeking.err.find("ztmconvert: standard input: "), std::string::npos) << needsSeeking.err;
    EXPECT_NE(needsSeeking.err.find("give the file name instead"), std::string::npos) << needsSeeking.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/x.ztm"));
#endif
}

// Every failure: one line naming the file, status 1, the previous output
// as it was and nothing else left in its folder.
TEST(Convert, FailuresLeaveThePreviousOutput)
{
    const std::string inputs = scratchDir();
    writeFile(inputs + "/notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    ffmpeg({"-f", "lavfi", "-i", "sine=d=0.5", inputs + "/tone.wav"});
    // The index is whole but the pictures are cut off: nothing decodes.
    std::vector<uint8_t> cut = readFile(sampleVideo);
    cut.resize(3000);
    writeFile(inputs + "/cut.mp4", cut);

    struct Case {
        std::vector<std::string> args;  // the output is added last
        std::string message;
    };
    const std::vector<Case> cases = {
        {{inputs + "/missing.mp4"}, inputs + "/missing.mp4: No such file or directory"},
        {{inputs + "/notes.txt"}, inputs + "/notes.txt: Invalid data found"},
        {{inputs + "/tone.wav"}, inputs + "/tone.wav: no video stream"},
        {{inputs + "/cut.mp4"}, inputs + "/cut.mp4: not one frame of the video could be decoded"},
        {{"--from", "10", sampleVideo}, sampleVideo + ": no frames in the chosen part of the video"},
        {{"--from", "soon", sampleVideo}, "malformed time 'soon'"},
        {{"-r", "fast", sampleVideo}, "malformed frame rate 'fast'"},
        {{"-i", "square", sampleVideo}, "unknown image mode 'square'"},
    };
    for (const Case& c : cases) {
        const std::string dir = scratchDir();
        const std::string out = dir + "/out.ztm";
        writeFile(out, {1, 2, 3});
        std::vector<std::string> args = c.args;
        args.push_back(out);
        const ProgramResult result = runConverter(args);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.err.rfind("ztmconvert: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << "expected '" << c.message << "' in: " << result.err;
        EXPECT_TRUE(readFile(out) == std::vector<uint8_t>({1, 2, 3})) << c.message;
        EXPECT_EQ(fileNamesIn(dir), std::vector<std::string>{"out.ztm"}) << c.message;
    }

    const std::string dir = scratchDir();
    const ProgramResult noFolder = runConverter({sampleVideo, dir + "/missing/out.ztm"});
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_NE(noFolder.err.find(dir + "/missing/out.ztm: cannot create the output: No such file or directory"),
              std::string::npos)
        << noFolder.err;

    // The input named again, by another path, as the output: refused, kept.
    const std::string copy = dir + "/clip.mp4";
    std::filesystem::copy_file(sampleVideo, copy);
    const ProgramResult onItself = runConverter({copy, dir + "/./clip.mp4"});
    EXPECT_EQ(onItself.status, 1);
    EXPECT_NE(onItself.err.find("is the input file itself"), std::string::npos) << onItself.err;
    EXPECT_TRUE(readFile(copy) == readFile(sampleVideo));
}

// File names in any script, given in UTF-8 as on Linux (Windows passes
// them on in its own code page unless a program asks otherwise).
TEST(Convert, FileNamesInAnyScript)
{
    namespace fs = std::filesystem;
    for (const std::string name : {"città", "Москва", "東京"}) {
        const std::string dir = scratchDir() + "/";
        fs::copy_file(fs::u8path(sampleVideo), fs::u8path(dir + name + ".mp4"));
        const ProgramResult converted =
            runConverter({"-f", "3", "--preview", dir + name + ".gif", dir + name + ".mp4", dir + name + ".ztm"});
        EXPECT_EQ(converted.status, 0) << name << ": " << converted.err;
        EXPECT_NE(converted.err.find(name + ".mp4 -> " + dir + name + ".ztm"), std::string::npos) << converted.err;
        ASSERT_TRUE(fs::exists(fs::u8path(dir + name + ".ztm"))) << name;
        EXPECT_EQ(streamFrames("ws", fs::file_size(fs::u8path(dir + name + ".ztm"))), 3u) << name;
        EXPECT_GT(fs::file_size(fs::u8path(dir + name + ".gif")), 0u) << name;

        // The encoder and the reader alike.
        writeFile(dir + name + ".raw", std::vector<uint8_t>(2 * 256 * 144, 128));
        const ProgramResult encoded = runEncoder({dir + name + ".raw", dir + name + "-2.ztm"});
        EXPECT_EQ(encoded.status, 0) << name << ": " << encoded.out;
        const ProgramResult checked = runProgram(ZTMDECODE_PATH, {"--check", dir + name + "-2.ztm"});
        EXPECT_EQ(checked.status, 0) << name << ": " << checked.err;
        EXPECT_EQ(checked.out, dir + name + "-2.ztm: ws stream, 2 frames, 2560 bytes, well formed\n");
    }
}

TEST(Convert, DamagedVideoIsCountedAndDecodedAsOnAnyMachine)
{
#ifdef _WIN32
    GTEST_SKIP() << "its test videos are made with libx264 and drawbox, which the Windows build of FFmpeg lacks";
#else
    const std::string dir = scratchDir();
    std::vector<uint8_t> damaged = readFile(videos().transport);
    std::mt19937 noise(81);
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 20000; i++) {
        damaged[i] = static_cast<uint8_t>(noise());
    }
    writeFile(dir + "/damaged.ts", damaged);
    const ProgramResult result = runConverter({"-l", "1", dir + "/damaged.ts", dir + "/out.ztm"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("damaged packet"), std::string::npos) << result.err;
    const uint64_t frames = streamFrames("ws", readFile(dir + "/out.ztm").size());
    EXPECT_GT(frames, 80u);
    EXPECT_LE(frames, 100u);
    // Decoded again on one thread, the damage is concealed as on any
    // machine and in the page: the two-step route's on one thread.
    EXPECT_TRUE(readFile(dir + "/out.ztm") ==
                twoStep({"-threads", "1", "-i", dir + "/damaged.ts", "-vf", recipeWs}, "ws", quickEncoder))
        << "the stream is not the one of decoding on one thread";
#endif
}

// A header the demuxer cannot read ends the input, as it ends for ffmpeg:
// the frames before it are converted, and the summary says why the video
// stopped there. A file cut off at its end stops quietly.
TEST(Convert, ReadErrorCutsTheVideoShortAndIsTold)
{
    const std::string dir = scratchDir();
    // 30 frames of a moving gradient, written here: not every FFmpeg the
    // tests run with can write Y4M.
    const std::string header = "YUV4MPEG2 W320 H180 F25:1 Ip A1:1 C420jpeg\n";
    std::vector<uint8_t> whole(header.begin(), header.end());
    for (int frame = 0; frame < 30; frame++) {
        const std::string frameHeader = "FRAME\n";
        whole.insert(whole.end(), frameHeader.begin(), frameHeader.end());
        for (int y = 0; y < 180; y++) {
            for (int x = 0; x < 320; x++) {
                whole.push_back(static_cast<uint8_t>((x + y + 4 * frame) & 0xff));
            }
        }
        whole.insert(whole.end(), 2 * 160 * 90, 128);
    }
    // The 21st frame's header made unreadable, and the file cut in its middle.
    const std::string frameTag = "FRAME";
    auto at = whole.begin();
    for (int frame = 0; frame < 21; frame++) {
        at = std::search(at + 1, whole.end(), frameTag.begin(), frameTag.end());
        ASSERT_NE(at, whole.end());
    }
    std::vector<uint8_t> damaged = whole;
    std::fill_n(damaged.begin() + (at - whole.begin()), frameTag.size(), 'X');
    writeFile(dir + "/damaged.y4m", damaged);
    writeFile(dir + "/cut.y4m", std::vector<uint8_t>(whole.begin(), at + 1000));
    for (const std::string input : {"damaged.y4m", "cut.y4m"}) {
        const ProgramResult result = runConverter({"--tone", "recipe", dir + "/" + input, dir + "/out.ztm"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find(", 20 frames at 25 fps, "), std::string::npos) << result.err;
        const bool toldCut = result.err.find(", cut short by a read error (Invalid data found when processing input)\n") !=
                             std::string::npos;
        EXPECT_EQ(toldCut, input == "damaged.y4m") << result.err;
        EXPECT_EQ(streamFrames("ws", readFile(dir + "/out.ztm").size()), 20u);
    }
}

// The run is stopped for certain mid-way: its input is a pipe that has been
// fed half the video and is kept open. Neither the stream nor the preview
// may leave a temporary file.
TEST(Convert, InterruptedRunLeavesThePreviousOutput)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no fork() or kill() to send signals";
#else
    const std::vector<uint8_t> video = readFile(videos().transport);
    for (const int signal : {SIGINT, SIGTERM}) {
        const std::string dir = scratchDir();
        const std::string out = dir + "/out.ztm";
        writeFile(out, {9, 9, 9});
        int feed[2];
        ASSERT_EQ(pipe(feed), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(feed[0], 0);
            close(feed[0]);
            close(feed[1]);
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, 2);
            const std::string preview = dir + "/preview.gif";
            // The recipe's tone writes from the first picture on; the
            // automatic one first gathers more than half this video.
            execl(ZTMCONVERT_PATH, ZTMCONVERT_PATH, "--tone", "recipe", "--preview", preview.c_str(), "-", out.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(feed[0]);
        ASSERT_EQ(write(feed[1], video.data(), video.size() / 2), static_cast<ssize_t>(video.size() / 2));
        // Wait until frames are being written to the temporary file.
        bool writing = false;
        for (int i = 0; i < 600 && !writing; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (const std::string& name : fileNamesIn(dir)) {
                writing = writing || (name != "out.ztm" && std::filesystem::file_size(dir + "/" + name) > 0);
            }
        }
        EXPECT_TRUE(writing) << "no temporary file seen";
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        close(feed[1]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "signal " << signal << ", status " << status;
        EXPECT_TRUE(readFile(out) == std::vector<uint8_t>({9, 9, 9}));
        EXPECT_EQ(fileNamesIn(dir), std::vector<std::string>{"out.ztm"});
    }
#endif
}

// A small tmpfs stands in for a full disk; mounting needs root, so the test
// is skipped elsewhere.
TEST(Convert, FullDiskFailsCleanly)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no tmpfs to fill";
#else
    const std::string disk = scratchDir();
    if (geteuid() != 0 || runProgram("/bin/mount", {"-t", "tmpfs", "-o", "size=48k", "tmpfs", disk}).status != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    struct Case {
        const char* name;
        std::string output;
        std::string preview;
        std::string message;
    };
    const std::string elsewhere = scratchDir();
    const std::vector<Case> cases = {
        {"stream", disk + "/out.ztm", "", disk + "/out.ztm: failed to write"},
        {"preview", elsewhere + "/out.ztm", disk + "/p.mkv", disk + "/p.mkv: "},
    };
    for (const Case& c : cases) {
        writeFile(disk + "/out.ztm", {7, 7, 7});
        std::vector<std::string> args = {sampleVideo, c.output};
        if (!c.preview.empty()) {
            args.insert(args.begin(), {"--preview", c.preview, "--preview-scale", "4"});
        }
        const ProgramResult result = runConverter(args);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
        EXPECT_TRUE(readFile(disk + "/out.ztm") == std::vector<uint8_t>({7, 7, 7})) << c.name;
        EXPECT_EQ(fileNamesIn(disk), std::vector<std::string>{"out.ztm"}) << c.name;
        EXPECT_FALSE(std::filesystem::exists(elsewhere + "/out.ztm")) << c.name;
    }
    runProgram("/bin/umount", {disk});
#endif
}

// The input named as an output another way: ffmpeg's "file:" prefix,
// standard input or output, a picture of the sequence. Refused before
// anything is written; the input stays whole.
TEST(Convert, InputByAnotherNameIsRefused)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs a POSIX shell for its redirections and /dev/stdin";
#else
    struct Case {
        const char* name;
        std::string script;  // $1: ztmconvert, $2: the input, $3: the folder
        std::string message;
    };
    const std::vector<Case> cases = {
        {"file: prefix", "\"$1\" \"file:$2\" \"$2\"", "is the input file itself; give another output name"},
        {"preview over a file: input", "\"$1\" --preview \"$2\" \"file:$2\" \"$3/o.ztm\"",
         "the preview needs a file name of its own"},
        {"standard input", "\"$1\" - \"$2\" < \"$2\"", "is the input file itself; give another output name"},
        {"standard output", "\"$1\" \"$2\" - >> \"$2\"",
         "standard output: is the input file itself; give another output name"},
        {"picture of the sequence", "\"$1\" -o seq \"$2\" \"${2%000000.tga}\"",
         "000000.tga: is the input file itself; give another output name"},
    };
    for (const Case& c : cases) {
        const std::string dir = scratchDir();
        // A video file, or a TGA picture for the sequence.
        const bool picture = c.script.find("-o seq") != std::string::npos;
        const std::string input = dir + (picture ? "/p000000.tga" : "/v.mp4");
        if (picture) {
            ffmpeg({"-i", sampleVideo, "-frames:v", "1", "-vf", recipeWs, input});
        } else {
            std::filesystem::copy_file(sampleVideo, input);
        }
        const std::vector<uint8_t> before = readFile(input);
        const ProgramResult result = runProgram("/bin/sh", {"-c", c.script, "sh", ZTMCONVERT_PATH, input, dir});
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
        EXPECT_TRUE(readFile(input) == before) << c.name << ": the input was changed";
        EXPECT_EQ(fileNamesIn(dir), std::vector<std::string>{input.substr(dir.size() + 1)}) << c.name;
    }
#endif
}

// Messages that say what is wrong, and no more.
TEST(Convert, MessagesNameWhatIsWrong)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs a POSIX shell, FIFOs and device files";
#else
    const std::string dir = scratchDir();
    struct Case {
        const char* name;
        std::string script;  // $1: ztmconvert, $2: the folder, $3: the sample video, $4: an mp4 indexed at the end
        int status;
        std::string message;
        std::string notSaid = "";
    };
    const std::vector<Case> cases = {
        {"empty output name", "\"$1\" \"$3\" ''", 1, "ztmconvert: the output file name is empty\n", "folder"},
        {"empty input name", "\"$1\" '' \"$2/o.ztm\"", 1, "ztmconvert: the input file name is empty\n"},
        {"one frame", "\"$1\" -f 1 \"$3\" \"$2/one.ztm\"", 0, ", 1 frame", "1 frames"},
        {"missing preview folder", "\"$1\" --preview \"$2/none/p.gif\" \"$3\" \"$2/o.ztm\"", 1,
         "none/p.gif: cannot create the preview: No such file or directory", "output"},
        // A file on standard input can seek: no pipe, nothing to complain of.
        {"file on standard input", "\"$1\" -f 2 - \"$2/in.ztm\" < \"$4\"", 0, "standard input -> ", "pipe"},
        {"named FIFO", "mkfifo \"$2/fifo\" && { cat \"$4\" > \"$2/fifo\" & } && \"$1\" \"$2/fifo\" \"$2/f.ztm\"", 1,
         "fifo: nothing could be decoded from the pipe: this format needs seeking"},
    };
    for (const Case& c : cases) {
        const ProgramResult result =
            runProgram("/bin/sh", {"-c", c.script, "sh", ZTMCONVERT_PATH, dir, sampleVideo, videos().indexAtEnd});
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
        if (!c.notSaid.empty()) {
            EXPECT_EQ(result.err.find(c.notSaid), std::string::npos) << c.name << ": " << result.err;
        }
    }
#endif
}

// The automatic tone settles on the chosen part's first pictures, however
// few frames are asked for, so -f n gives the whole run's first n frames;
// a dither given by hand stays. The summary line says what was chosen.
TEST(Tone, AutomaticIsTheSameRunAtAnyLength)
{
    const std::string dir = scratchDir();
    const ProgramResult whole = runConverter({"--tone", "auto", "-f", "20", sampleVideo, dir + "/whole.ztm"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.err.find(", tone auto (power "), std::string::npos) << whole.err;
    const ProgramResult three = runConverter({"--tone", "auto", "-f", "3", sampleVideo, dir + "/three.ztm"});
    ASSERT_EQ(three.status, 0) << three.err;
    const std::vector<uint8_t> wholeStream = readFile(dir + "/whole.ztm");
    const std::vector<uint8_t> threeStream = readFile(dir + "/three.ztm");
    ASSERT_EQ(threeStream.size(), 1024u + 3 * 768);
    EXPECT_TRUE(std::equal(threeStream.begin(), threeStream.end(), wholeStream.begin()));

    const ProgramResult fixed = runConverter({"--tone", "auto", "-d", "bayer4", "-f", "3", sampleVideo, dir + "/d.ztm"});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_NE(fixed.err.find(", bayer4)"), std::string::npos) << fixed.err;
    const ProgramResult recipe = runConverter({"-f", "3", sampleVideo, dir + "/r.ztm"});
    EXPECT_NE(recipe.err.find(" s, tone recipe\n"), std::string::npos) << recipe.err;
}
