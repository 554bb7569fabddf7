/*
 * Copies pixels between whole frames and 8x8 blocks. blockData holds the image's cells first and
 * the character set behind them, so character positions are shifted by nrOfCellsImage.
 */
#include "blocks/blocks.h"

#include <cstring>

#include "state/state.h"

namespace {

constexpr uint32_t cellsPerRow = 32;

// Offset in a frame of the top-left pixel of cell i.
uint32_t cellOrigin(uint32_t i)
{
    // Cell 33 lies in cell row 1, column 1, so its origin is 8 * imageSizeX + 8.
    return 8 * (i / cellsPerRow) * imageSizeX + 8 * (i % cellsPerRow);
}

Block& character(uint32_t position)
{
    return blockData[nrOfCellsImage + position];
}

// The oldest bank is overwritten first, so each character is copied on before its slot is
// refilled.
void ageWsBanks()
{
    for (uint32_t i = 0; i < nrOfBlocksNew; i++) {
        character(96 + i) = character(64 + i);
        character(64 + i) = character(32 + i);
        character(32 + i) = character(i);
    }
}

void ageFsBanks()
{
    // Runs downwards because source and target overlap: going up would copy the newest bank over
    // every later one.
    for (uint32_t p = nrOfBlocksTotal; p-- > nrOfBlocksNew;) {
        character(p) = character(p - nrOfBlocksNew);
    }
}

}  // namespace

void createBlockData()
{
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        const uint8_t* source = &imageIn[cellOrigin(i)];
        for (uint32_t y = 0; y < 8; y++) {
            std::memcpy(&blockData[i][8 * y], source + y * imageSizeX, 8);
        }
    }
}

void reCreateImage()
{
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        // The entry indexes blockData directly: character p is named as nrOfCellsImage + p.
        const Block& block = blockData[imageBlocksBest[i]];
        uint8_t* target = &imageOut[cellOrigin(i)];
        for (uint32_t y = 0; y < 8; y++) {
            std::memcpy(target + y * imageSizeX, &block[8 * y], 8);
        }
    }
}

void initBlocks_16_9()
{
    for (uint32_t g = 0; g < 32; g++) {
        const uint8_t level = static_cast<uint8_t>(255 * g / 31);
        // Level g = 9 goes to slot 32 + 24 + 1 = 57 with grey 255 * 9 / 31 = 74.
        character(32 * (g / 8) + 24 + (g % 8)).fill(level);
    }
}

void reUseOldBlocks()
{
    if (imageMode == imageFs) {
        ageFsBanks();
    } else {
        ageWsBanks();
    }
}
