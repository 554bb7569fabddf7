// ztmdecode end to end on hand-made streams: TGA and raw pictures, --check,
// and every way a run can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "decodeTestSupport.h"

namespace {

// One byte per pixel row, where a set bit is a black pixel.
const Rows blackRows{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Two frames whose only black cell is the top-left one in frame 0 and the
// bottom-right one in frame 1 (new character 0 is black, all else white).
std::vector<uint8_t> cornerStream(bool ws)
{
    const uint32_t cells = ws ? wsCells : fsCells;
    const uint32_t nrOfNew = ws ? wsNewCharacters : fsNewCharacters;
    // A ws stream opens with the 1024 bytes of its initial set, and an fs stream starts directly
    // with frame 0.
    std::vector<uint8_t> stream(ws ? 1024 : 0, 0x00);
    std::vector<uint8_t> codes(cells, codeOfSlot(1));
    // Slot 1 is new character 1 of frame 0, which is white. It keeps that content in frame 1,
    // whose new characters go to bank 1.
    codes[0] = codeOfSlot(0);
    appendRecord(stream, cells, nrOfNew, codes, {blackRows});
    // Slot 0 still holds the black character from frame 0, so the top-left cell has to name
    // another slot to turn white. Frame 1 puts its black character in slot 32 and a white one in
    // slot 33.
    codes[0] = codeOfSlot(33);
    codes[cells - 1] = codeOfSlot(32);
    appendRecord(stream, cells, nrOfNew, codes, {blackRows});
    return stream;
}

// The pictures of cornerStream, top row first, built from the rule alone.
std::vector<uint8_t> cornerPictures(bool ws)
{
    const uint32_t height = ws ? 144 : 192;
    std::vector<uint8_t> pictures(2 * 256 * height, 0xFF);
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 8; x++) {
            pictures[y * 256 + x] = 0x00;
            // Skips the whole first picture, then goes to the last 8 rows and last 8 columns. In
            // ws the first black pixel is at 36864 + 136 * 256 + 248 = 71928.
            pictures[256 * height + (height - 8 + y) * 256 + 248 + x] = 0x00;
        }
    }
    return pictures;
}

