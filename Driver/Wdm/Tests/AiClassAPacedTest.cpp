// Acquisition on class-A FIFO boards whose models sample on the clock: the board's trigger and
// error-stop inputs as a test fires them (an external start begins sampling at the edge, an
// external stop ends the run its delay after the edge, the error stop ends it with the error),
// model 1000 draining whole scans only, no more per interrupt than its buffer holds, and a late
// pacer's walk through the scans it missed. The board counts its samples (each sample is its
// number in the run), so loss and doubling show.
#include "AiRequestFixture.h"
#include "ClassADeviceFixture.h"

#include "BoardPacer.h"
#include "BrdA.h"
#include "Hardware/Clock.h"

namespace ai_test {
namespace {

inline constexpr Board kModel7{7, u"BRD-175", "classa-q"};   // 4 channels, trigger and error inputs
inline constexpr ULONG kClockUs = 100;

class AiClassAPacedTest : public ClassADeviceTest {
protected:
    void SetUp() override
    {
        ClassADeviceTest::SetUp();
        hw::Clock::UseVirtual();
    }

    PBOARD_A_CONTEXT Ready(const Board& board, AiCaller& caller, USHORT channels, ULONG stopTimes)
    {
        device_ = BootA(board);
        ModelA(device_).SetCountingSignal(true);
        EXPECT_EQ(caller.Open(device_), APIERR_SUCCESS);
        Configure(caller, channels, stopTimes);
        return Ext(device_)->boardA;
    }

    static void Configure(AiCaller& caller, USHORT channels, ULONG stopTimes)
    {
        AI_REQUEST b = caller.Block();
        b.channelCount = channels;
        EXPECT_EQ(caller.Set(IOCTL_AI_CHANNELS, b).status, 0u);
        b.stopTimes = stopTimes;
        EXPECT_EQ(caller.Set(IOCTL_AI_STOP_TIMES, b).status, 0u);
        b.samplingClockUs = kClockUs;
        EXPECT_EQ(caller.Set(IOCTL_AI_SAMPLING_CLOCK, b).status, 0u);
    }

    static void SetTriggers(AiCaller& caller, USHORT start, USHORT stop, ULONG delay = 0)
    {
        AI_REQUEST b = caller.Block();
        b.startTrigger = start;
        EXPECT_EQ(caller.Set(IOCTL_AI_START_TRIGGER, b).status, 0u);
        b.stopTrigger = stop;
        EXPECT_EQ(caller.Set(IOCTL_AI_STOP_TRIGGER, b).status, 0u);
        b.stopDelayTimes = delay;
        EXPECT_EQ(caller.Set(IOCTL_AI_STOP_DELAY_TIMES, b).status, 0u);
    }

    // The board's time runs on by `scans` sampling clocks, one at a time, each clock's
    // interrupt served before the next.
    void Scans(ULONG scans)
    {
        for (ULONG i = 0; i < scans; ++i) {
            hw::Clock::Advance(kClockUs * 1000);
            ModelA(device_).Service();
            ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        }
    }

    void Settle() { ASSERT_TRUE(kernel::SettleInterruptsAndDpcs()); }

    static AI_REQUEST Fetch(AiCaller& caller) { return caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block()); }

    // Reads `samples` from the driver ring and checks they count on from `first`.
    static void ExpectCounting(AiCaller& caller, USHORT channels, ULONG first, ULONG samples)
    {
        for (ULONG done = 0; done < samples;) {
            AI_REQUEST data = caller.Block();
            data.samplingTimes = std::min<ULONG>(1024 / channels, (samples - done) / channels);
            data = caller.Send(IOCTL_AI_GET_SAMPLING_DATA, data);
            ASSERT_EQ(data.status, 0u) << "after " << done;
            ASSERT_GT(data.samplingTimes, 0u);
            for (ULONG i = 0; i < data.samplingTimes * channels; ++i)
                ASSERT_EQ(caller.Samples()[i], (first + done + i) & 0xFFFF) << "sample " << done + i;
            done += data.samplingTimes * channels;
        }
    }

