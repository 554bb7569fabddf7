/*
 * Keeps a running clock in microseconds beside one video stream, correcting packet times on their
 * way into the decoder and timing the pictures that come out. A packet goes through arrive,
 * beforeSend and afterSend, then through pairs of beginReceive and received, or through
 * sentElsewhere in their place. The clock holds the current and the predicted next decoding and
 * presentation times, and each step builds on what the last one left, so the order of calls
 * matters. AV_NOPTS_VALUE marks a time that isn't known.
 */
#include "packetTimeline.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

#include "ffmpegCompat.h"

namespace {

constexpr AVRational microseconds{1, AV_TIME_BASE};
// The tool's -dts_delta_threshold (10 s) and -dts_error_threshold (30 h).
constexpr int64_t jumpUs = 10LL * AV_TIME_BASE;
constexpr int64_t errorUs = 3600LL * 30 * AV_TIME_BASE;

}  // namespace

PacketTimeline::PacketTimeline(AVRational timeBase, int wrapBits, bool discontinuous, int64_t fileStartUs,
                               int64_t offsetUs)
    : timeBase_(timeBase),
      wrapBits_(wrapBits),
      discontinuous_(discontinuous),
      fileStartUs_(fileStartUs),
      offsetUs_(offsetUs)
{
}

// Rounds to the nearest microsecond: in a time base of 1/90000, 90000 ticks give 1000000.
// AV_NOPTS_VALUE would come out as an ordinary number, so callers test for it first.
int64_t PacketTimeline::toUs(int64_t value) const
{
    return av_rescale_q(value, timeBase_, microseconds);
}

int64_t PacketTimeline::fromUs(int64_t us) const
{
    return av_rescale_q(us, microseconds, timeBase_);
}

void PacketTimeline::restart()
{
    // Not the tool's first-packet guesses: those assume the file's start.
    sawFirst_ = true;
    // With nextDtsUs_ unknown, arrive skips its comparison and can't take the distance of the seek
    // for a jump. offsetUs_ is kept, with the jumps smoothed over so far.
    dtsUs_ = nextDtsUs_ = ptsUs_ = nextPtsUs_ = AV_NOPTS_VALUE;
    packetDuration_ = 0;
    durationUs_ = 0;
    afterSend_ = false;
    drainTimes_.clear();
    heldElsewhere_.clear();
}

// Takes deltaUs out of the offset as well as this packet, so that later packets get the same
// correction in arrive. The caller has checked that dts is known.
void PacketTimeline::shift(AVPacket& packet, int64_t deltaUs)
{
    offsetUs_ -= deltaUs;
    const int64_t delta = fromUs(deltaUs);
    packet.dts -= delta;
    if (packet.pts != AV_NOPTS_VALUE) {
        packet.pts -= delta;
    }
}

