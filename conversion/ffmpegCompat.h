// The FFmpeg interfaces that changed between the versions ztmconvert builds
// against (5.1 of Debian 12 to 7.x), chosen by the libraries' own version
// numbers, so that the rest of the program reads the same for all.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

// The length of a decoded picture, in its stream's time base. AVFrame got
// `duration` in libavutil 57.30.100 (FFmpeg 6.0); FFmpeg 7 removed the
// `pkt_duration` it replaced.
inline int64_t frameDuration(const AVFrame& frame)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return frame.duration;
#else
    return frame.pkt_duration;
#endif
}

inline void setFrameDuration(AVFrame& frame, int64_t duration)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    frame.duration = duration;
#else
    frame.pkt_duration = duration;
#endif
}

// A stream's side data of one type, or nullptr. It moved into the codec
// parameters (`coded_side_data`) in libavcodec 60.30.100 (FFmpeg 6.1), where
// av_stream_get_side_data became deprecated.
inline const uint8_t* streamSideData(const AVStream& stream, AVPacketSideDataType type)
{
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 30, 100)
    const AVPacketSideData* data =
        av_packet_side_data_get(stream.codecpar->coded_side_data, stream.codecpar->nb_coded_side_data, type);
    return data != nullptr ? data->data : nullptr;
#else
    return av_stream_get_side_data(&stream, type, nullptr);
#endif
}

// Time-base ticks per frame of a decoder: 2 where the codec counts fields
// (H.264, MPEG-2). FFmpeg 6.1 deprecated the field for the codec's property.
inline int ticksPerFrame(const AVCodecContext& decoder)
{
#ifdef AV_CODEC_PROP_FIELDS
    const AVCodecDescriptor* codec = avcodec_descriptor_get(decoder.codec_id);
    return codec != nullptr && (codec->props & AV_CODEC_PROP_FIELDS) != 0 ? 2 : 1;
#else
    return decoder.ticks_per_frame;
#endif
}
