#include "optimiser/sadKernels.h"

#ifdef ZTM_X86_KERNELS

#include <immintrin.h>

// By attribute rather than by a compile option for the file: inline code of
// shared headers compiled here stays plain x86-64, as the linker may keep
// this copy for the whole program.
#define ZTM_AVX2 __attribute__((target("avx2")))

namespace {

// AVX2: two 32-byte vpsadbw per block, four blocks per conversion.
ZTM_AVX2 inline __m256i sadPartsAvx2(__m256i a0, __m256i a1, const Block& b)
{
    const __m256i* v = reinterpret_cast<const __m256i*>(b.data());
    return _mm256_add_epi64(_mm256_sad_epu8(a0, _mm256_loadu_si256(v)), _mm256_sad_epu8(a1, _mm256_loadu_si256(v + 1)));
}

ZTM_AVX2 inline uint32_t sadAvx2(__m256i a0, __m256i a1, const Block& b)
{
    const __m256i parts = sadPartsAvx2(a0, a1, b);
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(parts), _mm256_extracti128_si256(parts, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
}

}  // namespace

ZTM_AVX2 void distanceRunAvx2(const Block& a, uint32_t /*sumA*/, const Block* run,
                              const uint16_t* /*runSums*/, uint32_t count, double* out)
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

#endif  // ZTM_X86_KERNELS
