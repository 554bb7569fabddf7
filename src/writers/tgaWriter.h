// One uncompressed 8-bit greyscale TGA file per encoded frame.
#pragma once

#include <cstdint>
#include <string>

// fileNameOut, the frame counter with at least six digits, ".tga".
std::string tgaFileName(uint32_t frame);

// Writes imageOut, bottom row first, to the file of frame counter `frame`.
// Returns 0 when written, 1 when the file cannot be opened or written; a
// picture torn by a write error is removed.
int tgaWriteSequence(uint32_t frame);
