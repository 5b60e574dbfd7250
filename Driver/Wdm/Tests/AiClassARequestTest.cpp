// Analog-input setting and conversion requests on class-A devices: the settings of each code
// with their refusals (caller values outside the tables among them), the running test, the
// polled conversions of each register dialect and the demo device for 64- and 32-bit callers,
// a stuck board, a bad sample buffer, and the status and memory resets.
#include "AiRequestFixture.h"
#include "ClassADeviceFixture.h"

#include "BrdA.h"
#include "UserBuffer.h"

namespace ai_test {
namespace {

inline constexpr Board kModel4{4, u"BRD-169", "classa-q"};   // 64 channels, one input method
// A null pointer stands for the demo device, so Ready and the conversion table can take it
// wherever they take a real board. Code that needs a hardware model has to test for null first.
inline constexpr const Board* kDemo = nullptr;                // 256 channels, 12 bits, level triggers

// Ready has to run before a test touches device_, ModelA(device_) or the returned context. The
// demo device is driven through requests and its context alone; the model calls are made for real
// boards.
class AiClassATest : public ClassADeviceTest {
protected:
    // Boots the board (nullptr: the demo device) and opens it with the caller.
    PBOARD_A_CONTEXT Ready(const Board* board, AiCaller& caller)
    {
        const size_t device = board != nullptr ? BootA(*board) : BootDemo();
        EXPECT_EQ(caller.Open(device), APIERR_SUCCESS);
        device_ = device;
        // This is the driver's live context, not a copy. Tests read results through it and also
        // plant state in it, such as a running bit in aiStatus, which the next request then sees.
        return Ext(device)->boardA;
    }
    // A new host with no devices (the boards share their port ranges, one at a time).
    void Fresh()
    {
        // The assignment below builds the new host before it destroys the old one, so without this
        // shutdown both would be up at once and the boards' shared port ranges could collide.
        host_->Shutdown();
        host::HostOptions options;
        options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
        host_ = std::make_unique<host::Host>(options);
    }
    // Set by Ready. After Fresh it still holds the index from the old host until Ready runs again.
    size_t device_ = 0;
};

// ---------------------------------------------------------------------------------------
// Settings.

TEST_F(AiClassATest, SettingsAreStoredAndReadBack)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kDemo, caller);
    AI_REQUEST b = caller.Block();
    b.channelCount = 3;
    EXPECT_EQ(caller.Set(IOCTL_AI_CHANNELS, b).status, 0u);
    b.samplingClockUs = 250;
    EXPECT_EQ(caller.Set(IOCTL_AI_SAMPLING_CLOCK, b).status, 0u);
    b.stopTimes = 77;
    EXPECT_EQ(caller.Set(IOCTL_AI_STOP_TIMES, b).status, 0u);
    b.repeatTimes = 4;
    EXPECT_EQ(caller.Set(IOCTL_AI_REPEAT_TIMES, b).status, 0u);
    b.startTrigger = 3;
    EXPECT_EQ(caller.Set(IOCTL_AI_START_TRIGGER, b).status, 0u);
    b.eventMask = 0x92;
    EXPECT_EQ(caller.Set(IOCTL_AI_EVENT, b).status, 0u);

    // The reads send a fresh block rather than b. Since b already holds the values that were set,
    // a reply that merely echoed its request would pass with it.
    const AI_REQUEST none = caller.Block();
    EXPECT_EQ(caller.Get(IOCTL_AI_CHANNELS, none).channelCount, 3);
    const AI_REQUEST clock = caller.Get(IOCTL_AI_SAMPLING_CLOCK, none);
    EXPECT_EQ(clock.samplingClockUs, 250u);
    // A clock set as 250 whole microseconds reads back with nothing in the nanosecond field.
    EXPECT_EQ(clock.samplingClockNs, 0u);
    EXPECT_EQ(caller.Get(IOCTL_AI_STOP_TIMES, none).stopTimes, 77u);
    EXPECT_EQ(caller.Get(IOCTL_AI_REPEAT_TIMES, none).repeatTimes, 4u);
    EXPECT_EQ(caller.Get(IOCTL_AI_START_TRIGGER, none).startTrigger, 3);
    EXPECT_EQ(caller.Get(IOCTL_AI_EVENT, none).eventMask, 0x92u);

