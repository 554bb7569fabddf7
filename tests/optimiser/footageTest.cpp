/*
 * Encodes short runs of clip frames and checks what the stages leave in the shared globals
 * blockData, blockDistance, blockList and imageBlocksBest. One suite calls the stages one by one,
 * so that it can copy the characters between two of them, and checks the result of each frame. The
 * other runs whole frames through runFrame and compares the results of several thread counts with
 * those of one thread. Each frame builds on the characters of the frame before, so frames must run
 * in order after setUpState.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "blocks/blocks.h"
#include "optimiser/distance.h"
#include "optimiser/kMeans.h"
#include "run/encoderRun.h"
#include "support/testSupport.h"

namespace {

// The stage pipeline of one frame on real footage, up to the cell map.

std::string clipFor(int32_t image)
{
    return clipPath(image == imageWs ? "city_ws_100" : "city_fs_60");
}

std::vector<Block> characters()
{
    // The characters follow the cells in blockData; this is a copy, so a snapshot keeps its values
    // while later stages rewrite the originals.
    return std::vector<Block>(blockData.begin() + nrOfCellsImage, blockData.end());
}

// clipIndex picks the picture, frame is the number the encoder decides by; the two may differ, as
// in encodeWithThreads.
void runFrame(const std::string& clip, uint32_t clipIndex, uint32_t frame)
{
    loadFrame(clip, clipIndex);
    decideFrame(frame);
}

// Every cell in exactly one list, lists led by their own index and in
// increasing cell order, and the cell map naming the list of each cell.
void expectListsAndCellMap(uint32_t frame)
{
    ASSERT_EQ(blockList.size(), 128u) << "frame " << frame;
    std::vector<uint32_t> timesListed(nrOfCellsImage, 0);
    for (uint32_t p = 0; p < 128; p++) {
        const std::vector<uint32_t>& list = blockList[p];
        ASSERT_FALSE(list.empty()) << "frame " << frame << " list " << p;
        // Entry 0 is the character's own index, not a cell, which is why the loop below starts at
        // 1.
        ASSERT_EQ(list[0], nrOfCellsImage + p) << "frame " << frame << " list " << p;
        for (size_t k = 1; k < list.size(); k++) {
            // Must come before the counting below, since list[k] indexes timesListed, which has
            // one entry per cell.
            ASSERT_LT(list[k], nrOfCellsImage) << "frame " << frame << " list " << p;
            // At k = 1 the entry before is the character's own index, which is larger than any
            // cell and would fail the comparison.
            if (k > 1) {
                ASSERT_LT(list[k - 1], list[k]) << "frame " << frame << " list " << p;
            }
            timesListed[list[k]]++;
            ASSERT_EQ(imageBlocksBest[list[k]], nrOfCellsImage + p) << "frame " << frame << " cell " << list[k];
        }
    }
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        // The loop above sees only listed cells; the count also catches a cell in no list (0) or
        // in two (2).
        ASSERT_EQ(timesListed[c], 1u) << "frame " << frame << " cell " << c;
        ASSERT_GE(imageBlocksBest[c], nrOfCellsImage);
        ASSERT_LT(imageBlocksBest[c], nrOfCellsImage + 128);
    }
}

// Every character column holds the distance to the character as it ends the
// frame, and each cell shows the first of its nearest characters.
void expectNearestCharacters(uint32_t frame)
{
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        const uint32_t chosen = imageBlocksBest[c];
        for (uint32_t j = nrOfCellsImage; j < nrOfCellsImage + 128; j++) {
            // Distances are byte sums divided by 64, which a double holds exactly, so the check
            // can ask for equality without a tolerance.
            const double d = distanceCalc(blockData[c], blockData[j]);
            ASSERT_EQ(blockDistance[c][j], d) << "frame " << frame << " cell " << c << " column " << j;
            // A column before the chosen one must be strictly farther, one after it may tie. With
            // distances 3, 2, 2 only the second column passes as chosen.
            if (j < chosen) {
                ASSERT_GT(d, blockDistance[c][chosen]) << "frame " << frame << " cell " << c << " column " << j;
            } else {
                ASSERT_GE(d, blockDistance[c][chosen]) << "frame " << frame << " cell " << c << " column " << j;
            }
        }
    }
}

Block uniform(uint8_t level)
{
    Block block;
    block.fill(level);
    return block;
}

void expectFixedGreys(uint32_t frame)
{
    if (imageMode == imageWs) {
        for (uint32_t g = 0; g < 32; g++) {
            // In ws the 32 greys fill the last 8 positions of each group of 32: g = 0 is at 24, g
            // = 9 at 57, g = 31 at 127. The levels round down, so g = 1 is 255 / 31 = 8.
            const uint32_t p = 32 * (g / 8) + 24 + g % 8;
            ASSERT_EQ(blockData[nrOfCellsImage + p], uniform(static_cast<uint8_t>(255 * g / 31)))
                << "frame " << frame << " set position " << p;
        }
        return;
    }
    // In fs the greys enter at position 0 on every fourth frame and move on 32 positions per
    // frame: frame 3 has them at 96, frame 4 has new ones at 0.
    const uint32_t first = 32 * (frame % 4);
    for (uint32_t k = 0; k < nrOfFixedBlocks; k++) {
        ASSERT_EQ(blockData[nrOfCellsImage + first + k], uniform(static_cast<uint8_t>(k * 255 / (nrOfFixedBlocks - 1))))
            << "frame " << frame << " set position " << first + k;
    }
}

// Slots that age: all of them in fs, 0..23 in ws.
bool ages(uint32_t position)
{
    // Positions 24..31 of each group of 32 hold the ws greys, which keep their place.
    return imageMode == imageFs || position % 32 < 24;
}

struct Mode {
    int32_t image;
    ditherMode_e dither;
};

std::string modeName(const ::testing::TestParamInfo<Mode>& info)
{
    // Indexed by the enumerator's value, so the order must follow ditherMode_e. Googletest accepts
    // only letters, digits and underscores in these names.
    const char* dithers[] = {"", "bayer8", "bayer4", "simple"};
    return std::string(info.param.image == imageWs ? "ws_" : "fs_") + dithers[info.param.dither];
}

class FootageInvariants : public ::testing::TestWithParam<Mode> {};

TEST_P(FootageInvariants, TwelveFrames)
{
    const Mode m = GetParam();
    setUpState(m.image, m.dither, 2);
    const std::string clip = clipFor(m.image);
    // Taken before the first frame, so that ageing can be checked from frame 0 on.
    std::vector<Block> previous = characters();
    for (uint32_t frame = 0; frame < 12; frame++) {
        loadFrame(clip, frame);
        createBlockData();
        createDistanceMatrixImage();
        reUseOldBlocks();
        createDistanceMatrixOld();
        // Taken after the old characters have moved and before new ones are chosen, which is why
        // runFrame is not used here.
        const std::vector<Block> aged = characters();
        chooseKMeansPlusPlus(frame);
        createImageBlocksBest();

        const std::vector<Block> now = characters();
        for (uint32_t p = 0; p < 128; p++) {
            if (p >= nrOfBlocksNew) {
                ASSERT_EQ(now[p], aged[p]) << "frame " << frame << ": old character " << p << " changed";
            }
            // Characters move 32 positions per frame: position 40 now holds what position 8 held a
            // frame ago. Positions below 32 have no such source.
            if (p >= 32 && ages(p)) {
                ASSERT_EQ(now[p], previous[p - 32]) << "frame " << frame << ": set position " << p << " not aged";
            }
        }
        expectListsAndCellMap(frame);
        expectNearestCharacters(frame);
        expectFixedGreys(frame);
        previous = now;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FootageInvariants,
                         ::testing::Values(Mode{imageWs, bayer8}, Mode{imageWs, bayer4}, Mode{imageWs, simple},
                                           Mode{imageFs, bayer8}, Mode{imageFs, bayer4}, Mode{imageFs, simple}),
                         modeName);

// The whole per-frame result does not depend on the number of threads.
// Few frames: this suite also runs under ThreadSanitizer.
struct FrameResult {
    std::vector<uint32_t> cellMap;
    std::vector<Block> characters;
};

// Returns the cell map and characters of each frame, but hands back the distances of the last
// frame only.
std::vector<FrameResult> encodeWithThreads(const Mode& m, uint32_t threads, uint32_t frames,
                                           std::vector<std::vector<double>>& lastDistances)
{
    setUpState(m.image, m.dither, threads, 3);
    std::vector<FrameResult> results;
    for (uint32_t frame = 0; frame < frames; frame++) {
        // The pictures start at 20 while the frame number starts at 0, so fs still gets its greys
        // in the first frame.
        runFrame(clipFor(m.image), 20 + frame, frame);
        results.push_back({imageBlocksBest, characters()});
    }
    lastDistances = blockDistance;
    return results;
}

class FootageThreadTest : public ::testing::TestWithParam<Mode> {};

TEST_P(FootageThreadTest, SameResultForEveryThreadCount)
{
    const Mode m = GetParam();
    const uint32_t frames = m.image == imageFs ? 5 : 3;  // fs: through the second set of greys
    std::vector<std::vector<double>> referenceDistances;
    const std::vector<FrameResult> reference = encodeWithThreads(m, 1, frames, referenceDistances);
    // 7 does not divide the 576 cells evenly, so the threads cannot all get equal shares.
    for (uint32_t threads : {2u, 7u, 32u}) {
        std::vector<std::vector<double>> distances;
        const std::vector<FrameResult> results = encodeWithThreads(m, threads, frames, distances);
        for (uint32_t frame = 0; frame < frames; frame++) {
            EXPECT_EQ(results[frame].cellMap, reference[frame].cellMap) << threads << " threads, frame " << frame;
            EXPECT_EQ(results[frame].characters, reference[frame].characters) << threads << " threads, frame " << frame;
        }
        for (uint32_t i = 0; i < nrOfCellsImage; i++) {
            // Compares bits, not values, over the whole row, cell-to-cell columns included; even
            // 0.0 against -0.0 would fail.
            ASSERT_EQ(std::memcmp(distances[i].data(), referenceDistances[i].data(), distances[i].size() * sizeof(double)), 0)
                << threads << " threads, distance row " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FootageThreadTest, ::testing::Values(Mode{imageWs, bayer8}, Mode{imageFs, bayer4}),
                         modeName);

}  // namespace
