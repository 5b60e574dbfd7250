// Counter and timer requests through the host on class-B board models: the checks of each row
// (channel, list lengths, filter selector, caller lists), the first wait that loads the lists
// and starts the channel by the software pulse, the ownership of a channel between counter and
// timer uses, the busy wait that ends when the board counted or gives up at its bound, and what
// a class-A device answers.
#include "CounterTimerFixture.h"

#include "UserBuffer.h"

#include "Hardware/Clock.h"

namespace devreq_test {
namespace {

TEST_F(CounterTimerRequestTest, CounterChecksComeInTheirRowsOrder)
{
    Start(kModel10);
    CNT_REQUEST list = CntOn(0);
    list.presetRegCount = 255;
    list.presetRegData = List(std::vector<ULONG>(255, 7));
    EXPECT_EQ(Cnt(IOCTL_CNT_SET_PRESET_REG, list).status, APIERR_SUCCESS);
    EXPECT_EQ(Ext()->boardB->cnt.cntPresetCount[0], 255u);
    list.presetRegCount = 256;
    EXPECT_EQ(Cnt(IOCTL_CNT_SET_PRESET_REG, list).status, 25021u);
    list.channel = 0x8000;
    EXPECT_EQ(Cnt(IOCTL_CNT_SET_PRESET_REG, list).status, 25020u) << "the channel comes first";

    // An unreadable list is refused and nothing is stored.
    CNT_REQUEST unreadable = CntOn(1);
    unreadable.comparisonRegCount = 4;
    unreadable.comparisonRegData = reinterpret_cast<CALLER_ADDRESS>(a_.App().Alloc(16, kernel::Protection::None));
    EXPECT_EQ(Cnt(IOCTL_CNT_SET_COMPARISON_REG, unreadable).status, DEVSTATUS_BAD_CALLER_BUFFER);
    EXPECT_EQ(Ext()->boardB->cnt.cntComparisonCount[1], 0u);

    // The filter selector is tested before the channel; a good request returns selector 3.
    CNT_REQUEST filter = CntOn(0x8000);
    filter.filterSignal = 1;
    EXPECT_EQ(Cnt(IOCTL_CNT_FILTER, filter).status, 25123u);
    filter.setGet = 1;
    EXPECT_EQ(Cnt(IOCTL_CNT_FILTER, filter).status, 25130u);
    filter.filterSignal = 0xFFFF;
    EXPECT_EQ(Cnt(IOCTL_CNT_FILTER, filter).status, 25131u);
    filter = CntOn(0);
    filter.filterValue = 128;
    const CNT_REQUEST set = Cnt(IOCTL_CNT_FILTER, filter);
    EXPECT_EQ(set.status, APIERR_SUCCESS);
    EXPECT_EQ(set.filterSignal, 3);

    // Mode checks also run for a get, on the mode the caller sent.
    CNT_REQUEST mode = CntOn(0, 1);
    mode.comparisonMode = 4;
    Ext()->boardB->cnt.cntComparisonModeMask[0] = 1;
    mode.comparisonMode = 2;
    EXPECT_EQ(Cnt(IOCTL_CNT_COMPARISON_MODE, mode).status, 25003u);
    Ext()->boardB->cnt.cntComparisonModeMask[0] = 3;

    CNT_REQUEST channels{};
    EXPECT_EQ(Cnt(IOCTL_CNT_QUERY_CHANNELS, channels).channelCount, 2);
}

TEST_F(CounterTimerRequestTest, FirstWaitLoadsTheListsAndStartsTheChannelBySoftwarePulse)
{
    Start(kModel10);
    CNT_REQUEST mode = CntOn(1);
    mode.comparisonMode = 3;
    ASSERT_EQ(Cnt(IOCTL_CNT_COMPARISON_MODE, mode).status, APIERR_SUCCESS);
    EXPECT_EQ(Model().Route(133), 289) << "preset load from the channel's match";
    CNT_REQUEST presets = CntOn(1);
    presets.presetRegCount = 3;
    presets.presetRegData = List({11, 12, 13});
    ASSERT_EQ(Cnt(IOCTL_CNT_SET_PRESET_REG, presets).status, APIERR_SUCCESS);
    CNT_REQUEST comparisons = CntOn(1);
    comparisons.comparisonRegCount = 2;
    comparisons.comparisonRegData = List({100, 200});
    ASSERT_EQ(Cnt(IOCTL_CNT_SET_COMPARISON_REG, comparisons).status, APIERR_SUCCESS);
    ASSERT_EQ(Cnt(IOCTL_CNT_START, CntOn(1)).status, APIERR_SUCCESS);
    EXPECT_EQ(Cnt(IOCTL_CNT_START, CntOn(1)).status, APIERR_BUSY) << "a running counter";
    EXPECT_EQ(Ext()->boardB->cntIntMask & 0x80020200u, 0x80020200u);

    hw::IoSpace::Instance().EnableLog(true);
    Log();
    auto* block = static_cast<CNT_REQUEST*>(a_.App().Alloc(sizeof(CNT_REQUEST)));
    *block = CntOn(1);
    auto wait = a_.App().ControlAsync(a_.Handle(), IOCTL_CNT_WAIT_EVENT, block, sizeof *block, block, sizeof *block);
    EXPECT_FALSE(wait->IsComplete()) << "it waits for the counter's events";
    // Direct dialect: counter command +72, data +76; system command +128, data words +132/+134.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {72, 6}, {76, 1}, {76, 11},            // preset entry 0
        {72, 7}, {76, 1}, {76, 100},           // comparison entry 0
        {128, 3}, {132, 129}, {134, 384},      // start input from the software pulse
        {72, 1}, {76, 2},                      // start channel 1
        {128, 5},                              // the pulse
        {128, 3}, {132, 129}, {134, 0},        // and the start input back to nothing
    };
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const hw::Access& x : Log()) {
        if (x.kind == hw::Access::Kind::Write) writes.emplace_back(x.port - kFirstBase, x.value);
    }
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(Ext()->boardB->cnt.cntPresetIndex[1], 1u);
    EXPECT_EQ(Ext()->boardB->cnt.cntComparisonIndex[1], 1u);
    hw::IoSpace::Instance().EnableLog(false);

