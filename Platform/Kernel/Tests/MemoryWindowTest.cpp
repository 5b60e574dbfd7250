// Memory-window mappings: READ_/WRITE_REGISTER_* on a mapping reach the board's window at the
// right offset with the right width and are logged; an access outside every mapping or past
// its end is a violation that reads all ones; the mapping is no memory (a dereference faults);
// a window's board may go (surprise removal) while the driver still holds the mapping; fault
// injection; the leak check at a device's removal and between tests.

#include "ExecutionTestSupport.h"

#include "Hardware/Hardware.h"
#include "Hardware/MemorySpace.h"
#include "Kernel/StandIn.h"
#include "Kernel/Wdm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using kernel::Violation;
using kernel::testing::ViolationLog;

// Remembers every write per (window, offset) and answers reads from it.
class WindowBoard : public hw::Board {
public:
    uint32_t PortRead(unsigned, uint32_t, unsigned) override { return 0; }
    void PortWrite(unsigned, uint32_t, unsigned, uint32_t) override {}
    uint32_t MemRead(unsigned window, uint64_t offset, unsigned) override { return cells[{window, offset}]; }
    void MemWrite(unsigned window, uint64_t offset, unsigned, uint32_t value) override { cells[{window, offset}] = value; }
    std::map<std::pair<unsigned, uint64_t>, uint32_t> cells;
};

constexpr uint64_t kWindow0 = 0xF0000000;
constexpr uint64_t kWindow1 = 0x2'0000'0000;   // above 4 GiB
constexpr uint32_t kLength0 = 0xB000100;        // reaches past the second board's register block
constexpr uint32_t kLength1 = 0x1000;

class MemoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel::ResetForTest();
        hw::MemorySpace::Instance().Bind(kWindow0, kLength0, &board_, 0);
        hw::MemorySpace::Instance().Bind(kWindow1, kLength1, &board_, 1);
        hw::IoSpace::Instance().EnableLog(true);
        hw::IoSpace::Instance().TakeLog();
    }
    void TearDown() override
    {
        hw::IoSpace::Instance().EnableLog(false);
        hw::MemorySpace::Instance().Clear();
        kernel::ResetForTest();
    }
    static PVOID Map(uint64_t start, SIZE_T bytes)
    {
        PHYSICAL_ADDRESS physical;
        physical.QuadPart = LONGLONG(start);
        return MmMapIoSpace(physical, bytes, MmNonCached);
    }
    template <typename T>
    static volatile T* At(PVOID base, ULONG_PTR offset)
    {
        return reinterpret_cast<volatile T*>(static_cast<PUCHAR>(base) + offset);
    }

    WindowBoard board_;
};

TEST_F(MemoryWindowTest, RegisterAccessesReachTheWindowAtTheirOffsetAndWidthAndAreLogged)
{
    PVOID registers = Map(kWindow0, kLength0);
    PVOID second = Map(kWindow1, kLength1);
    ASSERT_NE(registers, nullptr);
    ASSERT_NE(second, nullptr);

    WRITE_REGISTER_ULONG(At<ULONG>(registers, 0xB0000A0), 0x12345678);
    WRITE_REGISTER_USHORT(At<USHORT>(second, 0x50), 0xBEEF);
    WRITE_REGISTER_UCHAR(At<UCHAR>(second, 0xFFF), 0x5A);
    board_.cells[std::pair<unsigned, uint64_t>(0, 0xB000004)] = 0x1A2B;
    EXPECT_EQ(READ_REGISTER_USHORT(At<USHORT>(registers, 0xB000004)), 0x1A2B);
    EXPECT_EQ(READ_REGISTER_ULONG(At<ULONG>(registers, 0xB0000A0)), 0x12345678u);
    EXPECT_EQ(READ_REGISTER_UCHAR(At<UCHAR>(second, 0xFFF)), 0x5A);

    const auto log = hw::IoSpace::Instance().TakeLog();
    ASSERT_EQ(log.size(), 6u);
    struct Expected {
        hw::Access::Kind kind;
        unsigned width;
        int window;
        uint32_t offset;
        uint32_t value;
    };
    const Expected expected[] = {
        {hw::Access::Kind::Write, 4, 0, 0xB0000A0, 0x12345678}, {hw::Access::Kind::Write, 2, 1, 0x50, 0xBEEF},
        {hw::Access::Kind::Write, 1, 1, 0xFFF, 0x5A},           {hw::Access::Kind::Read, 2, 0, 0xB000004, 0x1A2B},
        {hw::Access::Kind::Read, 4, 0, 0xB0000A0, 0x12345678},  {hw::Access::Kind::Read, 1, 1, 0xFFF, 0x5A},
    };
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(log[i].memory);
        EXPECT_EQ(log[i].kind, expected[i].kind);
        EXPECT_EQ(log[i].width, expected[i].width);
        EXPECT_EQ(log[i].range, expected[i].window);
        EXPECT_EQ(log[i].offset, expected[i].offset);
        EXPECT_EQ(log[i].value, expected[i].value);
    }
    MmUnmapIoSpace(registers, kLength0);
    MmUnmapIoSpace(second, kLength1);
    EXPECT_EQ(kernel::OutstandingIoResources().mappings, 0u);
}

