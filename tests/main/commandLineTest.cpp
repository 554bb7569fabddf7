/*
 * Tests the encoder's command line at three depths. The first table runs the whole program through
 * runEncoder and compares exit status, standard output and standard error; its input path names a
 * file that is not there, so a command line that passes every check still stops before encoding.
 * The second table calls parseCommandLine inside the test process and reads the global settings it
 * leaves behind. The last test takes the conversion of a number's text by itself, toSetting, to
 * the edges of 32 bits.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "main/commandLine.h"
#include "support/testSupport.h"

namespace {

// The usage screen as the help texts read, each printed with a line break.
std::string usageScreen()
{
    const std::vector<std::string> helpTexts = {
        "USAGE: ztmencode [options] inFile outFile\nOptions:",
        "  -h\n  --help\n          Print usage and exit\n",
        "  -v\n  --version\n          Print program version info and exit\n",
        "  -o <mode>\n  --output <mode>\n          Output modes:\n          ztm = ZX81 ZTM file (default)\n"
        "          seq = automatically numbered TGA files\n",
        "  -i <mode>\n  --image <mode>\n          Image modes:\n          ws = widescreen (default)\n"
        "          fs = fullscreen\n",
        "  -d <mode>\n  --dither <mode>\n          Dither modes:\n          bayer8 = Ordered Bayer 8x8 (default)\n"
        "          bayer4 = Ordered Bayer 4x4\n          simple = 50% cut-off mode\n",
        "  -t <num>\n  --threads <num>\n          Number of threads to use\n          1 to 32, default is 1\n",
        "  -s <num>\n  --start <num>\n          Which frame to start on\n          Default is the first frame\n",
        "  -f <num>\n  --frames <num>\n          Number of frames to encode\n          Default is to the last frame\n",
        "  -l <num>\n  --loops <num>\n          Number of optimization loops\n          1 to 30, default is 5\n",
        "inFile:\n          Full path to the file to encode.\n          Requires a raw 8-bit greyscale video file\n"
        "          at 256x192 or 256x144 pixels.\n\noutFile:\n          Full path and filename.",
    };
    // The option texts already end in a line break, so the one added here leaves a blank line
    // after each option. The first text has no break of its own, so -h follows directly under
    // "Options:".
    std::string screen;
    for (const std::string& text : helpTexts) {
        screen += text + "\n";
    }
    return screen;
}

// The name is given as the parser reports it: the bare letter for a short option, as in t, but
// with its dashes for a long one, as in --threads. The same message covers a word that is no
// number, an empty word and an option with nothing after it. It goes to standard error, while the
// usage screen goes to standard output.
std::string numericError(const std::string& name)
{
    return "Option '" + name + "' requires a numeric argument\n";
}

// The counterpart for options that take a mode word. A word that is present but unknown does not
// get this message; it passes the parser and is refused later, as in "Wrong output mode" on
// standard output.
std::string nonEmptyError(const std::string& name)
{
    return "Option '" + name + "' requires a non-empty argument\n";
}

// Stands for a missing input path in the argument lists below; a run that
// gets past every check then stops at the input with this message.
const std::string IN = "<in>";
// Replaced by a path in the test's scratch directory, where no file may exist after the run.
const std::string OUT = "<out>";
// This and the next are found in the expected output and replaced when the test runs. The second
// cannot be a fixed text, because the message contains the path of the scratch directory.
const std::string USAGE = "<usage>";
const std::string NOT_OPENED = "<failed to open in>";

// Both texts are compared in full with what the program printed, so an empty one demands that the
// stream stayed silent.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// GoogleTest prints a parameter with this operator and would otherwise show its raw bytes. It has
// to be in the namespace of the type to be found.
std::ostream& operator<<(std::ostream& os, const CommandLineCase& c)
{
    return os << c.name;
}

// The rows fix the order of the checks. A malformed argument wins over help, and help wins over
// wrong values; then come output, image, dither, threads and loops, and the number of files last.
// When an option is repeated, its first value counts, even a wrong one. An unknown option is
// dropped but the word after it stays: "--thread 8" leaves 8 as the only file, hence "Missing
// outFile", and with two real files it makes three, which gives the usage screen with status 1.
const CommandLineCase commandLineCases[] = {
    {"NoArguments", {}, 0, USAGE, ""},
    {"HelpBeforeWrongMode", {"-h", "-o", "ZTM", IN, OUT}, 0, USAGE, ""},
    {"HelpAfterWrongSettings", {"-t", "0", "-o", "x", "--help"}, 0, USAGE, ""},
    {"ParseErrorBeforeHelp", {"-h", "-t", "x"}, 1, USAGE, numericError("t")},
    {"GroupedHelpAndVersion", {"-hv"}, 0, USAGE, ""},
    {"ThreadsZero", {"-t", "0", IN, OUT}, 1, "Wrong number of threads\n", ""},
    {"Threads33", {"-t", "33", IN, OUT}, 1, "Wrong number of threads\n", ""},
    {"ThreadsMinusOne", {"-t", "-1", IN, OUT}, 1, "Wrong number of threads\n", ""},
    {"Threads32", {"-t", "32", IN, OUT}, 1, NOT_OPENED, ""},
    {"ThreadsPlus32", {"-t", "+32", IN, OUT}, 1, NOT_OPENED, ""},
    {"ThreadsAttached", {"-t32", IN, OUT}, 1, NOT_OPENED, ""},
    {"ThreadsTrailingLetter", {"-t", "4x", IN, OUT}, 1, USAGE, numericError("t")},
    {"ThreadsTrailingBlank", {"-t", "4 ", IN, OUT}, 1, USAGE, numericError("t")},
    {"ThreadsEmpty", {"-t", "", IN, OUT}, 1, USAGE, numericError("t")},
    {"ThreadsLastWord", {"-o", "seq", "-t"}, 1, USAGE, numericError("t")},
    {"ThreadsLongWithEquals", {"--threads=x", IN, OUT}, 1, USAGE, numericError("--threads")},
    {"ThreadsLongLastWord", {"--threads"}, 1, USAGE, numericError("--threads")},
    {"StartNotANumber", {"-s", "1.5", IN, OUT}, 1, USAGE, numericError("s")},
    {"FramesInGroup", {"-hf", "x"}, 1, USAGE, numericError("f")},
    {"LoopsLong", {"--loops", "five", IN, OUT}, 1, USAGE, numericError("--loops")},
    {"OutputEmpty", {"-o", "", IN, OUT}, 1, USAGE, nonEmptyError("o")},
    {"OutputLongEmpty", {"--output=", IN, OUT}, 1, USAGE, nonEmptyError("--output")},
    {"ImageEmpty", {"--image", "", IN, OUT}, 1, USAGE, nonEmptyError("--image")},
    {"DitherLastWord", {"-d"}, 1, USAGE, nonEmptyError("d")},
    {"FirstIllegalArgumentOnly", {"-t", "x", "-o", "", IN, OUT}, 1, USAGE, numericError("t")},
    {"ThreadsLongEquals8", {"--threads=8", IN, OUT}, 1, NOT_OPENED, ""},
    {"ThreadsLongSpace8", {"--threads", "8", IN, OUT}, 1, NOT_OPENED, ""},
    {"UnknownLongOptionLeavesItsWord", {"--thread", "8"}, 1, "Missing outFile\n", ""},
    {"UnknownLongOptionWordIsAFile", {"--thread", "8", IN, OUT}, 1, USAGE, ""},
    {"UnknownShortOptionIgnored", {"-x", IN, OUT}, 1, NOT_OPENED, ""},
    {"FirstThreadCountWins", {"-t", "2", "-t", "40", IN, OUT}, 1, NOT_OPENED, ""},
    {"FirstWrongThreadCountWins", {"-t", "40", "-t", "2", IN, OUT}, 1, "Wrong number of threads\n", ""},
    {"Loops30", {"-l", "30", IN, OUT}, 1, NOT_OPENED, ""},
    {"Loops31", {"-l", "31", IN, OUT}, 1, "Wrong number of loops\n", ""},
    {"LoopsZero", {"-l", "0", IN, OUT}, 1, "Wrong number of loops\n", ""},
    {"OptionAfterFilesIsAFile", {IN, OUT, "-t", "4"}, 1, USAGE, ""},
    {"DoubleDashBeforeDashName", {"--", "-missing-input.raw", OUT}, 1, "failed to open -missing-input.raw\n", ""},
    {"OutputUpperCase", {"-o", "ZTM", IN, OUT}, 1, "Wrong output mode\n", ""},
    {"OutputTrailingBlank", {"-o", "ztm ", IN, OUT}, 1, "Wrong output mode\n", ""},
    {"ImageUpperCase", {"-i", "WS", IN, OUT}, 1, "Wrong image mode\n", ""},
    {"DitherCapitalised", {"-d", "Bayer8", IN, OUT}, 1, "Wrong dither mode\n", ""},
    {"WrongOutputReportedFirst", {"-l", "31", "-t", "0", "-d", "x", "-i", "x", "-o", "x"}, 1, "Wrong output mode\n", ""},
    {"WrongImageReportedNext", {"-l", "31", "-t", "0", "-d", "x", "-i", "x"}, 1, "Wrong image mode\n", ""},
    {"WrongDitherReportedNext", {"-l", "31", "-t", "0", "-d", "x"}, 1, "Wrong dither mode\n", ""},
    {"WrongThreadsReportedNext", {"-l", "31", "-t", "0"}, 1, "Wrong number of threads\n", ""},
    {"WrongLoopsBeforeFiles", {"-l", "31"}, 1, "Wrong number of loops\n", ""},
    {"MissingOutFile", {IN}, 1, "Missing outFile\n", ""},
    {"MissingBothFiles", {"-t", "2"}, 1, "Missing inFile and outFile\n", ""},
    {"ThreeFiles", {IN, OUT, "third"}, 1, USAGE, ""},
    {"ThreadsBeyond32Bits", {"-t", "4294967297", IN, OUT}, 1, "Wrong number of threads\n", ""},
    {"ThreadsFarBelow32Bits", {"-t", "-4294967295", IN, OUT}, 1, "Wrong number of threads\n", ""},
    {"ThreadsBeyond64Bits", {"-t", "99999999999999999999", IN, OUT}, 1, "Wrong number of threads\n", ""},
    {"LoopsBeyond32Bits", {"-l", "4294967301", IN, OUT}, 1, "Wrong number of loops\n", ""},
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, StatusAndBothStreams)
{
    const CommandLineCase& c = GetParam();
    const std::string dir = scratchDir();
    // Only the path is made, not the file, so accepted command lines end with the message about
    // opening it.
    const std::string in = dir + "/missing.raw";
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        // Only a word equal to a placeholder is replaced; others, such as -t32 or the empty word,
        // reach the program unchanged.
        args.push_back(arg == IN ? in : arg == OUT ? dir + "/out.ztm" : arg);
    }
    std::string out = c.out;
    if (out == USAGE) {
        out = usageScreen();
    } else if (out == NOT_OPENED) {
        out = "failed to open " + in + "\n";
    }

    const ProgramResult result = runEncoder(args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, c.err);
    // Holds for accepted command lines too: a run that cannot open its input must not leave an
    // output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.ztm"));
}

// The row's name becomes part of the test's name, so names must be unique within the table and
// hold no blanks or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(commandLineCases),
                         [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

// Status 0 is expected although the second command line has a wrong output mode and a wrong thread
// count: like help, the version is answered before values are checked.
TEST(CommandLineVersion, VersionTextWinsOverWrongSettings)
{
    // The build's date and time vary, so their form is matched instead of a fixed text. A day
    // below 10 is padded with a blank, as __DATE__ writes it, which gives two blanks after the
    // month. The whole output must match, so extra text fails.
    const std::regex versionText(
        "ztmencode version 0\\.3\n"
        "built (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) [0-9]{4} "
        "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-v"},
                                                 std::vector<std::string>{"--version", "-o", "ZTM", "-t", "0"}}) {
        const ProgramResult result = runEncoder(args);
        EXPECT_EQ(result.status, 0) << args[0];
        EXPECT_TRUE(std::regex_match(result.out, versionText)) << result.out;
        EXPECT_EQ(result.err, "");
    }
}

// The settings a command line leaves behind, read in-process.
struct Settings {
    // The rows fill these fields by position, so their order must stay as it is: output, image,
    // dither, threads, start, frames, loops, then the two file names.
    int32_t output, image;
    ditherMode_e dither;
    uint32_t threads, start, frames, loops;
    std::string in, out;
};

struct SettingsCase {
    const char* name;
    std::vector<std::string> args;
    Settings expected;
};

std::ostream& operator<<(std::ostream& os, const SettingsCase& c)
{
    return os << c.name;
}

// The first row holds the defaults that the other rows repeat for settings they do not give.
// Negative numbers are kept modulo 2^32, so a start of -3 is stored as 4294967296 - 3 =
// 4294967293. Numbers too large stop at 4294967295. In the row with unknown options, --thread is
// dropped and its 8 becomes the input file, so the thread count stays 1 and "a" becomes the output
// file.
const SettingsCase settingsCases[] = {
    {"Defaults", {"a", "b"}, {outputZtm, imageWs, bayer8, 1, 0, 0, 5, "a", "b"}},
    {"ShortAttached",
     {"-oseq", "-ifs", "-dsimple", "-t4", "-s10", "-f3", "-l30", "a", "b"},
     {outputSeq, imageFs, simple, 4, 10, 3, 30, "a", "b"}},
    {"ShortSeparate",
     {"-o", "ztm", "-i", "ws", "-d", "bayer4", "-t", "32", "-s", "0", "-f", "1", "-l", "1", "a", "b"},
     {outputZtm, imageWs, bayer4, 32, 0, 1, 1, "a", "b"}},
    {"LongForms",
     {"--output=seq", "--image", "fs", "--dither=bayer8", "--threads=8", "--start", "7", "--frames=2", "--loops", "9",
      "a", "b"},
     {outputSeq, imageFs, bayer8, 8, 7, 2, 9, "a", "b"}},
    {"ThreadsLongSpace", {"--threads", "8", "a", "b"}, {outputZtm, imageWs, bayer8, 8, 0, 0, 5, "a", "b"}},
    {"FirstOccurrenceWins", {"-t", "2", "-t", "4", "-o", "seq", "-o", "ztm", "a", "b"},
     {outputSeq, imageWs, bayer8, 2, 0, 0, 5, "a", "b"}},
    {"SignsAndLeadingBlanks", {"-t", " 4", "-l", "+7", "a", "b"}, {outputZtm, imageWs, bayer8, 4, 0, 0, 7, "a", "b"}},
    {"NegativeStartAndFrames", {"-s", "-3", "-f", "-1", "a", "b"},
     {outputZtm, imageWs, bayer8, 1, 4294967293u, 4294967295u, 5, "a", "b"}},
    {"HugeStartAndFramesSaturate", {"-s", "4294967297", "-f", "99999999999999999999", "a", "b"},
     {outputZtm, imageWs, bayer8, 1, 4294967295u, 4294967295u, 5, "a", "b"}},
    {"DoubleDash", {"-t", "3", "--", "-name", "b"}, {outputZtm, imageWs, bayer8, 3, 0, 0, 5, "-name", "b"}},
    {"UnknownOptionsIgnored", {"-x", "--thread", "8", "a"}, {outputZtm, imageWs, bayer8, 1, 0, 0, 5, "8", "a"}},
    {"SingleDashIsAFile", {"-", "b"}, {outputZtm, imageWs, bayer8, 1, 0, 0, 5, "-", "b"}},
};

class CommandLineSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(CommandLineSettings, StoredAsGiven)
{
    const SettingsCase& c = GetParam();
    // The parser gets the program's name as word 0, as main does; the case's arguments start at
    // word 1.
    std::vector<std::string> words = {"ztmencode"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so they are taken only once that vector is
    // complete: adding a word later could move the strings and leave them dangling.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // Ends the array with a null pointer, as for main. It is not counted in the number of words
    // passed below.
    argv.push_back(nullptr);
    // Leftovers of another case must not pass for this one's result.
    outputMode = imageMode = 0;
    // No row expects 12345, so even the defaults, such as 1 thread and 5 loops, pass only if the
    // parser writes them.
    nrOfThreads = startImage = nrOfImagesToRender = nrOfKMeanLoops = 12345;
    fileNameIn = fileNameOut = "";

    std::ostringstream printed;
    // Standard output is caught to show that an accepted command line prints nothing. The old
    // buffer is put back before the first assertion, since a failing ASSERT leaves the function at
    // once and std::cout would keep pointing to a buffer that is gone.
    std::streambuf* saved = std::cout.rdbuf(printed.rdbuf());
    const int status = parseCommandLine(static_cast<int>(words.size()), argv.data());
    std::cout.rdbuf(saved);

    // The settings are compared only for an accepted command line; otherwise the caught text tells
    // why it was refused.
    ASSERT_EQ(status, commandLineAccepted) << printed.str();
    EXPECT_EQ(printed.str(), "");
    const Settings& e = c.expected;
    EXPECT_EQ(outputMode, e.output);
    EXPECT_EQ(imageMode, e.image);
    EXPECT_EQ(ditherMode, e.dither);
    EXPECT_EQ(nrOfThreads, e.threads);
    EXPECT_EQ(startImage, e.start);
    EXPECT_EQ(nrOfImagesToRender, e.frames);
    EXPECT_EQ(nrOfKMeanLoops, e.loops);
    EXPECT_EQ(fileNameIn, e.in);
    EXPECT_EQ(fileNameOut, e.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineSettings, ::testing::ValuesIn(settingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// Saturating keeps huge numbers from passing as small ones. Cut to 32 bits, 4294967297 would
// become 1, a valid thread count; held at 4294967295 it is above 32 and refused, as the first
// table expects.
TEST(CommandLineToSetting, SaturatesBeyond32Bits)
{
    // The two ends differ: upwards the limit is the largest unsigned value, 4294967295, but
    // downwards it is the smallest signed one, -2147483648, which reads as 2147483648 when
    // unsigned. So -2147483649 gives the same value as -2147483648, and -4294967295 does not wrap
    // round to 1.
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"0", 0u},
        {"  +7", 7u},
        {"-1", 4294967295u},
        {"3000000000", 3000000000u},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"4294967297", 4294967295u},
        {"99999999999999999999", 4294967295u},
        {"-2147483648", 2147483648u},
        {"-2147483649", 2147483648u},
        {"-4294967295", 2147483648u},
        {"-99999999999999999999", 2147483648u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toSetting(c.text), c.value) << c.text;
    }
}

}  // namespace
