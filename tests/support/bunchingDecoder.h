// A stand-in for the browser's decoder in tests of the sources that use one.
#pragma once

#include <deque>

#include <gtest/gtest.h>

#include "externalDecoder.h"
#include "ffmpegObjects.h"

// FFmpeg's own decoder behind the front end's interface, so that its
// pictures are ztmconvert's, held back and given in bunches of `bunch` as a
// browser's decoder on another thread gives them; with `waits`, each bunch
// is first not yet out when asked for.
class BunchingDecoder : public ExternalDecoder {
public:
    BunchingDecoder(const AVCodecParameters& codec, size_t bunch, bool waits = false) : bunch_(bunch), waits_(waits)
    {
        const AVCodec* decoder = avcodec_find_decoder(codec.codec_id);
        EXPECT_NE(decoder, nullptr);
        context_.reset(avcodec_alloc_context3(decoder));
        avcodec_parameters_to_context(context_.get(), &codec);
        context_->flags |= AV_CODEC_FLAG_BITEXACT;
        EXPECT_EQ(avcodec_open2(context_.get(), decoder, nullptr), 0);
    }

    void send(const AVPacket* packet) override
    {
        ended_ = packet == nullptr;
        avcodec_send_packet(context_.get(), packet);
        for (FramePtr frame = makeFrame(); avcodec_receive_frame(context_.get(), frame.get()) == 0; frame = makeFrame()) {
            // Timed by its packet alone, as the browser's are.
            frame->pts = frame->best_effort_timestamp;
            held_.push_back(std::move(frame));
        }
        if (!releasing_ && (ended_ || held_.size() >= bunch_)) {
            releasing_ = true;
            waiting_ = waits_;
        }
    }

    Received receive(AVFrame& frame) override
    {
        if (waiting_) {
            waiting_ = false;
            return Received::waiting;
        }
        if (releasing_ && !held_.empty()) {
            av_frame_move_ref(&frame, held_.front().get());
            held_.pop_front();
            releasing_ = !held_.empty();
            return Received::picture;
        }
        return ended_ ? Received::ended : Received::needMore;
    }

    void flush() override
    {
        avcodec_flush_buffers(context_.get());
        held_.clear();
        releasing_ = ended_ = waiting_ = false;
    }

private:
    size_t bunch_;
    bool waits_;
    bool waiting_ = false;
    CodecContextPtr context_;
    std::deque<FramePtr> held_;
    bool releasing_ = false;
    bool ended_ = false;
};

