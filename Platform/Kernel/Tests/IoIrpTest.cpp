// IRPs between drivers: the completion walk, pending marks, cancellation, device stacks and
// the checks the checking mode makes around them.
#include "IoTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace kernel;
using namespace kernel::testing;

namespace {

// A completion routine whose body a test writes; the object is its context.
struct Routine {
    // The returned status steers the completion walk: STATUS_MORE_PROCESSING_REQUIRED stops it and
    // leaves the IRP with whoever set the routine, while other values let it go on up.
    std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)> body;

    // IoSetCompletionRoutine takes a plain function pointer, so the object travels as the context
    // and is cast back here. The Routine must therefore stay alive and in place until the IRP has
    // completed.
    static NTSTATUS Call(PDEVICE_OBJECT device, PIRP irp, PVOID context)
    {
        return static_cast<Routine*>(context)->body(device, irp);
    }
    // The routine goes into the next stack location. Call this after
    // IoCopyCurrentIrpStackLocationToNext, which clears the next location's control flags, and
    // before IoCallDriver, which moves on to that location.
    void SetOn(PIRP irp, bool onSuccess = true, bool onError = true, bool onCancel = true)
    {
        IoSetCompletionRoutine(irp, Call, this, onSuccess, onError, onCancel);
    }
};

// An IRP of our own for a device, as a driver builds one.
PIRP OwnIrp(PDEVICE_OBJECT target, UCHAR major = IRP_MJ_INTERNAL_DEVICE_CONTROL)
{
    // StackSize gives one location per device from the target down. The owner gets none of its
    // own, so the major function is written to the next location, which becomes the target's
    // current one in IoCallDriver.
    PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = major;
    return irp;
}

class IoIrpTest : public IoTest {
protected:
    // The owner's completion routine: counts completions, keeps the final status and hands the
    // IRP back (the test frees it).
    void WatchCompletion(PIRP irp)
    {
        // Stopping the walk here keeps the IRP valid after completion, so tests can still inspect
        // it, try to cancel it and free it exactly once.
        owner.body = [this](PDEVICE_OBJECT, PIRP done) {
            completions++;
            finalStatus = done->IoStatus.Status;
            // The walk sets PendingReturned from the pending mark of the location it has just
            // left, so this records what the topmost driver's location carried.
            pendingReturned = done->PendingReturned;
            return STATUS_MORE_PROCESSING_REQUIRED;
        };
        owner.SetOn(irp);
    }

    Routine owner;
    // Atomic because some tests complete the IRP on another thread. The two plain fields below are
    // read only after that thread has been joined. Tests that send several IRPs reset the count
    // between rounds.
    std::atomic<int> completions{0};
    NTSTATUS finalStatus = STATUS_PENDING;
    bool pendingReturned = false;
};

TEST_F(IoIrpTest, WalkStopsAtMoreProcessingRequiredAndResumesWhenTheOwnerCompletesAgain)
{
    std::vector<std::string> order;
    PDEVICE_OBJECT lower = NewDevice([&](PDEVICE_OBJECT, PIRP irp) {
        order.push_back("lower completes");
        return CompleteWith(irp, STATUS_SUCCESS, 7);
    });
    // Created without a handler because both the routine and the handler below refer to upper
    // itself. The handler is routed to it afterwards.
    PDEVICE_OBJECT upper = NewDevice();
    ASSERT_EQ(IoAttachDeviceToDeviceStack(upper, lower), lower);

    Routine upperRoutine{[&](PDEVICE_OBJECT device, PIRP) {
        order.push_back("upper routine");
        EXPECT_EQ(device, upper);   // the routine runs for the driver that set it
        return STATUS_MORE_PROCESSING_REQUIRED;
    }};
    Routes::Instance().Set(upper, [&](PDEVICE_OBJECT, PIRP irp) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        upperRoutine.SetOn(irp);
        // The lower driver completes inside this call, so upper's routine has already run and
        // stopped the walk when it returns. That is why upper may touch the IRP again without
        // waiting.
        IoCallDriver(lower, irp);
        order.push_back("upper has the IRP back");
        EXPECT_EQ(irp->IoStatus.Information, 7u);
        // Changing 7 to 9 between the two completions shows that the owner sees the values of the
        // second one.
        irp->IoStatus.Information = 9;
        // The walk resumes above upper's location, so upper's routine does not run again and the
        // owner's runs next. The owner frees the IRP there, so nothing after this line may use it.
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    });
    Routine ownerRoutine{[&](PDEVICE_OBJECT device, PIRP irp) {
        order.push_back("owner routine");
        EXPECT_EQ(device, nullptr);   // above the last location there is no device
        EXPECT_EQ(irp->IoStatus.Information, 9u);
        // Having freed the IRP, the routine must return STATUS_MORE_PROCESSING_REQUIRED, or the
        // walk would go on using freed memory.
        IoFreeIrp(irp);   // freeing inside the routine is allowed
        return STATUS_MORE_PROCESSING_REQUIRED;
    }};
    PIRP irp = OwnIrp(upper);
    ownerRoutine.SetOn(irp);

    EXPECT_EQ(IoCallDriver(upper, irp), STATUS_SUCCESS);
    EXPECT_EQ(order, (std::vector<std::string>{"lower completes", "upper routine", "upper has the IRP back",
                                               "owner routine"}));
}

