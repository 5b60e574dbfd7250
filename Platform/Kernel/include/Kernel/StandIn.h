// The kernel stand-in's own controls: what the device host and the tests use to boot drivers,
// play user processes and steer the checking mode. Drivers never include this header.
#pragma once

#include "Kernel/Wdm.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hw { class Board; class InterruptLine; }

namespace kernel {

// ---------------------------------------------------------------------------------------
// Checking mode (in the spirit of a driver verifier). On by default. A violation calls the
// handler; the default handler prints the message and aborts the process, so a test that
// breaks a rule stops with a clear message. Tests that prove a check fires install their own.
enum class Violation {
    IrpCompletedTwice,
    PendingWithoutMark,          // dispatch returned STATUS_PENDING without IoMarkIrpPending
    MarkWithoutPending,          // marked pending but returned a completed status
    SpinLockHeldOnReturn,        // dispatch, cancel, DPC or completion routine returned holding a lock
    RecursiveSpinLock,
    WrongIrql,                   // a routine called at an IRQL it does not allow
    PoolWrongTag,
    PoolLeakAtRemoval,
    PoolDoubleFree,
    IrpPendingAtRemoval,
    CancelSpinLockNotReleased,   // cancel routine returned without releasing the cancel lock
    SpinLockNotHeld,             // a spin lock released by a thread that does not hold it
    ActiveObjectFreed,           // memory released while it holds a set timer or a queued DPC
    OutputOverrun,               // a request completed with more bytes than the caller's output buffer holds
    IrpMisuse,                   // an IRP used against the I/O manager's rules (no stack location left,
                                 // completed with its cancel routine still set, freed while a lower
                                 // driver holds it, ...)
    StatusMismatch,              // a dispatch routine returned another status than the request's final
                                 // one on a synchronous call (the caller gets what the dispatch returned)
    InterruptStorm,              // a level-sensitive line stays asserted while no service routine claims it
    PoolOverrun,                 // a write past the end of a pool block or of a request's system buffer
    RegisterOutsideMapping,      // READ_/WRITE_REGISTER_* outside every memory mapping or past its end
    IoResourceMisuse,            // a mapping, adapter or common buffer released that is not one, or twice
    IoResourceLeakAtRemoval,     // a device's mapping, adapter or common buffer still held at its removal
    CallerMemoryOutOfContext,    // caller memory touched from a DPC, an ISR, a system thread or above
                                 // APC_LEVEL, where it is not reachable (the access is not made)
    DmaOutsideTransfer,          // a board's DMA at a bus address no common buffer or mapped transfer
                                 // holds (never handed out, flushed, freed, cut to 32 bits, past the
                                 // end), a transfer mapped over pages that are not locked (or, from
                                 // the device, over pages locked for reading only), or map
                                 // registers freed with a mapped transfer never flushed
    LockOrder,                   // two spin locks taken in opposite orders (on any threads, at any time)
    PagedPoolAtDispatch,         // paged pool allocated or freed at DISPATCH_LEVEL or above, or under a spin lock
    ZeroPoolAllocation,          // a pool allocation of zero bytes
    ThreadAfterUnload,           // a driver's system thread still running when its driver unloaded
    Watchdog,                    // a DPC or service routine ran (or stalled) longer than the watchdog allows
    ActiveObjectReinitialized,   // a set timer or a queued DPC initialised again
    RemoveLockTag,               // a remove lock released with a tag it does not hold
    InterruptDisconnectRace,     // IoDisconnectInterrupt while a caller is inside KeSynchronizeExecution on
                                 // the object (the disconnection waits for it, as on the real system)
};
const char* ViolationName(Violation v);
using ViolationHandler = std::function<void(Violation, const std::string& message)>;
void SetViolationHandler(ViolationHandler handler);   // nullptr restores the default (abort)
void SetCheckingMode(bool on);

// ---------------------------------------------------------------------------------------
// Fault injection: the next N operations of the kind fail.
enum class Fault { PoolAllocation, InterruptConnection, RegistryWrite, RegistryOpen, PciConfigAccess, IrpAllocation, ThreadCreation,
                   IoSpaceMapping, DmaAdapter, CommonBuffer, MdlAllocation, MdlMapping };
void FailNext(Fault fault, int count = 1);
// The next `count` driver pool allocations carrying `tag` fail (others go on), to reach the
// failure of one allocation among a request's several.
void FailNextPoolWithTag(ULONG tag, int count = 1);
void ClearFaults();

// ---------------------------------------------------------------------------------------
// Pool accounting (for leak checks).
struct PoolStats {
    uint64_t allocations;
    uint64_t frees;
    uint64_t outstandingBytes;
    uint64_t outstandingBlocks;
};
PoolStats GetPoolStats();
uint64_t OutstandingPoolWithTag(ULONG tag);   // blocks with this tag still allocated
// Bytes asked for with one tag, counted from the call that names the tag (checking mode on or
// off): what a request allocates per call, for tests and benchmarks.
void WatchPoolTag(ULONG tag);
uint64_t WatchedPoolBytes();

// ---------------------------------------------------------------------------------------
// Interrupt vectors: the host binds each translated vector it hands out in a device's
// resources to the board's interrupt line; IoConnectInterrupt attaches to that line.
// Unbinding stops delivery to interrupt objects still connected to the line (they stay valid
// for IoDisconnectInterrupt); a line must be unbound before its board is destroyed.
void BindInterruptVector(ULONG vector, hw::InterruptLine* line);
void UnbindInterruptVector(ULONG vector);
// How a connected interrupt object was connected, as IoConnectInterrupt was asked.
struct InterruptConnection {
    ULONG vector;
    KIRQL irql;
    KIRQL synchronizeIrql;
    KINTERRUPT_MODE mode;
    bool shared;
};
InterruptConnection DescribeInterrupt(PKINTERRUPT interrupt);
// What reached the service routines of a line since a vector was first bound to it: passes
// over its chain, passes a service routine claimed, and interrupt storms (delivery paused while
// the line stayed asserted). All 0 for a line never bound.
struct InterruptLineCounts {
    uint64_t passes = 0;
    uint64_t claimed = 0;
    uint64_t storms = 0;
};
InterruptLineCounts GetInterruptLineCounts(const hw::InterruptLine* line);
// Waits until every raised interrupt has been served and every queued DPC has run, and neither
// set off more (an ISR queuing its DPC, a DPC raising a line), so that a test can check what did
// not happen. Real and virtual time alike; false when the machine was still busy after
// timeoutMs of real time. Call it at PASSIVE_LEVEL, from no DPC or service routine.
bool SettleInterruptsAndDpcs(uint32_t timeoutMs = 10000);

// DPCs run on two threads by default, as on two processors: two different DPCs (or one queued
// again while it runs) may run at the same time. With one thread they run one after another in
// queue order, for tests that need a fixed order. Reset by ResetForTest.
void SetDpcThreads(unsigned count);   // 1 or 2

// A point where a thread may let another run: called on each thread that lowers its IRQL to
// PASSIVE_LEVEL holding no spin lock (after a spin lock's release, for one). A harness that
// interleaves threads by a schedule of its own sets it; nullptr (the default) calls nothing.
// The hook runs with no lock of the stand-in held; ResetForTest keeps it.
using PassivePointHook = void (*)();
void SetPassivePointHook(PassivePointHook hook);

// Preemption points: every place where another processor could act between two steps of what a
// thread runs. The hook is called on the thread that reaches the point, with what the point acts
// on (the lock, event, port, register or variable) and, for a write, the value written; the
// request the thread serves is CurrentRequest(). Points made by the stand-in's own bookkeeping
// (its internal locks and waits) are none: only the calls a driver makes.
enum class PreemptionPoint : uint8_t {
    SpinLockAcquired,    // KeAcquireSpinLock*, the cancel lock, KeSynchronizeExecution's interrupt lock
    SpinLockReleased,    // a release that stays at DISPATCH_LEVEL or above (to PASSIVE_LEVEL: PassiveLevel)
    SpinLockContended,   // the lock is held by another thread: this one is about to spin for it (again)
    PassiveLevel,        // back at PASSIVE_LEVEL holding no spin lock (where the passive-point hook runs)
    WaitBlocks,          // a wait on an object not signalled (or a delay): the thread is about to sleep
    WaitEnded,           // ...and has woken
    Wait,                // a wait that found its object signalled
    EventSet,
    PortRead,
    PortWrite,
    RegisterRead,
    RegisterWrite,
    Interlocked,
};
const char* PreemptionPointName(PreemptionPoint point);
using PreemptionPointHook = void (*)(PreemptionPoint point, const volatile void* object, uint32_t value);
// nullptr (the default) calls nothing: each point then costs one relaxed load and a branch.
// ResetForTest keeps it.
void SetPreemptionPointHook(PreemptionPointHook hook);
// The IRP whose dispatch routine the calling thread runs (the innermost), null outside one.
PIRP CurrentRequest();
// Which of the stand-in's own threads the calling thread is, for a hook that lets a thread no
// caller runs take part in its schedule: a system thread (PsCreateSystemThread) running its
// routine, a thread running DPC routines (a DPC thread, or an interrupt thread running the DPCs
// its service routines queued), or another (a caller's, whose request is CurrentRequest(); an
// interrupt thread in its service routines).
enum class ThreadRole : uint8_t { Other, SystemThread, Dpc };
ThreadRole CurrentThreadRole();

// Microseconds requested from KeStallExecutionProcessor so far (in virtual time stalls only
// count; they do not move the clock).
uint64_t StalledMicroseconds();

// ---------------------------------------------------------------------------------------
// Simulated user processes. Each has an id, a 32- or 64-bit layout and an address space of
// mapped regions with protections; ProbeForRead/Write check against the current thread's
// process. Memory of a 32-bit process lies below 2 GiB so its addresses fit 32 bits.
enum class Protection { None, Read, ReadWrite };

class Process {
public:
    virtual ~Process() = default;
    virtual ULONG Id() const = 0;
    virtual bool Is32Bit() const = 0;
    // Maps fresh zeroed user memory; freed with the process or by Free.
    virtual void* Alloc(size_t bytes, Protection protection = Protection::ReadWrite) = 0;
    virtual void Protect(void* address, Protection protection) = 0;
    // Changes the access of the whole pages [address, address + bytes), splitting its mappings
    // there; a later Free of an allocation frees all of it. Memory shared with another program
    // keeps its mapping in this program (the other program's protections are its own): the
    // probes and the locks of direct I/O go by the access recorded (the Rtl memory routines
    // watch only the process's own memory). False, and nothing changes, when the range is
    // empty, not page-aligned or not all this process's memory.
    virtual bool ProtectPages(void* address, size_t bytes, Protection protection) = 0;
    virtual void Free(void* address) = 0;
    // Counts pages mapped by someone else (memory shared with another program) as this
    // process's memory with that access; they are unmapped with the process. False when the
    // range is not page-aligned, lies above the process's user limit or overlaps its memory.
    virtual bool Adopt(void* address, size_t bytes, Protection protection) = 0;
};
std::shared_ptr<Process> CreateProcess(bool is32Bit = false, ULONG id = 0);   // id 0: next free id

// While alive, the calling thread acts for the process (PsGetCurrentProcessId, probes,
// IoIs32bitProcess of requests it sends).
class ProcessScope {
public:
    explicit ProcessScope(Process& process);
    ~ProcessScope();
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;

private:
    Process* previous_;
};
Process* CurrentProcess();   // nullptr on system threads

// Process exit, as Windows does it: every request its threads still have pending is cancelled,
// then the handles it opened are closed (IRP_MJ_CLEANUP, and IRP_MJ_CLOSE once no request of
// the open is outstanding). Waits up to a second per open for the cancelled requests and
// returns how many never completed (also printed): those keep their open from closing, and
// whatever they complete later is no longer copied to the process's memory. Once only; the
// Process object exits this way when it goes, if it has not exited before. Its memory stays
// mapped until the object goes. A device control a thread of it sends once the exit has begun
// (from another thread) ends STATUS_CANCELLED without reaching the driver.
size_t EndProcess(Process& process);

// ---------------------------------------------------------------------------------------
// Plug and Play manager side: what the host uses to bring devices up and down.
struct ResourceSet {
    struct Port { uint32_t start; uint32_t length; };
    struct Memory { uint64_t start; uint32_t length; };
    struct Interrupt { ULONG level; ULONG vector; KAFFINITY affinity; USHORT flags; };   // flags: LEVEL_SENSITIVE 0, LATCHED 1
    std::vector<Port> ports;
    std::vector<Memory> memory;
    std::vector<Interrupt> interrupts;
    bool empty() const { return ports.empty() && memory.empty() && interrupts.empty(); }
};

struct PdoDescription {
    std::u16string deviceDescription;   // e.g. u"RYN Demo Device ..."; model text follows the first blank
    std::u16string hardwareId;          // first string of the hardware ID list
    std::u16string driverKeyName;       // e.g. {class guid}\0000; "" lets the stand-in make one
    // The device's setup class, "{GUID}" in capitals, as the installation file gives it: its
    // driver key lies under it. "" takes the class of a driverKeyName given, else the class of
    // devices no installation file named ("Unknown").
    std::u16string setupClass;
    // Map registers a DMA adapter of this device is granted; 0: what the adapter's maximum
    // length needs (see SetGrantedMapRegisters, which a test uses to override both).
    ULONG mapRegisters = 0;
    ULONG busNumber = 0;
    ULONG address = 0;
    hw::Board* board = nullptr;         // answers PCI configuration reads; may be null
};

PDRIVER_OBJECT LoadDriver(PDRIVER_INITIALIZE entry, const std::u16string& serviceName);
void UnloadDriver(PDRIVER_OBJECT driver);           // calls DriverUnload
PDEVICE_OBJECT CreatePdo(const PdoDescription& description);
void DeletePdo(PDEVICE_OBJECT pdo);
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);   // calls the driver's AddDevice

