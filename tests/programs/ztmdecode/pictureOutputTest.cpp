// ztmdecode end to end on hand-made streams: TGA and raw pictures, --check,
// and every way a run can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "decodeTestSupport.h"

namespace {

// With bit 1 shown black, eight full rows make one solid black 8 x 8 character.
const Rows blackRows{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Two frames whose only black cell is the top-left one in frame 0 and the
// bottom-right one in frame 1 (new character 0 is black, all else white).
std::vector<uint8_t> cornerStream(bool ws)
{
    const uint32_t cells = ws ? wsCells : fsCells;
    const uint32_t nrOfNew = ws ? wsNewCharacters : fsNewCharacters;
    // A ws stream has 1024 bytes ahead of its first record, zeros here; an fs stream begins with
    // record 0 at once.
    std::vector<uint8_t> stream(ws ? 1024 : 0, 0x00);
    // The characters after blackRows are padded with blank ones, so slot 1 shows white and cell 0
    // alone names the black slot 0.
    std::vector<uint8_t> codes(cells, codeNamingSlot(1));
    codes[0] = codeNamingSlot(0);
    appendRecord(stream, cells, nrOfNew, codes, {blackRows});
    // Frame 1's new characters start at slot 32, in ws too, although a ws record brings just 24.
    // Slot 32 is the black one and slot 33 a blank one, so cell 0 turns white again while the last
    // cell turns black.
    codes[0] = codeNamingSlot(33);
    codes[cells - 1] = codeNamingSlot(32);
    appendRecord(stream, cells, nrOfNew, codes, {blackRows});
    return stream;
}

// The pictures of cornerStream, top row first, built from the rule alone.
std::vector<uint8_t> cornerPictures(bool ws)
{
    const uint32_t height = ws ? 144 : 192;
    // One byte per pixel, white to begin with: 2 x 256 x 144 = 73728 bytes in ws, 2 x 256 x 192 =
    // 98304 in fs.
    std::vector<uint8_t> pictures(2 * 256 * height, 0xFF);
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 8; x++) {
            pictures[y * 256 + x] = 0x00;
            // The second picture starts at 256 * height. Its last cell covers columns 248 to 255
            // of the bottom eight rows, which are rows 136 to 143 in ws.
            pictures[256 * height + (height - 8 + y) * 256 + 248 + x] = 0x00;
        }
    }
    return pictures;
}

// The 18 bytes expected before the pixels: type 3 is uncompressed greyscale, the width is 0x0100 =
// 256 with its low byte first, the height is 144 (0x90) or 192 (0xC0), and a pixel has 8 bits. The
// final 0 puts the origin at the bottom left, which is why the rows are stored bottom up.
std::vector<uint8_t> tgaHeader(bool ws)
{
    return {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, static_cast<uint8_t>(ws ? 0x90 : 0xC0), 0x00, 8, 0};
}

