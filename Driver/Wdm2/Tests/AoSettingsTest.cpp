// Analog-output settings: each row's section against a table written apart from the driver's,
// every setting set and got back on the four rows with the unit and 20001 on the others, the
// order of the checks with nothing written on a refusal, the register traffic of channels,
// clocks, repeat, triggers, modes and ranges (with their adjustment and zero), the stored
// block value, and what a board reset leaves.

#include "RequestFixture.h"

#include "Ao2.h"
#include "AoUnit2.h"
#include "AoRequestBlocks2.h"
#include "Hardware/Clock.h"

namespace {

using namespace wdm2_test;

// Microseconds go in the upper half and nanoseconds in the lower, so comparing two clocks as plain
// numbers compares microseconds first. The cast comes before the shift because shifting a 32-bit
// value by 32 is undefined.
constexpr ULONGLONG AoClock(ULONG microseconds, ULONG nanoseconds) { return (ULONGLONG(microseconds) << 32) | nanoseconds; }

// What differs between the rows with the unit. The fastest clock is also the value the set-and-get
// test sends, which proves that the limit itself is accepted.
struct AoRowCase {
    const char* name;
    USHORT deviceId;
    USHORT bits;
    ULONGLONG fastest;   // the least sampling clock
};
constexpr AoRowCase kAoRows[] = {
    {"BRD-152", 0x9613, 16, AoClock(10, 0)},
    {"BRD-151", 0x9623, 16, AoClock(10, 0)},
    {"BRD-144", 0x9633, 12, AoClock(6, 0)},
    {"BRD-143", 0x9643, 12, AoClock(6, 0)},
};

// Widens byte by byte, which is right for the plain ASCII names used here and for nothing beyond
// them.
std::u16string AoName(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// Tests open one board model at a time and may open several in a row, so Open and not a SetUp does
// the booting. The request helpers talk to the first caller of the device opened last, and put
// 0xDEAD in the status field so that an unwritten status is seen. SetRunning and direct writes to
// the extension stand for states that would otherwise need a real run.
class AoSettingsTest : public RequestTest {
public:
    size_t Open(const host::DeviceSpec& deviceEntry)
    {
        // The order matters: the callers hold handles on the old device and go first, then the
        // device is removed, then the registry is emptied so that nothing stored for the old one
        // reaches the next boot.
        callers_.clear();
        if (last_) host_->Remove(*last_);   // one device at a time
        kernel::RegistryClear();
        const size_t i = BootAndOpen(deviceEntry);
        last_ = i;
        EXPECT_EQ(At(0).Register(), 0u);   // the first registration resets the board
        // A spec with an empty board name has no board behind it and so no command log to empty.
        // For the others, the traffic of boot and first reset is dropped here, so tests see their
        // own commands alone.
        if (deviceEntry.board != "") Commands(i);
        return i;
    }
    size_t OpenRow(const char* name, USHORT deviceId) { return Open(PcieSpec(AoName(name), deviceId)); }
    ULONG V16(ULONG code, USHORT value, USHORT* out = nullptr)
    {
        const AO_V16_REQUEST2 r = At(0).Send(code, AO_V16_REQUEST2{value, 0, 0xDEAD});
        if (out) *out = r.value;
        return r.status;
    }
    ULONG V32(ULONG code, LONG value, LONG* out = nullptr)
    {
        const AO_V32_REQUEST2 r = At(0).Send(code, AO_V32_REQUEST2{value, 0xDEAD});
        if (out) *out = r.value;
        return r.status;
    }
    // The clock is read and answered in the same 64-bit field. Unlike in the 16-bit and 32-bit
    // blocks, the status is not the last word here; four bytes follow it.
    ULONG Clk(ULONG code, ULONGLONG value, ULONGLONG* out = nullptr)
    {
        const AO_CLK_REQUEST2 r = At(0).Send(code, AO_CLK_REQUEST2{value, 0xDEAD, 0});
        if (out) *out = r.clock;
        return r.status;
    }
    // Not each field counts for each request: tests pass a junk range of 9 to the get and a
    // channel of 7 to the request for all channels, and both succeed.
    ULONG Cr(ULONG code, USHORT channel, USHORT range, USHORT* out = nullptr)
    {
        const AO_CR_REQUEST2 r = At(0).Send(code, AO_CR_REQUEST2{channel, range, 0, 0xDEAD});
        if (out) *out = r.range;
        return r.status;
    }
    // Mode and value come back together, and either pointer may be null when a test does not care
    // about that half.
    ULONG Blk(ULONG code, USHORT mode, LONG value, USHORT* modeOut = nullptr, LONG* valueOut = nullptr)
    {
        const AO_BLK_REQUEST2 r = At(0).Send(code, AO_BLK_REQUEST2{mode, 0, value, 0xDEAD});
        if (modeOut) *modeOut = r.mode;
        if (valueOut) *valueOut = r.value;
        return r.status;
    }
    // This is the whole history of a channel, including the zeros written by range changes and
    // resets, so tests look at the last entry or compare sizes before and after.
    std::vector<uint16_t> Outputs(size_t i, unsigned channel)
    {
        return Block(i, [channel](hw::CommandBlock& b) { return b.Ao().Outputs(channel); });
    }
    // Changes the driver's record alone; the board model is not started. That is enough for the
    // running checks, which go by this bit.
    void SetRunning(size_t i, bool running)
    {
        if (running) Ext(i)->board.ao.aoStatus |= AO2_RUNNING;
        else Ext(i)->board.ao.aoStatus &= ~AO2_RUNNING;
    }
    // Lets the lambdas of a case table empty the log without knowing the device index. A device
    // must have been opened first, since reading an empty optional is undefined.
    std::vector<Transaction> TakeCommands() { return Commands(*last_); }
    // Empty until the first Open; after that, the index of the device the next Open has to remove.
    std::optional<size_t> last_;
};

// ---------------------------------------------------------------------------------------
// The rows

TEST(AoRowTest, EachRowsSectionFollowsItsBoardAndRowsWithoutTheUnitHaveNone)
{
    // Written out by hand and compared with the driver's model table without booting a board. A
    // minimum of 0 marks a row that must have no output section; its bits are still checked, since
    // such rows carry them too.
    struct Expected {
        const char16_t* name;
        USHORT channels;
        USHORT bits;
        ULONGLONG minimum;   // 0: no section
    };
    const Expected expected[] = {
        {u"BRD-120", 0, 12, 0},  {u"BRD-152", 2, 16, AoClock(10, 0)}, {u"BRD-151", 2, 16, AoClock(10, 0)},
        {u"BRD-144", 2, 12, AoClock(6, 0)}, {u"BRD-143", 2, 12, AoClock(6, 0)}, {u"BRD-134", 0, 16, 0},
        {u"BRD-135", 0, 12, 0},  {u"BRD-121", 0, 12, 0},  {u"BRD-DEMO", 0, 12, 0},
    };
    for (const Expected& e : expected) {
        const MODEL_TABLE2* row = Dev2SelectModelRow(g_ModelTable2, e.name, 0);
        ASSERT_NE(row, nullptr);
        // The first seven characters are enough to tell the rows apart in a failure message: they
        // hold BRD-152 in full and cut BRD-DEMO by one letter.
        SCOPED_TRACE(std::string(row->tableName, row->tableName + 7));
        EXPECT_EQ(row->aoChannels, e.channels);
        EXPECT_EQ(row->aoBits, e.bits);
        if (e.minimum == 0) {
            EXPECT_EQ(row->aoRow, nullptr);
            continue;
        }
        ASSERT_NE(row->aoRow, nullptr);
        const AO_ROW2& ao = *row->aoRow;
        // Pairs of the range key a caller sends and the code the board gets. The keys follow no
        // order, but the codes run from 0 to 6. The size is asserted first so that the loop cannot
        // run past the row's list.
        const std::vector<std::pair<SHORT, SHORT>> ranges{{0, 0}, {50, 1}, {1, 2}, {51, 3}, {2, 4}, {53, 5}, {3, 6}};
        ASSERT_EQ(ao.rangeCount, ranges.size());
        for (size_t k = 0; k < ranges.size(); ++k) {
            EXPECT_EQ(ao.ranges[k].key, ranges[k].first);
            EXPECT_EQ(ao.ranges[k].code, ranges[k].second);
        }
        EXPECT_EQ(ao.rangeAllFlags, 1);
        EXPECT_EQ(ao.resetRange, 53);
        EXPECT_EQ(ao.transferLimit, 4096u);
        EXPECT_EQ(ao.memorySize, 262'143u);
        // The lists of allowed values begin with their own length, counting that first word: 4 is
        // followed by the three clock types 0, 1 and 10. The trigger and transfer-mode lists below
        // have the same form.
        EXPECT_EQ(std::vector<USHORT>(ao.clockTypes, ao.clockTypes + 4), (std::vector<USHORT>{4, 0, 1, 10}));
        EXPECT_EQ(ao.clockRange->offered, 1u);
        EXPECT_EQ(ao.clockRange->minimum, e.minimum);
        // With 40 ticks to a microsecond this longest clock is 4,294,967,280 ticks, 16 short of
        // 2^32, so one more microsecond would no longer fit in 32 bits.
        EXPECT_EQ(ao.clockRange->maximum, AoClock(107'374'182, 0));
        EXPECT_EQ(ao.clockRange->defaultValue, AoClock(1000, 0));
        EXPECT_EQ(ao.ticksPerMicrosecond, 40u);
        EXPECT_EQ(std::vector<USHORT>(ao.startTriggers, ao.startTriggers + 5), (std::vector<USHORT>{5, 0, 1, 2, 10}));
        EXPECT_EQ(std::vector<USHORT>(ao.stopTriggers, ao.stopTriggers + 5), (std::vector<USHORT>{5, 0, 1, 2, 10}));
        EXPECT_EQ(std::vector<USHORT>(ao.transferModes, ao.transferModes + 3), (std::vector<USHORT>{3, 0, 1}));
        EXPECT_EQ(ao.refillKind, 1);
        // Flattens a limit table to offered, minimum, maximum and default, in that order, so that
        // one comparison covers the four.
        const auto table = [](const AO_TABLE2* t) { return std::vector<ULONG>{t->offered, t->minimum, t->maximum, t->defaultValue}; };
        EXPECT_EQ(table(ao.transferData), (std::vector<ULONG>{1, 1, 0x20000000, 1000}));
        EXPECT_EQ(ao.attachedMask, 1u);
        EXPECT_EQ(table(ao.blockTable), (std::vector<ULONG>{1, 1, 1024, 5}));
        EXPECT_EQ(ao.memoryTypes, 3);
        EXPECT_EQ(ao.ringStart, 1);
        EXPECT_EQ(table(ao.memorySizeTable), (std::vector<ULONG>{1, 0, 0x40000, 0x100000}));
        ASSERT_EQ(ao.edgeCount, 2u);
        EXPECT_EQ(ao.edges[0].key, 0);
        EXPECT_EQ(ao.edges[0].code, 0x20);
        EXPECT_EQ(ao.edges[1].key, 1);
        EXPECT_EQ(ao.edges[1].code, 0x10);
        EXPECT_EQ(ao.spareWord, 1);
        EXPECT_EQ(table(ao.repeatRange), (std::vector<ULONG>{1, 0, 65'536, 1}));
        EXPECT_EQ(ao.enableFlag, 0);
        // These are bits 1, 4, 5, 7, 8, 17 and 18. Event 0x8 used in the refusal test lies outside
        // them, while 0x10 and 0x20 lie inside.
        EXPECT_EQ(ao.allowedEvents, 0x601B2u);
        EXPECT_EQ(table(ao.eventSamplingRange), (std::vector<ULONG>{1, 0, 0x40000, 500}));
        EXPECT_EQ(table(ao.eventTransferRange), (std::vector<ULONG>{1, 0, 0x80000000, 500}));
    }
}

// ---------------------------------------------------------------------------------------
// Set and get

TEST_F(AoSettingsTest, EverySettingIsSetThenGotBackOnEachRowWithTheUnit)
{
    for (const AoRowCase& row : kAoRows) {
        SCOPED_TRACE(row.name);
        OpenRow(row.name, row.deviceId);
        // The starting values are ones that no get below should answer, so a get that leaves its
        // output alone cannot pass by luck.
        USHORT u = 0xFFFF, mode = 9;
        LONG l = -7;
        ULONGLONG c = 0;
        EXPECT_EQ(V16(IOCTL2_AO_GET_RESOLUTION, 0, &u), 0u);
        EXPECT_EQ(u, row.bits);
        EXPECT_EQ(V16(IOCTL2_AO_GET_MAX_CHANNELS, 0, &u), 0u);
        EXPECT_EQ(u, 2);
        EXPECT_EQ(V16(IOCTL2_AO_GET_CHANNELS, 0, &u), 0u);
        EXPECT_EQ(u, 1) << "the reset's one channel";
        EXPECT_EQ(V16(IOCTL2_AO_SET_CHANNELS, 2), 0u);
        EXPECT_EQ(V16(IOCTL2_AO_GET_CHANNELS, 0, &u), 0u);
        EXPECT_EQ(u, 2);
        EXPECT_EQ(Cr(IOCTL2_AO_GET_RANGE, 1, 9, &u), 0u);
        EXPECT_EQ(u, 53) << "the reset range";
        EXPECT_EQ(Cr(IOCTL2_AO_SET_RANGE, 1, 51), 0u);
        EXPECT_EQ(Cr(IOCTL2_AO_GET_RANGE, 1, 9, &u), 0u);
        EXPECT_EQ(u, 51);
        // Channel 7 does not exist, but the request for all channels does not look at it. Channel
        // 0 is read back, since channel 1 was the one named before.
        EXPECT_EQ(Cr(IOCTL2_AO_SET_RANGE_ALL, 7, 3), 0u);
        EXPECT_EQ(Cr(IOCTL2_AO_GET_RANGE, 0, 9, &u), 0u);
        EXPECT_EQ(u, 3);
        // Ring memory has to come before the repeat count, which FIFO memory refuses both to set
        // and to get. The repeat of 0 differs from the reset's 1, so the get shows a real change.
        EXPECT_EQ(V16(IOCTL2_AO_SET_MEMORY_TYPE, 1), 0u);
        EXPECT_EQ(V16(IOCTL2_AO_GET_MEMORY_TYPE, 0, &u), 0u);
        EXPECT_EQ(u, 1);
        EXPECT_EQ(V32(IOCTL2_AO_SET_REPEAT_TIMES, 0), 0u);
        EXPECT_EQ(V32(IOCTL2_AO_GET_REPEAT_TIMES, 9, &l), 0u);
        EXPECT_EQ(l, 0);
        EXPECT_EQ(V16(IOCTL2_AO_SET_CLOCK_TYPE, 10), 0u);
        EXPECT_EQ(V16(IOCTL2_AO_GET_CLOCK_TYPE, 0, &u), 0u);
        EXPECT_EQ(u, 10);
        EXPECT_EQ(Clk(IOCTL2_AO_SET_SAMPLING_CLOCK, row.fastest), 0u);
        EXPECT_EQ(Clk(IOCTL2_AO_GET_SAMPLING_CLOCK, 0, &c), 0u);
        EXPECT_EQ(c, row.fastest);
        EXPECT_EQ(V16(IOCTL2_AO_SET_START_TRIGGER, 2), 0u);
        EXPECT_EQ(V16(IOCTL2_AO_GET_START_TRIGGER, 0, &u), 0u);
        EXPECT_EQ(u, 2);
        EXPECT_EQ(V16(IOCTL2_AO_SET_STOP_TRIGGER, 1), 0u);
        EXPECT_EQ(V16(IOCTL2_AO_GET_STOP_TRIGGER, 0, &u), 0u);
        EXPECT_EQ(u, 1);
        EXPECT_EQ(V16(IOCTL2_AO_SET_TRANSFER_MODE, 1), 0u);
        EXPECT_EQ(V16(IOCTL2_AO_GET_TRANSFER_MODE, 0, &u), 0u);
        EXPECT_EQ(u, 1);
        EXPECT_EQ(V32(IOCTL2_AO_SET_ATTACHED_DATA, 1), 0u);
        EXPECT_EQ(V32(IOCTL2_AO_SET_EVENT, 0x20), 0u);
        EXPECT_EQ(V32(IOCTL2_AO_GET_EVENT, 0, &l), 0u);
        EXPECT_EQ(l, 0x20);
        EXPECT_EQ(V32(IOCTL2_AO_SET_EVENT_SAMPLING_TIMES, 70), 0u);
        EXPECT_EQ(V32(IOCTL2_AO_GET_EVENT_SAMPLING_TIMES, 0, &l), 0u);
        EXPECT_EQ(l, 70);
        EXPECT_EQ(V32(IOCTL2_AO_SET_EVENT_TRANSFER_TIMES, 80), 0u);
        EXPECT_EQ(V32(IOCTL2_AO_GET_EVENT_TRANSFER_TIMES, 0, &l), 0u);
        EXPECT_EQ(l, 80);
        EXPECT_EQ(V16(IOCTL2_AO_FUNC_324, 1), 0u);
        EXPECT_EQ(V16(IOCTL2_AO_FUNC_325, 9, &u), 0u);
        EXPECT_EQ(u, 1);
        // 1024 is the largest value the block table allows, so this also proves the upper limit is
        // included.
        EXPECT_EQ(Blk(IOCTL2_AO_FUNC_353, 0, 1024), 0u);
        EXPECT_EQ(Blk(IOCTL2_AO_FUNC_354, 9, 9, &mode, &l), 0u);
        EXPECT_EQ(mode, 0);
        EXPECT_EQ(l, 1024);
        EXPECT_EQ(V16(IOCTL2_AO_ENABLE, 0), 20001u) << "no row offers enable";
        EXPECT_EQ(V16(IOCTL2_AO_DISABLE, 0), 20001u);
    }
}

// Every request of the family answers 20001 on a row without the unit; the demo device answers
// its error state or 20001 before anything.
TEST_F(AoSettingsTest, ARowWithoutTheUnitAnswersEveryRequestWith20001AndTouchesNothing)
{
    const host::DeviceSpec rows[] = {PcieSpec(u"BRD-120", 0x9603), PcieSpec(u"BRD-134", 0x9653),
                                     PcieSpec(u"BRD-135", 0x9663), PortSpec(), DemoSpec()};
    for (const host::DeviceSpec& entry : rows) {
        SCOPED_TRACE(std::string(entry.description.begin(), entry.description.end()));
        const size_t i = Open(entry);
        // Walking the driver's own table instead of a written list means that a request added to
        // the family later is covered without touching this test.
        const IOCTL2_TABLE table = Dev2IoctlTable();
        for (ULONG r = 0; r < table.count; ++r) {
            const IOCTL2_ROW& row = table.rows[r];
            // The low 16 bits of the code pick the family: first the requests from 0x2114 up to
            // 0x2124, then, after the gap skipped below, those from 0x24B0 to 0x2588.
            if ((row.code & 0xFFFF) < 0x2114 || (row.code & 0xFFFF) > 0x2588) continue;
            if (row.code >= 0x222124 && row.code < 0x2224B0) continue;   // not the family's
            // The unit's event wait and fetch go by the row's bus, not by the unit: a memory-bus
            // row keeps the wait (the event tests have them).
            if (row.code == IOCTL2_AO_WAIT_EVENT || row.code == IOCTL2_AO_FETCH_EVENT) continue;
            SCOPED_TRACE(row.code);
            const bool clock = row.code == IOCTL2_AO_SET_SAMPLING_CLOCK || row.code == IOCTL2_AO_GET_SAMPLING_CLOCK;
            // The status is not at one fixed place. Blocks of 24 bytes end in four spare bytes
            // after a status at 16; a 16-byte clock block has its 8-byte clock, the status at 8
            // and four spare bytes; other 16-byte blocks have it at 12. Shorter blocks end with
            // it, so a 12-byte block has it at 8. A new block layout needs a case here.
            const ULONG statusOffset = row.bytes == 24 ? 16 : row.bytes == 16 ? (clock ? 8 : 12) : row.bytes - 4;
            auto* memory = static_cast<UCHAR*>(At(0).Process().Alloc(row.bytes));
            // Zeroed memory means that a request which never writes its status reads as 0 and
            // fails the check for 20001. The same memory serves as input and output.
            std::memset(memory, 0, row.bytes);
            ULONG_PTR returned = 0;
            // The refusal is inside the block: the control call itself succeeds and gives back the
            // full block, which is how the caller gets to see the status.
            ASSERT_EQ(At(0).Process().Control(At(0).Handle(), row.code, memory, row.bytes, memory, row.bytes, &returned),
                      STATUS_SUCCESS);
            EXPECT_EQ(returned, row.bytes);
            ULONG status = 0;
            std::memcpy(&status, memory + statusOffset, sizeof status);
            EXPECT_EQ(status, Ext(i)->initError != 0 ? Ext(i)->initError : 20001u);
        }
        if (entry.board != "") {
            EXPECT_TRUE(Commands(i).empty()) << "no command reached the board";
        }
    }
}

// ---------------------------------------------------------------------------------------
// Checks and traffic

TEST_F(AoSettingsTest, ChecksComeInOrderAndARefusalWritesNothing)
{
    const size_t i = OpenRow("BRD-152", 0x9613);
    // With the unit marked as running, a request that is wrong in two ways shows which check comes
    // first by the status it answers.
    SetRunning(i, true);
    EXPECT_EQ(V32(IOCTL2_AO_SET_EVENT, 0x8), 23280u) << "the event mask before the running test";
    // 0x28 shares bit 0x20 with the allowed events, so it gets by the mask test that stopped 0x8,
    // and the running test answers instead.
    EXPECT_EQ(V32(IOCTL2_AO_SET_EVENT, 0x28), 20002u);
    EXPECT_EQ(V16(IOCTL2_AO_SET_CLOCK_TYPE, 7), 20002u) << "running before the value";
    EXPECT_EQ(Clk(IOCTL2_AO_SET_SAMPLING_CLOCK, AoClock(20, 0)), 0u) << "the clock has no running test";
    EXPECT_EQ(V16(IOCTL2_AO_GET_CLOCK_TYPE, 0), 0u) << "gets are allowed";
    SetRunning(i, false);
    // The clock change above was accepted and wrote to the board; its command must go before the
    // refusals are checked for silence.
    Commands(i);

    struct Refusal {
        const char* what;
        ULONG status;
    };
    // The requests are sent while this list is being built, in the order written, and the log is
    // read once after them. Several values sit just past a limit: 9 µs 999 ns is 1 ns under the
    // minimum, 1 ns is added to the maximum, and block values 0 and 1025 surround the range of 1
    // to 1024. Attached data 6 shares no bit with the row's mask of 1.
    const Refusal refusals[] = {
        {"channels 0", V16(IOCTL2_AO_SET_CHANNELS, 0)},
        {"range code", Cr(IOCTL2_AO_SET_RANGE, 0, 4)},
        {"range channel", Cr(IOCTL2_AO_SET_RANGE, 2, 0)},
        {"range all code", Cr(IOCTL2_AO_SET_RANGE_ALL, 0, 52)},
        {"memory type", V16(IOCTL2_AO_SET_MEMORY_TYPE, 2)},
        {"repeat in FIFO memory", V32(IOCTL2_AO_SET_REPEAT_TIMES, 3)},
        {"clock type", V16(IOCTL2_AO_SET_CLOCK_TYPE, 2)},
        {"clock below", Clk(IOCTL2_AO_SET_SAMPLING_CLOCK, AoClock(9, 999))},
        {"clock above", Clk(IOCTL2_AO_SET_SAMPLING_CLOCK, AoClock(107'374'182, 1))},
        {"clock negative", Clk(IOCTL2_AO_SET_SAMPLING_CLOCK, AoClock(0x80000000, 0))},
        {"start trigger", V16(IOCTL2_AO_SET_START_TRIGGER, 3)},
        {"stop trigger", V16(IOCTL2_AO_SET_STOP_TRIGGER, 9)},
        {"transfer mode", V16(IOCTL2_AO_SET_TRANSFER_MODE, 2)},
        {"attached data", V32(IOCTL2_AO_SET_ATTACHED_DATA, 6)},
        {"edge", V16(IOCTL2_AO_FUNC_324, 2)},
        {"block mode", Blk(IOCTL2_AO_FUNC_353, 2, 5)},
        {"block value", Blk(IOCTL2_AO_FUNC_353, 0, 1025)},
        {"block value 0", Blk(IOCTL2_AO_FUNC_353, 0, 0)},
    };
    // Matched to the list above by position, so a refusal added there needs its status at the same
    // place here; the loop takes its length from the refusals.
    const ULONG expected[] = {23062, 23101, 23100, 23120, 23140, 23161, 23180, 23200, 23200,
                              23200, 23240, 23260, 23580, 23621, 23770, 23881, 23882, 23882};
    for (size_t k = 0; k < std::size(refusals); ++k) EXPECT_EQ(refusals[k].status, expected[k]) << refusals[k].what;
    EXPECT_EQ(V32(IOCTL2_AO_GET_REPEAT_TIMES, 0), 23161u) << "the repeat's get too, in FIFO memory";
    EXPECT_TRUE(Commands(i).empty()) << "nothing written on a refusal";
}

TEST_F(AoSettingsTest, SettingsWriteTheirCommands)
{
    struct Case {
        const char* what;
        const char* row;
        USHORT deviceId;
        // The fixture is handed in as an argument because the table is built before a board is
        // open; the lambda runs once the row's device is ready.
        std::function<ULONG(AoSettingsTest&)> send;
        ULONG status;
        std::vector<Transaction> commands;
    };
    // Expected numbers follow from the reset values: one channel, FIFO memory, and 500 for the
    // event counts. A clock is sent as ticks less one at 40 ticks to a microsecond: 6 µs is 240,
    // sent as 239, and 10 µs 500 ns is 420, sent as 419. Event sampling times 9 on one channel
    // give (9 + 1) x 1 = 10. Five channels are answered with 23060, yet the two the board has are
    // set, so commands are expected there in spite of the refusal.
    const Case cases[] = {
        {"five channels: two set, the sample-count comparator of FIFO memory with 500 + 1", "BRD-152", 0x9613,
         [](AoSettingsTest& t) { return t.V16(IOCTL2_AO_SET_CHANNELS, 5); }, 23060,
         {Cmd(0x2005, {1}), Cmd(0x7011, {0, 2 * 501})}},
        {"6 µs on BRD-143", "BRD-143", 0x9643, [](AoSettingsTest& t) { return t.Clk(IOCTL2_AO_SET_SAMPLING_CLOCK, AoClock(6, 0)); },
         0, {Cmd(0x2003, {239})}},
        {"6 µs on BRD-151", "BRD-151", 0x9623, [](AoSettingsTest& t) { return t.Clk(IOCTL2_AO_SET_SAMPLING_CLOCK, AoClock(6, 0)); },
         23200, {}},
        {"10 µs 500 ns", "BRD-152", 0x9613,
         [](AoSettingsTest& t) { return t.Clk(IOCTL2_AO_SET_SAMPLING_CLOCK, AoClock(10, 500)); }, 0, {Cmd(0x2003, {419})}},
        {"10 µs 999,999,999 ns: a remainder of a second is no clock", "BRD-152", 0x9613,
         [](AoSettingsTest& t) { return t.Clk(IOCTL2_AO_SET_SAMPLING_CLOCK, AoClock(10, 999'999'999)); }, 23200, {}},
        {"10 µs 1,000 ns", "BRD-152", 0x9613,
         [](AoSettingsTest& t) { return t.Clk(IOCTL2_AO_SET_SAMPLING_CLOCK, AoClock(10, 1000)); }, 23200, {}},
        {"ring memory: repeat of the reset (1) less one, the stop trigger 0 routed to the end of data", "BRD-152", 0x9613,
         [](AoSettingsTest& t) { return t.V16(IOCTL2_AO_SET_MEMORY_TYPE, 1); }, 0,
         {Cmd(0x7005, {1}, {0}), Cmd(3, {34}, {80}), Cmd(0x200C, {0})}},
        {"repeat 0 in ring memory is endless", "BRD-152", 0x9613,
         [](AoSettingsTest& t) {
             t.V16(IOCTL2_AO_SET_MEMORY_TYPE, 1);
             // Drops the commands of the memory type, so that the repeat's own command is the one
             // compared. Repeat 0 is sent as the top bit alone, while a repeat of 1 is sent as 0.
             t.TakeCommands();
             return t.V32(IOCTL2_AO_SET_REPEAT_TIMES, 0);
         },
         0, {Cmd(0x200C, {0x80000000})}},
        {"clock type 1 routes destination 36 to 149", "BRD-152", 0x9613,
         [](AoSettingsTest& t) { return t.V16(IOCTL2_AO_SET_CLOCK_TYPE, 1); }, 0, {Cmd(3, {36}, {149})}},
        {"start trigger 1: source 147 and bit 0 of the trigger word", "BRD-152", 0x9613,
         [](AoSettingsTest& t) { return t.V16(IOCTL2_AO_SET_START_TRIGGER, 1); }, 0,
         {Cmd(3, {32}, {147}), Cmd(0x3001, {3}), Cmd(0x3001, {3}, {0x1})}},
        {"stop trigger 2: source 148 and bit 3", "BRD-152", 0x9613,
         [](AoSettingsTest& t) { return t.V16(IOCTL2_AO_SET_STOP_TRIGGER, 2); }, 0,
         {Cmd(3, {34}, {148}), Cmd(0x3001, {3}), Cmd(0x3001, {3}, {0x8})}},
        {"stop trigger 0 in device-buffer FIFO memory routes nothing", "BRD-152", 0x9613,
         [](AoSettingsTest& t) { return t.V16(IOCTL2_AO_SET_STOP_TRIGGER, 0); }, 0, {Cmd(3, {34}, {0})}},
        {"edge 0 sets bits 4-5 to 0x20", "BRD-152", 0x9613, [](AoSettingsTest& t) { return t.V16(IOCTL2_AO_FUNC_324, 0); }, 0,
         {Cmd(0x3001, {3}), Cmd(0x3001, {3}, {0x20})}},
        {"user-buffer mode: the transfer-count comparator at 2 x 500 - 1", "BRD-152", 0x9613,
         [](AoSettingsTest& t) { return t.V16(IOCTL2_AO_SET_TRANSFER_MODE, 1); }, 0,
         {Cmd(0x7001, {1}, {0}), Cmd(3, {34}, {80}), Cmd(0x7010, {0}, {2}), Cmd(0x7011, {0, 999})}},
        {"event sampling times 9 on one channel of FIFO memory", "BRD-152", 0x9613,
         [](AoSettingsTest& t) { return t.V32(IOCTL2_AO_SET_EVENT_SAMPLING_TIMES, 9); }, 0,
         {Cmd(0x7010, {0}, {1}), Cmd(0x7011, {0, 10})}},
        {"attached data", "BRD-152", 0x9613, [](AoSettingsTest& t) { return t.V32(IOCTL2_AO_SET_ATTACHED_DATA, 0x3); }, 0,
         {Cmd(0x7015, {3})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new boot for each case keeps the settings of one from changing the commands of the
        // next, and leaves the log empty before the request is sent.
        const size_t i = OpenRow(c.row, c.deviceId);
        EXPECT_EQ(c.send(*this), c.status);
        EXPECT_EQ(Commands(i), c.commands);
    }
}

// The block value of mode 1 follows the channels, the clock type and the clock.
TEST_F(AoSettingsTest, TheComputedBlockValueFollowsChannelsAndClock)
{
    OpenRow("BRD-143", 0x9643);
    USHORT mode = 9;
    LONG value = 0;
    EXPECT_EQ(Blk(IOCTL2_AO_FUNC_354, 0, 0, &mode, &value), 0u);
    EXPECT_EQ(mode, 1);
    // One channel at the reset's 1,000 µs: 50 / 1000 rounds up to 1.
    EXPECT_EQ(value, 1) << "the reset's values";
    ASSERT_EQ(V16(IOCTL2_AO_SET_CHANNELS, 2), 0u);
    // The refused clock must not be kept. The next accepted one, 7 µs, is what the computed value
    // is checked against.
    ASSERT_EQ(Clk(IOCTL2_AO_SET_SAMPLING_CLOCK, AoClock(4, 0)), 23200u) << "below BRD-143's 6 µs";
    ASSERT_EQ(Clk(IOCTL2_AO_SET_SAMPLING_CLOCK, AoClock(7, 0)), 0u);
    // In mode 1 the value given is not used, so 0 is accepted here, although mode 0 refuses it
    // with 23882.
    EXPECT_EQ(Blk(IOCTL2_AO_FUNC_353, 1, 0), 0u);
    EXPECT_EQ(Blk(IOCTL2_AO_FUNC_354, 0, 0, &mode, &value), 0u);
    EXPECT_EQ(value, 8) << "ceil(50 / 7) x 1";
    ASSERT_EQ(Clk(IOCTL2_AO_SET_SAMPLING_CLOCK, AoClock(50, 0)), 0u);
    // No new block request is sent after the clock change: the answer follows the current clock by
    // itself, 50 / 50 = 1.
    EXPECT_EQ(Blk(IOCTL2_AO_FUNC_354, 0, 0, &mode, &value), 0u);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(V16(IOCTL2_AO_SET_CLOCK_TYPE, 1), 0u);
    EXPECT_EQ(Blk(IOCTL2_AO_FUNC_354, 0, 0, &mode, &value), 0u);
    EXPECT_EQ(value, 5) << "the external clock: the table's unit";
    // A fixed 77 is stored, then the clock type goes back to internal. Mode 1 would now give 1 for
    // 50 µs, so reading 77 shows that the computation is out of play.
    EXPECT_EQ(Blk(IOCTL2_AO_FUNC_353, 0, 77), 0u);
    ASSERT_EQ(V16(IOCTL2_AO_SET_CLOCK_TYPE, 0), 0u);
    EXPECT_EQ(Blk(IOCTL2_AO_FUNC_354, 0, 0, &mode, &value), 0u);
    EXPECT_EQ(value, 77) << "mode 0 keeps the value given";
}

TEST_F(AoSettingsTest, FourMicrosecondsOnTwoChannelsGiveABlockOfThirteen)
{
    // No row lets the clock below 6 µs; the stored clock is set as a run would leave it.
    const size_t i = OpenRow("BRD-143", 0x9643);
    ASSERT_EQ(V16(IOCTL2_AO_SET_CHANNELS, 2), 0u);
    Ext(i)->board.ao.aoSamplingClock = AoClock(4, 0);
    LONG value = 0;
    EXPECT_EQ(Blk(IOCTL2_AO_FUNC_353, 1, 0), 0u);
    EXPECT_EQ(Blk(IOCTL2_AO_FUNC_354, 0, 0, nullptr, &value), 0u);
    // 50 / 4 is 12.5 and rounds up to 13.
    EXPECT_EQ(value, 13);
    Ext(i)->board.ao.aoSamplingClock = 0;   // a board never reset
    EXPECT_EQ(Blk(IOCTL2_AO_FUNC_353, 1, 0), 0u) << "no division by a zero clock";
    EXPECT_EQ(Blk(IOCTL2_AO_FUNC_354, 0, 0, nullptr, &value), 0u);
    // A stored clock of 0 gives the full 50, the same as a clock of 1 µs would.
    EXPECT_EQ(value, 50);
}

// ---------------------------------------------------------------------------------------
// Ranges

TEST_F(AoSettingsTest, ARangeGoesToEveryChannelWithItsAdjustmentAndItsZero)
{
    // The zero is the code that stands for 0 V: the middle of the scale for a range with both
    // signs, which is 0x800 on 12 bits and 0x8000 on 16, and 0 for a unipolar range.
    struct Case {
        const char* row;
        USHORT deviceId;
        USHORT range;
        uint16_t zero;
    };
    const Case cases[] = {
        {"BRD-144", 0x9633, 1, 0x800},     // ±5 V on 12 bits
        {"BRD-152", 0x9613, 0, 0x8000},    // ±10 V on 16 bits
        {"BRD-143", 0x9643, 51, 0},        // unipolar
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const size_t i = OpenRow(c.row, c.deviceId);
        USHORT code = 0;
        // The caller's range key is not what the board sees. The row's pairs turn key 1 into code
        // 2, key 0 into code 0 and key 51 into code 3, and the command values below are built from
        // that code.
        ASSERT_TRUE(ao2::BoardCodeOf(*Ext(i)->board.model->aoRow, c.range, &code));
        Block(i, [code](hw::CommandBlock& b) {
            // Channel 1 alone gets a calibration word, so a driver that mixed up the channels
            // would show. Its low byte 0x40 and high byte 0x7F have to appear as two separate
            // writes for channel 1, while channel 0 gets zeros.
            b.Ao().SetCalibrationWord(0x8000 | (1 << 5) | (code << 1), 0x7F40);   // channel 1, current bank
            return 0;
        });
        // The sizes are kept so that the zero can be shown to go out exactly once per channel, not
        // merely to be the last value.
        const std::vector<uint16_t> before0 = Outputs(i, 0), before1 = Outputs(i, 1);
        EXPECT_EQ(Cr(IOCTL2_AO_SET_RANGE, 0, c.range), 0u);
        const ULONG r0 = 0x8000 | (0x10 << 5) | (code << 1), r1 = 0x8000 | (0x11 << 5) | (code << 1);
        // The request names channel 0, but both channels are written, between 0x2012 with 0 and
        // 0x2012 with 1, after which the output is on. For BRD-144 with code 2 the calibration
        // addresses are 0x8204 and 0x8224, and channel 1's bytes go to 0x24 and 0x25. The order is
        // part of the check.
        EXPECT_EQ(Commands(i), (std::vector<Transaction>{
                                   Cmd(0x2012, {0}),
                                   Cmd(0x2021, {r0}), Cmd(0x2021, {r0}), Cmd(0x2020, {ULONG(code << 1)}, {0}),
                                   Cmd(0x2020, {ULONG(code << 1) | 1}, {0}), Cmd(0x2009, {0}, {code}),
                                   Cmd(0x2021, {r1}), Cmd(0x2021, {r1}), Cmd(0x2020, {0x20 | ULONG(code << 1)}, {0x40}),
                                   Cmd(0x2020, {0x21 | ULONG(code << 1)}, {0x7F}), Cmd(0x2009, {1}, {code}),
                                   Cmd(0x2012, {1})}));
        EXPECT_EQ(Outputs(i, 0).size(), before0.size() + 1);
        EXPECT_EQ(Outputs(i, 0).back(), c.zero);
        EXPECT_EQ(Outputs(i, 1).size(), before1.size() + 1);
        EXPECT_EQ(Outputs(i, 1).back(), c.zero);
        EXPECT_TRUE(Block(i, [](hw::CommandBlock& b) { return b.Ao().OutputOn(); }));
    }
}

TEST_F(AoSettingsTest, ABoardCodeOutsideThePairsReadsBackAs23110)
{
    const size_t i = OpenRow("BRD-152", 0x9613);
    Block(i, [](hw::CommandBlock& b) {
        // The code is put on the board behind the driver's back. The get reads the board's code
        // and looks for its key in the pairs; the codes there end at 6, so 9 has no key to answer
        // with.
        b.Ao().SetRange(1, 9);
        return 0;
    });
    EXPECT_EQ(Cr(IOCTL2_AO_GET_RANGE, 1, 0), 23110u);
    // Channel 2 does not exist, so the channel check answers before a code is looked up.
    EXPECT_EQ(Cr(IOCTL2_AO_GET_RANGE, 2, 0), 23100u);
}

// ---------------------------------------------------------------------------------------
// Reset

// A reset ends whatever was set: the start values come back, every channel has the reset
// range and its zero, and the unit still outputs.
TEST_F(AoSettingsTest, AResetBringsBackTheStartValuesAndTheUnitStillOutputs)
{
    const size_t i = OpenRow("BRD-151", 0x9623);
    // The settings from here to the reset differ from the start values, so that a value the reset
    // forgot shows in the gets below.
    ASSERT_EQ(V16(IOCTL2_AO_SET_CHANNELS, 2), 0u);
    ASSERT_EQ(V16(IOCTL2_AO_SET_MEMORY_TYPE, 1), 0u);
    ASSERT_EQ(V16(IOCTL2_AO_SET_TRANSFER_MODE, 1), 0u);
    ASSERT_EQ(Clk(IOCTL2_AO_SET_SAMPLING_CLOCK, AoClock(20, 0)), 0u);
    ASSERT_EQ(V16(IOCTL2_AO_SET_START_TRIGGER, 1), 0u);
    ASSERT_EQ(V32(IOCTL2_AO_SET_EVENT, 0x10), 0u);
    ASSERT_EQ(Cr(IOCTL2_AO_SET_RANGE_ALL, 0, 0), 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{9}).status, 0u);
    // The outputs start at 9, and 9 is sent in as well where the expected answer is 0, so a get
    // that writes nothing cannot pass.
    USHORT u = 9;
    LONG l = 9;
    ULONGLONG c = 0;
    EXPECT_EQ(V16(IOCTL2_AO_GET_CHANNELS, 0, &u), 0u);
    // The get reads the count from the board, which still has 2, while the driver's own count on
    // the next line is back at 1. Tests that need two channels after a reset therefore set them
    // again.
    EXPECT_EQ(u, 2) << "the board keeps its channel count; the driver starts from one";
    EXPECT_EQ(Ext(i)->board.ao.aoChannelCount, 1);
    EXPECT_EQ(Clk(IOCTL2_AO_GET_SAMPLING_CLOCK, 0, &c), 0u);
    EXPECT_EQ(c, AoClock(1000, 0));
    EXPECT_EQ(V16(IOCTL2_AO_GET_START_TRIGGER, 9, &u), 0u);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(V32(IOCTL2_AO_GET_EVENT, 9, &l), 0u);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(V32(IOCTL2_AO_GET_EVENT_SAMPLING_TIMES, 9, &l), 0u);
    EXPECT_EQ(l, 500);
    // The memory type is checked through its effect: the repeat request is refused in FIFO memory,
    // so this status shows that the ring setting is gone.
    EXPECT_EQ(V32(IOCTL2_AO_GET_REPEAT_TIMES, 9), 23161u) << "FIFO memory again";
    for (USHORT channel = 0; channel < 2; ++channel) {
        EXPECT_EQ(Cr(IOCTL2_AO_GET_RANGE, channel, 9, &u), 0u);
        EXPECT_EQ(u, 53);
        EXPECT_EQ(Outputs(i, channel).back(), 0) << "the zero of the unipolar reset range";
    }
    // A single output on channel 1 after the reset shows that the unit was left working, not just
    // with the right numbers stored.
    EXPECT_EQ(At(0).Send(IOCTL2_AO_SINGLE, AO_SINGLE_REQUEST2{1, 0, 0x1234, 9}).status, 0u);
    EXPECT_EQ(Outputs(i, 1).back(), 0x1234);
}

}  // namespace
