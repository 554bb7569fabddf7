// The property that ties encoder and decoder together: for bayer8 and simple
// dithering, decoding the encoder's ZTM stream gives exactly the pictures of
// its seq output, frame by frame. 20 frames rewrite every table bank five
// times. (bayer4 streams carry a stretched pattern, so it is left out.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "decodeTestSupport.h"

namespace {

// One combination of screen mode, dithering and first clip frame, used for both encoder runs and
// shown in the test's name.
struct RoundTripCase {
    const char* mode;
    const char* dither;
    uint32_t start;
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe the
// parameter in its output, where it would otherwise print raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.mode << " " << c.dither << " from frame " << c.start;
}

// Test names may hold only letters, digits and underscores and must be unique within the suite, so
// all three fields go in, as in "ws_bayer8_from57".
std::string caseName(const testing::TestParamInfo<RoundTripCase>& info)
{
    return std::string(info.param.mode) + "_" + info.param.dither + "_from" + std::to_string(info.param.start);
}

class RoundTripTest : public testing::TestWithParam<RoundTripCase> {};

constexpr uint32_t nrOfFrames = 20;

// Counts every entry directly inside the folder, and throws if the folder does not exist.
size_t countFiles(const std::string& dir)
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                             std::filesystem::directory_iterator()));
}

TEST_P(RoundTripTest, DecodedStreamEqualsSeqPictures)
{
    const RoundTripCase& c = GetParam();
    // Wrapped in a string so that the text is compared and not the pointer.
    const bool ws = std::string(c.mode) == "ws";
    const std::string clip = clipPath(ws ? "city_ws_100" : "city_fs_60");
    const std::string dir = scratchDir();
    std::filesystem::create_directories(dir + "/seq");
    std::filesystem::create_directories(dir + "/decoded");
    // Both encoder runs share these arguments. Any difference between them would make the two
    // outputs incomparable.
    const std::vector<std::string> common = {"-i", c.mode, "-d", c.dither, "-t", "2",
                                             "-s", std::to_string(c.start), "-f", std::to_string(nrOfFrames)};

    std::vector<std::string> ztmArgs = common;
    ztmArgs.insert(ztmArgs.end(), {clip, dir + "/stream.ztm"});
    ASSERT_EQ(runEncoder(ztmArgs).status, 0);
    std::vector<std::string> seqArgs = common;
    seqArgs.insert(seqArgs.end(), {"-o", "seq", clip, dir + "/seq/f"});
    ASSERT_EQ(runEncoder(seqArgs).status, 0);
    const ProgramResult decoded = runDecoder({"-i", c.mode, dir + "/stream.ztm", dir + "/decoded/f"});
    ASSERT_EQ(decoded.status, 0) << decoded.out;

    // The loop below looks at frames 0..19 only, so surplus pictures on either side have to be
    // caught here.
    ASSERT_EQ(countFiles(dir + "/seq"), nrOfFrames);
    ASSERT_EQ(countFiles(dir + "/decoded"), nrOfFrames);
    // An 18-byte header followed by one byte per pixel.
    const size_t fileSize = 18 + (ws ? wsPixels : fsPixels);
    bool blackAndWhite = false;
    for (uint32_t f = 0; f < nrOfFrames; f++) {
        char number[8];
        // Both programs number their pictures from 0 with six digits, whatever clip frame the run
        // started at. Six digits and the terminator fit in the eight bytes.
        std::snprintf(number, sizeof number, "%06u", f);
        const std::vector<uint8_t> expected = readFile(dir + "/seq/f" + number + ".tga");
        const std::vector<uint8_t> actual = readFile(dir + "/decoded/f" + number + ".tga");
        // Must hold before the counting below skips 18 header bytes.
        ASSERT_EQ(expected.size(), fileSize) << "frame " << f;
        // Compares whole files, so the headers have to agree as well as the pixels.
        EXPECT_TRUE(expected == actual) << "frame " << f << " differs";
        // One frame with both black and white pixels is enough; once it is found, later frames are
        // no longer counted.
        blackAndWhite = blackAndWhite || (std::count(expected.begin() + 18, expected.end(), 0x00) > 0 &&
                                          std::count(expected.begin() + 18, expected.end(), 0xFF) > 0);
    }
    // Guards against two blank sequences agreeing.
    EXPECT_TRUE(blackAndWhite);
}

// Starts 57 and 37 both leave remainder 1 when divided by four. The decoder picks the bank by
// position in the stream, so an encoder that picked it by clip frame would fail these cases while
// passing those that start at 0.
INSTANTIATE_TEST_SUITE_P(DemoClip, RoundTripTest,
                         testing::Values(RoundTripCase{"ws", "bayer8", 0}, RoundTripCase{"ws", "bayer8", 57},
                                         RoundTripCase{"ws", "simple", 0}, RoundTripCase{"ws", "simple", 57},
                                         RoundTripCase{"fs", "bayer8", 0}, RoundTripCase{"fs", "bayer8", 37},
                                         RoundTripCase{"fs", "simple", 0}, RoundTripCase{"fs", "simple", 37}),
                         caseName);

}  // namespace
