// Polled conversions, the driver ring and the board-memory scan count of the class-B board
// object against the board models: the model's signal for the right channels on each
// dialect (12 bits on model 30), every setting the run changed put back, a stuck busy bit
// ending the run within its bound with the next run clean again; the ring's wrap, overflow
// and get-data rules; a direct board whose memory is exactly full.
#include "BoardBFixture.h"
#include "BrdB.h"

#include <cstring>
#include <memory>

namespace regbtest {
namespace {

using hw::BoardBModel;

class BrdBAiConvertTest : public BoardBTest {
protected:
    PBOARD_B_CONTEXT Create(USHORT model)
    {
        Use(model);
        object_ = std::make_unique<BOARD_B_CONTEXT>();
        std::memset(object_.get(), 0, sizeof(BOARD_B_CONTEXT));
        BrdBInitialize(object_.get(), model, kBase, 0, "01");
        for (unsigned channel = 0; channel < 64; ++channel) Board().SetInputValue(channel, uint16_t(0x1100 + channel));
        ClearTraffic();
        return object_.get();
    }

    void TearDown() override
    {
        if (object_) BrdBFreeAiBuffer(object_.get());
        BoardBTest::TearDown();
    }

    // The AI commands a run must leave as they were.
    std::vector<uint32_t> Settings()
    {
        std::vector<uint32_t> values;
        for (uint32_t command : {3u, 4u, 5u, 9u, 11u, 12u}) values.push_back(Board().CommandValue(BoardBModel::Ai, command));
        for (unsigned dest : {0u, 1u, 2u, 4u}) values.push_back(Board().Route(dest));
        values.push_back(Board().AiSequence(0));
        return values;
    }

