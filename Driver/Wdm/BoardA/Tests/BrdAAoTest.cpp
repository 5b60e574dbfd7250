// The class-A analog-output engine, digital lines and trims on the board models: the trim
// steps of each direction and a stuck trim reset, the output shadow, the refill's scans on the
// FIFO boards, the AO ring and the caller values (memory sizes, enable channels, ranges) that
// must not reach its tables.
#include "BoardAFixture.h"
#include "BrdA.h"

#include <memory>
#include <vector>

namespace regatest {
namespace {

// Runs the analog-output engine, the digital lines and the trims against a simulated board. Init
// maps the model, builds a new context through BrdAInit and drops the traffic of the
// initialisation, so a test sees only the port accesses of its own calls. Checks then compare
// three views of one action: the return code, the fields remembered in the context and what
// reached the board model. An AO ring belongs to its context, so it is freed before Init replaces
// that context and, in TearDown, before the board is unmapped.
class BrdAAoTest : public BoardATest {
protected:
    PBOARD_A_CONTEXT Init(USHORT model)
    {
        if (model != BRDA_MODEL_DEMO) Use(model);
        board_ = std::make_unique<BOARD_A_CONTEXT>();
        PBOARD_A_CONTEXT b = BrdAInit(board_.get(), model, model == BRDA_MODEL_DEMO ? 0 : kBase, 9);
        ClearTraffic();
        return b;
    }
    void TearDown() override
    {
        // The result is dropped because many tests here never allocate an AO ring.
        if (board_) {
            (void)BrdAFreeAoBuffer(board_.get());
            board_.reset();
        }
        BoardATest::TearDown();
    }
    std::unique_ptr<BOARD_A_CONTEXT> board_;
};

// The rows build on each other, as each starts from the value the previous one left. Offset goes
// 128 to 125 in three commands and back in three; gain goes 128 to 126 in two, then to 127 in one.
TEST_F(BrdAAoTest, TrimsStepOneCommandPerUnitInTheirDirection)
{
    PBOARD_A_CONTEXT b = Init(200);
    const USHORT range = b->adjustRange;
    struct Row {
        ULONG item;
        USHORT to;
        std::vector<uint8_t> steps;   // the commands sent
    };
    const Row rows[] = {
        {0, 125, {1, 1, 1}},   // offset down
        {0, 128, {2, 2, 2}},   // offset up
        {1, 126, {4, 4}},      // gain down
        {1, 127, {8}},         // gain up
        {1, 127, {}},          // no difference, no command
    };
    // The model's step log keeps growing, so this mark separates the steps of one row from those
    // sent before it.
    size_t before = Board().TrimSteps().size();
    for (const Row& r : rows) {
        EXPECT_EQ(BrdASetAiAdjustment(b, range, r.item, r.to), 0);
        const std::vector<uint8_t> all = Board().TrimSteps();
        EXPECT_EQ(std::vector<uint8_t>(all.begin() + long(before), all.end()), r.steps) << "item " << r.item << " to " << r.to;
        before = all.size();
        USHORT value = 0;
        EXPECT_EQ(BrdAGetAiAdjustment(b, range, r.item, &value), 0);
        EXPECT_EQ(value, r.to);
    }
    // Range 256 is the first index past the trim tables and is refused with 1, like 0xFFFF.
    EXPECT_EQ(BrdASetAiAdjustment(b, 256, 0, 1), 1);
    EXPECT_EQ(BrdASetAiAdjustment(b, 0xFFFF, 1, 1), 1);
}

TEST_F(BrdAAoTest, AStuckTrimGivesUpAndKeepsTheRememberedValue)
{
    PBOARD_A_CONTEXT b = Init(201);
    const USHORT range = b->adjustRange;
    // Moves the offset away from its mid-scale 128, so a value that was kept can be told from one
    // that was reset.
    ASSERT_EQ(BrdASetAiAdjustment(b, range, 0, 120), 0);
    Board().SetStuck(hw::BoardAModel::kStuckAdjust);
    ClearTraffic();
    // Neither 120 nor 128, so a write to the outputs by the failed reset would show.
    USHORT offset = 7, gain = 7;
    EXPECT_EQ(BrdAResetAiAdjustment(b, range, &offset, &gain), 1);
    // The wait for the trim is bounded: the status port is read 999 times before the reset gives
    // up.
    EXPECT_EQ(ReadsOf(6), 999u);
    EXPECT_EQ(offset, 7);
    EXPECT_EQ(b->aiOffsetTrim[range], 120);
    EXPECT_EQ(BrdASetAiAdjustment(b, range, 0, 122), 1);
    // The remembered trim follows the board only after a successful step, so the refused move to
    // 122 leaves 120.
    EXPECT_EQ(b->aiOffsetTrim[range], 120);

    // With the board answering again the reset succeeds, and both the outputs and the remembered
    // values return to 128.
    Board().SetStuck(hw::BoardAModel::kStuckNone);
    EXPECT_EQ(BrdAResetAiAdjustment(b, range, &offset, &gain), 0);
    EXPECT_EQ(offset, 128);
    EXPECT_EQ(gain, 128);
    EXPECT_EQ(b->aiOffsetTrim[range], 128);
    EXPECT_EQ(b->aiGainTrim[range], 128);
}

TEST_F(BrdAAoTest, OutputBitsChangeOneLineOfTheShadow)
{
    PBOARD_A_CONTEXT b = Init(4);
    BrdAWriteDoBit(b, 3, 1);
    // Model 4 has four output lines, so only the low four bits are compared.
    EXPECT_EQ(Board().DigitalOutputs() & 0xF, 0x8u);
    BrdAWriteDoBit(b, 0, 1);
    BrdAWriteDoBit(b, 0, 2);   // a value other than 1 clears; the next line stays
    EXPECT_EQ(b->doShadow, 0x8);
    BrdAWriteDoBit(b, 19, 0);   // bit 19 is bit 3 of the 16-bit shadow
    EXPECT_EQ(b->doShadow, 0);
}

TEST_F(BrdAAoTest, ARefillWritesEveryScanItTookFromTheRing)
{
    // One 12-bit and one 16-bit output board, which also differ in their AO interrupt mode.
    for (USHORT model : {USHORT(500), USHORT(503)}) {
        PBOARD_A_CONTEXT b = Init(model);
        // With two channels the eight values below make four scans.
        BrdASetAoChannels(b, 2);
        ClearTraffic();
        const ULONG values[8] = {10, 11, 12, 13, 14, 15, 16, 17};
        BrdAWriteAoFifo(b, 8, values);
        std::vector<uint32_t> data;
        for (const Io& io : Traffic()) {
            // Offset 0 takes the data words; commands and status accesses at other offsets are
            // left out.
            if (io.kind == 'W' && io.offset == 0) data.push_back(*io.value);
        }
        EXPECT_EQ(data, (std::vector<uint32_t>{10, 11, 12, 13, 14, 15, 16, 17})) << "model " << model;
        // The next pass replaces the context, so its ring has to go first.
        BrdAFreeAoBuffer(b);
    }
}

TEST_F(BrdAAoTest, TheAoRingWrapsAndCountsLapsOnBothSides)
{
    PBOARD_A_CONTEXT b = Init(503);
    ASSERT_EQ(BrdASetAoMemorySize(b, 4), 0);
    ASSERT_EQ(BrdAAllocAoBuffer(b, BrdAGetAoMemorySize(b)), 0);
    for (ULONG v = 1; v <= 6; ++v) {
        BrdAWriteAoBuffer(b, v);
        // Six values do not fit into four places, so three are read midway. Value 4 then fills
        // index 3 and wraps the writer to 0, and 5 and 6 take it to index 2.
        if (v == 3) {
            ULONG first[3] = {};
            BrdAReadAoBuffer(b, 3, first);
            EXPECT_EQ(std::vector<ULONG>(first, first + 3), (std::vector<ULONG>{1, 2, 3}));
        }
    }
    ULONG rest[3] = {};
    BrdAReadAoBuffer(b, 3, rest);
    EXPECT_EQ(std::vector<ULONG>(rest, rest + 3), (std::vector<ULONG>{4, 5, 6}));
    EXPECT_EQ(b->aoRingWriteLaps, 1u);
    EXPECT_EQ(b->aoRingReadLaps, 1u);
    // Equal indexes together with equal lap counts mean that the ring is empty, not full.
    EXPECT_EQ(BrdAGetAoBufferReadIndex(b), BrdAGetAoBufferWriteIndex(b));
}

TEST_F(BrdAAoTest, CallerValuesOutsideTheTablesChangeNothing)
{
    PBOARD_A_CONTEXT b = Init(503);
    // 0x40001 is 262145, one sample more than the largest ring.
    for (ULONG size : {0u, 0x40001u, 0xFFFFFFFFu}) {
        EXPECT_EQ(BrdASetAoMemorySize(b, size), 1) << size;
        EXPECT_EQ(BrdAGetAoMemorySize(b), BRDA_RING_SAMPLES);
    }
    ASSERT_EQ(BrdAAllocAoBuffer(b, BRDA_RING_SAMPLES), 0);
    EXPECT_EQ(BrdASetAoMemorySize(b, 100), 1) << "the ring was allocated with its size";
    // The enable mask has 32 bits, so channel 32 is the first without one; shifting by it would be
    // undefined.
    EXPECT_EQ(BrdAAoOutputOn(b, 32), 1);
    EXPECT_EQ(BrdAAoOutputOn(b, 0xFFFFFFFF), 1);
    EXPECT_EQ(b->aoOutputEnable, 0u);
    EXPECT_EQ(BrdAAoOutputOn(b, 3), 0);
    EXPECT_EQ(b->aoOutputEnable, 0x8u);
    EXPECT_EQ(BrdASetAoRange(b, 256, 0), 1);
    EXPECT_EQ(BrdASetAoRange(b, 0, 0xFFFF), 1);
}

// On model 501 channel 1 takes range 50 while channel 0 keeps 0. On model 1000 a range set through
// either channel is read back from both.
TEST_F(BrdAAoTest, RangesArePerChannelOnTheOutputBoardsAndPerBoardElsewhere)
{
    PBOARD_A_CONTEXT b = Init(501);
    ASSERT_EQ(BrdASetAoRange(b, 1, 50), 0);
    EXPECT_EQ(BrdAGetAoRange(b, 1), 50);
    EXPECT_EQ(BrdAGetAoRange(b, 0), 0);
    b = Init(1000);
    ASSERT_EQ(BrdASetAoRange(b, 1, 0), 0);
    EXPECT_EQ(BrdAGetAoRange(b, 0), 0);
    EXPECT_EQ(BrdAGetAoRange(b, 1), 0);
    ASSERT_EQ(BrdASetAoRange(b, 0, 50), 0);
    EXPECT_EQ(BrdAGetAoRange(b, 0), 50);
    EXPECT_EQ(BrdAGetAoRange(b, 1), 50);
}

}  // namespace
}  // namespace regatest
