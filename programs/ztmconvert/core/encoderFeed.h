// Hands pictures to the encoder one at a time: sets its settings, sizes its
// state and runs its per-frame steps, exactly as ztmencode does for a frame
// read from a raw file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/state.h"

struct EncoderSettings {
    int32_t output = outputZtm;
    int32_t image = imageWs;
    ditherMode_e dither = bayer8;
    uint32_t threads = 1;
    uint32_t loops = 5;
    // The beginning of the picture names; unused for a ZTM stream, whose
    // records the caller writes.
    std::string target;
};

class EncoderFeed {
public:
    explicit EncoderFeed(const EncoderSettings& settings);
    EncoderFeed(const EncoderFeed&) = delete;
    EncoderFeed& operator=(const EncoderFeed&) = delete;

    uint32_t pictureWidth() const;
    uint32_t pictureHeight() const;

    // Encodes one picture of pictureWidth() x pictureHeight() bytes: makes
    // its ZTM record, or writes its TGA picture. False when the picture
    // could not be written.
    bool encode(const uint8_t* picture);

    uint32_t framesEncoded() const { return framesEncoded_; }
    // With TGA pictures: the picture last written, top row first.
    const std::vector<uint8_t>& lastPicture() const;
    // With a ZTM stream: the record of the last picture, exactly as
    // ztmencode appends it.
    const std::vector<uint8_t>& lastRecord() const { return record_; }
    // The file the last encode() wrote or failed to write.
    std::string lastOutputName() const;

private:
    uint32_t framesEncoded_ = 0;
    std::vector<uint8_t> record_;
};
