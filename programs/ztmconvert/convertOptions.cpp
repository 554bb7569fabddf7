/*
 * Turns the command line into ConvertOptions, or into a printed answer with status 0 or 1. A table
 * describes the options to the option parser, which sorts the arguments into one slot per option.
 * The settings of the conversion itself then go through setFromText one by one, while the preview,
 * --at and the file names are checked here. The order matters: help and version come before
 * complaints, and the file names come last, because --at changes how many are wanted.
 */
#include "convertOptions.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <optionparser.h>

#include "platformFiles.h"
#include "settingText.h"
#include "state/settingReading.h"
#include "state/settingWords.h"

namespace {

// These values index the parsed options, so a new one also needs a line in descriptors and, when
// it gives a Setting, a case in optionOf.
enum optionIndex_e {
    UNKNOWN, HELP, VERSION, IMAGE, FIT, FPS, FROM, DURATION, FRAMES, BRIGHTNESS, CONTRAST, GAMMA,
    OUTPUT, DITHER, THREADS, LOOPS, QUIET, PREVIEW, PREVIEW_SCALE, SIDE_BY_SIDE, TONE, SCORE, AT
};

// The preview format a file name asks for by its extension (any case), null
// for none.
const PreviewFormat* previewFormatNamed(const std::string& fileName)
{
    // A dot before the last folder separator belongs to a folder name: in "clips.v2/out" the dot
    // is at 5 and the slash at 8, so there is no extension.
    const size_t slash = fileName.find_last_of(folderSeparators);
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return nullptr;
    }
    // The dot stays in the text looked up: "a.mp4" gives ".mp4".
    return previewFormatForExtension(fileName.substr(dot));
}

// Returning ARG_ILLEGAL stops the parser with an error when no word follows. The next word is
// taken even when it begins with a dash, which lets "--brightness -0.5" work; an empty value as in
// "--fps=" also passes here and is left to the later checks.
struct Arg : public option::Arg {
    static option::ArgStatus Required(const option::Option& option, bool)
    {
        return option.arg != nullptr ? option::ARG_OK : option::ARG_ILLEGAL;
    }
};

// The first line, with empty names, collects options that match no other; without it the parser
// would drop them silently. The line of zeros ends the table and must stay last. The help texts
// are null because convertUsage holds the whole help.
const option::Descriptor descriptors[] = {
    {UNKNOWN, 0, "", "", option::Arg::None, nullptr},
    {HELP, 0, "h", "help", option::Arg::None, nullptr},
    {VERSION, 0, "v", "version", option::Arg::None, nullptr},
    {IMAGE, 0, "i", "image", Arg::Required, nullptr},
    {FIT, 0, "", "fit", Arg::Required, nullptr},
    {FPS, 0, "r", "fps", Arg::Required, nullptr},
    {FROM, 0, "", "from", Arg::Required, nullptr},
    {DURATION, 0, "", "duration", Arg::Required, nullptr},
    {FRAMES, 0, "f", "frames", Arg::Required, nullptr},
    {BRIGHTNESS, 0, "", "brightness", Arg::Required, nullptr},
    {CONTRAST, 0, "", "contrast", Arg::Required, nullptr},
    {GAMMA, 0, "", "gamma", Arg::Required, nullptr},
    {OUTPUT, 0, "o", "output", Arg::Required, nullptr},
    {DITHER, 0, "d", "dither", Arg::Required, nullptr},
    {THREADS, 0, "t", "threads", Arg::Required, nullptr},
    {LOOPS, 0, "l", "loops", Arg::Required, nullptr},
    {QUIET, 0, "q", "quiet", option::Arg::None, nullptr},
    {PREVIEW, 0, "", "preview", Arg::Required, nullptr},
    {PREVIEW_SCALE, 0, "", "preview-scale", Arg::Required, nullptr},
    {SIDE_BY_SIDE, 0, "", "side-by-side", option::Arg::None, nullptr},
    {TONE, 0, "", "tone", Arg::Required, nullptr},
    {SCORE, 0, "", "score", option::Arg::None, nullptr},
    {AT, 0, "", "at", Arg::Required, nullptr},
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Writes a message and gives back status 1, so that a check can end parsing with a single return.
// It keeps only a reference to the stream.
class Problem {
public:
    explicit Problem(std::ostream& err) : err_(err) {}
    int operator()(const std::string& message)
    {
        err_ << "ztmconvert: " << message << "\nTry 'ztmconvert --help' for the options.\n";
        return 1;
    }

private:
    std::ostream& err_;
};

// The option that gives a setting.
optionIndex_e optionOf(Setting setting)
{
    // Without a default case, a compiler that warns about unhandled enum values can point at a
    // Setting added later.
    switch (setting) {
    case Setting::image: return IMAGE;
    case Setting::fit: return FIT;
    case Setting::output: return OUTPUT;
    case Setting::dither: return DITHER;
    case Setting::rate: return FPS;
    case Setting::from: return FROM;
    case Setting::duration: return DURATION;
    case Setting::frames: return FRAMES;
    case Setting::threads: return THREADS;
    case Setting::loops: return LOOPS;
    case Setting::tone: return TONE;
    case Setting::brightness: return BRIGHTNESS;
    case Setting::contrast: return CONTRAST;
    case Setting::gamma: return GAMMA;
    }
    // A Setting without a case ends up here and would be skipped without a message, as the UNKNOWN
    // slot is known to be empty by the time the settings are read.
    return UNKNOWN;
}

// As written: "--from", or "-r" for a short option.
std::string spelled(const option::Option& option)
{
    // The name points into the argument itself, so its length must be respected: "--fps=25" has
    // length 5 and gives "--fps". A short option's name starts after the dash: "-r25" gives "r",
    // and the dash is put back.
    const std::string name(option.name, static_cast<size_t>(option.namelen));
    return name[0] == '-' ? name : "-" + name;
}

}  // namespace

