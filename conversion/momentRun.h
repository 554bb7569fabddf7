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

// The short runs of one video, one after another, as a front end that lets
// its user tune the settings makes them. The frames the last run decoded are
// kept: a run over the same part with other picture settings filters and
// encodes them again without reading or decoding; one with the image, fit
// and rate of one of the last few runs takes that run's scaled frames
// without filtering them, and, where the automatic tone's trial is one of
// the last few, its choice.
class MomentRuns {
public:
    using Opener = std::function<std::unique_ptr<VideoSource>()>;
    // Opens the video with `open` at once; throws as it does. A run that
    // decodes more than `keptBytes` of frames keeps none.
    explicit MomentRuns(Opener open, uint64_t keptBytes = uint64_t{256} << 20);

    const SourceInfo& info() const { return source_->info(); }

    // Makes the conversion of `run` (momentRunSettings's) and hands it to
    // `use`, which encodes what it needs: from the last run's frames where
    // that run covered the same part, else from the video read afresh, its
    // frames kept for the next. Throws as a Conversion does.
    void convert(const ConversionSettings& run, const std::function<void(Conversion&)>& use);
    // How many runs read the video rather than kept frames.
    uint32_t videoReads() const { return videoReads_; }
    // How many took the frames another run had scaled.
    uint32_t scaledReuses() const { return scaledReuses_; }
    // The automatic tone's choices the runs made.
    const KeptToneChoice& toneChoices() const { return toneChoice_; }

private:
    VideoSource& sourceFor(const ConversionSettings& run);

    Opener open_;
    uint64_t keptBytes_;
    std::unique_ptr<VideoSource> source_;
    bool fresh_ = true;  // opened, nothing read from it yet
    std::unique_ptr<DecodedFrames> kept_;
    int64_t keptFromUs_ = -1;
    // A run's scaled frames. Where a crop cut nothing away they are also
    // the stretched frames: the same scale, the crop passing it whole.
    struct KeptScaled {
        ConversionSettings settings;
        ScaledFrames frames;
        bool alsoStretched = false;
    };
    // The last few runs', the latest first.
    std::list<KeptScaled> scaled_;
    KeptToneChoice toneChoice_;
    uint32_t videoReads_ = 0;
    uint32_t scaledReuses_ = 0;
};
