// Reads a ZTM stream the way a player on the ZX81 does: a 128-slot character
// table that each frame record updates before its screen map is shown.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Same values as the encoder's -i words give.
enum streamMode_e : int32_t { streamFs = 1, streamWs = 2 };

constexpr uint32_t nrOfTableSlots = 128;
constexpr uint32_t nrOfSlotsPerBank = 32;
constexpr uint32_t initialSetSize = nrOfTableSlots * 8;
constexpr uint32_t pictureSizeX = 256;
constexpr uint32_t nrOfCellsPerRow = pictureSizeX / 8;

// One character bitmap: a byte per pixel row from the top, bit 7 leftmost,
// a set bit shown black.
using CharacterRows = std::array<uint8_t, 8>;

// Geometry of the stream's image mode, fixed by setStreamMode().
extern int32_t streamMode;
extern uint32_t nrOfScreenCells;    // 576 ws, 768 fs
extern uint32_t nrOfNewCharacters;  // 24 ws, 32 fs
extern uint32_t pictureSizeY;       // 144 ws, 192 fs
extern uint32_t pictureSizePixels;

// The whole stream, its frame count once checkStream() accepted it, and the
// reader's character table.
extern std::vector<uint8_t> streamBytes;
extern uint32_t nrOfStreamFrames;
extern std::array<CharacterRows, nrOfTableSlots> characterTable;

void setStreamMode(int32_t mode);
const char* streamModeName(int32_t mode);

// Bytes of frame record `frame` (ws record 0 includes the initial set).
uint64_t recordSize(int32_t mode, uint32_t frame);

// Number of whole frames a stream of `size` bytes holds in `mode`, 0 when the
// size does not fit that mode.
uint64_t framesThatFit(int32_t mode, uint64_t size);

// Loads the file into streamBytes. Returns "" or the error line.
std::string readStreamFile(const std::string& path);

// Checks the size against the mode and every screen code, sets
// nrOfStreamFrames. Returns "" for a well-formed stream, else the error line
// (without the file name).
std::string checkStream();

// The table before the first record: every slot shows black. In ws the
// initial character set then fills all 128 slots.
void startCharacterTable();

// Code to table slot: c <= 63 names slot c, c >= 128 names slot c - 64.
// Illegal codes still land inside the table, so a reader never leaves it.
uint32_t tableSlotOf(uint8_t code);
bool isInverse(uint8_t code);
bool isLegalCode(uint8_t code);

// Stores record `frame`'s new characters, then draws its screen map into
// `picture` (pictureSizePixels bytes, top row first, 0x00 black, 0xFF white).
// Frames must come in order from 0 after startCharacterTable(). Returns false,
// touching nothing, for a frame outside the stream checkStream() accepted.
bool decodeFrame(uint32_t frame, std::vector<uint8_t>& picture);