void PacketTimeline::arrive(AVPacket& packet, bool skipping)
{
    // A file that starts shortly before its clock wraps: its first packets
    // may already count from after the wrap.
    if (!wrapChecked_ && fileStartUs_ != AV_NOPTS_VALUE && wrapBits_ < 64) {
        // Cleared again below when a time is moved back, so the check goes on until a packet needs
        // no correction.
        wrapChecked_ = true;
        const int64_t start = fromUs(fileStartUs_);
        // One full turn of the counter. With 33 bits and a start of 0, a time of 8589934000 lies
        // more than half a turn ahead and becomes -592.
        const auto whole = static_cast<int64_t>(1ULL << wrapBits_);
        const int64_t half = int64_t(1) << (wrapBits_ - 1);
        if (start + whole > start) {
            if (packet.dts != AV_NOPTS_VALUE && packet.dts > start + half) {
                packet.dts -= whole;
                wrapChecked_ = false;
            }
            if (packet.pts != AV_NOPTS_VALUE && packet.pts > start + half) {
                packet.pts -= whole;
                wrapChecked_ = false;
            }
        }
    }
    const int64_t offset = fromUs(offsetUs_);
    if (packet.dts != AV_NOPTS_VALUE) {
        packet.dts += offset;
    }
    if (packet.pts != AV_NOPTS_VALUE) {
        packet.pts += offset;
    }
    // AV_ROUND_PASS_MINMAX lets AV_NOPTS_VALUE through unchanged, which the test below relies on.
    const int64_t dts = av_rescale_q_rnd(packet.dts, timeBase_, microseconds,
                                         static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    if (dts != AV_NOPTS_VALUE && nextDtsUs_ != AV_NOPTS_VALUE) {
        const int64_t delta = dts - nextDtsUs_;
        if (discontinuous_) {
            // Skipped packets have no pictures to compare with.
            const int64_t latest = skipping ? dtsUs_ : std::max(ptsUs_, dtsUs_);
            // Besides jumps of over 10 s, a packet more than 0.1 s behind the latest time counts
            // as one. Predicted 5.00 s, latest 5.04 s, dts 4.90 s: 5.00 is below 5.04, so shift
            // moves the packet by 0.10 s onto the predicted time.
            if (delta < -jumpUs || delta > jumpUs || (latest != AV_NOPTS_VALUE && dts + AV_TIME_BASE / 10 < latest)) {
                shift(packet, delta);
            }
        } else {
            // Without declared jumps the times stand, but one over 30 hours off is dropped.
            // beforeSend then fills in the predicted decoding time.
            if (delta < -errorUs || delta > errorUs) {
                packet.dts = AV_NOPTS_VALUE;
            }
            if (packet.pts != AV_NOPTS_VALUE) {
                const int64_t ptsDelta = toUs(packet.pts) - nextDtsUs_;
                if (ptsDelta < -errorUs || ptsDelta > errorUs) {
                    packet.pts = AV_NOPTS_VALUE;
                }
            }
        }
    }
    // Moves the clock on for a packet that isn't decoded. Without a duration the next one is
    // predicted at the same time.
    if (skipping && packet.dts != AV_NOPTS_VALUE) {
        dtsUs_ = toUs(packet.dts);
        nextDtsUs_ = dtsUs_ + (packet.duration > 0 ? toUs(packet.duration) : 0);
    }
}

void PacketTimeline::beforeSend(AVPacket& packet, const AVCodecContext& decoder, AVRational averageRate)
{
    // Two pictures held back at 25 fps start the decoding clock at -80000 us, while the
    // presentation clock starts at 0.
    if (!sawFirst_) {
        // Pictures held back for reordering start before time 0.
        dtsUs_ = averageRate.num != 0
                     ? static_cast<int64_t>(-decoder.has_b_frames * AV_TIME_BASE / av_q2d(averageRate))
                     : 0;
        ptsUs_ = 0;
        sawFirst_ = true;
    }
    if (nextDtsUs_ == AV_NOPTS_VALUE) {
        nextDtsUs_ = dtsUs_;
    }
    if (nextPtsUs_ == AV_NOPTS_VALUE) {
        nextPtsUs_ = ptsUs_;
    }
    // The packet's own time overrides the prediction; without one the prediction stands.
    if (packet.dts != AV_NOPTS_VALUE) {
        nextDtsUs_ = dtsUs_ = toUs(packet.dts);
    }
    ptsUs_ = nextPtsUs_;
    dtsUs_ = nextDtsUs_;
    // The decoder times pictures without their own time by this.
    packet.dts = dtsUs_ != AV_NOPTS_VALUE ? fromUs(dtsUs_) : AV_NOPTS_VALUE;
    packetDuration_ = packet.duration;
}

int64_t PacketTimeline::decodingDurationUs(const AVCodecContext& decoder, const AVCodecParserContext* parser,
                                           bool draining) const
{
    if (!draining && packetDuration_ != 0) {
        return toUs(packetDuration_);
    }
    const AVRational rate = decoder.framerate;
    if (rate.num == 0 || rate.den == 0) {
        return 0;
    }
    const int perFrame = ticksPerFrame(decoder);
    const int ticks = parser != nullptr ? parser->repeat_pict + 1 : perFrame;
    // At 25 fps with perFrame 2, a repeat_pict of 1 gives 2 ticks and 40000 us, a repeat_pict of 2
    // gives 3 ticks and 60000 us.
    return int64_t(AV_TIME_BASE) * rate.den * ticks / rate.num / perFrame;
}

void PacketTimeline::afterSend(const AVCodecContext& decoder, const AVCodecParserContext* parser)
{
    durationUs_ = decodingDurationUs(decoder, parser, false);
    // Without a time or a length there is no prediction, and beforeSend falls back on dtsUs_.
    nextDtsUs_ = dtsUs_ != AV_NOPTS_VALUE && durationUs_ != 0 ? nextDtsUs_ + durationUs_ : AV_NOPTS_VALUE;
    afterSend_ = true;
}

void PacketTimeline::beginReceive(bool draining)
{
    // beforeSend and afterSend have already made this step; moving on here would count the packet
    // twice.
    if (afterSend_ && !draining) {
        return;
    }
    if (draining && !sawFirst_) {
        dtsUs_ = 0;
        ptsUs_ = 0;
        sawFirst_ = true;
    }
    if (draining) {
        if (nextDtsUs_ == AV_NOPTS_VALUE) {
            nextDtsUs_ = dtsUs_;
        }
        if (nextPtsUs_ == AV_NOPTS_VALUE) {
            nextPtsUs_ = ptsUs_;
        }
    }
    ptsUs_ = nextPtsUs_;
    dtsUs_ = nextDtsUs_;
    if (draining) {
        // One entry for each drain step, used up in order by received.
        drainTimes_.push_back(dtsUs_ != AV_NOPTS_VALUE ? fromUs(dtsUs_) : AV_NOPTS_VALUE);
    }
}

void PacketTimeline::received(AVFrame* frame, bool draining, const AVCodecContext& decoder,
                             const AVCodecParserContext* parser)
{
    const bool firstAfterSend = afterSend_ && !draining;
    afterSend_ = false;
    if (!firstAfterSend && (draining || frame != nullptr)) {
        // A further step of the same packet, or of the drain.
        durationUs_ = decodingDurationUs(decoder, parser, draining);
        nextDtsUs_ = dtsUs_ != AV_NOPTS_VALUE && durationUs_ != 0 ? nextDtsUs_ + durationUs_ : AV_NOPTS_VALUE;
    }
    if (frame == nullptr) {
        return;
    }
    int64_t time = frame->best_effort_timestamp;
    if (draining && time == AV_NOPTS_VALUE && !drainTimes_.empty()) {
        time = drainTimes_.front();
        drainTimes_.pop_front();
    }
    frame->pts = time;
    if (time != AV_NOPTS_VALUE) {
        // A picture's own time resets the prediction; one without a time leaves it running on from
        // the picture before.
        ptsUs_ = nextPtsUs_ = toUs(time);
    }
    if (nextPtsUs_ != AV_NOPTS_VALUE) {
        // A picture without a length is taken to last one decoding step.
        const int64_t length = frameDuration(*frame);
        nextPtsUs_ += length > 0 ? toUs(length) : durationUs_;
    }
}

void PacketTimeline::sentElsewhere(const AVPacket& packet, int heldBack)
{
    // The first receive step after the send: it gives no further step.
    afterSend_ = false;
    if (packet.pts != AV_NOPTS_VALUE) {
        // A picture before an edit list's start is dropped when it comes out.
        heldElsewhere_.emplace(packet.pts, (packet.flags & AV_PKT_FLAG_DISCARD) != 0 ? -1 : packet.duration);
    }
    // With heldBack 2, packets timed 0, 120 and 40 release nothing until the third arrives, then
    // the one at 0.
    if (heldElsewhere_.size() <= static_cast<size_t>(std::max(heldBack, 0))) {
        return;
    }
    const auto earliest = heldElsewhere_.begin();
    // A dropped picture gives up its place but leaves the clock alone.
    if (earliest->second >= 0) {
        ptsUs_ = toUs(earliest->first);
        nextPtsUs_ = ptsUs_ + (earliest->second > 0 ? toUs(earliest->second) : durationUs_);
    }
    heldElsewhere_.erase(earliest);
}
