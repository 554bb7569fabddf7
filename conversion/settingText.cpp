/*
 * Turns the text of one setting into a field of ConversionSettings, or into the message that says
 * what is wrong with it. setFromText is the way in: it picks the parser that suits the setting, be
 * it a word table, a time, a rate or a bounded number, and returns an empty string when the value
 * was taken. One table pairs the settings with their names and fixes the checking order, so the
 * name lookups and settingsInCheckOrder agree. parseReal, parseTime and parseRate write their
 * result only on success.
 */
#include "settingText.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/parseutils.h>
}

namespace {

struct SettingNames {
    Setting setting;
    const char* name;
    const char* otherName;  // the command line's other spelling, or null
};

// In the order they are checked.
const SettingNames settingTable[] = {
    {Setting::image, "image", nullptr},       {Setting::fit, "fit", nullptr},
    {Setting::output, "output", nullptr},     {Setting::dither, "dither", nullptr},
    {Setting::rate, "rate", "fps"},           {Setting::from, "from", nullptr},
    {Setting::duration, "duration", nullptr}, {Setting::frames, "frames", nullptr},
    {Setting::threads, "threads", nullptr},   {Setting::loops, "loops", nullptr},
    {Setting::tone, "tone", nullptr},         {Setting::brightness, "brightness", nullptr},
    {Setting::contrast, "contrast", nullptr}, {Setting::gamma, "gamma", nullptr},
};

// Values start at 1 because a 0 from modeWordValue means that no word matched.
const std::vector<ModeWord> fitWords = {{"crop", 1}, {"pad", 2}, {"stretch", 3}};

// One above the enum's value, since Tone::recipe is 0 and would read as no match: "auto" is 2 + 1
// = 3. toneWord adds the 1 and setFromText takes it off again.
const std::vector<ModeWord> toneWords = {
    {"recipe", static_cast<int32_t>(Tone::recipe) + 1},
    {"linear", static_cast<int32_t>(Tone::linear) + 1},
    {"auto", static_cast<int32_t>(Tone::automatic) + 1},
};

// The whole text must be one number from low to high, both included. "1.5x" fails for the text
// left over and "nan" for not being finite.
bool parseReal(const std::string& text, double low, double high, double& value)
{
    // strtod sets errno when a number is out of range but does not clear it, so an older error
    // would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno != 0 || !std::isfinite(parsed) || parsed < low ||
        parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

// Built from the table at the first call and kept, so the reference stays valid for its callers.
const std::vector<Setting>& settingsInCheckOrder()
{
    static const std::vector<Setting> order = [] {
        std::vector<Setting> settings;
        for (const SettingNames& entry : settingTable) {
            settings.push_back(entry.setting);
        }
        return settings;
    }();
    return order;
}

// Gives the main name, so a setting found as "fps" is told as "rate".
const char* settingName(Setting setting)
{
    for (const SettingNames& entry : settingTable) {
        if (entry.setting == setting) {
            return entry.name;
        }
    }
    return "";
}

// The match is exact, case included; `setting` is left as it was when nothing matches.
bool settingNamed(const std::string& name, Setting& setting)
{
    for (const SettingNames& entry : settingTable) {
        if (name == entry.name || (entry.otherName != nullptr && name == entry.otherName)) {
            setting = entry.setting;
            return true;
        }
    }
    return false;
}

const char* toneWord(Tone tone)
{
    return modeWordOf(static_cast<int32_t>(tone) + 1, toneWords);
}

// `choice` is read for the automatic tone only; the others end with their word, as in "tone
// linear".
std::string toneText(Tone tone, const ToneChoice& choice)
{
    std::string text = std::string("tone ") + toneWord(tone);
    if (tone == Tone::automatic) {
        char numbers[64];
        std::snprintf(numbers, sizeof(numbers), " (power %g, contrast %g, ", choice.power, choice.contrast);
        text += std::string(numbers) + modeWordOf(choice.dither, ditherModeWords) + ")";
    }
    return text;
}

// The 1 makes av_parse_time read a duration, not a date: "1:30" gives 90000000. The test for a
// leading minus refuses "-0" too. Zero passes here.
bool parseTime(const std::string& text, int64_t& microseconds)
{
    int64_t parsed = 0;
    if (text.empty() || text[0] == '-' || av_parse_time(&parsed, text.c_str(), 1) < 0 || parsed < 0) {
        return false;
    }
    microseconds = parsed;
    return true;
}

// "12.5" comes out as 25/2. The library's own names for rates are taken as well, such as "pal" for
// 25/1.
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

std::string setFromText(ConversionSettings& settings, Setting setting, const std::string& text,
                        const std::string& spelled)
{
    switch (setting) {
    case Setting::image: {
        // "auto" beside the encoder's own words: the mode is chosen from the source.
        const int32_t image = text == "auto" ? -1 : modeWordValue(text.c_str(), imageModeWords);
        // The -1 of "auto" passes this test and ends in the last choice below.
        if (image == 0) {
            return unknownWord("image mode", text, imageModeWords, {"auto"});
        }
        settings.image = image == imageWs ? ImageChoice::ws : image == imageFs ? ImageChoice::fs : ImageChoice::automatic;
        return "";
    }
    case Setting::fit: {
        const int32_t fit = modeWordValue(text.c_str(), fitWords);
        if (fit == 0) {
            return unknownWord("fit", text, fitWords);
        }
        settings.fit = fit == 1 ? Fit::crop : fit == 2 ? Fit::pad : Fit::stretch;
        return "";
    }
    case Setting::output: {
        return outputFromText(text, settings.outputMode);
    }
    case Setting::dither: {
        // Read into a local first, so that a wrong word changes neither the dither nor the mark
        // that the user gave one.
        int32_t dither = 0;
        const std::string wrong = ditherFromText(text, dither);
        if (wrong.empty()) {
            settings.dither = static_cast<ditherMode_e>(dither);
            settings.ditherGiven = true;
        }
        return wrong;
    }
    case Setting::tone: {
        const int32_t tone = modeWordValue(text.c_str(), toneWords);
        if (tone == 0) {
            return unknownWord("tone", text, toneWords);
        }
        settings.tone = static_cast<Tone>(tone - 1);
        return "";
    }
    case Setting::rate:
        if (!parseRate(text, settings.rateNum, settings.rateDen)) {
            return "malformed frame rate '" + text + "' (e.g. 25, 12.5 or 30000/1001)";
        }
        return "";
    case Setting::from:
    case Setting::duration: {
        int64_t& target = setting == Setting::from ? settings.fromUs : settings.durationUs;
        if (!parseTime(text, target)) {
            return "malformed time '" + text + "' for " + spelled + " (seconds, or [hh:]mm:ss[.fff])";
        }
        // A start of zero is fine, so only the duration is held to this.
        if (setting == Setting::duration && target == 0) {
            return spelled + " must be above zero";
        }
        return "";
    }
    case Setting::frames:
        return framesFromText(text, settings.frames);
    case Setting::threads:
        return threadsFromText(text, settings.threads);
    case Setting::loops:
        return loopsFromText(text, settings.loops);
    case Setting::brightness:
    case Setting::contrast:
    case Setting::gamma: {
        // The limits also go into the message: a gamma of 20 is answered with "(0.1 to 10)".
        const double low = setting == Setting::brightness ? -1.0 : setting == Setting::contrast ? -1000.0 : 0.1;
        const double high = setting == Setting::brightness ? 1.0 : setting == Setting::contrast ? 1000.0 : 10.0;
        double& value = setting == Setting::brightness ? settings.brightness
                        : setting == Setting::contrast ? settings.contrast
                                                       : settings.gamma;
        if (!parseReal(text, low, high, value)) {
            char range[64];
            std::snprintf(range, sizeof(range), " (%g to %g)", low, high);
            return "wrong value '" + text + "' for " + spelled + range;
        }
        return "";
    }
    }
    // Every case above returns, so only a value outside the enum gets here.
    return "unknown setting " + spelled;
}
