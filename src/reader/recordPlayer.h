// What a ZX81 player shows for a stream: its records played in order from
// the first, each drawn through the reader's character table. The table is
// the process's one, so a player started later takes it over.
#pragma once

#include <cstdint>
#include <vector>

class RecordPlayer {
public:
    // Sets the reader to the image mode (imageMode_e) and starts the table.
    explicit RecordPlayer(int32_t image);

    // Plays the next record, recordSize(image, frame) bytes, and returns the
    // picture (pictureSizePixels bytes, 0x00 black, 0xFF white).
    const std::vector<uint8_t>& playNext(const uint8_t* record);

    // Plays record `frame` on the table as it stands: the caller has put it
    // back as it was after frame - 1, or plays from 0 in order.
    const std::vector<uint8_t>& playAt(uint32_t frame, const uint8_t* record);

    const std::vector<uint8_t>& picture() const { return picture_; }

private:
    std::vector<uint8_t> picture_;
    uint32_t nextFrame_ = 0;
};
