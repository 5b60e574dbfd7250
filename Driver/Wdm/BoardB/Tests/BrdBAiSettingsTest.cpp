// Analog-input settings of the class-B board object against the board models: the value each
// setter writes (clock dividers at 40 and 80 MHz, counts with their special values, range
// codes per model, model-30 channel masks), the clock check at the top of the register, the
// model checks, the level window, the adjustment store with its nonvolatile-memory traffic
// and stuck-busy bounds, and what the initialisation leaves on the board.
#include "BoardBFixture.h"
#include "BrdB.h"

#include <cstring>
#include <memory>

namespace regbtest {
namespace {

using hw::BoardBModel;

// Runs the analog-input setters and checks of a board object against a simulated board. Each test
// calls Create for a model, changes one setting, then compares the value held by the board's
// command, the traffic log or the object's own getter with a worked-out number. The table tests
// call Create once per row, so no setting leaks from one row to the next. An empty log is itself a
// result: it proves that a refused value never reached the board.
class BrdBAiSettingsTest : public BoardBTest {
protected:
    // A fresh model of the code with an initialised board object on it; the log starts empty.
    PBOARD_B_CONTEXT Create(USHORT model, const char* boardId = "01")
    {
        Use(model);
        // Replaces the object of an earlier Create in the same test, so a pointer from that
        // earlier call must not be used afterwards.
        object_ = std::make_unique<BOARD_B_CONTEXT>();
        std::memset(object_.get(), 0, sizeof(BOARD_B_CONTEXT));
        BrdBInitialize(object_.get(), model, kBase, 0, boardId);
        // Initialisation writes many registers itself. Without this clear, the exact traffic
        // comparisons and the empty-log checks would see those writes too.
        ClearTraffic();
        return object_.get();
    }

    void TearDown() override
    {
        // The pointer is null when a test never called Create. The buffer is released before the
        // base class takes the fixture down.
        if (object_) BrdBFreeAiBuffer(object_.get());
        BoardBTest::TearDown();
    }

    // Command numbers used below: 3 sampling divider, 4 scan divider, 5 channel mask on model 30,
    // 8 range, 9 stop count, 10 stop delay, 11 repeat count.
    uint32_t AiCommand(uint32_t command) { return Board().CommandValue(BoardBModel::Ai, command); }

