#include "momentRun.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include "conversion.h"

ConversionSettings momentRunSettings(const SourceInfo& source, const ConversionSettings& settings, int64_t atUs)
{
    const AVRational rate = outputRateFor(source, settings);
    // The frame on screen at that time, and the first of the run.
    const int64_t shown = av_rescale_rnd(atUs, rate.num, int64_t{1000000} * rate.den, AV_ROUND_DOWN);
    const int64_t first = shown > momentWarmUpFrames ? shown - momentWarmUpFrames : 0;
    ConversionSettings run = settings;
    // Down to the microsecond, so the first frame's own picture is at or
    // after the start.
    run.fromUs = first > 0 ? av_rescale_rnd(first, int64_t{1000000} * rate.den, rate.num, AV_ROUND_DOWN) : -1;
    run.durationUs = -1;
    run.frames = static_cast<uint32_t>(shown - first + 1);
    return run;
}
