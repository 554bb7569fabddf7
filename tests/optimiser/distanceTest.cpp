/*
 * Checks the block distance and the matrix that the optimiser builds from it. distanceCalc is
 * first pinned to exact values and then serves as the reference for blockDistance, whose rows are
 * image cells and whose columns are the cells, then the new characters, then the old ones. The
 * matrix tests share global state: setUpFrame sizes it and fills the blocks, fillMatrix marks the
 * elements, and after a builder or worker has run, both the written and the unwritten elements are
 * compared. The rest covers how workerFirstRow divides the rows and whether the thread count
 * changes a single bit of the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "blocks/blocks.h"
#include "optimiser/distance.h"
#include "support/testSupport.h"

namespace {

Block uniform(uint8_t level)
{
    Block block;
    block.fill(level);
    return block;
}

// Bytes 1, 5, 9 up to 63 * 4 + 1 = 253, so no two positions hold the same value and none
// overflows.
Block ramp()
{
    Block block;
    for (uint32_t k = 0; k < 64; k++) {
        block[k] = static_cast<uint8_t>(k * 4 + 1);
    }
    return block;
}

// `count` bytes at 13 and the rest at 12: a byte sum of 768 + count.
Block twelvesAndThirteens(uint32_t count)
{
    Block block = uniform(12);
    for (uint32_t k = 0; k < count; k++) {
        block[k] = 13;
    }
    return block;
}

// Takes the block by value, so the caller's block stays as it was and calls can be nested in the
// case table.
Block withByte(Block block, uint32_t index, uint8_t value)
{
    block[index] = value;
    return block;
}

// `expected` is the sum of the absolute byte differences divided by 64. Dividing by a power of two
// is exact in a double, so the test may compare with EXPECT_EQ and needs no tolerance.
struct DistanceCase {
    const char* name;
    Block a, b;
    double expected;
};

class DistanceCalc : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(DistanceCalc, ExactValueInBothOrders)
{
    const DistanceCase c = GetParam();
    EXPECT_EQ(distanceCalc(c.a, c.b), c.expected);
    EXPECT_EQ(distanceCalc(c.b, c.a), c.expected);
}

// In oneStep, byte 17 of the ramp is 17 * 4 + 1 = 69 and becomes 70, so the result is 1 / 64. Sums
// 815 and 816 are neighbours and must stay apart, at 12.734375 and 12.75. In bothSigns one byte
// differs by -100 and another by +100: signed differences would cancel to 0, absolute ones add up
// to 200.
INSTANTIATE_TEST_SUITE_P(
    Pairs, DistanceCalc,
    ::testing::Values(DistanceCase{"identical", ramp(), ramp(), 0.0},
                      DistanceCase{"blackAndWhite", uniform(0), uniform(255), 255.0},
                      DistanceCase{"oneStep", ramp(), withByte(ramp(), 17, 70), 0.015625},
                      DistanceCase{"oneByteFullSwing", uniform(0), withByte(uniform(0), 63, 255), 3.984375},
                      DistanceCase{"sum815", uniform(0), twelvesAndThirteens(47), 12.734375},
                      DistanceCase{"sum816", uniform(0), twelvesAndThirteens(48), 12.75},
                      DistanceCase{"bothSigns", withByte(uniform(100), 0, 0), withByte(uniform(100), 1, 0), 200.0 / 64}),
    [](const ::testing::TestParamInfo<DistanceCase>& info) { return std::string(info.param.name); });

// ---- the three builders ----

const double untouched = -7.0;

// Marks each element before a builder runs. Distances lie between 0 and 255, so the -7.0 in
// `untouched` cannot be mistaken for a result.
void fillMatrix(double value)
{
    for (auto& row : blockDistance) {
        std::fill(row.begin(), row.end(), value);
    }
}

// Cells from a real frame, characters from other cells with a twist, so no
// two columns agree by accident.
void setUpFrame(int32_t image, uint32_t threads)
{
    // The order matters: setUpState sets the number of cells for the mode, loadFrame supplies the
    // picture, and createBlockData cuts it into the blocks that the loop below copies from.
    setUpState(image, bayer8, threads);
    loadFrame(clipPath(image == imageWs ? "city_ws_100" : "city_fs_60"), 42);
    createBlockData();
    for (uint32_t p = 0; p < 128; p++) {
        // 7 shares no factor with 576 or 768 cells, so the 128 characters come from 128 different
        // cells: 11, 18, 25 and so on, wrapping at the end. The byte then overwritten is at most
        // 127 * 2 = 254 and fits.
        Block block = blockData[(p * 7 + 11) % nrOfCellsImage];
        block[p % 64] = static_cast<uint8_t>(p * 2);
        blockData[nrOfCellsImage + p] = block;
    }
}

enum Part { cellPart, newPart, oldPart };

// Columns are ordered cells, new characters, old characters. In ws mode, with 576 cells, column
// 575 is the last cell and column 576 the first new character.
Part partOf(uint32_t column)
{
    if (column < nrOfCellsImage) {
        return cellPart;
    }
    return column < nrOfCellsImage + nrOfBlocksNew ? newPart : oldPart;
}

// Every element of the part `filled` is distanceCalc of its two blocks (0.0 on
// the cell diagonal); every other element still holds `untouched`.
void expectOnlyPartFilled(Part filled)
{
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        for (uint32_t j = 0; j < nrOfCellsImage + nrOfBlocksTotal; j++) {
            const double expected = partOf(j) != filled ? untouched : distanceCalc(blockData[j], blockData[i]);
            // ASSERT leaves just this helper, not the test that called it, so the checks after the
            // call still run.
            ASSERT_EQ(blockDistance[i][j], expected) << "row " << i << " column " << j;
        }
    }
}

class DistanceBuilders : public ::testing::TestWithParam<int32_t> {};

// The sums the builders hand the kernels are those of the blocks as they
// are now (the state starts them at zero, unlike the frame's blocks).
void expectSumsCurrent(uint32_t first, uint32_t last)
{
    for (uint32_t i = first; i < last; i++) {
        uint32_t sum = 0;
        for (uint8_t pixel : blockData[i]) {
            sum += pixel;
        }
        ASSERT_EQ(blockSums[i], sum) << "block " << i;
    }
}

TEST_P(DistanceBuilders, CellMatrixIsSymmetricWithZeroDiagonal)
{
    setUpFrame(GetParam(), 3);
    // Comes before the builder, as otherwise values left by an earlier test could pass for freshly
    // written ones.
    fillMatrix(untouched);
    createDistanceMatrixImage();
    expectSumsCurrent(0, nrOfCellsImage);
    expectOnlyPartFilled(cellPart);
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        ASSERT_EQ(blockDistance[i][i], 0.0) << "diagonal " << i;
        for (uint32_t j = 0; j < i; j++) {
            ASSERT_EQ(blockDistance[i][j], blockDistance[j][i]) << i << ", " << j;
        }
    }
}

TEST_P(DistanceBuilders, OldBuilderFillsOnlyTheOldColumns)
{
    setUpFrame(GetParam(), 3);
    fillMatrix(untouched);
    createDistanceMatrixOld();
    expectSumsCurrent(0, nrOfCellsImage);
    // The old characters lie behind the new ones, so the sums are checked in two ranges, and
    // nothing is claimed about the new characters in between.
    expectSumsCurrent(nrOfCellsImage + nrOfBlocksNew, nrOfCellsImage + nrOfBlocksTotal);
    expectOnlyPartFilled(oldPart);
}

TEST_P(DistanceBuilders, NewBuilderFillsOnlyTheNewColumns)
{
    setUpFrame(GetParam(), 3);
    fillMatrix(untouched);
    createDistanceMatrixNew();
    // One range is enough here, because the new characters follow directly after the cells.
    expectSumsCurrent(0, nrOfCellsImage + nrOfBlocksNew);
    expectOnlyPartFilled(newPart);
}

INSTANTIATE_TEST_SUITE_P(Modes, DistanceBuilders, ::testing::Values(imageWs, imageFs));

// A worker writes its own rows only (and, for the cell matrix, the mirrored
// elements of its pairs); an empty range writes nothing.
TEST(DistanceWorkers, WriteOnlyTheirRowRange)
{
    setUpFrame(imageWs, 1);
    const uint32_t first = 100, last = 130;
    fillMatrix(untouched);
    // The workers are called directly here, without the builders around them, so the block sums
    // they rely on have to be brought up to date first.
    sumBlocks(0, nrOfCellsImage + nrOfBlocksTotal);
    createDistanceMatrixOldThread(first, last);
    createDistanceMatrixNewThread(first, last);
    createDistanceMatrixImageThread(first, last);
    // Row 200 lies outside the range above, so a worker that handled an empty range as one row
    // would leave a visible trace.
    createDistanceMatrixImageThread(200, 200);
    createDistanceMatrixOldThread(200, 200);
    createDistanceMatrixNewThread(200, 200);
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        const bool ownRow = i >= first && i < last;
        for (uint32_t j = 0; j < nrOfCellsImage + nrOfBlocksTotal; j++) {
            bool written = ownRow && j >= nrOfCellsImage;
            if (j < nrOfCellsImage) {
                // pair (min, max) belongs to the row of its smaller index
                const uint32_t owner = std::min(i, j);
                // With rows 100 to 129, the pair 110 and 300 belongs to row 110, so both
                // [110][300] and [300][110] are written. The pair 50 and 110 belongs to row 50, so
                // [110][50] stays untouched although row 110 is in the range.
                written = owner >= first && owner < last;
            }
            const double expected = written ? distanceCalc(blockData[j], blockData[i]) : untouched;
            ASSERT_EQ(blockDistance[i][j], expected) << "row " << i << " column " << j;
        }
    }
}

// ---- row split ----

struct SplitCase {
    int32_t image;
    uint32_t threads;
    std::vector<uint32_t> firstRows;  // workers 0 .. P, the last one N
};

class DistanceRowSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(DistanceRowSplit, RangesOfTheWorkers)
{
    const SplitCase c = GetParam();
    setUpState(c.image, bayer8, c.threads);
    std::vector<uint32_t> firstRows;
    // Runs up to and including the thread count, because the start of the worker after the last is
    // the end of the last range.
    for (uint32_t t = 0; t <= c.threads; t++) {
        firstRows.push_back(workerFirstRow(t));
    }
    EXPECT_EQ(firstRows, c.firstRows);
}

// For thread counts that divide the rows without remainder: 576 / 32 = 18 and 768 / 32 = 24.
std::vector<uint32_t> evenSplit(uint32_t threads, uint32_t rows)
{
    std::vector<uint32_t> firstRows;
    for (uint32_t t = 0; t <= threads; t++) {
        firstRows.push_back(t * rows);
    }
    return firstRows;
}

// Worker t starts at t * rows / threads, rounded down. With 7 threads and 576 rows, worker 3
// starts at 246 (from 246.86) and worker 4 at 329 (from 329.14), so its range has 83 rows where
// the one before the third has 82.
INSTANTIATE_TEST_SUITE_P(Splits, DistanceRowSplit,
                         ::testing::Values(SplitCase{imageWs, 1, {0, 576}}, SplitCase{imageFs, 1, {0, 768}},
                                           SplitCase{imageWs, 5, {0, 115, 230, 345, 460, 576}},
                                           SplitCase{imageWs, 7, {0, 82, 164, 246, 329, 411, 493, 576}},
                                           SplitCase{imageWs, 32, evenSplit(32, 18)},
                                           SplitCase{imageFs, 32, evenSplit(32, 24)}));

TEST(DistanceRowSplit, EveryThreadCountCoversAllRowsEvenly)
{
    for (int32_t image : {imageWs, imageFs}) {
        for (uint32_t threads = 1; threads <= 32; threads++) {
            setUpState(image, bayer8, threads);
            ASSERT_EQ(workerFirstRow(0), 0u);
            ASSERT_EQ(workerFirstRow(threads), nrOfCellsImage);
            const uint32_t small = nrOfCellsImage / threads;
            for (uint32_t t = 0; t < threads; t++) {
                // Unsigned on purpose or not, a range running backwards would wrap to a huge
                // number and fail the size check below.
                const uint32_t size = workerFirstRow(t + 1) - workerFirstRow(t);
                ASSERT_TRUE(size == small || size == small + 1) << threads << " threads, worker " << t;
            }
        }
    }
}

// ---- thread counts ----

// The full matrix from the plain definition, for comparison bit for bit.
std::vector<std::vector<double>> referenceMatrix()
{
    // Built on one thread with distanceCalc alone, so it shares neither the workers nor the block
    // sums with the builders it is compared to.
    std::vector<std::vector<double>> reference(nrOfCellsImage, std::vector<double>(nrOfCellsImage + nrOfBlocksTotal));
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        for (uint32_t j = 0; j < nrOfCellsImage + nrOfBlocksTotal; j++) {
            reference[i][j] = i == j ? 0.0 : distanceCalc(blockData[j], blockData[i]);
        }
    }
    return reference;
}

class DistanceThreadTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(DistanceThreadTest, WholeMatrixBitForBitForEveryThreadCount)
{
    setUpFrame(GetParam(), 1);
    const auto reference = referenceMatrix();
    // Started as threads, and run in turn on the calling thread.
    for (bool inTurn : {false, true}) {
        workersOnCallingThread = inTurn;
        for (uint32_t threads : {1u, 2u, 5u, 7u, 32u}) {
            // Just the thread count changes between rounds. The blocks stay as they are, so the
            // reference computed once remains valid.
            nrOfThreads = threads;
            // An element that no builder writes stays NaN and differs from the reference, so gaps
            // between the workers' ranges show up.
            fillMatrix(std::nan(""));
            createDistanceMatrixImage();
            createDistanceMatrixOld();
            createDistanceMatrixNew();
            for (uint32_t i = 0; i < nrOfCellsImage; i++) {
                // memcmp compares the bits, which is stricter than ==: it would also tell 0.0 from
                // -0.0.
                ASSERT_EQ(std::memcmp(blockDistance[i].data(), reference[i].data(), reference[i].size() * sizeof(double)),
                          0)
                    << threads << " threads, " << (inTurn ? "in turn" : "started") << ", row " << i;
            }
        }
    }
    workersOnCallingThread = false;
}

INSTANTIATE_TEST_SUITE_P(Modes, DistanceThreadTest, ::testing::Values(imageWs, imageFs));

}  // namespace
