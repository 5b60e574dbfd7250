// What the I/O half of the kernel stand-in (objects, IRPs, the I/O, PnP and power managers,
// interfaces, registry, processes) shares among its own files.
#pragma once

#include "KernelInternal.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kernel::internal {

// Object type codes in the first SHORT of the objects, as the real I/O manager numbers them.
constexpr SHORT kTypeDevice = 3;
constexpr SHORT kTypeDriver = 4;
constexpr SHORT kTypeIrp = 6;

// Process id reported on system threads (no user process).
constexpr ULONG kSystemProcessId = 4;

// One lock for the device graph (attachment, deletion, references), the per-device pending
// sets and the IRP stack bookkeeping. Held only for short bookkeeping: never while a driver
// routine runs.
std::mutex& IoLock();

// Names the calling thread (for the thread that sent a request, or owns a walk).
inline const void* ThisThread()
{
    static thread_local char token;
    return &token;
}

// A number for the calling thread that no other thread of the program ever gets (the address
// ThisThread gives may be used again by a later thread).
inline uint64_t ThreadSerial()
{
    static std::atomic<uint64_t> next{1};
    static thread_local uint64_t serial = 0;   // constant-initialised: no guard on every call
    if (!serial) serial = next.fetch_add(1, std::memory_order_relaxed);
    return serial;
}

// ---------------------------------------------------------------------------------------
// IRPs

// Who built the IRP decides what happens when its completion reaches the top.
enum class IrpOrigin { Driver, IoManager };

// The completion walk's lock: one walk at a time, entered again by the thread that holds it (a
// completion routine may complete the IRP anew). Walks of one IRP seldom meet, so a waiter
// yields instead of sleeping.
class WalkLock {
public:
    void lock()
    {
        const auto self = reinterpret_cast<uintptr_t>(ThisThread());
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        uintptr_t expected = 0;
        while (!owner_.compare_exchange_weak(expected, self, std::memory_order_acquire, std::memory_order_relaxed)) {
            expected = 0;
            std::this_thread::yield();
        }
        depth_ = 1;
    }
    void unlock()
    {
        if (--depth_ == 0) owner_.store(0, std::memory_order_release);
    }

private:
    std::atomic<uintptr_t> owner_{0};
    int depth_ = 0;   // touched by the owner only
};

// One IoCallDriver call with a stack location (two share a location when the upper driver
// skipped its own), for the pending checks and IrpPendingAtRemoval.
struct CallFrame {
    PDEVICE_OBJECT device = nullptr;
    bool returned = false;             // the dispatch routine has returned
    NTSTATUS status = 0;               // what it returned
    bool passedAtReturn = false;       // the completion walk had passed the location by then
    bool markedAtCall = false;         // the location was marked pending already (a skipped location
                                       // of a driver above that had marked it): the mark is not this call's
    bool pendingOnDevice = false;      // counted in the device's pending set (and holding it)
};

struct StackSlot {
    unsigned generation = 0;           // changes when the location is used again
    bool passed = false;               // the completion walk has passed the location
    bool markedAtPass = false;         // SL_PENDING_RETURNED as the walk found it
    std::vector<CallFrame> frames;

    void Clear()                       // keeps the frames' storage for the next use
    {
        passed = markedAtPass = false;
        frames.clear();
    }
};

// What runs once when the completion walk reaches the top (the I/O manager's side: copy-back,
// signal, free). `drop` releases the context of a hook that never ran (the IRP was freed
// without completing); null when the context is not owned.
struct CompletionHook {
    void (*run)(PIRP irp, void* context) = nullptr;
    void (*drop)(void* context) = nullptr;
    void* context = nullptr;
};