TEST(PictureOutputTest, TgaPicturesAreNumberedAndStoredBottomUp)
{
    for (const bool ws : {true, false}) {
        SCOPED_TRACE(ws ? "ws" : "fs");
        const std::string dir = scratchDir();
        writeFile(dir + "/in.ztm", cornerStream(ws));
        std::vector<std::string> args = {dir + "/in.ztm", dir + "/out/clip_"};
        // The ws run goes without -i, so it also covers ws as the default mode.
        if (!ws) {
            args.insert(args.begin(), {"-i", "fs"});
        }
        // The folder must exist before the run: the program does not create it, which
        // WriteFailuresAreReported checks.
        std::filesystem::create_directories(dir + "/out");
        const ProgramResult result = runDecoder(args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Decoded 2 frames to " + dir + "/out/clip_000000.tga .. " + dir +
                                  "/out/clip_000001.tga\n");
        EXPECT_EQ(fileNamesIn(dir + "/out"), (std::vector<std::string>{"clip_000000.tga", "clip_000001.tga"}));

        const uint32_t height = ws ? 144 : 192;
        const std::vector<uint8_t> pictures = cornerPictures(ws);
        for (uint32_t f = 0; f < 2; f++) {
            const std::vector<uint8_t> file = readFile(dir + "/out/clip_00000" + std::to_string(f) + ".tga");
            // The size is asserted first because the row comparisons below step through the file
            // up to its expected end, 18 + 36864 = 36882 bytes in ws.
            ASSERT_EQ(file.size(), 18u + 256 * height);
            EXPECT_TRUE(std::equal(file.begin(), file.begin() + 18, tgaHeader(ws).begin()));
            for (uint32_t y = 0; y < height; y++) {
                // Picture row y lies height - 1 - y rows into the stored pixels: in ws, row 0
                // starts at byte 18 + 143 x 256 = 36626 and row 143 at byte 18.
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
        EXPECT_EQ(toFile.err, "Decoded 2 frames to " + dir + "/out.raw (" +
                                  std::to_string(cornerPictures(ws).size()) + " bytes)\n");

        // A dash sends the frames to standard output, and then even the summary on standard error
        // is dropped.
        const ProgramResult toStdout = runDecoder({"--output=raw", "-i", mode, dir + "/in.ztm", "-"});
        EXPECT_EQ(toStdout.status, 0) << toStdout.err;
        // The comparison uses outBytes because out has its line ends converted on Windows.
        EXPECT_EQ(std::vector<uint8_t>(toStdout.outBytes.begin(), toStdout.outBytes.end()), cornerPictures(ws));
        EXPECT_EQ(toStdout.err, "");

#ifndef _WIN32
        // Named as a file (Windows has no such name), standard output must
        // hold the frames alone too.
        const ProgramResult toDevStdout = runDecoder({"-o", "raw", "-i", mode, dir + "/in.ztm", "/dev/stdout"});
        EXPECT_EQ(toDevStdout.status, 0) << toDevStdout.err;
        EXPECT_EQ(std::vector<uint8_t>(toDevStdout.outBytes.begin(), toDevStdout.outBytes.end()), cornerPictures(ws));
        // Unlike with a dash, the summary is printed here, and it must go to standard error to
        // keep the frames unmixed.
        EXPECT_EQ(toDevStdout.err, "Decoded 2 frames to /dev/stdout (" + std::to_string(cornerPictures(ws).size()) +
                                       " bytes)\n");
#endif
    }
}

TEST(PictureOutputTest, CheckSummarisesAndWritesNothing)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/ws.ztm", plainStream(true, 3));
    writeFile(dir + "/fs.ztm", plainStream(false, 2));
    // An output name is accepted together with --check, but the folder listing at the end shows
    // that no such file appears. The fs run leaves the name out.
    const ProgramResult ws = runDecoder({"--check", dir + "/ws.ztm", dir + "/out"});
    EXPECT_EQ(ws.status, 0);
    // The size is 1024 + 3 x 768 = 3328 bytes; the fs stream below has no leading part, so 2 x
    // 1024 = 2048.
    EXPECT_EQ(ws.out, dir + "/ws.ztm: ws stream, 3 frames, 3328 bytes, well formed\n");
    EXPECT_EQ(ws.err, "");
    const ProgramResult fs = runDecoder({"-c", "-i", "fs", dir + "/fs.ztm"});
    EXPECT_EQ(fs.status, 0);
    EXPECT_EQ(fs.out, dir + "/fs.ztm: fs stream, 2 frames, 2048 bytes, well formed\n");
    EXPECT_EQ(fileNamesIn(dir), (std::vector<std::string>{"fs.ztm", "ws.ztm"}));
}

// One broken stream with the options to read it by and the exact error expected; the loop below
// runs it through three kinds of output.
struct BadStreamCase {
    std::string name;
    std::vector<std::string> options;
    std::vector<uint8_t> stream;  // not written for the "missing" case
    std::string message;          // the whole line after the file name
};

// Takes the stream by value, so the caller's copy stays as it was. The index is not checked, so it
// must lie inside the stream.
std::vector<uint8_t> withByte(std::vector<uint8_t> stream, size_t at, uint8_t value)
{
    stream[at] = value;
    return stream;
}

// Errors found anywhere in the stream stop the run before any picture.
TEST(PictureOutputTest, BadStreamsFailWithOneLineAndNoPictures)
{
    // This leaves 3328 - 100 = 3228 bytes. Frame 2 starts at 1024 + 2 x 768 = 2560 and so has 668
    // bytes, and 3228 is no multiple of 1024, so fs does not fit either.
    std::vector<uint8_t> truncated = plainStream(true, 3);
    truncated.resize(truncated.size() - 100);
    // The numbers in the messages follow from the sizes. Three fs frames are 3072 bytes; read as
    // ws, 2048 remain after the leading 1024, which is two records and 512 bytes. One ws frame is
    // 1792 bytes; read as fs, that is one record and 768 bytes. Cells are counted 32 to a row, so
    // cell 767 is row 23, column 31.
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
        for (const std::string output : {"tga", "raw", "check"}) {
            SCOPED_TRACE(c.name + " " + output);
            const std::string dir = scratchDir();
            const std::string in = dir + "/in.ztm";
            writeFile(in, c.stream);
            std::vector<std::string> args = c.options;
            if (output == "check") {
                args.insert(args.end(), {"--check", in});
            } else {
                // The name out serves as a prefix for tga and as the file itself for raw; either
                // would show up in the folder listing below.
                args.insert(args.end(), {"-o", output, in, dir + "/out"});
            }
            const ProgramResult result = runDecoder(args);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, in + c.message + "\n");
            EXPECT_EQ(fileNamesIn(dir), std::vector<std::string>{"in.ztm"});
        }
    }
}

