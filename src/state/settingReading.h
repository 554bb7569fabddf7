// The encoder's settings as a user types them, on a command line or in the
// page: the words and ranges each one takes, and the message for a value
// that is none of them, worded once for every front end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/settingWords.h"

// A count from 0 to `limit`, digits only.
bool parseWhole(const std::string& text, uint64_t limit, uint32_t& value);

// "bayer8, bayer4 or simple": the words of a list, then `more` (as "auto").
std::string wordChoices(const std::vector<ModeWord>& words, const std::vector<const char*>& more = {});

// Each reads one setting from its text: "" when taken (and `value` set),
// else what is wrong ("unknown dither mode 'x' (bayer8, bayer4 or simple)").
std::string imageFromText(const std::string& text, int32_t& value);
std::string ditherFromText(const std::string& text, int32_t& value);
std::string outputFromText(const std::string& text, int32_t& value);
std::string loopsFromText(const std::string& text, uint32_t& value);
std::string threadsFromText(const std::string& text, uint32_t& value);
std::string framesFromText(const std::string& text, uint32_t& value);

// The message for a word not among `words` (nor `more`): "unknown WHAT
// 'TEXT' (CHOICES)".
std::string unknownWord(const std::string& what, const std::string& text, const std::vector<ModeWord>& words,
                        const std::vector<const char*>& more = {});