struct IrpState {
    std::atomic<int> references{1};    // the owner's reference; IoCallDriver, the walk and cancel add theirs
    WalkLock walk;                     // one completion walk at a time (a resumed walk waits)
    BookLock books;                    // guards slots and generations
    IrpOrigin origin = IrpOrigin::Driver;
    bool completed = false;            // the walk reached the top
    std::atomic<bool> walkedToTop{false};   // `completed`, published to the sender (see CallDriver)
    std::atomic<bool> startNextPowerSeen{false};   // PoStartNextPowerIrp was called for it
    // A completion routine of its walk is running (and has not sent the IRP down again): the
    // IRP is in the middle of its completion, and completing it now completes it twice.
    std::atomic<bool> inCompletionRoutine{false};
    // The device whose driver set the cancel routine, taken while that driver owns the IRP:
    // IoCancelIrp must not read the stack of an IRP that may be completing at that moment.
    std::atomic<PDEVICE_OBJECT> cancelDevice{nullptr};
    ULONG processId = kSystemProcessId;   // requester (IoIs32bitProcess, diagnostics)
    bool is32Bit = false;
    CompletionHook onCompleted;
    std::vector<StackSlot> slots;      // slots[i] describes location i + 1 (under books)
    unsigned generations = 0;
    size_t bufferCapacity = 0;         // bytes reserved after the stack locations (InlineBuffer)
    // The stack records (slots) are kept: the checking mode was on when the IRP was made. They
    // serve only the pending checks and IrpPendingAtRemoval, so without them a call costs less.
    bool tracked = true;
    // The stack records of an IRP that only its sender's thread has called drivers with are
    // touched by that thread alone: its completion walk there needs no lock. Another thread's
    // call marks the IRP first (before the IRP can reach a walk through that call).
    const void* sender = nullptr;      // thread of the I/O manager's send (CallHeldDevice)
    std::atomic<bool> foreignCalls{false};
};

// A new IRP, zeroed, with the owner's reference. bufferBytes reserves room for a system buffer
// in the same allocation (see InlineBuffer) when it is small; IRPs come from a per-thread cache
// of recently freed ones of the same stack size.
PIRP NewIrp(CCHAR stackSize, IrpOrigin origin, size_t bufferBytes = 0);
// The calling thread keeps no freed IRPs for reuse from now on: a thread that never ends
// (whose caches would never be emptied) calls it.
void KeepNoCachedIrps();
// The buffer reserved with the IRP, or null when it holds fewer than `bytes`.
void* InlineBuffer(PIRP irp, size_t bytes);
// The owner's IRP made new again for its next use when nobody else holds it and it fits;
// otherwise it is released and a new one returned (either may be null).
PIRP RenewIrp(PIRP irp, CCHAR stackSize, IrpOrigin origin, size_t bufferBytes);
// Bytes of the IRP's allocation (for poisoning it while its owner waits to be used again).
size_t IrpAllocationBytes(PIRP irp);
inline IrpState& StateOf(PIRP irp)
{
    return *static_cast<IrpState*>(irp->KernelPrivate);
}
void ReferenceIrp(PIRP irp);
void ReleaseIrp(PIRP irp);                        // frees (or caches) at the last reference

// Sets what runs when the walk reaches the top: a plain function and context (drop, when given,
// releases the context if the IRP is freed without completing), or a callable that the IRP
// owns until it runs or the IRP is freed.
void OnCompleted(PIRP irp, void (*run)(PIRP, void*), void* context, void (*drop)(void*) = nullptr);
template <typename F>
void OnCompleted(PIRP irp, F f)
{
    StateOf(irp).onCompleted = {[](PIRP done, void* context) {
                                    std::unique_ptr<F> owned(static_cast<F*>(context));
                                    (*owned)(done);
                                },
                                [](void* context) { delete static_cast<F*>(context); }, new F(std::move(f))};
}

// Holds a reference for a scope (none for a null IRP).
class IrpHold {
public:
    explicit IrpHold(PIRP irp) : irp_(irp)
    {
        if (irp_) ReferenceIrp(irp_);
    }
    ~IrpHold()
    {
        if (irp_) ReleaseIrp(irp_);
    }
    IrpHold(const IrpHold&) = delete;
    IrpHold& operator=(const IrpHold&) = delete;

private:
    PIRP irp_;
};

