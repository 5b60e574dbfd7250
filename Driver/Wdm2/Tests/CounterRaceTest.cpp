// Counters against their interrupts, from several threads (also run under ThreadSanitizer): a
// reset-status racing match interrupts loses no bit the interrupt service set; a counter that
// matches faster than its events are fetched stops recording at 256, fetches never see more,
// and its status bits stay right.

#include "RequestFixture.h"

#include "CounterRequestBlocks2.h"
#include "EventRequestBlocks2.h"

#include <atomic>
#include <thread>

namespace counter_race_test {

using namespace wdm2_test;

// Drives channel 0 of a simulated board from two threads to catch races between requests and the
// interrupt service. Each test starts the counter through caller 0, sends pulses from the main
// thread while a second thread issues requests through caller 1, then joins that thread and
// settles interrupts and DPCs before judging the result. Run needs the index Start returns, and
// Start must come first because it boots the board and opens both callers.
class CounterRaceTest : public RequestTest {
protected:
    size_t Start()
    {
        host::DeviceSpec spec = PcieSpec();
        WithInterrupt(spec);
        const size_t i = BootAndOpen(spec, 2);
        EXPECT_EQ(At(0).Register(), 0u);
        return i;
    }
    ULONG Long(Caller& c, ULONG code, SHORT channel, ULONG value, ULONG* out = nullptr)
    {
        // 0xDEAD fills the status beforehand, so a request that leaves it unwritten cannot pass
        // for success.
        const auto r = c.Send(code, COUNTER_LONG_REQUEST2{channel, 0, value, 0xDEAD});
        if (out) *out = r.value;
        return r.status;
    }
    LONG FetchCount(Caller& c)
    {
        auto r = std::make_unique<CHANNEL_FETCH_REQUEST2>();
        r->channel = 0;
        r->count = 0;
        const auto got = c.Send(IOCTL2_CNT_FETCH_EVENT, *r);
        EXPECT_EQ(got.status, 0u);
        return got.count;
    }
    // Channel 0 running, every pulse a match (comparison 1, reloaded to 0), events asked for.
    void Run(size_t i)
    {
        Caller& c = At(0);
        EXPECT_EQ(c.Send(IOCTL2_CNT_SET_COMPARISON_MODE, COUNTER_SHORT_REQUEST2{0, 1, 0}).status, 0u);
        // 0x10 is recorded for the first match, 0x10000 for later ones until the status is reset.
        EXPECT_EQ(Long(c, IOCTL2_CNT_SET_EVENT, 0, 0x10 | 0x10000), 0u);
        EXPECT_EQ(c.Send(IOCTL2_CNT_START, COUNTER_CHANNEL_REQUEST2{0, 0, 0}).status, 0u);
        // Comes after the start, because the start issues its own 0x5007 and would replace this
        // comparison.
        Block(i, [](hw::CommandBlock& b) {
            b.Write(hw::CommandBlock::kCommand, 2, 0x5007);   // comparison 1 on channel 0
            b.Write(hw::CommandBlock::kData, 4, 0);
            b.Write(hw::CommandBlock::kData, 4, 1);
            return 0;
        });
    }
};

TEST_F(CounterRaceTest, AResetStatusRacingMatchInterruptsLosesNoBitTheServiceSet)
{
    const size_t i = Start();
    Run(i);
    std::atomic<bool> stop{false};
    // Clears 0x10000 only. A reset that wrote back a stale status could also drop 0x10 or the
    // running bit, which nothing here clears on purpose.
    std::thread resetter([&] {
        while (!stop) EXPECT_EQ(Long(At(1), IOCTL2_CNT_RESET_STATUS, 0, 0x10000), 0u);
    });
    for (int n = 0; n < 300; ++n) BoardOf<hw::PcieBoard>(i).CountPulses(0, 1);
    stop = true;
    // Joined before settling, so no reset can follow the last interrupt served.
    resetter.join();
    EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
    ULONG status = 0;
    EXPECT_EQ(Long(At(0), IOCTL2_CNT_GET_STATUS, 0, 0, &status), 0u);
    // 0x10000 is left out because the last reset may have cleared it.
    EXPECT_EQ(status & 0x11u, 0x11u) << "running, and the first match's bit that nobody cleared";
    // With the resetter gone, one more match must leave 0x10000 set.
    BoardOf<hw::PcieBoard>(i).CountPulses(0, 1);
    EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(Long(At(0), IOCTL2_CNT_GET_STATUS, 0, 0, &status), 0u);
    EXPECT_EQ(status & 0x10011u, 0x10011u);
}

TEST_F(CounterRaceTest, MatchesFasterThanFetchesStopRecordingAt256)
{
    const size_t i = Start();
    Run(i);
    std::atomic<bool> stop{false};
    std::atomic<LONG> fetched{0};
    std::thread fetcher([&] {
        while (!stop) {
            const LONG count = FetchCount(At(1));
            EXPECT_LE(count, 256);
            if (count > 0) fetched += count;
        }
    });
    for (int n = 0; n < 1000; ++n) BoardOf<hw::PcieBoard>(i).CountPulses(0, 1);
    stop = true;
    fetcher.join();
    EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
    // Also empties the queue, so the next loop starts from zero.
    const LONG rest = FetchCount(At(0));
    // An upper bound only, since matches that find the queue full go unrecorded.
    EXPECT_LE(fetched + std::max<LONG>(rest, 0), 1000);
    for (int n = 0; n < 300; ++n) {   // each match served before the next
        BoardOf<hw::PcieBoard>(i).CountPulses(0, 1);
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    // 300 matches were served, so the last 44 found the queue full.
    EXPECT_EQ(FetchCount(At(0)), 256) << "the queue holds 256 until a fetch";
    ULONG status = 0;
    EXPECT_EQ(Long(At(0), IOCTL2_CNT_GET_STATUS, 0, 0, &status), 0u);
    // Compared whole: running 0x1, first match 0x10, later matches 0x10000, and no carry bit
    // 0x20000.
    EXPECT_EQ(status, 0x10011u) << "the status follows every match, recorded or not";
}

}  // namespace counter_race_test
