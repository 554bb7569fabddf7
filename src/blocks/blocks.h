// Moving pixels between frames and 8x8 blocks, and keeping the character set
// in bank order: bank b holds the characters made b frames earlier.
#pragma once

// Cuts imageIn into its cells, blockData entries 0 .. nrOfCellsImage - 1.
void createBlockData();

// Paints every cell of imageOut with the character imageBlocksBest names.
void reCreateImage();

// Writes the 32 fixed grey characters of ws at slots 24..31 of every bank.
void initBlocks_16_9();

// Ages the character set by one bank; the oldest characters are dropped.
void reUseOldBlocks();
