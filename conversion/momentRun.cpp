#include "momentRun.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <utility>

namespace {

// Whether two runs give the same frames as scaled, fit aside: the other
// settings change only what comes after.
bool samePartAndSize(const ConversionSettings& a, const ConversionSettings& b)
{
    return a.image == b.image && a.rateNum == b.rateNum && a.rateDen == b.rateDen && a.fromUs == b.fromUs &&
           a.durationUs == b.durationUs;
}

}  // namespace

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

MomentRuns::MomentRuns(Opener open, uint64_t keptBytes)
    : open_(std::move(open)), keptBytes_(keptBytes), source_(open_())
{
}

VideoSource& MomentRuns::sourceFor(const ConversionSettings& run)
{
    // Other settings change only what comes after the decoder; the frame
    // count only how far the run goes, which a replay finds out.
    if (kept_ && !kept_->overflowed && run.fromUs == keptFromUs_) {
        source_->replay(*kept_);
        return *source_;
    }
    kept_.reset();
    if (!fresh_) {
        source_.reset();
        source_ = open_();
    }
    fresh_ = false;
    videoReads_++;
    kept_ = std::make_unique<DecodedFrames>();
    kept_->byteLimit = keptBytes_;
    keptFromUs_ = run.fromUs;
    source_->keepFrames(kept_.get());
    if (external_ != nullptr) {
        // It may still hold the last read's packets.
        external_->flush();
    }
    source_->useDecoder(external_);
    return *source_;
}

void MomentRuns::begin(const ConversionSettings& run, MomentSink& sink)
{
    conversion_.reset();
    run_ = run;
    sink_ = &sink;
    // Enough for a user who goes back and forth between a few settings.
    constexpr size_t most = 4;
    const auto same = std::find_if(scaled_.begin(), scaled_.end(), [&run](const KeptScaled& kept) {
        return samePartAndSize(run, kept.settings) &&
               (run.fit == kept.settings.fit || (run.fit == Fit::stretch && kept.alsoStretched));
    });
    if (same != scaled_.end()) {
        scaled_.splice(scaled_.begin(), scaled_, same);
        scaledReuses_++;
    } else {
        scaled_.push_front({run, ScaledFrames{}, false});
        if (scaled_.size() > most) {
            scaled_.pop_back();
        }
    }
    keptScaled_ = &scaled_.front();
    keptBefore_ = keptScaled_->frames.frames.size();
    cropGraphs_ = 0;
    cropCut_ = false;
    startAttempt();
}

void MomentRuns::startAttempt()
{
    conversion_.reset();
    VideoSource& source = sourceFor(run_);
    conversion_ = std::make_unique<Conversion>(source, run_, ConversionFiles{});
    conversion_->reuseFrames(keptScaled_->frames);
    conversion_->keepToneChoice(toneChoice_);
}

void MomentRuns::seeCrops()
{
    cropGraphs_ += source_->cropGraphs();
    cropCut_ = cropCut_ || source_->cropCut();
}

Next MomentRuns::encodeNext()
{
    while (true) {
        try {
            const Next got = conversion_->encodeNext(*sink_);
            if (got == Next::end) {
                runEnded();
            }
            return got;
        } catch (const FramesRanOut&) {
            // This run needs more of the video than the last: read it.
            seeCrops();
            kept_.reset();
            sink_->startOver();
            startAttempt();
        }
    }
}

void MomentRuns::runEnded()
{
    seeCrops();
    KeptScaled& kept = *keptScaled_;
    // Frames added by another chain than the one that made them leave
    // them that chain's.
    if (kept.frames.frames.size() > keptBefore_ && run_.fit != kept.settings.fit) {
        kept.settings.fit = run_.fit;
        kept.alsoStretched = false;
    }
    if (run_.fit == Fit::crop && cropGraphs_ > 0) {
        kept.alsoStretched = (keptBefore_ == 0 || kept.alsoStretched) && !cropCut_;
    }
}
