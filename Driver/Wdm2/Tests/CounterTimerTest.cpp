// Counters and timers of the second driver end to end: each request's answer by row and channel;
// the lists (254 values, not 255; nothing read before the count fits; an unreadable list; a
// 32-bit caller's list); the input signal and the filter's checks; a counter run on the board's
// unit (the start's traffic and mask, matches recorded once then again, the lists walked with
// and without repeat, a carry recorded once and the channel stopped, the running bit until the
// board reports the stop, a preset while running, a ready bit that never sets); the timer's
// programming and its interval events on virtual time, also from a match with no timer started;
// the busy flags; the lap; the busy wait, which serves the other channel's interrupts while it
// waits and gives up on a channel that never counts; the reset's start values; the port board.

#include "RequestFixture.h"

#include "CounterRequestBlocks2.h"
#include "EventRequestBlocks2.h"
#include "CntRequests.h"
#include "Hardware/Clock.h"

#include <cstring>
#include <thread>

namespace counter_timer_test {

using namespace wdm2_test;
using Unit = hw::CommandBlock::Unit;

constexpr ULONG kNotSupported = 20001;
constexpr ULONG kBusy = 20002;
constexpr ULONG kTimeout = ULONG(-16);

class CounterTimerTest : public RequestTest {
protected:
    size_t Start(host::DeviceSpec deviceEntry, bool interrupt = true, size_t callers = 1, bool is32Bit = false)
    {
        if (interrupt) WithInterrupt(deviceEntry);
        const size_t i = BootAndOpen(deviceEntry, callers, is32Bit);
        EXPECT_EQ(At(0).Register(), 0u);
        if (Device(i).board != nullptr) Commands(i);
        last_ = i;
        return i;
    }
    void Reboot()
    {
        callers_.clear();
        host_->Remove(last_);
        kernel::RegistryClear();
    }
    size_t last_ = 0;

