// The conversion's settings as a user types them, on ztmconvert's command
// line or in the page's boxes: the words, times, rates and ranges each one
// takes, and the message for a value that is not one of them.
#pragma once

#include <cstdint>
#include <string>

#include "conversionSettings.h"
#include "state/settingReading.h"

#include <vector>

enum class Setting {
    image, fit, output, dither, rate, from, duration, frames, threads, loops, tone, brightness, contrast, gamma
};

// Every setting in the order a front end checks them, so that the first
// mistake told is the same in each.
const std::vector<Setting>& settingsInCheckOrder();

// A setting's name ("image", "rate", "from" ...: the command line's long
// option without its dashes, -r's being "rate"), and the setting a name
// stands for ("fps" too); false for none.
const char* settingName(Setting setting);
bool settingNamed(const std::string& name, Setting& setting);

// Sets one setting from its text. Returns "" when taken, else what is wrong
// in ztmconvert's words; `spelled` is how that names the setting ("--from").
std::string setFromText(ConversionSettings& settings, Setting setting, const std::string& text,
                        const std::string& spelled);

// The tone's word ("recipe", "linear", "auto"), and what the automatic one
// chose, as the summary line says it: "tone auto (power 2.8, contrast 1.25,
// bayer4)".
const char* toneWord(Tone tone);
std::string toneText(Tone tone, const ToneChoice& choice);

// A time as seconds ("12.5") or [hh:]mm:ss[.fff]; false when malformed or
// negative.
bool parseTime(const std::string& text, int64_t& microseconds);

// A frame rate as a number ("25", "12.5") or a fraction ("30000/1001");
// false when malformed or not above zero.
bool parseRate(const std::string& text, int& num, int& den);
