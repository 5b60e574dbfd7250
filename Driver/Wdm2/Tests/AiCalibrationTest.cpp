// Analog-input calibration data through the four adjustment requests: a style-1 row's word of
// two bytes and BRD-135's word per item with its software gain, the exact transactions with a
// busy poll after each, the refusals each request maps, the factory write that leaves the
// current bank and live adjust alone, held busy bits ending after exactly their bound (also
// from a seeded point of a write sequence, with the next sequence working), and the gain
// coefficients through conversions and level triggers without overflow.

#include "RequestFixture.h"

#include "AiRequestBlocks2.h"
#include "Hardware/Clock.h"

#include <random>

namespace {

using namespace wdm2_test;

constexpr uint64_t kBound = 1'000'000;   // busy polls before a time-out

class AiCalibrationTest : public RequestTest {
protected:
    // A million polls of 1 µs each pass on the virtual clock at once.
    void SetUp() override
    {
        hw::Clock::UseVirtual();
        RequestTest::SetUp();
    }
    void TearDown() override
    {
        RequestTest::TearDown();
        hw::Clock::UseReal();
    }
    size_t Open(const host::DeviceSpec& deviceEntry)
    {
        const size_t i = BootAndOpen(deviceEntry);
        EXPECT_EQ(At(0).Register(), 0u);   // the first registration resets the board
        if (deviceEntry.board != "") Commands(i);
        return i;
    }
    AI_ADJ_REQUEST2 Adj(ULONG code, USHORT channel, USHORT range, USHORT item, USHORT value = 0, USHORT offset = 0,
                        USHORT gain = 0)
    {
        return At(0).Send(code, AI_ADJ_REQUEST2{channel, range, item, value, offset, gain, 0xDEAD});
    }
    ULONG Set(USHORT channel, USHORT range, USHORT item, USHORT value)
    {
        return Adj(IOCTL2_AI_SET_ADJUSTMENT, channel, range, item, value).status;
    }
    ULONG Get(USHORT channel, USHORT range, USHORT item, USHORT* value = nullptr, bool factory = false)
    {
        const AI_ADJ_REQUEST2 r =
            Adj(factory ? IOCTL2_AI_GET_DEFAULT_ADJUSTMENT : IOCTL2_AI_GET_ADJUSTMENT, channel, range, item, 0xEEEE);
        if (value) *value = r.value;
        return r.status;
    }
    ULONG SetDefault(USHORT channel, USHORT range, USHORT offset, USHORT gain)
    {
        return Adj(IOCTL2_AI_SET_DEFAULT_ADJUSTMENT, channel, range, 0, 0, offset, gain).status;
    }
    uint16_t Word(size_t i, uint16_t key)
    {
        return Block(i, [&](hw::CommandBlock& b) { return b.CalibrationWord(key); });
    }
    uint16_t Adjust(size_t i, uint16_t address)
    {
        return Block(i, [&](hw::CommandBlock& b) { return b.Adjust(address); });
    }
    uint64_t StatusReads(size_t i)
    {
        return Block(i, [](hw::CommandBlock& b) { return b.StatusReads(); });
    }
};

// BRD-152 keeps both items of a range in one word (offset low, gain high), addressed by range:
// range code 1 is register value 2, so the current bank's read word is 0x8204, its write word
// 0x8104, the factory's 0x4204 and 0x4104; the live adjust address is item | 2 << 1.
TEST_F(AiCalibrationTest, AStyleOneRowKeepsBothItemsInOneWord)
{
    const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    Block(i, [](hw::CommandBlock& b) { b.SetCalibrationWord(0x8004, 0xAB12); });
    USHORT value = 0;
    EXPECT_EQ(Get(0, 1, 1, &value), 0u);
    EXPECT_EQ(value, 0xAB);
    EXPECT_EQ(Get(0, 1, 0, &value), 0u);
    EXPECT_EQ(value, 0x12);
    EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(0x1021, {0x8204}), Cmd(0x1021, {0x8204})}));

    // Item 0 goes live, then the pair is written whole with the gain the bank holds; every
    // transaction is followed by one poll that finds the busy bit clear.
    const uint64_t reads = StatusReads(i);
    EXPECT_EQ(Set(0, 1, 0, 0x34), 0u);
    EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(0x1020, {4}, {0x34}), Cmd(0x1021, {0x8204}), Cmd(0x1021, {0x300}),
                                                     Cmd(0x1021, {0x8104}, {0xAB34}), Cmd(0x1021, {0})}));
    EXPECT_EQ(StatusReads(i) - reads, 5u);
    EXPECT_EQ(Word(i, 0x8004), 0xAB34);
    EXPECT_EQ(Adjust(i, 4), 0x34);
    EXPECT_EQ(Set(0, 1, 1, 0x56), 0u);
    EXPECT_EQ(Word(i, 0x8004), 0x5634);
    EXPECT_EQ(Adjust(i, 5), 0x56);
    // A value beyond a byte stays in its own item's byte: the gain is not changed by an offset.
    EXPECT_EQ(Set(0, 1, 0, 0x1FF), 0u);
    EXPECT_EQ(Word(i, 0x8004), 0x56FF);
    EXPECT_FALSE(Block(i, [](hw::CommandBlock& b) { return b.CalibrationWritable(); }));

    // The factory write touches neither the current bank nor the live adjust.
    Commands(i);
    EXPECT_EQ(SetDefault(0, 1, 0x11, 0x22), 0u);
    EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(0x1021, {0x300}), Cmd(0x1021, {0x4104}, {0x2211}), Cmd(0x1021, {0})}));
    EXPECT_EQ(Word(i, 0x4004), 0x2211);
    EXPECT_EQ(Word(i, 0x8004), 0x56FF);
    EXPECT_EQ(Adjust(i, 4), 0x1FF);
    EXPECT_EQ(Get(0, 1, 1, &value, true), 0u);
    EXPECT_EQ(value, 0x22);

    // A range change reloads both items of the new range from the current bank.
    EXPECT_EQ(At(0).Send(IOCTL2_AI_SET_RANGE, AI_CR_REQUEST2{0, 1, 0, 0xDEAD}).status, 0u);
    std::vector<Transaction> adjusts;
    for (const Transaction& t : Commands(i))
        if (t.command == 0x1020) adjusts.push_back(t);
    EXPECT_EQ(adjusts, (std::vector<Transaction>{Cmd(0x1020, {4}, {0xFF}), Cmd(0x1020, {5}, {0x56})}));
}

