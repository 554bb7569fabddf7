/*
 * Checks how set positions become character codes, how blocks of 8 x 8 pixels become bitmaps, and
 * how binWrite joins both into stream records. The code tests need just imageMode set, and the
 * bitmap tests no global at all. The record tests first fill the shared state in setUpRecord, then
 * binWrite appends a record to fileNameOut and the file is read back. The fixture works out its
 * expected codes without calling characterCode, so a mistake there cannot confirm itself.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/testSupport.h"
#include "writers/ztmWriter.h"

namespace {

const char* modeName(int32_t mode)
{
    return mode == imageWs ? "ws" : "fs";
}

struct CodeCase {
    int32_t mode;
    uint32_t frame;
    uint32_t position;
    uint8_t code;
};

TEST(ZtmCharacterCode, WorkedCodesAndInverseVideoCases)
{
    // A position splits into bank p / 32 and slot p % 32, and a moving slot sits in table bank
    // (frame - bank) mod 4. Table slots from 64 on get 64 added. For position 37 in frame 7: (7 -
    // 1) mod 4 = 2, 2 * 32 + 5 = 69, code 133.
    const CodeCase cases[] = {
        // Set position 37 (bank 1, slot 5) follows its table slot in both modes.
        {imageFs, 5, 37, 5},
        {imageWs, 5, 37, 5},
        {imageFs, 6, 37, 37},
        {imageWs, 6, 37, 37},
        {imageFs, 7, 37, 133},
        {imageWs, 7, 37, 133},
        {imageFs, 0, 37, 165},
        {imageWs, 0, 37, 165},
        // A new character sits in table bank f mod 4: banks 2 and 3 are inverse video.
        {imageFs, 0, 5, 5},
        {imageWs, 1, 5, 37},
        {imageFs, 2, 5, 133},
        {imageWs, 2, 5, 133},
        {imageFs, 3, 5, 165},
        {imageWs, 4, 5, 5},
        // Bank 3, slot 4: (0 - 3) mod 4 = 1 in fs; the same slot is not fixed in ws either.
        {imageFs, 0, 100, 36},
        {imageWs, 0, 100, 36},
        {imageFs, 1, 100, 132},
        {imageWs, 1, 100, 132},
        // Fixed greys of ws: the table slot is the set position in every frame.
        {imageWs, 0, 90, 154},
        {imageWs, 1, 90, 154},
        {imageWs, 3, 90, 154},
        {imageWs, 0, 24, 24},
        {imageWs, 1, 24, 24},
        {imageWs, 0, 127, 191},
        {imageWs, 2, 127, 191},
        // fs has no fixed slots: slots above 23 move like any other.
        {imageFs, 1, 90, 186},
        {imageFs, 1, 24, 56},
        {imageFs, 0, 127, 63},
        // The frame counter wraps as a 32-bit value: (2^32 - 1 - 1) mod 4 = 2.
        {imageFs, 0xFFFFFFFFu, 37, 133},
        {imageWs, 0xFFFFFFFFu, 0, 160},
    };
    for (const CodeCase& c : cases) {
        imageMode = c.mode;
        EXPECT_EQ(characterCode(c.position, c.frame), c.code)
            << modeName(c.mode) << " frame " << c.frame << " position " << c.position;
    }
}

TEST(ZtmCharacterCode, KeepsTheSlotAndAvoidsTheUnusedCodes)
{
    for (int32_t mode : {imageFs, imageWs}) {
        imageMode = mode;
        // The table banks repeat after four frames, so eight frames cover the cycle twice.
        for (uint32_t frame = 0; frame < 8; frame++) {
            for (uint32_t p = 0; p < 128; p++) {
                const uint8_t code = characterCode(p, frame);
                // The 128 table slots map to 0..63 and 128..191, which leaves 64..127 and 192..255
                // unused.
                ASSERT_TRUE(code <= 63 || (code >= 128 && code <= 191))
                    << modeName(mode) << " frame " << frame << " position " << p << " code " << int(code);
                // Moving between banks and adding 64 both change the code by multiples of 32, so
                // the slot within the bank survives.
                EXPECT_EQ(code % 32, p % 32) << modeName(mode) << " frame " << frame << " position " << p;
            }
        }
    }
}

Block uniformBlock(uint8_t level)
{
    Block block;
    block.fill(level);
    return block;
}

// Row r has its only black pixel at column `column(r)`.
template <typename Column>
Block oneBlackPerRow(Column column)
{
    Block block = uniformBlock(0xFF);
    for (uint32_t r = 0; r < 8; r++) {
        // Pixels are stored row by row, so row 2, column 5 is index 21.
        block[8 * r + column(r)] = 0x00;
    }
    return block;
}

TEST(ZtmCharacterBitmap, BitSevenIsTheLeftmostPixelAndOneIsBlack)
{
    struct Case {
        const char* name;
        Block block;
        CharacterBitmap plain;
    };
    const Case cases[] = {
        {"all black", uniformBlock(0x00), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"all white", uniformBlock(0xFF), {0, 0, 0, 0, 0, 0, 0, 0}},
        {"leftmost black", oneBlackPerRow([](uint32_t) { return 0u; }), {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
        {"rightmost black", oneBlackPerRow([](uint32_t) { return 7u; }), {1, 1, 1, 1, 1, 1, 1, 1}},
        {"diagonal, top row first", oneBlackPerRow([](uint32_t r) { return r; }),
         {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}},
        // Anything but 255 counts as black.
        {"level 254", uniformBlock(254), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(characterBitmap(c.block, false), c.plain) << c.name;
        CharacterBitmap inverted;
        for (uint32_t r = 0; r < 8; r++) {
            // The XOR is done as int, so the cast brings the result back to one byte.
            inverted[r] = static_cast<uint8_t>(c.plain[r] ^ 0xFF);
        }
        EXPECT_EQ(characterBitmap(c.block, true), inverted) << c.name << ", inverted";
    }
}

// This function and the two below are handed to expectBitmaps, which asks them per position
// whether the stored bitmap should be inverted.
bool always(uint32_t)
{
    return true;
}

bool never(uint32_t)
{
    return false;
}

// In the initial set, positions 64..127 are banks 2 and 3, the inverse video ones.
bool upperHalf(uint32_t position)
{
    return position >= 64;
}

// Hand-made state: every set position gets a bitmap of its own and the
// screen names every position in a scrambled order.
class ZtmRecord : public ::testing::Test {
protected:
    // Row 0 holds the position itself, so no two of the 128 bitmaps are equal. The other rows mix
    // in the row number, which exposes swapped rows: position 5, row 2 gives 0x22 ^ 0x05 = 0x27.
    static uint8_t bitmapByte(uint32_t position, uint32_t row)
    {
        return static_cast<uint8_t>(row == 0 ? position : (0x11 * row) ^ position);
    }

    // 7 and 128 have no common factor, so 128 cells in a row name each position once. Cell 20 gets
    // 140 % 128 = 12.
    static uint32_t positionOfCell(uint32_t cell) { return (cell * 7) % 128; }

    // The table slot rules, spelled out apart from the writer.
    static uint8_t expectedCode(int32_t mode, uint32_t frame, uint32_t position)
    {
        // In ws, slots 24..31 stay where they are: position 90 is slot 26, keeps table slot 90 and
        // gets code 154. For the others, 4 is added before the bank is subtracted so that the
        // unsigned value cannot drop below zero: frame 0, bank 3 gives (0 + 4 - 3) % 4 = 1.
        const uint32_t slot = position % 32;
        const uint32_t bank = position / 32;
        const uint32_t tableSlot =
            mode == imageWs && slot >= 24 ? position : 32 * ((frame % 4 + 4 - bank) % 4) + slot;
        return static_cast<uint8_t>(tableSlot < 64 ? tableSlot : tableSlot + 64);
    }

    void setUpRecord(int32_t mode)
    {
        // This has to come first, as the loops below take their bounds from the state of the
        // chosen mode.
        setUpState(mode);
        for (uint32_t p = 0; p < nrOfBlocksTotal; p++) {
            for (uint32_t r = 0; r < 8; r++) {
                for (uint32_t x = 0; x < 8; x++) {
                    // Column 0 is read from bit 7, matching the bit order that characterBitmap
                    // produces.
                    const bool black = (bitmapByte(p, r) >> (7 - x)) & 1;
                    blockDataDithered[p][8 * r + x] = black ? 0x00 : 0xFF;
                }
            }
        }
        for (uint32_t n = 0; n < nrOfCellsImage; n++) {
            // Set positions are numbered after the cells of the image, so with 576 cells in ws,
            // position 7 is entered as 583.
            imageBlocksBest[n] = nrOfCellsImage + positionOfCell(n);
        }
        // binWrite appends, so the size checks hold only if this names a file that does not exist
        // yet.
        fileNameOut = scratchDir() + "/stream.ztm";
    }

    static std::vector<uint8_t> writeRecord(uint32_t frame)
    {
        // An ASSERT would not compile here, because it returns without a value.
        EXPECT_EQ(binWrite(frame), 0);
        return readFile(fileNameOut);
    }

    // `count` bitmaps of positions 0.. at `offset`.
    static void expectBitmaps(const std::vector<uint8_t>& bytes, size_t offset, uint32_t count,
                              bool (*inverted)(uint32_t), const std::string& what)
    {
        // Stops before the loop can index past the end. It leaves this helper only, and the
        // calling test goes on.
        ASSERT_LE(offset + 8 * count, bytes.size()) << what;
        for (uint32_t p = 0; p < count; p++) {
            for (uint32_t r = 0; r < 8; r++) {
                const uint8_t plain = bitmapByte(p, r);
                EXPECT_EQ(bytes[offset + 8 * p + r], inverted(p) ? plain ^ 0xFF : plain)
                    << what << ": position " << p << " row " << r;
            }
        }
    }
};

TEST_F(ZtmRecord, LayoutInBothModesOverTwoTableCycles)
{
    for (int32_t mode : {imageWs, imageFs}) {
        for (uint32_t frame = 0; frame < 8; frame++) {
            setUpRecord(mode);
            const std::vector<uint8_t> bytes = writeRecord(frame);
            const std::string what = std::string(modeName(mode)) + " frame " + std::to_string(frame);
            const bool withInitialSet = mode == imageWs && frame == 0;
            // The initial set is 128 bitmaps of 8 bytes, and only ws frame 0 carries it.
            const size_t mapStart = withInitialSet ? 1024 : 0;
            // A plain record is 576 + 8 * 24 = 768 bytes in ws and 768 + 8 * 32 = 1024 in fs.
            ASSERT_EQ(bytes.size(), mapStart + nrOfCellsImage + 8 * nrOfBlocksNew) << what;
            if (withInitialSet) {
                expectBitmaps(bytes, 0, 128, upperHalf, what + " initial set");
            }
            for (uint32_t n = 0; n < nrOfCellsImage; n++) {
                EXPECT_EQ(bytes[mapStart + n], expectedCode(mode, frame, positionOfCell(n))) << what << " cell " << n;
            }
            // New characters go to table bank frame % 4, so frames 2, 3, 6 and 7 store them
            // inverted.
            expectBitmaps(bytes, mapStart + nrOfCellsImage, nrOfBlocksNew, frame % 4 >= 2 ? always : never,
                          what + " new characters");
        }
    }
}

TEST_F(ZtmRecord, WsFrameZeroNewCharactersRepeatTheInitialSet)
{
    setUpRecord(imageWs);
    const std::vector<uint8_t> bytes = writeRecord(0);
    ASSERT_EQ(bytes.size(), 1792u);
    // The new characters start at 1024 + 576 = 1600 and fill 8 * 24 = 192 bytes. Both copies are
    // plain, as these are positions 0..23 and frame 0 uses bank 0.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 192, bytes.begin() + 1600));
}

TEST_F(ZtmRecord, AppendsToWhatIsThere)
{
    setUpRecord(imageWs);
    const std::vector<uint8_t> first = writeRecord(0);
    const std::string streamPath = fileNameOut;
    // Frame 1 goes to a file of its own first, which gives its bytes without anything before them.
    fileNameOut = scratchDir() + "/alone.ztm";
    const std::vector<uint8_t> second = writeRecord(1);

    fileNameOut = streamPath;
    std::vector<uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(writeRecord(1), expected);
}

TEST_F(ZtmRecord, FileThatCannotBeOpenedWritesNothing)
{
    setUpRecord(imageFs);
    const std::string dir = scratchDir();
    fileNameOut = dir + "/missing/stream.ztm";
    EXPECT_EQ(binWrite(0), 1);
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));

    fileNameOut = dir;
    EXPECT_EQ(binWrite(0), 1);
}

TEST_F(ZtmRecord, WriteErrorIsNotSuccess)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    setUpRecord(imageWs);
    fileNameOut = "/dev/full";
    // Frame 0 also writes the initial set and frame 1 does not, so both forms of the ws record
    // meet the error.
    EXPECT_EQ(binWrite(0), 1);
    EXPECT_EQ(binWrite(1), 1);
}

}  // namespace
