// The counter module of model 38 through the host: binding at open, its settings and register
// traffic, the event slots with the interrupt service and the DPC on virtual time, the row
// query's result address, and the digital-input step of the dispatch.
#include "CounterTimerFixture.h"

#include "CounterModule.h"
#include "CounterModuleBoard.h"
#include "Interrupt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace devreq_test {
namespace {

// Laid out as the driver reads it: eight channel words, the count at byte 16, the status at byte
// 20, 24 bytes in all. The status can be read back only while these offsets hold, so a field added
// or widened here breaks the start and stop requests.
struct ListBlock {
    USHORT channel[8];
    USHORT count;
    USHORT reserved;
    ULONG status;
};
// Value i belongs to channel[i], so values follow the order of the list and not the channel
// numbers. The eight values fill bytes 20 to 51, which puts the status at 52 and the size at 56.
struct ValuedListBlock {
    USHORT channel[8];
    USHORT count;
    USHORT reserved;
    ULONG value[8];
    ULONG status;
};
// One shape for several requests of 8 bytes: the word after the channel carries a setting in or a
// result out, and the status sits at byte 4.
struct WordBlock {
    USHORT channel;
    USHORT value;
    ULONG status;
};
struct ChannelValueBlock {
    USHORT channel;
    USHORT reserved;
    ULONG value;
    ULONG status;
};
// The process id at byte 8 picks the slot the notification is set in, and start is 1 to turn it on
// and 0 to turn it off. The status sits at byte 16.
struct CountUpBlock {
    USHORT channel;
    USHORT compareRegister;
    ULONG compareValue;
    ULONG processId;
    USHORT start;
    USHORT reserved;
    ULONG status;
};
struct TimerBlock {
    ULONG interval;
    ULONG processId;
    USHORT start;
    USHORT reserved;
    ULONG status;
};
struct MatchEventBlock {
    USHORT channel;
    USHORT compareRegister;
    ULONG type;
    ULONG status;
};
struct OutputEventBlock {
    USHORT channel;
    USHORT logic;
    ULONG events;
    USHORT width;
    USHORT reserved;
    ULONG status;
};
struct WaitBlock {
    ULONG processId;
    ULONG status;
};
#pragma pack(push, 4)
// The name takes 100 bytes and the two words after it 4, so the result address lands at 104 and
// the status at 128. With packing at 4 the compiler adds no tail padding, and reserved2 is what
// brings the size to 136.
struct QueryBlock64 {
    WCHAR name[50];
    USHORT selector;
    USHORT reserved;
    ULONG64 result;
    ULONG64 unused[2];
    ULONG status;
    ULONG reserved2;
};
// The 32-bit form narrows the address and the two unused fields to 4 bytes, which moves the status
// from 128 to 116 and the size from 136 to 120.
struct QueryBlock32 {
    WCHAR name[50];
    USHORT selector;
    USHORT reserved;
    ULONG result;
    ULONG unused[2];
    ULONG status;
};
#pragma pack(pop)
// The tail of the fetch block adds up: six 16-bit counts from 163844 take 12 bytes and end at the
// process id at 163856, then the status at 163860 closes the block at 163864.
constexpr ULONG kFetchBytes = 163864;
constexpr ULONG kFetchCounts = 163844;   // timer, match, error A, B, C, carry/borrow
constexpr ULONG kFetchProcess = 163856;
constexpr ULONG kFetchStatus = 163860;
// The register offsets in the log checks (66, 72, 76, 80 and 84) count from this base.
constexpr ULONG kPort = kFirstBase;

class CounterModuleTest : public CounterTimerRequestTest {
protected:
    // The log is switched on after the base fixture has set up. It then also records what Start
    // and the opens do, so a test that checks traffic calls Log() first to drop those entries.
    void SetUp() override
    {
        CounterTimerRequestTest::SetUp();
        hw::IoSpace::Instance().EnableLog(true);
    }
    // The I/O space is one instance shared by the tests, so recording stops and the entries left
    // over are drained here. Otherwise they would turn up in the next test's log.
    void TearDown() override
    {
        hw::IoSpace::Instance().EnableLog(false);
        Log();
        CounterTimerRequestTest::TearDown();
    }
    // The cast to a reference throws std::bad_cast when the model behind the host is another
    // board, so tests on another model must stay away from this helper.
    hw::CounterModuleBoard& Module() { return dynamic_cast<hw::CounterModuleBoard&>(Model()); }

