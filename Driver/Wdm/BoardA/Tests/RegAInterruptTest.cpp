// Interrupt status, mask and acknowledge of each dialect in the normalised bit plan, and the
// bounded polls of the layer against bits that never settle.
#include "BoardAFixture.h"

namespace regatest {
namespace {

struct BitCase {
    USHORT model;
    uint32_t hardware;      // status bit as the board keeps it (+6 low byte, +7 high byte)
    ULONG status;           // the normalised bit a status read gives for it
    ULONG mask;             // the normalised bit that enables it
    bool acknowledged;      // whether writing `status` back acknowledges it
};

void PrintTo(const BitCase& c, std::ostream* os) { *os << "model " << c.model << " bit 0x" << std::hex << c.status; }

const BitCase kBits[] = {
    // E: register 27, 26 and 28 carry the plan as it is.
    {0, 0x0001, 0x0001, 0x0001, true},
    {0, 0x0008, 0x0008, 0x0008, true},
    {2001, 0x0010, 0x0010, 0x0010, true},
    {16, 0x0100, 0x0100, 0x0100, true},
    // Q: the FIFO boards' error bits, their external trigger and error stop.
    {4, 0x0004, 0x0008, 0x0008, false},     // models 4 and 5 write nothing to +6
    {5, 0x0020, 0x0080, 0x0080, false},
    {5, 0x0400, 0x4000, 0x4000, true},
    {6, 0x0004, 0x0008, 0x0008, true},
    {6, 0x0020, 0x0080, 0x0080, true},
    {6, 0x0800, 0x8000, 0x8000, true},
    {7, 0x0008, 0x0008, 0x0008, true},
    {7, 0x0400, 0x4000, 0x4000, true},
    // O: the output boards.
    {500, 0x0002, 0x40000, 0x20000, true},
    {501, 0x0004, 0x80000, 0x80000, true},
    {502, 0x0020, 0x200000, 0x200000, true},
    {503, 0x0002, 0x20000, 0x20000, false},
    {503, 0x0004, 0x40000, 0x40000, false},
    {503, 0x0008, 0x80000, 0x80000, true},
    {503, 0x0020, 0x200000, 0x200000, true},
    {503, 0x0800, 0x8000, 0x8000, true},
};

class RegAInterruptBitTest : public BoardATest, public ::testing::WithParamInterface<BitCase> {};

TEST_P(RegAInterruptBitTest, MaskStatusAndAcknowledge)
{
    const BitCase& c = GetParam();
    auto& board = Use(c.model);
    EXPECT_EQ(board.EnabledSources(), 0u) << "all sources are masked at power-on";

    board.RaiseStatus(c.hardware);
    EXPECT_EQ(RegAReadInterruptStatus(c.model, kBase), c.status);
    EXPECT_FALSE(board.Irq().IsAsserted()) << "a masked source holds no line";

    RegAWriteInterruptMask(c.model, kBase, c.mask);
    EXPECT_EQ(board.EnabledSources(), c.hardware) << "the mask reaches the board inverted, only this source enabled";
    EXPECT_TRUE(board.Irq().IsAsserted());

    RegAWriteAck(c.model, kBase, c.status);
    if (c.acknowledged) {
        EXPECT_EQ(board.LatchedStatus(), 0u);
        EXPECT_FALSE(board.Irq().IsAsserted());
    } else {
        EXPECT_EQ(board.LatchedStatus(), c.hardware);
    }
    RegAWriteInterruptMask(c.model, kBase, 0);
    EXPECT_EQ(board.EnabledSources(), 0u);
    EXPECT_FALSE(board.Irq().IsAsserted());
}

// The driver's object takes its mask shadow after a unit reset as after power-on, without
// writing the mask: a source left enabled, or a status left latched, would hold the line or fire
// at the next enable for a source the driver believes masked.
TEST_P(RegAInterruptBitTest, TheUnitResetMasksAndClearsAsAtPowerOn)
{
    const BitCase& c = GetParam();
    auto& board = Use(c.model);
    RegAWriteInterruptMask(c.model, kBase, c.mask);
    board.RaiseStatus(c.hardware);
    ASSERT_TRUE(board.Irq().IsAsserted());

    RegAResetUnits(c.model, kBase);
    EXPECT_EQ(board.EnabledSources(), 0u);
    EXPECT_EQ(board.LatchedStatus(), 0u);
    EXPECT_FALSE(board.Irq().IsAsserted());
    EXPECT_EQ(RegAReadInterruptStatus(c.model, kBase) & c.status, 0u);

    RegAWriteInterruptMask(c.model, kBase, c.mask);
    EXPECT_FALSE(board.Irq().IsAsserted()) << "nothing latched before the reset fires at the next enable";
}

INSTANTIATE_TEST_SUITE_P(Bits, RegAInterruptBitTest, ::testing::ValuesIn(kBits));

TEST_F(BoardATest, AcknowledgeWritesOfEachDialect)
{
    Use(0);
    RegAWriteAck(0, kBase, 0x0110);
    EXPECT_EQ(Traffic(), EReg(28, 0x0110, 2));
    Use(4);
    RegAWriteAck(4, kBase, 0x8 | 0x4000 | 0x2000);
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(1, 7, 0x04 | 0x20)}));
    Use(503);
    RegAWriteAck(503, kBase, 0x100000 | 0x8000 | 0x1000);
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(1, 6, 0x10), W(1, 7, 0x08 | 0x10)}));
    Use(1000);
    EXPECT_EQ(RegAReadInterruptStatus(1000, kBase), 0u);
    Board().RaiseStatus(0x18);
    EXPECT_EQ(RegAReadInterruptStatus(1000, kBase), ULONG(0x8 | 0x80));
}

