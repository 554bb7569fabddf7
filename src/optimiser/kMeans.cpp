#include "optimiser/kMeans.h"

#include <algorithm>
#include <vector>

#include "optimiser/platform.h"

#ifdef ZTM_SSE2_SCANS
#include <emmintrin.h>
#endif

#include "optimiser/distance.h"
#include "optimiser/sad.h"
#include "state/state.h"

namespace {

// Per cell, the set position of its nearest old character (B .. T - 1, the
// first among equals). The old characters do not change within a frame, so
// one search serves the seeding and every assignment pass.
std::vector<uint8_t> oldNearestPosition;
// Per cell, its set position in the assignment being made.
std::vector<uint8_t> nearest;

bool isFixedBlockFrame(uint32_t frame)
{
    return nrOfFixedBlocks != 0 && frame % 4 == 0;
}

// Uniform greys at set positions 0 .. F - 1, each with its distance column.
void createFixedBlocks()
{
    const DistanceRunFn run = distanceRun();
    constexpr uint32_t chunk = 64;
    double column[chunk];
    sumBlocks(0, nrOfCellsImage);
    for (uint32_t k = 0; k < nrOfFixedBlocks; k++) {
        const uint32_t position = nrOfCellsImage + k;
        Block& block = blockData[position];
        block.fill(static_cast<uint8_t>(k * 255 / (nrOfFixedBlocks - 1)));
        sumBlocks(position, position + 1);
        for (uint32_t first = 0; first < nrOfCellsImage; first += chunk) {
            const uint32_t count = std::min(chunk, nrOfCellsImage - first);
            run(block, blockSums[position], &blockData[first], &blockSums[first], count, column);
            for (uint32_t n = 0; n < count; n++) {
                blockDistance[first + n][nrOfCellsImage + k] = column[n];
            }
        }
    }
}

// Smallest of values[0 .. count) and `start`, each value taken only when
// strictly smaller. Independent partial minima keep the loop from waiting on
// each comparison; a minimum does not depend on the order of taking it.
double smallestOf(const double* values, uint32_t count, double start)
{
    uint32_t j = 0;
#ifdef ZTM_SSE2_SCANS
    __m128d m01 = _mm_set1_pd(start);
    __m128d m23 = m01;
    for (; j + 4 <= count; j += 4) {
        // minpd(a, b) is a < b ? a : b, lane by lane.
        m01 = _mm_min_pd(_mm_loadu_pd(values + j), m01);
        m23 = _mm_min_pd(_mm_loadu_pd(values + j + 2), m23);
    }
    const __m128d m = _mm_min_pd(m23, m01);
    double smallest = std::min(_mm_cvtsd_f64(m), _mm_cvtsd_f64(_mm_unpackhi_pd(m, m)));
#else
    double m0 = start;
    double m1 = start;
    double m2 = start;
    double m3 = start;
    for (; j + 4 <= count; j += 4) {
        m0 = std::min(m0, values[j]);
        m1 = std::min(m1, values[j + 1]);
        m2 = std::min(m2, values[j + 2]);
        m3 = std::min(m3, values[j + 3]);
    }
    double smallest = std::min(std::min(m0, m1), std::min(m2, m3));
#endif
    for (; j < count; j++) {
        smallest = std::min(smallest, values[j]);
    }
    return smallest;
}

// Index of the first of values[0 .. count) equal to `value`, which is there.
uint32_t firstEqual(const double* values, uint32_t count, double value)
{
    uint32_t j = 0;
#ifdef ZTM_SSE2_SCANS
    const __m128d wanted = _mm_set1_pd(value);
    for (; j + 4 <= count; j += 4) {
        const int hits = _mm_movemask_pd(_mm_cmpeq_pd(_mm_loadu_pd(values + j), wanted)) |
                         _mm_movemask_pd(_mm_cmpeq_pd(_mm_loadu_pd(values + j + 2), wanted)) << 2;
        if (hits != 0) {
            return j + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        }
    }
#endif
    while (j + 1 < count && !(values[j] == value)) {
        j++;
    }
    return j;
}

void findOldNearestPositions()
{
    const uint32_t from = nrOfCellsImage + nrOfBlocksNew;
    const uint32_t nrOfOld = nrOfBlocksTotal - nrOfBlocksNew;
    oldNearestPosition.resize(nrOfCellsImage);
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        const double* old = blockDistance[c].data() + from;
        const double smallest = smallestOf(old, nrOfOld, 1000000.0);
        oldNearestPosition[c] = static_cast<uint8_t>(nrOfBlocksNew + firstEqual(old, nrOfOld, smallest));
    }
}

// Distance from cell c to its nearest old character, 1000000.0 when none is
// nearer than that (the start of every search).
double oldNearestDistance(const double* row, uint32_t c)
{
    return std::min(1000000.0, row[nrOfCellsImage + oldNearestPosition[c]]);
}

// Sum of the distances in values[0 .. count) below 12.75. Each is a
// multiple of 1/64 below 12.75 and there are at most 768, so every partial
// sum is a multiple of 1/64 below 2^14: exact in a double, in any order.
// Independent partial sums keep the loop from waiting on each addition.
double sumOfNear(const double* values, uint32_t count)
{
    double s0 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    double s3 = 0.0;
    uint32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        s0 += values[j] < 12.75 ? values[j] : 0.0;
        s1 += values[j + 1] < 12.75 ? values[j + 1] : 0.0;
        s2 += values[j + 2] < 12.75 ? values[j + 2] : 0.0;
        s3 += values[j + 3] < 12.75 ? values[j + 3] : 0.0;
    }
    double sum = (s0 + s1) + (s2 + s3);
    for (; j < count; j++) {
        sum += values[j] < 12.75 ? values[j] : 0.0;
    }
    return sum;
}

