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

int stopRequested(void* flag)
{
    return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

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
    const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(angle)) {
        return 0;
    }
    const long quarter = std::lround(angle / 90.0);
    return static_cast<int>(((quarter % 4) + 4) % 4) * 90;
}

const char pipeHint[] =
    "nothing could be decoded from the pipe: this format needs seeking (an mp4 with its index at the end, for "
    "one); give the file name instead";

}  // namespace

double SourceInfo::displayAspect() const
{
    double aspect = static_cast<double>(width) / height;
    if (sampleAspect.num > 0 && sampleAspect.den > 0) {
        aspect *= av_q2d(sampleAspect);
    }
    return rotation == 90 || rotation == 270 ? 1.0 / aspect : aspect;
}

VideoSource::VideoSource(VideoInput input)
    : name_(std::move(input.name)), openName_(std::move(input.openName)), pipe_(input.pipe)
{
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        throw std::bad_alloc();
    }
    context->interrupt_callback.callback = stopRequested;
    context->interrupt_callback.opaque = &stop_;
    // avformat_open_input frees the context itself when it fails.
    int error = avformat_open_input(&context, openName_.c_str(), nullptr, nullptr);
    if (error < 0) {
        throw ConvertError(name_, avErrorText(error));
    }
    format_.reset(context);
    error = avformat_find_stream_info(format_.get(), nullptr);
    if (error < 0) {
        throw ConvertError(name_, "cannot read the stream information: " + avErrorText(error));
    }
    const AVCodec* codec = nullptr;
    streamIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex_ == AVERROR_STREAM_NOT_FOUND) {
        throw ConvertError(name_, "no video stream");
    }
    if (streamIndex_ < 0 || codec == nullptr) {
        throw ConvertError(name_, "no decoder for its video stream");
    }
    AVStream* stream = format_->streams[streamIndex_];
    for (unsigned i = 0; i < format_->nb_streams; i++) {
        format_->streams[i]->discard = static_cast<int>(i) == streamIndex_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) {
        throw std::bad_alloc();
    }
    checkAv(avcodec_parameters_to_context(decoder_.get(), stream->codecpar), name_, "cannot set up the decoder");
    decoder_->pkt_timebase = stream->time_base;
    decoder_->thread_count = 0;  // as many as the machine has, like ffmpeg
    checkAv(avcodec_open2(decoder_.get(), codec, nullptr), name_, "cannot open the decoder");

    info_.width = stream->codecpar->width;
    info_.height = stream->codecpar->height;
    info_.sampleAspect = av_guess_sample_aspect_ratio(format_.get(), stream, nullptr);
    info_.rotation = rotationOf(*stream);
    info_.frameRate = av_guess_frame_rate(format_.get(), stream, nullptr);
    if (format_->start_time != AV_NOPTS_VALUE) {
        info_.fileStartUs = format_->start_time;
    }
    info_.startKnown = stream->start_time != AV_NOPTS_VALUE;
    info_.startUs = info_.startKnown ? toMicroseconds(stream->start_time, stream->time_base) : info_.fileStartUs;
    info_.singleStream = format_->nb_streams == 1;
    originUs_ = info_.fileStartUs;
    if (stream->duration > 0) {
        info_.durationUs = toMicroseconds(stream->duration, stream->time_base);
    } else if (format_->duration > 0) {
        info_.durationUs = format_->duration;
    }
    if (info_.width <= 0 || info_.height <= 0) {
        throw ConvertError(name_, "the video stream has no picture size");
    }
}

void VideoSource::startAt(int64_t us)
{
    if (us <= 0) {
        return;
    }
    originUs_ = info_.fileStartUs + us;
    // Formats that seek by decoding time land after the picture asked for
    // when pictures are reordered: aim a little earlier, as ffmpeg does.
    bool reordered = false;
    for (unsigned i = 0; i < format_->nb_streams; i++) {
        reordered = reordered || format_->streams[i]->codecpar->video_delay > 0;
    }
    const bool seeksByPts = (format_->iformat->flags & AVFMT_SEEK_TO_PTS) != 0;
    seekTo(originUs_ - (reordered && !seeksByPts ? 3 * AV_TIME_BASE / 23 : 0));
    seekBackUs_ = AV_TIME_BASE;
}

void VideoSource::seekTo(int64_t targetUs)
{
    // A source that cannot seek is read from its start; trim drops the rest.
    if (avformat_seek_file(format_.get(), -1, INT64_MIN, targetUs, targetUs, 0) >= 0) {
        avcodec_flush_buffers(decoder_.get());
        seekTargetUs_ = targetUs;
    }
}

