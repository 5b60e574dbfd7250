// Analog-input triggers and stop settings through the requests: the level comparators' band
// and modes on 12- and 16-bit rows and through BRD-135's gain, the window comparators and their
// two forms, the trigger types' routes and edge bits, the stop delay's route, repeat and stop
// times, and the refusals while the unit runs with the next setting after a reset working.

#include "RequestFixture.h"

#include "AiRequestBlocks2.h"

namespace {

using namespace wdm2_test;

constexpr uint32_t kLower = 0x100;   // selector bit of the lower level

class AiTriggerTest : public RequestTest {
protected:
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
    ULONG Lvl(ULONG code, LONG channel, ULONG level, USHORT direction, AI_LVL_REQUEST2* out = nullptr)
    {
        const AI_LVL_REQUEST2 r = At(0).Send(code, AI_LVL_REQUEST2{channel, level, direction, 0, 0xDEAD});
        if (out) *out = r;
        return r.status;
    }
    ULONG Win(ULONG code, LONG channel, LONG level1, LONG level2, LONG times, AI_WIN_REQUEST2* out = nullptr)
    {
        const AI_WIN_REQUEST2 r = At(0).Send(code, AI_WIN_REQUEST2{channel, level1, level2, times, 0xDEAD});
        if (out) *out = r;
        return r.status;
    }
    // The commands of the last request but the input-method read that bounds the channel.
    std::vector<Transaction> Written(size_t i)
    {
        std::vector<Transaction> kept;
        for (const Transaction& t : Commands(i))
            if (t.command != 0x1008) kept.push_back(t);
        return kept;
    }
    std::optional<size_t> last_;
};

std::vector<Transaction> Band(uint32_t selector, uint32_t mode, uint32_t channel, uint32_t upper, uint32_t lower)
{
    return {Cmd(0x100E, {selector}, {mode}), Cmd(0x100F, {selector}, {channel}), Cmd(0x1011, {selector}, {upper}),
            Cmd(0x1011, {kLower | selector}, {lower})};
}

// The comparator fires inside a band around the level: two codes either side on a 12-bit row,
// sixteen on a 16-bit one, kept inside the codes; a level above the row's largest is refused by
// the request's own code and nothing is written.
TEST_F(AiTriggerTest, LevelTriggersProgramABandAroundTheLevel)
{
    struct Case {
        const char* name;
        bool sixteenBit;
        ULONG code;
        uint32_t selector;
        ULONG level;
        ULONG status;
        uint32_t upper;
        uint32_t lower;
    };
    const Case cases[] = {
        {"start 100, 12-bit", false, IOCTL2_AI_SET_START_LEVEL, 0, 100, 0, 102, 98},
        {"start 4095, 12-bit", false, IOCTL2_AI_SET_START_LEVEL, 0, 4095, 0, 4095, 4093},
        {"start 1, 12-bit", false, IOCTL2_AI_SET_START_LEVEL, 0, 1, 0, 3, 0},
        {"start 4096, 12-bit", false, IOCTL2_AI_SET_START_LEVEL, 0, 4096, 21181, 0, 0},
        {"start Ex 4096, 12-bit", false, IOCTL2_AI_SET_START_LEVEL_EX, 0, 4096, 21921, 0, 0},
        {"stop 2000, 12-bit", false, IOCTL2_AI_SET_STOP_LEVEL, 1, 2000, 0, 2002, 1998},
        {"stop Ex 4096, 12-bit", false, IOCTL2_AI_SET_STOP_LEVEL_EX, 1, 4096, 21941, 0, 0},
        {"start 10, 16-bit", true, IOCTL2_AI_SET_START_LEVEL, 0, 10, 0, 26, 0},
        {"start 65535, 16-bit", true, IOCTL2_AI_SET_START_LEVEL, 0, 65535, 0, 65535, 65519},
        {"start 65536, 16-bit", true, IOCTL2_AI_SET_START_LEVEL, 0, 65536, 21182, 0, 0},
        {"stop 65536, 16-bit", true, IOCTL2_AI_SET_STOP_LEVEL, 1, 65536, 21302, 0, 0},
        {"stop Ex 65536, 16-bit", true, IOCTL2_AI_SET_STOP_LEVEL_EX, 1, 65536, 21941, 0, 0},
    };
    for (bool sixteenBit : {false, true}) {
        const size_t i = Open(sixteenBit ? PcieSpec(u"BRD-152", 0x9613) : PcieSpec(u"BRD-144", 0x9633));
        for (const Case& c : cases) {
            if (c.sixteenBit != sixteenBit) continue;
            SCOPED_TRACE(c.name);
            EXPECT_EQ(Lvl(c.code, 3, c.level, 0), c.status);
            EXPECT_EQ(Written(i), c.status != 0 ? std::vector<Transaction>{} : Band(c.selector, 2, 3, c.upper, c.lower));
        }
    }
}

// Directions 0, 1, 2 are the comparator modes 2, 0, 1, read back from the board by the get, which
// returns the level as set; each request refuses with its own codes.
TEST_F(AiTriggerTest, LevelDirectionsAreModesTheGetReadsBack)
{
    const size_t i = Open(PcieSpec(u"BRD-144", 0x9633));
    const struct {
        ULONG set;
        ULONG get;
        uint32_t selector;
        ULONG channelCode;
        ULONG directionCode;
        ULONG getChannelCode;
    } forms[] = {
        {IOCTL2_AI_SET_START_LEVEL, IOCTL2_AI_GET_START_LEVEL, 0, 21180, 21184, 21180},
        {IOCTL2_AI_SET_START_LEVEL_EX, IOCTL2_AI_GET_START_LEVEL_EX, 0, 21920, 21923, 21930},
        {IOCTL2_AI_SET_STOP_LEVEL, IOCTL2_AI_GET_STOP_LEVEL, 1, 21300, 21304, 21300},
        {IOCTL2_AI_SET_STOP_LEVEL_EX, IOCTL2_AI_GET_STOP_LEVEL_EX, 1, 21940, 21943, 21950},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.set);
        for (USHORT direction = 0; direction < 3; ++direction) {
            ASSERT_EQ(Lvl(form.set, 5, 1000 + direction, direction), 0u);
            constexpr uint32_t kModes[] = {2, 0, 1};
            EXPECT_EQ(Block(i, [&](hw::CommandBlock& b) { return b.Selected(0x100E, form.selector); }), kModes[direction]);
            AI_LVL_REQUEST2 got{};
            EXPECT_EQ(Lvl(form.get, 5, 0, 9, &got), 0u);
            EXPECT_EQ(got.direction, direction);
            EXPECT_EQ(got.level, 1000u + direction);
        }
        EXPECT_EQ(Lvl(form.set, 5, 100, 3), form.directionCode);
        EXPECT_EQ(Lvl(form.set, 32, 100, 0), form.channelCode);
        EXPECT_EQ(Lvl(form.set, -1, 100, 0), form.channelCode);
        EXPECT_EQ(Lvl(form.get, 32, 0, 0), form.getChannelCode);
        // Differential input halves the channels the comparator may watch.
        ASSERT_EQ(V16(IOCTL2_AI_SET_INPUT_METHOD, 1), 0u);
        EXPECT_EQ(Lvl(form.set, 16, 100, 0), form.channelCode);
        EXPECT_EQ(Lvl(form.set, 15, 100, 0), 0u);
        ASSERT_EQ(V16(IOCTL2_AI_SET_INPUT_METHOD, 0), 0u);
        Commands(i);
    }
    // A mode the board holds that no direction gives.
    Block(i, [](hw::CommandBlock& b) { b.SetSelected(0x100E, 0, 3); });
    EXPECT_EQ(Lvl(IOCTL2_AI_GET_START_LEVEL, 0, 0, 0), 20001u);
}