// Sends a PnP IRP to the top of the PDO's stack and waits for it to complete.
NTSTATUS StartDevice(PDEVICE_OBJECT pdo, const ResourceSet& raw, const ResourceSet& translated);
NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minorFunction);
// IRP_MN_REMOVE_DEVICE once no open of the stack is left, as after a surprise removal: sent now
// (true, with *status its result) when none is, otherwise by the thread that sends the last
// open's IRP_MJ_CLOSE (false). RemoveSent tells whether a removal went to the stack yet.
bool RemoveWhenClosed(PDEVICE_OBJECT pdo, NTSTATUS* status);
bool RemoveSent(PDEVICE_OBJECT pdo);
// Returns once a removal sent to the stack (by any thread) has been answered: the device objects
// may then go. Returns at once when none was sent.
void WaitRemoveDone(PDEVICE_OBJECT pdo);
// Test switch: the bus driver answers PnP and power requests (other than wait-wake) with
// STATUS_PENDING and completes them a moment later from another thread, as a bus driver
// waiting for its hardware does. Off by default and after ResetForTest.
void SetBusPending(bool on);
// Power: a system power request (the driver maps it to a device power request).
NTSTATUS SendSystemPower(PDEVICE_OBJECT pdo, SYSTEM_POWER_STATE state);
// IRP_MN_QUERY_POWER for a system state, as the power manager asks before setting it.
NTSTATUS QuerySystemPower(PDEVICE_OBJECT pdo, SYSTEM_POWER_STATE state);
NTSTATUS SendDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state);
NTSTATUS SendWaitWake(PDEVICE_OBJECT pdo, SYSTEM_POWER_STATE state);

