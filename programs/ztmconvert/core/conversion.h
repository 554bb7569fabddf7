// One video through the encoder: the source's pictures placed on the
// stream's frame rate by a decoding thread, encoded one at a time and, when
// asked, shown as a player shows them in a preview video. The front end
// opens the source and takes the stream's records; it decides where they go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversionSettings.h"
#include "encoderFeed.h"
#include "frameStream.h"
#include "playerView.h"
#include "previewWriter.h"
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

class Conversion {
public:
    // Starts the encoder (its state is process-wide: one conversion at a
    // time) and the preview, and sets the source's filters. `source` must
    // outlive the conversion. Throws ConvertError.
    Conversion(VideoSource& source, const ConversionSettings& settings, const ConversionFiles& files);
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    int32_t image() const { return image_; }
    AVRational rate() const { return rate_; }
    uint32_t pictureWidth() const { return feed_.pictureWidth(); }
    uint32_t pictureHeight() const { return feed_.pictureHeight(); }
    uint32_t framesEncoded() const { return feed_.framesEncoded(); }

    // Decodes and encodes the whole video, frame by frame through `sink`.
    // Throws ConvertError (also for a TGA picture not written), std::bad_alloc
    // and std::system_error when the decoding thread cannot start.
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
    // encoder gets it.
    const std::vector<uint8_t>& lastFrame() const { return frame_; }

    // Completes the preview; throws ConvertError when no frame was made.
    void finish();

private:
    SyncSettings syncSettings() const;
    void encodeFrame(const std::vector<uint8_t>& frame, FrameSink& sink);

    VideoSource& source_;
    uint32_t frameLimit_;
    bool fromGiven_;
    int32_t image_;
    AVRational rate_;
    EncoderFeed feed_;
    std::optional<PreviewWriter> preview_;
    std::optional<PlayerView> player_;
    std::optional<FrameStream> frames_;  // for encodeNext and nextPicture
    std::vector<uint8_t> frame_;
    uint64_t picturesGiven_ = 0;
};
