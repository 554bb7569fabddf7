// The picture a ZX81 player shows for each frame just encoded: read back
// from the ZTM stream's new record the way a player reads it, or, with TGA
// pictures, the picture just written.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

class EncoderFeed;

class PlayerView {
public:
    // `stream`: the ZTM stream being written, "" for TGA pictures.
    PlayerView(int32_t image, const std::string& stream);

    // The picture of frame `frame`, which the feed has just encoded; frames
    // come in order from 0. Throws ConvertError when the record cannot be read.
    const std::vector<uint8_t>& pictureOf(uint32_t frame, const EncoderFeed& feed);

private:
    std::string streamName_;
    std::ifstream stream_;
    std::vector<uint8_t> record_;
    std::vector<uint8_t> picture_;
};
