// The picture a ZX81 player shows for each frame just encoded: the stream's
// new record decoded the way a player reads it, or, with TGA pictures, the
// picture just written.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "reader/recordPlayer.h"

class EncoderFeed;

class PlayerView {
public:
    // `stream`: whether the feed makes ZTM records (false for TGA pictures).
    PlayerView(int32_t image, bool stream);

    // The picture of the frame the feed has just encoded; frames come in
    // order from 0.
    const std::vector<uint8_t>& pictureOf(const EncoderFeed& feed);

private:
    std::optional<RecordPlayer> player_;  // with ZTM records
};
