// Analog-input conversions and runs: what a conversion writes to the start register and the
// values it returns, the held data-ready bit, the software gain of the two-channel row; the
// start over rows, modes and memory types with its checks in order, the software trigger and
// the board that ends a start itself; the stop of an idle and of a running unit; what the unit
// can do after a stop and a reset.

#include "RequestFixture.h"

#include "AiRequestBlocks2.h"
#include "Hardware/Clock.h"

namespace {

using namespace wdm2_test;
using Ready = hw::CommandBlock::Ready;

// Drives each test through requests sent by the first open caller, `At(0)`, then compares three
// views of the result: the returned block, the driver's own state through `Ext(i)`, and the
// simulated board through `Block(i, ...)`. Tests also write `aiStatus` bits directly to reach a
// state without a real run. Bit 0 is the running bit, and bit 1 beside it means waiting for a
// trigger.
class AiAcquisitionTest : public RequestTest {
protected:
    // Callers go before the device they have open, and the registry is emptied, so a second `Open`
    // in one test starts without values left by the first. The last `Commands` call discards the
    // boot and open traffic; later comparisons then see only the commands of the step under test.
    size_t Open(const host::DeviceSpec& deviceEntry)
    {
        callers_.clear();
        if (last_) host_->Remove(*last_);
        kernel::RegistryClear();
        const size_t i = BootAndOpen(deviceEntry);
        last_ = i;
        EXPECT_EQ(At(0).Register(), 0u);
        Commands(i);
        return i;
    }
    // Value and status go out as -1 and 0xDEAD, so a 0 status or a signal value in the reply has
    // to have been written by the driver.
    AI_SINGLE_REQUEST2 Single(USHORT channel) { return At(0).Send(IOCTL2_AI_SINGLE, AI_SINGLE_REQUEST2{channel, 0, -1, 0xDEAD}); }
    AI_MULTI_REQUEST2 Multi(USHORT count)
    {
        AI_MULTI_REQUEST2 r{};
        r.count = count;
        r.status = 0xDEAD;
        return At(0).Send(IOCTL2_AI_MULTI, r);
    }
    ULONG Start() { return At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status; }
    ULONG Stop() { return At(0).Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status; }
    void SetReady(size_t i, Ready ready)
    {
        Block(i, [&](hw::CommandBlock& b) {
            b.SetReady(ready);
            return 0;
        });
    }
    uint32_t Stored(size_t i, uint32_t offset, unsigned width)
    {
        return Block(i, [&](hw::CommandBlock& b) { return b.Stored(offset, width); });
    }
    // The device the next `Open` has to remove; empty until the first `Open` of a test, as every
    // test gets a new fixture object.
    std::optional<size_t> last_;
};

TEST_F(AiAcquisitionTest, ConversionsWriteTheirStartWordAndReturnTheSignal)
{
    const size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    AI_SINGLE_REQUEST2 single = Single(5);
    EXPECT_EQ(single.status, 0u);
    EXPECT_EQ(single.value, LONG(hw::CommandBlock::Signal(5)));
    EXPECT_EQ(Stored(i, 0x1C, 2), 5u);
    const AI_MULTI_REQUEST2 multi = Multi(32);
    EXPECT_EQ(multi.status, 0u);
    // 0x801F is 0x8000 plus 31, the last channel of a 32-channel conversion (32 - 1 = 0x1F); the
    // single conversion above wrote the bare channel number.
    EXPECT_EQ(Stored(i, 0x1C, 2), 0x801Fu);
    for (USHORT j = 0; j < 32; ++j) EXPECT_EQ(multi.values[j], LONG(hw::CommandBlock::Signal(j))) << j;
    EXPECT_EQ(Block(i, [](hw::CommandBlock& b) { return b.FifoWords(); }), 32u);

    // Channels count from 0, so 32 is already one too many, while a count of 32 passed above; 0
    // and 33 lie just outside the valid counts.
    EXPECT_EQ(Single(32).status, 21420u);
    EXPECT_EQ(Multi(0).status, 21441u);
    EXPECT_EQ(Multi(33).status, 21441u);
    // The running bit is faked, so it must also be cleared by hand: no run exists whose end would
    // clear it.
    Ext(i)->board.ai.aiStatus |= 1;
    EXPECT_EQ(Single(0).status, 20002u);
    EXPECT_EQ(Multi(1).status, 20002u);
    Ext(i)->board.ai.aiStatus &= ~1u;

    // Range and resolution go out as 0; the 51 set on the next line and the 16 must come back from
    // the driver.
    AI_SINGLE_EX_REQUEST2 ex{3, 0, 0, 0, 0, 0xDEAD};
    EXPECT_EQ(At(0).Send(IOCTL2_AI_SET_RANGE, AI_CR_REQUEST2{0, 51, 0, 0}).status, 0u);
    ex = At(0).Send(IOCTL2_AI_SINGLE_EX, ex);
    EXPECT_EQ(ex.status, 0u);
    EXPECT_EQ(ex.range, 51);
    EXPECT_EQ(ex.resolution, 16);
    EXPECT_EQ(ex.value, LONG(hw::CommandBlock::Signal(3)));
}

// A data-ready bit that never sets or never clears ends the conversion with its own code after
// the bounded poll; the next conversion on a board that answers succeeds.
TEST_F(AiAcquisitionTest, AHeldDataReadyBitEndsTheConversionAndTheNextSucceeds)
{
    hw::Clock::UseVirtual();
    const size_t i = Open(PcieSpec(u"BRD-120", 0x9603));
    struct Case {
        Ready ready;
        ULONG single, multi;
    };
    for (const Case& c : {Case{Ready::NeverSet, 21424, 21442}, Case{Ready::NeverClear, 21425, 21443}}) {
        SetReady(i, c.ready);
        const AI_SINGLE_REQUEST2 single = Single(1);
        EXPECT_EQ(single.status, c.single);
        // The value is compared only for `NeverClear`: there the data had become ready and only
        // the wait for the bit to drop failed.
        if (c.ready == Ready::NeverClear) {
            EXPECT_EQ(single.value, LONG(hw::CommandBlock::Signal(1))) << "the value is kept";
        }
        EXPECT_EQ(Multi(4).status, c.multi);
        // Only the ready behaviour is restored, with no reset or reopening, so success below shows
        // that the failed conversion left nothing blocking.
        SetReady(i, Ready::Normal);
        EXPECT_EQ(Single(1).status, 0u);
        EXPECT_EQ(Multi(4).status, 0u);
    }
    // The clock setting does not belong to the fixture, so it has to be put back for later tests.
    // The checks above are EXPECTs, which do not leave the test early.
    hw::Clock::UseReal();
}

TEST_F(AiAcquisitionTest, TwelveBitValuesStayInRangeAndTheGainCoefficientScales)
{
    size_t i = Open(PcieSpec(u"BRD-120", 0x9603));
    Block(i, [](hw::CommandBlock& b) {
        // 0x1234 is 4660. The expected 4095 shows a limit, not a mask: keeping the low 12 bits
        // would give 0x234, or 564.
        b.SetChannelWord(0, 0x1234);
        return 0;
    });
    EXPECT_EQ(Single(0).value, 4095) << "a 12-bit row never returns more than 4095";

    i = Open(PcieSpec(u"BRD-135", 0x9663));
    struct Case {
        uint16_t word;
        LONG coefficient;
        LONG value;
    };
    // Scaling works around the midpoint 2048. 3072 lies 1024 above it and 3584 lies 1536 above it,
    // so coefficient 1024 adds half the distance; 0 changes nothing. Words 0 and 4095 with a gain
    // would leave the range and are held at its ends.
    const Case cases[] = {{2048, 0, 2048}, {0, 0, 0}, {1024, 0, 1024}, {4095, 100, 4095}, {0, 100, 0},
                          {3072, 1024, 3584}, {4095, 65535, 4095}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.word << " gain " << c.coefficient);
        Block(i, [&](hw::CommandBlock& b) {
            b.SetChannelWord(1, c.word);
            return 0;
        });
        Ext(i)->board.ai.aiAdjustCoef[1][1] = c.coefficient;
        EXPECT_EQ(Single(1).value, c.value);
    }
}