std::vector<uint8_t> tgaHeader(bool ws)
{
    // Both heights fit in one byte, 0x90 for 144 and 0xC0 for 192, so the high byte stays 0.
    return {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, static_cast<uint8_t>(ws ? 0x90 : 0xC0), 0x00, 8, 0};
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PictureOutputTest, TgaPicturesAreNumberedAndStoredBottomUp)
{
    for (const bool ws : {true, false}) {
        SCOPED_TRACE(ws ? "ws" : "fs");
        const std::string dir = scratchDir();
        writeFile(dir + "/in.ztm", cornerStream(ws));
        std::vector<std::string> args = {dir + "/in.ztm", dir + "/out/clip_"};
        // The ws run gets no -i, which also checks that ws is the default mode.
        if (!ws) {
            args.insert(args.begin(), {"-i", "fs"});
        }
        // The decoder does not create the folder of its output: a missing one is an error, as
        // WriteFailuresAreReported shows.
        std::filesystem::create_directories(dir + "/out");
        const ProgramResult result = runDecoder(args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        // The summary goes to standard error and names the first and last picture, while standard
        // output stays empty.
        EXPECT_EQ(result.err, "Decoded 2 frames to " + dir + "/out/clip_000000.tga .. " + dir +
                                  "/out/clip_000001.tga\n");
        EXPECT_EQ(filesIn(dir + "/out"), (std::vector<std::string>{"clip_000000.tga", "clip_000001.tga"}));

        const uint32_t height = ws ? 144 : 192;
        const std::vector<uint8_t> pictures = cornerPictures(ws);
        for (uint32_t f = 0; f < 2; f++) {
            const std::vector<uint8_t> file = readFile(dir + "/out/clip_00000" + std::to_string(f) + ".tga");
            ASSERT_EQ(file.size(), 18u + 256 * height);
            EXPECT_TRUE(std::equal(file.begin(), file.begin() + 18, tgaHeader(ws).begin()));
            for (uint32_t y = 0; y < height; y++) {
                // Picture row 0 is the last one stored. In ws it starts at 18 + 143 * 256 = 36626.
                const auto fileRow = file.begin() + 18 + (height - 1 - y) * 256;
                const auto pictureRow = pictures.begin() + (f * height + y) * 256;
                EXPECT_TRUE(std::equal(fileRow, fileRow + 256, pictureRow)) << "frame " << f << " row " << y;
            }
        }
    }
}

TEST(PictureOutputTest, RawFramesGoBackToBackToAFileOrStandardOutput)
{
    for (const bool ws : {true, false}) {
        SCOPED_TRACE(ws ? "ws" : "fs");
        const std::string dir = scratchDir();
        writeFile(dir + "/in.ztm", cornerStream(ws));
        const std::string mode = ws ? "ws" : "fs";
        const ProgramResult toFile = runDecoder({"-o", "raw", "-i", mode, dir + "/in.ztm", dir + "/out.raw"});
        EXPECT_EQ(toFile.status, 0) << toFile.err;
        EXPECT_EQ(readFile(dir + "/out.raw"), cornerPictures(ws));
        EXPECT_EQ(toFile.out, "");
        // The byte count is that of the frames alone, as raw output has no header: 2 * 256 * 144 =
        // 73728 in ws and 98304 in fs.
        EXPECT_EQ(toFile.err, "Decoded 2 frames to " + dir + "/out.raw (" +
                                  std::to_string(cornerPictures(ws).size()) + " bytes)\n");

        // Uses the long form of -o. With "-" as the output a successful run prints no summary, not
        // even to standard error.
        const ProgramResult toStdout = runDecoder({"--output=raw", "-i", mode, dir + "/in.ztm", "-"});
        EXPECT_EQ(toStdout.status, 0) << toStdout.err;
        EXPECT_EQ(std::vector<uint8_t>(toStdout.out.begin(), toStdout.out.end()), cornerPictures(ws));
        EXPECT_EQ(toStdout.err, "");

        // Named as a file, standard output must hold the frames alone too.
        const ProgramResult toDevStdout = runDecoder({"-o", "raw", "-i", mode, dir + "/in.ztm", "/dev/stdout"});
        EXPECT_EQ(toDevStdout.status, 0) << toDevStdout.err;
        EXPECT_EQ(std::vector<uint8_t>(toDevStdout.out.begin(), toDevStdout.out.end()), cornerPictures(ws));
        // Unlike "-", a path that leads to standard output is treated as a named file, so the
        // summary is printed, on standard error.
        EXPECT_EQ(toDevStdout.err, "Decoded 2 frames to /dev/stdout (" + std::to_string(cornerPictures(ws).size()) +
                                       " bytes)\n");
    }
}

TEST(PictureOutputTest, CheckSummarisesAndWritesNothing)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/ws.ztm", plainStream(true, 3));
    writeFile(dir + "/fs.ztm", plainStream(false, 2));
    // An output name is accepted together with --check but nothing is created there, as the folder
    // listing at the end confirms. The size is 1024 + 3 * 768 = 3328 bytes.
    const ProgramResult ws = runDecoder({"--check", dir + "/ws.ztm", dir + "/out"});
    EXPECT_EQ(ws.status, 0);
    EXPECT_EQ(ws.out, dir + "/ws.ztm: ws stream, 3 frames, 3328 bytes, well formed\n");
    EXPECT_EQ(ws.err, "");
    // The short option, this time without an output name.
    const ProgramResult fs = runDecoder({"-c", "-i", "fs", dir + "/fs.ztm"});
    EXPECT_EQ(fs.status, 0);
    EXPECT_EQ(fs.out, dir + "/fs.ztm: fs stream, 2 frames, 2048 bytes, well formed\n");
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"fs.ztm", "ws.ztm"}));
}

struct BadStreamCase {
    std::string name;
    std::vector<std::string> options;
    std::vector<uint8_t> stream;  // not written for the "missing" case
    std::string message;          // the whole line after the file name
};

// The stream is taken by value, so the caller's copy stays unchanged. The index is not checked and
// must lie inside the stream.
std::vector<uint8_t> withByte(std::vector<uint8_t> stream, size_t at, uint8_t value)
{
    stream[at] = value;
    return stream;
}

