/*
 * Turns grey pictures into an encoded video or a still image with FFmpeg's libraries. The
 * constructor chooses the encoder and sets up the output, then start opens the encoder, writes the
 * header and builds the filter graph. addFrame passes pictures through the graph, the encoder and
 * the muxer, and finish flushes these three in the same order. The graph and the encoder both
 * depend on the rate given to start, so start must come before the first addFrame.
 */
#include "previewWriter.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

// previewFormatForExtension hands out pointers into this table, which lasts as long as the
// program. Extensions here must be in lower case, since the lookup lowers only the text it is
// given.
const PreviewFormat formats[] = {
    // GIF keeps 256 greys exactly, so the pictures come out unchanged.
    {".gif", "gif", "gif", AV_PIX_FMT_GRAY8},
    {".mp4", "mp4", "libx264", AV_PIX_FMT_YUV420P},
    {".webm", "webm", "libvpx-vp9", AV_PIX_FMT_YUV420P},
    {".mkv", "matroska", "ffv1", AV_PIX_FMT_GRAY8},
    {".png", "image2", "png", AV_PIX_FMT_GRAY8, true},
};

}  // namespace

std::string acceptedPreviewExtensions()
{
    std::vector<std::string> videos;
    for (const PreviewFormat& format : formats) {
        if (!format.still) {
            videos.emplace_back(format.extension);
        }
    }
    std::string list;
    for (size_t i = 0; i < videos.size(); i++) {
        // With four videos, i = 1 and 2 put a comma in front and i = 3, the last, puts " or ".
        list += (i == 0 ? "" : i + 1 == videos.size() ? " or " : ", ") + videos[i];
    }
    return list;
}

const PreviewFormat* previewFormatForExtension(const std::string& extension)
{
    std::string lower = extension;
    // std::tolower is undefined for negative values, which a plain char holds for bytes above 127
    // where it is signed, hence the unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const PreviewFormat& format : formats) {
        if (lower == format.extension) {
            return &format;
        }
    }
    return nullptr;
}

