#include "optimiser/sadKernels.h"

#ifdef ZTM_WASM_KERNELS

#include <wasm_simd128.h>

namespace {

// WebAssembly SIMD has no sum of absolute differences, but with both byte
// sums known, sum |a - b| = sum a + sum b - 2 sum min(a, b): one minimum per
// byte instead of a maximum, a minimum and a difference. The minima are added
// pairwise into 16-bit lanes, at most 8 * 255 per lane after the four vectors
// of a block.
inline v128_t minPartsWasm(const v128_t* a, const Block& block)
{
    const uint8_t* b = block.data();
    const v128_t m0 = wasm_u16x8_extadd_pairwise_u8x16(wasm_u8x16_min(a[0], wasm_v128_load(b)));
    const v128_t m1 = wasm_u16x8_extadd_pairwise_u8x16(wasm_u8x16_min(a[1], wasm_v128_load(b + 16)));
    const v128_t m2 = wasm_u16x8_extadd_pairwise_u8x16(wasm_u8x16_min(a[2], wasm_v128_load(b + 32)));
    const v128_t m3 = wasm_u16x8_extadd_pairwise_u8x16(wasm_u8x16_min(a[3], wasm_v128_load(b + 48)));
    return wasm_i16x8_add(wasm_i16x8_add(m0, m1), wasm_i16x8_add(m2, m3));
}

inline uint32_t minSumWasm(const v128_t* a, const Block& block)
{
    const v128_t sums = wasm_u32x4_extadd_pairwise_u16x8(minPartsWasm(a, block));
    return wasm_u32x4_extract_lane(sums, 0) + wasm_u32x4_extract_lane(sums, 1) + wasm_u32x4_extract_lane(sums, 2) +
           wasm_u32x4_extract_lane(sums, 3);
}

}  // namespace

// Four blocks share one reduction, all in 16-bit lanes: a whole block's
// minima are at most 64 * 255. Interleaving the lanes of two blocks and
// adding halves leaves at most 4080 per lane, interleaving those pairs at
// most 8160, and adding the two halves the four sums side by side, widened
// once for the distances and two conversions.
void distanceRunWasm(const Block& a, uint32_t sumA, const Block* run, const uint16_t* runSums, uint32_t count,
                     double* out)
{
    const v128_t aParts[4] = {wasm_v128_load(a.data()), wasm_v128_load(a.data() + 16), wasm_v128_load(a.data() + 32),
                              wasm_v128_load(a.data() + 48)};
    const v128_t sumsA = wasm_i32x4_splat(static_cast<int32_t>(sumA));
    const v128_t scale = wasm_f64x2_splat(meanScale);
    const Block* const end = run + count;
    for (; end - run >= 4; run += 4, runSums += 4, out += 4) {
        const v128_t p0 = minPartsWasm(aParts, run[0]);
        const v128_t p1 = minPartsWasm(aParts, run[1]);
        const v128_t p2 = minPartsWasm(aParts, run[2]);
        const v128_t p3 = minPartsWasm(aParts, run[3]);
        const v128_t p01 = wasm_i16x8_add(wasm_i16x8_shuffle(p0, p1, 0, 8, 1, 9, 2, 10, 3, 11),
                                          wasm_i16x8_shuffle(p0, p1, 4, 12, 5, 13, 6, 14, 7, 15));
        const v128_t p23 = wasm_i16x8_add(wasm_i16x8_shuffle(p2, p3, 0, 8, 1, 9, 2, 10, 3, 11),
                                          wasm_i16x8_shuffle(p2, p3, 4, 12, 5, 13, 6, 14, 7, 15));
        const v128_t halves =
            wasm_i16x8_add(wasm_i32x4_shuffle(p01, p23, 0, 4, 1, 5), wasm_i32x4_shuffle(p01, p23, 2, 6, 3, 7));
        const v128_t minima =
            wasm_u32x4_extend_low_u16x8(wasm_i16x8_add(halves, wasm_i64x2_shuffle(halves, halves, 1, 0)));
        const v128_t sums =
            wasm_i32x4_sub(wasm_i32x4_add(sumsA, wasm_u32x4_load16x4(runSums)), wasm_i32x4_shl(minima, 1));
        wasm_v128_store(out, wasm_f64x2_mul(wasm_f64x2_convert_low_i32x4(sums), scale));
        wasm_v128_store(out + 2,
                        wasm_f64x2_mul(wasm_f64x2_convert_low_i32x4(wasm_i32x4_shuffle(sums, sums, 2, 3, 2, 3)), scale));
    }
    for (; run < end; run++, runSums++, out++) {
        *out = (sumA + *runSums - 2 * minSumWasm(aParts, *run)) * meanScale;
    }
}

#endif  // ZTM_WASM_KERNELS
