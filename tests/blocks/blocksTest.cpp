/*
 * Checks how blockData is filled, shown and aged. The array holds the picture's cells first and
 * the 128 characters after them, in four banks of 32, and the helpers below hide that offset. The
 * tests set up the shared encoder state, put known blocks or pixels in it, call one step and
 * compare the whole result, so that a stray write elsewhere is caught too. Ws and fs differ in
 * picture height and in the fixed greys, which ws keeps in the last eight slots of each bank.
 */
#include <gtest/gtest.h>

#include <vector>

#include "blocks/blocks.h"
#include "support/testSupport.h"

namespace {

// Returns a reference into blockData, so assigning to it changes the encoder's own set.
Block& character(uint32_t position)
{
    return blockData[nrOfCellsImage + position];
}

// A block that differs from every other one made with another seed.
Block pattern(uint32_t seed)
{
    Block block;
    for (uint32_t k = 0; k < 64; k++) {
        block[k] = static_cast<uint8_t>(seed * 7 + k * 3 + seed / 37);
    }
    // The formula above works modulo 256 and can repeat, so the first two bytes carry the seed's
    // low 16 bits. Seeds below 65536 therefore give distinct blocks: 999 starts with 231, 3.
    block[0] = static_cast<uint8_t>(seed);
    block[1] = static_cast<uint8_t>(seed >> 8);
    return block;
}

// A copy, so it can serve as the state before a move that overwrites blockData.
std::vector<Block> characters()
{
    return std::vector<Block>(blockData.begin() + nrOfCellsImage, blockData.end());
}

// ---- pixel <-> cell mapping ----

struct PixelCase {
    // The cell is row / 8 * 32 + column / 8 and the byte is row % 8 * 8 + column % 8. Row 9,
    // column 10 gives cell 32 + 1 = 33 and byte 8 + 2 = 10.
    int32_t image;
    uint32_t row, column;
    uint32_t cell, byte;
};

class CellMapping : public ::testing::TestWithParam<PixelCase> {};

TEST_P(CellMapping, OneImagePixelLandsInOneCellByte)
{
    const PixelCase p = GetParam();
    setUpState(p.image);
    // The one lit pixel; the zeros expected everywhere else rely on setUpState leaving imageIn
    // black.
    imageIn[p.row * imageSizeX + p.column] = 200;
    createBlockData();
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        for (uint32_t k = 0; k < 64; k++) {
            const uint8_t expected = i == p.cell && k == p.byte ? 200 : 0;
            ASSERT_EQ(blockData[i][k], expected) << "cell " << i << " byte " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pixels, CellMapping,
                         ::testing::Values(PixelCase{imageWs, 0, 0, 0, 0},       // top-left
                                           PixelCase{imageWs, 9, 10, 33, 10},    // cell row 1, column 1
                                           PixelCase{imageWs, 7, 8, 1, 56},      // bottom-left of cell 1
                                           PixelCase{imageWs, 136, 248, 575, 0}, // last ws cell
                                           PixelCase{imageWs, 143, 255, 575, 63},
                                           PixelCase{imageFs, 9, 10, 33, 10},
                                           PixelCase{imageFs, 184, 248, 767, 0}, // last fs cell
                                           PixelCase{imageFs, 191, 255, 767, 63}));

class ImageRebuild : public ::testing::TestWithParam<int32_t> {};

TEST_P(ImageRebuild, EachCellShowingItselfReproducesTheFrame)
{
    setUpState(GetParam());
    loadFrame(clipPath(GetParam() == imageWs ? "city_ws_100" : "city_fs_60"), 17);
    createBlockData();
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        // Indices below nrOfCellsImage name the cells themselves, so this picture needs no
        // character at all.
        imageBlocksBest[i] = i;
    }
    // Filled with a value of its own so that a pixel reCreateImage skips does not pass on leftover
    // content.
    imageOut.assign(imageSizePixels, 0x5A);
    reCreateImage();
    EXPECT_EQ(imageOut, imageIn);
}

TEST_P(ImageRebuild, OneCharacterEverywhereTilesThePicture)
{
    setUpState(GetParam());
    const uint32_t position = 77;
    character(position) = pattern(1234);
    // Characters are named by their index in blockData, hence the offset: position 77 in ws is
    // block 576 + 77 = 653.
    imageBlocksBest.assign(nrOfCellsImage, nrOfCellsImage + position);
    reCreateImage();
    for (uint32_t r = 0; r < imageSizeY; r++) {
        for (uint32_t c = 0; c < imageSizeX; c++) {
            ASSERT_EQ(imageOut[r * imageSizeX + c], character(position)[8 * (r % 8) + c % 8])
                << "row " << r << " column " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ImageRebuild, ::testing::Values(imageWs, imageFs));

// ---- fixed greys of ws ----

TEST(FixedGreys, LevelsAndPositionsAfterInit)
{
    imageMode = imageWs;
    sizeEncoderState();
    initBlocks_16_9();
    for (uint32_t p = 0; p < 128; p++) {
        Block expected{};
        if (p % 32 >= 24) {
            // Greys are numbered 0 to 31 across the banks, eight to a bank. Position 63 is bank 1,
            // slot 31, so g = 8 + 31 - 24 = 15 and the level is 255 * 15 / 31 = 123.
            const uint32_t g = 8 * (p / 32) + p % 32 - 24;
            expected.fill(static_cast<uint8_t>(255 * g / 31));
        }
        EXPECT_EQ(character(p), expected) << "set position " << p;
    }
    // A few levels read off by hand: floor(255 * g / 31).
    const struct {
        uint32_t position;
        uint8_t level;
    } spots[] = {{24, 0}, {29, 41}, {31, 57}, {56, 65}, {63, 123}, {88, 131}, {95, 189}, {120, 197}, {127, 255}};
    for (const auto& spot : spots) {
        Block expected;
        expected.fill(spot.level);
        EXPECT_EQ(character(spot.position), expected) << "set position " << spot.position;
    }
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        ASSERT_EQ(blockData[i], Block{}) << "cell " << i;
    }
}

// ---- ageing of the character set ----

// Every character gets its own content; in ws the fixed greys stay.
void fillCharacters()
{
    for (uint32_t p = 0; p < 128; p++) {
        if (imageMode == imageFs || p % 32 < 24) {
            character(p) = pattern(p + 1);
        }
    }
}

TEST(ReUseOldBlocks, FsMovesWholeBanksUp)
{
    setUpState(imageFs);
    fillCharacters();
    const std::vector<Block> before = characters();
    reUseOldBlocks();
    for (uint32_t p = 0; p < 128; p++) {
        // Bank 0 keeps its content, as nothing moves into it: position 40 takes the old 8, while
        // position 8 stays.
        const uint32_t from = p < 32 ? p : p - 32;
        EXPECT_EQ(character(p), before[from]) << "set position " << p;
    }
}

TEST(ReUseOldBlocks, WsMovesSlots0To23AndLeavesTheGreys)
{
    setUpState(imageWs);
    fillCharacters();
    const std::vector<Block> before = characters();
    reUseOldBlocks();
    for (uint32_t p = 0; p < 128; p++) {
        // Position 70 is slot 6 of bank 2 and takes the old 38; position 60 is slot 28, a grey,
        // and stays.
        const bool moved = p >= 32 && p % 32 < 24;
        const uint32_t from = moved ? p - 32 : p;
        EXPECT_EQ(character(p), before[from]) << "set position " << p;
    }
}

// A character made in one frame stands in banks 1, 2 and 3 in the next three
// frames and is gone after the fourth move; cells are never touched.
class Ageing : public ::testing::TestWithParam<int32_t> {};

TEST_P(Ageing, CharacterLivesFourFrames)
{
    setUpState(GetParam());
    const Block marker = pattern(999);
    std::vector<Block> cells(nrOfCellsImage);
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        // Seeds from 5000 up keep the cells distinct from the marker (999) and from the new
        // characters (1 to 4).
        cells[i] = pattern(5000 + i);
        blockData[i] = cells[i];
    }
    const uint32_t slot = 5;
    character(slot) = marker;
    for (uint32_t frame = 1; frame <= 4; frame++) {
        reUseOldBlocks();
        // The move leaves bank 0 as it was, so without this overwrite the marker would be copied
        // up again with each frame.
        character(slot) = pattern(frame);  // this frame's new character
        for (uint32_t p = 0; p < 128; p++) {
            // The marker must be at 37, 69 and 101 after moves 1, 2 and 3, and nowhere after the
            // fourth.
            EXPECT_EQ(character(p) == marker, frame < 4 && p == 32 * frame + slot)
                << "frame " << frame << " set position " << p;
        }
    }
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        ASSERT_EQ(blockData[i], cells[i]) << "cell " << i;
    }
    if (GetParam() == imageWs) {
        for (uint32_t p = 0; p < 128; p++) {
            if (p % 32 >= 24) {
                const uint32_t g = 8 * (p / 32) + p % 32 - 24;
                Block grey;
                grey.fill(static_cast<uint8_t>(255 * g / 31));
                EXPECT_EQ(character(p), grey) << "fixed grey at " << p;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Ageing, ::testing::Values(imageWs, imageFs));

}  // namespace
