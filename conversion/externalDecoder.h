// A decoder the front end brings (the browser's own, through WebCodecs), in
// place of FFmpeg's. It may work asynchronously: a picture is not always out
// when the source asks, and then the source tells its caller to wait.
#pragma once

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

class ExternalDecoder {
public:
    enum class Received { picture, needMore, waiting, ended };

    virtual ~ExternalDecoder() = default;
    // The next packet, its timestamps on the output's timeline; nullptr when
    // the input has ended and everything held should come out.
    virtual void send(const AVPacket* packet) = 0;
    // The next picture in `frame` (size, format, data and pts set), or what
    // the source should do instead: send more, wait, or stop.
    virtual Received receive(AVFrame& frame) = 0;
    // After a seek: forgets what it was given.
    virtual void flush() = 0;
};
