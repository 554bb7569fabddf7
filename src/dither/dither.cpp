/*
 * Reduces greyscale to black and white by comparing each pixel with a threshold chosen by its
 * position, or with a fixed midpoint. ditherImage overwrites the output frame, while
 * createBlockDataDithered leaves the greyscale characters as they are and fills a separate array.
 */
#include "dither/dither.h"

// Transposed, scaled 8x8 Bayer matrix.
const uint8_t ditherMatrix8[8][8] = {
    {0, 191, 47, 239, 11, 203, 59, 251},  {127, 63, 175, 111, 139, 75, 187, 123},
    {31, 223, 15, 207, 43, 235, 27, 219}, {159, 95, 143, 79, 171, 107, 155, 91},
    {7, 199, 55, 247, 3, 195, 51, 243},   {135, 71, 183, 119, 131, 67, 179, 115},
    {39, 231, 23, 215, 35, 227, 19, 211}, {167, 103, 151, 87, 163, 99, 147, 83},
};

const uint8_t ditherMatrix4[4][4] = {
    {0, 127, 31, 159},
    {191, 63, 223, 95},
    {47, 175, 15, 143},
    {239, 111, 207, 79},
};

namespace {

// The comparison is strict and the largest matrix entry is 251, so 0 stays black and 255 stays
// white at every position. Dithering a finished frame again therefore changes nothing.
uint8_t threshold(uint8_t value, uint8_t limit)
{
    return value > limit ? 0xFF : 0x00;
}

// 127 turns black, 128 turns white.
uint8_t cutInHalf(uint8_t value)
{
    return value >= 128 ? 0xFF : 0x00;
}

}  // namespace

void ditherImage(ditherMode_e mode)
{
    for (uint32_t r = 0; r < imageSizeY; r++) {
        uint8_t* row = &imageOut[r * imageSizeX];
        for (uint32_t c = 0; c < imageSizeX; c++) {
            if (mode == bayer8) {
                row[c] = threshold(row[c], ditherMatrix8[r % 8][c % 8]);
            } else if (mode == bayer4) {
                row[c] = threshold(row[c], ditherMatrix4[r % 4][c % 4]);
            } else {
                // Any mode other than the two Bayer ones ends up here.
                row[c] = cutInHalf(row[c]);
            }
        }
    }
}

// Under bayer4, pixel y = 5, x = 6 is compared with ditherMatrix4[2][2], which is 15; ditherImage
// would use matrix row 1 for frame row 5.
void createBlockDataDithered(ditherMode_e mode)
{
    for (uint32_t p = 0; p < nrOfBlocksTotal; p++) {
        const Block& source = blockData[nrOfCellsImage + p];
        Block& target = blockDataDithered[p];
        for (uint32_t y = 0; y < 8; y++) {
            for (uint32_t x = 0; x < 8; x++) {
                const uint8_t v = source[8 * y + x];
                if (mode == bayer8) {
                    // Cells start at multiples of 8, so this is the same threshold ditherImage
                    // applies to that pixel in whichever cell the character is shown.
                    target[8 * y + x] = threshold(v, ditherMatrix8[y][x]);
                } else if (mode == bayer4) {
                    // Each matrix row serves two character rows: the stream's
                    // characters carry a vertically stretched pattern.
                    target[8 * y + x] = threshold(v, ditherMatrix4[y / 2][x % 4]);
                } else {
                    target[8 * y + x] = cutInHalf(v);
                }
            }
        }
    }
}
