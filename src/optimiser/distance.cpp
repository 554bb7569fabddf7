#include "optimiser/distance.h"

#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

double distanceCalc(const Block& a, const Block& b)
{
    uint32_t sum = 0;
    for (uint32_t k = 0; k < 64; k++) {
        sum += static_cast<uint32_t>(std::abs(static_cast<int>(a[k]) - static_cast<int>(b[k])));
    }
    return sum * 0.015625;
}

uint32_t workerFirstRow(uint32_t t)
{
    return t * nrOfCellsImage / nrOfThreads;
}

namespace {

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

void fillCharacterColumns(uint32_t first, uint32_t last, uint32_t fromColumn, uint32_t toColumn)
{
    for (uint32_t i = first; i < last; i++) {
        std::vector<double>& row = blockDistance[i];
        for (uint32_t j = fromColumn; j < toColumn; j++) {
            row[j] = distanceCalc(blockData[j], blockData[i]);
        }
    }
}

}  // namespace

void createDistanceMatrixImageThread(uint32_t first, uint32_t last)
{
    for (uint32_t i = first; i < last; i++) {
        blockDistance[i][i] = 0.0;
        for (uint32_t j = i + 1; j < nrOfCellsImage; j++) {
            const double d = distanceCalc(blockData[j], blockData[i]);
            blockDistance[j][i] = d;
            blockDistance[i][j] = d;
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

void createDistanceMatrixImage()
{
    runOnWorkers(createDistanceMatrixImageThread);
}

void createDistanceMatrixOld()
{
    runOnWorkers(createDistanceMatrixOldThread);
}

void createDistanceMatrixNew()
{
    runOnWorkers(createDistanceMatrixNewThread);
}
