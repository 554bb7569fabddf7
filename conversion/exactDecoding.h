// Codecs whose inverse transform and motion compensation are defined only
// within a tolerance decode differently with each processor's fast code.
// FFmpeg's exact transform (AV_CODEC_FLAG_BITEXACT) gives the plain C
// code's pictures on x86-64, but not on ARM (MPEG-4 quarter-pel): there the
// whole run uses FFmpeg's plain C code, which every platform and the page
// share. x86-64 keeps its fast code.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

// Such a codec, on a processor whose fast code does not give the C code's
// pictures.
bool needsPlainCode(AVCodecID codec);

// False for a codec whose decoder, on FFmpeg's frame threads, gives other
// pictures on some numbers of threads than on one (Theora: on 5 and on 16
// threads, two of our four Theora clips), so that machines with other
// numbers of cores, and the page, would not agree: it is decoded on one.
bool decodesAlikeOnThreads(AVCodecID codec);

// While one lives, FFmpeg runs its plain C code, process-wide; FFmpeg picks
// its functions when a decoder or a scaler starts, so this must come first.
class PlainCodeDecoding {
public:
    PlainCodeDecoding();
    ~PlainCodeDecoding();
    PlainCodeDecoding(const PlainCodeDecoding&) = delete;
    PlainCodeDecoding& operator=(const PlainCodeDecoding&) = delete;
};