    std::unique_ptr<BOARD_B_CONTEXT> object_;
};

TEST_F(BrdBAiSettingsTest, SamplingAndScanClocksWriteTheDividerOfTheModelsClock)
{
    struct Case {
        USHORT model;
        ULONG us, ns;
        bool sampling;
        uint32_t divider;
    };
    // The divider is the period in clock ticks less one, with a partial tick dropped. 1250 ns at
    // 40 MHz is 50 ticks, so 49; 100 ns at 80 MHz is 8 ticks, so 7. In the last row 10040 ns is
    // 401.6 ticks, cut to 401, so 400.
    const Case cases[] = {
        {20, 1, 250, true, 49},       // 40 MHz
        {30, 0, 100, true, 7},        // 80 MHz
        {30, 1, 0, true, 79},
        {10, 1000, 0, true, 39999},
        {12000, 10, 0, true, 399},    // two words on the modular unit
        {30, 2, 0, false, 79},        // the scan clock counts 40 MHz on every model
        {11, 10, 40, false, 400},
    };
    for (const Case& c : cases) {
        PBOARD_B_CONTEXT b = Create(c.model);
        if (c.sampling) {
            BrdBSetAiSamplingClock(b, c.us, c.ns);
        } else {
            BrdBSetAiScanClock(b, c.us, c.ns);
        }
        EXPECT_EQ(AiCommand(c.sampling ? 3 : 4), c.divider) << "model " << c.model << " " << c.us << " us " << c.ns << " ns";
    }
}

TEST_F(BrdBAiSettingsTest, CountsWriteOneLessWithEndlessAndNoDelayAsTheirOwnValues)
{
    PBOARD_B_CONTEXT b = Create(10);
    BrdBSetAiRepeatTimes(b, 0);
    // Endless needs a value of its own because 0 already means one repetition, as the next call
    // shows.
    EXPECT_EQ(AiCommand(11), 0x80000000u);
    BrdBSetAiRepeatTimes(b, 1);
    EXPECT_EQ(AiCommand(11), 0u);
    BrdBSetAiStopDelayTimes(b, 0);
    // No delay is the value that 0 - 1 gives in 32 bits, so it fits the one-less rule, unlike the
    // endless repeat.
    EXPECT_EQ(AiCommand(10), 0xFFFFFFFFu);
    BrdBSetAiStopDelayTimes(b, 5);
    EXPECT_EQ(AiCommand(10), 4u);
    BrdBSetAiStopTimes(b, 1000);
    EXPECT_EQ(AiCommand(9), 999u);
    // The getter returns the count the caller gave, not the 999 held by the register.
    EXPECT_EQ(BrdBGetAiStopTimes(b), 1000u);
}

TEST_F(BrdBAiSettingsTest, RangeCodesBecomeTheModelsHardwareCodeOrNothing)
{
    struct Case {
        USHORT model;
        USHORT code;
        std::optional<uint32_t> hardware;
        bool supported;
    };
    // An empty hardware code means that no write is expected. That covers two cases: a code the
    // model refuses (model 10 with 54) and codes that are supported but need no register write
    // (models 11 and 12001).
    const Case cases[] = {
        {27, 53, 5, true}, {27, 54, 7, true}, {26, 62, 7, true}, {28, 4, 2, true},
        {10, 51, 3, true}, {10, 54, std::nullopt, false}, {11, 0, std::nullopt, true}, {12001, 100, std::nullopt, true},
    };
    for (const Case& c : cases) {
        PBOARD_B_CONTEXT b = Create(c.model);
        EXPECT_EQ(BrdBIsAiRangeSupported(b, c.code) != 0, c.supported) << "model " << c.model << " code " << c.code;
        BrdBSetAiRange(b, 0, c.code);
        if (c.hardware) {
            EXPECT_EQ(AiCommand(8), *c.hardware) << "model " << c.model << " code " << c.code;
        } else {
            EXPECT_TRUE(Traffic().empty()) << "model " << c.model << " code " << c.code;
        }
        // The setter keeps the code even when the model does not support it: model 10 reads back
        // 54 although nothing was written. Validity has to be asked for separately with
        // BrdBIsAiRangeSupported.
        EXPECT_EQ(BrdBGetAiRange(b, 0), c.code);
    }
}

TEST_F(BrdBAiSettingsTest, Model30SetsRangesAndChannelsPerChannel)
{
    PBOARD_B_CONTEXT b = Create(30);
    BrdBSetAiRange(b, 2, 51);
    // One command selection is followed by two 16-bit writes: the channel at port 52, then the
    // hardware code at port 54. Code 51 becomes 3, as on model 10.
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(4, 48, 0x10000008), W(2, 52, 2), W(2, 54, 3)}));
    EXPECT_EQ(BrdBGetAiRange(b, 2), 51);
    EXPECT_EQ(BrdBGetAiRange(b, 1), 0);

    BrdBSetAiChannels(b, 3);
    EXPECT_EQ(AiCommand(5), 7u);
    for (USHORT channel = 0; channel < 4; ++channel) EXPECT_EQ(BrdBGetAiChannelEnable(b, channel), channel < 3 ? 1 : 0);
    BrdBSetAiChannelEnable(b, 0, 0);
    // Clearing bit 0 of mask 7 leaves 6. The channel count then follows the bits that are set, so
    // it drops to 2 although channel 2 is still the highest enabled.
    EXPECT_EQ(AiCommand(5), 6u);
    EXPECT_EQ(BrdBGetAiChannels(b), 2);
}