    // Serves start and stop alike, the code telling which. Channels go into the block in the order
    // given, which the driver keeps when it writes the registers. The list must not exceed the
    // block's eight entries.
    ULONG StartList(ULONG code, std::initializer_list<USHORT> channels, Client* c = nullptr)
    {
        ListBlock b{};
        for (USHORT ch : channels) b.channel[b.count++] = ch;
        return Send(code, b, c).status;
    }
    // The id defaults to the sender's own, and a nonzero one lets a client name another process.
    // The status goes in as 0xFFFF, so a reply that leaves it unwritten cannot pass for success.
    ULONG CountUp(USHORT channel, ULONG value, USHORT start, Client* c = nullptr, ULONG id = 0)
    {
        Client& who = c ? *c : a_;
        return Send(IOCTL_CNTM_FUNC_14, CountUpBlock{channel, 0, value, id ? id : who.Id(), start, 0, 0xFFFF}, c).status;
    }
    ULONG Timer(ULONG interval, USHORT start, Client* c = nullptr)
    {
        Client& who = c ? *c : a_;
        return Send(IOCTL_CNTM_FUNC_15, TimerBlock{interval, who.Id(), start, 0, 0xFFFF}, c).status;
    }
    // The fetch reply of a process (id: the block's process id, the sender's by default).
    std::vector<UCHAR> Fetch(Client& c, ULONG id = 0, UCHAR fill = 0)
    {
        // The fill shows afterwards which bytes the driver wrote: one still holding it was left
        // alone. The process id goes in after the fill, which would otherwise overwrite it. Input
        // and output are the same buffer.
        auto* block = static_cast<UCHAR*>(c.App().Alloc(kFetchBytes));
        std::memset(block, fill, kFetchBytes);
        const ULONG pid = id ? id : c.Id();
        std::memcpy(block + kFetchProcess, &pid, 4);
        EXPECT_EQ(c.App().Control(c.Handle(), IOCTL_CNTM_FETCH_NOTIFY, block, kFetchBytes, block, kFetchBytes),
                  STATUS_SUCCESS);
        return {block, block + kFetchBytes};
    }
    // Copying the bytes out reads a field at whatever offset, without asking for alignment or
    // casting the byte buffer to another type.
    static ULONG U32(const std::vector<UCHAR>& r, ULONG at)
    {
        ULONG v;
        std::memcpy(&v, r.data() + at, 4);
        return v;
    }
    static USHORT U16(const std::vector<UCHAR>& r, ULONG at)
    {
        USHORT v;
        std::memcpy(&v, r.data() + at, 2);
        return v;
    }
    // The block comes from the client's own memory and not from this function's stack, because the
    // request can stay pending long after the function has returned.
    std::unique_ptr<kernel::Overlapped> Wait(Client& c, ULONG id = 0)
    {
        auto* block = static_cast<WaitBlock*>(c.App().Alloc(sizeof(WaitBlock)));
        *block = {id ? id : c.Id(), 0xFFFF};
        return c.App().ControlAsync(c.Handle(), IOCTL_CNTM_WAIT_NOTIFY, block, sizeof *block, block, sizeof *block);
    }
    // Index-register writes of the log, as (index, value) pairs in order.
    static std::vector<std::pair<ULONG, ULONG>> IndexWrites(const std::vector<hw::Access>& log)
    {
        // The module's registers are reached in two steps: the index goes to offset 72, then the
        // data to 76. The loop remembers the last index, so writing 9 to 72 and then a value to 76
        // gives the pair (9, value). Reads are skipped.
        std::vector<std::pair<ULONG, ULONG>> writes;
        ULONG index = 0;
        for (const hw::Access& a : log) {
            if (a.kind != hw::Access::Kind::Write) continue;
            if (a.port == kPort + 72) index = a.value;
            if (a.port == kPort + 76) writes.emplace_back(index, a.value);
        }
        return writes;
    }
    // The first member of each pair is the position in the whole log, so writes to different ports
    // can be put in order by comparing positions.
    static std::vector<std::pair<size_t, ULONG>> PortWrites(const std::vector<hw::Access>& log, ULONG offset)
    {
        std::vector<std::pair<size_t, ULONG>> writes;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].kind == hw::Access::Kind::Write && log[i].port == kPort + offset) writes.emplace_back(i, log[i].value);
        }
        return writes;
    }
};

// ---- binding ----------------------------------------------------------------------------
TEST_F(CounterModuleTest, BindsAtOpenAlsoOnAnotherRevisionAndAfterTheModelInformationRequest)
{
    // Boot is used in place of Start because the revision and the model text must be changed
    // before the first open, which is when the module binds to its row.
    Boot(kModel38, {.interrupt = false});
    Ext()->initError = DEVERR_NONE;
    Ext()->cntmRevision = 5;   // the row's revision is 0: the row binds as the fallback
    // The model text is the description after its first blank: the row names its first word.
    std::memcpy(Ext()->modelName, u"BRD-138 Counter Board", sizeof(u"BRD-138 Counter Board"));
    ASSERT_EQ(a_.Connect(), STATUS_SUCCESS);
    a_.ModelInfo();            // makes the board object before any open
    ASSERT_EQ(a_.Open(), APIERR_SUCCESS);
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_7, WordBlock{1, 0, 0xFFFF}).status, APIERR_SUCCESS);
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_7, WordBlock{1, 0, 0xFFFF}).value, 1u);
    struct Name {
        WCHAR name[50];
        ULONG status;
    };
    const Name name = Send(IOCTL_CNTM_FUNC_30, Name{{}, 0xABCD});
    EXPECT_EQ(std::u16string(name.name), u"BRD-138");
}

TEST_F(CounterModuleTest, AnotherModelRefusesEveryOperationAsUnbound)
{
    Start(kModel10);
    // Drops the traffic of the start and the open, so the check at the end covers just the refused
    // requests.
    Log();
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_7, WordBlock{0, 0, 0xFFFF}).status, APIERR_NOT_SUPPORTED);
    EXPECT_EQ(StartList(IOCTL_CNTM_FUNC_9, {0}), APIERR_NOT_SUPPORTED);
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_23, ChannelValueBlock{0, 0, 5, 0xFFFF}).status, APIERR_NOT_SUPPORTED);
    // The fetch looks for the sender's slot and finds none, so its status is the process-table
    // error and not the one the other requests get.
    const auto reply = Fetch(a_);
    EXPECT_EQ(U32(reply, kFetchStatus), APIERR_PROCESS_TABLE) << "no slot on a device without the module";
    EXPECT_TRUE(Log().empty()) << "no port touched";
}

TEST_F(CounterModuleTest, AFailedBindingAnswersTheModuleErrorUntilAModuleReset)
{
    Boot(kModel38, {.interrupt = false});
    Ext()->initError = DEVERR_NONE;
    // The text begins with the row's name, BRD-138, but its first word is longer. Comparing just
    // the leading characters would bind the wrong row, so this pins down that the whole word must
    // match.
    std::memcpy(Ext()->modelName, u"BRD-1380 Board", sizeof(u"BRD-1380 Board"));   // names no row
    ASSERT_EQ(a_.Connect(), STATUS_SUCCESS);
    // The open succeeds although the binding failed. The failure is kept in cntmError and comes
    // back from the module's own requests, leaving the rest of the board usable.
    ASSERT_EQ(a_.Open(), APIERR_SUCCESS);
    EXPECT_EQ(Ext()->cntmError, APIERR_NOT_SUPPORTED);
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_29, WordBlock{0, 0, 0xFFFF}).status, APIERR_NOT_SUPPORTED);
    // The reset clears the stored error but does not try the binding again. The request after it
    // gets the same status as before, now because no row is bound.
    EXPECT_EQ(a_.Reset(), APIERR_SUCCESS);
    EXPECT_EQ(Ext()->cntmError, 0u);
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_29, WordBlock{0, 0, 0xFFFF}).status, APIERR_NOT_SUPPORTED) << "still unbound";
}

