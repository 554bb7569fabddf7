// The conversion library driven as another front end drives it: the stream's
// records handed over in memory, with none of the command line's file,
// terminal or signal code linked in.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion.h"
#include "support/testSupport.h"

namespace {

const std::string sampleVideo = ZTM_SAMPLE_VIDEO;

VideoInput sample()
{
    return VideoInput{sampleVideo, sampleVideo, false};
}

// What the conversion hands over, in the order it comes.
class KeptFrames : public FrameSink {
public:
    // The calls are logged as text, so one vector comparison checks their number, order and frame
    // counters together.
    void beforeFrame(uint32_t frame) override { calls.push_back("before " + std::to_string(frame)); }
    void frameEncoded(const std::vector<uint8_t>& record) override
    {
        // Appending the records in call order rebuilds the stream as a file would hold it.
        stream.insert(stream.end(), record.begin(), record.end());
        calls.push_back("encoded");
    }
    void frameDone(uint32_t framesDone) override { calls.push_back("done " + std::to_string(framesDone)); }

    std::vector<uint8_t> stream;
    std::vector<std::string> calls;
};

// The log expected of a full run, three entries a frame. The counter before a frame starts at 0
// and the one after it at 1, so two frames give before 0, encoded, done 1, before 1, encoded, done
// 2.
std::vector<std::string> callsFor(uint32_t frames)
{
    std::vector<std::string> calls;
    for (uint32_t i = 0; i < frames; i++) {
        calls.insert(calls.end(), {"before " + std::to_string(i), "encoded", "done " + std::to_string(i + 1)});
    }
    return calls;
}

// The frames as scaled, one by one, through the conversion's own stream or
// `reused`'s.
std::vector<std::vector<uint8_t>> scaledFrames(const ConversionSettings& settings, ScaledFrames* reused)
{
    VideoSource source(sample());
    Conversion conversion(source, settings, ConversionFiles{});
    if (reused) {
        conversion.reuseFrames(*reused);
    }
    std::vector<std::vector<uint8_t>> frames;
    while (conversion.nextPicture() == Next::picture) {
        frames.push_back(conversion.lastScaled());
    }
    return frames;
}

}  // namespace

// Frames kept from a shorter run are given again, and the source's stream
// goes on after them: the frames of a run that kept none, to the part's end.
TEST(Conversion, ReusedFramesAreTheStreamsOwn)
{
    ConversionSettings part;
    part.tone = Tone::recipe;
    part.fromUs = 1000000;
    part.durationUs = 600000;
    const std::vector<std::vector<uint8_t>> whole = scaledFrames(part, nullptr);
    ASSERT_GT(whole.size(), 10u);

    ScaledFrames reused;
    ConversionSettings shorter = part;
    shorter.frames = 7;
    EXPECT_EQ(scaledFrames(shorter, &reused).size(), 7u);
    EXPECT_EQ(reused.frames.size(), 7u);
    EXPECT_FALSE(reused.ended);
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass == 0 ? "after the shorter run" : "all kept");
        EXPECT_TRUE(scaledFrames(part, &reused) == whole);
        EXPECT_TRUE(reused.frames == whole);
        EXPECT_TRUE(reused.ended);
    }
}