    size_t device_ = 0;
};

TEST_F(AiClassAPacedTest, AnExternalStartSamplesFromTheEdgeAndReportsLaterEdgesNoMore)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kModel7, caller, 4, 50);
    SetTriggers(caller, 2, 0);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto started = caller.Wait();
    Scans(20);
    EXPECT_FALSE(started->IsComplete());
    EXPECT_EQ(ModelA(device_).FifoCount(), 0u) << "nothing sampled before the edge";
    EXPECT_TRUE(ModelA(device_).Sampling());

    ModelA(device_).FireTrigger();
    Settle();
    ASSERT_TRUE(started->Wait(10000));
    EXPECT_EQ(Fetch(caller).eventBits, 0x2u);
    EXPECT_EQ(board->aiStatus & 0x3, 0x1u);

    auto ended = caller.Wait();
    Scans(10);
    ModelA(device_).FireTrigger();   // the input is no longer listened to: nothing changes
    Settle();
    EXPECT_EQ(ModelA(device_).LatchedStatus() & 0x0C00, 0u);
    Scans(60);
    ASSERT_TRUE(ended->Wait(10000));
    const AI_REQUEST fetched = Fetch(caller);
    EXPECT_EQ(fetched.eventBits, 0x20u);
    EXPECT_EQ(fetched.ended, 1);
    EXPECT_EQ(board->aiRingWrite, 200u);
    EXPECT_FALSE(ModelA(device_).Sampling()) << "the end stops the board";
    ExpectCounting(caller, 4, 0, 200);
}

// The wait that follows an event re-arms an external-start board with a FIFO reset while it
// samples. What the board sampled since its last interrupt reaches the ring first. Here the
// clock runs on with no interrupt served, so the FIFO holds ten scans when the wait comes.
TEST_F(AiClassAPacedTest, TheReArmAfterAnEventKeepsWhatTheFifoHeld)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kModel7, caller, 4, 50);
    SetTriggers(caller, 2, 0);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto started = caller.Wait();
    Settle();
    ModelA(device_).FireTrigger();
    Settle();
    ASSERT_TRUE(started->Wait(10000));
    EXPECT_EQ(Fetch(caller).eventBits, 0x2u);

    hw::Clock::Advance(10 * kClockUs * 1000);
    auto ended = caller.Wait();
    EXPECT_FALSE(ended->IsComplete());
    EXPECT_EQ(board->aiRingWrite, 44u) << "the edge's scan and the ten since";
    Scans(60);
    ASSERT_TRUE(ended->Wait(10000));
    EXPECT_EQ(Fetch(caller).eventBits, 0x20u);
    EXPECT_EQ(board->aiRingWrite, 200u);
    ExpectCounting(caller, 4, 0, 200);
}

TEST_F(AiClassAPacedTest, AnExternalStopEndsTheRunItsDelayAfterTheEdge)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kModel7, caller, 2, 1000);
    SetTriggers(caller, 2, 2, 5);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto started = caller.Wait();
    Settle();
    ModelA(device_).FireTrigger();
    Settle();
    ASSERT_TRUE(started->Wait(10000));
    EXPECT_EQ(Fetch(caller).eventBits, 0x2u);

    auto ended = caller.Wait();
    Scans(30);   // scans 1 to 30 after the one at the edge
    ModelA(device_).FireTrigger();
    Settle();
    EXPECT_EQ(board->aiStopTriggerHit, 1);
    EXPECT_EQ(board->aiStopTriggerCount, 62u);
    Scans(10);
    ASSERT_TRUE(ended->Wait(10000));
    EXPECT_EQ(Fetch(caller).eventBits, 0x20u);
    EXPECT_EQ(board->aiRingWrite, 62u + 6 * 2) << "the delay's scans and the edge's own";
    ExpectCounting(caller, 2, 0, 74);
}

