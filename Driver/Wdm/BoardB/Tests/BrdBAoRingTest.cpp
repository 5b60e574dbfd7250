// The analog-output driver ring of the class-B board object and its interrupt-time routines
// against the board models: the ring's wrap, lap and empty flag, its pool and return codes, a
// fill bounded by the board's room, whole scans and the staging array, the repetitions of a
// ring-type run counted as the board's output passes the waveform's end, the underrun stop, the
// last repetition, an endless run, the ignored early stop edge and the destination routines'
// result convention.
#include "BrdBFixture.h"

#include "BrdBIsr.h"
#include "Kernel/StandIn.h"

#include <vector>

namespace regbtest {
namespace {

using hw::BoardBModel;

class BrdBAoRingTest : public BrdBObjectFixture {
protected:
    // A command-group object with a ring of Samples and the channel count given.
    PBOARD_B_CONTEXT WithRing(USHORT model, ULONG samples, USHORT channels = 1)
    {
        PBOARD_B_CONTEXT b = Create(model);
        BrdBSetAoChannels(b, channels);
        EXPECT_EQ(BrdBAllocAoBuffer(b, samples), 0);
        ClearTraffic();
        return b;
    }

    static void Append(PBOARD_B_CONTEXT b, ULONG first, ULONG count)
    {
        std::vector<ULONG> values(count);
        for (ULONG i = 0; i < count; ++i) values[i] = first + i;
        BrdBWriteAoBuffer(b, count, values.data());
    }

    std::vector<uint32_t> WritesTo(uint32_t port)
    {
        std::vector<uint32_t> values;
        for (const Io& io : Traffic()) {
            if (io.kind == 'W' && io.offset == port) values.push_back(*io.value);
        }
        return values;
    }

    // The AO data port of the model (the one a FIFO write reaches).
    uint32_t DataPort(PBOARD_B_CONTEXT b)
    {
        ClearTraffic();
        BrdBWriteAoFifo(b, 0);
        const uint32_t port = Traffic().back().offset;
        return port;
    }

    static std::vector<ULONG> Events(PBOARD_B_CONTEXT b)
    {
        return {b->ao.aoEvents, b->ao.aoEvents + b->ao.aoEventCount};
    }
};

TEST_F(BrdBAoRingTest, TheRingLivesInItsOwnPoolAndAnswersForAMissingRing)
{
    PBOARD_B_CONTEXT b = Create(11);
    EXPECT_EQ(BrdBFreeAoBuffer(b), 1) << "no ring yet";
    EXPECT_EQ(BrdBClearAoBuffer(b), 1);
    EXPECT_EQ(BrdBAllocAoBuffer(b, 0), 1) << "a ring of no samples is refused";
    EXPECT_EQ(BrdBIsAoBufferAllocated(b), 0);
    EXPECT_EQ(BrdBAllocAoBuffer(b, 16), 0);
    EXPECT_EQ(kernel::OutstandingPoolWithTag(0x414F5631), 1u) << "tag 1VOA";
    EXPECT_EQ(BrdBAllocAoBuffer(b, 64), 0) << "an allocated ring stays";
    EXPECT_EQ(BrdBGetAoBufferSize(b), 16u);
    Append(b, 1, 5);
    EXPECT_EQ(BrdBClearAoBuffer(b), 0);
    EXPECT_EQ(BrdBGetAoBufferWriteIndex(b), 0u);
    EXPECT_EQ(BrdBGetAoBufferedCount(b), 0u);
    EXPECT_EQ(b->ao.aoBuffer[0], 0) << "cleared samples are 0";
    EXPECT_EQ(BrdBFreeAoBuffer(b), 0);
    EXPECT_EQ(BrdBFreeAoBuffer(b), 1);
    EXPECT_EQ(kernel::OutstandingPoolWithTag(0x414F5631), 0u);
}

TEST_F(BrdBAoRingTest, AFullRingCountsNoSamplesYetARefillMovesThemAll)
{
    PBOARD_B_CONTEXT b = WithRing(11, 8);
    const uint32_t port = DataPort(b);
    BrdBResetAoMemory(b);
    Append(b, 0x100, 8);
    EXPECT_EQ(BrdBGetAoBufferWriteIndex(b), 0u);
    EXPECT_EQ(BrdBGetAoBufferWriteLap(b), 1u);
    EXPECT_EQ(BrdBGetAoBufferedCount(b), 0u);
    EXPECT_EQ(BrdBIsAoBufferEmpty(b), 0);
    ClearTraffic();
    EXPECT_EQ(BrdBFillAoFifo(b, BRDB_AO_STAGING_SAMPLES, BRDB_AO_FILL_STOP::WhenEmpty), 8u);
    EXPECT_EQ(WritesTo(port), (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107}));
    EXPECT_EQ(BrdBIsAoBufferEmpty(b), 1);
    EXPECT_EQ(BrdBGetAoBufferReadLap(b), 1u);
    EXPECT_EQ(b->ao.aoTotalRead, 8u);

