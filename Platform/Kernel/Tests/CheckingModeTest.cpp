// Checks of the checking mode that no single service area owns: the highest IRQL each service
// allows, spin locks taken in opposite orders, stalls past the watchdog, a system thread still
// running at its driver's unload, and active objects (set timers, queued DPCs, connected
// interrupts) left in memory or code that goes away with IoDeleteDevice or the driver's unload,
// or initialised again. Each faulty form has its correct twin, which must stay silent.
#include "IoTestSupport.h"

#include "Hardware/Clock.h"
#include "Hardware/Hardware.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

using namespace kernel;
using namespace kernel::testing;

namespace {

constexpr ULONG kCheckingVector = 0x61;
constexpr ULONG kCheckingTag = 0x6B68436B;   // "kChk"

// Runs f at the given IRQL (raised from PASSIVE_LEVEL and lowered again).
template <typename F>
void AtIrql(KIRQL irql, F f)
{
    KIRQL old;
    KeRaiseIrql(irql, &old);
    f();
    KeLowerIrql(old);
}

class CheckingModeTest : public IoTest {};

TEST_F(CheckingModeTest, ServicesRefuseIrqlsAboveTheirDocumentedMaximum)
{
    struct Case {
        const char* routine;
        KIRQL highest;
        std::function<void()> call;
    };
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\CheckingMode");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    RegistryCreateKey(u"\\Registry\\Machine\\System\\CheckingMode");
    // Set up at PASSIVE_LEVEL for the rows that release or use them.
    PdoDescription described;
    described.deviceDescription = u"RYN Test Board";
    PDEVICE_OBJECT pdo = CreatePdo(described);
    DEVICE_DESCRIPTION dma{};
    dma.Master = TRUE;
    dma.MaximumLength = 0x8000;
    ULONG mapRegisters = 0;
    PDMA_ADAPTER adapter = IoGetDmaAdapter(pdo, &dma, &mapRegisters);
    ASSERT_NE(adapter, nullptr);
    IO_REMOVE_LOCK removeLock;
    IoInitializeRemoveLock(&removeLock, 0, 0, 0);
    static char pool[64];
    const Case cases[] = {
        {"IoGetDmaAdapter and PutDmaAdapter", PASSIVE_LEVEL,
         [&] {
             ULONG granted = 0;
             if (PDMA_ADAPTER a = IoGetDmaAdapter(pdo, &dma, &granted)) a->DmaOperations->PutDmaAdapter(a);
         }},
        {"AllocateCommonBuffer and FreeCommonBuffer", PASSIVE_LEVEL,
         [&] {
             PHYSICAL_ADDRESS logical;
             if (PVOID b = adapter->DmaOperations->AllocateCommonBuffer(adapter, 0x100, &logical, FALSE))
                 adapter->DmaOperations->FreeCommonBuffer(adapter, 0x100, logical, b, FALSE);
         }},
        {"MmBuildMdlForNonPagedPool and IoFreeMdl", DISPATCH_LEVEL,
         [] {
             if (PMDL mdl = IoAllocateMdl(pool, sizeof pool, FALSE, FALSE, nullptr)) {
                 MmBuildMdlForNonPagedPool(mdl);
                 IoFreeMdl(mdl);
             }
         }},
        {"MmMapIoSpace and MmUnmapIoSpace", DISPATCH_LEVEL,
         [] {
             PHYSICAL_ADDRESS at;
             at.QuadPart = 0xFE000000;
             if (PVOID mapped = MmMapIoSpace(at, 0x100, MmNonCached)) MmUnmapIoSpace(mapped, 0x100);
         }},
        {"IoAcquireRemoveLock and IoReleaseRemoveLock", DISPATCH_LEVEL,
         [&] {
             if (NT_SUCCESS(IoAcquireRemoveLock(&removeLock, pool))) IoReleaseRemoveLock(&removeLock, pool);
         }},
        {"IoInitializeRemoveLock and IoReleaseRemoveLockAndWait", PASSIVE_LEVEL,
         [] {
             IO_REMOVE_LOCK own;
             IoInitializeRemoveLock(&own, 0, 0, 0);
             if (NT_SUCCESS(IoAcquireRemoveLock(&own, pool))) IoReleaseRemoveLockAndWait(&own, pool);
         }},
        {"KeInitializeTimer and KeCancelTimer", DISPATCH_LEVEL,
         [] {
             KTIMER timer;
             KeInitializeTimer(&timer);
             KeCancelTimer(&timer);
         }},
        {"KeResetEvent", DISPATCH_LEVEL,
         [] {
             KEVENT event;
             KeInitializeEvent(&event, NotificationEvent, TRUE);
             KeResetEvent(&event);
         }},
        {"ExAllocatePoolWithTag (non-paged)", DISPATCH_LEVEL,
         [] {
             if (PVOID p = ExAllocatePoolWithTag(NonPagedPool, 8, kCheckingTag)) ExFreePoolWithTag(p, kCheckingTag);
         }},
        {"ZwOpenKey", PASSIVE_LEVEL,
         [&] {
             HANDLE key = nullptr;
             if (NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) ZwClose(key);
         }},
        {"IoCreateDevice and IoDeleteDevice", PASSIVE_LEVEL,
         [&] {
             PDEVICE_OBJECT device = nullptr;
             if (NT_SUCCESS(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device)))
                 IoDeleteDevice(device);
         }},
        {"IoAllocateIrp and IoFreeIrp", DISPATCH_LEVEL,
         [] {
             if (PIRP irp = IoAllocateIrp(1, FALSE)) IoFreeIrp(irp);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routine);
        for (const KIRQL irql : {KIRQL(PASSIVE_LEVEL), KIRQL(APC_LEVEL), KIRQL(DISPATCH_LEVEL), KIRQL(PROFILE_LEVEL)}) {
            AtIrql(irql, c.call);
            EXPECT_EQ(violations.Count(Violation::WrongIrql) > 0, irql > c.highest)
                << "at IRQL " << int(irql) << ": " << violations.Messages();
            violations.Clear();
        }
    }
    adapter->DmaOperations->PutDmaAdapter(adapter);
    DeletePdo(pdo);
}

// Lock order, as a deadlock detector sees it: each pair of orders below meets one after the
// other, never at once, and is reported when the second closes a cycle. The runs go on a thread
// each, and all on one thread (which keeps what it found in order as long as the graph stays).
TEST_F(CheckingModeTest, SpinLocksTakenInOppositeOrdersAreReportedEvenWhenNeverAtOnce)
{
    KSPIN_LOCK a, b, c;
    const auto nested = [](const std::vector<PKSPIN_LOCK>& locks) {
        KIRQL old;
        KeAcquireSpinLock(locks[0], &old);
        for (size_t i = 1; i < locks.size(); ++i) KeAcquireSpinLockAtDpcLevel(locks[i]);
        for (size_t i = locks.size(); i-- > 1;) KeReleaseSpinLockFromDpcLevel(locks[i]);
        KeReleaseSpinLock(locks[0], old);
    };
    struct Case {
        const char* name;
        std::vector<std::vector<PKSPIN_LOCK>> runs;
        size_t reinitialiseBefore;   // the run before which `a` is initialised anew (0: none)
        size_t reports;
    };
    const Case cases[] = {
        {"the same order twice", {{&a, &b}, {&a, &b}}, 0, 0},
        {"opposite orders", {{&a, &b}, {&b, &a}}, 0, 1},
        {"a cycle through a third lock", {{&a, &b}, {&b, &c}, {&c, &a}}, 0, 1},
        {"three held at once, then the inner two swapped", {{&a, &b, &c}, {&c, &b}}, 0, 1},
        {"opposite orders of a lock initialised anew", {{&a, &b}, {&b, &a}}, 1, 0},
        {"a lock initialised anew, its order taken again, then the opposite", {{&b, &a}, {&b, &a}, {&a, &b}}, 1, 1},
        {"reported once however often", {{&a, &b}, {&b, &a}, {&b, &a}}, 0, 1},
    };
    for (const bool oneThread : {false, true}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (oneThread ? ", all on one thread" : ", a thread each"));
            for (PKSPIN_LOCK lock : {&a, &b, &c}) KeInitializeSpinLock(lock);
            const auto run = [&](size_t i) {
                if (k.reinitialiseBefore != 0 && i == k.reinitialiseBefore) KeInitializeSpinLock(&a);   // memory now holds another lock
                nested(k.runs[i]);
            };
            if (oneThread) {
                std::thread([&] {
                    for (size_t i = 0; i < k.runs.size(); ++i) run(i);
                }).join();
            } else {
                for (size_t i = 0; i < k.runs.size(); ++i) std::thread([&] { run(i); }).join();
            }
            EXPECT_EQ(violations.Count(Violation::LockOrder), k.reports) << violations.Messages();
            EXPECT_EQ(violations.Total(), k.reports) << violations.Messages();
            violations.Clear();
        }
    }
}

