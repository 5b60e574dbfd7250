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

// ---------------------------------------------------------------------------------------
// IRPs

// Who built the IRP decides what happens when its completion reaches the top.
enum class IrpOrigin { Driver, IoManager };

// One IoCallDriver call with a stack location (two share a location when the upper driver
// skipped its own), for the pending checks and IrpPendingAtRemoval.
struct CallFrame {
    PDEVICE_OBJECT device = nullptr;
    bool returned = false;             // the dispatch routine has returned
    NTSTATUS status = 0;               // what it returned
    bool passedAtReturn = false;       // the completion walk had passed the location by then
    bool pendingOnDevice = false;      // counted in the device's pending set (and holding it)
};

struct StackSlot {
    unsigned generation = 0;           // changes when the location is used again
    bool passed = false;               // the completion walk has passed the location
    bool markedAtPass = false;         // SL_PENDING_RETURNED as the walk found it
    std::vector<CallFrame> frames;
};

struct IrpState {
    std::atomic<int> references{1};    // the owner's reference; IoCallDriver, the walk and cancel add theirs
    std::recursive_mutex walk;         // one completion walk at a time (a resumed walk waits)
    IrpOrigin origin = IrpOrigin::Driver;
    bool completed = false;            // the walk reached the top
    std::atomic<bool> startNextPowerSeen{false};   // PoStartNextPowerIrp was called for it
    // The device whose driver set the cancel routine, taken while that driver owns the IRP:
    // IoCancelIrp must not read the stack of an IRP that may be completing at that moment.
    std::atomic<PDEVICE_OBJECT> cancelDevice{nullptr};
    ULONG processId = kSystemProcessId;   // requester (IoIs32bitProcess, diagnostics)
    bool is32Bit = false;
    // The I/O manager's side, run once when the walk reaches the top (copy-back, signal, free).
    std::function<void(PIRP)> onCompleted;
    std::vector<StackSlot> slots;      // slots[i] describes location i + 1 (under IoLock)
    unsigned generations = 0;
};

PIRP NewIrp(CCHAR stackSize, IrpOrigin origin);   // zeroed, with the owner's reference
IrpState& StateOf(PIRP irp);
void ReferenceIrp(PIRP irp);
void ReleaseIrp(PIRP irp);                        // frees at the last reference

// Holds a reference for a scope.
class IrpHold {
public:
    explicit IrpHold(PIRP irp) : irp_(irp) { ReferenceIrp(irp); }
    ~IrpHold() { ReleaseIrp(irp_); }
    IrpHold(const IrpHold&) = delete;
    IrpHold& operator=(const IrpHold&) = delete;

private:
    PIRP irp_;
};

// Sends an IRP the I/O manager built to a device (normally the top of a stack) and waits until
// its completion reaches the top. Returns the final IoStatus.Status. The caller keeps its
// reference and releases the IRP afterwards.
NTSTATUS SendAndWait(PDEVICE_OBJECT device, PIRP irp);

// Dispatch entry of every major function a driver leaves unset: completes the request with
// STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS DefaultDispatch(PDEVICE_OBJECT device, PIRP irp);

// ---------------------------------------------------------------------------------------
// Devices and drivers

// What the PnP manager keeps for a physical device object it created.
struct PdoRecord {
    PdoDescription description;
    unsigned instance = 0;              // makes the driver key and instance path unique
    std::u16string driverKeyName;       // description's, or made from the setup class and instance
    std::u16string instancePath;        // hardware ID and instance, e.g. PCI\VEN_1&DEV_2\0003
    DEVICE_POWER_STATE devicePower = PowerDeviceD0;   // as the bus driver last set it
    PIRP waitWake = nullptr;            // wait-wake request the bus driver holds
    int outstandingPowerRequests = 0;   // PoRequestPowerIrp requests not yet finished
};

struct DeviceState {
    long references = 0;                // ObReferenceObject and the I/O manager's own holds
    PDEVICE_OBJECT attachedTo = nullptr;   // device this one was attached on (the lower one)
    bool deleted = false;
    std::set<PIRP> pendingIrps;         // IRPs whose dispatch here returned STATUS_PENDING
    std::u16string name;                // of a named device object
    std::unique_ptr<PdoRecord> pdo;     // physical device objects of the PnP manager only
    POWER_STATE systemPowerState{};     // as recorded by PoSetPowerState
    POWER_STATE devicePowerState{};
    void* memory = nullptr;             // the allocation holding the object and its extension
};

// Under IoLock: the record of a live (or deleted, still referenced) device object.
DeviceState* FindDevice(const void* object);
DeviceState& StateOf(PDEVICE_OBJECT device);        // device must be one of ours
void ReferenceDevice(PDEVICE_OBJECT device);
void ReleaseDevice(PDEVICE_OBJECT device);          // frees a deleted device at the last hold
PDEVICE_OBJECT BottomOfStack(PDEVICE_OBJECT device);   // under IoLock
PdoRecord* PdoOf(PDEVICE_OBJECT device);            // under IoLock; null for non-PDOs

// Signalled (with IoLock) when a PDO's count of outstanding power requests drops.
std::condition_variable& PowerRequestsChanged();

// Device interfaces of a PDO that goes away stop resolving.
void ForgetInterfacesOf(PDEVICE_OBJECT pdo);
// The PDO behind an enabled interface (referenced), or nullptr.
PDEVICE_OBJECT ReferenceInterfaceDevice(const std::u16string& symbolicLink);
void ResetInterfaces();

// Process exit: cancels the process's requests and closes the handles it opened.
void EndProcessIo(ULONG processId);
void ResetProcesses();

// Text helpers.
std::u16string GuidText(const GUID& guid, bool upperCase);
std::u16string FourDigits(unsigned value);
bool EqualNoCase(const std::u16string& a, const std::u16string& b);
std::u16string UpperCase(std::u16string text);
std::string Narrow(const std::u16string& text);   // for messages
bool ValidUnicodeString(PCUNICODE_STRING s);       // even length, buffer present when not empty
std::u16string TextOf(PCUNICODE_STRING s);         // "" for a null string

}  // namespace kernel::internal
