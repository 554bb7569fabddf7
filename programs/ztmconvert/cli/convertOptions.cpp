/*
 * Turns the command line into a ConvertOptions or into an exit code. parseConvertOptions lets the
 * option parser sort the arguments, answers help and version, and then checks the values one after
 * another, stopping at the first wrong one. Words go through modeValue, numbers through parseWhole
 * or parseReal, and times and rates through FFmpeg's own parsers. A number, time or rate that is
 * not given keeps the value the caller's ConvertOptions came with, so those defaults live there
 * and not here.
 */
#include "convertOptions.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <optionparser.h>

extern "C" {
#include <libavutil/parseutils.h>
}

#include "convertError.h"
#include "fileIdentity.h"
#include "previewWriter.h"

namespace {

// The values index the vector of given options and are the first field of each descriptor, so a
// new option needs an entry in both places.
enum optionIndex_e {
    UNKNOWN, HELP, VERSION, IMAGE, FIT, FPS, FROM, DURATION, FRAMES, BRIGHTNESS, CONTRAST, GAMMA,
    OUTPUT, DITHER, THREADS, LOOPS, QUIET, PREVIEW, PREVIEW_SCALE, SIDE_BY_SIDE
};

struct Arg : public option::Arg {
    // Asks only that a value is there. One starting with a dash counts, which lets "--brightness
    // -0.5" through; an empty one counts too and is left to the later checks.
    static option::ArgStatus Required(const option::Option& option, bool)
    {
        return option.arg != nullptr ? option::ARG_OK : option::ARG_ILLEGAL;
    }
};

// The first row catches options that no other row knows, and the row of nulls ends the table. The
// parser's help texts stay unused, because convertUsage is printed instead.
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
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Gives back the exit code 1, so a check can report and leave parseConvertOptions in one return
// statement.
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

// As written: "--from", or "-r" for a short option.
std::string spelled(const option::Option& option)
{
    // The name points into the argument and does not end where the option does, so its length is
    // needed: "--from=10" gives "--from". For a short option the parser's name lacks the dash,
    // which is added below.
    const std::string name(option.name, static_cast<size_t>(option.namelen));
    return name[0] == '-' ? name : "-" + name;
}

// Reads a decimal number from 0 to limit and leaves value alone on failure. The limit must fit 32
// bits because of the cast at the end. The first character has to be a digit, since strtoull would
// skip spaces and accept a sign, turning "-1" into a huge number.
bool parseWhole(const char* text, uint64_t limit, uint32_t& value)
{
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    // strtoull sets errno on overflow but never clears it, so an old error would make a good
    // number fail.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed > limit) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

bool parseReal(const char* text, double low, double high, double& value)
{
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    // An end that has not moved means no number was found, and a rest such as the "x" in "1.5x" is
    // refused. isfinite is needed beside the range, because NaN is neither below low nor above
    // high.
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(parsed) || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

// The ranges and defaults in this text are not taken from the checks below or from ConvertOptions,
// so a change there has to be repeated here by hand.
const char convertUsage[] =
    "Usage: ztmconvert [options] input output\n"
    "Converts a video (any file FFmpeg reads, or - for standard input) to a ZX81\n"
    "ZTM stream (output - for standard output), or with -o seq to numbered TGA\n"
    "pictures named output000000.tga ...\n"
    "\n"
    "Picture:\n"
    "  -i, --image <mode>      ws = widescreen 256x144, fs = fullscreen 256x192,\n"
    "                          auto = ws when the video is at least 1.55 times as\n"
    "                          wide as high (default: auto)\n"
    "      --fit <mode>        crop = cover the frame and cut the overhang (default),\n"
    "                          pad = fit inside with black bars, stretch = fill it\n"
    "      --brightness <v>    -1 to 1 (default 0)\n"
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
    "  -d, --dither <mode>     bayer8 (default), bayer4 or simple\n"
    "  -t, --threads <n>       encoder threads, 1 to 32 (default 1)\n"
    "  -l, --loops <n>         refinement loops per frame, 1 to 30 (default 5)\n"
    "Preview:\n"
    "      --preview <file>    also write a video of what a ZX81 player shows:\n"
    "                          .gif, .mp4 (H.264), .webm (VP9) or .mkv (lossless)\n"
    "      --preview-scale <n> enlarge it n times, 1 to 8 (default 2)\n"
    "      --side-by-side      the source as the encoder saw it on the left,\n"
    "                          the player's picture on the right\n"
    "Other:\n"
    "  -q, --quiet             no progress display\n"
    "  -h, --help              print this help and exit\n"
    "  -v, --version           print the version and exit\n";

// The final argument 1 makes FFmpeg read a duration and not a date: "12.5" gives 12500000 and
// "1:30" gives 90000000. The leading minus is tested separately, because "-0" would otherwise pass
// as 0. On failure microseconds keeps its value.
bool parseTime(const std::string& text, int64_t& microseconds)
{
    int64_t parsed = 0;
    if (text.empty() || text[0] == '-' || av_parse_time(&parsed, text.c_str(), 1) < 0 || parsed < 0) {
        return false;
    }
    microseconds = parsed;
    return true;
}

// FFmpeg turns the text into a fraction, so "12.5" becomes 25/2 and "30000/1001" stays exact. Its
// names for rates, such as "pal", are accepted as well. num and den change only on success.
bool parseRate(const std::string& text, int& num, int& den)
{
    AVRational rate{0, 1};
    if (text.empty() || av_parse_video_rate(&rate, text.c_str()) < 0 || rate.num <= 0 || rate.den <= 0) {
        return false;
    }
    num = rate.num;
    den = rate.den;
    return true;
}

// Returns convertAccepted when the run should go on, 0 after help or version, and 1 after a
// problem. After a problem the options may be partly filled, so the caller should use them only
// when they were accepted.
int parseConvertOptions(int argc, char** argv, ConvertOptions& options, std::ostream& out, std::ostream& err)
{
    Problem problem(err);
    // The parser expects the arguments without the program's name.
    if (argc > 0) {
        argc--;
        argv++;
    }
    // A first pass counts the options, so that both vectors are large enough for the second. The
    // leading true lets options stand after file names too.
    option::Stats stats(true, descriptors, argc, argv);
    std::vector<option::Option> given(stats.options_max);
    std::vector<option::Option> buffer(stats.buffer_max);
    option::Parser parse(true, descriptors, argc, argv, given.data(), buffer.data());
    if (parse.error()) {
        // The only check that fails is a missing value; it ends the list.
        for (int i = 0; i < argc; i++) {
            // Anywhere but at the end, the next argument would have been taken as the value, so
            // only the last one can lack it. A lone "-" is a file name and not an option.
            if (argv[i][0] == '-' && argv[i][1] != '\0' && i + 1 == argc) {
                return problem(std::string("option '") + argv[i] + "' needs a value");
            }
        }
        return problem("a value is missing");
    }
    // Answered before the other checks, so --help works beside an unknown option or a wrong value.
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
    if (argc == 0) {
        err << convertUsage;
        return 1;
    }

    // "auto" beside the encoder's own words: the mode is chosen from the source.
    constexpr int32_t imageAutomatic = 3;
    // A copy, so that the encoder's own list stays without "auto".
    std::vector<ModeWord> imageWords = imageModeWords;
    imageWords.push_back({"auto", imageAutomatic});
    // The last argument is the value for an option that was not given. 0 stands for an unknown
    // word, so the values in such lists start at 1.
    const int32_t image = modeValue(given[IMAGE], imageWords, imageAutomatic);
    if (image == 0) {
        return problem(std::string("unknown image mode '") + given[IMAGE].arg + "' (ws, fs or auto)");
    }
    // An unknown word has been refused above, so what is neither ws nor fs here is automatic.
    options.conversion.image =
        image == imageWs ? ImageChoice::ws : image == imageFs ? ImageChoice::fs : ImageChoice::automatic;
    const int32_t fit = modeValue(given[FIT], {{"crop", 1}, {"pad", 2}, {"stretch", 3}}, 1);
    if (fit == 0) {
        return problem(std::string("unknown fit '") + given[FIT].arg + "' (crop, pad or stretch)");
    }
    options.conversion.fit = fit == 1 ? Fit::crop : fit == 2 ? Fit::pad : Fit::stretch;
    options.conversion.outputMode = modeValue(given[OUTPUT], outputModeWords, outputZtm);
    if (options.conversion.outputMode == 0) {
        return problem(std::string("unknown output mode '") + given[OUTPUT].arg + "' (ztm or seq)");
    }
    const int32_t dither = modeValue(given[DITHER], ditherModeWords, bayer8);
    if (dither == 0) {
        return problem(std::string("unknown dither mode '") + given[DITHER].arg + "' (bayer8, bayer4 or simple)");
    }
    options.conversion.dither = static_cast<ditherMode_e>(dither);

    if (given[FPS] && !parseRate(given[FPS].arg, options.conversion.rateNum, options.conversion.rateDen)) {
        return problem(std::string("malformed frame rate '") + given[FPS].arg + "' (e.g. 25, 12.5 or 30000/1001)");
    }
    for (const auto& [index, target] :
         {std::pair{FROM, &options.conversion.fromUs}, std::pair{DURATION, &options.conversion.durationUs}}) {
        if (given[index] && !parseTime(given[index].arg, *target)) {
            return problem(std::string("malformed time '") + given[index].arg + "' for " + spelled(given[index]) +
                           " (seconds, or [hh:]mm:ss[.fff])");
        }
    }
    // Looks at the stored value even when the option is absent, so the caller's default must not
    // be 0. A start time of 0 is fine.
    if (options.conversion.durationUs == 0) {
        return problem("--duration must be above zero");
    }
    // 0 passes and means all frames; 4294967296 is one too many for the 32-bit field and is
    // refused.
    if (given[FRAMES] && !parseWhole(given[FRAMES].arg, UINT32_MAX, options.conversion.frames)) {
        return problem(std::string("malformed frame count '") + given[FRAMES].arg + "'");
    }
    // parseWhole checks only the upper limit, so the lower one is tested on the stored value. With
    // 1 to 32 allowed, 33 fails in the first test and 0 in the second. The loops below work the
    // same way.
    if (given[THREADS] &&
        (!parseWhole(given[THREADS].arg, maxThreads, options.conversion.threads) ||
         options.conversion.threads < minThreads)) {
        return problem(std::string("wrong number of threads '") + given[THREADS].arg + "' (" +
                       std::to_string(minThreads) + " to " + std::to_string(maxThreads) + ")");
    }
    if (given[LOOPS] &&
        (!parseWhole(given[LOOPS].arg, maxKMeanLoops, options.conversion.loops) ||
         options.conversion.loops < minKMeanLoops)) {
        return problem(std::string("wrong number of loops '") + given[LOOPS].arg + "' (" +
                       std::to_string(minKMeanLoops) + " to " + std::to_string(maxKMeanLoops) + ")");
    }
    // One row per real-valued option, so the three share a check and a message that shows the very
    // limits tested.
    struct Adjustment {
        optionIndex_e index;
        double low;
        double high;
        double* value;
    };
    for (const Adjustment& a : {Adjustment{BRIGHTNESS, -1.0, 1.0, &options.conversion.brightness},
                                Adjustment{CONTRAST, -1000.0, 1000.0, &options.conversion.contrast},
                                Adjustment{GAMMA, 0.1, 10.0, &options.conversion.gamma}}) {
        if (given[a.index] && !parseReal(given[a.index].arg, a.low, a.high, *a.value)) {
            char range[64];
            // %g drops needless zeros, so gamma's limits read " (0.1 to 10)".
            std::snprintf(range, sizeof(range), " (%g to %g)", a.low, a.high);
            return problem("wrong value '" + std::string(given[a.index].arg) + "' for " + spelled(given[a.index]) +
                           range);
        }
    }
    options.quiet = given[QUIET].count() > 0;
    if (given[PREVIEW]) {
        options.preview = given[PREVIEW].arg;
        try {
            // Called only for the exception it throws on an ending it does not know, so a wrong
            // name is reported before any converting starts.
            previewFormatFor(options.preview);
        } catch (const ConvertError&) {
            return problem("--preview '" + options.preview + "': the file name must end in " +
                           acceptedPreviewExtensions());
        }
    }
    if (given[PREVIEW_SCALE] && (!parseWhole(given[PREVIEW_SCALE].arg, 8, options.previewScale) ||
                                 options.previewScale < 1)) {
        return problem(std::string("wrong preview scale '") + given[PREVIEW_SCALE].arg + "' (1 to 8)");
    }
    options.sideBySide = given[SIDE_BY_SIDE].count() > 0;
    // Whether the scale was given has to be asked of the parser, since previewScale holds a value
    // in either case.
    if ((options.sideBySide || given[PREVIEW_SCALE]) && options.preview.empty()) {
        return problem(std::string(options.sideBySide ? "--side-by-side" : "--preview-scale") + " needs --preview");
    }

    // A lone "-" counts as a file name here, so standard input and output pass this check.
    if (parse.nonOptionsCount() != 2) {
        return problem(parse.nonOptionsCount() < 2 ? "give an input and an output file"
                                                   : "too many file names (give an input and an output)");
    }
    options.input = parse.nonOption(0);
    options.output = parse.nonOption(1);
    // An empty argument, as from an unset shell variable in quotes, is counted above although it
    // names no file.
    if (options.input.empty() || options.output.empty()) {
        return problem(std::string("the ") + (options.input.empty() ? "input" : "output") + " file name is empty");
    }
    return convertAccepted;
}