// The watchdog counts stalls on their own time (in virtual time too, where they take none) while
// a thread stays at DISPATCH_LEVEL or above without returning from its DPC or service routine.
TEST_F(CheckingModeTest, StallingForSecondsAtDispatchLevelTripsTheWatchdog)
{
    hw::Clock::UseVirtual();
    struct Case {
        const char* name;
        std::function<void()> run;
        size_t reports;
    };
    const auto stallSeconds = [](int seconds) {
        for (int i = 0; i < seconds; ++i) KeStallExecutionProcessor(1'000'000);
    };
    KDPC dpc;
    const auto inDpc = [&](int seconds) {
        static int s_seconds;
        s_seconds = seconds;
        KeInitializeDpc(&dpc, [](PKDPC, PVOID, PVOID, PVOID) {
            for (int i = 0; i < s_seconds; ++i) KeStallExecutionProcessor(1'000'000);
        }, nullptr);
        KeInsertQueueDpc(&dpc, nullptr, nullptr);
        ASSERT_TRUE(SettleInterruptsAndDpcs());
    };
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    const Case cases[] = {
        {"six seconds at passive level", [&] { stallSeconds(6); }, 0},
        {"six seconds at dispatch level in one go", [&] { AtIrql(DISPATCH_LEVEL, [&] { stallSeconds(6); }); }, 1},
        {"six seconds under a spin lock", [&] { KIRQL old; KeAcquireSpinLock(&lock, &old); stallSeconds(6);
             KeReleaseSpinLock(&lock, old); }, 1},
        {"six one-second stretches at dispatch level", [&] { for (int i = 0; i < 6; ++i) AtIrql(DISPATCH_LEVEL, [&] { stallSeconds(1); }); }, 0},
        {"a DPC stalling six seconds", [&] { inDpc(6); }, 1},
        {"a DPC stalling one second", [&] { inDpc(1); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        EXPECT_EQ(violations.Count(Violation::Watchdog), c.reports) << violations.Messages();
        EXPECT_EQ(violations.Total(), c.reports) << violations.Messages();
        violations.Clear();
    }
    hw::Clock::UseReal();
}

// A driver's system thread must have ended when its driver unloads; one that ended first is fine.
TEST_F(CheckingModeTest, ASystemThreadStillRunningAtItsDriversUnloadIsReported)
{
    for (const bool endedFirst : {true, false}) {
        SCOPED_TRACE(endedFirst ? "ended first" : "still running");
        struct Stop {
            KEVENT go, done;
        } stop;
        KeInitializeEvent(&stop.go, NotificationEvent, FALSE);
        KeInitializeEvent(&stop.done, NotificationEvent, FALSE);
        PDRIVER_OBJECT unloading = LoadDriver(RoutedDriverEntry, u"Unloading");
        HANDLE thread = nullptr;
        ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                       [](PVOID context) {
                                           auto* s = static_cast<Stop*>(context);
                                           KeWaitForSingleObject(&s->go, Executive, KernelMode, FALSE, nullptr);
                                           KeSetEvent(&s->done, IO_NO_INCREMENT, FALSE);
                                           PsTerminateSystemThread(STATUS_SUCCESS);
                                       },
                                       &stop),
                  STATUS_SUCCESS);
        ZwClose(thread);
        if (endedFirst) {
            KeSetEvent(&stop.go, IO_NO_INCREMENT, FALSE);
            KeWaitForSingleObject(&stop.done, Executive, KernelMode, FALSE, nullptr);   // as the driver's unload waits
        }
        UnloadDriver(unloading);
        EXPECT_EQ(violations.Count(Violation::ThreadAfterUnload), endedFirst ? 0u : 1u) << violations.Messages();
        violations.Clear();
        KeSetEvent(&stop.go, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&stop.done, Executive, KernelMode, FALSE, nullptr);
        internal::ResetExecution();   // the thread's end, before its events go
    }
}

