// The AI interrupt-time processing of the driver ring against a command-dialect board model
// sampling on virtual time: the software level detectors (a table of conditions and samples),
// repetitions counted on absolute positions across a wrap inside one batch, a ring-type run that
// overruns and goes on, a FIFO-type run that fills the ring and stops, the start level keeping
// earlier scans out of the ring, the data-count event re-armed only by a read, a FIFO that
// holds more than one call may move, a backlog moved in one pass bounded by what the FIFO held,
// the board's own FIFO overflow stopping the unit, the re-arm of a falling-edge or start-level
// start after a repetition, the stop level and model 38's stop triggers 20-29 (its end dword at
// +84) with and without a delay, and the end processing reading what the board shows of its end
// (model 38's end dword, the extra status of a user-buffer run).
#include "BoardBFixture.h"
#include "BrdB.h"
#include "BrdBIsr.h"

#include <cstring>
#include <memory>
#include <vector>

namespace regbtest {
namespace {

using hw::BoardBModel;

constexpr ULONG kClockUs = 100;
constexpr uint64_t kPeriodNs = kClockUs * 1000;

class BrdBAiInterruptTest : public BoardBTest {
protected:
    // Model 11 with two channels sampling every 100 us into its FIFO (the board's own stop count
    // out of reach), and the object ready for a driver-ring run of ringSamples samples.
    // Model 38 (`model`) takes the same run; its end dword at +84 is then the board's.
    PBOARD_B_CONTEXT Run(ULONG ringSamples, USHORT memoryType, USHORT model = 11)
    {
        Use(model);
        object_ = std::make_unique<BOARD_B_CONTEXT>();
        std::memset(object_.get(), 0, sizeof(BOARD_B_CONTEXT));
        PBOARD_B_CONTEXT b = object_.get();
        BrdBInitialize(b, model, kBase, 0, "01");
        BrdBSetAiChannels(b, 2);
        BrdBSetAiSamplingClock(b, kClockUs, 0);
        BrdBProgramAiStopCount(b, 1000000);
        EXPECT_EQ(BrdBAllocAiBuffer(b, ringSamples), 0);
        b->mem.aiMemoryType = memoryType;
        b->ai.aiEventMask = 0xFFFFFFFF;
        b->ai.aiRepeatTimes = 0;   // endless unless a test says otherwise
        b->ai.aiStatus = BRDB_AI_RUNNING | BRDB_AI_SAMPLING;
        BrdBSetEcuSource(b, 0, 384);
        BrdBIssueAiStart(b);
        while (BrdBIsAiStartPending(b)) {
        }
        BrdBSoftwareStart(b);
        BrdBSetEcuSource(b, 0, 0);
        return b;
    }

    // Lets the board take `scans` more scans into its FIFO (the first call one more: the scan at
    // the trigger).
    void Sample(ULONG scans)
    {
        hw::Clock::Advance(scans * kPeriodNs);
        Board().Service();
    }

    std::vector<ULONG> Events() const
    {
        const BOARD_B_AI& ai = object_->ai;
        return std::vector<ULONG>(ai.aiEvents, ai.aiEvents + ai.aiEventCount);
    }

    void TearDown() override
    {
        if (object_) BrdBFreeAiBuffer(object_.get());
        BoardBTest::TearDown();
    }