    // One sample into the empty ring from its last position wraps the write index.
    BrdBSetAoBufferReadIndex(b, 7);
    BrdBSetAoBufferWriteIndex(b, 7);
    Append(b, 0x7777, 1);
    EXPECT_EQ(BrdBGetAoBufferWriteIndex(b), 0u);
    EXPECT_EQ(BrdBGetAoBufferWriteLap(b), 2u);
    EXPECT_EQ(BrdBIsAoBufferEmpty(b), 0);
    ClearTraffic();
    EXPECT_EQ(BrdBFillAoFifo(b, BRDB_AO_STAGING_SAMPLES, BRDB_AO_FILL_STOP::WhenEmpty), 1u);
    EXPECT_EQ(WritesTo(port), (std::vector<uint32_t>{0x7777}));
}

TEST_F(BrdBAoRingTest, AFillTakesWholeScansWithinTheBoardsRoomAndTheStagingArray)
{
    struct Case {
        const char* what;
        USHORT model;
        USHORT channels;
        ULONG heldBefore;   // samples already in the board memory
        ULONG expected;
    };
    const Case cases[] = {
        {"model 38 reports far more room than the staging array", 38, 1, 0, 4096},
        {"the staging array cut to whole scans of 3", 38, 3, 0, 4095},
        {"room for whole scans only", 11, 3, 1000, 24},
        {"less room than one scan writes nothing", 11, 3, 1022, 0},
        {"a full board writes nothing", 11, 1, 1024, 0},
    };
    for (const Case& c : cases) {
        PBOARD_B_CONTEXT b = WithRing(c.model, 8192, c.channels);
        const uint32_t port = DataPort(b);
        BrdBResetAoMemory(b);
        for (ULONG i = 0; i < c.heldBefore; ++i) BrdBWriteAoFifo(b, 0);
        Append(b, 0, 8000);
        ClearTraffic();
        EXPECT_EQ(BrdBFillAoFifo(b, BRDB_AO_STAGING_SAMPLES, BRDB_AO_FILL_STOP::WhenEmpty), c.expected) << c.what;
        EXPECT_EQ(WritesTo(port).size(), c.expected) << c.what;
        EXPECT_EQ(BrdBGetAoBufferReadIndex(b), c.expected) << c.what;
    }
}

TEST_F(BrdBAoRingTest, RingTypeRepetitionsAreCountedAsTheBoardPassesTheWaveformsEnd)
{
    // Two scans of two channels, three times, software start; the memory data-count interrupt
    // arrives once per pass of the board's output.
    PBOARD_B_CONTEXT b = WithRing(11, 4, 2);
    b->mem.aoMemoryType = 1;   // the driver's ring repeats; the board memory stays a queue
    BrdBSetAoSamplingTimes(b, 2);
    BrdBSetAoRepeatTimes(b, 3);
    BrdBSetAoEvent(b, BRDB_AO_EVENT_REPEAT_END | BRDB_AO_EVENT_END);
    Append(b, 1, 4);
    BrdBResetAoMemory(b);
    BrdBResetAoOutputCount(b);
    BrdBFillAoFifo(b, BRDB_AO_STAGING_SAMPLES, BRDB_AO_FILL_STOP::None);
    BrdBUpdateAoStatus(b, 0, BRDB_AO_RUNNING);
    BrdBIssueAoStart(b);

    std::vector<ULONG> results;
    while (Board().AoOutputs() < 12) {
        hw::Clock::Advance(1'000'000);
        Board().Service();
        if (Board().AoOutputs() % 4 == 0) results.push_back(BrdBOnAoMemoryLow(b));
    }
    EXPECT_EQ(results, (std::vector<ULONG>{1, 1, 1}));
    EXPECT_EQ(Events(b), (std::vector<ULONG>{0x10, 0x10, 0x20}));
    EXPECT_EQ(BrdBGetAoStatus(b) & BRDB_AO_RUNNING, 0u);
    EXPECT_EQ(BrdBGetAoRepeatCount(b), 3u);
}

TEST_F(BrdBAoRingTest, ARingTypeRefillStopsWhenTheRunsSamplesAreOutAndReportsItsPosition)
{
    // A waveform of 4 scans of one channel, twice, software start and stop: 8 samples in all.
    PBOARD_B_CONTEXT b = WithRing(11, 4);
    const uint32_t port = DataPort(b);
    b->mem.aoMemoryType = 1;   // the driver's ring repeats; the board memory stays a queue
    BrdBSetAoSamplingTimes(b, 4);
    BrdBSetAoRepeatTimes(b, 2);
    BrdBSetAoEventSamplingTimes(b, 0);
    BrdBSetAoEvent(b, BRDB_AO_EVENT_DATA_COUNT);
    Append(b, 10, 4);
    BrdBResetAoMemory(b);
    BrdBResetAoOutputCount(b);
    ClearTraffic();
    EXPECT_EQ(BrdBFeedAoFifo(b), BRDB_ISR_RECORDED) << "the board holds all: its output position is 0";
    EXPECT_EQ(WritesTo(port), (std::vector<uint32_t>{10, 11, 12, 13, 10, 11, 12, 13}));
    EXPECT_EQ(BrdBGetAoStatus(b) & BRDB_AO_DATA_COUNT, BRDB_AO_DATA_COUNT);
    ClearTraffic();
    EXPECT_EQ(BrdBFeedAoFifo(b), BRDB_ISR_RECORDED);
    EXPECT_TRUE(WritesTo(port).empty()) << "nothing beyond the run";

    // Endless: the waveform goes on as long as there is room.
    BrdBSetAoRepeatTimes(b, 0);
    BrdBResetAoMemory(b);
    BrdBResetAoOutputCount(b);
    ClearTraffic();
    BrdBFeedAoFifo(b);
    EXPECT_EQ(WritesTo(port).size(), 1024u);
}

// A run of more samples than 32 bits count (repeat times x channels x sampling times, here
// 2^32) is not taken for one with none left: the refill goes on.
TEST_F(BrdBAoRingTest, ARunOfMoreThanFourBillionSamplesIsNotTakenForAnEmptyOne)
{
    PBOARD_B_CONTEXT b = WithRing(11, 4);
    const uint32_t port = DataPort(b);
    b->mem.aoMemoryType = 1;
    BrdBSetAoSamplingTimes(b, 0x10000);
    BrdBSetAoRepeatTimes(b, 0x10000);
    Append(b, 10, 4);
    BrdBResetAoMemory(b);
    BrdBResetAoOutputCount(b);
    EXPECT_EQ(b->ao.aoRemainingOutput, 0x100000000ull);
    ClearTraffic();
    BrdBFeedAoFifo(b);
    EXPECT_EQ(WritesTo(port).size(), 1024u);
}

TEST_F(BrdBAoRingTest, ARetriggeredRingRepetitionPutsTheWaveformBackAndWaitsForTheStart)
{
    PBOARD_B_CONTEXT b = WithRing(11, 3);
    const uint32_t port = DataPort(b);
    b->mem.aoMemoryType = 1;
    BrdBSetAoSamplingTimes(b, 3);
    BrdBSetAoRepeatTimes(b, 3);
    BrdBSetAoStartTrigger(b, 1);
    BrdBSetAoEvent(b, BRDB_AO_EVENT_REPEAT_END);
    Append(b, 0x40, 3);
    BrdBSetAoBufferReadIndex(b, 2);
    BrdBUpdateAoStatus(b, 0, BRDB_AO_RUNNING | BRDB_AO_OUTPUTTING);
    ClearTraffic();
    EXPECT_EQ(BrdBOnAoRepeatEnd(b), BRDB_ISR_RECORDED);
    const std::vector<uint32_t> writes = WritesTo(port);
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(writes.begin(), writes.begin() + 3), (std::vector<uint32_t>{0x40, 0x41, 0x42}))
        << "the waveform again from its start, into an emptied board memory";
    EXPECT_EQ(BrdBGetAoStatus(b) & BRDB_AO_WAIT_TRIGGER, BRDB_AO_WAIT_TRIGGER);
    EXPECT_NE(BrdBGetSigIntMask(b) & 0x80000, 0u) << "the start edge armed again";
    EXPECT_EQ(BrdBGetAoRepeatCount(b), 1u);
}

