// The host's own decoder (a browser's WebCodecs) seen from the source: the
// packets wait here for the host to take them, and the pictures it decodes
// come back here, timed by their packets.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "externalDecoder.h"
#include "ffmpegObjects.h"

// The WebCodecs codec string for a stream whose every picture the browser
// decodes exactly as FFmpeg does (8-bit 4:2:0 H.264, HEVC, VP8, VP9, AV1,
// and 8-bit 4:2:2 and 4:4:4 H.264), else "".
std::string browserCodecFor(const AVCodecParameters& codec);

// Thrown when the host's decoder cannot go on with the video.
struct BrowserDecoderFailed {};

class BrowserDecoder : public ExternalDecoder {
public:
    enum Request : int32_t { none = 0, putOut = 1, drop = 2 };

    explicit BrowserDecoder(const AVCodecParameters& codec);

    void send(const AVPacket* packet) override;
    Received receive(AVFrame& frame) override;
    void flush() override;

    // The host's side.
    bool packetWaiting() const { return packetWaiting_; }
    const std::vector<uint8_t>& packetData() const { return packet_; }
    int64_t packetTime() const { return packetTime_; }
    bool packetKey() const { return packetKey_; }
    void packetTaken() { packetWaiting_ = false; }
    Request takeRequest();
    void flushed() { flushed_ = true; }
    // The pictures' format as WebCodecs names it: "I420", "I422" or "I444".
    const char* pictureFormatName() const;
    AVFrame& pictureFrame(int width, int height);
    void pictureDecoded(int64_t time);

private:
    // Pictures asked of the decoder and not yet out: enough for any reorder
    // delay, few enough to keep memory flat.
    static constexpr uint32_t maxInFlight = 20;

    // The stream's parameters, which FFmpeg's decoder would give each picture.
    CodecParametersPtr codec_;
    int nalLengthSize_;  // 0: no lengths to check
    bool packetWaiting_ = false;
    std::vector<uint8_t> packet_;
    int64_t packetTime_ = 0;
    bool packetKey_ = false;
    struct SentPacket {
        int64_t time;
        int64_t duration;
        bool discard;
    };
    std::deque<SentPacket> sent_;  // in flight
    std::deque<FramePtr> pictures_;
    FramePtr incoming_ = makeFrame();
    bool putOutAsked_ = false;
    bool putOutSent_ = false;
    bool flushed_ = false;
    bool dropAsked_ = false;
    bool failed_ = false;  // a picture came back with no packet of its time
};
