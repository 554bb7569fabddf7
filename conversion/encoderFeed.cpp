#include "encoderFeed.h"

#include <algorithm>

#include "run/encoderRun.h"
#include "writers/tgaWriter.h"

// The encoder keeps its state in process-wide settings and containers; one
// feed at a time owns them.
EncoderFeed::EncoderFeed(const EncoderSettings& settings)
{
    // One thread: no need to start one per distance builder, seven times a
    // frame; more keep ztmencode's workers.
    EncoderSettings run = settings;
    run.workersOnCallingThread = settings.threads == 1;
    startEncoderRun(run);
}

uint32_t EncoderFeed::pictureWidth() const
{
    return imageSizeX;
}

uint32_t EncoderFeed::pictureHeight() const
{
    return imageSizeY;
}

uint32_t EncoderFeed::fixedBlocks() const
{
    return nrOfFixedBlocks;
}

bool EncoderFeed::encode(const uint8_t* picture)
{
    std::copy(picture, picture + imageSizePixels, imageIn.begin());
    if (outputMode == outputZtm) {
        // The stream goes through one open file the caller keeps, so that a
        // pipe or device gets it whole and a renamed-away file is noticed.
        record_ = encodeFrameRecord(framesEncoded_);
    } else if (!encodeFrame(framesEncoded_)) {
        return false;
    }
    framesEncoded_++;
    return true;
}

FrameDecisions EncoderFeed::decide(const uint8_t* picture)
{
    std::copy(picture, picture + imageSizePixels, imageIn.begin());
    decideFrame(framesEncoded_);
    return frameDecisions(framesEncoded_++);
}

const std::vector<uint8_t>& EncoderFeed::lastPicture() const
{
    return imageOut;
}

std::string EncoderFeed::lastOutputName() const
{
    return outputMode == outputZtm ? fileNameOut : tgaFileName(framesEncoded_);
}