// Windows: times 1 to 256 (times − 1 written), 12-bit levels clamped to the codes, 16-bit ones
// written as given; the two forms write the same and refuse with their own codes.
TEST_F(AiTriggerTest, WindowTriggersWriteTimesAndClampedLevels)
{
    struct Form {
        ULONG set;
        ULONG get;
        uint32_t selector;
        uint32_t mode;
        ULONG channelCode;
        ULONG levelCode12;
        ULONG levelCode16;
        ULONG timesCode;
        ULONG getChannelCode;
    };
    const Form forms[] = {
        {IOCTL2_AI_SET_START_IN_RANGE, IOCTL2_AI_GET_START_IN_RANGE, 0, 3, 22040, 22041, 22042, 22044, 22050},
        {IOCTL2_AI_FUNC_143, IOCTL2_AI_FUNC_144, 0, 3, 22270, 22271, 22271, 22273, 22280},
        {IOCTL2_AI_SET_START_OUT_RANGE, IOCTL2_AI_GET_START_OUT_RANGE, 0, 4, 22060, 22061, 22062, 22064, 22070},
        {IOCTL2_AI_FUNC_147, IOCTL2_AI_FUNC_148, 0, 4, 22290, 22291, 22291, 22293, 22290},
        {IOCTL2_AI_SET_STOP_IN_RANGE, IOCTL2_AI_GET_STOP_IN_RANGE, 1, 3, 22080, 22081, 22082, 22084, 22090},
        {IOCTL2_AI_FUNC_159, IOCTL2_AI_FUNC_160, 1, 3, 22400, 22401, 22401, 22403, 22410},
        {IOCTL2_AI_SET_STOP_OUT_RANGE, IOCTL2_AI_GET_STOP_OUT_RANGE, 1, 4, 22100, 22101, 22102, 22104, 22110},
        {IOCTL2_AI_FUNC_163, IOCTL2_AI_FUNC_164, 1, 4, 22420, 22421, 22421, 22423, 22430},
    };
    for (bool sixteenBit : {false, true}) {
        const size_t i = Open(sixteenBit ? PcieSpec(u"BRD-152", 0x9613) : PcieSpec(u"BRD-144", 0x9633));
        for (const Form& f : forms) {
            SCOPED_TRACE(f.set);
            const uint32_t s = f.selector;
            const auto window = [&](uint32_t times, uint32_t level1, uint32_t level2) {
                return std::vector<Transaction>{Cmd(0x100E, {s}, {f.mode}), Cmd(0x100F, {s}, {2}),
                                                Cmd(0x1010, {s}, {times}), Cmd(0x1011, {s}, {level1}),
                                                Cmd(0x1011, {kLower | s}, {level2})};
            };
            EXPECT_EQ(Win(f.set, 2, 10, 20, 0), f.timesCode);
            EXPECT_EQ(Win(f.set, 2, 10, 20, 257), f.timesCode);
            EXPECT_EQ(Written(i), std::vector<Transaction>{});
            EXPECT_EQ(Win(f.set, 2, 10, 20, 1), 0u);
            EXPECT_EQ(Written(i), window(0, 10, 20));
            AI_WIN_REQUEST2 got{};
            EXPECT_EQ(Win(f.get, 2, 0, 0, 0, &got), 0u);
            EXPECT_EQ(got.times, 1);
            EXPECT_EQ(got.level1, 10);
            EXPECT_EQ(got.level2, 20);
            Commands(i);   // the get's read of the times
            if (sixteenBit) {
                EXPECT_EQ(Win(f.set, 2, -5, 60000, 256), 0u);
                EXPECT_EQ(Written(i), window(255, uint16_t(-5), 60000));
                EXPECT_EQ(Win(f.set, 2, 0, 65536, 1), f.levelCode16);
            } else {
                EXPECT_EQ(Win(f.set, 2, -5, 4095, 256), 0u);
                EXPECT_EQ(Written(i), window(255, 0, 4095));
                EXPECT_EQ(Win(f.set, 2, 4096, 0, 1), f.levelCode12);
            }
            EXPECT_EQ(Win(f.get, 2, 0, 0, 0, &got), 0u);
            EXPECT_EQ(got.level1, -5);   // the levels as set
            EXPECT_EQ(Win(f.set, 32, 0, 0, 1), f.channelCode);
            EXPECT_EQ(Win(f.get, 32, 0, 0, 0), f.getChannelCode);
            Commands(i);
        }
    }
}

