#include "optimiser/sad.h"

#include <cstdlib>

#include "optimiser/platform.h"

#if defined(ZTM_X86_KERNELS)
#include <cpuid.h>
#include <immintrin.h>
#elif defined(ZTM_NEON_KERNELS)
#include <arm_neon.h>
#elif defined(ZTM_WASM_KERNELS)
#include <wasm_simd128.h>
#endif

namespace {

// 1/64: a sum of differences times this is the mean, exact in a double.
constexpr double meanScale = 0.015625;

void distanceRunScalar(const Block& a, const Block* run, uint32_t count, double* out)
{
    for (uint32_t k = 0; k < count; k++) {
        const Block& b = run[k];
        uint32_t sum = 0;
        for (uint32_t x = 0; x < 64; x++) {
            sum += static_cast<uint32_t>(std::abs(static_cast<int>(a[x]) - static_cast<int>(b[x])));
        }
        out[k] = sum * meanScale;
    }
}

#ifdef ZTM_X86_KERNELS

// SSE2 is part of every x86-64 processor. A block takes four 16-byte psadbw
// steps, which leave two partial sums; four blocks are packed together so
// that one conversion serves all of them.
inline __m128i sadPartsSse2(const __m128i* a, const Block& b)
{
    const __m128i* v = reinterpret_cast<const __m128i*>(b.data());
    const __m128i s0 = _mm_sad_epu8(a[0], _mm_loadu_si128(v));
    const __m128i s1 = _mm_sad_epu8(a[1], _mm_loadu_si128(v + 1));
    const __m128i s2 = _mm_sad_epu8(a[2], _mm_loadu_si128(v + 2));
    const __m128i s3 = _mm_sad_epu8(a[3], _mm_loadu_si128(v + 3));
    return _mm_add_epi64(_mm_add_epi64(s0, s1), _mm_add_epi64(s2, s3));
}

void distanceRunSse2(const Block& a, const Block* run, uint32_t count, double* out)
{
    const __m128i* av = reinterpret_cast<const __m128i*>(a.data());
    const __m128i aParts[4] = {_mm_loadu_si128(av), _mm_loadu_si128(av + 1), _mm_loadu_si128(av + 2),
                               _mm_loadu_si128(av + 3)};
    const __m128d scale = _mm_set1_pd(meanScale);
    const __m128i ones = _mm_set1_epi16(1);
    const Block* const end = run + count;
    for (; end - run >= 4; run += 4, out += 4) {
        // Partial sums are at most 8160, so the signed packs never saturate.
        const __m128i p01 = _mm_packs_epi32(sadPartsSse2(aParts, run[0]), sadPartsSse2(aParts, run[1]));
        const __m128i p23 = _mm_packs_epi32(sadPartsSse2(aParts, run[2]), sadPartsSse2(aParts, run[3]));
        const __m128i sums = _mm_madd_epi16(_mm_packs_epi32(p01, p23), ones);
        _mm_storeu_pd(out, _mm_mul_pd(_mm_cvtepi32_pd(sums), scale));
        _mm_storeu_pd(out + 2, _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(sums, 0x0E)), scale));
    }
    for (; run < end; run++, out++) {
        const __m128i parts = sadPartsSse2(aParts, *run);
        const uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(parts, _mm_unpackhi_epi64(parts, parts))));
        *out = sum * meanScale;
    }
}

// AVX2: two 32-byte vpsadbw per block, four blocks per conversion.
__attribute__((target("avx2"))) inline __m256i sadPartsAvx2(__m256i a0, __m256i a1, const Block& b)
{
    const __m256i* v = reinterpret_cast<const __m256i*>(b.data());
    return _mm256_add_epi64(_mm256_sad_epu8(a0, _mm256_loadu_si256(v)), _mm256_sad_epu8(a1, _mm256_loadu_si256(v + 1)));
}

