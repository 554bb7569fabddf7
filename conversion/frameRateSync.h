// Places pictures with timestamps on a constant frame rate: a ZTM stream has
// no timestamps, a player shows its frames at one fixed rate. The rule is the
// one the ffmpeg command-line tool applies to raw video output, so the stream
// is the two-step route's, repeats and drops included.
#pragma once

#include <array>
#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

// The output rate when none is asked for: the pictures' own, or, as ffmpeg
// falls back when the source tells none, 25.
AVRational outputRateOf(AVRational pictureRate);

struct SyncSettings {
    AVRational outputRate{25, 1};
    // The output rate is the first picture's (outputRateOf), as the tool
    // settles it when it first configures its filters; outputRate stands
    // until then.
    bool rateOfFirstPicture = false;
    // The rate the filtered pictures claim (0/1 when unknown): with a slower
    // output rate a picture covers less than one output frame.
    AVRational pictureRate{0, 1};
    // A picture never covers more than one output frame (the tool does this
    // whenever the video stream has a start time).
    bool atMostOneFrame = true;
    // The first picture starts the output wherever it lies, instead of
    // being repeated from time 0 (the tool does this for single-stream inputs).
    bool startAtFirstPicture = false;
};

struct PictureCopies {
    uint32_t previous = 0;  // copies of the picture placed before, first
    uint32_t current = 0;   // then copies of this one
};

class FrameRateSync {
public:
    explicit FrameRateSync(const SyncSettings& settings);

    // The rate the pictures claim from here on (the filters are rebuilt
    // when the picture size changes, and take up the rate found there).
    void setPictureRate(AVRational rate);

    AVRational outputRate() const { return settings_.outputRate; }

    // For the next picture, at `pts` in `timeBase` measured from the start of
    // the output, how many frames to emit. Pictures come in presentation order.
    PictureCopies place(int64_t pts, AVRational timeBase);

    // Copies of the last picture after it, at the end of the video.
    uint32_t copiesAtEnd() const;

    uint64_t framesOut() const { return framesOut_; }

    // A timestamp as a position in output frames, rounded the way the tool
    // rounds it; exposed for the tests.
    static double outputPosition(int64_t pts, AVRational timeBase, AVRational outputRate);

private:
    void measurePicture();

    SyncSettings settings_;
    bool rateSettled_ = false;
    double pictureSpan_ = 0.0;  // a picture's nominal length in output frames
    int64_t nextFrame_ = 0;
    uint64_t framesOut_ = 0;
    // Repeats of the previous picture for the last three pictures, newest first.
    std::array<uint32_t, 3> recentRepeats_{};
};
