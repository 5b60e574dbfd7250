// Analog output from the caller's own buffer: the direct request held, replaced and released;
// the recorded size against the held pages; the start's fills of the board memory (a FIFO plays
// the buffer once and leaves the room source masked, a ring stops after its repeats); the
// interrupt-time refill, end and room source in device-buffer mode; and a cancelled request
// whose pages are never read again.

#include "RequestFixture.h"

#include "Ao2.h"
#include "AoRequestBlocks2.h"
#include "Hardware/Clock.h"

#include <thread>

namespace {

using namespace wdm2_test;

class AoUserBufferTest : public RequestTest {
public:
    void SetUp() override
    {
        RequestTest::SetUp();
        hw::Clock::UseVirtual();
        i_ = BootAndOpen(PcieSpec(u"BRD-143", 0x9643));
        EXPECT_EQ(At(0).Register(), 0u);
        EXPECT_EQ(V16(IOCTL2_AO_SET_CHANNELS, 2), 0u);
        EXPECT_EQ(V16(IOCTL2_AO_SET_TRANSFER_MODE, 1), 0u);
        Commands(i_);
    }
    void TearDown() override
    {
        held_.clear();
        RequestTest::TearDown();
        hw::Clock::UseReal();
    }
    ULONG V16(ULONG code, USHORT value)
    {
        return At(0).Send(code, AO_V16_REQUEST2{value, 0, 0xDEAD}).status;
    }
    ULONG V32(ULONG code, LONG value = 0, LONG* out = nullptr)
    {
        const AO_V32_REQUEST2 r = At(0).Send(code, AO_V32_REQUEST2{value, 0xDEAD});
        if (out) *out = r.value;
        return r.status;
    }
    ULONG S(ULONG code) { return At(0).Send(code, AO_S_REQUEST2{0xDEAD}).status; }
    // A buffer of Items items in the caller's memory: item k holds words 2k and 2k + 1.
    ULONG* Items(size_t items)
    {
        auto* buffer = static_cast<ULONG*>(At(0).Process().Alloc(items * sizeof(ULONG)));
        for (size_t k = 0; k < items; ++k) buffer[k] = ULONG(2 * k) | ULONG(2 * k + 1) << 16;
        return buffer;
    }
    kernel::Overlapped& Hold(ULONG* buffer, size_t items)
    {
        held_.push_back(At(0).Process().ControlAsync(At(0).Handle(), IOCTL2_AO_BM_TRANSFER, nullptr, 0, buffer,
                                                     ULONG(items * sizeof(ULONG))));
        return *held_.back();
    }
    ULONG TransferData(LONG items, const ULONG* buffer)
    {
        return At(0).Send(IOCTL2_AO_SET_TRANSFER_DATA, AO_DATA_REQUEST2{items, 0, ULONGLONG(ULONG_PTR(buffer)), 0xDEAD, 0}).status;
    }
    template <typename F>
    auto Ao(F use)
    {
        return Block(i_, [&](hw::CommandBlock& b) { return use(b.Ao()); });
    }
    // The unit's interrupt-time work for Sources, as the interrupt service runs it.
    void Interrupt(ULONG sources)
    {
        const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext(i_)->lock);
        Dev2SyncBoard(
            Ext(i_),
            [](BOARD_STATE2* b, PVOID context) {
                UCHAR dpc = 0;   // no wait is held: nothing for the DPC
                Ao2ServiceInterrupt(b, *static_cast<ULONG*>(context), &dpc);
                return LONG(0);
            },
            &sources);
        KeReleaseSpinLock(&Ext(i_)->lock, irql);
    }
    uint32_t InterruptMask() { return Block(i_, [](hw::CommandBlock& b) { return b.Stored(0x70, 4); }); }
    size_t i_ = 0;
    std::vector<std::unique_ptr<kernel::Overlapped>> held_;
};

TEST_F(AoUserBufferTest, ASecondDirectRequestEndsTheFirstAndStaysHeldItself)
{
    ULONG* buffer = Items(16);
    kernel::Overlapped& first = Hold(buffer, 16);
    EXPECT_FALSE(first.IsComplete());
    EXPECT_EQ(TransferData(16, buffer), 0u);
    EXPECT_EQ(Commands(i_), (std::vector<Transaction>{Cmd(0x200A, {15})})) << "16 items, one per sample";
    kernel::Overlapped& second = Hold(buffer, 16);
    ASSERT_TRUE(first.Wait(1000));
    EXPECT_EQ(first.Status(), STATUS_SUCCESS);
    EXPECT_FALSE(second.IsComplete());
    EXPECT_EQ(Ext(i_)->board.ao.aoUserBufferSize, 0u) << "the new request needs its size again";
    EXPECT_EQ(S(IOCTL2_AO_START), 0u) << "mapped: the start fills from it";
}

