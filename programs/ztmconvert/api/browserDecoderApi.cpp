// The converter module's half that serves the browser's decoder: the codec
// it is configured with, the packets handed to it and the pictures it gives
// back.
#include "convertApi.h"

#include "hostVideo.h"

namespace {

// The picture the host is filling, between decodedPicture and
// pictureDecoded.
AVFrame* incoming = nullptr;

}  // namespace

const char* codecName()
{
    Video* const video = openedVideo();
    return video ? avcodec_get_name(video->source.codecParameters().codec_id) : "";
}

const char* browserCodec()
{
    Video* const video = openedVideo();
    return video ? video->codecString.c_str() : "";
}

// The pointer may be set even where codecDescriptionSize gives 0, so the host has to go by the
// size.
const uint8_t* codecDescription()
{
    Video* const video = openedVideo();
    return video && !video->codecString.empty() ? video->source.codecParameters().extradata : nullptr;
}

uint32_t codecDescriptionSize()
{
    Video* const video = openedVideo();
    if (!video || video->codecString.empty()) {
        return 0;
    }
    // avcC and hvcC start with version 1; Annex B streams need none.
    const AVCodecParameters& codec = video->source.codecParameters();
    // Extradata starting 00 00 00 01 is Annex B and gives size 0, as do codecs other than these
    // two.
    const bool boxed = (codec.codec_id == AV_CODEC_ID_H264 || codec.codec_id == AV_CODEC_ID_HEVC) &&
                       codec.extradata_size > 0 && codec.extradata[0] == 1;
    return boxed ? static_cast<uint32_t>(codec.extradata_size) : 0;
}

int32_t packetWaiting()
{
    Video* const video = openedVideo();
    return video && video->browser && video->browser->packetWaiting() ? 1 : 0;
}

// Points into storage that the next send overwrites, so the bytes have to be copied out before
// then.
const uint8_t* packetData()
{
    Video* const video = openedVideo();
    return video && video->browser ? video->browser->packetData().data() : nullptr;
}

uint32_t packetSize()
{
    Video* const video = openedVideo();
    return video && video->browser ? static_cast<uint32_t>(video->browser->packetData().size()) : 0;
}

double packetTime()
{
    Video* const video = openedVideo();
    // A double holds whole numbers exactly up to 2^53. The host must hand the same value back with
    // the picture, because it is matched by equality.
    return video && video->browser ? static_cast<double>(video->browser->packetTime()) : 0;
}

int32_t packetKey()
{
    Video* const video = openedVideo();
    return video && video->browser && video->browser->packetKey() ? 1 : 0;
}

void packetTaken()
{
    Video* const video = openedVideo();
    if (video && video->browser) {
        video->browser->packetTaken();
    }
}

// Asking uses the request up: each is given out once, so the host must act on every answer.
int32_t decoderRequest()
{
    Video* const video = openedVideo();
    return video && video->browser ? video->browser->takeRequest() : 0;
}

void decoderFlushed()
{
    Video* const video = openedVideo();
    if (video && video->browser) {
        video->browser->flushed();
    }
}

// The host calls this first, then asks for the plane offsets and strides, writes the pixels and
// ends with pictureDecoded. The address returned is that of plane 0.
uint8_t* decodedPicture(int32_t width, int32_t height)
{
    Video* const video = openedVideo();
    if (!video || !video->browser) {
        return nullptr;
    }
    try {
        // No exception may reach the host, so a failed allocation becomes a null pointer and
        // leaves no picture open.
        incoming = &video->browser->pictureFrame(width, height);
    } catch (...) {
        incoming = nullptr;
        return nullptr;
    }
    return incoming->data[0];
}

uint32_t decodedPlaneOffset(int32_t plane)
{
    // Counted in bytes from the address decodedPicture returned; 0 is also the answer for a plane
    // outside 0 to 2 or with no picture open.
    return incoming != nullptr && plane >= 0 && plane < 3
               ? static_cast<uint32_t>(incoming->data[plane] - incoming->data[0])
               : 0;
}

// Rows may be padded for alignment, so a stride can exceed the plane's width and the host has to
// copy row by row.
uint32_t decodedPlaneStride(int32_t plane)
{
    return incoming != nullptr && plane >= 0 && plane < 3 ? static_cast<uint32_t>(incoming->linesize[plane]) : 0;
}

void pictureDecoded(double time)
{
    Video* const video = openedVideo();
    if (!video || !video->browser || incoming == nullptr) {
        return;
    }
    video->browser->pictureDecoded(static_cast<int64_t>(time));
    // The frame's contents have moved on by now; clearing this makes a repeated call do nothing
    // until decodedPicture opens another picture.
    incoming = nullptr;
}
