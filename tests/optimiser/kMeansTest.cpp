#include <gtest/gtest.h>

#include <vector>

#include "optimiser/distance.h"
#include "optimiser/kMeans.h"
#include "support/testSupport.h"

namespace {

Block uniform(uint8_t level)
{
    Block block;
    block.fill(level);
    return block;
}

Block& character(uint32_t position)
{
    return blockData[nrOfCellsImage + position];
}

std::vector<uint32_t> countingFrom(uint32_t first, uint32_t count)
{
    std::vector<uint32_t> values;
    for (uint32_t k = 0; k < count; k++) {
        values.push_back(first + k);
    }
    return values;
}

// ---- seeding, on hand-filled distances ----
//
// With one refinement loop and black previous pixels, each new character ends
// as the per-pixel half of its seed cell. The cells carry their number in
// bytes 0 and 1 (doubled so that halving keeps it) and 200 in byte 2, so the
// seed can be read back from the character.

void tagCells()
{
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        Block block{};
        block[0] = static_cast<uint8_t>(2 * (c % 100));
        block[1] = static_cast<uint8_t>(2 * (c / 100));
        block[2] = 200;
        blockData[c] = block;
    }
}

uint32_t seedAt(uint32_t position)
{
    const Block& seeded = character(position);
    EXPECT_EQ(seeded[2], 100) << "set position " << position << " is no blend of black and one cell";
    return seeded[1] * 100u + seeded[0];
}

void setCellDistances(double offDiagonal)
{
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        for (uint32_t j = 0; j < nrOfCellsImage; j++) {
            blockDistance[i][j] = i == j ? 0.0 : offDiagonal;
        }
    }
}

void setOldDistances(double value)
{
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        for (uint32_t p = nrOfBlocksNew; p < nrOfBlocksTotal; p++) {
            blockDistance[i][nrOfCellsImage + p] = value;
        }
    }
}

void setCellToEveryCell(uint32_t cell, double value)
{
    for (uint32_t j = 0; j < nrOfCellsImage; j++) {
        if (j != cell) {
            blockDistance[cell][j] = value;
            blockDistance[j][cell] = value;
        }
    }
}

// Every cell 0 apart from every other one.
void identicalCells()
{
    setCellDistances(0.0);
    setOldDistances(5.0);
}

// Cells 30 apart, 10 from every old character; cell 0 equals old character 40.
void cellEqualToOldCharacter()
{
    setCellDistances(30.0);
    setOldDistances(10.0);
    blockDistance[0][nrOfCellsImage + 40] = 0.0;
}

// Cells 40 and 300 are equally far (50) from the old characters, the others 10.
void twoFarthestCells()
{
    setCellDistances(30.0);
    setOldDistances(10.0);
    for (uint32_t cell : {40u, 300u}) {
        for (uint32_t p = nrOfBlocksNew; p < nrOfBlocksTotal; p++) {
            blockDistance[cell][nrOfCellsImage + p] = 50.0;
        }
    }
}

// Graded: cell 9 is farthest from the old characters; then cells 0 and 5,
// far from the old ones but near cell 9, are 10 and 10.5 from the held set.
void nearSeedNineCells()
{
    setCellDistances(20.0);
    setOldDistances(8.0);
    for (uint32_t p = nrOfBlocksNew; p < nrOfBlocksTotal; p++) {
        blockDistance[0][nrOfCellsImage + p] = 30.0;
        blockDistance[5][nrOfCellsImage + p] = 30.0;
        blockDistance[9][nrOfCellsImage + p] = 40.0;
    }
    blockDistance[0][9] = blockDistance[9][0] = 10.0;
    blockDistance[5][9] = blockDistance[9][5] = 10.5;
}

// Cells 12 apart, but cells 3 and 9 are 13 from everything: beyond the 12.75
// cut, so both sum to 0.
void twoLonelyCells()
{
    setCellDistances(12.0);
    setCellToEveryCell(3, 13.0);
    setCellToEveryCell(9, 13.0);
    setOldDistances(100.0);
}

struct SeedCase {
    const char* name;
    int32_t image;
    ditherMode_e dither;
    uint32_t frame;
    void (*fill)();
    std::vector<uint32_t> seeds;  // expected seed cells from set position 0 on
};

class Seeding : public ::testing::TestWithParam<SeedCase> {};

TEST_P(Seeding, SeedCells)
{
    const SeedCase c = GetParam();
    setUpState(c.image, c.dither, 1, 1);
    tagCells();
    c.fill();
    chooseKMeansPlusPlus(c.frame);
    std::vector<uint32_t> seeds;
    for (uint32_t k = 0; k < c.seeds.size(); k++) {
        seeds.push_back(seedAt(k));
    }
    EXPECT_EQ(seeds, c.seeds);
}