// ---------------------------------------------------------------------------------------
// Bounded polls: each gives up after exactly its count, returns its time-out, and reads
// nothing after.

class RegABoundTest : public BoardATest {
protected:
    // The last access of the traffic since the last call, and the reads of one port in it.
    struct Seen {
        size_t reads = 0;
        Io last{};
        bool dataRead = false;
    };
    Seen Look(uint32_t polled, uint32_t dataPort)
    {
        Seen seen;
        bool afterPolls = false;
        for (const Io& io : Traffic()) {
            if (io.kind == 'R' && io.offset == polled) {
                ++seen.reads;
                afterPolls = true;
            } else if (afterPolls && io.kind == 'R' && io.offset == dataPort) {
                seen.dataRead = true;
            }
            seen.last = io;
        }
        return seen;
    }
};

TEST_F(RegABoundTest, QBlockConversionGivesUpAfter99999Polls)
{
    Use(4).SetStuck(hw::BoardAModel::kStuckConversion);
    ULONG buffer[4] = {7, 7, 7, 7};
    EXPECT_EQ(RegABlockAi(4, kBase, 0, 4, buffer), ULONG(REGA_TIMEOUT));
    const Seen seen = Look(6, 0);
    EXPECT_EQ(seen.reads, ULONG(REGA_BUSY_LIMIT));
    EXPECT_FALSE(seen.dataRead);
    EXPECT_EQ(seen.last, R(1, 6));
    EXPECT_EQ(buffer[0], 7u);
}

TEST_F(RegABoundTest, OutputWaitGivesUpAfter99999PollsWithoutPuttingOut)
{
    auto& board = Use(501);
    board.SetStuck(hw::BoardAModel::kStuckOutput);
    EXPECT_EQ(RegAWriteAoValue(501, kBase, 0, 0x300), ULONG(REGA_TIMEOUT));
    const Seen seen = Look(6, 0);
    EXPECT_EQ(seen.reads, ULONG(REGA_BUSY_LIMIT));
    EXPECT_EQ(seen.last, R(1, 6));
    EXPECT_EQ(board.AoLatch(0), 0);
    // The next output works once the bit settles.
    board.SetStuck(hw::BoardAModel::kStuckNone);
    EXPECT_EQ(RegAWriteAoValue(501, kBase, 0, 0x300), ULONG(REGA_OK));
    EXPECT_EQ(board.AoLatch(0), 0x300);
}