TEST_F(AiAcquisitionTest, AStartProgramsItsRunByRowModeAndMemoryType)
{
    // `run` is the word expected with command 0x10, `mask` the value expected at offset 0x6C, and
    // `clearsMemory` tells whether command 0x6004 follows the run word.
    struct Case {
        const char* name;
        host::DeviceSpec deviceEntry;
        USHORT transferMode;
        USHORT memoryType;
        ULONG mask;
        ULONG run;
        bool clearsMemory;
    };
    // On BRD-152 the memory type changes the run word by 0x10000 (0x18001 against 0x8001); on
    // BRD-121 both types give 0x18001.
    const Case cases[] = {
        {"BRD-152 FIFO", PcieSpec(u"BRD-152", 0x9613), 0, 0, 0xFCFE7FDC, 0x18001, false},
        {"BRD-152 ring", PcieSpec(u"BRD-152", 0x9613), 0, 1, 0xFCFE7FDC, 0x8001, false},
        {"BRD-121 FIFO", PortSpec(), 0, 0, 0xFAFE7FDC, 0x18001, true},
        {"BRD-121 ring", PortSpec(), 0, 1, 0xFAFE7FDC, 0x18001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t i = Open(c.deviceEntry);
        EXPECT_EQ(At(0).Send(IOCTL2_AI_SET_MEMORY_TYPE, AI_V16_REQUEST2{c.memoryType, 0, 0}).status, 0u);
        // Discards what setting the memory type sent, since the comparison below is for the exact,
        // complete sequence.
        Commands(i);
        EXPECT_EQ(Start(), 0u);
        std::vector<Transaction> expected = {Cmd(1), Cmd(2), Cmd(0x10, {c.run})};
        if (c.clearsMemory) expected.push_back(Cmd(0x6004));
        // The commands after 0x1001 are the software trigger's; a start that the board ends at
        // once stops at 0x1001.
        expected.insert(expected.end(), {Cmd(0x1001), Cmd(3, {0}, {384}), Cmd(5), Cmd(3, {0}, {0})});
        EXPECT_EQ(Commands(i), expected);
        EXPECT_EQ(Stored(i, 0x6C, 4), c.mask);
        EXPECT_EQ(Ext(i)->board.ai.aiStatus & 3, 1u) << "running, the software trigger given";
        EXPECT_EQ(Start(), 20002u);

        // A stop commands the board; the run ends by the board's end interrupt or a reset.
        EXPECT_EQ(Stop(), 0u);
        EXPECT_EQ(Commands(i).front(), Cmd(0x1002));
        EXPECT_EQ(At(0).Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{}).status, 0u);
        EXPECT_EQ(Ext(i)->board.ai.aiStatus & 1, 0u);
        // Drops the reset's own commands, which would otherwise make the idle stop look as if it
        // had written something.
        Commands(i);
        EXPECT_EQ(Stop(), 0u);
        EXPECT_TRUE(Commands(i).empty()) << "an idle stop writes nothing";
        EXPECT_EQ(Start(), 0u) << "the next start works";
    }
}

