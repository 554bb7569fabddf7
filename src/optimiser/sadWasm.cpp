#include "optimiser/sadKernels.h"

#ifdef ZTM_WASM_KERNELS

#include <wasm_simd128.h>

namespace {

// WebAssembly SIMD has no sum of absolute differences: |a - b| is the larger
// minus the smaller, added pairwise into 16-bit lanes (at most 8 * 255 per
// lane after the four vectors of a block).
inline v128_t sadPartsWasm(const v128_t* a, const Block& block)
{
    const uint8_t* b = block.data();
    v128_t acc = wasm_i16x8_splat(0);
    for (uint32_t k = 0; k < 4; k++) {
        const v128_t v = wasm_v128_load(b + 16 * k);
        const v128_t diff = wasm_i8x16_sub(wasm_u8x16_max(a[k], v), wasm_u8x16_min(a[k], v));
        acc = wasm_i16x8_add(acc, wasm_u16x8_extadd_pairwise_u8x16(diff));
    }
    return acc;
}

inline uint32_t sadWasm(const v128_t* a, const Block& block)
{
    const v128_t sums = wasm_u32x4_extadd_pairwise_u16x8(sadPartsWasm(a, block));
    return wasm_u32x4_extract_lane(sums, 0) + wasm_u32x4_extract_lane(sums, 1) + wasm_u32x4_extract_lane(sums, 2) +
           wasm_u32x4_extract_lane(sums, 3);
}

}  // namespace

// Four blocks share one reduction: pairs of 16-bit lanes added into 32 bits
// (each at most 4080), then the four vectors transposed and added, which
// leaves the four sums side by side for two conversions.
void distanceRunWasm(const Block& a, const Block* run, uint32_t count, double* out)
{
    const v128_t aParts[4] = {wasm_v128_load(a.data()), wasm_v128_load(a.data() + 16), wasm_v128_load(a.data() + 32),
                              wasm_v128_load(a.data() + 48)};
    const v128_t ones = wasm_i16x8_splat(1);
    const v128_t scale = wasm_f64x2_splat(meanScale);
    const Block* const end = run + count;
    for (; end - run >= 4; run += 4, out += 4) {
        const v128_t s0 = wasm_i32x4_dot_i16x8(sadPartsWasm(aParts, run[0]), ones);
        const v128_t s1 = wasm_i32x4_dot_i16x8(sadPartsWasm(aParts, run[1]), ones);
        const v128_t s2 = wasm_i32x4_dot_i16x8(sadPartsWasm(aParts, run[2]), ones);
        const v128_t s3 = wasm_i32x4_dot_i16x8(sadPartsWasm(aParts, run[3]), ones);
        const v128_t s01 = wasm_i32x4_add(wasm_i32x4_shuffle(s0, s1, 0, 4, 1, 5), wasm_i32x4_shuffle(s0, s1, 2, 6, 3, 7));
        const v128_t s23 = wasm_i32x4_add(wasm_i32x4_shuffle(s2, s3, 0, 4, 1, 5), wasm_i32x4_shuffle(s2, s3, 2, 6, 3, 7));
        const v128_t sums =
            wasm_i32x4_add(wasm_i32x4_shuffle(s01, s23, 0, 1, 4, 5), wasm_i32x4_shuffle(s01, s23, 2, 3, 6, 7));
        wasm_v128_store(out, wasm_f64x2_mul(wasm_f64x2_convert_low_i32x4(sums), scale));
        wasm_v128_store(out + 2,
                        wasm_f64x2_mul(wasm_f64x2_convert_low_i32x4(wasm_i32x4_shuffle(sums, sums, 2, 3, 2, 3)), scale));
    }
    for (; run < end; run++, out++) {
        *out = sadWasm(aParts, *run) * meanScale;
    }
}

#endif  // ZTM_WASM_KERNELS