__attribute__((target("avx2"))) inline uint32_t sadAvx2(__m256i a0, __m256i a1, const Block& b)
{
    const __m256i parts = sadPartsAvx2(a0, a1, b);
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(parts), _mm256_extracti128_si256(parts, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
}

__attribute__((target("avx2"))) void distanceRunAvx2(const Block& a, const Block* run, uint32_t count, double* out)
{
    const __m256i* av = reinterpret_cast<const __m256i*>(a.data());
    const __m256i a0 = _mm256_loadu_si256(av);
    const __m256i a1 = _mm256_loadu_si256(av + 1);
    const __m256d scale = _mm256_set1_pd(meanScale);
    const __m256i ones = _mm256_set1_epi16(1);
    const Block* const end = run + count;
    for (; end - run >= 4; run += 4, out += 4) {
        // Per 128-bit lane the two packs line up the partial sums of the
        // four blocks as words (each at most 4080); the madd adds pairs.
        const __m256i p01 = _mm256_packus_epi32(sadPartsAvx2(a0, a1, run[0]), sadPartsAvx2(a0, a1, run[1]));
        const __m256i p23 = _mm256_packus_epi32(sadPartsAvx2(a0, a1, run[2]), sadPartsAvx2(a0, a1, run[3]));
        const __m256i lanes = _mm256_madd_epi16(_mm256_packus_epi32(p01, p23), ones);
        const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
        _mm256_storeu_pd(out, _mm256_mul_pd(_mm256_cvtepi32_pd(sums), scale));
    }
    for (; run < end; run++, out++) {
        *out = sadAvx2(a0, a1, *run) * meanScale;
    }
}

// AVX-512BW: one vpsadbw covers a whole block, eight blocks per conversion.
// The intrinsics here avoid the ones built on "undefined" vectors, which
// trip gcc's uninitialised-variable warning.
#define ZTM_AVX512 __attribute__((target("avx512f,avx512bw")))

ZTM_AVX512 inline __m512i sadPartsAvx512(__m512i a, const Block& b)
{
    return _mm512_sad_epu8(a, _mm512_loadu_si512(b.data()));
}

// Lane L of the result holds the four blocks' partial sums of lane L as
// 32-bit values: packed to words (each at most 2040), then pairs added.
ZTM_AVX512 inline __m512i laneSumsAvx512(__m512i a, const Block* run)
{
    const __m512i p01 = _mm512_packus_epi32(sadPartsAvx512(a, run[0]), sadPartsAvx512(a, run[1]));
    const __m512i p23 = _mm512_packus_epi32(sadPartsAvx512(a, run[2]), sadPartsAvx512(a, run[3]));
    return _mm512_madd_epi16(_mm512_packus_epi32(p01, p23), _mm512_set1_epi16(1));
}

ZTM_AVX512 void distanceRunAvx512(const Block& a, const Block* run, uint32_t count, double* out)
{
    const __m512i av = _mm512_loadu_si512(a.data());
    const __m512d scale = _mm512_set1_pd(meanScale);
    // Qword picks: the lower and the upper two lanes of both sources, then
    // the even and the odd lanes.
    const __m512i lowerLanes = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
    const __m512i upperLanes = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
    const __m512i evenLanes = _mm512_set_epi64(5, 4, 1, 0, 5, 4, 1, 0);
    const __m512i oddLanes = _mm512_set_epi64(7, 6, 3, 2, 7, 6, 3, 2);
    const Block* const end = run + count;
    for (; end - run >= 8; run += 8, out += 8) {
        const __m512i low = laneSumsAvx512(av, run);
        const __m512i high = laneSumsAvx512(av, run + 4);
        // Lanes (low0 + low2, low1 + low3, high0 + high2, high1 + high3),
        // then neighbouring lanes added: blocks 0..7 in the lower half.
        const __m512i halves = _mm512_add_epi32(_mm512_permutex2var_epi64(low, lowerLanes, high),
                                                _mm512_permutex2var_epi64(low, upperLanes, high));
        const __m512i sums = _mm512_add_epi32(_mm512_permutex2var_epi64(halves, evenLanes, halves),
                                              _mm512_permutex2var_epi64(halves, oddLanes, halves));
        const __m512d d = _mm512_maskz_cvtepi32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0x0F, sums, 0));
        _mm512_storeu_pd(out, _mm512_mul_pd(d, scale));
    }
    const __m256i* av2 = reinterpret_cast<const __m256i*>(a.data());
    const __m256i a0 = _mm256_loadu_si256(av2);
    const __m256i a1 = _mm256_loadu_si256(av2 + 1);
    for (; run < end; run++, out++) {
        *out = sadAvx2(a0, a1, *run) * meanScale;
    }
}

// What the processor has and the system saves on a switch (xgetbv): wide
// registers are usable only when both hold.
uint64_t savedRegisterState()
{
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return static_cast<uint64_t>(high) << 32 | low;
}

