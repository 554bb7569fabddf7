/*
 * Holds the portable distance loop and a table of the kernels that can run here, filled by
 * detection on the first query. The accessors go through nrOfDistanceKernels, so the table is
 * complete before an entry is read. distanceRun keeps the last entry in a static, and callers then
 * invoke that pointer directly.
 */
#include "optimiser/sad.h"

#include <cstdlib>

#include "optimiser/sadKernels.h"

#ifdef ZTM_X86_KERNELS
#include <cpuid.h>
#endif

namespace {

void distanceRunScalar(const Block& a, uint32_t /*sumA*/, const Block* run, const uint16_t* /*runSums*/,
                       uint32_t count, double* out)
{
    for (uint32_t k = 0; k < count; k++) {
        const Block& b = run[k];
        uint32_t sum = 0;
        for (uint32_t x = 0; x < 64; x++) {
            sum += static_cast<uint32_t>(std::abs(static_cast<int>(a[x]) - static_cast<int>(b[x])));
        }
        // The sum is at most 64 * 255 = 16320, so it cannot overflow; a sum of 96 gives exactly
        // 1.5.
        out[k] = sum * meanScale;
    }
}

#ifdef ZTM_X86_KERNELS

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
    // OSXSAVE has to be confirmed before savedRegisterState runs, as xgetbv is an invalid
    // instruction without it.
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
    // Requiring avx2 as well matters because distanceRunAvx512 hands its leftover blocks to
    // distanceRunAvx2.
    avx512 = avx2 && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 && (state & xmmYmmZmm) == xmmYmmZmm;
}

#endif  // ZTM_X86_KERNELS

// Enough for the fullest build, x86: scalar, sse2, avx2 and avx512. addKernel does not check the
// bound, so a further kernel there needs a larger value.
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
    // Order of adding is order of preference, since distanceRun takes the last entry.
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
    // The scalar entry is added unconditionally, so the count is at least 1 and the subtraction
    // cannot wrap.
    static const DistanceRunFn chosen = distanceKernel(nrOfDistanceKernels() - 1);
    return chosen;
}