TEST_F(BrdBAiSettingsTest, TheLargestSamplingClockAcceptedStillFitsTheRegister)
{
    struct Case {
        USHORT model;
        ULONG us, ns;
        bool accepted;
    };
    // The limit is 2^32 ticks, stored as 0xFFFFFFFF. At 40 MHz, 107374182 us is 4294967280 ticks;
    // 424 ns adds 16 whole ticks and just reaches 2^32, while 425 ns adds 17 and no longer fits.
    // At 80 MHz the same step lies between 212 and 213 ns. The short rows test the lower limits,
    // 1250 ns on model 20 and 100 ns on model 30.
    const Case cases[] = {
        {10, 107374182, 0, true},    {10, 107374182, 424, true},   {10, 107374182, 425, false},
        {10, 107374183, 0, false},   {12, 107374182, 0, true},     {12, 107374183, 0, false},
        {30, 53687091, 212, true},   {30, 53687091, 213, false},   {30, 53687092, 0, false},
        {20, 1, 249, false},         {20, 1, 250, true},           {30, 0, 99, false},
        {10, 0xFFFFFFFF, 0, false},
    };
    for (const Case& c : cases) {
        PBOARD_B_CONTEXT b = Create(c.model);
        EXPECT_EQ(BrdBIsAiSamplingClockValid(b, c.us, c.ns) != 0, c.accepted)
            << "model " << c.model << " " << c.us << " us " << c.ns << " ns";
        // Only the accepted periods near the top are written. Their dividers start at 0xFFFFFFEF,
        // so an overflow in the tick arithmetic would show up as a small number.
        if (c.accepted && c.us > 1000000) {
            BrdBSetAiSamplingClock(b, c.us, c.ns);
            EXPECT_GE(AiCommand(3), 0xFFFFFF00u) << "the divider wrapped";
        }
    }
}

TEST_F(BrdBAiSettingsTest, TriggerAndClockChecksFollowTheModelGroup)
{
    struct Case {
        USHORT model;
        USHORT code;
        USHORT (*check)(PBOARD_B_CONTEXT, USHORT);
        bool accepted;
    };
    // The same code can be valid on one model and refused on another, and the start, stop and
    // clock checks each have their own set, so a row names both the model and the check.
    const Case cases[] = {
        {38, 20, BrdBIsClockTypeValid, true},      {10, 20, BrdBIsClockTypeValid, false},
        {12000, 1, BrdBIsClockTypeValid, false},   {12000, 10, BrdBIsClockTypeValid, false},
        {12000, 0, BrdBIsClockTypeValid, true},    {10, 10, BrdBIsClockTypeValid, true},
        {10, 27, BrdBIsAiStartTriggerValid, false}, {38, 27, BrdBIsAiStartTriggerValid, true},
        {12001, 3, BrdBIsAiStartTriggerValid, false}, {12001, 6, BrdBIsAiStartTriggerValid, true},
        {11, 29, BrdBIsAiStopTriggerValid, false}, {12000, 6, BrdBIsAiStopTriggerValid, false},
        {12000, 4, BrdBIsAiStopTriggerValid, true},
    };
    for (const Case& c : cases) {
        PBOARD_B_CONTEXT b = Create(c.model);
        EXPECT_EQ(c.check(b, c.code) != 0, c.accepted) << "model " << c.model << " code " << c.code;
    }
}

TEST_F(BrdBAiSettingsTest, TableIndexesFromCallersAreBoundedBeforeTheyReadTheObject)
{
    PBOARD_B_CONTEXT b = Create(10);
    // Indexes on both sides of 200 and the largest USHORT get the same answer as an unsupported
    // code.
    EXPECT_EQ(BrdBIsAiRangeSupported(b, 199), 0);
    EXPECT_EQ(BrdBIsAiRangeSupported(b, 200), 0);
    EXPECT_EQ(BrdBIsAiRangeSupported(b, 0xFFFF), 0);
    EXPECT_EQ(BrdBIsAiInputMethodSupported(b, 1), 1);
    EXPECT_EQ(BrdBIsAiInputMethodSupported(b, 2), 0);
    EXPECT_EQ(BrdBGetAiSequence(b, 0xFFFF), 0);
    EXPECT_EQ(BrdBGetAiLevelBound(b, 8, 0), 0);
    BrdBSetAiLevelMode(b, 8, 1);
    // Covers the whole test: neither the queries nor the level setter with index 8 may touch the
    // board.
    EXPECT_TRUE(Traffic().empty());
}

