// The picture at a moment, tuned setting after setting: the frames the last
// run decoded are filtered and encoded again, and must give what a run that
// reads the video afresh gives.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "conversion.h"
#include "momentRun.h"
#include "support/bunchingDecoder.h"
#include "support/testSupport.h"

namespace {

struct MomentResult {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> scaled;
    uint32_t frames = 0;
};

// Keeps the records of the frames encoded.
struct KeptStream : MomentSink {
    void frameEncoded(const std::vector<uint8_t>& record) override
    {
        stream.insert(stream.end(), record.begin(), record.end());
    }
    void startOver() override { stream.clear(); }
    std::vector<uint8_t> stream;
};

// Asked again while the decoder makes it wait, as a front end does once
// its decoder has more.
MomentResult momentOf(MomentRuns& runs, const ConversionSettings& settings, int64_t atUs)
{
    KeptStream kept;
    runs.begin(momentRunSettings(runs.info(), settings, atUs), kept);
    for (Next got = runs.encodeNext(); got != Next::end; got = runs.encodeNext()) {
    }
    MomentResult result;
    result.stream = kept.stream;
    result.scaled = runs.conversion().lastScaled();
    result.frames = runs.conversion().framesEncoded();
    return result;
}

// A 29.97 fps MPEG-4 recording with B-frames and a sound track, key frames
// 1.5 s apart, 3 s long.
void makeRecording(const std::string& video)
{
    const ProgramResult made = runProgram(
        FFMPEG_PATH, {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30000/1001",
                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v", "mpeg4",
                      "-bf", "2", "-g", "45", "-q:v", "4", "-c:a", "aac", video});
    ASSERT_EQ(made.status, 0) << made.err;
}

MomentRuns::Opener openerOf(const std::string& video)
{
    return [video] {
        VideoInput input{video, video, false};
        input.decoderChosenLater = true;
        return std::make_unique<VideoSource>(input);
    };
}

// The picture `kept` gives is that of a run that reads the video afresh.
void expectFreshPicture(const std::string& video, MomentRuns& kept, const ConversionSettings& settings, int64_t atUs)
{
    const MomentResult got = momentOf(kept, settings, atUs);
    MomentRuns fresh(openerOf(video));
    const MomentResult expected = momentOf(fresh, settings, atUs);
    ASSERT_GT(expected.frames, 0U);
    EXPECT_EQ(got.frames, expected.frames);
    EXPECT_TRUE(got.stream == expected.stream);
    EXPECT_TRUE(got.scaled == expected.scaled);
}

}  // namespace

// A 29.97 fps MPEG-4 recording with B-frames and a sound track, key frames
// 1.5 s apart: a moment near the start (no seek) and one after a seek, each
// tuned through the picture's settings. The settings after the scaler take
// the last run's scaled frames; the automatic tone needs more frames than a
// fixed one, so switching to it takes those and reads the video again for
// the rest. The automatic tone's choice is kept while its trial is the
// same (a brightness changes only what comes after it). A kept run too big
// to keep is read again every time.
TEST(MomentRuns, KeptFramesGiveThePicturesOfAFreshRun)
{
#ifdef _WIN32
    GTEST_SKIP() << "its recording is made with testsrc2, which the Windows build of FFmpeg lacks";
#endif
    const std::string video = scratchDir() + "/recording.mp4";
    ASSERT_NO_FATAL_FAILURE(makeRecording(video));

    ConversionSettings base;
    base.loops = 1;
    base.tone = Tone::recipe;
    std::vector<ConversionSettings> tunings(9, base);
    tunings[1].dither = simple;
    tunings[2].brightness = 0.1;
    tunings[3].tone = Tone::automatic;
    tunings[4].fit = Fit::pad;
    tunings[5].image = ImageChoice::fs;
    tunings[6].gamma = 0.5;
    tunings[7] = tunings[3];
    tunings[7].brightness = 0.1;
    tunings[8] = tunings[7];
    tunings[8].dither = simple;
    tunings[8].ditherGiven = true;

    const auto sameAsFresh = [&video](MomentRuns& kept, const ConversionSettings& settings, int64_t atUs) {
        expectFreshPicture(video, kept, settings, atUs);
    };
    MomentRuns kept(openerOf(video));
    for (const int64_t atUs : {150000, 2200000}) {
        const uint32_t readsBefore = kept.videoReads();
        for (size_t i = 0; i < tunings.size(); i++) {
            SCOPED_TRACE("at " + std::to_string(atUs) + " us, tuning " + std::to_string(i));
            sameAsFresh(kept, tunings[i], atUs);
        }
        // The new moment, then the automatic tone's longer run.
        EXPECT_EQ(kept.videoReads() - readsBefore, 2U);
    }
    MomentRuns tooBig(openerOf(video), 1);
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE("too big to keep, tuning " + std::to_string(i));
        sameAsFresh(tooBig, tunings[i], 2200000);
    }
    EXPECT_EQ(tooBig.videoReads(), 2U);
}