// Each request refuses with its own codes, in the order channel, range code, item; on the demo
// row a request that passes its checks answers 20001.
TEST_F(AiCalibrationTest, EachRequestMapsItsRefusals)
{
    struct Case {
        const char* name;
        USHORT channel;
        USHORT range;
        USHORT item;
        ULONG get;
        ULONG getDefault;
        ULONG set;
        ULONG setDefault;
    };
    const Case cases[] = {
        {"range code not in the map", 0, 99, 0, 22210, 22220, 22200, 22220},
        {"item 2", 0, 1, 2, 22211, 22221, 22201, 0},
        {"channel 32", 32, 99, 2, 22213, 22224, 22205, 22224},
    };
    const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Get(c.channel, c.range, c.item), c.get);
        EXPECT_EQ(Get(c.channel, c.range, c.item, nullptr, true), c.getDefault);
        EXPECT_EQ(Set(c.channel, c.range, c.item, 1), c.set);
        if (c.setDefault != 0) {
            EXPECT_EQ(SetDefault(c.channel, c.range, 1, 1), c.setDefault);
        }
    }
    EXPECT_EQ(Commands(i), std::vector<Transaction>{});

    callers_.clear();
    Open(DemoSpec());
    EXPECT_EQ(Get(0, 0, 0), 20001u);
    EXPECT_EQ(Set(0, 0, 0, 1), 20001u);
    EXPECT_EQ(SetDefault(0, 0, 1, 1), 20001u);
}

