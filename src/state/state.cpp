/*
 * Holds the process-wide encoder state and sizes it for a run. The settings imageMode and
 * ditherMode must be in place before sizeEncoderState(), which fixes the geometry first because
 * the container sizes come from it. Calling it again discards the previous frames, characters and
 * distances.
 */
#include "state/state.h"

#include "writers/tgaPicture.h"
#include "writers/ztmLayout.h"

int32_t outputMode = outputZtm;
int32_t imageMode = imageWs;
ditherMode_e ditherMode = bayer8;
uint32_t nrOfThreads = 1;
bool workersOnCallingThread = false;
uint32_t nrOfKMeanLoops = 5;
uint32_t startImage = 0;
uint32_t nrOfImagesToRender = 0;
std::string fileNameIn;
std::string fileNameOut;

uint32_t imageSizeX = 0;
uint32_t imageSizeY = 0;
uint32_t imageSizePixels = 0;
uint32_t nrOfCellsImage = 0;
uint32_t nrOfBlocksTotal = 0;
uint32_t nrOfBlocksNew = 0;
uint32_t nrOfFixedBlocks = 0;

std::vector<uint8_t> imageIn;
std::vector<uint8_t> imageOut;
std::vector<Block> blockData;
std::vector<Block> blockDataDithered;
std::vector<uint16_t> blockSums;
std::vector<std::vector<uint32_t>> blockList;
std::vector<std::vector<double>> blockDistance;
std::vector<uint32_t> imageBlocksBest;
std::array<uint8_t, 18> tgaHeader = tgaHeaderFor(0, 0);

static void setTgaSize(uint32_t width, uint32_t height)
{
    tgaHeader = tgaHeaderFor(width, height);
}

static void fixGeometry()
{
    imageSizeX = pictureSizeX;
    nrOfBlocksTotal = nrOfTableSlots;
    imageSizeY = pictureRowsOf(imageMode);
    nrOfCellsImage = screenCellsOf(imageMode);
    nrOfBlocksNew = newCharactersOf(imageMode);
    if (imageMode == imageFs) {
        nrOfFixedBlocks = ditherMode == bayer8 ? 16 : 2;
    } else {
        nrOfFixedBlocks = 0;
    }
    setTgaSize(imageSizeX, imageSizeY);
    imageSizePixels = imageSizeX * imageSizeY;
}

void sizeEncoderState()
{
    fixGeometry();
    imageIn.assign(imageSizePixels, 0);
    imageOut.assign(imageSizePixels, 0);
    // In ws this makes 128 + 576 = 704 entries, with the first character at index 576.
    blockData.assign(nrOfBlocksTotal + nrOfCellsImage, Block{});
    blockDataDithered.assign(nrOfBlocksTotal, Block{});
    // A block's sum is at most 64 * 255 = 16320, which fits 16 bits.
    blockSums.assign(nrOfBlocksTotal + nrOfCellsImage, 0);
    imageBlocksBest.assign(nrOfCellsImage, 0);
    // One row per cell, with a column for each cell and character: 576 rows of 704 doubles in ws.
    blockDistance.assign(nrOfCellsImage, std::vector<double>(nrOfCellsImage + nrOfBlocksTotal, 0.0));
    blockList.clear();
}
