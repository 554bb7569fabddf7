#include "conversion.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "frameQueue.h"
#include "frameStream.h"
#include "platformPriority.h"

namespace {

// Frames waiting between decoder and encoder (under 1 MB in fs): enough to
// ride out the decoder's uneven frame times, small enough to keep memory flat.
constexpr size_t queuedFrames = 16;

// Decoding is the slower side and its threads run at the normal priority;
// the encoder has time to spare and yields the processor to them.
void letTheDecoderGoFirst()
{
    lowerThisThreadsPriority();
}

// Stops and joins the decoding thread however the encoder side leaves.
// The thread hands the stream's frames to the encoder through the queue.
class DecodingThread {
public:
    DecodingThread(VideoSource& source, FrameQueue<std::vector<uint8_t>>& queue, const SyncSettings& sync,
                   uint32_t limit)
        : source_(source), queue_(queue), frames_(source, sync, limit), thread_([this] { run(); })
    {
    }
    DecodingThread(const DecodingThread&) = delete;
    DecodingThread& operator=(const DecodingThread&) = delete;
    ~DecodingThread()
    {
        // The thread may be busy in the source or held up in push by a full queue, so both are
        // told to stop before the join; otherwise the join could wait forever.
        source_.requestStop();
        queue_.close();
        thread_.join();
    }

private:
    void run()
    {
        try {
            std::vector<uint8_t> frame;
            while (true) {
                // FFmpeg's decoder never keeps the source waiting.
                if (frames_.next(frame) != Next::picture) {
                    queue_.finish();
                    return;
                }
                // A refused push means the encoder side has closed the queue, so there is nobody
                // left to tell about the end.
                if (!queue_.push(std::move(frame))) {
                    return;
                }
            }
        } catch (...) {
            // An exception that left the thread's function would end the program, so it is handed
            // to the queue instead.
            queue_.fail(std::current_exception());
        }
    }

    VideoSource& source_;
    FrameQueue<std::vector<uint8_t>>& queue_;
    FrameStream frames_;
    std::thread thread_;
};

}  // namespace

// The fidelity of a threaded run, measured on a thread of its own in the
// frames' order: the same sums in the same order as on the encoder's
// thread, which then pays only for a copy of the two pictures.
class Conversion::ScoringThread {
public:
    explicit ScoringThread(FidelityMeter& meter) : meter_(meter), thread_([this] { run(); }) {}
    ScoringThread(const ScoringThread&) = delete;
    ScoringThread& operator=(const ScoringThread&) = delete;
    // However the run leaves: the frames still waiting are dropped.
    ~ScoringThread()
    {
        if (thread_.joinable()) {
            queue_.close();
            queue_.finish();
            thread_.join();
        }
    }

    void add(const std::vector<uint8_t>& scaled, const std::vector<uint8_t>& shown)
    {
        if (!queue_.push({scaled, shown})) {
            rethrowFailure();
        }
    }

    // Every frame added is in the meter; throws what measuring threw.
    void finish()
    {
        queue_.finish();
        thread_.join();
        rethrowFailure();
    }

private:
    struct Pictures {
        std::vector<uint8_t> scaled;
        std::vector<uint8_t> shown;
    };

    void run()
    {
        keepLoweredPriority();
        try {
            for (Pictures pictures; queue_.pop(pictures);) {
                meter_.addFrame(pictures.scaled.data(), pictures.shown.data());
            }
        } catch (...) {
            failure_ = std::current_exception();
            queue_.close();
        }
    }

