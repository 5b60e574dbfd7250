// Pool with tags: accounting, checks on free, leak reports, fault injection.

#include "ExecutionTestSupport.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

using namespace kernel;
using kernel::testing::ViolationLog;

namespace {

// Read from the low byte up, 0x41 0x41 0x69 gives "AAi". The top byte is zero, and the leak
// message prints it as a dot, which is why the leak test searches for 'AAi.' in quotes.
constexpr ULONG kPoolTag = 0x694141;    // "AAi"
constexpr ULONG kOther = 0x6F4141;  // "AAo"

// Stands for code of a driver module: this test executable plays the driver.
void DriverCode() {}

// Every test starts and ends with an empty pool. ResetPool also sets the statistics back to zero,
// so tests may compare outstanding blocks, and in one case frees, with plain numbers instead of
// differences.
class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { internal::ResetPool(); }
    void TearDown() override
    {
        internal::ResetExecution();
        internal::ResetPool();
    }
};

TEST_F(PoolTest, BlocksAreCountedByTagAndNotZeroed)
{
    const PoolStats before = GetPoolStats();
    auto* request = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, 2248, kPoolTag));
    auto* other = ExAllocatePoolWithTag(PagedPool, 264, kOther);
    ASSERT_NE(request, nullptr);
    ASSERT_NE(other, nullptr);
    // This must run before anything writes to the block: it demands that not one of the 2248 bytes
    // is zero, so a fill pattern containing a zero byte would fail here too.
    EXPECT_EQ(std::count(request, request + 2248, 0), 0) << "pool memory is not zeroed for the driver";
    EXPECT_EQ(OutstandingPoolWithTag(kPoolTag), 1u);
    PoolStats now = GetPoolStats();
    EXPECT_EQ(now.allocations - before.allocations, 2u);
    EXPECT_EQ(now.outstandingBlocks, 2u);
    // The books hold the sizes asked for, 2248 + 264 = 2512, with no rounding or block overhead
    // added.
    EXPECT_EQ(now.outstandingBytes, 2248u + 264u);

    ExFreePoolWithTag(request, kPoolTag);
    // The untagged free names no tag to compare, so it releases a block allocated under kOther
    // without a report.
    ExFreePool(other);
    now = GetPoolStats();
    EXPECT_EQ(now.frees - before.frees, 2u);
    EXPECT_EQ(now.outstandingBlocks, 0u);
    EXPECT_EQ(now.outstandingBytes, 0u);
    EXPECT_EQ(OutstandingPoolWithTag(kPoolTag), 0u);
}

TEST_F(PoolTest, ImpossibleSizeFailsInsteadOfCrashingAndZeroBytesAreReported)
{
    ViolationLog log;
    // Half of the largest SIZE_T can never be satisfied. The caller gets null, and the zero total
    // checked below shows that this failure is not counted as a violation.
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, SIZE_T(-1) / 2, kPoolTag), nullptr);
    PVOID one = ExAllocatePoolWithTag(NonPagedPool, 1, kPoolTag);
    ExFreePoolWithTag(one, kPoolTag);
    EXPECT_EQ(log.Total(), 0u) << log.Messages();
    PVOID empty = ExAllocatePoolWithTag(NonPagedPool, 0, kPoolTag);
    EXPECT_EQ(log.Count(Violation::ZeroPoolAllocation), 1u) << log.Messages();
    EXPECT_NE(empty, nullptr) << "the caller still gets a block it may free";
    ExFreePoolWithTag(empty, kPoolTag);
}