// Start types 1 and 2 choose bit 0 or 1 of the trigger-edge word and clear the other, stop types
// bits 2 and 3; the edge selection and every other bit stay; other types leave the word alone.
// Each type routes its source to the start destination (0) or the stop destinations (2, 1).
TEST_F(AiTriggerTest, TriggerTypesRouteTheirSourcesAndSetTheirEdgeBits)
{
    for (const auto& [row, selector] : {std::pair{PcieSpec(u"BRD-152", 0x9613), 2u}, std::pair{PcieSpec(u"BRD-120", 0x9603), 1u}}) {
        const size_t i = Open(row);
        SCOPED_TRACE(selector);
        const auto edge = [&] { return Block(i, [&](hw::CommandBlock& b) { return b.Selected(0x3001, selector); }); };
        Block(i, [&](hw::CommandBlock& b) { b.SetSelected(0x3001, selector, 0xA5F0 | 0x2 | 0x8); });
        const struct {
            ULONG code;
            USHORT type;
            uint32_t edgeWord;
            std::vector<std::pair<uint32_t, uint32_t>> routes;   // destination, source, in order
        } steps[] = {
            {IOCTL2_AI_SET_START_TRIGGER, 1, 0xA5F0 | 0x1 | 0x8, {{0, 144}}},
            {IOCTL2_AI_SET_START_TRIGGER, 2, 0xA5F0 | 0x2 | 0x8, {{0, 144}}},
            {IOCTL2_AI_SET_START_TRIGGER, 3, 0xA5F0 | 0x2 | 0x8, {{0, 28}}},
            {IOCTL2_AI_SET_STOP_TRIGGER, 1, 0xA5F0 | 0x2 | 0x4, {{2, 145}, {1, 145}}},
            {IOCTL2_AI_SET_STOP_TRIGGER, 2, 0xA5F0 | 0x2 | 0x8, {{2, 145}, {1, 145}}},
            {IOCTL2_AI_SET_STOP_TRIGGER, 0, 0xA5F0 | 0x2 | 0x8, {{2, 17}, {1, 17}}},
            {IOCTL2_AI_SET_STOP_TRIGGER, 6, 0xA5F0 | 0x2 | 0x8, {{2, 29}, {1, 29}}},
            {IOCTL2_AI_SET_START_TRIGGER, 0, 0xA5F0 | 0x2 | 0x8, {{0, 0}}},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.type);
            ASSERT_EQ(V16(step.code, step.type), 0u);
            std::vector<Transaction> routes;
            for (const Transaction& t : Commands(i))
                if (t.command == 3) routes.push_back(t);
            std::vector<Transaction> expected;
            for (auto [d, s] : step.routes) expected.push_back(Cmd(3, {d}, {s}));
            EXPECT_EQ(routes, expected);
            EXPECT_EQ(edge(), step.edgeWord);
            USHORT got = 0xFFFF;
            EXPECT_EQ(V16(step.code + 4, 0, &got), 0u);
            EXPECT_EQ(got, step.type);
        }
        EXPECT_EQ(V16(IOCTL2_AI_SET_START_TRIGGER, 6), 21160u);
        EXPECT_EQ(V16(IOCTL2_AI_SET_STOP_TRIGGER, 7), 21260u);
        EXPECT_EQ(Commands(i), std::vector<Transaction>{});
    }
}

