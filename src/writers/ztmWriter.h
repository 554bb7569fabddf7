// The ZTM stream: frame records appended one per frame, each a screen map of
// character codes plus the bitmaps of the frame's new characters.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "state/state.h"

using CharacterBitmap = std::array<uint8_t, 8>;

// Row bytes of a one-bit Block, bit 7 the leftmost pixel, 1 for black.
CharacterBitmap characterBitmap(const Block& block, bool inverted);

// The screen code naming set position `position` in frame counter `frame`.
uint8_t characterCode(uint32_t position, uint32_t frame);

// The record of frame counter `frame`, as binWrite appends it.
std::vector<uint8_t> ztmRecord(uint32_t frame);

// Appends the record of frame counter `frame` to fileNameOut.
// Returns 0 when written, 1 when the file cannot be opened or written; a
// record torn by a write error is cut off again where the file allows it.
int binWrite(uint32_t frame);