// Device interfaces registered and enabled, by symbolic link name.
std::vector<std::u16string> EnabledInterfaces(const GUID& interfaceClass);

// ---------------------------------------------------------------------------------------
// User side of the I/O manager. Requests run their dispatch on the calling thread.
using DeviceHandle = struct OpenFile*;
NTSTATUS OpenDevice(const std::u16string& symbolicLink, DeviceHandle* handle);   // IRP_MJ_CREATE
// IRP_MJ_CLEANUP at once; requests still pending on the handle stay pending, and IRP_MJ_CLOSE
// follows when the last of them completes (at once when none pends).
NTSTATUS CloseDevice(DeviceHandle handle);

// One overlapped request: the caller may wait for it or cancel it.
class Overlapped {
public:
    virtual ~Overlapped() = default;
    virtual bool Wait(uint32_t timeoutMs = UINT32_MAX) = 0;   // true once complete
    virtual bool IsComplete() const = 0;
    virtual NTSTATUS Status() const = 0;
    virtual ULONG_PTR Information() const = 0;
    virtual bool Cancel() = 0;                                // IoCancelIrp
    // Has `done` run once with the final status and information when the request completes,
    // on the thread that completes it (often a DPC's, at DISPATCH_LEVEL: it must be quick, must
    // not block and must not send requests), so that no thread need wait for it. False, and
    // `done` is not kept, when the request has completed already (the caller sees to it then)
    // or its kind has no such hook.
    using DoneHook = std::function<void(NTSTATUS status, ULONG_PTR information)>;
    virtual bool WhenDone(DoneHook done)
    {
        (void)done;
        return false;
    }
};