// Errors found anywhere in the stream stop the run before any picture.
TEST(PictureOutputTest, BadStreamsFailWithOneLineAndNoPictures)
{
    // Cuts 3328 bytes to 3228. Without the initial set and two full records, 3228 - 1024 - 2 * 768
    // = 668 bytes remain for frame 2.
    std::vector<uint8_t> truncated = plainStream(true, 3);
    truncated.resize(truncated.size() - 100);
    // The sizes decide which hint is expected. Three fs frames are 3072 bytes, which read as ws
    // leave 3072 - 1024 - 2 * 768 = 512 for frame 2. Four ws frames are 1024 + 4 * 768 = 4096
    // bytes, also exactly four fs frames, so there the size cannot tell and the codes must. Byte 0
    // belongs to the initial set in ws, where 255 is allowed, but is the code of cell 0 in fs.
    const std::vector<BadStreamCase> cases = {
        {"empty", {}, {}, ": empty file, no frames"},
        {"truncated", {},
         truncated,
         ": truncated last record: frame 2 has 668 of 768 bytes (ws streams have 1024 + 768 x N bytes); the size "
         "fits neither mode"},
        {"wrongMode", {}, plainStream(false, 3),
         ": truncated last record: frame 2 has 512 of 768 bytes (ws streams have 1024 + 768 x N bytes); the size "
         "fits fs (3 frames): try -i fs"},
        {"wrongModeFs", {"-i", "fs"}, plainStream(true, 1),
         ": truncated last record: frame 1 has 768 of 1024 bytes (fs streams have 1024 x N bytes); the size "
         "fits ws (1 frame): try -i ws"},
        {"illegalLastFrame", {"-i", "fs"}, withByte(plainStream(false, 3), 2 * 1024 + 767, 200),
         ": illegal code 200 in frame 2, cell 767 (row 23, column 31)"},
        {"illegalWs", {}, withByte(plainStream(true, 2), 1024 + 768 + 64, 64),
         ": illegal code 64 in frame 1, cell 64 (row 2, column 0)"},
        // 4 ws frames have the size of 4 fs frames; the ws codes tell.
        {"wsReadAsFs", {"-i", "fs"}, withByte(plainStream(true, 4), 0, 0xFF),
         ": illegal code 255 in frame 0, cell 0 (row 0, column 0); the stream reads as ws (4 frames): try -i ws"},
    };
    for (const BadStreamCase& c : cases) {
        // The message must be the same whichever output is asked for, so each stream runs three
        // times.
        for (const std::string output : {"tga", "raw", "check"}) {
            SCOPED_TRACE(c.name + " " + output);
            const std::string dir = scratchDir();
            const std::string in = dir + "/in.ztm";
            writeFile(in, c.stream);
            std::vector<std::string> args = c.options;
            if (output == "check") {
                args.insert(args.end(), {"--check", in});
            } else {
                args.insert(args.end(), {"-o", output, in, dir + "/out"});
            }
            const ProgramResult result = runDecoder(args);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, in + c.message + "\n");
            // Finding only the input shows that not even an empty output file was left behind.
            EXPECT_EQ(filesIn(dir), std::vector<std::string>{"in.ztm"});
        }
    }
}

TEST(PictureOutputTest, UnreadableInputFails)
{
    const std::string dir = scratchDir();
    const ProgramResult missing = runDecoder({dir + "/none.ztm", dir + "/out"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "failed to open " + dir + "/none.ztm\n");
    // A folder can be opened for reading but gives no bytes, so the message speaks of reading, not
    // of opening.
    const ProgramResult folder = runDecoder({"--check", dir});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err, "failed to read " + dir + "\n");
}

TEST(PictureOutputTest, MessagesAvoidStandardOutputWhenFramesGoThere)
{
    const std::string dir = scratchDir();
    // Offset 1024 is the first byte after the initial set, the code of cell 0 in frame 0. The
    // value 100 lies in the unused range 64..127.
    writeFile(dir + "/in.ztm", withByte(plainStream(true, 1), 1024, 100));
    const ProgramResult result = runDecoder({"-o", "raw", dir + "/in.ztm", "-"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, dir + "/in.ztm: illegal code 100 in frame 0, cell 0 (row 0, column 0)\n");
}

TEST(PictureOutputTest, WriteFailuresAreReported)
{
    const std::string dir = scratchDir();
    const std::string in = dir + "/in.ztm";
    writeFile(in, plainStream(true, 2));

    // The device opens without trouble and then refuses the data, so the failure is reported as a
    // write and not as a create.
    const ProgramResult fullFile = runDecoder({"-o", "raw", in, "/dev/full"});
    EXPECT_EQ(fullFile.status, 1);
    EXPECT_EQ(fullFile.out, "");
    EXPECT_EQ(fullFile.err, "failed to write /dev/full\n");

    // A shell is needed to point standard output at the full device. The decoder and the input
    // path are passed as $0 and $1, so no character in them needs quoting, and exec lets the
    // decoder take the place of the shell.
    const ProgramResult fullPipe =
        runProgram("/bin/sh", {"-c", std::string("exec \"$0\" -o raw \"$1\" - > /dev/full"), ZTMDECODE_PATH, in});
    EXPECT_EQ(fullPipe.status, 1);
    EXPECT_EQ(fullPipe.err, "failed to write to standard output\n");

    // The message names the first numbered picture, not the path given on the command line.
    const ProgramResult noFolder = runDecoder({in, dir + "/missing/out"});
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_EQ(noFolder.out, "");
    EXPECT_EQ(noFolder.err, "failed to write " + dir + "/missing/out000000.tga\n");

    // A raw output is a single file, and here opening it already fails, so the message says
    // create.
    const ProgramResult noRawFolder = runDecoder({"-o", "raw", in, dir + "/missing/out.raw"});
    EXPECT_EQ(noRawFolder.status, 1);
    EXPECT_EQ(noRawFolder.out, "");
    EXPECT_EQ(noRawFolder.err, "failed to create " + dir + "/missing/out.raw\n");
}

}  // namespace
