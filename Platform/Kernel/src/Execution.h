// What the execution half of the kernel stand-in (IRQL, spin locks, dispatcher objects, DPCs,
// timers, threads, interrupts, pool) shares among its own files.
#pragma once

#include "KernelInternal.h"

#include <cstdint>
#include <string>

namespace kernel::exec {

// ---------------------------------------------------------------------------------------
// Spin locks without IRQL changes: the interrupt path and KeSynchronizeExecution set the
// IRQL themselves. Both keep the per-thread list of held locks and the checks.
void AcquireSpinLockRaw(PKSPIN_LOCK lock, const char* caller);
void ReleaseSpinLockRaw(PKSPIN_LOCK lock, const char* caller);

// The lock-order records of spin locks lying in [begin, end) go (their memory is released).
void ForgetSpinLocksIn(const void* begin, const void* end);

// Pages that ever held an object the released-memory checks look for (a lock in the order
// graph, a held remove lock, a set timer, a queued DPC, a connected interrupt's context or
// lock), as bits of a hash of the page: each registration marks its object's page first, so a
// released block on no marked page holds none, and its checks (a search of each registry under
// its lock) are skipped. A mark is never taken back; a shared bit only costs the search.
void MarkObjectPage(const void* object);
bool MayHoldObjects(const void* begin, SIZE_T length);

// After a callback (DPC, ISR, system thread body) returns: reports WrongIrql when it left the
// IRQL changed and SpinLockHeldOnReturn when it holds more locks than it was given (those are
// then released so the machine does not hang on them).
void CheckCallbackReturn(const char* what, KIRQL expectedIrql, int expectedHeldLocks);

// Reports WrongIrql when the calling thread runs above `highest`; false then.
bool RequireIrqlAtMost(KIRQL highest, const char* routine);

// printf-style message for the checking mode.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------------------
// Time: clock nanoseconds <-> the 100 ns units of the kernel interfaces.
uint64_t NowNs();
// Deadline on the clock for a wait or timer: negative = relative 100 ns units, otherwise an
// absolute system time (100 ns units since 1601). Saturates at hw::Clock::kForever.
uint64_t DeadlineFromDueTime(LONGLONG dueTime);
LONGLONG SystemTimeAt(uint64_t clockNs);

// Dispatcher objects carry their kind in the first LONG (KEVENT::Type, KTIMER::Type).
enum DispatcherType : LONG {
    kNotificationEvent = NotificationEvent,
    kSynchronizationEvent = SynchronizationEvent,
    kNotificationTimer = 8,
    kSynchronizationTimer = 9,
};

// ---------------------------------------------------------------------------------------
// Timers and DPCs share one DPC thread: it fires due timers (queuing their DPCs) and runs the
// DPC queue.
uint64_t NextTimerDueNs();       // hw::Clock::kForever when no timer is set
uint64_t TimerVersion();         // changes whenever the set of timers changes
void FireDueTimers();            // called by the DPC thread only
void StartDpcThread();           // idempotent: starts every DPC thread
void SetDpcThreadCount(unsigned count);   // 1 or 2 threads take DPCs
void WakeDpcThread();            // the timer set changed, or a DPC was queued
// An interrupt thread marks itself once; after each service pass it runs the DPCs its service
// routines queued (below DISPATCH_LEVEL again, as the interrupting processor would).
void BecomeInterruptThread();
void RunOwnDpcs();
bool RunsDpcs();   // the calling thread is a DPC thread, or an interrupt thread running its own DPCs
// Above DISPATCH_LEVEL: notes that the calling thread owes the DPC threads a wake-up, given when
// its IRQL next drops to DISPATCH_LEVEL or below, and returns true. False (and nothing noted) at
// or below DISPATCH_LEVEL, where the caller wakes them itself.
bool OweDpcWakeAboveDispatch();

// Removal of set timers and queued DPCs lying in [begin, end): return how many were found.
size_t CancelTimersIn(const void* begin, const void* end);
size_t RemoveDpcsIn(const void* begin, const void* end);
size_t CancelAllTimers();
size_t RemoveAllDpcs();
// Set timers whose DPC routine, queued DPCs whose routine, and connected interrupts whose service
// routine lies in the module at `module` (a base address from ModuleOf): cancelled, removed or
// no longer delivered. Return how many were found.
size_t CancelTimersOfModule(const void* module);
size_t RemoveDpcsOfModule(const void* module);
size_t StopInterruptsOfModule(const void* module);
// Connected interrupts whose service context or spin lock lies in [begin, end) are no longer
// delivered (the objects stay valid for IoDisconnectInterrupt). Returns how many.
size_t StopInterruptsIn(const void* begin, const void* end);
// Base address of the loaded module holding the code address (null when none).
const void* ModuleOf(const void* code);

// Threads, stalls.
void ResetThreads();
// System threads whose start routine lies in the module and that are still running, after
// waiting a bounded while for them to end.
size_t RunningThreadsOfModule(const void* module);
// The stall time counted against the watchdog starts again (a DPC, service routine or thread
// body returned, or the IRQL dropped below DISPATCH_LEVEL).
void ResetWatchdog();
void ResetStallCount();

}  // namespace kernel::exec
