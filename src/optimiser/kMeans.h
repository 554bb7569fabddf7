// Per-frame choice of the new characters (farthest-point seeding, then
// k-means refinement) and of the character every cell shows.
#pragma once

#include <cstdint>

// Seeds and refines the new characters of frame counter `frame` and leaves
// the final assignment of cells to set positions in blockList.
void chooseKMeansPlusPlus(uint32_t frame);

// blockList: one list per set position p, holding only its own index N + p.
void blockListInitTotal();

// One mean update of the new characters (fixed blocks keep their grey).
void createMeanBlocks(uint32_t frame);

// imageBlocksBest from blockList.
void createImageBlocksBest();
