/*
 * Turns the text of a setting into its value, or into the message that tells the user what is
 * wrong with it. Word settings go through wordFromText() and limited counts through
 * countFromText(), while framesFromText() calls parseWhole() itself. An empty string means
 * success, and the output argument is written only then, so a caller's default survives a bad
 * text.
 */
#include "state/settingReading.h"

#include <cerrno>
#include <cstdlib>

namespace {

std::string wrongCount(const std::string& what, const std::string& text, uint32_t low, uint32_t high)
{
    return "wrong number of " + what + " '" + text + "' (" + std::to_string(low) + " to " + std::to_string(high) +
           ")";
}

std::string wordFromText(const std::string& what, const std::string& text, const std::vector<ModeWord>& words,
                         int32_t& value)
{
    const int32_t found = modeWordValue(text.c_str(), words);
    // 0 can mean "not found" because the mode values start at 1.
    if (found == 0) {
        return unknownWord(what, text, words);
    }
    value = found;
    return "";
}

std::string countFromText(const std::string& what, const std::string& text, uint32_t low, uint32_t high,
                          uint32_t& value)
{
    uint32_t read = 0;
    // For threads, "33" fails on the limit and "0" on the lower bound, and both give the same
    // message.
    if (!parseWhole(text, high, read) || read < low) {
        return wrongCount(what, text, low, high);
    }
    value = read;
    return "";
}

}  // namespace

bool parseWhole(const std::string& text, uint64_t limit, uint32_t& value)
{
    // strtoull() would skip leading spaces and accept a sign, turning "-1" into a huge number, so
    // the first character must be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    // strtoull() reports overflow through errno but does not clear it on success, so an old error
    // would look like a new one.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed > limit) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

std::string wordChoices(const std::vector<ModeWord>& words, const std::vector<const char*>& more)
{
    std::vector<std::string> all;
    for (const ModeWord& entry : words) {
        all.emplace_back(entry.word);
    }
    all.insert(all.end(), more.begin(), more.end());
    std::string text;
    for (size_t i = 0; i < all.size(); i++) {
        // The first word gets no separator, even when it is also the last one.
        text += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i];
    }
    return text;
}

std::string unknownWord(const std::string& what, const std::string& text, const std::vector<ModeWord>& words,
                        const std::vector<const char*>& more)
{
    return "unknown " + what + " '" + text + "' (" + wordChoices(words, more) + ")";
}

std::string imageFromText(const std::string& text, int32_t& value)
{
    return wordFromText("image mode", text, imageModeWords, value);
}

std::string ditherFromText(const std::string& text, int32_t& value)
{
    return wordFromText("dither mode", text, ditherModeWords, value);
}

std::string outputFromText(const std::string& text, int32_t& value)
{
    return wordFromText("output mode", text, outputModeWords, value);
}

std::string loopsFromText(const std::string& text, uint32_t& value)
{
    return countFromText("loops", text, minKMeanLoops, maxKMeanLoops, value);
}

std::string threadsFromText(const std::string& text, uint32_t& value)
{
    return countFromText("threads", text, minThreads, maxThreads, value);
}

std::string framesFromText(const std::string& text, uint32_t& value)
{
    uint32_t read = 0;
    if (!parseWhole(text, UINT32_MAX, read)) {
        return "malformed frame count '" + text + "'";
    }
    value = read;
    return "";
}