// Paged pool may be out on disk: allocating or freeing it at DISPATCH_LEVEL or under a spin
// lock is reported; at APC_LEVEL, with no lock held, it is fine.
TEST_F(PoolTest, PagedPoolAtDispatchLevelOrUnderASpinLockIsReported)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    struct Case {
        const char* name;
        std::function<void()> run;
        size_t reports;
    };
    // One allocation plus one free, each checked on its own. That is why a forbidden context gives
    // 2 reports in the table, while a block allocated beforehand and only freed under the lock
    // gives 1.
    const auto cycle = [] { ExFreePoolWithTag(ExAllocatePoolWithTag(PagedPool, 64, kPoolTag), kPoolTag); };
    const Case cases[] = {
        {"passive", cycle, 0},
        {"APC level", [&] { KIRQL old; KeRaiseIrql(APC_LEVEL, &old); cycle(); KeLowerIrql(old); }, 0},
        {"non-paged under a lock", [&] { KIRQL old; KeAcquireSpinLock(&lock, &old);
             ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPool, 64, kPoolTag), kPoolTag); KeReleaseSpinLock(&lock, old); }, 0},
        {"dispatch level", [&] { KIRQL old; KeRaiseIrql(DISPATCH_LEVEL, &old); cycle(); KeLowerIrql(old); }, 2},
        {"under a spin lock", [&] { KIRQL old; KeAcquireSpinLock(&lock, &old); cycle(); KeReleaseSpinLock(&lock, old); }, 2},
        {"freed under a lock", [&] { PVOID p = ExAllocatePoolWithTag(PagedPool, 64, kPoolTag); KIRQL old;
             KeAcquireSpinLock(&lock, &old); ExFreePoolWithTag(p, kPoolTag); KeReleaseSpinLock(&lock, old); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViolationLog log;
        c.run();
        EXPECT_EQ(log.Count(Violation::PagedPoolAtDispatch), c.reports) << log.Messages();
        // The total must equal the expected kind's count, so a case that also raised some other
        // violation would fail.
        EXPECT_EQ(log.Total(), c.reports) << log.Messages();
    }
    // A reported call is still carried out: the blocks allocated and freed in the forbidden
    // contexts have all gone back.
    EXPECT_EQ(GetPoolStats().outstandingBlocks, 0u);
}

TEST_F(PoolTest, BadFreesAreReportedAndLeaveTheBooksIntact)
{
    struct Case {
        const char* name;
        Violation expected;
        std::function<void()> misuse;
    };
    int notPool = 0;
    const auto heap = std::make_unique<char[]>(256);
    // Page alignment puts the bytes just in front of this address in a different page, so a check
    // that looks for bookkeeping before the pointer would have to leave the page.
    alignas(4096) static char page[4096];
    // Stays allocated through the whole table. It is the target of the "inside a pool block" case
    // and the one block each case must leave outstanding.
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, 256, kPoolTag);
    const Case cases[] = {
        {"wrong tag", Violation::PoolWrongTag,
         [] { ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPool, 16, kPoolTag), kOther); }},
        {"double free", Violation::PoolDoubleFree,
         [] {
             PVOID p = ExAllocatePoolWithTag(NonPagedPool, 16, kPoolTag);
             ExFreePoolWithTag(p, kPoolTag);
             ExFreePoolWithTag(p, kPoolTag);
         }},
        {"not a pool block", Violation::PoolDoubleFree, [&] { ExFreePool(&notPool); }},
        {"heap memory of the program", Violation::PoolDoubleFree, [&] { ExFreePool(heap.get() + 32); }},
        {"the first byte of a page", Violation::PoolDoubleFree, [&] { ExFreePool(page); }},
        {"inside a pool block", Violation::PoolDoubleFree, [&] { ExFreePool(static_cast<char*>(block) + 64); }},
        {"null", Violation::PoolDoubleFree, [] { ExFreePool(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViolationLog log;
        c.misuse();
        EXPECT_EQ(log.Count(c.expected), 1u) << log.Messages();
        EXPECT_EQ(log.Total(), 1u) << log.Messages();
        // The 1 is the block allocated above. The wrong-tag case must therefore still release its
        // own block, and a double free must not lower the count twice.
        EXPECT_EQ(GetPoolStats().outstandingBlocks, 1u);
    }
    ExFreePoolWithTag(block, kPoolTag);
    EXPECT_EQ(GetPoolStats().outstandingBlocks, 0u);
}

// A block may be freed on another thread than the one that allocated it, and one allocated
// while the checking mode was off stays out of the books (and its free is quiet).
TEST_F(PoolTest, BlocksFreedElsewhereOrAllocatedUncheckedKeepTheBooksRight)
{
    ViolationLog log;
    PVOID mine = ExAllocatePoolWithTag(NonPagedPool, 100, kPoolTag);
    // Joining at once makes sure the free has finished before the counts are read.
    std::thread([&] { ExFreePoolWithTag(mine, kPoolTag); }).join();
    PVOID theirs = nullptr;
    std::thread([&] { theirs = ExAllocatePoolWithTag(NonPagedPool, 100, kPoolTag); }).join();
    // Only the second thread's block is left, and it outlives the thread that allocated it.
    EXPECT_EQ(GetPoolStats().outstandingBlocks, 1u);
    ExFreePoolWithTag(theirs, kPoolTag);
    EXPECT_EQ(GetPoolStats().outstandingBlocks, 0u);

    // The mode matters at the time of allocation: the block made here stays uncounted even though
    // checking is on again when it is freed.
    SetCheckingMode(false);
    PVOID unchecked = ExAllocatePoolWithTag(NonPagedPool, 100, kPoolTag);
    SetCheckingMode(true);
    EXPECT_EQ(GetPoolStats().outstandingBlocks, 0u);
    ExFreePoolWithTag(unchecked, kPoolTag);
    // The first free was quiet; this one is the single double free expected below.
    ExFreePoolWithTag(unchecked, kPoolTag);
    EXPECT_EQ(log.Count(Violation::PoolDoubleFree), 1u) << "a second free is still seen";
    EXPECT_EQ(GetPoolStats().outstandingBlocks, 0u);
    // The two are the blocks passed between threads. Neither free of the unchecked block is
    // counted.
    EXPECT_EQ(GetPoolStats().frees, 2u);
}

TEST_F(PoolTest, InjectedFaultsFailTheNextDriverAllocationsOnly)
{
    FailNext(Fault::PoolAllocation, 2);
    // Allocated while two faults are pending: it must succeed and also use up neither of them, or
    // one of the next two calls would not fail.
    PVOID kernelBlock = internal::AllocateKernelPool(NonPagedPool, 8, kOther);
    EXPECT_NE(kernelBlock, nullptr) << "the kernel's own blocks are not affected";
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, kPoolTag), nullptr);
    // The untagged routine draws on the same count, so this is the second and last failure and the
    // third request succeeds.
    EXPECT_EQ(ExAllocatePool(NonPagedPool, 8), nullptr);
    PVOID third = ExAllocatePoolWithTag(NonPagedPool, 8, kPoolTag);
    EXPECT_NE(third, nullptr);
    ExFreePoolWithTag(third, kPoolTag);
    ExFreePoolWithTag(kernelBlock, kOther);

    FailNext(Fault::PoolAllocation, 5);
    // Drops all five pending failures, so the very next allocation works.
    ClearFaults();
    PVOID after = ExAllocatePoolWithTag(NonPagedPool, 8, kPoolTag);
    EXPECT_NE(after, nullptr);
    ExFreePoolWithTag(after, kPoolTag);
}