// A busy bit that never clears ends each request after exactly its bound with its code; the
// next request after the bit clears works.
TEST_F(AiCalibrationTest, HeldBusyBitsEndAfterExactlyTheirBound)
{
    const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    const auto hold = [&](bool calibration, bool adjust) {
        Block(i, [&](hw::CommandBlock& b) {
            b.HoldCalibrationBusy(calibration);
            b.HoldAdjustBusy(adjust);
        });
        Commands(i);
        return StatusReads(i);
    };
    uint64_t before = hold(true, false);
    EXPECT_EQ(Get(0, 1, 0), 22215u);
    EXPECT_EQ(StatusReads(i) - before, kBound);
    before = hold(true, false);
    EXPECT_EQ(Get(0, 1, 0, nullptr, true), 22223u);
    EXPECT_EQ(StatusReads(i) - before, kBound);
    before = hold(true, false);
    EXPECT_EQ(Set(0, 1, 0, 7), 22204u);   // the live adjust, then the other item's read
    EXPECT_EQ(StatusReads(i) - before, 1 + kBound);
    before = hold(true, false);
    EXPECT_EQ(SetDefault(0, 1, 7, 7), 22223u);   // stuck after the write enable
    EXPECT_EQ(StatusReads(i) - before, kBound);
    EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(0x1021, {0x300})}));
    before = hold(false, true);
    EXPECT_EQ(Set(0, 1, 1, 7), 22204u);   // the live adjust stays busy: nothing is written
    EXPECT_EQ(StatusReads(i) - before, kBound);
    EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(0x1020, {5}, {7})}));

    hold(false, false);
    EXPECT_EQ(Set(0, 1, 1, 9), 0u);
    USHORT value = 0;
    EXPECT_EQ(Get(0, 1, 1, &value), 0u);
    EXPECT_EQ(value, 9);
}

// The busy bit held from a seeded transaction of a set on: the request ends with 22204 after the
// bound, an interrupted write sequence leaves the memory open until the next one, that next one
// works, and what the requests read agrees with the banks.
TEST_F(AiCalibrationTest, ABusyBitHeldFromASeededPointLeavesTheNextWriteWorking)
{
    const size_t i = Open(PcieSpec(u"BRD-144", 0x9633));
    std::mt19937 random(36);
    USHORT offset = 0;
    USHORT gain = 0;
    for (int round = 0; round < 12; ++round) {
        const unsigned transaction = random() % 4;   // the other item's read, enable, write, disable
        const USHORT value = USHORT(random() % 256);
        SCOPED_TRACE(transaction);
        Block(i, [&](hw::CommandBlock& b) { b.HoldCalibrationBusyFrom(transaction); });
        const uint64_t before = StatusReads(i);
        EXPECT_EQ(Set(0, 2, round % 2, value), 22204u);
        EXPECT_EQ(StatusReads(i) - before, 1 + transaction + kBound);
        // Stuck at the word or the disable: the pair is in; between the enable and the disable
        // the memory stays open for writing.
        if (transaction >= 2) (round % 2 == 0 ? offset : gain) = value;
        EXPECT_EQ(Block(i, [](hw::CommandBlock& b) { return b.CalibrationWritable(); }), transaction == 1 || transaction == 2);
        Block(i, [](hw::CommandBlock& b) { b.HoldCalibrationBusy(false); });

        const USHORT next = USHORT(random() % 256);
        ASSERT_EQ(Set(0, 2, 1 - round % 2, next), 0u);
        (round % 2 == 0 ? gain : offset) = next;
        USHORT got = 0;
        EXPECT_EQ(Get(0, 2, 0, &got), 0u);
        EXPECT_EQ(got, offset);
        EXPECT_EQ(Get(0, 2, 1, &got), 0u);
        EXPECT_EQ(got, gain);
        EXPECT_EQ(Word(i, 0x8008), offset | gain << 8);   // range code 2: register value 4
        EXPECT_FALSE(Block(i, [](hw::CommandBlock& b) { return b.CalibrationWritable(); }));
    }
}