// First ws frame: smallest sum of distances below 12.75, lowest cell on ties.
// Other frames: farthest from the old and already seeded characters, lowest
// cell on ties; a seeded cell is 0 from its own character, so once every cell
// is 0 the lowest cell, 0, is taken again and again.
INSTANTIATE_TEST_SUITE_P(
    Rules, Seeding,
    ::testing::Values(
        SeedCase{"identicalFirstWsFrame", imageWs, bayer8, 0, identicalCells, std::vector<uint32_t>(24, 0)},
        SeedCase{"identicalLaterWsFrame", imageWs, bayer8, 3, identicalCells, std::vector<uint32_t>(24, 0)},
        SeedCase{"identicalFsFrame", imageFs, bayer8, 1, identicalCells, std::vector<uint32_t>(32, 0)},
        SeedCase{"equalToOldLaterWsFrame", imageWs, bayer8, 1, cellEqualToOldCharacter, countingFrom(1, 24)},
        SeedCase{"equalToOldWsFrame4", imageWs, bayer4, 4, cellEqualToOldCharacter, countingFrom(1, 24)},
        SeedCase{"equalToOldFsFrame", imageFs, bayer4, 2, cellEqualToOldCharacter, countingFrom(1, 32)},
        // the first-frame sum does not look at the old characters
        SeedCase{"equalToOldFirstWsFrame", imageWs, bayer8, 0, cellEqualToOldCharacter, countingFrom(0, 24)},
        SeedCase{"farthestTieWsFrame", imageWs, simple, 1, twoFarthestCells,
                 [] {
                     std::vector<uint32_t> seeds = {40, 300};
                     const auto rest = countingFrom(0, 22);
                     seeds.insert(seeds.end(), rest.begin(), rest.end());
                     return seeds;
                 }()},
        SeedCase{"nearestOfOldAndSeeded", imageWs, bayer8, 2, nearSeedNineCells, {9, 5, 0, 1, 2, 3, 4, 6, 7, 8, 10}},
        SeedCase{"firstFrameSumTie", imageWs, bayer8, 0, twoLonelyCells, {3, 0, 9, 1, 2, 4}}),
    [](const ::testing::TestParamInfo<SeedCase>& info) { return std::string(info.param.name); });

// The 12.75 cut on real distances: every cell black except cell 0, whose
// bytes sum to 815 or 816 (distance 12.734375 or 12.75 to all others).
struct CutCase {
    uint32_t thirteens;  // bytes at 13, the rest at 12
    double distance;
    uint32_t seed;
};

class FirstFrameCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(FirstFrameCut, DistanceOf1275IsLeftOut)
{
    const CutCase c = GetParam();
    setUpState(imageWs, bayer8, 1, 1);
    Block lone = uniform(12);
    for (uint32_t k = 0; k < c.thirteens; k++) {
        lone[k] = 13;
    }
    blockData[0] = lone;
    createDistanceMatrixImage();
    ASSERT_EQ(blockDistance[0][1], c.distance);
    chooseKMeansPlusPlus(0);
    // counted: cell 0 sums 575 distances and every other cell one, so cell 1
    // has the smallest sum; left out: every sum is 0 and cell 0 wins
    Block expected;
    for (uint32_t k = 0; k < 64; k++) {
        expected[k] = blockData[c.seed][k] / 2;
    }
    EXPECT_EQ(character(0), expected);
}

INSTANTIATE_TEST_SUITE_P(Sums, FirstFrameCut,
                         ::testing::Values(CutCase{47, 12.734375, 1}, CutCase{48, 12.75, 0}));

// ---- fixed grey blocks of fs ----

struct FixedCase {
    int32_t image;
    ditherMode_e dither;
    uint32_t frame;
    std::vector<uint8_t> greys;  // empty: no fixed blocks in this frame
};

const std::vector<uint8_t> greys16 = {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255};
const std::vector<uint8_t> greys2 = {0, 255};

class FixedBlocks : public ::testing::TestWithParam<FixedCase> {};