// Type 10 takes the source the event controller last routed to the destination; a stop delay
// moves the stop source to destination 1 and routes source 18 to destination 2, and a delay of
// 0 routes destination 2 back to the stop source.
TEST_F(AiTriggerTest, EventControllerTypesAndTheStopDelayRouteAsTheyShould)
{
    const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    const auto routes = [&] {
        std::vector<Transaction> kept;
        for (const Transaction& t : Commands(i))
            if (t.command == 3 || (t.command == 0x100B && !t.data.empty())) kept.push_back(t);   // no reads
        return kept;
    };
    ASSERT_EQ(At(0).Send(IOCTL2_ECU_SET_SIGNAL, ECU_REQUEST2{0, 136, 0xDEAD}).status, 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_ECU_SET_SIGNAL, ECU_REQUEST2{2, 137, 0xDEAD}).status, 0u);
    Commands(i);
    ASSERT_EQ(V16(IOCTL2_AI_SET_START_TRIGGER, 10), 0u);
    EXPECT_EQ(routes(), (std::vector<Transaction>{Cmd(3, {0}, {136})}));
    ASSERT_EQ(V16(IOCTL2_AI_SET_STOP_TRIGGER, 10), 0u);
    EXPECT_EQ(routes(), (std::vector<Transaction>{Cmd(3, {2}, {137}), Cmd(3, {1}, {137})}));

    ASSERT_EQ(V32(IOCTL2_AI_SET_STOP_DELAY_TIMES, 100), 0u);
    EXPECT_EQ(routes(), (std::vector<Transaction>{Cmd(0x100B, {99}), Cmd(3, {2}, {18})}));
    ASSERT_EQ(V16(IOCTL2_AI_SET_STOP_TRIGGER, 3), 0u);
    EXPECT_EQ(routes(), (std::vector<Transaction>{Cmd(3, {1}, {29}), Cmd(3, {2}, {18})}));
    LONG delay = 0;
    EXPECT_EQ(V32(IOCTL2_AI_GET_STOP_DELAY_TIMES, 0, &delay), 0u);
    EXPECT_EQ(delay, 100);
    ASSERT_EQ(V32(IOCTL2_AI_SET_STOP_DELAY_TIMES, 0), 0u);
    EXPECT_EQ(routes(), (std::vector<Transaction>{Cmd(0x100B, {0}), Cmd(3, {2}, {29})}));
    EXPECT_EQ(V32(IOCTL2_AI_GET_STOP_DELAY_TIMES, 7, &delay), 0u);
    EXPECT_EQ(delay, 0);
    EXPECT_EQ(V32(IOCTL2_AI_SET_STOP_DELAY_TIMES, 134'217'729), 21361u);
    EXPECT_EQ(V32(IOCTL2_AI_SET_STOP_DELAY_TIMES, -1), 21361u);
    EXPECT_EQ(routes(), std::vector<Transaction>{});
}