// BRD-135 keeps a word per item and per channel; its gain (item 1) is a software coefficient: a
// set changes the coefficient and the current bank, never the live adjust; its offset goes live.
TEST_F(AiCalibrationTest, BrdOneThirtyFiveKeepsTheGainAsACoefficient)
{
    const size_t i = Open(PcieSpec(u"BRD-135", 0x9663));
    Block(i, [](hw::CommandBlock& b) { b.SetCalibrationWord(0x8012, 40); });   // channel 1, range 0, item 0
    EXPECT_EQ(Set(1, 0, 1, 255), 0u);
    EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(0x1021, {0xA012}), Cmd(0x1021, {0x3000}),
                                                     Cmd(0x1021, {0x9012}, {40}), Cmd(0x1021, {0x9112}, {255}),
                                                     Cmd(0x1021, {0})}));
    EXPECT_EQ(Word(i, 0x8112), 255);
    EXPECT_EQ(Set(1, 0, 0, 77), 0u);
    EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(0x1020, {0x12}, {77}), Cmd(0x1021, {0xA112}),
                                                     Cmd(0x1021, {0x3000}), Cmd(0x1021, {0x9012}, {77}),
                                                     Cmd(0x1021, {0x9112}, {255}), Cmd(0x1021, {0})}));
    USHORT value = 0;
    EXPECT_EQ(Get(1, 0, 1, &value), 0u);
    EXPECT_EQ(value, 255);
    EXPECT_EQ(SetDefault(1, 4, 5, 6), 0u);   // range code 4: register value 5
    EXPECT_EQ(Word(i, 0x4015), 5);
    EXPECT_EQ(Word(i, 0x4115), 6);
    EXPECT_EQ(Adjust(i, 0x12), 77);
}

// The gain coefficient through a conversion of a raw word and through a start level: the
// 16-bit coefficients a caller or calibration word may hold give the results of the formulas in
// wide arithmetic, clamped to the 12-bit codes, and none overflows.
TEST_F(AiCalibrationTest, GainCoefficientsConvertWithoutOverflow)
{
    const size_t i = Open(PcieSpec(u"BRD-135", 0x9663));
    struct Case {
        USHORT k;
        LONG at3000;
        LONG at0;
        ULONG levelAt3000;
    };
    const Case cases[] = {{0, 3000, 0, 3000}, {255, 3119, 0, 2895}, {8438, 4095, 0, 2234}, {65535, 4095, 0, 2077}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        ASSERT_EQ(Set(0, 0, 1, c.k), 0u);
        for (const auto& [raw, expected] : {std::pair{3000, c.at3000}, std::pair{0, c.at0}}) {
            Block(i, [&](hw::CommandBlock& b) { b.SetChannelWord(0, uint16_t(raw)); });
            const AI_SINGLE_REQUEST2 r = At(0).Send(IOCTL2_AI_SINGLE, AI_SINGLE_REQUEST2{0, 0, -1, 0xDEAD});
            EXPECT_EQ(r.status, 0u);
            EXPECT_EQ(r.value, expected) << "raw " << raw;
        }
        Commands(i);
        ASSERT_EQ(At(0).Send(IOCTL2_AI_SET_START_LEVEL, AI_LVL_REQUEST2{0, 3000, 0, 0, 0xDEAD}).status, 0u);
        std::vector<Transaction> levels;
        for (const Transaction& t : Commands(i))
            if (t.command == 0x1011) levels.push_back(t);
        EXPECT_EQ(levels, (std::vector<Transaction>{Cmd(0x1011, {0}, {c.levelAt3000 + 2}), Cmd(0x1011, {0x100}, {c.levelAt3000 - 2})}));
    }
    // Coefficient 0 is the identity at mid-scale.
    ASSERT_EQ(Set(0, 0, 1, 0), 0u);
    Block(i, [](hw::CommandBlock& b) { b.SetChannelWord(0, 2048); });
    EXPECT_EQ(At(0).Send(IOCTL2_AI_SINGLE, AI_SINGLE_REQUEST2{0, 0, -1, 0xDEAD}).value, 2048);
}

}  // namespace
