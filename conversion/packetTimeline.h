// The times of the video's packets and pictures as the ffmpeg command-line
// tool works them out, so that the pictures land where its recipe puts them:
// the offset that makes the output's time 0, the jumps it smooths over in
// formats that declare them (MPEG-TS: recordings joined end to end, a
// receiver's glitch), and the decoding times it gives packets that carry
// none (bare H.264 and HEVC streams).
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "ffmpegObjects.h"

struct AVCodecParserContext;

class PacketTimeline {
public:
    // `offsetUs` is added to every timestamp; `discontinuous`: the format may
    // jump (AVFMT_TS_DISCONT); `fileStartUs`: the file's start, for the
    // wrap check of the first packets (AV_NOPTS_VALUE when unknown).
    PacketTimeline(AVRational timeBase, int wrapBits, bool discontinuous, int64_t fileStartUs, int64_t offsetUs);

    // Before the first packet: where the output's time 0 is.
    void moveTimeZero(int64_t offsetUs) { offsetUs_ = offsetUs; }

    // After a seek: forgets the packets and pictures followed so far.
    void restart();

    // A packet from the demuxer, shifted onto the output's timeline. While
    // skipping (not decoded), only the decoding times are followed.
    void arrive(AVPacket& packet, bool skipping);

    // Around avcodec_send_packet: before, the packet gets the decoding time
    // the tool gives it; after, the next one is predicted from its length.
    void beforeSend(AVPacket& packet, const AVCodecContext& decoder, AVRational averageRate);
    void afterSend(const AVCodecContext& decoder, const AVCodecParserContext* parser);

    // Around each avcodec_receive_frame (the first one after a send is part
    // of that send's step): `frame` is what it gave, or nullptr; a frame
    // gets its time here.
    void beginReceive(bool draining);
    void received(AVFrame* frame, bool draining, const AVCodecContext& decoder, const AVCodecParserContext* parser);

    // With a decoder on a clock of its own (the browser's), in place of the
    // receive steps, after afterSend: its pictures come whenever it gives
    // them, so the tool's clock follows FFmpeg's decoder instead, which gives
    // one picture a packet, the earliest held, once `heldBack` are held.
    void sentElsewhere(const AVPacket& packet, int heldBack);

    int64_t offsetUs() const { return offsetUs_; }

private:
    int64_t toUs(int64_t value) const;
    int64_t fromUs(int64_t us) const;
    int64_t decodingDurationUs(const AVCodecContext& decoder, const AVCodecParserContext* parser, bool draining) const;
    void shift(AVPacket& packet, int64_t deltaUs);

    AVRational timeBase_;
    int wrapBits_;
    bool discontinuous_;
    int64_t fileStartUs_;
    int64_t offsetUs_;
    bool wrapChecked_ = false;

    // The tool's per-stream clock, in microseconds.
    bool sawFirst_ = false;
    int64_t dtsUs_ = AV_NOPTS_VALUE;
    int64_t nextDtsUs_ = AV_NOPTS_VALUE;
    int64_t ptsUs_ = AV_NOPTS_VALUE;
    int64_t nextPtsUs_ = AV_NOPTS_VALUE;
    int64_t packetDuration_ = 0;  // of the last packet sent, in the stream's time base
    int64_t durationUs_ = 0;      // the last decoding step
    bool afterSend_ = false;
    // Decoding times of the drain steps, for drained pictures without one.
    std::deque<int64_t> drainTimes_;
    // Pictures held by the decoder on its own clock: time and length (-1:
    // dropped).
    std::multimap<int64_t, int64_t> heldElsewhere_;
};
