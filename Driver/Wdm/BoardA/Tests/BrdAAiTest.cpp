// The class-A analog-input engine on the board models: polled single and multi-channel
// conversions of every dialect and of the demo device (stuck boards give up and say so), the
// level detectors, the on-board sample count of dialect E, the driver ring's wrap and
// overflow, and the caller values that must not reach the tables.
#include "BoardAFixture.h"
#include "BrdA.h"
#include "Kernel/StandIn.h"

#include <memory>
#include <vector>

namespace regatest {
namespace {

// Runs the analog-input engine against a simulated board, or against the demo device, which has no
// board behind it. Init maps the model, builds a new context, lets BrdAInit program it and then
// drops that traffic, so a later Traffic() shows only the calls under test. A test then sets the
// board's state, calls the engine and checks the return value, the conversion error and the
// context fields together. Each Init replaces the context, so a pointer from an earlier Init must
// not be used again. TearDown releases the driver ring while the context still exists, and only
// then lets the base class unmap the board.
class BrdAAiTest : public BoardATest {
protected:
    PBOARD_A_CONTEXT Init(USHORT model)
    {
        // The demo device gets port 0 and no mapped model, so Board() has nothing of its own to
        // return in a demo test.
        if (model != BRDA_MODEL_DEMO) Use(model);
        board_ = std::make_unique<BOARD_A_CONTEXT>();
        PBOARD_A_CONTEXT b = BrdAInit(board_.get(), model, model == BRDA_MODEL_DEMO ? 0 : kBase, 9);
        ClearTraffic();
        return b;
    }
    void TearDown() override
    {
        // The context is null when a test never called Init. The result of the free is dropped
        // because it is 1 whenever no ring was allocated, which is the usual case here.
        if (board_) {
            (void)BrdAFreeAiBuffer(board_.get());
            board_.reset();
        }
        BoardATest::TearDown();
    }
    // Hides the private member of the same name in BoardATest: that one owns the board model, this
    // one the driver context.
    std::unique_ptr<BOARD_A_CONTEXT> board_;
};

// ---------------------------------------------------------------------------------------
// Polled conversions: the board's value per dialect, and a stuck board.

struct SingleCase {
    USHORT model;
    ULONG channel;
};
// GoogleTest finds this overload by argument lookup and uses it to name the failing row.
void PrintTo(const SingleCase& c, std::ostream* os) { *os << "model " << c.model << " channel " << c.channel; }

class BrdASingleTable : public BrdAAiTest, public ::testing::WithParamInterface<SingleCase> {};

// Each row runs twice on one context: first a healthy conversion with error 0, then a stuck one
// with error 1.
TEST_P(BrdASingleTable, ReadsTheChannelAndGivesUpOnAStuckBoard)
{
    const SingleCase c = GetParam();
    PBOARD_A_CONTEXT b = Init(c.model);
    Board().SetChannelValue(c.channel, 0x123);
    EXPECT_EQ(BrdASingleAi(b, c.channel), 0x123u);
    EXPECT_EQ(BrdAGetConversionError(b), 0);
    if (c.model != 200 && c.model != 201) {   // the sequencer's boards convert from position 0
        // A single conversion reprograms the context to one channel, with the requested channel at
        // sequence position 0.
        EXPECT_EQ(b->aiChannels, 1);
        EXPECT_EQ(b->aiSequence[0], c.channel);
    }

    Board().SetStuck(hw::BoardAModel::kStuckConversion | hw::BoardAModel::kStuckCommand);
    // The sample of a failed conversion is 0, which is also a valid reading, so a caller has to
    // ask BrdAGetConversionError to tell the two apart.
    EXPECT_EQ(BrdASingleAi(b, c.channel), 0u);
    EXPECT_EQ(BrdAGetConversionError(b), 1);
}

// Model 6 appears twice because its fifth channel, number 4, takes another path through the
// converter than channels 0 to 3.
INSTANTIATE_TEST_SUITE_P(Dialects, BrdASingleTable,
                         ::testing::Values(SingleCase{0, 3}, SingleCase{9, 15}, SingleCase{2000, 1}, SingleCase{4, 7},
                                           SingleCase{6, 2}, SingleCase{6, 4}, SingleCase{7, 3}, SingleCase{1000, 5},
                                           SingleCase{200, 9}, SingleCase{201, 0}));

TEST_F(BrdAAiTest, SingleConversionOnModel9RunsBothClocksOneMicrosecondAboveTheMinimum)
{
    PBOARD_A_CONTEXT b = Init(9);
    (void)BrdASingleAi(b, 0);
    // The minimum of model 9 is 1 µs, so both clocks end at 2 µs.
    EXPECT_EQ(b->aiSamplingClockUs, b->aiSamplingClockMin + 1);
    EXPECT_EQ(b->aiScanClockUs, b->aiSamplingClockMin + 1);
    EXPECT_EQ(b->aiStopTimes, 1u);
    // The initial mask is 2, so the 0 here shows that the polled path cleared it.
    EXPECT_EQ(b->intMask, 0u);
}

// Error 2 stands for a refused request, apart from error 1 for a board that never finished.
TEST_F(BrdAAiTest, ModelsWithoutAPolledPathAndChannelsOutsideTheTablesGiveConversionError2)
{
    PBOARD_A_CONTEXT b = Init(500);
    EXPECT_EQ(BrdASingleAi(b, 0), 0u);
    EXPECT_EQ(BrdAGetConversionError(b), 2);
    ULONG samples[4] = {};
    EXPECT_EQ(BrdAMultiAi(b, 4, samples), 2);

    b = Init(0);
    // Channel 256 is the first index past the 256-entry tables. The empty traffic below shows that
    // the refusal comes before any port access.
    EXPECT_EQ(BrdASingleAi(b, 256), 0u);
    EXPECT_EQ(BrdAGetConversionError(b), 2);
    EXPECT_TRUE(Traffic().empty());
    EXPECT_EQ(BrdAMultiAi(b, 0, samples), 2);
    // The buffer holds four samples, so a count of 257 must be refused before anything is stored.
    EXPECT_EQ(BrdAMultiAi(b, 257, samples), 2);
    EXPECT_TRUE(Traffic().empty());
}

struct MultiCase {
    USHORT model;
    ULONG count;
};
void PrintTo(const MultiCase& c, std::ostream* os) { *os << "model " << c.model << " count " << c.count; }

class BrdAMultiTable : public BrdAAiTest, public ::testing::WithParamInterface<MultiCase> {};

TEST_P(BrdAMultiTable, ReadsEveryChannelFromPositionZeroAndTimesOutOnAStuckBoard)
{
    const MultiCase c = GetParam();
    PBOARD_A_CONTEXT b = Init(c.model);
    // Each channel gets its own value, channel 3 for example 0x203, so a swapped or shifted
    // position shows up in the comparison.
    for (unsigned ch = 0; ch < c.count; ++ch) Board().SetChannelValue(ch, uint16_t(0x200 + ch));
    // The filler makes an entry that was never written differ from every expected value.
    std::vector<ULONG> samples(c.count, 0xDEAD);
    ASSERT_EQ(BrdAMultiAi(b, c.count, samples.data()), 0);
    for (unsigned ch = 0; ch < c.count; ++ch) EXPECT_EQ(samples[ch], 0x200u + ch) << "channel " << ch;

    // A hung board: nothing converts and, on dialect E, the memory holds nothing new.
    Board().SetStuck(hw::BoardAModel::kStuckConversion);
    Board().SetWritePosition(0);
    // Start and write position are both 0 now, so the on-board count is 0 and the samples of the
    // first run cannot pass for new ones.
    BrdAWriteAiStartPosition(b, 0);
    EXPECT_EQ(BrdAMultiAi(b, c.count, samples.data()), 1);
}

// Model 6 takes its fifth channel through the extra converter word.
INSTANTIATE_TEST_SUITE_P(Dialects, BrdAMultiTable,
                         ::testing::Values(MultiCase{0, 4}, MultiCase{9, 16}, MultiCase{4, 8}, MultiCase{6, 5}, MultiCase{7, 4},
                                           MultiCase{1000, 8}, MultiCase{200, 3}));

TEST_F(BrdAAiTest, DemoConversionsFollowTheWaveformOfEachChannel)
{
    PBOARD_A_CONTEXT b = Init(BRDA_MODEL_DEMO);
    // The waveform positions live in the context, so this copy advances on its own and predicts
    // the samples, provided it is asked for the same channels in the same order.
    BOARD_A_CONTEXT reference = *b;
    const ULONG first = BrdASingleAi(b, 9);
    EXPECT_EQ(BrdAGetConversionError(b), 0);
    EXPECT_EQ(first, BrdANextDemoSample(&reference, 9));
    BrdASetAiChannelSequence(b, 5, 0);
    BrdASetAiChannelSequence(b, 5, 1);
    ULONG samples[2] = {};
    ASSERT_EQ(BrdAMultiAi(b, 2, samples), 0);
    // Both positions read channel 5: its waveform advances once per sample.
    EXPECT_EQ(samples[0], BrdANextDemoSample(&reference, 5));
    // The second call on the reference returns the next point of the waveform, not the same one
    // again.
    EXPECT_EQ(samples[1], BrdANextDemoSample(&reference, 5));
}

// ---------------------------------------------------------------------------------------
// Level detectors.

struct LevelCase {
    // 1 is rising, 2 falling and 0 either way; 3 has no meaning and never arms a detector.
    USHORT direction;
    std::vector<ULONG> samples;
    // One result per sample: 0 the condition is met, 1 nothing happened, 2 detector A armed, 3
    // detector B armed.
    std::vector<USHORT> results;
};

TEST_F(BrdAAiTest, LevelDetectorsArmThenMeetTheirCondition)
{
    const LevelCase cases[] = {
        {1, {2040, 2049, 2051}, {2, 1, 0}},            // rising: below the band arms A, above it meets
        {1, {2051, 2040, 2050}, {1, 2, 0}},
        {2, {2060, 2049, 2045}, {3, 1, 0}},            // falling: above arms B, below meets
        {0, {2040, 2051}, {2, 0}},                     // either: A rises
        {0, {2060, 2047}, {3, 0}},                     // either: B falls
        {0, {2060, 2045}, {3, 2}},                     // either: below the band arms A first
        {3, {0, 4095}, {1, 1}},                        // no such direction
    };
    for (const LevelCase& c : cases) {
        // A new context per case, so no detector stays armed from the case before.
        PBOARD_A_CONTEXT b = Init(4);   // 12-bit FIFO board, level 2048
        // The direction goes in before the level because the thresholds are derived from both when
        // the level is set.
        BrdASetAiStartLevelDirection(b, c.direction);
        BrdASetAiStartLevel(b, 2048);
        std::vector<USHORT> got;
        // The order of the samples matters, since a call can arm a detector for the next one: 2051
        // first gives 1, but after 2040 has armed A, 2050 gives 0.
        for (ULONG s : c.samples) got.push_back(BrdACheckAiStartLevel(b, s));
        EXPECT_EQ(got, c.results) << "direction " << c.direction;

        // The stop detector keeps its own states.
        BrdASetAiStopLevelDirection(b, c.direction == 0 ? 1 : c.direction);
        BrdASetAiStopLevel(b, 2048);
        // Both states are unsigned, so the sum is 0 only when each of them is 0.
        EXPECT_EQ(b->aiStopDetectA + b->aiStopDetectB, 0);
    }
}

TEST_F(BrdAAiTest, ADetectorInAStateOtherThanIdleOrArmedNeverMeets)
{
    PBOARD_A_CONTEXT b = Init(4);
    BrdASetAiStartLevelDirection(b, 1);
    BrdASetAiStartLevel(b, 2048);
    // State 7 is forced in. From idle, sample 0 would arm A and 4095 would then meet the
    // condition; here both give 1.
    BrdASetAiStartDetectA(b, 7);
    EXPECT_EQ(BrdACheckAiStartLevel(b, 0), 1);
    EXPECT_EQ(BrdACheckAiStartLevel(b, 4095), 1);
}

// ---------------------------------------------------------------------------------------
// Dialect E on-board sample count.

TEST_F(BrdAAiTest, BoardSampleCountWrapsAtTheMemorySizeAndRefusesAnUnsteadyCounter)
{
    PBOARD_A_CONTEXT b = Init(0);
    Board().SetWritePosition(500);
    BrdAWriteAiStartPosition(b, 100);
    // The writer is ahead of the start position: 500 - 100 = 400.
    EXPECT_EQ(BrdAGetAiBoardSampleCount(b), 400u);
    BrdAWriteAiStartPosition(b, 1000);
    // The writer is behind the start position, so the memory size is added: 500 + 262144 - 1000 =
    // 261644.
    EXPECT_EQ(BrdAGetAiBoardSampleCount(b), 500u + b->aiRingSize - 1000);

    Board().SetInconsistentPositionReads(1000);
    // 0xFFFFFFFF marks a position that could not be read steadily. The count has to pass it on
    // instead of subtracting the start position from it.
    EXPECT_EQ(BrdAGetAiBoardSampleCount(b), 0xFFFFFFFFu);
    EXPECT_EQ(BrdAReadAiWritePosition(b), 0xFFFFFFFFu);

    // A latched counter is read once and trusted.
    Board().SetSwitches(hw::BoardAModel::kSwitchLatched);
    BrdAWriteAiStartPosition(b, 100);
    ClearTraffic();
    EXPECT_NE(BrdAGetAiBoardSampleCount(b), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------------------
// Driver ring.

TEST_F(BrdAAiTest, AFullRingWrapsOnceCountsALapAndOverflowsOntoTheReader)
{
    PBOARD_A_CONTEXT b = Init(4);
    ASSERT_EQ(BrdAAllocAiBuffer(b, BRDA_RING_SAMPLES), 0);
    std::vector<USHORT> samples(BRDA_RING_SAMPLES);
    for (ULONG i = 0; i < BRDA_RING_SAMPLES; ++i) samples[i] = USHORT(i);
    // The return value is the new write index, which is back at 0 after exactly one full ring.
    EXPECT_EQ(BrdAWriteAiBuffer(b, BRDA_RING_SAMPLES, samples.data()), 0u);
    EXPECT_EQ(BrdAGetAiBufferLap(b), 1u);
    // The writer has landed on the read index, still 0 as nothing was read, and that meeting
    // counts as an overflow.
    EXPECT_EQ(BrdAGetAiBufferOverflow(b), 1);
    // A second allocation keeps the ring and its state.
    EXPECT_EQ(BrdAAllocAiBuffer(b, 16), 0);
    // The request for 16 samples succeeded without resizing the ring.
    EXPECT_EQ(BrdAGetAiMemorySize(b), BRDA_RING_SAMPLES);
    EXPECT_EQ(BrdAGetAiBufferLap(b), 1u);
    EXPECT_EQ(BrdAResetAiBuffer(b), 0);
    EXPECT_EQ(BrdAGetAiBufferOverflow(b), 0);
    EXPECT_EQ(BrdAGetAiBufferLap(b), 0u);
}

TEST_F(BrdAAiTest, RingReadsWrapAndTheHeldCountSpansTheWrap)
{
    PBOARD_A_CONTEXT b = Init(4);
    ASSERT_EQ(BrdAAllocAiBuffer(b, 8), 0);
    const USHORT first[6] = {1, 2, 3, 4, 5, 6};
    BrdAWriteAiBuffer(b, 6, first);
    ULONG out[6] = {};
    BrdAReadAiBuffer(b, 5, out);
    const USHORT second[5] = {7, 8, 9, 10, 11};
    // The write index moves from 6 to 6 + 5 - 8 = 3. The reader is at 5 with one sample left, so 1
    // + 5 = 6 are held and the writer does not reach the reader.
    EXPECT_EQ(BrdAWriteAiBuffer(b, 5, second), 3u);
    EXPECT_EQ(BrdAGetAiBufferedCount(b), 6u);
    BrdAReadAiBuffer(b, 6, out);
    EXPECT_EQ(std::vector<ULONG>(out, out + 6), (std::vector<ULONG>{6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(BrdAGetAiBufferedCount(b), 0u);
    EXPECT_EQ(BrdAGetAiBufferOverflow(b), 0);
}

TEST_F(BrdAAiTest, WithoutARingNothingIsWrittenOrReadAndAFailedAllocationLeavesSizeZero)
{
    PBOARD_A_CONTEXT b = Init(4);
    const USHORT s[2] = {1, 2};
    EXPECT_EQ(BrdAWriteAiBuffer(b, 2, s), 0u);
    EXPECT_EQ(BrdAResetAiBuffer(b), 1);
    EXPECT_EQ(BrdAFreeAiBuffer(b), 1);
    // Only the next pool allocation fails, so this line must directly precede the call it is meant
    // for.
    kernel::FailNext(kernel::Fault::PoolAllocation);
    EXPECT_EQ(BrdAAllocAiBuffer(b, BRDA_RING_SAMPLES), 1);
    // The size has to read 0 and not the requested count, as no storage stands behind it.
    EXPECT_EQ(BrdAGetAiMemorySize(b), 0u);
    EXPECT_EQ(BrdAIsAiBufferAllocated(b), 0);
}

// ---------------------------------------------------------------------------------------
// Checks.

TEST_F(BrdAAiTest, TriggerChecksRefuseWhatEachModelLacks)
{
    struct Row {
        USHORT model;
        // The trigger codes from 0 to 7 that the checks answer with 0. An empty list means that
        // all eight are accepted.
        std::vector<ULONG> startRefused, stopRefused;
    };
    const Row rows[] = {
        {0, {4, 5}, {5, 6}},
        {4, {1, 4, 5}, {1, 5, 6}},
        {1000, {1, 2, 4, 5}, {1, 2, 5, 6}},
        {BRDA_MODEL_DEMO, {1, 2, 4, 5}, {1, 2, 5, 6}},
        {200, {}, {}},
    };
    for (const Row& r : rows) {
        PBOARD_A_CONTEXT b = Init(r.model);
        std::vector<ULONG> start, stop;
        for (ULONG t = 0; t < 8; ++t) {
            if (!BrdACheckAiStartTrigger(b, t)) start.push_back(t);
            if (!BrdACheckAiStopTrigger(b, t)) stop.push_back(t);
        }
        EXPECT_EQ(start, r.startRefused) << "model " << r.model;
        EXPECT_EQ(stop, r.stopRefused) << "model " << r.model;
    }
    PBOARD_A_CONTEXT demo = Init(BRDA_MODEL_DEMO);
    // The checks answer 1 for accepted and 0 for refused, the reverse of the setters, where 0 is
    // success.
    EXPECT_EQ(BrdACheckAiClockType(demo, 1), 0);
    EXPECT_EQ(BrdACheckAiClockType(demo, 0), 1);
}

}  // namespace
}  // namespace regatest
