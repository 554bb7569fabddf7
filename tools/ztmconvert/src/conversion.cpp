/*
 * Runs one conversion from start to end. A second thread decodes and filters pictures into a
 * bounded queue, while the calling thread pops them, encodes them and writes each frame's stream
 * record, preview picture and progress. The encoder's picture size shapes the filter chain, and
 * the seek and chain are set before the decoding thread starts, since that thread then works on
 * the source. The stream and the preview are committed together only after the queue is drained,
 * at least one frame exists and the preview is finished; an exception before that skips the
 * commit.
 */
#include "conversion.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "atomicOutput.h"
#include "encoderFeed.h"
#include "fileIdentity.h"
#include "filterChain.h"
#include "frameQueue.h"
#include "playerView.h"
#include "previewWriter.h"
#include "progress.h"
#include "writers/tgaWriter.h"

namespace {

// Frames waiting between decoder and encoder (under 1 MB in fs): enough to
// ride out the decoder's uneven frame times, small enough to keep memory flat.
constexpr size_t queuedFrames = 16;

// Decoding is the slower side and its threads run at the normal priority;
// the encoder has time to spare and yields the processor to them. On Linux
// the priority belongs to the calling thread (and the threads it starts).
void letTheDecoderGoFirst()
{
    // getpriority can return -1 as a real priority, so only errno tells an error apart, and it
    // must be cleared first.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) {
        // 19 is the weakest priority: 0 becomes 10, and 12 becomes 19 rather than 22. The result
        // is ignored, as the conversion works at either priority.
        setpriority(PRIO_PROCESS, 0, std::min(current + 10, 19));
    }
}

constexpr uint32_t tgaHeaderBytes = 18;

// The error_code overload gives false instead of throwing, so a name that does not exist yet
// counts as a different file.
bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// Stops and joins the decoding thread however the encoder side leaves.
class DecodingThread {
public:
    DecodingThread(VideoSource& source, FrameQueue<std::vector<uint8_t>>& queue, uint32_t limit)
        : source_(source), queue_(queue), thread_([this, limit] { run(limit); })
    {
    }
    DecodingThread(const DecodingThread&) = delete;
    DecodingThread& operator=(const DecodingThread&) = delete;
    ~DecodingThread()
    {
        // The order matters: join waits for run to return, and run may be held in a blocking read
        // or in a push to a full queue. The stop request and the closed queue deal with these two
        // first.
        source_.requestStop();
        queue_.close();
        thread_.join();
    }

private:
    // A limit of 0 means no limit. With 3, pictures 0, 1 and 2 are pushed and nextPicture is not
    // asked for a fourth.
    void run(uint32_t limit)
    {
        try {
            std::vector<uint8_t> picture;
            for (uint32_t n = 0; (limit == 0 || n < limit) && source_.nextPicture(picture); n++) {
                if (!queue_.push(std::move(picture))) {
                    return;
                }
                // A moved-from vector has unspecified contents, so it is reset to a known empty
                // state before reuse.
                picture = {};
            }
            queue_.finish();
        } catch (...) {
            // An exception leaving a thread's function would terminate the program, so it is
            // handed to the queue for the encoding side.
            queue_.fail(std::current_exception());
        }
    }

    VideoSource& source_;
    FrameQueue<std::vector<uint8_t>>& queue_;
    // Declared last because members are initialised in this order: run may start at once and needs
    // source_ and queue_ already bound.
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
    // 16:9 (1.78) gives ws, while 4:3 (1.33) and 3:2 (1.5) give fs.
    return source.displayAspect() >= 1.55 ? imageWs : imageFs;
}

