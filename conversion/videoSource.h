// The input video: opens it, decodes its video stream and runs the filter
// graph, handing out greyscale pictures of the chosen size. Its members are
// defined by job: opening and the stream chosen (videoSource.cpp), seeking
// (videoSourceSeeking.cpp), decoding and kept frames
// (videoSourceDecoding.cpp), the filter graph (videoSourceFilters.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "byteSource.h"
#include "exactDecoding.h"
#include "externalDecoder.h"
#include "ffmpegObjects.h"
#include "packetTimeline.h"

// What asking for the next picture or frame gave.
enum class Next { picture, end, waiting };

struct SourceInfo {
    int width = 0;
    int height = 0;
    AVRational sampleAspect{1, 1};  // of the stored pixels
    int rotation = 0;               // clockwise turn that shows it upright
    AVRational frameRate{0, 1};     // 0/1 when unknown
    int64_t startUs = 0;            // first timestamp of the video stream
    int64_t fileStartUs = 0;        // first timestamp of any stream
    int64_t timeZeroUs = 0;         // the output's time 0 in the file's timestamps
    bool startKnown = false;        // the video stream tells its start time
    bool singleStream = false;      // nothing but the video in the file
    int64_t durationUs = -1;        // -1 when unknown
    // Which of several video streams is converted, counted from 1 among the
    // video streams (not counting cover pictures), and how many there are.
    int videoStream = 1;
    int videoStreams = 1;

    // Width over height as a player shows it (rotation and pixel shape applied).
    double displayAspect() const;
};

// Where the video comes from, as the front end finds it.
struct VideoInput {
    std::string name;      // as messages name it
    std::string openName;  // what FFmpeg opens
    bool pipe = false;     // read once from start to end: nothing to seek in
    // Read by the front end rather than opened by FFmpeg (not owned; it
    // must outlive the source).
    ByteSource* bytes = nullptr;
    // The front end chooses the decoder once it has seen the stream
    // (useDecoder); otherwise FFmpeg's is opened at once.
    bool decoderChosenLater = false;
    // FFmpeg's decoder on this many threads; 0: as many as the machine has.
    uint32_t decoderThreads = 0;
};

// Thrown by a source asked to stop at damage (stopAtDamage) on the first
// sign of it.
struct DamageFound {};

// The frames a run gave its filters, so that another run over the same part
// of the video, with other picture settings, needs no reading or decoding.
struct DecodedFrames {
    std::vector<FramePtr> frames;
    bool ended = false;  // the video ended after them
    // Frames stop being kept past this many bytes: all of them then go.
    uint64_t byteLimit = UINT64_MAX;
    uint64_t bytes = 0;
    bool overflowed = false;
};

// Thrown by a replaying source asked for more frames than were kept.
struct FramesRanOut {};

class VideoSource {
public:
    // Opens the input and its decoder; throws ConvertError.
    explicit VideoSource(VideoInput input);
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    const std::string& name() const { return name_; }
    const SourceInfo& info() const { return info_; }
    const AVCodecParameters& codecParameters() const;

    // The decoder, before the first picture: `external` (not owned; it must
    // outlive the source), or FFmpeg's for nullptr. Throws ConvertError.
    void useDecoder(ExternalDecoder* external);

    // Makes `us` into the video the output's time 0 and gets to a key frame
    // before it; the filter's trim drops what comes before time 0.
    void startAt(int64_t us);

    // Ends the video `us` after its first picture at or after time 0.
    void endAfter(int64_t us) { lengthUs_ = us; }
    int64_t length() const { return lengthUs_; }
    // A picture came after the length: the video lasts past it.
    bool cutAtTheEnd() const { return cutAtTheEnd_; }

    // The filter chain for every decoded frame, and the picture size it makes.
    void setFilterChain(std::string chain, uint32_t width, uint32_t height);
    // Of the graphs made since the chain was set: how many had a crop, and
    // whether one of those crops cut anything away.
    uint32_t cropGraphs() const { return cropGraphs_; }
    bool cropCut() const { return cropCut_; }

    // Next filtered picture (width x height bytes, top row first) and its
    // time in pictureTimeBase() from the output's time 0; end at the end of
    // the video; waiting while an external decoder is busy (ask again once
    // it has more). Throws ConvertError.
    Next nextPicture(std::vector<uint8_t>& picture, int64_t& pts);

