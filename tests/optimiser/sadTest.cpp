// Kernel checker: every distance kernel this build holds and this processor
// runs, beside the reference distanceCalc, on random and extreme blocks, each
// given the blocks' byte sums as the builders give them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "optimiser/distance.h"
#include "optimiser/sad.h"

namespace {

Block uniform(uint8_t level)
{
    Block block;
    block.fill(level);
    return block;
}

Block randomBlock(std::mt19937& random)
{
    Block block;
    for (uint8_t& pixel : block) {
        pixel = static_cast<uint8_t>(random() & 0xFF);
    }
    return block;
}

// A random block near `base`: each byte moved by at most `spread`, clamped,
// so small sums and near-ties come up as often as large ones.
Block nearBlock(std::mt19937& random, const Block& base, int spread)
{
    Block block;
    for (uint32_t k = 0; k < 64; k++) {
        const int moved = base[k] + static_cast<int>(random() % (2 * spread + 1)) - spread;
        block[k] = static_cast<uint8_t>(moved < 0 ? 0 : moved > 255 ? 255 : moved);
    }
    return block;
}

uint32_t byteSum(const Block& block)
{
    uint32_t sum = 0;
    for (uint8_t pixel : block) {
        sum += pixel;
    }
    return sum;
}

// Output guards on both sides catch a kernel that writes outside its run.
constexpr double guard = -7.0;

// Runs the kernel on run[0 .. size) with the output placed one double into a
// guarded buffer (so not aligned for vector stores), the sums likewise one
// element in, and returns the values.
std::vector<double> runKernel(DistanceRunFn run, const Block& a, const std::vector<Block>& blocks)
{
    const uint32_t count = static_cast<uint32_t>(blocks.size());
    std::vector<uint16_t> sums(count + 1, 0);
    for (uint32_t k = 0; k < count; k++) {
        sums[k + 1] = static_cast<uint16_t>(byteSum(blocks[k]));
    }
    std::vector<double> buffer(count + 3, guard);
    run(a, byteSum(a), blocks.data(), sums.data() + 1, count, buffer.data() + 1);
    EXPECT_EQ(buffer[0], guard);
    EXPECT_EQ(buffer[count + 1], guard);
    EXPECT_EQ(buffer[count + 2], guard);
    return std::vector<double>(buffer.begin() + 1, buffer.begin() + 1 + count);
}

void expectSameAsReference(DistanceRunFn run, const Block& a, const std::vector<Block>& blocks)
{
    const std::vector<double> out = runKernel(run, a, blocks);
    for (uint32_t k = 0; k < blocks.size(); k++) {
        ASSERT_EQ(out[k], distanceCalc(a, blocks[k])) << "block " << k << " of " << blocks.size();
    }
}

// Parameter: the kernel's number.
class DistanceKernels : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DistanceKernels, MatchReferenceOnRandomBlocksForEveryRunLength)
{
    const DistanceRunFn run = distanceKernel(GetParam());
    std::mt19937 random(20240611);
    // Run lengths around every vector width and its remainders, and the
    // longest row of a frame.
    std::vector<uint32_t> lengths;
    for (uint32_t length = 0; length <= 33; length++) {
        lengths.push_back(length);
    }
    lengths.push_back(104);
    lengths.push_back(767);
    for (int iteration = 0; iteration < 40; iteration++) {
        for (uint32_t length : lengths) {
            const Block a = randomBlock(random);
            std::vector<Block> blocks;
            for (uint32_t k = 0; k < length; k++) {
                blocks.push_back(k % 2 == 0 ? randomBlock(random) : nearBlock(random, a, 1 + iteration % 9));
            }
            expectSameAsReference(run, a, blocks);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST_P(DistanceKernels, ExtremeBlocksGiveExactValues)
{
    const DistanceRunFn run = distanceKernel(GetParam());
    const Block black = uniform(0);
    const Block white = uniform(255);
    Block checker;
    Block inverse;
    for (uint32_t k = 0; k < 64; k++) {
        checker[k] = k % 2 == 0 ? 0 : 255;
        inverse[k] = static_cast<uint8_t>(255 - checker[k]);
    }
    struct Case {
        const char* name;
        Block a, b;
        double expected;
    };
    const Case cases[] = {
        {"black to black", black, black, 0.0},
        {"white to white", white, white, 0.0},
        {"black to white", black, white, 255.0},
        {"white to black", white, black, 255.0},
        {"checker to inverse", checker, inverse, 255.0},
        {"checker to black", checker, black, 127.5},
        {"grey 128 to grey 127", uniform(128), uniform(127), 1.0},
    };
    for (const Case& c : cases) {
        // Long runs of the same pair put the largest partial sums in every
        // lane and every position of a vector step.
        for (uint32_t length : {1u, 4u, 8u, 13u}) {
            const std::vector<double> out = runKernel(run, c.a, std::vector<Block>(length, c.b));
            for (double d : out) {
                ASSERT_EQ(d, c.expected) << c.name << ", run of " << length;
            }
        }
    }
}

// Runs that mix the extremes, so that every block of a four-block step and
// of the remainder sees a different one: the largest sums (64 * 255) beside
// the smallest, against each extreme.
TEST_P(DistanceKernels, MixedExtremeRunsMatchReference)
{
    const DistanceRunFn run = distanceKernel(GetParam());
    Block checker;
    Block inverse;
    Block nearlyWhite = uniform(255);
    nearlyWhite[37] = 254;
    for (uint32_t k = 0; k < 64; k++) {
        checker[k] = k % 2 == 0 ? 0 : 255;
        inverse[k] = static_cast<uint8_t>(255 - checker[k]);
    }
    const std::vector<Block> extremes = {uniform(0), uniform(255), checker, inverse, nearlyWhite, uniform(1)};
    for (const Block& a : extremes) {
        for (uint32_t shift = 0; shift < extremes.size(); shift++) {
            std::vector<Block> blocks;
            for (uint32_t k = 0; k < 15; k++) {
                blocks.push_back(extremes[(k + shift) % extremes.size()]);
            }
            expectSameAsReference(run, a, blocks);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST_P(DistanceKernels, OneByteApartAtEveryPositionAndPlaceInTheRun)
{
    const DistanceRunFn run = distanceKernel(GetParam());
    for (uint8_t base : {0, 1, 254, 255}) {
        const Block a = uniform(base);
        // Block k differs from `a` by one level in byte k only; the rest of
        // the run repeats `a`, so each kernel lane and byte lane is seen alone.
        std::vector<Block> blocks(64, a);
        for (uint32_t k = 0; k < 64; k++) {
            blocks[k][k] = static_cast<uint8_t>(base < 255 ? base + 1 : base - 1);
        }
        blocks.push_back(a);
        const std::vector<double> out = runKernel(run, a, blocks);
        for (uint32_t k = 0; k < 64; k++) {
            ASSERT_EQ(out[k], 0.015625) << "byte " << k << " around " << int(base);
        }
        ASSERT_EQ(out[64], 0.0);
    }
}

TEST_P(DistanceKernels, OneByteFullyApartAtEveryPosition)
{
    const DistanceRunFn run = distanceKernel(GetParam());
    const Block a = uniform(0);
    std::vector<Block> blocks(64, a);
    for (uint32_t k = 0; k < 64; k++) {
        blocks[k][k] = 255;
    }
    const std::vector<double> out = runKernel(run, a, blocks);
    for (uint32_t k = 0; k < 64; k++) {
        ASSERT_EQ(out[k], 255.0 / 64) << "byte " << k;
    }
}

std::string kernelName(const ::testing::TestParamInfo<uint32_t>& info)
{
    return distanceKernelName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Available, DistanceKernels, ::testing::Range(0u, nrOfDistanceKernels()), kernelName);

TEST(DistanceKernelChoice, ScalarFirstAndThePreferredOneIsUsed)
{
    const uint32_t count = nrOfDistanceKernels();
    ASSERT_GE(count, 1u);
    EXPECT_EQ(std::string(distanceKernelName(0)), "scalar");
    EXPECT_EQ(distanceRun(), distanceKernel(count - 1));
    EXPECT_EQ(distanceKernel(count), nullptr);
}

// The kernel a build must prefer: NEON on 64-bit ARM, where every processor
// has it; one of the x86 kernels on x86-64, where SSE2 is always there; the
// scalar one in a build without SIMD kernels.
TEST(DistanceKernelChoice, TheBuildsSimdKernelIsPreferred)
{
    const std::string preferred = distanceKernelName(nrOfDistanceKernels() - 1);
#if defined(ZTM_NO_SIMD)
    EXPECT_EQ(preferred, "scalar");
#elif defined(__aarch64__)
    EXPECT_EQ(preferred, "neon");
#elif defined(__x86_64__)
    EXPECT_TRUE(preferred == "sse2" || preferred == "avx2" || preferred == "avx512") << preferred;
#elif defined(__wasm_simd128__)
    EXPECT_EQ(preferred, "wasm_simd128");
#else
    EXPECT_EQ(preferred, "scalar");
#endif
}

}  // namespace
