// Events, waits, delays, stalls and time queries, all on the machine's one clock.
//
// Waits block in hw::Clock::WaitUntil, so virtual time wakes timed waits and a test that
// advances the clock sees exactly the cycles a waiting thread would make. Signals are read
// and consumed (synchronization events and timers) inside the wait's wake check, which runs
// under the clock's lock: a signal wakes exactly one waiter of a synchronization object.
// A wait first takes a signal that is already there, and the clock counts the waiters of each
// object, so taking a free object and setting one nobody waits for never take the clock's lock
// that every thread of the machine shares. A set touches the event no more after its signal:
// the waiter it released may free it at once (an event on the waiter's stack).
//
// KeStallExecutionProcessor busy-waits on the clock in real time. In virtual time it only
// counts the stall and returns: nothing else would move the clock while the stalling thread
// spins, and a stall is far shorter than any timer the drivers use.

#include "Execution.h"
#include "Preemption.h"

#include "Hardware/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace kernel::exec {

namespace {

constexpr LONGLONG kUnixEpochAsSystemTime = 116444736000000000LL;   // 1970-01-01 in 100 ns units since 1601

std::atomic<uint64_t> g_stalledMicroseconds{0};

// How long a thread may stall at DISPATCH_LEVEL or above, in one DPC, service routine or
// stretch under a spin lock, before the watchdog reports it: seconds, far beyond the
// drivers' own bounded polls, which give up within about one.
constexpr uint64_t kWatchdogMicroseconds = 5'000'000;
thread_local uint64_t t_elevatedStall = 0;   // microseconds in this stretch

std::atomic_ref<LONG> Signal(volatile LONG* state)
{
    return std::atomic_ref<LONG>(const_cast<LONG&>(*state));
}

// System time at clock reading 0: the wall clock when the stand-in first needed it.
LONGLONG BootSystemTime()
{
    static const LONGLONG boot = [] {
        const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        return kUnixEpochAsSystemTime + LONGLONG(wall / 100) - LONGLONG(hw::Clock::NowNs() / 100);
    }();
    return boot;
}

struct DispatcherObject {
    LONG type;
    volatile LONG* signalState;
};

// KEVENT and KTIMER both start with their type and signal state.
bool Classify(PVOID object, DispatcherObject* out)
{
    auto* event = static_cast<PKEVENT>(object);
    const LONG type = Signal(&event->Type).load();
    switch (type) {
    case kNotificationEvent:
    case kSynchronizationEvent:
        *out = {type, &event->SignalState};
        return true;
    case kNotificationTimer:
    case kSynchronizationTimer:
        *out = {type, &static_cast<PKTIMER>(object)->SignalState};
        return true;
    default:
        return false;
    }
}

// True when the object is signalled; takes the signal of a synchronization object.
bool TakeSignal(const DispatcherObject& object)
{
    auto state = Signal(object.signalState);
    if (object.type == kSynchronizationEvent || object.type == kSynchronizationTimer) {
        LONG seen = state.load();
        while (seen != 0)
            if (state.compare_exchange_weak(seen, 0)) return true;
        return false;
    }
    return state.load() != 0;
}

bool CheckWaitIrql(const char* routine, const PLARGE_INTEGER timeout)
{
    const bool blocks = !timeout || timeout->QuadPart != 0;
    const KIRQL irql = KeGetCurrentIrql();
    if (blocks && irql >= DISPATCH_LEVEL) {
        internal::ReportViolation(Violation::WrongIrql,
                                  Format("%s with a non-zero time-out at IRQL %u", routine, irql));
        return false;
    }
    return true;
}

}  // namespace

uint64_t NowNs()
{
    return hw::Clock::NowNs();
}

uint64_t DeadlineFromDueTime(LONGLONG dueTime)
{
    const uint64_t now = NowNs();
    if (dueTime < 0) {
        const uint64_t units = uint64_t(0) - uint64_t(dueTime);
        if (units > (hw::Clock::kForever - 1 - now) / 100) return hw::Clock::kForever - 1;
        return now + units * 100;
    }
    const LONGLONG sinceBoot = dueTime - BootSystemTime();
    if (sinceBoot <= 0) return 0;
    return uint64_t(sinceBoot) > (hw::Clock::kForever - 1) / 100 ? hw::Clock::kForever - 1 : uint64_t(sinceBoot) * 100;
}

