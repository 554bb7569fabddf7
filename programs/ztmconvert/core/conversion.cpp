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
                if (!queue_.push(std::move(frame))) {
                    return;
                }
            }
        } catch (...) {
            queue_.fail(std::current_exception());
        }
    }

    VideoSource& source_;
    FrameQueue<std::vector<uint8_t>>& queue_;
    FrameStream frames_;
    std::thread thread_;
};

}  // namespace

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
    return source.displayAspect() >= 1.55 ? imageWs : imageFs;
}

AVRational outputRateFor(const SourceInfo& source, const ConversionSettings& settings)
{
    if (settings.rateNum > 0 && settings.rateDen > 0) {
        return AVRational{settings.rateNum, settings.rateDen};
    }
    // What ffmpeg falls back to when the source tells no rate.
    return source.frameRate.num > 0 && source.frameRate.den > 0 ? source.frameRate : AVRational{25, 1};
}

uint64_t expectedFrames(const SourceInfo& source, const ConversionSettings& settings)
{
    const double rate = av_q2d(outputRateFor(source, settings));
    int64_t us = source.durationUs;
    if (us >= 0 && settings.fromUs > 0) {
        us = std::max<int64_t>(0, us - settings.fromUs);
    }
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
      rate_(outputRateFor(source.info(), settings)),
      feed_({settings.outputMode, image_, settings.dither, settings.threads, settings.loops, files.pictureNames})
{
    const SourceInfo& info = source.info();
    if (files.preview) {
        PreviewSettings preview;
        preview.width = feed_.pictureWidth();
        preview.height = feed_.pictureHeight();
        preview.rate = rate_;
        preview.scale = files.preview->scale;
        preview.sideBySide = files.preview->sideBySide;
        preview_.emplace(files.preview->path, files.preview->name, files.preview->format, preview);
        player_.emplace(image_, settings.outputMode == outputZtm);
    }

    PictureSettings picture;
    picture.width = feed_.pictureWidth();
    picture.height = feed_.pictureHeight();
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
    picture.brightness = settings.brightness;
    picture.contrast = settings.contrast;
    picture.gamma = settings.gamma;
    source_.setFilterChain(filterChain(picture), picture.width, picture.height);
}

SyncSettings Conversion::syncSettings() const
{
    const SourceInfo& info = source_.info();
    SyncSettings sync;
    sync.outputRate = rate_;
    sync.pictureRate = info.frameRate;
    sync.atMostOneFrame = info.startKnown;
    // After --from the first picture at or after that time starts the
    // output, never repeated to fill the gap before it.
    sync.startAtFirstPicture = info.singleStream || fromGiven_;
    return sync;
}

void Conversion::encodeFrame(const std::vector<uint8_t>& frame, FrameSink& sink)
{
    sink.beforeFrame(feed_.framesEncoded());
    if (!feed_.encode(frame.data())) {
        throw ConvertError(feed_.lastOutputName(), "failed to write");
    }
    sink.frameEncoded(feed_.lastRecord());
    if (preview_) {
        preview_->addFrame(player_->pictureOf(feed_.framesEncoded() - 1, feed_).data(), frame.data());
    }
    sink.frameDone(feed_.framesEncoded());
}

void Conversion::encodeAll(FrameSink& sink)
{
    FrameQueue<std::vector<uint8_t>> queue(queuedFrames);
    DecodingThread decoding(source_, queue, syncSettings(), frameLimit_);
    letTheDecoderGoFirst();
    std::vector<uint8_t> frame;
    while (queue.pop(frame)) {
        encodeFrame(frame, sink);
    }
}

Next Conversion::encodeNext(FrameSink& sink)
{
    const Next got = nextPicture();
    if (got == Next::picture) {
        encodeFrame(frame_, sink);
    }
    return got;
}

Next Conversion::nextPicture()
{
    if (!frames_) {
        frames_.emplace(source_, syncSettings(), frameLimit_);
    }
    const Next got = frames_->next(frame_);
    if (got == Next::picture) {
        picturesGiven_++;
    }
    return got;
}

void Conversion::finish()
{
    if (feed_.framesEncoded() == 0 && picturesGiven_ == 0) {
        throw ConvertError(source_.name(), "no frames in the chosen part of the video");
    }
    if (preview_) {
        preview_->finish();
    }
}