// All cells black except cell 9 at level 8; the old characters are 200 away
// from every cell. Cell 9 is the farthest from the greys and from cell 0.
TEST_P(FixedBlocks, GreysAndWhereSeedingStarts)
{
    const FixedCase c = GetParam();
    setUpState(c.image, c.dither, 1, 1);
    blockData[9] = uniform(8);
    createDistanceMatrixImage();
    setOldDistances(200.0);
    chooseKMeansPlusPlus(c.frame);
    if (c.greys.empty()) {
        // seeding starts at 0: cell 0 (all tie at 200), then cell 9
        EXPECT_EQ(character(0), uniform(0));
        EXPECT_EQ(character(1), uniform(4));
        return;
    }
    const uint32_t nrOfGreys = static_cast<uint32_t>(c.greys.size());
    for (uint32_t k = 0; k < nrOfGreys; k++) {
        EXPECT_EQ(character(k), uniform(c.greys[k])) << "set position " << k;
    }
    // the first seed is the blend of black and cell 9, at the first free position
    EXPECT_EQ(character(nrOfGreys), uniform(4));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FixedBlocks,
    ::testing::Values(FixedCase{imageFs, bayer8, 0, greys16}, FixedCase{imageFs, bayer8, 4, greys16},
                      FixedCase{imageFs, bayer8, 8, greys16}, FixedCase{imageFs, bayer8, 1, {}},
                      FixedCase{imageFs, bayer8, 2, {}}, FixedCase{imageFs, bayer8, 3, {}},
                      FixedCase{imageFs, bayer8, 5, {}}, FixedCase{imageFs, bayer4, 0, greys2},
                      FixedCase{imageFs, bayer4, 4, greys2}, FixedCase{imageFs, bayer4, 8, greys2},
                      FixedCase{imageFs, bayer4, 1, {}}, FixedCase{imageFs, bayer4, 5, {}},
                      FixedCase{imageFs, simple, 0, greys2}, FixedCase{imageFs, simple, 8, greys2},
                      FixedCase{imageFs, simple, 2, {}}, FixedCase{imageFs, simple, 3, {}},
                      FixedCase{imageWs, bayer8, 4, {}}, FixedCase{imageWs, bayer4, 8, {}}));

// ---- assignment ----

// All cells at 100; new character 0 blends to 100, old character 40 is 100.
void tieNewAndOld()
{
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        blockData[c] = uniform(100);
    }
    character(0) = uniform(100);
    character(40) = uniform(100);
}

// All cells at the level of fixed grey 1; the seeded characters blend to it.
void tieFixedAndSeeded(uint8_t level)
{
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        blockData[c] = uniform(level);
    }
    for (uint32_t p = nrOfFixedBlocks; p < nrOfBlocksNew; p++) {
        character(p) = uniform(level);
    }
}

struct AssignCase {
    const char* name;
    int32_t image;
    ditherMode_e dither;
    uint32_t frame;
    void (*fill)();
    uint32_t position;  // where every cell goes
};

class Assignment : public ::testing::TestWithParam<AssignCase> {};

TEST_P(Assignment, EqualDistancesGoToTheLowestPosition)
{
    const AssignCase c = GetParam();
    setUpState(c.image, c.dither, 1, 1);
    c.fill();
    createDistanceMatrixImage();
    createDistanceMatrixOld();
    chooseKMeansPlusPlus(c.frame);
    createImageBlocksBest();
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        ASSERT_EQ(imageBlocksBest[i], nrOfCellsImage + c.position) << "cell " << i;
    }
    EXPECT_EQ(blockList[c.position].size(), nrOfCellsImage + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ties, Assignment,
    ::testing::Values(AssignCase{"newBeforeOld", imageWs, bayer8, 1, tieNewAndOld, 0},
                      AssignCase{"fixedBeforeSeededBayer8", imageFs, bayer8, 0, [] { tieFixedAndSeeded(17); }, 1},
                      AssignCase{"fixedBeforeSeededBayer4", imageFs, bayer4, 4, [] { tieFixedAndSeeded(255); }, 1}),
    [](const ::testing::TestParamInfo<AssignCase>& info) { return std::string(info.param.name); });

// ---- refinement loops ----

struct LoopCase {
    uint32_t loops;
    uint8_t level;  // of character 0 at the end
};

class Refinement : public ::testing::TestWithParam<LoopCase> {};

