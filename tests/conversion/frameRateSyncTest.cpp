#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frameRateSync.h"

namespace {

// Which picture each output frame shows, for pictures numbered from 0 at
// the given times (in milliseconds), then the copies at the end.
std::vector<int> shown(const SyncSettings& settings, const std::vector<int64_t>& times)
{
    FrameRateSync sync(settings);
    std::vector<int> frames;
    for (size_t i = 0; i < times.size(); i++) {
        const PictureCopies copies = sync.place(times[i], AVRational{1, 1000});
        frames.insert(frames.end(), copies.previous, i == 0 ? 0 : static_cast<int>(i) - 1);
        frames.insert(frames.end(), copies.current, static_cast<int>(i));
    }
    if (!times.empty()) {
        frames.insert(frames.end(), sync.copiesAtEnd(), static_cast<int>(times.size()) - 1);
    }
    return frames;
}

SyncSettings at(AVRational output, AVRational pictures, bool singleStream = true)
{
    SyncSettings settings;
    settings.outputRate = output;
    settings.pictureRate = pictures;
    settings.startAtFirstPicture = singleStream;
    return settings;
}

}  // namespace

// The expected frames are what the ffmpeg tool writes as raw video for the
// same timestamps, including its habit of repeating the newer picture when
// the rate goes up and keeping a picture in four when 25/s becomes 10/s.
TEST(FrameRateSync, PlacesPicturesAsTheToolDoes)
{
    struct Case {
        const char* name;
        SyncSettings settings;
        std::vector<int64_t> times;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"even", at({25, 1}, {25, 1}), {0, 40, 80, 120}, {0, 1, 2, 3}},
        {"doubled rate", at({50, 1}, {25, 1}), {0, 40, 80, 120, 160}, {0, 1, 1, 2, 2, 3, 3, 4, 4}},
        {"to 10/s", at({10, 1}, {25, 1}), {0, 40, 80, 120, 160}, {0, 1, 2, 4}},
        {"to 12.5/s", at({25, 2}, {25, 1}), {0, 40, 80, 120, 160}, {0, 1, 2, 3}},
        // A gap of two frames: the picture before it once more, then the
        // next one early.
        {"gap", at({25, 1}, {25, 1}), {0, 40, 160, 200}, {0, 1, 1, 2, 2, 3}},
        // Pictures closer than a frame are shown one after another.
        {"crowded", at({25, 1}, {25, 1}), {0, 40, 50, 80, 120}, {0, 1, 2, 3, 4}},
        {"jitter", at({25, 1}, {25, 1}), {0, 50, 70, 130, 160}, {0, 1, 2, 3, 4}},
        // A single-stream source starts where its first picture lies...
        {"late start", at({25, 1}, {25, 1}), {80, 120, 160}, {0, 1, 2}},
        // ...but beside other streams time 0 is filled with the first picture.
        {"late start beside sound", at({25, 1}, {25, 1}, false), {80, 120, 160}, {0, 0, 0, 1, 2}},
        {"still picture", at({10, 1}, {25, 1}), {0}, {0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(c.settings, c.times), c.expected) << c.name;
    }
}

// After repeated pictures the last one is repeated as often again at the
// end (the middle of the last three counts), so a stretch of duplicates
// does not end a frame early.
TEST(FrameRateSync, EndRepeatsFollowTheLastGaps)
{
    const SyncSettings settings = at({25, 1}, {25, 1});
    EXPECT_EQ(shown(settings, {0, 120, 240, 360}), (std::vector<int>{0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
    EXPECT_EQ(shown(settings, {0, 120, 240, 280, 320}), (std::vector<int>{0, 0, 1, 1, 1, 2, 2, 3, 4}));
}

TEST(FrameRateSync, PositionsAvoidExactHalves)
{
    // 20 ms at 25/s is half a frame: nudged up, so it rounds as 1, not 0.
    const double half = FrameRateSync::outputPosition(20, AVRational{1, 1000}, AVRational{25, 1});
    EXPECT_GT(half, 0.5);
    EXPECT_LT(half, 0.5001);
    EXPECT_LT(FrameRateSync::outputPosition(0, AVRational{1, 1000}, AVRational{25, 1}), 0.0);
    EXPECT_NEAR(FrameRateSync::outputPosition(1001, AVRational{1, 30000}, AVRational{30000, 1001}), 1.0, 1e-4);
}
