// Checks of the checking mode that no single service area owns: the highest IRQL each service
// allows, and active objects (set timers, queued DPCs, connected interrupts) left in memory or
// code that goes away with IoDeleteDevice or the driver's unload. Each faulty form has its
// correct twin, which must stay silent.
#include "IoTestSupport.h"

#include "Hardware/Hardware.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <string>

using namespace kernel;
using namespace kernel::testing;

namespace {

constexpr ULONG kVector = 0x61;
constexpr ULONG kTag = 0x6B68436B;   // "kChk"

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
    const Case cases[] = {
        {"ExAllocatePoolWithTag (paged)", APC_LEVEL,
         [] {
             if (PVOID p = ExAllocatePoolWithTag(PagedPool, 8, kTag)) ExFreePoolWithTag(p, kTag);
         }},
        {"ExAllocatePoolWithTag (non-paged)", DISPATCH_LEVEL,
         [] {
             if (PVOID p = ExAllocatePoolWithTag(NonPagedPool, 8, kTag)) ExFreePoolWithTag(p, kTag);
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
}

// What a small driver keeps in its device extension.
struct Extension {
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
        BindInterruptVector(kVector, &line_);
    }
    void TearDown() override
    {
        UnbindInterruptVector(kVector);
        IoTest::TearDown();
    }

    enum Active { kTimer = 1, kDpc = 2, kInterrupt = 4 };

    // Starts the objects in `active` that the extension holds, as a driver that forgets to
    // stop them would leave them.
    static void Start(Extension& ext, int active)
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
            ASSERT_EQ(IoConnectInterrupt(&ext.interrupt, NoIsr, &ext, &ext.interruptLock, kVector, 5, 6, Latched,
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
        ASSERT_EQ(IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
                  STATUS_SUCCESS);
        auto& ext = *static_cast<Extension*>(device->DeviceExtension);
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
        auto ext = std::make_unique<Extension>();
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
