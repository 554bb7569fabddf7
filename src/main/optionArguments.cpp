/*
 * Checks and reads option arguments for both command lines. Arg's checks run during the parse and
 * judge only an argument's form; mode words are looked up afterwards by readModeOptions, and
 * number ranges are left to the caller.
 */
#include "main/optionArguments.h"

#include <cstdlib>
#include <iostream>

namespace {

void printArgumentError(const option::Option& option, const char* needed)
{
    std::cerr << "Option '";
    // The name points into the argument itself, so for --threads=abc it runs on into =abc; namelen
    // cuts it off.
    std::cerr.write(option.name, option.namelen);
    std::cerr << "' requires " << needed << " argument\n";
}

}  // namespace

ModeOption imageModeOption(const option::Option& option, int32_t& value)
{
    return {option, imageModeWords, imageWs, value, "Wrong image mode"};
}

const char* readModeOptions(std::initializer_list<ModeOption> modes)
{
    for (const ModeOption& mode : modes) {
        mode.value = modeValue(mode.option, mode.words, mode.absent);
        // 0 is modeValue's answer for an unknown word, so no word may have the value 0. Modes
        // before the failing one stay written.
        if (mode.value == 0) {
            return mode.wrong;
        }
    }
    return nullptr;
}

option::ArgStatus Arg::Numeric(const option::Option& option, bool msg)
{
    char* end = nullptr;
    if (option.arg != nullptr) {
        std::strtol(option.arg, &end, 10);
        // The first test refuses an argument without digits, the second trailing text as in 12abc.
        // A sign passes.
        if (end != option.arg && *end == '\0') {
            return option::ARG_OK;
        }
    }
    if (msg) {
        printArgumentError(option, "a numeric");
    }
    return option::ARG_ILLEGAL;
}

option::ArgStatus Arg::NonEmpty(const option::Option& option, bool msg)
{
    if (option.arg != nullptr && option.arg[0] != '\0') {
        return option::ARG_OK;
    }
    if (msg) {
        printArgumentError(option, "a non-empty");
    }
    return option::ARG_ILLEGAL;
}

std::string modeHelpLines(const std::vector<ModeWord>& words, int32_t defaultValue)
{
    std::string lines;
    for (const ModeWord& entry : words) {
        lines += std::string("          ") + entry.word + " = " + entry.meaning +
                 (entry.value == defaultValue ? " (default)\n" : "\n");
    }
    return lines;
}

std::string rangeHelpLine(uint32_t min, uint32_t max, uint32_t defaultValue)
{
    return "          " + std::to_string(min) + " to " + std::to_string(max) + ", default is " +
           std::to_string(defaultValue) + "\n";
}

// Members are initialised in declaration order, which matters here: stats_ counts first, its
// maxima size both vectors, and only then can parse_ fill them.
ParsedCommandLine::ParsedCommandLine(const option::Descriptor usage[], int argc, char** argv)
    : nrOfWords_(argc > 0 ? argc - 1 : 0),
      words_(argc > 0 ? argv + 1 : argv),
      stats_(usage, nrOfWords_, words_),
      options_(stats_.options_max),
      buffer_(stats_.buffer_max),
      parse_(usage, nrOfWords_, words_, options_.data(), buffer_.data())
{
}
