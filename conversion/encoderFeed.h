// Hands pictures to the encoder one at a time: sets its settings, sizes its
// state and runs its per-frame steps, exactly as ztmencode does for a frame
// read from a raw file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/encoderRun.h"
#include "state/state.h"

class EncoderFeed {
public:
    // Starts the run: with one thread, the distance builders work on the
    // calling thread.
    explicit EncoderFeed(const EncoderSettings& settings);
    EncoderFeed(const EncoderFeed&) = delete;
    EncoderFeed& operator=(const EncoderFeed&) = delete;

    uint32_t pictureWidth() const;
    uint32_t pictureHeight() const;
    // The fixed greys of the run's character set, which its dither sets in fs.
    uint32_t fixedBlocks() const;

    // Encodes one picture of pictureWidth() x pictureHeight() bytes: makes
    // its ZTM record, or writes its TGA picture. False when the picture
    // could not be written.
    bool encode(const uint8_t* picture);

    // The encoder's decisions for one picture, without its record: the
    // record for any dither comes from them (recordOf).
    FrameDecisions decide(const uint8_t* picture);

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
