/*
 * Turns ztmencode's arguments into the settings the encoder runs on. parseCommandLine parses them
 * against the usage table, answers a bad option, help or version at once, then goes through modes,
 * numbers and file names. Each step returns commandLineAccepted (-1) to let the next one run, or
 * an exit status that ends the run with its message already printed. Settings are written as they
 * are read, so they are complete only when the result is commandLineAccepted.
 */
#include "main/commandLine.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "state/state.h"

namespace {

// The help texts that name words and limits, made from them.
const std::string outputHelp =
    "  -o <mode>\n  --output <mode>\n          Output modes:\n" + modeHelpLines(outputModeWords, outputZtm);
const std::string imageHelp =
    "  -i <mode>\n  --image <mode>\n          Image modes:\n" + modeHelpLines(imageModeWords, imageWs);
const std::string ditherHelp =
    "  -d <mode>\n  --dither <mode>\n          Dither modes:\n" + modeHelpLines(ditherModeWords, bayer8);
// The minimum is passed twice because it is also the default, as in readNumbers.
const std::string threadsHelp = "  -t <num>\n  --threads <num>\n          Number of threads to use\n" +
                                rangeHelpLine(minThreads, maxThreads, minThreads);
const std::string loopsHelp = "  -l <num>\n  --loops <num>\n          Number of optimization loops\n" +
                              rangeHelpLine(minKMeanLoops, maxKMeanLoops, defaultKMeanLoops);

}  // namespace

// Rows keep c_str() pointers into the help strings, so those must stay defined above: globals in
// one file are initialised in order of definition. The first column is the index under which the
// parser files an option, and the row of nulls ends the table.
const option::Descriptor usage[] = {
    {UNKNOWN, 0, "", "", option::Arg::None, "USAGE: ztmencode [options] inFile outFile\nOptions:"},
    {HELP, 0, "h", "help", option::Arg::None, "  -h\n  --help\n          Print usage and exit\n"},
    {VERSION, 0, "v", "version", option::Arg::None, "  -v\n  --version\n          Print program version info and exit\n"},
    {OUTPUT, 0, "o", "output", Arg::NonEmpty, outputHelp.c_str()},
    {IMAGE, 0, "i", "image", Arg::NonEmpty, imageHelp.c_str()},
    {DITHER, 0, "d", "dither", Arg::NonEmpty, ditherHelp.c_str()},
    {THREADS, 0, "t", "threads", Arg::Numeric, threadsHelp.c_str()},
    {START, 0, "s", "start", Arg::Numeric,
     "  -s <num>\n  --start <num>\n          Which frame to start on\n          Default is the first frame\n"},
    {FRAMES, 0, "f", "frames", Arg::Numeric,
     "  -f <num>\n  --frames <num>\n          Number of frames to encode\n          Default is to the last frame\n"},
    {LOOPS, 0, "l", "loops", Arg::Numeric, loopsHelp.c_str()},
    {UNKNOWN, 0, "", "", option::Arg::None,
     "inFile:\n          Full path to the file to encode.\n          Requires a raw 8-bit greyscale video file\n"
     "          at 256x192 or 256x144 pixels.\n\noutFile:\n          Full path and filename."},
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

int printUsage(int status)
{
    option::printUsage(std::cout, usage);
    return status;
}

int fail(const char* message)
{
    std::cout << message << std::endl;
    return 1;
}

// An option not given converts to false. A given one has passed Arg::Numeric during the parse, so
// its argument is present and a whole number.
uint32_t numberOr(const option::Option& option, uint32_t absent)
{
    return option ? toSetting(option.arg) : absent;
}

int readModes(const std::vector<option::Option>& options)
{
    // readModeOptions writes through an int32_t reference, which cannot bind to the enum
    // ditherMode, so the value lands here and is cast once its word is accepted.
    int32_t dither = 0;
    const char* wrong = readModeOptions({{options[OUTPUT], outputModeWords, outputZtm, outputMode, "Wrong output mode"},
                                         imageModeOption(options[IMAGE], imageMode),
                                         {options[DITHER], ditherModeWords, bayer8, dither, "Wrong dither mode"}});
    if (wrong != nullptr) {
        return fail(wrong);
    }
    ditherMode = static_cast<ditherMode_e>(dither);
    return commandLineAccepted;
}

int readNumbers(const std::vector<option::Option>& options)
{
    nrOfThreads = numberOr(options[THREADS], minThreads);
    if (nrOfThreads < minThreads || nrOfThreads > maxThreads) {
        return fail("Wrong number of threads");
    }
    startImage = numberOr(options[START], 0);
    // 0 stands for no limit: fixFrameRange later replaces it with the frames left after the start,
    // so -f 0 equals leaving the option out.
    nrOfImagesToRender = numberOr(options[FRAMES], 0);
    nrOfKMeanLoops = numberOr(options[LOOPS], defaultKMeanLoops);
    if (nrOfKMeanLoops < minKMeanLoops || nrOfKMeanLoops > maxKMeanLoops) {
        return fail("Wrong number of loops");
    }
    return commandLineAccepted;
}

int readFileNames(option::Parser& parse)
{
    switch (parse.nonOptionsCount()) {
    case 2:
        fileNameIn = parse.nonOption(0);
        fileNameOut = parse.nonOption(1);
        return commandLineAccepted;
    case 1:
        return fail("Missing outFile");
    case 0:
        return fail("Missing inFile and outFile");
    default:
        return printUsage(1);
    }
}

int printVersion()
{
    // ztmencode's own version text stays as it always was; scripts match it.
    std::cout << "ztmencode version 0.3\n"
              << "built " << __DATE__ << " " << __TIME__ << std::endl;
    return 0;
}

}  // namespace

uint32_t toSetting(const char* text)
{
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > static_cast<long long>(UINT32_MAX)) {
        return UINT32_MAX;
    }
    // Without this bound -4294967295 would wrap to 1 and pass for a real count. Negatives near
    // zero wrap high by themselves: -1 becomes 4294967295.
    if (value < static_cast<long long>(INT32_MIN)) {
        return static_cast<uint32_t>(INT32_MIN);
    }
    return static_cast<uint32_t>(value);
}

int parseCommandLine(int argc, char** argv)
{
    ParsedCommandLine line(usage, argc, argv);
    const std::vector<option::Option>& options = line.options();
    option::Parser& parse = line.parser();

    if (parse.error()) {
        return printUsage(1);
    }
    // A command line with no words counts as asking for help, with status 0. Given both options,
    // help wins over version.
    if (options[HELP] || line.nrOfWords() == 0) {
        return printUsage(0);
    }
    if (options[VERSION]) {
        return printVersion();
    }
    int status = readModes(options);
    if (status == commandLineAccepted) {
        status = readNumbers(options);
    }
    return status == commandLineAccepted ? readFileNames(parse) : status;
}
