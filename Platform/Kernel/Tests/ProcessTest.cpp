// Simulated user processes and the probing of caller memory.
#include "IoTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace kernel;
using kernel::testing::ViolationLog;

namespace {

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ResetForTest(); }
};

// 0 when the probe passes, else the status it raised.
NTSTATUS ProbeStatus(const void* address, SIZE_T length, ULONG alignment, bool write)
{
    try {
        if (write)
            ProbeForWrite(const_cast<void*>(address), length, alignment);
        else
            ProbeForRead(address, length, alignment);
    } catch (const KernelException& e) {
        return e.Status;
    }
    return STATUS_SUCCESS;
}

// Permissions of the mapping that holds the address, as the host system sees them ("rw-p").
std::string MappedPermissions(const void* address)
{
    std::ifstream maps("/proc/self/maps");
    const auto a = reinterpret_cast<uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        uintptr_t begin, end;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) == 3 && a >= begin && a < end) return perms;
    }
    return "";
}

// 0 when a guarded copy of the range (into it for a write, out of it for a read) went through,
// else the status it raised.
NTSTATUS TouchStatus(const void* address, SIZE_T length, bool write)
{
    static uint8_t scratch[8192];
    try {
        if (write)
            RtlCopyMemory(const_cast<void*>(address), scratch, length);
        else
            RtlCopyMemory(scratch, address, length);
    } catch (const KernelException& e) {
        return e.Status;
    }
    return STATUS_SUCCESS;
}