    // Known once the first picture is out.
    AVRational pictureTimeBase() const { return pictureTimeBase_; }
    AVRational pictureRate() const { return pictureRate_; }
    // The first picture's rate, which the tool takes for the output's.
    std::optional<AVRational> firstPictureRate() const { return firstPictureRate_; }

    // Damaged pictures are concealed by FFmpeg's decoder, and on several
    // threads the concealment depends on how many: a front end that can
    // start again decodes a damaged video on one thread (decoderThreads),
    // as the page does, so that every machine gives the same pictures.
    void stopAtDamage() { stopAtDamage_ = true; }
    uint32_t damagedPackets() const { return damagedPackets_; }
    // Why the input ended before its end, as FFmpeg words it (a damaged
    // header, a read that failed); empty when it ended at the end.
    const std::string& readError() const { return readError_; }
    uint64_t decodedFrames() const { return decodedFrames_; }

    // From here on keeps a reference to every frame given to the filters in
    // `into` (not owned), leaving out those that trim drops once startAt has
    // moved time 0.
    void keepFrames(DecodedFrames* into) { keep_ = into; }
    // Starts again with fresh filters on `frames`, which this source kept,
    // instead of the video: nothing is read or decoded, and startAt is
    // already done. Throws FramesRanOut when asked for more than they hold.
    void replay(const DecodedFrames& frames);

    // Safe from another thread: makes blocking reads give up.
    void requestStop() { stop_ = true; }

private:
    bool fromPipe() const { return pipe_; }
    Next feedFilter();
    bool seekedTooLate(const AVFrame& frame);
    bool seekFurtherBack();
    void seekTo(int64_t targetUs);
    void configureGraph(const AVFrame& frame);
    Next receiveDecodedFrame();
    Next replayedFrame();
    void keepFrame(const AVFrame& frame);
    static int readBytes(void* opaque, uint8_t* buffer, int size);
    static int64_t seekBytes(void* opaque, int64_t offset, int whence);
    bool nextVideoPacket();
    bool skipTo(AVPacket& packet);
    void sendPacket();
    bool pastTheEnd(const AVFrame& frame);
    void damageSeen(bool counted);

    std::string name_;
    std::string openName_;
    bool pipe_ = false;
    std::atomic<bool> stop_{false};
    ByteSource* bytes_ = nullptr;
    int64_t bytePosition_ = 0;
    IoContextPtr io_;  // before format_, which uses it until closed
    FormatContextPtr format_;
    std::optional<PlainCodeDecoding> plainCode_;  // before the decoder: it outlives it
    CodecContextPtr decoder_;  // opened when FFmpeg decodes
    bool decoderChosen_ = false;
    ExternalDecoder* external_ = nullptr;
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
    uint32_t cropGraphs_ = 0;
    bool cropCut_ = false;

    PacketPtr packet_ = makePacket();
    FramePtr decoded_ = makeFrame();
    FramePtr filtered_ = makeFrame();
    std::optional<PacketTimeline> timeline_;
    int64_t endPts_ = AV_NOPTS_VALUE;
    int64_t originUs_ = 0;         // the output's time 0 in the file's timestamps
    int64_t seekTargetUs_ = -1;    // where the last seek aimed; -1: no check pending
    int64_t seekBackUs_ = 0;       // how much earlier the next try aims
    // Reading from the start up to the key frame before time 0 without
    // decoding: the packets since the last such key frame, and the packets
    // to decode before reading on.
    bool skipping_ = false;
    std::deque<PacketPtr> keptPackets_;
    std::deque<PacketPtr> pendingPackets_;
    bool draining_ = false;
    int64_t lengthUs_ = -1;
    bool cutAtTheEnd_ = false;
    int64_t pictureShiftUs_ = 0;  // moves pictures that had no timestamps
    int64_t firstPts_ = AV_NOPTS_VALUE;  // of the first picture, in the pictures' time base
    AVRational pictureTimeBase_{1, AV_TIME_BASE};
    AVRational pictureRate_{0, 1};
    std::optional<AVRational> firstPictureRate_;
    bool inputEnded_ = false;
    bool decoderEnded_ = false;
    bool stopAtDamage_ = false;
    uint32_t damagedPackets_ = 0;
    std::string readError_;
    uint64_t decodedFrames_ = 0;
    bool startedLater_ = false;  // startAt moved time 0: trim drops what comes before
    DecodedFrames* keep_ = nullptr;
    const DecodedFrames* replay_ = nullptr;
    size_t replayed_ = 0;
};
