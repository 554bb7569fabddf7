#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/encoderRun.h"
#include "support/testSupport.h"

namespace {

EncoderSettings settingsFor(int32_t image, ditherMode_e dither)
{
    EncoderSettings settings;
    settings.image = image;
    settings.dither = dither;
    settings.loops = 2;
    settings.workersOnCallingThread = true;
    return settings;
}

}  // namespace

// A frame's decisions made in a run with one dither give, with another,
// the records a run with that dither makes, frame by frame: in ws for
// every pair of dithers, in fs for those with as many fixed greys (bayer4
// and simple; bayer8 has its own).
TEST(FrameDecisions, GiveEveryDithersRecords)
{
    struct Case {
        int32_t image;
        ditherMode_e decidedWith;
        ditherMode_e recordedWith;
    };
    for (const Case& c : {Case{imageWs, bayer8, simple}, Case{imageWs, simple, bayer4}, Case{imageWs, bayer4, bayer8},
                          Case{imageFs, bayer4, simple}, Case{imageFs, simple, bayer4}, Case{imageFs, bayer8, bayer8}}) {
        SCOPED_TRACE("image " + std::to_string(c.image) + ", decided with " + std::to_string(c.decidedWith) +
                     ", recorded with " + std::to_string(c.recordedWith));
        const std::string clip = clipPath(c.image == imageWs ? "city_ws_100" : "city_fs_60");
        constexpr uint32_t frames = 6;
        startEncoderRun(settingsFor(c.image, c.recordedWith));
        std::vector<std::vector<uint8_t>> records;
        for (uint32_t f = 0; f < frames; f++) {
            loadFrame(clip, 10 * f);
            records.push_back(encodeFrameRecord(f));
        }
        startEncoderRun(settingsFor(c.image, c.decidedWith));
        std::vector<FrameDecisions> decided;
        for (uint32_t f = 0; f < frames; f++) {
            loadFrame(clip, 10 * f);
            decideFrame(f);
            decided.push_back(frameDecisions(f));
        }
        for (uint32_t f = 0; f < frames; f++) {
            EXPECT_EQ(recordOf(decided[f], c.recordedWith), records[f]) << "frame " << f;
        }
    }
}