TEST_F(IoIrpTest, InvokeFlagsChooseWhetherTheRoutineRuns)
{
    // The cancel condition looks at the IRP's Cancel flag and not at the status. In the sixth row
    // the status is STATUS_SUCCESS and onSuccess is false, yet the routine runs because Cancel is
    // set and onCancel is true. In the last row the same flags with Cancel clear do not run it.
    struct Case {
        NTSTATUS status;
        bool cancelled;
        bool onSuccess, onError, onCancel;
        bool runs;
    };
    const Case cases[] = {
        {STATUS_SUCCESS, false, true, false, false, true},
        {STATUS_SUCCESS, false, false, true, true, false},
        {STATUS_UNSUCCESSFUL, false, false, true, false, true},
        {STATUS_UNSUCCESSFUL, false, true, false, false, false},
        {STATUS_CANCELLED, true, false, false, true, true},
        {STATUS_SUCCESS, true, false, false, true, true},   // cancelled, yet the driver finished it
        {STATUS_SUCCESS, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        PDEVICE_OBJECT device = NewDevice([&](PDEVICE_OBJECT, PIRP irp) {
            // The flag is written directly instead of through IoCancelIrp, so each row can pair it
            // freely with a status.
            irp->Cancel = c.cancelled;
            return CompleteWith(irp, c.status);
        });
        bool ran = false;
        Routine routine{[&](PDEVICE_OBJECT, PIRP) {
            ran = true;
            return STATUS_MORE_PROCESSING_REQUIRED;
        }};
        PIRP irp = OwnIrp(device);
        routine.SetOn(irp, c.onSuccess, c.onError, c.onCancel);
        IoCallDriver(device, irp);
        EXPECT_EQ(ran, c.runs) << "status " << std::hex << c.status << " cancelled " << c.cancelled;
        IoFreeIrp(irp);
        IoDeleteDevice(device);
    }
}

TEST_F(IoIrpTest, PendingMarkIsCarriedUpThroughLocationsWithoutRoutine)
{
    for (const bool pends : {true, false}) {
        PIRP held = nullptr;
        PDEVICE_OBJECT lower = NewDevice([&](PDEVICE_OBJECT, PIRP irp) {
            if (!pends) return CompleteWith(irp, STATUS_SUCCESS);
            IoMarkIrpPending(irp);
            held = irp;
            return STATUS_PENDING;
        });
        // Upper passes on STATUS_PENDING without marking the IRP itself, and it has no routine
        // that could repeat the mark on the way up. The walk has to copy the mark into upper's
        // location.
        PDEVICE_OBJECT upper = NewDevice([&](PDEVICE_OBJECT, PIRP irp) {
            IoCopyCurrentIrpStackLocationToNext(irp);   // no completion routine of its own
            return IoCallDriver(lower, irp);
        });
        IoAttachDeviceToDeviceStack(upper, lower);
        PIRP irp = OwnIrp(upper);
        WatchCompletion(irp);

        const NTSTATUS returned = IoCallDriver(upper, irp);
        if (pends) {
            EXPECT_EQ(returned, STATUS_PENDING);
            EXPECT_EQ(completions, 0);
            // Completing on another thread imitates a late completion, and joining at once makes
            // the checks below independent of timing. When pends is false, the IRP has already
            // completed inside IoCallDriver.
            std::thread([&] { CompleteWith(held, STATUS_SUCCESS); }).join();
        }
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(pendingReturned, pends) << "upper's location must carry the lower driver's mark";
        IoFreeIrp(irp);
        IoDeleteDevice(upper);
        IoDeleteDevice(lower);
        completions = 0;
    }
}

TEST_F(IoIrpTest, PendingStatusAndPendingMarkMustAgree)
{
    struct Case {
        const char* name;
        bool mark;
        bool completeFirst;   // completed inside the dispatch, before it returns
        NTSTATUS returned;
        size_t expected;      // violations of `violation`
        // Rows that expect 0 still name a kind to count. The check on Total then shows that no
        // other kind was reported either.
        Violation violation;
    };
    const Case cases[] = {
        {"STATUS_PENDING without the mark", false, false, STATUS_PENDING, 1, Violation::PendingWithoutMark},
        {"the mark, then a final status before completing", true, false, STATUS_SUCCESS, 1,
         Violation::MarkWithoutPending},
        {"the mark, completed, then a final status", true, true, STATUS_SUCCESS, 1, Violation::MarkWithoutPending},
        {"the mark, completed, then STATUS_PENDING", true, true, STATUS_PENDING, 0, Violation::MarkWithoutPending},
        {"no mark, completed, then its status", false, true, STATUS_SUCCESS, 0, Violation::MarkWithoutPending},
    };
    for (const Case& c : cases) {
        PIRP held = nullptr;
        PDEVICE_OBJECT device = NewDevice([&](PDEVICE_OBJECT, PIRP irp) {
            if (c.mark) IoMarkIrpPending(irp);
            // When the IRP completes here, held stays null, so the code after IoCallDriver does
            // not complete it a second time. In the fourth row the IRP is already complete when
            // STATUS_PENDING is returned, which is allowed because mark and status agree.
            if (c.completeFirst) CompleteWith(irp, STATUS_SUCCESS);
            else held = irp;
            return c.returned;
        });
        PIRP irp = OwnIrp(device);
        WatchCompletion(irp);
        IoCallDriver(device, irp);
        if (held) CompleteWith(held, STATUS_SUCCESS);
        EXPECT_EQ(violations.Count(c.violation), c.expected) << c.name;
        EXPECT_EQ(violations.Total(), c.expected) << violations.Messages();
        // Without this, the next row's counts would include this row's violations.
        violations.Clear();
        IoFreeIrp(irp);
        IoDeleteDevice(device);
    }
}

TEST_F(IoIrpTest, CompletingTwiceIsCaught)
{
    PDEVICE_OBJECT device = NewDevice([](PDEVICE_OBJECT, PIRP irp) {
        CompleteWith(irp, STATUS_SUCCESS);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    });
    PIRP irp = OwnIrp(device);
    IoCallDriver(device, irp);
    EXPECT_EQ(violations.Count(Violation::IrpCompletedTwice), 1u);
    violations.Clear();
    IoFreeIrp(irp);
}

// Completing a request from inside its own completion routine completes it twice; sending it
// down again from there (and stopping the walk) is the correct form.
TEST_F(IoIrpTest, CompletingFromInsideItsOwnCompletionRoutineIsCaught)
{
    for (const bool sendAgain : {false, true}) {
        SCOPED_TRACE(sendAgain ? "sent down again" : "completed again");
        int lowerCalls = 0;
        PDEVICE_OBJECT lower = NewDevice([&](PDEVICE_OBJECT, PIRP irp) {
            ++lowerCalls;
            return CompleteWith(irp, STATUS_SUCCESS);
        });
        PDEVICE_OBJECT upper = NewDevice();
        IoAttachDeviceToDeviceStack(upper, lower);
        Routine routine{[&](PDEVICE_OBJECT, PIRP irp) {
            // Traced for sendAgain: the first pass has lowerCalls 1 and sends the IRP down. Lower
            // then makes it 2, and the nested run of this routine returns STATUS_SUCCESS, which
            // carries the walk up to the owner.
            if (lowerCalls > 1) return STATUS_SUCCESS;   // the second pass ends the walk
            if (!sendAgain) {
                // The nested completion is reported and does not run the owner's routine.
                // Returning STATUS_SUCCESS lets the outer walk go on, so the owner still sees one
                // completion.
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                return STATUS_SUCCESS;
            }
            // Inside the routine upper's location is current again, so the next location can be
            // filled for another trip. The copy does not keep the completion routine, hence it is
            // set anew.
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, Routine::Call, &routine, TRUE, TRUE, TRUE);
            IoCallDriver(lower, irp);
            // The nested walk has already reached the owner by now. Letting the outer walk
            // continue would run the owner's routine a second time.
            return STATUS_MORE_PROCESSING_REQUIRED;
        }};
        Routes::Instance().Set(upper, [&](PDEVICE_OBJECT, PIRP irp) {
            IoCopyCurrentIrpStackLocationToNext(irp);
            routine.SetOn(irp);
            return IoCallDriver(lower, irp);
        });
        PIRP irp = OwnIrp(upper);
        WatchCompletion(irp);
        IoCallDriver(upper, irp);
        EXPECT_EQ(violations.Count(Violation::IrpCompletedTwice), sendAgain ? 0u : 1u) << violations.Messages();
        EXPECT_EQ(completions.load(), 1);
        EXPECT_EQ(lowerCalls, sendAgain ? 2 : 1);
        violations.Clear();
        completions = 0;
        IoFreeIrp(irp);
        IoDetachDevice(lower);
        IoDeleteDevice(upper);
        IoDeleteDevice(lower);
    }
}