    std::unique_ptr<BOARD_B_CONTEXT> object_;
};

struct LevelCase {
    USHORT condition;
    std::vector<USHORT> samples;
    std::vector<USHORT> results;
};

TEST_F(BrdBAiInterruptTest, LevelDetectorsFollowTheirConditionsSampleBySample)
{
    // Upper bound 1000, lower bound 900.
    const LevelCase cases[] = {
        {0, {1200, 950, 850, 950}, {1, 2, 1, 0}},        // at or below the upper, then at or above the lower
        {1, {800, 1000, 950, 900}, {1, 3, 1, 0}},        // at or above the upper, then at or below the lower
        {2, {1200, 850, 880}, {3, 2, 0}},                // the second sequence completes first
        {2, {950, 850, 905}, {2, 1, 0}},                 // the first one does
        {3, {0, 1000, 0xFFFF}, {1, 1, 1}},               // no such condition: never met
    };
    for (const LevelCase& c : cases) {
        for (USHORT slot : {USHORT(0), USHORT(1)}) {
            BOARD_B_CONTEXT object{};
            object.ai.aiLevelMode[slot] = c.condition;
            object.ai.aiLevelBounds[slot][0] = 1000;
            object.ai.aiLevelBounds[slot][1] = 900;
            std::vector<USHORT> results;
            for (USHORT x : c.samples)
                results.push_back(slot == 0 ? BrdBCheckAiStartLevel(&object, x) : BrdBCheckAiStopLevel(&object, x));
            EXPECT_EQ(results, c.results) << "condition " << c.condition << ", slot " << slot;
        }
    }
}

// The move reads the FIFO's count once, then for each scan the board status and the scan's
// words from the data port, and the samples reach the ring in the board's order.
TEST_F(BrdBAiInterruptTest, AMoveReadsTheBoardStatusAndThenEachScansWordsInOrder)
{
    PBOARD_B_CONTEXT b = Run(30, 0);
    Sample(2);
    const ULONG held = RegBReadMemory(11, kBase, 11);
    ASSERT_EQ(held, 6u);
    ClearTraffic();
    BrdBMoveAiData(b);
    std::vector<Io> expected = {W(4, 48, 0x6000000B), R(4, 52)};
    for (ULONG scan = 0; scan < held / 2; ++scan) expected.insert(expected.end(), {R(4, 44), R(2, 0), R(2, 0)});
    EXPECT_EQ(Traffic(), expected);
    ASSERT_EQ(b->ai.aiBufferWriteIndex, held);
    for (ULONG scan = 0; scan < held / 2; ++scan) {
        const USHORT first = b->ai.aiBuffer[2 * scan];
        EXPECT_EQ(b->ai.aiBuffer[2 * scan + 1], USHORT(first + 0x100)) << "scan " << scan;
        if (scan > 0) {
            EXPECT_EQ(first, USHORT(b->ai.aiBuffer[2 * (scan - 1)] + kClockUs)) << "scan " << scan;
        }
    }
}

// Repetitions of 8 scans in a ring of 15 scans, 16 scans (one ring and one scan, the most one
// call moves) in one batch: the second end lies past the wrap and is still found; the ring
// overruns once, which a ring-type run records and samples on.
TEST_F(BrdBAiInterruptTest, ARingTypeRunCountsRepetitionsAcrossAWrapAndOverrunsOnce)
{
    PBOARD_B_CONTEXT b = Run(30, 1);
    b->ai.aiStopTimes = 8;
    Sample(15);
    EXPECT_EQ(BrdBMoveAiData(b), BRDB_ISR_RECORDED);
    EXPECT_EQ(Events(), (std::vector<ULONG>{0x10, 0x10000, 0x10}));
    EXPECT_EQ(b->ai.aiRepeatCount, 2u);
    EXPECT_EQ(b->ai.aiBufferWriteIndex, 2u);
    EXPECT_EQ(b->ai.aiBufferWriteLap, 1u);
    EXPECT_NE(BrdBGetAiStatus(b) & BRDB_AI_RUNNING, 0u);
    EXPECT_EQ(b->ai.aiEnded, 0);
    Sample(10);
    BrdBMoveAiData(b);
    EXPECT_EQ(Events().size(), 4u) << "a further repetition end, no second overrun event";
    EXPECT_EQ(Events().back(), 0x10u);
    EXPECT_EQ(b->ai.aiRepeatCount, 3u);
}

// A FIFO-type run stops where the ring has no room for a whole scan more, one place kept free:
// nothing unread is overwritten, and the reader gets every stored scan whole, also from a ring
// whose size is not a multiple of the channel count (the scan that met the read index used to
// overwrite the oldest scan, leaving the reader one or two samples and no scan).
TEST_F(BrdBAiInterruptTest, AFifoTypeRunThatFillsTheRingStopsWithEveryStoredScanReadable)
{
    struct Case {
        ULONG ringSamples;
        ULONG stored;   // scans of two channels
    };
    for (const Case& c : {Case{30, 14}, Case{31, 15}}) {
        SCOPED_TRACE(c.ringSamples);
        PBOARD_B_CONTEXT b = Run(c.ringSamples, 0);
        b->ai.aiStopTimes = 1000;
        Sample(25);
        EXPECT_EQ(BrdBMoveAiData(b), BRDB_ISR_RECORDED);
        EXPECT_EQ(Events(), (std::vector<ULONG>{0x10000}));
        EXPECT_EQ(b->ai.aiEnded, 1);
        EXPECT_EQ(BrdBGetAiStatus(b) & BRDB_AI_RUNNING, 0u);
        EXPECT_EQ(Board().StatusRegister(BoardBModel::Ai) & BoardBModel::kRunning, 0u) << "the unit was stopped";
        ULONG samples[2 * 20] = {};
        ASSERT_EQ(BrdBGetAiRingData(b, 20, samples), c.stored);
        for (ULONG k = 0; k < c.stored; ++k) {
            EXPECT_EQ(samples[2 * k], (samples[0] + k * kClockUs) & 0xFFFF) << "scan " << k;
            EXPECT_EQ(samples[2 * k + 1], (samples[2 * k] + 0x100) & 0xFFFF) << "scan " << k;
        }
        Sample(5);
        EXPECT_EQ(BrdBMoveAiData(b), BRDB_ISR_NOTHING) << "an ended run moves nothing";
        BrdBFreeAiBuffer(b);
    }
}

// The board's own FIFO overflowing ends a driver-ring run and stops the unit with it: left
// sampling, it would go on converting under the next caller's settings, and the event fetch
// that lets the ring work go on would move those scans.
TEST_F(BrdBAiInterruptTest, AFifoOverflowOnTheBoardEndsTheRunAndStopsTheUnit)
{
    PBOARD_B_CONTEXT b = Run(1000, 0);
    b->ai.aiStopTimes = 1000;
    Sample(600);   // 512 scans fit in the FIFO
    ASSERT_NE(Board().InterruptStatus(BoardBModel::Memory) & BoardBModel::kMemAiOverflow, 0u);
    EXPECT_EQ(BrdBOnAiOverflow(b), BRDB_ISR_RECORDED);
    EXPECT_EQ(Events(), (std::vector<ULONG>{BRDB_AI_EVENT_ERROR}));
    EXPECT_EQ(b->ai.aiEnded, 1);
    EXPECT_EQ(BrdBGetAiStatus(b) & (BRDB_AI_RUNNING | 0xA0000u), 0xA0000u);
    EXPECT_EQ(Board().StatusRegister(BoardBModel::Ai) & (BoardBModel::kRunning | BoardBModel::kBusy), 0u);
    const size_t held = Board().AiSamplesHeld();
    RegBReadAiData(11, kBase);
    Sample(10);
    EXPECT_EQ(Board().AiSamplesHeld(), held - 1) << "no scan after the stop";
}

// A hardware stop condition (stop trigger 1) met before a batch of ten scans: the stop state at
// the routine's entry holds for the whole batch. Without a stop delay the repetition ends at the
// batch's first scan; with a delay of three scans the batch only moves the stop-delay end three
// scans past its last scan (state 2), and the next batch ends the repetition there. A last
// repetition ends the run (event 0x20, running cleared, ended); an earlier one records 0x10 and
// re-arms the start edge (status 0x2, signal mask bit 0x10000), the FIFO emptied by the re-arm.
TEST_F(BrdBAiInterruptTest, AStopConditionEndsTheRepetitionAtItsDelayAndReArmsTheStartEdge)
{
    struct Case {
        const char* what;
        ULONG delay;
        ULONG repeatTimes;
        ULONG secondBatch;              // scans the board takes before the second call (0: none)
        ULONG stored;                   // scans in the ring after the calls
        std::vector<ULONG> events;
        ULONG status;                   // unit status bits 0x3 afterwards
        USHORT stopState;
    };
    const Case cases[] = {
        {"no delay, last repetition", 0, 1, 0, 1, {0x20}, 0x0, 0},
        {"delay of 3, first batch", 3, 1, 0, 10, {}, 0x1, 2},
        {"delay of 3, second batch", 3, 1, 5, 13, {0x20}, 0x0, 0},
        {"no delay, a repetition to go", 0, 2, 0, 1, {0x10}, 0x3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PBOARD_B_CONTEXT b = Run(1000, 0);
        b->ai.aiStopTrigger = 1;
        b->ai.aiStartTrigger = 1;
        b->ai.aiStopDelayTimes = c.delay;
        b->ai.aiRepeatTimes = c.repeatTimes;
        b->ai.aiStopState = 1;   // the stop condition came before the batch
        Sample(9);
        BrdBMoveAiData(b);
        if (c.delay != 0 && c.secondBatch == 0) {
            EXPECT_EQ(b->ai.aiStopEndPosition, 20u + c.delay * 2) << "three scans past the batch's last";
            EXPECT_EQ(b->ai.aiStopTriggerPosition, 20u);
        }
        if (c.secondBatch != 0) {
            Sample(c.secondBatch);
            BrdBMoveAiData(b);
        }
        EXPECT_EQ(BrdBGetAiBufferedCount(b) / 2, c.stored);
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(BrdBGetAiStatus(b) & 0x3u, c.status);
        EXPECT_EQ(b->ai.aiStopState, c.stopState);
        EXPECT_EQ(BrdBGetAiEndFlag(b), c.events == std::vector<ULONG>{0x20} ? 1 : 0);
        if (c.repeatTimes == 2) {
            EXPECT_EQ(b->ai.aiRepeatCount, 1u);
            EXPECT_NE(BrdBGetSigIntMask(b) & 0x10000u, 0u) << "the start edge is armed again";
        }
        BrdBFreeAiBuffer(b);
    }
}

// After a repetition that is not the last, start trigger 2 (falling edge) stops the unit, arms
// the start edge again and restarts the board waiting for it: the scans the FIFO still held are
// gone with the memory reset and the board takes no more until the edge. Start trigger 3 (start
// level) only waits again: the scans after the repetition end are left out of the ring until
// the start-level detector is met once more.
TEST_F(BrdBAiInterruptTest, ARepetitionEndReArmsTheFallingEdgeAndTheStartLevel)
{
    for (const USHORT trigger : {USHORT(2), USHORT(3)}) {
        SCOPED_TRACE(trigger);
        PBOARD_B_CONTEXT b = Run(1000, 0);
        b->ai.aiStopTrigger = 1;
        b->ai.aiStartTrigger = trigger;
        b->ai.aiRepeatTimes = 2;
        b->ai.aiStopState = 1;            // the stop condition came before the batch: scan 0 ends it
        b->ai.aiLevelMode[0] = 3;         // a condition that is never met
        BrdBSetSigIntMask(b, 0);
        if (trigger == 2) BrdBSetEcuSource(b, 0, 144);   // the AI start from the external edge, as the start routes it
        Sample(9);
        EXPECT_EQ(BrdBMoveAiData(b), BRDB_ISR_RECORDED);
        EXPECT_EQ(Events(), std::vector<ULONG>{BRDB_AI_EVENT_REPEAT_END});
        EXPECT_EQ(b->ai.aiRepeatCount, 1u);
        EXPECT_EQ(BrdBGetAiStatus(b) & 0x3u, 0x3u) << "running, waiting for the start again";
        EXPECT_EQ(BrdBGetAiBufferedCount(b) / 2, 1u) << "the scan that ended the repetition";
        EXPECT_EQ(BrdBGetSigIntMask(b) & 0x10000u, trigger == 2 ? 0x10000u : 0u);

        Sample(4);
        BrdBMoveAiData(b);
        EXPECT_EQ(BrdBGetAiBufferedCount(b) / 2, 1u) << "no scan before the start";
        if (trigger == 3) {
            // The level met at the second scan of the next batch (the first only crosses the
            // upper bound): that scan and the rest are stored, and the start is recorded.
            b->ai.aiLevelMode[0] = 0;
            b->ai.aiLevelBounds[0][0] = 0xFFFF;
            b->ai.aiLevelBounds[0][1] = 0;
            b->ai.aiStartLevelState[0] = b->ai.aiStartLevelState[1] = 0;
            Sample(4);
            EXPECT_EQ(BrdBMoveAiData(b), BRDB_ISR_RECORDED);
            EXPECT_EQ(BrdBGetAiBufferedCount(b) / 2, 4u);
            EXPECT_EQ(Events(), (std::vector<ULONG>{BRDB_AI_EVENT_REPEAT_END, BRDB_AI_EVENT_START}));
            EXPECT_EQ(BrdBGetAiStatus(b) & 0x3u, 0x1u);
        }
        BrdBFreeAiBuffer(b);
    }
}

// Stop trigger 3 (stop level, slot 1) on the driver ring: the scan where the detector is met
// stores the stop trigger position; with no delay the repetition ends at that scan, with a delay
// of 3 the state goes to 1 and the repetition ends 3 scans later, in the next call. Channel 0 is
// a ramp of the sample time: condition 0 with the upper bound 0xFFFF and the lower bound at the
// sixth scan's value is met at scan 5, the last of the first batch.
TEST_F(BrdBAiInterruptTest, TheStopLevelEndsTheRepetitionAtTheLevelOrAfterItsDelay)
{
    struct Case {
        ULONG delay;
        ULONG storedFirst;            // scans in the ring after the first call
        std::vector<ULONG> eventsFirst;
        ULONG storedLast;             // after the second call
    };
    const Case cases[] = {
        {0, 6, {BRDB_AI_EVENT_END}, 6},
        {3, 6, {}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        PBOARD_B_CONTEXT b = Run(1000, 0);
        b->ai.aiStopTrigger = 3;
        b->ai.aiStopDelayTimes = c.delay;
        b->ai.aiRepeatTimes = 1;
        const ULONG startUs = ULONG(hw::Clock::NowNs() / 1000);
        b->ai.aiLevelChannel[1] = 0;
        b->ai.aiLevelMode[1] = 0;
        b->ai.aiLevelBounds[1][0] = 0xFFFF;
        b->ai.aiLevelBounds[1][1] = USHORT(startUs + 5 * kClockUs);
        Sample(5);
        BrdBMoveAiData(b);
        EXPECT_EQ(BrdBGetAiBufferedCount(b) / 2, c.storedFirst);
        EXPECT_EQ(Events(), c.eventsFirst);
        EXPECT_EQ(b->ai.aiStopTriggerPosition, 12u) << "samples up to the end of the level's scan";
        EXPECT_EQ(b->ai.aiStopLevelState[0] + b->ai.aiStopLevelState[1], 0) << "cleared when met";
        if (c.delay != 0) {
            EXPECT_EQ(b->ai.aiStopState, 1);
            EXPECT_EQ(b->ai.aiStopEndPosition, 12u + c.delay * 2);
            EXPECT_EQ(BrdBGetAiEndFlag(b), 0);
            Sample(5);
            BrdBMoveAiData(b);
        }
        EXPECT_EQ(BrdBGetAiBufferedCount(b) / 2, c.storedLast);
        EXPECT_EQ(Events(), std::vector<ULONG>{BRDB_AI_EVENT_END});
        EXPECT_EQ(BrdBGetAiEndFlag(b), 1);
        EXPECT_EQ(b->ai.aiStopState, 0);
        EXPECT_EQ(BrdBGetAiStatus(b) & BRDB_AI_RUNNING, 0u);
        BrdBFreeAiBuffer(b);
    }
}

// Stop triggers 20-29 on model 38 take the stop condition from the board's end dword at +84:
// the board's stop condition (destination 1, from the end of 5 scans) sets it while the first
// batch is taken; that call marks stop state 1 and stores on, and the repetition ends in the
// next call: at its first scan with no delay, 2 scans after that call's last with a delay of 2.
// Stop trigger 20 with nothing in the dword keeps sampling.
TEST_F(BrdBAiInterruptTest, StopTriggersTwentyToTwentyNineEndOnTheBoardsEndDword)
{
    struct Case {
        USHORT trigger;
        ULONG delay;
        bool stopCondition;           // the board's stop condition is routed
        ULONG storedSecond;           // scans in the ring after the second call
        ULONG storedThird;            // after a third call
        bool ended;
    };
    const Case cases[] = {
        {24, 0, true, 11, 11, true},
        {29, 2, true, 13, 15, true},
        {20, 0, false, 13, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        PBOARD_B_CONTEXT b = Run(1000, 0, 38);
        if (c.stopCondition) {
            BrdBProgramAiStopCount(b, 5);
            BrdBSetEcuSource(b, 1, 17);
        }
        b->ai.aiStopTrigger = c.trigger;
        b->ai.aiStopDelayTimes = c.delay;
        b->ai.aiRepeatTimes = 1;
        Sample(9);
        BrdBMoveAiData(b);
        EXPECT_EQ(BrdBGetAiBufferedCount(b) / 2, 10u);
        EXPECT_EQ(b->ai.aiStopState, c.stopCondition ? 1 : 0);
        Sample(3);
        BrdBMoveAiData(b);
        EXPECT_EQ(BrdBGetAiBufferedCount(b) / 2, c.storedSecond);
        if (c.stopCondition) {
            EXPECT_EQ(b->ai.aiStopTriggerPosition, c.delay == 0 ? 22u : 26u);
        }
        if (c.delay != 0) {
            EXPECT_EQ(b->ai.aiStopEndPosition, 26u + c.delay * 2) << "past the second call's last scan";
        }
        Sample(3);
        BrdBMoveAiData(b);
        EXPECT_EQ(BrdBGetAiBufferedCount(b) / 2, c.storedThird);
        EXPECT_EQ(BrdBGetAiEndFlag(b), c.ended ? 1 : 0);
        EXPECT_EQ(Events(), c.ended ? std::vector<ULONG>{BRDB_AI_EVENT_END} : std::vector<ULONG>{});
        BrdBFreeAiBuffer(b);
    }
}

TEST_F(BrdBAiInterruptTest, TheStartLevelKeepsEarlierScansOutOfTheRing)
{
    PBOARD_B_CONTEXT b = Run(1000, 0);
    b->ai.aiStopTimes = 1000;
    b->ai.aiStartTrigger = 3;
    b->ai.aiStatus = BRDB_AI_RUNNING | BRDB_AI_WAIT_TRIGGER;
    // Channel 0 is a ramp of the sample time in microseconds: met once it reaches first + 500.
    b->ai.aiLevelChannel[0] = 0;
    b->ai.aiLevelMode[0] = 0;
    b->ai.aiLevelBounds[0][0] = 0xFFFF;
    const ULONG startUs = ULONG(hw::Clock::NowNs() / 1000);   // the first scan came at the start
    Sample(19);
    b->ai.aiLevelBounds[0][1] = USHORT(startUs + 5 * kClockUs);
    EXPECT_EQ(BrdBMoveAiData(b), BRDB_ISR_RECORDED);
    EXPECT_EQ(Events(), (std::vector<ULONG>{0x2}));
    EXPECT_EQ(BrdBGetAiStatus(b) & BRDB_AI_WAIT_TRIGGER, 0u);
    const ULONG stored = BrdBGetAiBufferedCount(b) / 2;
    EXPECT_EQ(stored, 15u) << "scans 0-4 are below the level";
    ULONG samples[2] = {};
    BrdBPopAiBuffer(b, 2, samples);
    EXPECT_EQ(samples[0], (startUs + 5 * kClockUs) & 0xFFFF);
}

TEST_F(BrdBAiInterruptTest, TheDataCountEventComesAgainOnlyAfterAReadTookTheRingBelowIt)
{
    PBOARD_B_CONTEXT b = Run(1000, 0);
    b->ai.aiStopTimes = 1000;
    b->ai.aiEventSamplingTimes = 5;
    Sample(6);
    BrdBMoveAiData(b);
    EXPECT_EQ(Events(), (std::vector<ULONG>{0x80}));
    Sample(6);
    BrdBMoveAiData(b);
    EXPECT_EQ(Events().size(), 1u) << "status 0x10 still set";
    ULONG samples[2 * 10];
    EXPECT_EQ(BrdBGetAiRingData(b, 10, samples), 10u);
    EXPECT_EQ(BrdBGetAiStatus(b) & BRDB_AI_DATA_COUNT, 0u);
    Sample(4);
    BrdBMoveAiData(b);
    EXPECT_EQ(Events(), (std::vector<ULONG>{0x80, 0x80}));
}

TEST_F(BrdBAiInterruptTest, AFifoHoldingMoreThanTheRingIsMovedAtMostOneRingPerCall)
{
    PBOARD_B_CONTEXT b = Run(20, 1);
    b->ai.aiStopTimes = 1000;
    b->ai.aiEventMask = 0;
    Sample(50);
    const size_t held = Board().AiSamplesHeld();
    BrdBMoveAiData(b);
    EXPECT_EQ(Board().AiSamplesHeld(), held - 11 * 2) << "eleven scans moved, the rest waits for the next interrupt";
}

// In front of the model, a board that samples on while the interrupt drains it: every port read
// lets half a sampling clock pass, so a scan moved (a status read and two data reads) takes
// longer than the board takes to make the next. Its FIFO never runs dry.
class FillingBoard : public hw::Board {
public:
    explicit FillingBoard(hw::Board& model) : model_(model) {}
    uint32_t PortRead(unsigned range, uint32_t offset, unsigned width) override
    {
        if (filling_) hw::Clock::Advance(kPeriodNs / 2);
        return model_.PortRead(range, offset, width);
    }
    void PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) override
    {
        model_.PortWrite(range, offset, width, value);
    }
    void Fill(bool on) { filling_ = on; }

private:
    hw::Board& model_;
    bool filling_ = false;
};

// A backlog in the FIFO is moved in one pass, and no further than what the FIFO held when the
// interrupt came, however fast the board fills it meanwhile: the run goes on while the ring has
// room (a ring-type run also past it, recording the overrun once); a FIFO-type run stops only
// when the ring is truly full. Two channels; the backlog is 400 scans and the one at the start.
TEST_F(BrdBAiInterruptTest, ABacklogIsMovedInOnePassBoundedByWhatTheFifoHeld)
{
    struct Case {
        const char* what;
        USHORT memoryType;
        ULONG ringSamples;
        ULONG moved;                 // scans
        std::vector<ULONG> events;
        bool ended;
    };
    const Case cases[] = {
        {"FIFO type, room for it all", 0, 2000, 401, {}, false},
        {"ring type, room for it all", 1, 2000, 401, {}, false},
        {"FIFO type, a ring of 300 scans", 0, 600, 299, {BRDB_AI_EVENT_OVERFLOW}, true},
        {"ring type, a ring of 300 scans", 1, 600, 301, {BRDB_AI_EVENT_OVERFLOW}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PBOARD_B_CONTEXT b = Run(c.ringSamples, c.memoryType);
        b->ai.aiStopTimes = 100000;
        b->ai.aiEventMask = BRDB_AI_EVENT_OVERFLOW;
        Sample(400);
        FillingBoard filling(Board());
        hw::IoSpace::Instance().UnmapBoard(&Board());
        hw::IoSpace::Instance().Map(kBase, kWindowLength, &filling, 0);
        filling.Fill(true);
        BrdBMoveAiData(b);
        filling.Fill(false);
        hw::IoSpace::Instance().UnmapBoard(&filling);
        hw::IoSpace::Instance().Map(kBase, kWindowLength, &Board(), 0);

        const ULONG64 stored = ULONG64(b->ai.aiBufferWriteLap) * c.ringSamples + b->ai.aiBufferWriteIndex;
        EXPECT_EQ(stored, c.moved * 2);
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(b->ai.aiEnded == 1, c.ended);
        EXPECT_EQ((BrdBGetAiStatus(b) & BRDB_AI_RUNNING) == 0, c.ended);
        if (!c.ended) {
            EXPECT_GT(Board().AiSamplesHeld(), 0u) << "what came during the pass waits for the next";
        }
        BrdBFreeAiBuffer(b);
    }
}

TEST_F(BrdBAiInterruptTest, TheEndReadsTheBoardsEndDwordOrItsExtraStatus)
{
    // Model 38 ends a run only when its end dword says so (stop triggers other than 24, 25).
    Use(38).SetBusyPolls(0);
    object_ = std::make_unique<BOARD_B_CONTEXT>();
    PBOARD_B_CONTEXT b = object_.get();
    BrdBInitialize(b, 38, kBase, 0, "01");
    b->ai.aiEventMask = BRDB_AI_EVENT_END;
    b->ai.aiStatus = BRDB_AI_RUNNING | BRDB_AI_WAIT_TRIGGER;
    BrdBSetEcuSource(b, 0, 384);
    BrdBSetEcuSource(b, 2, 17);
    BrdBProgramAiStopCount(b, 10);
    BrdBIssueAiStart(b);
    BrdBSoftwareStart(b);
    EXPECT_EQ(BrdBOnAiEnd(b), BRDB_ISR_RECORDED);
    EXPECT_TRUE(Events().empty()) << "the board has not ended";
    EXPECT_NE(b->ai.aiStatus & BRDB_AI_RUNNING, 0u);
    hw::Clock::Advance(20'000'000);   // ten scans of the default 1 ms clock
    Board().Service();
    EXPECT_EQ(BrdBOnAiEnd(b), BRDB_ISR_RECORDED);
    EXPECT_EQ(Events(), std::vector<ULONG>{BRDB_AI_EVENT_END});
    EXPECT_EQ(b->ai.aiStatus & (BRDB_AI_RUNNING | BRDB_AI_WAIT_TRIGGER), 0u);

    // A direct board in user-buffer mode takes the overflow stop from its extra status and
    // acknowledges it there.
    Use(10);
    object_ = std::make_unique<BOARD_B_CONTEXT>();
    b = object_.get();
    BrdBInitialize(b, 10, kBase, 0, "01");
    b->ai.aiEventMask = BRDB_AI_EVENT_END | BRDB_AI_EVENT_OVERFLOW;
    b->mem.aiTransferMode = 0;
    b->ai.aiStatus = BRDB_AI_RUNNING;
    Board().RaiseInterrupt(BoardBModel::Ext, 0x2);
    EXPECT_EQ(Board().GroupWord(), 0) << "the extra status raises no group";
    EXPECT_EQ(BrdBOnAiEnd(b), BRDB_ISR_RECORDED);
    EXPECT_EQ(Events(), (std::vector<ULONG>{BRDB_AI_EVENT_OVERFLOW, BRDB_AI_EVENT_END}));
    EXPECT_EQ(b->ai.aiStatus & 0x2010000u, 0x2010000u);
    EXPECT_EQ(Board().InterruptStatus(BoardBModel::Ext), 0u);
}

}  // namespace
}  // namespace regbtest
