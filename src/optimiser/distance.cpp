#include "optimiser/distance.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "optimiser/platform.h"
#include "optimiser/sad.h"

double distanceCalc(const Block& a, const Block& b)
{
    uint32_t sum = 0;
    for (uint32_t k = 0; k < 64; k++) {
        sum += static_cast<uint32_t>(std::abs(static_cast<int>(a[k]) - static_cast<int>(b[k])));
    }
    return sum * 0.015625;
}

void sumBlocks(uint32_t first, uint32_t last)
{
    for (uint32_t i = first; i < last; i++) {
        uint32_t sum = 0;
        for (uint8_t pixel : blockData[i]) {
            sum += pixel;
        }
        blockSums[i] = static_cast<uint16_t>(sum);
    }
}

uint32_t workerFirstRow(uint32_t t)
{
    return t * nrOfCellsImage / nrOfThreads;
}

namespace {

// The ranges are disjoint, so running them in turn gives the same matrix.
void runInTurn(void (*worker)(uint32_t, uint32_t))
{
    for (uint32_t t = 0; t < nrOfThreads; t++) {
        worker(workerFirstRow(t), workerFirstRow(t + 1));
    }
}

#ifdef ZTM_NO_THREADS

void runOnWorkers(void (*worker)(uint32_t, uint32_t))
{
    runInTurn(worker);
}

#else

void joinAll(std::vector<std::thread>& workers)
{
    for (std::thread& worker : workers) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

// Starts one worker per thread on its row range and waits for all of them.
// A thread that cannot be started leaves the started ones joined before the
// error goes up, so no thread object is destroyed while still running.
void runOnWorkers(void (*worker)(uint32_t, uint32_t))
{
    if (workersOnCallingThread) {
        runInTurn(worker);
        return;
    }
    std::vector<std::thread> workers(nrOfThreads);
    try {
        for (uint32_t t = 0; t < nrOfThreads; t++) {
            workers[t] = std::thread(worker, workerFirstRow(t), workerFirstRow(t + 1));
        }
    } catch (const std::system_error&) {
        joinAll(workers);
        throw;
    }
    joinAll(workers);
}

#endif  // ZTM_NO_THREADS

// Row i against the consecutive characters fromColumn .. toColumn - 1.
void fillCharacterColumns(uint32_t first, uint32_t last, uint32_t fromColumn, uint32_t toColumn)
{
    const DistanceRunFn run = distanceRun();
    for (uint32_t i = first; i < last; i++) {
        run(blockData[i], blockSums[i], &blockData[fromColumn], &blockSums[fromColumn], toColumn - fromColumn,
            blockDistance[i].data() + fromColumn);
    }
}

}  // namespace

// The pairs of a worker are those whose smaller cell is in its rows, each
// computed once: where the kernel costs more than a store (WebAssembly has
// no sum of absolute differences), computing both places cost a quarter more
// time. Its rows go in tiles: each row of a tile takes the cells to its
// right in one run, and the tile's values then go down into the rows below
// as stretches of up to 32, four cache lines for each row rather than one
// value each (16 took 2 % more time on one core, 64 no less).
void createDistanceMatrixImageThread(uint32_t first, uint32_t last)
{
    constexpr uint32_t tileRows = 32;
    const DistanceRunFn run = distanceRun();
    for (uint32_t top = first; top < last; top += tileRows) {
        const uint32_t bottom = std::min(top + tileRows, last);
        for (uint32_t i = top; i < bottom; i++) {
            double* row = blockDistance[i].data();
            row[i] = 0.0;
            const uint32_t next = i + 1;
            run(blockData[i], blockSums[i], &blockData[next], &blockSums[next], nrOfCellsImage - next, row + next);
        }
        const double* tile[tileRows];
        for (uint32_t i = top; i < bottom; i++) {
            tile[i - top] = blockDistance[i].data();
        }
        for (uint32_t j = top + 1; j < nrOfCellsImage; j++) {
            double* row = blockDistance[j].data() + top;
            const uint32_t count = std::min(j, bottom) - top;
            for (uint32_t k = 0; k < count; k++) {
                row[k] = tile[k][j];
            }
        }
    }
}

void createDistanceMatrixOldThread(uint32_t first, uint32_t last)
{
    fillCharacterColumns(first, last, nrOfCellsImage + nrOfBlocksNew, nrOfCellsImage + nrOfBlocksTotal);
}

void createDistanceMatrixNewThread(uint32_t first, uint32_t last)
{
    fillCharacterColumns(first, last, nrOfCellsImage, nrOfCellsImage + nrOfBlocksNew);
}

// Each builder first brings the sums of the blocks it reads up to date, as
// anything may have written blockData since: a few thousand byte additions
// beside the pairs' hundreds of thousands of 64-byte distances.
void createDistanceMatrixImage()
{
    sumBlocks(0, nrOfCellsImage);
    runOnWorkers(createDistanceMatrixImageThread);
}

void createDistanceMatrixOld()
{
    sumBlocks(0, nrOfCellsImage);
    sumBlocks(nrOfCellsImage + nrOfBlocksNew, nrOfCellsImage + nrOfBlocksTotal);
    runOnWorkers(createDistanceMatrixOldThread);
}

void createDistanceMatrixNew()
{
    sumBlocks(0, nrOfCellsImage + nrOfBlocksNew);
    runOnWorkers(createDistanceMatrixNewThread);
}
