#include "writers/ztmWriter.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "writers/ztmLayout.h"

namespace {

void appendBitmap(std::vector<uint8_t>& record, uint32_t position, bool inverted)
{
    const CharacterBitmap bitmap = characterBitmap(blockDataDithered[position], inverted);
    record.insert(record.end(), bitmap.begin(), bitmap.end());
}

// Only ws record 0 carries it, a bitmap for every table slot.
void appendInitialCharacterSet(std::vector<uint8_t>& record)
{
    for (uint32_t p = 0; p < nrOfBlocksTotal; p++) {
        appendBitmap(record, p, slotShownInverse(p));
    }
}

void appendScreenMap(std::vector<uint8_t>& record, uint32_t frame)
{
    for (uint32_t n = 0; n < nrOfCellsImage; n++) {
        record.push_back(characterCode((imageBlocksBest[n] - nrOfCellsImage) & 0xFF, frame));
    }
}

void appendNewCharacters(std::vector<uint8_t>& record, uint32_t frame)
{
    for (uint32_t p = 0; p < nrOfBlocksNew; p++) {
        appendBitmap(record, p, slotShownInverse(firstSlotOfBank(frame)));
    }
}

}  // namespace

CharacterBitmap characterBitmap(const Block& block, bool inverted)
{
    CharacterBitmap bitmap{};
    for (uint32_t r = 0; r < 8; r++) {
        uint8_t byte = 0;
        for (uint32_t x = 0; x < 8; x++) {
            if (block[8 * r + x] != 255) {
                byte = static_cast<uint8_t>(byte | (0x80 >> x));
            }
        }
        bitmap[r] = inverted ? static_cast<uint8_t>(byte ^ 0xFF) : byte;
    }
    return bitmap;
}

uint8_t characterCode(uint32_t position, uint32_t frame)
{
    const uint32_t slot = position & 31;
    const uint32_t bank = position >> 5;
    // Fixed greys of ws never move; everything else sits in the table bank
    // of the frame that made it.
    const uint32_t tableSlot = imageMode == imageWs && slot > 23 ? position : firstSlotOfBank(frame - bank) | slot;
    return codeOfSlot(tableSlot);
}

std::vector<uint8_t> ztmRecord(uint32_t frame)
{
    std::vector<uint8_t> record;
    if (imageMode == imageWs && frame == 0) {
        appendInitialCharacterSet(record);
    }
    appendScreenMap(record, frame);
    appendNewCharacters(record, frame);
    return record;
}

int binWrite(uint32_t frame)
{
    const std::vector<uint8_t> record = ztmRecord(frame);

    std::error_code noSize;
    const std::uintmax_t sizeBefore = std::filesystem::file_size(fileNameOut, noSize);
    std::ofstream out(fileNameOut, std::ios::binary | std::ios::app);
    if (!out.is_open()) {
        return 1;
    }
    out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    out.close();
    if (out.fail()) {
        // Readers step through the stream by fixed record sizes: cut off the
        // torn record so that the records before it stay a valid stream.
        if (!noSize) {
            std::error_code ignored;
            std::filesystem::resize_file(fileNameOut, sizeBefore, ignored);
        }
        return 1;
    }
    return 0;
}