// A driver's own IRP that a lower driver still holds pending is not freed; once it completed
// back to its owner it is.
TEST_F(IoIrpTest, FreeingAnIrpALowerDriverHoldsIsRefused)
{
    PIRP held = nullptr;
    PDEVICE_OBJECT device = NewDevice([&](PDEVICE_OBJECT, PIRP irp) {
        IoMarkIrpPending(irp);
        held = irp;
        return STATUS_PENDING;
    });
    PIRP irp = OwnIrp(device);
    WatchCompletion(irp);
    EXPECT_EQ(IoCallDriver(device, irp), STATUS_PENDING);
    // The refusal must leave the IRP untouched, because the driver still holds the pointer and
    // completes it below.
    IoFreeIrp(irp);
    EXPECT_EQ(violations.Count(Violation::IrpMisuse), 1u) << violations.Messages();
    violations.Clear();
    CompleteWith(held, STATUS_SUCCESS);   // the IRP is still there to complete
    EXPECT_EQ(completions.load(), 1);
    IoFreeIrp(irp);
    EXPECT_EQ(violations.Total(), 0u) << violations.Messages();
}

// A request a lower driver holds with a cancel routine.
class IoCancelTest : public IoIrpTest {
protected:
    // Only prepares the device and the IRP. A test sets routine or withRoutine first and then
    // calls IoCallDriver, since the dispatch reads both at that moment.
    void SetUp() override
    {
        IoIrpTest::SetUp();
        device = NewDevice([this](PDEVICE_OBJECT, PIRP request) {
            IoMarkIrpPending(request);
            held = request;
            if (withRoutine) IoSetCancelRoutine(request, routine);
            return STATUS_PENDING;
        });
        irp = OwnIrp(device);
        // A cancel routine gets no context argument, so the fixture is stored in the IRP, where Of
        // finds it.
        irp->Tail.Overlay.DriverContext[0] = this;
        WatchCompletion(irp);
    }
    void TearDown() override
    {
        // The test must have completed the request by now, as an IRP that a driver still holds is
        // not freed.
        IoFreeIrp(irp);
        IoIrpTest::TearDown();
    }
    static IoCancelTest& Of(PIRP irp) { return *static_cast<IoCancelTest*>(irp->Tail.Overlay.DriverContext[0]); }

public:
    // Public because cancel routines reach these through the IoCancelTest reference from Of, and a
    // derived test class may not use protected members through a base reference.
    PDEVICE_OBJECT device = nullptr;
    PIRP irp = nullptr;
    PIRP held = nullptr;
    bool withRoutine = true;
    PDRIVER_CANCEL routine = nullptr;
};