// Leaves the encoder closed, because its time base comes from the rate that start is given.
// Settings made on it here take effect when start opens it.
PreviewWriter::PreviewWriter(const std::string& path, const std::string& displayName, const PreviewFormat& format,
                             const PreviewSettings& settings)
    : name_(displayName), settings_(settings)
{
    AVFormatContext* context = nullptr;
    checkAv(avformat_alloc_output_context2(&context, nullptr, format.muxer, path.c_str()), name_,
            "cannot set up the preview");
    muxer_.reset(context);

    const AVCodec* codec = avcodec_find_encoder_by_name(format.encoder);
    if (codec == nullptr) {
        throw ConvertError(name_, std::string("this FFmpeg has no ") + format.encoder + " encoder");
    }
    stream_ = avformat_new_stream(muxer_.get(), nullptr);
    encoder_.reset(avcodec_alloc_context3(codec));
    if (stream_ == nullptr || !encoder_) {
        throw std::bad_alloc();
    }
    const uint32_t across = settings_.sideBySide ? 2 : 1;
    // Must match the size the filter graph puts out: 256x144 side by side at scale 2 gives
    // 1024x288.
    encoder_->width = static_cast<int>(settings_.width * across * settings_.scale);
    encoder_->height = static_cast<int>(settings_.height * settings_.scale);
    encoder_->pix_fmt = format.pixels;
    encoder_->sample_aspect_ratio = AVRational{1, 1};
    // Such containers keep the codec's headers once, in the file's own header, instead of in the
    // stream. The encoder has to know this before it is opened.
    if ((muxer_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (format.still) {
        // The muxer opens the file itself, by this name.
        av_freep(&muxer_->url);
        // The muxer context frees its url with FFmpeg's allocator, so the name has to be a copy
        // made by av_strdup.
        muxer_->url = av_strdup(("file:" + path).c_str());
        if (muxer_->url == nullptr) {
            throw std::bad_alloc();
        }
    } else if ((muxer_->oformat->flags & AVFMT_NOFILE) == 0) {
        // "file:" keeps a colon in the name from being read as a protocol;
        // Windows names standard output "pipe:1".
        const std::string url = path.rfind("pipe:", 0) == 0 ? path : "file:" + path;
        checkAv(avio_open(&muxer_->pb, url.c_str(), AVIO_FLAG_WRITE), name_, "cannot create the preview");
    }
    codec_ = codec;
    encoderName_ = format.encoder;
    still_ = format.still;
}

PreviewWriter::~PreviewWriter() = default;

void PreviewWriter::start(AVRational rate)
{
    // The first rate stands; later calls change nothing.
    if (started_) {
        return;
    }
    started_ = true;
    // One tick is one frame, so nextPts_ can simply count frames: a rate of 25/1 gives a time base
    // of 1/25.
    encoder_->time_base = av_inv_q(rate);
    encoder_->framerate = rate;
    AVDictionary* options = nullptr;
    if (encoderName_ == "libx264") {
        av_dict_set(&options, "crf", "18", 0);
    } else if (encoderName_ == "libvpx-vp9") {
        av_dict_set(&options, "crf", "30", 0);
        // With a bit rate of 0, crf alone sets the quality in VP9.
        av_dict_set(&options, "b", "0", 0);
        av_dict_set(&options, "deadline", "good", 0);
        av_dict_set(&options, "cpu-used", "4", 0);
        av_dict_set(&options, "row-mt", "1", 0);
    }
    const int opened = avcodec_open2(encoder_.get(), codec_, &options);
    // Freed before the result is checked, so that a failed opening doesn't leak the options left
    // over.
    av_dict_free(&options);
    checkAv(opened, name_, "cannot open the " + encoderName_ + " encoder");
    // Only after opening, when the encoder has filled in the headers that the muxer needs.
    checkAv(avcodec_parameters_from_context(stream_->codecpar, encoder_.get()), name_, "cannot set up the preview");
    stream_->time_base = encoder_->time_base;
    stream_->avg_frame_rate = rate;

    AVDictionary* muxing = nullptr;
    if (still_) {
        // The file's name as it is, written again for every frame.
        av_dict_set(&muxing, "update", "1", 0);
    }
    const int header = avformat_write_header(muxer_.get(), &muxing);
    av_dict_free(&muxing);
    checkAv(header, name_, "cannot write the preview");
    headerWritten_ = true;
    // Comes last because the graph takes its time base and pixel format from the encoder.
    configureGraph();
}

void PreviewWriter::configureGraph()
{
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) {
        throw std::bad_alloc();
    }
    const std::string picture = "video_size=" + std::to_string(settings_.width) + "x" +
                                std::to_string(settings_.height) + ":pix_fmt=" + std::to_string(AV_PIX_FMT_GRAY8) +
                                ":time_base=" + std::to_string(encoder_->time_base.num) + "/" +
                                std::to_string(encoder_->time_base.den) + ":pixel_aspect=1/1";
    const AVFilter* buffer = avfilter_get_by_name("buffer");
    checkAv(avfilter_graph_create_filter(&player_, buffer, "player", picture.c_str(), nullptr, graph_.get()), name_,
            "cannot set up the preview");
    // Otherwise source_ stays null, which the loops here and in finish test for.
    if (settings_.sideBySide) {
        checkAv(avfilter_graph_create_filter(&source_, buffer, "source", picture.c_str(), nullptr, graph_.get()),
                name_, "cannot set up the preview");
    }
    checkAv(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                         graph_.get()),
            name_, "cannot set up the preview");

    // Source on the left, the player's picture on the right; then every
    // pixel enlarged to a square block.
    const std::string enlarge = "scale=iw*" + std::to_string(settings_.scale) + ":ih*" +
                                std::to_string(settings_.scale) + ":flags=neighbor,format=" +
                                av_get_pix_fmt_name(encoder_->pix_fmt);
    const std::string chain =
        settings_.sideBySide ? "[source][player]hstack=inputs=2," + enlarge + "[out]" : "[player]" + enlarge + "[out]";

    // The names are seen from the filters that already exist: open lists the outputs of the
    // picture inputs, wanted the input of the sink. Their labels must match those in chain, or the
    // parser can't link them.
    AVFilterInOut* open = nullptr;
    AVFilterInOut* wanted = avfilter_inout_alloc();
    if (wanted == nullptr) {
        throw std::bad_alloc();
    }
    wanted->name = av_strdup("out");
    wanted->filter_ctx = sink_;
    for (AVFilterContext* input : {player_, source_}) {
        if (input == nullptr) {
            continue;
        }
        AVFilterInOut* entry = avfilter_inout_alloc();
        if (entry == nullptr) {
            // The entries belong to this function until they are freed, so both lists go before
            // the exception leaves.
            avfilter_inout_free(&open);
            avfilter_inout_free(&wanted);
            throw std::bad_alloc();
        }
        entry->name = av_strdup(input == player_ ? "player" : "source");
        entry->filter_ctx = input;
        entry->next = open;
        open = entry;
    }
    const int parsed = avfilter_graph_parse_ptr(graph_.get(), chain.c_str(), &wanted, &open, nullptr);
    // The parser takes out the entries it has linked and leaves the rest, so both lists are freed
    // whether it succeeded or not.
    avfilter_inout_free(&wanted);
    avfilter_inout_free(&open);
    checkAv(parsed, name_, "cannot set up the preview filters");
    // Checks that everything is linked and settles the formats; no picture can pass before this.
    checkAv(avfilter_graph_config(graph_.get(), nullptr), name_, "cannot set up the preview filters");
}

