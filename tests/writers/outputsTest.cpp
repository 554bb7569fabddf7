// The outputs of the built program on the demo clips, end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "blocks/blocks.h"
#include "dither/dither.h"
#include "optimiser/distance.h"
#include "optimiser/kMeans.h"
#include "run/encoderRun.h"
#include "support/testSupport.h"

namespace {

// What the tests need to know of one encoder mode. The sizes hang together: pictures are 256
// pixels wide and cells 8 by 8, so a row has 32 cells and nrOfCells is 32 * height / 8, as in 32 *
// 18 = 576 for height 144. nrOfNew counts the characters each frame brings, 8 bytes apiece.
struct Mode {
    int32_t image;
    const char* word;
    const char* clip;
    uint32_t height;
    uint32_t nrOfCells;
    uint32_t nrOfNew;
};

// A frame's record is the cell map plus the new characters: 576 + 8 * 24 = 768 bytes for ws, 768 +
// 8 * 32 = 1024 for fs. The literal sizes in the tests below follow from these, so a change here
// means changing them too.
const Mode ws{imageWs, "ws", "city_ws_100", 144, 576, 24};
const Mode fs{imageFs, "fs", "city_fs_60", 192, 768, 32};

// An 18-byte header and one byte per pixel: 18 + 256 * 144 = 36882 for ws, 49170 for fs.
size_t tgaFileSize(const Mode& mode)
{
    return 18 + 256 * mode.height;
}

// The options go after the fixed ones and before the two paths, which must stay last: the clip,
// then the output.
std::vector<std::string> encoderArgs(const Mode& mode, const std::vector<std::string>& options, const std::string& out)
{
    std::vector<std::string> args = {"-i", mode.word, "-t", "2"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(clipPath(mode.clip));
    args.push_back(out);
    return args;
}

ProgramResult encode(const Mode& mode, const std::vector<std::string>& options, const std::string& out)
{
    return runEncoder(encoderArgs(mode, options, out));
}

// Runs the encoder under a file size limit (in ulimit blocks), with the
// signal that limit raises ignored so that writes fail with an error instead.
// Unused where its tests are skipped (Windows).
[[maybe_unused]] ProgramResult encodeWithFileSizeLimit(const Mode& mode, const std::vector<std::string>& options,
                                      const std::string& out, uint32_t blocks)
{
    // The shell takes the first argument after the command string as $0 and the rest as "$@", so
    // the encoder's path and arguments arrive unsplit, whatever characters they hold. Both the
    // limit and the ignored signal survive exec, and the exit status seen is the encoder's own.
    std::vector<std::string> args = {"-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec \"$0\" \"$@\"",
                                     ZTMENCODE_PATH};
    const std::vector<std::string> encoder = encoderArgs(mode, options, out);
    args.insert(args.end(), encoder.begin(), encoder.end());
    return runProgram("/bin/sh", args);
}

// Frame 2 of "dir/clip" gives "dir/clip000002.tga"; a path ending in "/" gives a bare number. The
// buffer has room for the ten digits a uint32_t can reach.
std::string numberedName(const std::string& path, uint32_t frame)
{
    char number[16];
    std::snprintf(number, sizeof number, "%06u", frame);
    return path + number + ".tga";
}

// The pixels of a TGA file of the encoder, top row first.
std::vector<uint8_t> tgaPicture(const std::string& file, const Mode& mode)
{
    const std::vector<uint8_t> bytes = readFile(file);
    EXPECT_EQ(bytes.size(), tgaFileSize(mode)) << file;
    // A file of the wrong size has already failed the test above; the caller still gets a picture
    // of full size, all zero, so that its comparisons have something to read.
    std::vector<uint8_t> picture(256 * mode.height);
    if (bytes.size() == tgaFileSize(mode)) {
        for (uint32_t k = 0; k < mode.height; k++) {
            // The file holds the bottom row first: with 144 rows, file row 0 lands in picture row
            // 143.
            std::copy_n(bytes.begin() + 18 + 256 * k, 256, picture.begin() + 256 * (mode.height - 1 - k));
        }
    }
    return picture;
}

// Matches a whole line, so a message with anything before or after it on its line does not count.
bool hasLine(const std::string& text, const std::string& line)
{
    std::istringstream lines(text);
    std::string piece;
    while (std::getline(lines, piece)) {
        if (piece == line) {
            return true;
        }
    }
    return false;
}

void expectFailure(const ProgramResult& result, const std::string& message)
{
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_TRUE(hasLine(result.out, message)) << "no line '" << message << "' in: " << result.out;
    // First and last occurrence at the same place means the word appears once. The output path is
    // part of the message, so it must not contain "failed" itself.
    EXPECT_EQ(result.out.find("failed"), result.out.rfind("failed")) << "more than one message: " << result.out;
}

// A player's view of a stream: the table of 128 slots, filled and shown by
// the reader rules only. Returns the pictures, 0 or 255 per pixel, top first.
std::vector<std::vector<uint8_t>> playStream(const std::vector<uint8_t>& stream, const Mode& mode, uint32_t frames)
{
    // Before anything is stored every slot shows black; slots 64..127 are
    // only ever shown in inverse video.
    std::vector<std::array<uint8_t, 8>> table(128);
    // A set bit is drawn as 0, so 0xFF is black as it stands, and 0x00 is black once inverted.
    for (uint32_t t = 0; t < 128; t++) {
        table[t].fill(t < 64 ? 0xFF : 0x00);
    }
    // The ws stream opens with an initial set of 128 bitmaps of 8 bytes, 1024 in all; the fs
    // stream goes straight to its records.
    const size_t expectedSize = (mode.image == imageWs ? 1024 : 0) + size_t(frames) * (mode.nrOfCells + 8 * mode.nrOfNew);
    EXPECT_EQ(stream.size(), expectedSize);
    std::vector<std::vector<uint8_t>> pictures;
    // The reads below do not check for the end of the stream, so a wrong size stops here. Callers
    // see an empty list and must check its length before indexing.
    if (stream.size() != expectedSize) {
        return pictures;
    }
    size_t at = 0;
    // Reads from the shared position `at` and moves it on, so calls must come in the order the
    // bitmaps have in the stream.
    auto storeBitmap = [&](uint32_t slot) {
        std::copy_n(stream.begin() + at, 8, table[slot].begin());
        at += 8;
    };
    if (mode.image == imageWs) {
        for (uint32_t t = 0; t < 128; t++) {
            storeBitmap(t);
        }
    }
    for (uint32_t f = 0; f < frames; f++) {
        // The map comes before the new characters in a record but may refer to them, so its place
        // is kept and it is drawn after they are stored.
        const size_t map = at;
        at += mode.nrOfCells;
        for (uint32_t k = 0; k < mode.nrOfNew; k++) {
            // The table is four banks of 32 slots, filled in turn: frame 1 writes from slot 32,
            // frame 4 from slot 0 again. In ws 24 slots are written, so the last eight of each
            // bank keep the initial set.
            storeBitmap(32 * (f % 4) + k);
        }
        std::vector<uint8_t> picture(256 * mode.height);
        for (uint32_t n = 0; n < mode.nrOfCells; n++) {
            const uint8_t code = stream[map + n];
            EXPECT_TRUE(code <= 63 || (code >= 128 && code <= 191))
                << mode.word << " frame " << f << " cell " << n << " code " << int(code);
            // Codes 0..63 show slots 0..63 as they are; 128..191 show slots 64..127 inverted, as
            // in 128 - 64 = 64. The mask keeps the index within the table for a code that failed
            // the check above.
            const uint32_t slot = code <= 63 ? code : (code - 64) & 127;
            const uint8_t inverse = code >= 128 ? 1 : 0;
            for (uint32_t r = 0; r < 8; r++) {
                for (uint32_t x = 0; x < 8; x++) {
                    const uint8_t bit = ((table[slot][r] >> (7 - x)) & 1) ^ inverse;
                    // The top bit is the leftmost pixel. Cell 33 is the second cell of the second
                    // row, so its first pixel is at 8 * 256 + 8 = 2056.
                    picture[(8 * (n / 32) + r) * 256 + 8 * (n % 32) + x] = bit ? 0x00 : 0xFF;
                }
            }
        }
        pictures.push_back(picture);
    }
    return pictures;
}

TEST(OutputFiles, StreamSizeForOneAndThreeFrames)
{
    const struct {
        const Mode& mode;
        const char* frames;
        // ws: 1024 + 768 = 1792 and 1024 + 3 * 768 = 3328. fs: 1024 per frame, nothing in front.
        size_t size;
    } cases[] = {{ws, "1", 1792}, {ws, "3", 3328}, {fs, "1", 1024}, {fs, "3", 3072}};
    for (const auto& c : cases) {
        const std::string out = scratchDir() + "/clip.ztm";
        const ProgramResult result = encode(c.mode, {"-f", c.frames}, out);
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(readFile(out).size(), c.size) << c.mode.word << " -f " << c.frames;
    }
}

TEST(OutputFiles, PictureSequenceForOneAndThreeFrames)
{
    for (const Mode& mode : {ws, fs}) {
        for (uint32_t frames : {1u, 3u}) {
            const std::string dir = scratchDir();
            const ProgramResult result = encode(mode, {"-o", "seq", "-f", std::to_string(frames)}, dir + "/clip");
            EXPECT_EQ(result.status, 0) << result.out;
            std::vector<std::string> expected;
            for (uint32_t f = 0; f < frames; f++) {
                expected.push_back(numberedName("clip", f));
                EXPECT_EQ(readFile(numberedName(dir + "/clip", f)).size(), tgaFileSize(mode)) << mode.word;
            }
            // Comparing the whole listing also catches a picture too many or a stray file. The
            // zero-padded numbers make the sorted order the frame order.
            EXPECT_EQ(fileNamesIn(dir), expected) << mode.word << " -f " << frames;
        }
    }
}

TEST(OutputFiles, LaterStartBeginsStreamAndNumberingAfresh)
{
    const std::string dir = scratchDir();
    ASSERT_EQ(encode(ws, {"-s", "10", "-f", "3"}, dir + "/ws.ztm").status, 0);
    const std::vector<uint8_t> stream = readFile(dir + "/ws.ztm");
    ASSERT_EQ(stream.size(), 1024u + 768 * 3);
    // Record 0 starts with the initial set: its new characters repeat the first 24 bitmaps.
    EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + 192, stream.begin() + 1600));

