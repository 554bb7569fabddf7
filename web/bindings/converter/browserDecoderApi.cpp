// The converter module's half that serves the browser's decoder: the codec
// it is configured with, the packets handed to it and the pictures it gives
// back.
#include "convertApi.h"

#include "hostVideo.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/pixdesc.h>
}

namespace {

// The picture the host is filling, between decodedPicture and
// pictureDecoded.
AVFrame* incoming = nullptr;

// Looked up afresh for each call, and null when the host has no browser decoder at work, so
// callers test it before use.
BrowserDecoder* hostDecoder()
{
    return hostDecoded().browser;
}

}  // namespace

const char* codecName()
{
    const HostDecoded decoded = hostDecoded();
    return decoded.codec ? avcodec_get_name(decoded.codec->codec_id) : "";
}

const char* browserCodec()
{
    const HostDecoded decoded = hostDecoded();
    return decoded.codecString ? decoded.codecString->c_str() : "";
}

int32_t videoWidth()
{
    const HostDecoded decoded = hostDecoded();
    return decoded.info ? decoded.info->width : 0;
}

int32_t videoHeight()
{
    const HostDecoded decoded = hostDecoded();
    return decoded.info ? decoded.info->height : 0;
}

const uint8_t* codecDescription()
{
    const HostDecoded decoded = hostDecoded();
    // Does not test for a boxed header as codecDescriptionSize does, so the pointer can be set
    // while that size is 0; the size decides whether there is a description.
    return decoded.codecString && !decoded.codecString->empty() ? decoded.codec->extradata : nullptr;
}

uint32_t codecDescriptionSize()
{
    const HostDecoded decoded = hostDecoded();
    if (!decoded.codecString || decoded.codecString->empty()) {
        return 0;
    }
    // avcC and hvcC start with version 1; Annex B streams need none.
    const AVCodecParameters& codec = *decoded.codec;
    // An AV1 header starting 0x81, for example, gives 0 here even though extradata is present.
    const bool boxed = (codec.codec_id == AV_CODEC_ID_H264 || codec.codec_id == AV_CODEC_ID_HEVC) &&
                       codec.extradata_size > 0 && codec.extradata[0] == 1;
    return boxed ? static_cast<uint32_t>(codec.extradata_size) : 0;
}

int32_t packetWaiting()
{
    BrowserDecoder* const decoder = hostDecoder();
    return decoder != nullptr && decoder->packetWaiting() ? 1 : 0;
}

const uint8_t* packetData()
{
    // The bytes stay in the decoder's buffer after packetTaken, until the next packet sent
    // overwrites them.
    BrowserDecoder* const decoder = hostDecoder();
    return decoder != nullptr ? decoder->packetData().data() : nullptr;
}

uint32_t packetSize()
{
    BrowserDecoder* const decoder = hostDecoder();
    return decoder != nullptr ? static_cast<uint32_t>(decoder->packetData().size()) : 0;
}

double packetTime()
{
    BrowserDecoder* const decoder = hostDecoder();
    // A double holds whole numbers exactly up to 2^53. The host must hand the same value back to
    // pictureDecoded, which finds the packet by equal time.
    return decoder != nullptr ? static_cast<double>(decoder->packetTime()) : 0;
}

int32_t packetKey()
{
    BrowserDecoder* const decoder = hostDecoder();
    return decoder != nullptr && decoder->packetKey() ? 1 : 0;
}

void packetTaken()
{
    BrowserDecoder* const decoder = hostDecoder();
    if (decoder != nullptr) {
        decoder->packetTaken();
    }
}

int32_t decoderRequest()
{
    BrowserDecoder* const decoder = hostDecoder();
    // Reading a request clears it, so the host must act on the value returned. A drop (2) comes
    // out before a putOut (1), and putOut waits until the last packet is taken.
    return decoder != nullptr ? decoder->takeRequest() : 0;
}

void decoderFlushed()
{
    BrowserDecoder* const decoder = hostDecoder();
    if (decoder != nullptr) {
        // Lets receive report the end once its queue is empty, so the host calls this after the
        // last pictureDecoded of a putOut.
        decoder->flushed();
    }
}

const char* decodedPictureFormat()
{
    BrowserDecoder* const decoder = hostDecoder();
    return decoder != nullptr ? decoder->pictureFormatName() : "";
}

uint8_t* decodedPicture(int32_t width, int32_t height)
{
    BrowserDecoder* const decoder = hostDecoder();
    if (decoder == nullptr) {
        return nullptr;
    }
    // Failure reaches the host as a null pointer, not an exception. The frame belongs to the
    // decoder and is reused, so a new call voids the earlier pointer.
    try {
        incoming = &decoder->pictureFrame(width, height);
    } catch (...) {
        incoming = nullptr;
        return nullptr;
    }
    return incoming->data[0];
}

uint32_t decodedPlaneOffset(int32_t plane)
{
    return incoming != nullptr && plane >= 0 && plane < 3
               ? static_cast<uint32_t>(incoming->data[plane] - incoming->data[0])
               : 0;
}

uint32_t decodedPlaneStride(int32_t plane)
{
    return incoming != nullptr && plane >= 0 && plane < 3 ? static_cast<uint32_t>(incoming->linesize[plane]) : 0;
}

uint32_t decodedPictureSize()
{
    if (incoming == nullptr) {
        return 0;
    }
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(incoming->format));
    // Rounded up for odd heights: 143 rows at 4:2:0 have 72 chroma rows, at 4:4:4 143.
    const int chromaRows = AV_CEIL_RSHIFT(incoming->height, format->log2_chroma_h);
    return decodedPlaneOffset(2) + static_cast<uint32_t>(incoming->linesize[2] * chromaRows);
}

void pictureDecoded(double time)
{
    BrowserDecoder* const decoder = hostDecoder();
    if (decoder == nullptr || incoming == nullptr) {
        return;
    }
    decoder->pictureDecoded(static_cast<int64_t>(time));
    // The decoder has moved the picture on, dropped it or marked itself failed; clearing this
    // makes a repeated call do nothing.
    incoming = nullptr;
}
