// The reader in-process: stream sizes, code checks, where each record's
// characters land in the table and how they show, and the passes over a
// whole stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "reader/streamCheck.h"
#include "support/handMadeStreams.h"
#include "support/testSupport.h"

namespace {

// The string is built from a range, so zero bytes are kept and do not end it.
std::istringstream streamOf(const std::vector<uint8_t>& bytes)
{
    return std::istringstream(std::string(bytes.begin(), bytes.end()));
}

// Pass 1 on the bytes as a whole stream: the error line, "" when well formed.
std::string checkBytes(int32_t mode, const std::vector<uint8_t>& bytes)
{
    // The mode is shared state that the later calls read, so it has to be set before each check.
    setStreamMode(mode);
    std::istringstream in = streamOf(bytes);
    std::string problem;
    const streamCheck_e result = checkStream(in, bytes.size(), problem);
    // The result and the message must agree: text exactly when the stream is refused.
    EXPECT_EQ(result == streamWellFormed, problem.empty()) << problem;
    // A stream in memory can always be read, so a refusal here must come from its contents.
    EXPECT_NE(result, streamUnreadable);
    return problem;
}

// Both passes; every picture back to back.
std::vector<uint8_t> decodeAll(int32_t mode, const std::vector<uint8_t>& stream)
{
    setStreamMode(mode);
    std::istringstream in = streamOf(stream);
    std::string problem;
    // Decoding relies on this pass for the number of frames. The same stream object then goes to
    // the second pass without being rewound here, so the two passes must see to that themselves.
    EXPECT_EQ(checkStream(in, stream.size(), problem), streamWellFormed) << problem;
    std::vector<uint8_t> all;
    uint32_t next = 0;
    EXPECT_TRUE(decodeStream(in, [&](uint32_t frame, const std::vector<uint8_t>& picture) {
        // Frames must arrive in order from 0 with none skipped; the counter moves on as part of
        // the comparison.
        EXPECT_EQ(frame, next++);
        EXPECT_EQ(picture.size(), pictureSizePixels);
        all.insert(all.end(), picture.begin(), picture.end());
        return true;
    }));
    // Catches a decoder that stops early yet reports success.
    EXPECT_EQ(next, nrOfStreamFrames);
    return all;
}

std::vector<uint8_t> framePicture(const std::vector<uint8_t>& all, uint32_t frame)
{
    // All pictures have the same size, so frame n starts at n times that size. The frame must
    // exist, as the range is not checked.
    const size_t size = pictureSizePixels;
    return std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(frame * size),
                                all.begin() + static_cast<std::ptrdiff_t>((frame + 1) * size));
}

// A bitmap that tells frame and slot apart in every row.
Rows markedRows(uint32_t frame, uint32_t k)
{
    // Row 0 holds the frame and row 1 the character number: frame 2, character 7 starts 0x82,
    // 0x07. The remaining rows are the same in all of them. This works for frames and characters
    // up to 127, which is why 100 can mark the initial set.
    return Rows{static_cast<uint8_t>(0x80 | frame), static_cast<uint8_t>(k), 0x0F, 0xF0, 0x3C, 0xC3, 0x55, 0x01};
}

// One cell is 8 x 8 pixels at a byte each.
const std::vector<uint8_t> allBlack(64, 0x00);
const std::vector<uint8_t> allWhite(64, 0xFF);

// A stream length and what the check must make of it. Messages are matched in parts, so the
// wording around them may change without breaking the test.
struct SizeCase {
    int32_t mode;
    size_t size;
    uint32_t frames;       // 0: rejected
    const char* message;   // parts the rejection must name
    const char* otherMode;
};

