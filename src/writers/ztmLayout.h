// The ZTM stream's layout, as the writer makes it and a player reads it: the
// screen of 8x8 cells, the 128-slot character table in four banks, and the
// screen codes that name its slots.
#pragma once

#include <cstdint>

#include "state/settingWords.h"

constexpr uint32_t pictureSizeX = 256;
constexpr uint32_t nrOfCellsPerRow = pictureSizeX / 8;
constexpr uint32_t nrOfTableSlots = 128;
constexpr uint32_t nrOfSlotsPerBank = 32;
// ws record 0 opens with a bitmap for every slot.
constexpr uint32_t initialSetSize = nrOfTableSlots * 8;

// Per image mode (imageMode_e): cells on the screen, new characters in each
// record, and the picture's rows.
constexpr uint32_t screenCellsOf(int32_t mode)
{
    return mode == imageFs ? 768 : 576;
}
constexpr uint32_t newCharactersOf(int32_t mode)
{
    return mode == imageFs ? 32 : 24;
}
constexpr uint32_t pictureRowsOf(int32_t mode)
{
    return screenCellsOf(mode) / nrOfCellsPerRow * 8;
}

// Bytes of the initial set (ws record 0 only), and of every record besides.
constexpr uint64_t initialSetSizeOf(int32_t mode)
{
    return mode == imageFs ? 0 : initialSetSize;
}
constexpr uint64_t plainRecordSize(int32_t mode)
{
    return screenCellsOf(mode) + 8 * newCharactersOf(mode);
}

// Bytes of frame record `frame` (ws record 0 includes the initial set).
constexpr uint64_t recordSize(int32_t mode, uint32_t frame)
{
    return plainRecordSize(mode) + (frame == 0 ? initialSetSizeOf(mode) : 0);
}

// Number of whole frames a stream of `size` bytes holds in `mode`, 0 when the
// size does not fit that mode.
constexpr uint64_t framesThatFit(int32_t mode, uint64_t size)
{
    const uint64_t initial = initialSetSizeOf(mode);
    if (size <= initial || (size - initial) % plainRecordSize(mode) != 0) {
        return 0;
    }
    return (size - initial) / plainRecordSize(mode);
}

// The new characters of record `frame` fill the bank from this slot on.
constexpr uint32_t firstSlotOfBank(uint32_t frame)
{
    return nrOfSlotsPerBank * (frame % 4);
}

// Slots 64..127 are only ever named by inverse codes, so their bitmaps are
// stored inverted.
constexpr bool slotShownInverse(uint32_t slot)
{
    return slot >= 64;
}

// Code to table slot and back: c <= 63 names slot c, c >= 128 names slot
// c - 64. Illegal codes (bit 6 set) still land inside the table, so a reader
// never leaves it.
constexpr uint32_t tableSlotOf(uint8_t code)
{
    return (code & 63u) | ((code & 128u) >> 1);
}
constexpr uint8_t codeOfSlot(uint32_t slot)
{
    return static_cast<uint8_t>(slot <= 63 ? slot : (slot & 63) + 128);
}
constexpr bool isInverse(uint8_t code)
{
    return (code & 128u) != 0;
}
constexpr bool isLegalCode(uint8_t code)
{
    return (code & 64u) == 0;
}