void detectWideRegisters(bool& avx2, bool& avx512)
{
    avx2 = false;
    avx512 = false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
        return;
    }
    const uint64_t state = savedRegisterState();
    const uint64_t xmmYmm = 0x06;
    const uint64_t xmmYmmZmm = 0xE6;  // with the mask registers and all of ZMM
    if ((state & xmmYmm) != xmmYmm || __get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
        return;
    }
    avx2 = (b & bit_AVX2) != 0;
    avx512 = avx2 && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 && (state & xmmYmmZmm) == xmmYmmZmm;
}

#endif  // ZTM_X86_KERNELS

#ifdef ZTM_NEON_KERNELS

// NEON: widening absolute differences accumulated in 16 bits (at most 2040
// per lane), then one horizontal add.
inline uint32_t sadNeon(const uint8x16_t* a, const Block& block)
{
    const uint8_t* b = block.data();
    const uint8x16_t b0 = vld1q_u8(b);
    const uint8x16_t b1 = vld1q_u8(b + 16);
    const uint8x16_t b2 = vld1q_u8(b + 32);
    const uint8x16_t b3 = vld1q_u8(b + 48);
    uint16x8_t acc = vabdl_u8(vget_low_u8(a[0]), vget_low_u8(b0));
    acc = vabal_high_u8(acc, a[0], b0);
    acc = vabal_u8(acc, vget_low_u8(a[1]), vget_low_u8(b1));
    acc = vabal_high_u8(acc, a[1], b1);
    acc = vabal_u8(acc, vget_low_u8(a[2]), vget_low_u8(b2));
    acc = vabal_high_u8(acc, a[2], b2);
    acc = vabal_u8(acc, vget_low_u8(a[3]), vget_low_u8(b3));
    acc = vabal_high_u8(acc, a[3], b3);
    return vaddlvq_u16(acc);
}

void distanceRunNeon(const Block& a, const Block* run, uint32_t count, double* out)
{
    const uint8x16_t aParts[4] = {vld1q_u8(a.data()), vld1q_u8(a.data() + 16), vld1q_u8(a.data() + 32),
                                  vld1q_u8(a.data() + 48)};
    for (uint32_t k = 0; k < count; k++) {
        out[k] = sadNeon(aParts, run[k]) * meanScale;
    }
}

#endif  // ZTM_NEON_KERNELS

#ifdef ZTM_WASM_KERNELS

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

constexpr uint32_t maxNrOfKernels = 4;
const char* kernelNames[maxNrOfKernels];
DistanceRunFn kernelRuns[maxNrOfKernels];

void addKernel(uint32_t& count, const char* name, DistanceRunFn run)
{
    kernelNames[count] = name;
    kernelRuns[count] = run;
    count++;
}

// Kept out of line: it runs once, behind the table's accessors.
__attribute__((noinline)) uint32_t detectKernels()
{
    uint32_t count = 0;
    addKernel(count, "scalar", distanceRunScalar);
#ifdef ZTM_X86_KERNELS
    bool avx2 = false;
    bool avx512 = false;
    detectWideRegisters(avx2, avx512);
    addKernel(count, "sse2", distanceRunSse2);
    if (avx2) {
        addKernel(count, "avx2", distanceRunAvx2);
    }
    if (avx512) {
        addKernel(count, "avx512", distanceRunAvx512);
    }
#endif
#ifdef ZTM_NEON_KERNELS
    addKernel(count, "neon", distanceRunNeon);
#endif
#ifdef ZTM_WASM_KERNELS
    addKernel(count, "wasm_simd128", distanceRunWasm);
#endif
    return count;
}

}  // namespace

uint32_t nrOfDistanceKernels()
{
    // Thread-safe once-only detection; later calls only read the table.
    static const uint32_t count = detectKernels();
    return count;
}

const char* distanceKernelName(uint32_t kernel)
{
    return kernel < nrOfDistanceKernels() ? kernelNames[kernel] : "";
}

DistanceRunFn distanceKernel(uint32_t kernel)
{
    return kernel < nrOfDistanceKernels() ? kernelRuns[kernel] : nullptr;
}

DistanceRunFn distanceRun()
{
    static const DistanceRunFn chosen = distanceKernel(nrOfDistanceKernels() - 1);
    return chosen;
}