TEST_F(AoUserBufferTest, TheRecordedSizeMustLieInTheRowsRangeAndInTheHeldPages)
{
    ULONG* buffer = Items(100);
    EXPECT_EQ(TransferData(0, buffer), 23600u);
    EXPECT_EQ(TransferData(0x20000001, buffer), 23600u);
    Hold(buffer, 100);
    EXPECT_EQ(TransferData(101, buffer), 23600u) << "more items than the held pages";
    EXPECT_EQ(TransferData(100, buffer), 0u);
    Ext(i_)->board.ao.aoStatus |= AO2_RUNNING;
    EXPECT_EQ(TransferData(100, buffer), 20002u);
    Ext(i_)->board.ao.aoStatus &= ~AO2_RUNNING;
    ASSERT_EQ(V16(IOCTL2_AO_SET_TRANSFER_MODE, 0), 0u);
    EXPECT_EQ(S(IOCTL2_AO_START), 23321u) << "device-buffer mode: the memory is empty";
}

// A FIFO plays the buffer once: the fill stops at its end, tells the board (command 2) and the
// room source stays masked; a ring with a stop trigger of 0 stops after its repeats.
// An output unit whose reset never ran (a start that failed part-way) keeps a channel count of
// 0 after its transfer data were taken: the start's fill has no sample size to fill by (it
// divided the free room by it) and the start is refused as the transfer-data request refuses
// such a size, starting nothing. With channels set the next start runs.
TEST_F(AoUserBufferTest, AStartWithNoChannelCountIsRefusedWithoutFilling)
{
    ULONG* buffer = Items(1000);
    Hold(buffer, 1000);
    ASSERT_EQ(TransferData(1000, buffer), 0u);
    Ext(i_)->board.ao.aoChannelCount = 0;
    EXPECT_EQ(S(IOCTL2_AO_START), 23606u);
    EXPECT_TRUE(Ao([](hw::AoUnit& ao) { return ao.Moves(); }).empty());
    EXPECT_EQ(Ext(i_)->board.ao.aoStatus & 1u, 0u) << "not running";
    ASSERT_EQ(V16(IOCTL2_AO_SET_CHANNELS, 2), 0u);
    EXPECT_EQ(S(IOCTL2_AO_START), 0u);
    EXPECT_EQ(S(IOCTL2_AO_STOP), 0u);
}

TEST_F(AoUserBufferTest, TheStartFillsTheMemoryFromTheBufferOnceForAFifoAndRepeatTimesForARing)
{
    struct Case {
        const char* what;
        USHORT memory;
        LONG repeat;
        size_t words;
        uint32_t mask;
    };
    const Case cases[] = {
        {"FIFO", 0, 1, 2000, 0xFCFEFFDE},
        {"ring, three repeats", 1, 3, 6000, 0xF8FEFFCE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(At(0).Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{9}).status, 0u);
        ASSERT_EQ(V16(IOCTL2_AO_SET_CHANNELS, 2), 0u);
        ASSERT_EQ(V16(IOCTL2_AO_SET_TRANSFER_MODE, 1), 0u);
        ASSERT_EQ(V16(IOCTL2_AO_SET_MEMORY_TYPE, c.memory), 0u);
        if (c.memory == 1) {
            ASSERT_EQ(V32(IOCTL2_AO_SET_REPEAT_TIMES, c.repeat), 0u);
        }
        ULONG* buffer = Items(1000);
        Hold(buffer, 1000);
        ASSERT_EQ(TransferData(1000, buffer), 0u);
        Commands(i_);
        EXPECT_EQ(S(IOCTL2_AO_START), 0u);
        const std::vector<uint16_t> memory = Ao([](hw::AoUnit& ao) { return ao.Memory(); });
        ASSERT_EQ(memory.size(), c.words);
        for (size_t k = 0; k < memory.size(); ++k) ASSERT_EQ(memory[k], uint16_t(k % 2000)) << "word " << k;
        EXPECT_EQ(InterruptMask(), c.mask);
        const std::vector<Transaction> commands = Commands(i_);
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.front(), Cmd(0x7004)) << "the memory cleared first";
        const bool told = std::count(commands.begin(), commands.end(), Cmd(2)) == 2;
        EXPECT_EQ(told, c.memory == 0) << "a FIFO's fill tells the end of its data";
        EXPECT_EQ(Ext(i_)->board.ao.aoUserLaps, c.memory == 0 ? 1u : 3u);
        ASSERT_EQ(S(IOCTL2_AO_STOP), 0u);
        Interrupt(1u << 5);   // the board's end
    }
}

