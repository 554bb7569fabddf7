// One conversion from the command line: the source and outputs opened by
// name, the progress line, and the outputs put in place at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

#include "convertOptions.h"
#include "fidelity.h"

struct ConversionResult {
    int32_t image = 0;       // imageWs or imageFs
    bool chosen = false;     // picked by auto
    uint32_t frames = 0;
    AVRational rate{25, 1};  // the stream's frame rate, which a player must use
    uint64_t bytes = 0;
    double seconds = 0.0;
    uint32_t damagedPackets = 0;
    // Which video stream was converted, when the file has several.
    int videoStream = 1;  // counted from 1 among the video streams
    int videoStreams = 1;
    int width = 0;
    int height = 0;
    std::string tone;  // "tone auto (power 2.2, contrast 1, bayer8)"
    std::optional<FidelityScore> score;
};

// Runs the conversion; progress goes to `progressOut` when `terminal`.
// Throws ConvertError (also for a write failure), std::bad_alloc and
// std::system_error.
ConversionResult convert(const ConvertOptions& options, std::ostream& progressOut, bool terminal);

// "29.97" for 30000/1001, "25" for 25/1.
std::string rateText(AVRational rate);

// "clip.mp4 -> clip.ztm: ws (auto), 100 frames at 25 fps, 77824 bytes in 0.52 s"
std::string summaryLine(const ConvertOptions& options, const ConversionResult& result);