// What a small driver keeps in its device extension.
struct CheckingExtension {
    KTIMER timer;
    KDPC dpc;
    KSPIN_LOCK interruptLock;
    PKINTERRUPT interrupt;
};

VOID NoDpc(PKDPC, PVOID, PVOID, PVOID) {}
BOOLEAN NoIsr(PKINTERRUPT, PVOID) { return FALSE; }

// A DPC that keeps the DPC queue busy until opened, so that DPCs queued behind it stay queued.
struct DpcGate {
    KDPC dpc;
    std::atomic<bool> running{false}, open{false};

    static VOID Routine(PKDPC, PVOID context, PVOID, PVOID)
    {
        auto* gate = static_cast<DpcGate*>(context);
        gate->running = true;
        while (!gate->open) std::this_thread::yield();
    }
    void Close()
    {
        KeInitializeDpc(&dpc, Routine, this);
        KeInsertQueueDpc(&dpc, nullptr, nullptr);
        while (!running) std::this_thread::yield();
    }
    void Open()
    {
        open = true;
        KeFlushQueuedDpcs();
    }
};

class ActiveObjectsTest : public IoTest {
protected:
    void SetUp() override
    {
        IoTest::SetUp();
        SetDpcThreads(1);   // the gate holds the one DPC thread
        BindInterruptVector(kCheckingVector, &line_);
    }
    void TearDown() override
    {
        UnbindInterruptVector(kCheckingVector);
        IoTest::TearDown();
    }