// Repeat times 0 is endless; stop times are the board's and read back from it, not from memory.
TEST_F(AiTriggerTest, RepeatAndStopTimesAsTheBoardHoldsThem)
{
    const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    const auto kept = [&](uint16_t command) { return Block(i, [&](hw::CommandBlock& b) { return b.Kept(command); }); };
    LONG value = 0;
    ASSERT_EQ(V32(IOCTL2_AI_SET_REPEAT_TIMES, 0), 0u);
    EXPECT_EQ(kept(0x100C), 0x80000000u);
    EXPECT_EQ(V32(IOCTL2_AI_GET_REPEAT_TIMES, 9, &value), 0u);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(V32(IOCTL2_AI_SET_REPEAT_TIMES, 1), 0u);
    EXPECT_EQ(kept(0x100C), 0u);
    ASSERT_EQ(V32(IOCTL2_AI_SET_REPEAT_TIMES, 16'777'216), 0u);
    EXPECT_EQ(kept(0x100C), 16'777'215u);
    EXPECT_EQ(V32(IOCTL2_AI_SET_REPEAT_TIMES, 16'777'217), 21101u);
    EXPECT_EQ(V32(IOCTL2_AI_SET_REPEAT_TIMES, -1), 21101u);

    ASSERT_EQ(V32(IOCTL2_AI_SET_STOP_TIMES, 5), 0u);
    EXPECT_EQ(kept(0x100A), 4u);
    Block(i, [](hw::CommandBlock& b) { b.SetKept(0x100A, 9); });
    EXPECT_EQ(V32(IOCTL2_AI_GET_STOP_TIMES, 0, &value), 0u);
    EXPECT_EQ(value, 10);
    EXPECT_EQ(V32(IOCTL2_AI_SET_STOP_TIMES, 0), 21281u);
    EXPECT_EQ(V32(IOCTL2_AI_SET_STOP_TIMES, 134'217'729), 21281u);

    // The rows without repeat: BRD-135 and the bus-master rows; BRD-135's stop times reach its
    // larger memory.
    Open(PcieSpec(u"BRD-135", 0x9663));
    EXPECT_EQ(V32(IOCTL2_AI_SET_REPEAT_TIMES, 1), 20001u);
    EXPECT_EQ(V32(IOCTL2_AI_GET_REPEAT_COUNT, 0), 20001u);
    EXPECT_EQ(V32(IOCTL2_AI_SET_STOP_TIMES, 536'870'912), 0u);
    EXPECT_EQ(V16(IOCTL2_AI_SET_START_TRIGGER, 10), 21160u);
    Open(PcieSpec(u"BRD-120", 0x9603));
    EXPECT_EQ(V32(IOCTL2_AI_GET_REPEAT_TIMES, 0), 20001u);
    EXPECT_EQ(V32(IOCTL2_AI_GET_REPEAT_COUNT, 0), 20001u);
    Open(DemoSpec());
    EXPECT_EQ(V16(IOCTL2_AI_SET_START_TRIGGER, 0), 20001u);
    EXPECT_EQ(Lvl(IOCTL2_AI_SET_START_LEVEL, 0, 0, 0), 20001u);
    EXPECT_EQ(Win(IOCTL2_AI_SET_STOP_IN_RANGE, 0, 0, 0, 0), 20001u);
    EXPECT_EQ(V32(IOCTL2_AI_SET_STOP_DELAY_TIMES, 0), 20001u);
}

