// What a finished run tells its user, in the words of ztmconvert's summary
// line, which the page shows too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

#include "fidelity.h"

class Conversion;
class VideoSource;

struct RunSummary {
    int32_t image = 0;       // imageWs or imageFs
    bool chosen = false;     // picked by auto
    uint32_t frames = 0;
    AVRational rate{25, 1};  // the stream's frame rate, which a player must use
    uint64_t bytes = 0;
    double seconds = 0.0;
    uint32_t damagedPackets = 0;
    std::string readError;  // why the video's reading stopped early, if it did
    // Which video stream was converted, when the file has several.
    int videoStream = 1;  // counted from 1 among the video streams
    int videoStreams = 1;
    int width = 0;
    int height = 0;
    std::string tone;  // "tone auto (power 2.2, contrast 1, bayer8)"
    std::optional<FidelityScore> score;
};

// What the conversion and its source tell of the run, `chosen` when the
// image was left to auto; bytes and seconds are the caller's to add.
RunSummary runSummary(const Conversion& conversion, const VideoSource& source, bool chosen);

// "29.97" for 30000/1001, "25" for 25/1.
std::string rateText(AVRational rate);

// What follows "clip.mp4 -> clip.ztm: ": "ws (auto), 100 frames at 25 fps,
// 77824 bytes in 0.52 s, tone …", then the preview's name when there is
// one, the damaged packets, a read error that cut the video short and the
// fidelity. `atUs` >= 0: the run of --at, which made the picture at that
// time.
std::string summaryText(const RunSummary& summary, const std::string& preview = "", int64_t atUs = -1);