TEST_F(AiClassAPacedTest, TheErrorStopInputEndsTheRunWithTheErrorAndTheNextStartWorks)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kModel7, caller, 1, 1000);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    Scans(10);
    EXPECT_FALSE(wait->IsComplete());
    ModelA(device_).FireErrorStop();
    Settle();
    ASSERT_TRUE(wait->Wait(10000));
    const AI_REQUEST fetched = Fetch(caller);
    EXPECT_EQ(fetched.eventBits, 0x20000u);
    EXPECT_EQ(fetched.ended, 1);
    EXPECT_EQ(board->aiStatus & 0x20001, 0x20000u);
    EXPECT_FALSE(ModelA(device_).Sampling());
    const ULONG written = board->aiRingWrite;
    Scans(5);
    EXPECT_EQ(board->aiRingWrite, written) << "nothing runs after the stop";

    ASSERT_EQ(caller.Send(IOCTL_AI_RESET_STATUS, caller.Block()).status, 0u);
    ASSERT_EQ(caller.Send(IOCTL_AI_RESET_MEMORY, caller.Block()).status, 0u);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto again = caller.Wait();
    Scans(3);
    EXPECT_GT(board->aiRingWrite, 0u) << "a new run samples";
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    ASSERT_TRUE(again->Wait(10000));
}

// A device reset while a run samples: the driver takes its mask shadow back to its initial value
// without writing the mask, so the board must mask its sources itself. An error stop after the
// reset must then raise nothing (an enable kept across the reset would hold the line with every
// interrupt unclaimed), and the next run starts and samples.
TEST_F(AiClassAPacedTest, AnErrorStopAfterADeviceResetHoldsNoLineAndTheNextRunSamples)
{
    AiCaller caller;
    Ready(kModel7, caller, 1, 1000);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    Scans(3);
    ASSERT_NE(ModelA(device_).EnabledSources() & 0x0800, 0u) << "the run enables the error stop";
    ASSERT_EQ(caller.Device().Reset(), APIERR_SUCCESS);
    Settle();
    EXPECT_EQ(ModelA(device_).EnabledSources(), 0u);

    ModelA(device_).FireErrorStop();
    Settle();
    EXPECT_FALSE(ModelA(device_).Irq().IsAsserted());
    EXPECT_EQ(kernel::GetInterruptLineCounts(&ModelA(device_).Irq()).storms, 0u);

    // The reset completes no wait; its caller gives it up. The reset freed the ring and put
    // the settings back: the next run sets them again.
    wait->Cancel();
    ASSERT_TRUE(wait->Wait(10000));
    Configure(caller, 1, 1000);
    PBOARD_A_CONTEXT board = Ext(device_)->boardA;
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto again = caller.Wait();
    Scans(3);
    EXPECT_EQ(board->aiStatus & 0x20001, 0x1u) << "no error from before the reset";
    EXPECT_GT(board->aiRingWrite, 0u) << "the new run samples";
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    ASSERT_TRUE(again->Wait(10000));
}

// A stop while the FIFO still holds samples: the unit no longer takes them, so their data
// source must not stay enabled, or the level line would stay up with every interrupt claimed
// and nothing drained. The next run starts from an empty FIFO.
TEST_F(AiClassAPacedTest, AStopWithSamplesInTheFifoLeavesNoInterruptPending)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kModel7, caller, 2, 1000);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(caller.Send(IOCTL_AI_RESET_MEMORY, caller.Block()).status, 0u);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        auto wait = caller.Wait();
        Scans(5);
        hw::Clock::Advance(20 * kClockUs * 1000);   // sampled, not yet drained
        EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
        ASSERT_TRUE(wait->Wait(10000));
        Settle();
        EXPECT_EQ(kernel::GetInterruptLineCounts(&ModelA(device_).Irq()).storms, 0u);
        EXPECT_FALSE(ModelA(device_).Irq().IsAsserted());
        EXPECT_EQ(board->aiStatus & 0x3, 0u);
        EXPECT_EQ(Fetch(caller).eventBits, 0x20u);
        ExpectCounting(caller, 2, 0, 12);
    }
}

// Model 1000 with 3 channels: a full FIFO holds 341 whole scans (1,023 samples); one interrupt
// drains them all, whole scans only, and every sample reaches the ring once and in order. A
// scan that finds no room is dropped whole and the overflow ends the run with the error.
TEST_F(AiClassAPacedTest, ModelOneThousandDrainsAFullFifoOfWholeScansInOneInterrupt)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kModelP, caller, 3, 2000);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    Settle();
    EXPECT_EQ(board->aiRingWrite, 3u) << "the first scan at the start";

    hw::Clock::Advance(341 * kClockUs * 1000);   // no access meanwhile: the board catches up at once
    ModelA(device_).Service();
    Settle();
    EXPECT_EQ(board->aiRingWrite, 3u + 1023u);
    EXPECT_EQ(ModelA(device_).FifoCount(), 0u);
    EXPECT_FALSE(wait->IsComplete());
    ExpectCounting(caller, 3, 0, 1026);

    hw::Clock::Advance(342 * kClockUs * 1000);
    ModelA(device_).Service();
    Settle();
    ASSERT_TRUE(wait->Wait(10000));
    const AI_REQUEST fetched = Fetch(caller);
    EXPECT_EQ(fetched.eventBits, 0x20000u);
    EXPECT_EQ(board->aiStatus & 0xA0001, 0xA0000u);
}