    // Level 2048 rising on a 12-bit board without board memory: the band is 2046 to 2050.
    b.channel = 2;
    b.level = 2048;
    b.levelDirection = 1;
    EXPECT_EQ(caller.Set(IOCTL_AI_START_LEVEL, b).status, 0u);
    EXPECT_EQ(board->aiStartThreshold1, 2046u);
    EXPECT_EQ(board->aiStartThreshold2, 2050u);
    AI_REQUEST level = none;
    // The request names channel 0 and the reply must say 2: the channel comes from the stored
    // setting, not from the caller. The resolution is filled in by the driver as well.
    level.channel = 0;
    level = caller.Get(IOCTL_AI_START_LEVEL, level);
    EXPECT_EQ(level.channel, 2);
    EXPECT_EQ(level.level, 2048u);
    EXPECT_EQ(level.levelDirection, 1);
    EXPECT_EQ(level.resolution, 12);
}

// One refused request. The numbers in the table mostly sit one step past a limit: channel 256
// where 0 to 255 exist, level 4096 where 12 bits end at 4095, 257 channels where 256 is the
// maximum.
struct Refusal {
    const char* what;
    ULONG code;
    // A plain function pointer, so the table's lambdas must capture nothing. It alters the block
    // just before it is sent.
    void (*fill)(AI_REQUEST&);
    ULONG status;
};

// GoogleTest finds this overload through the namespace of Refusal and prints the row's name in
// failures instead of its raw bytes. It has to stay in the same namespace as the type.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

// The demo device: 256 channels, 12 bits, start triggers 1, 2, 4, 5 refused.
const Refusal kRefusals[] = {
    {"range code 256", IOCTL_AI_RANGE, [](AI_REQUEST& b) { b.rangeCode = 256; }, 21041},
    {"range code 0xFFFF", IOCTL_AI_RANGE, [](AI_REQUEST& b) { b.rangeCode = 0xFFFF; }, 21041},
    {"range channel = maximum", IOCTL_AI_RANGE, [](AI_REQUEST& b) { b.channel = 256; }, 21040},
    {"range all 0xFFFF", IOCTL_AI_SET_RANGE_ALL, [](AI_REQUEST& b) { b.rangeCode = 0xFFFF; }, 21060},
    {"start trigger 1", IOCTL_AI_START_TRIGGER, [](AI_REQUEST& b) { b.startTrigger = 1; }, 21160},
    {"stop trigger 6", IOCTL_AI_STOP_TRIGGER, [](AI_REQUEST& b) { b.stopTrigger = 6; }, 21260},
    {"sampling clock 0", IOCTL_AI_SAMPLING_CLOCK, [](AI_REQUEST& b) { b.samplingClockUs = 0; }, 21140},
    {"level 4096", IOCTL_AI_START_LEVEL, [](AI_REQUEST& b) { b.level = 4096; }, 21181},
    {"stop level channel 256", IOCTL_AI_STOP_LEVEL, [](AI_REQUEST& b) { b.channel = 256; }, 21300},
    {"channel sequence, which the demo device lacks", IOCTL_AI_CHANNEL_SEQUENCE, [](AI_REQUEST&) {}, APIERR_NOT_SUPPORTED},
    {"transfer mode 1", IOCTL_AI_TRANSFER_MODE, [](AI_REQUEST& b) { b.transferMode = 1; }, 21960},
    {"ex conversion of 257 channels", IOCTL_AI_EX_CONVERSION, [](AI_REQUEST& b) { b.channelCount = 257; }, 21880},
    {"external clock on the demo device", IOCTL_AI_CLOCK_TYPE, [](AI_REQUEST& b) { b.clockType = 1; }, 21120},
    {"attached data", IOCTL_AI_ATTACHED_DATA, [](AI_REQUEST&) {}, APIERR_NOT_SUPPORTED},
    {"memory size set", IOCTL_AI_MEMORY_SIZE, [](AI_REQUEST&) {}, APIERR_NOT_SUPPORTED},
    {"start in range", IOCTL_AI_START_IN_RANGE, [](AI_REQUEST&) {}, APIERR_NOT_SUPPORTED},
    {"clock edge", IOCTL_AI_FUNC_203, [](AI_REQUEST&) {}, APIERR_NOT_SUPPORTED},
};

// The base is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class AiClassARefusal : public AiClassATest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(AiClassARefusal, RefusesAndChangesNothing)
{
    const Refusal& r = GetParam();
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kDemo, caller);
    // Copied after the device is opened, so that whatever opening writes is not counted as a
    // change. The byte comparison at the end covers the whole context, not just the setting the
    // row aims at.
    const BOARD_A_CONTEXT before = *board;
    AI_REQUEST b = caller.Block();
    // Set before fill runs, so a row can still override it: the sampling clock 0 row puts zero
    // back and gets its own refusal.
    b.samplingClockUs = 1000;
    r.fill(b);
    EXPECT_EQ(caller.Set(r.code, b).status, r.status);
    EXPECT_EQ(std::memcmp(&before, board, sizeof before), 0) << "the board object changed";
}

