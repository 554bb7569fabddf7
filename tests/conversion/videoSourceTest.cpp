// The source with a decoder of the front end's own (the page's WebCodecs):
// its pictures come when that decoder gives them, and the stream must not
// depend on when that is.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "conversion.h"
#include "support/bunchingDecoder.h"
#include "support/testSupport.h"

namespace {

std::vector<uint8_t> streamOf(const std::string& video, const ConversionSettings& settings, size_t bunch)
{
    VideoInput input{video, video, false};
    input.decoderChosenLater = true;
    VideoSource source(input);
    std::optional<BunchingDecoder> decoder;
    if (bunch > 0) {
        decoder.emplace(source.codecParameters(), bunch);
    }
    source.useDecoder(decoder ? &*decoder : nullptr);
    Conversion conversion(source, settings, ConversionFiles{});
    struct Kept : FrameSink {
        void frameEncoded(const std::vector<uint8_t>& record) override
        {
            stream.insert(stream.end(), record.begin(), record.end());
        }
        std::vector<uint8_t> stream;
    } kept;
    Next got;
    while ((got = conversion.encodeNext(kept)) != Next::end) {
    }
    conversion.finish();
    return kept.stream;
}

// The frames as scaled, the video decoded on `threads` threads.
std::vector<std::vector<uint8_t>> scaledOnThreads(const std::string& video, uint32_t threads)
{
    VideoInput input{video, video, false};
    input.decoderThreads = threads;
    VideoSource source(input);
    ConversionSettings settings;
    settings.tone = Tone::recipe;
    settings.frames = 150;
    Conversion conversion(source, settings, ConversionFiles{});
    std::vector<std::vector<uint8_t>> frames;
    while (conversion.nextPicture() == Next::picture) {
        frames.push_back(conversion.lastScaled());
    }
    return frames;
}

}  // namespace

// Theora from Wikimedia Commons and from a game's help, where FFmpeg's frame
// threads give other pictures on 5 and on 16 threads than on one: the same
// frames on every number. No video made here shows the fault, so this takes
// the bench's footage (scripts/footage.sh).
TEST(VideoSource, TheoraDecodesAlikeOnAnyNumberOfThreads)
{
    for (const char* name : {"calais1906.ogv", "lightsoff.ogv"}) {
        const std::string clip = std::string(ZTM_FOOTAGE_DIR) + "/" + name;
        if (!std::ifstream(clip)) {
            GTEST_SKIP() << "no " << clip << ": scripts/footage.sh fetches it";
        }
        const std::vector<std::vector<uint8_t>> one = scaledOnThreads(clip, 1);
        ASSERT_EQ(one.size(), 150u) << name;
        for (const uint32_t threads : {5u, 16u}) {
            EXPECT_TRUE(scaledOnThreads(clip, threads) == one) << name << " on " << threads << " threads";
        }
    }
}

// An MPEG-TS recording (H.264 with B-frames, AAC, 29.97 fps), whole and from
// a point, and joined to itself: the pictures given in bunches give the
// stream of pictures given one a packet.
TEST(VideoSource, PicturesInBunchesGiveTheSameStream)
{
#ifdef _WIN32
    GTEST_SKIP() << "its recording is made with libx264, which the Windows build of FFmpeg lacks";
#endif
    const std::string dir = scratchDir();
    const std::string video = dir + "/recording.ts";
    const ProgramResult made = runProgram(
        FFMPEG_PATH, {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30000/1001",
                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libx264",
                      "-preset", "medium", "-bf", "3", "-c:a", "aac", "-f", "mpegts", video});
    ASSERT_EQ(made.status, 0) << made.err;
    // The recording twice, joined end to end: its clock jumps back.
    const std::string joined = dir + "/joined.ts";
    const std::vector<uint8_t> once = readFile(video);
    std::vector<uint8_t> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    writeFile(joined, twice);
    ConversionSettings whole;
    whole.loops = 1;
    ConversionSettings part = whole;
    part.fromUs = 500000;
    for (const std::string& file : {video, joined}) {
        for (const ConversionSettings& settings : {whole, part}) {
            const std::vector<uint8_t> expected = streamOf(file, settings, 0);
            ASSERT_FALSE(expected.empty());
            for (size_t bunch : {1, 6}) {
                EXPECT_TRUE(streamOf(file, settings, bunch) == expected)
                    << file << " from " << settings.fromUs << " us, in bunches of " << bunch;
            }
        }
    }
}