    // Preset and count work while it counts; a stop stops it once.
    CNT_REQUEST preset = CntOn(1);
    preset.presetValue = 5;
    EXPECT_EQ(Cnt(IOCTL_CNT_PRESET, preset).status, APIERR_SUCCESS);
    EXPECT_EQ(Cnt(IOCTL_CNT_GET_COUNT, CntOn(1)).status, APIERR_SUCCESS);
    EXPECT_EQ(Cnt(IOCTL_CNT_STOP, CntOn(1)).status, APIERR_SUCCESS);
    hw::IoSpace::Instance().EnableLog(true);
    Log();
    EXPECT_EQ(Cnt(IOCTL_CNT_STOP, CntOn(1)).status, APIERR_SUCCESS);
    EXPECT_TRUE(Log().empty()) << "a stopped counter is left alone";
    hw::IoSpace::Instance().EnableLog(false);
    ASSERT_EQ(a_.Close(), APIERR_SUCCESS);   // the last close completes the wait
    ASSERT_TRUE(wait->Wait(5000));
}

// A wait starts only a channel a start request marked, and only the first wait after it: a
// wait on a channel nobody started, or sent again after the stop, leaves the board alone, so
// the channel never counts unasked and stays free for the stopwatch.
TEST_F(CounterTimerRequestTest, WaitsStartOnlyWhatAStartMarkedAndNeverAfterItsStop)
{
    Start(kModel10);
    struct Case {
        const char* what;
        ULONG waitCode;
        std::function<void()> before;   // what the caller did on channel 0 before its wait
    };
    const Case cases[] = {
        {"timer wait, nothing started", IOCTL_TM_WAIT_EVENT, [] {}},
        {"timer wait after start and stop", IOCTL_TM_WAIT_EVENT,
         [&] {
             TM_REQUEST start = TmOn(0);
             start.timerValue = 499;
             ASSERT_EQ(Tm(IOCTL_TM_START_TIMER, start).status, APIERR_SUCCESS);
             ASSERT_EQ(Tm(IOCTL_TM_STOP_TIMER, TmOn(0)).status, APIERR_SUCCESS);
         }},
        {"counter wait, nothing started", IOCTL_CNT_WAIT_EVENT, [] {}},
        {"counter wait after start and stop", IOCTL_CNT_WAIT_EVENT,
         [&] {
             ASSERT_EQ(Cnt(IOCTL_CNT_START, CntOn(0)).status, APIERR_SUCCESS);
             ASSERT_EQ(Cnt(IOCTL_CNT_STOP, CntOn(0)).status, APIERR_SUCCESS);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        Waiting wait = c.waitCode == IOCTL_CNT_WAIT_EVENT ? WaitFor(c.waitCode, CntOn(0)) : WaitFor(c.waitCode, TmOn(0));
        EXPECT_FALSE(wait.request->IsComplete());
        EXPECT_FALSE(Model().CounterRunning(0)) << "the channel counts unasked";
        EXPECT_EQ(Cnt(IOCTL_CNT_GET_STATUS, CntOn(0)).statusWord & 1u, 0u);
        EXPECT_EQ(Tm(IOCTL_TM_START_COUNT, TmOn(0)).status, APIERR_SUCCESS) << "the stopwatch finds the channel free";
        EXPECT_EQ(Tm(IOCTL_TM_STOP_COUNT, TmOn(0)).status, APIERR_SUCCESS);
        EXPECT_TRUE(wait.request->Cancel());
        ASSERT_TRUE(wait.request->Wait(5000));
    }
    // (The timer cases come first: a counter start leaves the channel's stop interrupt enabled,
    // and a timer stopped with it enabled holds the channel until that interrupt.)
    // The next start and its first wait still start the channel.
    ASSERT_EQ(Cnt(IOCTL_CNT_START, CntOn(0)).status, APIERR_SUCCESS);
    Waiting wait = WaitFor(IOCTL_CNT_WAIT_EVENT, CntOn(0));
    EXPECT_TRUE(Model().CounterRunning(0));
    ASSERT_EQ(a_.Close(), APIERR_SUCCESS);
    ASSERT_TRUE(wait.request->Wait(5000));
}

// The input-signal get takes the busy test of set A as its set does: 20002 while the counter
// runs or a timer function holds the channel; the set refuses a bad signal before that.
TEST_F(CounterTimerRequestTest, InputSignalGetAndSetAreBusyWhileTheChannelIsInUse)
{
    Start(kModel10);
    CNT_REQUEST get = CntOn(1, 1);
    CNT_REQUEST set = CntOn(1);
    EXPECT_EQ(Cnt(IOCTL_CNT_INPUT_SIGNAL, get).status, APIERR_SUCCESS);
    ASSERT_EQ(Cnt(IOCTL_CNT_START, CntOn(1)).status, APIERR_SUCCESS);
    EXPECT_EQ(Cnt(IOCTL_CNT_INPUT_SIGNAL, get).status, APIERR_BUSY);
    EXPECT_EQ(Cnt(IOCTL_CNT_INPUT_SIGNAL, set).status, APIERR_BUSY);
    set.inputSignal = 5;
    EXPECT_EQ(Cnt(IOCTL_CNT_INPUT_SIGNAL, set).status, 25061u) << "a bad signal is refused first";
    ASSERT_EQ(Cnt(IOCTL_CNT_STOP, CntOn(1)).status, APIERR_SUCCESS);
    EXPECT_EQ(Cnt(IOCTL_CNT_INPUT_SIGNAL, get).status, APIERR_SUCCESS);
    ASSERT_EQ(Tm(IOCTL_TM_START_COUNT, TmOn(1)).status, APIERR_SUCCESS);
    EXPECT_EQ(Cnt(IOCTL_CNT_INPUT_SIGNAL, get).status, APIERR_BUSY) << "the stopwatch holds the channel";
    ASSERT_EQ(Tm(IOCTL_TM_STOP_COUNT, TmOn(1)).status, APIERR_SUCCESS);
}

TEST_F(CounterTimerRequestTest, WaitsAndFetchesForChannelsTheBoardLacksTouchNothing)
{
    Start(kModel11);   // one counter and one timer channel
    auto* block = static_cast<CNT_REQUEST*>(a_.App().Alloc(sizeof(CNT_REQUEST)));
    *block = CntOn(1);
    auto wait = a_.App().ControlAsync(a_.Handle(), IOCTL_CNT_WAIT_EVENT, block, sizeof *block, block, sizeof *block);
    ASSERT_TRUE(wait->Wait(5000)) << "completed at once: nothing will come for it";
    EXPECT_EQ(Ext()->cntEventIrp[1], nullptr);
    for (USHORT channel : {USHORT(1), USHORT(2), USHORT(0x8000), USHORT(0xFFFF)}) {
        CNT_REQUEST fetch = CntOn(channel);
        fetch.eventCount = 0xEEEE;
        EXPECT_NE(Cnt(IOCTL_CNT_FETCH_EVENT, fetch).status, APIERR_SUCCESS) << channel;
        TM_REQUEST tm = TmOn(channel);
        EXPECT_NE(Tm(IOCTL_TM_FETCH_EVENT, tm).status, APIERR_SUCCESS) << channel;
        // Channel 1 has a slot and is completed at once; the others have none and are refused.
        auto* tmWait = static_cast<TM_REQUEST*>(a_.App().Alloc(sizeof(TM_REQUEST)));
        *tmWait = tm;
        EXPECT_EQ(a_.App().Control(a_.Handle(), IOCTL_TM_WAIT_EVENT, tmWait, sizeof *tmWait, tmWait, sizeof *tmWait),
                  channel == 1 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER)
            << channel;
    }
    EXPECT_EQ(Ext()->tmEventIrp[1], nullptr);
    const CNT_REQUEST fetch = Cnt(IOCTL_CNT_FETCH_EVENT, CntOn(0));
    EXPECT_EQ(fetch.status, APIERR_SUCCESS);
    EXPECT_EQ(fetch.eventCount, 0u);
}

// Model 38 lists two counter channels but has no counter unit of its own (its counters are the
// counter module's): the counter start is not on its list, and a wait on either channel
// completes at once instead of waiting for events that cannot come.
TEST_F(CounterTimerRequestTest, CounterWaitsOfABoardWithoutACounterUnitCompleteAtOnce)
{
    Start(kModel38);
    for (USHORT channel : {USHORT(0), USHORT(1)}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(Cnt(IOCTL_CNT_START, CntOn(channel)).status, APIERR_NOT_SUPPORTED);
        Log();
        Waiting wait = WaitFor(IOCTL_CNT_WAIT_EVENT, CntOn(channel));
        ASSERT_TRUE(wait.request->Wait(5000)) << "nothing will come for it";
        EXPECT_EQ(Ext()->cntEventIrp[channel], nullptr);
        EXPECT_TRUE(Log().empty()) << "the board is not touched";
    }
}

TEST_F(CounterTimerRequestTest, ChannelOwnership)
{
    enum Use { Free, Counter, Timer, Stopwatch };
    struct Row {
        const char* request;
        std::function<ULONG(CounterTimerRequestTest&)> send;
        ULONG free, counter, timer, stopwatch;
    };
    auto cnt = [](ULONG code) {
        return [code](CounterTimerRequestTest& t) { return t.Cnt(code, CntOn(0)).status; };
    };
    auto tm = [](ULONG code) {
        return [code](CounterTimerRequestTest& t) {
            TM_REQUEST r = TmOn(0);
            r.timerValue = 1000;
            return t.Tm(code, r).status;
        };
    };
    const ULONG ok = APIERR_SUCCESS, busy = APIERR_BUSY;
    const Row rows[] = {
        {"counter event", cnt(IOCTL_CNT_EVENT), ok, busy, busy, busy},
        {"counter preset", cnt(IOCTL_CNT_PRESET), ok, ok, busy, busy},
        {"counter status", cnt(IOCTL_CNT_GET_STATUS), ok, ok, busy, busy},
        {"counter start", cnt(IOCTL_CNT_START), ok, busy, busy, busy},
        {"timer event", tm(IOCTL_TM_EVENT), ok, busy, busy, busy},
        {"timer start", tm(IOCTL_TM_START_TIMER), ok, busy, ok, busy},
        {"stopwatch start", tm(IOCTL_TM_START_COUNT), ok, busy, busy, ok},
        {"lap count", tm(IOCTL_TM_LAP_COUNT), ok, busy, busy, ok},
        {"reset count", tm(IOCTL_TM_RESET_COUNT), ok, busy, busy, ok},
        {"timer status", tm(IOCTL_TM_FUNC_710), ok, ok, ok, ok},
    };
    for (const Row& row : rows) {
        for (Use use : {Free, Counter, Timer, Stopwatch}) {
            SCOPED_TRACE(testing::Message() << row.request << " use " << int(use));
            SetUp();
            {
                Start(kModel11);
                switch (use) {
                case Free: break;
                case Counter: ASSERT_EQ(Cnt(IOCTL_CNT_START, CntOn(0)).status, ok); break;
                case Timer: ASSERT_EQ(tm(IOCTL_TM_START_TIMER)(*this), ok); break;
                case Stopwatch: ASSERT_EQ(tm(IOCTL_TM_START_COUNT)(*this), ok); break;
                }
                const ULONG expected[] = {row.free, row.counter, row.timer, row.stopwatch};
                EXPECT_EQ(row.send(*this), expected[use]);
            }
            TearDown();
        }
    }
}

TEST_F(CounterTimerRequestTest, TimerStatusReportsTheTimerUseAndTheFirstWaitStartsTheTimer)
{
    Start(kModel10);
    TM_REQUEST start = TmOn(1);
    start.timerValue = 499;
    ASSERT_EQ(Tm(IOCTL_TM_START_TIMER, start).status, APIERR_SUCCESS);
    const TM_REQUEST status = Tm(IOCTL_TM_FUNC_710, TmOn(1));
    EXPECT_EQ(status.timerActive, 1);
    EXPECT_EQ(status.timerStatus & 1u, 1u);
    EXPECT_EQ(Tm(IOCTL_TM_FUNC_710, TmOn(2)).status, 26180u);

    auto* block = static_cast<TM_REQUEST*>(a_.App().Alloc(sizeof(TM_REQUEST)));
    *block = TmOn(1);
    auto wait = a_.App().ControlAsync(a_.Handle(), IOCTL_TM_WAIT_EVENT, block, sizeof *block, block, sizeof *block);
    EXPECT_FALSE(wait->IsComplete());
    EXPECT_TRUE(Model().CounterRunning(1)) << "the first wait starts the channel";
    EXPECT_EQ(Ext()->boardB->cntIntMask & 0x80020200u, 0x80020200u);
    EXPECT_EQ(Model().Route(129), 0) << "the start input is given back";
    ASSERT_EQ(a_.Close(), APIERR_SUCCESS);
    ASSERT_TRUE(wait->Wait(5000));
}

TEST_F(CounterTimerRequestTest, BusyWaitEndsWhenCountedOrGivesUpAndLeavesTheDeviceFree)
{
    Start(kModel11);
    hw::Clock::UseReal();
    TM_REQUEST wait = TmOn(0);
    wait.waitTime = 2000;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Tm(IOCTL_TM_WAIT, wait).status, APIERR_SUCCESS);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::microseconds(2000));
    EXPECT_EQ(Tm(IOCTL_TM_FUNC_710, TmOn(0)).timerStatus & 1u, 0u);

    // A clock that stands still: the wait gives up, the routes and the channel are restored,
    // and another process's request goes through afterwards.
    hw::Clock::UseVirtual();
    Client other;
    ASSERT_EQ(other.Connect(), STATUS_SUCCESS);
    wait.waitTime = 1000;
    EXPECT_EQ(Tm(IOCTL_TM_WAIT, wait).status, 26161u);
    EXPECT_EQ(Model().Route(128), 0);
    EXPECT_EQ(Model().Route(130), 0);
    EXPECT_FALSE(Model().CounterRunning(0));
    EXPECT_EQ(Tm(IOCTL_TM_LAP_COUNT, TmOn(0), &other).status, APIERR_SUCCESS) << "no use holds the channel";
}

