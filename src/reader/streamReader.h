// Reads a ZTM stream the way a player on the ZX81 does: a 128-slot character
// table that each frame record updates before its screen map is shown.
//
// Records have a fixed size, so everything works record by record: a player
// or a live preview hands over one record at a time (recordPlayer.h), and a
// stream file is read in passes through a buffer of one record, in constant
// memory (streamCheck.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "state/settingWords.h"
#include "writers/ztmLayout.h"

// One character bitmap: a byte per pixel row from the top, bit 7 leftmost,
// a set bit shown black.
using CharacterRows = std::array<uint8_t, 8>;

// Geometry of the stream's image mode (imageMode_e), fixed by setStreamMode().
extern int32_t streamMode;
extern uint32_t nrOfScreenCells;    // 576 ws, 768 fs
extern uint32_t nrOfNewCharacters;  // 24 ws, 32 fs
extern uint32_t pictureSizeY;       // 144 ws, 192 fs
extern uint32_t pictureSizePixels;

// The reader's character table, one per process.
extern std::array<CharacterRows, nrOfTableSlots> characterTable;

void setStreamMode(int32_t mode);
const char* streamModeName(int32_t mode);

// ---- One record at a time ----
// `record` points at the recordSize(streamMode, frame) bytes of record
// `frame`, and nothing past them is read.

// The table before the first record: every slot shows black.
void startCharacterTable();

// Checks record `frame`'s screen codes (the initial set and the new
// characters are bitmaps, any byte goes). Returns "" or the error line for
// the first illegal code.
std::string checkRecord(uint32_t frame, const uint8_t* record);

// In ws, record 0's initial set first fills all 128 slots. Then the record's
// new characters go into their bank, and its screen map is drawn into
// `picture` (pictureSizePixels bytes, top row first, 0x00 black, 0xFF
// white). Records must come in order from 0 after startCharacterTable().
// Codes are not checked here: illegal ones still name a slot of the table.
void decodeRecord(uint32_t frame, const uint8_t* record, std::vector<uint8_t>& picture);