// ---- settings -----------------------------------------------------------------------------
TEST_F(CounterModuleTest, ChannelSettingsAreCheckedInTheirOrder)
{
    Start(kModel38);
    struct Case {
        const char* what;
        std::array<USHORT, 9> config;
        ULONG status;
    };
    // Words count from 0. Words 4 to 6 are judged together: 0, 0, 1 is refused while 0, 0, 0 and
    // 1, 0, 0 pass. Word 7 runs up to 15, and -1 arrives as 0xFFFF, so it falls out at the upper
    // limit.
    const Case cases[] = {
        {"words 4-6 of 0, 0, 1", {1, 1, 1, 1, 0, 0, 1, 0, 0}, CNTM_STATUS_VALUE},
        {"words 4-6 of 0, 0, 0", {1, 1, 1, 1, 0, 0, 0, 0, 0}, 0},
        {"word 2 of 0", {1, 1, 0, 1, 1, 0, 0, 0, 0}, CNTM_STATUS_VALUE},
        {"word 2 of 2", {1, 1, 2, 1, 1, 0, 0, 0, 0}, CNTM_STATUS_VALUE},
        {"word 7 of 16", {1, 1, 1, 1, 1, 0, 0, 16, 0}, CNTM_STATUS_VALUE},
        {"word 7 of -1", {1, 1, 1, 1, 1, 0, 0, 0xFFFF, 0}, CNTM_STATUS_VALUE},
        {"word 7 of 15", {1, 1, 1, 1, 1, 0, 0, 15, 0}, 0},
    };
    for (const Case& c : cases) {
        CNTM_CONFIG_BLOCK b{};
        b.channel = 0;
        std::copy(c.config.begin(), c.config.end(), b.config);
        b.status = 0xFFFF;
        EXPECT_EQ(Send(IOCTL_CNTM_FUNC_4, b).status, c.status) << c.what;
    }
    // The zeroed settings are themselves invalid, since word 2 of 0 was refused above. Getting the
    // channel status here shows that the channel is checked before the settings.
    CNTM_CONFIG_BLOCK bad{};
    bad.channel = 2;
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_4, bad).status, CNTM_STATUS_CHANNEL);

    struct Output {
        ULONG events;
        USHORT width;
        ULONG status;
    };
    // The order matters: the accepted request stands last, and the register check after the loop
    // reads what it left. A width without an event is refused, and with event 1 a width of 4
    // passes while 5 does not.
    for (const Output& o : {Output{0x20, 0, CNTM_STATUS_EVENT}, Output{0, 1, CNTM_STATUS_WIDTH},
                            Output{1, 5, CNTM_STATUS_WIDTH}, Output{1, 4, 0}}) {
        EXPECT_EQ(Send(IOCTL_CNTM_FUNC_20, OutputEventBlock{1, 0, o.events, o.width, 0, 0xFFFF}).status, o.status)
            << o.events << " width " << o.width;
    }
    EXPECT_EQ(Module().ModuleRegister(41), 0x81u);
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_20, OutputEventBlock{1, 1, 1, 0, 0, 0xFFFF}).status, CNTM_STATUS_LOGIC);

    struct InputEventBlock {
        USHORT channel;
        USHORT reserved;
        ULONG type;
        USHORT a, b;
        ULONG status;
    };
    // Selections 3 and 3 are refused together, while 3 and 1 pass below, so the limit is on both
    // being above 2 and not on either one alone.
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_21, InputEventBlock{0, 0, 1, 3, 3, 0xFFFF}).status, CNTM_STATUS_SELECTION);
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_21, InputEventBlock{0, 0, 4, 0, 0, 0xFFFF}).status, CNTM_STATUS_EVENT);
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_21, InputEventBlock{0, 0, 1, 3, 1, 0xFFFF}).status, 0u) << "one selection above 2";
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_18, WordBlock{0, 1, 0xFFFF}).status, APIERR_NOT_SUPPORTED) << "no switch";
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_8, WordBlock{0, 1, 0xFFFF}).status, APIERR_NOT_SUPPORTED) << "no filter";
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_5, WordBlock{0, 2, 0xFFFF}).status, CNTM_STATUS_VALUE) << "flag above 1";
}

