// The C interface natively: the stream of a run is ztmencode's, byte for
// byte, and playing it back shows what the run reported as shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/encoderApi.h"
#include "reader/streamReader.h"
#include "support/testSupport.h"

namespace {

// Each setting appears twice, as the word for the command line and as the number for the C
// interface. The two must mean the same, or the streams compared would come from different runs.
struct ApiCase {
    const char* image;
    int32_t imageValue;
    const char* clip;
    const char* dither;
    int32_t ditherValue;
    uint32_t loops;
};

class EncoderApiStream : public ::testing::TestWithParam<ApiCase> {};

TEST_P(EncoderApiStream, MatchesZtmencodeAndPlaysBack)
{
    const ApiCase& c = GetParam();
    const uint32_t frames = 8;
    const std::string dir = scratchDir();
    const std::string native = dir + "/native.ztm";
    const ProgramResult encoded = runEncoder({"-i", c.image, "-d", c.dither, "-l", std::to_string(c.loops), "-f",
                                              std::to_string(frames), clipPath(c.clip), native});
    ASSERT_EQ(encoded.status, 0) << encoded.out;
    const std::vector<uint8_t> expected = readFile(native);

    ASSERT_EQ(beginRun(c.imageValue, c.ditherValue, c.loops), 0);
    // Asked for after beginRun, which selects the picture mode.
    const uint32_t size = pictureWidth() * pictureHeight();
    const std::vector<uint8_t> raw = readFile(clipPath(c.clip));
    // Guards the copies below: eight ws pictures need 8 * 36864 = 294912 bytes.
    ASSERT_GE(raw.size(), size_t{frames} * size);
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> shown;
    for (uint32_t f = 0; f < frames; f++) {
        std::memcpy(pictureBuffer(), raw.data() + size_t{f} * size, size);
        const uint32_t bytes = encodePicture();
        ASSERT_EQ(bytes, frameRecordSize());
        // Record and shown picture are copied out before the next picture is encoded, so the
        // comparisons do not depend on what the interface's buffers hold later.
        stream.insert(stream.end(), frameRecord(), frameRecord() + bytes);
        shown.emplace_back(shownPicture(), shownPicture() + size);
    }
    EXPECT_EQ(nrOfFramesEncoded(), frames);
    ASSERT_EQ(stream.size(), expected.size());
    // Compared as one truth value so that a mismatch prints the message and not thousands of
    // bytes.
    EXPECT_TRUE(stream == expected) << "stream bytes differ from ztmencode's";

    // Played back record by record from ztmencode's own stream.
    ASSERT_EQ(beginPlayback(c.imageValue), 0);
    size_t at = 0;
    for (uint32_t f = 0; f < frames; f++) {
        // The size is asked for per frame because a ws stream opens with 1024 extra bytes. Over
        // eight frames the sizes must add up to 1024 + 8 * 768 = 7168 for ws and 8 * 1024 = 8192
        // for fs.
        const uint32_t recordBytes = static_cast<uint32_t>(recordSize(c.imageValue, f));
        std::memcpy(recordBuffer(recordBytes), expected.data() + at, recordBytes);
        playRecord(f);
        at += recordBytes;
        // shownPicture now gives the playback's picture, which is why the encoder's own were kept
        // in shown.
        EXPECT_TRUE(std::equal(shown[f].begin(), shown[f].end(), shownPicture())) << "frame " << f;
    }
    EXPECT_EQ(at, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, EncoderApiStream,
                         ::testing::Values(ApiCase{"ws", 2, "city_ws_100", "bayer8", 1, 5},
                                           ApiCase{"fs", 1, "city_fs_60", "bayer4", 2, 2},
                                           ApiCase{"ws", 2, "city_ws_100", "simple", 3, 1}),
                         [](const ::testing::TestParamInfo<ApiCase>& info) {
                             // Gives names such as ws_bayer8; GoogleTest wants them unique and
                             // made of letters, digits and underscores.
                             return std::string(info.param.image) + "_" + info.param.dither;
                         });

TEST(EncoderApiSettings, RefusesValuesOutOfRange)
{
    struct Setting {
        int32_t image;
        int32_t dither;
        uint32_t loops;
        int32_t expected;
    };
    // Three accepted settings, then six that each put one value just outside its range: image 1 to
    // 2, dither 1 to 3, loops 1 to 30. Accepted is 0 and refused is 1.
    for (const Setting& s : {Setting{2, 1, 5, 0}, Setting{1, 3, 1, 0}, Setting{2, 1, 30, 0}, Setting{0, 1, 5, 1},
                             Setting{3, 1, 5, 1}, Setting{2, 0, 5, 1}, Setting{2, 4, 5, 1}, Setting{2, 1, 0, 1},
                             Setting{2, 1, 31, 1}}) {
        EXPECT_EQ(beginRun(s.image, s.dither, s.loops), s.expected)
            << "image " << s.image << " dither " << s.dither << " loops " << s.loops;
    }
    EXPECT_EQ(beginPlayback(0), 1);
    EXPECT_EQ(beginPlayback(3), 1);
}

TEST(EncoderApiSettings, LoopRangeIsZtmencodes)
{
    EXPECT_EQ(minLoops(), 1u);
    EXPECT_EQ(maxLoops(), 30u);
    EXPECT_EQ(defaultLoops(), 5u);
    // The count is unsigned; with a minimum of 1 this passes 0 and does not wrap.
    EXPECT_EQ(beginRun(2, 1, minLoops() - 1), 1);
    EXPECT_EQ(beginRun(2, 1, maxLoops() + 1), 1);
    EXPECT_EQ(beginRun(2, 1, defaultLoops()), 0);
}

}  // namespace