TEST_F(RegABoundTest, ConverterInitialisationSharesOneLimitOverItsFourConverters)
{
    // Each converter stays busy for 20,000 reads: three fit in the limit, the fourth does not.
    auto& board = Use(6);
    board.SetBusyPolls(20000);
    EXPECT_EQ(RegAInitConverters(6, kBase), ULONG(REGA_TIMEOUT));
    const Seen seen = Look(6, 12);
    EXPECT_EQ(seen.reads, ULONG(REGA_CONVERTER_LIMIT));
    EXPECT_EQ(seen.last, R(1, 6));
    EXPECT_EQ(board.ConverterCommands(), (std::vector<uint16_t>{0x6400, 0x61F4, 0x6401, 0x61F4, 0x6402, 0x61F4, 0x6403, 0x61F4}));

    board.SetBusyPolls(2);
    EXPECT_EQ(RegAInitConverters(6, kBase), ULONG(REGA_OK));
}

TEST_F(RegABoundTest, ConverterQueryGivesUpAfter65535PollsWithoutReadingTheAnswer)
{
    Use(6).SetStuck(hw::BoardAModel::kStuckCommand);
    USHORT first = 0xAAAA, second = 0xBBBB;
    EXPECT_EQ(RegAQueryConverterPair(6, kBase, 1, 2, 0, &first, &second), ULONG(REGA_TIMEOUT));
    const Seen seen = Look(6, 12);
    EXPECT_EQ(seen.reads, ULONG(REGA_CONVERTER_LIMIT));
    EXPECT_FALSE(seen.dataRead);
    EXPECT_EQ(first, 0xAAAA);
    EXPECT_EQ(second, 0xBBBB);
}

TEST_F(RegABoundTest, ConverterQueryWordsAndAnswers)
{
    Use(6);
    USHORT first = 0, second = 0;
    EXPECT_EQ(RegAQueryConverterPair(6, kBase, 1, 2, 1, &first, &second), ULONG(REGA_OK));
    const USHORT word = ((((1 * 4) | 2) * 2) | 1) * 2;
    EXPECT_EQ(first, 0x1000 + word);
    EXPECT_EQ(second, 0x1000 + word + 1);
}

TEST_F(RegABoundTest, DummyConversionsGiveUpAfter36863Polls)
{
    auto& board = Use(6);
    board.SetStuck(hw::BoardAModel::kStuckConversion);
    EXPECT_EQ(RegAWriteConverterCmd8(6, kBase, 2, 0x1234, 0x5678), ULONG(REGA_TIMEOUT));
    const auto traffic = Traffic();
    // Converter busy settles (2 busy reads and a clear one), then the first dummy conversion
    // polls its limit and nothing is read from the FIFO.
    size_t fifoPolls = 0;
    size_t dataReads = 0;
    bool afterSelect = false;
    for (const Io& io : traffic) {
        if (io == W(1, 4, 2)) afterSelect = true;
        if (afterSelect && io.kind == 'R' && io.offset == 6) ++fifoPolls;
        if (io.kind == 'R' && io.offset == 0) ++dataReads;
    }
    EXPECT_EQ(fifoPolls, ULONG(REGA_DUMMY_LIMIT));
    EXPECT_EQ(dataReads, 0u);
    EXPECT_EQ(traffic.back(), R(1, 6));
    EXPECT_EQ(board.ConverterCommands(), (std::vector<uint16_t>{0x4802, 0x1234}));
}

TEST_F(RegABoundTest, FifoThatNeverEmptiesEndsTheDrainAtItsBound)
{
    for (USHORT model : {USHORT(4), USHORT(5)}) {
        Use(model).SetStuck(hw::BoardAModel::kStuckFifoFull);
        RegAResetAiFifo(model, kBase);
        const auto traffic = Traffic();
        size_t dataReads = 0;
        for (const Io& io : traffic) dataReads += io.kind == 'R' && io.offset == 0 ? 1 : 0;
        EXPECT_EQ(dataReads, ULONG(REGA_FIFO_DRAIN_LIMIT)) << model;
    }
}

TEST_F(RegABoundTest, FifoDrainReadsWhatTheFifoHolds)
{
    auto& board = Use(5);
    ULONG buffer[3] = {};
    RegAWriteScanLength(5, kBase, 1);   // one conversion of channel 0 (no block mode)
    ASSERT_EQ(board.FifoCount(), 1u);
    RegAResetAiFifo(5, kBase);
    EXPECT_EQ(board.FifoCount(), 0u);
    (void)buffer;
}


}  // namespace
}  // namespace regatest