INSTANTIATE_TEST_SUITE_P(Codes, AiClassARefusal, ::testing::ValuesIn(kRefusals));

// Unlike the refusals above, these requests take effect: 21020 is a warning, and both the reply
// and the context hold the clamped count. 257 and 0xFFFF become 256, and 0 becomes 1.
TEST_F(AiClassATest, ChannelCountsOutsideOneToTheMaximumAreClampedWithTheWarning)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kDemo, caller);
    for (const auto& [sent, applied] : {std::pair<USHORT, USHORT>{257, 256}, {0, 1}, {0xFFFF, 256}}) {
        AI_REQUEST b = caller.Block();
        b.channelCount = sent;
        const AI_REQUEST reply = caller.Set(IOCTL_AI_CHANNELS, b);
        EXPECT_EQ(reply.status, 21020u) << sent;
        EXPECT_EQ(reply.channelCount, applied);
        EXPECT_EQ(board->aiChannels, applied);
    }
}

TEST_F(AiClassATest, InputMethodHalvesTheChannelsOrIsRefusedWhereTheBoardFixesIt)
{
    struct Row {
        const Board* board;
        USHORT method;
        ULONG status;
        // Checked after refusals too, where it shows that the maximum stayed as it was. When the
        // method is accepted on model 4, 64 channels become 32.
        USHORT maxAfter;
    };
    const Row rows[] = {
        {&kModel4, 1, 0, 32},      // selectable: differential halves the channels
        {&kModelQ, 0, 21000, 5},   // model 6: one method only
        {&kModelE, 1, 21001, 16},  // its switch says single-ended
        {&kModelE, 0, 0, 16},      // the switch's own method goes through, nothing changes
    };
    for (const Row& r : rows) {
        Fresh();
        // Declared inside the loop so that this caller is gone before the next pass shuts its host
        // down.
        AiCaller caller;
        PBOARD_A_CONTEXT board = Ready(r.board, caller);
        AI_REQUEST b = caller.Block();
        b.inputMethod = r.method;
        EXPECT_EQ(caller.Set(IOCTL_AI_INPUT_METHOD, b).status, r.status) << "model " << r.board->model;
        EXPECT_EQ(BrdAGetAiMaxChannels(board), r.maxAfter) << "model " << r.board->model;
    }
}

TEST_F(AiClassATest, ChannelSequenceOfADialectEBoard)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(&kModelE, caller);
    AI_REQUEST b = caller.Block();
    b.channel = 5;
    b.sequencePosition = 1;
    EXPECT_EQ(caller.Set(IOCTL_AI_CHANNEL_SEQUENCE, b).status, 0u);
    AI_REQUEST position = caller.Block();
    position.sequencePosition = 1;
    EXPECT_EQ(caller.Get(IOCTL_AI_CHANNEL_SEQUENCE, position).channel, 5);
    // The driver keeps the reverse map as well, from channel to position: channel 5 now sits at
    // position 1. Code that changes the sequence has to keep both maps in step.
    EXPECT_EQ(board->aiSequencePosition[5], 1);
    // One past the last of the 16 channels, with the position still valid, so the refusal concerns
    // the channel. A bad position has its own code, 21761, and a read at a bad position has
    // another, 21770.
    b.channel = 16;
    EXPECT_EQ(caller.Set(IOCTL_AI_CHANNEL_SEQUENCE, b).status, 21760u);
    b.channel = 1;
    b.sequencePosition = 0xFFFF;
    EXPECT_EQ(caller.Set(IOCTL_AI_CHANNEL_SEQUENCE, b).status, 21761u);
    position.sequencePosition = 16;
    EXPECT_EQ(caller.Get(IOCTL_AI_CHANNEL_SEQUENCE, position).status, 21770u);
}