    ASSERT_EQ(encode(fs, {"-s", "10", "-f", "2"}, dir + "/fs.ztm").status, 0);
    EXPECT_EQ(readFile(dir + "/fs.ztm").size(), 2048u);

    const std::string pictures = scratchDir();
    ASSERT_EQ(encode(ws, {"-o", "seq", "-s", "10", "-f", "2"}, pictures + "/pic").status, 0);
    EXPECT_EQ(fileNamesIn(pictures), (std::vector<std::string>{"pic000000.tga", "pic000001.tga"}));
}

TEST(OutputFiles, PathEndingInSeparatorNamesPicturesByNumber)
{
    const std::string dir = scratchDir();
    ASSERT_EQ(encode(fs, {"-o", "seq", "-f", "2"}, dir + "/").status, 0);
    EXPECT_EQ(fileNamesIn(dir), (std::vector<std::string>{"000000.tga", "000001.tga"}));
}

TEST(OutputFiles, SecondRunReplacesTheStream)
{
    const std::string out = scratchDir() + "/clip.ztm";
    ASSERT_EQ(encode(ws, {"-f", "2"}, out).status, 0);
    const std::vector<uint8_t> first = readFile(out);
    ASSERT_EQ(first.size(), 1792u + 768);
    ASSERT_EQ(encode(ws, {"-f", "2"}, out).status, 0);
    // A run that appended would give a longer file, and one whose result varied with its two
    // threads or earlier output would differ in bytes.
    EXPECT_EQ(readFile(out), first);
}