// Some containers seek to a key frame after the time asked for (MPEG-2 in
// MPEG-TS, for one). Then go back further and decode forward.
bool VideoSource::seekedTooLate(const AVFrame& frame)
{
    if (seekTargetUs_ < 0 || frame.pts == AV_NOPTS_VALUE) {
        return false;
    }
    const int64_t target = seekTargetUs_;
    seekTargetUs_ = -1;
    const AVStream* stream = format_->streams[streamIndex_];
    if (toMicroseconds(frame.pts, stream->time_base) <= originUs_ || target <= info_.fileStartUs) {
        return false;
    }
    const int64_t earlier = std::max(originUs_ - seekBackUs_, info_.fileStartUs);
    seekBackUs_ *= 2;
    seekTo(earlier);
    return seekTargetUs_ >= 0;
}

void VideoSource::setFilterChain(std::string chain, uint32_t width, uint32_t height)
{
    chain_ = std::move(chain);
    width_ = width;
    height_ = height;
    graph_.reset();
}

void VideoSource::configureGraph(const AVFrame& frame)
{
    const AVStream* stream = format_->streams[streamIndex_];
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) {
        throw std::bad_alloc();
    }
    // ffmpeg's own default for every scaler in the graph: the same frames.
    graph_->scale_sws_opts = av_strdup("flags=bicubic");

    const AVRational aspect = av_guess_sample_aspect_ratio(format_.get(), const_cast<AVStream*>(stream),
                                                           const_cast<AVFrame*>(&frame));
    std::string arguments = "video_size=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                            ":pix_fmt=" + std::to_string(frame.format) +
                            ":time_base=" + std::to_string(stream->time_base.num) + "/" +
                            std::to_string(stream->time_base.den) + ":pixel_aspect=" +
                            std::to_string(aspect.num) + "/" + std::to_string(aspect.den > 0 ? aspect.den : 1);
    if (info_.frameRate.num > 0 && info_.frameRate.den > 0) {
        arguments += ":frame_rate=" + std::to_string(info_.frameRate.num) + "/" + std::to_string(info_.frameRate.den);
    }
    checkAv(avfilter_graph_create_filter(&bufferSource_, avfilter_get_by_name("buffer"), "in", arguments.c_str(),
                                         nullptr, graph_.get()),
            name_, "cannot set up the filters");
    checkAv(avfilter_graph_create_filter(&bufferSink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                         graph_.get()),
            name_, "cannot set up the filters");

    FilterInOutPtr outputs(avfilter_inout_alloc());
    FilterInOutPtr inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) {
        throw std::bad_alloc();
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = bufferSource_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = bufferSink_;
    AVFilterInOut* open = outputs.release();
    AVFilterInOut* wanted = inputs.release();
    const int parsed = avfilter_graph_parse_ptr(graph_.get(), chain_.c_str(), &wanted, &open, nullptr);
    avfilter_inout_free(&wanted);
    avfilter_inout_free(&open);
    checkAv(parsed, name_, "cannot set up the filters \"" + chain_ + "\"");
    checkAv(avfilter_graph_config(graph_.get(), nullptr), name_, "cannot set up the filters \"" + chain_ + "\"");
    graphWidth_ = frame.width;
    graphHeight_ = frame.height;
    graphFormat_ = frame.format;
}

void VideoSource::readPacket()
{
    const int error = av_read_frame(format_.get(), packet_.get());
    if (error == AVERROR_EXIT) {
        throw ConvertError(name_, "interrupted");
    }
    if (error < 0) {
        // End of file, or a read error that ends the input as it ends for
        // ffmpeg: what was decoded so far still counts.
        inputEnded_ = true;
        avcodec_send_packet(decoder_.get(), nullptr);
        return;
    }
    if (packet_->stream_index == streamIndex_) {
        predictDecodingTime(*packet_);
        // Like ffmpeg: a packet the demuxer found corrupt still goes to the
        // decoder, which conceals what it can; one it refuses is skipped.
        const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
        if ((packet_->flags & AV_PKT_FLAG_CORRUPT) != 0 || (sent < 0 && sent != AVERROR(EAGAIN))) {
            damagedPackets_++;
        }
    }
    av_packet_unref(packet_.get());
}

int64_t VideoSource::frameDurationUs() const
{
    const AVRational rate = decoder_->framerate;
    return rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), AVRational{1, AV_TIME_BASE}) : 0;
}

// Where the next packet would be decoded, followed through the stream as
// ffmpeg follows it.
void VideoSource::predictDecodingTime(const AVPacket& packet)
{
    const AVRational timeBase = format_->streams[streamIndex_]->time_base;
    if (packet.dts != AV_NOPTS_VALUE) {
        nextDtsUs_ = toMicroseconds(packet.dts, timeBase);
    }
    const int64_t duration = packet.duration > 0 ? toMicroseconds(packet.duration, timeBase) : frameDurationUs();
    nextDtsUs_ = nextDtsUs_ != AV_NOPTS_VALUE && duration > 0 ? nextDtsUs_ + duration : AV_NOPTS_VALUE;
}