    // Any counter or timer request with Channel, by its block size; the status.
    ULONG Status(ULONG code, SHORT channel, Caller* caller = nullptr)
    {
        Caller& c = caller != nullptr ? *caller : At(0);
        switch (code) {
        case IOCTL2_TM_START_TIMER: return c.Send(code, TIMER_START_REQUEST2{1000, 0xDEAD, channel, 0}).status;
        case IOCTL2_CNT_SET_FILTER:
        case IOCTL2_CNT_GET_FILTER: return c.Send(code, COUNTER_FILTER_REQUEST2{channel, -1, 0, 0, 0xDEAD, 0}).status;
        case IOCTL2_CNT_SET_PRESET_REG:
        case IOCTL2_CNT_SET_COMPARISON_REG: return List(code, channel, {5}, 0);
        case IOCTL2_CNT_QUERY_CHANNELS:
        case IOCTL2_CNT_START:
        case IOCTL2_CNT_STOP:
        case IOCTL2_TM_STOP_TIMER:
        case IOCTL2_TM_START_COUNT:
        case IOCTL2_TM_STOP_COUNT:
        case IOCTL2_TM_RESET_COUNT: return c.Send(code, COUNTER_CHANNEL_REQUEST2{channel, 0, 0xDEAD}).status;
        case IOCTL2_CNT_SET_COMPARISON_MODE:
        case IOCTL2_CNT_GET_COMPARISON_MODE:
        case IOCTL2_CNT_SET_INPUT_SIGNAL:
        case IOCTL2_CNT_GET_INPUT_SIGNAL: return c.Send(code, COUNTER_SHORT_REQUEST2{channel, 0, 0xDEAD}).status;
        default: return c.Send(code, COUNTER_LONG_REQUEST2{channel, 0, 0, 0xDEAD}).status;
        }
    }
    ULONG Long(ULONG code, SHORT channel, ULONG value, ULONG* out = nullptr)
    {
        const auto r = At(0).Send(code, COUNTER_LONG_REQUEST2{channel, 0, value, 0xDEAD});
        if (out) *out = r.value;
        return r.status;
    }
    ULONG Short(ULONG code, SHORT channel, SHORT value)
    {
        return At(0).Send(code, COUNTER_SHORT_REQUEST2{channel, value, 0xDEAD}).status;
    }
    ULONG Channel(ULONG code, SHORT channel) { return At(0).Send(code, COUNTER_CHANNEL_REQUEST2{channel, 0, 0xDEAD}).status; }
    ULONG Timer(SHORT channel, LONGLONG interval)
    {
        return At(0).Send(IOCTL2_TM_START_TIMER, TIMER_START_REQUEST2{interval, 0xDEAD, channel, 0}).status;
    }
    // A list request with Values in the caller's memory (or at Address when given).
    ULONG List(ULONG code, SHORT channel, const std::vector<ULONG>& values, SHORT repeat, ULONG count = ~0u,
               ULONGLONG address = 0, Caller* caller = nullptr)
    {
        Caller& c = caller != nullptr ? *caller : At(0);
        if (address == 0 && !values.empty()) {
            void* memory = c.Process().Alloc(values.size() * sizeof(ULONG));
            std::memcpy(memory, values.data(), values.size() * sizeof(ULONG));
            address = ULONGLONG(ULONG_PTR(memory));
        }
        const ULONG n = count != ~0u ? count : ULONG(values.size());
        if (c.Process().Is32Bit()) {
            const COUNTER_LIST_REQUEST2_32 r{channel, 0, n, ULONG(address), repeat, 0, 0xDEAD};
            return c.Send(code, r).status;
        }
        return c.Send(code, COUNTER_LIST_REQUEST2{channel, 0, n, address, repeat, 0, 0xDEAD}).status;
    }
    CHANNEL_FETCH_REQUEST2 Fetch(ULONG code, SHORT channel)
    {
        auto r = std::make_unique<CHANNEL_FETCH_REQUEST2>();
        r->channel = channel;
        r->count = 0;
        return At(0).Send(code, *r);
    }
    std::vector<std::pair<ULONG, ULONG>> Events(ULONG code, SHORT channel)
    {
        const auto r = Fetch(code, channel);
        EXPECT_EQ(r.status, 0u);
        std::vector<std::pair<ULONG, ULONG>> events;
        for (LONG n = 0; n < r.count; ++n) events.emplace_back(r.codes[n], r.values[n]);
        return events;
    }
    template <typename F>
    auto InUnit(size_t i, F use)
    {
        return Block(i, [&](hw::CommandBlock& b) { return use(b.Ct()); });
    }
    void Pulse(size_t i, unsigned channel, uint64_t pulses)
    {
        BoardOf<hw::PcieBoard>(i).CountPulses(channel, pulses);
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    void Latch(size_t i, uint32_t bits)
    {
        BoardOf<hw::PcieBoard>(i).Interrupt(Unit::Ct, bits);
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    void AdvanceUs(size_t i, uint64_t microseconds)
    {
        hw::Clock::Advance(microseconds * 1000);
        BoardOf<hw::PcieBoard>(i).Service();
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    ULONG CntStatus(SHORT channel)
    {
        ULONG status = 0;
        EXPECT_EQ(Long(IOCTL2_CNT_GET_STATUS, channel, 0, &status), 0u);
        return status;
    }
};

// Which rows serve counters and timers, and which code a channel outside the row's gets.
TEST_F(CounterTimerTest, EachRequestAnswersByRowAndChannel)
{
    struct Case {
        const char* row;
        host::DeviceSpec spec;
        ULONG code;
        SHORT channel;
        ULONG status;
    };
    const Case cases[] = {
        {"BRD-152", PcieSpec(), IOCTL2_CNT_GET_STATUS, 1, 0},
        {"BRD-152", PcieSpec(), IOCTL2_CNT_GET_STATUS, 2, 25010},
        {"BRD-152", PcieSpec(), IOCTL2_CNT_SET_COMPARISON_MODE, 2, 25000},
        {"BRD-152", PcieSpec(), IOCTL2_CNT_GET_COMPARISON_MODE, -1, 25010},
        {"BRD-152", PcieSpec(), IOCTL2_CNT_SET_PRESET_REG, 2, 25020},
        {"BRD-152", PcieSpec(), IOCTL2_CNT_SET_COMPARISON_REG, -1, 25040},
        {"BRD-152", PcieSpec(), IOCTL2_CNT_SET_INPUT_SIGNAL, 2, 25060},
        {"BRD-152", PcieSpec(), IOCTL2_CNT_GET_INPUT_SIGNAL, 2, 25070},
        {"BRD-152", PcieSpec(), IOCTL2_CNT_SET_EVENT, 2, 25080},
        {"BRD-152", PcieSpec(), IOCTL2_CNT_GET_EVENT, 2, 25090},
        {"BRD-152", PcieSpec(), IOCTL2_CNT_START, 2, 25140},
        {"BRD-152", PcieSpec(), IOCTL2_CNT_STOP, 2, 25160},
        {"BRD-152", PcieSpec(), IOCTL2_CNT_PRESET, 2, 25180},
        {"BRD-152", PcieSpec(), IOCTL2_CNT_GET_COUNT, 2, 25010},
        {"BRD-152", PcieSpec(), IOCTL2_CNT_RESET_STATUS, 2, 25010},
        {"BRD-152", PcieSpec(), IOCTL2_TM_SET_EVENT, 2, 26000},
        {"BRD-152", PcieSpec(), IOCTL2_TM_GET_EVENT, 2, 26010},
        {"BRD-152", PcieSpec(), IOCTL2_TM_START_TIMER, -1, 26010},
        {"BRD-152", PcieSpec(), IOCTL2_TM_LAP_COUNT, 2, 26010},
        {"BRD-152", PcieSpec(), IOCTL2_TM_WAIT, 2, 26010},
        {"BRD-134", PcieSpec(u"BRD-134", 0x9653), IOCTL2_CNT_GET_STATUS, 1, 25010},
        {"BRD-134", PcieSpec(u"BRD-134", 0x9653), IOCTL2_CNT_GET_COUNT, 1, 25010},
        {"BRD-134", PcieSpec(u"BRD-134", 0x9653), IOCTL2_CNT_GET_COMPARISON_MODE, 1, 25010},
        {"BRD-134", PcieSpec(u"BRD-134", 0x9653), IOCTL2_CNT_GET_STATUS, 0, 0},
        {"BRD-134", PcieSpec(u"BRD-134", 0x9653), IOCTL2_TM_GET_EVENT, 1, 26010},
        {"BRD-121", PortSpec(), IOCTL2_CNT_GET_STATUS, 0, kNotSupported},
        {"BRD-121", PortSpec(), IOCTL2_CNT_QUERY_CHANNELS, 0, kNotSupported},
        {"BRD-121", PortSpec(), IOCTL2_TM_GET_EVENT, 0, 0},
        {"BRD-120", PcieSpec(u"BRD-120", 0x9603), IOCTL2_CNT_START, 0, kNotSupported},
        {"BRD-120", PcieSpec(u"BRD-120", 0x9603), IOCTL2_CNT_SET_FILTER, -1, kNotSupported},
        {"BRD-120", PcieSpec(u"BRD-120", 0x9603), IOCTL2_TM_GET_EVENT, 0, 0},
        {"BRD-135", PcieSpec(u"BRD-135", 0x9663), IOCTL2_CNT_GET_STATUS, 0, kNotSupported},
        {"BRD-135", PcieSpec(u"BRD-135", 0x9663), IOCTL2_TM_START_TIMER, 0, kNotSupported},
        {"BRD-135", PcieSpec(u"BRD-135", 0x9663), IOCTL2_TM_WAIT, 0, kNotSupported},
        {"BRD-DEMO", DemoSpec(), IOCTL2_TM_GET_EVENT, 0, kNotSupported},
        {"BRD-DEMO", DemoSpec(), IOCTL2_CNT_QUERY_CHANNELS, 0, kNotSupported},
    };
    const char* booted = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " code " + std::to_string(c.code) + " channel " + std::to_string(c.channel));
        if (booted == nullptr || std::strcmp(booted, c.row) != 0) {
            if (booted != nullptr) Reboot();
            Start(c.spec, false);
            booted = c.row;
        }
        EXPECT_EQ(Status(c.code, c.channel), c.status);
    }
}

TEST_F(CounterTimerTest, TheChannelQueryGivesTheRowsCount)
{
    for (const auto& [spec, count] : {std::pair{PcieSpec(), 2}, std::pair{PcieSpec(u"BRD-134", 0x9653), 1}}) {
        Start(spec, false);
        const auto r = At(0).Send(IOCTL2_CNT_QUERY_CHANNELS, COUNTER_CHANNEL_REQUEST2{-5, 0, 0xDEAD});
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.channel, count);
        Reboot();
    }
}

// 254 values fit, 255 do not; a count that does not fit is refused before any caller memory is
// read, and a list that cannot be read is refused with the list's code and stores nothing.
TEST_F(CounterTimerTest, ListsHoldUpTo254ValuesAndNothingIsReadBeforeTheCountFits)
{
    const size_t i = Start(PcieSpec(), false);
    std::vector<ULONG> values(1000);
    for (ULONG n = 0; n < values.size(); ++n) values[n] = 1000 + n;
    const auto unreadable = ULONGLONG(ULONG_PTR(At(0).Process().Alloc(4096, kernel::Protection::None)));
    struct Case {
        ULONG code;
        ULONG count;
        bool readable;
        ULONG status;
    };
    for (const Case& c : {Case{IOCTL2_CNT_SET_PRESET_REG, 254, true, 0}, Case{IOCTL2_CNT_SET_PRESET_REG, 255, true, 25021},
                          Case{IOCTL2_CNT_SET_COMPARISON_REG, 254, true, 0},
                          Case{IOCTL2_CNT_SET_COMPARISON_REG, 255, true, 25041},
                          Case{IOCTL2_CNT_SET_PRESET_REG, 1000, true, 25021},
                          Case{IOCTL2_CNT_SET_PRESET_REG, 0, false, 25021},
                          Case{IOCTL2_CNT_SET_PRESET_REG, 0xFFFFFFFF, false, 25021},
                          Case{IOCTL2_CNT_SET_COMPARISON_REG, 0xFFFFFFFF, false, 25041},
                          Case{IOCTL2_CNT_SET_COMPARISON_REG, 3, false, 25041}}) {
        SCOPED_TRACE(std::to_string(c.code) + " count " + std::to_string(c.count));
        const std::vector<ULONG> sent(values.begin(), values.begin() + std::min<ULONG>(c.count, 1000));
        EXPECT_EQ(List(c.code, 0, c.readable ? sent : std::vector<ULONG>{}, 0, c.count, c.readable ? 0 : unreadable), c.status);
    }
    EXPECT_EQ(Ext(i)->board.cnt.cntPresets[0].count, 254u) << "the refused lists left the accepted one";
    EXPECT_EQ(Ext(i)->board.cnt.cntComparisons[0].values[253], 1253u);
    EXPECT_TRUE(Commands(i).empty()) << "a list only reaches the board at the start";
}

// A 32-bit caller's list block is widened; its first entry is what the start loads.
TEST_F(CounterTimerTest, AThirtyTwoBitCallersListsReachTheStart)
{
    const size_t i = Start(PcieSpec(), false, 1, true);
    EXPECT_EQ(Short(IOCTL2_CNT_SET_COMPARISON_MODE, 1, 3), 0u);
    EXPECT_EQ(List(IOCTL2_CNT_SET_PRESET_REG, 1, {77, 78}, 1), 0u);
    EXPECT_EQ(List(IOCTL2_CNT_SET_COMPARISON_REG, 1, {500, 600}, 0), 0u);
    EXPECT_EQ(Channel(IOCTL2_CNT_START, 1), 0u);
    EXPECT_EQ(InUnit(i, [](hw::CounterUnit& u) { return u.Preset(1); }), 77u);
    EXPECT_EQ(InUnit(i, [](hw::CounterUnit& u) { return u.Comparison(1); }), 500u);
}

TEST_F(CounterTimerTest, TheInputSignalAndTheFilterCheckInTheirOrder)
{
    const size_t i = Start(PcieSpec(), false);
    EXPECT_EQ(Short(IOCTL2_CNT_SET_INPUT_SIGNAL, 0, 0), 0u);
    EXPECT_EQ(Short(IOCTL2_CNT_SET_INPUT_SIGNAL, 0, 1), 25061u);
    EXPECT_TRUE(Commands(i).empty()) << "the input signal touches no register";
    const ULONGLONG oneMicrosecond = 1ull << 32;
    auto filter = [&](ULONG code, SHORT channel, SHORT signal, ULONGLONG value, ULONGLONG* out = nullptr) {
        const auto r = At(0).Send(code, COUNTER_FILTER_REQUEST2{channel, signal, 0, value, 0xDEAD, 0});
        if (out) *out = r.filterValue;
        return r.status;
    };
    EXPECT_EQ(filter(IOCTL2_CNT_SET_FILTER, 0, -1, oneMicrosecond), 25120u);
    EXPECT_EQ(filter(IOCTL2_CNT_SET_FILTER, -1, 0, oneMicrosecond), 25123u);
    EXPECT_EQ(filter(IOCTL2_CNT_GET_FILTER, 0, -1, 0), 25120u);
    EXPECT_EQ(Channel(IOCTL2_CNT_START, 1), 0u);
    EXPECT_EQ(filter(IOCTL2_CNT_SET_FILTER, -1, -1, 3), 20341u) << "a missing value before the running test";
    EXPECT_EQ(filter(IOCTL2_CNT_SET_FILTER, -1, -1, oneMicrosecond), kBusy);
    Ext(i)->board.cnt.cntStatus[1] = 0;   // as the stopped interrupt leaves it
    Commands(i);
    EXPECT_EQ(filter(IOCTL2_CNT_SET_FILTER, -1, -1, oneMicrosecond), 0u);
    EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(0x3002, {3}, {4})}));
    ULONGLONG value = 0;
    EXPECT_EQ(filter(IOCTL2_CNT_GET_FILTER, -1, -1, 0, &value), 0u);
    EXPECT_EQ(value, oneMicrosecond);
    Block(i, [](hw::CommandBlock& b) {
        b.SetSelected(0x3002, 3, 99);
        return 0;
    });
    EXPECT_EQ(filter(IOCTL2_CNT_GET_FILTER, -1, -1, 0), 20351u);
}