TEST(StreamReaderTest, SizeMustFitTheMode)
{
    // The first ws frame is counted together with the initial set, so it needs 1024 + 768 = 1792
    // bytes. A ws stream of 2000 bytes thus has 208 left for frame 1, and one of 3072 has 1280
    // left, which is frame 1 whole and 512 bytes of frame 2. In fs, 3000 - 2 x 1024 leaves 952.
    const std::vector<SizeCase> cases = {
        {imageWs, 1792, 1, "", ""},
        {imageWs, 3328, 3, "", ""},
        {imageFs, 1024, 1, "", ""},
        {imageFs, 3072, 3, "", ""},
        {imageWs, 0, 0, "empty", ""},
        {imageFs, 0, 0, "empty", ""},
        {imageWs, 1024, 0, "frame 0 has 1024 of 1792 bytes", "fits fs (1 frame): try -i fs"},
        {imageWs, 500, 0, "frame 0 has 500 of 1792 bytes", "fits neither mode"},
        {imageWs, 2000, 0, "frame 1 has 208 of 768 bytes", "fits neither mode"},
        {imageWs, 3072, 0, "frame 2 has 512 of 768 bytes", "fits fs (3 frames): try -i fs"},
        {imageFs, 1792, 0, "frame 1 has 768 of 1024 bytes", "fits ws (1 frame): try -i ws"},
        {imageFs, 3000, 0, "frame 2 has 952 of 1024 bytes", "fits neither mode"},
        {imageFs, 1023, 0, "frame 0 has 1023 of 1024 bytes", "fits neither mode"},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::string(streamModeName(c.mode)) + " " + std::to_string(c.size));
        // Zero is a legal code, so only the length can cause a refusal.
        const std::string problem = checkBytes(c.mode, std::vector<uint8_t>(c.size, 0x00));
        // The frame count must be reset to 0 on a refusal, not left over from the case before.
        EXPECT_EQ(nrOfStreamFrames, c.frames);
        if (c.frames > 0) {
            EXPECT_EQ(problem, "");
            continue;
        }
        EXPECT_NE(problem.find(c.message), std::string::npos) << problem;
        // Searching for an empty text succeeds at position 0, so cases without a suggestion pass
        // here.
        EXPECT_NE(problem.find(c.otherMode), std::string::npos) << problem;
        if (c.size > 0) {
            EXPECT_NE(problem.find("truncated last record"), std::string::npos) << problem;
        }
    }
}

TEST(StreamReaderTest, EveryIllegalCodeIsNamedWithFrameAndCell)
{
    struct CodeCase {
        uint8_t code;
        bool legal;
    };
    // Takes both ends of each range: 0..63 and 128..191 are legal, 64..127 and 192..255 are not.
    // In other words, a code is illegal when its bit of value 64 is set.
    const std::vector<CodeCase> cases = {{0, true},    {63, true},   {64, false}, {100, false}, {127, false},
                                         {128, true},  {191, true},  {192, false}, {255, false}};
    for (const int32_t mode : {imageWs, imageFs}) {
        for (const CodeCase& c : cases) {
            SCOPED_TRACE(std::string(streamModeName(mode)) + " code " + std::to_string(c.code));
            std::vector<uint8_t> stream = plainStream(mode == imageWs, 3);
            // Frame 1, cell 33 = row 1, column 1.
            const size_t frame1 = mode == imageWs ? 1024 + 768 : 1024;
            // With 32 cells a row, 33 is one row and one column in, so a mix-up of row and column
            // counts in the message would be hard to miss except for swapping the two.
            stream[frame1 + 33] = c.code;
            const std::string problem = checkBytes(mode, stream);
            if (c.legal) {
                EXPECT_EQ(problem, "");
                EXPECT_EQ(nrOfStreamFrames, 3u);
            } else {
                EXPECT_EQ(problem, "illegal code " + std::to_string(c.code) +
                                       " in frame 1, cell 33 (row 1, column 1)");
                // A refused stream counts as having no frames, although frame 0 was fine.
                EXPECT_EQ(nrOfStreamFrames, 0u);
            }
        }
    }
}

TEST(StreamReaderTest, FirstIllegalCodeIsReported)
{
    // Holds two illegal codes in different frames, and the one earlier in the stream has to be
    // reported.
    std::vector<uint8_t> stream = plainStream(false, 3);
    stream[2 * 1024 + 767] = 64;  // frame 2, last cell
    stream[1 * 1024 + 0] = 255;   // frame 1, first cell
    EXPECT_EQ(checkBytes(imageFs, stream), "illegal code 255 in frame 1, cell 0 (row 0, column 0)");
}

