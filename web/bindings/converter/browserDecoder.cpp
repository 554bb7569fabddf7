#include "browserDecoder.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "ffmpegCompat.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// 8-bit 4:2:0 AV1 by its av1C box (profile 0; no high bit depth, not
// monochrome, both chroma halved): the page's FFmpeg has no AV1 decoder to
// tell the pictures' format when the file is opened.
// The 8-bit formats whose pictures WebCodecs hands out as they are, by its
// names for them.
const std::pair<AVPixelFormat, const char*> browserFormats[] = {
    {AV_PIX_FMT_YUV420P, "I420"}, {AV_PIX_FMT_YUVJ420P, "I420"}, {AV_PIX_FMT_YUV422P, "I422"},
    {AV_PIX_FMT_YUVJ422P, "I422"}, {AV_PIX_FMT_YUV444P, "I444"}, {AV_PIX_FMT_YUVJ444P, "I444"},
};

const char* browserFormatName(int format)
{
    for (const auto& [known, name] : browserFormats) {
        if (format == known) {
            return name;
        }
    }
    return "";
}

bool av1EightBit420(const AVCodecParameters& codec)
{
    const uint8_t* box = codec.extradata;
    return codec.codec_id == AV_CODEC_ID_AV1 && codec.format == AV_PIX_FMT_NONE && codec.extradata_size >= 4 &&
           box[0] == 0x81 && (box[1] >> 5) == 0 && (box[2] & 0x70) == 0 && (box[2] & 0x0c) == 0x0c;
}

// The size of the length before each NAL unit of an H.264 or HEVC packet
// boxed as in MP4 (avcC, hvcC), else 0.
int nalLengthSize(const AVCodecParameters& codec)
{
    const uint8_t* extra = codec.extradata;
    if (extra == nullptr || codec.extradata_size < 1 || extra[0] != 1) {
        return 0;
    }
    if (codec.codec_id == AV_CODEC_ID_H264 && codec.extradata_size >= 7) {
        return (extra[4] & 3) + 1;
    }
    if (codec.codec_id == AV_CODEC_ID_HEVC && codec.extradata_size >= 23) {
        return (extra[21] & 3) + 1;
    }
    return 0;
}

// Whether the packet's NAL units fill it exactly, each with its forbidden
// bit clear: damage the browser would conceal its own way shows here.
bool wholeNalUnits(const AVPacket& packet, int lengthSize)
{
    size_t at = 0;
    const auto size = static_cast<size_t>(packet.size);
    while (at < size) {
        if (size - at < static_cast<size_t>(lengthSize) + 1) {
            return false;
        }
        size_t length = 0;
        for (int i = 0; i < lengthSize; i++) {
            length = (length << 8) | packet.data[at + i];
        }
        at += lengthSize;
        if (length == 0 || length > size - at || (packet.data[at] & 0x80) != 0) {
            return false;
        }
        at += length;
    }
    return true;
}

}  // namespace

std::string browserCodecFor(const AVCodecParameters& codec)
{
    // Only what FFmpeg's decoder would also give as 8-bit 4:2:0; from
    // H.264 (High 4:2:2 and 4:4:4 from cameras and screen recorders), 8-bit
    // 4:2:2 and 4:4:4 too.
    const std::string format = browserFormatName(codec.format);
    if (format != "I420" && !(codec.codec_id == AV_CODEC_ID_H264 && !format.empty()) && !av1EightBit420(codec)) {
        return "";
    }
    char text[64] = {};
    const uint8_t* extra = codec.extradata;
    switch (codec.codec_id) {
    case AV_CODEC_ID_H264:
        if (codec.extradata_size >= 4 && extra[0] == 1) {
            std::snprintf(text, sizeof(text), "avc1.%02x%02x%02x", extra[1], extra[2], extra[3]);
        } else if (codec.profile > 0 && codec.level > 0) {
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
        if (codec.profile <= 0) {
            std::snprintf(text, sizeof(text), "vp09.00.%02d.08", codec.level > 0 ? codec.level : 10);
        }
        break;
    case AV_CODEC_ID_AV1:
        if (av1EightBit420(codec)) {
            std::snprintf(text, sizeof(text), "av01.0.%02d%c.08", extra[1] & 0x1f, (extra[2] & 0x80) != 0 ? 'H' : 'M');
        } else if (codec.profile <= 0) {
            std::snprintf(text, sizeof(text), "av01.0.%02dM.08", codec.level > 0 ? codec.level : 0);
        }
        break;
    default:
        break;
    }
    return text;
}

BrowserDecoder::BrowserDecoder(const AVCodecParameters& codec)
    : codec_(avcodec_parameters_alloc()), nalLengthSize_(nalLengthSize(codec))
{
    if (!codec_) {
        throw std::bad_alloc();
    }
    checkAv(avcodec_parameters_copy(codec_.get(), &codec), "", "cannot keep the stream's parameters");
    if (av1EightBit420(codec)) {
        codec_->format = AV_PIX_FMT_YUV420P;
    }
}

void BrowserDecoder::send(const AVPacket* packet)
{
    if (packet == nullptr) {
        putOutAsked_ = true;
        return;
    }
    // The browser's pictures carry their packet's time and nothing else; a
    // damaged packet is FFmpeg's to conceal, as ztmconvert conceals it.
    if (packet->pts == AV_NOPTS_VALUE || (packet->flags & AV_PKT_FLAG_CORRUPT) != 0 ||
        (nalLengthSize_ > 0 && !wholeNalUnits(*packet, nalLengthSize_))) {
        throw BrowserDecoderFailed{};
    }
    packet_.assign(packet->data, packet->data + packet->size);
    packetTime_ = packet->pts;
    packetKey_ = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    packetWaiting_ = true;
    // Pictures before an edit list's start are decoded for those after
    // them, and dropped, as FFmpeg's decoders drop them.
    sent_.push_back({packet->pts, packet->duration, (packet->flags & AV_PKT_FLAG_DISCARD) != 0});
}

ExternalDecoder::Received BrowserDecoder::receive(AVFrame& frame)
{
    if (failed_) {
        throw BrowserDecoderFailed{};
    }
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
    return sent_.size() >= maxInFlight ? Received::waiting : Received::needMore;
}

void BrowserDecoder::flush()
{
    packetWaiting_ = false;
    sent_.clear();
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
    if (putOutAsked_ && !putOutSent_ && !packetWaiting_) {
        putOutSent_ = true;
        return putOut;
    }
    return none;
}

const char* BrowserDecoder::pictureFormatName() const
{
    return browserFormatName(codec_->format);
}

AVFrame& BrowserDecoder::pictureFrame(int width, int height)
{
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
    const auto packet =
        std::find_if(sent_.begin(), sent_.end(), [time](const SentPacket& sent) { return sent.time == time; });
    if (packet == sent_.end()) {
        failed_ = true;
        return;
    }
    const SentPacket sent = *packet;
    sent_.erase(packet);
    if (sent.discard) {
        av_frame_unref(&frame);
        return;
    }
    setFrameDuration(frame, sent.duration);
    frame.sample_aspect_ratio = codec_->sample_aspect_ratio;
    frame.color_range = codec_->color_range;
    frame.color_primaries = codec_->color_primaries;
    frame.color_trc = codec_->color_trc;
    frame.colorspace = codec_->color_space;
    frame.chroma_location = codec_->chroma_location;
    pictures_.push_back(makeFrame());
    av_frame_move_ref(pictures_.back().get(), &frame);
}
