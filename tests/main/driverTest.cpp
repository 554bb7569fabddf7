/*
 * Checks the ztm encoder both as a program and step by step. The DriverFrameRange, DriverRun and
 * DriverMessages tests put raw input into a scratch folder, start the encoder with a command line
 * and compare its exit status, its printed text and the files it leaves. The DriverSteps tests
 * call openInput, prepareRun, readFrame and encodeFrames in this process on the encoder's global
 * settings, where prepareRun has to come before a frame is read. The expected progress text and
 * stream size come from progressPattern and wsStreamBytes, so a change to either format has to be
 * repeated there. One test reads the documented message table and holds it against real failures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "main/driver.h"
#include "support/testSupport.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces these sanitizers with macros of its own, while Clang answers through
// __has_feature. That query sits in a nested #if because a preprocessor without it could not parse
// the call, even behind a defined() test in the same condition. The result removes the
// address-limit helpers further down and skips their test.
#define ZTM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZTM_SANITIZED 1
#endif
#endif

namespace fs = std::filesystem;

namespace {

// 36864 bytes, one byte for each of 256 x 144 pixels. The 36863 in the case table is thus the
// largest tail that still is not a frame.
constexpr uint32_t wsFrameBytes = 256 * 144;

// Frames whose pixels differ from frame to frame, so a frame read from the
// wrong place shows; `extra` bytes of a partial frame follow.
std::vector<uint8_t> rawFrames(uint32_t count, uint32_t extra = 0)
{
    // The cast comes before the multiplication, so the size is computed as a size_t and not in 32
    // bits.
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * wsFrameBytes + extra);
    for (size_t i = 0; i < bytes.size(); i++) {
        const size_t frame = i / wsFrameBytes;
        // 251 does not divide the frame size, so the pattern starts at another point in each of
        // the frames, and the frame term shifts it further. Byte 0 of frame 0 is 0; byte 0 of
        // frame 1 is i = 36864, where 36864 % 251 = 218 and 218 * 7 + 29 = 1555, stored as 19.
        bytes[i] = static_cast<uint8_t>((i % 251) * 7 + frame * 29);
    }
    return bytes;
}

// Progress lines for input frames first to last (counted from 1) of a run
// whose last frame is `last`.
std::string progressPattern(uint32_t first, uint32_t last)
{
    // The text is a regular expression: the parentheses are escaped, and the time may be any
    // number of digits because it differs from run to run. Lines end in a carriage return, not a
    // newline. For 4 and 5 it yields "Image: 4 / 5" followed directly by "Image: 5 / 5", so a
    // regex_match against it also rejects missing or additional lines.
    std::string pattern;
    for (uint32_t n = first; n <= last; n++) {
        pattern += "Image: " + std::to_string(n) + " / " + std::to_string(last) + " \\([0-9]+ ms\\)        \\r";
    }
    return pattern;
}

// ZTM stream size in ws: the character set once, then a record per frame.
uintmax_t wsStreamBytes(uint32_t frames)
{
    // Ten frames give 1024 + 7680 = 8704 bytes. With no frames even the character set is absent:
    // the stream exists but is empty.
    return frames == 0 ? 0 : 1024 + 768 * static_cast<uintmax_t>(frames);
}

// One run of the encoder and what it must leave behind. `args` holds just the options under test;
// the test body adds the common ones and the file names.
struct FrameRangeCase {
    const char* name;
    uint32_t framesInFile;
    uint32_t extraBytes;
    std::vector<std::string> args;
    int status;
    uint32_t firstShown, lastShown;  // progress numbers; 0 when nothing is encoded
    const char* message;             // the whole output when nothing is encoded
};

// GoogleTest prints a parameter through this operator when a test fails; without it the struct
// would appear as a dump of its bytes.
std::ostream& operator<<(std::ostream& os, const FrameRangeCase& c)
{
    return os << c.name;
}

const char* const beyondEnd = "ERROR: start image was beyond the end of the video file!\n";

// `-s` counts frames from 0 while the progress counts from 1, so `-s 4` on five frames shows "5 /
// 5". A start equal to the frame count succeeds with nothing to encode, and one more is an error.
// `-f` of zero, below zero or above what is left means up to the end. The start 4294967297 is 2^32
// + 1: cut to 32 bits it would become 1 and wrongly pass as a valid start.
const FrameRangeCase frameRangeCases[] = {
    {"PartialFrameAtEndIgnored", 10, 100, {}, 0, 1, 10, ""},
    {"StartAtLastFrame", 5, 0, {"-s", "4"}, 0, 5, 5, ""},
    {"StartEqualToFrames", 5, 0, {"-s", "5"}, 0, 0, 0, ""},
    {"StartEqualToFramesWithPartialFrame", 5, 36863, {"-s", "5"}, 0, 0, 0, ""},
    {"StartOneBeyond", 5, 0, {"-s", "6"}, 1, 0, 0, beyondEnd},
    {"StartNegative", 5, 0, {"-s", "-3"}, 1, 0, 0, beyondEnd},
    {"StartBeyond32Bits", 5, 0, {"-s", "4294967297"}, 1, 0, 0, beyondEnd},
    {"StartThreeTwoFrames", 5, 0, {"-s", "3", "-f", "2"}, 0, 4, 5, ""},
    {"FramesBeforeTheEnd", 5, 0, {"-s", "1", "-f", "2"}, 0, 2, 3, ""},
    {"FramesZero", 5, 0, {"-s", "2", "-f", "0"}, 0, 3, 5, ""},
    {"FramesNegative", 5, 0, {"-s", "3", "-f", "-1"}, 0, 4, 5, ""},
    {"FramesAboveLeft", 5, 0, {"-s", "3", "-f", "3"}, 0, 4, 5, ""},
    {"FramesBeyond32Bits", 3, 0, {"-f", "99999999999"}, 0, 1, 3, ""},
    {"EmptyInput", 0, 0, {}, 0, 0, 0, ""},
    {"OnlyAPartialFrame", 0, 36863, {}, 0, 0, 0, ""},
};

class DriverFrameRange : public ::testing::TestWithParam<FrameRangeCase> {};

TEST_P(DriverFrameRange, ProgressExitStatusAndStreamSize)
{
    const FrameRangeCase& c = GetParam();
    const std::string dir = scratchDir();
    const std::string in = dir + "/in.raw";
    const std::string out = dir + "/out.ztm";
    writeFile(in, rawFrames(c.framesInFile, c.extraBytes));
    std::vector<std::string> args = {"-l", "1"};
    // The options of the case go before the two file names, which stay last with the input first.
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(in);
    args.push_back(out);

    const ProgramResult result = runEncoder(args);
    EXPECT_EQ(result.status, c.status);
    // The encoder reports its failures on standard output, so the error stream has to stay empty
    // even in the failing cases.
    EXPECT_EQ(result.err, "");
    if (c.lastShown == 0) {
        EXPECT_EQ(result.out, c.message);
    } else {
        // regex_match has to consume the whole output, so stray text before or after the progress
        // lines fails the test as well.
        EXPECT_TRUE(std::regex_match(result.out, std::regex(progressPattern(c.firstShown, c.lastShown))))
            << result.out;
    }
    if (c.status == 0) {
        // Zero needs its own branch: with both numbers 0 the formula would give 0 - 0 + 1 = 1
        // frame. For frames 4 to 5 it gives 2.
        const uint32_t encoded = c.lastShown == 0 ? 0 : c.lastShown - c.firstShown + 1;
        // An assertion that stops the test, because file_size throws when the file does not exist.
        ASSERT_TRUE(fs::exists(out));
        EXPECT_EQ(fs::file_size(out), wsStreamBytes(encoded));
    } else {
        EXPECT_FALSE(fs::exists(out));
    }
}

// The case name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DriverFrameRange, ::testing::ValuesIn(frameRangeCases),
                         [](const ::testing::TestParamInfo<FrameRangeCase>& info) { return info.param.name; });

TEST(DriverRun, FullscreenFramesCountedByTheirOwnSize)
{
    // 3 fs frames are 4 ws frames of bytes: the image mode sets the frame size.
    const std::string dir = scratchDir();
    // 4 * 36864 = 147456 bytes, which is exactly 3 * 49152. Counting in ws frames would show four
    // progress lines instead of three.
    writeFile(dir + "/in.raw", rawFrames(4));
    const ProgramResult result = runEncoder({"-i", "fs", "-l", "1", dir + "/in.raw", dir + "/out.ztm"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(std::regex_match(result.out, std::regex(progressPattern(1, 3)))) << result.out;
    // This mode spends 1024 bytes on each frame with nothing shared in front, so the total is
    // 3072; the ws formula would give 3328.
    EXPECT_EQ(fs::file_size(dir + "/out.ztm"), 3 * 1024u);
}

TEST(DriverRun, FrameCounterStartsAtZeroWhateverTheStart)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/in.raw", rawFrames(5));
    // The folder has to exist beforehand, since the encoder fails on a missing one instead of
    // creating it.
    fs::create_directory(dir + "/pics");
    const ProgramResult result =
        runEncoder({"-o", "seq", "-s", "3", "-f", "2", "-l", "1", dir + "/in.raw", dir + "/pics/p"});
    EXPECT_EQ(result.status, 0);
    // The progress keeps the position in the input, 4 and 5, while the picture names checked below
    // count from 0.
    EXPECT_TRUE(std::regex_match(result.out, std::regex(progressPattern(4, 5)))) << result.out;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir + "/pics")) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator returns entries in no particular order, so the names are sorted before
    // they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"p000000.tga", "p000001.tga"}));
}

TEST(DriverRun, SequenceModeCreatesNothingBeforeTheFirstFrame)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/in.raw", rawFrames(2));
    fs::create_directory(dir + "/pics");
    // The input holds two frames, so `-s 2` is the successful run with nothing to encode and `-s
    // 3` the refused one. The folder must stay empty in both, as it must when the input is
    // missing.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"-s", "2", dir + "/in.raw"}, 0, ""},
        {{"-s", "3", dir + "/in.raw"}, 1, beyondEnd},
        {{dir + "/missing.raw"}, 1, "failed to open " + dir + "/missing.raw\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-o", "seq"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dir + "/pics/p");
        const ProgramResult result = runEncoder(args);
        EXPECT_EQ(result.status, c.status) << c.out;
        EXPECT_EQ(result.out, c.out);
        EXPECT_TRUE(fs::is_empty(dir + "/pics")) << c.out;
    }
}

TEST(DriverRun, MissingInputFailsWithoutCreatingTheStream)
{
    const std::string dir = scratchDir();
    const ProgramResult result = runEncoder({dir + "/missing.raw", dir + "/out.ztm"});
    EXPECT_EQ(result.status, 1);
    // The message repeats the path exactly as it was given on the command line.
    EXPECT_EQ(result.out, "failed to open " + dir + "/missing.raw\n");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(dir + "/out.ztm"));
}

TEST(DriverRun, FailedRunLeavesTheOldStreamUntouched)
{
    const std::string dir = scratchDir();
    const std::string out = dir + "/out.ztm";
    writeFile(dir + "/in.raw", rawFrames(2));
    // On Linux a folder can be opened for reading like a file and fails only later, so a
    // successful open does not prove that there is input. It is tried with and without a start
    // offset, and both have to end in the same message.
    fs::create_directory(dir + "/folder.raw");
    // No whole frame, just 3000 patterned bytes, so a stream that was emptied, shortened or
    // rewritten differs from them.
    const std::vector<uint8_t> oldStream = rawFrames(0, 3000);
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{dir + "/missing.raw"}, "failed to open " + dir + "/missing.raw\n"},
        {{"-s", "2", dir + "/folder.raw"}, "failed to open " + dir + "/folder.raw\n"},
        {{dir + "/folder.raw"}, "failed to open " + dir + "/folder.raw\n"},
        {{"-s", "3", dir + "/in.raw"}, beyondEnd},
        {{"-s", "-1", dir + "/in.raw"}, beyondEnd},
    };
    for (const auto& c : cases) {
        // Written anew for each case, so damage done by one run cannot show up as a failure of the
        // next.
        writeFile(out, oldStream);
        std::vector<std::string> args = c.args;
        args.push_back(out);
        const ProgramResult result = runEncoder(args);
        EXPECT_EQ(result.status, 1) << c.out;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print the contents of both byte
        // vectors on a mismatch.
        EXPECT_TRUE(readFile(out) == oldStream) << c.out;
    }
}

TEST(DriverRun, StreamThatCannotBeCreatedIsNamed)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/in.raw", rawFrames(1));
    fs::create_directory(dir + "/folder.ztm");
    // Two different causes give the same message: a parent folder that does not exist, and a name
    // already taken by a folder.
    for (const std::string& out : {dir + "/missing/out.ztm", dir + "/folder.ztm"}) {
        const ProgramResult result = runEncoder({dir + "/in.raw", out});
        EXPECT_EQ(result.status, 1) << out;
        EXPECT_EQ(result.out, "failed to create " + out + "\n");
        EXPECT_EQ(result.err, "");
    }
    // The refused run must not have created the missing parent, nor put anything into the folder
    // that stood in its way.
    EXPECT_FALSE(fs::exists(dir + "/missing"));
    EXPECT_TRUE(fs::is_empty(dir + "/folder.ztm"));
}

TEST(DriverRun, StreamThatIsTheInputIsRefusedBeforeAnythingIsEmptied)
{
#ifdef _WIN32
    GTEST_SKIP() << "MinGW cannot make the symbolic links it names the input by";
#else
    const std::string dir = scratchDir();
    const std::string in = dir + "/in.raw";
    const std::vector<uint8_t> footage = rawFrames(2);
    writeFile(in, footage);
    // Written in place, so the hard link stays a second name of the input.
    const auto restore = [&] { writeFile(in, footage); };
    // `sub` has to be a real folder, because the system looks it up when it resolves the path
    // `sub/../in.raw`.
    fs::create_directory(dir + "/sub");
    fs::create_symlink(in, dir + "/link.raw");
    // `sub/up` leads back to the scratch folder, which makes `sub/up/in.raw` another path to the
    // input although its last part is no link.
    fs::create_directory_symlink(dir, dir + "/sub/up");
    // A hard link has no target to resolve and its path stays different, so comparing resolved
    // paths could not detect it; the files themselves have to be compared.
    fs::create_hard_link(in, dir + "/hard.raw");
    const struct {
        std::string name;
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {"same spelling", {}, in},
        {"another path", {}, dir + "/sub/../in.raw"},
        {"symbolic link", {}, dir + "/link.raw"},
        {"through a linked folder", {}, dir + "/sub/up/in.raw"},
        {"hard link", {}, dir + "/hard.raw"},
        // Nothing to encode would still empty the stream.
        {"start at the end", {"-s", "2"}, in},
        {"fullscreen", {"-i", "fs"}, dir + "/link.raw"},
    };
    for (const auto& c : cases) {
        restore();
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {in, c.out});
        const ProgramResult result = runEncoder(args);
        EXPECT_EQ(result.status, 1) << c.name;
        // The message gives the output first and then the input, both as typed and not as
        // resolved.
        EXPECT_EQ(result.out, c.out + " is the same file as " + in + "; not overwriting the input\n") << c.name;
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_TRUE(readFile(in) == footage) << c.name;
    }

    // A link given as the input protects the file it leads to.
    restore();
    // The roles are swapped here: the link is read and the real file is the output, so resolving
    // the output alone would not be enough.
    const ProgramResult linked = runEncoder({dir + "/link.raw", in});
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.out, in + " is the same file as " + dir + "/link.raw; not overwriting the input\n");
    EXPECT_TRUE(readFile(in) == footage);
#endif
}

// With -o seq a picture name can be the input too. The run stops before the
// first picture, so neither the input nor anything else is touched.
TEST(DriverRun, PictureThatIsTheInputIsRefusedBeforeAnythingIsWritten)
{
#ifdef _WIN32
    GTEST_SKIP() << "MinGW cannot make the symbolic links it names the input by";
#else
    const std::string dir = scratchDir();
    const std::vector<uint8_t> footage = rawFrames(3);
    // Three frames make pictures 000000 to 000002, so each case names a picture that this run
    // would write. The later ones show that the names are compared before the first picture is
    // written, not one at a time as the run reaches them.
    const struct {
        std::string name;
        std::string in;      // the input, written with the footage
        std::string prefix;  // of the pictures
        std::string picture; // the picture that is the input
    } cases[] = {
        {"first picture", dir + "/a/x000000.tga", dir + "/a/x", dir + "/a/x000000.tga"},
        {"a later picture", dir + "/b/x000002.tga", dir + "/b/x", dir + "/b/x000002.tga"},
        {"another path", dir + "/c/x000001.tga", dir + "/c/../c/x", dir + "/c/../c/x000001.tga"},
    };
    for (const auto& c : cases) {
        fs::create_directories(fs::path(c.in).parent_path());
        writeFile(c.in, footage);
        const ProgramResult result = runEncoder({"-o", "seq", c.in, c.prefix});
        EXPECT_EQ(result.status, 1) << c.name;
        // The picture appears as prefix plus number, so the `/c/../c/` of the third case is kept
        // in the message.
        EXPECT_EQ(result.out, c.picture + " is the same file as " + c.in + "; not overwriting the input\n") << c.name;
        EXPECT_TRUE(readFile(c.in) == footage) << c.name;
        // The input must be the one file in its folder; a picture written before the refusal would
        // be listed beside it.
        EXPECT_EQ(fileNamesIn(fs::path(c.in).parent_path().string()), std::vector<std::string>{fs::path(c.in).filename().string()})
            << c.name;
    }
#endif
}

struct MessageRow {
    std::regex message;
    std::string cause;
};

// The rows of ztmencode's table in docs/messages.md: each `message` of the
// first column as a pattern (<name> and … stand for any text), with the cause.
// Unused where its tests are skipped (Windows).
[[maybe_unused]] std::vector<MessageRow> messageTableRows()
{
    // If the document cannot be opened, the loop ends at once and the result is empty, which the
    // calling test reports as a failure.
    std::ifstream doc(ZTM_MESSAGES_DOC);
    std::vector<MessageRow> rows;
    bool inSection = false;
    for (std::string line; std::getline(doc, line);) {
        // Each line that starts with `#` decides anew: this exact heading opens the section and
        // another one closes it. Renaming the heading in the document therefore leaves no rows.
        if (line.rfind("#", 0) == 0) {
            inSection = line == "### Exit status and messages";
            continue;
        }
        // Rows count only if their first cell starts with a backtick, which leaves out the table's
        // header and separator lines.
        if (!inSection || line.rfind("| `", 0) != 0) {
            continue;
        }
        // The first " | " ends the message column and the last " |" ends the cause, so a message
        // in the table must not contain " | " itself.
        const size_t split = line.find(" | ");
        const std::string messages = line.substr(0, split);
        const std::string cause = line.substr(split + 3, line.rfind(" |") - split - 3);
        // A cell may list several messages, each between its own pair of backticks. Each becomes a
        // row of its own with the same cause.
        for (size_t open = messages.find('`'); open != std::string::npos;) {
            const size_t close = messages.find('`', open + 1);
            const std::string text = messages.substr(open + 1, close - open - 1);
            std::string pattern;
            for (size_t i = 0; i < text.size(); i++) {
                if (text[i] == '<') {
                    pattern += ".+";
                    // Leaves i on the `>`, and the loop's increment then steps past it.
                    i = text.find('>', i);
                } else if (text.compare(i, 3, "…") == 0) {
                    pattern += ".*";
                    // The ellipsis takes three bytes in UTF-8: two are skipped here and the third
                    // by the loop.
                    i += 2;
                } else {
                    // Characters other than letters and digits get a backslash, so dots and
                    // brackets stand for themselves. Letters and digits must not get one, because
                    // `\d` or `\b` would change the meaning. "a.b" becomes `a\.b`. The cast keeps
                    // bytes above 127 from reaching isalnum as negative values.
                    pattern += std::string(std::isalnum(static_cast<unsigned char>(text[i])) ? "" : "\\") + text[i];
                }
            }
            rows.push_back({std::regex(pattern), cause});
            open = messages.find('`', close + 1);
        }
    }
    return rows;
}

TEST(DriverMessages, MessageTableGivesTheCauseOfEachFailure)
{
#ifdef _WIN32
    GTEST_SKIP() << "its causes include /dev/full and symbolic links, which Windows does not have";
#else
    const std::vector<MessageRow> rows = messageTableRows();
    ASSERT_FALSE(rows.empty()) << ZTM_MESSAGES_DOC;
    const std::string dir = scratchDir();
    const std::string in = dir + "/in.raw";
    writeFile(in, rawFrames(1));
    fs::create_symlink(in, dir + "/link.raw");
    // The prefix `p` makes this file the first picture of a sequence, so one of the cases below
    // has its input as its own output.
    writeFile(dir + "/p000000.tga", rawFrames(1));
    // Each command line fails for one known reason. /dev/full accepts being opened but reports a
    // full disk on writing, so it stands in for a failure after the stream has been created.
    const struct {
        std::vector<std::string> args;
        const char* cause;  // words the matching row must use
    } cases[] = {
        {{in, dir + "/missing/out.ztm"}, "missing folder"},
        {{"-o", "seq", in, dir + "/missing/p"}, "missing folder"},
        {{in, "/dev/full"}, "full disk"},
        {{dir + "/none.raw", dir + "/out.ztm"}, "missing"},
        {{"-s", "2", in, dir + "/out.ztm"}, "`-s`"},
        {{in, dir + "/link.raw"}, "link"},
        {{"-o", "seq", dir + "/p000000.tga", dir + "/p"}, "pictures"},
        {{"-t", "0", in, dir + "/out.ztm"}, "out of range"},
    };
    for (const auto& c : cases) {
        const ProgramResult result = runEncoder(c.args);
        ASSERT_EQ(result.status, 1) << c.cause;
        // The failure message is the last line, after any progress.
        const std::string printed = result.out.substr(0, result.out.size() - 1);
        // Progress ends in a carriage return and other lines in a newline, so the message starts
        // after the last of either. If there is none, find_last_of returns npos, and npos + 1
        // wraps to 0, which takes the whole text.
        const std::string message = printed.substr(printed.find_last_of("\n\r") + 1);
        std::vector<std::string> causes;
        for (const MessageRow& row : rows) {
            if (std::regex_match(message, row.message)) {
                causes.push_back(row.cause);
            }
        }
        // Exactly one row may match: none means the message is undocumented, and several mean the
        // table gives no clear cause. The `continue` also keeps causes[0] below from being read
        // when the list is empty.
        if (causes.size() != 1) {
            ADD_FAILURE() << causes.size() << " rows match " << message;
            continue;
        }
        EXPECT_NE(causes[0].find(c.cause), std::string::npos) << message << "\n" << causes[0];
    }
#endif
}

#ifndef ZTM_SANITIZED
// Runs the encoder through prlimit, which wants bytes, hence the shift by 20: 64 MiB becomes
// 67108864. The `--` ends prlimit's own options, so those of the encoder pass through untouched.
ProgramResult runUnderAddressLimit(uint64_t mebibytes, const std::vector<std::string>& encoderArgs)
{
    // A fixed stack limit fixes the address space every worker thread claims.
    std::vector<std::string> args = {"--as=" + std::to_string(mebibytes << 20), "--stack=8388608", "--",
                                     ZTMENCODE_PATH};
    args.insert(args.end(), encoderArgs.begin(), encoderArgs.end());
    return runProgram("/usr/bin/prlimit", args);
}

// The smallest limit, in whole MiB, under which the program starts and
// prints its version: from there on the encoder's own needs decide.
// Unused where its tests are skipped (Windows).
[[maybe_unused]] uint64_t smallestStartingLimit()
{
    // Tries one limit after another, so the result is less than 1 MiB above the real need, and the
    // test's out-of-memory run depends on that small margin. 0 means that no limit up to 1 GiB was
    // enough.
    for (uint64_t mebibytes = 1; mebibytes <= 1024; mebibytes++) {
        if (runUnderAddressLimit(mebibytes, {"-v"}).status == 0) {
            return mebibytes;
        }
    }
    return 0;
}
#endif

TEST(DriverRun, ShortageOfMemoryOrThreadsEndsWithAMessage)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no prlimit";
#else
#ifdef ZTM_SANITIZED
    GTEST_SKIP() << "sanitizers cannot run under a small address-space limit";
#else
    // Without the tool nothing could be started under a limit, so the test is skipped instead of
    // failing.
    if (!fs::exists("/usr/bin/prlimit")) {
        GTEST_SKIP() << "/usr/bin/prlimit is not installed";
    }
    // scripts/arm64.sh sets this when the tests run under qemu-user.
    if (std::getenv("ZTM_TEST_UNDER_QEMU") != nullptr) {
        GTEST_SKIP() << "qemu-user itself needs more address space to start (its translation buffer) than "
                        "the limits this test sets";
    }
    const uint64_t limit = smallestStartingLimit();
    ASSERT_GT(limit, 0u);
    const std::string dir = scratchDir();
    writeFile(dir + "/in.raw", rawFrames(1));

    // Less than a MiB to spare cannot hold the distance table of a few MiB.
    const ProgramResult noMemory = runUnderAddressLimit(limit, {"-l", "1", dir + "/in.raw", dir + "/out.ztm"});
    EXPECT_EQ(noMemory.status, 1);
    EXPECT_EQ(noMemory.out, "out of memory\n");

    // 32 threads claim 256 MiB of stacks: only a few of them fit.
    const ProgramResult noThreads =
        runUnderAddressLimit(limit + 64, {"-t", "32", "-l", "1", dir + "/in.raw", dir + "/out.ztm"});
    EXPECT_EQ(noThreads.status, 1);
    // The reason comes from the system and may differ, so any text up to the end of the line is
    // accepted. The progress line has no time because the frame was never finished.
    EXPECT_TRUE(std::regex_match(noThreads.out, std::regex("Image: 1 / 1\nfailed to start a worker thread: [^\n]+\n")))
        << noThreads.out;
#endif
#endif
}

// In-process: the driver's steps on sized state, with std::cout captured.
class DriverSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // State first: the settings that follow are globals shared with the encoder, and each test
        // starts from these values. A count of 0 asks for all frames from the start on, and
        // prepareRun replaces it with the real number.
        setUpState(imageWs);
        outputMode = outputSeq;
        startImage = 0;
        nrOfImagesToRender = 0;
        dir = scratchDir();
        fileNameIn = dir + "/in.raw";
        fileNameOut = dir + "/p";
        saved = std::cout.rdbuf(printed.rdbuf());
    }
    void TearDown() override
    {
        // `printed` is destroyed with the fixture, so std::cout must get its own buffer back first
        // or later output would go to a dead object.
        std::cout.rdbuf(saved);
    }

    std::string dir;
    std::ostringstream printed;
    std::streambuf* saved = nullptr;
};

TEST_F(DriverSteps, OpenInputCountsWholeFramesOnly)
{
    const struct {
        uint32_t frames, extra;
    } cases[] = {{0, 0}, {0, 36863}, {1, 0}, {10, 100}};
    for (const auto& c : cases) {
        writeFile(fileNameIn, rawFrames(c.frames, c.extra));
        std::ifstream input;
        // A value that no case expects, so the zero counts below prove that openInput really wrote
        // its result.
        uint32_t framesInFile = 12345;
        EXPECT_TRUE(openInput(input, framesInFile));
        EXPECT_EQ(framesInFile, c.frames) << c.extra;
    }
}

TEST_F(DriverSteps, OpenInputRefusesWhatIsNotAFileOfFrames)
{
    fs::create_directory(dir + "/folder");
    for (const std::string& path : {dir + "/missing.raw", dir + "/folder"}) {
        fileNameIn = path;
        std::ifstream input;
        uint32_t framesInFile = 0;
        EXPECT_FALSE(openInput(input, framesInFile)) << path;
    }
}

TEST_F(DriverSteps, ShortFrameReadIsAFailure)
{
    // The input shrinks after its frames were counted.
    writeFile(fileNameIn, rawFrames(2));
    std::ifstream input;
    // prepareRun opens the file and sets the number of images while both frames are still present;
    // shrinking the file before this call would just give a smaller count.
    ASSERT_TRUE(prepareRun(input));
    ASSERT_EQ(nrOfImagesToRender, 2u);
    fs::resize_file(fileNameIn, wsFrameBytes + 100);
    // One whole frame and 100 bytes are left, so the first read succeeds and the second falls
    // short.
    EXPECT_TRUE(readFrame(input));
    EXPECT_FALSE(readFrame(input));

    std::ifstream again;
    writeFile(fileNameIn, rawFrames(2));
    ASSERT_TRUE(prepareRun(again));
    fs::resize_file(fileNameIn, 100);
    // Drops what has been printed so far, so the comparison sees the output of encodeFrames alone.
    printed.str("");
    EXPECT_EQ(encodeFrames(again), 1);
    // The two numbers differ on purpose: progress counts from 1, while the failure names the frame
    // by its index from 0.
    EXPECT_EQ(printed.str(), "Image: 1 / 2\nfailed to read frame 0 of " + fileNameIn + "\n");
    EXPECT_FALSE(fs::exists(fileNameOut + "000000.tga"));
}

TEST_F(DriverSteps, StartOffsetBeyondFourGiB)
{
    // Frame 116509 is the first to start past 4 GiB; a sparse file holds it.
    const uint32_t start = 116509;
    // 116509 * 36864 = 4294987776, which is 20480 more than 2^32. An offset cut to 32 bits would
    // land at byte 20480, inside the empty stretch, and read zeros instead of the pattern.
    const uint64_t offset = static_cast<uint64_t>(start) * wsFrameBytes;
    ASSERT_GT(offset, uint64_t{1} << 32);
    const std::vector<uint8_t> frame = rawFrames(4);
    const std::vector<uint8_t> last(frame.begin() + 3 * wsFrameBytes, frame.end());
    {
        std::ofstream out(fileNameIn, std::ios::binary);
    }
    // Extends the empty file without writing data, so on file systems with sparse files the gap
    // takes almost no disk space.
    fs::resize_file(fileNameIn, offset);
    {
        // Append mode puts the frame at the end of the gap; opening without it would empty the
        // file again.
        std::ofstream out(fileNameIn, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(last.data()), static_cast<std::streamsize>(last.size()));
    }
    startImage = start;
    std::ifstream input;
    const bool prepared = prepareRun(input);
    const bool read = prepared && readFrame(input);
    // The results are kept and the file is closed and removed before the first ASSERT, since a
    // failing one leaves the test at once and would leave a file of over 4 GiB behind.
    const std::vector<uint8_t> got = imageIn;
    input.close();
    fs::remove(fileNameIn);

    ASSERT_TRUE(prepared) << printed.str();
    EXPECT_EQ(nrOfImagesToRender, 1u);
    ASSERT_TRUE(read);
    EXPECT_TRUE(got == last);
}

}  // namespace
