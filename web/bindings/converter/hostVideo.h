// The video the page hands the converter module, and what is made of it:
// shared by the module's two halves, the conversion (convertApi.cpp) and
// the browser's decoder (browserDecoderApi.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browserDecoder.h"
#include "byteSource.h"
#include "conversion.h"
#include "momentRun.h"
#include "reader/recordPlayer.h"
#include "videoSource.h"

// The page's File, read through the host.
class HostBytes : public ByteSource {
public:
    explicit HostBytes(int64_t size) : size_(size) {}
    int64_t size() const override { return size_; }
    int readAt(int64_t offset, uint8_t* buffer, int count) override;

private:
    int64_t size_;
};

// Keeps each frame's record and what a player shows for it.
class KeepingSink : public MomentSink {
public:
    explicit KeepingSink(int32_t image) : image_(image) {}
    void frameEncoded(const std::vector<uint8_t>& record) override
    {
        // The reader's table is process-wide, and the automatic tone's trials
        // play their own records through it before the first frame.
        if (!player_) {
            player_.emplace(image_);
        }
        record_ = record;
        player_->playNext(record_.data());
        frames_++;
    }
    const std::vector<uint8_t>& record() const { return record_; }
    const std::vector<uint8_t>& shown() const
    {
        static const std::vector<uint8_t> nothingYet;
        return player_ ? player_->picture() : nothingYet;
    }
    uint32_t frames() const { return frames_; }
    void startOver() override
    {
        record_.clear();
        player_.reset();
        frames_ = 0;
    }

private:
    int32_t image_;
    std::vector<uint8_t> record_;
    std::optional<RecordPlayer> player_;
    uint32_t frames_ = 0;
};

// One video, opened and then converted.
struct Video {
    explicit Video(int64_t size) : bytes(size), source(input(bytes)) {}
    static VideoInput input(HostBytes& bytes)
    {
        VideoInput in;
        in.name = "the video";
        in.openName = "";
        in.bytes = &bytes;
        in.decoderChosenLater = true;
        return in;
    }

    HostBytes bytes;
    VideoSource source;
    std::optional<BrowserDecoder> browser;
    std::optional<Conversion> conversion;
    std::optional<KeepingSink> sink;
    std::string codecString;
    std::string summary;  // summaryText's, kept for the host to read
};

// The video opened by openVideo(), or null.
Video* openedVideo();

// What the host's decoder works for: the video opened last, by openVideo()
// or by openMomentVideo(). Null members when there is none.
struct HostDecoded {
    const AVCodecParameters* codec = nullptr;
    const SourceInfo* info = nullptr;
    const std::string* codecString = nullptr;
    BrowserDecoder* browser = nullptr;  // null unless the host decodes
};
HostDecoded hostDecoded();
