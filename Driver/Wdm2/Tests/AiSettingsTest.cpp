// Analog-input settings against each row's section: set then get over the boards and the demo
// row, the order of the checks with nothing written on a refusal, the register traffic of
// clocks, channels, sequence, ranges and the edge word, the held range-busy bit, impedance and
// channel options, and the values no caller may turn into a wrong write.

#include "RequestFixture.h"

#include "AiRequestBlocks2.h"
#include "Hardware/Clock.h"

namespace {

using namespace wdm2_test;

// Sends setting requests through the first caller to one device at a time and judges each by three
// things: the status answered, the state kept in the device extension, and the commands the board
// logged. A test first opens a row, which registers the caller and empties the log, then uses the
// small senders to issue set and get requests. Reading the log also empties it, so an expected
// command list covers what was sent since the previous read, and the order of those reads is part
// of each test.
struct RowCase {
    const char* name;
    host::DeviceSpec deviceEntry;
};

// The index is part of the contract: the first test picks its expectations by k (3 is BRD-135, 5
// the demo row), so a reordered or inserted row must be carried into those conditions and
// kRowCount. An index past 4 falls to the demo row.
RowCase Rows(size_t k)
{
    switch (k) {
    case 0: return {"BRD-120", PcieSpec(u"BRD-120", 0x9603)};
    case 1: return {"BRD-152", PcieSpec(u"BRD-152", 0x9613)};
    case 2: return {"BRD-143", PcieSpec(u"BRD-143", 0x9643)};
    case 3: return {"BRD-135", PcieSpec(u"BRD-135", 0x9663)};
    case 4: return {"BRD-121", PortSpec()};
    default: return {"BRD-DEMO", DemoSpec()};
    }
}
constexpr size_t kRowCount = 6;

// Packs whole microseconds into the high 32 bits and the fraction into the low 32. The fraction's
// unit depends on the request: the sampling clock takes millionths of a microsecond, so Clock(0,
// 100'000) is 0.1 µs, while the scan clock of IOCTL2_AI_FUNC_131 takes thousandths, so Clock(2,
// 500) is 2.5 µs.
constexpr ULONGLONG Clock(ULONG microseconds, ULONG remainder) { return (ULONGLONG(microseconds) << 32) | remainder; }

class AiSettingsTest : public RequestTest {
protected:
    // Replaces the current device with a fresh one and returns its index for Ext, Block and
    // Commands. Callers are dropped before the old device is removed, and the registry is cleared
    // before the boot so the new device finds nothing left by the last one. A test may call it
    // repeatedly, but an index from an earlier call must not be used afterwards.
    size_t Open(const host::DeviceSpec& deviceEntry)
    {
        callers_.clear();
        if (last_) host_->Remove(*last_);   // one device at a time
        kernel::RegistryClear();
        const size_t i = BootAndOpen(deviceEntry);
        last_ = i;
        EXPECT_EQ(At(0).Register(), 0u);   // the first registration resets the board
        if (deviceEntry.board != "") Commands(i);
        return i;
    }
    // The status goes in as 0xDEAD, so a request that completes without writing it cannot pass for
    // success, which is 0. The value is copied out whatever the status, so it means something only
    // after a 0.
    ULONG V16(ULONG code, USHORT value, USHORT* out = nullptr)
    {
        const AI_V16_REQUEST2 r = At(0).Send(code, AI_V16_REQUEST2{value, 0, 0xDEAD});
        if (out) *out = r.value;
        return r.status;
    }
    ULONG V32(ULONG code, LONG value, LONG* out = nullptr)
    {
        const AI_V32_REQUEST2 r = At(0).Send(code, AI_V32_REQUEST2{value, 0xDEAD});
        if (out) *out = r.value;
        return r.status;
    }
    // Here the status is the second field and the filler comes last, unlike the 16-bit form; the
    // initializers are positional, so the order matters.
    ULONG Clk(ULONG code, ULONGLONG value, ULONGLONG* out = nullptr)
    {
        const AI_CLK_REQUEST2 r = At(0).Send(code, AI_CLK_REQUEST2{value, 0xDEAD, 0});
        if (out) *out = r.clock;
        return r.status;
    }
    ULONG Ch(ULONG code, USHORT channel, USHORT value, USHORT* out = nullptr)
    {
        const AI_CH_REQUEST2 r = At(0).Send(code, AI_CH_REQUEST2{channel, value, 0xDEAD});
        if (out) *out = r.value;
        return r.status;
    }
    ULONG Cr(ULONG code, USHORT channel, USHORT range, USHORT* out = nullptr)
    {
        const AI_CR_REQUEST2 r = At(0).Send(code, AI_CR_REQUEST2{channel, range, 0, 0xDEAD});
        if (out) *out = r.range;
        return r.status;
    }
    // Index of the device still present, empty before the first Open. A test that removes the
    // device itself must also reset this, or a later Open would remove it a second time.
    std::optional<size_t> last_;
    // Only the commands of one kind.
    std::vector<Transaction> Only(size_t i, uint16_t command)
    {
        // Takes the whole log and drops the other kinds for good: a second call for another
        // command after the same request finds nothing.
        std::vector<Transaction> kept;
        for (const Transaction& t : Commands(i))
            if (t.command == command) kept.push_back(t);
        return kept;
    }
};

// Every setting the row offers takes a value and gives it back; one it does not offer answers
// 20001, and the demo row answers 20001 for all of them.
TEST_F(AiSettingsTest, EverySettingTheRowOffersIsSetThenGotBack)
{
    for (size_t k = 0; k < kRowCount; ++k) {
        const RowCase row = Rows(k);
        SCOPED_TRACE(row.name);
        Open(row.deviceEntry);
        const bool demo = k == 5;
        // Gives 0 only for an offered setting on a real board. The demo row yields 20001 whatever
        // the argument, so expect(true) and expect(!demo) come to the same.
        const auto expect = [&](bool offered) { return demo || !offered ? 20001u : 0u; };
        USHORT u = 0xFFFF;
        ULONGLONG c = 0;
        LONG l = 0;

        EXPECT_EQ(V16(IOCTL2_AI_SET_INPUT_METHOD, 0), expect(true));
        // Gets are sent with 9, a value none of these settings was given, so a request that merely
        // echoes its input fails the comparison below.
        EXPECT_EQ(V16(IOCTL2_AI_GET_INPUT_METHOD, 9, &u), expect(true));
        if (!demo) {
            EXPECT_EQ(u, 0);
        }
        // Two is the largest count that fits all the rows, since BRD-135 has only channels 0 and
        // 1.
        EXPECT_EQ(V16(IOCTL2_AI_SET_CHANNELS, 2), expect(!demo));
        EXPECT_EQ(V16(IOCTL2_AI_GET_CHANNELS, 9, &u), expect(!demo));
        if (!demo) {
            EXPECT_EQ(u, 2);
        }
        // BRD-135 refuses clock type 1 with 21120, so it is given type 0 to keep the set and get
        // path covered there.
        const bool allClocks = k != 3;
        EXPECT_EQ(V16(IOCTL2_AI_SET_CLOCK_TYPE, allClocks ? 1 : 0), expect(!demo));
        EXPECT_EQ(V16(IOCTL2_AI_GET_CLOCK_TYPE, 9, &u), expect(!demo));
        if (!demo) {
            EXPECT_EQ(u, allClocks ? 1 : 0);
        }
        // The demo row's largest clocks read as negative numbers in the signed comparison:
        // no clock lies between its minimum and maximum.
        EXPECT_EQ(Clk(IOCTL2_AI_SET_SAMPLING_CLOCK, Clock(20, 0)), demo ? 21140u : 0u);
        EXPECT_EQ(Clk(IOCTL2_AI_GET_SAMPLING_CLOCK, 0, &c), expect(true));
        if (!demo) {
            EXPECT_EQ(c, Clock(20, 0));
        }
        // The demo row counts as offering the scan clock: its set gets as far as the value check
        // and answers 22240. The get has no value to check and ends in 20001.
        const bool scan = k == 1 || k == 2 || demo;
        EXPECT_EQ(Clk(IOCTL2_AI_FUNC_131, Clock(20, 0)), demo ? 22240u : expect(scan));
        EXPECT_EQ(Clk(IOCTL2_AI_FUNC_132, 0, &c), expect(scan));
        if (scan && !demo) {
            EXPECT_EQ(c, Clock(20, 0));
        }
        EXPECT_EQ(V16(IOCTL2_AI_SET_MEMORY_TYPE, 1), expect(true));
        EXPECT_EQ(V16(IOCTL2_AI_GET_MEMORY_TYPE, 9, &u), expect(true));
        if (!demo) {
            EXPECT_EQ(u, 1);
        }
        // Only the bus-master rows accept a size, yet the get answers on all the real boards: the
        // others report a fixed size, 2^29 for BRD-135 and 2^27 for the rest.
        const bool busMaster = k == 0 || k == 4;
        EXPECT_EQ(V32(IOCTL2_AI_SET_MEMORY_SIZE, 4096), expect(busMaster));
        EXPECT_EQ(V32(IOCTL2_AI_GET_MEMORY_SIZE, 0, &l), expect(true));
        if (!demo) {
            EXPECT_EQ(l, busMaster ? 4096 : k == 3 ? 536'870'912 : 134'217'728);
        }
        const bool userMode = k != 3 && !demo;
        EXPECT_EQ(V16(IOCTL2_AI_SET_TRANSFER_MODE, userMode ? 1 : 0), expect(true));
        EXPECT_EQ(V16(IOCTL2_AI_GET_TRANSFER_MODE, 9, &u), expect(true));
        if (!demo) {
            EXPECT_EQ(u, userMode ? 1 : 0);
        }
        // Puts mode 0 back for the steps that follow. The status is ignored because the demo row
        // refuses this too.
        V16(IOCTL2_AI_SET_TRANSFER_MODE, 0);
        const bool edge = k != 3 && !demo;
        EXPECT_EQ(V16(IOCTL2_AI_FUNC_133, 1), expect(edge));
        EXPECT_EQ(V16(IOCTL2_AI_FUNC_134, 9, &u), expect(edge));
        if (edge) {
            EXPECT_EQ(u, 1);
        }
        const bool block = k == 1 || k == 2;
        const AI_BLK_REQUEST2 setBlock = At(0).Send(IOCTL2_AI_FUNC_192, AI_BLK_REQUEST2{0, 0, 100, 0xDEAD});
        EXPECT_EQ(setBlock.status, expect(block));
        const AI_BLK_REQUEST2 getBlock = At(0).Send(IOCTL2_AI_FUNC_193, AI_BLK_REQUEST2{9, 0, 9, 0xDEAD});
        EXPECT_EQ(getBlock.status, expect(block));
        if (block) {
            EXPECT_EQ(getBlock.value, 100);
        }
        const USHORT code = k == 3 ? 4 : 1;
        EXPECT_EQ(Cr(IOCTL2_AI_SET_RANGE, 1, code), expect(true));
        EXPECT_EQ(Cr(IOCTL2_AI_GET_RANGE, 1, 9, &u), expect(true));
        if (!demo) {
            EXPECT_EQ(u, code);
        }
        EXPECT_EQ(Cr(IOCTL2_AI_SET_RANGE_ALL, 0, 0), expect(true));
        EXPECT_EQ(Cr(IOCTL2_AI_GET_RANGE, 0, 9, &u), expect(true));
        if (!demo) {
            EXPECT_EQ(u, 0);
        }
        EXPECT_EQ(V16(IOCTL2_AI_GET_RESOLUTION, 0, &u), expect(true));
        if (!demo) {
            EXPECT_EQ(u, k == 1 ? 16 : 12);
        }
    }
}

// A setting checks that the row offers it, then the running bit, then its value, then the row's
// bus kind; nothing reaches the board before all four passed.
TEST_F(AiSettingsTest, ChecksComeInOrderAndARefusalWritesNothing)
{
    const size_t i = Open(PcieSpec(u"BRD-135", 0x9663));
    // The bit is set by hand, so no run has to be started and no start commands enter the log.
    // Clock type 1 and memory type 7 are both bad values for this row: they answer 20002 now and
    // their own codes once the bit is cleared, which shows the order of the two checks.
    Ext(i)->board.ai.aiStatus |= 1;   // as a running unit leaves it
    EXPECT_EQ(Clk(IOCTL2_AI_FUNC_131, 0), 20001u) << "not offered comes first";
    EXPECT_EQ(V16(IOCTL2_AI_SET_CLOCK_TYPE, 1), 20002u) << "running before the value";
    EXPECT_EQ(V16(IOCTL2_AI_SET_MEMORY_TYPE, 7), 20002u);
    Ext(i)->board.ai.aiStatus &= ~1u;
    EXPECT_EQ(V16(IOCTL2_AI_SET_CLOCK_TYPE, 1), 21120u);
    EXPECT_EQ(V16(IOCTL2_AI_SET_MEMORY_TYPE, 7), 21080u);
    EXPECT_EQ(Cr(IOCTL2_AI_SET_RANGE, 0, 50), 21041u) << "a code the row's map lacks";
    EXPECT_EQ(Cr(IOCTL2_AI_SET_RANGE, 2, 0), 21040u);
    EXPECT_EQ(Cr(IOCTL2_AI_SET_RANGE_ALL, 0, 50), 21060u);
    std::vector<Transaction> written;
    for (const Transaction& t : Commands(i))
        if (t.command != 0x1008) written.push_back(t);   // the input method is read to bound channels
    EXPECT_TRUE(written.empty()) << written.size() << " commands after refusals";

    Open(DemoSpec());
    EXPECT_EQ(V16(IOCTL2_AI_SET_INPUT_METHOD, 5), 21000u) << "the demo row checks the value first";
    EXPECT_EQ(V16(IOCTL2_AI_SET_INPUT_METHOD, 1), 20001u) << "then its bus kind";
    EXPECT_EQ(Clk(IOCTL2_AI_SET_SAMPLING_CLOCK, Clock(0, 5)), 21140u);
}

TEST_F(AiSettingsTest, ClocksProgramTheirDividers)
{
    size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    // The board is given ticks minus one. At this row's 40 ticks per microsecond, 10 µs is 400
    // ticks, written as 399, and the 2.5 µs scan clock below is 100 ticks, written as 99.
    EXPECT_EQ(Clk(IOCTL2_AI_SET_SAMPLING_CLOCK, Clock(10, 0)), 0u);
    EXPECT_EQ(Only(i, 0x1003), (std::vector<Transaction>{Cmd(0x1003, {399})}));
    EXPECT_EQ(Clk(IOCTL2_AI_FUNC_131, Clock(2, 500)), 0u);
    EXPECT_EQ(Only(i, 0x1004), (std::vector<Transaction>{Cmd(0x1004, {99})}));
    EXPECT_EQ(Clk(IOCTL2_AI_SET_SAMPLING_CLOCK, Clock(0, 999'999)), 21140u) << "below the row's 1 µs";
    EXPECT_EQ(Clk(IOCTL2_AI_FUNC_131, Clock(1639, 0)), 22240u);
    EXPECT_EQ(Clk(IOCTL2_AI_FUNC_131, Clock(1, 999'999'999)), 22240u) << "a remainder of a second is no scan clock";
    EXPECT_EQ(Clk(IOCTL2_AI_FUNC_131, Clock(1, 1000)), 22240u);
    // 999 is the largest fraction the scan clock takes. 1.999 µs at 40 ticks is 79.96, cut to 79,
    // so 78 is written.
    EXPECT_EQ(Clk(IOCTL2_AI_FUNC_131, Clock(1, 999)), 0u);
    EXPECT_EQ(Only(i, 0x1004), (std::vector<Transaction>{Cmd(0x1004, {78})}));

    i = Open(PcieSpec(u"BRD-120", 0x9603));
    // This row counts 80 ticks per microsecond: 0.1 µs is 8 ticks, written as 7.
    EXPECT_EQ(Clk(IOCTL2_AI_SET_SAMPLING_CLOCK, Clock(0, 100'000)), 0u);
    EXPECT_EQ(Only(i, 0x1003), (std::vector<Transaction>{Cmd(0x1003, {7})}));
    Ext(i)->board.ai.aiStatus |= 1;
    EXPECT_EQ(Clk(IOCTL2_AI_SET_SAMPLING_CLOCK, Clock(0, 99'999)), 21140u) << "below the minimum, running or not";
    EXPECT_EQ(Clk(IOCTL2_AI_SET_SAMPLING_CLOCK, Clock(2, 0)), 0u) << "the clock has no running test";
    Ext(i)->board.ai.aiStatus &= ~1u;
    Commands(i);
    // A remainder of a whole microsecond or more is no clock value: its ticks would wrap the
    // 32-bit divider into a clock far from the one asked for.
    EXPECT_EQ(Clk(IOCTL2_AI_SET_SAMPLING_CLOCK, Clock(1, 4'000'000'000u)), 21140u);
    EXPECT_TRUE(Only(i, 0x1003).empty());
}

TEST_F(AiSettingsTest, ChannelCountsAreBoundedByTheInputMethod)
{
    const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    // A non-zero status here does not mean nothing changed: 40 is cut to 32, the board gets 31
    // (the count minus one) and the get returns 32. A count of 0 is a true refusal and leaves the
    // 32 in place.
    EXPECT_EQ(V16(IOCTL2_AI_SET_CHANNELS, 40), 21020u) << "above the limit: the limit is programmed";
    EXPECT_EQ(Only(i, 0x1006), (std::vector<Transaction>{Cmd(0x1006, {31})}));
    USHORT u = 0;
    EXPECT_EQ(V16(IOCTL2_AI_GET_CHANNELS, 0, &u), 0u);
    EXPECT_EQ(u, 32);
    Commands(i);
    EXPECT_EQ(V16(IOCTL2_AI_SET_CHANNELS, 0), 21022u);
    EXPECT_TRUE(Only(i, 0x1006).empty()) << "a count of 0 changes nothing";
    EXPECT_EQ(Ext(i)->board.ai.aiChannelCount, 32);

    EXPECT_EQ(V16(IOCTL2_AI_SET_INPUT_METHOD, 1), 0u);   // differential: half the channels
    EXPECT_EQ(V16(IOCTL2_AI_GET_MAX_CHANNELS, 0, &u), 0u);
    EXPECT_EQ(u, 16);
    EXPECT_EQ(V16(IOCTL2_AI_SET_CHANNELS, 20), 21020u);
    EXPECT_EQ(Only(i, 0x1006), (std::vector<Transaction>{Cmd(0x1006, {15})}));
    // The first argument is the place in the sequence and the second the channel put there. Each
    // has its own code, and with differential input both end at 15.
    EXPECT_EQ(Ch(IOCTL2_AI_SET_CHANNEL_SEQUENCE, 16, 0), 21761u);
    EXPECT_EQ(Ch(IOCTL2_AI_SET_CHANNEL_SEQUENCE, 0, 16), 21760u);
    EXPECT_EQ(Ch(IOCTL2_AI_GET_CHANNEL_SEQUENCE, 16, 0), 21771u);
    EXPECT_EQ(Ch(IOCTL2_AI_SET_CHANNEL_SEQUENCE, 15, 3), 0u);
    EXPECT_EQ(Only(i, 0x1007), (std::vector<Transaction>{Cmd(0x1007, {15}, {3})}));
    EXPECT_EQ(Ch(IOCTL2_AI_GET_CHANNEL_SEQUENCE, 15, 0, &u), 0u);
    EXPECT_EQ(u, 3);
    EXPECT_EQ(Cr(IOCTL2_AI_SET_RANGE, 31, 1), 0u) << "ranges are not bounded by the input method";
}

// Any non-zero flag enables only the channel named: the flag is not shifted into other
// channels' bits.
TEST_F(AiSettingsTest, TheEnableFlagChangesOnlyItsOwnChannel)
{
    const size_t i = Open(PcieSpec(u"BRD-120", 0x9603));
    EXPECT_EQ(V16(IOCTL2_AI_SET_CHANNELS, 1), 0u);
    // A count of 1 has enabled channel 0 alone. The flag 2 must count as plain "on": 1 << 2 gives
    // the mask 0b101, whereas 2 << 2 would have switched on channel 3. The channel list is rebuilt
    // from the mask as 0, 2.
    EXPECT_EQ(Ch(IOCTL2_AI_FUNC_112, 2, 2), 0u);
    USHORT u = 9;
    EXPECT_EQ(Ch(IOCTL2_AI_FUNC_113, 2, 0, &u), 0u);
    EXPECT_EQ(u, 1);
    EXPECT_EQ(Ch(IOCTL2_AI_FUNC_113, 3, 0, &u), 0u);
    EXPECT_EQ(u, 0) << "channel 3 stays off";
    EXPECT_EQ(Block(i, [](hw::CommandBlock& b) { return b.Kept(0x1005); }), 0b101u);
    EXPECT_EQ(Ext(i)->board.ai.aiChannelCount, 2);
    EXPECT_EQ(Ext(i)->board.ai.aiChannelList[1], 2);
    EXPECT_EQ(Ch(IOCTL2_AI_FUNC_112, 4, 1), 22480u);
    EXPECT_EQ(Ch(IOCTL2_AI_FUNC_113, 4, 0), 22490u);
}

TEST_F(AiSettingsTest, RangesReachEveryChannelOfAnAllChannelRowAndTheBusyBitIsBounded)
{
    size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    // One request for channel 3 writes all 32 channels, and range code 1 reaches the board as 2
    // through the row's map. The get maps the board's value back, so a value outside the map is an
    // error, not a range.
    EXPECT_EQ(Cr(IOCTL2_AI_SET_RANGE, 3, 1), 0u);
    std::vector<Transaction> expected;
    for (uint32_t j = 0; j < 32; ++j) expected.push_back(Cmd(0x1009, {j}, {2}));
    EXPECT_EQ(Only(i, 0x1009), expected);
    Block(i, [](hw::CommandBlock& b) {
        b.SetSelected(0x1009, 4, 9);   // a value the map does not hold
        return 0;
    });
    EXPECT_EQ(Cr(IOCTL2_AI_GET_RANGE, 4, 0), 21050u);

    // Virtual time keeps the long poll from waiting in real time. The switch outlives the device,
    // so it must be undone at the end; an ASSERT in between would return early and skip that.
    hw::Clock::UseVirtual();
    i = Open(PcieSpec(u"BRD-120", 0x9603));
    Block(i, [](hw::CommandBlock& b) {
        b.HoldBusy(true);
        return 0;
    });
    // Opening the board has already polled the status, so only the difference counts. It shows
    // that the wait for a stuck bit ends after a fixed number of polls and answers a timeout.
    const uint64_t before = Block(i, [](hw::CommandBlock& b) { return b.StatusReads(); });
    EXPECT_EQ(Cr(IOCTL2_AI_SET_RANGE, 1, 50), ULONG(DEV2_BUSY_TIMEOUT));
    // Reading and applying the two calibration items polls their own busy bits once each.
    EXPECT_EQ(Block(i, [](hw::CommandBlock& b) { return b.StatusReads(); }) - before, uint64_t(DEV2_READY_POLLS) + 4);
    hw::Clock::UseReal();
}

TEST_F(AiSettingsTest, TheEdgeSelectionKeepsTheTriggerBitsOfItsWord)
{
    for (const RowCase& row : {Rows(1), Rows(0)}) {
        SCOPED_TRACE(row.name);
        const size_t i = Open(row.deviceEntry);
        // The edge word sits under a different selector on each row, and the row's name decides
        // which one is checked.
        const uint32_t selector = std::string(row.name) == "BRD-152" ? 2 : 1;
        Block(i, [&](hw::CommandBlock& b) {
            // Bits 4 and 5 hold the edge: 1 is written as bit 4 set and bit 5 clear (0xFFDF), 0 as
            // the reverse (0xFFEF). The other bits start as ones, so a write that cleared one of
            // the trigger bits would show.
            b.SetSelected(0x3001, selector, 0xFFDF);
            return 0;
        });
        EXPECT_EQ(V16(IOCTL2_AI_FUNC_133, 1), 0u);
        EXPECT_EQ(Block(i, [&](hw::CommandBlock& b) { return b.Selected(0x3001, selector); }), 0xFFDFu);
        EXPECT_EQ(V16(IOCTL2_AI_FUNC_133, 0), 0u);
        EXPECT_EQ(Block(i, [&](hw::CommandBlock& b) { return b.Selected(0x3001, selector); }), 0xFFEFu);
        EXPECT_EQ(V16(IOCTL2_AI_FUNC_133, 2), 22330u);
    }
}

// The memory size bounds a bus-master run's positions and is a divisor of its counts.
TEST_F(AiSettingsTest, TheMemorySizeHoldsASampleAndChangesOnlyWhileIdle)
{
    const size_t i = Open(PortSpec());
    // The size is kept in units of four bytes: 8 is stored as 2, while 3 would come to 0 and leave
    // a zero divisor. Bad sizes share the code 20001 with settings the row lacks.
    EXPECT_EQ(V32(IOCTL2_AI_SET_MEMORY_SIZE, 3), 20001u);
    EXPECT_EQ(V32(IOCTL2_AI_SET_MEMORY_SIZE, -8), 20001u);
    EXPECT_EQ(V32(IOCTL2_AI_SET_MEMORY_SIZE, 8), 0u);
    EXPECT_EQ(Ext(i)->board.ai.aiUserBufferSize, 2u);
    Ext(i)->board.ai.aiStatus |= 1;
    EXPECT_EQ(V32(IOCTL2_AI_SET_MEMORY_SIZE, 64), 20002u);
    EXPECT_EQ(Ext(i)->board.ai.aiUserBufferSize, 2u);
}

TEST_F(AiSettingsTest, TheTransferBlockInAutomaticMode)
{
    size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    EXPECT_EQ(V16(IOCTL2_AI_SET_CHANNELS, 32), 0u);
    EXPECT_EQ(Clk(IOCTL2_AI_SET_SAMPLING_CLOCK, Clock(10, 0)), 0u);
    AI_BLK_REQUEST2 r = At(0).Send(IOCTL2_AI_FUNC_192, AI_BLK_REQUEST2{1, 0, 0, 0xDEAD});
    EXPECT_EQ(r.status, 0u);
    r = At(0).Send(IOCTL2_AI_FUNC_193, AI_BLK_REQUEST2{});
    EXPECT_EQ(r.value, 80) << "ceil(50 / 10) x 16";
    // No new block request follows: in automatic mode the block follows the clock type, so the get
    // alone must show the new figure.
    EXPECT_EQ(V16(IOCTL2_AI_SET_CLOCK_TYPE, 1), 0u);
    r = At(0).Send(IOCTL2_AI_FUNC_193, AI_BLK_REQUEST2{});
    EXPECT_EQ(r.value, 800) << "external clock: 16 x 50";
    EXPECT_EQ(At(0).Send(IOCTL2_AI_FUNC_192, AI_BLK_REQUEST2{0, 0, 4097, 0xDEAD}).status, 22522u);
    EXPECT_EQ(At(0).Send(IOCTL2_AI_FUNC_192, AI_BLK_REQUEST2{2, 0, 1, 0xDEAD}).status, 22521u);

    // Before the first reset the clock is 0: the automatic block must not divide by it.
    callers_.clear();
    // Open cannot be used here because it registers the caller, and that resets the board and
    // gives it a clock. The device is swapped by hand, in the same order as in Open.
    host_->Remove(*last_);
    last_.reset();
    kernel::RegistryClear();
    i = BootAndOpen(PcieSpec(u"BRD-152", 0x9613));
    r = At(0).Send(IOCTL2_AI_FUNC_192, AI_BLK_REQUEST2{1, 0, 0, 0xDEAD});
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(Ext(i)->board.ai.aiTransferBlock, 0) << "no channel yet";
}

TEST_F(AiSettingsTest, ImpedanceAndChannelOptionsOfTheTwoChannelRow)
{
    const size_t i = Open(PcieSpec(u"BRD-135", 0x9663));
    Block(i, [](hw::CommandBlock& b) {
        b.SetImpedanceMask(0b10);
        return 0;
    });
    AI_IMPEDANCE_REQUEST2 z{};
    // Answers come in the order of the entries, not of the channels, so channel 1 is asked first.
    // Each entry has its own unit: 4 is mOhm and 1 is 10^9 mOhm; 5 is refused.
    z.channels[0] = 1, z.channels[1] = 0, z.count = 2, z.units[0] = 4, z.units[1] = 1;
    z.status = 0xDEAD;
    z = At(0).Send(IOCTL2_AI_GET_IMPEDANCE, z);
    EXPECT_EQ(z.status, 0u);
    EXPECT_EQ(z.values[0], 50'000u) << "channel 1's bit is set";
    EXPECT_EQ(z.values[1], 1u) << "channel 0's is clear: 10^9 mOhm in units of 10^9";
    z.units[1] = 5;
    EXPECT_EQ(At(0).Send(IOCTL2_AI_GET_IMPEDANCE, z).status, 21040u);

    auto options = std::make_unique<AI_OPTIONS_REQUEST2>();
    options->count = 2;
    options->channels[0] = 0, options->channels[1] = 1;
    // The first entry is good and the second bad, so a driver that wrote as it checked would leave
    // a 0x1017 command for channel 0 in the log.
    options->kinds[0] = 1, options->kinds[1] = 7;
    options->values[0] = 20, options->units[0] = 1, options->units[1] = 1;
    Commands(i);
    EXPECT_EQ(At(0).Send(IOCTL2_AI_FUNC_194, *options).status, 22552u);
    EXPECT_TRUE(Only(i, 0x1017).empty()) << "every entry checked before a write";
    options->kinds[1] = 0;
    options->values[0] = 0xFFFF'FFFF'FFFF'FFFFull;   // would wrap at the scale of 10^9
    EXPECT_EQ(At(0).Send(IOCTL2_AI_FUNC_194, *options).status, 22553u);
    options->values[0] = 20;
    EXPECT_EQ(At(0).Send(IOCTL2_AI_FUNC_194, *options).status, 0u);
    EXPECT_EQ(Only(i, 0x1017), (std::vector<Transaction>{Cmd(0x1017, {0}, {1}), Cmd(0x1017, {1}, {0})}));
    // The get converts to the unit asked for, not the one used in the set: 20 x 10^9 read in units
    // of 10^3 is 20'000'000.
    options->units[0] = 3;
    const AI_OPTIONS_REQUEST2 got = At(0).Send(IOCTL2_AI_FUNC_195, *options);
    EXPECT_EQ(got.status, 0u);
    EXPECT_EQ(got.kinds[0], 1);
    EXPECT_EQ(got.values[0], 20'000'000u) << "in units of 10^3";
    EXPECT_EQ(got.kinds[1], 0);
}

}  // namespace
