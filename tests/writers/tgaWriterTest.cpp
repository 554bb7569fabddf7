/*
 * Checks the names, the bytes and the return values of the TGA writer. The tests talk to it
 * through shared globals: setUpState prepares them for a mode, then a test may fill imageOut and
 * sets fileNameOut, and tgaWriteSequence turns them into one file for the given frame. The result
 * is 0 on success and 1 on failure. The files are read back from a scratch folder and compared
 * with bytes worked out by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/testSupport.h"
#include "writers/tgaWriter.h"

namespace {

TEST(TgaFileName, PathThenCounterOfAtLeastSixDigits)
{
    const struct {
        const char* path;
        uint32_t frame;
        const char* name;
    } cases[] = {
        {"clip", 0, "clip000000.tga"},
        {"clip", 1, "clip000001.tga"},
        {"clip", 999999, "clip999999.tga"},
        {"clip", 1000000, "clip1000000.tga"},
        {"clip", 4294967295u, "clip4294967295.tga"},
        {"out/pics/", 42, "out/pics/000042.tga"},
        {"", 7, "000007.tga"},
    };
    for (const auto& c : cases) {
        fileNameOut = c.path;
        EXPECT_EQ(tgaFileName(c.frame), c.name) << "path '" << c.path << "' frame " << c.frame;
    }
}

// Every row of the hand-made picture starts with a value of its own.
void fillImageOut()
{
    for (uint32_t y = 0; y < imageSizeY; y++) {
        for (uint32_t x = 0; x < imageSizeX; x++) {
            // The cast keeps the value modulo 256. As 7 is odd, 7 * y repeats only after 256 rows,
            // more than the 192 of the taller picture, so a swapped row shows.
            imageOut[y * imageSizeX + x] = static_cast<uint8_t>(7 * y + x);
        }
    }
}

TEST(TgaWrite, HeaderThenRowsBottomFirst)
{
    // The size is 18 header bytes plus one byte per pixel: 18 + 256 * 144 = 36882 in ws and 18 +
    // 256 * 192 = 49170 in fs.
    const struct {
        int32_t mode;
        uint8_t heightLow;
        size_t fileSize;
    } cases[] = {{imageWs, 0x90, 36882}, {imageFs, 0xC0, 49170}};
    for (const auto& c : cases) {
        setUpState(c.mode);
        fillImageOut();
        fileNameOut = scratchDir() + "/clip";
        ASSERT_EQ(tgaWriteSequence(3), 0);
        const std::vector<uint8_t> bytes = readFile(fileNameOut + "000003.tga");
        ASSERT_EQ(bytes.size(), c.fileSize) << "height " << imageSizeY;

        // Width and height are stored low byte first: 0x00, 0x01 is 256, and 0x90, 0x00 is 144.
        // Type 3 is uncompressed grey, and the final 0 puts the origin at the bottom left.
        const std::vector<uint8_t> header = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, c.heightLow, 0x00, 8, 0};
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 18), header) << "height " << imageSizeY;
        for (uint32_t k = 0; k < imageSizeY; k++) {
            // Stored row 0 is the bottom of the picture, row 143 in ws.
            const uint32_t row = imageSizeY - 1 - k;
            const auto stored = bytes.begin() + 18 + k * imageSizeX;
            const auto shown = imageOut.begin() + row * imageSizeX;
            EXPECT_TRUE(std::equal(shown, shown + imageSizeX, stored))
                << "stored row " << k << " should be picture row " << row << " (height " << imageSizeY << ")";
        }
    }
}

TEST(TgaWrite, ReplacesAnOlderLongerFile)
{
    setUpState(imageWs);
    fileNameOut = scratchDir() + "/clip";
    // Longer than a picture, so bytes left over from the old file would show in the size.
    writeFile(fileNameOut + "000000.tga", std::vector<uint8_t>(100000, 0x55));
    ASSERT_EQ(tgaWriteSequence(0), 0);
    EXPECT_EQ(readFile(fileNameOut + "000000.tga").size(), 36882u);
}

TEST(TgaWrite, PathEndingInSeparatorNamesFilesByNumberOnly)
{
    setUpState(imageFs);
    const std::string dir = scratchDir();
    fileNameOut = dir + "/";
    ASSERT_EQ(tgaWriteSequence(0), 0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"000000.tga"});
}

TEST(TgaWrite, FileThatCannotBeOpenedWritesNothing)
{
    setUpState(imageWs);
    const std::string dir = scratchDir();
    fileNameOut = dir + "/missing/clip";
    EXPECT_EQ(tgaWriteSequence(0), 1);
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));

    fileNameOut = dir + "/clip";
    // A folder that already has the picture's name makes the open fail although the parent folder
    // exists.
    std::filesystem::create_directory(dir + "/clip000001.tga");
    EXPECT_EQ(tgaWriteSequence(1), 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/clip000001.tga"));
}

TEST(TgaWrite, WriteErrorIsNotSuccess)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    setUpState(imageWs);
    const std::string dir = scratchDir();
    fileNameOut = dir + "/clip";
    // The link opens normally but writing to its target fails for lack of space, which reaches the
    // error path after the open.
    std::filesystem::create_symlink("/dev/full", dir + "/clip000000.tga");
    EXPECT_EQ(tgaWriteSequence(0), 1);
    // Only a torn picture of its own is removed, never what a link points at.
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/clip000000.tga"));
}

}  // namespace
