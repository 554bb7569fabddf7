/*
 * Computes block distances with NEON, one block of the run at a time. The 64 bytes of the fixed
 * block are loaded once into four registers and reused for the whole run, while each other block
 * is loaded inside sadNeon. A count of zero writes nothing.
 */
#include "optimiser/sadKernels.h"

#ifdef ZTM_NEON_KERNELS

#include <arm_neon.h>

namespace {

// NEON: widening absolute differences accumulated in 16 bits (at most 2040
// per lane), then one horizontal add.
inline uint32_t sadNeon(const uint8x16_t* a, const Block& block)
{
    const uint8_t* b = block.data();
    const uint8x16_t b0 = vld1q_u8(b);
    const uint8x16_t b1 = vld1q_u8(b + 16);
    const uint8x16_t b2 = vld1q_u8(b + 32);
    const uint8x16_t b3 = vld1q_u8(b + 48);
    // Eight steps of eight bytes each add one difference per lane, hence the bound 8 * 255 = 2040.
    // The final add widens to 32 bits.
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

}  // namespace

void distanceRunNeon(const Block& a, uint32_t /*sumA*/, const Block* run, const uint16_t* /*runSums*/,
                     uint32_t count, double* out)
{
    const uint8x16_t aParts[4] = {vld1q_u8(a.data()), vld1q_u8(a.data() + 16), vld1q_u8(a.data() + 32),
                                  vld1q_u8(a.data() + 48)};
    for (uint32_t k = 0; k < count; k++) {
        out[k] = sadNeon(aParts, run[k]) * meanScale;
    }
}

#endif  // ZTM_NEON_KERNELS