// Five frames: every table bank is written once and bank 0 a second time.
TEST(RealFootage, StreamsAndPicturesInEveryModeAndDither)
{
    const uint32_t frames = 5;
    for (const Mode& mode : {ws, fs}) {
        for (const char* dither : {"bayer8", "bayer4", "simple"}) {
            const std::string what = std::string(mode.word) + " " + dither;
            const std::string dir = scratchDir();
            ASSERT_EQ(encode(mode, {"-d", dither, "-f", "5"}, dir + "/clip.ztm").status, 0) << what;
            // The same clip and options a second time, now as pictures, to hold against the stream
            // played back.
            ASSERT_EQ(encode(mode, {"-d", dither, "-f", "5", "-o", "seq"}, dir + "/pic").status, 0) << what;

            const std::vector<uint8_t> stream = readFile(dir + "/clip.ztm");
            if (mode.image == imageWs) {
                // The comparison below reads up to byte 1792, the end of record 0. Its new
                // characters start at 1024 + 576 = 1600 and take 24 * 8 = 192 bytes.
                ASSERT_GE(stream.size(), 1792u) << what;
                EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + 192, stream.begin() + 1600)) << what;
            }
            // Also checks that no code falls in 64..127 or 192..255.
            const std::vector<std::vector<uint8_t>> played = playStream(stream, mode, frames);
            for (uint32_t f = 0; f < frames; f++) {
                const std::vector<uint8_t> picture = tgaPicture(numberedName(dir + "/pic", f), mode);
                EXPECT_TRUE(std::all_of(picture.begin(), picture.end(), [](uint8_t v) { return v == 0 || v == 255; }))
                    << what << " frame " << f;
                // bayer4 characters carry a stretched pattern, the pictures the square one.
                if (std::string(dither) != "bayer4" && f < played.size()) {
                    EXPECT_TRUE(played[f] == picture) << what << ": stream and picture differ in frame " << f;
                }
            }
        }
    }
}

