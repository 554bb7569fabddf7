/*
 * Turns the arguments of ztmdecode into the variables below, which hold the result of the parse
 * for the rest of the program. `parseCommandLine` returns `commandLineAccepted` when decoding may
 * start; otherwise the text has been printed and the value is the exit status, 0 for help and
 * version, 1 for a mistake. The modes are read before the file names, because which names are
 * needed depends on them.
 */
#include "decodeCommandLine.h"

#include <iostream>
#include <vector>

#include "reader/streamReader.h"

namespace ztmdecode {

int32_t pictureOutput = outputTga;
int32_t imageMode = imageWs;
bool checkOnly = false;
std::string fileNameIn;
std::string fileNameOut;

namespace {

const std::vector<ModeWord> pictureOutputWords = {{"tga", outputTga, "automatically numbered TGA files"},
                                                  {"raw", outputRaw, "8-bit greyscale frames back to back"}};

const std::string outputHelp =
    "  -o <mode>\n  --output <mode>\n          Output modes:\n" + modeHelpLines(pictureOutputWords, outputTga);
const std::string imageHelp =
    "  -i <mode>\n  --image <mode>\n          Image modes:\n" + modeHelpLines(imageModeWords, imageWs);

}  // namespace

// The table keeps bare pointers into `outputHelp` and `imageHelp`. Both strings must stay defined
// above it, since objects in one file are initialized in order, and must not change afterwards.
const option::Descriptor usage[] = {
    {UNKNOWN, 0, "", "", option::Arg::None, "USAGE: ztmdecode [options] inFile outFile\nOptions:"},
    {HELP, 0, "h", "help", option::Arg::None, "  -h\n  --help\n          Print usage and exit\n"},
    {VERSION, 0, "v", "version", option::Arg::None, "  -v\n  --version\n          Print program version info and exit\n"},
    {OUTPUT, 0, "o", "output", Arg::NonEmpty, outputHelp.c_str()},
    {IMAGE, 0, "i", "image", Arg::NonEmpty, imageHelp.c_str()},
    {CHECK, 0, "c", "check", option::Arg::None,
     "  -c\n  --check\n          Check the whole stream, write nothing\n"},
    {UNKNOWN, 0, "", "", option::Arg::None,
     "inFile:\n          Full path to a ZTM stream made by ztmencode.\n\n"
     "outFile:\n          Full path and filename; for raw, - is standard output.\n"
     "          Not needed with --check."},
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// Asked for, the usage screen goes to standard output; after a mistake it is
// part of the error, so it goes where the messages go.
int printUsage(int status)
{
    option::printUsage(status == 0 ? std::cout : std::cerr, usage);
    return status;
}

int fail(const char* message)
{
    std::cerr << message << std::endl;
    return 1;
}

// A short option is named by its letter alone, a long one with its dashes.
int refuseUnknownOption(const option::Option& unknown)
{
    // For `-xh` with x unknown, `name` points at the x inside the argument and `namelen` is 1, so
    // `write` prints '-x' and leaves out the h.
    const bool isLong = unknown.name[0] == '-';
    std::cerr << "Unknown option '" << (isLong ? "" : "-");
    std::cerr.write(unknown.name, unknown.namelen);
    std::cerr << "'\n";
    return printUsage(1);
}

int readModes(const std::vector<option::Option>& options)
{
    const char* wrong =
        readModeOptions({{options[OUTPUT], pictureOutputWords, outputTga, pictureOutput, "Wrong output mode"},
                         imageModeOption(options[IMAGE], imageMode)});
    if (wrong != nullptr) {
        return fail(wrong);
    }
    // Set after the modes, so a wrong mode word is refused even with --check.
    checkOnly = options[CHECK].count() > 0;
    return commandLineAccepted;
}

int readFileNames(option::Parser& parse)
{
    const int nrOfNames = parse.nonOptionsCount();
    if (nrOfNames > 2) {
        return printUsage(1);
    }
    if (nrOfNames == 0) {
        return fail(checkOnly ? "Missing inFile" : "Missing inFile and outFile");
    }
    fileNameIn = parse.nonOption(0);
    if (nrOfNames == 1) {
        return checkOnly ? commandLineAccepted : fail("Missing outFile");
    }
    fileNameOut = parse.nonOption(1);
    // Numbered files cannot share one output stream. With --check nothing is written, so "-"
    // passes in either mode.
    if (fileNameOut == "-" && pictureOutput != outputRaw && !checkOnly) {
        return fail("Standard output (-) takes raw frames only: use -o raw");
    }
    return commandLineAccepted;
}

int printVersion()
{
    // The date and time are those of compiling this file, so a build that recompiles only others
    // keeps the old ones.
    std::cout << "ztmdecode version " << ZTMDECODE_VERSION << "\n"
              << "built " << __DATE__ << " " << __TIME__ << std::endl;
    return 0;
}

}  // namespace

int parseCommandLine(int argc, char** argv)
{
    ParsedCommandLine line(usage, argc, argv);
    const std::vector<option::Option>& options = line.options();
    option::Parser& parse = line.parser();

    if (parse.error() || line.nrOfWords() == 0) {
        return printUsage(1);
    }
    // Tested before help and version: `--help --foo` is refused with status 1, while `--help
    // --version` prints the usage.
    if (options[UNKNOWN]) {
        return refuseUnknownOption(*options[UNKNOWN].first());
    }
    if (options[HELP]) {
        return printUsage(0);
    }
    if (options[VERSION]) {
        return printVersion();
    }
    const int status = readModes(options);
    return status == commandLineAccepted ? readFileNames(parse) : status;
}

// Reads the parsed variables, so it tells nothing useful until `parseCommandLine` has accepted the
// arguments. `-o raw in.ztm -` gives true; adding --check makes it false.
bool picturesToStandardOutput()
{
    return !checkOnly && pictureOutput == outputRaw && fileNameOut == "-";
}

}  // namespace ztmdecode
