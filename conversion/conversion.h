// One video through the encoder: the source's pictures placed on the
// stream's frame rate by a decoding thread, encoded one at a time and, when
// asked, shown as a player shows them in a preview video. The front end
// opens the source and takes the stream's records; it decides where they go.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conversionSettings.h"
#include "encoderFeed.h"
#include "fidelity.h"
#include "frameStream.h"
#include "playerView.h"
#include "previewWriter.h"
#include "toneStage.h"
#include "videoSource.h"

// ws when the picture as shown is at least 1.55 times as wide as high.
int32_t imageModeFor(ImageChoice choice, const SourceInfo& source);

// The stream's constant frame rate: the one asked for, else the source's
// as ffmpeg works it out, else 25.
AVRational outputRateFor(const SourceInfo& source, const ConversionSettings& settings);

// Frames the run should make from what the source tells; 0 when unknown.
uint64_t expectedFrames(const SourceInfo& source, const ConversionSettings& settings);

// A preview video of what the player shows.
struct PreviewRequest {
    std::string path;  // the file FFmpeg's muxer writes
    std::string name;  // as messages name it
    PreviewFormat format;
    uint32_t scale = 2;
    bool sideBySide = false;
};

// The files the conversion writes itself; a ZTM stream's records go to the
// FrameSink instead.
struct ConversionFiles {
    std::string pictureNames;  // the TGA pictures' names begin with it
    std::optional<PreviewRequest> preview;
};

// The front end's part in every frame; whatever it throws ends the run.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Before frame `frame` (from 0) is encoded.
    virtual void beforeFrame(uint32_t /*frame*/) {}
    // The frame is encoded: `record` is its ZTM record exactly as ztmencode
    // appends it; empty with TGA pictures.
    virtual void frameEncoded(const std::vector<uint8_t>& /*record*/) {}
    // The frame is done, preview included.
    virtual void frameDone(uint32_t /*framesDone*/) {}
};

// The frames a run gave, as scaled, from its start: another run over the
// same part with the same picture settings takes them again rather than
// filtering the video anew (a tone or brightness changes only what comes
// after).
struct ScaledFrames {
    std::vector<std::vector<uint8_t>> frames;
    bool ended = false;  // the stream ended after them
};

class Conversion {
public:
    // Starts the encoder (its state is process-wide: one conversion at a
    // time) and the preview, and sets the source's filters. `source` must
    // outlive the conversion. Throws ConvertError.
    Conversion(VideoSource& source, const ConversionSettings& settings, const ConversionFiles& files);
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    int32_t image() const { return image_; }
    // The one asked for, else the first picture's, as the tool settles it
    // (before the first picture, what the source told when opened).
    AVRational rate() const;
    uint32_t pictureWidth() const { return feed_->pictureWidth(); }
    uint32_t pictureHeight() const { return feed_->pictureHeight(); }
    uint32_t framesEncoded() const { return feed_->framesEncoded(); }
    Tone tone() const { return tone_; }
    // The tone curve and dither in use; with the automatic tone, settled
    // once the first picture has been given.
    const ToneChoice& toneChoice() const { return choice_; }
    // The fidelity so far; only when the settings asked for it.
    std::optional<FidelityScore> score() const;

    // Decodes and encodes the whole video, frame by frame through `sink`.
    // Throws ConvertError (also for a TGA picture not written), std::bad_alloc
    // and std::system_error when the decoding thread (or, with a score, the
    // measuring one) cannot start.
    void encodeAll(FrameSink& sink);

    // The same one frame at a time on the calling thread, for a front end
    // without threads: picture when a frame was encoded, waiting while the
    // source's external decoder is busy, end after the last. Not mixed with
    // encodeAll. Throws as encodeAll does.
    Next encodeNext(FrameSink& sink);
    // As encodeNext, without encoding: for a front end that encodes the
    // pictures elsewhere, in order (the page's encoder runs on a thread of
    // its own).
    Next nextPicture();
    // After encodeNext or nextPicture gave a picture: that frame as the
    // encoder gets it, and as scaled, before the tone.
    const std::vector<uint8_t>& lastFrame() const { return frame_; }
    const std::vector<uint8_t>& lastScaled() const { return scaled_; }
    // With nextPicture and a score asked for: what the player shows for the
    // oldest picture given and not yet scored.
    void scoreShown(const uint8_t* shown);