// Sends an IRP the I/O manager built to a device (normally the top of a stack) and waits until
// its completion reaches the top. Returns the final IoStatus.Status. The caller keeps its
// reference and releases the IRP afterwards.
NTSTATUS SendAndWait(PDEVICE_OBJECT device, PIRP irp);

// IoCallDriver for the I/O manager's own sends, whose caller holds both the device and the IRP
// until the call returns: the same calls and checks, without the lookup and the extra holds.
// Only for an IRP just built (new or renewed) and not yet seen by any driver.
NTSTATUS CallHeldDevice(PDEVICE_OBJECT device, PIRP irp);

// A new IRP for the top of a device's stack, as the PnP and power managers send theirs: the
// status preset to STATUS_NOT_SUPPORTED, the next location given major and minor function.
// On success *irp is the IRP and *top the top of the stack, referenced for the caller.
NTSTATUS NewStackIrp(PDEVICE_OBJECT device, UCHAR major, UCHAR minor, PIRP* irp, PDEVICE_OBJECT* top);

// Dispatch entry of every major function a driver leaves unset: completes the request with
// STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS DefaultDispatch(PDEVICE_OBJECT device, PIRP irp);

// ---------------------------------------------------------------------------------------
// Devices and drivers

// What the PnP manager keeps for a physical device object it created.
struct PdoRecord {
    PdoDescription description;
    unsigned instance = 0;              // makes the driver key and instance path unique
    std::u16string setupClass;          // "{GUID}" the driver key lies under
    std::u16string driverKeyName;       // description's, or made from the setup class and instance
    std::u16string instancePath;        // hardware ID and instance, e.g. PCI\VEN_1&DEV_2\0003
    DEVICE_POWER_STATE devicePower = PowerDeviceD0;   // as the bus driver last set it
    PIRP waitWake = nullptr;            // wait-wake request the bus driver holds
    int outstandingPowerRequests = 0;   // PoRequestPowerIrp requests not yet finished
    int opens = 0;                      // opens of the stack whose IRP_MJ_CLOSE is not sent yet
    bool removeWhenClosed = false;      // IRP_MN_REMOVE_DEVICE waits for the last close
    bool removeSent = false;
    bool removeDone = false;            // the stack has answered IRP_MN_REMOVE_DEVICE
};

struct DeviceState {
    // ObReferenceObject and the I/O manager's own holds. Taken under IoLock; dropped without
    // it while others remain (ReleaseDevice); reaching zero is always settled under IoLock.
    std::atomic<long> references{0};
    PDEVICE_OBJECT attachedTo = nullptr;   // device this one was attached on (the lower one)
    std::atomic<bool> deleted{false};   // set under IoLock; readable by a holder of a reference
    std::set<PIRP> pendingIrps;         // IRPs whose dispatch here returned STATUS_PENDING
    std::u16string name;                // of a named device object
    std::unique_ptr<PdoRecord> pdo;     // physical device objects of the PnP manager only
    POWER_STATE systemPowerState{};     // as recorded by PoSetPowerState
    POWER_STATE devicePowerState{};
    void* memory = nullptr;             // the allocation holding the object and its extension
};

// Under IoLock: the record of a live (or deleted, still referenced) device object.
DeviceState* FindDevice(const void* object);
// The record of a device object of ours (no lookup).
inline DeviceState& StateOf(PDEVICE_OBJECT device)
{
    return *static_cast<DeviceState*>(device->KernelPrivate);
}
void ReferenceDevice(PDEVICE_OBJECT device);
void ReleaseDevice(PDEVICE_OBJECT device);          // frees a deleted device at the last hold
// ObDereferenceObject: any object; only device objects are counted.
void ReleaseObject(const void* object);
PDEVICE_OBJECT BottomOfStack(PDEVICE_OBJECT device);   // under IoLock
PdoRecord* PdoOf(PDEVICE_OBJECT device);            // under IoLock; null for non-PDOs

// Signalled (with IoLock) when a PDO's count of outstanding power requests drops.
std::condition_variable& PowerRequestsChanged();

