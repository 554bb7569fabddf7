// A video of what the ZX81 shows, optionally beside the source, encoded and
// muxed with FFmpeg's libraries in the container its file name asks for.
#pragma once

#include <cstdint>
#include <string>

#include "ffmpegObjects.h"

struct PreviewFormat {
    const char* extension;  // ".gif"
    const char* muxer;      // libavformat's name
    const char* encoder;    // libavcodec's name
    AVPixelFormat pixels;
    bool still = false;  // one picture, each frame written over the last
};

// The format for a file name's extension such as ".gif", in any case; null
// for any other.
const PreviewFormat* previewFormatForExtension(const std::string& extension);

// ".gif, .mp4, .webm or .mkv": the videos.
std::string acceptedPreviewExtensions();

struct PreviewSettings {
    uint32_t width = 256;   // one picture
    uint32_t height = 144;
    uint32_t scale = 2;     // nearest-neighbour enlargement
    bool sideBySide = false;
};

class PreviewWriter {
public:
    // Writes to `path` in `format`; messages name `displayName`.
    PreviewWriter(const std::string& path, const std::string& displayName, const PreviewFormat& format,
                  const PreviewSettings& settings);
    PreviewWriter(const PreviewWriter&) = delete;
    PreviewWriter& operator=(const PreviewWriter&) = delete;
    ~PreviewWriter();

    // Opens the encoder at the stream's rate, which the first picture
    // settles; before the first frame.
    void start(AVRational rate);

    // One frame: the player's picture, and with side by side the source
    // picture the encoder was given. Both width x height bytes, grey.
    void addFrame(const uint8_t* player, const uint8_t* source);

    // Drains the encoder and completes the file.
    void finish();

private:
    void configureGraph();
    void pushPicture(AVFilterContext* input, const uint8_t* picture);
    void encodeFiltered();
    void writePackets();

    std::string name_;
    PreviewSettings settings_;
    OutputContextPtr muxer_;
    CodecContextPtr encoder_;
    AVStream* stream_ = nullptr;
    FilterGraphPtr graph_;
    AVFilterContext* player_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    FramePtr frame_ = makeFrame();
    FramePtr filtered_ = makeFrame();
    PacketPtr packet_ = makePacket();
    int64_t nextPts_ = 0;
    const AVCodec* codec_ = nullptr;
    std::string encoderName_;
    bool still_ = false;
    bool started_ = false;
    bool headerWritten_ = false;
    bool finished_ = false;
};