TEST_F(AiClassATest, RangesOfABoardMemoryModelFollowItsPolaritySwitch)
{
    struct Row {
        uint8_t switches;
        USHORT range;
        ULONG one, all;   // status of the range and of the range-all request
    };
    const Row rows[] = {
        {0, 1, 0, 0},
        {0, 50, 21042, 21061},                                       // bipolar switch, unipolar range
        {hw::BoardAModel::kSwitchPolarity, 1, 21043, 21062},         // unipolar switch, bipolar range
        {hw::BoardAModel::kSwitchPolarity, 50, 0, 0},
    };
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(&kModelE, caller);
    for (const Row& r : rows) {
        // The switch changes while the board stays booted, so the expected answers hold only if
        // the driver consults it at request time and not just once at start.
        ModelA(device_).SetSwitches(r.switches);
        // A marker that none of the rows sends. After a refusal it must still be there; after an
        // accepted request it must have been replaced by the row's range.
        board->aiRange[0] = 0xFF;
        AI_REQUEST b = caller.Block();
        b.rangeCode = r.range;
        EXPECT_EQ(caller.Set(IOCTL_AI_RANGE, b).status, r.one) << int(r.switches) << " " << r.range;
        EXPECT_EQ(board->aiRange[0], r.one == 0 ? r.range : 0xFF);
        EXPECT_EQ(caller.Set(IOCTL_AI_SET_RANGE_ALL, b).status, r.all) << int(r.switches) << " " << r.range;
    }
}

TEST_F(AiClassATest, WhileTheUnitRunsTheGuardedHalvesAnswerBusy)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kDemo, caller);
    // Plants the running bit without starting a run, so the busy answers depend on the driver's
    // status word alone and no interrupt can end the run midway.
    board->aiStatus |= 0x1;
    const AI_REQUEST b = caller.Block();
    for (ULONG code : {IOCTL_AI_RANGE, IOCTL_AI_REPEAT_TIMES, IOCTL_AI_START_TRIGGER, IOCTL_AI_STOP_TIMES, IOCTL_AI_FUNC_200,
                       IOCTL_AI_EVENT_SAMPLING_TIMES, IOCTL_AI_MEMORY_TYPE}) {
        EXPECT_EQ(caller.Get(code, b).status, APIERR_BUSY) << std::hex << code;
    }
    // These settings can still be read during a run. Setting is another matter: the channel count
    // that was just read successfully is refused as busy when it is set below.
    for (ULONG code : {IOCTL_AI_CHANNELS, IOCTL_AI_EVENT, IOCTL_AI_SAMPLING_CLOCK}) {
        EXPECT_EQ(caller.Get(code, b).status, 0u) << std::hex << code;
    }
    EXPECT_EQ(caller.Set(IOCTL_AI_CHANNELS, b).status, APIERR_BUSY);
    EXPECT_EQ(caller.Send(IOCTL_AI_SINGLE, b).status, APIERR_BUSY);
    EXPECT_EQ(caller.Send(IOCTL_AI_MULTI, b).status, APIERR_BUSY);
    EXPECT_EQ(caller.Send(IOCTL_AI_RESET_MEMORY, b).status, APIERR_BUSY);
    // No run set the bit, so no run will clear it; it is taken away before the caller and the host
    // are torn down.
    board->aiStatus = 0;
}

// ---------------------------------------------------------------------------------------
// Conversions.

struct Conversion {
    const char* name;
    const Board* board;   // nullptr: the demo device
    bool is32Bit;
};
void PrintTo(const Conversion& c, std::ostream* os) { *os << c.name << (c.is32Bit ? " 32-bit" : " 64-bit"); }

const Conversion kConversions[] = {
    {"E", &kModelE, false}, {"E", &kModelE, true}, {"Q", &kModelQ, false}, {"R", &kModelR, true},
    {"P", &kModelP, false}, {"Demo", nullptr, true},
};

class AiClassAConversion : public AiClassATest, public ::testing::WithParamInterface<Conversion> {};

