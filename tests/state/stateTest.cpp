/*
 * Checks how the encoder's global state is sized for each of the six pairs of picture mode and
 * dither. Every case writes the two mode globals first, since sizeEncoderState takes its settings
 * from them, and then compares the derived counts, the container sizes and the TGA header with the
 * expected row.
 */
#include <gtest/gtest.h>

#include "support/testSupport.h"

namespace {

struct Geometry {
    int32_t image;
    ditherMode_e dither;
    uint32_t sizeY, cells, blocksNew, fixedBlocks;
    uint8_t heightLow, heightHigh;
};

class StateSizing : public ::testing::TestWithParam<Geometry> {};

TEST_P(StateSizing, GeometryAndContainersFollowTheMode)
{
    const Geometry g = GetParam();
    imageMode = g.image;
    ditherMode = g.dither;
    sizeEncoderState();
    EXPECT_EQ(imageSizeX, 256u);
    EXPECT_EQ(imageSizeY, g.sizeY);
    EXPECT_EQ(imageSizePixels, 256u * g.sizeY);
    // A cell is 8 by 8 pixels and a row holds 32, so 192 lines give 24 * 32 = 768 cells and 144
    // lines give 576.
    EXPECT_EQ(nrOfCellsImage, g.cells);
    EXPECT_EQ(nrOfBlocksTotal, 128u);
    EXPECT_EQ(nrOfBlocksNew, g.blocksNew);
    EXPECT_EQ(nrOfFixedBlocks, g.fixedBlocks);
    EXPECT_EQ(imageIn.size(), imageSizePixels);
    EXPECT_EQ(imageOut.size(), imageSizePixels);
    EXPECT_EQ(blockData.size(), g.cells + 128);
    EXPECT_EQ(blockDataDithered.size(), 128u);
    EXPECT_EQ(blockSums, std::vector<uint16_t>(g.cells + 128, 0));
    EXPECT_EQ(imageBlocksBest.size(), g.cells);
    ASSERT_EQ(blockDistance.size(), g.cells);
    for (const auto& row : blockDistance) {
        ASSERT_EQ(row.size(), g.cells + 128);
    }
    for (const Block& block : blockData) {
        ASSERT_EQ(block, Block{});
    }
    // TGA stores sizes low byte first: 0, 1 is the width 256, and the height fits in its low byte
    // (192 is 0xC0). Type 3 is uncompressed grey at 8 bits per pixel.
    const std::array<uint8_t, 18> header = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, g.heightLow, g.heightHigh, 8, 0};
    EXPECT_EQ(tgaHeader, header);
}

INSTANTIATE_TEST_SUITE_P(Modes, StateSizing,
                         ::testing::Values(Geometry{imageFs, bayer8, 192, 768, 32, 16, 0xC0, 0},
                                           Geometry{imageFs, bayer4, 192, 768, 32, 2, 0xC0, 0},
                                           Geometry{imageFs, simple, 192, 768, 32, 2, 0xC0, 0},
                                           Geometry{imageWs, bayer8, 144, 576, 24, 0, 0x90, 0},
                                           Geometry{imageWs, bayer4, 144, 576, 24, 0, 0x90, 0},
                                           Geometry{imageWs, simple, 144, 576, 24, 0, 0x90, 0}));

}  // namespace