// Device interfaces of a PDO that goes away stop resolving.
void ForgetInterfacesOf(PDEVICE_OBJECT pdo);
// The PDO behind an enabled interface (referenced), or nullptr.
PDEVICE_OBJECT ReferenceInterfaceDevice(const std::u16string& symbolicLink);
void ResetInterfaces();

// An open of the PDO's stack began or ended (its IRP_MJ_CLOSE was sent, or its device was
// gone): the last end sends the removal waiting for it (see RemoveWhenClosed).
void OpenBegan(PDEVICE_OBJECT pdo);
void OpenEnded(PDEVICE_OBJECT pdo);

// Process exit: cancels the process's requests, waits (bounded) for them, closes the handles it
// opened and waits for the closes that follows. Returns how many requests never completed.
size_t EndProcessIo(ULONG processId);
// For tests: runs on the thread sending a device control right after its handle was looked up,
// before the request is built and listed on its open: where another thread may close the handle
// or end the sender's process meanwhile. nullptr (the default) calls nothing; ResetForTest keeps it.
using BeforeListHook = void (*)();
void SetBeforeListHook(BeforeListHook hook);
// Waits (bounded) until every close handed to the close worker was sent: a close in flight
// still calls into its driver, so a driver object goes only after it.
void FlushQueuedCloses();
void ResetProcesses();

// While alive, a thread acting for no process of its own is seen as acting for this process
// id (PsGetCurrentProcessId, the requests it sends): the close worker sends a close in the
// context of the open's process, as a completion's deferred work runs in the requester's.
class ActingProcessScope {
public:
    explicit ActingProcessScope(ULONG processId);
    ~ActingProcessScope();
    ActingProcessScope(const ActingProcessScope&) = delete;
    ActingProcessScope& operator=(const ActingProcessScope&) = delete;

private:
    ULONG previous_;
};
// True when the calling thread's process has all of [address, address + length) mapped with
// the access (read, or read and write), below its user limit; an empty range always passes.
// False for a thread of no process.
bool CallerMayAccess(const void* address, size_t length, bool write);
// True when the calling thread's process has begun its exit (its handle table is going).
bool CallerProcessEnded();
// True when the range overlaps the address ranges simulated processes' memory comes from
// (whichever process's, mapped or not). Cheap: the kernel's own memory never lies there.
bool IsCallerMemory(const void* address, size_t length);
// Pages of caller memory locked for an MDL. While it lives the pages keep their content, even
// when the process unmaps them or ends; a system-space view sees and changes the same bytes.
class LockedPages {
public:
    virtual ~LockedPages() = default;   // unlocks
    virtual void* MapView() = 0;        // page-aligned view of every locked page; null when none can be made
    virtual void UnmapView(void* view) = 0;
};
// Before the kernel's memory routines touch a range that lies in caller memory: true when the
// access may be made. Throws KernelException (STATUS_ACCESS_VIOLATION) when the calling thread's
// process may not access the range that way, as the access would fault; reports
// CallerMemoryOutOfContext and returns false (no access is made) from a thread of no process or
// above APC_LEVEL.
bool MayTouchCallerMemory(const void* address, size_t length, bool write, const char* routine);
// Locks the pages of [address, address + length) of the calling thread's process when all of
// it is mapped there with the access (below the process's user limit); null otherwise, and for
// a thread of no process.
std::unique_ptr<LockedPages> LockCallerPages(const void* address, size_t length, bool write);
// The calling thread's process id: its process's, the acting one, or the system's.
ULONG CurrentProcessId();

// Text helpers.
std::u16string GuidText(const GUID& guid, bool upperCase);
std::u16string FourDigits(unsigned value);
bool EqualNoCase(const std::u16string& a, const std::u16string& b);
std::u16string UpperCase(std::u16string text);
std::string Narrow(const std::u16string& text);   // for messages
bool ValidUnicodeString(PCUNICODE_STRING s);       // even length, buffer present when not empty
std::u16string TextOf(PCUNICODE_STRING s);         // "" for a null string

}  // namespace kernel::internal