// A FIFO run plays the caller's 1,000 items exactly once, in order, two words to an item.
TEST_F(AoUserBufferTest, AFifoRunPlaysTheCallersBufferExactlyOnceInOrder)
{
    ASSERT_EQ(At(0).Send(IOCTL2_AO_SET_SAMPLING_CLOCK, AO_CLK_REQUEST2{6ull << 32, 0xDEAD, 0}).status, 0u);
    ULONG* buffer = Items(1000);
    Hold(buffer, 1000);
    ASSERT_EQ(TransferData(1000, buffer), 0u);
    const size_t before0 = Ao([](hw::AoUnit& ao) { return ao.Outputs(0).size(); });
    const size_t before1 = Ao([](hw::AoUnit& ao) { return ao.Outputs(1).size(); });
    ASSERT_EQ(S(IOCTL2_AO_START), 0u);
    hw::Clock::Advance(20'000'000);   // over three times the run's 6 ms
    const std::vector<uint16_t> out0 = Ao([](hw::AoUnit& ao) { return ao.Outputs(0); });
    const std::vector<uint16_t> out1 = Ao([](hw::AoUnit& ao) { return ao.Outputs(1); });
    ASSERT_EQ(out0.size() - before0, 1000u);
    ASSERT_EQ(out1.size() - before1, 1000u);
    for (size_t k = 0; k < 1000; ++k) {
        ASSERT_EQ(out0[before0 + k], uint16_t(2 * k)) << k;
        ASSERT_EQ(out1[before1 + k], uint16_t(2 * k + 1)) << k;
    }
    EXPECT_FALSE(Ao([](hw::AoUnit& ao) { return ao.Running(); }));
    LONG count = 0, laps = 0;
    EXPECT_EQ(V32(IOCTL2_AO_GET_TRANSFER_COUNT, 0, &count), 0u);
    EXPECT_EQ(V32(IOCTL2_AO_GET_TRANSFER_LAP, 0, &laps), 0u);
    EXPECT_EQ(count, 0) << "2,000 words: the whole buffer";
    EXPECT_EQ(laps, 1);
}

TEST_F(AoUserBufferTest, TheRoomSourceRefillsAnEndlessRingWhereTheBufferLeftOff)
{
    ASSERT_EQ(V16(IOCTL2_AO_SET_MEMORY_TYPE, 1), 0u);
    ASSERT_EQ(V32(IOCTL2_AO_SET_REPEAT_TIMES, 0), 0u);
    ULONG* buffer = Items(1000);
    Hold(buffer, 1000);
    ASSERT_EQ(TransferData(1000, buffer), 0u);
    ASSERT_EQ(S(IOCTL2_AO_START), 0u);
    const size_t filled = Ao([](hw::AoUnit& ao) { return ao.Memory().size(); });
    EXPECT_EQ(filled, 262'142u) << "the memory full to the last whole sample";
    const ULONG position = Ext(i_)->board.ao.aoUserPosition;
    Ao([](hw::AoUnit& ao) {
        ao.SetMemoryLevel(0);   // played out
        return 0;
    });
    Interrupt(1u << 26);
    const std::vector<uint16_t> memory = Ao([](hw::AoUnit& ao) { return ao.Memory(); });
    ASSERT_EQ(memory.size(), filled + 1000) << "a pass of the buffer's size";
    for (size_t k = 0; k < 1000; ++k) ASSERT_EQ(memory[filled + k], uint16_t((2 * position + k) % 2000)) << k;

    // The end: running bits cleared, the unit masked; the next start works.
    Interrupt(1u << 5);
    EXPECT_EQ(Ext(i_)->board.ao.aoStatus & 3, 0u);
    EXPECT_EQ(InterruptMask(), 0xFFFFFFFFu);
    EXPECT_EQ(S(IOCTL2_AO_START), 0u);
}

// A ring whose start delivered every repeat already: a later room source puts nothing more
// into the memory (not even the one item a pass copies before it tests for the end).
TEST_F(AoUserBufferTest, ARingsRefillAfterItsLastRepeatWentMovesNothing)
{
    ASSERT_EQ(V16(IOCTL2_AO_SET_MEMORY_TYPE, 1), 0u);
    ASSERT_EQ(V32(IOCTL2_AO_SET_REPEAT_TIMES, 3), 0u);
    ULONG* buffer = Items(1000);
    Hold(buffer, 1000);
    ASSERT_EQ(TransferData(1000, buffer), 0u);
    ASSERT_EQ(S(IOCTL2_AO_START), 0u);
    const size_t moves = Ao([](hw::AoUnit& ao) { return ao.Moves().size(); });
    ASSERT_EQ(Ao([](hw::AoUnit& ao) { return ao.Memory().size(); }), 6000u) << "three repeats";
    Ao([](hw::AoUnit& ao) {
        ao.SetMemoryLevel(0);
        return 0;
    });
    Interrupt(1u << 26);
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.Moves().size(); }), moves);
    EXPECT_EQ(Ext(i_)->board.ao.aoUserLaps, 3u);
    ASSERT_EQ(S(IOCTL2_AO_STOP), 0u);
    Interrupt(1u << 5);
}