namespace {

// "1 to 32 (default 1)"
std::string rangeText(uint32_t min, uint32_t max, uint32_t defaultValue)
{
    return std::to_string(min) + " to " + std::to_string(max) + " (default " + std::to_string(defaultValue) + ")";
}

}  // namespace

// The dither words and the thread and loop limits come from their constants and follow them. The
// other ranges and defaults are plain text and must be changed by hand along with the checks, such
// as the 1 to 8 of the preview scale.
const std::string convertUsage =
    "Usage: ztmconvert [options] input output\n"
    "       ztmconvert --at <time> --preview picture.png [options] input\n"
    "Converts a video (any file FFmpeg reads, or - for standard input) to a ZX81\n"
    "ZTM stream (output - for standard output), or with -o seq to numbered TGA\n"
    "pictures named output000000.tga ...; with --at, only the picture a ZX81\n"
    "shows at that time, from a short run of the frames before it.\n"
    "\n"
    "Picture:\n"
    "  -i, --image <mode>      ws = widescreen 256x144, fs = fullscreen 256x192,\n"
    "                          auto = ws when the video is at least 1.55 times as\n"
    "                          wide as high (default: auto)\n"
    "      --fit <mode>        crop = cover the frame and cut the overhang (default),\n"
    "                          pad = fit inside with black bars, stretch = fill it\n"
    "      --tone <mode>       auto = linear light, with the curve that measures\n"
    "                          best on the first pictures (default),\n"
    "                          linear = linear light, recipe = the grey as the\n"
    "                          ffmpeg recipe gives it\n"
    "      --brightness <v>    -1 to 1 (default 0), after the tone\n"
    "      --contrast <v>      -1000 to 1000 (default 1)\n"
    "      --gamma <v>         0.1 to 10 (default 1)\n"
    "Time:\n"
    "  -r, --fps <rate>        output frame rate, e.g. 25, 12.5, 30000/1001\n"
    "                          (default: the source's frames one for one)\n"
    "      --from <time>       start at this time: seconds or [hh:]mm:ss[.fff]\n"
    "      --duration <time>   convert this much of the video\n"
    "  -f, --frames <n>        at most n frames; 0 means all (default: all)\n"
    "Encoder:\n"
    "  -o, --output <mode>     ztm = ZTM stream (default), seq = numbered TGA pictures\n"
    "  -d, --dither <mode>     " + wordChoices(ditherModeWords) + " (default: " + modeWordOf(bayer8, ditherModeWords) +
    ", or as\n"
    "                          the automatic tone chooses)\n"
    "  -t, --threads <n>       encoder threads, " + rangeText(minThreads, maxThreads, minThreads) + "\n"
    "  -l, --loops <n>         refinement loops per frame, " + rangeText(minKMeanLoops, maxKMeanLoops, defaultKMeanLoops) +
    "\n"
    "Preview:\n"
    "      --preview <file>    also write a video of what a ZX81 player shows:\n"
    "                          .gif, .mp4 (H.264), .webm (VP9) or .mkv (lossless);\n"
    "                          with --at, the one picture as .png\n"
    "      --at <time>         only the picture shown at this time\n"
    "      --preview-scale <n> enlarge it n times, 1 to 8 (default 2)\n"
    "      --side-by-side      the source as the encoder saw it on the left,\n"
    "                          the player's picture on the right\n"
    "Other:\n"
    "      --score             measure how close the picture is to the video:\n"
    "                          fidelity in dB and flicker, in the summary line\n"
    "  -q, --quiet             no progress display\n"
    "  -h, --help              print this help and exit\n"
    "  -v, --version           print the version and exit\n";

