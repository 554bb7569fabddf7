// The encoder's setting values, the words that name them on every command
// line and in the C interface, and the limits of the numeric settings.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

enum outputMode_e : int32_t { outputZtm = 1, outputSeq = 2 };
enum imageMode_e : int32_t { imageFs = 1, imageWs = 2 };
enum ditherMode_e : int32_t { bayer8 = 1, bayer4 = 2, simple = 3 };

struct ModeWord {
    const char* word;
    int32_t value;
    const char* meaning = "";  // as usage screens explain it
};

inline const std::vector<ModeWord> outputModeWords = {
    {"ztm", outputZtm, "ZX81 ZTM file"}, {"seq", outputSeq, "automatically numbered TGA files"}};
inline const std::vector<ModeWord> imageModeWords = {{"ws", imageWs, "widescreen"}, {"fs", imageFs, "fullscreen"}};
inline const std::vector<ModeWord> ditherModeWords = {
    {"bayer8", bayer8, "Ordered Bayer 8x8"}, {"bayer4", bayer4, "Ordered Bayer 4x4"}, {"simple", simple, "50% cut-off mode"}};

constexpr uint32_t minKMeanLoops = 1;
constexpr uint32_t maxKMeanLoops = 30;
constexpr uint32_t defaultKMeanLoops = 5;
constexpr uint32_t minThreads = 1;
constexpr uint32_t maxThreads = 32;

// The value of `word`, 0 for a word not in the list. Words match exactly,
// case included.
inline int32_t modeWordValue(const char* word, const std::vector<ModeWord>& words)
{
    for (const ModeWord& entry : words) {
        if (std::strcmp(word, entry.word) == 0) {
            return entry.value;
        }
    }
    return 0;
}

// The word naming `value`, or "" for none.
inline const char* modeWordOf(int32_t value, const std::vector<ModeWord>& words)
{
    for (const ModeWord& entry : words) {
        if (entry.value == value) {
            return entry.word;
        }
    }
    return "";
}

// The value of an option parser's option: `absent` without the option, 0 for
// a word not in the list.
template <typename Option>
int32_t modeValue(const Option& option, const std::vector<ModeWord>& words, int32_t absent)
{
    return option ? modeWordValue(option.arg, words) : absent;
}