TEST_F(PoolTest, ATagFaultFailsOnlyThatTagsNextAllocations)
{
    FailNextPoolWithTag(kPoolTag, 1);
    // Comes first to show that a different tag does not consume the failure waiting for kPoolTag.
    PVOID other = ExAllocatePoolWithTag(NonPagedPool, 8, kOther);
    EXPECT_NE(other, nullptr) << "another tag goes on";
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, kPoolTag), nullptr);
    PVOID second = ExAllocatePoolWithTag(NonPagedPool, 8, kPoolTag);
    EXPECT_NE(second, nullptr) << "one failure asked for";
    ExFreePoolWithTag(second, kPoolTag);
    ExFreePoolWithTag(other, kOther);

    FailNextPoolWithTag(kPoolTag, 3);
    ClearFaults();
    PVOID after = ExAllocatePoolWithTag(NonPagedPool, 8, kPoolTag);
    EXPECT_NE(after, nullptr);
    ExFreePoolWithTag(after, kPoolTag);
}

TEST_F(PoolTest, LeaksAreReportedForDriverCodeNotForKernelBlocks)
{
    ViolationLog log;
    PVOID driverBlock = ExAllocatePoolWithTag(NonPagedPool, 100, kPoolTag);
    PVOID kernelBlock = internal::AllocateKernelPool(NonPagedPool, 50, kOther);
    // The address selects a module, here the test executable. The result is 1 although two blocks
    // are outstanding, because the kernel's own block is not charged to the driver.
    EXPECT_EQ(internal::CheckPoolLeaks(reinterpret_cast<const void*>(&DriverCode)), 1u);
    EXPECT_EQ(internal::CheckPoolLeaks(reinterpret_cast<const void*>(&ExAllocatePoolWithTag)), 0u)
        << "no driver blocks in the kernel's own module";
    ASSERT_EQ(log.Count(Violation::PoolLeakAtRemoval), 1u);
    EXPECT_NE(log.Messages().find("'AAi.' 100 bytes"), std::string::npos) << log.Messages();

    // Without this, the report from CheckPoolLeaks above would be counted together with the one
    // ResetPool makes.
    log.Clear();
    // Both pointers dangle from here on, so neither block is freed by hand.
    internal::ResetPool();   // reports the same leak, then frees everything
    EXPECT_EQ(log.Count(Violation::PoolLeakAtRemoval), 1u);
    const PoolStats stats = GetPoolStats();
    EXPECT_EQ(stats.outstandingBlocks, 0u);
    EXPECT_EQ(stats.allocations, 0u);
    (void)driverBlock;
    (void)kernelBlock;
}