// ---- register traffic -------------------------------------------------------------------
TEST_F(CounterModuleTest, StartStopPresetCountAndTimerTraffic)
{
    Start(kModel38);
    Log();
    // The list names channel 1 first on purpose. Command registers are 8 plus the channel, so the
    // writes must come as 9 and then 8; a driver that went by channel number would give 8, 9.
    ASSERT_EQ(StartList(IOCTL_CNTM_FUNC_9, {1, 0}), 0u);
    auto log = Log();
    const auto commands = IndexWrites(log);
    std::vector<ULONG> order;
    for (auto [index, value] : commands) {
        if (index == 8 || index == 9) order.push_back(index);
    }
    EXPECT_EQ(order, (std::vector<ULONG>{9, 8}));
    EXPECT_EQ(Module().RunMask(), 3u);
    // Offset 80 takes the interrupt mask, where a set bit turns a source off. The start writes it
    // twice, once to close carry/borrow and once to put the shadow's value back.
    const auto masks = PortWrites(log, 80);
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_NE(masks[0].second & (1u << 26), 0u) << "carry/borrow masked while the channels start";
    EXPECT_EQ(masks[1].second, Ext()->cntmContext.intMask) << "then the mask as the shadow holds it";
    EXPECT_TRUE(std::find(commands.begin(), commands.end(), std::pair<ULONG, ULONG>{0x3A, 0xFFFFFFFF}) != commands.end());
    const auto acks = PortWrites(log, 84);
    ASSERT_EQ(acks.size(), 1u);
    // 0x4000000 is bit 26, the same carry/borrow bit that the first mask write closed.
    EXPECT_EQ(acks[0].second, 0x4000000u);
    // The acknowledge must fall between the two mask writes. Done before the first, it could miss
    // an event raised by the start; done after the second, that event would already have reached
    // the interrupt line.
    EXPECT_LT(masks[0].first, acks[0].first);
    EXPECT_LT(acks[0].first, masks[1].first);

    // The stop writes the command words without bits 28-31.
    Send(IOCTL_CNTM_FUNC_21, std::array<ULONG, 4>{0, 1, 0x00010001, 0xFFFF});   // type 1, selections 1 and 1
    // The input event set just before is what puts bits into 28-31 of the start command. Without
    // it the stop check below would pass with nothing to clear.
    ASSERT_EQ(StartList(IOCTL_CNTM_FUNC_9, {0}), 0u);
    EXPECT_NE(Module().ModuleRegister(8) & 0xF0000000, 0u);
    ASSERT_EQ(StartList(IOCTL_CNTM_FUNC_10, {0}), 0u);
    EXPECT_EQ(Module().ModuleRegister(8) & 0xF0000000, 0u);
    // Both channels were running, mask 3; stopping channel 0 takes out bit 0 and leaves 2.
    EXPECT_EQ(Module().RunMask(), 2u);

    // A preset load leaves the preset register as the preset-register request set it.
    ASSERT_EQ(Send(IOCTL_CNTM_FUNC_23, ChannelValueBlock{0, 0, 7, 0xFFFF}).status, 0u);
    // The load uses 100 and the preset register holds 7, so the two checks below can tell the
    // count from the register.
    ValuedListBlock preset{};
    preset.channel[0] = 0;
    preset.count = 1;
    preset.value[0] = 100;
    ASSERT_EQ(Send(IOCTL_CNTM_FUNC_11, preset).status, 0u);
    EXPECT_EQ(Module().Count(0), 100u);
    EXPECT_EQ(Module().ModuleRegister(16), 7u);

    // Counts: latched by their bits, selected by their numbers; an empty list latches nothing.
    Module().SetCount(1, 1234);
    // The channels are listed as 1, 0, so the first value must be channel 1's 1234 and the second
    // the 100 that the preset loaded into channel 0. Values in channel order would come back
    // swapped.
    ValuedListBlock counts{};
    counts.channel[0] = 1;
    counts.channel[1] = 0;
    counts.count = 2;
    const ValuedListBlock read = Send(IOCTL_CNTM_FUNC_12, counts);
    EXPECT_EQ(read.status, 0u);
    EXPECT_EQ(read.value[0], 1234u);
    EXPECT_EQ(read.value[1], 100u);
    Log();
    ValuedListBlock empty{};
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_12, empty).status, 0u);
    // The expected pair is log position 0 and value 0: the latch write is the request's first port
    // access, and it carries no channel bit.
    EXPECT_EQ(PortWrites(Log(), 66), (std::vector<std::pair<size_t, ULONG>>{{0, 0}}));
    // The limit comes from the board's two channels and not from the block's eight entries, so a
    // count of 3 is refused although it fits the block.
    counts.count = 3;
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_12, counts).status, CNTM_STATUS_LIST_COUNT);
    counts.count = 1;
    counts.channel[0] = 2;
    EXPECT_EQ(Send(IOCTL_CNTM_FUNC_12, counts).status, CNTM_STATUS_CHANNEL);

    // The timer: interval x 10 in the register's 16 bits; a longer one would run far shorter.
    Client& me = a_;
    (void)me;
        // 1000 x 10 is 10000, which goes into the low 16 bits beside the 0x10000 bit. The longest
        // interval that fits is 6553, giving 65530. 6554 gives 65540, which would wrap to 4, and
        // 65536 would leave 0 in the low bits.
        EXPECT_EQ(Timer(1000, 1), 0u);
    EXPECT_EQ(Module().ModuleRegister(7), 0x10000u + 10000u);
    EXPECT_EQ(Timer(6554, 1), CNTM_STATUS_INTERVAL);
    EXPECT_EQ(Module().ModuleRegister(7), 0x10000u + 10000u) << "the refused interval changes nothing";
    EXPECT_EQ(Timer(65536, 1), CNTM_STATUS_INTERVAL);
}

