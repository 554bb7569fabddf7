#include "frameRateSync.h"

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/common.h>
#include <libavutil/mathematics.h>
}

namespace {

// The tool takes its counts from floats, not doubles; a count near a half
// can round differently between the two.
uint32_t roundedCount(double value)
{
    const double rounded = static_cast<double>(std::lrint(static_cast<float>(value)));
    return static_cast<uint32_t>(std::clamp(rounded, 0.0, static_cast<double>(std::numeric_limits<uint32_t>::max())));
}

AVRational inverse(AVRational rate)
{
    return AVRational{rate.den, rate.num};
}

uint32_t median(uint32_t a, uint32_t b, uint32_t c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace

AVRational outputRateOf(AVRational pictureRate)
{
    return pictureRate.num > 0 && pictureRate.den > 0 ? pictureRate : AVRational{25, 1};
}

FrameRateSync::FrameRateSync(const SyncSettings& settings)
    : settings_(settings), rateSettled_(!settings.rateOfFirstPicture)
{
    measurePicture();
}

void FrameRateSync::setPictureRate(AVRational rate)
{
    settings_.pictureRate = rate;
    if (!rateSettled_) {
        settings_.outputRate = outputRateOf(rate);
        rateSettled_ = true;
    }
    measurePicture();
}

void FrameRateSync::measurePicture()
{
    pictureSpan_ = 0.0;
    const double frameLength = av_q2d(inverse(settings_.outputRate));
    if (settings_.pictureRate.num > 0 && settings_.pictureRate.den > 0) {
        pictureSpan_ = 1.0 / (av_q2d(settings_.pictureRate) * frameLength);
    }
    if (settings_.atMostOneFrame) {
        pictureSpan_ = std::min(pictureSpan_, 1.0 / (av_q2d(settings_.outputRate) * frameLength));
    }
}

double FrameRateSync::outputPosition(int64_t pts, AVRational timeBase, AVRational outputRate)
{
    // Rescaled with up to 16 extra bits of fraction, then nudged away from
    // zero so that no position sits exactly on a half.
    const int extraBits = std::clamp(29 - av_log2(static_cast<unsigned>(outputRate.num)), 0, 16);
    const AVRational fine{outputRate.den, outputRate.num << extraBits};
    double position = static_cast<double>(av_rescale_q(pts, timeBase, fine)) / (1 << extraBits);
    position += (position > 0 ? 1.0 : -1.0) / (1 << 17);
    return position;
}

PictureCopies FrameRateSync::place(int64_t pts, AVRational timeBase)
{
    if (pts == AV_NOPTS_VALUE) {
        // No time to place it by: shown once, next in line.
        recentRepeats_ = {0, recentRepeats_[0], recentRepeats_[1]};
        nextFrame_++;
        framesOut_++;
        return {0, 1};
    }
    const double position = outputPosition(pts, timeBase, settings_.outputRate);
    double lead = position - static_cast<double>(nextFrame_);  // how far past the next free frame
    double span = pictureSpan_;
    double reach = lead + span;
    if (lead < 0 && reach > 0) {
        // Starts a little early: it keeps the part after the free frame.
        span += lead;
        lead = 0;
    }
    if (settings_.startAtFirstPicture && framesOut_ == 0 && lead >= 0.5) {
        reach = span;
        lead = 0;
        nextFrame_ = std::llrint(position);
    }
    uint32_t total = 1;
    uint32_t repeats = 0;
    if (reach < -1.1) {
        total = 0;
    } else if (reach > 1.1) {
        total = roundedCount(reach);
        if (lead > 1.1) {
            repeats = roundedCount(lead - 0.6);
        }
    }
    repeats = std::min(repeats, total);
    recentRepeats_ = {repeats, recentRepeats_[0], recentRepeats_[1]};
    nextFrame_ += total;
    framesOut_ += total;
    return {repeats, total - repeats};
}

uint32_t FrameRateSync::copiesAtEnd() const
{
    return median(recentRepeats_[0], recentRepeats_[1], recentRepeats_[2]);
}