TEST_F(BrdBAiSettingsTest, LevelWindowIsHalfTheHysteresisEachSideWithinTheConverter)
{
    struct Case {
        USHORT model;
        USHORT level;
        USHORT upper, lower;
    };
    // Half the hysteresis is 2 on the 12-bit model 27 and 16 on the 16-bit model 10. Bounds are
    // clamped, not wrapped: 4094 + 2 stops at 4095, and 0 - 16 stops at 0.
    const Case cases[] = {
        {27, 4094, 4095, 4092}, {27, 1, 3, 0}, {27, 2048, 2050, 2046},
        {10, 65535, 65535, 65519}, {10, 0, 16, 0},
    };
    for (const Case& c : cases) {
        PBOARD_B_CONTEXT b = Create(c.model);
        // Starting from 1 makes an expected 0 prove that the routine stored it.
        USHORT upper = 1, lower = 1;
        BrdBCalcAiLevelBounds(b, c.level, &upper, &lower);
        EXPECT_EQ(upper, c.upper) << "model " << c.model << " level " << c.level;
        EXPECT_EQ(lower, c.lower) << "model " << c.model << " level " << c.level;
    }
    PBOARD_B_CONTEXT b = Create(10);
    // Overrides the resolution set by initialisation with one that has no window, for which both
    // bounds come back as 0.
    b->ai.aiResolution = 14;
    USHORT upper = 1, lower = 1;
    BrdBCalcAiLevelBounds(b, 100, &upper, &lower);
    EXPECT_EQ(upper, 0);
    EXPECT_EQ(lower, 0);
}

// ---------------------------------------------------------------------------------------
// Adjustment store.

TEST_F(BrdBAiSettingsTest, AdjustmentReadsTheBankWordAndWritesWithEnableAndDisable)
{
    PBOARD_B_CONTEXT b = Create(10);
    USHORT offset = 0, gain = 0;
    ASSERT_EQ(BrdBReadAiAdjustment(b, 53, 0, 1, BRDB_AI_BANK_USER, &offset, &gain), BRDB_AI_ADJUST_OK);
    // Range 53 is index 10; set 1 adds 0x10; the user bank reads at 0x8000 + 0x200.
    std::vector<Io> traffic = Traffic();
    ASSERT_GE(traffic.size(), 4u);
    EXPECT_EQ(traffic.front(), W(4, 8, 0x21));
    EXPECT_EQ(traffic[1], W(2, 12, 0x821A));
    EXPECT_EQ(traffic.back(), R(2, 14));
    // The cell at 0x1A holds 0x801A: the low byte is the offset and the high byte the gain.
    EXPECT_EQ(offset, 0x1A);
    EXPECT_EQ(gain, 0x80);

    ASSERT_EQ(BrdBWriteAiAdjustment(b, 1, 0, 0, BRDB_AI_BANK_USER, 0x12, 0x34), BRDB_AI_ADJUST_OK);
    traffic = Traffic();
    // Enable, then the cell address, then disable. Range 1 has index 4 and set 0 adds nothing, so
    // the user bank is written at 0x8000 + 0x100 + 4, whereas reads of that bank use 0x200.
    const std::vector<Io> addressWrites = {W(2, 12, 0x300), W(2, 12, 0x8104), W(2, 12, 0)};
    std::vector<Io> seen;
    for (const Io& io : traffic) {
        if (io.kind == 'W' && io.offset == 12) seen.push_back(io);
    }
    EXPECT_EQ(seen, addressWrites);
    EXPECT_EQ(Board().Eeprom(BoardBModel::Ai, BoardBModel::Bank::Current, 0x04), 0x3412);

    ASSERT_EQ(BrdBWriteAiAdjustment(b, 0, 0, 1, BRDB_AI_BANK_FACTORY, 7, 8), BRDB_AI_ADJUST_OK);
    EXPECT_EQ(Board().Eeprom(BoardBModel::Ai, BoardBModel::Bank::Factory, 0x10), 0x0807);
}

