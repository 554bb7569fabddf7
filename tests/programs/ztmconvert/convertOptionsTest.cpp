/*
 * Checks how parseConvertOptions turns a command line into a status, a set of options and text on
 * two streams, without converting a video. The tests hand word lists to parse, which lays them out
 * as main would receive them, gives the parser string streams to write to, and returns status,
 * options and both texts together. One test reads back the values of an accepted line and the
 * defaults, one runs a table of refused lines, and one covers help, version and an empty line.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "convertOptions.h"

namespace {

// What one parser run left behind. status has no initial value and means something only once parse
// has assigned it.
struct Parsed {
    int status;
    ConvertOptions options;
    std::string out;
    std::string err;
};

// Takes the words by value: the program name goes in front of them, and the parser gets writable
// pointers into these copies, which live until the function returns.
Parsed parse(std::vector<std::string> words)
{
    // This has to come before the pointers are collected, since inserting at the front moves the
    // strings and would leave earlier pointers stale.
    words.insert(words.begin(), "ztmconvert");
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // As in main, argv ends with a null pointer that argc does not count, so the size passed below
    // is that of words, not of argv.
    argv.push_back(nullptr);
    Parsed parsed;
    std::ostringstream out;
    std::ostringstream err;
    parsed.status = parseConvertOptions(static_cast<int>(words.size()), argv.data(), parsed.options, out, err);
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

}  // namespace

TEST(ConvertOptions, AcceptedCommandLine)
{
    // The input stands before the options and the output after them, so file names and options may
    // be mixed. The value of --fit is joined with an equals sign, the others follow as separate
    // words.
    const Parsed p = parse({"clip.mp4", "-i", "fs", "--fit=pad", "-r", "12.5", "--from", "1:30", "--duration", "10",
                            "-f", "250", "--gamma", "1.4", "-o", "seq", "-d", "simple", "-t", "2", "-l", "7", "-q",
                            "pics/p"});
    // Stops the test on refusal, with the parser's message, as the option values would then prove
    // nothing.
    ASSERT_EQ(p.status, convertAccepted) << p.err;
    EXPECT_EQ(p.options.input, "clip.mp4");
    EXPECT_EQ(p.options.output, "pics/p");
    EXPECT_EQ(p.options.conversion.image, ImageChoice::fs);
    EXPECT_EQ(p.options.conversion.fit, Fit::pad);
    // Compares 12.5 as the fraction 25/2 by cross-multiplying, so an unreduced 125/10 would pass
    // as well.
    EXPECT_EQ(p.options.conversion.rateNum * 2, p.options.conversion.rateDen * 25);
    // Times are kept in microseconds: 1:30 is 90 seconds, or 90 * 1000000.
    EXPECT_EQ(p.options.conversion.fromUs, 90000000);
    EXPECT_EQ(p.options.conversion.durationUs, 10000000);
    EXPECT_EQ(p.options.conversion.frames, 250u);
    EXPECT_DOUBLE_EQ(p.options.conversion.gamma, 1.4);
    EXPECT_EQ(p.options.conversion.outputMode, outputSeq);
    EXPECT_EQ(p.options.conversion.dither, simple);
    EXPECT_EQ(p.options.conversion.threads, 2u);
    EXPECT_EQ(p.options.conversion.loops, 7u);
    EXPECT_TRUE(p.options.quiet);

    // A lone dash counts as a file name, not as an option.
    const Parsed defaults = parse({"-", "out.ztm"});
    ASSERT_EQ(defaults.status, convertAccepted);
    EXPECT_EQ(defaults.options.input, "-");
    EXPECT_EQ(defaults.options.conversion.image, ImageChoice::automatic);
    EXPECT_EQ(defaults.options.conversion.fit, Fit::crop);
    // Neither value can be typed in: a rate of 0 is refused in the table below. So 0 and -1 show
    // that no rate and no start time were given.
    EXPECT_EQ(defaults.options.conversion.rateNum, 0);
    EXPECT_EQ(defaults.options.conversion.fromUs, -1);
    EXPECT_EQ(defaults.options.conversion.outputMode, outputZtm);
}

TEST(ConvertOptions, RefusedCommandLines)
{
    struct Case {
        std::vector<std::string> words;
        // Only a part of the expected text; some rows leave out the value or the list of choices.
        const char* message;
    };
    // Several rows sit just outside a limit: 0 and 33 threads for a range of 1 to 32, and
    // 4294967296 frames, one more than 32 unsigned bits can hold. The row with -2 also shows that
    // a word after --duration is read as its value even with a leading dash.
    const Case cases[] = {
        {{"-i", "wide", "a.mp4", "b.ztm"}, "unknown image mode 'wide' (ws, fs or auto)"},
        {{"-i", "WS", "a.mp4", "b.ztm"}, "unknown image mode 'WS'"},
        {{"--fit", "zoom", "a.mp4", "b.ztm"}, "unknown fit 'zoom'"},
        {{"-o", "gif", "a.mp4", "b.ztm"}, "unknown output mode 'gif'"},
        {{"-d", "floyd", "a.mp4", "b.ztm"}, "unknown dither mode 'floyd'"},
        {{"--tone", "gamma", "a.mp4", "b.ztm"}, "unknown tone 'gamma' (recipe, linear or auto)"},
        {{"-r", "0", "a.mp4", "b.ztm"}, "malformed frame rate '0'"},
        {{"--from", "1:xx", "a.mp4", "b.ztm"}, "malformed time '1:xx' for --from"},
        {{"--duration", "-2", "a.mp4", "b.ztm"}, "malformed time '-2' for --duration"},
        {{"--duration", "0", "a.mp4", "b.ztm"}, "--duration must be above zero"},
        {{"-f", "ten", "a.mp4", "b.ztm"}, "malformed frame count 'ten'"},
        {{"-f", "4294967296", "a.mp4", "b.ztm"}, "malformed frame count"},
        {{"-t", "33", "a.mp4", "b.ztm"}, "wrong number of threads '33' (1 to 32)"},
        {{"-t", "0", "a.mp4", "b.ztm"}, "wrong number of threads"},
        {{"-l", "31", "a.mp4", "b.ztm"}, "wrong number of loops"},
        {{"--brightness", "2", "a.mp4", "b.ztm"}, "wrong value '2' for --brightness (-1 to 1)"},
        {{"--gamma", "0.01", "a.mp4", "b.ztm"}, "for --gamma (0.1 to 10)"},
        {{"--contrast", "x", "a.mp4", "b.ztm"}, "for --contrast"},
        {{"--chek", "a.mp4", "b.ztm"}, "unknown option '--chek'"},
        {{"-x", "a.mp4", "b.ztm"}, "unknown option '-x'"},
        {{"a.mp4"}, "give an input and an output file"},
        {{"a.mp4", "b.ztm", "c.ztm"}, "too many file names"},
        {{"a.mp4", "b.ztm", "--fps"}, "option '--fps' needs a value"},
        {{"--preview", "look.avi", "a.mp4", "b.ztm"}, "--preview 'look.avi': the file name must end in .gif, .mp4, .webm or .mkv"},
        {{"--preview", "look.gif", "--preview-scale", "9", "a.mp4", "b.ztm"}, "wrong preview scale '9' (1 to 8)"},
        {{"--preview", "look.gif", "--preview-scale", "0", "a.mp4", "b.ztm"}, "wrong preview scale '0'"},
        {{"--side-by-side", "a.mp4", "b.ztm"}, "--side-by-side needs --preview"},
        {{"--preview-scale", "2", "a.mp4", "b.ztm"}, "--preview-scale needs --preview"},
        {{"--preview", "look.png", "a.mp4", "b.ztm"}, "--preview 'look.png': a picture needs --at <time>"},
        {{"--at", "2", "a.mp4"}, "--at writes one picture: give it --preview with a .png name"},
        {{"--at", "2", "--preview", "look.gif", "a.mp4"}, "give it --preview with a .png name"},
        {{"--at", "2", "--from", "1", "--preview", "look.png", "a.mp4"}, "it does not go with --from"},
        {{"--at", "soon", "--preview", "look.png", "a.mp4"}, "malformed time 'soon' for --at"},
        {{"--at", "2", "--preview", "look.png", "a.mp4", "b.ztm"}, "with --at, give the input only"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.words);
        EXPECT_EQ(p.status, 1) << c.message;
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // when the prefix is there and npos otherwise.
        EXPECT_EQ(p.err.rfind("ztmconvert: ", 0), 0u) << p.err;
        EXPECT_NE(p.err.find(c.message), std::string::npos) << "expected '" << c.message << "' in: " << p.err;
        EXPECT_EQ(p.out, "") << c.message;
    }
}

TEST(ConvertOptions, HelpVersionAndNoArguments)
{
    const Parsed help = parse({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: ztmconvert [options] input output"), std::string::npos);
    const Parsed version = parse({"-v"});
    EXPECT_EQ(version.status, 0);
    // The version macro is a string literal joined to its neighbours at compile time, and the
    // comparison covers the whole output.
    EXPECT_EQ(version.out, "ztmconvert version " ZTM_PROJECT_VERSION "\n");
    // parse still adds the program name, so argc is 1 here. The usage text then goes to the error
    // stream with status 1, while --help prints it to the normal output with status 0.
    const Parsed nothing = parse({});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.out, "");
    EXPECT_NE(nothing.err.find("Usage: ztmconvert"), std::string::npos);
}
