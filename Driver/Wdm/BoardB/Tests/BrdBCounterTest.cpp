// Counters and timers of the class-B board object at the register level: the channel
// commands, the initialisation step, the list reload rule at each count match, the event
// lists with their limits, the timer set-ups and the bounded busy wait.
#include "BrdBFixture.h"

#include "Hardware/Clock.h"

#include <memory>

namespace regbtest {
namespace {

// Command-dialect counter unit: command at +48 (unit 5), data at +52.
std::vector<Io> Cmd2(uint32_t command, uint32_t channel, uint32_t value)
{
    // Channel and value go to the same data port, so their order is the only thing that tells them
    // apart.
    return {W(4, 48, 0x50000000 + command), W(4, 52, channel), W(4, 52, value)};
}
std::vector<Io> Cmd(uint32_t command, uint32_t value) { return {W(4, 48, 0x50000000 + command), W(4, 52, value)}; }
std::vector<Io> Route(uint32_t destination, uint32_t source)
{
    // The destination and the source are two 16-bit writes, after the 32-bit write that selects
    // the command.
    return {W(4, 56, 3), W(2, 60, destination), W(2, 62, source)};
}
std::vector<Io> Join(std::initializer_list<std::vector<Io>> parts)
{
    std::vector<Io> out;
    // Keeps the parts in the given order. The tests compare whole logs, so an extra, missing or
    // reordered access makes them fail.
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class BrdBCounterTest : public BrdBObjectFixture {};

TEST_F(BrdBCounterTest, ChannelCommandsCarryTheirEncodedValues)
{
    PBOARD_B_CONTEXT board = Create(11);
    BrdBSetCounterClock(board, 0, 1);
    BrdBSetCounterClock(board, 0, 1000);
    // The value is ticks of 25 ns less one: 1 us is 40 ticks, so 39, and 1000 us gives 39999.
    EXPECT_EQ(Traffic(), Join({Cmd2(3, 0, 39), Cmd2(3, 0, 39999)}));
    BrdBEnableCounter(board, 0, 1);
    BrdBEnableCounter(board, 1, 0);
    // The value is a mask over the channels, not a flag for one of them. Enabling channel 0 writes
    // 1, and disabling channel 1 writes 1 again because the bit of channel 0 has to stay set.
    EXPECT_EQ(Traffic(), Join({Cmd(4, 1), Cmd(4, 1)}));

    PBOARD_B_CONTEXT model30 = Create(30);
    BrdBSetCounterClock(model30, 0, 1);
    // This model counts 80 ticks per microsecond, twice as many as model 11, so the same 1 us
    // becomes 79.
    EXPECT_EQ(Traffic(), Cmd2(3, 0, 79));
}

TEST_F(BrdBCounterTest, InitialisationGivesEachChannelItsDefaults)
{
    PBOARD_B_CONTEXT board = Create(11);
    // Create has already run the initialisation once. Clearing both blocks and calling it again
    // shows that the defaults come from this call, and leaves just its accesses in the log.
    object_->cnt = {};
    object_->tm = {};
    BrdBInitCounterTimer(board);
    EXPECT_EQ(Traffic(), Join({Route(132, 0), Cmd2(3, 0, 39999), Cmd(4, 1), Cmd(8, 0), Cmd2(6, 0, 0), Cmd2(7, 0, 0),
                               Cmd2(3, 0, 0xFFFFFFFF)}));
    EXPECT_EQ(BrdBGetCntChannels(board), 1);
    EXPECT_EQ(BrdBGetTmChannels(board), 1);
    EXPECT_EQ(board->cnt.cntMaxCount[0], 0xFFFFFFFFu);
    EXPECT_EQ(BrdBIsCntComparisonModeAllowed(board, 0, 3), 1);
    EXPECT_EQ(BrdBIsCntComparisonModeAllowed(board, 0, 4), 0);

    struct Row {
        USHORT model;
        USHORT counters, timers;
    };
    // Counters and timers are given separately: model 30 has only a timer, 38 only counters and
    // 12000 neither.
    for (const Row& r : {Row{10, 2, 2}, Row{30, 0, 1}, Row{38, 2, 0}, Row{12000, 0, 0}, Row{505, 1, 1}}) {
        PBOARD_B_CONTEXT b = Create(r.model);
        EXPECT_EQ(BrdBGetCntChannels(b), r.counters) << r.model;
        EXPECT_EQ(BrdBGetTmChannels(b), r.timers) << r.model;
    }
}

TEST_F(BrdBCounterTest, CountMatchesReloadTheListsByTheirFlag)
{
    struct Case {
        USHORT flag;
        std::vector<uint32_t> loads;   // preset values written at the first five matches
    };
    const ULONG values[] = {1, 2, 3};
    // Five matches run past the end of a three-entry list. Flag 0 stays on the last entry, flag 1
    // starts over with the first.
    for (const Case& c : {Case{0, {1, 2, 3, 3, 3}}, Case{1, {1, 2, 3, 1, 2}}}) {
        PBOARD_B_CONTEXT board = Create(11);
        BrdBSetCntPresetReg(board, 0, 3, values, c.flag);
        // Mode 1 reloads from the preset list and mode 2 from the comparison list. The field is
        // set directly so that no further command enters the log.
        board->cnt.cntComparisonMode[0] = 1;
        std::vector<uint32_t> loads;
        for (int match = 0; match < 5; ++match) {
            BrdBOnCntCountMatch(board, 0);
            for (const Io& io : Traffic()) {
                // The data port at +52 gets the channel word before the value. Channel 0 is
                // written as 0 and the presets are all non-zero, so dropping zeros leaves just the
                // loaded values.
                if (io.offset == 52 && io.value && *io.value != 0) loads.push_back(*io.value);
            }
        }
        EXPECT_EQ(loads, c.loads) << "flag " << c.flag;
    }

    // An empty list with flag 0 loads nothing at a match, also after the counter's start wrote
    // its first entry and advanced the index (the values of an earlier list are still stored).
    for (USHORT mode : {USHORT(1), USHORT(2)}) {
        PBOARD_B_CONTEXT board = Create(11);
        BrdBSetCntPresetReg(board, 0, 3, values, 0);
        BrdBSetCntComparisonReg(board, 0, 3, values, 0);
        // A count of 0 empties the lists but the old entries 1, 2, 3 remain behind them. A reload
        // that looks only at the index and not at the count would write one of them.
        BrdBSetCntPresetReg(board, 0, 0, values, 0);
        BrdBSetCntComparisonReg(board, 0, 0, values, 0);
        board->cnt.cntComparisonMode[0] = mode;
        BrdBNextCntPresetIndex(board, 0);
        BrdBNextCntComparisonIndex(board, 0);
        // Throws away the accesses of the set-up, so the comparison below sees only the matches.
        Traffic();
        for (int match = 0; match < 3; ++match) BrdBOnCntCountMatch(board, 0);
        EXPECT_EQ(Traffic(), std::vector<Io>{}) << "mode " << mode;
    }
}

TEST_F(BrdBCounterTest, ASecondMatchBeforeTheStatusIsResetRecordsTheFurtherMatch)
{
    PBOARD_B_CONTEXT board = Create(11);
    BrdBSetCntEvent(board, 0, 0x10 | 0x10000);
    EXPECT_EQ(BrdBOnCntCountMatch(board, 0), 1);
    EXPECT_EQ(BrdBOnCntCountMatch(board, 0), 1);
    // The first match records 0x10. The second finds that bit still set and records 0x10000 as
    // well, so the status is the sum of both and the list holds them in order.
    EXPECT_EQ(BrdBGetCntStatus(board, 0), 0x10010u);
    ULONG events[2] = {};
    EXPECT_EQ(BrdBCopyCntEvents(board, 0, 2, events), 0);
    EXPECT_EQ(events[0], 0x10u);
    EXPECT_EQ(events[1], 0x10000u);
    EXPECT_EQ(BrdBCopyCntEvents(board, 0, 1, events), 1) << "no room for both";
    // Comparison reload keeps the position at the match.
    const ULONG comparisons[] = {100, 200};
    BrdBSetCntComparisonReg(board, 0, 2, comparisons, 0);
    board->cnt.cntComparisonMode[0] = 2;
    BrdBOnCntCountMatch(board, 0);
    // The position is the entry in effect when the match came, so it is 0 after the first match
    // and 1 after the second.
    EXPECT_EQ(BrdBGetCntComparisonPosition(board, 0), 0u);
    BrdBOnCntCountMatch(board, 0);
    EXPECT_EQ(BrdBGetCntComparisonPosition(board, 0), 1u);
}

TEST_F(BrdBCounterTest, CarryStopsTheChannelAndEventListsHaveTheirLimits)
{
    PBOARD_B_CONTEXT board = Create(11);
    // Sets status bit 0 by hand, as no start is made here. The carry has to clear it, so that
    // 0x20000 alone remains.
    BrdBUpdateCntStatus(board, 0, 0, 0x1);
    BrdBSetCntEvent(board, 0, 0x20000);
    EXPECT_EQ(BrdBOnCntCarry(board, 0), 1);
    EXPECT_EQ(BrdBGetCntStatus(board, 0), 0x20000u);
    // Command 2 takes the channel mask, 1 for channel 0.
    EXPECT_EQ(Traffic(), Cmd(2, 1));

    for (int i = 0; i < 300; ++i) BrdBAddCntEvent(board, 1, 7);
    EXPECT_EQ(BrdBGetCntEventCount(board, 1), 255u);

    BrdBSetTmEvent(board, 0, 1);
    for (int i = 0; i < 255; ++i) ASSERT_EQ(BrdBOnTmInterval(board, 0), 1) << i;
    ClearTraffic();
    // A result of 1 means the event was recorded, 2 that the list was full. The overflow mark goes
    // into slot 255, behind the counted entries, so the array needs 256 places although the count
    // stays at 255.
    EXPECT_EQ(BrdBOnTmInterval(board, 0), 2) << "the 256th event";
    EXPECT_EQ(board->tm.tmEvents[0][255], 0x10000000u);
    EXPECT_EQ(BrdBGetTmEventCount(board, 0), 255u);
    EXPECT_EQ(Traffic(), Cmd(2, 1)) << "and the channel stops";

    // Channels outside the blocks read 0 and change nothing.
    EXPECT_EQ(BrdBOnCntCountMatch(board, 2), 0);
    EXPECT_EQ(BrdBGetCntStatus(board, 0x8000), 0u);
    BrdBSetCntEvent(board, 0xFFFF, 1);
    EXPECT_EQ(Traffic(), std::vector<Io>{});
}

TEST_F(BrdBCounterTest, PeriodicTimerPicksItsClockByInterval)
{
    struct Case {
        ULONG interval;
        uint32_t clock;
        uint32_t comparison;
    };
    // Short intervals count in 1 us steps (39), so 499 is compared directly. 1250 us uses steps of
    // 20000 ticks, which is 500 us, and 1250 / 500 is cut to 2, so the remaining 250 us are lost.
    for (const Case& c : {Case{499, 39, 499}, Case{1250, 19999, 2}}) {
        PBOARD_B_CONTEXT board = Create(11);
        BrdBStartTmTimer(board, 0, c.interval);
        EXPECT_EQ(Traffic(), Join({Route(134, 272), Route(132, 288), Cmd(4, 1), Cmd2(5, 0, 0), Cmd2(6, 0, 0),
                                   Cmd2(3, 0, c.clock), Cmd2(7, 0, c.comparison)}))
            << c.interval;
        EXPECT_EQ(BrdBGetCntInputSignal(board, 0), 10);
    }
}

TEST_F(BrdBCounterTest, StopwatchCountOfModel30IsHalved)
{
    PBOARD_B_CONTEXT board = Create(30);
    BrdBLoadCounter(board, 0, 7);
    EXPECT_EQ(BrdBReadCntCount(board, 0), 7u);
    // Halving is done in integers: 7 gives 3. Only the stopwatch reading is halved, the plain
    // count above stays 7.
    EXPECT_EQ(BrdBReadTmCount(board, 0), 3u);
    BrdBStartTmCount(board, 0);
    EXPECT_EQ(BrdBGetEcuSource(board, 128), 0) << "the start input is given back";
    EXPECT_EQ(BrdBGetEcuSource(board, 134), 272);
}

TEST_F(BrdBCounterTest, BusyWaitEndsWhenTheChannelHasCountedOrGivesUpWhenItNeverCounts)
{
    PBOARD_B_CONTEXT board = Create(11);
    // Two recognisable sources on the inputs that the wait borrows, so that the checks can tell
    // they are put back even after a timeout.
    BrdBSetEcuSource(board, 128, 5);
    BrdBSetEcuSource(board, 130, 6);

    // The clock stands still: the count never moves, the wait gives up at its read bound.
    EXPECT_FALSE(BrdBTmWait(board, 0, 1000));
    EXPECT_EQ(BrdBGetEcuSource(board, 128), 5);
    EXPECT_EQ(BrdBGetEcuSource(board, 130), 6);
    const auto traffic = Traffic();
    ASSERT_GE(traffic.size(), 2u);
    // One command is two writes, hence the last two entries. The size check before it keeps end()
    // - 2 inside the vector.
    EXPECT_EQ(std::vector<Io>(traffic.end() - 2, traffic.end()), Cmd(2, 1)) << "the channel is stopped last";

    // On real time the channel counts microseconds and the wait ends.
    hw::Clock::UseReal();
    EXPECT_TRUE(BrdBTmWait(board, 0, 300));
    // At least 300 and not exactly, since the count can move on between polls.
    EXPECT_GE(BrdBReadCntCount(board, 0), 300u);
}


TEST_F(BrdBCounterTest, AChannelWithoutReloadCountsOnPastItsMatch)
{
    PBOARD_B_CONTEXT board = Create(11);
    BrdBWriteCntComparisonReg(board, 0, 10);
    BrdBSetEcuSource(board, 134, 150);   // count input from the channel's pin
    // The start input has to be routed before the software start is given, or the start would not
    // reach the channel. Once running, the channel must keep going when the route is taken away
    // again.
    BrdBSetEcuSource(board, 128, 384);
    BrdBStartCounter(board, 0);
    BrdBSoftwareStart(board);
    BrdBSetEcuSource(board, 128, 0);
    ASSERT_TRUE(Board().CounterRunning(0));
    Board().PulseCountPin(0, 15);
    // The match is at 10 and 15 pulses arrive. A channel that reloaded at its match would not read
    // 15.
    EXPECT_EQ(BrdBReadCntCount(board, 0), 15u);
    EXPECT_NE(Board().InterruptStatus(hw::BoardBModel::Counter) & 0x10000u, 0u) << "the match was seen on the way";
}

}  // namespace
}  // namespace regbtest