TEST_F(BrdBAiSettingsTest, AdjustmentGivesUpOnAMemoryThatNeverAnswers)
{
    PBOARD_B_CONTEXT b = Create(11);
    Board().SetStuckBusy(BoardBModel::Ai, BoardBModel::kEepromBusy);
    // Marker values show that a failed read leaves the caller's variables untouched.
    USHORT offset = 0x55, gain = 0x66;
    EXPECT_EQ(BrdBReadAiAdjustment(b, 0, 0, 0, BRDB_AI_BANK_USER, &offset, &gain), BRDB_AI_ADJUST_FAILED);
    EXPECT_EQ(offset, 0x55);
    EXPECT_EQ(gain, 0x66);
    EXPECT_EQ(BrdBWriteAiAdjustment(b, 0, 0, 0, BRDB_AI_BANK_USER, 1, 2), BRDB_AI_ADJUST_FAILED);
    // Model 12000 refuses the write on a fresh board, with no stuck bit set. This Create also ends
    // the life of the object behind b.
    EXPECT_EQ(BrdBWriteAiAdjustment(Create(12000), 0, 0, 0, BRDB_AI_BANK_USER, 1, 2), BRDB_AI_ADJUST_FAILED);
}

TEST_F(BrdBAiSettingsTest, AppliedAdjustmentIsLoadedAfterTheBusyBitAndCached)
{
    PBOARD_B_CONTEXT b = Create(27);
    // The arguments here run item, set, range, channel, but BrdBReadAiAdjustment takes range,
    // channel, set. The cache query below has no set argument.
    BrdBApplyAiAdjustment(b, 1, 1, 54, 0, 0x77);
    // Item 1 + index 14 + set 1.
    EXPECT_EQ(Board().Adjustment(BoardBModel::Ai, 0x1F), 0x77);
    EXPECT_EQ(BrdBGetAiAdjustCache(b, 1, 54, 0), 0x77);

    // A range outside the model's map loads nothing.
    ClearTraffic();
    BrdBApplyAiAdjustment(b, 0, 0, 5, 0, 0x11);
    EXPECT_TRUE(Traffic().empty());

    // A register that stays busy: 999 status reads, then nothing written or cached.
    Board().SetStuckBusy(BoardBModel::Ai, BoardBModel::kAdjustBusy);
    BrdBApplyAiAdjustment(b, 0, 0, 0, 0, 0x22);
    const std::vector<Io> traffic = Traffic();
    EXPECT_EQ(traffic.size(), 999u);
    // Together with the size check, this shows that the log holds nothing but status reads.
    EXPECT_EQ(std::count(traffic.begin(), traffic.end(), R(4, 4)), 999);
    EXPECT_NE(BrdBGetAiAdjustCache(b, 0, 0, 0), 0x22);
}

TEST_F(BrdBAiSettingsTest, AdjustmentChannelsBeyondTheCachesStayInsideTheObject)
{
    // A 64-channel board keeps one pair per range: every channel shares row 0.
    PBOARD_B_CONTEXT b = Create(15);
    BrdBApplyAiAdjustment(b, 0, 0, 0, 63, 0x44);
    EXPECT_EQ(BrdBGetAiAdjustCache(b, 0, 0, 63), 0x44);
    EXPECT_EQ(BrdBGetAiAdjustCache(b, 0, 0, 0), 0x44);
    EXPECT_EQ(BrdBGetAiAdjustCache(b, 0, 0xFFFF, 63), 0);

    // Model 30 keeps one pair per channel, and has four.
    b = Create(30);
    BrdBApplyAiAdjustment(b, 0, 0, 1, 3, 0x45);
    // Range 1 has index 4, and each channel's block is 32 entries long, so channel 3 lands at 100.
    EXPECT_EQ(Board().Adjustment(BoardBModel::Ai, 4 + 3 * 32), 0x45);
    EXPECT_EQ(BrdBGetAiAdjustCache(b, 0, 1, 3), 0x45);
    ClearTraffic();
    // Channel 4 is the first one past the end: no write, and the cache query answers 0 instead of
    // reading beyond its rows.
    BrdBApplyAiAdjustment(b, 0, 0, 1, 4, 0x46);
    EXPECT_TRUE(Traffic().empty());
    EXPECT_EQ(BrdBGetAiAdjustCache(b, 0, 1, 4), 0);
    USHORT offset = 0, gain = 0;
    EXPECT_EQ(BrdBReadAiAdjustment(b, 1, 0xFFFF, 0, BRDB_AI_BANK_USER, &offset, &gain), BRDB_AI_ADJUST_FAILED);
    EXPECT_TRUE(Traffic().empty());
}