// Frames drained from the decoder at the end of the input may come without
// a time (MPEG-PS, AVI with B-frames): like ffmpeg, give them the decoding
// times that would have followed the last packet.
int64_t VideoSource::drainedFrameTime()
{
    if (nextDtsUs_ == AV_NOPTS_VALUE) {
        return AV_NOPTS_VALUE;
    }
    const int64_t pts = av_rescale_q(nextDtsUs_, AVRational{1, AV_TIME_BASE}, format_->streams[streamIndex_]->time_base);
    const int64_t duration = frameDurationUs();
    nextDtsUs_ = duration > 0 ? nextDtsUs_ + duration : AV_NOPTS_VALUE;
    return pts;
}

bool VideoSource::receiveDecodedFrame()
{
    while (true) {
        const int error = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (error >= 0) {
            return true;
        }
        if (error == AVERROR_EOF) {
            return false;
        }
        if (error != AVERROR(EAGAIN)) {
            // A frame the decoder gave up on: skip it, as ffmpeg does.
            damagedPackets_++;
            continue;
        }
        if (inputEnded_) {
            return false;
        }
        readPacket();
    }
}

bool VideoSource::feedFilter()
{
    if (decoderEnded_) {
        return false;
    }
    if (!receiveDecodedFrame()) {
        decoderEnded_ = true;
        if (graph_) {
            // Closing at the end of the last frame, not its start, lets a
            // rate change repeat that frame for its whole duration, as ffmpeg does.
            checkAv(endPts_ == AV_NOPTS_VALUE ? av_buffersrc_add_frame(bufferSource_, nullptr)
                                              : av_buffersrc_close(bufferSource_, endPts_, AV_BUFFERSRC_FLAG_PUSH),
                    name_, "cannot filter");
        }
        return graph_ != nullptr;
    }
    AVFrame& frame = *decoded_;
    frame.pts = frame.best_effort_timestamp;
    if (frame.pts == AV_NOPTS_VALUE && inputEnded_) {
        frame.pts = drainedFrameTime();
    }
    if (seekedTooLate(frame)) {
        av_frame_unref(&frame);
        return true;
    }
    decodedFrames_++;
    if (frame.pts != AV_NOPTS_VALUE) {
        // Time 0 is the file's start, or where --from points, as for ffmpeg.
        frame.pts += av_rescale_q(-originUs_, AVRational{1, AV_TIME_BASE}, format_->streams[streamIndex_]->time_base);
        endPts_ = frame.pts + std::max<int64_t>(frameDuration(frame), 0);
    }
    if (!graph_ || frame.width != graphWidth_ || frame.height != graphHeight_ || frame.format != graphFormat_) {
        configureGraph(frame);
    }
    checkAv(av_buffersrc_add_frame_flags(bufferSource_, &frame, AV_BUFFERSRC_FLAG_PUSH), name_, "cannot filter");
    av_frame_unref(&frame);
    return true;
}

bool VideoSource::nextPicture(std::vector<uint8_t>& picture, int64_t& pts)
{
    while (true) {
        if (graph_) {
            const int error = av_buffersink_get_frame(bufferSink_, filtered_.get());
            if (error >= 0) {
                break;
            }
            if (error == AVERROR_EOF) {
                return false;
            }
            if (error != AVERROR(EAGAIN)) {
                checkAv(error, name_, "cannot filter");
            }
        }
        if (!feedFilter()) {
            if (decodedFrames_ == 0) {
                throw ConvertError(name_, fromPipe() ? pipeHint : "not one frame of the video could be decoded");
            }
            return false;
        }
    }
    AVFrame& frame = *filtered_;
    if (frame.format != AV_PIX_FMT_GRAY8 || frame.width != static_cast<int>(width_) ||
        frame.height != static_cast<int>(height_)) {
        av_frame_unref(&frame);
        throw ConvertError(name_, "the filters made pictures of the wrong kind");
    }
    pts = frame.pts;
    pictureTimeBase_ = av_buffersink_get_time_base(bufferSink_);
    pictureRate_ = av_buffersink_get_frame_rate(bufferSink_);
    picture.resize(static_cast<size_t>(width_) * height_);
    for (uint32_t y = 0; y < height_; y++) {
        std::memcpy(picture.data() + static_cast<size_t>(y) * width_, frame.data[0] + y * frame.linesize[0], width_);
    }
    av_frame_unref(&frame);
    return true;
}
