/*
 * Answers from fixed codec lists and the target processor how a codec must be decoded, and masks
 * FFmpeg's processor-specific code for an object's lifetime.
 */
#include "exactDecoding.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace {

#if defined(__aarch64__) || defined(__arm__)
constexpr bool fastCodeDiffers = true;
#else
constexpr bool fastCodeDiffers = false;
#endif

bool decodesWithinATolerance(AVCodecID codec)
{
    // A codec not listed here counts as exact and keeps the fast code everywhere.
    switch (codec) {
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MSMPEG4V1:
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2:
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_H263P:
    case AV_CODEC_ID_H263I:
    case AV_CODEC_ID_FLV1:
    case AV_CODEC_ID_RV10:
    case AV_CODEC_ID_RV20:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_MJPEG:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool needsPlainCode(AVCodecID codec)
{
    // MPEG-4 gives true on ARM but false on x86-64; H.264 gives false on both.
    return fastCodeDiffers && decodesWithinATolerance(codec);
}

bool decodesAlikeOnThreads(AVCodecID codec)
{
    return codec != AV_CODEC_ID_THEORA && codec != AV_CODEC_ID_VP3 && codec != AV_CODEC_ID_VP4;
}

PlainCodeDecoding::PlainCodeDecoding()
{
    // Zero flags report no processor extensions, so functions chosen from now on are the C ones.
    av_force_cpu_flags(0);
}

PlainCodeDecoding::~PlainCodeDecoding()
{
    // Back to what the processor offers.
    av_force_cpu_flags(-1);
}
