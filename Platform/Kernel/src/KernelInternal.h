// What the parts of the kernel stand-in share among themselves (not for drivers or the host).
#pragma once

#include "Kernel/StandIn.h"
#include "Kernel/Wdm.h"

#include <atomic>
#include <string>
#include <thread>

// Memory the stand-in keeps for reuse (cached IRPs, requests, pool blocks) is poisoned while it
// waits under AddressSanitizer, so a use after free is still reported.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VANQ_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define VANQ_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define VANQ_POISON(address, bytes) ((void)(address), (void)(bytes))
#define VANQ_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

namespace kernel::internal {

// A short lock for bookkeeping that never waits on anything and never runs driver code while
// held (an IRP's stack records, a request's list, the pool's books). Cheaper than a mutex when
// uncontended, which is the rule: one atomic exchange to take, a plain store to release.
class BookLock {
public:
    void lock()
    {
        while (held_.exchange(true, std::memory_order_acquire))
            while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// Checking mode: reports a violation through the installed handler (default: print, abort).
void ReportViolation(Violation violation, const std::string& message);
extern std::atomic<bool> g_checkingMode;   // read on every request: CheckingMode() is inline
inline bool CheckingMode()
{
    return g_checkingMode.load(std::memory_order_relaxed);
}

// Fault injection: true when the next operation of this kind must fail (consumes one count).
bool ShouldFail(Fault fault);
// A driver pool allocation with this tag fails (FailNextPoolWithTag).
bool ShouldFailPoolTag(ULONG tag);

// Per-thread execution state.
int HeldSpinLockCount();           // spin locks (incl. cancel and interrupt locks) this thread holds
bool HoldsCancelSpinLock();

// The checking mode's books of remove locks lying in [begin, end) go (their memory is released).
void ForgetRemoveLocksIn(const void* begin, const void* end);

// Pool: reports driver blocks still outstanding (PoolLeakAtRemoval), then frees everything
// still allocated (used at reset).
void ResetPool();

// ---------------------------------------------------------------------------------------
// Additions of the execution half (spin locks, pool, threads, timers, DPCs).

// The I/O manager's cancel spin lock: IoAcquireCancelSpinLock/IoReleaseCancelSpinLock take and
// release this lock with KeAcquireSpinLock/KeReleaseSpinLock, so lock counting covers it.
KSPIN_LOCK* CancelSpinLock();
bool HoldsSpinLock(const KSPIN_LOCK* lock);    // held by the calling thread
// After a reported SpinLockHeldOnReturn: releases every spin lock the calling thread still
// holds (innermost first) and returns how many there were, so the test can go on.
int ReleaseHeldSpinLocks();
// Current IRQL of the calling thread, set without the raise/lower checks (dispatch entry).
void SetCurrentIrql(KIRQL irql);

// Kernel-owned pool blocks (IRPs, buffers, strings the kernel hands out): no fault injection
// and never reported as driver leaks. Freed with ExFreePoolWithTag as usual.
PVOID AllocateKernelPool(POOL_TYPE type, SIZE_T bytes, ULONG tag);
// Reports PoolLeakAtRemoval for blocks still outstanding that were allocated by code of the
// module containing codeAddress (e.g. the driver's DriverEntry); nullptr: any driver code.
// Returns the number of such blocks.
size_t CheckPoolLeaks(const void* codeAddress);
// Memory about to be released (a device extension, a pool block) must not hold a set timer or
// a queued DPC: reports ActiveObjectFreed, then cancels/dequeues them so nothing fires into it.
void CheckMemoryReleased(const void* begin, SIZE_T length, const char* what);
// A driver module is unloaded (codeAddress lies in it, e.g. its DriverEntry): set timers, queued
// DPCs and connected interrupts whose routines lie in its code are reported (ActiveObjectFreed)
// and cancelled, removed or disconnected.
void CheckModuleUnloaded(const void* codeAddress, const char* driver);
// A UNICODE_STRING the kernel allocates for a caller (freed by RtlFreeUnicodeString).
NTSTATUS AllocateUnicodeString(PUNICODE_STRING destination, const char16_t* text, size_t chars);

// ZwClose asks this first: true when the handle was a system-thread handle (now closed).
bool CloseThreadHandle(HANDLE handle);
bool IsSystemThread();   // the calling thread was created by PsCreateSystemThread

// Between tests: clears faults, cancels every set timer, drops queued DPCs (with a note),
// waits (bounded) for system threads to end and reaps them, puts the calling thread back at
// PASSIVE_LEVEL, and resets the stall counter. Does not touch pool (see ResetPool).
void ResetExecution();

}  // namespace kernel::internal