TEST_F(IoCancelTest, RoutineRunsWithTheCancelLockHeldAndTheRequestCompletesOnce)
{
    routine = [](PDEVICE_OBJECT cancelled, PIRP request) {
        IoCancelTest& t = Of(request);
        EXPECT_EQ(cancelled, t.device);
        EXPECT_TRUE(request->Cancel);
        EXPECT_EQ(IoSetCancelRoutine(request, nullptr), nullptr);   // already taken out
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        // Another thread asking for the cancel lock waits until the routine releases it.
        std::atomic<bool> acquired{false};
        std::thread other([&] {
            KIRQL irql;
            IoAcquireCancelSpinLock(&irql);
            acquired = true;
            IoReleaseCancelSpinLock(irql);
        });
        // Gives the other thread time to ask for the lock. If it starts late, acquired is still
        // false, so a slow machine cannot make the check fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(acquired);
        // CancelIrql holds the level from before the cancel lock was taken, so this release also
        // returns the thread to PASSIVE_LEVEL. It has to come before the join, or both threads
        // would wait forever.
        IoReleaseCancelSpinLock(request->CancelIrql);
        other.join();
        EXPECT_TRUE(acquired);
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        CompleteWith(request, STATUS_CANCELLED);
    };
    EXPECT_EQ(IoCallDriver(device, irp), STATUS_PENDING);
    EXPECT_TRUE(IoCancelIrp(irp));
    // The request has completed, but the IRP is still valid because the owner's routine kept it.
    // Its cancel routine slot is empty, so the result is FALSE.
    EXPECT_FALSE(IoCancelIrp(irp));   // nothing left to cancel
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(finalStatus, STATUS_CANCELLED);
}