// The automatic tone's trial with another dither takes the encoder's
// decisions of an earlier trial on the same pictures, as the dither acts
// only after them; in fs the dither also sets the fixed greys, so bayer8 and
// the others decide apart. The decisions on ws's pictures outlast the fs
// trials and the tone choices kept. Each picture is that of a fresh run.
TEST(MomentRuns, AnotherDitherTakesTheTrialsDecisions)
{
#ifdef _WIN32
    GTEST_SKIP() << "its recording is made with testsrc2, which the Windows build of FFmpeg lacks";
#endif
    const std::string video = scratchDir() + "/recording.mp4";
    ASSERT_NO_FATAL_FAILURE(makeRecording(video));
    struct Step {
        ImageChoice image;
        ditherMode_e dither;
        bool decides;
    };
    MomentRuns kept(openerOf(video));
    uint32_t decided = 0;
    for (const Step& step : {Step{ImageChoice::ws, bayer8, true}, Step{ImageChoice::ws, simple, false},
                             Step{ImageChoice::ws, bayer4, false}, Step{ImageChoice::fs, bayer8, true},
                             Step{ImageChoice::fs, bayer4, true}, Step{ImageChoice::fs, simple, false},
                             Step{ImageChoice::ws, simple, false}}) {
        SCOPED_TRACE("image " + std::to_string(static_cast<int>(step.image)) + ", dither " +
                     std::to_string(step.dither));
        ConversionSettings settings;
        settings.loops = 1;
        settings.tone = Tone::automatic;
        settings.image = step.image;
        settings.dither = step.dither;
        settings.ditherGiven = true;
        ASSERT_NO_FATAL_FAILURE(expectFreshPicture(video, kept, settings, 1000000));
        const uint32_t nowDecided = kept.toneChoices().framesDecided();
        EXPECT_EQ(nowDecided > decided, step.decides);
        decided = nowDecided;
    }
}

// Where the crop cuts nothing away (the 16:9 recording in ws), the cropped
// frames are the stretched ones and a stretch takes them; in fs it cuts, and
// a stretch scales its own. Frames a stretch adds to cropped ones are no
// longer taken for a crop. Each picture is that of a fresh run.
TEST(MomentRuns, AStretchTakesFramesACropPassedWhole)
{
#ifdef _WIN32
    GTEST_SKIP() << "its recording is made with testsrc2, which the Windows build of FFmpeg lacks";
#endif
    const std::string video = scratchDir() + "/recording.mp4";
    ASSERT_NO_FATAL_FAILURE(makeRecording(video));
    struct Step {
        ImageChoice image;
        Fit fit;
        Tone tone;
        bool reuses;
    };
    MomentRuns kept(openerOf(video));
    uint32_t reuses = 0;
    for (const Step& step : {Step{ImageChoice::ws, Fit::crop, Tone::recipe, false},
                             Step{ImageChoice::ws, Fit::stretch, Tone::recipe, true},
                             Step{ImageChoice::ws, Fit::pad, Tone::recipe, false},
                             Step{ImageChoice::fs, Fit::crop, Tone::recipe, false},
                             Step{ImageChoice::fs, Fit::stretch, Tone::recipe, false},
                             Step{ImageChoice::ws, Fit::crop, Tone::recipe, true},
                             // The trial's longer run, filtered by the stretch.
                             Step{ImageChoice::ws, Fit::stretch, Tone::automatic, true},
                             Step{ImageChoice::ws, Fit::crop, Tone::automatic, false}}) {
        SCOPED_TRACE("image " + std::to_string(static_cast<int>(step.image)) + ", fit " +
                     std::to_string(static_cast<int>(step.fit)) + ", tone " +
                     std::to_string(static_cast<int>(step.tone)));
        ConversionSettings settings;
        settings.loops = 1;
        settings.image = step.image;
        settings.fit = step.fit;
        settings.tone = step.tone;
        ASSERT_NO_FATAL_FAILURE(expectFreshPicture(video, kept, settings, 1000000));
        EXPECT_EQ(kept.scaledReuses() > reuses, step.reuses);
        reuses = kept.scaledReuses();
    }
}

// With a decoder of the front end's own that makes the run wait, the
// pictures are those of FFmpeg's decoder: read afresh from the start, after
// a seek, again where the automatic tone needs more of the video than was
// kept, and from kept frames.
TEST(MomentRuns, AnAsynchronousDecoderGivesThePicturesOfFFmpegs)
{
#ifdef _WIN32
    GTEST_SKIP() << "its recording is made with testsrc2, which the Windows build of FFmpeg lacks";
#endif
    const std::string video = scratchDir() + "/recording.mp4";
    ASSERT_NO_FATAL_FAILURE(makeRecording(video));
    MomentRuns kept(openerOf(video));
    BunchingDecoder decoder(VideoSource(VideoInput{video, video, false}).codecParameters(), 3, true);
    kept.useDecoder(&decoder);
    ConversionSettings recipe;
    recipe.loops = 1;
    recipe.tone = Tone::recipe;
    ConversionSettings automatic = recipe;
    automatic.tone = Tone::automatic;
    uint32_t reads = 0;
    for (const auto& [settings, atUs, readsVideo] :
         {std::tuple{recipe, 100000, true}, std::tuple{recipe, 2200000, true}, std::tuple{automatic, 2200000, true},
          std::tuple{recipe, 2200000, false}, std::tuple{recipe, 100000, true}}) {
        SCOPED_TRACE("at " + std::to_string(atUs) + " us, tone " + std::to_string(static_cast<int>(settings.tone)));
        ASSERT_NO_FATAL_FAILURE(expectFreshPicture(video, kept, settings, atUs));
        EXPECT_EQ(kept.videoReads() > reads, readsVideo);
        reads = kept.videoReads();
    }
}
