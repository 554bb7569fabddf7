#include "optimiser/kMeans.h"

#include "optimiser/distance.h"
#include "state/state.h"

namespace {

bool isFixedBlockFrame(uint32_t frame)
{
    return nrOfFixedBlocks != 0 && frame % 4 == 0;
}

// Uniform greys at set positions 0 .. F - 1, each with its distance column.
void createFixedBlocks()
{
    for (uint32_t k = 0; k < nrOfFixedBlocks; k++) {
        Block& block = blockData[nrOfCellsImage + k];
        block.fill(static_cast<uint8_t>(k * 255 / (nrOfFixedBlocks - 1)));
        for (uint32_t c = 0; c < nrOfCellsImage; c++) {
            blockDistance[c][nrOfCellsImage + k] = distanceCalc(blockData[c], block);
        }
    }
}

// First ws frame: the cell with the smallest sum of its distances below 12.75.
uint32_t firstFrameSeed()
{
    uint32_t seed = 0;
    double best = 100000.0;
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        double sum = 0.0;
        for (uint32_t j = 0; j < nrOfCellsImage; j++) {
            if (blockDistance[c][j] < 12.75) {
                sum += blockDistance[c][j];
            }
        }
        if (sum < best) {
            best = sum;
            seed = c;
        }
    }
    return seed;
}

// Distance from cell c to its nearest old character or character seeded so far.
double nearestCharacter(uint32_t c, uint32_t seeded)
{
    const std::vector<double>& row = blockDistance[c];
    double nearest = 1000000.0;
    for (uint32_t p = nrOfBlocksNew; p < nrOfBlocksTotal; p++) {
        if (row[nrOfCellsImage + p] < nearest) {
            nearest = row[nrOfCellsImage + p];
        }
    }
    for (uint32_t q = 0; q < seeded; q++) {
        if (row[nrOfCellsImage + q] < nearest) {
            nearest = row[nrOfCellsImage + q];
        }
    }
    return nearest;
}

// The cell farthest from every character held, for set position `seeded`.
uint32_t farthestCell(uint32_t seeded)
{
    uint32_t seed = 0;
    double best = -1000000.0;
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        const double d = nearestCharacter(c, seeded);
        if (d > best) {
            best = d;
            seed = c;
        }
    }
    return seed;
}

// The seed cell joins the list of position k and lends it its distances.
void placeSeed(uint32_t k, uint32_t seed)
{
    blockList[k].push_back(seed);
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        blockDistance[c][nrOfCellsImage + k] = blockDistance[c][seed];
    }
}

// Returns the first set position left to seed.
uint32_t startSeeding(uint32_t frame)
{
    if (isFixedBlockFrame(frame)) {
        createFixedBlocks();
        return nrOfFixedBlocks;
    }
    const uint32_t seed = nrOfFixedBlocks == 0 && frame == 0 ? firstFrameSeed() : farthestCell(0);
    placeSeed(0, seed);
    return 1;
}

void assignCells()
{
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        const std::vector<double>& row = blockDistance[c];
        uint32_t bestPosition = 0;
        double best = 1000000.0;
        for (uint32_t p = 0; p < nrOfBlocksTotal; p++) {
            if (row[nrOfCellsImage + p] < best) {
                best = row[nrOfCellsImage + p];
                bestPosition = p;
            }
        }
        blockList[bestPosition].push_back(c);
    }
}

Block meanOfList(const std::vector<uint32_t>& list)
{
    Block mean{};
    const uint32_t count = static_cast<uint32_t>(list.size());
    for (uint32_t x = 0; x < 64; x++) {
        uint32_t sum = 0;
        for (uint32_t entry : list) {
            sum += blockData[entry][x];
        }
        mean[x] = static_cast<uint8_t>(sum / count);
    }
    return mean;
}

}  // namespace

void blockListInitTotal()
{
    std::vector<std::vector<uint32_t>>().swap(blockList);
    blockList.resize(nrOfBlocksTotal);
    for (uint32_t p = 0; p < nrOfBlocksTotal; p++) {
        blockList[p].push_back(nrOfCellsImage + p);
    }
}

void createMeanBlocks(uint32_t frame)
{
    const uint32_t start = isFixedBlockFrame(frame) ? nrOfFixedBlocks : 0;
    for (uint32_t p = start; p < nrOfBlocksNew; p++) {
        blockData[blockList[p][0]] = meanOfList(blockList[p]);
    }
}

void chooseKMeansPlusPlus(uint32_t frame)
{
    blockListInitTotal();
    for (uint32_t k = startSeeding(frame); k < nrOfBlocksNew; k++) {
        placeSeed(k, farthestCell(k));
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