TEST_P(AiClassAConversion, SingleAndMultiDeliverTheBoardsValues)
{
    const Conversion& c = GetParam();
    AiCaller caller(c.is32Bit);
    PBOARD_A_CONTEXT board = Ready(c.board, caller);
    const USHORT channels = 4;
    if (c.board != nullptr) {
        // The value carries its channel number, so a swapped channel shows: channel 2 must deliver
        // 0x302.
        for (unsigned ch = 0; ch < channels; ++ch) ModelA(device_).SetChannelValue(ch, uint16_t(0x300 + ch));
    }
    BOARD_A_CONTEXT demo = *board;   // the demo waveforms as they stand

    AI_REQUEST b = caller.Block();
    b.channel = 2;
    const AI_REQUEST single = caller.Send(IOCTL_AI_SINGLE, b);
    EXPECT_EQ(single.status, 0u);
    // The expected demo value is drawn from the copy, leaving the driver's own waveforms
    // undisturbed. The copy must be asked in the driver's order: channel 2 here, then the channels
    // of the multi conversion. An extra or missing draw would shift what follows.
    EXPECT_EQ(caller.Samples()[0], c.board != nullptr ? 0x302u : BrdANextDemoSample(&demo, 2));
    EXPECT_EQ(single.resolution, BrdAGetAiResolution(board));
    EXPECT_EQ(single.rangeCode, BrdAGetAiRange(board, 2));

    b.channelCount = channels;
    const AI_REQUEST multi = caller.Send(IOCTL_AI_MULTI, b);
    EXPECT_EQ(multi.status, 0u);
    // Dialect E and the demo device convert by the sequence, whose position 0 the single
    // conversion left at channel 2; the others convert channels 0 to n - 1.
    const bool bySequence = c.board == nullptr || c.board->model == 0;
    for (USHORT ch = 0; ch < channels; ++ch) {
        // On dialect E, position 0 holds channel 2, so the first sample is 0x302. On the boards
        // that ignore the sequence, the first sample is channel 0's 0x300.
        const USHORT source = bySequence ? board->aiSequence[ch] : ch;
        const ULONG expected = c.board != nullptr ? 0x300u + source : BrdANextDemoSample(&demo, source);
        EXPECT_EQ(caller.Samples()[ch], expected) << "channel " << ch;
        // The range list is compared by channel number ch, not by the source channel that position
        // ch converts.
        EXPECT_EQ(multi.rangeList[ch], BrdAGetAiRange(board, ch));
    }
}

TEST_P(AiClassAConversion, AStuckBoardTimesOutAndABadBufferGets18100)
{
    const Conversion& c = GetParam();
    AiCaller caller(c.is32Bit);
    Ready(c.board, caller);
    AI_REQUEST b = caller.Block();
    b.dataBuffer = 0x10;   // not the caller's memory
    b.channelCount = 2;
    EXPECT_EQ(caller.Send(IOCTL_AI_SINGLE, b).status, DEVSTATUS_BAD_CALLER_BUFFER);
    EXPECT_EQ(caller.Send(IOCTL_AI_MULTI, b).status, DEVSTATUS_BAD_CALLER_BUFFER);
    if (c.board == nullptr) return;   // the demo device has nothing to hang
    ModelA(device_).SetStuck(hw::BoardAModel::kStuckConversion | hw::BoardAModel::kStuckCommand);
    ModelA(device_).SetWritePosition(0);
    // A fresh block brings the caller's own buffer back. With address 0x10 left in it, the
    // bad-buffer status could hide the timeout.
    b = caller.Block();
    b.channelCount = 2;
    EXPECT_EQ(caller.Send(IOCTL_AI_SINGLE, b).status, 21421u);
    // A multi conversion that times out has its own status, 21440, against 21421 for a single one.
    // It is asserted for models other than 0.
    if (c.board->model != 0) {
        EXPECT_EQ(caller.Send(IOCTL_AI_MULTI, b).status, 21440u);
    }
}

// Both parameterized tests above run for all six rows, which makes twelve tests.
INSTANTIATE_TEST_SUITE_P(Dialects, AiClassAConversion, ::testing::ValuesIn(kConversions));

// Model 6's fifth channel has no place in the FIFO: its converter answers through the extra
// word of command 14, for 64- and 32-bit callers alike; the four others come from the FIFO.
TEST_F(AiClassATest, ModelSixTakesItsFifthChannelFromTheExtraWord)
{
    for (bool is32Bit : {false, true}) {
        AiCaller caller(is32Bit);
        // The 64-bit pass boots the board; the 32-bit pass opens the same running device, so both
        // kinds of caller are served by one driver instance.
        if (!is32Bit) Ready(&kModelQ, caller);
        else EXPECT_EQ(caller.Open(device_), APIERR_SUCCESS);
        for (unsigned ch = 0; ch < 5; ++ch) ModelA(device_).SetChannelValue(ch, uint16_t(0x4400 + ch));
        // Channel 3 is the last one to come through the FIFO and channel 4 the one that takes the
        // extra word, so the pair covers both sides of the split: 0x4403 and 0x4404.
        for (ULONG ch : {3u, 4u}) {
            AI_REQUEST b = caller.Block();
            b.channel = ch;
            const AI_REQUEST single = caller.Send(IOCTL_AI_SINGLE, b);
            EXPECT_EQ(single.status, 0u) << ch;
            EXPECT_EQ(caller.Samples()[0], 0x4400u + ch) << "channel " << ch << (is32Bit ? " 32-bit" : " 64-bit");
        }
    }
    // Just the command is stuck this time, and that is enough for channel 4, whose value arrives
    // through a command. The failure uses the ordinary single-conversion timeout code.
    ModelA(device_).SetStuck(hw::BoardAModel::kStuckCommand);
    AiCaller caller;
    EXPECT_EQ(caller.Open(device_), APIERR_SUCCESS);
    AI_REQUEST b = caller.Block();
    b.channel = 4;
    EXPECT_EQ(caller.Send(IOCTL_AI_SINGLE, b).status, 21421u) << "a converter that never answers";
}