// A program that decodes a picture and puts its grey pixels, one byte each, on standard output.
// `tail` holds what must follow the file name.
struct Reader {
    const char* program;
    std::vector<std::string> args;  // the file name is appended
    std::vector<std::string> tail;
};

// Unused where its tests are skipped (Windows).
[[maybe_unused]] std::vector<Reader> installedReaders()
{
    std::vector<Reader> readers;
    if (std::filesystem::exists("/usr/bin/convert")) {
        // ImageMagick keeps the rows in file order and notes the origin the
        // header declares; -auto-orient applies it.
        readers.push_back({"/usr/bin/convert", {}, {"-auto-orient", "-depth", "8", "gray:-"}});
    }
    if (std::filesystem::exists("/usr/bin/ffmpeg")) {
        readers.push_back({"/usr/bin/ffmpeg", {"-loglevel", "error", "-i"}, {"-f", "rawvideo", "-pix_fmt", "gray", "-"}});
    }
    return readers;
}

// Unused where its tests are skipped (Windows).
[[maybe_unused]] std::string readPixels(const Reader& reader, const std::string& file, int& status)
{
    std::vector<std::string> args = reader.args;
    args.push_back(file);
    args.insert(args.end(), reader.tail.begin(), reader.tail.end());
    const ProgramResult result = runProgram(reader.program, args);
    status = result.status;
    return result.out;
}

// The picture the encoder rebuilds for frame counter `frame`, in process.
// Unused where its tests are skipped (Windows).
[[maybe_unused]] void rebuildFrame(const Mode& mode, uint32_t frame)
{
    // The steps work on the encoder's shared state, each on what the one before left, and the
    // result ends up in imageOut. setUpState must have run for the mode, and the frames are taken
    // in order from 0, as in the run they are compared with.
    loadFrame(clipPath(mode.clip), frame);
    decideFrame(frame);
    reCreateImage();
    ditherImage(ditherMode);
}

