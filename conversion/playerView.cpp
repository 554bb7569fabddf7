#include "playerView.h"

#include "encoderFeed.h"

PlayerView::PlayerView(int32_t image, bool stream)
{
    if (stream) {
        player_.emplace(image);
    }
}

const std::vector<uint8_t>& PlayerView::pictureOf(const EncoderFeed& feed)
{
    if (!player_) {
        return feed.lastPicture();
    }
    // The record's bytes are those written to the stream.
    return player_->playNext(feed.lastRecord().data());
}
