// Analog-output setting requests through the host on class-B board models: what each setting
// writes to the board, the order of the checks and their codes, the range that every channel
// shares and its adjustment reload, the clamped channel count, the inverse transfer-mode
// value, the halves served while the unit runs, boundary values in every field, and what a
// class-A device answers.
#include "DeviceRequestFixture.h"

#include "BrdB.h"

#include <functional>

namespace devreq_test {
namespace {

using hw::BoardBModel;

// Booted by MemorySizeAnswersPerModel alone, as the row whose set half is refused.
constexpr Board kModel12100{12100, u"BRD-187", "classb-word"};

// Shared setup for the tests: Start brings up one board with a_ connected and open, Set builds a
// request, and Ao sends it and returns the block the driver answered in. Tests then compare three
// views of a setting: the answered block, the driver's own state through Object(), and what
// reached the simulated board through Model().
class AoSettingRequestTest : public DeviceRequestTest {
public:
    void TearDown() override
    {
        // MemorySizeAnswersPerModel works through clients of its own and never connects a_, hence
        // the check. The client goes before the base class tears the host down.
        if (a_.Handle() != nullptr) a_.Disconnect();
        DeviceRequestTest::TearDown();
    }

    // A failed ASSERT in here returns from Start alone, so the calling test still runs its next
    // statement.
    void Start(const Board& board)
    {
        Boot(board);
        ASSERT_EQ(a_.Connect(), STATUS_SUCCESS);
        ASSERT_EQ(a_.Open(), APIERR_SUCCESS);
    }

    // Sends one request with the same block as input and output, so the returned copy holds the
    // caller's fields wherever the driver wrote nothing. QueriesAnswerTheModel relies on that to
    // see an untouched field.
    AO_REQUEST Ao(ULONG code, AO_REQUEST in)
    {
        auto* block = static_cast<AO_REQUEST*>(a_.App().Alloc(sizeof(AO_REQUEST)));
        *block = in;
        // The control call itself is expected to succeed even for a refused setting; the refusal
        // travels in the block's status field, which the caller checks.
        EXPECT_EQ(a_.App().Control(a_.Handle(), code, block, sizeof *block, block, sizeof *block), STATUS_SUCCESS);
        return *block;
    }
    // Builds a zeroed request; setGet 0 asks for the set half of a code and 1 for the get half.
    // Fields a test leaves alone go out as 0, which is itself a value some checks refuse, such as
    // a channel count of 0.
    static AO_REQUEST Set(USHORT setGet = 0)
    {
        AO_REQUEST r{};
        r.setGet = setGet;
        // Success is 0 in the tables below, so a zeroed status would pass for success even if the
        // driver never wrote it. The filler makes that case fail.
        r.status = 0xFFFFFFFF;
        return r;
    }
    // Reads the value from the board model, not from the driver, so an expectation on it proves
    // the setting got as far as the hardware.
    uint32_t AoCommand(uint32_t command) { return Model().CommandValue(BoardBModel::Ao, command); }
    // The driver's own context for the board, handed to the BrdB functions to read its state or to
    // put it into a state directly, without a request.
    PBOARD_B_CONTEXT Object() { return Ext()->boardB; }