LONGLONG SystemTimeAt(uint64_t clockNs)
{
    return BootSystemTime() + LONGLONG(clockNs / 100);
}

void ResetStallCount()
{
    g_stalledMicroseconds.store(0);
}

void ResetWatchdog()
{
    t_elevatedStall = 0;
}

}  // namespace kernel::exec

namespace kernel {

uint64_t StalledMicroseconds()
{
    return exec::g_stalledMicroseconds.load();
}

}  // namespace kernel

using namespace kernel::exec;

VOID KeInitializeEvent(PKEVENT Event, EVENT_TYPE Type, BOOLEAN State)
{
    Event->Reserved[0] = Event->Reserved[1] = 0;
    Signal(&Event->Type).store(Type == SynchronizationEvent ? kSynchronizationEvent : kNotificationEvent);
    Signal(&Event->SignalState).store(State ? 1 : 0);
}

LONG KeSetEvent(PKEVENT Event, KPRIORITY, BOOLEAN)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
    const LONG previous = Signal(&Event->SignalState).exchange(1);
    hw::Clock::Notify(Event);
    kernel::internal::Preempt(kernel::PreemptionPoint::EventSet, Event);
    return previous;
}

LONG KeResetEvent(PKEVENT Event)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeResetEvent");
    return Signal(&Event->SignalState).exchange(0);
}

VOID KeClearEvent(PKEVENT Event)
{
    Signal(&Event->SignalState).store(0);
}

LONG KeReadStateEvent(PKEVENT Event)
{
    return Signal(&Event->SignalState).load();
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout)
{
    DispatcherObject object{};
    if (!Object || !Classify(Object, &object)) {
        std::fprintf(stderr, "KeWaitForSingleObject: %p is not an initialised event or timer\n", Object);
        return STATUS_INVALID_PARAMETER;
    }
    CheckWaitIrql("KeWaitForSingleObject", Timeout);
    const bool poll = Timeout && Timeout->QuadPart == 0;
    if (TakeSignal(object)) {
        if (!poll) kernel::internal::Preempt(kernel::PreemptionPoint::Wait, Object);
        return STATUS_SUCCESS;
    }
    if (poll) return STATUS_TIMEOUT;

    const uint64_t deadline = Timeout ? DeadlineFromDueTime(Timeout->QuadPart) : hw::Clock::kForever;
    bool signalled = false;
    kernel::internal::Preempt(kernel::PreemptionPoint::WaitBlocks, Object);
    hw::Clock::WaitUntil(deadline, [&] { return signalled = TakeSignal(object); }, Object);
    kernel::internal::Preempt(kernel::PreemptionPoint::WaitEnded, Object);
    return signalled ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval)
{
    if (!Interval) return STATUS_INVALID_PARAMETER;
    RequireIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread");
    kernel::internal::Preempt(kernel::PreemptionPoint::WaitBlocks, Interval);
    hw::Clock::WaitUntil(DeadlineFromDueTime(Interval->QuadPart), nullptr);
    kernel::internal::Preempt(kernel::PreemptionPoint::WaitEnded, Interval);
    return STATUS_SUCCESS;
}

VOID KeStallExecutionProcessor(ULONG MicroSeconds)
{
    g_stalledMicroseconds.fetch_add(MicroSeconds);
    // Counted on the stall's own time, so a stall in virtual time counts as well.
    if (kernel::internal::CheckingMode() && KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        const uint64_t before = t_elevatedStall;
        t_elevatedStall += MicroSeconds;
        if (before <= kWatchdogMicroseconds && t_elevatedStall > kWatchdogMicroseconds)
            kernel::internal::ReportViolation(
                kernel::Violation::Watchdog,
                Format("stalled %llu ms at IRQL %u without returning from the DPC or service routine or dropping "
                       "below DISPATCH_LEVEL (the watchdog allows %llu ms)",
                       static_cast<unsigned long long>(t_elevatedStall / 1000), KeGetCurrentIrql(),
                       static_cast<unsigned long long>(kWatchdogMicroseconds / 1000)));
    }
    if (hw::Clock::IsVirtual()) return;
    const uint64_t end = NowNs() + uint64_t(MicroSeconds) * 1000;
    while (NowNs() < end && !hw::Clock::IsVirtual()) {
    }
}

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime)
{
    CurrentTime->QuadPart = SystemTimeAt(NowNs());
}

ULONGLONG KeQueryInterruptTime()
{
    return NowNs() / 100;
}

