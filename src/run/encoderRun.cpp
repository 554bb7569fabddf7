#include "run/encoderRun.h"

#include "blocks/blocks.h"
#include "dither/dither.h"
#include "optimiser/distance.h"
#include "optimiser/kMeans.h"
#include "state/state.h"
#include "writers/tgaWriter.h"
#include "writers/ztmWriter.h"

void startEncoderRun()
{
    sizeEncoderState();
    if (imageMode == imageWs) {
        initBlocks_16_9();
    }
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