TEST_F(BrdBAoRingTest, AnEndlessRunNeverReachesItsLastRepetition)
{
    PBOARD_B_CONTEXT b = WithRing(11, 16);
    BrdBSetAoRepeatTimes(b, 0);
    BrdBSetAoEvent(b, BRDB_AO_EVENT_REPEAT_END | BRDB_AO_EVENT_END);
    BrdBUpdateAoStatus(b, 0, BRDB_AO_RUNNING);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(BrdBOnAoRepeatEnd(b), BRDB_ISR_RECORDED);
        EXPECT_EQ(BrdBOnAoStopTrigger(b), BRDB_ISR_RECORDED);
    }
    EXPECT_EQ(Events(b), std::vector<ULONG>(10, 0x10));
    EXPECT_EQ(BrdBGetAoStatus(b) & BRDB_AO_RUNNING, BRDB_AO_RUNNING);
    EXPECT_EQ(BrdBGetAoEndFlag(b), 0);
}

TEST_F(BrdBAoRingTest, TheLastRepetitionStopsTheUnitAndEndsTheRunEvenWithoutTheEndEvent)
{
    PBOARD_B_CONTEXT b = WithRing(11, 16);
    BrdBSetAoRepeatTimes(b, 2);
    BrdBSetAoRepeatCountBase(b, 5);
    BrdBSetMemIntMask(b, 0x8010003);
    BrdBSetAoIntMask(b, 0x1000002);
    BrdBSetSigIntMask(b, 0x180000 | 0x4);
    BrdBUpdateAoStatus(b, 0, BRDB_AO_RUNNING | BRDB_AO_WAIT_TRIGGER);
    EXPECT_EQ(BrdBOnAoRepeatEnd(b), BRDB_ISR_NOTHING) << "first of two, the event not enabled";
    EXPECT_EQ(BrdBOnAoRepeatEnd(b), BRDB_ISR_RECORDED);
    EXPECT_TRUE(Events(b).empty());
    EXPECT_EQ(BrdBGetAoStatus(b) & 0x3, 0u);
    EXPECT_EQ(BrdBGetAoEndFlag(b), 1);
    EXPECT_EQ(BrdBGetAoRepeatCount(b), 0u);
    EXPECT_EQ(BrdBGetAoRepeatCountBase(b), 7u);
    EXPECT_EQ(BrdBGetMemIntMask(b), 0x3u);
    EXPECT_EQ(BrdBGetAoIntMask(b), 0u);
    EXPECT_EQ(BrdBGetSigIntMask(b), 0x4u);
}