TEST_F(AiClassATest, MultiClampsTheCountAndConvertsNothingForZero)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(kDemo, caller);
    AI_REQUEST b = caller.Block();
    b.channelCount = 257;
    const AI_REQUEST reply = caller.Send(IOCTL_AI_MULTI, b);
    EXPECT_EQ(reply.status, 21441u);
    EXPECT_EQ(reply.channelCount, 256);
    b.channelCount = 0;
    // A marker, written after the first conversion has filled the buffer. Zero channels is
    // accepted with status 0 and must leave it alone, whereas the channel-count setting turns zero
    // into one.
    caller.Samples()[0] = 0xABCD;
    EXPECT_EQ(caller.Send(IOCTL_AI_MULTI, b).status, 0u);
    EXPECT_EQ(caller.Samples()[0], 0xABCDu);
    (void)board;
}

// ---------------------------------------------------------------------------------------
// Status and memory.

TEST_F(AiClassATest, StatusResetClearsTheErrorBitsAndMemoryResetTheRing)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(&kModel4, caller);
    // No run was started here, so the test allocates the ring itself before it writes samples into
    // it.
    ASSERT_EQ(BrdAAllocAiBuffer(board, BRDA_RING_SAMPLES), 0);
    const USHORT samples[3] = {1, 2, 3};
    BrdAWriteAiBuffer(board, 3, samples);
    // The two parts combine to 0xF0010. The status reset removes 0xE0000 and leaves 0x10010; the
    // memory reset then clears the rest. Bit 0x1 stays out, because with it the memory reset would
    // answer busy.
    board->aiStatus = 0xE0010 | 0x10000;
    // Nonzero on purpose, so that the zeros read at the end can come only from the memory reset.
    board->aiRepeatCount = 2;
    board->aiRepeatCountBase = 5;

    EXPECT_EQ(caller.Send(IOCTL_AI_GET_STATUS, caller.Block()).statusWord, 0xF0010u);
    EXPECT_EQ(caller.Send(IOCTL_AI_RESET_STATUS, caller.Block()).status, 0u);
    EXPECT_EQ(board->aiStatus, 0x10010u);
    EXPECT_EQ(caller.Send(IOCTL_AI_RESET_MEMORY, caller.Block()).status, 0u);
    EXPECT_EQ(board->aiStatus, 0u);
    EXPECT_EQ(BrdAGetAiBufferedCount(board), 0u);
    EXPECT_EQ(board->aiRingWrite, 0u);
    EXPECT_EQ(board->aiRepeatCount, 0u);
    EXPECT_EQ(board->aiRepeatCountBase, 0u);
}

TEST_F(AiClassATest, StatusResetRefusesWhileABoardMemoryBoardStillSamples)
{
    AiCaller caller;
    PBOARD_A_CONTEXT board = Ready(&kModelE, caller);
    // Error bits 0x20000 and 0x80000 without the running bit 0x1: the driver's status says the run
    // is over, so the refusal has to come from the state of the board.
    board->aiStatus = 0xA0000;
    ModelA(device_).SetStuck(hw::BoardAModel::kStuckConversion);
    EXPECT_EQ(caller.Send(IOCTL_AI_RESET_STATUS, caller.Block()).status, 21460u);
    // A refused reset leaves the error bits in place, so the caller can repeat the same request
    // once the board has stopped converting, as happens below.
    EXPECT_EQ(board->aiStatus, 0xA0000u);
    ModelA(device_).SetStuck(hw::BoardAModel::kStuckNone);
    EXPECT_EQ(caller.Send(IOCTL_AI_RESET_STATUS, caller.Block()).status, 0u);
    EXPECT_EQ(board->aiStatus, 0u);
}

}  // namespace
}  // namespace ai_test
