// The input video: opens it, decodes its video stream and runs the filter
// graph, handing out greyscale pictures of the chosen size.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ffmpegObjects.h"

struct SourceInfo {
    int width = 0;
    int height = 0;
    AVRational sampleAspect{1, 1};  // of the stored pixels
    int rotation = 0;               // clockwise turn that shows it upright
    AVRational frameRate{0, 1};     // 0/1 when unknown
    int64_t startUs = 0;            // first timestamp
    int64_t durationUs = -1;        // -1 when unknown

    // Width over height as a player shows it (rotation and pixel shape applied).
    double displayAspect() const;
};

class VideoSource {
public:
    // Opens `path` ("-" for standard input) and its decoder; throws ConvertError.
    explicit VideoSource(const std::string& path);
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    const std::string& name() const { return name_; }
    const SourceInfo& info() const { return info_; }

    // Jumps to the key frame at or before `us` from the start of the video
    // where the input can seek; the filter's trim does the rest.
    void seekNear(int64_t us);

    // The filter chain for every decoded frame, and the picture size it makes.
    void setFilterChain(std::string chain, uint32_t width, uint32_t height);

    // Next filtered picture (width x height bytes, top row first); false at
    // the end of the video. Throws ConvertError.
    bool nextPicture(std::vector<uint8_t>& picture);

    uint32_t damagedPackets() const { return damagedPackets_; }
    uint64_t decodedFrames() const { return decodedFrames_; }

    // Safe from another thread: makes blocking reads give up.
    void requestStop() { stop_ = true; }

private:
    bool fromPipe() const { return pipe_; }
    bool feedFilter();
    void configureGraph(const AVFrame& frame);
    bool receiveDecodedFrame();
    void readPacket();

    std::string name_;
    std::string openName_;
    bool pipe_ = false;
    std::atomic<bool> stop_{false};
    FormatContextPtr format_;
    CodecContextPtr decoder_;
    int streamIndex_ = -1;
    SourceInfo info_;

    std::string chain_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    FilterGraphPtr graph_;
    AVFilterContext* bufferSource_ = nullptr;
    AVFilterContext* bufferSink_ = nullptr;
    int graphWidth_ = 0;
    int graphHeight_ = 0;
    int graphFormat_ = -1;

    PacketPtr packet_ = makePacket();
    FramePtr decoded_ = makeFrame();
    FramePtr filtered_ = makeFrame();
    int64_t endPts_ = AV_NOPTS_VALUE;
    bool inputEnded_ = false;
    bool decoderEnded_ = false;
    uint32_t damagedPackets_ = 0;
    uint64_t decodedFrames_ = 0;
};
