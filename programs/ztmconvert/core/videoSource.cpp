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
        int64_t score = int64_t(stream.codecpar->width) * stream.codecpar->height +
                        ((stream.event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) != 0 ? 100000000 : 0) +
                        ((stream.disposition & AV_DISPOSITION_DEFAULT) != 0 ? 5000000 : 0);
        if ((stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
            score = 1;
        } else {
            count++;
        }
        if (score > bestScore) {
            best = static_cast<int>(i);
            bestScore = score;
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
    if (sampleAspect.num > 0 && sampleAspect.den > 0) {
        aspect *= av_q2d(sampleAspect);
    }
    return rotation == 90 || rotation == 270 ? 1.0 / aspect : aspect;
}

int VideoSource::readBytes(void* opaque, uint8_t* buffer, int size)
{
    VideoSource& source = *static_cast<VideoSource*>(opaque);
    const int got = source.bytes_->readAt(source.bytePosition_, buffer, size);
    if (got < 0) {
        return AVERROR(EIO);
    }
    if (got == 0) {
        return AVERROR_EOF;
    }
    source.bytePosition_ += got;
    return got;
}

int64_t VideoSource::seekBytes(void* opaque, int64_t offset, int whence)
{
    VideoSource& source = *static_cast<VideoSource*>(opaque);
    const int64_t size = source.bytes_->size();
    int64_t position = 0;
    switch (whence & ~AVSEEK_FORCE) {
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
    for (unsigned i = 0; i < format_->nb_streams; i++) {
        format_->streams[i]->discard = static_cast<int>(i) == streamIndex_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    if (needsPlainCode(codec->id)) {
        plainCode_.emplace();
    }
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) {
        throw std::bad_alloc();
    }
    checkAv(avcodec_parameters_to_context(decoder_.get(), stream->codecpar), name_, "cannot set up the decoder");
    decoder_->pkt_timebase = stream->time_base;
    decoder_->thread_count = input.oneDecoderThread ? 1 : 0;  // 0: as many as the machine has, like ffmpeg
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
    info_.startUs = info_.startKnown ? toMicroseconds(stream->start_time, stream->time_base) : info_.fileStartUs;
    info_.singleStream = format_->nb_streams == 1;
    // Where the format may jump (MPEG-TS and MPEG-PS), the tool counts from
    // the start of the streams it uses, here the video alone; sound that
    // starts earlier does not move the pictures.
    const bool discontinuous = (format_->iformat->flags & AVFMT_TS_DISCONT) != 0;
    info_.timeZeroUs = discontinuous && info_.startUs > info_.fileStartUs ? info_.startUs : info_.fileStartUs;
    originUs_ = info_.timeZeroUs;
    timeline_.emplace(stream->time_base, stream->pts_wrap_bits, discontinuous,
                      format_->start_time, -originUs_);
    if (stream->duration > 0) {
        info_.durationUs = toMicroseconds(stream->duration, stream->time_base);
    } else if (format_->duration > 0) {
        info_.durationUs = format_->duration;
    }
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
    external_ = external;
    decoderChosen_ = true;
}

void VideoSource::startAt(int64_t us)
{
    if (us <= 0 || replay_ != nullptr) {
        return;
    }
    startedLater_ = true;
    originUs_ = info_.timeZeroUs + us;
    if (!info_.startKnown) {
        // No timestamps to seek by (bare H.264 or HEVC): decoded from the
        // start and timed from the stream's own rate, then moved.
        pictureShiftUs_ = -us;
        return;
    }
    timeline_->moveTimeZero(-originUs_);
    // MPEG-TS and MPEG-PS seek by byte position and cannot see jumps or
    // wraps in the timestamps before it; a concat list's seek lands past
    // the key frame it aims at. Read from the start instead, not decoding.
    if ((format_->iformat->flags & AVFMT_TS_DISCONT) != 0 || std::strcmp(format_->iformat->name, "concat") == 0) {
        skipping_ = true;
        return;
    }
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
        if (external_ != nullptr) {
            external_->flush();
        } else {
            avcodec_flush_buffers(decoder_.get());
        }
        timeline_->restart();
        seekTargetUs_ = targetUs;
        inputEnded_ = false;
        draining_ = false;
    }
}

// Goes back further than the last seek, down to the start of the file.
bool VideoSource::seekFurtherBack()
{
    const int64_t target = seekTargetUs_;
    seekTargetUs_ = -1;
    if (target < 0 || target <= info_.fileStartUs) {
        return false;
    }
    const int64_t earlier = std::max(originUs_ - seekBackUs_, info_.fileStartUs);
    seekBackUs_ *= 2;
    seekTo(earlier);
    return seekTargetUs_ >= 0;
}

// Some containers seek to a key frame after the time asked for, or to where
// nothing can be decoded: check the first picture after a seek.
bool VideoSource::seekedTooLate(const AVFrame& frame)
{
    if (seekTargetUs_ < 0 || frame.pts == AV_NOPTS_VALUE) {
        return false;
    }
    if (frame.pts <= 0) {
        seekTargetUs_ = -1;
        return false;
    }
    return seekFurtherBack();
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
    // ffmpeg's bicubic, on swscale's exact C path: its SIMD paths round
    // differently on each architecture, this gives the same bytes everywhere.
    graph_->scale_sws_opts = av_strdup("flags=bicubic+accurate_rnd+bitexact");

    const AVRational aspect = av_guess_sample_aspect_ratio(format_.get(), const_cast<AVStream*>(stream),
                                                           const_cast<AVFrame*>(&frame));
    std::string arguments = "video_size=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                            ":pix_fmt=" + std::to_string(frame.format) +
                            ":time_base=" + std::to_string(stream->time_base.num) + "/" +
                            std::to_string(stream->time_base.den) + ":pixel_aspect=" +
                            std::to_string(aspect.num) + "/" + std::to_string(aspect.den > 0 ? aspect.den : 1);
    // Guessed again at every change of picture size, as the tool does: a
    // broadcast may change its rate there.
    const AVRational rate = av_guess_frame_rate(format_.get(), const_cast<AVStream*>(stream), nullptr);
    if (rate.num > 0 && rate.den > 0) {
        arguments += ":frame_rate=" + std::to_string(rate.num) + "/" + std::to_string(rate.den);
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

// The next packet of the video to decode, in packet_; false at the end.
bool VideoSource::nextVideoPacket()
{
    while (true) {
        if (!pendingPackets_.empty()) {
            av_packet_move_ref(packet_.get(), pendingPackets_.front().get());
            pendingPackets_.pop_front();
            return true;
        }
        if (inputEnded_) {
            return false;
        }
        const int error = av_read_frame(format_.get(), packet_.get());
        if (error == AVERROR_EXIT) {
            throw ConvertError(name_, "interrupted");
        }
        if (error < 0) {
            // End of file, or a read error that ends the input as it ends for
            // ffmpeg: what was decoded so far still counts.
            inputEnded_ = true;
            if (skipping_) {
                skipping_ = false;
                std::swap(pendingPackets_, keptPackets_);
                timeline_->restart();
            }
            continue;
        }
        if (packet_->stream_index != streamIndex_) {
            av_packet_unref(packet_.get());
            continue;
        }
        timeline_->arrive(*packet_, skipping_);
        if (!skipping_ || skipTo(*packet_)) {
            return true;
        }
    }
}

// While skipping: keeps the packets from the last key frame at or before
// time 0, and once the packets pass time 0, queues them for decoding.
// True when this packet is to be decoded now.
bool VideoSource::skipTo(AVPacket& packet)
{
    const bool key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    const int64_t shown = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    const bool past = (packet.dts != AV_NOPTS_VALUE && packet.dts > 0) || (key && shown != AV_NOPTS_VALUE && shown > 0);
    if (!past) {
        if (key && shown != AV_NOPTS_VALUE) {
            keptPackets_.clear();
        }
        if (key || !keptPackets_.empty()) {
            keptPackets_.push_back(makePacket());
            av_packet_move_ref(keptPackets_.back().get(), &packet);
        } else {
            av_packet_unref(&packet);
        }
        return false;
    }
    skipping_ = false;
    timeline_->restart();
    if (keptPackets_.empty()) {
        return true;
    }
    std::swap(pendingPackets_, keptPackets_);
    pendingPackets_.push_back(makePacket());
    av_packet_move_ref(pendingPackets_.back().get(), &packet);
    av_packet_move_ref(&packet, pendingPackets_.front().get());
    pendingPackets_.pop_front();
    return true;
}

void VideoSource::sendPacket()
{
    const AVStream* stream = format_->streams[streamIndex_];
    timeline_->beforeSend(*packet_, *decoder_, stream->avg_frame_rate);
    // Like ffmpeg: a packet the demuxer found corrupt still goes to the
    // decoder, which conceals what it can; one it refuses is skipped.
    int sent = 0;
    if (external_ != nullptr) {
        external_->send(packet_.get());
    } else {
        sent = avcodec_send_packet(decoder_.get(), packet_.get());
    }
    if ((packet_->flags & AV_PKT_FLAG_CORRUPT) != 0 || (sent < 0 && sent != AVERROR(EAGAIN))) {
        damageSeen(true);
    }
    timeline_->afterSend(*decoder_, av_stream_get_parser(stream));
    if (external_ != nullptr) {
        timeline_->sentElsewhere(*packet_, stream->codecpar->video_delay);
    }
    av_packet_unref(packet_.get());
}

Next VideoSource::receiveDecodedFrame()
{
    while (true) {
        int error = 0;
        if (external_ != nullptr) {
            // Its pictures carry their packets' times, and the timeline took
            // its steps when the packets were sent.
            const ExternalDecoder::Received got = external_->receive(*decoded_);
            if (got == ExternalDecoder::Received::waiting) {
                return Next::waiting;
            }
            error = got == ExternalDecoder::Received::picture  ? 0
                    : got == ExternalDecoder::Received::needMore ? AVERROR(EAGAIN)
                                                                 : AVERROR_EOF;
        } else {
            timeline_->beginReceive(draining_);
            error = avcodec_receive_frame(decoder_.get(), decoded_.get());
            // Asked for each time: the demuxer closes its parser at the end.
            timeline_->received(error >= 0 ? decoded_.get() : nullptr, draining_, *decoder_,
                                av_stream_get_parser(format_->streams[streamIndex_]));
        }
        if (error >= 0) {
            if (decoded_->decode_error_flags != 0 || (decoded_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
                damageSeen(false);
            }
            return Next::picture;
        }
        if (error == AVERROR_EOF) {
            // Nothing at all after a seek (past the last key frame, say).
            if (seekFurtherBack()) {
                continue;
            }
            return Next::end;
        }
        if (error != AVERROR(EAGAIN)) {
            // A frame the decoder gave up on: skip it, as ffmpeg does.
            damageSeen(true);
            continue;
        }
        if (nextVideoPacket()) {
            sendPacket();
        } else {
            draining_ = true;
            if (external_ != nullptr) {
                external_->send(nullptr);
            } else {
                avcodec_send_packet(decoder_.get(), nullptr);
            }
        }
    }
}

void VideoSource::damageSeen(bool counted)
{
    if (stopAtDamage_ && external_ == nullptr && decoder_->thread_count != 1) {
        throw DamageFound{};
    }
    damagedPackets_ += counted ? 1 : 0;
}

// The length asked for, counted from the first picture, as trim counts it.
bool VideoSource::pastTheEnd(const AVFrame& frame)
{
    if (lengthUs_ < 0 || frame.pts == AV_NOPTS_VALUE) {
        return false;
    }
    if (firstPts_ == AV_NOPTS_VALUE) {
        firstPts_ = frame.pts;
    }
    return frame.pts - firstPts_ >= av_rescale_q(lengthUs_, AVRational{1, AV_TIME_BASE}, pictureTimeBase_);
}

void VideoSource::keepFrame(const AVFrame& frame)
{
    if (keep_ == nullptr || keep_->overflowed ||
        (startedLater_ && (frame.pts == AV_NOPTS_VALUE || frame.pts < 0))) {
        return;
    }
    for (const AVBufferRef* buffer : frame.buf) {
        keep_->bytes += buffer != nullptr ? buffer->size : 0;
    }
    if (keep_->bytes > keep_->byteLimit) {
        keep_->overflowed = true;
        keep_->frames.clear();
        return;
    }
    FramePtr copy(av_frame_clone(&frame));
    if (!copy) {
        throw std::bad_alloc();
    }
    keep_->frames.push_back(std::move(copy));
}

void VideoSource::replay(const DecodedFrames& frames)
{
    replay_ = &frames;
    replayed_ = 0;
    keep_ = nullptr;
    // Everything past the decoder starts again.
    graph_.reset();
    bufferSource_ = nullptr;
    bufferSink_ = nullptr;
    graphWidth_ = 0;
    graphHeight_ = 0;
    graphFormat_ = -1;
    endPts_ = AV_NOPTS_VALUE;
    lengthUs_ = -1;
    cutAtTheEnd_ = false;
    firstPts_ = AV_NOPTS_VALUE;
    pictureTimeBase_ = AVRational{1, AV_TIME_BASE};
    pictureRate_ = AVRational{0, 1};
    firstPictureRate_.reset();
    decoderEnded_ = false;
    decodedFrames_ = 0;
}

Next VideoSource::replayedFrame()
{
    if (replayed_ < replay_->frames.size()) {
        checkAv(av_frame_ref(decoded_.get(), replay_->frames[replayed_++].get()), name_, "cannot filter");
        return Next::picture;
    }
    if (replay_->ended) {
        return Next::end;
    }
    throw FramesRanOut{};
}

// Gives the filters their next frame: picture when they got one (or their
// end), end when nothing more comes.
Next VideoSource::feedFilter()
{
    if (decoderEnded_) {
        return Next::end;
    }
    const Next received = replay_ != nullptr ? replayedFrame() : receiveDecodedFrame();
    if (received == Next::waiting) {
        return received;
    }
    if (received == Next::end) {
        decoderEnded_ = true;
        if (keep_ != nullptr) {
            keep_->ended = true;
        }
        if (graph_) {
            // Closing at the end of the last frame, not its start, lets a
            // rate change repeat that frame for its whole duration, as ffmpeg does.
            checkAv(endPts_ == AV_NOPTS_VALUE ? av_buffersrc_add_frame(bufferSource_, nullptr)
                                              : av_buffersrc_close(bufferSource_, endPts_, AV_BUFFERSRC_FLAG_PUSH),
                    name_, "cannot filter");
        }
        return graph_ ? Next::picture : Next::end;
    }
    AVFrame& frame = *decoded_;
    if (replay_ == nullptr) {
        if (seekedTooLate(frame)) {
            av_frame_unref(&frame);
            return Next::picture;
        }
        if (frame.pts != AV_NOPTS_VALUE) {
            frame.pts +=
                av_rescale_q(pictureShiftUs_, AVRational{1, AV_TIME_BASE}, format_->streams[streamIndex_]->time_base);
        }
        keepFrame(frame);
    }
    decodedFrames_++;
    if (frame.pts != AV_NOPTS_VALUE) {
        endPts_ = frame.pts + std::max<int64_t>(frameDuration(frame), 0);
    }
    if (!graph_ || frame.width != graphWidth_ || frame.height != graphHeight_ || frame.format != graphFormat_) {
        configureGraph(frame);
    }
    checkAv(av_buffersrc_add_frame_flags(bufferSource_, &frame, AV_BUFFERSRC_FLAG_PUSH), name_, "cannot filter");
    av_frame_unref(&frame);
    return Next::picture;
}

Next VideoSource::nextPicture(std::vector<uint8_t>& picture, int64_t& pts)
{
    if (!decoderChosen_) {
        useDecoder(nullptr);
    }
    while (true) {
        if (graph_) {
            const int error = av_buffersink_get_frame(bufferSink_, filtered_.get());
            if (error >= 0) {
                break;
            }
            if (error == AVERROR_EOF) {
                return Next::end;
            }
            if (error != AVERROR(EAGAIN)) {
                checkAv(error, name_, "cannot filter");
            }
        }
        const Next fed = feedFilter();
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
    if (frame.format != AV_PIX_FMT_GRAY8 || frame.width != static_cast<int>(width_) ||
        frame.height != static_cast<int>(height_)) {
        av_frame_unref(&frame);
        throw ConvertError(name_, "the filters made pictures of the wrong kind");
    }
    pts = frame.pts;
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
        std::memcpy(picture.data() + static_cast<size_t>(y) * width_, frame.data[0] + y * frame.linesize[0], width_);
    }
    av_frame_unref(&frame);
    return Next::picture;
}
