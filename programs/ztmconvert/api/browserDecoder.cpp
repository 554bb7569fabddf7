/*
 * Sits between a decoding loop that pulls pictures and a decoder run by the host, which works in
 * its own time. A packet given to send waits in a single slot until the host fetches it; the
 * host's picture is written into the frame from pictureFrame, completed by pictureDecoded and
 * queued for receive. The answers of receive pace the caller, so it must be asked before each
 * send. Seeks and the end of the stream become requests that the host collects through
 * takeRequest.
 */
#include "browserDecoder.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "ffmpegCompat.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

// An empty result means the stream has no codec string here. H.264 extradata starting 01 64 00 28,
// for instance, gives avc1.640028.
std::string browserCodecFor(const AVCodecParameters& codec)
{
    // Only what FFmpeg's decoder would also give as 8-bit 4:2:0.
    if (codec.format != AV_PIX_FMT_YUV420P && codec.format != AV_PIX_FMT_YUVJ420P) {
        return "";
    }
    char text[64] = {};
    const uint8_t* extra = codec.extradata;
    switch (codec.codec_id) {
    case AV_CODEC_ID_H264:
        if (codec.extradata_size >= 4 && extra[0] == 1) {
            std::snprintf(text, sizeof(text), "avc1.%02x%02x%02x", extra[1], extra[2], extra[3]);
        } else if (codec.profile > 0 && codec.level > 0) {
            // The mask drops FFmpeg's profile flags above the low byte: constrained baseline, 66 +
            // 512, is written as 42.
            std::snprintf(text, sizeof(text), "avc1.%02x00%02x", codec.profile & 0xff, codec.level & 0xff);
        }
        break;
    case AV_CODEC_ID_HEVC:
        if (codec.profile == 1 && codec.level > 0) {
            std::snprintf(text, sizeof(text), "hvc1.1.6.L%d.B0", codec.level);
        }
        break;
    case AV_CODEC_ID_VP8:
        std::snprintf(text, sizeof(text), "vp8");
        break;
    case AV_CODEC_ID_VP9:
        // An unknown profile is negative in FFmpeg and passes as profile 0.
        if (codec.profile <= 0) {
            std::snprintf(text, sizeof(text), "vp09.00.%02d.08", codec.level > 0 ? codec.level : 10);
        }
        break;
    case AV_CODEC_ID_AV1:
        if (codec.profile <= 0) {
            std::snprintf(text, sizeof(text), "av01.0.%02dM.08", codec.level > 0 ? codec.level : 0);
        }
        break;
    default:
        break;
    }
    return text;
}

BrowserDecoder::BrowserDecoder(const AVCodecParameters& codec) : codec_(avcodec_parameters_alloc())
{
    if (!codec_) {
        throw std::bad_alloc();
    }
    checkAv(avcodec_parameters_copy(codec_.get(), &codec), "", "cannot keep the stream's parameters");
}

void BrowserDecoder::send(const AVPacket* packet)
{
    if (packet == nullptr) {
        putOutAsked_ = true;
        return;
    }
    // The browser's pictures carry their packet's time and nothing else; a
    // damaged packet is FFmpeg's to conceal, as ztmconvert conceals it.
    if (packet->pts == AV_NOPTS_VALUE || (packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
        throw BrowserDecoderFailed{};
    }
    // Copied, because the source unreferences its packet right after sending.
    packet_.assign(packet->data, packet->data + packet->size);
    packetTime_ = packet->pts;
    packetKey_ = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    packetWaiting_ = true;
    // Kept by time, since decoders give pictures in display order, not in packet order.
    durations_.emplace_back(packet->pts, packet->duration);
    inFlight_++;
}

ExternalDecoder::Received BrowserDecoder::receive(AVFrame& frame)
{
    if (failed_) {
        throw BrowserDecoderFailed{};
    }
    // Finished pictures go out before any waiting or end is reported, so none is lost at the end.
    if (!pictures_.empty()) {
        av_frame_move_ref(&frame, pictures_.front().get());
        pictures_.pop_front();
        return Received::picture;
    }
    if (packetWaiting_) {
        return Received::waiting;
    }
    if (putOutAsked_) {
        return flushed_ ? Received::ended : Received::waiting;
    }
    return inFlight_ >= maxInFlight ? Received::waiting : Received::needMore;
}

// Forgets everything sent before a seek. A picture from before it that is reported later finds no
// entry in durations_ and fails the decoder, so the host has to act on the drop request first.
void BrowserDecoder::flush()
{
    packetWaiting_ = false;
    durations_.clear();
    inFlight_ = 0;
    pictures_.clear();
    putOutAsked_ = false;
    putOutSent_ = false;
    flushed_ = false;
    dropAsked_ = true;
}

BrowserDecoder::Request BrowserDecoder::takeRequest()
{
    if (dropAsked_) {
        dropAsked_ = false;
        return drop;
    }
    // Held back while a packet is still in the slot, or the host would finish without the last
    // one.
    if (putOutAsked_ && !putOutSent_ && !packetWaiting_) {
        putOutSent_ = true;
        return putOut;
    }
    return none;
}

AVFrame& BrowserDecoder::pictureFrame(int width, int height)
{
    // Also releases a picture that was asked for but never completed.
    av_frame_unref(incoming_.get());
    incoming_->format = codec_->format;
    incoming_->width = width;
    incoming_->height = height;
    checkAv(av_frame_get_buffer(incoming_.get(), 0), "", "cannot hold a picture");
    return *incoming_;
}

void BrowserDecoder::pictureDecoded(int64_t time)
{
    AVFrame& frame = *incoming_;
    frame.pts = time;
    const auto packet = std::find_if(durations_.begin(), durations_.end(),
                                     [time](const auto& entry) { return entry.first == time; });
    if (packet == durations_.end()) {
        // Only noted here; the next receive throws.
        failed_ = true;
        return;
    }
    setFrameDuration(frame, packet->second);
    // Erased so that two packets with the same time each match one picture.
    durations_.erase(packet);
    inFlight_ = inFlight_ > 0 ? inFlight_ - 1 : 0;
    // The browser's picture brings none of these, so they come from the stream's parameters.
    frame.sample_aspect_ratio = codec_->sample_aspect_ratio;
    frame.color_range = codec_->color_range;
    frame.color_primaries = codec_->color_primaries;
    frame.color_trc = codec_->color_trc;
    frame.colorspace = codec_->color_space;
    frame.chroma_location = codec_->chroma_location;
    pictures_.push_back(makeFrame());
    av_frame_move_ref(pictures_.back().get(), &frame);
}
