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

// While one lives, FFmpeg runs its plain C code, process-wide; FFmpeg picks
// its functions when a decoder or a scaler starts, so this must come first.
class PlainCodeDecoding {
public:
    PlainCodeDecoding();
    ~PlainCodeDecoding();
    PlainCodeDecoding(const PlainCodeDecoding&) = delete;
    PlainCodeDecoding& operator=(const PlainCodeDecoding&) = delete;
};