TEST_F(MemoryWindowTest, AccessesOutsideOrPastAMappingAreViolationsThatReadAllOnesAndWriteNothing)
{
    ViolationLog violations;
    PVOID second = Map(kWindow1, kLength1);
    ASSERT_NE(second, nullptr);

    EXPECT_EQ(READ_REGISTER_ULONG(At<ULONG>(second, kLength1 - 2)), 0xFFFFFFFFu) << "runs past the end";
    EXPECT_EQ(READ_REGISTER_USHORT(At<USHORT>(second, kLength1)), 0xFFFFu) << "just behind the mapping";
    WRITE_REGISTER_ULONG(At<ULONG>(second, 0x2000), 1);
    volatile ULONG plain = 0;
    WRITE_REGISTER_ULONG(&plain, 7);
    EXPECT_EQ(plain, 0u) << "ordinary memory is no register";
    EXPECT_EQ(violations.Count(Violation::RegisterOutsideMapping), 4u) << violations.Messages();
    EXPECT_TRUE(board_.cells.empty());
    EXPECT_TRUE(hw::IoSpace::Instance().TakeLog().empty());

    MmUnmapIoSpace(second, kLength1);
    EXPECT_EQ(READ_REGISTER_ULONG(At<ULONG>(second, 0)), 0xFFFFFFFFu) << "unmapped";
    EXPECT_EQ(violations.Count(Violation::RegisterOutsideMapping), 5u);
}

// A driver that keeps a register address across an unmap and a new mapping of the same window
// must not reach the board through it: the new mapping lies elsewhere, and the old address is
// reported, every time the window is mapped again.
TEST_F(MemoryWindowTest, AWindowMappedAgainGetsANewAddressAndTheOldOneReachesNothing)
{
    ViolationLog violations;
    std::vector<PVOID> earlier;
    PVOID mapping = Map(kWindow1, kLength1);
    ASSERT_NE(mapping, nullptr);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        MmUnmapIoSpace(mapping, kLength1);
        earlier.push_back(mapping);
        mapping = Map(kWindow1, kLength1);
        ASSERT_NE(mapping, nullptr);
        for (PVOID old : earlier) EXPECT_NE(mapping, old);
        WRITE_REGISTER_ULONG(At<ULONG>(earlier.back(), 0x50), 0x11);
        EXPECT_EQ(violations.Count(Violation::RegisterOutsideMapping), size_t(round + 1)) << "the stale address";
        WRITE_REGISTER_ULONG(At<ULONG>(mapping, 0x50), 0x22);
        EXPECT_EQ((board_.cells[std::pair<unsigned, uint64_t>(1, 0x50)]), 0x22u) << "the new one reaches the window";
    }
    MmUnmapIoSpace(mapping, kLength1);
}

TEST_F(MemoryWindowTest, AWindowThatLeftTheBusFloatsHighWhileTheMappingStays)
{
    PVOID second = Map(kWindow1, kLength1);
    ASSERT_NE(second, nullptr);
    board_.cells[std::pair<unsigned, uint64_t>(1, 0x50)] = 0x1234;
    hw::MemorySpace::Instance().UnbindBoard(&board_);
    EXPECT_EQ(READ_REGISTER_ULONG(At<ULONG>(second, 0x50)), 0xFFFFFFFFu);
    WRITE_REGISTER_ULONG(At<ULONG>(second, 0x50), 0);
    EXPECT_EQ((board_.cells[std::pair<unsigned, uint64_t>(1, 0x50)]), 0x1234u);
    EXPECT_GE(hw::MemorySpace::Instance().UnclaimedAccesses(), 2u);
    MmUnmapIoSpace(second, kLength1);
}

TEST_F(MemoryWindowTest, AMappingIsNoMemoryADereferenceFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PVOID second = Map(kWindow1, kLength1);
    ASSERT_NE(second, nullptr);
    EXPECT_DEATH((void)*static_cast<volatile ULONG*>(second), "");
    MmUnmapIoSpace(second, kLength1);
}

