#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fidelity.h"

namespace {

constexpr uint32_t width = 256;
constexpr uint32_t height = 144;
constexpr size_t pixels = size_t{width} * height;

// A smooth left-to-right ramp of grey.
std::vector<uint8_t> ramp()
{
    std::vector<uint8_t> picture(pixels);
    for (size_t i = 0; i < pixels; i++) {
        picture[i] = static_cast<uint8_t>((i % width) * 255 / (width - 1));
    }
    return picture;
}

// The ramp in black and white, by a threshold or by a 2x2 ordered pattern
// in linear light.
std::vector<uint8_t> cut(const std::vector<uint8_t>& picture, bool ordered)
{
    const double limits[2][2] = {{0.125, 0.625}, {0.875, 0.375}};
    std::vector<uint8_t> shown(pixels);
    for (size_t i = 0; i < pixels; i++) {
        const double light = std::pow(picture[i] / 255.0, 2.2);
        const double limit = ordered ? limits[(i / width) % 2][i % 2] : 0.5;
        shown[i] = light > limit ? 255 : 0;
    }
    return shown;
}

}  // namespace

// Frame by frame: an exact black and white picture reaches the cap, a
// black frame has nothing to measure, and a halftone the eye averages beats
// a hard threshold of the same picture.
TEST(Fidelity, FramesScoreAsTheEyeSeesThem)
{
    FidelityMeter meter(width, height);
    std::vector<uint8_t> bars(pixels);
    for (size_t i = 0; i < pixels; i++) {
        bars[i] = (i / 16) % 2 != 0 ? 255 : 0;
    }
    double db = 0.0;
    ASSERT_TRUE(meter.frameDb(bars.data(), bars.data(), db));
    EXPECT_EQ(db, 100.0);

    const std::vector<uint8_t> black(pixels, 0);
    EXPECT_FALSE(meter.frameDb(black.data(), black.data(), db));
    EXPECT_TRUE(isBlackPicture(black.data(), pixels));
    EXPECT_FALSE(isBlackPicture(bars.data(), pixels));

    // Seen from further away the eye averages finer patterns.
    const std::vector<uint8_t> source = ramp();
    FidelityMeter far(width, height, 60.0);
    double ordered = 0.0;
    double threshold = 0.0;
    ASSERT_TRUE(far.frameDb(source.data(), cut(source, true).data(), ordered));
    ASSERT_TRUE(far.frameDb(source.data(), cut(source, false).data(), threshold));
    EXPECT_GT(ordered, threshold + 3.0) << ordered << " " << threshold;
}

// Black frames stay out of the mean and the 10th percentile, which is
// interpolated between ranks; frameDb alone adds nothing.
TEST(Fidelity, MeanAndPercentileOverLitFrames)
{
    FidelityMeter meter(width, height);
    const std::vector<uint8_t> source = ramp();
    const std::vector<uint8_t> best = cut(source, true);
    std::vector<uint8_t> worse = best;
    std::fill(worse.begin(), worse.begin() + pixels / 4, 255);
    const std::vector<uint8_t> worst = cut(source, false);
    const std::vector<uint8_t> black(pixels, 0);

    std::vector<double> dbs;
    for (const std::vector<uint8_t>* shown : {&best, static_cast<const std::vector<uint8_t>*>(&worse), &worst}) {
        double db = 0.0;
        ASSERT_TRUE(meter.frameDb(source.data(), shown->data(), db));
        dbs.push_back(db);
    }
    EXPECT_EQ(meter.score().framesCounted, 0u);
    meter.addFrame(source.data(), best.data());
    meter.addFrame(black.data(), black.data());
    meter.addFrame(source.data(), worse.data());
    meter.addFrame(source.data(), worst.data());

    const FidelityScore score = meter.score();
    EXPECT_EQ(score.framesCounted, 3u);
    EXPECT_NEAR(score.meanDb, (dbs[0] + dbs[1] + dbs[2]) / 3, 1e-9);
    std::sort(dbs.begin(), dbs.end());
    EXPECT_NEAR(score.p10Db, dbs[0] + 0.2 * (dbs[1] - dbs[0]), 1e-9);
}

// Flicker is counted where the source stands still (a cell's mean change
// under 2 grey levels), not where it moves.
TEST(Fidelity, FlickerOnlyWhereTheSourceStandsStill)
{
    FidelityMeter meter(width, height);
    std::vector<uint8_t> source(pixels, 100);
    const std::vector<uint8_t> dark(pixels, 0);
    meter.addFrame(source.data(), dark.data());

    // The first cell moves by 2 levels (not still), the second by 1 (still).
    std::vector<uint8_t> next = source;
    std::vector<uint8_t> shown = dark;
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 16; x++) {
            next[y * width + x] = static_cast<uint8_t>(x < 8 ? 102 : 101);
            shown[y * width + x] = 255;
        }
    }
    meter.addFrame(next.data(), shown.data());
    const double stillCells = (width / 8) * (height / 8) - 1;
    EXPECT_NEAR(meter.score().flickerPercent, 100.0 / stillCells, 1e-9);
}

TEST(Fidelity, SummaryText)
{
    FidelityScore score;
    score.framesCounted = 12;
    score.meanDb = 14.206;
    score.p10Db = 9.5;
    score.flickerPercent = 0.0;
    EXPECT_EQ(fidelityText(score), ", fidelity 14.21 dB (P10 9.50 dB), flicker 0.00 %");
    score.framesCounted = 0;
    score.flickerPercent = 1.234;
    EXPECT_EQ(fidelityText(score), ", fidelity - dB (P10 - dB), flicker 1.23 %");
}