// The start: the channel's interrupt sources unmasked between commands 1 and 2, entry 0 of both
// lists, 0x5001 with the ready bit, the software pulse routed to the channel's start and back.
// Matches then record 0x10, then 0x10000 until the status is reset, each with the count, and
// load the lists' next entries: 1, 2, 2 without repeat, 1, 2, 0 with it.
TEST_F(CounterTimerTest, ACounterRunRecordsMatchesAndWalksItsLists)
{
    const size_t i = Start(PcieSpec());
    for (SHORT repeat : {0, 1}) {
        SCOPED_TRACE(repeat ? "repeating lists" : "lists that stop at the last entry");
        EXPECT_EQ(Short(IOCTL2_CNT_SET_COMPARISON_MODE, 0, 3), 0u);
        EXPECT_EQ(List(IOCTL2_CNT_SET_PRESET_REG, 0, {1, 2, 3}, repeat), 0u);
        EXPECT_EQ(List(IOCTL2_CNT_SET_COMPARISON_REG, 0, {10, 20, 30}, repeat), 0u);
        EXPECT_EQ(Long(IOCTL2_CNT_SET_EVENT, 0, 0x10 | 0x10000 | 0x20000), 0u);
        EXPECT_EQ(Long(IOCTL2_CNT_PRESET, 0, 0), 0u);
        Commands(i);
        EXPECT_EQ(Channel(IOCTL2_CNT_START, 0), 0u);
        EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(1), Cmd(2), Cmd(0x5006, {0, 1}), Cmd(0x5007, {0, 10}),
                                                          Cmd(0x5001, {1}), Cmd(3, {128}, {384}), Cmd(5),
                                                          Cmd(3, {128}, {0})}));
        const uint32_t mask = Block(i, [](hw::CommandBlock& b) { return b.InterruptMask(Unit::Ct); });
        EXPECT_EQ(mask & 0x10101u, 0u) << "the channel's match, carry and stopped sources reach the service";
        EXPECT_EQ(mask & 0xFFFF0000u, 0u) << "the mask read back has no upper half";
        EXPECT_EQ(CntStatus(0) & 1, 1u);

        std::vector<std::pair<ULONG, ULONG>> loads;
        for (uint64_t pulses : {10, 19, 28}) {   // to each comparison value from the preset reloaded
            Pulse(i, 0, pulses);
            loads.emplace_back(InUnit(i, [](hw::CounterUnit& u) { return u.Preset(0); }),
                               InUnit(i, [](hw::CounterUnit& u) { return u.Comparison(0); }));
        }
        const std::vector<std::pair<ULONG, ULONG>> expected =
            repeat ? std::vector<std::pair<ULONG, ULONG>>{{2, 20}, {3, 30}, {1, 10}}
                   : std::vector<std::pair<ULONG, ULONG>>{{2, 20}, {3, 30}, {3, 30}};
        EXPECT_EQ(loads, expected);
        EXPECT_EQ(Events(IOCTL2_CNT_FETCH_EVENT, 0),
                  (std::vector<std::pair<ULONG, ULONG>>{{0x10, 1}, {0x10000, 2}, {0x10000, 3}}));
        EXPECT_EQ(CntStatus(0) & 0x10010, 0x10010u);
        EXPECT_EQ(Long(IOCTL2_CNT_RESET_STATUS, 0, 0x10 | 0x10000), 0u);
        Latch(i, 0x1);
        EXPECT_EQ(Events(IOCTL2_CNT_FETCH_EVENT, 0).at(0).first, 0x10u) << "a reset status records the first match again";
        EXPECT_EQ(Long(IOCTL2_CNT_RESET_STATUS, 0, 0x10), 0u);

        EXPECT_EQ(Channel(IOCTL2_CNT_STOP, 0), 0u);
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
        EXPECT_EQ(CntStatus(0) & 1, 0u) << "the board reported the channel stopped";
    }
}