TEST_F(AiAcquisitionTest, StartChecksComeInOrder)
{
    size_t i = Open(PcieSpec(u"BRD-120", 0x9603));
    // With the running bit set, 20002 would apply too; getting 21461 shows which check runs first.
    Ext(i)->board.ai.aiStatus |= 1;
    EXPECT_EQ(Start(), 21461u) << "no list over a caller's buffer comes first";

    i = Open(PcieSpec(u"BRD-152", 0x9613));
    // Overflow and running are set together, then removed one at a time, so each refusal uncovers
    // the next check in order.
    Ext(i)->board.ai.aiStatus |= 0x10000 | 1;
    EXPECT_EQ(Start(), 20002u);
    Ext(i)->board.ai.aiStatus &= ~1u;
    EXPECT_EQ(Start(), 21469u) << "a FIFO overflow waits for a memory reset";
    EXPECT_EQ(At(0).Send(IOCTL2_AI_RESET_MEMORY, AI_S_REQUEST2{0xDEAD}).status, 0u);
    EXPECT_EQ(Ext(i)->board.ai.aiStatus & 0x10000, 0u);
    EXPECT_EQ(At(0).Send(IOCTL2_AI_SET_TRANSFER_MODE, AI_V16_REQUEST2{1, 0, 0}).status, 0u);
    Commands(i);
    EXPECT_EQ(Start(), 21466u) << "user-buffer mode without a mapped buffer";
    EXPECT_TRUE(Commands(i).empty());
}

