/*
 * Turns one input video into a ZTM stream or numbered TGA pictures, with an optional preview. A
 * decoding thread places the source's pictures on a constant frame rate and pushes them into a
 * bounded queue; the calling thread pops each one, encodes it, writes the record and feeds the
 * preview. The source is set up completely before that thread starts, and its results are read
 * only after the thread has been joined. The stream and preview go through AtomicOutput objects,
 * which are committed together once frames exist and the preview is finished, so an error on the
 * way leaves before the commit.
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


#include "atomicOutput.h"
#include "encoderFeed.h"
#include "fileIdentity.h"
#include "filterChain.h"
#include "frameQueue.h"
#include "frameRateSync.h"
#include "playerView.h"
#include "platformFiles.h"
#include "platformPriority.h"
#include "previewWriter.h"
#include "progress.h"
#include "writers/tgaWriter.h"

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

constexpr uint32_t tgaHeaderBytes = 18;

bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    // With the error code form, a file that cannot be looked up, such as an output not made yet,
    // gives false instead of an exception.
    return std::filesystem::equivalent(pathOf(a), pathOf(b), error) && !error;
}

// Stops and joins the decoding thread however the encoder side leaves.
// The thread places the source's pictures on the output's constant rate,
// repeating and dropping them by their timestamps.
class DecodingThread {
public:
    DecodingThread(VideoSource& source, FrameQueue<std::vector<uint8_t>>& queue, const SyncSettings& sync,
                   uint32_t limit)
        : source_(source), queue_(queue), sync_(sync), limit_(limit), thread_([this] { run(); })
    {
    }
    DecodingThread(const DecodingThread&) = delete;
    DecodingThread& operator=(const DecodingThread&) = delete;
    ~DecodingThread()
    {
        // The thread may be busy in the source or in the queue, so both are told to stop before
        // the join; joining first could wait for a thread that nobody has asked to end.
        source_.requestStop();
        queue_.close();
        thread_.join();
    }

private:
    // How sending went: `more` goes on to the next picture, `enough` means the frame limit is
    // reached, and `closed` means the queue takes no more frames. The first two end in a normal
    // finish of the queue, the last does not.
    enum class Sent { more, enough, closed };

    // Pushes the picture `copies` times, within the frame limit, where 0 means no limit. With a
    // limit of 3, 2 frames sent and 2 copies asked for, one is pushed and the result is `enough`.
    // The check after the loop reports a limit reached by the very last copy, so that no further
    // picture is decoded for nothing.
    Sent send(const std::vector<uint8_t>& picture, uint32_t copies)
    {
        for (uint32_t i = 0; i < copies; i++) {
            if (limit_ != 0 && sent_ >= limit_) {
                return Sent::enough;
            }
            // The queue gets a copy of its own, because the same picture may be sent again and is
            // kept as the previous one.
            if (!queue_.push(std::vector<uint8_t>(picture))) {
                return Sent::closed;
            }
            sent_++;
        }
        return limit_ != 0 && sent_ >= limit_ ? Sent::enough : Sent::more;
    }

    // Each new picture first settles how often the one before it is repeated, then how often it is
    // sent itself; either count can be 0. Being one picture behind is why `previous` is kept, and
    // why the last picture may still need copies after the source has ended.
    Sent sendAll()
    {
        std::vector<uint8_t> picture;
        std::vector<uint8_t> previous;
        int64_t pts = 0;
        while (source_.nextPicture(picture, pts)) {
            const PictureCopies copies = sync_.place(pts, source_.pictureTimeBase());
            // Before any picture was shown, repeats of "the one before" are
            // repeats of this one.
            Sent sent = send(previous.empty() ? picture : previous, copies.previous);
            if (sent == Sent::more) {
                sent = send(picture, copies.current);
            }
            if (sent != Sent::more) {
                return sent;
            }
            // Swapping keeps this picture for the next round without copying it and hands the
            // older buffer back to nextPicture.
            std::swap(previous, picture);
        }
        // A source without any picture has nothing to repeat and still finishes normally, which
        // convert reports as no frames.
        return previous.empty() ? Sent::more : send(previous, sync_.copiesAtEnd());
    }

    void run()
    {
        try {
            if (sendAll() != Sent::closed) {
                queue_.finish();
            }
        } catch (...) {
            // An exception that left the thread's function would terminate the program, so it is
            // handed to the queue instead.
            queue_.fail(std::current_exception());
        }
    }

    VideoSource& source_;
    FrameQueue<std::vector<uint8_t>>& queue_;
    FrameRateSync sync_;
    uint32_t limit_;
    uint32_t sent_ = 0;
    // Declared last because members are initialised in order of declaration: the thread starts
    // running at once and uses all the members above.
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
    // A picture shown at 16:9, about 1.78, becomes ws; one at 4:3, about 1.33, becomes fs.
    return source.displayAspect() >= 1.55 ? imageWs : imageFs;
}

AVRational outputRateFor(const SourceInfo& source, const ConvertOptions& options)
{
    if (options.rateNum > 0 && options.rateDen > 0) {
        return AVRational{options.rateNum, options.rateDen};
    }
    // What ffmpeg falls back to when the source tells no rate.
    return source.frameRate.num > 0 && source.frameRate.den > 0 ? source.frameRate : AVRational{25, 1};
}

// Narrows the source's length by the start, then by the duration, then by the frame limit. A 10 s
// source at 25 fps started at 4 s leaves 6 s, or 150 frames; a duration of 2 s makes that 50, and
// a limit of 40 frames makes it 40. A negative length means unknown, and then the duration or the
// frame limit alone gives the estimate.
uint64_t expectedFrames(const SourceInfo& source, const ConvertOptions& options)
{
    const double rate = av_q2d(outputRateFor(source, options));
    int64_t us = source.durationUs;
    if (us >= 0 && options.fromUs > 0) {
        us = std::max<int64_t>(0, us - options.fromUs);
    }
    if (options.durationUs > 0 && (us < 0 || options.durationUs < us)) {
        us = options.durationUs;
    }
    uint64_t frames = us >= 0 ? static_cast<uint64_t>(std::llround(us / 1e6 * rate)) : 0;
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
    result.rate = outputRateFor(info, options);

    const bool stream = options.outputMode == outputZtm;
    if (stream && outputIsTheInput(options.input, options.output)) {
        throw ConvertError(options.output == "-" ? "standard output" : options.output,
                           "is the input file itself; give another output name");
    }
    // The preview's file first: a preview that cannot be written stops the
    // run before the stream is begun.
    std::unique_ptr<AtomicOutput> previewOutput;
    if (!options.preview.empty()) {
        // Comparing the names catches equal names of files that do not exist yet; sameFile catches
        // two spellings or links that lead to one existing file.
        if (options.preview == options.output || sameFile(options.output, options.preview) ||
            outputIsTheInput(options.input, options.preview)) {
            throw ConvertError(options.preview, "the preview needs a file name of its own");
        }
        previewOutput = std::make_unique<AtomicOutput>(options.preview, "preview");
    }
    std::unique_ptr<AtomicOutput> output;
    if (stream) {
        output = std::make_unique<AtomicOutput>(options.output, "output");
    }
    EncoderFeed feed({options.outputMode, result.image, options.dither, options.threads, options.loops,
                      options.output});
    std::unique_ptr<PreviewWriter> preview;
    std::unique_ptr<PlayerView> player;
    // `preview` and `player` are set together, so the frame loop tests only `preview` before using
    // both.
    if (previewOutput) {
        PreviewSettings settings;
        settings.width = feed.pictureWidth();
        settings.height = feed.pictureHeight();
        settings.rate = result.rate;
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
    // A sample aspect with numerator 0, ffmpeg's mark for unknown, counts as square pixels.
    picture.squarePixels = info.sampleAspect.num == info.sampleAspect.den || info.sampleAspect.num == 0;
    if (options.fromUs > 0) {
        // The start is given to the source, not to the filters, whose own trimming then begins at
        // 0.
        picture.trimStart = 0;
        source.startAt(options.fromUs);
    }
    picture.trimDuration = options.durationUs;
    picture.brightness = options.brightness;
    picture.contrast = options.contrast;
    picture.gamma = options.gamma;
    source.setFilterChain(filterChain(picture), picture.width, picture.height);

    // The clock starts here, so the seconds in the result leave out opening and setup but include
    // the commit.
    Progress progress(progressOut, terminal && !options.quiet, expectedFrames(info, options));
    {
        // The queue is declared before the decoding thread and so destroyed after it: the thread
        // is joined while the queue still exists, also when an exception leaves this block.
        FrameQueue<std::vector<uint8_t>> queue(queuedFrames);
        SyncSettings sync;
        sync.outputRate = result.rate;
        sync.pictureRate = info.frameRate;
        sync.atMostOneFrame = info.startKnown;
        sync.startAtFirstPicture = info.singleStream;
        DecodingThread decoding(source, queue, sync, options.frames);
        // Comes after the decoding thread is started, since a thread created later could inherit
        // the lowered priority.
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
                // `output` exists only for a stream, so `stream` has to be tested first.
                if (stream && !output->write(feed.lastRecord().data(), feed.lastRecord().size())) {
                    throw ConvertError(output->displayName(), std::string("failed to write: ") + std::strerror(errno));
                }
                if (preview) {
                    // The count already includes the frame just encoded, so its index is one less.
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
    // Read after the block above has joined the decoding thread, so the count no longer changes.
    result.damagedPackets = source.damagedPackets();
    if (result.frames == 0) {
        throw ConvertError(source.name(), "no frames in the chosen part of the video");
    }
    if (preview) {
        preview->finish();
    }
    // Either pointer can be null, without a preview or with TGA output, so commitTogether has to
    // accept nulls.
    commitTogether({previewOutput.get(), output.get()});
    if (stream) {
        result.bytes = output->bytesWritten();
    } else {
        // One header and one byte per pixel for each picture: 100 pictures of 320 by 240 would
        // give 100 * (18 + 76800) = 7681800 bytes. The cast makes the product 64 bits wide.
        result.bytes = static_cast<uint64_t>(result.frames) * (tgaHeaderBytes + picture.width * picture.height);
    }
    result.seconds = progress.secondsSpent();
    return result;
}

std::string rateText(AVRational rate)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", av_q2d(rate));
    std::string shown = text;
    // Two decimals are always printed, so the point stops the stripping of zeros: 10.00 becomes
    // "10." and then "10", never "1", while 12.50 becomes "12.5".
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.back() == '.') {
        shown.pop_back();
    }
    return shown;
}

std::string summaryLine(const ConvertOptions& options, const ConversionResult& result)
{
    char time[32];
    std::snprintf(time, sizeof(time), "%.2f s", result.seconds);
    const std::string output = options.output == "-" ? std::string("standard output") : options.output;
    std::string line = (options.input == "-" ? std::string("standard input") : options.input) + " -> " +
                       output + ": " + (result.image == imageWs ? "ws" : "fs") +
                       (result.chosen ? " (auto)" : "") + ", " + std::to_string(result.frames) +
                       (result.frames == 1 ? " frame at " : " frames at ") + rateText(result.rate) + " fps, " +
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
