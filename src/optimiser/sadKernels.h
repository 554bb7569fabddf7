// The SIMD distance kernels behind sad.cpp's dispatch, one file per
// instruction set. Each file compiles to nothing on a processor family it
// does not serve, so only the kernels declared here for this build exist.
#pragma once

#include <cstdint>

#include "optimiser/platform.h"
#include "state/state.h"

// 1/64: a sum of differences times this is the mean, exact in a double.
constexpr double meanScale = 0.015625;

#ifdef ZTM_X86_KERNELS
void distanceRunSse2(const Block& a, uint32_t sumA, const Block* run, const uint16_t* runSums, uint32_t count,
                     double* out);
// Only for processors with AVX2 (and the system saving YMM).
void distanceRunAvx2(const Block& a, uint32_t sumA, const Block* run, const uint16_t* runSums, uint32_t count,
                     double* out);
// Only for processors with AVX2, AVX-512F and AVX-512BW (and the system
// saving ZMM and the mask registers).
void distanceRunAvx512(const Block& a, uint32_t sumA, const Block* run, const uint16_t* runSums, uint32_t count,
                       double* out);
#endif

#ifdef ZTM_NEON_KERNELS
void distanceRunNeon(const Block& a, uint32_t sumA, const Block* run, const uint16_t* runSums, uint32_t count,
                     double* out);
#endif

#ifdef ZTM_WASM_KERNELS
void distanceRunWasm(const Block& a, uint32_t sumA, const Block* run, const uint16_t* runSums, uint32_t count,
                     double* out);
#endif
