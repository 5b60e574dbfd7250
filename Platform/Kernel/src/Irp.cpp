// IRPs: allocation, IoCallDriver, the completion walk, cancellation and the checks around
// them (double completion, pending marks, locks held on return, IRPs pending on a device).
//
// An IRP is one allocation: the IRP followed by its IO_STACK_LOCATIONs, location 1 lowest, and
// room for a small system buffer when the I/O manager asked for one. Its KernelPrivate points
// at an IrpState with a reference count, so that the I/O manager can finish its bookkeeping
// after a dispatch or completion routine even when the owner freed the IRP meanwhile (a driver
// may free its own IRP inside its completion routine).
//
// Freed IRPs (with their state) go to a small cache of the freeing thread and are handed out
// again, zeroed, for the same stack size: a request then costs no allocation. Under
// AddressSanitizer a cached IRP is poisoned, so a use after free is still reported.
#include "Execution.h"
#include "IoInternal.h"
#include "Preemption.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

namespace kernel::internal {

namespace {

constexpr size_t kInlineBufferBytes = 4096;   // larger system buffers get their own allocation
constexpr int kCachedIrps = 8;                 // per thread

size_t RoundUp(size_t bytes, size_t align)
{
    return (bytes + align - 1) / align * align;
}

size_t StackOffset()
{
    return RoundUp(sizeof(IRP), alignof(IO_STACK_LOCATION));
}

// Bytes of the IRP and its stack locations; a reserved buffer follows them.
size_t IrpBytes(CCHAR stackSize)
{
    return RoundUp(StackOffset() + size_t(stackSize) * sizeof(IO_STACK_LOCATION), alignof(std::max_align_t));
}

PIO_STACK_LOCATION Location(PIRP irp, int location)   // 1-based
{
    auto* first = reinterpret_cast<PIO_STACK_LOCATION>(reinterpret_cast<char*>(irp) + StackOffset());
    return first + (location - 1);
}

void DestroyIrp(PIRP irp)
{
    delete &StateOf(irp);
    std::free(irp);
}

// Recently freed IRPs of this thread, with their state, ready for the same stack size.
class IrpCache {
public:
    ~IrpCache()
    {
        // The thread may still call the kernel afterwards (an exit hook on the exiting thread
        // does): from now on nothing is kept or handed out. The stores are volatile, as stores
        // to an object in its destructor are otherwise dropped as dead.
        *static_cast<volatile bool*>(&closed_) = true;
        for (int i = 0; i < count_; ++i) {
            VANQ_UNPOISON(irps_[i], bytes_[i]);
            DestroyIrp(irps_[i]);
        }
        *static_cast<volatile int*>(&count_) = 0;
    }

    PIRP Take(CCHAR stackSize, size_t bufferCapacity)
    {
        for (int i = count_ - 1; i >= 0; --i) {
            PIRP irp = irps_[i];
            VANQ_UNPOISON(irp, sizeof(IRP));
            if (irp->StackCount == stackSize && StateOf(irp).bufferCapacity >= bufferCapacity) {
                VANQ_UNPOISON(irp, bytes_[i]);
                --count_;
                irps_[i] = irps_[count_];
                bytes_[i] = bytes_[count_];
                states_[i] = states_[count_];
                return irp;
            }
            VANQ_POISON(irp, sizeof(IRP));
        }
        return nullptr;
    }

    // False when full (or at thread exit): the caller frees the IRP.
    bool Put(PIRP irp)
    {
        if (closed_ || count_ == kCachedIrps) return false;
        const size_t bytes = IrpBytes(irp->StackCount) + StateOf(irp).bufferCapacity;
        states_[count_] = &StateOf(irp);
        VANQ_POISON(irp, bytes);
        irps_[count_] = irp;
        bytes_[count_] = bytes;
        ++count_;
        return true;
    }

