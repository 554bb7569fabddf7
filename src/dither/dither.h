// Reduction of greyscale pixels to one bit (0x00 black, 0xFF white).
#pragma once

#include <cstdint>

#include "state/state.h"

extern const uint8_t ditherMatrix8[8][8];
extern const uint8_t ditherMatrix4[4][4];

// Dithers imageOut in place; the matrix is tiled from the top-left pixel.
void ditherImage(ditherMode_e mode);

// Dithers the 128 characters of blockData into blockDataDithered.
void createBlockDataDithered(ditherMode_e mode);