TEST(StreamReaderTest, FullscreenStartsWithATableThatShowsBlack)
{
    // Frame 0 writes only slots 0..31; every other slot must show black,
    // whether named plain (1..63) or inverse (128..191).
    const Rows blank{};
    // Names the first and last slot of each of the four banks of 32, so a bank that is filled only
    // in part would show.
    const std::vector<uint8_t> codes = {codeNamingSlot(0), codeNamingSlot(31), codeNamingSlot(32), codeNamingSlot(63),
                                        codeNamingSlot(64), codeNamingSlot(95), codeNamingSlot(96), codeNamingSlot(127)};
    std::vector<uint8_t> stream;
    // The 32 characters fill bank 0 completely. Only eight codes are given, and the test looks at
    // just those cells.
    appendRecord(stream, fsCells, fsNewCharacters, codes, std::vector<Rows>(32, blank));
    const std::vector<uint8_t> picture = decodeAll(imageFs, stream);
    // Slots 0 and 31 were overwritten with blanks and show white. To show black, the starting
    // table has to hold set bits in slots below 64, which are shown plain, and clear bits from 64
    // up, which are shown inverse.
    EXPECT_EQ(cellPixels(picture, 0), allWhite);
    EXPECT_EQ(cellPixels(picture, 1), allWhite);
    for (uint32_t cell = 2; cell < 8; cell++) {
        EXPECT_EQ(cellPixels(picture, cell), allBlack) << "cell " << cell;
    }
}

TEST(StreamReaderTest, NewCharactersLandInTheBankOfTheirFrameAndStayFourFrames)
{
    // Six fs frames, each writing marked characters; the last screen names
    // every bank. Frames 2 and 3 store their characters inverted, as a
    // stream does for slots 64..127.
    const uint32_t nrOfFrames = 6;
    std::vector<uint8_t> stream;
    // Frame f writes the bank f % 4, so frames 4 and 5 replace what frames 0 and 1 wrote, while
    // banks 2 and 3 keep theirs.
    for (uint32_t f = 0; f < nrOfFrames; f++) {
        std::vector<Rows> characters;
        for (uint32_t k = 0; k < fsNewCharacters; k++) {
            const Rows rows = markedRows(f, k);
            // Slots of banks 2 and 3 are shown inverse. Storing the complement cancels that out,
            // so the same expected picture serves for all banks.
            characters.push_back((f % 4) > 1 ? invertedRows(rows) : rows);
        }
        std::vector<uint8_t> codes;
        // Cell t names slot t, so each cell of the picture shows the slot of its own number.
        for (uint32_t t = 0; t < 128; t++) {
            codes.push_back(codeNamingSlot(t));
        }
        appendRecord(stream, fsCells, fsNewCharacters, codes, characters);
    }
    const std::vector<uint8_t> all = decodeAll(imageFs, stream);
    // Which frame last wrote each bank, as seen by frame 5: bank 0 frame 4,
    // bank 1 frame 5, bank 2 frame 2, bank 3 frame 3.
    const uint32_t writer[4] = {4, 5, 2, 3};
    const std::vector<uint8_t> last = framePicture(all, 5);
    for (uint32_t t = 0; t < 128; t++) {
        // Slot 70, for example, is character 6 of bank 2, last written by frame 2.
        EXPECT_EQ(cellPixels(last, t), shownPixels(markedRows(writer[t / 32], t % 32))) << "slot " << t;
    }
    // Frame 2 sees its own new characters in bank 2 (stored before its
    // screen is shown) and frame 1's in bank 1; bank 3 is still unwritten.
    const std::vector<uint8_t> third = framePicture(all, 2);
    EXPECT_EQ(cellPixels(third, 64 + 7), shownPixels(markedRows(2, 7)));
    EXPECT_EQ(cellPixels(third, 32 + 7), shownPixels(markedRows(1, 7)));
    EXPECT_EQ(cellPixels(third, 0 + 7), shownPixels(markedRows(0, 7)));
    // Frame 3 has not been decoded at this point, so its bank still shows the starting black.
    EXPECT_EQ(cellPixels(third, 96 + 7), allBlack);
}

