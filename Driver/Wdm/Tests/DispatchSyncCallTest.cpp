// The synchronised-call convention of the handlers, and the shared synchronised call and
// completion that both drivers compile.
#include "DispatchHarness.h"

#include "SyncCall.h"

#include "Hardware/Hardware.h"

namespace {

using namespace dispatch_test;

// Routine's last run as it saw it, kept in a global because the routine receives nothing but its
// context pointer.
struct Seen {
    KIRQL irql = 0;
    PVOID args[DEV_SYNC_ARGS] = {};
    int calls = 0;
};
Seen g_seen;
BOOLEAN g_answer = TRUE;

// The context must be the device extension, with slots 0 and 1 pointing at ULONGs: slot 0 doubled
// goes to slot 1, so 21 gives 42. Whoever calls it fills both slots first.
BOOLEAN Routine(PVOID context)
{
    auto* ext = static_cast<PDEVICE_EXTENSION>(context);
    ++g_seen.calls;
    g_seen.irql = KeGetCurrentIrql();
    for (ULONG i = 0; i < DEV_SYNC_ARGS; ++i) g_seen.args[i] = ext->syncArg[i];
    // The routine's arguments are places in the handler's frame: write a result through one.
    *static_cast<ULONG*>(ext->syncArg[1]) = *static_cast<ULONG*>(ext->syncArg[0]) * 2;
    return g_answer;
}

class SynchronisedCall : public HostedDemo {
protected:
    void SetUp() override
    {
        HostedDemo::SetUp();
        g_seen = {};
        g_answer = TRUE;
        // With null slots the later check that slots 2 and up are null would pass even if the call
        // cleared nothing.
        for (PVOID& slot : ext_->syncArg) slot = &g_seen;   // stale pointers from an earlier handler
    }
};

TEST_F(SynchronisedCall, DemoDeviceRunsTheRoutineDirectlyUnderTheDeviceLock)
{
    ASSERT_EQ(ext_->interruptObject, nullptr) << "the demo device has no interrupt";
    ULONG argument = 21, result = 0;
    EXPECT_EQ(DevRunSynchronized(ext_, Routine, &argument, &result), TRUE);
    EXPECT_EQ(g_seen.calls, 1);
    // DISPATCH_LEVEL is the level a held spin lock gives; the return to PASSIVE_LEVEL below shows
    // the lock was released.
    EXPECT_EQ(g_seen.irql, DISPATCH_LEVEL);
    EXPECT_EQ(g_seen.args[0], &argument);
    EXPECT_EQ(g_seen.args[1], &result);
    for (ULONG i = 2; i < DEV_SYNC_ARGS; ++i) EXPECT_EQ(g_seen.args[i], nullptr) << "slot " << i;
    EXPECT_EQ(result, 42u);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// Here the routine's FALSE comes back, whereas DevSyncCall without an interrupt turns it into
// TRUE.
TEST_F(SynchronisedCall, FailedRoutineIsReportedAlsoWithoutAnInterrupt)
{
    g_answer = FALSE;
    ULONG argument = 1, result = 0;
    EXPECT_EQ(DevRunSynchronized(ext_, Routine, &argument, &result), FALSE);
}

// A device with a connected interrupt: the routine runs inside KeSynchronizeExecution, at the
// interrupt's synchronize level, and its own answer comes back.
class SynchronisedCallWithInterrupt : public SynchronisedCall {
protected:
    static constexpr ULONG kVector = 0x5A;
    // The two levels differ so that the test can tell the synchronize level from the interrupt's
    // own.
    static constexpr KIRQL kIrql = 5, kSyncIrql = 6;

    void SetUp() override
    {
        SynchronisedCall::SetUp();
        kernel::BindInterruptVector(kVector, &line_);
        KeInitializeSpinLock(&interruptLock_);
        // The service routine claims no interrupt; the tests need just a connected interrupt
        // object to synchronise with.
        ASSERT_EQ(IoConnectInterrupt(&interrupt_, [](PKINTERRUPT, PVOID) -> BOOLEAN { return FALSE; }, nullptr,
                                     &interruptLock_, kVector, kIrql, kSyncIrql, Latched, FALSE, 1, FALSE),
                  STATUS_SUCCESS);
        saved_ = ext_->interruptObject;
        ext_->interruptObject = interrupt_;
    }
    void TearDown() override
    {
        // The extension gets its old pointer back before the base TearDown shuts the host down, so
        // the driver does not go down holding a disconnected interrupt.
        ext_->interruptObject = saved_;
        // Null when connecting failed: gtest still runs TearDown after a fatal failure in SetUp.
        if (interrupt_) IoDisconnectInterrupt(interrupt_);
        kernel::UnbindInterruptVector(kVector);
        SynchronisedCall::TearDown();
    }

    hw::InterruptLine line_;
    KSPIN_LOCK interruptLock_;
    PKINTERRUPT interrupt_ = nullptr;
    PKINTERRUPT saved_ = nullptr;
};

TEST_F(SynchronisedCallWithInterrupt, RoutineRunsAtTheInterruptsSynchronizeLevel)
{
    for (const BOOLEAN answer : {TRUE, FALSE}) {
        g_answer = answer;
        ULONG argument = 5, result = 0;
        EXPECT_EQ(DevRunSynchronized(ext_, Routine, &argument, &result), answer);
        EXPECT_EQ(g_seen.irql, kSyncIrql);
        EXPECT_EQ(result, 10u);
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

        // DevSyncCall takes no argument pointers, so the slots that DevRunSynchronized fills
        // itself are set by hand.
        ext_->syncArg[0] = &argument;
        ext_->syncArg[1] = &result;
        EXPECT_EQ(DevSyncCall(1, interrupt_, Routine, ext_), answer) << "connected: the routine's own answer";
        EXPECT_EQ(g_seen.irql, kSyncIrql);
    }
}

TEST_F(SynchronisedCall, SharedCallWithoutInterruptAlwaysSucceeds)
{
    // The second driver's convention: the routine stores its own status, the result is TRUE.
    g_answer = FALSE;
    ULONG argument = 3, result = 0;
    ext_->syncArg[0] = &argument;
    ext_->syncArg[1] = &result;
    EXPECT_EQ(DevSyncCall(0, nullptr, Routine, ext_), TRUE);
    EXPECT_EQ(result, 6u);
    // The shared call raises no level of its own on this path.
    EXPECT_EQ(g_seen.irql, PASSIVE_LEVEL);
}

}  // namespace
