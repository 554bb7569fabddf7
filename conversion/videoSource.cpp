/*
 * Opens a video through FFmpeg, chooses the stream to convert, works out its size, turn, rate and
 * times, and hands out its filtered grey pictures one by one. The constructor goes from byte
 * reading to container, stream, decoder settings and timeline, each step using what the one before
 * it found. Opening the decoder is a separate step, so a caller can look at the stream first and
 * then pass its own to useDecoder. nextPicture pulls: it asks the end of the filter graph first
 * and feeds in more frames only when nothing is ready there.
 */
#include "videoSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "ffmpegCompat.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace {

// FFmpeg polls this while it blocks on input; a nonzero answer makes the call give up with
// AVERROR_EXIT, which nextVideoPacket turns into its "interrupted" error.
int stopRequested(void* flag)
{
    return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// Rounds to the nearest microsecond without overflowing on the way: 45000 in a 1/90000 time base
// gives 500000.
int64_t toMicroseconds(int64_t value, AVRational timeBase)
{
    return av_rescale_q(value, timeBase, AVRational{1, AV_TIME_BASE});
}

// The clockwise turn a player applies for the stream's display matrix,
// rounded to a quarter turn.
int rotationOf(const AVStream& stream)
{
    const uint8_t* matrix = streamSideData(stream, AV_PKT_DATA_DISPLAYMATRIX);
    if (matrix == nullptr) {
        return 0;
    }
    // FFmpeg reports the turn counterclockwise, hence the minus sign.
    const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    // A matrix that cannot be inverted gives NaN, which lround could not turn into a number.
    if (std::isnan(angle)) {
        return 0;
    }
    const long quarter = std::lround(angle / 90.0);
    // The remainder keeps its sign in C++, so 4 is added to bring it into 0 to 3: an angle of -90
    // is quarter -1, then 3, so 270.
    return static_cast<int>(((quarter % 4) + 4) % 4) * 90;
}

// The video stream the ffmpeg tool converts: the largest picture, streams
// that had packets while the file was probed first, then default ones;
// attached pictures (cover art) last. `count`: the video streams that are
// not attached pictures; `number`: the chosen one's place among them.
int chooseVideoStream(const AVFormatContext& format, int& count, int& number)
{
    int best = -1;
    int64_t bestScore = 0;
    count = 0;
    number = 1;
    for (unsigned i = 0; i < format.nb_streams; i++) {
        const AVStream& stream = *format.streams[i];
        if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
            continue;
        }
        // The bonuses outweigh ordinary picture sizes: 640x360 with packets seen scores 100230400,
        // while 1920x1080 that is merely default scores 7073600. The product is taken in 64 bits,
        // so large sizes cannot overflow it.
        int64_t score = int64_t(stream.codecpar->width) * stream.codecpar->height +
                        ((stream.event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) != 0 ? 100000000 : 0) +
                        ((stream.disposition & AV_DISPOSITION_DEFAULT) != 0 ? 5000000 : 0);
        // Replaces the whole score, bonuses included, so cover art wins only when no other stream
        // scores above 1.
        if ((stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
            score = 1;
        } else {
            count++;
        }
        // Strictly greater: of equal streams the first stays chosen, and a stream scoring 0 is not
        // chosen at all.
        if (score > bestScore) {
            best = static_cast<int>(i);
            bestScore = score;
            // `count` already includes this stream; it is still 0 when cover art comes first, and
            // the number must start at 1.
            number = std::max(count, 1);
        }
    }
    return best;
}

const char pipeHint[] =
    "nothing could be decoded from the pipe: this format needs seeking (an mp4 with its index at the end, for "
    "one); give the file name instead";

}  // namespace

double SourceInfo::displayAspect() const
{
    double aspect = static_cast<double>(width) / height;
    // FFmpeg gives 0 as the numerator when the pixel shape is unknown; the pixels then count as
    // square.
    if (sampleAspect.num > 0 && sampleAspect.den > 0) {
        aspect *= av_q2d(sampleAspect);
    }
    // A quarter turn swaps width and height: 720x576 with 16:15 pixels is 1.333 upright and 0.75
    // turned.
    return rotation == 90 || rotation == 270 ? 1.0 / aspect : aspect;
}

int VideoSource::readBytes(void* opaque, uint8_t* buffer, int size)
{
    VideoSource& source = *static_cast<VideoSource*>(opaque);
    const int got = source.bytes_->readAt(source.bytePosition_, buffer, size);
    if (got < 0) {
        return AVERROR(EIO);
    }
    // FFmpeg wants the end of the input as an error code, not as a count of 0.
    if (got == 0) {
        return AVERROR_EOF;
    }
    // Moves on by what was really read, so a short read simply continues from there next time.
    source.bytePosition_ += got;
    return got;
}

