// Sum-of-absolute-differences kernels behind the distance builders. Every
// kernel sums the 64 byte differences as an exact integer and scales it by
// 1/64 exactly as distanceCalc does, so all kernels give the same doubles.
#pragma once

#include <cstdint>

#include "state/state.h"

// Distances from block `a` to the `count` consecutive blocks run[0 .. count):
// out[k] = distanceCalc(a, run[k]). sumA is the byte sum of `a` and
// runSums[k] that of run[k]; a kernel without a sum of absolute differences
// instruction derives the distance from them (|x - y| = x + y - 2 min(x, y)),
// the others ignore them.
using DistanceRunFn = void (*)(const Block& a, uint32_t sumA, const Block* run, const uint16_t* runSums,
                               uint32_t count, double* out);

// The kernels this build holds and this processor runs, numbered from 0:
// kernel 0 is the portable scalar one, the last the preferred one.
uint32_t nrOfDistanceKernels();
const char* distanceKernelName(uint32_t kernel);
DistanceRunFn distanceKernel(uint32_t kernel);

// The preferred kernel, chosen once from the processor's features.
DistanceRunFn distanceRun();