// The records in memory are ztmconvert's stream, and the preview its
// preview, for the same settings.
TEST(Conversion, RecordsInMemoryAreTheProgramsStream)
{
    // The settings and args of a case must describe the same conversion, once for the library and
    // once for the command line; change them together.
    struct Case {
        const char* name;
        ConversionSettings settings;
        std::vector<std::string> args;
        bool preview;
    };
    ConversionSettings ten;
    ten.frames = 10;
    ConversionSettings partFs;
    partFs.image = ImageChoice::fs;
    partFs.fit = Fit::pad;
    partFs.fromUs = 1000000;
    // The rate is a fraction: 25 / 2 is the 12.5 passed as -r, just as 1000000 microseconds above
    // is --from 1.
    partFs.rateNum = 25;
    partFs.rateDen = 2;
    partFs.frames = 8;
    partFs.dither = bayer4;
    partFs.ditherGiven = true;
    const Case cases[] = {
        {"ws", ten, {"-f", "10"}, false},
        {"fs part", partFs, {"-i", "fs", "--fit", "pad", "--from", "1", "-r", "12.5", "-f", "8", "-d", "bayer4"}, false},
        {"preview", ten, {"-f", "10", "--side-by-side", "--preview-scale", "1"}, true},
    };
    for (const Case& c : cases) {
        const std::string dir = scratchDir();
        VideoSource source(sample());
        ConversionFiles files;
        if (c.preview) {
            files.preview = PreviewRequest{dir + "/core.gif", "core.gif", *previewFormatForExtension(".gif"), 1, true};
        }
        Conversion conversion(source, c.settings, files);
        KeptFrames kept;
        conversion.encodeAll(kept);
        // The preview is read back below while the conversion still exists, so finish() has to
        // leave the file complete.
        conversion.finish();

        std::vector<std::string> args = c.args;
        if (c.preview) {
            args.insert(args.end(), {"--preview", dir + "/program.gif"});
        }
        args.insert(args.end(), {"-q", sampleVideo, dir + "/program.ztm"});
        const ProgramResult program = runProgram(ZTMCONVERT_PATH, args);
        ASSERT_EQ(program.status, 0) << c.name << ": " << program.err;
        EXPECT_EQ(conversion.framesEncoded(), c.settings.frames) << c.name;
        // Compared inside EXPECT_TRUE so that a mismatch prints one line, not two whole streams of
        // bytes.
        EXPECT_TRUE(kept.stream == readFile(dir + "/program.ztm")) << c.name << ": the streams differ";
        EXPECT_EQ(kept.calls, callsFor(c.settings.frames)) << c.name;
        if (c.preview) {
            const std::vector<uint8_t> preview = readFile(dir + "/core.gif");
            // Two empty files would compare equal, so the preview must first be shown to hold
            // something.
            EXPECT_FALSE(preview.empty()) << c.name;
            EXPECT_TRUE(preview == readFile(dir + "/program.gif")) << c.name << ": the previews differ";
        }
    }
}

// One conversion at a time: the encoder's state is process-wide.
TEST(Conversion, EndsOnTheSinksErrorAndOnNoFrames)
{
    struct Refusing : FrameSink {
        void beforeFrame(uint32_t frame) override
        {
            // Frames 0, 1 and 2 pass and the fourth is refused before it is encoded, which is why
            // the count below is 3.
            if (frame == 3) {
                throw std::runtime_error("refused");
            }
        }
    };
    {
        VideoSource source(sample());
        Conversion conversion(source, ConversionSettings{}, ConversionFiles{});
        Refusing refusing;
        EXPECT_THROW(conversion.encodeAll(refusing), std::runtime_error);
        EXPECT_EQ(conversion.framesEncoded(), 3u);
    }
    {
        ConversionSettings afterTheEnd;
        afterTheEnd.fromUs = 10000000;
        VideoSource source(sample());
        Conversion conversion(source, afterTheEnd, ConversionFiles{});
        KeptFrames kept;
        conversion.encodeAll(kept);
        EXPECT_TRUE(kept.calls.empty());
        // Caught by hand, not with EXPECT_THROW, because the error's file and text are checked as
        // well.
        try {
            conversion.finish();
            ADD_FAILURE() << "finished with no frames";
        } catch (const ConvertError& error) {
            EXPECT_EQ(error.file(), sampleVideo);
            EXPECT_STREQ(error.what(), "no frames in the chosen part of the video");
        }
    }
}