    // With encodeNext or nextPicture: the frames come from `frames` while it
    // has them, and those the source gives after are added to it. Before the
    // first frame; `frames` must outlive the conversion.
    void reuseFrames(ScaledFrames& frames) { reused_ = &frames; }
    // The automatic tone's choice from `kept` where its trial is one kept
    // there, else made and kept there. `kept` must outlive the conversion.
    void keepToneChoice(KeptToneChoice& kept) { keptChoice_ = &kept; }

    // With nextPicture, for a front end with an encoder elsewhere: the
    // automatic tone lends that many of its trial's candidates to it
    // (SharedToneTrial). Once its pictures are gathered, nextPicture gives
    // waiting with sharedToneTrial() set until takeLentToneTrial(), then
    // tries one of its own candidates a call, giving waiting after each and
    // until every lent one is back (SharedToneTrial::takeShown). Before the
    // first frame.
    void lendToneTrial(uint32_t candidates) { lentCandidates_ = candidates; }
    SharedToneTrial* sharedToneTrial() { return sharedTrial_ ? &*sharedTrial_ : nullptr; }
    bool lentToneTrialTaken() const { return lentTaken_; }
    void takeLentToneTrial() { lentTaken_ = true; }

    // For a front end that reads its file between calls: while the
    // automatic tone gathers its pictures, encodeNext and nextPicture give
    // waiting after each one, with gatheringYielded() true until the next
    // call, rather than reading on for all of them in one call. Before the
    // first frame.
    void yieldWhileGathering() { yieldWhileGathering_ = true; }
    bool gatheringYielded() const { return gatheringYielded_; }

    // Completes the preview; throws ConvertError when no frame was made.
    void finish();

private:
    using PictureSupply = std::function<Next(std::vector<uint8_t>&)>;

    SyncSettings syncSettings() const;
    // The next picture as scaled, the automatic tone settled first.
    Next nextScaled(const PictureSupply& supply);
    Next nextSettled(const PictureSupply& supply);
    uint32_t streamLimit() const;
    Next nextFromStream();
    Next nextStreamFrame(std::vector<uint8_t>& frame);
    void settleTone();
    void settleOn(const ToneChoice& choice);
    bool settleShared();
    void startEncoder();
    void encodeFrame(FrameSink& sink);

    VideoSource& source_;
    uint32_t frameLimit_;
    bool fromGiven_;
    int32_t image_;
    bool rateGiven_;
    AVRational givenRate_;  // or, when none was, what the source told when opened
    Tone tone_;
    ToneTrial trial_;
    ToneChoice choice_;
    ToneCurve curve_;  // tone, then the adjustments
    ToneCurve adjustment_;
    KeptToneChoice* keptChoice_ = nullptr;
    uint32_t lentCandidates_ = 0;
    std::vector<const std::vector<uint8_t>*> sharedPictures_;
    std::optional<SharedToneTrial> sharedTrial_;
    bool lentTaken_ = false;
    bool settling_;    // the automatic tone is still gathering pictures
    bool yieldWhileGathering_ = false;
    bool gatheringYielded_ = false;
    std::deque<std::vector<uint8_t>> gathered_;
    bool supplyEnded_ = false;
    uint32_t scaledGiven_ = 0;
    EncoderSettings feedSettings_;
    std::optional<EncoderFeed> feed_;
    bool showing_;  // the player's pictures are needed: preview or score
    std::optional<PreviewWriter> preview_;
    std::optional<PlayerView> player_;
    std::optional<FidelityMeter> meter_;
    // encodeAll's thread that measures the fidelity, while it runs.
    class ScoringThread;
    ScoringThread* scoring_ = nullptr;
    std::deque<std::vector<uint8_t>> unscored_;  // nextPicture's, for scoreShown
    std::optional<FrameStream> frames_;  // for encodeNext and nextPicture
    ScaledFrames* reused_ = nullptr;
    size_t reusedGiven_ = 0;
    size_t toSkip_ = 0;
    std::vector<uint8_t> scaled_;
    std::vector<uint8_t> frame_;
    uint64_t picturesGiven_ = 0;
};
