#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "blocks/blocks.h"
#include "dither/dither.h"
#include "support/testSupport.h"

namespace {

using Pixel = std::pair<uint32_t, uint32_t>;  // (y, x)

// Standard Bayer index matrix of size n (a power of two): M1 = [0],
// M2n = [[4M, 4M + 2], [4M + 3, 4M + 1]].
std::vector<std::vector<uint32_t>> bayerIndex(uint32_t n)
{
    if (n == 1) {
        return {{0}};
    }
    const auto half = bayerIndex(n / 2);
    const uint32_t h = n / 2;
    std::vector<std::vector<uint32_t>> m(n, std::vector<uint32_t>(n));
    const uint32_t offset[2][2] = {{0, 2}, {3, 1}};
    for (uint32_t r = 0; r < n; r++) {
        for (uint32_t c = 0; c < n; c++) {
            m[r][c] = 4 * half[r % h][c % h] + offset[r / h][c / h];
        }
    }
    return m;
}

uint32_t scaled(uint32_t index, uint32_t factor)
{
    return index == 0 ? 0 : factor * index - 1;
}

TEST(DitherMatrix, EightByEightIsTheTransposedScaledBayerMatrix)
{
    const auto m8 = bayerIndex(8);
    ASSERT_EQ(m8[0], (std::vector<uint32_t>{0, 32, 8, 40, 2, 34, 10, 42}));
    for (uint32_t r = 0; r < 8; r++) {
        for (uint32_t c = 0; c < 8; c++) {
            EXPECT_EQ(ditherMatrix8[r][c], scaled(m8[c][r], 4)) << "[" << r << "][" << c << "]";
        }
    }
}

TEST(DitherMatrix, FourByFourIsTheScaledBayerMatrix)
{
    const auto m4 = bayerIndex(4);
    ASSERT_EQ(m4[0], (std::vector<uint32_t>{0, 8, 2, 10}));
    for (uint32_t r = 0; r < 4; r++) {
        for (uint32_t c = 0; c < 4; c++) {
            EXPECT_EQ(ditherMatrix4[r][c], scaled(m4[r][c], 16)) << "[" << r << "][" << c << "]";
        }
    }
}

// ---- uniform levels in both operations ----

// The characters all at one level, dithered into blockDataDithered.
void ditherCharacters(ditherMode_e mode, uint8_t level)
{
    for (uint32_t p = 0; p < 128; p++) {
        blockData[nrOfCellsImage + p].fill(level);
        blockDataDithered[p].fill(0x77);
    }
    createBlockDataDithered(mode);
}

// The whole picture at one level, dithered in place.
void ditherPicture(ditherMode_e mode, uint8_t level)
{
    imageOut.assign(imageSizePixels, level);
    ditherImage(mode);
}

// The 8x8 area of a cell of imageOut as a Block.
Block cellOfImageOut(uint32_t cell)
{
    Block block;
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 8; x++) {
            block[8 * y + x] = imageOut[(8 * (cell / 32) + y) * imageSizeX + 8 * (cell % 32) + x];
        }
    }
    return block;
}

std::set<Pixel> whitePixels(const Block& block)
{
    std::set<Pixel> whites;
    for (uint32_t k = 0; k < 64; k++) {
        EXPECT_TRUE(block[k] == 0x00 || block[k] == 0xFF) << "byte " << k << " is " << int(block[k]);
        if (block[k] == 0xFF) {
            whites.insert({k / 8, k % 8});
        }
    }
    return whites;
}

struct LevelCase {
    ditherMode_e mode;
    uint8_t level;
    uint32_t whites;  // per character and per picture cell
};

// White counts by hand: bayer8 thresholds are 0 and 4n - 1, so level v has
// (v > 0) + min(63, v / 4) whites; bayer4 has each of 0 and 16n - 1 four times
// per cell, so 4 * ((v > 0) + min(15, v / 16)); simple is all or nothing at 128.
const LevelCase levelCases[] = {
    {bayer8, 0, 0},    {bayer8, 1, 1},    {bayer8, 80, 21},  {bayer8, 127, 32},  {bayer8, 128, 33},
    {bayer8, 191, 48}, {bayer8, 192, 49}, {bayer8, 255, 64}, {bayer4, 0, 0},     {bayer4, 1, 4},
    {bayer4, 80, 24},  {bayer4, 127, 32}, {bayer4, 128, 36}, {bayer4, 191, 48},  {bayer4, 192, 52},
    {bayer4, 255, 64}, {simple, 0, 0},    {simple, 1, 0},    {simple, 80, 0},    {simple, 127, 0},
    {simple, 128, 64}, {simple, 191, 64}, {simple, 192, 64}, {simple, 255, 64},
    // any other argument cuts like simple
    {static_cast<ditherMode_e>(0), 127, 0}, {static_cast<ditherMode_e>(7), 128, 64},
};

class DitherLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(DitherLevels, WhiteCountOfEveryCharacter)
{
    const LevelCase c = GetParam();
    setUpState(imageFs);
    ditherCharacters(c.mode, c.level);
    for (uint32_t p = 0; p < 128; p++) {
        ASSERT_EQ(whitePixels(blockDataDithered[p]).size(), c.whites) << "set position " << p;
    }
}