TEST(TgaInRealReaders, ReadersShowThePictureTheEncoderRebuilt)
{
#ifdef _WIN32
    GTEST_SKIP() << "the picture readers it runs (ImageMagick, ffmpeg with TGA) are not in the Windows build";
#else
    const std::vector<Reader> readers = installedReaders();
    if (readers.empty()) {
        GTEST_SKIP() << "neither /usr/bin/convert nor /usr/bin/ffmpeg is installed";
    }
    const uint32_t frames = 3;
    // `dither` sets up the rebuild in process and `word` the encoder's run, so both must name the
    // same dither.
    const struct {
        const Mode& mode;
        ditherMode_e dither;
        const char* word;
    } cases[] = {{ws, bayer8, "bayer8"}, {fs, bayer4, "bayer4"}};
    for (const auto& c : cases) {
        const std::string path = scratchDir() + "/pic";
        ASSERT_EQ(encode(c.mode, {"-o", "seq", "-d", c.word, "-f", std::to_string(frames)}, path).status, 0);
        setUpState(c.mode.image, c.dither, 2, 5);
        for (uint32_t f = 0; f < frames; f++) {
            rebuildFrame(c.mode, f);
            const std::string file = numberedName(path, f);
            const std::vector<uint8_t> stored = tgaPicture(file, c.mode);
            EXPECT_TRUE(stored == imageOut) << file << " is not the rebuilt picture";
            for (const Reader& reader : readers) {
                int status = -1;
                const std::string pixels = readPixels(reader, file, status);
                ASSERT_EQ(status, 0) << reader.program << " " << file;
                // Must hold before the comparison below, which reads as many pixels as imageOut
                // has. There the cast matters: where char is signed, a white 255 arrives as -1.
                ASSERT_EQ(pixels.size(), imageOut.size()) << reader.program << " " << file;
                EXPECT_TRUE(std::equal(imageOut.begin(), imageOut.end(), pixels.begin(),
                                       [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
                    << reader.program << " shows " << file << " otherwise";
            }
        }
    }
#endif
}

TEST(OutputFailures, PictureThatCannotBeOpenedEndsTheRun)
{
    const std::string dir = scratchDir();
    expectFailure(encode(ws, {"-o", "seq", "-f", "2"}, dir + "/missing/pic"),
                  "failed to write " + dir + "/missing/pic000000.tga");
    // The encoder must not create the folder that is lacking.
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));

    // A directory in the way of the third picture: the first two stay.
    const std::string blocked = numberedName(dir + "/pic", 2);
    std::filesystem::create_directory(blocked);
    expectFailure(encode(ws, {"-o", "seq", "-f", "4"}, dir + "/pic"), "failed to write " + blocked);
    // The third name is the directory put in the way; a fourth picture would show that the run
    // went on after the error.
    EXPECT_EQ(fileNamesIn(dir), (std::vector<std::string>{"pic000000.tga", "pic000001.tga", "pic000002.tga"}));
    EXPECT_EQ(readFile(numberedName(dir + "/pic", 0)).size(), tgaFileSize(ws));
    EXPECT_EQ(readFile(numberedName(dir + "/pic", 1)).size(), tgaFileSize(ws));
}

TEST(OutputFailures, StreamThatCannotBeOpenedEndsTheRun)
{
    const std::string dir = scratchDir();
    // The output is an existing folder here, and a file in a folder that does not exist below;
    // both fail on opening, before any frame is written.
    expectFailure(encode(fs, {"-f", "1"}, dir), "failed to create " + dir);
    expectFailure(encode(fs, {"-f", "1"}, dir + "/missing/clip.ztm"), "failed to create " + dir + "/missing/clip.ztm");
}

TEST(OutputFailures, WriteErrorsEndTheRun)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    // /dev/full can be opened, but writing to it fails as on a full disk, so this reaches the
    // write errors and not the open ones. With "/dev/full/" as a prefix the picture would lie
    // inside something that is no folder.
    expectFailure(encode(ws, {"-f", "2"}, "/dev/full"), "failed to write /dev/full");
    expectFailure(encode(fs, {"-f", "2"}, "/dev/full"), "failed to write /dev/full");
    expectFailure(encode(ws, {"-o", "seq", "-f", "1"}, "/dev/full/"), "failed to write /dev/full/000000.tga");
}

TEST(OutputFailures, FullDiskKeepsWholeRecordsAndNoTornPicture)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no /dev/full and no POSIX shell";
#else
    const std::string dir = scratchDir();
    // The unlimited run is the reference: 1024 + 6 * 768 = 5632 bytes, more than the limit below
    // under either block size.
    ASSERT_EQ(encode(ws, {"-f", "6"}, dir + "/whole.ztm").status, 0);
    const std::vector<uint8_t> whole = readFile(dir + "/whole.ztm");
    ASSERT_EQ(whole.size(), 1024u + 768 * 6);

    // 4 blocks are 2048 or 4096 bytes, depending on the shell's block size.
    expectFailure(encodeWithFileSizeLimit(ws, {"-f", "6"}, dir + "/cut.ztm", 4), "failed to write " + dir + "/cut.ztm");
    const std::vector<uint8_t> cut = readFile(dir + "/cut.ztm");
    // At 2048 bytes the initial set and one record fit, 1792 bytes; at 4096 exactly four records
    // do. Either way at least one record must be kept.
    ASSERT_GE(cut.size(), 1792u);
    ASSERT_LT(cut.size(), whole.size());
    EXPECT_EQ((cut.size() - 1024) % 768, 0u) << cut.size() << " bytes is not a whole number of records";
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin())) << "records written before the error changed";

    // Every picture is larger than 20 blocks.
    const std::string pictures = scratchDir();
    expectFailure(encodeWithFileSizeLimit(ws, {"-o", "seq", "-f", "2"}, pictures + "/pic", 20),
                  "failed to write " + numberedName(pictures + "/pic", 0));
    // 20 blocks are at most 20480 bytes against 36882 for a picture, so the first one breaks off
    // partway, and its partial file must not be left behind.
    EXPECT_TRUE(fileNamesIn(pictures).empty());
#endif
}

}  // namespace
