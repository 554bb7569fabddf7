// Checker for the page's vector loops of FFmpeg's scaler: each beside the C
// loop it stands in for (written out here as FFmpeg has it), on random and
// real filters, every size from one tap up, and extreme values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "swscale_simd128.h"

namespace {

// FFmpeg's hScale8To15_c.
void hScaleReference(int16_t* dst, int dstW, const uint8_t* src, const int16_t* filter, const int32_t* filterPos,
                     int filterSize)
{
    for (int i = 0; i < dstW; i++) {
        int val = 0;
        for (int j = 0; j < filterSize; j++) {
            val += static_cast<int>(src[filterPos[i] + j]) * filter[filterSize * i + j];
        }
        dst[i] = static_cast<int16_t>(std::min(val >> 7, (1 << 15) - 1));
    }
}

// FFmpeg's yuv2planeX_8_c.
void planeReference(const int16_t* filter, int filterSize, const int16_t** src, uint8_t* dest, int dstW,
                    const uint8_t* dither, int offset)
{
    for (int i = 0; i < dstW; i++) {
        // C's int += unsigned, which wraps.
        unsigned sum = static_cast<unsigned>(dither[(i + offset) & 7] << 12);
        for (int j = 0; j < filterSize; j++) {
            sum += static_cast<unsigned>(src[j][i] * filter[j]);
        }
        const int val = static_cast<int>(sum);
        dest[i] = static_cast<uint8_t>(std::clamp(val >> 19, 0, 255));
    }
}

// Filters as the scaler makes them (taps summing to 1 << 14, small negative
// lobes), or any 16-bit values, whose sums leave the 16 bits kept.
std::vector<int16_t> randomTaps(std::mt19937& random, size_t count, bool extreme)
{
    std::vector<int16_t> taps(count);
    for (int16_t& tap : taps) {
        tap = extreme ? static_cast<int16_t>(random()) : static_cast<int16_t>(static_cast<int>(random() % 6000) - 1000);
    }
    return taps;
}

TEST(SwscaleSimd128, HorizontalFilterGivesTheCLoopsSamples)
{
    std::mt19937 random(81);
    for (int trial = 0; trial < 4000; trial++) {
        const int filterSize = 1 + trial % 41;
        const int srcW = filterSize + static_cast<int>(random() % 300);
        const int dstW = 1 + static_cast<int>(random() % 260);
        const bool extreme = trial % 3 == 0;
        // Samples and taps of exactly the sizes given, so that a read beyond
        // them would read what the test cannot vouch for.
        std::vector<uint8_t> src(srcW);
        for (uint8_t& sample : src) {
            sample = extreme && trial % 2 ? 255 : static_cast<uint8_t>(random());
        }
        const std::vector<int16_t> filter = randomTaps(random, static_cast<size_t>(filterSize) * dstW, extreme);
        std::vector<int32_t> filterPos(dstW);
        for (int32_t& pos : filterPos) {
            pos = static_cast<int32_t>(random() % (srcW - filterSize + 1));
        }
        filterPos.back() = srcW - filterSize;
        std::vector<int16_t> expected(dstW), got(dstW + 1, -7);
        hScaleReference(expected.data(), dstW, src.data(), filter.data(), filterPos.data(), filterSize);
        simd128_hScale8To15(nullptr, got.data(), dstW, src.data(), filter.data(), filterPos.data(), filterSize);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()))
            << "filter size " << filterSize << ", " << dstW << " samples";
        ASSERT_EQ(got.back(), -7) << "wrote beyond its samples";
    }
}

TEST(SwscaleSimd128, VerticalFilterGivesTheCLoopsBytes)
{
    std::mt19937 random(82);
    for (int trial = 0; trial < 3000; trial++) {
        const int filterSize = 1 + trial % 33;
        const int dstW = 1 + static_cast<int>(random() % 300);
        const bool extreme = trial % 3 == 0;
        std::vector<std::vector<int16_t>> lines(filterSize, std::vector<int16_t>(dstW));
        std::vector<const int16_t*> src;
        for (std::vector<int16_t>& line : lines) {
            for (int16_t& sample : line) {
                sample = extreme ? static_cast<int16_t>(random()) : static_cast<int16_t>(random() % 32768);
            }
            src.push_back(line.data());
        }
        const std::vector<int16_t> filter = randomTaps(random, filterSize, extreme);
        uint8_t dither[8];
        for (uint8_t& level : dither) {
            level = trial % 2 ? 64 : static_cast<uint8_t>(random());
        }
        const int offset = static_cast<int>(random() % 8);
        std::vector<uint8_t> expected(dstW), got(dstW + 1, 7);
        planeReference(filter.data(), filterSize, src.data(), expected.data(), dstW, dither, offset);
        simd128_yuv2planeX_8(filter.data(), filterSize, src.data(), got.data(), dstW, dither, offset);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()))
            << "filter size " << filterSize << ", " << dstW << " samples, offset " << offset;
        ASSERT_EQ(got.back(), 7) << "wrote beyond its samples";
    }
}

} // namespace