TEST_F(IoCancelTest, CancelBeforeTheRoutineIsSetLeavesTheFlagForTheDriver)
{
    withRoutine = false;
    IoCallDriver(device, irp);
    EXPECT_FALSE(IoCancelIrp(irp));
    EXPECT_TRUE(irp->Cancel);
    EXPECT_EQ(completions, 0);
    // The driver sets its routine later and finds the request already cancelled.
    IoSetCancelRoutine(held, [](PDEVICE_OBJECT, PIRP) {});
    // Both checks matter. Cancel tells that a cancel has arrived, and a non-null result from
    // IoSetCancelRoutine tells that no canceller has taken the routine, so the driver is the one
    // to complete. Here the empty routine never runs.
    if (held->Cancel && IoSetCancelRoutine(held, nullptr)) CompleteWith(held, STATUS_CANCELLED);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(finalStatus, STATUS_CANCELLED);
}

TEST_F(IoCancelTest, RoutineKeepingTheCancelLockIsCaughtAndTheLockFreed)
{
    routine = [](PDEVICE_OBJECT, PIRP) {};
    IoCallDriver(device, irp);
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(violations.Count(Violation::CancelSpinLockNotReleased), 1u);
    violations.Clear();
    // If the lock were still held, this thread would never get it and the join would hang.
    std::thread([] {   // not left held: another thread gets it
        KIRQL irql;
        IoAcquireCancelSpinLock(&irql);
        IoReleaseCancelSpinLock(irql);
    }).join();
    // The cancel routine did nothing with the request, so it is still pending and is completed
    // here.
    CompleteWith(held, STATUS_CANCELLED);
    EXPECT_EQ(completions, 1);
}

// The usual ownership rule under contention: whoever takes the request out of its slot under
// the driver's lock completes it, the DPC or the cancel routine, never both.
TEST_F(IoIrpTest, CancelRacingCompletionCompletesEachRequestOnce)
{
    struct Slot {
        KSPIN_LOCK lock;
        PIRP irp = nullptr;
        // Reading and clearing the slot in one locked step means that a request is handed to a
        // single caller, and later callers get null.
        PIRP Take()
        {
            KIRQL irql;
            KeAcquireSpinLock(&lock, &irql);
            PIRP taken = std::exchange(irp, nullptr);
            KeReleaseSpinLock(&lock, irql);
            return taken;
        }
    } slot;
    KeInitializeSpinLock(&slot.lock);
    PDEVICE_OBJECT device = NewDevice([&](PDEVICE_OBJECT, PIRP irp) {
        KIRQL irql;
        KeAcquireSpinLock(&slot.lock, &irql);
        IoMarkIrpPending(irp);
        irp->Tail.Overlay.DriverContext[0] = &slot;
        slot.irp = irp;
        IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP cancelled) {
            // The cancel lock is released before the slot lock is taken, so this routine never
            // holds both.
            IoReleaseCancelSpinLock(cancelled->CancelIrql);
            auto* own = static_cast<Slot*>(cancelled->Tail.Overlay.DriverContext[0]);
            KIRQL ownIrql;
            KeAcquireSpinLock(&own->lock, &ownIrql);
            // If the test thread emptied the slot first, mine is false and the routine leaves the
            // request alone. The pointer itself is still good because the IRP is freed only after
            // the canceller has been joined.
            const bool mine = own->irp == cancelled;
            if (mine) own->irp = nullptr;
            KeReleaseSpinLock(&own->lock, ownIrql);
            if (mine) CompleteWith(cancelled, STATUS_CANCELLED);
        });
        KeReleaseSpinLock(&slot.lock, irql);
        return STATUS_PENDING;
    });
    for (int i = 0; i < 200; ++i) {
        completions = 0;
        PIRP irp = OwnIrp(device);
        WatchCompletion(irp);
        ASSERT_EQ(IoCallDriver(device, irp), STATUS_PENDING);
        std::thread canceller([irp] { IoCancelIrp(irp); });
        if (PIRP taken = slot.Take()) {
            // The result can be ignored because the slot has already settled who completes. A
            // cancel routine that has started will find the slot empty.
            IoSetCancelRoutine(taken, nullptr);
            CompleteWith(taken, STATUS_SUCCESS);
        }
        // IoCancelIrp may still be using the IRP, or completing it, until this join. Only then can
        // the count be checked and the IRP freed.
        canceller.join();
        ASSERT_EQ(completions, 1) << "round " << i;
        EXPECT_TRUE(finalStatus == STATUS_SUCCESS || finalStatus == STATUS_CANCELLED);
        IoFreeIrp(irp);
    }
}