// Before the request is built, a caller acting for a user process has its buffers probed in
// that process: an input buffer it may not read, or an output buffer it may not write (read,
// for METHOD_IN_DIRECT), fails with STATUS_ACCESS_VIOLATION and never reaches the driver
// (METHOD_NEITHER buffers are the driver's to probe). A system buffer over 1 GiB fails with
// STATUS_INSUFFICIENT_RESOURCES.
// Synchronous: returns the final status; output receives Information bytes.
NTSTATUS DeviceIoControl(DeviceHandle handle, ULONG code, const void* input, ULONG inputLength, void* output,
                         ULONG outputLength, ULONG_PTR* bytesReturned);
// Overlapped: returns at once; the request completes later (or has already).
std::unique_ptr<Overlapped> DeviceIoControlAsync(DeviceHandle handle, ULONG code, const void* input,
                                                 ULONG inputLength, void* output, ULONG outputLength);
// Cancels every request the calling process has pending on the handle.
void CancelIo(DeviceHandle handle);
// The calling thread ends: every request it sent, acting for its current process, is cancelled.
// Waits as EndProcess does and returns how many never completed.
size_t EndThreadIo();

// ---------------------------------------------------------------------------------------
// Memory mappings, DMA adapters, common buffers and MDLs still held (leak checks), the adapter's
// side as a test sets and reads it, and system-control requests.
struct IoResourceCounts {
    uint64_t mappings;
    uint64_t adapters;
    uint64_t commonBuffers;
    uint64_t mdls = 0;            // allocated and not freed
    uint64_t lockedMdls = 0;      // of those, with their pages locked
    uint64_t systemViews = 0;     // system-space views of locked caller pages
};
IoResourceCounts OutstandingIoResources();
// Map registers IoGetDmaAdapter grants from now on; 0 (the default) grants what the device's
// description (PdoDescription::mapRegisters) says, else what the adapter's maximum length needs.
void SetGrantedMapRegisters(ULONG count);
// The common-buffer allocation after the next `granted` ones fails (once).
void FailCommonBufferAfter(unsigned granted);
// The description the adapter was asked with (a zeroed one for an unknown adapter).
DEVICE_DESCRIPTION DescriptionOfAdapter(PDMA_ADAPTER adapter);
// Sends IRP_MJ_SYSTEM_CONTROL to the top of the PDO's stack and waits: its final status.
NTSTATUS SendSystemControl(PDEVICE_OBJECT pdo);

// ---------------------------------------------------------------------------------------
// Registry inspection for the host tool and tests (absolute paths like \Registry\Machine\...).
struct RegistryValue {
    std::u16string name;
    ULONG type;
    std::vector<uint8_t> data;
};
std::vector<std::u16string> RegistrySubkeys(const std::u16string& path);
std::vector<RegistryValue> RegistryValues(const std::u16string& path);
bool RegistryKeyExists(const std::u16string& path);
// Seeding, as an installer would: creates the key and every missing key above it.
void RegistryCreateKey(const std::u16string& path);
void RegistrySetValue(const std::u16string& path, const RegistryValue& value);   // creates the key
void RegistryClear();

// Resets the whole stand-in between tests: registry, interfaces, processes, faults, pool stats.
void ResetForTest();

}  // namespace kernel
