// Seeded race over the caller's buffer of the analog-output unit: a user-buffer ring run whose
// board keeps asking for room from another thread while, at a point a fixed seed draws, the
// held direct request is cancelled (odd rounds) or its process exits (even rounds). Whatever the
// interleaving, the held request completes once, as cancelled, and its pages are never read
// again: the test overwrites them with a mark once the request has ended, and no word of the
// mark ever reaches the board memory. Then the run stops by the board's end and the next round
// starts. Runs under ThreadSanitizer; no step depends on timing.

#include "RequestFixture.h"

#include "Ao2.h"
#include "AoRequestBlocks2.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

namespace {

using namespace wdm2_test;

constexpr size_t kItems = 4096;
constexpr uint16_t kMark = 0xDEAD;   // above every word the buffers hold

class AoRaceTest : public RequestTest {
protected:
    ULONG V16(Caller& c, ULONG code, USHORT value) { return c.Send(code, AO_V16_REQUEST2{value, 0, 0xDEAD}).status; }
    ULONG V32(Caller& c, ULONG code, LONG value) { return c.Send(code, AO_V32_REQUEST2{value, 0xDEAD}).status; }
    ULONG S(Caller& c, ULONG code) { return c.Send(code, AO_S_REQUEST2{0xDEAD}).status; }
};

TEST_F(AoRaceTest, ACancelledOrExitedBuffersPagesAreNeverReadAgainWhileTheBoardAsksForRoom)
{
    host::DeviceSpec spec = PcieSpec(u"BRD-143", 0x9643);
    WithInterrupt(spec);
    const size_t i = BootAndOpen(spec, 1);
    auto& board = BoardOf<hw::PcieBoard>(i);
    ASSERT_EQ(At(0).Register(), 0u);
    std::mt19937 seed(38);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        Caller& owner = round % 2 == 0 ? AddCaller() : At(0);
        if (round % 2 == 0) {
            ASSERT_EQ(owner.Register(), 0u);
        }
        ASSERT_EQ(V16(owner, IOCTL2_AO_SET_CHANNELS, 2), 0u);
        ASSERT_EQ(V16(owner, IOCTL2_AO_SET_TRANSFER_MODE, 1), 0u);
        ASSERT_EQ(V16(owner, IOCTL2_AO_SET_MEMORY_TYPE, 1), 0u);
        ASSERT_EQ(V32(owner, IOCTL2_AO_SET_REPEAT_TIMES, 0), 0u);
        auto* buffer = static_cast<ULONG*>(owner.Process().Alloc(kItems * sizeof(ULONG)));
        for (size_t k = 0; k < kItems; ++k) buffer[k] = ULONG(k) | ULONG(k + 1) << 16;
        auto held = owner.Process().ControlAsync(owner.Handle(), IOCTL2_AO_BM_TRANSFER, nullptr, 0, buffer,
                                                 ULONG(kItems * sizeof(ULONG)));
        ASSERT_EQ(owner.Send(IOCTL2_AO_SET_TRANSFER_DATA,
                             AO_DATA_REQUEST2{LONG(kItems), 0, ULONGLONG(ULONG_PTR(buffer)), 0xDEAD, 0})
                      .status,
                  0u);
        ASSERT_EQ(S(owner, IOCTL2_AO_START), 0u);
        Block(i, [](hw::CommandBlock& b) {
            b.Ao().SetMemoryLevel(0);   // played out: every room source refills
            return 0;
        });

        // The board asks for room until told to stop; the request ends after a drawn number of asks.
        std::atomic<bool> done{false};
        std::atomic<int> asked{0};
        std::thread room([&] {
            while (!done.load()) {
                board.Interrupt(hw::CommandBlock::Unit::Ao, 1u << 26);
                asked.fetch_add(1);
                std::this_thread::yield();
            }
        });
        const int endAfter = std::uniform_int_distribution<int>(0, 20)(seed);
        while (asked.load() < endAfter) std::this_thread::yield();
        if (round % 2 == 0) {
            owner.Process().Exit();
        } else {
            ASSERT_TRUE(held->Cancel());
        }
        ASSERT_TRUE(held->Wait(10'000));
        // A cancelled request ends cancelled; at an exit the process's release may end it first.
        EXPECT_TRUE(held->Status() == STATUS_CANCELLED || (round % 2 == 0 && held->Status() == STATUS_SUCCESS))
            << std::hex << held->Status();
        std::fill(reinterpret_cast<uint16_t*>(buffer), reinterpret_cast<uint16_t*>(buffer + kItems), kMark);
        const size_t moves = Block(i, [](hw::CommandBlock& b) { return b.Ao().Moves().size(); });
        const int more = asked.load() + 20;
        while (asked.load() < more) std::this_thread::yield();
        done = true;
        room.join();
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
        EXPECT_EQ(Block(i, [](hw::CommandBlock& b) { return b.Ao().Moves().size(); }), moves)
            << "no refill after the request ended";
        const std::vector<uint16_t> memory = Block(i, [](hw::CommandBlock& b) { return b.Ao().Memory(); });
        EXPECT_EQ(std::count(memory.begin(), memory.end(), kMark), 0) << "the ended buffer's pages were read";

        // The run ends by the board's end; the unit starts again next round.
        Caller& stopper = round % 2 == 0 ? At(0) : owner;
        ASSERT_EQ(S(stopper, IOCTL2_AO_STOP), 0u);
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
        EXPECT_EQ(Ext(i)->board.ao.aoStatus & AO2_RUNNING, 0u);
        ASSERT_EQ(S(stopper, IOCTL2_AO_RESET_MEMORY), 0u);
    }
}

}  // namespace