TEST_F(AiAcquisitionTest, ATriggerOrABoardThatEndsTheStartLeavesTheTriggerStep)
{
    size_t i = Open(PcieSpec(u"BRD-152", 0x9613));
    // Bit 1 stays set beside the running bit, where a software-triggered start leaves only bit 0.
    Ext(i)->board.ai.aiStartTrigger = 1;
    EXPECT_EQ(Start(), 0u);
    EXPECT_EQ(Ext(i)->board.ai.aiStatus & 3, 3u) << "waiting for the external trigger";

    i = Open(PcieSpec(u"BRD-152", 0x9613));
    Block(i, [](hw::CommandBlock& b) {
        b.SetStartEndsAtOnce(true);
        return 0;
    });
    EXPECT_EQ(Start(), 0u);
    const std::vector<Transaction> commands = Commands(i);
    EXPECT_EQ(commands.back(), Cmd(0x1001)) << "no software trigger";
}

TEST_F(AiAcquisitionTest, StatusAndCountersOfAMemoryRow)
{
    const size_t i = Open(PcieSpec(u"BRD-135", 0x9663));
    Block(i, [](hw::CommandBlock& b) {
        // The 0x8000 stored here comes back as bit 2 of the reported status, joined with the
        // driver's own 0x20000: 0x20004.
        b.Store(0x14, 4, 0x8000);   // the board's condition bit
        // Without the top bit this is 7; divided by the 2 channels set below it gives 3, the odd
        // sample being dropped.
        b.Store(0x48, 4, 0x80000007);
        return 0;
    });
    Ext(i)->board.ai.aiStatus |= 0x20000;
    AI_V32_REQUEST2 r = At(0).Send(IOCTL2_AI_GET_STATUS, AI_V32_REQUEST2{0, 0xDEAD});
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(ULONG(r.value), 0x20004u);
    EXPECT_EQ(At(0).Send(IOCTL2_AI_RESET_STATUS, AI_S_REQUEST2{0xDEAD}).status, 0u);
    EXPECT_EQ(Ext(i)->board.ai.aiStatus & 0x20000, 0u);
    EXPECT_EQ(At(0).Send(IOCTL2_AI_SET_CHANNELS, AI_V16_REQUEST2{2, 0, 0}).status, 0u);
    r = At(0).Send(IOCTL2_AI_GET_SAMPLING_COUNT, AI_V32_REQUEST2{0, 0xDEAD});
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.value, 3) << "7 samples of 2 channels, the wrap bit aside";
    EXPECT_EQ(At(0).Send(IOCTL2_AI_GET_REPEAT_COUNT, AI_V32_REQUEST2{0, 0xDEAD}).status, 20001u);
    EXPECT_EQ(At(0).Send(IOCTL2_AI_GET_TRANSFER_COUNT, AI_V32_REQUEST2{0, 0xDEAD}).status, 20001u)
        << "no user-buffer mode on this row";
}

}  // namespace
