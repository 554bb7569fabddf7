#include "optimiser/sadKernels.h"

#ifdef ZTM_X86_KERNELS

#include <immintrin.h>

// AVX-512BW: one vpsadbw covers a whole block, eight blocks per conversion.
// The intrinsics here avoid the ones built on "undefined" vectors, which
// trip gcc's uninitialised-variable warning.
#define ZTM_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace {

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

}  // namespace

ZTM_AVX512 void distanceRunAvx512(const Block& a, uint32_t sumA, const Block* run, const uint16_t* runSums,
                                  uint32_t count, double* out)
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
    for (; end - run >= 8; run += 8, runSums += 8, out += 8) {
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
    // The last few blocks go to the AVX2 kernel: this one is only chosen
    // where AVX2 runs too.
    distanceRunAvx2(a, sumA, run, runSums, static_cast<uint32_t>(end - run), out);
}

#endif  // ZTM_X86_KERNELS
