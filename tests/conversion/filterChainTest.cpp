/*
 * Compares the filter text built from PictureSettings with fixed strings: the defaults in full,
 * and each optional filter as a fragment that also pins its place before the scaling.
 */
#include <gtest/gtest.h>

#include "filterChain.h"

// The stream is byte-identical to the two-step route only while the default
// chain is docs/ztmconvert.md's recipe, word for word.
TEST(FilterChain, DefaultsAreTheRecipe)
{
    PictureSettings ws;
    EXPECT_EQ(filterChain(ws), "scale=256:144:force_original_aspect_ratio=increase,crop=256:144,format=gray");
    PictureSettings fs;
    fs.height = 192;
    EXPECT_EQ(filterChain(fs), "scale=256:192:force_original_aspect_ratio=increase,crop=256:192,format=gray");
}

TEST(FilterChain, TimingAndTurnsOnlyWhenAsked)
{
    struct Case {
        const char* name;
        void (*set)(PictureSettings&);
        const char* expected;
    };
    // Each fragment runs on into the next filter, which fixes the order. A start of 0 still yields
    // a trim, so zero counts as asked for. For wide pixels, halving, truncating and doubling keeps
    // the width even: 1047.3 becomes 1046.
    const Case cases[] = {
        {"from", [](PictureSettings& s) { s.trimStart = 0; }, "trim=start=0us,scale="},
        {"trim", [](PictureSettings& s) { s.trimStart = 1500000, s.trimDuration = 2000000; },
         "trim=start=1500000us:duration=2000000us,scale="},
        {"turned", [](PictureSettings& s) { s.rotation = 270; }, "transpose=cclock,scale="},
        {"wide pixels", [](PictureSettings& s) { s.squarePixels = false; },
         "scale=trunc(iw*sar/2)*2:ih,setsar=1,scale=256:144:force"},
    };
    for (const Case& c : cases) {
        PictureSettings settings;
        c.set(settings);
        EXPECT_NE(filterChain(settings).find(c.expected), std::string::npos) << c.name << ": " << filterChain(settings);
    }
}
