// One moment of a video as the ZX81 will show it, without converting the
// whole: a short run of the frames just before it warms the character set
// up, as a whole conversion would have it there.
#pragma once

#include <cstdint>

#include "conversionSettings.h"
#include "videoSource.h"

// Frames converted before the one shown.
constexpr uint32_t momentWarmUpFrames = 8;

// The settings of the short run that ends on the frame a conversion from the
// video's start shows at `atUs`: `settings` with a start and a frame count.
// Where the run begins at the start, its last frame is that frame of the
// whole conversion, byte for byte.
ConversionSettings momentRunSettings(const SourceInfo& source, const ConversionSettings& settings, int64_t atUs);