TEST(PictureOutputTest, UnreadableInputFails)
{
#ifdef _WIN32
    GTEST_SKIP() << "a folder opens as a file there, so it fails on reading";
#else
    const std::string dir = scratchDir();
    const ProgramResult missing = runDecoder({dir + "/none.ztm", dir + "/out"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "failed to open " + dir + "/none.ztm\n");
    // A folder can be opened here but not read, which reaches a later failure, with its own
    // message, than a missing file does.
    const ProgramResult folder = runDecoder({"--check", dir});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err, "failed to read " + dir + "\n");
#endif
}

TEST(PictureOutputTest, MessagesAvoidStandardOutputWhenFramesGoThere)
{
    const std::string dir = scratchDir();
    // Byte 1024 is the first code of frame 0 in ws, and 100 lies in the range 64 to 127, which
    // names no slot.
    writeFile(dir + "/in.ztm", withByte(plainStream(true, 1), 1024, 100));
    const ProgramResult result = runDecoder({"-o", "raw", dir + "/in.ztm", "-"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, dir + "/in.ztm: illegal code 100 in frame 0, cell 0 (row 0, column 0)\n");
}

TEST(PictureOutputTest, WriteFailuresAreReported)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no /dev/full and no POSIX shell";
#else
    const std::string dir = scratchDir();
    const std::string in = dir + "/in.ztm";
    writeFile(in, plainStream(true, 2));

    // /dev/full can be opened but refuses data as if the disk were full, so the failure comes on
    // writing and not on creating.
    const ProgramResult fullFile = runDecoder({"-o", "raw", in, "/dev/full"});
    EXPECT_EQ(fullFile.status, 1);
    EXPECT_EQ(fullFile.out, "");
    EXPECT_EQ(fullFile.err, "failed to write /dev/full\n");

    // runProgram sends standard output to a scratch file, so a shell has to redirect it. The two
    // arguments after the script become $0 and $1, which spares quoting the paths inside it, and
    // exec replaces the shell, so the status is the decoder's own.
    const ProgramResult fullPipe =
        runProgram("/bin/sh", {"-c", std::string("exec \"$0\" -o raw \"$1\" - > /dev/full"), ZTMDECODE_PATH, in});
    EXPECT_EQ(fullPipe.status, 1);
    EXPECT_EQ(fullPipe.err, "failed to write to standard output\n");

    // The picture number is appended straight to the prefix, so the first file to fail is
    // out000000.tga.
    const ProgramResult noFolder = runDecoder({in, dir + "/missing/out"});
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_EQ(noFolder.out, "");
    EXPECT_EQ(noFolder.err, "failed to write " + dir + "/missing/out000000.tga\n");

    const ProgramResult noRawFolder = runDecoder({"-o", "raw", in, dir + "/missing/out.raw"});
    EXPECT_EQ(noRawFolder.status, 1);
    EXPECT_EQ(noRawFolder.out, "");
    EXPECT_EQ(noRawFolder.err, "failed to create " + dir + "/missing/out.raw\n");
#endif
}


// A pipe cannot be read twice: such a stream is held in memory instead, and
// is checked and decoded like a file.
TEST(PictureOutputTest, StreamFromAPipeIsDecodedLikeAFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs a POSIX shell and /dev/stdin";
#else
    const std::string dir = scratchDir();
    writeFile(dir + "/in.ztm", cornerStream(true));
    // Byte 1024 + 768 + 5 is cell 5 of frame 1, so frame 0 is still good.
    writeFile(dir + "/bad.ztm", withByte(cornerStream(true), 1024 + 768 + 5, 200));
    // The pipe takes the place of the /dev/null that runProgram gives as standard input. The
    // options are pasted into the script unquoted so that the shell splits them into words, and
    // the status of a pipeline is that of its last command, the decoder.
    const auto piped = [&dir](const std::string& file, const std::string& options) {
        return runProgram("/bin/sh", {"-c", "cat \"$1\" | \"$0\" " + options + " /dev/stdin -", ZTMDECODE_PATH,
                                      dir + "/" + file});
    };
    const ProgramResult raw = piped("in.ztm", "-o raw");
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(std::vector<uint8_t>(raw.outBytes.begin(), raw.outBytes.end()), cornerPictures(true));
    EXPECT_EQ(raw.err, "");

    // The dash after the options does not silence the summary of a check, which still goes to
    // standard output.
    const ProgramResult check = piped("in.ztm", "--check");
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "/dev/stdin: ws stream, 2 frames, 2560 bytes, well formed\n");

    const ProgramResult bad = piped("bad.ztm", "-o raw");
    EXPECT_EQ(bad.status, 1);
    // No part of the good frame 0 may come out: the whole stream is checked before the first
    // picture is written.
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "/dev/stdin: illegal code 200 in frame 1, cell 5 (row 0, column 5)\n");
#endif
}