void PreviewWriter::pushPicture(AVFilterContext* input, const uint8_t* picture)
{
    AVFrame& frame = *frame_;
    // Size and format are needed by av_frame_get_buffer and are cleared by the unref below, so
    // they are set for each picture.
    frame.width = static_cast<int>(settings_.width);
    frame.height = static_cast<int>(settings_.height);
    frame.format = AV_PIX_FMT_GRAY8;
    checkAv(av_frame_get_buffer(&frame, 0), name_, "cannot make a preview frame");
    // Row by row, because FFmpeg may pad its rows for alignment: linesize can be larger than the
    // width, while the caller's rows lie close together.
    for (uint32_t y = 0; y < settings_.height; y++) {
        std::memcpy(frame.data[0] + y * frame.linesize[0], picture + static_cast<size_t>(y) * settings_.width,
                    settings_.width);
    }
    frame.pts = nextPts_;
    frame.sample_aspect_ratio = AVRational{1, 1};
    const int added = av_buffersrc_add_frame(input, &frame);
    // A successful add has moved the picture out of the frame and a failed one has left it there.
    // Releasing it before the check covers both.
    av_frame_unref(&frame);
    checkAv(added, name_, "cannot filter a preview frame");
}

void PreviewWriter::addFrame(const uint8_t* player, const uint8_t* source)
{
    // source isn't read without side by side. Both pictures carry the same nextPts_, by which
    // hstack pairs them, so the count goes up only after the second.
    if (settings_.sideBySide) {
        pushPicture(source_, source);
    }
    pushPicture(player_, player);
    nextPts_++;
    encodeFiltered();
}

void PreviewWriter::encodeFiltered()
{
    while (true) {
        const int error = av_buffersink_get_frame(sink_, filtered_.get());
        // EAGAIN means that the graph needs another picture first, EOF that finish has ended it.
        // Neither is an error.
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) {
            return;
        }
        checkAv(error, name_, "cannot filter a preview frame");
        // Leaves the choice of key frames to the encoder.
        filtered_->pict_type = AV_PICTURE_TYPE_NONE;
        const int sent = avcodec_send_frame(encoder_.get(), filtered_.get());
        av_frame_unref(filtered_.get());
        checkAv(sent, name_, "cannot encode the preview");
        // Emptying the encoder after each frame keeps it ready for the next: it refuses input
        // while finished packets wait.
        writePackets();
    }
}

void PreviewWriter::writePackets()
{
    while (true) {
        const int error = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) {
            return;
        }
        checkAv(error, name_, "cannot encode the preview");
        // Writing the header may have changed the stream's time base. At 25 fps, frame 3 becomes
        // 120 where the muxer counts milliseconds.
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        // av_interleaved_write_frame takes the packet's data over.
        checkAv(av_interleaved_write_frame(muxer_.get(), packet_.get()), name_, "failed to write");
    }
}

void PreviewWriter::finish()
{
    // Without start there is no header, so a trailer can't be written either.
    if (finished_ || !started_) {
        return;
    }
    // Set before the work, so a finish that failed isn't run again.
    finished_ = true;
    for (AVFilterContext* input : {player_, source_}) {
        if (input != nullptr) {
            // A null frame marks the end of an input and lets the graph give out what it still
            // holds.
            checkAv(av_buffersrc_add_frame(input, nullptr), name_, "cannot filter a preview frame");
        }
    }
    encodeFiltered();
    // Only after the graph is empty, since the encoder takes no more frames once it has been told
    // to drain. The packets it held back must be written before the trailer.
    checkAv(avcodec_send_frame(encoder_.get(), nullptr), name_, "cannot encode the preview");
    writePackets();
    checkAv(av_write_trailer(muxer_.get()), name_, "failed to write");
    if ((muxer_->oformat->flags & AVFMT_NOFILE) == 0) {
        // Closing writes out the bytes still buffered, so a full disk may show only here.
        checkAv(avio_closep(&muxer_->pb), name_, "failed to write");
    }
}