// ---- events end to end ----------------------------------------------------------------------
class CounterModuleEventTest : public CounterModuleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CounterModuleEventTest, AMatchCompletesTheWaitAndTheFetchGivesItOnce)
{
    StartWithLine(kModel38);
    Client caller(GetParam());
    ASSERT_EQ(caller.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(caller.Open(), APIERR_SUCCESS);
    ASSERT_EQ(Send(IOCTL_CNTM_FUNC_22, MatchEventBlock{0, 0, 1, 0xFFFF}, &caller).status, 0u);
    ASSERT_EQ(CountUp(0, 5, 1, &caller), 0u);
    ASSERT_EQ(StartList(IOCTL_CNTM_FUNC_9, {0, 1}, &caller), 0u);
    // The wait is issued before the match, so it is kept pending, and the five pulses then have to
    // complete it through the interrupt and the DPC.
    auto wait = Wait(caller);
    ASSERT_FALSE(wait->IsComplete());
    Module().PulseCounter(0, 5);
    Tick(0);
    ASSERT_TRUE(wait->Wait(10000));
    EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
    // The wait brings no data back, just its completion. The events themselves stay queued until
    // the process fetches them.
    EXPECT_EQ(wait->Information(), 0u);

    // The caller's buffer comes filled: every byte the reply does not use comes back zero (the
    // other channels and compare values of the entry, the entries past the counts, the process).
    auto reply = Fetch(caller, 0, 0xEE);
    EXPECT_EQ(U32(reply, kFetchStatus), 0u);
    EXPECT_EQ(U16(reply, 0), 2u);
    EXPECT_EQ(U16(reply, 2), 2u);
    EXPECT_EQ(U32(reply, 4), 5u) << "entry 0, compare 0, channel 0: the compare value";
    EXPECT_EQ(U32(reply, 4 + 4), 0u) << "channel 1 holds 0";
    EXPECT_EQ(U16(reply, 65540), 1u) << "match kind 1";
    EXPECT_EQ(U16(reply, kFetchCounts + 2), 1u) << "one match entry";
    EXPECT_EQ(U32(reply, kFetchProcess), 0u);
    // Clears the five fields already checked, so the whole reply can then be compared with zero. A
    // byte still holding the 0xEE fill, or stale data from the driver, would lower the count of
    // zeros.
    for (const ULONG at : {0u, 2u, 4u, 65540u, kFetchCounts + 2}) reply[at] = 0;
    EXPECT_EQ(std::count(reply.begin(), reply.end(), 0), std::ptrdiff_t(reply.size()));
    // The first fetch emptied the queue, so this one must show six counts of 0 and no trace of the
    // old compare value in entry 0.
    const auto again = Fetch(caller, 0, 0xEE);
    for (ULONG at = 0; at < 12; at += 2) EXPECT_EQ(U16(again, kFetchCounts + at), 0u);
    EXPECT_EQ(U32(again, 4), 0u);

    // With events queued, a wait completes at once.
    Module().PulseCounter(0, 0xFFFFFFFFll + 1);   // round to the compare value again
    // Those 0x100000000 pulses take a 32-bit count from 5 all the way round to 5 again. The tick
    // lets the event be queued before the wait is issued, which is the case under test.
    Tick(0);
    auto now = Wait(caller);
    ASSERT_TRUE(now->Wait(10000));
    EXPECT_EQ(now->Information(), 0u);
    caller.Disconnect();
}
INSTANTIATE_TEST_SUITE_P(Callers, CounterModuleEventTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Caller32" : "Caller64"; });

TEST_F(CounterModuleTest, StoppingAMatchMasksItOnlyWhenNoOtherSlotWantsIt)
{
    StartWithLine(kModel38);
    Client b;
    ASSERT_EQ(b.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(b.Open(), APIERR_SUCCESS);
    // Match bits of compare 0 start at bit 8, so channel 1 has bit 9. A set bit in the board's
    // mask means the event is off.
    const ULONG bit = 1u << (1 + 8);
    ASSERT_EQ(CountUp(1, 9, 1), 0u);
    ASSERT_EQ(CountUp(1, 9, 1, &b), 0u);
    EXPECT_EQ(Module().ModuleIntMask() & bit, 0u);
    ASSERT_EQ(CountUp(1, 9, 0), 0u);
    EXPECT_EQ(Module().ModuleIntMask() & bit, 0u) << "b still wants it";
    // Slot 0 belongs to a, which opened first. Its own mask has channel 1 off again at once,
    // although the board's mask stays open for b.
    EXPECT_NE(Ext()->cntmSlots[0].notifyMask & 2u, 0u);
    ASSERT_EQ(CountUp(1, 9, 0, &b), 0u);
    EXPECT_NE(Module().ModuleIntMask() & bit, 0u);

    // The timer: a second process restarts it, the last one stops it.
    ASSERT_EQ(Timer(10, 1), 0u);
    ASSERT_EQ(Timer(20, 1, &b), 0u);
    // Both processes share the one timer, and the last start sets its interval: 20 x 10 is 200, in
    // place of the 100 that a asked for.
    EXPECT_EQ(Module().ModuleRegister(7), 0x10000u + 200u);
    // A stop goes through with an interval of 0. The register keeps running at 200 until b stops
    // as well, and then falls to 0 with bit 27 masked.
    ASSERT_EQ(Timer(0, 0), 0u);
    EXPECT_EQ(Module().ModuleRegister(7), 0x10000u + 200u);
    ASSERT_EQ(Timer(0, 0, &b), 0u);
    EXPECT_EQ(Module().ModuleRegister(7), 0u);
    EXPECT_NE(Module().ModuleIntMask() & (1u << 27), 0u);
    b.Disconnect();
}

TEST_F(CounterModuleTest, TimerEventsReachEverySlotThatWantsThem)
{
    StartWithLine(kModel38);
    ASSERT_EQ(Timer(1, 1), 0u);   // 10 units of 10 us: one event per 100 us
    auto wait = Wait(a_);
    Tick(100);
    ASSERT_TRUE(wait->Wait(10000));
    const auto reply = Fetch(a_);
    EXPECT_GE(U16(reply, kFetchCounts), 1u);

    // The count of timer events stops at its top rather than start again from 0.
    Ext()->cntmSlots[0].timerCount = 0xFFFF;
    // One more period passes with the 16-bit count already at 0xFFFF. A plain increment would
    // bring it to 0, and the process would seem to have had no timer events.
    Tick(100);
    EXPECT_EQ(U16(Fetch(a_), kFetchCounts), 0xFFFFu);
    ASSERT_EQ(Timer(0, 0), 0u);
}

// A board that lost power has its interrupts off until a reset: the module is masked with them
// at the power-down, and nothing sets it going before the reset, or its events would hold the
// line with nobody claiming them.
TEST_F(CounterModuleTest, AfterAPowerLossTheModuleAnswersThePowerStateUntilAReset)
{
    StartWithLine(kModel38);
    ASSERT_EQ(Timer(1, 1), 0u);
    ASSERT_NE(Module().ModuleIntMask(), 0xFFFFFFFFu) << "the timer's event is unmasked";
    ASSERT_EQ(host_->Suspend(0), STATUS_SUCCESS);
    EXPECT_EQ(Module().ModuleIntMask(), 0xFFFFFFFFu) << "masked with the board's other interrupts";
    ASSERT_EQ(host_->Resume(0), STATUS_SUCCESS);
    // Power is back after the resume, but the request is still refused before it touches the
    // module. The mask check that follows shows that the refusal came first.
    EXPECT_EQ(Timer(1, 1), DEVERR_POWERED_DOWN);
    EXPECT_EQ(Module().ModuleIntMask(), 0xFFFFFFFFu) << "nothing set going";
    ASSERT_EQ(a_.Reset(), APIERR_SUCCESS);
    EXPECT_EQ(Timer(1, 1), 0u) << "a reset sets the board up again";
    EXPECT_NE(Module().ModuleIntMask(), 0xFFFFFFFFu);
    ASSERT_EQ(Timer(0, 0), 0u);
}

// After the power loss the board's interrupts stay off until a reset: a process closing then
// stops what only it wanted, and that must not open at the board what the suspend masked (the
// timer's event of another process, left running, held the line with nobody claiming).
TEST_F(CounterModuleTest, AProcessClosingAfterAPowerLossOpensNoModuleInterrupt)
{
    StartWithLine(kModel38);
    ASSERT_EQ(Timer(1, 1), 0u);
    Client b;
    ASSERT_EQ(b.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(b.Open(), APIERR_SUCCESS);
    ASSERT_EQ(CountUp(1, 5, 1, &b), 0u);
    ASSERT_EQ(host_->Suspend(0), STATUS_SUCCESS);
    ASSERT_EQ(host_->Resume(0), STATUS_SUCCESS);
    ASSERT_EQ(b.Close(), APIERR_SUCCESS);
    // Dropping b's match makes the driver work on the mask while a's timer is still wanted. Bit 27
    // in particular must stay set here, along with b's bit 9.
    EXPECT_EQ(Module().ModuleIntMask(), 0xFFFFFFFFu);
    b.Disconnect();
    ASSERT_EQ(a_.Reset(), APIERR_SUCCESS);
    EXPECT_EQ(Timer(1, 1), 0u) << "a reset sets the board up again";
    EXPECT_NE(Module().ModuleIntMask(), 0xFFFFFFFFu);
    ASSERT_EQ(Timer(0, 0), 0u);
}

// ---- slots ----------------------------------------------------------------------------------
TEST_F(CounterModuleTest, ABlockNamingAnotherProcessHasNoSlot)
{
    StartWithLine(kModel38);
    Client b;
    ASSERT_EQ(b.Connect(), STATUS_SUCCESS);
    EXPECT_EQ(CountUp(0, 5, 1, &b, a_.Id()), APIERR_PROCESS_TABLE);
    auto wait = Wait(b, a_.Id());
    ASSERT_TRUE(wait->Wait(10000)) << "answered at once";
    EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
    // This fetch names b's own id, unlike the two requests above. It is refused all the same
    // because b has connected but not opened, and the slot comes with the open.
    const auto reply = Fetch(b, 0, 0x5A);
    EXPECT_EQ(U32(reply, kFetchStatus), APIERR_PROCESS_TABLE);
    // The refusal writes the status and leaves the entries alone, so the fill is still there.
    EXPECT_EQ(reply[4], 0x5A) << "event data untouched";
    b.Disconnect();
}

TEST_F(CounterModuleTest, ModuleResetKeepsTheOwnersSlotAndRefusesWhileAnotherHasNotificationsOn)
{
    StartWithLine(kModel38);
    // The caller's own notification does not stand in the way of its reset. The slot stays with
    // the process, but its mask goes to all ones, which is everything off.
    ASSERT_EQ(CountUp(0, 5, 1), 0u);
    ASSERT_EQ(a_.Reset(), APIERR_SUCCESS);
    EXPECT_EQ(Ext()->cntmSlots[0].processId, a_.Id());
    EXPECT_EQ(Ext()->cntmSlots[0].notifyMask, 0xFFFFFFFFu);
    EXPECT_EQ(Module().ModuleIntMask(), 0xFFFFFFFFu);

    Client b;
    ASSERT_EQ(b.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(b.Open(), APIERR_SUCCESS);
    ASSERT_EQ(CountUp(1, 5, 1, &b), 0u);
    EXPECT_EQ(a_.Reset(), APIERR_PROCESS_TABLE);
    // The refusal has to come before the first change to the module: bit 9 is still open, so b
    // goes on getting its events.
    EXPECT_EQ(Module().ModuleIntMask() & (1u << 9), 0u) << "nothing reset";
    b.Disconnect();
}

TEST_F(CounterModuleTest, AClosingProcessLeavesNoSlotAndItsWaitIsAnswered)
{
    StartWithLine(kModel38);
    Client b;
    ASSERT_EQ(b.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(b.Open(), APIERR_SUCCESS);
    ASSERT_EQ(CountUp(1, 5, 1, &b), 0u);
    auto wait = Wait(b);
    ASSERT_FALSE(wait->IsComplete());
    ASSERT_EQ(b.Close(), APIERR_SUCCESS);
    ASSERT_TRUE(wait->Wait(10000));
    EXPECT_EQ(wait->Information(), 0u);
    EXPECT_NE(Module().ModuleIntMask() & (1u << 9), 0u) << "what only b wanted is masked";
    EXPECT_EQ(a_.Reset(), APIERR_SUCCESS) << "b's notification no longer blocks the reset";
    b.Disconnect();
}

// The process reset leaves the caller alone in the table: the slots of the processes it drops
// are free again for the next opens, their waits answered, and what only they wanted stays off.
TEST_F(CounterModuleTest, AProcessResetFreesTheSlotsOfTheProcessesItDrops)
{
    StartWithLine(kModel38);
    std::vector<std::unique_ptr<Client>> others;
    // Process a holds slot 0, so these clients take the remaining CNTM_SLOTS - 1 and the table is
    // full. The new client further down can get a slot only if the reset has really freed one.
    for (ULONG i = 1; i < CNTM_SLOTS; ++i) {
        auto& c = *others.emplace_back(std::make_unique<Client>());
        ASSERT_EQ(c.Connect(), STATUS_SUCCESS);
        ASSERT_EQ(c.Open(), APIERR_SUCCESS);
    }
    Client& b = *others.front();
    // Process b sets up a match, the timer and a running channel, so the reset has one of each to
    // switch off and a kept wait to answer.
    ASSERT_EQ(Send(IOCTL_CNTM_FUNC_22, MatchEventBlock{1, 0, 1, 0xFFFF}, &b).status, 0u);
    ASSERT_EQ(CountUp(1, 5, 1, &b), 0u);
    ASSERT_EQ(Timer(1, 1, &b), 0u);
    ASSERT_EQ(StartList(IOCTL_CNTM_FUNC_9, {1}, &b), 0u);
    auto wait = Wait(b);
    ASSERT_FALSE(wait->IsComplete());

    ASSERT_EQ(a_.Process(IOCTL_DEV_RESET_PROCESS), APIERR_SUCCESS);
    ASSERT_TRUE(wait->Wait(10000)) << "the dropped process's kept wait is answered";
    EXPECT_EQ(wait->Information(), 0u);
    for (ULONG i = 1; i < CNTM_SLOTS; ++i) EXPECT_EQ(Ext()->cntmSlots[i].processId, 0u) << "slot " << i;
    EXPECT_EQ(Ext()->cntmSlots[0].processId, a_.Id()) << "the caller keeps its slot";

    // Nothing b asked for goes on by itself: its match and the timer are masked, the timer stopped.
    EXPECT_NE(Module().ModuleIntMask() & (1u << 9), 0u);
    EXPECT_NE(Module().ModuleIntMask() & (1u << 27), 0u);
    EXPECT_EQ(Module().ModuleRegister(7), 0u);
    // These five pulses aim at the compare value b had set, and the tick covers ten of its 100 us
    // timer periods. An event left on at the board would show up here.
    Module().PulseCounter(1, 5);
    Tick(1000);
    EXPECT_EQ(U16(Fetch(a_), kFetchCounts + 2), 0u);
    EXPECT_EQ(CountUp(1, 5, 1, &b), APIERR_PROCESS_TABLE) << "b has no slot until it opens again";

    // A new process gets a freed slot; b opening again gets another.
    Client c;
    ASSERT_EQ(c.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(c.Open(), APIERR_SUCCESS);
    EXPECT_EQ(CountUp(0, 7, 1, &c), 0u);
    // The drop took b's place in the table but not its connection, so opening again is enough and
    // no new Connect is needed.
    ASSERT_EQ(b.Open(), APIERR_SUCCESS);
    EXPECT_EQ(CountUp(1, 5, 1, &b), 0u);
    EXPECT_EQ(a_.Reset(), APIERR_PROCESS_TABLE) << "the new slots' notifications are on";
    c.Disconnect();
    for (auto& o : others) o->Disconnect();
}

TEST_F(CounterModuleTest, ASecondWaitAnswersTheFirstAndCancelEndsTheKeptOne)
{
    StartWithLine(kModel38);
    auto first = Wait(a_);
    // One wait is kept for a process. The second takes the first one's place, and the first
    // completes with success rather than being left pending or cancelled.
    auto second = Wait(a_);
    ASSERT_TRUE(first->Wait(10000)) << "the replaced wait is answered";
    EXPECT_EQ(first->Status(), STATUS_SUCCESS);
    EXPECT_FALSE(second->IsComplete());
    second->Cancel();
    ASSERT_TRUE(second->Wait(10000));
    EXPECT_EQ(second->Status(), STATUS_CANCELLED);
    // The next wait is kept again and the last close answers it.
    auto third = Wait(a_);
    EXPECT_FALSE(third->IsComplete());
    ASSERT_EQ(a_.Close(), APIERR_SUCCESS);
    ASSERT_TRUE(third->Wait(10000));
}

// ---- row query and the digital-input step ---------------------------------------------------------
TEST_F(CounterModuleTest, RowQueryWritesOnlyToTheCallersWritableMemory)
{
    Start(kModel38);
    auto* result = static_cast<USHORT*>(a_.App().Alloc(8));
    auto* readOnly = static_cast<USHORT*>(a_.App().Alloc(8, kernel::Protection::Read));
    Client other;
    auto* foreign = static_cast<USHORT*>(other.App().Alloc(8));
    struct Case {
        const char16_t* name;
        USHORT selector;
        ULONG64 address;
        ULONG status;
    };
    const auto at = [](const void* p) { return reinterpret_cast<ULONG64>(p); };
    const Case cases[] = {
        {u"BRD-138", 1, at(result), 0},
        {u"BRD-138", 6, at(result), CNTM_STATUS_NO_ROW},
        {u"BRD-999", 1, at(result), CNTM_STATUS_NO_ROW},
        {u"BRD-138", 1, 0, CNTM_STATUS_NO_RESULT_ADDRESS},
        {u"BRD-138", 1, at(readOnly), CNTM_STATUS_NO_RESULT_ADDRESS},
        {u"BRD-138", 1, 0xFFFF800000001000ull, CNTM_STATUS_NO_RESULT_ADDRESS},
        {u"BRD-138", 1, at(foreign) + 0x100000000000ull, CNTM_STATUS_NO_RESULT_ADDRESS},
    };
    for (const Case& c : cases) {
        *result = 0xAAAA;
        QueryBlock64 b{};
        // Copies the seven characters, 14 bytes, without a terminator; the zeroed block supplies
        // it.
        std::memcpy(b.name, c.name, std::char_traits<char16_t>::length(c.name) * 2);
        b.selector = c.selector;
        b.result = c.address;
        b.status = 0xFFFF;
        EXPECT_EQ(Send(IOCTL_CNTM_GET_DEVICE_INFO, b).status, c.status) << c.selector << " " << c.address;
        // A refused query must leave the target alone even when the address is good: selector 6
        // and the unknown name both point at result, and it keeps 0xAAAA. Only the first case
        // writes, giving 2.
        EXPECT_EQ(*result, c.address == at(result) && c.status == 0 ? 2u : 0xAAAAu);
    }
    EXPECT_EQ(*readOnly, 0u);

    ULONG flags = 0;
    auto* flagsAt = static_cast<ULONG*>(a_.App().Alloc(4));
    QueryBlock64 f{};
    std::memcpy(f.name, u"BRD-138", 14);
    f.selector = 20;
    f.result = at(flagsAt);
    // Selector 20 gives a 32-bit value, where the cases above read a 16-bit one, so the caller's
    // address must have room for 4 bytes.
    EXPECT_EQ(Send(IOCTL_CNTM_GET_DEVICE_INFO, f).status, 0u);
    flags = *flagsAt;
    EXPECT_EQ(flags, 0x40000001u);
}

TEST_F(CounterModuleTest, RowQueryOfA32BitCaller)
{
    Start(kModel38);
    Client caller(true);
    ASSERT_EQ(caller.Connect(), STATUS_SUCCESS);
    auto* result = static_cast<USHORT*>(caller.App().Alloc(8));
    auto* block = static_cast<QueryBlock32*>(caller.App().Alloc(sizeof(QueryBlock32)));
    *block = {};
    std::memcpy(block->name, u"BRD-138", 14);
    block->selector = 5;
    // The cast keeps the low 32 bits, so it relies on a 32-bit client's memory lying below 4 GB.
    // The result must sit in that same client's memory for the driver to accept it.
    block->result = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(result));
    block->status = 0xFFFF;
    ULONG_PTR returned = 0;
    ASSERT_EQ(caller.App().Control(caller.Handle(), IOCTL_CNTM_GET_DEVICE_INFO, block, 120, block, 120, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, 120u);
    EXPECT_EQ(block->status, 0u);
    EXPECT_EQ(*result, 1u);
    caller.Disconnect();
}

TEST_F(CounterModuleTest, DigitalInputStepMergesTheBoardsInputByte)
{
    Start(kModel38);
    // Just bit 1 is set, and the module's own input bits are cleared below. The 1 that comes back
    // in bit 0 for channel 1 can therefore come from the board's byte alone.
    Model().SetDigitalInput(2);
    Module().SetModuleInputBits(0);
    Module().SetStatusNibbles(0xA0);   // channel 1: 0xA
    const ChannelValueBlock ex = Send(IOCTL_CNTM_FUNC_25, ChannelValueBlock{1, 0, 0, 0xFFFF});
    EXPECT_EQ(ex.status, 0u);
    EXPECT_EQ(ex.value & 1u, 1u) << "bit 0 from the board's input byte";
    EXPECT_EQ((ex.value >> 3) & 0xF, 0xAu) << "the module's nibble kept";
    Model().SetDigitalInput(7);
    struct InputByteBlock {
        USHORT reserved;
        UCHAR input;
        UCHAR reserved2;
        ULONG status;
    };
    // The board's input is 7 but 3 comes back, so just the low two bits reach the reply. The byte
    // goes in as 0xFF so that a reply left unwritten would show.
    const InputByteBlock in = Send(IOCTL_CNTM_INPUT_DI_BYTE, InputByteBlock{0, 0xFF, 0, 0xFFFF});
    EXPECT_EQ(in.status, 0u);
    EXPECT_EQ(in.input, 3u);
}

// ---- interrupts -----------------------------------------------------------------------------------
TEST_F(CounterModuleTest, AFullQueueTakesNoMoreEntries)
{
    StartWithLine(kModel38);
    ASSERT_EQ(Send(IOCTL_CNTM_FUNC_22, MatchEventBlock{0, 0, 1, 0xFFFF}).status, 0u);
    ASSERT_EQ(CountUp(0, 1, 1), 0u);
    ASSERT_EQ(StartList(IOCTL_CNTM_FUNC_9, {0}), 0u);
    // Six rounds more than the queue holds. Resetting the count to 0 makes one pulse reach compare
    // value 1 again, and the tick inside the loop lets each match be queued before the next one is
    // raised.
    for (int i = 0; i < 1030; ++i) {
        Module().SetCount(0, 0);
        Module().PulseCounter(0, 1);
        Tick(0);
    }
    EXPECT_EQ(Ext()->cntmSlots[0].matchCount, 1024u);
    const auto reply = Fetch(a_);
    EXPECT_EQ(U16(reply, kFetchCounts + 2), 1024u);
    // The match kinds lie 32 bytes apart from 65540 on, so this reads the last one, entry 1023,
    // and shows the queue filled to its end.
    EXPECT_EQ(U16(reply, 65540 + 1023 * 32), 1u);
}

TEST_F(CounterModuleTest, UnboundModuleReadsNoPortAtInterruptTime)
{
    Start(kModel38);
    // Starts at a value that is neither 0 nor 1, so the check below proves that the collect step
    // clears it even when it claims nothing.
    UCHAR wantDpc = 7;
    // Closes the module by hand while the board stays started, which gives the interrupt step a
    // device without a bound module.
    CntmClose(Ext());
    Log();
    EXPECT_FALSE(CntmIsrCollect(Ext(), &wantDpc));
    EXPECT_EQ(wantDpc, 0);
    EXPECT_TRUE(Log().empty());
}

}  // namespace
}  // namespace devreq_test
