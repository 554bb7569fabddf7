// The option checks and the parse that ztmencode's and ztmdecode's command
// lines share, so that both word a bad argument alike.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <optionparser.h>

#include "state/settingWords.h"

struct Arg : public option::Arg {
    static option::ArgStatus Numeric(const option::Option& option, bool msg);
    static option::ArgStatus NonEmpty(const option::Option& option, bool msg);
};

// A mode option as a command line reads it: its words, its value when it is
// not given, where the value goes, and the message for a word not among its
// words.
struct ModeOption {
    const option::Option& option;
    const std::vector<ModeWord>& words;
    int32_t absent;
    int32_t& value;
    const char* wrong;
};

// -i, which ztmencode and ztmdecode take alike: widescreen when not given.
ModeOption imageModeOption(const option::Option& option, int32_t& value);

// Reads the options in turn: the message of the first that names a word not
// among its own, or nullptr when every one is read.
const char* readModeOptions(std::initializer_list<ModeOption> modes);

// The lines of a usage screen that list a mode option's words with their
// meanings, the default marked: "          ws = widescreen (default)\n".
std::string modeHelpLines(const std::vector<ModeWord>& words, int32_t defaultValue);

// The line of a usage screen that gives a number's range and default:
// "          1 to 32, default is 1\n".
std::string rangeHelpLine(uint32_t min, uint32_t max, uint32_t defaultValue);

// A command line parsed against an option table, the program's own name
// left out. The parser points into the two option arrays, so it stays put.
class ParsedCommandLine {
public:
    ParsedCommandLine(const option::Descriptor usage[], int argc, char** argv);
    ParsedCommandLine(const ParsedCommandLine&) = delete;
    ParsedCommandLine& operator=(const ParsedCommandLine&) = delete;

    // The words after the program's name.
    int nrOfWords() const { return nrOfWords_; }
    // One entry per option index; the first of its kind given, if any.
    const std::vector<option::Option>& options() const { return options_; }
    option::Parser& parser() { return parse_; }

private:
    int nrOfWords_;
    char** words_;
    option::Stats stats_;
    std::vector<option::Option> options_;
    std::vector<option::Option> buffer_;
    option::Parser parse_;
};
