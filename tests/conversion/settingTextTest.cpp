/*
 * Checks how settings written as text become stored values or messages. Times and frame rates go
 * straight through parseTime and parseRate; whole settings go through settingNamed, which finds
 * the setting for a name, and then setFromText, which stores the value or returns a complaint. An
 * empty message means the value was accepted.
 */
#include <gtest/gtest.h>

#include <string>

#include "settingText.h"

TEST(SettingText, TimesAndRates)
{
    struct TimeCase {
        const char* text;
        bool valid;
        int64_t us;
    };
    // Fields count from the right as seconds, minutes and hours: 1:00:01.250 is 3600 s + 1.25 s,
    // so 3601250000 us.
    for (const TimeCase& c : {TimeCase{"12.5", true, 12500000}, TimeCase{"01:02", true, 62000000},
                              TimeCase{"1:00:01.250", true, 3601250000}, TimeCase{"0", true, 0},
                              TimeCase{"-3", false, 0}, TimeCase{"abc", false, 0}, TimeCase{"", false, 0},
                              TimeCase{"1:xx", false, 0}}) {
        // No row expects -7, so a parse that reports success without writing the time fails below.
        int64_t us = -7;
        EXPECT_EQ(parseTime(c.text, us), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(us, c.us) << c.text;
        }
    }
    struct RateCase {
        const char* text;
        bool valid;
        double rate;
    };
    // Zero is refused as a rate, although it is a valid time above.
    for (const RateCase& c : {RateCase{"25", true, 25.0}, RateCase{"12.5", true, 12.5},
                              RateCase{"30000/1001", true, 30000.0 / 1001}, RateCase{"0", false, 0},
                              RateCase{"-25", false, 0}, RateCase{"fast", false, 0}, RateCase{"", false, 0}}) {
        int num = 0;
        int den = 0;
        EXPECT_EQ(parseRate(c.text, num, den), c.valid) << c.text;
        if (c.valid) {
            // Only the quotient is compared, so 12.5 may come back as 25/2 or 125/10. A
            // denominator left at 0 would give 0/0, which equals nothing and fails.
            EXPECT_DOUBLE_EQ(static_cast<double>(num) / den, c.rate) << c.text;
        }
    }
}

// The page names settings as the command line's long options do, and gets
// the command line's messages.
TEST(SettingText, NamesAndMessages)
{
    struct Case {
        const char* name;
        const char* text;
        const char* problem;
    };
    for (const Case& c : {Case{"image", "auto", ""}, Case{"image", "xx", "unknown image mode 'xx' (ws, fs or auto)"},
                          Case{"rate", "29.97", ""}, Case{"fps", "fast", "malformed frame rate 'fast' (e.g. 25, 12.5 or 30000/1001)"},
                          Case{"from", "1:99", "malformed time '1:99' for from (seconds, or [hh:]mm:ss[.fff])"},
                          Case{"duration", "0", "duration must be above zero"},
                          Case{"loops", "99", "wrong number of loops '99' (1 to 30)"},
                          Case{"gamma", "0", "wrong value '0' for gamma (0.1 to 10)"},
                          Case{"dither", "simple", ""}, Case{"tone", "linear", ""},
                          Case{"tone", "Linear", "unknown tone 'Linear' (recipe, linear or auto)"}}) {
        Setting setting = Setting::image;
        // A failed lookup ends the test, since setFromText would otherwise run on the initial
        // Setting::image and blame the wrong setting.
        ASSERT_TRUE(settingNamed(c.name, setting)) << c.name;
        ConversionSettings settings;
        EXPECT_EQ(setFromText(settings, setting, c.text, c.name), c.problem) << c.name << " " << c.text;
    }
    Setting setting = Setting::image;
    EXPECT_FALSE(settingNamed("colour", setting));
    ConversionSettings settings;
    ASSERT_EQ(setFromText(settings, Setting::rate, "30000/1001", "rate"), "");
    // Here the exact pair counts: a fraction is kept as written, not turned into a rounded
    // decimal.
    EXPECT_EQ(settings.rateNum, 30000);
    EXPECT_EQ(settings.rateDen, 1001);
}
