// Counter and timer events from the board to the caller through the host, on devices booted
// with their interrupt line and on virtual time: a counter counting pulses on its input pin,
// whose matches reload its lists and reach the waiting request through the interrupt service and the DPC, the status bits and the
// fetch, a carry that ends the count; a periodic timer from its first wait to the full event
// list that stops it; the stopwatch's lap on the board's own clock; a power-down with events
// armed and waits pending; and the busy wait beside another process, whether the board counts
// or not.
#include "CounterTimerFixture.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <type_traits>

namespace devreq_test {
namespace {

constexpr ULONG kStatusRunning = 0x1, kStatusMatch = 0x10, kStatusFurtherMatch = 0x10000, kStatusCarry = 0x20000;
constexpr ULONG kEventStopped = 0x1;
constexpr ULONG kCounterPreset = 6, kCounterComparison = 7;   // counter unit commands

// The event codes a fetch put into the block's data area.
template <typename Block>
std::vector<ULONG> Codes(const Block& fetched)
{
    std::vector<ULONG> codes(std::min<size_t>(fetched.eventCount, sizeof fetched.data / sizeof(ULONG)));
    std::memcpy(codes.data(), fetched.data, codes.size() * sizeof(ULONG));
    return codes;
}

class EventTest : public CounterTimerRequestTest {
protected:
    // The channel's events, fetched; the status must be 0.
    template <typename Block>
    Block Fetch(USHORT channel)
    {
        Block in{};
        in.channel = channel;
        const Block fetched = Send(std::is_same_v<Block, CNT_REQUEST> ? IOCTL_CNT_FETCH_EVENT : IOCTL_TM_FETCH_EVENT, in);
        EXPECT_EQ(fetched.status, APIERR_SUCCESS);
        return fetched;
    }
};

class CounterEventTest : public EventTest, public ::testing::WithParamInterface<USHORT> {
protected:
    CNT_REQUEST Fetch(USHORT channel) { return EventTest::Fetch<CNT_REQUEST>(channel); }

    // The preset and comparison registers as the board holds them.
    uint32_t PresetRegister() { return Model().CommandValue(hw::BoardBModel::Counter, kCounterPreset, 1); }
    uint32_t ComparisonRegister() { return Model().CommandValue(hw::BoardBModel::Counter, kCounterComparison, 1); }

