// Nonvolatile memory of the AI and AO units: the access sequences, round trips through the
// board's memory, the bounded busy wait, and the modular units' wake-up and read-back words.
#include "BoardBFixture.h"

#include "Kernel/StandIn.h"

#include <algorithm>

namespace regbtest {
namespace {

using Bank = hw::BoardBModel::Bank;
using hw::BoardBModel;

// Write enable, the word, write disable: the sequence the adjustment writers use.
USHORT WriteCell(USHORT (*write)(USHORT, USHORT, USHORT, USHORT), USHORT model, USHORT address, USHORT value)
{
    USHORT result = write(model, kBase, 0x300, 0);
    if (result == REGB_EEPROM_OK) result = write(model, kBase, address, value);
    if (result == REGB_EEPROM_OK) result = write(model, kBase, 0, 0);
    return result;
}

TEST_F(BoardBTest, DirectAiReadWaitsOnAiStatusAndReadsTheDataWord)
{
    Use(10).SetBusyPolls(1);
    Board().SetEeprom(BoardBModel::Ai, Bank::Current, 0x12, 0x3456);
    USHORT value = 0;
    EXPECT_EQ(RegBReadAiEeprom(10, kBase, 0x8212, &value), REGB_EEPROM_OK);
    EXPECT_EQ(value, 0x3456);
    // One poll shows the busy bit, the next shows it clear.
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(4, 8, 0x21), W(2, 12, 0x8212), R(4, 4), R(4, 4), R(2, 14)}));
}

TEST_F(BoardBTest, CommandAoReadWaitsOnAoStatusAndReadsTheSecondDataWord)
{
    Use(11).SetBusyPolls(0);
    Board().SetEeprom(BoardBModel::Ao, Bank::Factory, 0x38, 0x7F11);
    USHORT value = 0;
    EXPECT_EQ(RegBReadAoEeprom(11, kBase, 0x0238, &value), REGB_EEPROM_OK);
    EXPECT_EQ(value, 0x7F11);
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(4, 48, 0x20000021), W(2, 52, 0x0238), R(4, 12), R(2, 54)}));
}

TEST_F(BoardBTest, WriteSendsAddressAndValueThenWaits)
{
    Use(20).SetBusyPolls(0);
    EXPECT_EQ(RegBWriteAoEeprom(20, kBase, 0x4138, 0x8077), REGB_EEPROM_OK);
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(4, 24, 0x21), W(2, 28, 0x4138), W(2, 30, 0x8077), R(4, 20)}));
    Use(13).SetBusyPolls(0);
    EXPECT_EQ(RegBWriteAiEeprom(13, kBase, 0x8110, 0x8077), REGB_EEPROM_OK);
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(4, 48, 0x10000021), W(2, 52, 0x8110), W(2, 54, 0x8077), R(4, 4)}));
}

// Written cells come back through the read addresses of the same bank; the AI and AO units
// keep separate memories.
TEST_F(BoardBTest, WrittenCellsReadBackPerBankAndUnit)
{
    for (USHORT model : {USHORT(10), USHORT(22)}) {
        Use(model);
        ASSERT_EQ(WriteCell(RegBWriteAoEeprom, model, 0x8100 + 0x2A, 0x9155), REGB_EEPROM_OK);
        ASSERT_EQ(WriteCell(RegBWriteAoEeprom, model, 0x4100 + 0x2A, 0x7E44), REGB_EEPROM_OK);
        ASSERT_EQ(WriteCell(RegBWriteAiEeprom, model, 0x8100 + 0x2A, 0x1111), REGB_EEPROM_OK);
        USHORT current = 0, factory = 0, ai = 0;
        EXPECT_EQ(RegBReadAoEeprom(model, kBase, 0x8200 + 0x2A, &current), REGB_EEPROM_OK);
        EXPECT_EQ(RegBReadAoEeprom(model, kBase, 0x0200 + 0x2A, &factory), REGB_EEPROM_OK);
        EXPECT_EQ(RegBReadAiEeprom(model, kBase, 0x8200 + 0x2A, &ai), REGB_EEPROM_OK);
        EXPECT_EQ(current, 0x9155) << "model " << model;
        EXPECT_EQ(factory, 0x7E44) << "model " << model;
        EXPECT_EQ(ai, 0x1111) << "model " << model;
    }
}

// A board that never clears the busy bit: exactly 99,999 tested reads plus one untested read,
// the time-out result, no data read and the out word untouched. A read or write each.
TEST_F(BoardBTest, StuckBusyBitGivesUpAfterOneHundredThousandStatusReads)
{
    struct Case {
        USHORT model;
        unsigned unit;
        uint32_t statusOffset;
        bool write;
    };
    const Case cases[] = {{10, BoardBModel::Ai, 4, false}, {10, BoardBModel::Ao, 20, true},
                          {26, BoardBModel::Ai, 4, true},  {26, BoardBModel::Ao, 12, false}};
    for (const Case& c : cases) {
        Use(c.model).SetStuckBusy(c.unit, REGB_STATUS_EEPROM_BUSY);
        USHORT value = 0xBEEF;
        USHORT result;
        if (c.write) {
            result = c.unit == BoardBModel::Ai ? RegBWriteAiEeprom(c.model, kBase, 0x8100, 1) : RegBWriteAoEeprom(c.model, kBase, 0x8100, 1);
        } else {
            result = c.unit == BoardBModel::Ai ? RegBReadAiEeprom(c.model, kBase, 0x8200, &value) : RegBReadAoEeprom(c.model, kBase, 0x8200, &value);
        }
        EXPECT_EQ(result, REGB_EEPROM_TIMEOUT);
        EXPECT_EQ(value, 0xBEEF);
        const std::vector<Io> traffic = Traffic();
        const auto statusReads = std::count(traffic.begin(), traffic.end(), R(4, c.statusOffset));
        EXPECT_EQ(statusReads, 100000) << "model " << c.model << " unit " << c.unit;
        EXPECT_EQ(traffic.back(), R(4, c.statusOffset)) << "no data read after the time-out";
    }
}