    void Close() { closed_ = true; }

private:
    PIRP irps_[kCachedIrps];
    size_t bytes_[kCachedIrps];
    // Each cached IRP's state, which the poisoned IRP points to: the leak checker does not
    // look inside poisoned memory, and a thread still running at exit keeps its cache.
    IrpState* states_[kCachedIrps];
    int count_ = 0;
    bool closed_ = false;
};

thread_local IrpCache t_irps;

// A cached IRP's state as a new one's (nobody else references it any more).
void ResetState(IrpState& state)
{
    state.tracked = CheckingMode();
    state.references.store(1, std::memory_order_relaxed);
    state.completed = false;
    state.walkedToTop.store(false, std::memory_order_relaxed);
    state.sender = nullptr;
    state.foreignCalls.store(false, std::memory_order_relaxed);
    state.startNextPowerSeen.store(false, std::memory_order_relaxed);
    state.cancelDevice.store(nullptr, std::memory_order_relaxed);
    state.processId = kSystemProcessId;
    state.is32Bit = false;
    state.onCompleted = {};
    for (StackSlot& slot : state.slots) {
        slot.Clear();
        slot.generation = 0;
    }
    state.generations = 0;
}

// Fills a zeroed IRP and its state as a new one for the origin.
void Initialize(PIRP irp, IrpState* state, CCHAR stackSize, IrpOrigin origin)
{
    ResetState(*state);
    state->origin = origin;
    irp->KernelPrivate = state;
    irp->Type = kTypeIrp;
    irp->Size = USHORT(std::min<size_t>(IrpBytes(stackSize), 0xFFFF));
    irp->StackCount = stackSize;
    irp->CurrentLocation = CCHAR(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = Location(irp, stackSize + 1);
    irp->ThreadListEntry.Flink = irp->ThreadListEntry.Blink = &irp->ThreadListEntry;
    irp->RequestorMode = KernelMode;
}

const char* MajorName(UCHAR major)
{
    switch (major) {
    case IRP_MJ_CREATE: return "IRP_MJ_CREATE";
    case IRP_MJ_CLOSE: return "IRP_MJ_CLOSE";
    case IRP_MJ_READ: return "IRP_MJ_READ";
    case IRP_MJ_WRITE: return "IRP_MJ_WRITE";
    case IRP_MJ_DEVICE_CONTROL: return "IRP_MJ_DEVICE_CONTROL";
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: return "IRP_MJ_INTERNAL_DEVICE_CONTROL";
    case IRP_MJ_CLEANUP: return "IRP_MJ_CLEANUP";
    case IRP_MJ_POWER: return "IRP_MJ_POWER";
    case IRP_MJ_SYSTEM_CONTROL: return "IRP_MJ_SYSTEM_CONTROL";
    case IRP_MJ_PNP: return "IRP_MJ_PNP";
    default: return "IRP_MJ_?";
    }
}

// A verdict on one dispatch call once both its return and the walk past its location are known.
struct Verdict {
    bool report = false;
    Violation violation{};
    std::string message;
};

Verdict Judge(const CallFrame& frame, bool markedAtPass, PIRP irp, UCHAR major)
{
    if (frame.status == STATUS_PENDING && !markedAtPass)
        return {true, Violation::PendingWithoutMark,
                exec::Format("dispatch for %s of device %p returned STATUS_PENDING for IRP %p without "
                             "IoMarkIrpPending",
                             MajorName(major), static_cast<void*>(frame.device), static_cast<void*>(irp))};
    // Marking a request pending promises STATUS_PENDING, even when it completed meanwhile.
    if (frame.status != STATUS_PENDING && markedAtPass && !frame.markedAtCall)
        return {true, Violation::MarkWithoutPending,
                exec::Format("dispatch for %s of device %p marked IRP %p pending but returned 0x%08X",
                             MajorName(major), static_cast<void*>(frame.device), static_cast<void*>(irp),
                             unsigned(frame.status))};
    return {};
}

// A dispatch routine returned STATUS_PENDING for the IRP and the completion walk has not passed
// its location since (known only for IRPs with stack records).
bool HeldByADriver(PIRP irp)
{
    IrpState& state = StateOf(irp);
    if (!state.tracked) return false;
    std::lock_guard lock(state.books);
    for (const StackSlot& slot : state.slots)
        for (const CallFrame& frame : slot.frames)
            if (frame.pendingOnDevice) return true;
    return false;
}

// The cancel flag is set under the cancel spin lock (where drivers read it) but read by a
// completion walk that may run on another thread at the same time.
std::atomic_ref<BOOLEAN> CancelFlag(PIRP irp)
{
    return std::atomic_ref<BOOLEAN>(irp->Cancel);
}

void Report(const std::vector<Verdict>& verdicts)
{
    for (const Verdict& v : verdicts)
        if (v.report) ReportViolation(v.violation, v.message);
}

// Devices whose pending hold on an IRP goes, released once the IRP's books are let go. One or two
// at a time is the rule: those are kept in place, so completing a request allocates nothing.
class ReleasedDevices {
public:
    void push_back(PDEVICE_OBJECT device)
    {
        if (count_ < kInPlace) {
            inPlace_[count_++] = device;
        } else {
            more_.push_back(device);
        }
    }
    void ReleaseAll() const
    {
        for (size_t i = 0; i < count_; ++i) ReleaseDevice(inPlace_[i]);
        for (PDEVICE_OBJECT device : more_) ReleaseDevice(device);
    }

private:
    static constexpr size_t kInPlace = 2;
    PDEVICE_OBJECT inPlace_[kInPlace] = {};
    size_t count_ = 0;
    std::vector<PDEVICE_OBJECT> more_;
};

// The completion walk passes a location: the devices that called with it are done with the IRP.
// Called under the IRP's books; adds the devices whose pending hold must be released afterwards,
// and what the checking mode reports (only then: a verdict with nothing to say is not kept).
void PassLocation(PIRP irp, IrpState& state, int location, bool marked, ReleasedDevices& released,
                  std::vector<Verdict>& verdicts)
{
    StackSlot& slot = state.slots[size_t(location - 1)];
    slot.passed = true;
    slot.markedAtPass = marked;
    const UCHAR major = Location(irp, location)->MajorFunction;
    for (CallFrame& frame : slot.frames) {
        if (frame.pendingOnDevice) {
            std::lock_guard lock(IoLock());
            StateOf(frame.device).pendingIrps.erase(irp);
            frame.pendingOnDevice = false;
            released.push_back(frame.device);
        }
        if (!frame.returned) continue;
        Verdict verdict = Judge(frame, marked, irp, major);
        if (verdict.report) verdicts.push_back(std::move(verdict));
    }
}

}  // namespace

void KeepNoCachedIrps()
{
    t_irps.Close();
}

PIRP NewIrp(CCHAR stackSize, IrpOrigin origin, size_t bufferBytes)
{
    if (stackSize == 0xFF) return nullptr;   // CurrentLocation (StackCount + 1) must fit
    const size_t capacity = bufferBytes && bufferBytes <= kInlineBufferBytes ? kInlineBufferBytes : 0;
    const size_t bytes = IrpBytes(stackSize);
    IrpState* state;
    PIRP irp = t_irps.Take(stackSize, capacity);
    if (irp) {
        state = &StateOf(irp);
        std::memset(static_cast<void*>(irp), 0, bytes);
    } else {
        irp = static_cast<PIRP>(std::calloc(1, bytes + capacity));
        if (!irp) return nullptr;
        state = new IrpState;
        state->slots.resize(size_t(stackSize));
        state->bufferCapacity = capacity;
    }
    Initialize(irp, state, stackSize, origin);
    return irp;
}

PIRP RenewIrp(PIRP irp, CCHAR stackSize, IrpOrigin origin, size_t bufferBytes)
{
    if (irp) {
        IrpState& state = StateOf(irp);
        const bool fits = irp->StackCount == stackSize &&
                          (bufferBytes == 0 || (bufferBytes <= kInlineBufferBytes && state.bufferCapacity > 0));
        bool pending = false;
        for (const StackSlot& slot : state.slots)
            for (const CallFrame& frame : slot.frames) pending = pending || frame.pendingOnDevice;
        if (fits && !pending && !state.onCompleted.run && state.references.load(std::memory_order_acquire) == 1) {
            std::memset(static_cast<void*>(irp), 0, IrpBytes(stackSize));
            Initialize(irp, &state, stackSize, origin);
            return irp;
        }
        ReleaseIrp(irp);
    }
    return NewIrp(stackSize, origin, bufferBytes);
}

size_t IrpAllocationBytes(PIRP irp)
{
    return IrpBytes(irp->StackCount) + StateOf(irp).bufferCapacity;
}



void* InlineBuffer(PIRP irp, size_t bytes)
{
    if (bytes > StateOf(irp).bufferCapacity) return nullptr;
    return reinterpret_cast<char*>(irp) + IrpBytes(irp->StackCount);
}

void ReferenceIrp(PIRP irp)
{
    StateOf(irp).references.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseIrp(PIRP irp)
{
    IrpState& state = StateOf(irp);
    if (state.references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Last reference. An IRP freed while a device still counts it as pending (never completed)
    // leaves that device's set, so the device can go.
    ReleasedDevices released;
    for (StackSlot& slot : state.slots)
        for (CallFrame& frame : slot.frames)
            if (frame.pendingOnDevice) {
                std::lock_guard lock(IoLock());
                StateOf(frame.device).pendingIrps.erase(irp);
                released.push_back(frame.device);
            }
    released.ReleaseAll();
    if (state.onCompleted.drop) state.onCompleted.drop(state.onCompleted.context);
    state.onCompleted = {};
    if (!t_irps.Put(irp)) DestroyIrp(irp);
}

void OnCompleted(PIRP irp, void (*run)(PIRP, void*), void* context, void (*drop)(void*))
{
    StateOf(irp).onCompleted = {run, drop, context};
}

NTSTATUS SendAndWait(PDEVICE_OBJECT device, PIRP irp)
{
    struct Signal {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto signal = std::make_shared<Signal>();
    OnCompleted(irp, [signal](PIRP) {
        std::lock_guard lock(signal->mutex);
        signal->done = true;
        signal->cv.notify_all();
    });
    IoCallDriver(device, irp);
    std::unique_lock lock(signal->mutex);
    signal->cv.wait(lock, [&] { return signal->done; });
    return irp->IoStatus.Status;
}

NTSTATUS NewStackIrp(PDEVICE_OBJECT device, UCHAR major, UCHAR minor, PIRP* irp, PDEVICE_OBJECT* top)
{
    *irp = nullptr;
    *top = IoGetAttachedDeviceReference(device);
    if (!*top) return STATUS_NO_SUCH_DEVICE;
    *irp = NewIrp((*top)->StackSize, IrpOrigin::IoManager);
    if (!*irp) {
        ObDereferenceObject(*top);
        *top = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    (*irp)->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(*irp);
    stack->MajorFunction = major;
    stack->MinorFunction = minor;
    return STATUS_SUCCESS;
}

NTSTATUS DefaultDispatch(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace kernel::internal

using namespace kernel;
using namespace kernel::internal;

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN)
{
    exec::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
    if (ShouldFail(Fault::IrpAllocation)) return nullptr;
    return NewIrp(StackSize, IrpOrigin::Driver);
}

VOID IoFreeIrp(PIRP Irp)
{
    if (!Irp) return;
    exec::RequireIrqlAtMost(DISPATCH_LEVEL, "IoFreeIrp");
    if (StateOf(Irp).origin != IrpOrigin::Driver) {
        ReportViolation(Violation::IrpMisuse,
                        exec::Format("IoFreeIrp of IRP %p, which the I/O manager owns", static_cast<void*>(Irp)));
        return;
    }
    // A driver it was sent to returned STATUS_PENDING and has not completed it yet: that driver
    // still holds it, and it is kept.
    if (HeldByADriver(Irp)) {
        ReportViolation(Violation::IrpMisuse, exec::Format("IoFreeIrp of IRP %p, which a driver still holds pending",
                                                           static_cast<void*>(Irp)));
        return;
    }
    ReleaseIrp(Irp);
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock)
{
    exec::RequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildSynchronousFsdRequest");
    if (!DeviceObject || MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) return nullptr;
    if (ShouldFail(Fault::IrpAllocation)) return nullptr;
    PIRP irp = NewIrp(DeviceObject->StackSize, IrpOrigin::IoManager);
    if (!irp) return nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = UCHAR(MajorFunction);

    // Reads and writes carry the buffer; buffered devices get a system copy of it. (Direct I/O
    // would take an MDL of the caller's buffer: added with the bus-master transfers.)
    const bool transfer = MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE;
    void* systemBuffer = nullptr;
    if (transfer) {
        next->Parameters.Read.Length = Length;
        next->Parameters.Read.ByteOffset.QuadPart = StartingOffset ? StartingOffset->QuadPart : 0;
        irp->UserBuffer = Buffer;
        if ((DeviceObject->Flags & DO_BUFFERED_IO) && Buffer && Length) {
            systemBuffer = std::malloc(Length);
            if (!systemBuffer) {
                ReleaseIrp(irp);
                return nullptr;
            }
            if (MajorFunction == IRP_MJ_WRITE) std::memcpy(systemBuffer, Buffer, Length);
            irp->AssociatedIrp.SystemBuffer = systemBuffer;
        }
    }
    // At the top the I/O manager copies a read back, reports the status, signals the event and
    // frees the IRP, as it does for every synchronous request it built.
    OnCompleted(irp, [MajorFunction, Buffer, Length, systemBuffer, Event, IoStatusBlock](PIRP done) {
        if (systemBuffer) {
            // Success and warnings (a short read reported with STATUS_BUFFER_OVERFLOW) copy back;
            // errors do not.
            if (MajorFunction == IRP_MJ_READ && !NT_ERROR(done->IoStatus.Status))
                std::memcpy(Buffer, systemBuffer, std::min<ULONG_PTR>(done->IoStatus.Information, Length));
            std::free(systemBuffer);
            done->AssociatedIrp.SystemBuffer = nullptr;
        }
        if (IoStatusBlock) *IoStatusBlock = done->IoStatus;
        if (Event) KeSetEvent(Event, IO_NO_INCREMENT, FALSE);
        ReleaseIrp(done);
    });
    return irp;
}

namespace kernel::internal {

namespace {

// IoCallDriver once a hold on the device is taken: by IoCallDriver (released here), or by the
// caller for the whole call (callerHolds: the I/O manager sending an IRP it has just built, and
// holding it too). No driver has seen such an IRP yet, so no other thread can be walking its
// completion or reusing its locations: its first stack record needs no lock.
NTSTATUS CallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp, bool callerHolds)
{
    if (Irp->CurrentLocation <= 1) {
        if (!callerHolds) ReleaseDevice(DeviceObject);
        ReportViolation(Violation::IrpMisuse, exec::Format("IoCallDriver of IRP %p to %p: no stack location left",
                                                           static_cast<void*>(Irp), static_cast<void*>(DeviceObject)));
        return STATUS_INVALID_PARAMETER;
    }
    IrpHold holdIrp(callerHolds ? nullptr : Irp);   // a driver may free its own IRP in the call
    IrpState& state = StateOf(Irp);
    state.inCompletionRoutine.store(false, std::memory_order_relaxed);   // sent down again

    Irp->CurrentLocation--;
    Irp->Tail.Overlay.CurrentStackLocation--;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    stack->DeviceObject = DeviceObject;
    const int location = Irp->CurrentLocation;
    const UCHAR major = stack->MajorFunction;

    size_t frameIndex = 0;
    unsigned generation = 0;
    if (state.tracked) {
        const auto record = [&] {
            StackSlot& slot = state.slots[size_t(location - 1)];
            if (slot.passed) {   // the location is used again after an earlier completion
                slot.Clear();
                slot.generation = ++state.generations;
            }
            CallFrame frame{DeviceObject};
            frame.markedAtCall = (stack->Control & SL_PENDING_RETURNED) != 0;
            slot.frames.push_back(frame);
            frameIndex = slot.frames.size() - 1;
            generation = slot.generation;
        };
        if (callerHolds) {
            state.sender = ThisThread();
            record();
        } else {
            if (state.sender != ThisThread()) state.foreignCalls.store(true, std::memory_order_release);
            std::lock_guard lock(state.books);
            record();
        }
    }

    PDRIVER_OBJECT driver = DeviceObject->DriverObject;
    PDRIVER_DISPATCH dispatch = (driver && major <= IRP_MJ_MAXIMUM_FUNCTION) ? driver->MajorFunction[major] : nullptr;
    if (!dispatch) dispatch = DefaultDispatch;

    const KIRQL irql = KeGetCurrentIrql();
    const int held = HeldSpinLockCount();
    const NTSTATUS status = [&] {
        const kernel::internal::DispatchScope serving(Irp);
        return dispatch(DeviceObject, Irp);
    }();
    if (HeldSpinLockCount() != held || KeGetCurrentIrql() != irql)
        exec::CheckCallbackReturn((std::string("dispatch routine for ") + MajorName(major)).c_str(), irql, held);

    Verdict verdict;
    bool pendingOnDeleted = false;
    const auto settle = [&] {
        StackSlot& slot = state.slots[size_t(location - 1)];
        if (slot.generation == generation && frameIndex < slot.frames.size()) {
            CallFrame& frame = slot.frames[frameIndex];
            frame.returned = true;
            frame.status = status;
            frame.passedAtReturn = slot.passed;
            if (slot.passed) {
                verdict = Judge(frame, slot.markedAtPass, Irp, major);
            } else if (status == STATUS_PENDING && frameIndex + 1 == slot.frames.size()) {
                // Still in flight: the device holds it until the walk passes this location. (A
                // driver that skipped its location passed the IRP on with it: the driver below
                // holds it, and the skipping one may go, as a forwarded removal does.)
                std::lock_guard io(IoLock());
                DeviceState& device = StateOf(DeviceObject);
                device.pendingIrps.insert(Irp);
                device.references++;
                frame.pendingOnDevice = true;
                pendingOnDeleted = device.deleted;
            }
        }
    };
    if (state.tracked) {
        // Once the walk has reached the top of the I/O manager's own IRP, the records are
        // final and no other thread may touch the IRP: its sender settles the call unlocked.
        if (callerHolds && state.walkedToTop.load(std::memory_order_acquire)) {
            settle();
        } else {
            std::lock_guard lock(state.books);
            settle();
        }
    }
    if (verdict.report) ReportViolation(verdict.violation, verdict.message);
    if (pendingOnDeleted)
        ReportViolation(Violation::IrpPendingAtRemoval,
                        exec::Format("%s IRP %p left pending on device %p, which was deleted", MajorName(major),
                                     static_cast<void*>(Irp), static_cast<void*>(DeviceObject)));
    if (!callerHolds) ReleaseDevice(DeviceObject);
    return status;
}

}  // namespace

NTSTATUS CallHeldDevice(PDEVICE_OBJECT device, PIRP irp)
{
    return CallDriver(device, irp, true);
}

}  // namespace kernel::internal

NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    if (!DeviceObject || !Irp) return STATUS_INVALID_PARAMETER;
    exec::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
    bool known;
    {
        std::lock_guard lock(IoLock());
        DeviceState* device = FindDevice(DeviceObject);
        known = device != nullptr;
        if (known) device->references++;   // held for the call
    }
    if (!known) {
        ReportViolation(Violation::IrpMisuse,
                        exec::Format("IoCallDriver to %p, which is no device object", static_cast<void*>(DeviceObject)));
        return STATUS_NO_SUCH_DEVICE;
    }
    return CallDriver(DeviceObject, Irp, false);
}

VOID IoCompleteRequest(PIRP Irp, CCHAR)
{
    if (!Irp) return;
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        ReportViolation(Violation::WrongIrql, exec::Format("IoCompleteRequest at IRQL %u", KeGetCurrentIrql()));
    IrpState& state = StateOf(Irp);
    // A driver may free its own IRP in a completion routine. The I/O manager's IRPs are freed
    // only by their completion hook or after it ran, and the walk is done with them by then.
    IrpHold hold(state.origin == IrpOrigin::Driver ? Irp : nullptr);
    std::unique_lock walk(state.walk);   // a resumed walk waits for the one that stopped
    if (state.completed) {
        ReportViolation(Violation::IrpCompletedTwice,
                        exec::Format("IRP %p completed again after its completion had finished",
                                     static_cast<void*>(Irp)));
        return;
    }
    if (state.inCompletionRoutine.load(std::memory_order_relaxed)) {
        ReportViolation(Violation::IrpCompletedTwice,
                        exec::Format("IRP %p completed again from inside its own completion routine",
                                     static_cast<void*>(Irp)));
        return;
    }
    if (Irp->IoStatus.Status == STATUS_PENDING)
        ReportViolation(Violation::IrpMisuse,
                        exec::Format("IRP %p completed with STATUS_PENDING", static_cast<void*>(Irp)));
    std::atomic_ref<PDRIVER_CANCEL> cancelRoutine(const_cast<PDRIVER_CANCEL&>(Irp->CancelRoutine));
    if (cancelRoutine.load(std::memory_order_relaxed) && cancelRoutine.exchange(nullptr))
        ReportViolation(Violation::IrpMisuse, exec::Format("IRP %p completed with its cancel routine still set",
                                                           static_cast<void*>(Irp)));

    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION stack = Irp->Tail.Overlay.CurrentStackLocation;
        const int location = Irp->CurrentLocation;
        Irp->CurrentLocation++;
        Irp->Tail.Overlay.CurrentStackLocation++;
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;

        std::vector<Verdict> verdicts;
        ReleasedDevices released;
        if (state.tracked) {
            if (state.sender == ThisThread() && !state.foreignCalls.load(std::memory_order_acquire)) {
                PassLocation(Irp, state, location, Irp->PendingReturned, released, verdicts);
            } else {
                std::lock_guard lock(state.books);
                PassLocation(Irp, state, location, Irp->PendingReturned, released, verdicts);
            }
        }
        released.ReleaseAll();
        Report(verdicts);

        const NTSTATUS status = Irp->IoStatus.Status;
        const UCHAR control = stack->Control;
        const bool cancelled = CancelFlag(Irp).load(std::memory_order_acquire);
        const bool invoke = stack->CompletionRoutine &&
                            ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                             (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                             (cancelled && (control & SL_INVOKE_ON_CANCEL)));
        const PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        const PVOID context = stack->Context;
        stack->Control = 0;
        stack->CompletionRoutine = nullptr;
        if (invoke) {
            // The routine belongs to the driver above; it gets that driver's device object.
            PDEVICE_OBJECT device =
                Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
            const KIRQL irql = KeGetCurrentIrql();
            const int held = HeldSpinLockCount();
            state.inCompletionRoutine.store(true, std::memory_order_relaxed);
            const NTSTATUS result = routine(device, Irp, context);
            state.inCompletionRoutine.store(false, std::memory_order_relaxed);
            exec::CheckCallbackReturn("completion routine", irql, held);
            if (result == STATUS_MORE_PROCESSING_REQUIRED) return;   // the owner has the IRP again
        } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
            IoMarkIrpPending(Irp);   // carry the mark up, as the I/O manager does
        }
    }

    state.completed = true;
    state.walkedToTop.store(true, std::memory_order_release);
    const CompletionHook onCompleted = state.onCompleted;
    state.onCompleted = {};
    walk.unlock();   // the hook may free the IRP: nothing here touches it afterwards
    if (onCompleted.run) onCompleted.run(Irp, onCompleted.context);
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine)
{
    if (CancelRoutine) {
        PDEVICE_OBJECT owner =
            Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
        StateOf(Irp).cancelDevice.store(owner, std::memory_order_relaxed);   // published by the exchange
    }
    std::atomic_ref<PDRIVER_CANCEL> slot(const_cast<PDRIVER_CANCEL&>(Irp->CancelRoutine));
    return slot.exchange(CancelRoutine);
}

VOID IoAcquireCancelSpinLock(PKIRQL Irql)
{
    KeAcquireSpinLock(CancelSpinLock(), Irql);
}

VOID IoReleaseCancelSpinLock(KIRQL Irql)
{
    KeReleaseSpinLock(CancelSpinLock(), Irql);
}

BOOLEAN IoCancelIrp(PIRP Irp)
{
    if (!Irp) return FALSE;
    IrpHold hold(Irp);
    const KIRQL irqlBefore = KeGetCurrentIrql();
    const int heldBefore = HeldSpinLockCount();
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // The flag stays set even when no routine is there yet: a driver that sets its routine
    // later sees Irp->Cancel and cancels the request itself.
    CancelFlag(Irp).store(TRUE, std::memory_order_release);
    const PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    Irp->CancelIrql = irql;
    routine(StateOf(Irp).cancelDevice.load(std::memory_order_relaxed), Irp);
    if (HoldsCancelSpinLock()) {
        ReportViolation(Violation::CancelSpinLockNotReleased,
                        exec::Format("cancel routine of IRP %p returned holding the cancel spin lock",
                                     static_cast<void*>(Irp)));
        IoReleaseCancelSpinLock(irql);
    }
    exec::CheckCallbackReturn("cancel routine", irqlBefore, heldBefore);
    return TRUE;
}

BOOLEAN IoIs32bitProcess(PIRP Irp)
{
    if (Irp) return StateOf(Irp).is32Bit;
    Process* process = CurrentProcess();
    return process && process->Is32Bit();
}