TEST_F(BrdBAoRingTest, AnUnderrunStopsTheOutputAndCompletesTheWaitWhateverTheMask)
{
    for (ULONG mask : {0u, BRDB_AO_EVENT_ERROR}) {
        PBOARD_B_CONTEXT b = WithRing(11, 16);
        BrdBSetAoEvent(b, mask);
        BrdBSetMemIntMask(b, 0x8010000);
        BrdBUpdateAoStatus(b, 0, BRDB_AO_RUNNING);
        Append(b, 0, 3);
        EXPECT_EQ(BrdBOnAoMemoryEmpty(b), BRDB_ISR_RECORDED) << mask;
        EXPECT_EQ(BrdBGetAoStatus(b), 0xA0000u) << mask;
        EXPECT_EQ(BrdBGetAoEndFlag(b), 1) << mask;
        EXPECT_EQ(Events(b), mask ? std::vector<ULONG>{0x20000} : std::vector<ULONG>{}) << mask;
        EXPECT_EQ(BrdBGetMemIntMask(b), 0u) << mask;
    }
}

// A memory-empty interrupt served after a stop request ended the output (running cleared, the
// end recorded, the repetitions folded, the end flag set) belongs to no run: with samples left
// in the ring it is no underrun of the stopped output, and with the ring empty it is no second
// end. Nothing changes: no error bits, no event, no second fold of the repetitions.
TEST_F(BrdBAoRingTest, AMemoryEmptyAfterTheStopEndedTheOutputChangesNothing)
{
    for (const ULONG held : {3u, 0u}) {
        SCOPED_TRACE(held);
        PBOARD_B_CONTEXT b = WithRing(11, 16);
        BrdBSetAoEvent(b, 0xFFFFFFFF);
        BrdBSetAoStartTrigger(b, 0);
        BrdBSetMemIntMask(b, 0x8010000);
        BrdBSetAoRepeatCountBase(b, 4);
        if (held != 0) Append(b, 0, held);
        BrdBUpdateAoStatus(b, 1, BRDB_AO_RUNNING | BRDB_AO_WAIT_TRIGGER);   // as the stop leaves it
        BrdBSetAoEndFlag(b, 1);
        EXPECT_EQ(BrdBOnAoMemoryEmpty(b), BRDB_ISR_NOTHING);
        EXPECT_EQ(BrdBGetAoStatus(b), 0u);
        EXPECT_TRUE(Events(b).empty());
        EXPECT_EQ(BrdBGetAoRepeatCountBase(b), 4u);
        EXPECT_EQ(BrdBGetMemIntMask(b), 0x8010000u) << "the next start finds the masks as the stop left them";
    }
}