// A stuck adjustment or conversion bit does not disturb the nonvolatile-memory wait, which
// tests bit 9 only.
TEST_F(BoardBTest, WaitTestsOnlyTheNonvolatileBusyBit)
{
    Use(11).SetBusyPolls(0);
    Board().SetStuckBusy(BoardBModel::Ai, BoardBModel::kAdjustBusy | BoardBModel::kBusy | BoardBModel::kStartPending);
    USHORT value = 0;
    EXPECT_EQ(RegBReadAiEeprom(11, kBase, 0x8205, &value), REGB_EEPROM_OK);
    EXPECT_EQ(value, 0x8005);   // the model's calibration word of cell 5, current bank
}

// Modular units: the wake-up sequence, then the read-back word of the unit or channel.
TEST_F(BoardBTest, ModularAoReadPicksTheChannelWordAfterTheWakeUp)
{
    struct Case {
        USHORT address;
        uint32_t offset;
        unsigned word;
    };
    const Case cases[] = {{0x8213, 4, 1}, {0x02F5, 32, 15}, {0x0200, 2, 0}};
    for (const Case& c : cases) {
        Use(12100).SetModularWord(c.word, USHORT(0x4000 + c.word));
        const uint64_t stalledBefore = kernel::StalledMicroseconds();
        USHORT value = 0;
        EXPECT_EQ(RegBReadAoEeprom(12100, kBase, c.address, &value), REGB_EEPROM_OK);
        EXPECT_EQ(value, 0x4000 + c.word);
        EXPECT_EQ(kernel::StalledMicroseconds() - stalledBefore, 180u);

        std::vector<Io> expected;
        for (int round = 0; round < 3; ++round) {
            for (uint32_t code : {0x81u, 0x41u, 0x05u, 0x11u}) {
                expected.push_back(W(2, 12, code));
                expected.push_back(W(2, 12, 0));
            }
        }
        expected.insert(expected.end(), {W(2, 0, 0x200), R(2, c.offset), W(2, 0, 0)});
        EXPECT_EQ(Traffic(), expected) << "address " << c.address;
        EXPECT_EQ(Board().WakeupSequences(), 1u);
    }
}

TEST_F(BoardBTest, ModularAiReadIgnoresTheAddress)
{
    for (USHORT address : {USHORT(0), USHORT(0x8213), USHORT(0xFFFF)}) {
        Use(12001).SetModularWord(0, 0x6677);
        USHORT value = 0;
        EXPECT_EQ(RegBReadAiEeprom(12001, kBase, address, &value), REGB_EEPROM_OK);
        EXPECT_EQ(value, 0x6677);
        const std::vector<Io> traffic = Traffic();
        ASSERT_GE(traffic.size(), 3u);
        EXPECT_EQ((std::vector<Io>(traffic.end() - 3, traffic.end())), (std::vector<Io>{W(2, 0, 0x100), R(2, 2), W(2, 0, 0)}));
    }
}

// Without the wake-up the modular memory answers nothing useful: the sequence is what makes
// the read work, not decoration.
TEST_F(BoardBTest, ModularReadBackNeedsTheWakeUp)
{
    Use(12100).SetModularWord(1, 0x1234);
    WRITE_PORT_USHORT(PORT_ADDRESS(PUSHORT, kBase + 0), 0x200);
    EXPECT_NE(READ_PORT_USHORT(PORT_ADDRESS(PUSHORT, kBase + 4)), 0x1234);
    WRITE_PORT_USHORT(PORT_ADDRESS(PUSHORT, kBase + 0), 0);
    USHORT value = 0;
    ASSERT_EQ(RegBReadAoEeprom(12100, kBase, 0x0210, &value), REGB_EEPROM_OK);
    EXPECT_EQ(value, 0x1234);
}

TEST_F(BoardBTest, ModularWritesAndModelsOutsideTheSetsDoNothing)
{
    Use(12000);
    EXPECT_EQ(RegBWriteAiEeprom(12000, kBase, 0x8110, 5), REGB_EEPROM_OK);
    EXPECT_EQ(RegBWriteAiEeprom(12001, kBase, 0x8110, 5), REGB_EEPROM_OK);
    EXPECT_EQ(RegBWriteAoEeprom(12100, kBase, 0x8110, 5), REGB_EEPROM_OK);
    EXPECT_EQ(RegBWriteAoEeprom(12101, kBase, 0x8110, 5), REGB_EEPROM_OK);
    USHORT value = 0xAAAA;
    EXPECT_EQ(RegBReadAoEeprom(12, kBase, 0x8200, &value), REGB_EEPROM_OK);      // AI-only model
    EXPECT_EQ(RegBReadAiEeprom(505, kBase, 0x8200, &value), REGB_EEPROM_OK);     // AO-only model
    EXPECT_EQ(RegBReadAiEeprom(12100, kBase, 0x8200, &value), REGB_EEPROM_OK);   // modular AO unit
    EXPECT_EQ(RegBReadAiEeprom(1000, kBase, 0x8200, &value), REGB_EEPROM_OK);    // class A
    EXPECT_EQ(value, 0xAAAA);
    EXPECT_TRUE(Traffic().empty());
}

}  // namespace
}  // namespace regbtest