// The probes check alignment and that the range lies in the caller's user space; a write probe
// also touches every page for writing. What a read probe lets through faults when touched.
TEST_F(ProcessTest, ProbesCheckRangeAndAlignmentAndTouchingFaultsWhereTheProcessMayNot)
{
    auto process = CreateProcess();
    auto* rw = static_cast<uint8_t*>(process->Alloc(4096, Protection::ReadWrite));
    auto* ro = static_cast<uint8_t*>(process->Alloc(4096, Protection::Read));
    auto* none = static_cast<uint8_t*>(process->Alloc(4096, Protection::None));
    auto* freed = static_cast<uint8_t*>(process->Alloc(4096));
    process->Free(freed);
    // A process with one region only: nothing of it lies after that region's end.
    auto lone = CreateProcess();
    auto* single = static_cast<uint8_t*>(lone->Alloc(100));   // one page
    static uint8_t kernelMemory[64];

    struct Case {
        const char* name;
        Process* process;
        const void* address;
        SIZE_T length;
        ULONG alignment;
        bool write;
        NTSTATUS probe;
        NTSTATUS touch;   // of a range the probe let through
    };
    const Case cases[] = {
        {"read of read-write memory", process.get(), rw, 4096, 4, false, STATUS_SUCCESS, STATUS_SUCCESS},
        {"write of read-write memory", process.get(), rw + 8, 16, 4, true, STATUS_SUCCESS, STATUS_SUCCESS},
        {"read of read-only memory", process.get(), ro, 16, 1, false, STATUS_SUCCESS, STATUS_SUCCESS},
        {"write of read-only memory", process.get(), ro, 16, 1, true, STATUS_ACCESS_VIOLATION, 0},
        {"read of no-access memory", process.get(), none, 4, 1, false, STATUS_SUCCESS, STATUS_ACCESS_VIOLATION},
        {"write of no-access memory", process.get(), none, 4, 1, true, STATUS_ACCESS_VIOLATION, 0},
        {"read of freed memory", process.get(), freed, 4, 1, false, STATUS_SUCCESS, STATUS_ACCESS_VIOLATION},
        {"another process's memory", lone.get(), rw, 4, 1, false, STATUS_SUCCESS, STATUS_ACCESS_VIOLATION},
        {"range straddling the end of a region", lone.get(), single + 4096 - 4, 8, 1, false, STATUS_SUCCESS,
         STATUS_ACCESS_VIOLATION},
        {"the kernel's own memory", process.get(), kernelMemory, 4, 1, false, STATUS_ACCESS_VIOLATION, 0},
        {"low unmapped address", process.get(), reinterpret_cast<void*>(0x10000), 4, 1, false, STATUS_ACCESS_VIOLATION, 0},
        {"kernel-range address", process.get(), reinterpret_cast<void*>(0xFFFF800000001000), 4, 1, false,
         STATUS_ACCESS_VIOLATION, 0},
        {"range that wraps", process.get(), rw, ~SIZE_T(0) - 8, 1, false, STATUS_ACCESS_VIOLATION, 0},
        {"misaligned", process.get(), rw + 2, 8, 4, false, STATUS_DATATYPE_MISALIGNMENT, 0},
        {"zero length never raises", process.get(), reinterpret_cast<void*>(0xdead), 0, 4, true, STATUS_SUCCESS,
         STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessScope scope(*c.process);
        const NTSTATUS probe = ProbeStatus(c.address, c.length, c.alignment, c.write);
        EXPECT_EQ(probe, c.probe);
        if (probe == STATUS_SUCCESS) {
            EXPECT_EQ(TouchStatus(c.address, c.length, c.write), c.touch);
        }
    }
}

// Caller memory is reachable only in its process's context at or below APC_LEVEL: a system
// thread, a DPC or a raised IRQL touching it is a violation and the access is not made; an MDL's
// system-space view of the same pages serves them instead.
TEST_F(ProcessTest, CallerMemoryIsReachableOnlyInItsProcessContext)
{
    ViolationLog violations;
    auto process = CreateProcess();
    auto* memory = static_cast<uint8_t*>(process->Alloc(64));
    const uint8_t pattern[4] = {1, 2, 3, 4};

    std::thread([&] { RtlCopyMemory(memory, pattern, sizeof pattern); }).join();
    EXPECT_EQ(violations.Count(Violation::CallerMemoryOutOfContext), 1u) << "a system thread";

    KDPC dpc;
    KeInitializeDpc(&dpc, [](PKDPC, PVOID context, PVOID, PVOID) { RtlFillMemory(context, 4, 0xEE); }, memory);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    ASSERT_TRUE(SettleInterruptsAndDpcs());
    EXPECT_EQ(violations.Count(Violation::CallerMemoryOutOfContext), 2u) << "a DPC";

    uint8_t read[4] = {};
    {
        ProcessScope scope(*process);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        RtlCopyMemory(read, memory, sizeof read);
        KeLowerIrql(old);
        EXPECT_EQ(violations.Count(Violation::CallerMemoryOutOfContext), 3u) << "its own thread above APC_LEVEL";
        EXPECT_EQ(memory[0], 0) << "no access was made";

        RtlCopyMemory(memory, pattern, sizeof pattern);
        EXPECT_EQ(memory[3], 4) << "its own thread at PASSIVE_LEVEL";
    }

    PMDL mdl = IoAllocateMdl(memory, 64, FALSE, FALSE, nullptr);
    {
        ProcessScope scope(*process);
        MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
    }
    KeInitializeDpc(&dpc, [](PKDPC, PVOID context, PVOID, PVOID) {
        RtlFillMemory(MmGetSystemAddressForMdlSafe(static_cast<PMDL>(context), HighPagePriority), 4, 0xEE);
    }, mdl);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    ASSERT_TRUE(SettleInterruptsAndDpcs());
    EXPECT_EQ(memory[0], 0xEE) << "through the view";
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    EXPECT_EQ(violations.Count(Violation::CallerMemoryOutOfContext), 3u);
}

TEST_F(ProcessTest, ThirtyTwoBitProcessLivesBelowTwoGigabytesAndRefusesSignExtendedAddresses)
{
    auto process = CreateProcess(true);
    void* memory = process->Alloc(8192);
    const auto address = reinterpret_cast<ULONG_PTR>(memory);
    EXPECT_LT(address + 8192, 0x7FFF0000u);
    ProcessScope scope(*process);
    EXPECT_EQ(ProbeStatus(memory, 8192, 4, true), STATUS_SUCCESS);
    // A 32-bit caller's pointer above 2 GiB arrives sign-extended: far outside user space.
    const auto extended = ULONG_PTR(LONG_PTR(int32_t(0x80001000)));
    EXPECT_EQ(ProbeStatus(reinterpret_cast<void*>(extended), 4, 1, false), STATUS_ACCESS_VIOLATION);
}

TEST_F(ProcessTest, CurrentProcessFollowsScopesAndSystemThreadsHaveNone)
{
    auto a = CreateProcess(), b = CreateProcess(false, 4242);
    EXPECT_NE(a->Id(), b->Id());
    EXPECT_EQ(b->Id(), 4242u);
    void* memory = a->Alloc(64);

    EXPECT_EQ(CurrentProcess(), nullptr);
    EXPECT_EQ(PsGetCurrentProcessId(), reinterpret_cast<HANDLE>(4));
    EXPECT_EQ(ProbeStatus(memory, 4, 1, false), STATUS_ACCESS_VIOLATION);   // no caller memory without a caller
    {
        ProcessScope outer(*a);
        {
            ProcessScope inner(*b);
            EXPECT_EQ(PsGetCurrentProcessId(), reinterpret_cast<HANDLE>(4242));
        }
        EXPECT_EQ(CurrentProcess(), a.get());
        EXPECT_EQ(ProbeStatus(memory, 4, 1, false), STATUS_SUCCESS);
    }
    EXPECT_EQ(CurrentProcess(), nullptr);
}

TEST_F(ProcessTest, ProtectChangesTheMappingAndWhatProbesAllow)
{
    auto process = CreateProcess();
    void* memory = process->Alloc(4096);
    EXPECT_EQ(MappedPermissions(memory).substr(0, 3), "rw-");
    process->Protect(memory, Protection::Read);
    EXPECT_EQ(MappedPermissions(memory).substr(0, 3), "r--");
    ProcessScope scope(*process);
    EXPECT_EQ(ProbeStatus(memory, 4, 1, true), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(ProbeStatus(memory, 4, 1, false), STATUS_SUCCESS);
}

// Pages of one mapping take accesses of their own: the probes and the locks of direct I/O
// follow each page, in the process's own memory and in memory it shares with another program
// (whose mapping here stays writable: the other program's own protections are not ours to
// change); the guarded copies follow them in its own memory, the range they watch.
TEST_F(ProcessTest, ProtectPagesGivesPagesOfOneMappingAccessesOfTheirOwn)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    auto process = CreateProcess();
    auto* own = static_cast<uint8_t*>(process->Alloc(4 * page));
    void* mapped = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* shared = static_cast<uint8_t*>(mapped);
    ASSERT_TRUE(process->Adopt(shared, 4 * page, Protection::ReadWrite));
    for (uint8_t* base : {own, shared}) {
        SCOPED_TRACE(base == own ? "own memory" : "shared memory");
        // The third page read-only, the fourth out of reach.
        ASSERT_TRUE(process->ProtectPages(base + 2 * page, page, Protection::Read));
        ASSERT_TRUE(process->ProtectPages(base + 3 * page, page, Protection::None));
        ProcessScope scope(*process);
        struct Case {
            const char* what;
            size_t at, bytes;
            bool write;
            NTSTATUS status;
        };
        const Case cases[] = {
            {"write, first pages", 0, 2 * page, true, STATUS_SUCCESS},
            {"write into the read-only page", 2 * page, 4, true, STATUS_ACCESS_VIOLATION},
            {"write across into it", 2 * page - 4, 8, true, STATUS_ACCESS_VIOLATION},
            {"read of the read-only page", 2 * page, 4, false, STATUS_SUCCESS},
            {"read of the last page", 3 * page, 4, false, STATUS_ACCESS_VIOLATION},
        };
        for (const auto& c : cases) {
            if (base == own) {
                EXPECT_EQ(TouchStatus(base + c.at, c.bytes, c.write), c.status) << c.what;
            }
            if (c.write) {
                EXPECT_EQ(ProbeStatus(base + c.at, c.bytes, 1, true), c.status) << c.what;
            }
            PMDL mdl = IoAllocateMdl(base + c.at, ULONG(c.bytes), FALSE, FALSE, nullptr);
            ASSERT_NE(mdl, nullptr);
            NTSTATUS locked = STATUS_SUCCESS;
            try {
                MmProbeAndLockPages(mdl, UserMode, c.write ? IoWriteAccess : IoReadAccess);
                MmUnlockPages(mdl);
            } catch (const KernelException& e) {
                locked = e.Status;
            }
            IoFreeMdl(mdl);
            EXPECT_EQ(locked, c.status) << c.what << " (locked for direct I/O)";
        }
    }
    EXPECT_EQ(MappedPermissions(own + 2 * page).substr(0, 3), "r--");
    EXPECT_EQ(MappedPermissions(shared + 2 * page).substr(0, 3), "rw-");

    // Ranges that are not whole pages of its memory change nothing.
    EXPECT_FALSE(process->ProtectPages(own + 1, page, Protection::Read));
    EXPECT_FALSE(process->ProtectPages(own, page + 1, Protection::Read));
    EXPECT_FALSE(process->ProtectPages(own, 0, Protection::Read));
    EXPECT_FALSE(process->ProtectPages(own + 3 * page, 2 * page, Protection::ReadWrite));   // past its end
    {
        ProcessScope scope(*process);
        EXPECT_EQ(ProbeStatus(own + 3 * page, 4, 1, false), STATUS_SUCCESS) << "a range check passes, the page is still out of reach";
        EXPECT_EQ(TouchStatus(own + 3 * page, 4, false), STATUS_ACCESS_VIOLATION);
    }
    // The allocation goes whole, its pieces too: the next one may take its place.
    process->Free(own);
    {
        ProcessScope scope(*process);
        EXPECT_EQ(TouchStatus(own + 2 * page, 4, false), STATUS_ACCESS_VIOLATION);
    }
}

TEST_F(ProcessTest, ProbingAboveApcLevelIsCaught)
{
    ViolationLog violations;
    auto process = CreateProcess();
    void* memory = process->Alloc(64);
    ProcessScope scope(*process);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(ProbeStatus(memory, 4, 1, false), STATUS_SUCCESS);
    KeLowerIrql(old);
    EXPECT_EQ(violations.Count(Violation::WrongIrql), 1u);
}

// What a library's exit hook does on the exiting thread: it still opens, sends and closes, and
// its process ends, although the thread's own objects are gone by then and the stand-in's
// objects made at first use were made after the hook was registered.
struct ExitHookWork {
    std::unique_ptr<kernel::testing::FunctionStack> stack;
    std::shared_ptr<Process> process;
    uint8_t* buffer = nullptr;
};
ExitHookWork* g_exitHookWork = nullptr;

void RequestsFromTheExitHook()
{
    alarm(30);   // a hang ends the child with a signal instead of the exit code
    ExitHookWork& work = *g_exitHookWork;
    {
        ProcessScope scope(*work.process);
        DeviceHandle handle = nullptr;
        if (OpenDevice(work.stack->Link(), &handle) != STATUS_SUCCESS) std::_Exit(3);
        constexpr ULONG kBufferedCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
        for (int i = 0; i < 3; ++i)
            if (DeviceIoControl(handle, kBufferedCode, work.buffer, 16, work.buffer + 16, 16, nullptr) != STATUS_SUCCESS)
                std::_Exit(4);
        if (CloseDevice(handle) != STATUS_SUCCESS) std::_Exit(5);
    }
    EndProcess(*work.process);
    std::fputs("exit hook done\n", stderr);
}

TEST(ProcessExitTest, KernelCallsFromAnExitHookOnTheExitingThreadComplete)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");   // a fresh process: nothing of the stand-in made yet
    EXPECT_EXIT(
        {
            std::atexit(RequestsFromTheExitHook);
            // The stand-in's first use, after the hook: what it makes now must outlive the hook.
            PDRIVER_OBJECT driver = LoadDriver(kernel::testing::RoutedDriverEntry, u"ExitHook");
            g_exitHookWork = new ExitHookWork;
            g_exitHookWork->stack = std::make_unique<kernel::testing::FunctionStack>(driver);
            g_exitHookWork->process = CreateProcess();
            g_exitHookWork->buffer = static_cast<uint8_t*>(g_exitHookWork->process->Alloc(64));
            ProcessScope scope(*g_exitHookWork->process);
            DeviceHandle handle = nullptr;
            if (OpenDevice(g_exitHookWork->stack->Link(), &handle) != STATUS_SUCCESS) std::_Exit(2);
            CloseDevice(handle);   // this thread's caches now hold a request, an IRP and pool blocks
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "exit hook done");
}

}  // namespace
