// Mode words of the command line (-o ztm, -i fs, ...), shared with ztmdecode.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <optionparser.h>

struct ModeWord {
    const char* word;
    int32_t value;
};

// The value of the option's word, `absent` without the option, 0 for a word
// not in the list. Words match exactly, case included.
inline int32_t modeValue(const option::Option& option, const std::vector<ModeWord>& words, int32_t absent)
{
    if (!option) {
        return absent;
    }
    for (const ModeWord& entry : words) {
        if (std::strcmp(option.arg, entry.word) == 0) {
            return entry.value;
        }
    }
    return 0;
}
