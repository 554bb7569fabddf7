// One moment of a video as the ZX81 will show it, without converting the
// whole: a short run of the frames just before it warms the character set
// up, as a whole conversion would have it there.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "conversion.h"
#include "conversionSettings.h"
#include "videoSource.h"

// Frames converted before the one shown.
constexpr uint32_t momentWarmUpFrames = 8;

// The settings of the short run that ends on the frame a conversion from the
// video's start shows at `atUs`: `settings` with a start and a frame count.
// Where the run begins at the start, its last frame is that frame of the
// whole conversion, byte for byte.
ConversionSettings momentRunSettings(const SourceInfo& source, const ConversionSettings& settings, int64_t atUs);

// What a moment's run hands its frames to. A run that needs more of the
// video than the kept frames hold reads it again from the run's first frame:
// the sink then forgets what it was given.
class MomentSink : public FrameSink {
public:
    virtual void startOver() = 0;
};

// The short runs of one video, one after another, as a front end that lets
// its user tune the settings makes them. The frames the last run decoded are
// kept: a run over the same part with other picture settings filters and
// encodes them again without reading or decoding; one with the image, fit
// and rate of one of the last few runs takes that run's scaled frames
// without filtering them, and, where the automatic tone's trial is one of
// the last few, its choice. A run goes a frame at a time, so that a front
// end whose decoder works asynchronously can wait for it between frames.
class MomentRuns {
public:
    using Opener = std::function<std::unique_ptr<VideoSource>()>;
    // Opens the video with `open` at once; throws as it does. A run that
    // decodes more than `keptBytes` of frames keeps none.
    explicit MomentRuns(Opener open, uint64_t keptBytes = uint64_t{256} << 20);
    MomentRuns(const MomentRuns&) = delete;
    MomentRuns& operator=(const MomentRuns&) = delete;

    const SourceInfo& info() const { return source_->info(); }
    const AVCodecParameters& codecParameters() const { return source_->codecParameters(); }

    // The decoder of the video whenever it is read afresh from now on:
    // `external` (not owned; it must outlive these runs), or FFmpeg's for
    // nullptr. Each fresh read flushes it.
    void useDecoder(ExternalDecoder* external) { external_ = external; }

    // Begins the conversion of `run` (momentRunSettings's), its frames for
    // `sink`, which must outlive the run: from the last run's frames where
    // that run covered the same part, else from the video read afresh, its
    // frames kept for the next. Throws as a Conversion does.
    void begin(const ConversionSettings& run, MomentSink& sink);
    // The run's next frame, as Conversion::encodeNext gives it (waiting
    // while the external decoder is busy). Throws as it does.
    Next encodeNext();
    // The run begun, until the next begin.
    Conversion& conversion() { return *conversion_; }
    // After a crop or a stretch has ended: whether the other gives the
    // same frames as scaled (the crop cut nothing away), so the same
    // picture.
    bool cropIsStretch() const
    {
        return keptScaled_ != nullptr && keptScaled_->alsoStretched &&
               (run_.fit == Fit::crop || run_.fit == Fit::stretch);
    }

    // How many runs read the video rather than kept frames.
    uint32_t videoReads() const { return videoReads_; }
    // How many took the frames another run had scaled.
    uint32_t scaledReuses() const { return scaledReuses_; }
    // The automatic tone's choices the runs made.
    const KeptToneChoice& toneChoices() const { return toneChoice_; }

private:
    // A run's scaled frames. Where a crop cut nothing away they are also
    // the stretched frames: the same scale, the crop passing it whole.
    struct KeptScaled {
        ConversionSettings settings;
        ScaledFrames frames;
        bool alsoStretched = false;
    };

    VideoSource& sourceFor(const ConversionSettings& run);
    void startAttempt();
    void seeCrops();
    void runEnded();

    Opener open_;
    uint64_t keptBytes_;
    ExternalDecoder* external_ = nullptr;
    std::unique_ptr<VideoSource> source_;
    bool fresh_ = true;  // opened, nothing read from it yet
    std::unique_ptr<DecodedFrames> kept_;
    int64_t keptFromUs_ = -1;
    // The last few runs', the latest first.
    std::list<KeptScaled> scaled_;
    KeptToneChoice toneChoice_;
    uint32_t videoReads_ = 0;
    uint32_t scaledReuses_ = 0;

    // The run going on: its settings, the frames it filters into and how
    // many those held before it, what its crops did, its sink and its
    // conversion (which uses source_: it goes first).
    ConversionSettings run_;
    KeptScaled* keptScaled_ = nullptr;
    size_t keptBefore_ = 0;
    uint32_t cropGraphs_ = 0;
    bool cropCut_ = false;
    MomentSink* sink_ = nullptr;
    std::unique_ptr<Conversion> conversion_;
};
