// How a video becomes a ZX81 stream: the picture, the timing and the
// encoder's settings, whichever front end asked for them.
#pragma once

#include <cstdint>

#include "filterChain.h"
#include "toneStage.h"
#include "state/settingWords.h"

enum class ImageChoice { automatic, ws, fs };

struct ConversionSettings {
    ImageChoice image = ImageChoice::automatic;
    Fit fit = Fit::crop;
    int rateNum = 0;  // 0/0: the source's frames one for one
    int rateDen = 0;
    int64_t fromUs = -1;  // -1: not given
    int64_t durationUs = -1;
    uint32_t frames = 0;  // 0: all
    Tone tone = Tone::automatic;
    double brightness = 0.0;
    double contrast = 1.0;
    double gamma = 1.0;
    int32_t outputMode = outputZtm;
    ditherMode_e dither = bayer8;
    // Given by the user: the automatic tone then tries curves only.
    bool ditherGiven = false;
    uint32_t threads = minThreads;
    uint32_t loops = defaultKMeanLoops;
    // Measure the fidelity of what the player shows.
    bool score = false;
};