// Returns convertAccepted when the conversion may go on, otherwise the status to end with: 0 after
// help or version, 1 after a problem. On a problem the options may already be partly filled in, so
// they count only when accepted.
int parseConvertOptions(int argc, char** argv, ConvertOptions& options, std::ostream& out, std::ostream& err)
{
    Problem problem(err);
    // The parser expects the arguments without the program's name.
    if (argc > 0) {
        argc--;
        argv++;
    }
    // The first argument allows options after the file names. The slots are sized from the table,
    // so an option that was not given can still be looked up and tests as false. For an option
    // given twice the slot holds the first: "-r 25 -r 30" gives 25.
    option::Stats stats(true, descriptors, argc, argv);
    std::vector<option::Option> given(stats.options_max);
    std::vector<option::Option> buffer(stats.buffer_max);
    option::Parser parse(true, descriptors, argc, argv, given.data(), buffer.data());
    if (parse.error()) {
        // The only check that fails is a missing value; it ends the list.
        for (int i = 0; i < argc; i++) {
            // A lone "-" is a file name, not an option, hence the test of the second character.
            // For "in.mp4 --fps" the last word, "--fps", is named.
            if (argv[i][0] == '-' && argv[i][1] != '\0' && i + 1 == argc) {
                return problem(std::string("option '") + argv[i] + "' needs a value");
            }
        }
        return problem("a value is missing");
    }
    // Asked before the unknown options, so "--help --nonsense" still prints the help and returns
    // 0.
    if (given[HELP]) {
        out << convertUsage;
        return 0;
    }
    if (given[VERSION]) {
        out << "ztmconvert version " << ZTM_VERSION << "\n";
        return 0;
    }
    if (given[UNKNOWN]) {
        return problem("unknown option '" + spelled(given[UNKNOWN]) + "'");
    }
    // Nothing at all was given: the same help, but on the error stream and with status 1.
    if (argc == 0) {
        err << convertUsage;
        return 1;
    }

    // The order of this list, not that of the command line, decides which of several wrong values
    // is reported.
    for (const Setting setting : settingsInCheckOrder()) {
        const option::Option& option = given[optionOf(setting)];
        if (!option) {
            continue;
        }
        // An empty text means the value was accepted.
        const std::string wrong = setFromText(options.conversion, setting, option.arg, spelled(option));
        if (!wrong.empty()) {
            return problem(wrong);
        }
    }
    options.quiet = given[QUIET].count() > 0;
    options.conversion.score = given[SCORE].count() > 0;
    if (given[PREVIEW]) {
        options.preview = given[PREVIEW].arg;
        options.previewFormat = previewFormatNamed(options.preview);
        if (options.previewFormat == nullptr) {
            return problem("--preview '" + options.preview + "': the file name must end in " +
                           acceptedPreviewExtensions());
        }
    }
    // The lower limit needs its own test, to refuse 0.
    if (given[PREVIEW_SCALE] && (!parseWhole(given[PREVIEW_SCALE].arg, 8, options.previewScale) ||
                                 options.previewScale < 1)) {
        return problem(std::string("wrong preview scale '") + given[PREVIEW_SCALE].arg + "' (1 to 8)");
    }
    options.sideBySide = given[SIDE_BY_SIDE].count() > 0;
    if ((options.sideBySide || given[PREVIEW_SCALE]) && options.preview.empty()) {
        return problem(std::string(options.sideBySide ? "--side-by-side" : "--preview-scale") + " needs --preview");
    }
    if (given[AT]) {
        if (!parseTime(given[AT].arg, options.atUs)) {
            return problem(std::string("malformed time '") + given[AT].arg + "' for --at (seconds, or [hh:]mm:ss[.fff])");
        }
        // Being given is what counts, not the value: "-f 0" is refused here too.
        if (given[FROM] || given[DURATION] || given[FRAMES] || given[OUTPUT]) {
            return problem("--at shows one picture: it does not go with --from, --duration, -f or -o");
        }
        // The null test must come first, since still is read through the pointer. It also catches
        // --at without any --preview.
        if (options.previewFormat == nullptr || !options.previewFormat->still) {
            return problem("--at writes one picture: give it --preview with a .png name");
        }
    } else if (options.previewFormat != nullptr && options.previewFormat->still) {
        return problem("--preview '" + options.preview + "': a picture needs --at <time>");
    }

    // Relies on atUs being negative unless --at was given; "--at 0" is a valid time and also
    // leaves one file name.
    const int files = options.atUs >= 0 ? 1 : 2;
    if (parse.nonOptionsCount() != files) {
        if (files == 1) {
            return problem(parse.nonOptionsCount() < 1 ? "give an input file"
                                                       : "too many file names (with --at, give the input only)");
        }
        return problem(parse.nonOptionsCount() < 2 ? "give an input and an output file"
                                                   : "too many file names (give an input and an output)");
    }
    options.input = parse.nonOption(0);
    options.output = files == 2 ? parse.nonOption(1) : "";
    // An empty argument, as from an unset shell variable in quotes, was counted as a file name
    // above and has to be refused separately.
    if (options.input.empty() || (files == 2 && options.output.empty())) {
        return problem(std::string("the ") + (options.input.empty() ? "input" : "output") + " file name is empty");
    }
    return convertAccepted;
}
