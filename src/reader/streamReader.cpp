/*
 * Turns stream records into pictures: a record's bitmaps go into characterTable, and each screen
 * code then picks a slot to draw as 8 x 8 pixels. Slots keep their bitmaps from record to record,
 * so the result of decodeRecord() depends on the calls before it. setStreamMode() has to run
 * first, since the cell, character and picture sizes are 0 until then.
 */
#include "reader/streamReader.h"

#include <algorithm>
#include <string>

int32_t streamMode = imageWs;
uint32_t nrOfScreenCells = 0;
uint32_t nrOfNewCharacters = 0;
uint32_t pictureSizeY = 0;
uint32_t pictureSizePixels = 0;

std::array<CharacterRows, nrOfTableSlots> characterTable{};

namespace {

// Where the screen map starts inside record `frame`.
uint64_t screenOffset(uint32_t frame)
{
    return frame == 0 ? initialSetSizeOf(streamMode) : 0;
}

std::string illegalCode(uint8_t code, uint32_t frame, uint32_t cell)
{
    return "illegal code " + std::to_string(code) + " in frame " + std::to_string(frame) + ", cell " +
           std::to_string(cell) + " (row " + std::to_string(cell / nrOfCellsPerRow) + ", column " +
           std::to_string(cell % nrOfCellsPerRow) + ")";
}

void loadInitialSet(const uint8_t* set)
{
    for (uint32_t t = 0; t < nrOfTableSlots; t++) {
        std::copy_n(set + 8 * t, 8, characterTable[t].begin());
    }
}

void storeNewCharacters(uint32_t frame, const uint8_t* bitmaps)
{
    const uint32_t firstSlot = firstSlotOfBank(frame);
    for (uint32_t k = 0; k < nrOfNewCharacters; k++) {
        std::copy_n(bitmaps + 8 * k, 8, characterTable[firstSlot + k].begin());
    }
}

void drawCell(uint32_t cell, uint8_t code, std::vector<uint8_t>& picture)
{
    const CharacterRows& rows = characterTable[tableSlotOf(code)];
    // The XOR swaps black and white for inverse codes: a row of 0xF0 becomes 0x0F, shown as four
    // white pixels and then four black ones.
    const uint8_t inverse = isInverse(code) ? 0xFF : 0x00;
    const uint32_t left = 8 * (cell % nrOfCellsPerRow);
    const uint32_t top = 8 * (cell / nrOfCellsPerRow);
    for (uint32_t y = 0; y < 8; y++) {
        const uint8_t shown = rows[y] ^ inverse;
        // Cell 33, with 32 cells to a row, has left 8 and top 8, so its first pixel is 8 * 256 + 8
        // = 2056.
        uint8_t* row = &picture[(top + y) * pictureSizeX + left];
        for (uint32_t x = 0; x < 8; x++) {
            row[x] = (shown >> (7 - x)) & 1 ? 0x00 : 0xFF;
        }
    }
}

}  // namespace

void setStreamMode(int32_t mode)
{
    // Any value other than imageFs selects ws, so the sizes below always belong to a real mode.
    streamMode = mode == imageFs ? imageFs : imageWs;
    nrOfScreenCells = screenCellsOf(streamMode);
    nrOfNewCharacters = newCharactersOf(streamMode);
    pictureSizeY = pictureRowsOf(streamMode);
    pictureSizePixels = pictureSizeX * pictureSizeY;
}

const char* streamModeName(int32_t mode)
{
    return modeWordOf(mode == imageFs ? imageFs : imageWs, imageModeWords);
}

void startCharacterTable()
{
    // An inverse slot shows black with its bits clear.
    for (uint32_t t = 0; t < nrOfTableSlots; t++) {
        characterTable[t].fill(slotShownInverse(t) ? 0x00 : 0xFF);
    }
}

std::string checkRecord(uint32_t frame, const uint8_t* record)
{
    const uint8_t* screen = record + screenOffset(frame);
    for (uint32_t cell = 0; cell < nrOfScreenCells; cell++) {
        if (!isLegalCode(screen[cell])) {
            return illegalCode(screen[cell], frame, cell);
        }
    }
    return "";
}

void decodeRecord(uint32_t frame, const uint8_t* record, std::vector<uint8_t>& picture)
{
    if (frame == 0 && streamMode == imageWs) {
        loadInitialSet(record);
    }
    const uint8_t* screen = record + screenOffset(frame);
    // The new characters follow the screen map in the record but are stored before drawing,
    // because that same map may already use them.
    storeNewCharacters(frame, screen + nrOfScreenCells);
    picture.assign(pictureSizePixels, 0x00);
    for (uint32_t cell = 0; cell < nrOfScreenCells; cell++) {
        drawCell(cell, screen[cell], picture);
    }
}