    std::unique_ptr<BOARD_B_CONTEXT> object_;
};

TEST_F(BrdBAiConvertTest, ConversionsReadTheModelsSignalAndRestoreTheSettings)
{
    struct Case {
        USHORT model;
        uint32_t mask;   // the converter's bits
    };
    for (const Case c : {Case{10, 0xFFFF}, Case{20, 0xFFFF}, Case{11, 0xFFFF}, Case{27, 0xFFF}, Case{30, 0xFFF},
                         Case{38, 0xFFF}, Case{12000, 0xFFFF}}) {
        PBOARD_B_CONTEXT b = Create(c.model);
        const std::vector<uint32_t> before = Settings();
        const USHORT count = USHORT(BrdBGetAiMaxChannels(b) < 4 ? BrdBGetAiMaxChannels(b) : 4);
        ULONG samples[4] = {};
        EXPECT_EQ(BrdBMultiAi(b, count, samples), 0);
        EXPECT_EQ(BrdBGetConvTimedOut(b), 0) << c.model;
        for (USHORT ch = 0; ch < count; ++ch) EXPECT_EQ(samples[ch], (0x1100u + ch) & c.mask) << "model " << c.model << " channel " << ch;
        EXPECT_EQ(BrdBSingleAi(b, 2), (0x1102u & c.mask)) << c.model;
        EXPECT_EQ(BrdBGetConvTimedOut(b), 0) << c.model;
        EXPECT_EQ(Settings(), before) << "model " << c.model;
    }
}

TEST_F(BrdBAiConvertTest, Model30KeepsItsChannelEnablesAcrossAConversion)
{
    PBOARD_B_CONTEXT b = Create(30);
    BrdBSetAiChannelEnable(b, 1, 1);
    BrdBSetAiChannelEnable(b, 3, 1);
    Board().SetInputValue(2, 0xFFFF);
    ULONG samples[4] = {};
    BrdBMultiAi(b, 4, samples);
    EXPECT_EQ(samples[2], 0xFFFu);
    for (USHORT ch = 0; ch < 4; ++ch) EXPECT_EQ(BrdBGetAiChannelEnable(b, ch), ch == 2 ? 0 : 1) << ch;
    EXPECT_EQ(Board().CommandValue(BoardBModel::Ai, 5), 0xBu);
}

TEST_F(BrdBAiConvertTest, AStuckBusyBitEndsTheRunWithinItsBoundAndTheNextRunIsClean)
{
    struct Case {
        USHORT model;
        uint32_t stuck;
    };
    for (const Case c : {Case{10, BoardBModel::kStartPending}, Case{11, BoardBModel::kBusy},
                         Case{30, BoardBModel::kBusy}, Case{12001, BoardBModel::kStartPending}}) {
        PBOARD_B_CONTEXT b = Create(c.model);
        Board().SetStuckBusy(BoardBModel::Ai, c.stuck);
        EXPECT_EQ(BrdBSingleAi(b, 1), 0) << c.model;
        EXPECT_EQ(BrdBGetConvTimedOut(b), 1) << c.model;
        const std::vector<Io> traffic = Traffic();
        EXPECT_LE(traffic.size(), 100000u + 200u) << c.model;
        Board().SetStuckBusy(BoardBModel::Ai, 0);
        BrdBSingleAi(b, 1);
        EXPECT_EQ(BrdBGetConvTimedOut(b), 0) << c.model;
    }
}

// ---------------------------------------------------------------------------------------
// Driver ring.

TEST_F(BrdBAiConvertTest, RingOverflowsWhenTheWriterCatchesUpAndCountsItsLaps)
{
    PBOARD_B_CONTEXT b = Create(11);
    ASSERT_EQ(BrdBAllocAiBuffer(b, 8), 0);
    EXPECT_EQ(BrdBAllocAiBuffer(b, 16), 0);   // exists already: kept
    EXPECT_EQ(BrdBGetAiBufferSize(b), 8u);
    const ULONG samples[8] = {1, 2, 3, 4, 5, 6, 7, 0x10008};
    EXPECT_EQ(BrdBPushAiBuffer(b, 7, samples), 7u);
    EXPECT_EQ(b->ai.aiBufferOverflow, 0);
    EXPECT_EQ(BrdBGetAiBufferedCount(b), 7u);
    EXPECT_EQ(BrdBPushAiBuffer(b, 1, samples + 7), 0u);
    EXPECT_EQ(b->ai.aiBufferOverflow, 1);
    EXPECT_EQ(b->ai.aiBufferWriteLap, 1u);
    ULONG out[2] = {};
    BrdBPopAiBuffer(b, 2, out);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(BrdBResetAiBuffer(b), 0);
    EXPECT_EQ(BrdBGetAiBufferedCount(b), 0u);
    EXPECT_EQ(BrdBFreeAiBuffer(b), 0);
    EXPECT_EQ(BrdBFreeAiBuffer(b), 1);
    EXPECT_EQ(BrdBResetAiBuffer(b), 1);
}

TEST_F(BrdBAiConvertTest, RingTypeDataIsTheNewestScansOnceTheRingHasWrapped)
{
    PBOARD_B_CONTEXT b = Create(11);
    BrdBSetAiChannels(b, 2);
    b->mem.aiMemoryType = 1;
    ASSERT_EQ(BrdBAllocAiBuffer(b, 8), 0);
    const ULONG scans[] = {10, 11, 20, 21, 30, 31, 40, 41, 50, 51};
    BrdBPushAiBuffer(b, 6, scans);
    ULONG out[16] = {};
    // Before a wrap: only the scans written so far, from the start.
    EXPECT_EQ(BrdBGetAiRingData(b, 5, out), 3u);
    EXPECT_EQ(std::vector<ULONG>(out, out + 6), (std::vector<ULONG>{10, 11, 20, 21, 30, 31}));
    // After the wrap (the overflow bit set by the interrupt path): the newest scans.
    BrdBPushAiBuffer(b, 4, scans + 6);
    b->ai.aiStatus |= BRDB_AI_OVERFLOW;
    EXPECT_EQ(BrdBGetAiRingData(b, 2, out), 2u);
    EXPECT_EQ(std::vector<ULONG>(out, out + 4), (std::vector<ULONG>{40, 41, 50, 51}));
    // More than the ring holds is cut to the ring.
    EXPECT_EQ(BrdBGetAiRingData(b, 1000, out), 4u);
}

TEST_F(BrdBAiConvertTest, FifoTypeDataBelowTheThresholdReopensTheDataCountEvent)
{
    PBOARD_B_CONTEXT b = Create(11);
    BrdBSetAiChannels(b, 2);
    BrdBSetAiEventSamplingTimes(b, 2);
    ASSERT_EQ(BrdBAllocAiBuffer(b, 16), 0);
    const ULONG scans[] = {1, 2, 3, 4, 5, 6, 7, 8};
    BrdBPushAiBuffer(b, 8, scans);
    b->ai.aiStatus |= BRDB_AI_DATA_COUNT;
    ULONG out[16] = {};
    EXPECT_EQ(BrdBGetAiRingData(b, 1, out), 1u);
    EXPECT_TRUE(b->ai.aiStatus & BRDB_AI_DATA_COUNT);   // 3 scans left: not below 2
    EXPECT_EQ(BrdBGetAiRingData(b, 2, out), 2u);
    EXPECT_FALSE(b->ai.aiStatus & BRDB_AI_DATA_COUNT);
    EXPECT_EQ(out[0], 3u);
    EXPECT_EQ(BrdBGetAiRingData(b, 5, out), 1u);        // fewer than asked: what is there
}

// ---------------------------------------------------------------------------------------
// Board memory.

TEST_F(BrdBAiConvertTest, AnExactlyFullDirectMemoryHoldsItsSizeInScans)
{
    PBOARD_B_CONTEXT b = Create(10);
    BrdBSetAiChannels(b, 32);
    EXPECT_EQ(BrdBGetAiMemorySamples(b), 0u);
    // 2 us per scan of 32 channels: 2048 scans fill the 65536 samples.
    BrdBSetAiSamplingClockUs(b, 2);
    BrdBSetAiStopTimes(b, 100000);
    BrdBSetEcuSource(b, 0, 0);
    BrdBIssueAiStart(b);
    hw::Clock::Advance(2047 * 2000 + 1000);
    Board().Service();
    BrdBIssueAiStop(b);
    ASSERT_EQ(Board().AiSamplesHeld(), 65536u);
    EXPECT_EQ(BrdBGetAiMemorySamples(b), 65536u / 32);
}

}  // namespace
}  // namespace regbtest