    Client a_;
};

TEST_F(AoSettingRequestTest, SettingsWriteTheBoardAsTheirSetterDoes)
{
    Start(kModel10);
    struct Case {
        ULONG us, ns;
        // Expected value of command 3: the period in 25 ns steps, less one, with any remainder
        // dropped. 10 us is 400 steps, so 399; 10,024 ns is still 400 whole steps, so 399 again;
        // 10,500 ns is 420 steps, so 419.
        uint32_t divider;
    };
    for (const Case& c : {Case{10, 0, 399}, Case{10, 24, 399}, Case{10, 500, 419}}) {
        AO_REQUEST r = Set();
        r.samplingClockUs = c.us;
        r.samplingClockNs = c.ns;
        EXPECT_EQ(Ao(IOCTL_AO_SAMPLING_CLOCK, r).status, APIERR_SUCCESS);
        EXPECT_EQ(AoCommand(3), c.divider) << c.us << " us " << c.ns << " ns";
    }
    AO_REQUEST clock = Set();
    // 9 us is just below this model's shortest clock of 10 us.
    clock.samplingClockUs = 9;
    EXPECT_EQ(Ao(IOCTL_AO_SAMPLING_CLOCK, clock).status, 23200u);
    // The get returns 10 us and 500 ns, the last accepted pair from the loop, so the refused 9 us
    // left the stored clock alone.
    const AO_REQUEST got = Ao(IOCTL_AO_SAMPLING_CLOCK, Set(1));
    EXPECT_EQ(got.samplingClockUs, 10u);
    EXPECT_EQ(got.samplingClockNs, 500u);

    // Repeat times: anything but 1 needs the ring memory type; 0 is endless.
    AO_REQUEST repeat = Set();
    // Sent before the memory type is changed, so the refusal comes from the type in force and not
    // from the number 2.
    repeat.repeatTimes = 2;
    EXPECT_EQ(Ao(IOCTL_AO_REPEAT_TIMES, repeat).status, 23161u);
    // The type has to change first: the endless repeat below is accepted only once the ring is in
    // force.
    AO_REQUEST ring = Set();
    ring.memoryType = 1;
    EXPECT_EQ(Ao(IOCTL_AO_MEMORY_TYPE, ring).status, APIERR_SUCCESS);
    EXPECT_EQ(AoCommand(13), 0u) << "ring type with a software start: no retrigger";
    repeat.repeatTimes = 0;
    EXPECT_EQ(Ao(IOCTL_AO_REPEAT_TIMES, repeat).status, APIERR_SUCCESS);
    // Endless is sent to the board as the top bit alone, not as a count of 0.
    EXPECT_EQ(AoCommand(11), 0x80000000u);

    // Clock type 1 enables the clock pin and routes it; 10 is accepted and changes nothing.
    AO_REQUEST type = Set();
    type.clockType = 1;
    EXPECT_EQ(Ao(IOCTL_AO_CLOCK_TYPE, type).status, APIERR_SUCCESS);
    EXPECT_EQ(Model().Route(36), 149);
    // The driver's enable value has the bit set for an enabled pin while the board's register has
    // it clear, so both sides are checked, each with its own polarity.
    EXPECT_NE(BrdBGetSignalEnable(Object()) & 0x200000u, 0u);
    EXPECT_EQ(Model().SignalEnable() & 0x200000u, 0u) << "the pin's enable bit is active low";
    type.clockType = 10;
    EXPECT_EQ(Ao(IOCTL_AO_CLOCK_TYPE, type).status, APIERR_SUCCESS);
    // Still 1 after the accepted 10, so code 10 reports success without replacing the stored type.
    EXPECT_EQ(Ao(IOCTL_AO_CLOCK_TYPE, Set(1)).clockType, 1);
    type.clockType = 25;
    EXPECT_EQ(Ao(IOCTL_AO_CLOCK_TYPE, type).status, 23180u);

    // Triggers: an external start routes its pin; counter signals are refused on this model.
    AO_REQUEST start = Set();
    start.startTrigger = 1;
    EXPECT_EQ(Ao(IOCTL_AO_START_TRIGGER, start).status, APIERR_SUCCESS);
    EXPECT_EQ(Model().Route(32), 147);
    EXPECT_NE(BrdBGetSignalEnable(Object()) & 0x80000u, 0u);
    // The same code 25 is accepted by model 38 in TriggerCodesRouteTheirDestinationPerModel;
    // whether a counter signal is valid depends on the model.
    start.startTrigger = 25;
    EXPECT_EQ(Ao(IOCTL_AO_START_TRIGGER, start).status, 23240u);
    AO_REQUEST stop = Set();
    // Start and stop triggers number their codes differently: 28 is refused here as a stop
    // trigger, but the boundary table below accepts 28 as a start trigger.
    stop.stopTrigger = 28;
    EXPECT_EQ(Ao(IOCTL_AO_STOP_TRIGGER, stop).status, 23260u);
}

TEST_F(AoSettingRequestTest, RangeIsCheckedByChannelAndSetForEveryChannelWithItsAdjustment)
{
    Start(kModel10);
    // Seeded before the request, because setting the range is what reloads the adjustment from the
    // EEPROM. One word holds a pair: the low byte 0x21 comes back as adjustment 0 and the high
    // byte 0x7F as adjustment 1.
    Model().SetEeprom(BoardBModel::Ao, BoardBModel::Bank::Current, 0x10 + 6, 0x7F21);   // channel 1, range 51
    AO_REQUEST r = Set();
    r.channel = 1;
    r.rangeCode = 51;
    EXPECT_EQ(Ao(IOCTL_AO_RANGE, r).status, APIERR_SUCCESS);
    // The set named channel 1 only, yet channel 0 must report 51 as well, since the channels share
    // one range.
    for (USHORT channel : {0, 1}) {
        AO_REQUEST get = Set(1);
        get.channel = channel;
        const AO_REQUEST back = Ao(IOCTL_AO_RANGE, get);
        EXPECT_EQ(back.status, APIERR_SUCCESS);
        EXPECT_EQ(back.rangeCode, 51) << "channel " << channel;
        EXPECT_EQ(back.resolution, 16);
    }
    EXPECT_EQ(BrdBGetAoAdjustment(Object(), 0, 51, 1), 0x21);
    EXPECT_EQ(BrdBGetAoAdjustment(Object(), 1, 51, 1), 0x7F);
    EXPECT_EQ(Model().CommandWords(BoardBModel::Ao, 8), (std::pair<uint16_t, uint16_t>{1, 3}));

    // Both halves check the channel. 2 is the first number past this model's two channels and
    // 0xFFFF the largest the field can hold.
    for (USHORT setGet : {0, 1}) {
        for (USHORT channel : {2, 0xFFFF}) {
            AO_REQUEST bad = Set(setGet);
            bad.channel = channel;
            // Range 0 is valid on this model, so the channel is the only thing left to refuse.
            bad.rangeCode = 0;
            EXPECT_EQ(Ao(IOCTL_AO_RANGE, bad).status, 23100u) << "channel " << channel << " setGet " << setGet;
        }
    }
    // The channel is still the valid 1, so the check moves on to the range. An unlisted range
    // gives 23101 for a single channel and 23120 through the request for all channels.
    r.rangeCode = 4;
    EXPECT_EQ(Ao(IOCTL_AO_RANGE, r).status, 23101u);
    r.rangeCode = 0xFFFF;
    EXPECT_EQ(Ao(IOCTL_AO_SET_RANGE_ALL, r).status, 23120u);

    // A pair that cannot be read ends the set with its failure code and the range kept.
    Model().SetStuckBusy(BoardBModel::Ao, BoardBModel::kEepromBusy);
    // A listed range passes the checks, so the request gets as far as the EEPROM read, which
    // cannot finish while the busy state is stuck. The two requests report this with different
    // codes, 23103 and 23122.
    r.rangeCode = 0;
    EXPECT_EQ(Ao(IOCTL_AO_RANGE, r).status, 23103u);
    EXPECT_EQ(Ao(IOCTL_AO_SET_RANGE_ALL, r).status, 23122u);
    EXPECT_EQ(BrdBGetAoRange(Object(), 0), 51);
}

TEST_F(AoSettingRequestTest, ChannelCountIsClampedBothWaysAndTransferModeIsTheInverse)
{
    Start(kModel10);
    struct Case {
        USHORT asked, applied;
        ULONG status;
    };
    // An out-of-range count is not dropped: the nearest valid count is applied, returned in the
    // block and reported with 23060. So 20 becomes 2 and 0 becomes 1. The valid 2 comes last,
    // after a count of 1, so its effect is visible.
    for (const Case& c : {Case{20, 2, 23060}, Case{0, 1, 23060}, Case{2, 2, APIERR_SUCCESS}}) {
        AO_REQUEST r = Set();
        r.channelCount = c.asked;
        const AO_REQUEST back = Ao(IOCTL_AO_CHANNELS, r);
        EXPECT_EQ(back.status, c.status) << c.asked;
        EXPECT_EQ(back.channelCount, c.applied) << c.asked;
        EXPECT_EQ(BrdBGetAoChannels(Object()), c.applied) << c.asked;
        // The board takes the count less one: 2 channels are sent as 1, and 1 channel as 0.
        EXPECT_EQ(AoCommand(5), c.applied - 1u) << c.asked;
    }

    EXPECT_EQ(Ao(IOCTL_AO_TRANSFER_MODE, Set(1)).transferMode, 0);
    AO_REQUEST mode = Set();
    // Any non-zero value selects the user buffer, and the get then answers 1 rather than the 7
    // that was sent.
    mode.transferMode = 7;
    EXPECT_EQ(Ao(IOCTL_AO_TRANSFER_MODE, mode).status, APIERR_SUCCESS);
    EXPECT_EQ(Ao(IOCTL_AO_TRANSFER_MODE, Set(1)).transferMode, 1);
    // Compared through the named constant, since the request's number is the inverse of the
    // driver's own and must not be compared with it directly.
    EXPECT_EQ(BrdBGetAoTransferMode(Object()), BRDB_TRANSFER_USER_BUFFER);

}

TEST_F(AoSettingRequestTest, SamplingDataSizeCountsTwoSamplesAWordAndTheAttachedWord)
{
    Start(kModel10);
    // One channel fills half a word, which still counts as a whole one, so the size is 1.
    AO_REQUEST channels = Set();
    channels.channelCount = 1;
    Ao(IOCTL_AO_CHANNELS, channels);
    EXPECT_EQ(Ao(IOCTL_AO_GET_SAMPLING_DATA_SIZE, Set()).samplingDataSize, 1);
    AO_REQUEST attached = Set();
    // Any non-zero value switches the attached word on and reads back as 1.
    attached.attachedData = 0xFFFFFFFF;
    EXPECT_EQ(Ao(IOCTL_AO_ATTACHED_DATA, attached).status, APIERR_SUCCESS);
    EXPECT_EQ(Ao(IOCTL_AO_ATTACHED_DATA, Set(1)).attachedData, 1u);
    // Two samples share one word and the attached word adds another: 1 + 1 = 2. Without the
    // attached word, two channels would need no more than one channel did.
    channels.channelCount = 2;
    Ao(IOCTL_AO_CHANNELS, channels);
    EXPECT_EQ(Ao(IOCTL_AO_GET_SAMPLING_DATA_SIZE, Set()).samplingDataSize, 2);
}

TEST_F(AoSettingRequestTest, RunningUnitRefusesTheBusyHalvesOnly)
{
    Start(kModel10);
    // Marks the unit as running directly in the driver's state, so no output has to be started to
    // reach the busy checks.
    BrdBUpdateAoStatus(Object(), 0, BRDB_AO_RUNNING);
    struct Case {
        ULONG code;
        USHORT setGet;
        ULONG status;
    };
    // Being a get does not decide the answer: the channel count and clock can be read while
    // running, but the range and memory type cannot. The channel set sends a count of 0, which an
    // idle unit answers with 23060, so the busy answer shows that the running check comes before
    // the value check.
    const Case cases[] = {
        {IOCTL_AO_CHANNELS, 1, APIERR_SUCCESS},    {IOCTL_AO_CHANNELS, 0, APIERR_BUSY},
        {IOCTL_AO_RANGE, 1, APIERR_BUSY},          {IOCTL_AO_SAMPLING_CLOCK, 1, APIERR_SUCCESS},
        {IOCTL_AO_MEMORY_TYPE, 1, APIERR_BUSY},    {IOCTL_AO_GET_RESOLUTION, 0, APIERR_SUCCESS},
        {IOCTL_AO_QUERY_CHANNELS, 0, APIERR_BUSY}, {IOCTL_AO_EX_CONVERSION, 1, APIERR_SUCCESS},
        {IOCTL_AO_FUNC_357, 1, APIERR_SUCCESS},    {IOCTL_AO_QUERY_MEMORY_TYPE, 0, APIERR_BUSY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ao(c.code, Set(c.setGet)).status, c.status) << std::hex << c.code << " setGet " << c.setGet;
    }
    // Checks that a get served while running also delivers its value, not just a success code.
    AO_REQUEST count = Set(1);
    EXPECT_EQ(Ao(IOCTL_AO_CHANNELS, count).channelCount, 1);
    // Counterpart of the call at the top of the test, made before TearDown disconnects the client.
    BrdBUpdateAoStatus(Object(), 1, BRDB_AO_RUNNING);
}

TEST_F(AoSettingRequestTest, QueriesAnswerTheModel)
{
    Start(kModel505);
    EXPECT_EQ(Ao(IOCTL_AO_QUERY_CHANNELS, Set()).channelCount, 4);
    EXPECT_EQ(Ao(IOCTL_AO_FUNC_357, Set(1)).samplingClockUs, 10u);
    AO_REQUEST untouched = Set(0);
    // A recognisable value: the set half succeeds but must hand the field back as it came, while
    // the get half above filled in 10.
    untouched.samplingClockUs = 1234;
    const AO_REQUEST back = Ao(IOCTL_AO_FUNC_357, untouched);
    EXPECT_EQ(back.status, APIERR_SUCCESS);
    EXPECT_EQ(back.samplingClockUs, 1234u);

    AO_REQUEST ex = Set(1);
    // Here the channel count is an input that says how many list entries are wanted. This model
    // has 4 channels, so index 3 is the last entry and a count of 5 is refused.
    ex.channelCount = 4;
    const AO_REQUEST ranges = Ao(IOCTL_AO_EX_CONVERSION, ex);
    EXPECT_EQ(ranges.status, APIERR_SUCCESS);
    EXPECT_EQ(ranges.rangeList[3], 0) << "the model's only range";
    ex.channelCount = 5;
    EXPECT_EQ(Ao(IOCTL_AO_EX_CONVERSION, ex).status, 23500u);

    EXPECT_EQ(Ao(IOCTL_AO_ATTACHED_DATA, Set()).status, APIERR_NOT_SUPPORTED) << "not on this model's list";

    // A command board has no bus master: the user buffer is refused.
    AO_REQUEST mode = Set();
    mode.transferMode = 1;
    EXPECT_EQ(Ao(IOCTL_AO_TRANSFER_MODE, mode).status, 23580u);
}

// The memory-size get answers the board memory on models that output from it, 256 on the
// driver-ring models, and the board memory of their own on the modular AO units, whose set
// half is not on their list.
TEST_F(AoSettingRequestTest, MemorySizeAnswersPerModel)
{
    struct Case {
        Board board;
        ULONG size;
        ULONG setStatus;
    };
    const Case cases[] = {
        {kModel10, 65536, APIERR_SUCCESS},
        {kModel11, 256, APIERR_SUCCESS},
        {kModel505, 256, APIERR_SUCCESS},
        {kModel12100, 4096, APIERR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board.model);
        // A separate client for each model, connected to the device that Boot returns, in place of
        // the fixture's a_.
        Client client;
        ASSERT_EQ(client.Connect(Boot(c.board)), STATUS_SUCCESS);
        ASSERT_EQ(client.Open(), APIERR_SUCCESS);
        // Does the work of Ao, which is tied to a_, for this iteration's client.
        auto send = [&](AO_REQUEST in) {
            auto* block = static_cast<AO_REQUEST*>(client.App().Alloc(sizeof(AO_REQUEST)));
            *block = in;
            EXPECT_EQ(client.App().Control(client.Handle(), IOCTL_AO_MEMORY_SIZE, block, sizeof *block, block, sizeof *block),
                      STATUS_SUCCESS);
            return *block;
        };
        const AO_REQUEST get = send(Set(1));
        EXPECT_EQ(get.status, APIERR_SUCCESS);
        EXPECT_EQ(get.memorySize, c.size);
        AO_REQUEST set = Set(0);
        // 12 matches none of the sizes in the table, so a set that did store its value would show
        // in the get that follows.
        set.memorySize = 12;
        EXPECT_EQ(send(set).status, c.setStatus);
        EXPECT_EQ(send(Set(1)).memorySize, c.size) << "the set stores nothing";
        // The client leaves before its host shuts down. SetUp is then called by hand, because the
        // test framework runs it only once per test; the host made in the last round is left for
        // TearDown.
        client.Disconnect();
        host_->Shutdown();   // a fresh host for the next model
        SetUp();
    }
}

// Each setting's checks at and past their bounds, on a board-memory model with bus master (10:
// two channels, ranges 0-3, 50, 51, 53, clocks from 10 us) and a driver-ring model
// without it (11: two channels, range 0, clocks up to 107,374,182 us, no attached data or
// event transfer times on its list). Rows run in order on one device of each model.
TEST_F(AoSettingRequestTest, BoundaryValuesGetTheirChecksStatusPerModel)
{
    struct Row {
        const char* what;
        ULONG code;
        USHORT setGet;
        // Changes the fields under test in an otherwise zeroed request, so each row varies from
        // the same starting point.
        std::function<void(AO_REQUEST&)> fill;
        // Expected status on each model: 0 is success, and 20001 is the answer to a setting that
        // is not on the model's list, whatever its value.
        ULONG onModel10, onModel11;
    };
    // The upper clock bound follows from the 25 ns step, 40 steps to a microsecond. 107,374,182 us
    // is 4,294,967,280 steps, which fits in 32 bits, while 107,374,183 us is 4,294,967,320, past
    // the largest 32-bit value of 4,294,967,295. The event transfer times have a 24-bit bound:
    // 16,777,215 is accepted, while 0 and 16,777,216 are not.
    const Row rows[] = {
        {"channels at the bound", IOCTL_AO_CHANNELS, 0, [](AO_REQUEST& r) { r.channelCount = 2; }, 0, 0},
        {"channels past the bound", IOCTL_AO_CHANNELS, 0, [](AO_REQUEST& r) { r.channelCount = 3; }, 23060, 23060},
        {"channels 0xFFFF", IOCTL_AO_CHANNELS, 0, [](AO_REQUEST& r) { r.channelCount = 0xFFFF; }, 23060, 23060},
        {"range of channel 2", IOCTL_AO_RANGE, 0, [](AO_REQUEST& r) { r.channel = 2; }, 23100, 23100},
        {"range get of channel 0xFFFF", IOCTL_AO_RANGE, 1, [](AO_REQUEST& r) { r.channel = 0xFFFF; }, 23100, 23100},
        {"range 53", IOCTL_AO_RANGE, 0, [](AO_REQUEST& r) { r.rangeCode = 53; }, 0, 23101},
        {"range 0xFFFF", IOCTL_AO_RANGE, 0, [](AO_REQUEST& r) { r.rangeCode = 0xFFFF; }, 23101, 23101},
        {"range of all 51", IOCTL_AO_SET_RANGE_ALL, 0, [](AO_REQUEST& r) { r.rangeCode = 51; }, 0, 23120},
        {"range of all 4", IOCTL_AO_SET_RANGE_ALL, 0, [](AO_REQUEST& r) { r.rangeCode = 4; }, 23120, 23120},
        {"range of all 0", IOCTL_AO_SET_RANGE_ALL, 0, [](AO_REQUEST& r) { r.rangeCode = 0; }, 0, 0},
        {"memory type 0xFFFF", IOCTL_AO_MEMORY_TYPE, 0, [](AO_REQUEST& r) { r.memoryType = 0xFFFF; }, 0, 0},
        {"repeat 0xFFFFFFFF on the ring", IOCTL_AO_REPEAT_TIMES, 0, [](AO_REQUEST& r) { r.repeatTimes = 0xFFFFFFFF; }, 0, 0},
        {"memory type 0", IOCTL_AO_MEMORY_TYPE, 0, [](AO_REQUEST& r) { r.memoryType = 0; }, 0, 0},
        {"repeat 1 on the FIFO", IOCTL_AO_REPEAT_TIMES, 0, [](AO_REQUEST& r) { r.repeatTimes = 1; }, 0, 0},
        {"repeat 0 on the FIFO", IOCTL_AO_REPEAT_TIMES, 0, [](AO_REQUEST& r) { r.repeatTimes = 0; }, 23161, 23161},
        {"repeat 2 on the FIFO", IOCTL_AO_REPEAT_TIMES, 0, [](AO_REQUEST& r) { r.repeatTimes = 2; }, 23161, 23161},
        {"clock type 20", IOCTL_AO_CLOCK_TYPE, 0, [](AO_REQUEST& r) { r.clockType = 20; }, 23180, 23180},
        {"clock type 31", IOCTL_AO_CLOCK_TYPE, 0, [](AO_REQUEST& r) { r.clockType = 31; }, 23180, 23180},
        {"clock type 32", IOCTL_AO_CLOCK_TYPE, 0, [](AO_REQUEST& r) { r.clockType = 32; }, 0, 0},
        {"clock type 0xFFFF", IOCTL_AO_CLOCK_TYPE, 0, [](AO_REQUEST& r) { r.clockType = 0xFFFF; }, 0, 0},
        {"clock 9 us", IOCTL_AO_SAMPLING_CLOCK, 0, [](AO_REQUEST& r) { r.samplingClockUs = 9; }, 23200, 23200},
        {"clock 10 us", IOCTL_AO_SAMPLING_CLOCK, 0, [](AO_REQUEST& r) { r.samplingClockUs = 10; }, 0, 0},
        {"clock 10 us and any ns", IOCTL_AO_SAMPLING_CLOCK, 0,
         [](AO_REQUEST& r) { r.samplingClockUs = 10; r.samplingClockNs = 0xFFFFFFFF; }, 0, 0},
        {"clock 107,374,182 us", IOCTL_AO_SAMPLING_CLOCK, 0, [](AO_REQUEST& r) { r.samplingClockUs = 107374182; }, 0, 0},
        // Model 10's listed longest clock would wrap the 32-bit clock divisor: the driver
        // narrows the range to what the divisor holds.
        {"clock 107,374,183 us", IOCTL_AO_SAMPLING_CLOCK, 0, [](AO_REQUEST& r) { r.samplingClockUs = 107374183; }, 23200, 23200},
        {"clock 107,374,184 us", IOCTL_AO_SAMPLING_CLOCK, 0, [](AO_REQUEST& r) { r.samplingClockUs = 107374184; }, 23200, 23200},
        {"clock 0xFFFFFFFF us", IOCTL_AO_SAMPLING_CLOCK, 0, [](AO_REQUEST& r) { r.samplingClockUs = 0xFFFFFFFF; }, 23200, 23200},
        {"start trigger 20", IOCTL_AO_START_TRIGGER, 0, [](AO_REQUEST& r) { r.startTrigger = 20; }, 23240, 23240},
        {"start trigger 27", IOCTL_AO_START_TRIGGER, 0, [](AO_REQUEST& r) { r.startTrigger = 27; }, 23240, 23240},
        {"start trigger 28", IOCTL_AO_START_TRIGGER, 0, [](AO_REQUEST& r) { r.startTrigger = 28; }, 0, 0},
        {"start trigger 0", IOCTL_AO_START_TRIGGER, 0, [](AO_REQUEST& r) { r.startTrigger = 0; }, 0, 0},
        {"stop trigger 29", IOCTL_AO_STOP_TRIGGER, 0, [](AO_REQUEST& r) { r.stopTrigger = 29; }, 23260, 23260},
        {"stop trigger 30", IOCTL_AO_STOP_TRIGGER, 0, [](AO_REQUEST& r) { r.stopTrigger = 30; }, 0, 0},
        {"stop trigger 0", IOCTL_AO_STOP_TRIGGER, 0, [](AO_REQUEST& r) { r.stopTrigger = 0; }, 0, 0},
        {"status list of 2 channels", IOCTL_AO_EX_CONVERSION, 1, [](AO_REQUEST& r) { r.channelCount = 2; }, 0, 0},
        {"status list of 3 channels", IOCTL_AO_EX_CONVERSION, 1, [](AO_REQUEST& r) { r.channelCount = 3; }, 23500, 23500},
        {"attached data 0xFFFFFFFF", IOCTL_AO_ATTACHED_DATA, 0, [](AO_REQUEST& r) { r.attachedData = 0xFFFFFFFF; }, 0, 20001},
        {"event transfer times 0", IOCTL_AO_EVENT_TRANSFER_TIMES, 0, [](AO_REQUEST& r) { r.eventTransferTimes = 0; }, 23661, 20001},
        {"event transfer times 16,777,215", IOCTL_AO_EVENT_TRANSFER_TIMES, 0,
         [](AO_REQUEST& r) { r.eventTransferTimes = 16777215; }, 0, 20001},
        {"event transfer times 16,777,216", IOCTL_AO_EVENT_TRANSFER_TIMES, 0,
         [](AO_REQUEST& r) { r.eventTransferTimes = 16777216; }, 23661, 20001},
        {"user buffer", IOCTL_AO_TRANSFER_MODE, 0, [](AO_REQUEST& r) { r.transferMode = 1; }, 0, 23580},
        {"any non-zero mode is the user buffer", IOCTL_AO_TRANSFER_MODE, 0, [](AO_REQUEST& r) { r.transferMode = 0xFFFF; }, 0, 23580},
        {"device buffer", IOCTL_AO_TRANSFER_MODE, 0, [](AO_REQUEST& r) { r.transferMode = 0; }, 0, 0},
    };
    for (const Board& board : {kModel10, kModel11}) {
        SCOPED_TRACE(board.model);
        Start(board);
        // The order of the rows matters because settings persist from one to the next. Memory type
        // 0xFFFF selects the ring, which lets the repeat of 0xFFFFFFFF through; memory type 0 must
        // follow before the FIFO rows can see repeats of 0 and 2 refused.
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            AO_REQUEST r = Set(row.setGet);
            row.fill(r);
            EXPECT_EQ(Ao(row.code, r).status, board.model == 10 ? row.onModel10 : row.onModel11);
            // Whatever a row sent, the driver's channel count has to stay between 1 and 2. Losing
            // that bound ends the test at once, since the later rows would run on a broken state.
            ASSERT_LE(BrdBGetAoChannels(Object()), 2);
            ASSERT_GE(BrdBGetAoChannels(Object()), 1);
        }
        a_.Disconnect();
        host_->Shutdown();   // a fresh host for the next model
        SetUp();
    }
}

// The event-controller routes of the AO start trigger (destination 32) and stop trigger
// (destination 34), and the signal-line enable bits of their external edges, on a board-memory
// model (10), a driver-ring model (11) and model 38, which alone accepts the counter-module
// codes 20-29. Before each row the destination holds a marker source, which stays where a
// code routes nothing.
TEST_F(AoSettingRequestTest, TriggerCodesRouteTheirDestinationPerModel)
{
    // Must differ from every source in the table, so that an untouched destination can be told
    // from a routed one, including the software start that routes 0.
    constexpr USHORT kMarker = 99;
    // Stands in the source column for a code the model must refuse; it is never compared with a
    // route.
    constexpr USHORT kRefused = 0xFFFF;
    struct Row {
        const char* what;
        ULONG code;
        USHORT value;
        USHORT destination;
        USHORT source[3];   // models 10, 11, 38
        // Expected state of the two external-edge bits after the row, 0x80000 for start and
        // 0x100000 for stop; 0 means neither may be set.
        ULONG enableBit;
    };
    // Start and stop behave differently. A software start overwrites the marker with source 0,
    // while a stop by count leaves it. A start edge both routes 147 and sets its enable bit, while
    // a stop edge only sets the bit. On model 38 the numbering differs too: source 297 is start
    // code 27 but stop code 29, so start 28 is already past the counter codes.
    const Row rows[] = {
        {"start software", IOCTL_AO_START_TRIGGER, 0, 32, {0, 0, 0}, 0},
        {"start rising edge", IOCTL_AO_START_TRIGGER, 1, 32, {147, 147, 147}, 0x80000},
        {"start falling edge", IOCTL_AO_START_TRIGGER, 2, 32, {147, 147, 147}, 0x80000},
        {"start by the controller", IOCTL_AO_START_TRIGGER, 10, 32, {kMarker, kMarker, kMarker}, 0},
        {"start 20", IOCTL_AO_START_TRIGGER, 20, 32, {kRefused, kRefused, 284}, 0},
        {"start 23", IOCTL_AO_START_TRIGGER, 23, 32, {kRefused, kRefused, 287}, 0},
        {"start 24", IOCTL_AO_START_TRIGGER, 24, 32, {kRefused, kRefused, 292}, 0},
        {"start 25", IOCTL_AO_START_TRIGGER, 25, 32, {kRefused, kRefused, 293}, 0},
        {"start 26", IOCTL_AO_START_TRIGGER, 26, 32, {kRefused, kRefused, 296}, 0},
        {"start 27", IOCTL_AO_START_TRIGGER, 27, 32, {kRefused, kRefused, 297}, 0},
        {"start 28", IOCTL_AO_START_TRIGGER, 28, 32, {kMarker, kMarker, kMarker}, 0},
        {"stop by count", IOCTL_AO_STOP_TRIGGER, 0, 34, {kMarker, kMarker, kMarker}, 0},
        {"stop rising edge", IOCTL_AO_STOP_TRIGGER, 1, 34, {kMarker, kMarker, kMarker}, 0x100000},
        {"stop falling edge", IOCTL_AO_STOP_TRIGGER, 2, 34, {kMarker, kMarker, kMarker}, 0x100000},
        {"stop 20", IOCTL_AO_STOP_TRIGGER, 20, 34, {kRefused, kRefused, 284}, 0},
        {"stop 23", IOCTL_AO_STOP_TRIGGER, 23, 34, {kRefused, kRefused, 287}, 0},
        {"stop 24", IOCTL_AO_STOP_TRIGGER, 24, 34, {kRefused, kRefused, 292}, 0},
        {"stop 29", IOCTL_AO_STOP_TRIGGER, 29, 34, {kRefused, kRefused, 297}, 0},
        {"stop 30", IOCTL_AO_STOP_TRIGGER, 30, 34, {kMarker, kMarker, kMarker}, 0},
    };
    // The order must match the columns of Row::source, which the loop reads with the same index.
    const Board boards[] = {kModel10, kModel11, kModel38};
    for (size_t b = 0; b < std::size(boards); ++b) {
        SCOPED_TRACE(boards[b].model);
        Start(boards[b]);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            // Both the route and the enable bits are reset for each row; otherwise the result of
            // an earlier row, such as 147 from the rising edge, could pass for this one's.
            BrdBSetEcuSource(Object(), row.destination, kMarker);
            BrdBSetSignalEnable(Object(), 0);
            AO_REQUEST r = Set();
            // Both fields carry the value, so one table serves both requests and the control code
            // decides which field counts.
            r.startTrigger = r.stopTrigger = row.value;
            const ULONG status = Ao(row.code, r).status;
            if (row.source[b] == kRefused) {
                // Only failure is required here, as start and stop triggers refuse with different
                // codes. The marker check then shows that a refused code did not touch the route.
                EXPECT_NE(status, APIERR_SUCCESS);
                EXPECT_EQ(Model().Route(row.destination), kMarker);
                continue;
            }
            EXPECT_EQ(status, APIERR_SUCCESS);
            EXPECT_EQ(Model().Route(row.destination), row.source[b]);
            // The mask is the two edge bits together, 0x80000 and 0x100000, so a start row also
            // proves that the stop bit stayed clear, and the reverse.
            EXPECT_EQ(BrdBGetSignalEnable(Object()) & 0x180000u, row.enableBit);
        }
        a_.Disconnect();
        host_->Shutdown();   // a fresh host for the next model
        SetUp();
    }
}

TEST_F(AoSettingRequestTest, ClassADevicesAnswerNotSupportedForTheCodesNoClassAModelLists)
{
    BootDemo();
    ASSERT_EQ(a_.Connect(), STATUS_SUCCESS);
    // Connecting is not enough: until the first open there is no board object, and that is
    // reported ahead of any check on the setting.
    EXPECT_EQ(Ao(IOCTL_AO_CHANNELS, Set()).status, APIERR_NO_BOARD_OBJECT) << "before the first open";
    ASSERT_EQ(a_.Open(), APIERR_SUCCESS);
    // Each code goes out as a zeroed set request; the answer depends on the code alone, so the
    // field values do not matter.
    for (ULONG code : {IOCTL_AO_ATTACHED_DATA, IOCTL_AO_GET_SAMPLING_DATA_SIZE, IOCTL_AO_EVENT_TRANSFER_TIMES,
                       IOCTL_AO_FUNC_358, IOCTL_AO_QUERY_MEMORY_TYPE}) {
        EXPECT_EQ(Ao(code, Set()).status, APIERR_NOT_SUPPORTED) << std::hex << code;
    }
}

}  // namespace
}  // namespace devreq_test