TEST_F(IoIrpTest, DispatchReturningWithASpinLockHeldIsCaught)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    PDEVICE_OBJECT device = NewDevice([&](PDEVICE_OBJECT, PIRP irp) {
        KIRQL irql;
        KeAcquireSpinLock(&lock, &irql);
        // The lock is left held on purpose. IoCallDriver reports it, releases the lock and
        // restores the IRQL, as the checks below confirm.
        return CompleteWith(irp, STATUS_SUCCESS);
    });
    PIRP irp = OwnIrp(device);
    IoCallDriver(device, irp);
    EXPECT_EQ(violations.Count(Violation::SpinLockHeldOnReturn), 1u);
    violations.Clear();
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);   // released for the caller, not still ours
    KeReleaseSpinLock(&lock, irql);
    EXPECT_EQ(violations.Total(), 0u) << violations.Messages();
    IoFreeIrp(irp);
}

TEST_F(IoIrpTest, DeletingADeviceWithAPendingIrpIsCaughtAndTheIrpCanStillComplete)
{
    PIRP held = nullptr;
    PDEVICE_OBJECT device = NewDevice([&](PDEVICE_OBJECT, PIRP irp) {
        IoMarkIrpPending(irp);
        held = irp;
        return STATUS_PENDING;
    });
    PIRP irp = OwnIrp(device);
    WatchCompletion(irp);
    IoCallDriver(device, irp);
    IoDeleteDevice(device);
    EXPECT_EQ(violations.Count(Violation::IrpPendingAtRemoval), 1u);
    violations.Clear();
    // The device's memory stays until the IRP leaves it.
    EXPECT_EQ(IoGetCurrentIrpStackLocation(held)->DeviceObject, device);
    // Reads the device object after IoDeleteDevice, which works only because the pending IRP keeps
    // its memory.
    EXPECT_EQ(device->DriverObject, driver);
    CompleteWith(held, STATUS_SUCCESS);
    EXPECT_EQ(completions, 1);
    IoFreeIrp(irp);
}

TEST_F(IoIrpTest, CallingWithNoStackLocationLeftIsRefused)
{
    PDEVICE_OBJECT lower = NewDevice();
    PDEVICE_OBJECT upper = NewDevice([&](PDEVICE_OBJECT, PIRP irp) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        return IoCallDriver(lower, irp);
    });
    IoAttachDeviceToDeviceStack(upper, lower);
    // Upper takes the only location, so there is none for lower. The inner IoCallDriver fails,
    // upper passes its status on, and the IRP is never completed, which leaves the test to free
    // it.
    PIRP irp = IoAllocateIrp(1, FALSE);   // one location short
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    EXPECT_EQ(IoCallDriver(upper, irp), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(violations.Count(Violation::IrpMisuse), 1u);
    violations.Clear();
    IoFreeIrp(irp);
}

