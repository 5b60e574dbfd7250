// The class-A board object: BrdAInit over every class-A model against an expected table
// written here, the switches of the board-memory models, the traffic of the initial ranges,
// the bounded range and sequence setters, the level thresholds and the demo waveforms.
#include "BoardAFixture.h"
#include "BrdA.h"
#include "BrdAModels.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace regatest {
namespace {

// What an initialised object must hold, per model.
struct Expected {
    USHORT model;
    USHORT group;
    USHORT aiChannels, aiBits, aoChannels, aoBits, diBits, doBits;
    // Ring sizes in samples, 0 where the model has no input or no output side to buffer.
    ULONG aiRing, aoRing;
    // The levels value is checked against both the start and the stop support flag.
    USHORT boardMemory, inputMethod, selectable, levels;
    // Clocks and their lower limits in microseconds, 0 where the model has no such clock.
    ULONG scanMin, samplingMin, samplingClock, aoClock;
    USHORT aiRange, aoRange;       // initial range of channel 0
    // Telling capability flags: 104, 160, 200, 300, 340, 500.
    USHORT op104, op160, op200, op300, op340, op500;
};

// Keeps failure messages to the model code; GoogleTest would otherwise print the raw bytes of the
// struct.
void PrintTo(const Expected& e, std::ostream* os) { *os << "model " << e.model; }

// 2 to the power of 18 samples.
constexpr ULONG kR = 262144;
// 2 to the power of 24 samples, the larger AI ring of models 8, 9 and 16 to 34.
constexpr ULONG kL = 16777216;

// Single-ended switches: 16 channels on the board-memory models.
const Expected kModels[] = {
    //  model grp ai  b  ao  b  di do  aiRing aoRing mem im sel lv scan samp clock ao  rng aor 104 160 200 300 340 500
    {0, 0, 16, 12, 1, 12, 4, 4, kR, 0, 1, 0, 1, 1, 10, 10, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {1, 0, 16, 12, 1, 12, 4, 4, kR, 0, 1, 0, 1, 1, 1, 1, 1000, 0, 1, 1, 1, 1, 1, 1, 0, 1},
    {2, 0, 16, 16, 1, 16, 4, 4, kR, 0, 1, 0, 1, 1, 10, 10, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {3, 0, 16, 12, 0, 0, 4, 4, kR, 0, 1, 0, 1, 1, 20, 20, 1000, 0, 0, 0, 1, 1, 1, 0, 0, 1},
    {4, 0, 64, 12, 0, 0, 4, 4, kR, 0, 0, 0, 1, 1, 10, 10, 1000, 0, 0, 0, 1, 0, 0, 1, 0, 1},
    {5, 0, 16, 12, 0, 0, 4, 4, kR, 0, 0, 0, 1, 1, 10, 10, 1000, 0, 0, 0, 1, 0, 0, 1, 0, 1},
    {6, 0, 5, 16, 0, 0, 0, 0, kR, 0, 0, 1, 0, 1, 10000, 10000, 10000, 0, 3, 0, 1, 0, 0, 1, 0, 0},
    {7, 0, 4, 16, 0, 0, 0, 0, kR, 0, 0, 0, 0, 1, 20, 20, 1000, 0, 0, 0, 1, 0, 0, 1, 0, 0},
    {8, 0, 16, 12, 1, 12, 4, 4, kL, 0, 1, 0, 1, 1, 1, 1, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {9, 0, 16, 16, 1, 16, 4, 4, kL, 0, 1, 0, 1, 1, 1, 1, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {16, 0, 16, 12, 1, 12, 4, 4, kL, 0, 1, 0, 1, 1, 10, 10, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {17, 0, 16, 16, 1, 16, 4, 4, kL, 0, 1, 0, 1, 1, 10, 10, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {18, 0, 16, 12, 1, 12, 4, 4, kL, 0, 1, 0, 1, 1, 1, 1, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {19, 0, 16, 16, 1, 16, 4, 4, kL, 0, 1, 0, 1, 1, 1, 1, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {24, 0, 16, 12, 1, 12, 4, 4, kL, 0, 1, 0, 1, 1, 10, 10, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {25, 0, 16, 12, 1, 12, 4, 4, kL, 0, 1, 0, 1, 1, 1, 1, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {31, 0, 16, 12, 1, 12, 4, 4, kL, 0, 1, 0, 1, 1, 1, 1, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {32, 0, 16, 12, 1, 12, 4, 4, kL, 0, 1, 0, 1, 1, 10, 10, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {33, 0, 16, 16, 1, 16, 4, 4, kL, 0, 1, 0, 1, 1, 1, 1, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {34, 0, 16, 16, 1, 16, 4, 4, kL, 0, 1, 0, 1, 1, 10, 10, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {200, 0, 16, 12, 0, 0, 8, 8, 0, 0, 0, 0, 0, 0, 20, 20, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
    {201, 0, 16, 12, 0, 0, 8, 8, 0, 0, 0, 0, 0, 0, 20, 20, 0, 0, 50, 0, 1, 0, 0, 0, 0, 1},
    {500, 0, 0, 0, 16, 12, 0, 0, 0, kR, 0, 0, 0, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 0, 1, 1, 0},
    {501, 0, 0, 0, 8, 12, 0, 0, 0, kR, 0, 0, 0, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 0, 1, 1, 0},
    {502, 0, 0, 0, 4, 12, 0, 0, 0, kR, 0, 0, 0, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 0, 1, 1, 0},
    {503, 0, 0, 0, 4, 16, 0, 0, 0, kR, 0, 0, 0, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 0, 1, 1, 0},
    {1000, 1, 8, 12, 2, 12, 4, 4, kR, 0, 0, 0, 0, 1, 10, 10, 1000, 0, 0, 52, 1, 0, 0, 1, 0, 1},
    {2000, 2, 16, 12, 1, 12, 4, 4, kR, 0, 1, 0, 1, 1, 10, 10, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {2001, 2, 16, 12, 1, 12, 4, 4, kR, 0, 1, 0, 1, 1, 1, 1, 1000, 0, 1, 1, 1, 1, 1, 1, 0, 1},
    {2002, 2, 16, 16, 1, 16, 4, 4, kR, 0, 1, 0, 1, 1, 10, 10, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {2003, 2, 16, 16, 1, 16, 4, 4, kR, 0, 1, 0, 1, 1, 1, 1, 1000, 0, 0, 0, 1, 1, 1, 1, 0, 1},
    {10000, 5, 256, 12, 256, 12, 256, 256, kR, kR, 0, 0, 1, 1, 1, 1, 1000, 1000, 0, 0, 1, 0, 1, 1, 0, 1},
};

// Looks for the accesses as one unbroken run, so a foreign access between an index and its data
// bytes makes the search fail. Read values must be absent on both sides, as Traffic() drops them
// unless asked.
bool Contains(const std::vector<Io>& traffic, const std::vector<Io>& run)
{
    return std::search(traffic.begin(), traffic.end(), run.begin(), run.end()) != traffic.end();
}

class BrdAObjectTest : public BoardATest {
protected:
    // Leaves the traffic of BrdAInit in the log, as several tests here examine exactly that; a
    // test that wants a clean log calls ClearTraffic itself.
    PBOARD_A_CONTEXT Init(USHORT model, ULONG level = 9)
    {
        // MakeBoardA doubles as the test for a simulated model. A code without one is initialised
        // with no board mapped for it, where Use would throw.
        if (hw::MakeBoardA(model)) Use(model);
        // Replaces the context of an earlier Init, whose pointer is dead from here on.
        board_ = std::make_unique<BOARD_A_CONTEXT>();
        return BrdAInit(board_.get(), model, model == BRDA_MODEL_DEMO ? 0 : kBase, level);
    }
    std::unique_ptr<BOARD_A_CONTEXT> board_;
};

class BrdAInitTable : public BrdAObjectTest, public ::testing::WithParamInterface<Expected> {};

// Holds the object against its row right after BrdAInit, before any setter has run, so each value
// is an initial one.
TEST_P(BrdAInitTable, IdentityLimitsRangesAndCapabilities)
{
    const Expected& e = GetParam();
    PBOARD_A_CONTEXT b = Init(e.model);
    EXPECT_EQ(BrdAGetModelCode(b), e.model);
    EXPECT_EQ(BrdAGetModelGroup(b), e.group);
    EXPECT_EQ(BrdAGetAiMaxChannels(b), e.aiChannels);
    EXPECT_EQ(BrdAGetAiResolution(b), e.aiBits);
    EXPECT_EQ(BrdAGetAoMaxChannels(b), e.aoChannels);
    EXPECT_EQ(BrdAGetAoResolution(b), e.aoBits);
    EXPECT_EQ(BrdAGetDiBits(b), e.diBits);
    EXPECT_EQ(BrdAGetDoBits(b), e.doBits);
    EXPECT_EQ(b->aiRingSize, e.aiRing);
    EXPECT_EQ(b->aoRingSize, e.aoRing);
    EXPECT_EQ(BrdAGetAiBoardMemory(b), e.boardMemory);
    EXPECT_EQ(b->aiInputMethod, e.inputMethod);
    EXPECT_EQ(BrdAIsAiInputMethodSelectable(b), e.selectable);
    EXPECT_EQ(b->aiStartLevelSupported, e.levels);
    EXPECT_EQ(b->aiStopLevelSupported, e.levels);
    EXPECT_EQ(b->aiScanClockMin, e.scanMin);
    EXPECT_EQ(b->aiSamplingClockMin, e.samplingMin);
    EXPECT_EQ(b->aiSamplingClockUs, e.samplingClock);
    EXPECT_EQ(b->aoSamplingClockUs, e.aoClock);
    EXPECT_EQ(BrdAGetAiRange(b, 0), e.aiRange);
    EXPECT_EQ(b->aoRange[0], e.aoRange);
    // Of all the rows only 503 starts with this mode set.
    EXPECT_EQ(b->aoIntMode, e.model == 503 ? 1 : 0);
    EXPECT_EQ(b->aiEvent, e.model == 4 ? 500u : 0u);
    EXPECT_EQ(b->aiEventSamplingTimes, 500u);
    EXPECT_EQ(b->aoEventSamplingTimes, 500u);
    EXPECT_EQ(b->intMask, 2u);
    EXPECT_EQ(b->aiStopTimes, 1000u);
    EXPECT_EQ(b->aiChannels, 1);
    // Model 200 starts with no AO channel and no repeat, while 201, which has no analog output
    // either, starts with 1 in both.
    EXPECT_EQ(b->aoChannels, e.model == 200 ? 0 : 1);
    EXPECT_EQ(b->aoRepeatTimes, e.model == 200 ? 0u : 1u);
    // Must list the operations in the same order as the array below, since the two are compared
    // position by position.
    const USHORT flags[] = {BrdAIsFunctionSupported(b, 104), BrdAIsFunctionSupported(b, 160), BrdAIsFunctionSupported(b, 200),
                            BrdAIsFunctionSupported(b, 300), BrdAIsFunctionSupported(b, 340), BrdAIsFunctionSupported(b, 500)};
    const USHORT expected[] = {e.op104, e.op160, e.op200, e.op300, e.op340, e.op500};
    EXPECT_TRUE(std::equal(std::begin(flags), std::end(flags), std::begin(expected)));
    // Operation codes that none of the models in the table supports.
    for (USHORT never : {USHORT(2), USHORT(10), USHORT(13), USHORT(166), USHORT(504), USHORT(505), USHORT(600), USHORT(710), USHORT(999)}) {
        EXPECT_EQ(BrdAIsFunctionSupported(b, never), 0) << "operation " << never;
    }
    // Codes at and beyond 1000 answer 0 like any unsupported operation, up to the largest a USHORT
    // can hold.
    EXPECT_EQ(BrdAIsFunctionSupported(b, 1000), 0);
    EXPECT_EQ(BrdAIsFunctionSupported(b, 0xFFFF), 0);
    // Mid-scale levels on the models with level triggers.
    if (e.levels != 0) {
        // Half of full scale: 65536 / 2 = 32768 for 16 bits and 4096 / 2 = 2048 for 12 bits.
        EXPECT_EQ(b->aiStartLevel, e.aiBits == 16 ? 32768u : 2048u);
        EXPECT_EQ(b->aiStopLevel, e.aiBits == 16 ? 32768u : 2048u);
    }
    // Trims at mid-scale on the polled boards, in their one range.
    if (e.model == 200 || e.model == 201) {
        // The trim tables are indexed by range code, so model 201 keeps its trims at index 50 and
        // model 200 at index 0.
        EXPECT_EQ(b->adjustRange, e.aiRange);
        EXPECT_EQ(b->aiOffsetTrim[e.aiRange], 128);
        EXPECT_EQ(b->aiGainTrim[e.aiRange], 128);
    }
    // The identity sequence over the channels.
    for (USHORT ch = 0; ch < std::min<USHORT>(e.aiChannels, 256); ++ch) ASSERT_EQ(b->aiSequence[ch], ch);
}

// Makes one test of each row, so a wrong model fails alone and under its own name.
INSTANTIATE_TEST_SUITE_P(AllModels, BrdAInitTable, ::testing::ValuesIn(kModels));

TEST_F(BrdAObjectTest, EveryClassAModelHasAnExpectedRow)
{
    // Pins the number of rows, so one dropped by mistake is noticed. A new model needs its row and
    // a new count here.
    EXPECT_EQ(std::size(kModels), 32u);
    for (const Expected& e : kModels) {
        EXPECT_NE(BrdAFindIdentity(e.model), nullptr) << e.model;
        EXPECT_NE(BrdAModelText(e.model), nullptr) << e.model;
    }
    // Codes that belong to no model give a null pointer, which callers have to expect.
    EXPECT_EQ(BrdAFindIdentity(10), nullptr);
    EXPECT_EQ(BrdAModelText(38), nullptr);
}

TEST_F(BrdAObjectTest, PcCardModelsReportTheCapabilitiesOfTheirPciTwins)
{
    // The twin of 2003 is 9 and not 3: both are 16-bit boards with a 1 µs minimum and one analog
    // output, while 3 is a 12-bit board without any.
    const USHORT pairs[][2] = {{2000, 0}, {2001, 1}, {2002, 2}, {2003, 9}};
    for (const auto& pair : pairs) {
        // Zeroed contexts with nothing but a model code set: the support table depends on the code
        // alone and needs neither a board nor BrdAInit.
        BOARD_A_CONTEXT a{}, b{};
        a.modelCode = pair[0];
        b.modelCode = pair[1];
        BrdAInitSupportTable(&a);
        BrdAInitSupportTable(&b);
        EXPECT_TRUE(std::equal(std::begin(a.funcSupported), std::end(a.funcSupported), std::begin(b.funcSupported))) << pair[0];
    }
    BOARD_A_CONTEXT other{};
    other.modelCode = 77;   // no class-A list: the common entries only
    BrdAInitSupportTable(&other);
    // Nine entries are common to all models; an unknown code gets these and no others.
    EXPECT_EQ(std::count(std::begin(other.funcSupported), std::end(other.funcSupported), 1), 9);
    EXPECT_EQ(other.funcSupported[2], 0);
}

// Walks the whole code range and collects what is accepted, so an extra code fails the comparison
// just as a lacking one does.
TEST_F(BrdAObjectTest, RangeSupportedFlagsAreExactlyTheModelsCodes)
{
    struct Case {
        USHORT model;
        std::vector<USHORT> ai;
        std::vector<USHORT> ao;
    };
    const Case cases[] = {
        {1, {1, 2, 50, 51}, {0, 1, 50}},
        {3, {0, 1, 2, 3, 50, 51, 53, 54, 101}, {}},
        {6, {3, 9, 53, 57}, {}},
        {201, {50}, {}},
        {503, {}, {0, 50, 100}},
        {1000, {0}, {52}},
    };
    for (const Case& c : cases) {
        PBOARD_A_CONTEXT b = Init(c.model);
        std::vector<USHORT> ai, ao;
        // The range tables have as many entries as the channel tables, so the same constant bounds
        // the codes.
        for (USHORT code = 0; code < BRDA_CHANNELS; ++code) {
            if (BrdAIsAiRangeSupported(b, code)) ai.push_back(code);
            if (BrdAIsAoRangeSupported(b, code)) ao.push_back(code);
        }
        EXPECT_EQ(ai, c.ai) << c.model;
        EXPECT_EQ(ao, c.ao) << c.model;
    }
    PBOARD_A_CONTEXT demo = Init(BRDA_MODEL_DEMO);
    // The demo device accepts all 256 codes in both directions.
    EXPECT_EQ(std::count(std::begin(demo->aiRangeSupported), std::end(demo->aiRangeSupported), 1), 256);
    EXPECT_EQ(std::count(std::begin(demo->aoRangeSupported), std::end(demo->aoRangeSupported), 1), 256);
}

// ---------------------------------------------------------------------------------------
// Switches of the board-memory models.

TEST_F(BrdAObjectTest, SwitchesDecideInputMethodAndChannels)
{
    struct Case {
        uint8_t switches;
        USHORT method;
        USHORT channels;
    };
    // Starting from 16 channels, differential input halves the number and the expansion doubles
    // it: 16, 8, 32, and 16 again with both.
    const Case cases[] = {{0, 0, 16},
                          {hw::BoardAModel::kSwitchDifferential, 1, 8},
                          {hw::BoardAModel::kSwitchExpansion, 0, 32},
                          {hw::BoardAModel::kSwitchDifferential | hw::BoardAModel::kSwitchExpansion, 1, 16}};
    for (const Case& c : cases) {
        // The switches have to be set between mapping the model and BrdAInit, which reads them.
        // The fixture's Init does both in one go, so it is not used here.
        Use(16).SetSwitches(c.switches);
        BOARD_A_CONTEXT b{};
        BrdAInit(&b, 16, kBase, 9);
        EXPECT_EQ(b.aiInputMethod, c.method) << int(c.switches);
        EXPECT_EQ(b.aiMaxChannels, c.channels) << int(c.switches);
        // The sequence register is written for every channel the board now has.
        size_t sequenceWrites = 0;
        // Counts the index writes that select register 2, one for each sequence position
        // programmed.
        for (const Io& io : Traffic()) sequenceWrites += io == W(1, 6, 2) ? 1 : 0;
        EXPECT_EQ(sequenceWrites, c.channels);
        // The last channel the switches leave must have its range set too, for example index 31
        // with the expansion.
        EXPECT_EQ(b.aiRange[c.channels - 1], 0);
    }
}

// ---------------------------------------------------------------------------------------
// Traffic of the initialisation.

TEST_F(BrdAObjectTest, InitialTrafficOfAGainBoard)
{
    Init(0, 9);
    const auto traffic = Traffic();
    auto contains = [&](const std::vector<Io>& run) { return Contains(traffic, run); };
    // One register write with one data byte makes two accesses, hence the first two entries of the
    // log.
    EXPECT_EQ(std::vector<Io>(traffic.begin(), traffic.begin() + 2), EReg(25, 3, 1)) << "the mode register comes first";
    EXPECT_TRUE(contains(EReg(11, 999, 3)));       // stop times 1000
    EXPECT_TRUE(contains(EReg(14, 0, 3)));         // repeat times 1
    // Clock registers take the tick count less one, at 40 ticks per microsecond: 10 x 40 - 1 = 399
    // here and 1000 x 40 - 1 = 39999 for the sampling clock.
    EXPECT_TRUE(contains(EReg(3, 399, 2)));        // scan clock 10 µs
    EXPECT_TRUE(contains(EReg(4, 39999, 4)));      // sampling clock 1000 µs
    EXPECT_TRUE(contains(EReg(1, 15, 2)));         // gain x1 on the last channel
    // Two 16-bit thresholds share one four-byte register, and both sit at mid-scale.
    EXPECT_TRUE(contains(EReg(6, 2048u | 2048u << 16, 4)));
    // Position in the low byte and channel in the high byte: the last entry of the identity
    // sequence.
    EXPECT_TRUE(contains(EReg(2, 15 | 15 << 8, 2)));
    // Looks for the index write alone, so the register counts as touched whatever data would
    // follow.
    EXPECT_FALSE(contains({W(1, 6, 26)})) << "the interrupt mask is not written";
}

TEST_F(BrdAObjectTest, InitialTrafficOfTheOtherDialects)
{
    // Model 5: one Q range command per channel, thresholds around mid-scale, sampling clock.
    PBOARD_A_CONTEXT b = Init(5);
    auto traffic = Traffic();
    size_t ranges = 0;
    for (size_t i = 0; i + 2 < traffic.size(); ++i) ranges += traffic[i] == W(1, 8, 2) ? 1 : 0;
    // One command for each of the 16 channels, as this model keeps a range per channel.
    EXPECT_EQ(ranges, 16u);
    // Two counts either side of 2048, the same pair that LevelThresholds gets for direction 1. The
    // stop threshold below sits on the level itself.
    EXPECT_EQ(b->aiStartThreshold1, 2046u);
    EXPECT_EQ(b->aiStartThreshold2, 2050u);
    EXPECT_EQ(b->aiStopThreshold1, 2048u);

    // Model 6: the four converters at reset, then converters 0 to 3 for range 3.
    Init(6);
    const auto commands = Board().ConverterCommands();
    // Pairs of words, one pair per converter; the low digit of the first word is the converter's
    // number, 0 to 3.
    const std::vector<uint16_t> expected = {0x6400, 0x61F4, 0x6401, 0x61F4, 0x6402, 0x61F4, 0x6403, 0x61F4};
    // Stops here if the log is too short, because the comparison below reads as many commands as
    // are expected.
    ASSERT_GE(commands.size(), expected.size() + 8);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), commands.begin()));
    std::vector<uint16_t> programmed;
    // Steps by two to take the first word of each pair and skip the second. Each converter then
    // shows two programming words, 0x4800 and 0x4C00 plus its number.
    for (size_t i = expected.size(); i < commands.size(); i += 2) programmed.push_back(commands[i]);
    EXPECT_EQ(programmed, (std::vector<uint16_t>{0x4800, 0x4C00, 0x4801, 0x4C01, 0x4802, 0x4C02, 0x4803, 0x4C03}));

    // Model 500: an AO range command for each of 256 channels, the AO clock, no AI clock.
    Init(500);
    traffic = Traffic();
    ranges = 0;
    for (const Io& io : traffic) ranges += io == W(1, 8, 2) ? 1 : 0;
    // The count covers the whole 256-entry range table, not just the 16 channels of the board.
    EXPECT_EQ(ranges, 256u);
    // The AO clock runs at 4 ticks per microsecond, less one: 1000 x 4 - 1 = 3999, which leaves
    // the high word 0.
    EXPECT_TRUE(Contains(traffic, QWords(4, 3999, 0)));

    // Model 1000: stop times, the sampling clock at 10 MHz, nothing of dialect E's.
    Init(1000);
    traffic = Traffic();
    // At 10 ticks per microsecond the 1000 µs clock gives 1000 x 10 - 1 = 9999.
    EXPECT_TRUE(Contains(traffic, EReg(2, 9999, 3)));
    // Register 25 is the mode register that opens the initialisation of model 0; here it must
    // never be selected.
    EXPECT_EQ(std::count(traffic.begin(), traffic.end(), W(1, 6, 25)), 0);

    // Model 200: nothing but its channel sequence (no register of dialect R is a setting).
    Init(200);
    EXPECT_TRUE(Traffic().empty());
}

TEST_F(BrdAObjectTest, Model6ResetReportsAStuckConverterAndInitCarriesOn)
{
    // The converter has to be stuck before BrdAInit runs, so the context is built by hand instead
    // of through the fixture's Init.
    Use(6).SetStuck(hw::BoardAModel::kStuckConverter);
    BOARD_A_CONTEXT b{};
    BrdAInit(&b, 6, kBase, 9);
    EXPECT_EQ(BrdAResetBoard(&b), 1);
    // The channel count and the clock are set although the reset failed, so a stuck converter does
    // not cut the initialisation short.
    EXPECT_EQ(b.aiMaxChannels, 5);
    EXPECT_EQ(b.aiSamplingClockUs, 10000u);
    Board().SetStuck(hw::BoardAModel::kStuckNone);
    // The same context works again once the converter answers; no new BrdAInit is needed.
    EXPECT_EQ(BrdAResetBoard(&b), 0);
}

// ---------------------------------------------------------------------------------------
// Caller values are bounded before they index a table.

TEST_F(BrdAObjectTest, RangeCodesAndChannelsOutsideTheTablesAreRefused)
{
    PBOARD_A_CONTEXT b = Init(5);
    // The first code past the table, then the largest 16-bit and 32-bit values.
    for (ULONG range : {256u, 0xFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(BrdAIsAiRangeSupported(b, range), 0) << range;
        EXPECT_EQ(BrdAIsAoRangeSupported(b, range), 0) << range;
        EXPECT_EQ(BrdASetAiRange(b, 0, range), 1) << range;
    }
    EXPECT_EQ(BrdASetAiRange(b, 256, 1), 1);
    ClearTraffic();
    // First a channel outside the table at a valid position, then a valid channel at a position
    // outside it. These setters return nothing, so the empty log is the evidence of refusal.
    BrdASetAiChannelSequence(b, 300, 1);
    BrdASetAiChannelSequence(b, 1, 300);
    BrdASetAoRangeAll(b, 999);
    EXPECT_TRUE(Traffic().empty()) << "a refused value touches no port";
    EXPECT_EQ(b->aiRange[0], 0);
    // Model 5 keeps a range per channel, model 0 one for all.
    EXPECT_EQ(BrdASetAiRange(b, 3, 51), 0);
    // Only the addressed channel changes on model 5; its neighbour keeps the initial range 0.
    EXPECT_EQ(b->aiRange[3], 51);
    EXPECT_EQ(b->aiRange[2], 0);
    // Replaces the context, so b must not be used after this line.
    PBOARD_A_CONTEXT e = Init(0);
    EXPECT_EQ(BrdASetAiRange(e, 3, 51), 0);
    EXPECT_EQ(e->aiRange[2], 51);
    EXPECT_EQ(e->aiRange[15], 51);
}

TEST_F(BrdAObjectTest, LevelThresholds)
{
    PBOARD_A_CONTEXT b = Init(5);
    // The field is set directly, and the next BrdASetAiStartLevel works the thresholds out from
    // it.
    b->aiStartLevelDirection = 1;
    BrdASetAiStartLevel(b, 2048);
    EXPECT_EQ(b->aiStartThreshold1, 2046u);
    EXPECT_EQ(b->aiStartThreshold2, 2050u);
    // The lower threshold would be 1 - 2 and is held at 0 instead of wrapping to a huge unsigned
    // value; the upper one is 1 + 2 = 3.
    BrdASetAiStartLevel(b, 1);
    EXPECT_EQ(b->aiStartThreshold1, 0u);
    EXPECT_EQ(b->aiStartThreshold2, 3u);
    // For a falling level the order turns round: threshold 1 lies above the level, held at the
    // full scale of 4095, and threshold 2 lies below it, 4095 - 2 = 4093.
    b->aiStartLevelDirection = 2;
    BrdASetAiStartLevel(b, 4095);
    EXPECT_EQ(b->aiStartThreshold1, 4095u);
    EXPECT_EQ(b->aiStartThreshold2, 4093u);
    PBOARD_A_CONTEXT e = Init(2);
    // With no direction chosen there is no band, and both thresholds equal the level.
    BrdASetAiStartLevel(e, 2048);
    EXPECT_EQ(e->aiStartThreshold1, 2048u);
    EXPECT_EQ(e->aiStartThreshold2, 2048u);
    e->aiStartLevelDirection = 1;
    // On 16-bit models the band is 16 counts: 65535 - 16 = 65519, with the upper side held at full
    // scale.
    BrdASetAiStartLevel(e, 65535);
    EXPECT_EQ(e->aiStartThreshold1, 65519u);
    EXPECT_EQ(e->aiStartThreshold2, 65535u);
}

// ---------------------------------------------------------------------------------------
// Demo waveforms.

TEST_F(BrdAObjectTest, DemoChannelNineReadsTheCosineSlotAndStartsAgainAfter200)
{
    PBOARD_A_CONTEXT b = Init(BRDA_MODEL_DEMO);
    const USHORT first[] = {4095, 4094, 4091, 4086};
    for (USHORT v : first) EXPECT_EQ(BrdANextDemoSample(b, 9), v);
    // Four points are already taken, so 196 more finish the 200-point period and the next read has
    // to start over at 4095.
    for (int i = 4; i < 200; ++i) (void)BrdANextDemoSample(b, 9);
    for (USHORT v : first) EXPECT_EQ(BrdANextDemoSample(b, 9), v);
    EXPECT_EQ(b->demoPos[0], 0) << "other slots do not move";
}

TEST_F(BrdAObjectTest, DemoWaveformsHaveTheirTellingPoints)
{
    PBOARD_A_CONTEXT b = Init(BRDA_MODEL_DEMO);
    // The table is stored point by point, with the values of all slots for one point side by side.
    auto at = [&](USHORT slot, ULONG point) { return b->demoWave[point * BRDA_DEMO_SLOTS + slot]; };
    struct Point {
        USHORT slot;
        ULONG point;
        USHORT value;
    };
    // Slot 0 is a sine, slot 1 a cosine, slot 2 a triangle and slot 3 a square wave that changes
    // every 50 points, so it goes through two periods in 200. At point 50, slots 4 and 7 agree
    // with slots 0 and 3.
    const Point points[] = {{0, 0, 2048}, {0, 1, 2112}, {0, 50, 4095}, {0, 100, 2048}, {0, 150, 0},
                            {1, 50, 2048}, {1, 100, 0}, {1, 150, 2047},
                            {2, 1, 2088}, {2, 3, 2170}, {2, 50, 4095}, {2, 100, 2048}, {2, 150, 0},
                            {3, 0, 4095}, {3, 49, 4095}, {3, 50, 0}, {3, 99, 0}, {3, 100, 4095}, {3, 199, 0},
                            {4, 50, 4095}, {7, 50, 0}};
    for (const Point& p : points) EXPECT_EQ(at(p.slot, p.point), p.value) << p.slot << "@" << p.point;
    USHORT before[BRDA_DEMO_POINTS * BRDA_DEMO_SLOTS];
    std::copy(std::begin(b->demoWave), std::end(b->demoWave), before);
    BrdAInitDemoWaveform(b, 2, 4);
    BrdAInitDemoWaveform(b, 8, 0);
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(b->demoWave))) << "type 4 and slot 8 change nothing";
    // Type 3 is the square wave, so slot 2 now reads 0 at point 50, where the triangle had its
    // peak of 4095.
    BrdAInitDemoWaveform(b, 2, 3);
    EXPECT_EQ(at(2, 0), 4095);
    EXPECT_EQ(at(2, 50), 0);
}

TEST_F(BrdAObjectTest, ReinitialisationReturnsEveryFieldToItsInitialValue)
{
    PBOARD_A_CONTEXT b = Init(5);
    // A full copy of the context as the first BrdAInit left it, taken before anything is changed.
    BOARD_A_CONTEXT first = *b;
    BrdASetAiRange(b, 3, 51);
    BrdASetAiSamplingClockUs(b, 77);
    // Status and pending events are written directly, to stand for an acquisition that left its
    // marks behind.
    b->aiStatus = 0x10001;
    b->aiPendingEvents = 0x20;
    BrdAInit(b, 5, kBase, 9);
    // The comparison is bytewise over the whole context, so a field added later is covered as
    // well, and BrdAInit has to return it to its first value.
    EXPECT_EQ(std::memcmp(&first, b, sizeof first), 0);
}

}  // namespace
}  // namespace regatest