TEST_P(DitherLevels, WhiteCountOfEveryPictureCell)
{
    const LevelCase c = GetParam();
    for (int32_t image : {imageWs, imageFs}) {
        setUpState(image);
        ditherPicture(c.mode, c.level);
        for (uint32_t cell = 0; cell < nrOfCellsImage; cell++) {
            ASSERT_EQ(whitePixels(cellOfImageOut(cell)).size(), c.whites) << "image mode " << image << " cell " << cell;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, DitherLevels, ::testing::ValuesIn(levelCases));

// ---- exact white pixels where the two operations index differently ----

struct PatternCase {
    ditherMode_e mode;
    uint8_t level;
    std::set<Pixel> characterWhites;
    std::set<Pixel> cellWhites;
};

class DitherPatterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(DitherPatterns, WhitePixelsOfCharacterAndPictureCell)
{
    const PatternCase c = GetParam();
    setUpState(imageWs);
    ditherCharacters(c.mode, c.level);
    EXPECT_EQ(whitePixels(blockDataDithered[0]), c.characterWhites);
    ditherPicture(c.mode, c.level);
    for (uint32_t cell : {0u, 33u, 575u}) {
        EXPECT_EQ(whitePixels(cellOfImageOut(cell)), c.cellWhites) << "cell " << cell;
    }
}

// A pixel exactly at its threshold stays black: (0, 1) has 191 in bayer8,
// (7, 7) has 83 in bayer8 and 79 in bayer4. bayer4 characters use matrix row
// y / 2, picture cells row y % 4.
INSTANTIATE_TEST_SUITE_P(
    Pixels, DitherPatterns,
    ::testing::Values(PatternCase{bayer8, 1, {{0, 0}}, {{0, 0}}},
                      PatternCase{bayer4, 1, {{0, 0}, {0, 4}, {1, 0}, {1, 4}}, {{0, 0}, {0, 4}, {4, 0}, {4, 4}}},
                      PatternCase{simple, 1, {}, {}}));

struct PixelCase {
    ditherMode_e mode;
    uint8_t level;
    uint32_t y, x;
    bool white;
};

class DitherThresholds : public ::testing::TestWithParam<PixelCase> {};

TEST_P(DitherThresholds, PixelAgainstItsThreshold)
{
    const PixelCase c = GetParam();
    const uint8_t expected = c.white ? 0xFF : 0x00;
    setUpState(imageFs);
    ditherCharacters(c.mode, c.level);
    EXPECT_EQ(blockDataDithered[0][8 * c.y + c.x], expected) << "character";
    ditherPicture(c.mode, c.level);
    EXPECT_EQ(cellOfImageOut(33)[8 * c.y + c.x], expected) << "picture cell";
}

INSTANTIATE_TEST_SUITE_P(Pixels, DitherThresholds,
                         ::testing::Values(PixelCase{bayer8, 191, 0, 1, false}, PixelCase{bayer8, 192, 0, 1, true},
                                           PixelCase{bayer8, 80, 7, 7, false}, PixelCase{bayer4, 80, 7, 7, true},
                                           PixelCase{bayer4, 79, 7, 7, false}, PixelCase{bayer8, 84, 7, 7, true},
                                           PixelCase{simple, 127, 3, 5, false}, PixelCase{simple, 128, 3, 5, true}));

// Characters are dithered one by one from their own pixels.
TEST(DitherCharacters, EachSetPositionFromItsOwnCharacter)
{
    setUpState(imageWs);
    for (uint32_t p = 0; p < 128; p++) {
        blockData[nrOfCellsImage + p].fill(static_cast<uint8_t>(2 * p));
    }
    createBlockDataDithered(simple);
    for (uint32_t p = 0; p < 128; p++) {
        Block expected;
        expected.fill(p >= 64 ? 0xFF : 0x00);
        EXPECT_EQ(blockDataDithered[p], expected) << "set position " << p;
    }
}

// In bayer8 a cell of the dithered picture is the dithered bitmap of the
// character it shows, on real footage.
class DitherBayer8 : public ::testing::TestWithParam<int32_t> {};

TEST_P(DitherBayer8, PictureCellEqualsItsCharacterBitmap)
{
    setUpState(GetParam());
    loadFrame(clipPath(GetParam() == imageWs ? "city_ws_100" : "city_fs_60"), 30);
    createBlockData();
    for (uint32_t p = 0; p < 128; p++) {
        blockData[nrOfCellsImage + p] = blockData[(p * 5 + 3) % nrOfCellsImage];
    }
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        imageBlocksBest[i] = nrOfCellsImage + (i * 37) % 128;
    }
    reCreateImage();
    ditherImage(bayer8);
    createBlockDataDithered(bayer8);
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        const Block cell = cellOfImageOut(i);
        whitePixels(cell);
        ASSERT_EQ(cell, blockDataDithered[imageBlocksBest[i] - nrOfCellsImage]) << "cell " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DitherBayer8, ::testing::Values(imageWs, imageFs));

}  // namespace