// Peak resident memory of one ztmdecode run in KB, measured by /usr/bin/time
// (a small process of its own, so the test's memory does not count).
// Unused where its tests are skipped (Windows).
[[maybe_unused]] long peakKilobytes(const std::vector<std::string>& args, int& status)
{
    const std::string report = scratchDir() + "/peak";
    // %M is the peak resident size in KB; -o puts it in a file, apart from what the decoder
    // prints.
    std::vector<std::string> timed = {"-f", "%M", "-o", report, ZTMDECODE_PATH};
    timed.insert(timed.end(), args.begin(), args.end());
    // GNU time exits with the status of the program it ran, so this is the decoder's.
    status = runProgram("/usr/bin/time", timed).status;
    // A failed run's report starts with a line about its status.
    const std::vector<uint8_t> text = readFile(report);
    std::string lastLine(text.begin(), text.end());
    // Without its trailing newlines, the text's last newline is the one before the figure. With no
    // newline left, the search gives npos, and npos + 1 = 0 takes the whole text. An empty report
    // makes stol throw.
    lastLine.erase(lastLine.find_last_not_of('\n') + 1);
    return std::stol(lastLine.substr(lastLine.find_last_of('\n') + 1));
}

// An all-zero ws stream of `frames` records (code 0 is legal), sparse, with
// code `lastCode` in the last record's first cell.
// Unused where its tests are skipped (Windows).
[[maybe_unused]] std::string sparseStream(const std::string& dir, uint64_t frames, uint8_t lastCode)
{
    const std::string path = dir + "/" + std::to_string(frames) + "-" + std::to_string(lastCode) + ".ztm";
    writeFile(path, {});
    // Growing the file fills it with zero bytes without writing them one by one.
    std::filesystem::resize_file(path, 1024 + 768 * frames);
    // Opening for both reading and writing keeps the contents; for writing alone, the file would
    // be emptied.
    std::fstream stream(path, std::ios::binary | std::ios::in | std::ios::out);
    // The last record's first code. There must be at least one frame, or the unsigned subtraction
    // wraps around.
    stream.seekp(static_cast<std::streamoff>(1024 + 768 * (frames - 1)));
    stream.put(static_cast<char>(lastCode));
    return path;
}

// Records have a fixed size, so memory must not grow with the stream: a long
// stream may need no more than a one-frame stream, give or take a fraction
// of its size.
TEST(PictureOutputTest, MemoryStaysTheSameWhateverTheStreamLength)
{
#ifdef _WIN32
    GTEST_SKIP() << "measures memory with GNU time";
#else
    if (!std::filesystem::exists("/usr/bin/time")) {
        GTEST_SKIP() << "/usr/bin/time is not installed";
    }
    const std::string dir = scratchDir();
    const struct {
        const char* name;
        std::vector<std::string> options;
        uint64_t frames;  // of the long stream; decoding every one takes a while
        uint8_t lastCode;
        int status;
    } cases[] = {
        {"check", {"--check"}, 200000, 0, 0},
        // Refused in the last record: only the checking pass runs.
        {"raw, refused", {"-o", "raw"}, 200000, 100, 1},
        {"raw, decoded", {"-o", "raw"}, 8000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<long> peaks;
        // The one-frame stream goes first, so peaks[0] is the base that peaks[1] is compared with.
        // Its only record is also its last, so a bad lastCode gives the same status for both
        // lengths.
        for (const uint64_t frames : {uint64_t{1}, c.frames}) {
            std::vector<std::string> args = c.options;
            args.push_back(sparseStream(dir, frames, c.lastCode));
            if (c.options[0] != "--check") {
                args.push_back("/dev/null");
            }
            int status = -1;
            peaks.push_back(peakKilobytes(args, status));
            EXPECT_EQ(status, c.status) << frames << " frames";
        }
        // For 8000 frames this is 6001 KB, so the peak may grow by less than 3000 KB; a decoder
        // that held the whole stream would exceed that.
        const long streamKilobytes = static_cast<long>((1024 + 768 * c.frames) / 1024);
        EXPECT_LT(peaks[1] - peaks[0], streamKilobytes / 2)
            << "one frame: " << peaks[0] << " KB, " << c.frames << " frames: " << peaks[1] << " KB";
    }
#endif
}

}  // namespace