// A carry records 0x20000 once, with the count, and stops the channel; a second carry before
// the status is reset changes nothing; matches of a carried channel record nothing.
TEST_F(CounterTimerTest, ACarryIsRecordedOnceAndStopsTheChannel)
{
    const size_t i = Start(PcieSpec());
    EXPECT_EQ(Long(IOCTL2_CNT_SET_EVENT, 1, 0x10 | 0x20000), 0u);
    EXPECT_EQ(Short(IOCTL2_CNT_SET_COMPARISON_MODE, 1, 2), 0u);
    EXPECT_EQ(List(IOCTL2_CNT_SET_COMPARISON_REG, 1, {5}, 0), 0u);   // no match at the wrap
    EXPECT_EQ(Channel(IOCTL2_CNT_START, 1), 0u);
    InUnit(i, [](hw::CounterUnit& u) {
        u.SetCount(1, 0xFFFFFFFE);
        return 0;
    });
    Commands(i);
    Pulse(i, 1, 3);
    EXPECT_EQ(Events(IOCTL2_CNT_FETCH_EVENT, 1), (std::vector<std::pair<ULONG, ULONG>>{{0x20000, 1}}));
    const auto commands = Commands(i);
    EXPECT_NE(std::find(commands.begin(), commands.end(), Cmd(0x5002, {2})), commands.end()) << "the channel stopped";
    EXPECT_EQ(CntStatus(1), 0x20000u) << "carry kept, running ended by the board's stop";
    Latch(i, 0x200 | 0x2);
    EXPECT_TRUE(Events(IOCTL2_CNT_FETCH_EVENT, 1).empty());
    EXPECT_EQ(Long(IOCTL2_CNT_RESET_STATUS, 1, 0x20000), 0u);
    EXPECT_EQ(Channel(IOCTL2_CNT_START, 1), 0u) << "the next start works";
}

