/*
 * Turns the picture in imageIn into one frame of output, with the stages passing results through
 * process-wide state. A start call sizes that state, then frames go through in order, since each
 * builds on the character set the last one left. Decisions are made on grey characters, and
 * dithering comes after them. So decisions can be copied out and made into records later, under
 * another dither.
 */
#include "run/encoderRun.h"

#include <algorithm>

#include "blocks/blocks.h"
#include "dither/dither.h"
#include "optimiser/distance.h"
#include "optimiser/kMeans.h"
#include "state/state.h"
#include "writers/tgaWriter.h"
#include "writers/ztmWriter.h"

bool settingsInRange(const EncoderSettings& settings)
{
    return (settings.output == outputZtm || settings.output == outputSeq) &&
           (settings.image == imageFs || settings.image == imageWs) && settings.dither >= bayer8 &&
           settings.dither <= simple && settings.threads >= minThreads && settings.threads <= maxThreads &&
           settings.loops >= minKMeanLoops && settings.loops <= maxKMeanLoops;
}

void startEncoderRun()
{
    // Sizing zero-fills the containers, so the fixed greys must be laid in after it.
    sizeEncoderState();
    if (imageMode == imageWs) {
        initBlocks_16_9();
    }
}

void startEncoderRun(const EncoderSettings& settings)
{
    // The geometry follows from imageMode and ditherMode, so both are set before the sizing below.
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

FrameDecisions frameDecisions(uint32_t frame)
{
    // ws frame 0 copies blockData 576 to 703, all 128 characters; later ws frames copy 24, fs
    // frames 32.
    const bool wholeSet = imageMode == imageWs && frame == 0;
    const uint32_t sent = wholeSet ? nrOfBlocksTotal : nrOfBlocksNew;
    FrameDecisions decisions;
    decisions.frame = frame;
    decisions.cellMap = imageBlocksBest;
    decisions.characters.assign(blockData.begin() + nrOfCellsImage, blockData.begin() + nrOfCellsImage + sent);
    return decisions;
}

std::vector<uint8_t> recordOf(const FrameDecisions& decisions, ditherMode_e dither)
{
    // The map holds blockData indices, offset by nrOfCellsImage, so the characters must go back to
    // that same offset before dithering.
    imageBlocksBest = decisions.cellMap;
    std::copy(decisions.characters.begin(), decisions.characters.end(), blockData.begin() + nrOfCellsImage);
    createBlockDataDithered(dither);
    return ztmRecord(decisions.frame);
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