TEST_F(BrdBAiSettingsTest, InitialisationLoadsTheUserBankOfTheFirstRange)
{
    // The model's user bank holds 0x8000 | cell: offset = cell, gain = 0x80.
    Create(10);
    EXPECT_EQ(Board().Adjustment(BoardBModel::Ai, 0x10), 0x10);   // set 1, item 0
    EXPECT_EQ(Board().Adjustment(BoardBModel::Ai, 0x11), 0x80);   // set 1, item 1
    EXPECT_EQ(Board().Adjustment(BoardBModel::Ai, 0x00), 0x00);   // set 0, item 0
    EXPECT_EQ(Board().Adjustment(BoardBModel::Ai, 0x01), 0x80);   // set 0, item 1

    Create(30);
    for (uint16_t channel = 0; channel < 4; ++channel) {
        // Each channel is loaded from its own cell, so the offset equals the cell address: 0, 32,
        // 64 and 96.
        EXPECT_EQ(Board().Adjustment(BoardBModel::Ai, uint16_t(channel * 32)), channel * 32) << channel;
        EXPECT_EQ(Board().Adjustment(BoardBModel::Ai, uint16_t(channel * 32 + 1)), 0x80) << channel;
    }
}

TEST_F(BrdBAiSettingsTest, InitialisationWritesTheModelsLimitsAndDefaults)
{
    struct Case {
        USHORT model;
        uint32_t scanDivider;
        USHORT maxChannels, resolution, inputMethod, driverRing;
    };
    // The default scan dividers follow the 40 MHz rule: 79 is 2 us, 49 is 1.25 us, 399 is 10 us
    // and 5999 is 150 us.
    const Case cases[] = {
        {10, 79, 32, 16, 0, 0}, {20, 49, 32, 16, 0, 0}, {11, 399, 8, 16, 0, 1},
        {26, 5999, 16, 12, 0, 1}, {30, 79, 4, 12, 0, 0}, {12001, 399, 8, 16, 1, 1},
    };
    for (const Case& c : cases) {
        PBOARD_B_CONTEXT b = Create(c.model);
        EXPECT_EQ(AiCommand(4), c.scanDivider) << c.model;
        // Both values are a 1 ms period: 40000 ticks at 40 MHz, or 80000 at model 30's 80 MHz,
        // less one.
        EXPECT_EQ(AiCommand(3), c.model == 30 ? 79999u : 39999u) << c.model;
        EXPECT_EQ(AiCommand(9), 999u) << c.model;
        EXPECT_EQ(AiCommand(10), 0xFFFFFFFFu) << c.model;
        EXPECT_EQ(AiCommand(12), 1u) << c.model;
        EXPECT_EQ(AiCommand(5), c.model == 30 ? 1u : 0u) << c.model;
        EXPECT_EQ(BrdBGetAiMaxChannels(b), c.maxChannels) << c.model;
        EXPECT_EQ(BrdBGetAiResolution(b), c.resolution) << c.model;
        EXPECT_EQ(BrdBGetAiInputMethod(b), c.inputMethod) << c.model;
        EXPECT_EQ(BrdBIsAiDriverBufferMode(b), c.driverRing) << c.model;
        EXPECT_EQ(BrdBGetAiTransferModeAux(b), c.model == 30 ? 1 : 0) << c.model;
        EXPECT_EQ(BrdBGetAiEventSamplingTimes(b), 500u) << c.model;
        EXPECT_EQ(Board().AiSequence(255), 255) << c.model;
    }
}

TEST_F(BrdBAiSettingsTest, ClockEdgeIsFixedOnOldRevisionsOnly)
{
    // The answer depends on model and board id together: model 11 changes with the id, model 4001
    // answers 1 even for an id of zeros, and model 12000 answers 0 with the default id.
    EXPECT_EQ(BrdBHasAiClockEdge(Create(11, "0000")), 0);
    EXPECT_EQ(BrdBHasAiClockEdge(Create(11, "01")), 1);
    EXPECT_EQ(BrdBHasAiClockEdge(Create(4001, "00000")), 1);
    EXPECT_EQ(BrdBHasAiClockEdge(Create(38)), 1);
    EXPECT_EQ(BrdBHasAiClockEdge(Create(12000)), 0);
}

}  // namespace
}  // namespace regbtest