TEST_F(CounterTimerRequestTest, ClassADevicesHaveNoCountersOrTimers)
{
    BootDemo();
    ASSERT_EQ(a_.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(a_.Open(), APIERR_SUCCESS);
    for (ULONG code : {IOCTL_CNT_START, IOCTL_CNT_STOP, IOCTL_CNT_EVENT}) {
        EXPECT_EQ(Cnt(code, CntOn(0)).status, APIERR_NOT_SUPPORTED) << std::hex << code;
    }
    for (ULONG code : {IOCTL_TM_START_TIMER, IOCTL_TM_STOP_TIMER, IOCTL_TM_WAIT}) {
        EXPECT_EQ(Tm(code, TmOn(0)).status, APIERR_NOT_SUPPORTED) << std::hex << code;
    }
    TM_REQUEST status = TmOn(0);
    status.timerStatus = 77;
    EXPECT_EQ(Tm(IOCTL_TM_FUNC_710, status).timerStatus, 0u);
    EXPECT_EQ(Tm(IOCTL_TM_FETCH_EVENT, TmOn(0)).status, APIERR_SUCCESS);
    const CNT_REQUEST channels = Cnt(IOCTL_CNT_QUERY_CHANNELS, CntOn(0));
    EXPECT_EQ(channels.status, APIERR_SUCCESS);
    EXPECT_EQ(channels.channelCount, 0);
}


TEST_F(CounterTimerRequestTest, EveryChannelNumberAndListLengthGetsAStatusAndStoresNothingWrong)
{
    Start(kModel11);   // one counter and one timer channel
    auto* cnt = static_cast<CNT_REQUEST*>(a_.App().Alloc(sizeof(CNT_REQUEST)));
    auto* tm = static_cast<TM_REQUEST*>(a_.App().Alloc(sizeof(TM_REQUEST)));
    auto control = [&](ULONG code, auto* block) {
        return a_.App().Control(a_.Handle(), code, block, sizeof *block, block, sizeof *block);
    };
    auto send = [&](ULONG code, auto* block) {
        EXPECT_EQ(control(code, block), STATUS_SUCCESS);
        return block->status;
    };
    for (ULONG channel = 0; channel <= 0xFFFF; ++channel) {
        const bool present = channel == 0;
        *cnt = CntOn(USHORT(channel));
        *tm = TmOn(USHORT(channel));
        ASSERT_EQ(send(IOCTL_CNT_FETCH_EVENT, cnt) == APIERR_SUCCESS, present) << channel;
        ASSERT_EQ(send(IOCTL_TM_FETCH_EVENT, tm) == APIERR_SUCCESS, present) << channel;
        *cnt = CntOn(USHORT(channel));
        ASSERT_EQ(send(IOCTL_CNT_GET_STATUS, cnt) == APIERR_SUCCESS, present) << channel;
        if (present) continue;   // its first wait would start the channel and stay
        // A channel with a slot but no board channel is completed at once; past the slots the
        // dispatch refuses the request. Either way nothing is left stored.
        const NTSTATUS expected = channel < DEV_COUNTER_CHANNELS ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
        *cnt = CntOn(USHORT(channel));
        ASSERT_EQ(control(IOCTL_CNT_WAIT_EVENT, cnt), expected) << channel;
        *tm = TmOn(USHORT(channel));
        ASSERT_EQ(control(IOCTL_TM_WAIT_EVENT, tm), expected) << channel;
    }
    EXPECT_EQ(Ext()->cntEventIrp[1], nullptr);
    EXPECT_EQ(Ext()->tmEventIrp[1], nullptr);

    // Both lists, each length, and an unreadable address: a refused list leaves the stored one
    // as it was.
    struct Case {
        ULONG count;
        bool readable;
        ULONG status;
    };
    for (const bool comparison : {false, true}) {
        for (const Case& c : {Case{0, true, APIERR_SUCCESS}, Case{255, true, APIERR_SUCCESS}, Case{256, true, 25021},
                              Case{0xFFFFFFFF, true, 25021}, Case{4, false, DEVSTATUS_BAD_CALLER_BUFFER}}) {
            SCOPED_TRACE(testing::Message() << (comparison ? "comparison " : "preset ") << c.count);
            auto& counters = Ext()->boardB->cnt;
            ULONG& storedCount = comparison ? counters.cntComparisonCount[0] : counters.cntPresetCount[0];
            ULONG& firstValue = comparison ? counters.cntComparisonRegs[0][0] : counters.cntPresetRegs[0][0];
            storedCount = 9;
            firstValue = 9;
            const CALLER_ADDRESS data = c.readable ? List(std::vector<ULONG>(255, 3))
                                                   : reinterpret_cast<CALLER_ADDRESS>(a_.App().Alloc(16, kernel::Protection::None));
            CNT_REQUEST list = CntOn(0);
            (comparison ? list.comparisonRegCount : list.presetRegCount) = c.count;
            (comparison ? list.comparisonRegData : list.presetRegData) = data;
            EXPECT_EQ(Cnt(comparison ? IOCTL_CNT_SET_COMPARISON_REG : IOCTL_CNT_SET_PRESET_REG, list).status,
                      c.status + (comparison && c.status == 25021 ? 20 : 0));
            const bool stored = c.status == APIERR_SUCCESS;
            EXPECT_EQ(storedCount, stored ? c.count : 9u);
            EXPECT_EQ(firstValue, stored && c.count != 0 ? 3u : 9u);
        }
    }
}


TEST_F(CounterTimerRequestTest, TimerStoppedBeforeItsFirstWaitFreesTheChannel)
{
    Start(kModel10);
    TM_REQUEST start = TmOn(0);
    start.timerValue = 1000;
    ASSERT_EQ(Tm(IOCTL_TM_START_TIMER, start).status, APIERR_SUCCESS);
    EXPECT_EQ(Cnt(IOCTL_CNT_START, CntOn(0)).status, APIERR_BUSY);
    ASSERT_EQ(Tm(IOCTL_TM_STOP_TIMER, TmOn(0)).status, APIERR_SUCCESS);
    EXPECT_EQ(Tm(IOCTL_TM_FUNC_710, TmOn(0)).timerActive, 0);
    EXPECT_EQ(Cnt(IOCTL_CNT_START, CntOn(0)).status, APIERR_SUCCESS) << "no stop interrupt would ever free it";
}

// A periodic timer of 0 or 1 us would interrupt at every count of its 1 us clock: the start
// refuses it as a set-up that failed and leaves the channel free; 2 us is the shortest accepted.
TEST_F(CounterTimerRequestTest, TimerIntervalsBelowTwoMicrosecondsAreRefusedAndLeaveTheChannelFree)
{
    Start(kModel10);
    struct Case {
        ULONG interval;
        ULONG status;
    };
    for (const Case& c : {Case{0, 26041}, Case{1, 26041}, Case{2, APIERR_SUCCESS}, Case{499, APIERR_SUCCESS}}) {
        SCOPED_TRACE(c.interval);
        TM_REQUEST start = TmOn(0);
        start.timerValue = c.interval;
        EXPECT_EQ(Tm(IOCTL_TM_START_TIMER, start).status, c.status);
        const TM_REQUEST state = Tm(IOCTL_TM_FUNC_710, TmOn(0));
        EXPECT_EQ(state.timerActive, c.status == APIERR_SUCCESS ? 1 : 0);
        EXPECT_EQ(state.timerStatus & 1u, c.status == APIERR_SUCCESS ? 1u : 0u);
        if (c.status == APIERR_SUCCESS) {
            ASSERT_EQ(Tm(IOCTL_TM_STOP_TIMER, TmOn(0)).status, APIERR_SUCCESS);
        }
        EXPECT_EQ(Tm(IOCTL_TM_START_COUNT, TmOn(0)).status, APIERR_SUCCESS) << "the channel is free";
        ASSERT_EQ(Tm(IOCTL_TM_STOP_COUNT, TmOn(0)).status, APIERR_SUCCESS);
    }
}

TEST_F(CounterTimerRequestTest, StopwatchLapOfModel30IsHalved)
{
    Start(kModel30);
    hw::Clock::UseVirtual();   // the count moves only as the test loads it, however slow the machine
    ASSERT_EQ(Tm(IOCTL_TM_START_COUNT, TmOn(0)).status, APIERR_SUCCESS);
    BrdBLoadCounter(Ext()->boardB, 0, 9);   // as if the board had counted 9 half milliseconds
    EXPECT_EQ(Tm(IOCTL_TM_LAP_COUNT, TmOn(0)).lapCount, 4u);
    EXPECT_EQ(Tm(IOCTL_TM_RESET_COUNT, TmOn(0)).status, APIERR_SUCCESS);
    EXPECT_EQ(Tm(IOCTL_TM_LAP_COUNT, TmOn(0)).lapCount, 0u);
    EXPECT_EQ(Tm(IOCTL_TM_STOP_COUNT, TmOn(0)).status, APIERR_SUCCESS);
    EXPECT_EQ(Ext()->boardB->tm.tmCountActive[0], 0);
}

TEST_F(CounterTimerRequestTest, SuspendStopsRunningCountersAndTimersAndResumeGivesTheState)
{
    Start(kModel10);
    ASSERT_EQ(Cnt(IOCTL_CNT_START, CntOn(0)).status, APIERR_SUCCESS);
    TM_REQUEST start = TmOn(1);
    start.timerValue = 100;
    ASSERT_EQ(Tm(IOCTL_TM_START_TIMER, start).status, APIERR_SUCCESS);
    ASSERT_EQ(host_->Suspend(0), STATUS_SUCCESS);
    EXPECT_EQ(Ext()->boardB->cnt.cntStatus[0] & 1u, 0u);
    EXPECT_EQ(Ext()->boardB->tm.tmStatus[1] & 1u, 0u);
    ASSERT_EQ(host_->Resume(0), STATUS_SUCCESS);
    EXPECT_EQ(Cnt(IOCTL_CNT_GET_STATUS, CntOn(0)).status, DEVERR_POWERED_DOWN);
}


TEST_F(CounterTimerRequestTest, InputSignalZeroRoutesThePinAndTenLeavesTheRouteToTheController)
{
    Start(kModel10);
    CNT_REQUEST set = CntOn(1);
    set.inputSignal = 0;
    ASSERT_EQ(Cnt(IOCTL_CNT_INPUT_SIGNAL, set).status, APIERR_SUCCESS);
    EXPECT_EQ(Model().Route(135), 152);
    EXPECT_EQ(Ext()->boardB->dio.signalEnable & 0x800000u, 0x800000u);
    set.inputSignal = 10;
    ASSERT_EQ(Cnt(IOCTL_CNT_INPUT_SIGNAL, set).status, APIERR_SUCCESS);
    EXPECT_EQ(Model().Route(135), 152) << "the route stays until the event-controller request changes it";
    EXPECT_EQ(Cnt(IOCTL_CNT_INPUT_SIGNAL, CntOn(1, 1)).inputSignal, 10);
    set.inputSignal = 3;
    EXPECT_EQ(Cnt(IOCTL_CNT_INPUT_SIGNAL, set).status, 25061u);
}

}  // namespace
}  // namespace devreq_test