int64_t VideoSource::seekBytes(void* opaque, int64_t offset, int whence)
{
    VideoSource& source = *static_cast<VideoSource*>(opaque);
    const int64_t size = source.bytes_->size();
    int64_t position = 0;
    // AVSEEK_FORCE is a flag added to the mode and has to be masked off before comparing.
    switch (whence & ~AVSEEK_FORCE) {
    // A question about the size only: the position must stay where it is.
    case AVSEEK_SIZE:
        return size;
    case SEEK_SET:
        position = offset;
        break;
    case SEEK_CUR:
        position = source.bytePosition_ + offset;
        break;
    case SEEK_END:
        position = size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    // Refused before the position is stored, so a failed seek leaves reading where it was.
    if (position < 0) {
        return AVERROR(EINVAL);
    }
    source.bytePosition_ = position;
    return position;
}

VideoSource::VideoSource(VideoInput input)
    : name_(std::move(input.name)), openName_(std::move(input.openName)), pipe_(input.pipe), bytes_(input.bytes)
{
    if (bytes_ != nullptr) {
        constexpr int bufferSize = 1 << 16;
        auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
        if (buffer == nullptr) {
            throw std::bad_alloc();
        }
        // The context keeps `this` for its callbacks, so the source has to stay at one address.
        // Once made, it also takes over the buffer; only when that fails is the buffer still ours
        // to free.
        io_.reset(avio_alloc_context(buffer, bufferSize, 0, this, readBytes, nullptr, seekBytes));
        if (!io_) {
            av_free(buffer);
            throw std::bad_alloc();
        }
    }
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        throw std::bad_alloc();
    }
    // Null when the front end gave no bytes: FFmpeg then opens openName_ itself.
    context->pb = io_.get();
    context->interrupt_callback.callback = stopRequested;
    context->interrupt_callback.opaque = &stop_;
    // As the ffmpeg tool opens a file: an MPEG-TS is scanned for all its
    // programs, which decides the rate it finds in recordings joined end to
    // end. Not a pipe, which may be a live feed: that scan waits for
    // megabytes of it before the first picture.
    AVDictionary* options = nullptr;
    if (!pipe_) {
        av_dict_set(&options, "scan_all_pmts", "1", 0);
    }
    // avformat_open_input frees the context itself when it fails.
    int error = avformat_open_input(&context, openName_.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (error < 0) {
        throw ConvertError(name_, avErrorText(error));
    }
    // Owned only from here, since a failed open has already freed the context.
    format_.reset(context);
    error = avformat_find_stream_info(format_.get(), nullptr);
    if (error < 0) {
        throw ConvertError(name_, "cannot read the stream information: " + avErrorText(error));
    }
    streamIndex_ = chooseVideoStream(*format_, info_.videoStreams, info_.videoStream);
    if (streamIndex_ < 0) {
        throw ConvertError(name_, "no video stream", Fault::noVideoStream);
    }
    const AVCodec* codec = avcodec_find_decoder(format_->streams[streamIndex_]->codecpar->codec_id);
    if (codec == nullptr && !input.decoderChosenLater) {
        throw ConvertError(name_, "no decoder for its video stream", Fault::noDecoder);
    }
    AVStream* stream = format_->streams[streamIndex_];
    // The demuxer may drop the packets of every other stream, which saves handling sound and the
    // like.
    for (unsigned i = 0; i < format_->nb_streams; i++) {
        format_->streams[i]->discard = static_cast<int>(i) == streamIndex_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    if (needsPlainCode(codec->id)) {
        plainCode_.emplace();
    }
    // Only allocated here: the settings that follow must be in place before useDecoder opens it.
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) {
        throw std::bad_alloc();
    }
    checkAv(avcodec_parameters_to_context(decoder_.get(), stream->codecpar), name_, "cannot set up the decoder");
    decoder_->pkt_timebase = stream->time_base;
    // 0: as many as the machine has, like ffmpeg.
    decoder_->thread_count = decodesAlikeOnThreads(codec->id) ? static_cast<int>(input.decoderThreads) : 1;
    // The exact inverse transforms, not the processor's faster ones: MPEG-4
    // Part 2, MS-MPEG4, H.263, MPEG-1/2 and the like decode within a
    // tolerance, and each processor's code rounds its own way.
    decoder_->flags |= AV_CODEC_FLAG_BITEXACT;

    info_.width = stream->codecpar->width;
    info_.height = stream->codecpar->height;
    info_.sampleAspect = av_guess_sample_aspect_ratio(format_.get(), stream, nullptr);
    info_.rotation = rotationOf(*stream);
    info_.frameRate = av_guess_frame_rate(format_.get(), stream, nullptr);
    if (format_->start_time != AV_NOPTS_VALUE) {
        info_.fileStartUs = format_->start_time;
    }
    info_.startKnown = stream->start_time != AV_NOPTS_VALUE;
    // Without a start time of its own the video is taken to start with the file.
    info_.startUs = info_.startKnown ? toMicroseconds(stream->start_time, stream->time_base) : info_.fileStartUs;
    info_.singleStream = format_->nb_streams == 1;
    // Where the format may jump (MPEG-TS and MPEG-PS), the tool counts from
    // the start of the streams it uses, here the video alone; sound that
    // starts earlier does not move the pictures.
    const bool discontinuous = (format_->iformat->flags & AVFMT_TS_DISCONT) != 0;
    // With the file starting at 1000000 and the video at 1400000, time 0 is 1400000 for a format
    // that may jump and 1000000 for others.
    info_.timeZeroUs = discontinuous && info_.startUs > info_.fileStartUs ? info_.startUs : info_.fileStartUs;
    originUs_ = info_.timeZeroUs;
    timeline_.emplace(stream->time_base, stream->pts_wrap_bits, discontinuous,
                      format_->start_time, -originUs_);
    // The stream's own duration is preferred and needs converting; the container's is in
    // microseconds already. With neither, -1 stays.
    if (stream->duration > 0) {
        info_.durationUs = toMicroseconds(stream->duration, stream->time_base);
    } else if (format_->duration > 0) {
        info_.durationUs = format_->duration;
    }
    // displayAspect divides by these, so an empty size must not get past here.
    if (info_.width <= 0 || info_.height <= 0) {
        throw ConvertError(name_, "the video stream has no picture size");
    }
    if (!input.decoderChosenLater) {
        useDecoder(nullptr);
    }
}

const AVCodecParameters& VideoSource::codecParameters() const
{
    return *format_->streams[streamIndex_]->codecpar;
}

void VideoSource::useDecoder(ExternalDecoder* external)
{
    // The first choice holds: later calls change nothing.
    if (decoderChosen_) {
        return;
    }
    if (external == nullptr) {
        const AVCodec* codec = avcodec_find_decoder(decoder_->codec_id);
        if (codec == nullptr) {
            throw ConvertError(name_, "no decoder for its video stream", Fault::noDecoder);
        }
        checkAv(avcodec_open2(decoder_.get(), codec, nullptr), name_, "cannot open the decoder");
    }
    // Reached only when opening succeeded. With an external decoder FFmpeg's context stays
    // unopened, but sendPacket still hands it to the timeline.
    external_ = external;
    decoderChosen_ = true;
}

Next VideoSource::nextPicture(std::vector<uint8_t>& picture, int64_t& pts)
{
    if (!decoderChosen_) {
        useDecoder(nullptr);
    }
    while (true) {
        // There is no graph before the first frame or just after replay, so the loop goes straight
        // to feeding.
        if (graph_) {
            const int error = av_buffersink_get_frame(bufferSink_, filtered_.get());
            if (error >= 0) {
                break;
            }
            if (error == AVERROR_EOF) {
                return Next::end;
            }
            // EAGAIN only means that the filters need more input, so it falls through to
            // feedFilter.
            if (error != AVERROR(EAGAIN)) {
                checkAv(error, name_, "cannot filter");
            }
        }
        const Next fed = feedFilter();
        // Nothing is lost by returning here: the next call takes up the loop again.
        if (fed == Next::waiting) {
            return fed;
        }
        if (fed == Next::end) {
            if (decodedFrames_ == 0) {
                throw ConvertError(name_, fromPipe() ? pipeHint : "not one frame of the video could be decoded");
            }
            return Next::end;
        }
    }
    AVFrame& frame = *filtered_;
    // The copy below reads width_ bytes from each of height_ rows, so the size and the one-byte
    // format must hold first.
    if (frame.format != AV_PIX_FMT_GRAY8 || frame.width != static_cast<int>(width_) ||
        frame.height != static_cast<int>(height_)) {
        av_frame_unref(&frame);
        throw ConvertError(name_, "the filters made pictures of the wrong kind");
    }
    pts = frame.pts;
    // Read anew for each picture, as `pts` counts in this time base; only the first picture's rate
    // is kept unchanged.
    pictureTimeBase_ = av_buffersink_get_time_base(bufferSink_);
    pictureRate_ = av_buffersink_get_frame_rate(bufferSink_);
    if (!firstPictureRate_) {
        firstPictureRate_ = pictureRate_;
    }
    if (pastTheEnd(frame)) {
        av_frame_unref(&frame);
        decoderEnded_ = true;
        cutAtTheEnd_ = true;
        return Next::end;
    }
    picture.resize(static_cast<size_t>(width_) * height_);
    for (uint32_t y = 0; y < height_; y++) {
        // Copied row by row because FFmpeg may pad its rows: with 200 pixels in rows of 224 bytes,
        // row 2 is read from byte 448 and written at 400.
        std::memcpy(picture.data() + static_cast<size_t>(y) * width_, frame.data[0] + y * frame.linesize[0], width_);
    }
    av_frame_unref(&frame);
    return Next::picture;
}