TEST_F(PoolTest, FreeingMemoryThatHoldsASetTimerOrQueuedDpcCancelsThem)
{
    // Must come before the timer is set: time then moves only through Advance, and the timer
    // cannot expire before the block is freed.
    hw::Clock::UseVirtual();
    ViolationLog log;
    struct PoolExtension {
        KTIMER timer;
        KDPC dpc;
    };
    auto* extension = static_cast<PoolExtension*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PoolExtension), kPoolTag));
    static std::atomic<int> runs{0};
    KeInitializeTimer(&extension->timer);
    KeInitializeDpc(&extension->dpc, [](PKDPC, PVOID, PVOID, PVOID) { ++runs; }, nullptr);
    LARGE_INTEGER due;
    // A negative due time is relative, in units of 100 ns: 10,000 units are 1 ms from now.
    due.QuadPart = -10'000;
    KeSetTimer(&extension->timer, due, &extension->dpc);
    ExFreePoolWithTag(extension, kPoolTag);
    // One report for the block, although it holds both a set timer and the DPC tied to it.
    EXPECT_EQ(log.Count(Violation::ActiveObjectFreed), 1u) << log.Messages();
    hw::Clock::Advance(10'000'000);
    EXPECT_EQ(runs.load(), 0) << "nothing fired into the freed block";
    hw::Clock::UseReal();
}

// A block ends exactly at its size: a write one byte past it, whatever the size's rounding,
// is reported when the block is freed, and under AddressSanitizer the write itself is caught.
TEST_F(PoolTest, OneByteWrittenPastABlockIsCaught)
{
    // The sizes sit around a 16-byte boundary. If 17 were rounded up to 32, the byte at index 17
    // would fall into unused padding, and writing it must still be noticed.
    for (const SIZE_T size : {SIZE_T(1), SIZE_T(15), SIZE_T(16), SIZE_T(17), SIZE_T(2248)}) {
        SCOPED_TRACE(size);
        // Volatile keeps the compiler from dropping stores whose values are never read back.
        auto* block = static_cast<volatile unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, size, kPoolTag));
        ASSERT_NE(block, nullptr);
        block[size - 1] = 0x11;   // the last byte is the block's own
#if defined(__SANITIZE_ADDRESS__)
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The bad write happens in the child process, so the parent's block is still whole and can
        // be freed normally afterwards.
        EXPECT_DEATH(block[size] = 0x22, "use-after-poison");
        ExFreePoolWithTag(const_cast<unsigned char*>(block), kPoolTag);
#else
        ViolationLog violations;
        // Nothing is reported at this point; the damage is found when the block is freed.
        block[size] = 0x22;
        ExFreePoolWithTag(const_cast<unsigned char*>(block), kPoolTag);
        EXPECT_EQ(violations.Count(Violation::PoolOverrun), 1u) << violations.Messages();
        block = static_cast<volatile unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, size, kPoolTag));
        block[size - 1] = 0x11;
        ExFreePoolWithTag(const_cast<unsigned char*>(block), kPoolTag);   // the same memory again, used rightly
        // Still the one report from before: the earlier overrun leaves no mark that would blame
        // the next user of the memory.
        EXPECT_EQ(violations.Total(), 1u) << violations.Messages();
#endif
    }
}

}  // namespace
