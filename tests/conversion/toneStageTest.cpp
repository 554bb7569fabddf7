// The automatic tone's trial shared with another encoder, as the page shares
// it with its encoder's thread: the candidates lent are encoded by the
// encoder's binding from a fresh run each, and every score, so the choice,
// is the trial's own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <deque>
#include <vector>

#include "conversion.h"
#include "encoder/encoderApi.h"
#include "toneStage.h"

namespace {

// The part's first pictures as the automatic tone gathers them: scaled,
// before any tone.
std::deque<std::vector<uint8_t>> gatheredPictures(int32_t image, const std::string& from)
{
    ConversionSettings settings;
    settings.image = image == imageFs ? ImageChoice::fs : ImageChoice::ws;
    settings.tone = Tone::recipe;
    settings.frames = toneTrialWindow;
    settings.fromUs = from.empty() ? -1 : std::stoll(from);
    VideoSource source(VideoInput{ZTM_SAMPLE_VIDEO, ZTM_SAMPLE_VIDEO, false});
    Conversion conversion(source, settings, ConversionFiles{});
    std::deque<std::vector<uint8_t>> gathered;
    while (conversion.nextPicture() == Next::picture) {
        gathered.push_back(conversion.lastScaled());
    }
    return gathered;
}

// What a player shows of the pictures, encoded by the binding from a fresh run.
std::vector<uint8_t> shownByBinding(const std::vector<uint8_t>& pictures, int32_t image, ditherMode_e dither,
                                    uint32_t loops)
{
    EXPECT_EQ(beginRun(image, dither, loops), 0);
    const size_t pixels = size_t{pictureWidth()} * pictureHeight();
    std::vector<uint8_t> shown;
    for (size_t at = 0; at + pixels <= pictures.size(); at += pixels) {
        std::memcpy(pictureBuffer(), pictures.data() + at, pixels);
        encodePicture();
        shown.insert(shown.end(), shownPicture(), shownPicture() + pixels);
    }
    return shown;
}

struct SharedCase {
    int32_t image;
    bool ditherFixed;
    ditherMode_e dither;
    uint32_t lent;
    std::string fromUs;
};

}  // namespace

TEST(SharedToneTrial, LentCandidatesScoreAsTheTrialsOwn)
{
    const SharedCase cases[] = {
        {imageWs, false, bayer8, 8, ""},
        {imageWs, false, bayer8, 13, "1000000"},
        {imageFs, false, bayer8, 8, ""},
        {imageFs, true, bayer4, 5, ""},
    };
    for (const SharedCase& c : cases) {
        SCOPED_TRACE("image " + std::to_string(c.image) + ", lent " + std::to_string(c.lent));
        const std::deque<std::vector<uint8_t>> gathered = gatheredPictures(c.image, c.fromUs);
        const std::vector<const std::vector<uint8_t>*> pictures = trialPictures(gathered);
        ASSERT_EQ(pictures.size(), toneTrialPictures);
        const ToneTrial trial{c.image, 5, c.ditherFixed, c.dither};
        const std::vector<TrialScore> own = toneTrialScores(pictures, trial);

        SharedToneTrial shared(pictures, trial, c.lent);
        ASSERT_EQ(shared.nrOfLent(), c.lent);
        // The lent ones first, as the page's encoder works while this one does.
        std::vector<std::vector<uint8_t>> shownLent;
        for (uint32_t k = 0; k < shared.nrOfLent(); k++) {
            shownLent.push_back(shownByBinding(shared.lentPictures(k), c.image, shared.lentDither(), trial.loops));
        }
        shared.tryOwn();
        EXPECT_EQ(shared.complete(), c.lent == 0);
        for (uint32_t k = 0; k < shared.nrOfLent(); k++) {
            shared.takeShown(k, shownLent[k].data());
        }
        ASSERT_TRUE(shared.complete());
        ASSERT_EQ(shared.scores().size(), own.size());
        for (size_t i = 0; i < own.size(); i++) {
            EXPECT_EQ(shared.scores()[i].db, own[i].db) << "candidate " << i;
            EXPECT_EQ(shared.scores()[i].flicker, own[i].flicker) << "candidate " << i;
            EXPECT_EQ(shared.scores()[i].light, own[i].light) << "candidate " << i;
        }
        const ToneChoice alone = chooseTone(pictures, trial);
        EXPECT_EQ(shared.choice().power, alone.power);
        EXPECT_EQ(shared.choice().contrast, alone.contrast);
        EXPECT_EQ(shared.choice().dither, alone.dither);
    }
}
