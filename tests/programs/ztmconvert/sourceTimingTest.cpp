// ztmconvert on sources as broadcasts and cameras make them: MPEG-TS with
// joined recordings, sound that starts first, several video streams, bare
// elementary streams, a picture size and rate that change, timestamps that
// wrap. Each is made here, small, with the ffmpeg tool, whose own handling of
// it is the reference (the counts in the comments are what the tool gave).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "converterTestSupport.h"
#include "support/testSupport.h"

using namespace converterTest;

#ifdef _WIN32
// The Windows build's FFmpeg lacks libx264, libx265 and the MPEG-TS muxer.
#define SKIP_ON_WINDOWS() GTEST_SKIP() << "its test videos need libx264, libx265 and the MPEG-TS muxer"
#else
#define SKIP_ON_WINDOWS() (void)0

namespace {

using Args = std::vector<std::string>;

Args joined(std::initializer_list<Args> parts)
{
    Args all;
    for (const Args& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const std::string test2 = "testsrc2=size=320x240:rate=";
const Args h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

Args picture(const std::string& source) { return {"-f", "lavfi", "-i", source}; }
Args sound(const std::string& duration, const char* frequency = "440")
{
    return {"-f", "lavfi", "-i", "sine=frequency=" + std::string(frequency) + ":duration=" + duration};
}

// Two recordings joined byte for byte, as `cat` joins them.
void cat(const std::string& first, const std::string& second, const std::string& whole)
{
    std::vector<uint8_t> bytes = readFile(first);
    const std::vector<uint8_t> more = readFile(second);
    bytes.insert(bytes.end(), more.begin(), more.end());
    writeFile(whole, bytes);
}

// The source by its name, made on first use; each test runs in a process of
// its own, so each makes only what it uses.
std::string source(const std::string& name)
{
    static std::map<std::string, std::string> made;
    if (made.count(name)) {
        return made[name];
    }
    const std::string dir = scratchDir();
    const std::string path = dir + "/" + name;
    const std::string a = dir + "/a", b = dir + "/b";
    if (name == "backwards.ts") {
        // The second recording's clock starts 10 s below where the first's ends.
        ffmpeg(joined({picture(test2 + "30000/1001:duration=2"), sound("2"), h264, {"-c:a", "mp2"},
                       {"-output_ts_offset", "10", "-f", "mpegts", a}}));
        ffmpeg(joined({picture("testsrc=size=320x240:rate=30000/1001:duration=2"), sound("2", "880"), h264,
                       {"-c:a", "mp2", "-f", "mpegts", b}}));
        cat(a, b, path);
    } else if (name == "leap.ts") {
        // 100 s forward in the middle.
        ffmpeg(joined({picture(test2 + "25:duration=2"), sound("2"), h264, {"-c:a", "mp2", "-f", "mpegts", a}}));
        ffmpeg(joined({picture("testsrc=size=320x240:rate=25:duration=2"), sound("2", "880"), h264,
                       {"-c:a", "mp2", "-output_ts_offset", "102", "-f", "mpegts", b}}));
        cat(a, b, path);
    } else if (name == "late_pictures.ts") {
        // Pictures from 0.36 s (0.383 s after the AAC's first sample).
        ffmpeg(joined({sound("3"), {"-itsoffset", "0.36"}, picture(test2 + "25:duration=2.64"),
                       {"-map", "1:v", "-map", "0:a"}, h264, {"-c:a", "aac", path}}));
    } else if (name == "primed.ts") {
        // AAC's priming puts the sound 23 ms before the pictures; B-frames
        // and x264's own keyframe interval (one keyframe).
        ffmpeg(joined({picture(test2 + "30000/1001:duration=3"), sound("3"), h264, {"-bf", "2", "-c:a", "aac", path}}));
    } else if (name == "two_pictures.mkv" || name == "two_defaults.mkv") {
        const Args marks = name == "two_pictures.mkv"
                               ? Args{"-disposition:v:0", "0", "-disposition:v:1", "0"}
                               : Args{"-disposition:v:0", "default", "-disposition:v:1", "default"};
        ffmpeg(joined({picture(test2 + "25:duration=2"), picture("testsrc=size=640x360:rate=25:duration=2"),
                       sound("2"), {"-map", "0:v", "-map", "1:v", "-map", "2:a"}, h264, {"-c:a", "mp2"}, marks,
                       {path}}));
    } else if (name == "bare.264" || name == "bare.264.mp4") {
        // Cut from an mp4, which keeps the timestamps the bare stream lacks
        // (a bare stream with B-frames remuxed to mp4 loses two pictures).
        ffmpeg(joined({picture(test2 + "30000/1001:duration=3"), h264, {"-bf", "3", dir + "/bare.264.mp4"}}));
        ffmpeg({"-i", dir + "/bare.264.mp4", "-c", "copy", "-f", "h264", dir + "/bare.264"});
        made["bare.264.mp4"] = dir + "/bare.264.mp4";
        made["bare.264"] = dir + "/bare.264";
        return made[name];
    } else if (name == "bare.hevc" || name == "bare.hevc.mp4") {
        ffmpeg(joined({picture(test2 + "24000/1001:duration=3"),
                       {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-pix_fmt",
                        "yuv420p", dir + "/bare.hevc.mp4"}}));
        ffmpeg({"-i", dir + "/bare.hevc.mp4", "-c", "copy", "-f", "hevc", dir + "/bare.hevc"});
        made["bare.hevc.mp4"] = dir + "/bare.hevc.mp4";
        made["bare.hevc"] = dir + "/bare.hevc";
        return made[name];
    } else if (name == "size_and_rate.ts") {
        // 320x240 at 25 for 2 s, then 480x270 at 50, its clock continuing.
        ffmpeg(joined({picture(test2 + "25:duration=2"), sound("2"), h264, {"-c:a", "mp2", "-f", "mpegts", a}}));
        ffmpeg(joined({picture("testsrc=size=480x270:rate=50:duration=2"), sound("2", "880"), h264,
                       {"-c:a", "mp2", "-output_ts_offset", "2", "-f", "mpegts", b}}));
        cat(a, b, path);
    } else if (name == "joined_recordings.ts") {
        // Two recordings joined with cat, the second's clock starting over:
        // 320x240 at 25 for 1.5 s, then 640x360 at 30.
        ffmpeg(joined({picture(test2 + "25:duration=1.5"), sound("1.5"), h264, {"-c:a", "mp2", "-f", "mpegts", a}}));
        ffmpeg(joined({picture("testsrc2=size=640x360:rate=30:duration=1.5"), sound("1.5", "880"), h264,
                       {"-c:a", "mp2", "-f", "mpegts", b}}));
        cat(a, b, path);
    } else if (name == "jitter.mkv") {
        // 30 fps, each picture up to 14 ms early or late.
        ffmpeg(joined({picture(test2 + "30:duration=4"), sound("4"),
                       {"-vf", "setpts=(N/30+0.014*(2*random(1)-1))/TB", "-fps_mode", "passthrough"}, h264,
                       {"-c:a", "libvorbis", path}}));
    } else if (name == "growing.gif" || name == "growing.apng") {
        // Each picture shown longer than the one before, and a 0.6 s pause
        // from 1.77 s: the picture there lasts past 2.2 s.
        ffmpeg(joined({picture(test2 + "30:duration=4"),
                       {"-vf", "select='lt(n,40)',setpts=(0.05*N+0.001*N*N+if(gte(N\\,25)\\,0.6\\,0))/TB", "-fps_mode",
                        "passthrough", "-plays", "0", path}}));
    } else if (name == "list.ffconcat") {
        // A 25 fps file cut at 1.3 s, then a 29.97 fps one from 0.5 s.
        ffmpeg(joined({picture(test2 + "25:duration=3"), sound("3"), h264, {"-g", "25", dir + "/first.mp4"}}));
        ffmpeg(joined({picture("testsrc=size=320x240:rate=30000/1001:duration=3"), sound("3", "880"), h264,
                       {"-g", "30", dir + "/second.mp4"}}));
        const std::string list = "ffconcat version 1.0\nfile first.mp4\noutpoint 1.3\nfile second.mp4\ninpoint 0.5\n";
        writeFile(path, std::vector<uint8_t>(list.begin(), list.end()));
    } else if (name == "keyframes_3s.ts") {
        ffmpeg(joined({picture(test2 + "30000/1001:duration=4"), sound("4"), h264,
                       {"-g", "90", "-keyint_min", "90", "-sc_threshold", "0", "-c:a", "mp2", path}}));
    } else if (name == "wrap.ts") {
        // The 33-bit 90 kHz clock wraps at 95443.72 s: 1.02 s into the clip.
        ffmpeg(joined({picture(test2 + "25:duration=3"), sound("3"), h264,
                       {"-g", "25", "-c:a", "mp2", "-output_ts_offset", "95441.3", path}}));
    } else {
        ADD_FAILURE() << "no source " << name;
    }
    made[name] = path;
    return path;
}

// The same pictures in mp4, where the ffmpeg tool's input -ss lands exactly:
// the reference for --from.
std::string remux(const std::string& name)
{
    if (name == "bare.264" || name == "bare.hevc") {
        return source(name + ".mp4");
    }
    const std::string path = source(name) + ".mp4";
    if (!std::filesystem::exists(path)) {
        ffmpeg({"-i", source(name), "-map", "0:v:0", "-c", "copy", path});
    }
    return path;
}

// Every decoded picture through the recipe, none dropped or repeated.
std::vector<uint8_t> pictures(const std::string& video)
{
    const std::string raw = scratchDir() + "/pictures.raw";
    ffmpeg(joined({recipeDecoder, {"-i", video, "-map", "0:v:0", "-vf", recipeWs}, recipeScaler,
                   {"-fps_mode", "passthrough", "-f", "rawvideo", raw}}));
    return readFile(raw);
}

struct Converted {
    std::string label;
    ProgramResult result;
    uint64_t recipeFrames = 0;
};

// ztmconvert on the source with each rate, against the two-step route with
// the same -r.
std::vector<Converted> expectAsTheRecipe(const std::string& name, const std::vector<Args>& rates)
{
    const std::string video = source(name);
    const std::string out = scratchDir() + "/out.ztm";
    std::vector<Converted> runs;
    for (const Args& rate : rates) {
        const std::string label = name + (rate.empty() ? "" : " -r " + rate[1]);
        const ProgramResult result = runConverter(joined({rate, quickEncoder, {"-i", "ws", video, out}}));
        if (result.status != 0) {
            ADD_FAILURE() << label << ": " << result.err;
            continue;
        }
        const std::vector<uint8_t> expected =
            twoStep(joined({{"-i", video, "-vf", recipeWs}, rate}), "ws", quickEncoder);
        runs.push_back({label, result, streamFrames("ws", expected.size())});
        const std::vector<uint8_t> made = readFile(out);
        EXPECT_TRUE(made == expected) << label << ": ztmconvert made " << streamFrames("ws", made.size())
                                      << " frames, the two-step route " << streamFrames("ws", expected.size())
                                      << "; " << result.err;
    }
    return runs;
}

const std::vector<Args> everyRate = {{}, {"-r", "25"}, {"-r", "12.5"}};

// The rate the summary names: "..., 50 frames at 25 fps, ...".
std::string summaryRate(const std::string& err)
{
    const size_t at = err.find(" frames at ");
    const size_t fps = err.find(" fps", at);
    return at == std::string::npos || fps == std::string::npos ? "" : err.substr(at + 11, fps - at - 11);
}

}  // namespace
#endif

// MPEG-TS is joined by cat and cut by broadcasters; the ffmpeg tool moves its
// clock along where the time runs backwards or leaps over 10 s, so the
// pictures play on without a gap or a pause. The tool: backwards.ts 120, 102
// and 52 frames (none, -r 25, -r 12.5; 4 s at 29.97); leap.ts 100, 100, 52
// (4 s at 25, no 100 s of one picture held).
TEST(SourceTiming, JoinedTransportStreamsPlayOn)
{
    SKIP_ON_WINDOWS();
#ifndef _WIN32
    for (const char* name : {"backwards.ts", "leap.ts"}) {
        for (const Converted& run : expectAsTheRecipe(name, everyRate)) {
            // The reference itself plays on: 4 s, at most 30 frames a second.
            EXPECT_LE(run.recipeFrames, 4 * 30 + 2) << run.label << ": the ffmpeg tool paused the pictures";
        }
    }
#endif
}

// Where the sound starts first the tool times the pictures from the first
// picture: it says "Correcting start time by 383222" for late_pictures.ts
// (66, 66, 35 frames) and by 23222 for primed.ts (90, 77, 39).
TEST(SourceTiming, SoundBeforeThePictures)
{
    SKIP_ON_WINDOWS();
#ifndef _WIN32
    for (const char* name : {"late_pictures.ts", "primed.ts"}) {
        const ProgramResult tool = runProgram(FFMPEG_PATH, {"-nostdin", "-v", "verbose", "-y", "-i", source(name),
                                                            "-vf", recipeWs, "-f", "rawvideo", scratchDir() + "/x.raw"});
        ASSERT_EQ(tool.status, 0) << tool.err;
        EXPECT_NE(tool.err.find("Correcting start time by "), std::string::npos)
            << name << ": the sound no longer starts first";
        expectAsTheRecipe(name, everyRate);
    }
#endif
}

// Of several video streams, marked default or not, the tool takes the one
// with the most pixels (its mapping: "Stream #0:1 -> #0:0"): 50, 50, 27
// frames. ztmconvert's summary names the one it took.
TEST(SourceTiming, LargestOfSeveralPictures)
{
    SKIP_ON_WINDOWS();
#ifndef _WIN32
    for (const char* name : {"two_pictures.mkv", "two_defaults.mkv"}) {
        for (const Converted& run : expectAsTheRecipe(name, everyRate)) {
            EXPECT_NE(run.result.err.find("640x360"), std::string::npos) << run.label << ": " << run.result.err;
        }
    }
#endif
}

// A bare stream has no timestamps; the tool times its pictures from the
// rate the stream gives: bare.264 (30000/1001, B-frames) 77 and 39 frames,
// bare.hevc (24000/1001) 75 and 39.
TEST(SourceTiming, BareStreamsTimedByTheirRate)
{
    SKIP_ON_WINDOWS();
#ifndef _WIN32
    for (const char* name : {"bare.264", "bare.hevc"}) {
        expectAsTheRecipe(name, {{"-r", "25"}, {"-r", "12.5"}});
    }
#endif
}

// The picture size and the rate change halfway; the tool builds its filters
// again for the new size (its log shows a second scaler, from 480x270) and
// plays on at the higher rate: 199, 101 and 51 frames. Its output rate is
// the first picture's: on the joined recordings 25 fps (77 frames), though
// the last rate the file's probe reads is 30.
TEST(SourceTiming, SizeAndRateChangeMidStream)
{
    SKIP_ON_WINDOWS();
#ifndef _WIN32
    expectAsTheRecipe("size_and_rate.ts", everyRate);
    for (const Converted& run : expectAsTheRecipe("joined_recordings.ts", {{}})) {
        EXPECT_EQ(summaryRate(run.result.err), "25") << run.result.err;
    }
#endif
}

// --from lands on the first picture at or after the time, counted from the
// first picture, wherever the keyframes are and whatever the timestamps do.
// The tool on the mp4 remux: keyframes_3s.ts from 1.2 84 frames, from 3.2
// (after the last keyframe) 24; primed.ts from 1.3 51; bare.264 from 1.5 45;
// bare.hevc from 2.2 19; wrap.ts from 1.5 37, from 2.04 24.
TEST(SourceTiming, FromLandsExactly)
{
    SKIP_ON_WINDOWS();
#ifndef _WIN32
    struct Case {
        const char* name;
        const char* from;
    };
    const std::vector<Case> cases = {{"keyframes_3s.ts", "1.2"}, {"keyframes_3s.ts", "3.2"}, {"primed.ts", "1.3"},
                                     {"bare.264", "1.5"},        {"bare.hevc", "2.2"},       {"wrap.ts", "1.5"},
                                     {"wrap.ts", "2.04"}};
    std::string checked;
    const std::string out = scratchDir() + "/out.ztm";
    for (const Case& c : cases) {
        if (checked != c.name) {
            // The remux is a fair reference only if it holds the same pictures.
            const std::vector<uint8_t> all = pictures(source(c.name));
            const std::vector<uint8_t> remuxed = pictures(remux(c.name));
            ASSERT_TRUE(!all.empty() && all == remuxed)
                << c.name << ": " << all.size() / 36864 << " pictures, its remux " << remuxed.size() / 36864;
            checked = c.name;
        }
        const std::string label = std::string(c.name) + " --from " + c.from;
        const ProgramResult result =
            runConverter(joined({quickEncoder, {"-i", "ws", "--from", c.from, source(c.name), out}}));
        if (result.status != 0) {
            ADD_FAILURE() << label << ": " << result.err;
            continue;
        }
        const std::vector<uint8_t> expected =
            twoStep({"-ss", c.from, "-i", remux(c.name), "-vf", recipeWs}, "ws", quickEncoder);
        const std::vector<uint8_t> made = readFile(out);
        EXPECT_TRUE(made == expected) << label << ": ztmconvert made " << streamFrames("ws", made.size())
                                      << " frames, the two-step route on the remux "
                                      << streamFrames("ws", expected.size()) << "; " << result.err;
    }
#endif
}

// --duration counts seconds of the stream made, from --from: across the
// change of size and rate, 2 s at the stream's rate give or take a frame,
// the first frames of the same run without --duration. At the source's own
// rate those are the remux's from the same time; with -r 25 the remux is no
// reference, as the tool guesses the rate of an mp4 (25 here) unlike that
// of the MPEG-TS (50) and so drops other pictures. The tool on the remux
// from 1.5: 63 frames at 25, 123 at 50 to its end.
TEST(SourceTiming, DurationCountsTheOutputTimeline)
{
    SKIP_ON_WINDOWS();
#ifndef _WIN32
    const char* from = "1.5";
    const double duration = 2;
    const std::string name = "size_and_rate.ts";
    const std::string video = source(name);
    const std::vector<uint8_t> all = pictures(video);
    const std::vector<uint8_t> remuxed = pictures(remux(name));
    ASSERT_TRUE(!all.empty() && all == remuxed)
        << name << ": " << all.size() / 36864 << " pictures, its remux " << remuxed.size() / 36864;
    const std::string out = scratchDir() + "/out.ztm";
    for (const Args& rate : {Args{}, Args{"-r", "25"}}) {
        const std::string label = name + " --from " + from + " --duration 2" + (rate.empty() ? "" : " -r " + rate[1]);
        const ProgramResult result =
            runConverter(joined({rate, quickEncoder, {"-i", "ws", "--from", from, "--duration", "2", video, out}}));
        if (result.status != 0) {
            ADD_FAILURE() << label << ": " << result.err;
            continue;
        }
        const std::string outputRate = summaryRate(result.err);
        if (outputRate.empty()) {
            ADD_FAILURE() << label << ": no rate in the summary: " << result.err;
            continue;
        }
        const std::vector<uint8_t> made = readFile(out);
        const uint64_t frames = streamFrames("ws", made.size());
        EXPECT_LE(std::fabs(static_cast<double>(frames) - duration * std::stod(outputRate)), 1.0)
            << label << ": " << frames << " frames at " << outputRate << " fps";
        const ProgramResult whole = runConverter(joined({rate, quickEncoder, {"-i", "ws", "--from", from, video, out}}));
        ASSERT_EQ(whole.status, 0) << label << " without --duration: " << whole.err;
        const std::vector<uint8_t> longer = readFile(out);
        EXPECT_TRUE(longer.size() > made.size() && std::equal(made.begin(), made.end(), longer.begin()))
            << label << ": not the first " << frames << " of the " << streamFrames("ws", longer.size())
            << " frames without --duration";
        if (!rate.empty()) {
            continue;
        }
        const std::vector<uint8_t> expected =
            twoStep({"-ss", from, "-i", remux(name), "-vf", recipeWs, "-r", outputRate, "-frames:v",
                     std::to_string(frames)},
                    "ws", quickEncoder);
        EXPECT_TRUE(made == expected) << label << ": ztmconvert made " << frames << " frames at " << outputRate
                                      << " fps, the two-step route on the remux " << streamFrames("ws", expected.size());
    }
#endif
}

// --duration D gives D x rate frames whatever the pictures' times, a
// picture lasting to the end of D when the video goes on past it; they are
// the first frames of the run without --duration. The jittered mkv gave 47
// frames for 45, the GIF and the APNG 12 or 13 for 15, their picture of
// 1.77 s cut at 1.9 s. --from on a concat list follows the list's own
// timeline: 0.7 s into the first file, not in the second.
TEST(SourceTiming, DurationAndFromAtTheEdges)
{
    SKIP_ON_WINDOWS();
#ifndef _WIN32
    struct Case {
        const char* name;
        Args rate;
        double frames;
    };
    const std::vector<Case> cases = {{"jitter.mkv", {}, 45}, {"growing.gif", {"-r", "10"}, 15},
                                     {"growing.apng", {"-r", "10"}, 15}};
    const std::string out = scratchDir() + "/out.ztm";
    for (const Case& c : cases) {
        const std::string video = source(c.name);
        const ProgramResult cut = runConverter(
            joined({c.rate, quickEncoder, {"-i", "ws", "--from", "0.7", "--duration", "1.5", video, out}}));
        ASSERT_EQ(cut.status, 0) << c.name << ": " << cut.err;
        const std::vector<uint8_t> made = readFile(out);
        const uint64_t frames = streamFrames("ws", made.size());
        EXPECT_LE(std::fabs(static_cast<double>(frames) - c.frames), 1.0) << c.name << ": " << frames << " frames";
        const ProgramResult whole =
            runConverter(joined({c.rate, quickEncoder, {"-i", "ws", "--from", "0.7", video, out}}));
        ASSERT_EQ(whole.status, 0) << c.name << ": " << whole.err;
        const std::vector<uint8_t> longer = readFile(out);
        EXPECT_TRUE(longer.size() > made.size() && std::equal(made.begin(), made.end(), longer.begin()))
            << c.name << ": not the first frames of the run without --duration";
    }

    // The list's pictures as the encoder gets them, from its start and
    // from 0.7 s: the first picture at or after 0.7 s (the 18th at 25 fps)
    // onwards.
    const std::string list = source("list.ffconcat");
    const std::string dir = scratchDir();
    std::vector<std::vector<uint8_t>> given;
    for (const Args& from : {Args{}, Args{"--from", "0.7"}}) {
        const std::string preview = dir + "/given" + std::to_string(given.size()) + ".mkv";
        const ProgramResult result = runConverter(joined(
            {from, quickEncoder, {"-i", "ws", "--preview", preview, "--side-by-side", "--preview-scale", "1", list,
                                  out}}));
        ASSERT_EQ(result.status, 0) << result.err;
        given.push_back(columns(greyFrames(preview), 2 * 256, 0, 256));
    }
    const size_t picture = 256 * 144;
    ASSERT_GT(given[0].size(), 18 * picture);
    ASSERT_GE(given[1].size(), picture);
    EXPECT_TRUE(std::equal(given[1].begin(), given[1].begin() + picture, given[0].begin() + 18 * picture))
        << "--from 0.7 does not start with the list's picture at 0.72 s";
    EXPECT_LE(std::fabs(static_cast<double>(given[0].size() - given[1].size()) / picture - 17.5), 1.0)
        << given[0].size() / picture << " frames from the start, " << given[1].size() / picture << " from 0.7 s";
#endif
}