// Without the interrupt nothing tells the driver the channel stopped: the running bit stays, a
// start is refused and a preset is carried out; a ready bit that never sets gives -16 after the
// bounded poll, the channel still marked running.
TEST_F(CounterTimerTest, TheRunningBitStaysUntilTheBoardReportsTheStop)
{
    hw::Clock::UseVirtual();
    const size_t i = Start(PcieSpec(), false);
    EXPECT_EQ(Channel(IOCTL2_CNT_START, 0), 0u);
    EXPECT_EQ(Channel(IOCTL2_CNT_STOP, 0), 0u);
    EXPECT_EQ(CntStatus(0) & 1, 1u);
    EXPECT_EQ(Channel(IOCTL2_CNT_START, 0), kBusy);
    EXPECT_EQ(Short(IOCTL2_CNT_SET_COMPARISON_MODE, 0, 1), kBusy);
    EXPECT_EQ(Long(IOCTL2_CNT_PRESET, 0, 4321), 0u);
    EXPECT_EQ(InUnit(i, [](hw::CounterUnit& u) { return u.Count(0); }), 4321u);
    InUnit(i, [](hw::CounterUnit& u) {
        u.NeverReady(true);
        return 0;
    });
    Commands(i);
    EXPECT_EQ(Channel(IOCTL2_CNT_START, 1), kTimeout);
    EXPECT_EQ(CntStatus(1) & 1, 1u);
    const auto commands = Commands(i);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), Cmd(5)), 0) << "no start pulse without the ready bit";
    hw::Clock::UseReal();
}

