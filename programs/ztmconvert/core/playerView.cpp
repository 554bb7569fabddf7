/*
 * Returns what a player shows for a frame: with a stream the record is decoded into picture_,
 * otherwise the encoder's last TGA picture is passed on.
 */
#include "playerView.h"

#include "encoderFeed.h"
#include "reader/streamReader.h"

PlayerView::PlayerView(int32_t image, bool stream) : stream_(stream)
{
    if (stream_) {
        setStreamMode(image);
        startCharacterTable();
    }
}

const std::vector<uint8_t>& PlayerView::pictureOf(uint32_t frame, const EncoderFeed& feed)
{
    if (!stream_) {
        return feed.lastPicture();
    }
    // The record's bytes are those written to the stream.
    decodeRecord(frame, feed.lastRecord().data(), picture_);
    return picture_;
}
