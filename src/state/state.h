// Process-wide encoder state: settings, frame geometry and the containers the
// stages hand their results through. Sized once by sizeEncoderState().
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "state/settingWords.h"

// One 8x8 tile, row by row from the top: pixel (y, x) is element 8 * y + x.
using Block = std::array<uint8_t, 64>;


// Settings, written by the command line.
extern int32_t outputMode;
extern int32_t imageMode;
extern ditherMode_e ditherMode;
extern uint32_t nrOfThreads;
// The distance builders' row ranges run one after another on the calling
// thread instead of on threads started per call: the same matrices, without
// the thread starts. ztmencode keeps its workers; ztmconvert at one thread
// sets it.
extern bool workersOnCallingThread;
extern uint32_t nrOfKMeanLoops;
extern uint32_t startImage;
extern uint32_t nrOfImagesToRender;
extern std::string fileNameIn;
extern std::string fileNameOut;

// Geometry, fixed by sizeEncoderState().
extern uint32_t imageSizeX;
extern uint32_t imageSizeY;
extern uint32_t imageSizePixels;
extern uint32_t nrOfCellsImage;
extern uint32_t nrOfBlocksTotal;
extern uint32_t nrOfBlocksNew;
extern uint32_t nrOfFixedBlocks;

// Containers.
extern std::vector<uint8_t> imageIn;
extern std::vector<uint8_t> imageOut;
extern std::vector<Block> blockData;          // cells, then the 128 characters
extern std::vector<Block> blockDataDithered;  // the characters at one bit per pixel
// The byte sum of each blockData entry, for the distance kernels; the
// distance builders bring the entries they read up to date first.
extern std::vector<uint16_t> blockSums;
extern std::vector<std::vector<uint32_t>> blockList;
extern std::vector<std::vector<double>> blockDistance;
extern std::vector<uint32_t> imageBlocksBest;
extern std::array<uint8_t, 18> tgaHeader;

// Fixes the geometry for imageMode/ditherMode and sizes every container,
// zero-filled, so every character starts black.
void sizeEncoderState();
