// The stream's frames one at a time: the source's pictures placed on the
// output's constant rate, repeated and dropped by their timestamps. The
// decoding thread pulls from it; a front end without threads (the page)
// pulls from it directly.
#pragma once

#include <cstdint>
#include <vector>

#include "frameRateSync.h"
#include "videoSource.h"

class FrameStream {
public:
    // `limit`: frames at most, 0 for all. `source` must outlive the stream.
    FrameStream(VideoSource& source, const SyncSettings& sync, uint32_t limit);

    // The next frame (width x height grey bytes) in `frame`; waiting when the
    // source's decoder is still busy with what it was given, end after the
    // last. Throws ConvertError.
    Next next(std::vector<uint8_t>& frame);

private:
    // With a length (--duration), the frames that fill it; 0 without.
    uint64_t lengthInFrames() const;

    VideoSource& source_;
    FrameRateSync sync_;
    uint32_t limit_;
    uint32_t sent_ = 0;
    std::vector<uint8_t> previous_;  // the picture placed before
    std::vector<uint8_t> current_;
    bool haveCurrent_ = false;
    uint32_t previousCopies_ = 0;  // still to send
    uint32_t currentCopies_ = 0;
    bool sourceEnded_ = false;
    bool endPlaced_ = false;
};
