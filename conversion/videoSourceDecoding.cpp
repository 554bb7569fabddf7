// The source's decoding: packets read and sent to the decoder (FFmpeg's or
// the host's), frames received, and the decoded frames kept and replayed.
#include "videoSource.h"

#include <new>
#include <utility>

#include "ffmpegCompat.h"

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
            // ffmpeg: what was decoded so far still counts, and the error is
            // told, as ffmpeg tells it.
            inputEnded_ = true;
            if (error != AVERROR_EOF) {
                readError_ = avErrorText(error);
            }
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
