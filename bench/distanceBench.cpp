// Timings of the distance kernels against the reference distanceCalc, of the
// three distance builders and of the character choice, on a synthetic frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "blocks/blocks.h"
#include "optimiser/distance.h"
#include "optimiser/kMeans.h"
#include "optimiser/sad.h"
#include "state/state.h"

namespace {

// Deterministic pixels: a gradient with noise, so cells differ as in footage.
void fillFrame(uint32_t seed)
{
    // The noise depends on the seed alone, so each run times the same pixels. Unsigned arithmetic
    // wraps modulo 2^32, which the sequence relies on.
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t p = 0; p < imageSizePixels; p++) {
        x = x * 1664525u + 1013904223u;
        // Shifting right by 27 keeps the top five bits, noise from 0 to 31. At column 10 of row 3
        // the gradient gives 10 / 2 + 3 / 3 = 6, so the pixel lies between 6 and 37; larger sums
        // wrap to 8 bits.
        imageIn[p] = static_cast<uint8_t>((p % imageSizeX) / 2 + (p / imageSizeX) / 3 + (x >> 27));
    }
}

// One frame's state up to the character choice, as the driver leaves it.
void prepareFrame(int32_t image, uint32_t threads)
{
    imageMode = image;
    ditherMode = bayer8;
    nrOfThreads = threads;
    nrOfKMeanLoops = 5;
    sizeEncoderState();
    if (imageMode == imageWs) {
        initBlocks_16_9();
    }
    // The first frame goes all the way through the character choice, so that the second is
    // prepared on top of an earlier frame's result.
    fillFrame(1);
    createBlockData();
    createDistanceMatrixImage();
    reUseOldBlocks();
    createDistanceMatrixOld();
    chooseKMeansPlusPlus(0);
    // Another seed changes the noise but not the gradient: the second frame resembles the first
    // without equalling it. It stops short of the choice, which has a benchmark of its own.
    fillFrame(2);
    createBlockData();
    createDistanceMatrixImage();
    reUseOldBlocks();
    createDistanceMatrixOld();
}

// The start value is fixed, so the kernels and the reference get the same blocks for the same
// count.
std::vector<Block> randomBlocks(uint32_t count)
{
    std::vector<Block> blocks(count);
    uint32_t x = 12345;
    for (Block& block : blocks) {
        for (uint8_t& pixel : block) {
            x = x * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator repeat after short
            // periods.
            pixel = static_cast<uint8_t>(x >> 24);
        }
    }
    return blocks;
}

// One block against `count` blocks, as one builder row does.
void runKernel(benchmark::State& state, DistanceRunFn run)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    // The extra block is the one compared with the others: for 24, block 24 is measured against
    // blocks 0 to 23.
    const std::vector<Block> blocks = randomBlocks(count + 1);
    std::vector<uint16_t> sums;
    for (const Block& block : blocks) {
        uint32_t sum = 0;
        for (uint8_t pixel : block) {
            sum += pixel;
        }
        // The sums are made outside the timed loop. Sixteen bits hold them for blocks of up to 257
        // pixels, as 257 * 255 = 65535.
        sums.push_back(static_cast<uint16_t>(sum));
    }
    std::vector<double> out(count);
    for (auto _ : state) {
        run(blocks[count], sums[count], blocks.data(), sums.data(), count, out.data());
        // Together with ClobberMemory this makes the results count as used, so the compiler cannot
        // drop the work.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_distanceCalc(benchmark::State& state)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    const std::vector<Block> blocks = randomBlocks(count + 1);
    std::vector<double> out(count);
    for (auto _ : state) {
        for (uint32_t k = 0; k < count; k++) {
            out[k] = distanceCalc(blocks[count], blocks[k]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_distanceCalc)->Arg(24)->Arg(104)->Arg(575);

// Args: image mode (1 fs, 2 ws), threads.
void BM_createDistanceMatrixImage(benchmark::State& state)
{
    prepareFrame(static_cast<int32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    for (auto _ : state) {
        createDistanceMatrixImage();
    }
    // An item is one unordered pair of cells: 4 cells would make 4 * 3 / 2 = 6.
    state.SetItemsProcessed(state.iterations() * nrOfCellsImage * (nrOfCellsImage - 1) / 2);
}

void BM_createDistanceMatrixOld(benchmark::State& state)
{
    prepareFrame(static_cast<int32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    for (auto _ : state) {
        createDistanceMatrixOld();
    }
    state.SetItemsProcessed(state.iterations() * nrOfCellsImage * (nrOfBlocksTotal - nrOfBlocksNew));
}

void BM_createDistanceMatrixNew(benchmark::State& state)
{
    prepareFrame(static_cast<int32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    for (auto _ : state) {
        createDistanceMatrixNew();
    }
    state.SetItemsProcessed(state.iterations() * nrOfCellsImage * nrOfBlocksNew);
}

// Seeding and five refinement loops (five createDistanceMatrixNew fan-outs).
void BM_chooseKMeansPlusPlus(benchmark::State& state)
{
    // Prepared once per run and not timed; after the first iteration, each call starts from the
    // state the previous one left.
    prepareFrame(static_cast<int32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    for (auto _ : state) {
        chooseKMeansPlusPlus(1);
    }
}

// The floor of every builder call: start `threads` threads that do nothing
// and join them.
void BM_threadStartJoin(benchmark::State& state)
{
    const uint32_t threads = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (uint32_t t = 0; t < threads; t++) {
            workers.emplace_back([] {});
        }
        // Destroying a thread that is still joinable ends the program, so the joins come before
        // the vector goes.
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
}
// Real time is needed because the default, the main thread's processor time, leaves out the
// workers.
BENCHMARK(BM_threadStartJoin)->Arg(1)->Arg(2)->UseRealTime();

// Gives four runs per builder, in the order that range(0) and range(1) read them: the image mode,
// then the threads.
void builderArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"image", "threads"});
    for (int64_t image : {imageWs, imageFs}) {
        for (int64_t threads : {1, 2}) {
            b->Args({image, threads});
        }
    }
}
BENCHMARK(BM_createDistanceMatrixImage)->Apply(builderArgs)->UseRealTime();
BENCHMARK(BM_createDistanceMatrixOld)->Apply(builderArgs)->UseRealTime();
BENCHMARK(BM_createDistanceMatrixNew)->Apply(builderArgs)->UseRealTime();
BENCHMARK(BM_chooseKMeansPlusPlus)->Apply(builderArgs)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    for (uint32_t kernel = 0; kernel < nrOfDistanceKernels(); kernel++) {
        const DistanceRunFn run = distanceKernel(kernel);
        const std::string name = std::string("BM_distanceRun/") + distanceKernelName(kernel);
        // The lambda copies `run`, as the benchmarks start only after this loop has ended.
        benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& state) { runKernel(state, run); })
            ->Arg(24)
            ->Arg(104)
            ->Arg(575);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