TEST_F(BrdBAoRingTest, ADirectStopEdgeBeforeTheStartEdgeIsIgnored)
{
    PBOARD_B_CONTEXT b = Create(10);
    BrdBSetAoMemoryType(b, 1);
    BrdBSetAoRepeatTimes(b, 0);
    BrdBSetAoEvent(b, BRDB_AO_EVENT_REPEAT_END);
    BrdBUpdateAoStatus(b, 0, BRDB_AO_RUNNING | BRDB_AO_WAIT_TRIGGER);
    EXPECT_EQ(BrdBOnAoStopTrigger(b), BRDB_ISR_NOTHING);
    EXPECT_EQ(BrdBGetAoRepeatCount(b), 0u);
    BrdBUpdateAoStatus(b, 1, BRDB_AO_WAIT_TRIGGER);
    EXPECT_EQ(BrdBOnAoStopTrigger(b), BRDB_ISR_RECORDED);
    EXPECT_EQ(BrdBGetAoRepeatCount(b), 1u);
}

TEST_F(BrdBAoRingTest, DestinationRoutinesAnswerThePendingBitZeroOrListFull)
{
    struct Case {
        const char* what;
        ULONG (*routine)(PBOARD_B_CONTEXT);
        ULONG mask;
        ULONG stored;       // codes already in the list
        ULONG expected;
        ULONG code;
    };
    const Case cases[] = {
        {"stop records a repetition end", BrdBEcuAoStop, 0x10, 0, 0x100, 0x10},
        {"stop with the list full", BrdBEcuAoStop, 0x10, 255, 0xFFFFFFFF, 0},
        {"stop without the event", BrdBEcuAoStop, 0, 0, 0, 0},
        {"start records the start", BrdBEcuAoStart, 0x2, 0, 0x100, 0x2},
        {"start with the list full", BrdBEcuAoStart, 0x2, 255, 0xFFFFFFFF, 0},
        {"start without the event", BrdBEcuAoStart, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        PBOARD_B_CONTEXT b = Create(11);
        BrdBSetAoMemoryType(b, 1);
        BrdBSetAoRepeatTimes(b, 0);
        BrdBSetAoEvent(b, c.mask);
        for (ULONG i = 0; i < c.stored; ++i) BrdBAddAoEvent(b, 0x80);
        BrdBUpdateAoStatus(b, 0, BRDB_AO_RUNNING | BRDB_AO_WAIT_TRIGGER);
        EXPECT_EQ(BrdBEcuDispatch(b, c.routine == BrdBEcuAoStop ? 34 : 32, 0), c.expected) << c.what;
        const std::vector<ULONG> events = Events(b);
        if (c.code != 0) {
            EXPECT_EQ(events.back(), c.code) << c.what;
        }
        if (c.routine == BrdBEcuAoStart) {
            EXPECT_EQ(BrdBGetAoStatus(b), 0x101u) << c.what;
        }
    }
}

TEST_F(BrdBAoRingTest, ADirectEndNotesTheClockErrorAndTheExtraStatus)
{
    PBOARD_B_CONTEXT b = Create(10);
    BrdBSetAoEvent(b, BRDB_AO_EVENT_END | BRDB_AO_EVENT_ERROR);
    BrdBSetAoIntMask(b, 0x1000000);
    BrdBUpdateAoStatus(b, 0, BRDB_AO_RUNNING | BRDB_AO_WAIT_TRIGGER);
    BrdBSetAoRepeatCount(b, 2);
    Board().RaiseInterrupt(BoardBModel::Ao, 0x1000000);
    EXPECT_EQ(BrdBOnAoEnd(b), BRDB_ISR_RECORDED);
    EXPECT_EQ(Events(b), (std::vector<ULONG>{0x20000, 0x20}));
    EXPECT_EQ(BrdBGetAoStatus(b), 0x20000u);
    EXPECT_EQ(BrdBGetAoRepeatCountBase(b), 2u);
    EXPECT_EQ(Board().InterruptStatus(BoardBModel::Ao) & 0x1000000, 0u) << "acknowledged";
}

}  // namespace
}  // namespace regbtest