// The interval timer's programming: below 500 µs a 1 µs count, from 500 µs 500 µs steps of the
// whole 64-bit interval (2^32 µs is 8,589,934 steps, not 0).
TEST_F(CounterTimerTest, TheIntervalTimerProgramsItsClockAndComparison)
{
    const size_t i = Start(PcieSpec(), false);
    struct Case {
        LONGLONG interval;
        ULONG divider, comparison;
    };
    for (const Case& c : {Case{499, 39, 499}, Case{500, 19999, 1}, Case{1234, 19999, 2}, Case{1ll << 32, 19999, 8589934}}) {
        SCOPED_TRACE(c.interval);
        EXPECT_EQ(Timer(1, c.interval), 0u);
        EXPECT_EQ(Commands(i), (std::vector<Transaction>{
                                   Cmd(3, {135}, {273}), Cmd(3, {133}, {289}), Cmd(3, {129}, {384}), Cmd(0x5004),
                                   Cmd(0x5004, {2}), Cmd(0x5005, {1, 0}), Cmd(0x5006, {1, 0}), Cmd(0x5003, {1, c.divider}),
                                   Cmd(0x5007, {1, c.comparison}), Cmd(1), Cmd(2), Cmd(0x5001, {2}), Cmd(5), Cmd(3, {129}, {0})}));
        EXPECT_EQ(Block(i, [](hw::CommandBlock& b) { return b.InterruptMask(Unit::Ct); }) & 0x20002u, 0u);
        EXPECT_EQ(Channel(IOCTL2_TM_STOP_TIMER, 1), 0u);
        EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(0x5002, {2}), Cmd(6)}));
    }
}

// Interval events come at the programmed times; a match of a channel whose timer mask asks for
// them records one even with no timer started.
TEST_F(CounterTimerTest, IntervalEventsComeAtTheProgrammedTimes)
{
    hw::Clock::UseVirtual();
    const size_t i = Start(PcieSpec());
    EXPECT_EQ(Long(IOCTL2_TM_SET_EVENT, 0, 2), 26001u);
    EXPECT_EQ(Long(IOCTL2_TM_SET_EVENT, 0, 0), 0u);
    EXPECT_EQ(Long(IOCTL2_TM_SET_EVENT, 0, 1), 0u);
    EXPECT_EQ(Timer(0, 1000), 0u);
    AdvanceUs(i, 999);
    EXPECT_TRUE(Events(IOCTL2_TM_FETCH_EVENT, 0).empty());
    AdvanceUs(i, 1);
    EXPECT_EQ(Events(IOCTL2_TM_FETCH_EVENT, 0), (std::vector<std::pair<ULONG, ULONG>>{{1, 0}}));
    for (int n = 0; n < 3; ++n) AdvanceUs(i, 1000);
    EXPECT_EQ(Events(IOCTL2_TM_FETCH_EVENT, 0).size(), 3u);
    EXPECT_EQ(Channel(IOCTL2_TM_STOP_TIMER, 0), 0u);
    AdvanceUs(i, 5000);
    EXPECT_TRUE(Events(IOCTL2_TM_FETCH_EVENT, 0).empty()) << "nothing after the stop";

    EXPECT_EQ(Long(IOCTL2_TM_SET_EVENT, 1, 1), 0u);
    Block(i, [](hw::CommandBlock& b) {
        b.Write(hw::CommandBlock::kCtInterrupt, 4, 0);
        return 0;
    });
    Latch(i, 0x2);
    EXPECT_EQ(Events(IOCTL2_TM_FETCH_EVENT, 1), (std::vector<std::pair<ULONG, ULONG>>{{1, 0}}));
    hw::Clock::UseReal();
}

