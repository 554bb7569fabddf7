// ztmdecode's command line, run as a program.
#include <gtest/gtest.h>

#include <filesystem>

#include "decodeTestSupport.h"

namespace {

// Compared as a prefix only; the rest of the screen is taken from the program's own --help output.
const std::string usageFirstLine = "USAGE: ztmdecode [options] inFile outFile\nOptions:\n";

// Stands for the whole usage screen in the expected output.
const std::string usage = "<usage>";

// Replaces the first placeholder only, and returns text without one unchanged. "Unknown option
// '-x'\n<usage>" becomes the message followed by the real screen, while "Missing inFile\n" stays
// as it is.
std::string withUsage(const std::string& expected, const std::string& screen)
{
    std::string text = expected;
    const size_t at = text.find(usage);
    if (at != std::string::npos) {
        text.replace(at, usage.size(), screen);
    }
    return text;
}

// Both streams are compared in full after the placeholder is filled in, so a stray extra line on
// either one fails the case. An empty string means that nothing may be printed there.
struct CommandCase {
    std::vector<std::string> args;
    int status;
    std::string out;  // the whole of standard output
    std::string err;  // the whole of standard error
};

TEST(DecodeCommandLineTest, UsageMessagesAndStatus)
{
    // The real screen is fetched once and serves as the expected text for the usage cases. The
    // prefix check has to be fatal: with an empty screen, those cases would accept a program that
    // prints no usage at all.
    const std::string screen = runDecoder({"--help"}).out;
    ASSERT_EQ(screen.rfind(usageFirstLine, 0), 0u) << screen;
    // Several rows fix which complaint wins when more than one applies. -h beats a bad mode value
    // ("-h -o gif" exits with 0) but not an option lacking its argument ("-h -i" exits with 1),
    // and a bad output mode is reported before a bad image mode. With --check a single file name
    // is expected, so "a b --check" has one too many.
    const std::vector<CommandCase> cases = {
        {{"-h"}, 0, usage, ""},
        {{"--help"}, 0, usage, ""},
        {{"-h", "-o", "gif", "a", "b"}, 0, usage, ""},
        {{"-hv"}, 0, usage, ""},
        // Everything else goes to standard error: the pictures may be on
        // standard output.
        {{}, 1, "", usage},
        {{"-o"}, 1, "", "Option 'o' requires a non-empty argument\n" + usage},
        {{"--image=", "a", "b"}, 1, "", "Option '--image' requires a non-empty argument\n" + usage},
        {{"-h", "-i"}, 1, "", "Option 'i' requires a non-empty argument\n" + usage},
        {{"-o", "TGA", "a", "b"}, 1, "", "Wrong output mode\n"},
        {{"-o", "seq", "a", "b"}, 1, "", "Wrong output mode\n"},
        {{"-i", "ws ", "a", "b"}, 1, "", "Wrong image mode\n"},
        {{"-o", "raw", "-i", "xs", "a", "-"}, 1, "", "Wrong image mode\n"},
        {{"-o", "gif", "-i", "xs", "a", "b"}, 1, "", "Wrong output mode\n"},
        {{"a"}, 1, "", "Missing outFile\n"},
        {{"-i", "fs"}, 1, "", "Missing inFile and outFile\n"},
        {{"--check"}, 1, "", "Missing inFile\n"},
        {{"a", "b", "c"}, 1, "", usage},
        {{"-o", "raw", "a", "-", "c"}, 1, "", usage},
        {{"a", "b", "--check"}, 1, "", usage},
        {{"a", "-"}, 1, "", "Standard output (-) takes raw frames only: use -o raw\n"},
        // Unknown options are refused, named as written, before anything
        // else is looked at.
        {{"--chek", "a"}, 1, "", "Unknown option '--chek'\n" + usage},
        {{"--chek=1", "a"}, 1, "", "Unknown option '--chek'\n" + usage},
        {{"-x", "a", "b"}, 1, "", "Unknown option '-x'\n" + usage},
        {{"-cx", "a"}, 1, "", "Unknown option '-x'\n" + usage},
        {{"-h", "--verbose"}, 1, "", "Unknown option '--verbose'\n" + usage},
        {{"-o", "gif", "--outptu", "raw", "a", "b"}, 1, "", "Unknown option '--outptu'\n" + usage},
    };
    for (const CommandCase& c : cases) {
        std::string line;
        // Brackets keep argument borders and trailing spaces visible in a failure: the row with
        // "ws " shows as [-i][ws ][a][b].
        for (const std::string& arg : c.args) {
            line += "[" + arg + "]";
        }
        SCOPED_TRACE(line);
        const ProgramResult result = runDecoder(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, withUsage(c.out, screen));
        EXPECT_EQ(result.err, withUsage(c.err, screen));
    }
}

TEST(DecodeCommandLineTest, UsageScreenListsEveryOption)
{
    const ProgramResult result = runDecoder({"--help"});
    // Each piece is searched for separately, so the order of the options on the screen is free. A
    // piece with both spellings does require the short form on the line directly before the long
    // one.
    for (const char* line : {"  -h\n  --help\n", "  -v\n  --version\n", "  -o <mode>\n  --output <mode>\n",
                             "tga = automatically numbered TGA files (default)\n", "raw = 8-bit greyscale",
                             "  -i <mode>\n  --image <mode>\n", "ws = widescreen (default)\n", "fs = fullscreen\n",
                             "  -c\n  --check\n", "inFile:\n", "outFile:\n", "- is standard output"}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line;
    }
}

TEST(DecodeCommandLineTest, VersionText)
{
    for (const char* option : {"-v", "--version"}) {
        // The invalid mode "gif" is there on purpose: asking for the version must succeed before
        // mode values are judged.
        const ProgramResult result = runDecoder({option, "-o", "gif"});
        EXPECT_EQ(result.status, 0);
        // The version macro is joined to its neighbours as adjacent string literals, so it must
        // itself expand to a string literal. rfind with position 0 matches at the very start only.
        EXPECT_EQ(result.out.rfind("ztmdecode version " ZTM_PROJECT_VERSION "\n", 0), 0u) << result.out;
        EXPECT_NE(result.out.find("\nbuilt "), std::string::npos) << result.out;
    }
}

TEST(DecodeCommandLineTest, RejectedCommandLineTouchesNoFile)
{
    const std::string dir = scratchDir();
    // The input really exists, so the refusal can't be put down to a missing file.
    writeFile(dir + "/in.ztm", plainStream(true, 1));
    // The first is a bad image mode attached to its option letter, the other two are unknown
    // options.
    for (const char* option : {"-ixs", "--chek", "-x"}) {
        const ProgramResult result = runDecoder({option, dir + "/in.ztm", dir + "/out"});
        EXPECT_EQ(result.status, 1) << option;
        // With no -o given the output would be numbered TGA files, so this is the name looked for.
        EXPECT_FALSE(std::filesystem::exists(dir + "/out000000.tga")) << option;
    }
}

TEST(DecodeCommandLineTest, OptionsTakeBothForms)
{
    // fs stream of one frame: accepted with every spelling of -i fs.
    const std::string dir = scratchDir();
    writeFile(dir + "/in.ztm", plainStream(false, 1));
    // Only the first entry spells out its type; the element type of the list is deduced from it,
    // and the bare braces convert to that.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-i", "fs"}, {"-ifs"}, {"--image=fs"}, {"--image", "fs"}}) {
        std::vector<std::string> args = options;
        // -c needs no output file, so the exit status alone tells whether the spelling was
        // accepted.
        args.insert(args.end(), {"-c", dir + "/in.ztm"});
        const ProgramResult result = runDecoder(args);
        EXPECT_EQ(result.status, 0) << options[0] << result.out;
    }
}

}  // namespace