// The same board with a FIFO four times as deep: 1,300 scans held at once are more than one
// interrupt's buffer of 1,024 samples. Each interrupt drains at most 341 whole scans; the
// next ones take the rest, and every sample reaches the ring once and in order. Whole scans
// up to the FIFO's 1,023-scan count would have written 3,069 samples into that buffer.
TEST_F(AiClassAPacedTest, ModelOneThousandDrainsNoMoreScansThanItsBufferHolds)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kModelP, caller, 3, 2000);
    ModelA(device_).SetFifoDepth(4 * hw::BoardAModel::kFifoDepth);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    Settle();
    EXPECT_EQ(board->aiRingWrite, 3u);

    hw::Clock::Advance(1300 * kClockUs * 1000);
    ModelA(device_).Service();
    Settle();
    EXPECT_EQ(board->aiRingWrite, 3u + 3900u);
    EXPECT_EQ(ModelA(device_).FifoCount(), 0u);
    EXPECT_FALSE(wait->IsComplete());
    ExpectCounting(caller, 3, 0, 3903);
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    ASSERT_TRUE(wait->Wait(10000));
}

// The board's pacer stalls (the machine ran its thread late) for twelve hundred scans, longer
// than the FIFO lasts: the board stays held where the pacer left it, whoever asks it meanwhile,
// and the pacer's walk then makes the missed scans step by step, each step's interrupt served
// before the next, so the driver takes every sample once and in order, as on an on-time run.
// (Asked at once, the same board drops what its FIFO cannot hold and ends the run with the
// overflow: ModelOneThousandDrainsAFullFifoOfWholeScansInOneInterrupt.)
class AiClassALatePacerTest : public AiClassAPacedTest {
protected:
    void WalkedRunKeepsEverySample(const Board& model, USHORT channels)
    {
        AiCaller caller;
        PBOARD_A_CONTEXT board = Ready(model, caller, channels, 2000);
        hw::BoardAModel& paced = ModelA(device_);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        auto wait = caller.Wait();
        Scans(100);
        const ULONG onTime = board->aiRingWrite;
        EXPECT_EQ(onTime, 101u * channels);

        paced.HoldAt(hw::Clock::NowNs());   // the pacer's last step, then nothing for 1,200 scans
        hw::Clock::Advance(1200 * kClockUs * 1000);
        paced.Service();                    // an access meanwhile goes no further than the hold
        Settle();
        EXPECT_EQ(board->aiRingWrite, onTime);

        hw::BoardPacer::Walk(paced, hw::Clock::NowNs(), 50'000);
        paced.HoldAt(hw::PacedBoard::kNothingDue);
        Settle();
        EXPECT_EQ(board->aiRingWrite, onTime + 1200u * channels);
        EXPECT_FALSE(wait->IsComplete()) << "no overflow ended the run";
        ExpectCounting(caller, channels, 0, onTime + 1200u * channels);

        Scans(10);   // the board runs on the clock again
        EXPECT_EQ(board->aiRingWrite, onTime + 1210u * channels);
        EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
        ASSERT_TRUE(wait->Wait(10000));
        EXPECT_EQ(Fetch(caller).eventBits, 0x20u) << "ended by the stop";
    }
};

TEST_F(AiClassALatePacerTest, ACommandBoardKeepsEverySampleOfTheScansItsPacerMissed)
{
    WalkedRunKeepsEverySample(kModel7, 4);
}

TEST_F(AiClassALatePacerTest, AnIndexBoardKeepsEverySampleOfTheScansItsPacerMissed)
{
    WalkedRunKeepsEverySample(kModelP, 3);
}

}  // namespace
}  // namespace ai_test