// First ws frame: the cell with the smallest sum of its distances below 12.75.
uint32_t firstFrameSeed()
{
    uint32_t seed = 0;
    double best = 100000.0;
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        const double sum = sumOfNear(blockDistance[c].data(), nrOfCellsImage);
        if (sum < best) {
            best = sum;
            seed = c;
        }
    }
    return seed;
}

// Seeding keeps, per cell, the distance to the nearest character held so
// far (old ones and those seeded or fixed) as a running minimum. It lives in
// the column of the position seeded next, which nothing reads before that
// position's seed overwrites it. Starts the minima at position `start` and
// returns the cell farthest from every character held.
uint32_t startRunningMinima(uint32_t start)
{
    uint32_t farthest = 0;
    double best = -1000000.0;
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        double* row = blockDistance[c].data();
        const double held = smallestOf(row + nrOfCellsImage, start, oldNearestDistance(row, c));
        row[nrOfCellsImage + start] = held;
        if (held > best) {
            best = held;
            farthest = c;
        }
    }
    return farthest;
}

// The seed cell joins the list of position k and lends it its distances;
// the running minima move on to the next column with the new column taken
// in, and the cell farthest from every character held comes back.
uint32_t placeSeed(uint32_t k, uint32_t seed)
{
    blockList[k].push_back(seed);
    const uint32_t column = nrOfCellsImage + k;
    const bool carry = k + 1 < nrOfBlocksNew;
    uint32_t farthest = 0;
    double best = -1000000.0;
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        double* row = blockDistance[c].data();
        const double d = row[seed];
        const double held = std::min(row[column], d);
        row[column] = d;
        if (carry) {
            row[column + 1] = held;
        }
        if (held > best) {
            best = held;
            farthest = c;
        }
    }
    return farthest;
}

// The same choice as one scan over all positions in order that keeps the
// first strictly smaller distance: the new characters come first, so an old
// one wins only when it is strictly nearer than every new one.
uint32_t nearestPosition(uint32_t c)
{
    const double* row = blockDistance[c].data();
    const double* fresh = row + nrOfCellsImage;
    const double best = smallestOf(fresh, nrOfBlocksNew, 1000000.0);
    if (oldNearestDistance(row, c) < best) {
        return oldNearestPosition[c];
    }
    return best < 1000000.0 ? firstEqual(fresh, nrOfBlocksNew, best) : 0;
}

// Counted first, so that each list is allocated once at its final size.
void assignCells()
{
    uint32_t counts[256] = {};  // set positions are below 256
    nearest.resize(nrOfCellsImage);
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        nearest[c] = static_cast<uint8_t>(nearestPosition(c));
        counts[nearest[c]]++;
    }
    for (uint32_t p = 0; p < nrOfBlocksTotal; p++) {
        blockList[p].reserve(1 + counts[p]);
    }
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        blockList[nearest[c]].push_back(c);
    }
}

void writeMeanOfList(const std::vector<uint32_t>& list)
{
    uint32_t sum[64] = {};
    for (uint32_t entry : list) {
        const Block& block = blockData[entry];
        for (uint32_t x = 0; x < 64; x++) {
            sum[x] += block[x];
        }
    }
    const uint32_t count = static_cast<uint32_t>(list.size());
    Block& mean = blockData[list[0]];
    for (uint32_t x = 0; x < 64; x++) {
        mean[x] = static_cast<uint8_t>(sum[x] / count);
    }
}

}  // namespace

void blockListInitTotal()
{
    // The old lists go before the new ones are made.
    std::vector<std::vector<uint32_t>>().swap(blockList);
    blockList.resize(nrOfBlocksTotal);
    for (uint32_t p = 0; p < nrOfBlocksTotal; p++) {
        blockList[p].assign(1, nrOfCellsImage + p);
    }
}

void createMeanBlocks(uint32_t frame)
{
    const uint32_t start = isFixedBlockFrame(frame) ? nrOfFixedBlocks : 0;
    for (uint32_t p = start; p < nrOfBlocksNew; p++) {
        writeMeanOfList(blockList[p]);
    }
}

void chooseKMeansPlusPlus(uint32_t frame)
{
    blockListInitTotal();
    findOldNearestPositions();
    uint32_t k = 0;
    if (isFixedBlockFrame(frame)) {
        createFixedBlocks();
        k = nrOfFixedBlocks;
    }
    if (k < nrOfBlocksNew) {
        uint32_t seed = startRunningMinima(k);
        if (nrOfFixedBlocks == 0 && frame == 0) {
            seed = firstFrameSeed();
        }
        for (; k < nrOfBlocksNew; k++) {
            seed = placeSeed(k, seed);
        }
    }
    for (uint32_t loop = 0; loop < nrOfKMeanLoops; loop++) {
        createMeanBlocks(frame);
        createDistanceMatrixNew();
        blockListInitTotal();
        assignCells();
    }
}

void createImageBlocksBest()
{
    for (uint32_t p = 0; p < nrOfBlocksTotal; p++) {
        for (uint32_t entry : blockList[p]) {
            if (entry < nrOfCellsImage) {
                imageBlocksBest[entry] = blockList[p][0];
            }
        }
    }
}