    enum Active { kTimer = 1, kDpc = 2, kInterrupt = 4 };

    // Starts the objects in `active` that the extension holds, as a driver that forgets to
    // stop them would leave them.
    static void Start(CheckingExtension& ext, int active)
    {
        KeInitializeDpc(&ext.dpc, NoDpc, nullptr);
        KeInitializeTimer(&ext.timer);
        KeInitializeSpinLock(&ext.interruptLock);
        if (active & kTimer) {
            LARGE_INTEGER due;
            due.QuadPart = -10'000'000LL * 3600;   // an hour away
            KeSetTimer(&ext.timer, due, &ext.dpc);
        }
        if (active & kDpc) KeInsertQueueDpc(&ext.dpc, nullptr, nullptr);   // behind a closed gate
        if (active & kInterrupt) {
            ASSERT_EQ(IoConnectInterrupt(&ext.interrupt, NoIsr, &ext, &ext.interruptLock, kCheckingVector, 5, 6, Latched,
                                         FALSE, 1, FALSE),
                      STATUS_SUCCESS);
        }
    }

    hw::InterruptLine line_;
};

TEST_F(ActiveObjectsTest, DeletingADeviceWhoseExtensionHoldsAnInterruptIsCaught)
{
    for (const bool disconnected : {false, true}) {
        SCOPED_TRACE(disconnected ? "disconnected first" : "still connected");
        PDEVICE_OBJECT device = nullptr;
        ASSERT_EQ(IoCreateDevice(driver, sizeof(CheckingExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
                  STATUS_SUCCESS);
        auto& ext = *static_cast<CheckingExtension*>(device->DeviceExtension);
        Start(ext, kInterrupt);
        PKINTERRUPT interrupt = ext.interrupt;
        if (disconnected) IoDisconnectInterrupt(interrupt);
        IoDeleteDevice(device);
        EXPECT_EQ(violations.Count(Violation::ActiveObjectFreed), disconnected ? 0u : 1u) << violations.Messages();
        violations.Clear();
        line_.Pulse();   // delivered to nobody: the routine's memory is gone
        if (!disconnected) IoDisconnectInterrupt(interrupt);   // the object itself stays valid
    }
}

// A set timer or a queued DPC initialised again is reported and taken out first, so nothing
// fires with the old settings; initialising one that is idle again is fine.
TEST_F(ActiveObjectsTest, InitialisingASetTimerOrAQueuedDpcAgainIsCaught)
{
    for (const int active : {0, int(kTimer), int(kDpc)}) {
        SCOPED_TRACE(active == kTimer ? "set timer" : active == kDpc ? "queued DPC" : "idle");
        CheckingExtension ext;
        std::memset(static_cast<void*>(&ext), 0xC5, sizeof ext);   // fresh memory holds anything
        DpcGate gate;
        gate.Close();
        Start(ext, active);
        KeInitializeTimer(&ext.timer);
        KeInitializeDpc(&ext.dpc, NoDpc, nullptr);
        EXPECT_EQ(violations.Count(Violation::ActiveObjectReinitialized), active ? 1u : 0u) << violations.Messages();
        EXPECT_EQ(violations.Total(), active ? 1u : 0u) << violations.Messages();
        violations.Clear();
        EXPECT_FALSE(KeCancelTimer(&ext.timer)) << "no longer set";
        EXPECT_FALSE(KeRemoveQueueDpc(&ext.dpc)) << "no longer queued";
        gate.Open();
    }
}

TEST_F(ActiveObjectsTest, UnloadingADriverWhoseRoutinesAreStillArmedIsCaught)
{
    struct Case {
        const char* name;
        int active;
    };
    for (const Case& c : {Case{"nothing armed", 0}, Case{"a set timer", kTimer}, Case{"a queued DPC", kDpc},
                          Case{"a connected interrupt", kInterrupt}}) {
        SCOPED_TRACE(c.name);
        // Its memory outlives the unload here, so only the routines' code is what goes.
        auto ext = std::make_unique<CheckingExtension>();
        PDRIVER_OBJECT unloading = LoadDriver(RoutedDriverEntry, u"Unloading");
        ASSERT_NE(unloading, nullptr);
        DpcGate gate;
        gate.Close();
        Start(*ext, c.active);
        UnloadDriver(unloading);
        gate.Open();
        EXPECT_EQ(violations.Count(Violation::ActiveObjectFreed), c.active ? 1u : 0u) << violations.Messages();
        violations.Clear();
        EXPECT_FALSE(KeCancelTimer(&ext->timer)) << "cancelled at the unload";
        if (c.active & kInterrupt) IoDisconnectInterrupt(ext->interrupt);
    }
}

}  // namespace
