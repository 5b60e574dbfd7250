// Analog-output events end to end, with the board's interrupt line connected: each source of
// the unit's interrupt register records its event (when the mask asks) with its value and
// changes the status as it should, several at once in the service's order; a wait held before
// completes by the DPC and the fetch empties the queue; a user-buffer ring run on the clock is
// refilled by the board's room source and plays the caller's whole buffer, each repetition,
// in order, ending with its events; a stop leaves the status to the board's end, after which
// the next start works and nothing plays by itself.

#include "RequestFixture.h"

#include "Ao2.h"
#include "AoRequestBlocks2.h"
#include "EventRequestBlocks2.h"
#include "Hardware/Clock.h"

#include <cstring>

namespace {

using namespace wdm2_test;
using Unit = hw::CommandBlock::Unit;

constexpr LONG kUnchanged = -7;   // a fetch's count as the caller sends it
constexpr uint64_t kStepNs = 5'000'000;   // less than kRoomStep words at two channels every 6 µs

class AoEventTest : public RequestTest {
protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        hw::Clock::UseVirtual();
        host::DeviceSpec spec = PcieSpec(u"BRD-143", 0x9643);
        WithInterrupt(spec);
        i_ = BootAndOpen(spec);
        EXPECT_EQ(At(0).Register(), 0u);
        EXPECT_EQ(V16(IOCTL2_AO_SET_CHANNELS, 2), 0u);
        Commands(i_);
    }
    void TearDown() override
    {
        held_.clear();
        RequestTest::TearDown();
        hw::Clock::UseReal();
    }
    ULONG V16(ULONG code, USHORT value) { return At(0).Send(code, AO_V16_REQUEST2{value, 0, 0xDEAD}).status; }
    ULONG V32(ULONG code, LONG value = 0, LONG* out = nullptr)
    {
        const AO_V32_REQUEST2 r = At(0).Send(code, AO_V32_REQUEST2{value, 0xDEAD});
        if (out) *out = r.value;
        return r.status;
    }
    ULONG S(ULONG code) { return At(0).Send(code, AO_S_REQUEST2{0xDEAD}).status; }
    std::unique_ptr<kernel::Overlapped> Wait()
    {
        auto* block = static_cast<EVENT_WAIT_REQUEST2*>(At(0).Process().Alloc(sizeof(EVENT_WAIT_REQUEST2)));
        block->status = 0xDEAD;
        return At(0).Process().ControlAsync(At(0).Handle(), IOCTL2_AO_WAIT_EVENT, block, sizeof *block, block, sizeof *block);
    }
    // The fetched events as (code, value) pairs.
    std::vector<std::pair<ULONG, ULONG>> Fetch()
    {
        auto r = std::make_unique<EVENT_FETCH_REQUEST2>();
        r->count = kUnchanged;
        r->status = 0xDEAD;
        const EVENT_FETCH_REQUEST2 out = At(0).Send(IOCTL2_AO_FETCH_EVENT, *r);
        EXPECT_EQ(out.status, 0u);
        std::vector<std::pair<ULONG, ULONG>> events;
        for (LONG k = 0; k < out.count; ++k) events.emplace_back(out.codes[k], out.values[k]);
        return events;
    }
    hw::PcieBoard& Board() { return BoardOf<hw::PcieBoard>(i_); }
    template <typename F>
    auto Ao(F use)
    {
        return Block(i_, [&](hw::CommandBlock& b) { return use(b.Ao()); });
    }
    // Latches the unit's sources as the board would and waits for the interrupt and its DPC.
    void Raise(uint32_t bits)
    {
        Board().Interrupt(Unit::Ao, bits);
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    // Opens every source of the unit, as a start would for those it serves.
    void Unmask()
    {
        Block(i_, [](hw::CommandBlock& b) {
            b.Write(hw::CommandBlock::kAoInterrupt, 4, 0);
            return 0;
        });
    }
    // Moves the clock on in steps the board's room source keeps up with, the board serviced
    // after each as its own time would, until the unit stops running or Limit passed.
    void PlayUntilIdle(uint64_t limitNs)
    {
        for (uint64_t t = 0; t < limitNs && (Ext(i_)->board.ao.aoStatus & AO2_RUNNING) != 0; t += kStepNs) {
            hw::Clock::Advance(kStepNs);
            Board().Service();
            ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        }
    }
    // A buffer of Items items in the caller's memory: item k holds words 2k and 2k + 1.
    ULONG* Items(size_t items)
    {
        auto* buffer = static_cast<ULONG*>(At(0).Process().Alloc(items * sizeof(ULONG)));
        for (size_t k = 0; k < items; ++k) buffer[k] = ULONG(uint16_t(2 * k)) | ULONG(uint16_t(2 * k + 1)) << 16;
        return buffer;
    }
    kernel::Overlapped& Hold(ULONG* buffer, size_t items)
    {
        held_.push_back(At(0).Process().ControlAsync(At(0).Handle(), IOCTL2_AO_BM_TRANSFER, nullptr, 0, buffer,
                                                     ULONG(items * sizeof(ULONG))));
        return *held_.back();
    }
    ULONG TransferData(LONG items, const ULONG* buffer)
    {
        return At(0).Send(IOCTL2_AO_SET_TRANSFER_DATA, AO_DATA_REQUEST2{items, 0, ULONGLONG(ULONG_PTR(buffer)), 0xDEAD, 0}).status;
    }

    size_t i_ = 0;
    std::vector<std::unique_ptr<kernel::Overlapped>> held_;
};

// Each source, or several at once, in each mode: the events recorded in the service's order
// (0, 25, 24, 16, then end 5 and repetition end 4) with their values, and the status after.
TEST_F(AoEventTest, EachSourceRecordsItsEventWithItsValueAndChangesTheStatus)
{
    struct Case {
        const char* what;
        USHORT mode;          // transfer mode: 0 device buffer, 1 user buffer
        USHORT startTrigger;
        ULONG mask;
        uint32_t sources;
        ULONG statusBefore;
        std::vector<std::pair<ULONG, ULONG>> events;
        ULONG statusAfter;
    };
    // Values: the board's output count of 2,500 words gives the sampling count 1,250 (two
    // channels) and, over a buffer of 1,000 items, the transfer count 250; the buffer position
    // is 37 and the board's repetition count 4.
    const Case cases[] = {
        {"start trigger, trigger 1", 0, 1, 0x2, 1u << 0, 0x3, {{0x2, 0}}, 0x1},
        {"start trigger, software start: status only", 0, 0, 0x2, 1u << 0, 0x3, {}, 0x1},
        {"data count, device buffer", 0, 0, 0x80, 1u << 25, 0x1, {{0x80, 1250}}, 0x11},
        {"transfer count, user buffer", 1, 0, 0x100, 1u << 25, 0x1, {{0x100, 250}}, 0x1},
        {"source 24 clears its status bit", 0, 0, 0x601B2, 1u << 24, 0x80001, {}, 0x1},
        {"error, device buffer", 0, 0, 0x20000, 1u << 16, 0x1, {{0x20000, 1250}}, 0x20001},
        {"error, user buffer", 1, 0, 0x20000, 1u << 16, 0x1, {{0x20000, 37}}, 0x20001},
        {"end, device buffer", 0, 0, 0x20, 1u << 5, 0x3, {{0x20, 1250}}, 0x0},
        {"end, user buffer", 1, 0, 0x20, 1u << 5, 0x3, {{0x20, 37}}, 0x0},
        {"repetition end", 0, 0, 0x10, 1u << 4, 0x1, {{0x10, 4}}, 0x1},
        {"a mask without the codes records nothing", 0, 1, 0x40000, 0x03010031, 0x3, {}, 0x20010},
        {"all at once, in order", 0, 1, 0x601B2, 0x03010031, 0x80003,
         {{0x2, 0}, {0x80, 1250}, {0x20000, 1250}, {0x20, 1250}, {0x10, 4}}, 0x20010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(V16(IOCTL2_AO_SET_TRANSFER_MODE, c.mode), 0u);
        ASSERT_EQ(V16(IOCTL2_AO_SET_START_TRIGGER, c.startTrigger), 0u);
        ASSERT_EQ(V32(IOCTL2_AO_SET_EVENT, LONG(c.mask)), 0u);
        Ext(i_)->board.ao.aoUserBufferSize = 1000;
        Ext(i_)->board.ao.aoUserPosition = 37;
        Ext(i_)->board.ao.aoStatus = c.statusBefore;
        Ao([](hw::AoUnit& ao) {
            ao.SetOutputCount(2500);
            ao.SetRepeatCount(4);
            return 0;
        });
        Unmask();
        auto wait = Wait();
        EXPECT_FALSE(wait->IsComplete()) << "nothing queued yet";
        Raise(c.sources);
        EXPECT_EQ(wait->IsComplete(), !c.events.empty()) << "the DPC ends the wait once an event is queued";
        EXPECT_EQ(Fetch(), c.events);
        EXPECT_EQ(Ext(i_)->board.ao.aoStatus, c.statusAfter);
        if ((c.sources & (1u << 5)) != 0) {
            EXPECT_EQ(Block(i_, [](hw::CommandBlock& b) { return b.InterruptMask(Unit::Ao); }), 0xFFFFFFFFu)
                << "the end masks the unit";
        }
        if (!wait->IsComplete()) {
            ASSERT_TRUE(wait->Cancel());
            ASSERT_TRUE(wait->Wait(1000));
        }
        Ext(i_)->board.ao.aoStatus = 0;
    }
}

// The repetition end with a start trigger: the unit waits again when the board says so.
TEST_F(AoEventTest, ARepetitionEndWaitsForTheTriggerAgainWhenTheBoardDoes)
{
    ASSERT_EQ(V16(IOCTL2_AO_SET_START_TRIGGER, 1), 0u);
    Unmask();
    for (const bool boardWaits : {false, true}) {
        SCOPED_TRACE(boardWaits ? "board waits" : "board runs on");
        Ext(i_)->board.ao.aoStatus = 0x1;
        Ao([&](hw::AoUnit& ao) {
            ao.HoldStatus(boardWaits ? 0x8 : 0);
            return 0;
        });
        Raise(1u << 4);
        EXPECT_EQ(Ext(i_)->board.ao.aoStatus, boardWaits ? 0x3u : 0x1u);
    }
    Ext(i_)->board.ao.aoStatus = 0;
}

// A ring run from a caller's buffer larger than the board memory, two repetitions: the start
// fills the memory, the board's room source asks for the rest as it plays, and the record is
// the caller's buffer twice, in order, nothing lost or doubled; the repetition ends and the
// end arrive as events; afterwards nothing plays and the next start works.
TEST_F(AoEventTest, AUserBufferRingRunIsRefilledAndPlaysTheWholeBufferEachRepetition)
{
    constexpr size_t kItems = 150'000;   // 300,000 words: more than the memory's 262,143
    ASSERT_EQ(At(0).Send(IOCTL2_AO_SET_SAMPLING_CLOCK, AO_CLK_REQUEST2{6ull << 32, 0xDEAD, 0}).status, 0u);
    ASSERT_EQ(V16(IOCTL2_AO_SET_TRANSFER_MODE, 1), 0u);
    ASSERT_EQ(V16(IOCTL2_AO_SET_MEMORY_TYPE, 1), 0u);
    ASSERT_EQ(V32(IOCTL2_AO_SET_REPEAT_TIMES, 2), 0u);
    ASSERT_EQ(V32(IOCTL2_AO_SET_EVENT, 0x20030), 0u);
    ULONG* buffer = Items(kItems);
    kernel::Overlapped& held = Hold(buffer, kItems);
    ASSERT_EQ(TransferData(LONG(kItems), buffer), 0u);
    auto wait = Wait();
    const size_t before = Ao([](hw::AoUnit& ao) { return ao.Outputs(0).size(); });   // the reset's zero
    ASSERT_EQ(S(IOCTL2_AO_START), 0u);
    EXPECT_LT(Ext(i_)->board.ao.aoUserPosition, kItems) << "the memory holds less than the buffer";

    PlayUntilIdle(4'000'000'000);   // the run takes 1.8 s
    EXPECT_EQ(Ext(i_)->board.ao.aoStatus, 0u) << "ended by the board, no error";
    std::vector<uint16_t> out0 = Ao([](hw::AoUnit& ao) { return ao.Outputs(0); });
    std::vector<uint16_t> out1 = Ao([](hw::AoUnit& ao) { return ao.Outputs(1); });
    ASSERT_EQ(out0.size(), before + 2 * kItems);
    ASSERT_EQ(out1.size(), before + 2 * kItems);
    for (size_t k = 0; k < 2 * kItems; ++k) {
        ASSERT_EQ(out0[before + k], uint16_t(2 * (k % kItems))) << "sample " << k;
        ASSERT_EQ(out1[before + k], uint16_t(2 * (k % kItems) + 1)) << "sample " << k;
    }
    ASSERT_TRUE(wait->IsComplete());
    EXPECT_EQ(Fetch(), (std::vector<std::pair<ULONG, ULONG>>{{0x10, 1}, {0x20, 0}, {0x10, 2}}))
        << "the first repetition's end, then the run's end (position back at 0) before the last repetition's";
    LONG count = -1, laps = -1;
    EXPECT_EQ(V32(IOCTL2_AO_GET_TRANSFER_COUNT, 0, &count), 0u);
    EXPECT_EQ(V32(IOCTL2_AO_GET_TRANSFER_LAP, 0, &laps), 0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(laps, 2);

    // Nothing plays by itself afterwards; the next start plays again.
    hw::Clock::Advance(100'000'000);
    Board().Service();
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.Outputs(0).size(); }), before + 2 * kItems);
    ASSERT_EQ(S(IOCTL2_AO_START), 0u);
    hw::Clock::Advance(kStepNs);
    EXPECT_GT(Ao([](hw::AoUnit& ao) { return ao.Outputs(0).size(); }), before + 2 * kItems);
    ASSERT_EQ(S(IOCTL2_AO_STOP), 0u);
    EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_FALSE(held.IsComplete()) << "the buffer stays held for the next run";
}

// The stop leaves the status to the board's end interrupt, which the board raises for a stop
// as for an end of its own; then the unit is idle, masked, and starts again.
TEST_F(AoEventTest, AStopEndsTheRunThroughTheBoardsEndAndTheNextStartWorks)
{
    ASSERT_EQ(V32(IOCTL2_AO_SET_EVENT, 0x20), 0u);
    std::vector<LONG> values(2000);
    for (size_t k = 0; k < values.size(); ++k) values[k] = LONG(k);
    auto* data = static_cast<LONG*>(At(0).Process().Alloc(values.size() * sizeof(LONG)));
    std::memcpy(data, values.data(), values.size() * sizeof(LONG));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(At(0).Send(IOCTL2_AO_SET_SAMPLING_DATA, AO_DATA_REQUEST2{1000, 0, ULONGLONG(ULONG_PTR(data)), 0xDEAD, 0}).status, 0u);
        auto wait = Wait();
        ASSERT_EQ(S(IOCTL2_AO_START), 0u);
        hw::Clock::Advance(1'000'000);
        ASSERT_EQ(S(IOCTL2_AO_STOP), 0u);
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
        EXPECT_EQ(Ext(i_)->board.ao.aoStatus & 3, 0u);
        ASSERT_TRUE(wait->IsComplete());
        const auto events = Fetch();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, 0x20u);
        ASSERT_EQ(S(IOCTL2_AO_RESET_MEMORY), 0u);
    }
}

}  // namespace
