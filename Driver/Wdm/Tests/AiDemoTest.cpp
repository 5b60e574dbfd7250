// The demo device's analog input on virtual time: the timer's period and scans per expiry
// follow the sampling clock, a run ends after its scans with the end event, repetitions are
// re-armed by each wait, a FIFO-type ring that overflows ends the run while a ring-type one
// goes on, and the samples follow the demo waveforms by sequence entry.
#include "AiRequestFixture.h"
#include "ClassADeviceFixture.h"

#include "BrdA.h"
#include "Hardware/Clock.h"

namespace ai_test {
namespace {

// Time stands still here unless a test moves it with Ms, so every ring position and event can be
// checked at an exact millisecond. Tests read the board's context directly, alongside what the
// requests return.
class AiDemoTest : public ClassADeviceTest {
protected:
    void SetUp() override
    {
        ClassADeviceTest::SetUp();
        hw::Clock::UseVirtual();
    }
    // Boots the demo device anew at each call and points device_ at it, so a test that loops over
    // cases calls this once per turn and closes the caller's device before the next.
    PBOARD_A_CONTEXT Ready(AiCaller& caller)
    {
        device_ = BootDemo();
        EXPECT_EQ(caller.Open(device_), APIERR_SUCCESS);
        return Ext(device_)->boardA;
    }
    static void Configure(AiCaller& caller, USHORT channels, ULONG clockUs, ULONG stopTimes, ULONG repeats)
    {
        AI_REQUEST b = caller.Block();
        b.channelCount = channels;
        EXPECT_EQ(caller.Set(IOCTL_AI_CHANNELS, b).status, 0u);
        b.samplingClockUs = clockUs;
        EXPECT_EQ(caller.Set(IOCTL_AI_SAMPLING_CLOCK, b).status, 0u);
        b.stopTimes = stopTimes;
        EXPECT_EQ(caller.Set(IOCTL_AI_STOP_TIMES, b).status, 0u);
        b.repeatTimes = repeats;
        EXPECT_EQ(caller.Set(IOCTL_AI_REPEAT_TIMES, b).status, 0u);
    }
    // Moves virtual time in steps of one millisecond (1,000,000 clock units), then settles once,
    // so that work queued by the expiries is finished before the caller looks at the ring. A
    // failed ASSERT_TRUE leaves only this helper, not the test that called it.
    static void Ms(ULONG ms)
    {
        for (ULONG i = 0; i < ms; ++i) hw::Clock::Advance(1'000'000);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    // The answer is the status written into the block, which serves as both input and output; what
    // the control call itself returns is not looked at.
    ULONG Idle(AiCaller& caller)
    {
        auto* block = static_cast<DEV_REQUEST*>(caller.Device().App().Alloc(sizeof(DEV_REQUEST)));
        *block = DEV_REQUEST{};
        block->processId = caller.Device().Id();
        caller.Device().App().Control(caller.Device().Handle(), IOCTL_DEV_CHECK_IDLE, block, sizeof *block, block, sizeof *block);
        return block->status;
    }
    static AI_REQUEST Fetch(AiCaller& caller) { return caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block()); }
    size_t device_ = 0;
};

TEST_F(AiDemoTest, TheTimerFollowsTheSamplingClockAtLeastEveryTenMilliseconds)
{
    struct Row {
        ULONG clockUs;
        ULONG firstExpiryMs;
        ULONG scansPerExpiry;
    };
    // A period is 10 ms or one sampling clock, whichever is longer: at 2,000 us a 10 ms period
    // holds 5 scans, while at 50,000 us it stretches to 50 ms for a single scan.
    const Row rows[] = {{1000, 10, 10}, {2000, 10, 5}, {50000, 50, 1}};
    for (const Row& r : rows) {
        AiCaller caller;
        PBOARD_A_CONTEXT board = Ready(caller);
        Configure(caller, 4, r.clockUs, 1000, 1);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        auto wait = caller.Wait();
        // One millisecond short of the expiry nothing may be written. The write position counts
        // samples, not scans: 4 channels of 10 scans make 40 at the first expiry and 80 at the
        // second.
        Ms(r.firstExpiryMs - 1);
        EXPECT_EQ(board->aiRingWrite, 0u) << r.clockUs;
        Ms(1);
        EXPECT_EQ(board->aiRingWrite, 4 * r.scansPerExpiry) << r.clockUs;
        Ms(r.firstExpiryMs);
        EXPECT_EQ(board->aiRingWrite, 8 * r.scansPerExpiry) << r.clockUs;
        EXPECT_EQ(Idle(caller), APIERR_BUSY);
        EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
        ASSERT_TRUE(wait->Wait(10000));
        EXPECT_EQ(Idle(caller), APIERR_SUCCESS);
        Ms(r.firstExpiryMs * 2);
        EXPECT_EQ(board->aiRingWrite, 8 * r.scansPerExpiry) << "the stop cancelled the timer";
        ASSERT_EQ(caller.Device().Close(), APIERR_SUCCESS);
    }
}

TEST_F(AiDemoTest, ARunEndsAfterItsScansAndRepetitionsAreReArmedByEachWait)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(caller);
    // 100 scans at 1,000 us take 100 ms, ten expiries of 10 scans, and add 400 samples a
    // repetition.
    Configure(caller, 4, 1000, 100, 3);
    AI_REQUEST b = caller.Block();
    // Only 0x10 is asked for, yet the last repetition is expected to report 0x20: the end of the
    // run is delivered whatever the mask.
    b.eventMask = 0x10;
    ASSERT_EQ(caller.Set(IOCTL_AI_EVENT, b).status, 0u);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    std::vector<ULONG> events;
    for (int i = 0; i < 3; ++i) {
        auto wait = caller.Wait();
        Ms(90);
        EXPECT_FALSE(wait->IsComplete()) << "repetition " << i;
        Ms(10);
        ASSERT_TRUE(wait->Wait(10000)) << "repetition " << i;
        const AI_REQUEST fetched = Fetch(caller);
        events.push_back(fetched.eventBits);
        // The write position runs on across repetitions: 400, 800, 1,200.
        EXPECT_EQ(board->aiRingWrite, 400u * (i + 1));
        EXPECT_EQ(fetched.ended, i == 2 ? 1 : 0);
    }
    EXPECT_EQ(events, (std::vector<ULONG>{0x10, 0x10, 0x20}));
    EXPECT_EQ(board->aiStatus & 0x3, 0u);
    Ms(50);
    EXPECT_EQ(board->aiRingWrite, 1200u) << "nothing runs after the end";
}

TEST_F(AiDemoTest, SamplesFollowTheWaveformOfTheDemoChannelOfEachSequenceEntry)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(caller);
    // A copy taken before the first scan, so its waveforms start where the board's do and stepping
    // it leaves the board untouched.
    BOARD_A_CONTEXT reference = *board;
    Configure(caller, 2, 1000, 10, 1);
    for (auto [position, channel] : {std::pair<USHORT, USHORT>{0, 13}, {1, 2}}) {
        board->aiSequence[position] = channel;   // no request on the demo device sets it
    }
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    Ms(10);
    ASSERT_TRUE(wait->Wait(10000));
    AI_REQUEST data = caller.Block();
    data.samplingTimes = 10;
    ASSERT_EQ(caller.Send(IOCTL_AI_GET_SAMPLING_DATA, data).status, 0u);
    for (ULONG scan = 0; scan < 10; ++scan) {
        // All eight waveforms are stepped in every scan, though two are compared, to keep the copy
        // in pace with the board.
        USHORT points[8];
        for (USHORT ch = 0; ch < 8; ++ch) points[ch] = BrdANextDemoSample(&reference, ch);
        // Channels above 7 fold onto the eight waveforms: 13 & 7 is 5.
        EXPECT_EQ(caller.Samples()[2 * scan], points[13 & 7]) << "scan " << scan;
        EXPECT_EQ(caller.Samples()[2 * scan + 1], points[2]) << "scan " << scan;
    }
}