// While the unit runs every setter and the level and window gets refuse with 20002 and write
// nothing; the stored gets answer. After the reset that ends the run the next setting works and
// nothing has started by itself.
TEST_F(AiTriggerTest, SettersAndComparatorGetsRefuseWhileTheUnitRuns)
{
    const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    ASSERT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
    Commands(i);
    EXPECT_EQ(V16(IOCTL2_AI_SET_START_TRIGGER, 1), 20002u);
    EXPECT_EQ(V16(IOCTL2_AI_SET_STOP_TRIGGER, 1), 20002u);
    EXPECT_EQ(Lvl(IOCTL2_AI_SET_START_LEVEL, 0, 100, 0), 20002u);
    EXPECT_EQ(Lvl(IOCTL2_AI_GET_START_LEVEL, 0, 0, 0), 20002u);
    EXPECT_EQ(Lvl(IOCTL2_AI_SET_STOP_LEVEL_EX, 0, 100, 0), 20002u);
    EXPECT_EQ(Lvl(IOCTL2_AI_GET_STOP_LEVEL_EX, 0, 0, 0), 20002u);
    EXPECT_EQ(Win(IOCTL2_AI_FUNC_143, 0, 0, 0, 1), 20002u);
    EXPECT_EQ(Win(IOCTL2_AI_GET_STOP_OUT_RANGE, 0, 0, 0, 0), 20002u);
    EXPECT_EQ(V32(IOCTL2_AI_SET_STOP_TIMES, 1), 20002u);
    EXPECT_EQ(V32(IOCTL2_AI_SET_STOP_DELAY_TIMES, 1), 20002u);
    EXPECT_EQ(V32(IOCTL2_AI_SET_REPEAT_TIMES, 1), 20002u);
    EXPECT_EQ(Commands(i), std::vector<Transaction>{});
    USHORT type = 0xFFFF;
    EXPECT_EQ(V16(IOCTL2_AI_GET_START_TRIGGER, 0, &type), 0u);
    EXPECT_EQ(type, 0);

    ASSERT_EQ(At(0).Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{0xDEAD}).status, 0u);
    EXPECT_EQ(Lvl(IOCTL2_AI_SET_START_LEVEL, 0, 100, 0), 0u);
    EXPECT_EQ(At(0).Send(IOCTL2_AI_GET_STATUS, AI_V32_REQUEST2{0, 0xDEAD}).value & 1, 0);
}

}  // namespace