    void rethrowFailure()
    {
        if (thread_.joinable()) {
            queue_.finish();
            thread_.join();
        }
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

    FidelityMeter& meter_;
    FrameQueue<Pictures> queue_{queuedFrames};
    std::exception_ptr failure_;
    std::thread thread_;
};

int32_t imageModeFor(ImageChoice choice, const SourceInfo& source)
{
    switch (choice) {
    case ImageChoice::ws:
        return imageWs;
    case ImageChoice::fs:
        return imageFs;
    case ImageChoice::automatic:
        break;
    }
    // The limit lies between the usual shapes: 1920 x 1080 gives 1.78 and ws, 640 x 480 gives 1.33
    // and fs.
    return source.displayAspect() >= 1.55 ? imageWs : imageFs;
}

AVRational outputRateFor(const SourceInfo& source, const ConversionSettings& settings)
{
    if (settings.rateNum > 0 && settings.rateDen > 0) {
        return AVRational{settings.rateNum, settings.rateDen};
    }
    return outputRateOf(source.frameRate);
}

// Ten seconds at 25 frames a second, from second 4 and for 3 seconds, go from 10 s to 6 s to 3 s,
// which makes 75 frames; a limit of 50 frames lowers that to 50.
uint64_t expectedFrames(const SourceInfo& source, const ConversionSettings& settings)
{
    const double rate = av_q2d(outputRateFor(source, settings));
    int64_t us = source.durationUs;
    if (us >= 0 && settings.fromUs > 0) {
        // Held at 0, because a negative length means unknown in the steps below.
        us = std::max<int64_t>(0, us - settings.fromUs);
    }
    // When the source's length is unknown, the length asked for stands in for it.
    if (settings.durationUs > 0 && (us < 0 || settings.durationUs < us)) {
        us = settings.durationUs;
    }
    uint64_t frames = us >= 0 ? static_cast<uint64_t>(std::llround(us / 1e6 * rate)) : 0;
    if (settings.frames > 0 && (frames == 0 || settings.frames < frames)) {
        frames = settings.frames;
    }
    return frames;
}

Conversion::Conversion(VideoSource& source, const ConversionSettings& settings, const ConversionFiles& files)
    : source_(source),
      frameLimit_(settings.frames),
      fromGiven_(settings.fromUs > 0),
      image_(imageModeFor(settings.image, source.info())),
      rateGiven_(settings.rateNum > 0 && settings.rateDen > 0),
      givenRate_(outputRateFor(source.info(), settings)),
      tone_(settings.tone),
      settling_(settings.tone == Tone::automatic),
      feedSettings_({settings.outputMode, image_, settings.dither, settings.threads, settings.loops,
                     files.pictureNames}),
      showing_(files.preview.has_value() || settings.score)
{
    const SourceInfo& info = source.info();
    const ToneCurve adjustment = adjustmentCurve(settings.brightness, settings.contrast, settings.gamma);
    choice_.dither = settings.dither;
    if (tone_ == Tone::recipe) {
        curve_ = adjustment;
    } else {
        curve_ = composed(linearLightCurve(), adjustment);
    }
    trial_.image = image_;
    trial_.loops = settings.loops;
    trial_.ditherFixed = settings.ditherGiven;
    trial_.dither = settings.dither;
    adjustment_ = adjustment;
    startEncoder();
    if (files.preview) {
        PreviewSettings preview;
        preview.width = feed_->pictureWidth();
        preview.height = feed_->pictureHeight();
        preview.scale = files.preview->scale;
        preview.sideBySide = files.preview->sideBySide;
        preview_.emplace(files.preview->path, files.preview->name, files.preview->format, preview);
    }
    if (settings.score) {
        meter_.emplace(feed_->pictureWidth(), feed_->pictureHeight());
    }

    PictureSettings picture;
    picture.width = feed_->pictureWidth();
    picture.height = feed_->pictureHeight();
    picture.fit = settings.fit;
    picture.rotation = info.rotation;
    picture.squarePixels = info.sampleAspect.num == info.sampleAspect.den || info.sampleAspect.num == 0;
    if (settings.fromUs > 0) {
        picture.trimStart = 0;
        source_.startAt(settings.fromUs);
    }
    // Counted by the source rather than by trim, whose count starts again
    // when a change of picture size rebuilds the filters.
    if (settings.durationUs >= 0) {
        source_.endAfter(settings.durationUs);
    }
    source_.setFilterChain(filterChain(picture), picture.width, picture.height);
}

AVRational Conversion::rate() const
{
    if (rateGiven_) {
        return givenRate_;
    }
    const std::optional<AVRational> first = source_.firstPictureRate();
    return first ? outputRateOf(*first) : givenRate_;
}

SyncSettings Conversion::syncSettings() const
{
    const SourceInfo& info = source_.info();
    SyncSettings sync;
    sync.outputRate = givenRate_;
    sync.rateOfFirstPicture = !rateGiven_;
    sync.pictureRate = info.frameRate;
    sync.atMostOneFrame = info.startKnown;
    // After --from the first picture at or after that time starts the
    // output, never repeated to fill the gap before it.
    sync.startAtFirstPicture = info.singleStream || fromGiven_;
    return sync;
}

// The encoder and the player's view start afresh: the automatic tone's
// trials use the same process-wide encoder.
void Conversion::startEncoder()
{
    // The dither may have changed since the last start, when the tone was settled. The new feed
    // counts its frames from 0 again.
    feedSettings_.dither = choice_.dither;
    feed_.reset();
    player_.reset();
    feed_.emplace(feedSettings_);
    if (showing_) {
        player_.emplace(image_, feedSettings_.output == outputZtm);
    }
}

void Conversion::settleTone()
{
    const std::vector<const std::vector<uint8_t>*> pictures = trialPictures(gathered_);
    if (lentCandidates_ > 0 && !pictures.empty()) {
        const std::optional<ToneChoice> known = keptChoice_ ? keptChoice_->knownChoice(pictures, trial_) : std::nullopt;
        if (known) {
            settleOn(*known);
        } else {
            sharedPictures_ = pictures;
            sharedTrial_.emplace(sharedPictures_, trial_, lentCandidates_);
        }
        return;
    }
    settleOn(keptChoice_ ? keptChoice_->choiceFor(pictures, trial_) : chooseTone(pictures, trial_));
}

void Conversion::settleOn(const ToneChoice& choice)
{
    choice_ = choice;
    curve_ = composed(powerCurve(choice_.power, choice_.contrast), adjustment_);
    settling_ = false;
    startEncoder();
}

// The shared trial, as far as it can go: true once settled.
bool Conversion::settleShared()
{
    // A candidate at a time, so that the host hands back the lent ones as
    // they come, and measuring them overlaps the encoding elsewhere.
    if (!lentTaken_ || sharedTrial_->tryOwnNext() || !sharedTrial_->complete()) {
        return false;
    }
    const ToneChoice choice = sharedTrial_->choice();
    if (keptChoice_) {
        KeptToneChoice::Kept made{{}, trial_, choice};
        for (const std::vector<uint8_t>* picture : sharedPictures_) {
            made.pictures.push_back(*picture);
        }
        keptChoice_->remember(std::move(made));
    }
    sharedTrial_.reset();
    sharedPictures_.clear();
    settleOn(choice);
    return true;
}

// The automatic tone is settled on the chosen part's first pictures however
// few frames are asked for, so that -f n gives the first n frames of the
// whole run: the limit is counted here then.
uint32_t Conversion::streamLimit() const
{
    return tone_ == Tone::automatic ? 0 : frameLimit_;
}

Next Conversion::nextScaled(const PictureSupply& supply)
{
    const Next got = nextSettled(supply);
    if (got == Next::picture) {
        // Counts pictures handed out, not those gathered for the tone, so a limit of 3 still gives
        // three however many the trials looked at.
        scaledGiven_++;
    }
    return got;
}

Next Conversion::nextSettled(const PictureSupply& supply)
{
    gatheringYielded_ = false;
    if (frameLimit_ > 0 && scaledGiven_ >= frameLimit_) {
        return Next::end;
    }
    while (settling_) {
        if (sharedTrial_) {
            if (!settleShared()) {
                return Next::waiting;
            }
            continue;
        }
        std::vector<uint8_t> picture;
        const Next got = supplyEnded_ ? Next::end : supply(picture);
        if (got == Next::waiting) {
            return got;
        }
        if (got == Next::picture) {
            gathered_.push_back(std::move(picture));
            if (gathered_.size() < toneTrialWindow) {
                if (yieldWhileGathering_) {
                    gatheringYielded_ = true;
                    return Next::waiting;
                }
                continue;
            }
        } else {
            supplyEnded_ = true;
        }
        settleTone();
    }
    if (!gathered_.empty()) {
        scaled_ = std::move(gathered_.front());
        gathered_.pop_front();
        return Next::picture;
    }
    if (supplyEnded_) {
        return Next::end;
    }
    const Next got = supply(scaled_);
    supplyEnded_ = got == Next::end;
    return got;
}

void Conversion::encodeFrame(FrameSink& sink)
{
    frame_.resize(scaled_.size());
    applyCurve(curve_, scaled_.data(), frame_.data(), frame_.size());
    sink.beforeFrame(feed_->framesEncoded());
    if (!feed_->encode(frame_.data())) {
        throw ConvertError(feed_->lastOutputName(), "failed to write");
    }
    sink.frameEncoded(feed_->lastRecord());
    if (player_) {
        const std::vector<uint8_t>& shown = player_->pictureOf(*feed_);
        if (preview_) {
            preview_->start(rate());
            preview_->addFrame(shown.data(), scaled_.data());
        }
        if (scoring_) {
            scoring_->add(scaled_, shown);
        } else if (meter_) {
            meter_->addFrame(scaled_.data(), shown.data());
        }
    }
    sink.frameDone(feed_->framesEncoded());
}

void Conversion::encodeAll(FrameSink& sink)
{
    FrameQueue<std::vector<uint8_t>> queue(queuedFrames);
    DecodingThread decoding(source_, queue, syncSettings(), streamLimit());
    letTheDecoderGoFirst();
    const PictureSupply fromQueue = [&queue](std::vector<uint8_t>& picture) {
        return queue.pop(picture) ? Next::picture : Next::end;
    };
    std::optional<ScoringThread> scoring;
    if (meter_) {
        scoring.emplace(*meter_);
    }
    scoring_ = scoring ? &*scoring : nullptr;
    try {
        while (nextScaled(fromQueue) == Next::picture) {
            encodeFrame(sink);
        }
        if (scoring) {
            scoring->finish();
        }
    } catch (...) {
        scoring_ = nullptr;
        throw;
    }
    scoring_ = nullptr;
}

Next Conversion::nextFromStream()
{
    return nextScaled([this](std::vector<uint8_t>& picture) { return nextStreamFrame(picture); });
}

Next Conversion::nextStreamFrame(std::vector<uint8_t>& frame)
{
    if (reused_ && reusedGiven_ < reused_->frames.size()) {
        frame = reused_->frames[reusedGiven_++];
        return Next::picture;
    }
    if (reused_ && reused_->ended) {
        return Next::end;
    }
    if (!frames_) {
        frames_.emplace(source_, syncSettings(), streamLimit());
        // The stream starts again at the part's start, before those kept.
        toSkip_ = reusedGiven_;
    }
    for (; toSkip_ > 0; toSkip_--) {
        const Next got = frames_->next(frame);
        if (got == Next::waiting) {
            return got;
        }
        if (got == Next::end) {
            throw ConvertError(source_.name(), "the video gave fewer frames than before");
        }
    }
    const Next got = frames_->next(frame);
    if (reused_ && got == Next::picture) {
        reused_->frames.push_back(frame);
        reusedGiven_++;
    } else if (reused_ && got == Next::end) {
        reused_->ended = true;
    }
    return got;
}

Next Conversion::encodeNext(FrameSink& sink)
{
    const Next got = nextFromStream();
    if (got == Next::picture) {
        encodeFrame(sink);
    }
    return got;
}

Next Conversion::nextPicture()
{
    const Next got = nextFromStream();
    if (got == Next::picture) {
        frame_.resize(scaled_.size());
        applyCurve(curve_, scaled_.data(), frame_.data(), frame_.size());
        picturesGiven_++;
        if (meter_) {
            // A copy, because the next call overwrites scaled_ while the encoder elsewhere may be
            // several pictures behind.
            unscored_.push_back(scaled_);
        }
    }
    return got;
}

void Conversion::scoreShown(const uint8_t* shown)
{
    if (meter_ && !unscored_.empty()) {
        // Pairs by order alone: the first call belongs to the first picture given, so the shown
        // pictures must come in the same order with none left out.
        meter_->addFrame(unscored_.front().data(), shown);
        unscored_.pop_front();
    }
}

std::optional<FidelityScore> Conversion::score() const
{
    if (!meter_) {
        return std::nullopt;
    }
    return meter_->score();
}

void Conversion::finish()
{
    // Both counts are checked because nextPicture hands pictures out without raising the feed's
    // own count.
    if (feed_->framesEncoded() == 0 && picturesGiven_ == 0) {
        throw ConvertError(source_.name(), "no frames in the chosen part of the video");
    }
    if (preview_) {
        preview_->finish();
    }
}
