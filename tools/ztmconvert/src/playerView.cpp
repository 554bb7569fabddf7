/*
 * Supplies the preview's picture for each frame, either by decoding the record just added to the
 * stream or by passing on the encoder's last picture. Reading continues from where the previous
 * record ended, so no frame may be skipped or repeated.
 */
#include "playerView.h"

#include "encoderFeed.h"
#include "ffmpegObjects.h"
#include "streamReader.h"

PlayerView::PlayerView(int32_t image, const std::string& stream) : streamName_(stream)
{
    if (!stream.empty()) {
        stream_.open(stream, std::ios::binary);
        if (!stream_.is_open()) {
            throw ConvertError(stream, "cannot read the stream back for the preview");
        }
        setStreamMode(image);
        startCharacterTable();
    }
}

const std::vector<uint8_t>& PlayerView::pictureOf(uint32_t frame, const EncoderFeed& feed)
{
    if (streamName_.empty()) {
        return feed.lastPicture();
    }
    // The encoder has appended and closed the record; read just that much.
    record_.resize(recordSize(streamMode, frame));
    // Leftover end-of-file or fail bits would make the read return nothing, even after the file
    // has grown.
    stream_.clear();
    stream_.read(reinterpret_cast<char*>(record_.data()), static_cast<std::streamsize>(record_.size()));
    if (stream_.gcount() != static_cast<std::streamsize>(record_.size())) {
        throw ConvertError(streamName_, "cannot read the stream back for the preview");
    }
    decodeRecord(frame, record_.data(), picture_);
    return picture_;
}