// Which requests each use of a channel refuses while it runs.
TEST_F(CounterTimerTest, TheBusyFlagsRefuseWhatEachUseForbids)
{
    const size_t i = Start(PcieSpec(), false);
    struct Case {
        ULONG code;
        ULONG whileTimer, whileCount;
    };
    const Case cases[] = {
        {IOCTL2_TM_SET_EVENT, kBusy, kBusy},  {IOCTL2_TM_GET_EVENT, kBusy, kBusy}, {IOCTL2_TM_START_TIMER, kBusy, kBusy},
        {IOCTL2_TM_LAP_COUNT, kBusy, 0},      {IOCTL2_TM_RESET_COUNT, kBusy, 0},   {IOCTL2_TM_STOP_COUNT, kBusy, 0},
        {IOCTL2_TM_STOP_TIMER, 0, kBusy},     {IOCTL2_TM_START_COUNT, kBusy, 0},   {IOCTL2_TM_WAIT, kBusy, kBusy},
        {IOCTL2_TM_FUNC_709, 0, 0},
    };
    for (const bool timer : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(timer ? "timer " : "count ") + std::to_string(c.code));
            EXPECT_EQ(timer ? Timer(0, 1000) : Channel(IOCTL2_TM_START_COUNT, 0), 0u);
            EXPECT_EQ(Status(c.code, 0), timer ? c.whileTimer : c.whileCount);
            EXPECT_EQ(Status(IOCTL2_TM_GET_EVENT, 1), 0u) << "the other channel is free";
            Ext(i)->board.tm.tmTimerActive[0] = Ext(i)->board.tm.tmCountActive[0] = 0;
        }
    }
    Commands(i);
    EXPECT_EQ(Status(IOCTL2_TM_FUNC_709, 0), 0u);
    EXPECT_TRUE(Commands(i).empty()) << "operation 709 touches no register";
}