TEST_F(MemoryWindowTest, FailedMappingsAndMisusedUnmapsAreReported)
{
    ViolationLog violations;
    kernel::FailNext(kernel::Fault::IoSpaceMapping);
    EXPECT_EQ(Map(kWindow1, kLength1), nullptr);
    EXPECT_EQ(Map(kWindow1, 0), nullptr) << "an empty range";
    EXPECT_EQ(kernel::OutstandingIoResources().mappings, 0u);

    PVOID second = Map(kWindow1, kLength1);
    ASSERT_NE(second, nullptr);
    MmUnmapIoSpace(static_cast<PUCHAR>(second) + 8, kLength1);
    EXPECT_EQ(violations.Count(Violation::IoResourceMisuse), 1u) << "not the start of a mapping";
    MmUnmapIoSpace(second, kLength1);
    MmUnmapIoSpace(second, kLength1);
    EXPECT_EQ(violations.Count(Violation::IoResourceMisuse), 2u) << "twice";
}

TEST_F(MemoryWindowTest, AMappingStillHeldIsReportedWhenTheTestEnds)
{
    ViolationLog violations;
    ASSERT_NE(Map(kWindow1, kLength1), nullptr);
    kernel::ResetForTest();
    EXPECT_EQ(violations.Count(Violation::IoResourceLeakAtRemoval), 1u);
    EXPECT_EQ(kernel::OutstandingIoResources().mappings, 0u);
}

// Register accesses translate without a lock while another thread maps and unmaps: a read
// through an address reaches the window that address was mapped to, or (once unmapped) reads all
// ones as a violation; it never takes the physical address of a mapping made meanwhile. A
// mapping that stays is always reached, though the churned slot comes before it in the search.
TEST(MemoryMappingRaceTest, ATranslationRacingMapsAndUnmapsReachesItsOwnWindowOrNothing)
{
    kernel::ResetForTest();
    // Answers every read with its window and offset, so a read that reached the wrong one shows.
    class EchoBoard : public hw::Board {
    public:
        uint32_t PortRead(unsigned, uint32_t, unsigned) override { return 0; }
        void PortWrite(unsigned, uint32_t, unsigned, uint32_t) override {}
        uint32_t MemRead(unsigned window, uint64_t offset, unsigned) override { return Echo(window, offset); }
        void MemWrite(unsigned, uint64_t, unsigned, uint32_t) override {}
        static uint32_t Echo(unsigned window, uint64_t offset) { return 0x5A000000u | window << 16 | uint32_t(offset); }
    } board;
    hw::MemorySpace::Instance().Bind(kWindow0, 0x1000, &board, 0);
    hw::MemorySpace::Instance().Bind(kWindow1, 0x1000, &board, 1);
    {
        ViolationLog violations;
        struct Published {
            PVOID base;
            unsigned window;
        };
        std::atomic<Published*> current{nullptr};
        std::vector<std::unique_ptr<Published>> all;   // kept until the reader stopped
        std::atomic<bool> stop{false};
        std::atomic<int> unmaps{0};
        constexpr int kTrustedUnmaps = 8;
        std::atomic<uint64_t> wrong{0}, reached{0};
        PHYSICAL_ADDRESS stableStart;
        stableStart.QuadPart = LONGLONG(kWindow0 + 0x800);
        PVOID first = MmMapIoSpace(stableStart, 0x100, MmNonCached);   // frees its slot for the churn
        PVOID stable = MmMapIoSpace(stableStart, 0x100, MmNonCached);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(stable, nullptr);
        MmUnmapIoSpace(first, 0x100);
        std::atomic<uint64_t> stableMissed{0};
        // The readers give way after each pass: spinning, two of them held the mapper off its
        // core for most of its rounds on a busy machine (a minute and more for the 2000 rounds).
        std::thread stableReader([&] {
            while (!stop.load()) {
                if (READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(static_cast<PUCHAR>(stable) + 0x10)) != EchoBoard::Echo(0, 0x810)) ++stableMissed;
                std::this_thread::yield();
            }
        });
        std::atomic<const Published*> passed{nullptr};   // the mapping the reader last read through
        std::thread reader([&] {
            while (!stop.load()) {
                const int before = unmaps.load();
                const Published* p = current.load();
                if (p == nullptr) {
                    std::this_thread::yield();
                    continue;
                }
                for (ULONG offset : {0x10u, 0x800u, 0xFFCu}) {
                    const ULONG value = READ_REGISTER_ULONG(
                        reinterpret_cast<volatile ULONG*>(static_cast<PUCHAR>(p->base) + offset));
                    // An address stays reserved only for the next few unmappings, then a new
                    // mapping may take it: a reader held off that long proves nothing.
                    if (unmaps.load() - before >= kTrustedUnmaps) continue;
                    if (value == EchoBoard::Echo(p->window, offset)) ++reached;
                    else if (value != 0xFFFFFFFFu) ++wrong;
                }
                passed.store(p);
                std::this_thread::yield();
            }
        });
        for (int round = 0; round < 2000; ++round) {
            const unsigned window = unsigned(round & 1);
            PHYSICAL_ADDRESS physical;
            physical.QuadPart = LONGLONG(window == 0 ? kWindow0 : kWindow1);
            PVOID base = MmMapIoSpace(physical, 0x1000, MmNonCached);
            ASSERT_NE(base, nullptr);
            all.push_back(std::make_unique<Published>(Published{base, window}));
            current.store(all.back().get());
            // The unmapping races the reader's next pass through this mapping, as soon as the
            // reader has read through it once (a round it never saw tests nothing); a reader
            // kept off its core is waited for a few turns only, not a handshake every round.
            for (int i = 0; i < 20 && passed.load() != all.back().get(); ++i) std::this_thread::yield();
            MmUnmapIoSpace(base, 0x1000);
            ++unmaps;
        }
        stop.store(true);
        reader.join();
        stableReader.join();
        MmUnmapIoSpace(stable, 0x100);
        EXPECT_EQ(stableMissed.load(), 0u);
        EXPECT_EQ(wrong.load(), 0u);
        EXPECT_GT(reached.load(), 0u) << "the reader never read while a mapping stood";
        EXPECT_EQ(violations.Total(), violations.Count(Violation::RegisterOutsideMapping)) << violations.Messages();
    }
    hw::MemorySpace::Instance().Clear();
    kernel::ResetForTest();
}

