#include "optimiser/sadKernels.h"

#ifdef ZTM_X86_KERNELS

#include <immintrin.h>

namespace {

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

}  // namespace

void distanceRunSse2(const Block& a, uint32_t /*sumA*/, const Block* run, const uint16_t* /*runSums*/,
                     uint32_t count, double* out)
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

#endif  // ZTM_X86_KERNELS
