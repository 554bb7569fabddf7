// The libavfilter graph text that turns decoded frames into the encoder's
// greyscale pictures.
#pragma once

#include <cstdint>
#include <string>

enum class Fit { crop, pad, stretch };

struct PictureSettings {
    uint32_t width = 256;
    uint32_t height = 144;
    Fit fit = Fit::crop;
    // Clockwise turn that shows the picture upright: 0, 90, 180 or 270.
    int rotation = 0;
    bool squarePixels = true;
    // Part of the source in microseconds of the timestamps the pictures
    // carry (time 0 is where the output starts); negative means none.
    int64_t trimStart = -1;
    int64_t trimDuration = -1;
};

// Comma-separated filters for the settings. With the defaults it is exactly
// the documented ffmpeg recipe, so both give the same frames.
std::string filterChain(const PictureSettings& settings);
