/*
 * Runs the encoder one frame at a time over the process-wide state. startEncoderRun() prepares the
 * containers, and decideFrame() then calls the stages in a fixed order, as they hand their results
 * on through that state. encodeFrameRecord() returns the record to the caller, while encodeFrame()
 * writes a record or a picture, depending on outputMode.
 */
#include "run/encoderRun.h"

#include "blocks/blocks.h"
#include "dither/dither.h"
#include "optimiser/distance.h"
#include "optimiser/kMeans.h"
#include "state/state.h"
#include "writers/tgaWriter.h"
#include "writers/ztmWriter.h"

bool settingsInRange(const EncoderSettings& settings)
{
    // The range test on dither relies on the enum values running from bayer8 to simple without a
    // gap.
    return (settings.output == outputZtm || settings.output == outputSeq) &&
           (settings.image == imageFs || settings.image == imageWs) && settings.dither >= bayer8 &&
           settings.dither <= simple && settings.threads >= minThreads && settings.threads <= maxThreads &&
           settings.loops >= minKMeanLoops && settings.loops <= maxKMeanLoops;
}

void startEncoderRun()
{
    // Sizing zero-fills the containers, so it must come before the fixed characters are laid in.
    sizeEncoderState();
    if (imageMode == imageWs) {
        initBlocks_16_9();
    }
}

void startEncoderRun(const EncoderSettings& settings)
{
    outputMode = settings.output;
    imageMode = settings.image;
    ditherMode = settings.dither;
    nrOfThreads = settings.threads;
    workersOnCallingThread = settings.workersOnCallingThread;
    nrOfKMeanLoops = settings.loops;
    startImage = 0;
    nrOfImagesToRender = 0;
    fileNameIn.clear();
    fileNameOut = settings.target;
    startEncoderRun();
}

void decideFrame(uint32_t frame)
{
    createBlockData();
    createDistanceMatrixImage();
    reUseOldBlocks();
    createDistanceMatrixOld();
    chooseKMeansPlusPlus(frame);
    createImageBlocksBest();
}

std::vector<uint8_t> encodeFrameRecord(uint32_t frame)
{
    decideFrame(frame);
    createBlockDataDithered(ditherMode);
    return ztmRecord(frame);
}

bool encodeFrame(uint32_t frame)
{
    decideFrame(frame);
    if (outputMode == outputZtm) {
        createBlockDataDithered(ditherMode);
        return binWrite(frame) == 0;
    }
    reCreateImage();
    ditherImage(ditherMode);
    return tgaWriteSequence(frame) == 0;
}