TEST_F(IoIrpTest, DeviceStacksAndReferences)
{
    PDEVICE_OBJECT bottom = NewDevice();
    PDEVICE_OBJECT middle = NewDevice();
    PDEVICE_OBJECT top = NewDevice();
    EXPECT_EQ(IoAttachDeviceToDeviceStack(middle, bottom), bottom);
    EXPECT_EQ(IoAttachDeviceToDeviceStack(top, bottom), middle);   // attaches to the top of the stack
    // Bottom has 1, middle 2 and top 3, since attaching sets the size to one more than that of the
    // device below.
    EXPECT_EQ(top->StackSize, 3);
    EXPECT_EQ(middle->AttachedDevice, top);

    PDEVICE_OBJECT referenced = IoGetAttachedDeviceReference(bottom);
    EXPECT_EQ(referenced, top);
    // Deleted while referenced: unlinked at once, memory kept until the reference goes.
    auto* extension = static_cast<uint8_t*>(top->DeviceExtension);
    EXPECT_EQ(extension[0] | extension[15], 0);   // the extension starts zeroed
    // IoDetachDevice takes the lower device, so this removes top from middle.
    IoDetachDevice(middle);
    IoDeleteDevice(top);
    EXPECT_EQ(middle->AttachedDevice, nullptr);
    // A write after IoDeleteDevice, valid only until the reference is dropped on the next line.
    extension[0] = 1;
    ObDereferenceObject(referenced);
    // This call takes a new reference on middle, which the last line gives back.
    EXPECT_EQ(IoGetAttachedDeviceReference(bottom), middle);
    ObDereferenceObject(middle);
}

TEST_F(IoIrpTest, SynchronousRequestSignalsTheEventAndReportsTheStatus)
{
    PIRP held = nullptr;
    PDEVICE_OBJECT device = NewDevice([&](PDEVICE_OBJECT, PIRP irp) {
        EXPECT_EQ(IoGetCurrentIrpStackLocation(irp)->MajorFunction, IRP_MJ_PNP);
        IoMarkIrpPending(irp);
        held = irp;
        return STATUS_PENDING;
    });
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, device, nullptr, 0, nullptr, &event, &iosb);
    ASSERT_NE(irp, nullptr);
    ASSERT_EQ(IoCallDriver(device, irp), STATUS_PENDING);
    // A notification event stays signalled, so it does not matter whether the completion comes
    // before or after the wait begins.
    std::thread completer([&] { CompleteWith(held, STATUS_SUCCESS, 256); });
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    completer.join();
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 256u);   // the I/O manager freed the IRP itself

    FailNext(Fault::IrpAllocation);
    EXPECT_EQ(IoBuildSynchronousFsdRequest(IRP_MJ_PNP, device, nullptr, 0, nullptr, &event, &iosb), nullptr);
    PIRP next = IoAllocateIrp(1, FALSE);   // one failure only
    EXPECT_NE(next, nullptr);
    IoFreeIrp(next);
}

// A read on a buffered device comes back to the caller's buffer unless its status is an error:
// a warning (a short buffer reported with STATUS_BUFFER_OVERFLOW) copies what was read too.
TEST_F(IoIrpTest, SynchronousReadCopiesBackOnSuccessAndWarningsButNotOnErrors)
{
    for (const NTSTATUS status : {STATUS_SUCCESS, STATUS_BUFFER_OVERFLOW, STATUS_UNSUCCESSFUL}) {
        SCOPED_TRACE(std::to_string(unsigned(status)));
        PDEVICE_OBJECT device = NewDevice([&](PDEVICE_OBJECT, PIRP irp) {
            std::memset(irp->AssociatedIrp.SystemBuffer, 0x5A, 4);
            return CompleteWith(irp, status, 4);
        });
        // Set before the IRP is built, because the builder reads the flag to decide whether to
        // allocate a system buffer.
        device->Flags |= DO_BUFFERED_IO;
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IO_STATUS_BLOCK iosb{};
        uint8_t buffer[4] = {};
        PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, device, buffer, sizeof buffer, nullptr, &event, &iosb);
        ASSERT_NE(irp, nullptr);
        // The handler completes within the call, so iosb and the buffer can be read without
        // waiting for the event.
        IoCallDriver(device, irp);
        EXPECT_EQ(iosb.Status, status);
        // NT_ERROR is true only for severity 3, the top two bits. STATUS_BUFFER_OVERFLOW is
        // 0x80000005, severity 2, so 0x5A is copied back. STATUS_UNSUCCESSFUL is 0xC0000001,
        // severity 3, so the buffer keeps its 0.
        EXPECT_EQ(buffer[0], NT_ERROR(status) ? 0 : 0x5A);
        IoDeleteDevice(device);
    }
}

}  // namespace
