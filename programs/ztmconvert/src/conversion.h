// One conversion: source, filters, the decoding thread, the encoder and the
// output put in place at the end.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "convertOptions.h"
#include "videoSource.h"

struct ConversionResult {
    int32_t image = 0;       // imageWs or imageFs
    bool chosen = false;     // picked by auto
    uint32_t frames = 0;
    AVRational rate{25, 1};  // the stream's frame rate, which a player must use
    uint64_t bytes = 0;
    double seconds = 0.0;
    uint32_t damagedPackets = 0;
};

// ws when the picture as shown is at least 1.55 times as wide as high.
int32_t imageModeFor(ImageChoice choice, const SourceInfo& source);

// The stream's constant frame rate: the one asked for, else the source's
// as ffmpeg works it out, else 25.
AVRational outputRateFor(const SourceInfo& source, const ConvertOptions& options);

// Frames the run should make from what the source tells; 0 when unknown.
uint64_t expectedFrames(const SourceInfo& source, const ConvertOptions& options);

// Runs the conversion; progress goes to `progressOut` when `terminal`.
// Throws ConvertError (also for a write failure) and std::bad_alloc.
ConversionResult convert(const ConvertOptions& options, std::ostream& progressOut, bool terminal);

// "29.97" for 30000/1001, "25" for 25/1.
std::string rateText(AVRational rate);

// "clip.mp4 -> clip.ztm: ws (auto), 100 frames at 25 fps, 77824 bytes in 0.52 s"
std::string summaryLine(const ConvertOptions& options, const ConversionResult& result);