TEST_F(CounterTimerTest, ALapAfterOneSecondOfCountingIsOneThousand)
{
    hw::Clock::UseVirtual();
    const size_t i = Start(PcieSpec());
    EXPECT_EQ(Channel(IOCTL2_TM_START_COUNT, 1), 0u);
    AdvanceUs(i, 1'000'000);
    ULONG lap = 0;
    EXPECT_EQ(Long(IOCTL2_TM_LAP_COUNT, 1, 0, &lap), 0u);
    EXPECT_EQ(lap, 1000u);
    EXPECT_EQ(Channel(IOCTL2_TM_RESET_COUNT, 1), 0u);
    AdvanceUs(i, 2'500);
    EXPECT_EQ(Long(IOCTL2_TM_LAP_COUNT, 1, 0, &lap), 0u);
    EXPECT_EQ(lap, 2u);
    EXPECT_EQ(Channel(IOCTL2_TM_STOP_COUNT, 1), 0u);
    hw::Clock::UseReal();
}

// The busy wait returns once the board counted the microseconds, serving the other channel's
// match interrupts meanwhile; on a channel that never counts it gives up within its bound with
// the channel stopped and its start input routed back, and the next request is served.
TEST_F(CounterTimerTest, TheWaitEndsWhenCountedAndGivesUpOnAChannelThatNeverCounts)
{
    hw::Clock::UseVirtual();
    const size_t i = Start(PcieSpec(), true, 2);
    EXPECT_EQ(Long(IOCTL2_TM_SET_EVENT, 1, 1), 0u);
    EXPECT_EQ(Timer(1, 100), 0u);
    // The wait from another thread; this one moves the clock in Steps of 100 µs once the wait
    // has begun.
    auto wait = [&](ULONG microseconds, int steps) {
        ULONG status = 0xDEAD;
        std::thread waiter([&] { status = Long(IOCTL2_TM_WAIT, 0, microseconds); });
        while (steps > 0 && !InUnit(i, [](hw::CounterUnit& u) { return u.Running(0); })) std::this_thread::yield();
        for (int n = 0; n < steps; ++n) {
            hw::Clock::Advance(100'000);
            BoardOf<hw::PcieBoard>(i).Service();
        }
        waiter.join();
        return status;
    };
    // The test's steps may come late on a busy machine: the count stands still meanwhile.
    g_Tm2WaitStuckReads = 100'000'000;
    EXPECT_EQ(wait(5000, 50), 0u);
    g_Tm2WaitStuckReads = TM2_WAIT_STUCK_READS;
    EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_GE(Events(IOCTL2_TM_FETCH_EVENT, 1).size(), 45u) << "the other channel's intervals were served meanwhile";
    EXPECT_EQ(Ext(i)->board.tm.tmWaitActive[0], 0u);

    InUnit(i, [](hw::CounterUnit& u) {
        u.HoldClock(0, true);
        return 0;
    });
    Commands(i);
    EXPECT_EQ(wait(1'000'000, 0), kTimeout) << "a count that stands still ends the wait";
    const auto commands = Commands(i);
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(std::vector<Transaction>(commands.end() - 2, commands.end()),
              (std::vector<Transaction>{Cmd(3, {128}, {0}), Cmd(0x5002, {1})}));
    EXPECT_EQ(Ext(i)->board.tm.tmWaitActive[0], 0u);
    EXPECT_EQ(Status(IOCTL2_TM_GET_EVENT, 0, &At(1)), 0u) << "a second process's request is served after it";
    InUnit(i, [](hw::CounterUnit& u) {
        u.HoldClock(0, false);
        return 0;
    });
    EXPECT_EQ(wait(0, 0), 0u) << "the channel waits again";
    hw::Clock::UseReal();
}

// A program killed while its thread busy-waits: the exit waited for that thread, which went on
// polling for as long as it had asked (half a minute here) while nobody was left to hear the
// answer. The wait ends once its process's exit has begun, as at a time-out, with the channel
// stopped; another process's wait is served after it.
TEST_F(CounterTimerTest, AWaitEndsOnceItsCallersProcessBeginsToExit)
{
    const size_t i = Start(PcieSpec(), true, 2);
    ASSERT_EQ(At(1).Register(), 0u);
    ULONG status = 0xDEAD;
    std::thread waiter([&] { status = Long(IOCTL2_TM_WAIT, 0, 30'000'000); });
    while (!InUnit(i, [](hw::CounterUnit& u) { return u.Running(0); })) std::this_thread::yield();
    kernel::EndProcess(At(0).Process().Process());
    waiter.join();
    EXPECT_EQ(status, kTimeout) << "the wait ran to its end";
    EXPECT_EQ(Ext(i)->board.tm.tmWaitActive[0], 0u);
    EXPECT_FALSE(InUnit(i, [](hw::CounterUnit& u) { return u.Running(0); })) << "the channel still counts";
    EXPECT_EQ(At(1).Send(IOCTL2_TM_WAIT, COUNTER_LONG_REQUEST2{0, 0, 0, 0xDEAD}).status, 0u);
}

// The reset returns every counter and timer field to its start value, and the units work again.
TEST_F(CounterTimerTest, TheResetClearsTheUnitsAndTheNextStartWorks)
{
    const size_t i = Start(PcieSpec(), false);
    EXPECT_EQ(Short(IOCTL2_CNT_SET_COMPARISON_MODE, 0, 1), 0u);
    EXPECT_EQ(List(IOCTL2_CNT_SET_PRESET_REG, 0, {9, 8}, 1), 0u);
    EXPECT_EQ(Long(IOCTL2_CNT_SET_EVENT, 0, 0x10), 0u);
    EXPECT_EQ(Channel(IOCTL2_CNT_START, 0), 0u);
    EXPECT_EQ(Timer(1, 1000), 0u);
    EXPECT_EQ(At(0).Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{7}).status, 0u);
    const BOARD_STATE2& board = Ext(i)->board;
    EXPECT_EQ(board.cnt.cntStatus[0], 0u);
    EXPECT_EQ(board.cnt.cntComparisonMode[0], 0u);
    EXPECT_EQ(board.cnt.cntPresets[0].count, 0u);
    EXPECT_EQ(board.cnt.cntEventMask[0], 0u);
    EXPECT_EQ(board.tm.tmTimerActive[1], 0u);
    Commands(i);
    EXPECT_EQ(Channel(IOCTL2_CNT_START, 0), 0u);
    EXPECT_EQ(Commands(i).at(2), Cmd(0x5006, {0, 0})) << "no list loaded after the reset";
    EXPECT_EQ(Timer(1, 1000), 0u);
}

// The port board's timer is reached with port I/O and counts 80 per microsecond.
TEST_F(CounterTimerTest, ThePortBoardsTimerUsesItsOwnClock)
{
    const size_t i = Start(PortSpec(), false);
    EXPECT_EQ(Timer(0, 100), 0u);
    const auto commands = Commands(i);
    EXPECT_NE(std::find(commands.begin(), commands.end(), Cmd(0x5003, {0, 79})), commands.end());
    EXPECT_EQ(Status(IOCTL2_TM_START_TIMER, 1), 26010u) << "one timer channel";
}

}  // namespace counter_timer_test