TEST(StreamReaderTest, InverseCodesShowTheComplement)
{
    // Slots 0 and 64 both store a top row of 0x80. Code 0 shows slot 0 plain:
    // only the top-left pixel black. Code 128 shows slot 64 inverse: only
    // that pixel white.
    const Rows oneBit{0x80, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> stream;
    // The three records walk the banks: frame 0 stores the bitmap in slot 0, frame 1 adds nothing
    // of interest but moves on past bank 1, and frame 2 stores the same bitmap in slot 64.
    appendRecord(stream, fsCells, fsNewCharacters, {0}, {oneBit});
    appendRecord(stream, fsCells, fsNewCharacters, {0}, {});
    appendRecord(stream, fsCells, fsNewCharacters, {128, 0}, {oneBit});
    const std::vector<uint8_t> all = decodeAll(imageFs, stream);
    // The highest bit of a row is its leftmost pixel, so 0x80 in the top row touches pixel 0 only.
    std::vector<uint8_t> leftTopBlack(64, 0xFF);
    leftTopBlack[0] = 0x00;
    std::vector<uint8_t> leftTopWhite(64, 0x00);
    leftTopWhite[0] = 0xFF;
    EXPECT_EQ(cellPixels(framePicture(all, 0), 0), leftTopBlack);
    EXPECT_EQ(cellPixels(framePicture(all, 2), 0), leftTopWhite);
    // Code 0 in frame 2 still shows slot 0 from frame 0, side by side with the inverse cell.
    EXPECT_EQ(cellPixels(framePicture(all, 2), 1), leftTopBlack);
}

TEST(StreamReaderTest, WidescreenInitialSetFillsTheTableAndKeepsTheFixedSlots)
{
    std::vector<uint8_t> stream;
    // Writes all 128 slots in order, 8 bytes each, which makes the 1024 bytes in front of the
    // first ws record. The mark 100 is no frame number of this stream, so it can't be mistaken for
    // a later write.
    for (uint32_t t = 0; t < 128; t++) {
        const Rows rows = markedRows(100, t);
        stream.insert(stream.end(), rows.begin(), rows.end());
    }
    // Frame 0 replaces slots 0..23, frame 1 slots 32..55.
    const std::vector<uint8_t> codes = {codeNamingSlot(5),  codeNamingSlot(24), codeNamingSlot(31), codeNamingSlot(37),
                                        codeNamingSlot(60), codeNamingSlot(90), codeNamingSlot(127), codeNamingSlot(100)};
    std::vector<Rows> frame0;
    std::vector<Rows> frame1;
    // A ws record brings 24 characters for a bank of 32 slots, so the last eight slots of each
    // bank, such as 24..31, keep the initial set.
    for (uint32_t k = 0; k < wsNewCharacters; k++) {
        frame0.push_back(markedRows(0, k));
        frame1.push_back(markedRows(1, k));
    }
    appendRecord(stream, wsCells, wsNewCharacters, codes, frame0);
    appendRecord(stream, wsCells, wsNewCharacters, codes, frame1);
    const std::vector<uint8_t> all = decodeAll(imageWs, stream);
    const std::vector<uint8_t> first = framePicture(all, 0);
    const std::vector<uint8_t> second = framePicture(all, 1);

    // Slot 5 belongs to frame 0's own characters, which are stored before the screen is shown.
    EXPECT_EQ(cellPixels(first, 0), shownPixels(markedRows(0, 5)));
    // Slot 37 is character 5 of bank 1. In frame 0 it still shows the initial set, and frame 1
    // then replaces it.
    EXPECT_EQ(cellPixels(first, 3), shownPixels(markedRows(100, 37)));
    EXPECT_EQ(cellPixels(second, 3), shownPixels(markedRows(1, 5)));
    // The remaining slots look the same in both frames. Slots 24, 31, 60, 90 and 127 are in the
    // fixed part of their banks; slot 100 could be replaced, but only by frame 3.
    for (const std::vector<uint8_t>* picture : {&first, &second}) {
        EXPECT_EQ(cellPixels(*picture, 1), shownPixels(markedRows(100, 24)));
        EXPECT_EQ(cellPixels(*picture, 2), shownPixels(markedRows(100, 31)));
        EXPECT_EQ(cellPixels(*picture, 4), shownPixels(markedRows(100, 60)));
        // Slots 64..127 of the initial set are shown inverse.
        EXPECT_EQ(cellPixels(*picture, 5), shownPixels(invertedRows(markedRows(100, 90))));
        EXPECT_EQ(cellPixels(*picture, 6), shownPixels(invertedRows(markedRows(100, 127))));
        EXPECT_EQ(cellPixels(*picture, 7), shownPixels(invertedRows(markedRows(100, 100))));
    }
}

TEST(StreamReaderTest, DecodingStopsAtTheEndOfTheCheckedStream)
{
    // Bytes after the checked records are not read; a stream that failed
    // its check decodes nothing.
    const std::vector<uint8_t> stream = plainStream(false, 2);
    std::vector<uint8_t> bad = stream;
    // Makes cell 5 of frame 0 illegal, so the check fails and the frame count becomes 0.
    bad[5] = 64;
    for (const auto& [bytes, frames] : {std::pair{stream, 2u}, std::pair{bad, 0u}}) {
        setStreamMode(imageFs);
        std::istringstream in = streamOf(bytes);
        std::string problem;
        // The result is not tested because one of the two streams is meant to fail; the frame
        // count on the next line tells them apart.
        checkStream(in, bytes.size(), problem);
        ASSERT_EQ(nrOfStreamFrames, frames);
        std::vector<uint8_t> longer = bytes;
        // Adds one full fs record's worth of illegal codes. A decoder that ran on to the end of
        // the data would show a third frame.
        longer.resize(bytes.size() + 1024, 64);
        std::istringstream again = streamOf(longer);
        uint32_t shown = 0;
        // Showing nothing still counts as success: for the refused stream this returns true with
        // no frame shown.
        EXPECT_TRUE(decodeStream(again, [&shown](uint32_t, const std::vector<uint8_t>&) {
            shown++;
            return true;
        }));
        EXPECT_EQ(shown, frames);
    }
}

// What a player or a live preview does: each record handed over on its own,
// in a buffer of exactly its size (a read past it shows under the address
// sanitizer), gives the pictures of the passes over the whole stream.
TEST(StreamReaderTest, RecordByRecordGivesThePicturesOfTheWholeStream)
{
    for (const int32_t mode : {imageWs, imageFs}) {
        SCOPED_TRACE(streamModeName(mode));
        const bool ws = mode == imageWs;
        const uint32_t cells = ws ? wsCells : fsCells;
        const uint32_t nrOfNew = ws ? wsNewCharacters : fsNewCharacters;
        std::vector<uint8_t> stream;
        // Only ws streams begin with an initial set; for fs the condition ends the loop at once.
        for (uint32_t t = 0; ws && t < 128; t++) {
            const Rows rows = markedRows(100, t);
            stream.insert(stream.end(), rows.begin(), rows.end());
        }
        // Six frames go once round the four banks and replace the first two, so characters from
        // earlier records matter to later pictures.
        for (uint32_t f = 0; f < 6; f++) {
            std::vector<Rows> characters;
            for (uint32_t k = 0; k < nrOfNew; k++) {
                characters.push_back(markedRows(f, k));
            }
            std::vector<uint8_t> codes;
            for (uint32_t n = 0; n < cells; n++) {
                // Since 7 and 128 have no common factor, any 128 cells in a row name every slot
                // once, and adding the frame number shifts the pattern from one screen to the
                // next.
                codes.push_back(codeNamingSlot((n * 7 + f) % 128));
            }
            appendRecord(stream, cells, nrOfNew, codes, characters);
        }
        // Also sets the mode that the record calls below depend on.
        const std::vector<uint8_t> whole = decodeAll(mode, stream);
        ASSERT_EQ(whole.size(), 6u * pictureSizePixels);

        // Puts the table back to its starting state. Without it, frame 0 would be drawn with
        // characters left over from the pass over the whole stream.
        startCharacterTable();
        std::vector<uint8_t> oneByOne;
        std::vector<uint8_t> picture;
        size_t offset = 0;
        for (uint32_t f = 0; f < 6; f++) {
            // The first ws record includes the initial set and so has 1792 bytes; the others have
            // 768. All fs records have 1024.
            const size_t size = recordSize(mode, f);
            const std::vector<uint8_t> record(stream.begin() + offset, stream.begin() + offset + size);
            offset += size;
            EXPECT_EQ(checkRecord(f, record.data()), "") << "frame " << f;
            // Records must be decoded in order, each after the one before, because the table
            // carries over. The picture buffer is reused and has to come back at exactly one
            // picture's size, not appended to.
            decodeRecord(f, record.data(), picture);
            EXPECT_EQ(picture.size(), pictureSizePixels);
            oneByOne.insert(oneByOne.end(), picture.begin(), picture.end());
        }
        // The record sizes must add up to the whole stream, with no byte left over.
        EXPECT_EQ(offset, stream.size());
        EXPECT_TRUE(oneByOne == whole);
        // The frames differ, so equal sequences are not two blank ones.
        EXPECT_FALSE(framePicture(whole, 4) == framePicture(whole, 5));
    }
}

TEST(StreamReaderTest, RecordCheckLooksAtScreenCodesOnly)
{
    // Bitmaps may hold any byte: the ws initial set and the new characters
    // are full of bytes that would be illegal as codes.
    struct RecordCase {
        int32_t mode;
        uint32_t frame;
        size_t at;  // byte set to 64 inside the record
        std::string problem;
    };
    // Puts the byte on both sides of each border. In ws frame 0 the codes run from 1024 to 1024 +
    // 575, so 1023 and 1600 are bitmap bytes; in later ws records they run from 0 to 575, and in
    // fs records from 0 to 767.
    const std::vector<RecordCase> cases = {
        {imageWs, 0, 0, ""},
        {imageWs, 0, 1023, ""},
        {imageWs, 0, 1024 + 575 + 1, ""},
        {imageWs, 0, 1024, "illegal code 64 in frame 0, cell 0 (row 0, column 0)"},
        {imageWs, 0, 1024 + 575, "illegal code 64 in frame 0, cell 575 (row 17, column 31)"},
        {imageWs, 3, 0, "illegal code 64 in frame 3, cell 0 (row 0, column 0)"},
        {imageWs, 3, 576, ""},
        {imageFs, 0, 767, "illegal code 64 in frame 0, cell 767 (row 23, column 31)"},
        {imageFs, 2, 768, ""},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(std::string(streamModeName(c.mode)) + " frame " + std::to_string(c.frame) + " byte " +
                     std::to_string(c.at));
        // Must come before the record is built, since the number of screen cells used below
        // depends on the mode.
        setStreamMode(c.mode);
        // 0xFF would be illegal as a code, so a check that strayed into the bitmaps would report
        // it.
        std::vector<uint8_t> record(recordSize(c.mode, c.frame), 0xFF);
        // Clears just the screen codes to legal zeros. They start at 1024 in ws frame 0 and at 0
        // in any other record here.
        std::fill_n(record.begin() + (c.frame == 0 && c.mode == imageWs ? 1024 : 0), nrOfScreenCells, 0);
        record[c.at] = 64;
        EXPECT_EQ(checkRecord(c.frame, record.data()), c.problem);
    }
}

TEST(StreamReaderTest, StreamThatShrinksBetweenThePassesFailsToRead)
{
    const std::string path = scratchDir() + "/in.ztm";
    writeFile(path, plainStream(true, 3));
    setStreamMode(imageWs);
    std::unique_ptr<std::istream> in;
    uint64_t size = 0;
    // The assertion also guards the stream pointer, which is dereferenced below.
    ASSERT_EQ(openStream(path, in, size), "");
    EXPECT_EQ(size, 1024u + 3 * 768);
    std::string problem;
    ASSERT_EQ(checkStream(*in, size, problem), streamWellFormed) << problem;
    // Cuts the file while it is open, leaving two whole records and 100 of the 768 bytes of the
    // third.
    std::filesystem::resize_file(path, 1024 + 2 * 768 + 100);
    uint32_t shown = 0;
    // Running out of data before the checked number of frames is a failure, not an early end.
    EXPECT_FALSE(decodeStream(*in, [&shown](uint32_t, const std::vector<uint8_t>&) {
        shown++;
        return true;
    }));
    // The two whole frames were already handed over by then; the partial third one must not be.
    EXPECT_EQ(shown, 2u);
}

TEST(StreamReaderTest, StreamIsOpenedOrNamedInTheError)
{
#ifdef _WIN32
    GTEST_SKIP() << "a folder opens as a file there, so it fails on reading";
#else
    const std::string dir = scratchDir();
    std::unique_ptr<std::istream> in;
    uint64_t size = 0;
    // An empty return value means success, and anything else is the message to print, with the
    // path in it.
    EXPECT_EQ(openStream(dir + "/none.ztm", in, size), "failed to open " + dir + "/none.ztm");
    EXPECT_EQ(openStream(dir, in, size), "failed to read " + dir);
    writeFile(dir + "/empty.ztm", {});
    // An empty file opens without complaint. Refusing it is left to the stream check, which is
    // given this size of 0.
    EXPECT_EQ(openStream(dir + "/empty.ztm", in, size), "");
    EXPECT_EQ(size, 0u);
#endif
}

}  // namespace
