/* WebAssembly SIMD versions of the two loops of FFmpeg's scaler that the
 * page's pictures spend their scaling in: the horizontal filter from 8-bit
 * samples and the vertical filter to 8-bit samples. Each gives exactly the
 * bytes of FFmpeg's C loop it stands in for (hScale8To15_c in swscale.c,
 * yuv2planeX_8_c in output.c), for any filter; scripts/ffmpeg-wasm.sh builds
 * them into Debian's FFmpeg for the page (swscale-simd128.patch). */
#ifndef ZTM_SWSCALE_SIMD128_H
#define ZTM_SWSCALE_SIMD128_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SwsContext;

void simd128_hScale8To15(struct SwsContext *c, int16_t *dst, int dstW, const uint8_t *src,
                         const int16_t *filter, const int32_t *filterPos, int filterSize);

void simd128_yuv2planeX_8(const int16_t *filter, int filterSize, const int16_t **src, uint8_t *dest,
                          int dstW, const uint8_t *dither, int offset);

#ifdef __cplusplus
}
#endif

#endif
