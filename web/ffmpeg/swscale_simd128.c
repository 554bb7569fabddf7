/* See swscale_simd128.h. The sums are the C loops' own integer sums, taken
 * in another order, which integer addition does not mind; what each loop
 * stores is cut to its type as the C loop's assignment cuts it. */
#include "swscale_simd128.h"

#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

/* One output sample's taps, as four partial sums. n >= 8: the taps that do
 * not fill a vector are summed from the last 8, with the lanes already summed
 * masked off, so nothing is read outside the filter's own row or samples. */
static inline v128_t tapSums(const uint8_t *s, const int16_t *f, int n)
{
    static const int16_t lanesFrom[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};
    v128_t acc = wasm_i32x4_splat(0);
    int j = 0;
    for (; j + 8 <= n; j += 8)
        acc = wasm_i32x4_add(acc, wasm_i32x4_dot_i16x8(wasm_u16x8_load8x8(s + j), wasm_v128_load(f + j)));
    if (j < n) {
        v128_t keep = wasm_v128_load(lanesFrom + (n - j));
        v128_t taps = wasm_v128_and(wasm_v128_load(f + n - 8), keep);
        acc = wasm_i32x4_add(acc, wasm_i32x4_dot_i16x8(wasm_u16x8_load8x8(s + n - 8), taps));
    }
    return acc;
}

static inline int16_t hScaleOne(const uint8_t *src, const int16_t *filter, int srcPos, int filterSize)
{
    int val = 0;
    for (int j = 0; j < filterSize; j++)
        val += ((int)src[srcPos + j]) * filter[j];
    val >>= 7;
    return (int16_t)(val < (1 << 15) - 1 ? val : (1 << 15) - 1);
}

void simd128_hScale8To15(struct SwsContext *c, int16_t *dst, int dstW, const uint8_t *src,
                         const int16_t *filter, const int32_t *filterPos, int filterSize)
{
    (void)c;
    int i = 0;
    if (filterSize >= 8) {
        const v128_t top = wasm_i32x4_splat((1 << 15) - 1);
        for (; i + 4 <= dstW; i += 4) {
            const int16_t *f = filter + filterSize * i;
            v128_t a = tapSums(src + filterPos[i], f, filterSize);
            v128_t b = tapSums(src + filterPos[i + 1], f + filterSize, filterSize);
            v128_t d = tapSums(src + filterPos[i + 2], f + 2 * filterSize, filterSize);
            v128_t e = tapSums(src + filterPos[i + 3], f + 3 * filterSize, filterSize);
            /* The four outputs' partial sums added across: a, b, d, e. */
            v128_t ab = wasm_i32x4_add(wasm_i32x4_shuffle(a, b, 0, 4, 1, 5), wasm_i32x4_shuffle(a, b, 2, 6, 3, 7));
            v128_t de = wasm_i32x4_add(wasm_i32x4_shuffle(d, e, 0, 4, 1, 5), wasm_i32x4_shuffle(d, e, 2, 6, 3, 7));
            v128_t sum = wasm_i32x4_add(wasm_i32x4_shuffle(ab, de, 0, 1, 4, 5), wasm_i32x4_shuffle(ab, de, 2, 3, 6, 7));
            sum = wasm_i32x4_min(wasm_i32x4_shr(sum, 7), top);
            /* The low halves, as the C loop's store to int16_t keeps them. */
            v128_t low = wasm_i8x16_shuffle(sum, sum, 0, 1, 4, 5, 8, 9, 12, 13, 0, 1, 4, 5, 8, 9, 12, 13);
            wasm_v128_store64_lane(dst + i, low, 0);
        }
    }
    for (; i < dstW; i++)
        dst[i] = hScaleOne(src, filter + filterSize * i, filterPos[i], filterSize);
}

static inline uint8_t clipToByte(int a)
{
    return a < 0 ? 0 : a > 255 ? 255 : (uint8_t)a;
}

void simd128_yuv2planeX_8(const int16_t *filter, int filterSize, const int16_t **src, uint8_t *dest,
                          int dstW, const uint8_t *dither, int offset)
{
    int32_t start[8];
    for (int k = 0; k < 8; k++)
        start[k] = dither[(k + offset) & 7] << 12;
    const v128_t startLow = wasm_v128_load(start), startHigh = wasm_v128_load(start + 4);
    int i = 0;
    /* Blocks of 8 start at multiples of 8, so every block has the same dither. */
    for (; i + 8 <= dstW; i += 8) {
        v128_t low = startLow, high = startHigh;
        for (int j = 0; j < filterSize; j++) {
            v128_t samples = wasm_v128_load(src[j] + i);
            v128_t tap = wasm_i16x8_splat(filter[j]);
            low = wasm_i32x4_add(low, wasm_i32x4_extmul_low_i16x8(samples, tap));
            high = wasm_i32x4_add(high, wasm_i32x4_extmul_high_i16x8(samples, tap));
        }
        v128_t words = wasm_i16x8_narrow_i32x4(wasm_i32x4_shr(low, 19), wasm_i32x4_shr(high, 19));
        wasm_v128_store64_lane(dest + i, wasm_u8x16_narrow_i16x8(words, words), 0);
    }
    for (; i < dstW; i++) {
        int val = dither[(i + offset) & 7] << 12;
        for (int j = 0; j < filterSize; j++)
            val += (unsigned)(src[j][i] * filter[j]);
        dest[i] = clipToByte(val >> 19);
    }
}

#endif
