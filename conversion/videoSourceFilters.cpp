// The source's filter graph: configured from the first decoded frame, fed
// frame by frame, and ended where the length asked for ends.
#include "videoSource.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "ffmpegCompat.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

void VideoSource::setFilterChain(std::string chain, uint32_t width, uint32_t height)
{
    chain_ = std::move(chain);
    width_ = width;
    height_ = height;
    graph_.reset();
    cropGraphs_ = 0;
    cropCut_ = false;
}

void VideoSource::configureGraph(const AVFrame& frame)
{
    const AVStream* stream = format_->streams[streamIndex_];
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) {
        throw std::bad_alloc();
    }
    // ffmpeg's bicubic, on swscale's exact C path: its SIMD paths round
    // differently on each architecture, this gives the same bytes everywhere.
    graph_->scale_sws_opts = av_strdup("flags=bicubic+accurate_rnd+bitexact");

    const AVRational aspect = av_guess_sample_aspect_ratio(format_.get(), const_cast<AVStream*>(stream),
                                                           const_cast<AVFrame*>(&frame));
    std::string arguments = "video_size=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                            ":pix_fmt=" + std::to_string(frame.format) +
                            ":time_base=" + std::to_string(stream->time_base.num) + "/" +
                            std::to_string(stream->time_base.den) + ":pixel_aspect=" +
                            std::to_string(aspect.num) + "/" + std::to_string(aspect.den > 0 ? aspect.den : 1);
    // Guessed again at every change of picture size, as the tool does: a
    // broadcast may change its rate there.
    const AVRational rate = av_guess_frame_rate(format_.get(), const_cast<AVStream*>(stream), nullptr);
    if (rate.num > 0 && rate.den > 0) {
        arguments += ":frame_rate=" + std::to_string(rate.num) + "/" + std::to_string(rate.den);
    }
    checkAv(avfilter_graph_create_filter(&bufferSource_, avfilter_get_by_name("buffer"), "in", arguments.c_str(),
                                         nullptr, graph_.get()),
            name_, "cannot set up the filters");
    checkAv(avfilter_graph_create_filter(&bufferSink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                         graph_.get()),
            name_, "cannot set up the filters");

    FilterInOutPtr outputs(avfilter_inout_alloc());
    FilterInOutPtr inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) {
        throw std::bad_alloc();
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = bufferSource_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = bufferSink_;
    AVFilterInOut* open = outputs.release();
    AVFilterInOut* wanted = inputs.release();
    const int parsed = avfilter_graph_parse_ptr(graph_.get(), chain_.c_str(), &wanted, &open, nullptr);
    avfilter_inout_free(&wanted);
    avfilter_inout_free(&open);
    checkAv(parsed, name_, "cannot set up the filters \"" + chain_ + "\"");
    checkAv(avfilter_graph_config(graph_.get(), nullptr), name_, "cannot set up the filters \"" + chain_ + "\"");
    graphWidth_ = frame.width;
    graphHeight_ = frame.height;
    graphFormat_ = frame.format;
    bool cropped = false;
    for (unsigned i = 0; i < graph_->nb_filters; i++) {
        const AVFilterContext* filter = graph_->filters[i];
        if (std::strcmp(filter->filter->name, "crop") == 0) {
            cropped = true;
            cropCut_ = cropCut_ || filter->inputs[0]->w != filter->outputs[0]->w ||
                       filter->inputs[0]->h != filter->outputs[0]->h;
        }
    }
    cropGraphs_ += cropped ? 1 : 0;
}

// The length asked for, counted from the first picture, as trim counts it.
bool VideoSource::pastTheEnd(const AVFrame& frame)
{
    if (lengthUs_ < 0 || frame.pts == AV_NOPTS_VALUE) {
        return false;
    }
    if (firstPts_ == AV_NOPTS_VALUE) {
        firstPts_ = frame.pts;
    }
    return frame.pts - firstPts_ >= av_rescale_q(lengthUs_, AVRational{1, AV_TIME_BASE}, pictureTimeBase_);
}

// Gives the filters their next frame: picture when they got one (or their
// end), end when nothing more comes.
Next VideoSource::feedFilter()
{
    if (decoderEnded_) {
        return Next::end;
    }
    const Next received = replay_ != nullptr ? replayedFrame() : receiveDecodedFrame();
    if (received == Next::waiting) {
        return received;
    }
    if (received == Next::end) {
        decoderEnded_ = true;
        if (keep_ != nullptr) {
            keep_->ended = true;
        }
        if (graph_) {
            // Closing at the end of the last frame, not its start, lets a
            // rate change repeat that frame for its whole duration, as ffmpeg does.
            checkAv(endPts_ == AV_NOPTS_VALUE ? av_buffersrc_add_frame(bufferSource_, nullptr)
                                              : av_buffersrc_close(bufferSource_, endPts_, AV_BUFFERSRC_FLAG_PUSH),
                    name_, "cannot filter");
        }
        return graph_ ? Next::picture : Next::end;
    }
    AVFrame& frame = *decoded_;
    if (replay_ == nullptr) {
        if (seekedTooLate(frame)) {
            av_frame_unref(&frame);
            return Next::picture;
        }
        if (frame.pts != AV_NOPTS_VALUE) {
            frame.pts +=
                av_rescale_q(pictureShiftUs_, AVRational{1, AV_TIME_BASE}, format_->streams[streamIndex_]->time_base);
        }
        keepFrame(frame);
    }
    decodedFrames_++;
    if (frame.pts != AV_NOPTS_VALUE) {
        endPts_ = frame.pts + std::max<int64_t>(frameDuration(frame), 0);
    }
    if (!graph_ || frame.width != graphWidth_ || frame.height != graphHeight_ || frame.format != graphFormat_) {
        configureGraph(frame);
    }
    checkAv(av_buffersrc_add_frame_flags(bufferSource_, &frame, AV_BUFFERSRC_FLAG_PUSH), name_, "cannot filter");
    av_frame_unref(&frame);
    return Next::picture;
}