// fs frame 1, all cells black except cell 5 at 255, old characters black.
// Cell 5 seeds character 0 and stays with it, so the assignment never changes,
// yet each loop moves the character halfway on from its own previous pixels:
// 127, 191, 223, 239, 247, 251, 253, 254, 254, ...
TEST_P(Refinement, EveryLoopRuns)
{
    const LoopCase c = GetParam();
    setUpState(imageFs, bayer8, 1, c.loops);
    blockData[5] = uniform(255);
    createDistanceMatrixImage();
    createDistanceMatrixOld();
    chooseKMeansPlusPlus(1);
    createImageBlocksBest();
    EXPECT_EQ(character(0), uniform(c.level));
    for (uint32_t i = 0; i < nrOfCellsImage; i++) {
        ASSERT_EQ(imageBlocksBest[i], nrOfCellsImage + (i == 5 ? 0 : 1)) << "cell " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, Refinement,
                         ::testing::Values(LoopCase{1, 127}, LoopCase{2, 191}, LoopCase{3, 223}, LoopCase{5, 247},
                                           LoopCase{30, 254}));

// ---- mean update ----

TEST(MeanBlocks, OwnBlockCountsAndQuotientRoundsDown)
{
    setUpState(imageWs);
    blockListInitTotal();
    Block own = uniform(10);
    own[63] = 1;
    character(0) = own;
    Block cell = uniform(21);
    cell[63] = 2;
    blockData[3] = cell;
    blockList[0].push_back(3);

    character(1) = uniform(0);
    blockData[4] = uniform(255);
    blockData[5] = uniform(255);
    blockList[1].push_back(4);
    blockList[1].push_back(5);

    Block unchosen;
    for (uint32_t k = 0; k < 64; k++) {
        unchosen[k] = static_cast<uint8_t>(3 * k + 1);
    }
    character(2) = unchosen;

    // 570 cells at 255 and a black own block: 145350 / 571, far beyond 16 bits
    character(3) = uniform(0);
    for (uint32_t c = 6; c < nrOfCellsImage; c++) {
        blockData[c] = uniform(255);
        blockList[3].push_back(c);
    }

    // old characters never move, whatever their lists hold
    character(50) = unchosen;
    blockList[50].push_back(3);

    createMeanBlocks(1);
    Block expected0 = uniform(15);
    expected0[63] = 1;
    EXPECT_EQ(character(0), expected0);
    EXPECT_EQ(character(1), uniform(170));
    EXPECT_EQ(character(2), unchosen);
    EXPECT_EQ(character(3), uniform(254));
    EXPECT_EQ(character(50), unchosen);
}

struct MeanFrameCase {
    int32_t image;
    ditherMode_e dither;
    uint32_t frame;
    uint32_t firstAveraged;
};

class MeanBlocksFrames : public ::testing::TestWithParam<MeanFrameCase> {};

// Every new character at 100 with one black cell in its list: averaged ones
// become 50, the fixed blocks of the frame stay at 100.
TEST_P(MeanBlocksFrames, FixedBlocksKeepTheirGrey)
{
    const MeanFrameCase c = GetParam();
    setUpState(c.image, c.dither);
    blockListInitTotal();
    for (uint32_t p = 0; p < nrOfBlocksNew; p++) {
        character(p) = uniform(100);
        blockList[p].push_back(0);
    }
    createMeanBlocks(c.frame);
    for (uint32_t p = 0; p < nrOfBlocksNew; p++) {
        EXPECT_EQ(character(p), uniform(p < c.firstAveraged ? 100 : 50)) << "set position " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, MeanBlocksFrames,
                         ::testing::Values(MeanFrameCase{imageFs, bayer8, 0, 16}, MeanFrameCase{imageFs, bayer8, 4, 16},
                                           MeanFrameCase{imageFs, bayer8, 1, 0}, MeanFrameCase{imageFs, bayer8, 2, 0},
                                           MeanFrameCase{imageFs, bayer4, 8, 2}, MeanFrameCase{imageFs, simple, 0, 2},
                                           MeanFrameCase{imageFs, simple, 3, 0}, MeanFrameCase{imageWs, bayer8, 0, 0},
                                           MeanFrameCase{imageWs, bayer8, 4, 0}));

// ---- lists and cell map ----

TEST(BlockLists, InitLeavesOnlyTheOwnIndex)
{
    setUpState(imageFs);
    blockList.assign(3, {1, 2, 3});
    blockListInitTotal();
    ASSERT_EQ(blockList.size(), 128u);
    for (uint32_t p = 0; p < 128; p++) {
        EXPECT_EQ(blockList[p], std::vector<uint32_t>{nrOfCellsImage + p}) << "list " << p;
    }
}

TEST(BlockLists, CellMapNamesTheListOfEachCell)
{
    setUpState(imageWs);
    blockListInitTotal();
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        blockList[(c * 5) % 128].push_back(c);
    }
    createImageBlocksBest();
    for (uint32_t c = 0; c < nrOfCellsImage; c++) {
        EXPECT_EQ(imageBlocksBest[c], nrOfCellsImage + (c * 5) % 128) << "cell " << c;
    }
}

}  // namespace