TEST_F(AoUserBufferTest, TheRoomSourceMovesNothingInDeviceBufferModeOrAfterACancel)
{
    ASSERT_EQ(V16(IOCTL2_AO_SET_MEMORY_TYPE, 1), 0u);
    ASSERT_EQ(V32(IOCTL2_AO_SET_REPEAT_TIMES, 0), 0u);
    ULONG* buffer = Items(1000);
    kernel::Overlapped& held = Hold(buffer, 1000);
    ASSERT_EQ(TransferData(1000, buffer), 0u);
    ASSERT_EQ(S(IOCTL2_AO_START), 0u);
    const size_t moves = Ao([](hw::AoUnit& ao) { return ao.Moves().size(); });
    Ao([](hw::AoUnit& ao) {
        ao.SetMemoryLevel(0);
        return 0;
    });
    ASSERT_TRUE(held.Cancel());
    ASSERT_TRUE(held.Wait(1000));
    EXPECT_EQ(held.Status(), STATUS_CANCELLED);
    EXPECT_EQ(Ext(i_)->board.ao.aoMappedBuffer, nullptr) << "the mapping went with the request";
    Interrupt(1u << 26);
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.Moves().size(); }), moves) << "its pages are never read again";

    Interrupt(1u << 5);
    ASSERT_EQ(V16(IOCTL2_AO_SET_TRANSFER_MODE, 0), 0u);
    Ext(i_)->board.ao.aoStatus |= AO2_RUNNING;   // a device-buffer run
    Interrupt(1u << 26);
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.Moves().size(); }), moves);
    Ext(i_)->board.ao.aoStatus &= ~AO2_RUNNING;
}

// A removal waits for the open handles, whose close waits for their requests: the held buffer
// of a run ends with the board, so the close and then the removal can finish.
TEST_F(AoUserBufferTest, ARemovalEndsTheHeldBufferSoTheHandleCanClose)
{
    ASSERT_EQ(V16(IOCTL2_AO_SET_MEMORY_TYPE, 1), 0u);
    ULONG* buffer = Items(64);
    kernel::Overlapped& held = Hold(buffer, 64);
    ASSERT_EQ(TransferData(64, buffer), 0u);
    ASSERT_EQ(S(IOCTL2_AO_START), 0u);
    std::thread removal([&] { host_->Remove(i_); });
    const bool ended = held.Wait(10'000);
    if (!ended) held.Cancel();   // so that the close, and the removal, can finish all the same
    EXPECT_TRUE(ended) << "the removal ended it";
    EXPECT_EQ(held.Status(), ended ? STATUS_SUCCESS : STATUS_CANCELLED);
    EXPECT_EQ(At(0).Close(), STATUS_SUCCESS);
    removal.join();
}

TEST_F(AoUserBufferTest, ADirectRequestDuringARunCompletesBusyAndTheHeldOneStays)
{
    ASSERT_EQ(V16(IOCTL2_AO_SET_MEMORY_TYPE, 1), 0u);
    ULONG* buffer = Items(64);
    kernel::Overlapped& held = Hold(buffer, 64);
    ASSERT_EQ(TransferData(64, buffer), 0u);
    ASSERT_EQ(S(IOCTL2_AO_START), 0u);
    kernel::Overlapped& late = Hold(buffer, 64);
    ASSERT_TRUE(late.Wait(1000));
    EXPECT_EQ(late.Status(), NTSTATUS(0x80000011));
    EXPECT_FALSE(held.IsComplete());
    EXPECT_NE(Ext(i_)->board.ao.aoMappedBuffer, nullptr);
}

}  // namespace
