// Analog-output unit of the class-B board object against the board models: the value each
// setter writes, the checks per model group, the memory queries, the event list, the
// adjustment store with its addresses and stuck-busy bounds, the polled outputs per group and
// what the initialisation leaves on the board.
#include "BrdBFixture.h"

#include <algorithm>

namespace regbtest {
namespace {

using hw::BoardBModel;

// Expected values are mostly read from the board model rather than from the context, so a setter
// that only updates its cached field does not pass. Create appears to hand over an object with an
// empty access log, which is why several tests can compare Traffic() directly after one call.
class BrdBAoTest : public BrdBObjectFixture {
protected:
    uint32_t AoCommand(uint32_t command) { return Board().CommandValue(BoardBModel::Ao, command); }

    // Status reads at the end of the traffic: the run of identical reads that closes it.
    static size_t TrailingReads(const std::vector<Io>& traffic)
    {
        // back() needs a non-empty vector, so the empty case is answered first. A log that ends in
        // a write counts as no trailing read, whatever reads came before it.
        if (traffic.empty() || traffic.back().kind != 'R') return 0;
        const Io last = traffic.back();
        size_t n = 0;
        // Walks backwards and stops at the first entry that differs from the last one. A log of
        // read A, read B, read B therefore gives 2, and reads made during the set-up are not
        // counted with the final poll.
        for (auto it = traffic.rbegin(); it != traffic.rend() && *it == last; ++it) ++n;
        return n;
    }
};

TEST_F(BrdBAoTest, SettersWriteTheirCommandWithOneLessAndTheEndlessValue)
{
    struct Case {
        const char* what;
        void (*set)(PBOARD_B_CONTEXT);
        uint32_t command;
        uint32_t value;
    };
    // Clock values are ticks of 25 ns less one: 10 us is 400 ticks, so 399; 500 ns adds 20 ticks,
    // so 419; 24 ns is less than one tick and adds nothing. 107374183 us would be 4294967320
    // ticks, more than 32 bits hold, so the register gets its maximum instead of a wrapped small
    // value. The same limit applies when only the ns part pushes the sum over.
    const Case cases[] = {
        {"clock 10 us", [](PBOARD_B_CONTEXT b) { BrdBSetAoSamplingClock(b, 10, 0); }, 3, 399},
        {"clock 10 us 24 ns", [](PBOARD_B_CONTEXT b) { BrdBSetAoSamplingClock(b, 10, 24); }, 3, 399},
        {"clock 10 us 500 ns", [](PBOARD_B_CONTEXT b) { BrdBSetAoSamplingClock(b, 10, 500); }, 3, 419},
        {"clock 1 us 24 ns", [](PBOARD_B_CONTEXT b) { BrdBSetAoSamplingClock(b, 1, 24); }, 3, 39},
        {"clock us only", [](PBOARD_B_CONTEXT b) { BrdBSetAoSamplingClockUs(b, 1000); }, 3, 39999},
        {"clock beyond the register", [](PBOARD_B_CONTEXT b) { BrdBSetAoSamplingClock(b, 107374183, 0); }, 3, 0xFFFFFFFF},
        {"largest clock with ns", [](PBOARD_B_CONTEXT b) { BrdBSetAoSamplingClock(b, 107374182, 0xFFFFFFFF); }, 3, 0xFFFFFFFF},
        {"channels", [](PBOARD_B_CONTEXT b) { BrdBSetAoChannels(b, 2); }, 5, 1},
        {"sampling times", [](PBOARD_B_CONTEXT b) { BrdBSetAoSamplingTimes(b, 1000); }, 9, 999},
        {"repeat endless", [](PBOARD_B_CONTEXT b) { BrdBSetAoRepeatTimes(b, 0); }, 11, 0x80000000},
        {"repeat once", [](PBOARD_B_CONTEXT b) { BrdBSetAoRepeatTimes(b, 1); }, 11, 0},
        {"retrigger", [](PBOARD_B_CONTEXT b) { BrdBSetAoRetriggerEachRepeat(b, 0); }, 13, 0},
        {"option 38", [](PBOARD_B_CONTEXT b) { BrdBSetAoOption38(b, 1, 1, 3); }, 38, 0xC0000002},
        {"option 39", [](PBOARD_B_CONTEXT b) { BrdBSetAoOption39(b, 5, 1, 0); }, 39, 0x40000005},
    };
    for (const Case& c : cases) {
        // A new object for each row keeps a value left by an earlier row from satisfying the
        // check, since many rows use the same command 3.
        PBOARD_B_CONTEXT b = Create(10);
        c.set(b);
        EXPECT_EQ(AoCommand(c.command), c.value) << c.what;
    }
    PBOARD_B_CONTEXT b = Create(10);
    BrdBSetAoSamplingClock(b, 10, 500);
    ULONG us = 0, ns = 0;
    // The getter has to give the two parts back separately. 500 ns is a whole number of ticks, so
    // this pair does not show what happens to a remainder.
    BrdBGetAoSamplingClock(b, &us, &ns);
    EXPECT_EQ(us, 10u);
    EXPECT_EQ(ns, 500u);
}

TEST_F(BrdBAoTest, RangeAllWritesKnownCodesPerChannelAndOnlyStoresOthers)
{
    PBOARD_B_CONTEXT b = Create(505);   // four channels
    BrdBSetAoRangeAll(b, 51);
    // The first word is the channel and the second the code the board uses for the range. The
    // model shows the last write, so channel 3 of 0 to 3 proves that the loop reached the end;
    // range 51 becomes code 3.
    EXPECT_EQ(Board().CommandWords(BoardBModel::Ao, 8), (std::pair<uint16_t, uint16_t>{3, 3}));

    b = Create(10);
    BrdBSetAoRangeAll(b, 4);
    // Range 4 has no board code, so no access may happen, yet the value is still kept for both
    // channels of the model. A maintainer must not take the stored range as proof that the board
    // was set.
    EXPECT_TRUE(Traffic().empty());
    EXPECT_EQ(BrdBGetAoRange(b, 0), 4);
    EXPECT_EQ(BrdBGetAoRange(b, 1), 4);
    EXPECT_EQ(BrdBGetAoRange(b, 2), 0) << "beyond the model's channels";
    EXPECT_EQ(BrdBGetAoRange(b, 0xFFFF), 0);

    // Range codes the table cannot hold are unsupported, never an index.
    EXPECT_EQ(BrdBIsAoRangeSupported(b, 53), 1);
    EXPECT_EQ(BrdBIsAoRangeSupported(b, 4), 0);
    EXPECT_EQ(BrdBIsAoRangeSupported(b, 200), 0);
    EXPECT_EQ(BrdBIsAoRangeSupported(b, 0xFFFF), 0);
}

TEST_F(BrdBAoTest, ChecksFollowTheModelGroup)
{
    struct Case {
        USHORT model;
        const char* boardId;
        USHORT code;
        USHORT start, stop;
    };
    // Start and stop validity are separate answers: code 28 on model 11 may start but not stop.
    // The same code can also change with the model, as code 10 is refused on 12100 and accepted on
    // 11.
    const Case cases[] = {
        {12100, "01", 10, 0, 0}, {11, "01", 10, 1, 1},   {38, "01", 25, 1, 1}, {505, "01", 25, 0, 0},
        {11, "01", 28, 1, 0},    {12101, "01", 1, 0, 0}, {12101, "01", 3, 1, 1}, {38, "01", 29, 1, 1},
    };
    for (const Case& c : cases) {
        PBOARD_B_CONTEXT b = Create(c.model, c.boardId);
        EXPECT_EQ(BrdBIsAoStartTriggerValid(b, c.code), c.start) << c.model << " start " << c.code;
        EXPECT_EQ(BrdBIsAoStopTriggerValid(b, c.code), c.stop) << c.model << " stop " << c.code;
    }

    struct EdgeCase {
        USHORT model;
        const char* boardId;
        USHORT has;
    };
    // The model number alone does not decide this: model 11 has the clock edge with board id "01"
    // but not with "0000", while 506 has it with "0000".
    const EdgeCase edges[] = {{10, "01", 1}, {11, "01", 1}, {11, "0000", 0}, {505, "0000", 0},
                              {506, "0000", 1}, {12, "01", 0}, {12100, "01", 0}, {38, "01", 1}};
    for (const EdgeCase& e : edges) {
        EXPECT_EQ(BrdBHasAoClockEdge(Create(e.model, e.boardId)), e.has) << e.model << " " << e.boardId;
    }

    // The clock check: the model's limits, the direct group's top held to what the register holds.
    PBOARD_B_CONTEXT b = Create(10);
    EXPECT_EQ(BrdBIsAoSamplingClockValid(b, 9), 0);
    EXPECT_EQ(BrdBIsAoSamplingClockValid(b, 10), 1);
    // 107374182 us is 4294967280 ticks and still fits in 32 bits; one microsecond more does not.
    // The check therefore refuses exactly the values that the setter would have to limit.
    EXPECT_EQ(BrdBIsAoSamplingClockValid(b, 107374182), 1);
    EXPECT_EQ(BrdBIsAoSamplingClockValid(b, 107374183), 0);
    EXPECT_EQ(BrdBIsAoSamplingClockValid(b, 0xFFFFFFFF), 0);
}

TEST_F(BrdBAoTest, MemoryQueriesFollowTheModel)
{
    PBOARD_B_CONTEXT b = Create(508);
    BrdBSetAoChannels(b, 8);
    // On this model the size depends on the channels in use, 512 for eight and 256 for three, so
    // it has to be asked for again after the channel count changes.
    EXPECT_EQ(BrdBGetAoMemorySize(b), 512u);
    BrdBSetAoChannels(b, 3);
    EXPECT_EQ(BrdBGetAoMemorySize(b), 256u);

    // Command dialect: the held count is memory register 12.
    for (ULONG sample = 0; sample < 6; ++sample) BrdBWriteAoFifo(b, sample);
    // Used counts single values and Samples counts whole scans: 6 values over 3 channels make 2.
    EXPECT_EQ(BrdBGetAoMemoryUsed(b), 6u);
    EXPECT_EQ(BrdBGetAoMemorySamples(b), 2u);
    BrdBResetAoMemory(b);
    EXPECT_EQ(BrdBGetAoMemoryUsed(b), 0u);

    // Direct dialect: write pointer minus read pointer, around the end of the memory.
    b = Create(10);
    BrdBSetAoChannels(b, 2);
    BrdBSetAoMemoryWritePointer(b, 10);
    BrdBSetAoMemoryReadPointer(b, 4);
    EXPECT_EQ(BrdBGetAoMemoryUsed(b), 6u);
    EXPECT_EQ(BrdBGetAoMemorySamples(b), 3u);
    // The read pointer is now ahead of the write pointer. The distance goes around the end at
    // 65536: 6 values from 65530 up to the end plus 10 from the start give 16.
    BrdBSetAoMemoryReadPointer(b, 65530);
    EXPECT_EQ(BrdBGetAoMemoryUsed(b), 16u);

    // A unit without a channel in use holds no whole scan.
    b->ao.aoChannels = 0;
    // The 16 values are still in the memory, so without a check for zero channels this query would
    // divide by zero.
    EXPECT_EQ(BrdBGetAoMemorySamples(b), 0u);
}

TEST_F(BrdBAoTest, EventListHoldsAtMost255CodesAndCopiesOnlyIntoRoom)
{
    PBOARD_B_CONTEXT b = Create(11);
    for (ULONG i = 0; i < 255; ++i) ASSERT_EQ(BrdBAddAoEvent(b, i), 0);
    // The list is full with codes 0 to 254. A result of 1 means refused, and the count below stays
    // at 255.
    EXPECT_EQ(BrdBAddAoEvent(b, 0x20), 1);
    EXPECT_EQ(BrdBGetAoEventCount(b), 255u);

    // The fill value makes untouched entries visible, both after the refused copy and one place
    // behind the accepted one.
    std::vector<ULONG> out(256, 0xDEAD);
    // Room for 254 is one short of the 255 held. The copy is all or nothing, so not even the first
    // entry is written.
    EXPECT_EQ(BrdBCopyAoEvents(b, 254, out.data()), 1);
    EXPECT_EQ(out[0], 0xDEADu);
    EXPECT_EQ(BrdBCopyAoEvents(b, 255, out.data()), 0);
    EXPECT_EQ(out[254], 254u);
    EXPECT_EQ(out[255], 0xDEADu);
    BrdBClearAoEvents(b);
    EXPECT_EQ(BrdBGetAoEventCount(b), 0u);

    // With 0 as second argument the bits are set, with 1 they are cleared: 0x3 less 0x2 leaves
    // 0x1.
    EXPECT_EQ(BrdBUpdateAoStatus(b, 0, 0x3), 1);
    BrdBUpdateAoStatus(b, 1, 0x2);
    EXPECT_EQ(BrdBGetAoStatus(b), 0x1u);
}

TEST_F(BrdBAoTest, AdjustmentRegisterTakesItemChannelAndRangeBitsAndIsCached)
{
    PBOARD_B_CONTEXT b = Create(10);
    BrdBSetAoAdjustment(b, 1, 53, 1, 128);
    // The register address is channel * 16 + range bits + item. Channel 1, range 53 with bits 10
    // and item 1, the gain, give 16 + 10 + 1 = 27.
    EXPECT_EQ(Board().CommandWords(BoardBModel::Ao, 32), (std::pair<uint16_t, uint16_t>{27, 128}));
    EXPECT_EQ(BrdBGetAoAdjustment(b, 1, 53, 1), 128);
    EXPECT_NE(BrdBGetAoAdjustment(b, 0, 53, 1), 128) << "the offset cache is apart";

    // The modular units have fixed range bits: 14 on 12100, 0 on 12101.
    b = Create(12100);
    BrdBSetAoAdjustment(b, 0, 0, 2, 7);
    // Range 0 was passed, but the address still carries the fixed 14: channel 2 * 16 + 14, with
    // item 0 adding nothing.
    EXPECT_EQ(Board().Adjustment(BoardBModel::Ao, 2 * 16 + 14), 7);

    // An unknown range, a channel beyond the caches, a range beyond them: nothing is touched.
    b = Create(10);
    // Taken before the refused calls, so that the later comparisons do not depend on what the
    // initialisation loaded into the cache.
    const USHORT before = BrdBGetAoAdjustment(b, 0, 0, 0);
    BrdBSetAoAdjustment(b, 0, 4, 0, 0x55);
    BrdBSetAoAdjustment(b, 0, 0, 16, 0x55);
    BrdBSetAoAdjustment(b, 0, 0xFFFF, 0, 0x55);
    EXPECT_TRUE(Traffic().empty());
    EXPECT_EQ(BrdBGetAoAdjustment(b, 0, 0, 0), before);
    // The getters check their arguments as well: a channel or range outside the caches reads as 0
    // and does not index past them.
    EXPECT_EQ(BrdBGetAoAdjustment(b, 0, 0, 0xFFFF), 0);
    EXPECT_EQ(BrdBGetAoAdjustment(b, 1, 0xFFFF, 0), 0);

    // A register that stays busy: 999 status reads, no write, no cache change.
    Board().SetStuckBusy(BoardBModel::Ao, BoardBModel::kAdjustBusy);
    BrdBSetAoAdjustment(b, 0, 0, 0, 0x66);
    const std::vector<Io> traffic = Traffic();
    // The two counts belong together. 999 accesses in all and 999 equal reads at the end mean that
    // the log holds nothing but the poll, so neither the address nor the value was written after
    // giving up.
    EXPECT_EQ(traffic.size(), 999u);
    EXPECT_EQ(TrailingReads(traffic), 999u);
    EXPECT_EQ(BrdBGetAoAdjustment(b, 0, 0, 0), before);
}

TEST_F(BrdBAoTest, NonvolatilePairsSitAtTheBankAddresses)
{
    PBOARD_B_CONTEXT b = Create(10);
    Board().SetEeprom(BoardBModel::Ao, BoardBModel::Bank::Current, 0x38, 0x8012);
    Board().SetEeprom(BoardBModel::Ao, BoardBModel::Bank::Factory, 0x38, 0x7F03);
    USHORT offset = 0, gain = 0;
    // Address 0x38 is channel 3 * 16 plus 8 for range 2. One word holds both items, the offset in
    // the low byte and the gain in the high byte, so 0x8012 splits into 0x12 and 0x80.
    ASSERT_EQ(BrdBReadAoAdjustment(b, 2, 3, BRDB_AO_BANK_CURRENT, &offset, &gain), BRDB_AO_ADJUST_OK);   // 0x8238
    EXPECT_EQ(offset, 0x12);
    EXPECT_EQ(gain, 0x80);
    ASSERT_EQ(BrdBReadAoAdjustment(b, 2, 3, BRDB_AO_BANK_FACTORY, &offset, &gain), BRDB_AO_ADJUST_OK);   // 0x0238
    EXPECT_EQ(offset, 0x03);
    EXPECT_EQ(gain, 0x7F);

    // Writes: enable, the pair, disable; at 0x4138 for the factory bank, 0x8100 + for the current.
    ClearTraffic();
    ASSERT_EQ(BrdBWriteAoAdjustment(b, 2, 3, BRDB_AO_BANK_FACTORY, 0x1FF, 0x44), BRDB_AO_ADJUST_OK);
    // Only one byte of each item fits in the word: offset 0x1FF ends as 0xFF and must not spill
    // into the gain 0x44 above it.
    EXPECT_EQ(Board().Eeprom(BoardBModel::Ao, BoardBModel::Bank::Factory, 0x38), 0x44FF);
    ASSERT_EQ(BrdBWriteAoAdjustment(b, 53, 1, BRDB_AO_BANK_CURRENT, 0x21, 0x43), BRDB_AO_ADJUST_OK);
    // Channel 1 * 16 plus 10 for range 53 is 0x1A, the same range bits as in the adjustment
    // register.
    EXPECT_EQ(Board().Eeprom(BoardBModel::Ao, BoardBModel::Bank::Current, 0x1A), 0x4321);

    // Channel 16 would address the next block of the memory: refused with no access.
    ClearTraffic();
    EXPECT_EQ(BrdBReadAoAdjustment(b, 0, 16, BRDB_AO_BANK_CURRENT, &offset, &gain), BRDB_AO_ADJUST_FAILED);
    EXPECT_EQ(BrdBWriteAoAdjustment(b, 0, 16, BRDB_AO_BANK_CURRENT, 1, 2), BRDB_AO_ADJUST_FAILED);
    EXPECT_TRUE(Traffic().empty());

    // A memory that never answers: the read leaves its outputs, the write stops at the first access.
    Board().SetStuckBusy(BoardBModel::Ao, BoardBModel::kEepromBusy);
    // Recognisable values in the outputs, so that the checks below can tell "left alone" from "set
    // to zero".
    offset = 0x55;
    gain = 0x66;
    EXPECT_EQ(BrdBReadAoAdjustment(b, 0, 0, BRDB_AO_BANK_CURRENT, &offset, &gain), BRDB_AO_ADJUST_FAILED);
    EXPECT_EQ(offset, 0x55);
    EXPECT_EQ(gain, 0x66);
    EXPECT_EQ(BrdBWriteAoAdjustment(b, 0, 0, BRDB_AO_BANK_CURRENT, 1, 2), BRDB_AO_ADJUST_FAILED);
}

TEST_F(BrdBAoTest, InitialisationLoadsTheCurrentBankOfTheFirstRangeAndWritesTheDefaults)
{
    // The memory words must be in place before the initialisation reads them. Create would
    // initialise at once, so this test selects the model, fills the memory and only then builds
    // the object by hand.
    Use(10);
    Board().SetEeprom(BoardBModel::Ao, BoardBModel::Bank::Current, 0x00, 0x8112);   // channel 0, range 0
    Board().SetEeprom(BoardBModel::Ao, BoardBModel::Bank::Current, 0x10, 0x7E34);   // channel 1
    object_ = std::make_unique<BOARD_B_CONTEXT>();
    PBOARD_B_CONTEXT b = BrdBInitialize(object_.get(), 10, kBase, kSecondBase, "01");
    EXPECT_EQ(BrdBGetAoAdjustment(b, 0, 0, 0), 0x12);
    EXPECT_EQ(BrdBGetAoAdjustment(b, 1, 0, 0), 0x81);
    EXPECT_EQ(BrdBGetAoAdjustment(b, 0, 0, 1), 0x34);
    // Register 17 is channel 1 * 16 plus 1 for the gain. The loaded pair has to reach the board
    // and not only the cache that the getters above read.
    EXPECT_EQ(Board().Adjustment(BoardBModel::Ao, 16 + 1), 0x7E);

    struct Expect {
        uint32_t command, value;
    };
    // In the less-one encoding these are a clock of 1000 us (40000 ticks), one channel, 1000
    // sampling times and one repeat.
    for (const Expect& e : {Expect{3, 39999}, Expect{5, 0}, Expect{9, 999}, Expect{10, 0xFFFFFFFF}, Expect{11, 0},
                            Expect{12, 1}, Expect{13, 1}, Expect{38, 0}, Expect{39, 0}}) {
        EXPECT_EQ(AoCommand(e.command), e.value) << "AO command " << e.command;
    }
    EXPECT_EQ(Board().CommandWords(BoardBModel::Ao, 6), (std::pair<uint16_t, uint16_t>{255, 255}));
    EXPECT_EQ(Board().CommandWords(BoardBModel::Ao, 8), (std::pair<uint16_t, uint16_t>{1, 5})) << "initial range 53";
    EXPECT_EQ(BrdBGetAoResolution(b), 16);
    EXPECT_EQ(BrdBGetAoMaxChannels(b), 2);
    EXPECT_EQ(BrdBGetAoRetriggerEachRepeat(b), 1);
    EXPECT_EQ(BrdBGetAoEventSamplingTimes(b), 500u);
    EXPECT_EQ(BrdBGetAoEventTransferTimes(b), 500u);

    // Elsewhere the retrigger flag starts at 0; an AI-only model has no AO unit at all.
    EXPECT_EQ(BrdBGetAoRetriggerEachRepeat(Create(11)), 0);
    b = Create(12);
    // Range 0 is usable on model 10, but here it is refused because the model has no output unit.
    EXPECT_EQ(BrdBGetAoMaxChannels(b), 0);
    EXPECT_EQ(BrdBGetAoResolution(b), 0);
    EXPECT_EQ(BrdBIsAoRangeSupported(b, 0), 0);
}

TEST_F(BrdBAoTest, SingleOutputOnACommandBoardRestoresWhatItChanged)
{
    PBOARD_B_CONTEXT b = Create(11);
    // None of these settings matches what a one-shot output needs, so a value that is not put back
    // shows up below.
    BrdBSetAoChannels(b, 2);
    BrdBSetAoSamplingTimes(b, 40);
    BrdBSetAoRepeatTimes(b, 3);
    BrdBSetAoSamplingClock(b, 100, 50);
    BrdBSetEcuSource(b, 32, 147);
    EXPECT_EQ(BrdBSingleAo(b, 1, 0x12345), 0);
    EXPECT_EQ(b->convTimedOut, 0);
    // 0x12345 does not fit the 16-bit output; only the low 16 bits arrive.
    EXPECT_EQ(Board().AoOutput(1), 0x2345);
    EXPECT_EQ(AoCommand(12), 1u);
    // Each restored setting is checked twice, in the context and on the board, since the two could
    // drift apart: 2 channels against 1, 40 sampling times against 39, 3 repeats against 2.
    EXPECT_EQ(BrdBGetAoChannels(b), 2);
    EXPECT_EQ(AoCommand(5), 1u);
    EXPECT_EQ(BrdBGetAoSamplingTimes(b), 40u);
    EXPECT_EQ(AoCommand(9), 39u);
    EXPECT_EQ(BrdBGetAoRepeatTimes(b), 3u);
    EXPECT_EQ(AoCommand(11), 2u);
    // 100 us are 4000 ticks and 50 ns are 2 more, less one 4001. The ns part has to survive the
    // restore too.
    EXPECT_EQ(AoCommand(3), 4001u);
    EXPECT_EQ(BrdBGetEcuSource(b, 32), 147);
}

TEST_F(BrdBAoTest, MultiOutputPutsOneSamplePerChannelOnEveryGroup)
{
    for (USHORT model : {10, 11, 505, 12100}) {
        PBOARD_B_CONTEXT b = Create(model);
        const USHORT count = BrdBGetAoMaxChannels(b);
        std::vector<ULONG> data;
        // A different value for each channel, so that swapped or repeated channels are noticed.
        for (USHORT ch = 0; ch < count; ++ch) data.push_back(0x100 + ch);
        // One channel is set before an output over all of them, so the count read afterwards shows
        // whether the old setting came back.
        BrdBSetAoChannels(b, 1);
        EXPECT_EQ(BrdBMultiAo(b, count, data.data()), 0);
        EXPECT_EQ(b->convTimedOut, 0) << model;
        for (USHORT ch = 0; ch < count; ++ch) EXPECT_EQ(Board().AoOutput(ch), 0x100 + ch) << model << " ch " << ch;
        EXPECT_EQ(BrdBGetAoChannels(b), 1) << model;
        EXPECT_EQ(BrdBGetAoTransferMode(b), BRDB_TRANSFER_DEVICE_BUFFER) << model;
    }
    // A single output on the direct group picks the channel in AO command 5 and keeps the count.
    PBOARD_B_CONTEXT b = Create(10);
    BrdBSingleAo(b, 1, 0x777);
    EXPECT_EQ(Board().AoOutput(1), 0x777);
    EXPECT_EQ(BrdBGetAoChannels(b), 1);
}

TEST_F(BrdBAoTest, OutputThatNeverFinishesGivesUpAfterItsReadsAndKeepsItsSettings)
{
    PBOARD_B_CONTEXT b = Create(11);
    Board().SetStuckBusy(BoardBModel::Ao, BoardBModel::kBusy);
    const ULONG data[2] = {1, 2};
    // The result is 0 even though the output never finishes. Callers learn of the timeout only
    // through convTimedOut.
    EXPECT_EQ(BrdBMultiAo(b, 2, data), 0);
    EXPECT_EQ(b->convTimedOut, 1);
    // Only the end of the log is counted because the set-up accesses come first. It also shows
    // that nothing is written after the last poll.
    EXPECT_EQ(TrailingReads(Traffic()), 99999u);
    // Unlike a finished output, one that gave up leaves its own routing and its single sampling
    // time in place, so a caller has to set the unit up again before the next run.
    EXPECT_EQ(BrdBGetEcuSource(b, 32), 384);
    EXPECT_EQ(BrdBGetEcuSource(b, 34), 80);
    EXPECT_EQ(BrdBGetEcuSource(b, 36), 66);
    EXPECT_EQ(BrdBGetAoSamplingTimes(b), 1u);

    // An AI-only model returns at once without touching the board.
    b = Create(12);
    EXPECT_EQ(BrdBSingleAo(b, 0, 5), 0);
    EXPECT_TRUE(Traffic().empty());
}

}  // namespace
}  // namespace regbtest
