/*
 * Plays stream records through the shared character table and keeps the next frame number, so
 * playNext() is simply playAt() with that number filled in.
 */
#include "reader/recordPlayer.h"

#include "reader/streamReader.h"

RecordPlayer::RecordPlayer(int32_t image)
{
    setStreamMode(image);
    startCharacterTable();
    picture_.assign(pictureSizePixels, 0x00);
}

const std::vector<uint8_t>& RecordPlayer::playNext(const uint8_t* record)
{
    return playAt(nextFrame_, record);
}

const std::vector<uint8_t>& RecordPlayer::playAt(uint32_t frame, const uint8_t* record)
{
    decodeRecord(frame, record, picture_);
    nextFrame_ = frame + 1;
    return picture_;
}