// An estimate for the progress display, where 0 means unknown. A 60 s video at 25 frames per
// second, started at 10 s and limited to 20 s, has 50 s left, is cut to 20 s and gives 500 frames;
// a frame limit of 100 then gives 100.
uint64_t expectedFrames(const SourceInfo& source, const ConvertOptions& options)
{
    const bool ownRate = options.rateNum > 0 && options.rateDen > 0;
    const double rate = ownRate ? static_cast<double>(options.rateNum) / options.rateDen
                                : (source.frameRate.num > 0 && source.frameRate.den > 0 ? av_q2d(source.frameRate) : 0.0);
    int64_t us = source.durationUs;
    if (us >= 0 && options.fromUs > 0) {
        us = std::max<int64_t>(0, us - options.fromUs);
    }
    // A negative length is unknown, so a requested duration then stands on its own.
    if (options.durationUs > 0 && (us < 0 || options.durationUs < us)) {
        us = options.durationUs;
    }
    uint64_t frames = us >= 0 && rate > 0 ? static_cast<uint64_t>(std::llround(us / 1e6 * rate)) : 0;
    if (options.frames > 0 && (frames == 0 || options.frames < frames)) {
        frames = options.frames;
    }
    return frames;
}

ConversionResult convert(const ConvertOptions& options, std::ostream& progressOut, bool terminal)
{
    VideoSource source(options.input);
    const SourceInfo& info = source.info();

    ConversionResult result;
    result.image = imageModeFor(options.image, info);
    result.chosen = options.image == ImageChoice::automatic;

    const bool stream = options.outputMode == outputZtm;
    if (stream && outputIsTheInput(options.input, options.output)) {
        throw ConvertError(options.output == "-" ? "standard output" : options.output,
                           "is the input file itself; give another output name");
    }
    // The preview's file first: a preview that cannot be written stops the
    // run before the stream is begun.
    std::unique_ptr<AtomicOutput> previewOutput;
    if (!options.preview.empty()) {
        // Comparing the text catches equal names before either file exists; sameFile catches two
        // spellings or links of an existing one.
        if (options.preview == options.output || sameFile(options.output, options.preview) ||
            outputIsTheInput(options.input, options.preview)) {
            throw ConvertError(options.preview, "the preview needs a file name of its own");
        }
        previewOutput = std::make_unique<AtomicOutput>(options.preview, "preview");
    }
    // Stays null for TGA pictures, so each use of it depends on stream.
    std::unique_ptr<AtomicOutput> output;
    if (stream) {
        output = std::make_unique<AtomicOutput>(options.output, "output");
    }
    EncoderFeed feed({options.outputMode, result.image, options.dither, options.threads, options.loops,
                      options.output});
    std::unique_ptr<PreviewWriter> preview;
    std::unique_ptr<PlayerView> player;
    if (previewOutput) {
        PreviewSettings settings;
        settings.width = feed.pictureWidth();
        settings.height = feed.pictureHeight();
        settings.rate = options.rateNum > 0 ? AVRational{options.rateNum, options.rateDen}
                        : info.frameRate.num > 0 && info.frameRate.den > 0 ? info.frameRate
                                                                           : AVRational{25, 1};
        settings.scale = options.previewScale;
        settings.sideBySide = options.sideBySide;
        preview = std::make_unique<PreviewWriter>(previewOutput->writePath(), options.preview,
                                                  previewFormatFor(options.preview), settings);
        player = std::make_unique<PlayerView>(result.image, stream);
    }

    PictureSettings picture;
    picture.width = feed.pictureWidth();
    picture.height = feed.pictureHeight();
    picture.fit = options.fit;
    picture.rotation = info.rotation;
    // FFmpeg uses a numerator of 0 for an unknown pixel shape, which is treated as square here.
    picture.squarePixels = info.sampleAspect.num == info.sampleAspect.den || info.sampleAspect.num == 0;
    picture.rateNum = options.rateNum;
    picture.rateDen = options.rateDen;
    if (options.fromUs > 0) {
        // The trim works on the source's own timestamps, the seek on time from the start of the
        // video. With a first timestamp of 1.4 s and a start of 2 s, the trim begins at 3.4 s.
        picture.trimStart = info.startUs + options.fromUs;
        source.seekNear(options.fromUs);
    }
    picture.trimDuration = options.durationUs;
    picture.brightness = options.brightness;
    picture.contrast = options.contrast;
    picture.gamma = options.gamma;
    source.setFilterChain(filterChain(picture), picture.width, picture.height);

    Progress progress(progressOut, terminal && !options.quiet, expectedFrames(info, options));
    {
        // The queue is declared before the thread object so that it outlives it. Leaving this
        // block, normally or by exception, joins the thread.
        FrameQueue<std::vector<uint8_t>> queue(queuedFrames);
        DecodingThread decoding(source, queue, options.frames);
        // The decoding thread already exists and keeps its priority; called earlier, this would
        // pass the lower one on to it.
        letTheDecoderGoFirst();
        std::vector<uint8_t> frame;
        try {
            while (queue.pop(frame)) {
                // A picture name can be the input too (a TGA picture read
                // back): refused before it is overwritten.
                if (!stream && outputIsTheInput(options.input, tgaFileName(feed.framesEncoded()))) {
                    throw ConvertError(tgaFileName(feed.framesEncoded()),
                                       "is the input file itself; give another output name");
                }
                if (!feed.encode(frame.data())) {
                    throw ConvertError(feed.lastOutputName(), "failed to write");
                }
                if (stream && !output->write(feed.lastRecord().data(), feed.lastRecord().size())) {
                    throw ConvertError(output->displayName(), std::string("failed to write: ") + std::strerror(errno));
                }
                if (preview) {
                    // encode has already counted this frame, so its index is one less: 1 - 1 = 0
                    // for the first.
                    preview->addFrame(player->pictureOf(feed.framesEncoded() - 1, feed).data(), frame.data());
                }
                progress.update(feed.framesEncoded());
            }
        } catch (...) {
            progress.clear();
            throw;
        }
    }
    progress.clear();

    result.frames = feed.framesEncoded();
    // The counter is not atomic; it can be read here because the decoding thread has been joined.
    result.damagedPackets = source.damagedPackets();
    // Thrown before the commit, so an empty selection does not replace an existing stream or
    // preview.
    if (result.frames == 0) {
        throw ConvertError(source.name(), "no frames in the chosen part of the video");
    }
    if (preview) {
        preview->finish();
    }
    commitTogether({previewOutput.get(), output.get()});
    if (stream) {
        result.bytes = output->bytesWritten();
    } else {
        // Each picture is a header plus one byte per pixel: at 256 by 192 that is 18 + 49152 =
        // 49170 bytes.
        result.bytes = static_cast<uint64_t>(result.frames) * (tgaHeaderBytes + picture.width * picture.height);
    }
    result.seconds = progress.secondsSpent();
    return result;
}

// Gives, for example, "a.mp4 -> a.ztm: fs (auto), 1 frame, 900 bytes in 0.04 s"; the preview and
// damaged packets are added only when there are some.
std::string summaryLine(const ConvertOptions& options, const ConversionResult& result)
{
    char time[32];
    std::snprintf(time, sizeof(time), "%.2f s", result.seconds);
    const std::string output = options.output == "-" ? std::string("standard output") : options.output;
    std::string line = (options.input == "-" ? std::string("standard input") : options.input) + " -> " +
                       output + ": " + (result.image == imageWs ? "ws" : "fs") +
                       (result.chosen ? " (auto)" : "") + ", " + std::to_string(result.frames) +
                       (result.frames == 1 ? " frame, " : " frames, ") +
                       std::to_string(result.bytes) + " bytes in " + time;
    if (!options.preview.empty()) {
        line += ", preview " + options.preview;
    }
    if (result.damagedPackets > 0) {
        line += ", " + std::to_string(result.damagedPackets) +
                (result.damagedPackets == 1 ? " damaged packet" : " damaged packets");
    }
    return line;
}