// A front end that reads its file between calls (the page) gets control
// back after each picture the automatic tone gathers, and the same stream,
// whether it encodes here or hands the pictures out.
TEST(Conversion, YieldingWhileGatheringGivesTheSameStream)
{
    ConversionSettings twenty;
    twenty.frames = 20;
    for (const bool handedOut : {false, true}) {
        std::vector<uint8_t> outputs[2];
        uint32_t yields[2] = {};
        for (const bool yielding : {false, true}) {
            VideoSource source(sample());
            Conversion conversion(source, twenty, ConversionFiles{});
            if (yielding) {
                conversion.yieldWhileGathering();
            }
            KeptFrames kept;
            Next got;
            while ((got = handedOut ? conversion.nextPicture() : conversion.encodeNext(kept)) != Next::end) {
                if (got == Next::waiting) {
                    ASSERT_TRUE(conversion.gatheringYielded());
                    yields[yielding]++;
                    continue;
                }
                EXPECT_FALSE(conversion.gatheringYielded());
                if (handedOut) {
                    kept.stream.insert(kept.stream.end(), conversion.lastFrame().begin(), conversion.lastFrame().end());
                }
            }
            outputs[yielding] = kept.stream;
        }
        EXPECT_EQ(yields[0], 0u);
        EXPECT_EQ(yields[1], toneTrialWindow - 1);
        EXPECT_FALSE(outputs[0].empty());
        EXPECT_TRUE(outputs[0] == outputs[1]) << (handedOut ? "the pictures differ" : "the streams differ");
    }
}

// The pictures handed out without encoding, encoded elsewhere in order (as
// the page's encoder thread does), give ztmconvert's stream; with none in
// the chosen part, finish() says so as it does for encoded frames.
TEST(Conversion, PicturesEncodedElsewhereGiveTheProgramsStream)
{
    ConversionSettings ten;
    ten.frames = 10;
    std::vector<std::vector<uint8_t>> pictures;
    // The image mode and dither are chosen by the conversion, so they are copied out here for the
    // encoder that runs after it is gone.
    int32_t image = 0;
    ditherMode_e dither = bayer8;
    {
        VideoSource source(sample());
        Conversion conversion(source, ten, ConversionFiles{});
        image = conversion.image();
        Next got;
        // The loop keeps the last answer in got, so the check below can tell a proper end from
        // another way of stopping.
        while ((got = conversion.nextPicture()) == Next::picture) {
            // push_back stores a picture of its own, which outlives both the next call and the
            // conversion.
            pictures.push_back(conversion.lastFrame());
        }
        dither = conversion.toneChoice().dither;
        EXPECT_EQ(got, Next::end);
        // Pictures handed out are enough for finish() to succeed, though framesEncoded() stays at
        // 0.
        EXPECT_NO_THROW(conversion.finish());
        EXPECT_EQ(conversion.framesEncoded(), 0u);
    }
    ASSERT_EQ(pictures.size(), 10u);
    std::vector<uint8_t> stream;
    {
        // Created only after the scope above has ended the conversion, since both would use the
        // one encoder state.
        EncoderFeed feed({outputZtm, image, dither, 1, ten.loops, ""});
        for (const std::vector<uint8_t>& picture : pictures) {
            // encode() gets a bare pointer without a length, so the size is checked first.
            ASSERT_EQ(picture.size(), size_t{feed.pictureWidth()} * feed.pictureHeight());
            ASSERT_TRUE(feed.encode(picture.data()));
            // Each record is copied before the next encode() call replaces it as the last one.
            stream.insert(stream.end(), feed.lastRecord().begin(), feed.lastRecord().end());
        }
    }
    const std::string dir = scratchDir();
    const ProgramResult program = runProgram(ZTMCONVERT_PATH, {"-f", "10", "-q", sampleVideo, dir + "/program.ztm"});
    ASSERT_EQ(program.status, 0) << program.err;
    EXPECT_TRUE(stream == readFile(dir + "/program.ztm")) << "the streams differ";

    ConversionSettings afterTheEnd;
    afterTheEnd.fromUs = 10000000;
    VideoSource source(sample());
    Conversion conversion(source, afterTheEnd, ConversionFiles{});
    EXPECT_EQ(conversion.nextPicture(), Next::end);
    EXPECT_THROW(conversion.finish(), ConvertError);
}