// Each dword of its window reads the next one through the memory space (an access that reaches
// a board again), and the one at the gate waits for the test: unbinding waits for the innermost
// access at every depth, also past the depth a thread marks its accesses to.
class NestingWindowBoard : public hw::Board {
public:
    explicit NestingWindowBoard(uint64_t gate) : gate_(gate) {}
    uint32_t PortRead(unsigned, uint32_t, unsigned) override { return 0; }
    void PortWrite(unsigned, uint32_t, unsigned, uint32_t) override {}
    uint32_t MemRead(unsigned, uint64_t offset, unsigned) override
    {
        if (offset < 4 * gate_) return hw::MemorySpace::Instance().Read(kBase + offset + 4, 4) + 1;
        entered.set_value();
        release.get_future().wait();
        return 0;
    }
    void MemWrite(unsigned, uint64_t, unsigned, uint32_t) override {}
    static constexpr uint64_t kBase = 0x8000;
    std::promise<void> entered, release;

private:
    const uint64_t gate_;
};

TEST(MemorySpaceTest, UnbindingWaitsForNestedAccessesAtEveryDepth)
{
    auto& space = hw::MemorySpace::Instance();
    for (uint64_t gate : {0u, 2u, 7u}) {
        SCOPED_TRACE(gate);
        NestingWindowBoard nesting(gate);
        space.Bind(NestingWindowBoard::kBase, 0x20, &nesting, 0);
        auto entered = nesting.entered.get_future();
        std::thread reader([&] { EXPECT_EQ(space.Read(NestingWindowBoard::kBase, 4), gate); });
        entered.wait();
        auto unbound = std::async(std::launch::async, [&] { space.UnbindBoard(&nesting); });
        EXPECT_EQ(unbound.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        nesting.release.set_value();
        unbound.get();
        reader.join();
        EXPECT_EQ(space.Read(NestingWindowBoard::kBase, 4), 0xFFFFFFFFu);
    }
    space.Clear();
}

TEST(MemorySpaceTest, WindowsMayNotOverlapAndUnbindingLetsTheirRangeGo)
{
    WindowBoard a, b;
    auto& space = hw::MemorySpace::Instance();
    space.Bind(0x1000, 0x1000, &a, 0);
    EXPECT_THROW(space.Bind(0x1800, 0x1000, &b, 0), std::invalid_argument);
    EXPECT_THROW(space.Bind(0x0, 0x1001, &b, 0), std::invalid_argument);
    EXPECT_THROW(space.Bind(0x3000, 0, &b, 0), std::invalid_argument);
    space.Bind(0x2000, 0x1000, &b, 0);
    a.cells[std::pair<unsigned, uint64_t>(0, 0xFFC)] = 0xA;
    b.cells[std::pair<unsigned, uint64_t>(0, 0)] = 0xB;
    EXPECT_EQ(space.Read(0x1FFC, 4), 0xAu);
    EXPECT_EQ(space.Read(0x2000, 4), 0xBu);
    EXPECT_EQ(space.Read(0x1FFE, 4), 0xFFFFFFFFu) << "across two windows belongs to neither";
    EXPECT_EQ(space.BoardAt(0x2FFF), &b);
    space.UnbindBoard(&a);
    EXPECT_EQ(space.BoardAt(0x1000), nullptr);
    space.Bind(0x1800, 0x800, &b, 1);
    space.Clear();
}

}  // namespace