    // Pulses on channel 0's input pin, then the interrupt service and the DPCs they set going.
    void Pulses(uint32_t count)
    {
        Model().PulseCountPin(0, count);
        hw::Clock::Advance(0);
    }

};

// Channel 0 of model 10 counts pulses on its input pin: comparisons 5 then 8, presets 1, 2, 3
// with the parameter as the list's flag.
TEST_P(CounterEventTest, MatchesReloadTheListsAndReachTheWaitingCaller)
{
    const USHORT flag = GetParam();
    StartWithLine(kModel10);
    CNT_REQUEST block = CntOn(0);
    block.inputSignal = 0;
    ASSERT_EQ(Cnt(IOCTL_CNT_INPUT_SIGNAL, block).status, APIERR_SUCCESS);
    block.comparisonMode = 3;
    ASSERT_EQ(Cnt(IOCTL_CNT_COMPARISON_MODE, block).status, APIERR_SUCCESS);
    block.presetRegCount = 3;
    block.presetRegData = List({1, 2, 3});
    block.regFlag = flag;
    ASSERT_EQ(Cnt(IOCTL_CNT_SET_PRESET_REG, block).status, APIERR_SUCCESS);
    block.comparisonRegCount = 2;
    block.comparisonRegData = List({5, 8});
    block.regFlag = 0;
    ASSERT_EQ(Cnt(IOCTL_CNT_SET_COMPARISON_REG, block).status, APIERR_SUCCESS);
    block.eventMask = kStatusMatch | kStatusFurtherMatch | kStatusCarry | kEventStopped;
    ASSERT_EQ(Cnt(IOCTL_CNT_EVENT, block).status, APIERR_SUCCESS);
    ASSERT_EQ(Cnt(IOCTL_CNT_START, CntOn(0)).status, APIERR_SUCCESS);
    EXPECT_FALSE(Model().CounterRunning(0)) << "the start request arms; the first wait starts";
    EXPECT_EQ(Fetch(0).countValue, 0u) << "entry 255 while no comparison was loaded";

    // The first wait loads entry 0 of each list and starts the channel by the software pulse.
    Waiting first = WaitFor(IOCTL_CNT_WAIT_EVENT, CntOn(0));
    EXPECT_FALSE(first.request->IsComplete());
    EXPECT_TRUE(Model().CounterRunning(0));
    EXPECT_EQ(Model().Route(128), 0) << "the start input is given back";
    std::vector<uint32_t> presets = {PresetRegister()};
    EXPECT_EQ(ComparisonRegister(), 5u);
    Pulses(4);
    EXPECT_FALSE(first.request->IsComplete()) << "count 4 of 5";
    Pulses(1);
    ASSERT_TRUE(first.request->Wait(5000)) << "the match at 5 completes the wait";
    EXPECT_EQ(first.request->Status(), STATUS_SUCCESS);
    presets.push_back(PresetRegister());
    EXPECT_EQ(ComparisonRegister(), 8u);

    // Two more matches while the status is not reset: the count restarts from the preset
    // loaded before each (1, then 2) and runs to the last comparison, 8, again.
    Pulses(7);
    presets.push_back(PresetRegister());
    Pulses(6);
    presets.push_back(PresetRegister());
    const std::vector<uint32_t> expected = flag == 0 ? std::vector<uint32_t>{1, 2, 3, 3} : std::vector<uint32_t>{1, 2, 3, 1};
    EXPECT_EQ(presets, expected);
    CNT_REQUEST fetched = Fetch(0);
    EXPECT_EQ(Codes(fetched), (std::vector<ULONG>{kStatusMatch, kStatusFurtherMatch, kStatusFurtherMatch}));
    EXPECT_EQ(fetched.countValue, 8u) << "the comparison loaded last";
    EXPECT_EQ(fetched.eventMask, block.eventMask);
    EXPECT_EQ(fetched.ended, 0);
    EXPECT_EQ(Cnt(IOCTL_CNT_GET_STATUS, CntOn(0)).statusWord, kStatusRunning | kStatusMatch | kStatusFurtherMatch);

    // Reset, a match records 0x10 again.
    CNT_REQUEST reset = CntOn(0);
    reset.statusWord = kStatusMatch | kStatusFurtherMatch;
    ASSERT_EQ(Cnt(IOCTL_CNT_RESET_STATUS, reset).status, APIERR_SUCCESS);
    Waiting second = WaitFor(IOCTL_CNT_WAIT_EVENT, CntOn(0));
    EXPECT_FALSE(second.request->IsComplete()) << "nothing recorded since the fetch";
    Pulses(5);
    ASSERT_TRUE(second.request->Wait(5000));
    EXPECT_EQ(Codes(Fetch(0)), std::vector<ULONG>{kStatusMatch});

    // A carry stops the channel: the carry, then the channel's stop, both reach the caller.
    CNT_REQUEST preset = CntOn(0);
    preset.presetValue = 0xFFFFFFF0;
    ASSERT_EQ(Cnt(IOCTL_CNT_PRESET, preset).status, APIERR_SUCCESS);
    Waiting third = WaitFor(IOCTL_CNT_WAIT_EVENT, CntOn(0));
    Pulses(15);
    EXPECT_FALSE(third.request->IsComplete());
    Pulses(1);
    ASSERT_TRUE(third.request->Wait(5000));
    EXPECT_FALSE(Model().CounterRunning(0));
    fetched = Fetch(0);
    EXPECT_EQ(Codes(fetched), (std::vector<ULONG>{kStatusCarry, kEventStopped}));
    EXPECT_EQ(fetched.ended, 1);
    EXPECT_EQ(Fetch(0).ended, 0) << "the fetch clears the end flag";
    EXPECT_EQ(Cnt(IOCTL_CNT_GET_STATUS, CntOn(0)).statusWord, kStatusMatch | kStatusCarry);
    EXPECT_EQ(Cnt(IOCTL_CNT_START, CntOn(0)).status, APIERR_SUCCESS) << "the channel is free again";
}

INSTANTIATE_TEST_SUITE_P(PresetFlag, CounterEventTest, ::testing::Values(USHORT(0), USHORT(1)));

// The last close ends the device's use: a channel still counting stops with it, since the next
// open's object knows of no run (its stop would answer 0 without touching the board, and its
// first wait would find the channel counting and load nothing); the next open's start and first
// wait count afresh to its own comparison.
TEST_F(EventTest, TheLastCloseStopsACountingChannelAndTheNextOpenCountsAfresh)
{
    StartWithLine(kModel10);
    const auto arm = [&](ULONG comparison) {
        CNT_REQUEST block = CntOn(0);
        block.inputSignal = 0;
        ASSERT_EQ(Cnt(IOCTL_CNT_INPUT_SIGNAL, block).status, APIERR_SUCCESS);
        block.comparisonMode = 2;
        ASSERT_EQ(Cnt(IOCTL_CNT_COMPARISON_MODE, block).status, APIERR_SUCCESS);
        block.comparisonRegCount = 1;
        block.comparisonRegData = List({comparison});
        ASSERT_EQ(Cnt(IOCTL_CNT_SET_COMPARISON_REG, block).status, APIERR_SUCCESS);
        block.eventMask = kStatusMatch;
        ASSERT_EQ(Cnt(IOCTL_CNT_EVENT, block).status, APIERR_SUCCESS);
        block.presetValue = 0;
        ASSERT_EQ(Cnt(IOCTL_CNT_PRESET, block).status, APIERR_SUCCESS);
        ASSERT_EQ(Cnt(IOCTL_CNT_START, CntOn(0)).status, APIERR_SUCCESS);
    };
    const auto pulses = [&](uint32_t count) {
        Model().PulseCountPin(0, count);
        hw::Clock::Advance(0);
    };
    arm(100);
    Waiting first = WaitFor(IOCTL_CNT_WAIT_EVENT, CntOn(0));
    ASSERT_TRUE(Model().CounterRunning(0));
    pulses(10);
    ASSERT_EQ(a_.Close(), APIERR_SUCCESS);
    ASSERT_TRUE(first.request->Wait(5000)) << "the close completes the pending wait";
    EXPECT_FALSE(Model().CounterRunning(0)) << "stopped with the close";

    ASSERT_EQ(a_.Open(), APIERR_SUCCESS);
    arm(5);
    Waiting second = WaitFor(IOCTL_CNT_WAIT_EVENT, CntOn(0));
    EXPECT_TRUE(Model().CounterRunning(0));
    EXPECT_EQ(Model().CommandValue(hw::BoardBModel::Counter, kCounterComparison, 1), 5u) << "the new list is loaded";
    pulses(4);
    EXPECT_FALSE(second.request->IsComplete());
    pulses(1);
    ASSERT_TRUE(second.request->Wait(5000)) << "the match at 5 reaches the new open's wait";
    EXPECT_EQ(Cnt(IOCTL_CNT_STOP, CntOn(0)).status, APIERR_SUCCESS);
    EXPECT_FALSE(Model().CounterRunning(0));
}

class TimerEventTest : public EventTest {
protected:
    TM_REQUEST Fetch(USHORT channel) { return EventTest::Fetch<TM_REQUEST>(channel); }
};

// Channel 1 of model 10 as a 1 ms periodic timer (500 us clock, comparison 2).
TEST_F(TimerEventTest, IntervalsReachTheWaitingCallerUntilTheFullListStopsTheTimer)
{
    StartWithLine(kModel10);
    TM_REQUEST block = TmOn(1);
    block.eventMask = 1;
    ASSERT_EQ(Tm(IOCTL_TM_EVENT, block).status, APIERR_SUCCESS);
    block.timerValue = 1000;
    ASSERT_EQ(Tm(IOCTL_TM_START_TIMER, block).status, APIERR_SUCCESS);

    Waiting first = WaitFor(IOCTL_TM_WAIT_EVENT, TmOn(1));
    EXPECT_FALSE(first.request->IsComplete());
    EXPECT_TRUE(Model().CounterRunning(1)) << "the first wait starts the channel";
    Tick(500);
    EXPECT_FALSE(first.request->IsComplete());
    Tick(500);
    ASSERT_TRUE(first.request->Wait(5000)) << "the first interval";

    for (int i = 0; i < 3; ++i) Tick(1000);
    Waiting later = WaitFor(IOCTL_TM_WAIT_EVENT, TmOn(1));
    ASSERT_TRUE(later.request->Wait(5000)) << "intervals were recorded: at once";
    TM_REQUEST fetched = Fetch(1);
    EXPECT_EQ(Codes(fetched), std::vector<ULONG>(4, 1));
    EXPECT_EQ(fetched.ended, 0);

    // Nobody fetches: 255 intervals fill the list and the 256th stops the timer.
    for (int i = 0; i < 255; ++i) Tick(1000);
    EXPECT_TRUE(Model().CounterRunning(1));
    Tick(1000);
    EXPECT_FALSE(Model().CounterRunning(1));
    EXPECT_EQ(Tm(IOCTL_TM_FUNC_710, TmOn(1)).timerActive, 0) << "the stop interrupt ends the timer use";
    fetched = Fetch(1);
    EXPECT_EQ(Codes(fetched), std::vector<ULONG>(255, 1)) << "the overflow mark in entry 255 stays behind";
    EXPECT_EQ(fetched.ended, 1);
    Tick(5000);
    EXPECT_EQ(Fetch(1).eventCount, 0u) << "a stopped timer records nothing";
}

TEST_F(TimerEventTest, StopwatchLapIsInMillisecondsOnEachModelsClock)
{
    struct Case {
        Board board;
        uint32_t hardwareCount;   // after 10 ms
    };
    for (const Case& c : {Case{kModel10, 10}, Case{kModel30, 20}}) {
        SCOPED_TRACE(c.board.model);
        SetUp();
        StartWithLine(c.board);
        ASSERT_EQ(Tm(IOCTL_TM_START_COUNT, TmOn(0)).status, APIERR_SUCCESS);
        Tick(10'000);
        EXPECT_EQ(Model().CounterValue(0), c.hardwareCount);
        EXPECT_EQ(Tm(IOCTL_TM_LAP_COUNT, TmOn(0)).lapCount, 10u);
        ASSERT_EQ(Tm(IOCTL_TM_RESET_COUNT, TmOn(0)).status, APIERR_SUCCESS);
        Tick(3'000);
        EXPECT_EQ(Tm(IOCTL_TM_LAP_COUNT, TmOn(0)).lapCount, 3u);
        ASSERT_EQ(Tm(IOCTL_TM_STOP_COUNT, TmOn(0)).status, APIERR_SUCCESS);
        TearDown();
    }
}

// A power-down with a counter and a timer running and their waits pending: both channels stop,
// the line is left quiet, and after the power-up the requests answer with the lost state.
TEST_F(TimerEventTest, PowerDownStopsArmedChannelsAndPowerUpAnswersSeven)
{
    StartWithLine(kModel10);
    ASSERT_EQ(Cnt(IOCTL_CNT_START, CntOn(0)).status, APIERR_SUCCESS);
    Waiting counter = WaitFor(IOCTL_CNT_WAIT_EVENT, CntOn(0));
    TM_REQUEST timer = TmOn(1);
    timer.timerValue = 100;
    timer.eventMask = 1;
    ASSERT_EQ(Tm(IOCTL_TM_EVENT, timer).status, APIERR_SUCCESS);
    ASSERT_EQ(Tm(IOCTL_TM_START_TIMER, timer).status, APIERR_SUCCESS);
    Waiting interval = WaitFor(IOCTL_TM_WAIT_EVENT, TmOn(1));
    ASSERT_TRUE(Model().CounterRunning(0) && Model().CounterRunning(1));

    ASSERT_EQ(host_->Suspend(0), STATUS_SUCCESS);
    Tick(0);
    EXPECT_FALSE(Model().CounterRunning(0));
    EXPECT_FALSE(Model().CounterRunning(1));
    EXPECT_FALSE(Model().Irq().IsAsserted());
    ASSERT_EQ(host_->Resume(0), STATUS_SUCCESS);
    Tick(1000);
    EXPECT_FALSE(Model().Irq().IsAsserted());
    EXPECT_EQ(Cnt(IOCTL_CNT_GET_STATUS, CntOn(0)).status, DEVERR_POWERED_DOWN);
    EXPECT_EQ(Tm(IOCTL_TM_FUNC_710, TmOn(1)).status, DEVERR_POWERED_DOWN);
    for (Waiting* w : {&counter, &interval}) {
        w->request->Cancel();
        EXPECT_TRUE(w->request->Wait(5000));
    }
}

// The busy wait beside a second process: the other process's request, sent while the wait
// runs, waits for the device lock and goes through once the wait has ended, counted on a clock
// that runs, or given up at its bound on a clock that stands still. The running clock is the
// real one: a thread moving virtual time can be kept off the processor, on a loaded machine,
// for longer than the wait's bound of reads that see no count.
TEST_F(TimerEventTest, BusyWaitHoldsTheDeviceOnlyUntilCountedOrItsBound)
{
    StartWithLine(kModel10);
    Client other;
    ASSERT_EQ(other.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(other.Open(), APIERR_SUCCESS);
    struct Case {
        bool clockRuns;
        ULONG status;
    };
    for (const Case& c : {Case{true, APIERR_SUCCESS}, Case{false, 26161}}) {
        SCOPED_TRACE(c.clockRuns ? "counting" : "never counting");
        if (c.clockRuns) hw::Clock::UseReal();
        const uint64_t begin = hw::Clock::NowNs();
        std::atomic<bool> waiting{true};
        TM_REQUEST waited{};
        std::thread waiter([&] {
            TM_REQUEST wait = TmOn(0);
            wait.waitTime = 5000;
            waited = Tm(IOCTL_TM_WAIT, wait);
            waiting = false;
        });
        while (waiting.load() && !Model().CounterRunning(0)) std::this_thread::yield();
        const TM_REQUEST lap = Tm(IOCTL_TM_LAP_COUNT, TmOn(1), &other);
        EXPECT_EQ(lap.status, APIERR_SUCCESS) << "the other process's request goes through";
        waiter.join();
        if (c.clockRuns) hw::Clock::UseVirtual();
        EXPECT_EQ(waited.status, c.status);
        if (c.clockRuns) {
            EXPECT_GE(hw::Clock::NowNs() - begin, 5'000'000u);
        }
        EXPECT_FALSE(Model().CounterRunning(0));
        EXPECT_EQ(Model().Route(128), 0);
        EXPECT_EQ(Model().Route(130), 0);
        EXPECT_EQ(Tm(IOCTL_TM_FUNC_710, TmOn(0)).timerStatus & kStatusRunning, 0u);
    }
    other.Disconnect();
}

// The waiting request's thread, held at its first return to PASSIVE_LEVEL, once its channel
// counts, that follows a read of the count: between two of the wait's reads, where it holds
// neither the device lock nor the interrupt. Held there, it cannot run out its bound of unmoved
// reads however late the test's own thread runs. The reads it made by then tell a wait that
// lets go between its reads (a few) from one that let go only once its bound ran out.
namespace busy_wait_hold {
thread_local bool t_waiter = false;
std::function<bool()> g_counting;
std::atomic<bool> g_begun{false};   // the hold that set the channel counting has ended
std::atomic<int> g_reads{0};        // the waiter's port reads since
std::atomic<bool> g_held{false};
std::atomic<bool> g_go{false};

void AtPoint(kernel::PreemptionPoint point, const volatile void*, uint32_t)
{
    if (!t_waiter || g_held.load()) return;
    if (point == kernel::PreemptionPoint::PortRead && g_begun.load()) ++g_reads;
    if (point != kernel::PreemptionPoint::PassiveLevel || !g_counting()) return;
    if (!g_begun.exchange(true) || g_reads.load() == 0) return;
    g_held = true;
    while (!g_go.load()) std::this_thread::yield();
}
}  // namespace busy_wait_hold

// A long busy wait on one channel holds neither the device lock nor the interrupt between its
// reads: the other channel's timer interrupt is served, and its event request completed, while
// the wait is held between two of its reads. (The clock moves only as the test ticks it; the
// wait, far from its count, ends at its bound of reads once it goes on.)
TEST_F(TimerEventTest, ALongBusyWaitLetsTheOtherChannelsInterruptsBeServed)
{
    namespace hold = busy_wait_hold;
    StartWithLine(kModel10);
    TM_REQUEST timer = TmOn(1);
    timer.eventMask = 1;
    ASSERT_EQ(Tm(IOCTL_TM_EVENT, timer).status, APIERR_SUCCESS);
    timer.timerValue = 1000;
    ASSERT_EQ(Tm(IOCTL_TM_START_TIMER, timer).status, APIERR_SUCCESS);
    Client other;
    ASSERT_EQ(other.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(other.Open(), APIERR_SUCCESS);

    hold::g_counting = [this] { return Model().CounterRunning(0); };
    hold::g_begun = false;
    hold::g_reads = 0;
    hold::g_held = false;
    hold::g_go = false;
    kernel::SetPreemptionPointHook(hold::AtPoint);
    Waiting interval = WaitFor(IOCTL_TM_WAIT_EVENT, TmOn(1));
    std::atomic<bool> waiting{true};
    TM_REQUEST waited{};
    std::thread waiter([&] {
        hold::t_waiter = true;
        TM_REQUEST wait = TmOn(0);
        wait.waitTime = 0xFFFFFFFF;   // about 71 minutes
        waited = Tm(IOCTL_TM_WAIT, wait, &other);
        waiting = false;
    });
    while (waiting.load() && !hold::g_held.load()) std::this_thread::yield();
    if (!hold::g_held.load()) {
        waiter.join();
        kernel::SetPreemptionPointHook(nullptr);
        FAIL() << "the wait never came back to PASSIVE_LEVEL between two reads with its channel counting";
    }

    EXPECT_LE(hold::g_reads.load(), 8) << "the wait let go of the device only after its bound of reads";

    // The wait is held, its channel counting: the interval comes and is served meanwhile.
    for (int ticks = 0; ticks < 40 && !interval.request->IsComplete(); ++ticks) Tick(100);
    const bool servedDuringTheWait = interval.request->Wait(5000) && Model().CounterRunning(0);
    hold::g_go = true;
    waiter.join();   // no more ticks: the wait gives up at its bound
    kernel::SetPreemptionPointHook(nullptr);
    EXPECT_TRUE(servedDuringTheWait) << "the interval was served only after the wait";
    EXPECT_EQ(waited.status, 26161u);
    EXPECT_FALSE(Model().CounterRunning(0));
    EXPECT_EQ(Tm(IOCTL_TM_FUNC_710, TmOn(0), &other).timerStatus & 1u, 0u);
    ASSERT_TRUE(interval.request->Wait(5000) || interval.request->Cancel());
    interval.request->Wait(5000);
    Fetch(1);
    other.Disconnect();
}

}  // namespace
}  // namespace devreq_test