TEST_F(AiDemoTest, AFullFifoRingEndsTheRunWhileARingTypeGoesOn)
{
    for (USHORT memoryType : {USHORT(0), USHORT(1)}) {
        AiCaller caller;
        PBOARD_A_CONTEXT board = Ready(caller);
        Configure(caller, 256, 1000, 1000, 1);
        AI_REQUEST b = caller.Block();
        // Left to the scan count, the run would end at 1,000 x 256 = 256,000 samples, just before
        // the ring is full; this trigger lets it go past that.
        b.stopTrigger = 4;
        ASSERT_EQ(caller.Set(IOCTL_AI_STOP_TRIGGER, b).status, 0u);
        b.memoryType = memoryType;
        ASSERT_EQ(caller.Set(IOCTL_AI_MEMORY_TYPE, b).status, 0u);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        auto wait = caller.Wait();
        // 2,560 samples an expiry: the 262,144-sample ring is full after 103 expiries.
        for (int i = 0; i < 104 && !wait->IsComplete(); ++i) Ms(10);
        ASSERT_TRUE(wait->Wait(10000)) << memoryType;
        const AI_REQUEST fetched = Fetch(caller);
        EXPECT_EQ(fetched.eventBits, 0x10000u);
        EXPECT_EQ(board->aiStatus & 0x10000, 0x10000u);
        // Both types report the same overflow event; only this flag tells the caller whether the
        // run is over.
        EXPECT_EQ(fetched.ended, memoryType == 0 ? 1 : 0);
        const ULONG written = board->aiRingWrite;
        Ms(20);
        if (memoryType == 0) {
            EXPECT_EQ(board->aiRingWrite, written) << "the timer was cancelled";
        } else {
            // Compared for inequality, not growth, since a ring's write position may have started
            // again from the beginning.
            EXPECT_NE(board->aiRingWrite, written) << "a ring goes on";
            EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
        }
        ASSERT_EQ(caller.Device().Close(), APIERR_SUCCESS);
    }
}

}  // namespace
}  // namespace ai_test
