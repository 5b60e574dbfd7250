// Interrupt objects and delivery.
//
// The host binds each translated vector to a board's interrupt line. The first connection to
// a line attaches a listener to it and starts that line's interrupt thread; further
// connections (shared vectors) join the line's chain. A raise or pulse only counts an edge and
// wakes the interrupt thread: service routines never run on the thread that raised the line,
// which may be a board model inside a register write made under KeSynchronizeExecution.
//
// The interrupt thread calls, for each interrupt, the service routines of the chain in
// connection order until one claims it, each at its SynchronizeIrql holding its interrupt
// spin lock, and after each pass the DPCs those routines queued (Dpc.cpp). Latched lines get
// one pass per edge the controller latched: edges that arrive while the service routine is held
// off (running, or kept out by KeSynchronizeExecution) merge into
// one pending interrupt, as on real hardware. Level-sensitive lines get a pass per wake and then
// more while the line stays asserted; a line that stays asserted while nobody claims it (or that
// keeps being claimed without ever going low) is an interrupt storm: the thread stops after a
// bounded number of passes, reports it once (an unclaimed storm as a violation, a claimed one
// on stderr) and waits for the next edge.

#include "Execution.h"
#include "Preemption.h"

#include "Hardware/Clock.h"
#include "Hardware/Hardware.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <vector>

struct KINTERRUPT {
    PKSERVICE_ROUTINE serviceRoutine;
    PVOID serviceContext;
    KSPIN_LOCK ownLock;
    PKSPIN_LOCK lock;                // ownLock or the caller's
    ULONG vector;
    KIRQL irql;
    KIRQL synchronizeIrql;
    KINTERRUPT_MODE mode;
    bool shared;
    hw::InterruptLine* line;         // null once the line was unbound (delivery stopped)
    std::atomic<int> synchronizing;  // callers inside KeSynchronizeExecution on this object (they
                                     // count themselves out after releasing its lock)
};

namespace kernel::exec {

namespace {

constexpr int kStormUnclaimedPasses = 100;     // consecutive passes nobody claims while asserted
constexpr int kStormPasses = 100'000;          // passes while the line never goes low

struct LineCounters {
    std::atomic<uint64_t> passes{0};
    std::atomic<uint64_t> claimed{0};
    std::atomic<uint64_t> storms{0};
};

struct Delivery {
    hw::InterruptLine* line = nullptr;
    KINTERRUPT_MODE mode = LevelSensitive;
    std::mutex serviceMutex;                   // held for one pass over the chain
    std::vector<PKINTERRUPT> chain;            // guarded by serviceMutex
    std::atomic<uint64_t> pendingEdges{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> serving{false};         // between a wake and the next wait
    std::shared_ptr<LineCounters> counts;
    std::thread thread;
    bool stormReported = false;                // interrupt thread only
};

struct InterruptState {
    std::atomic<size_t> connected{0};          // interrupt objects not yet disconnected (read without the mutex)
    std::mutex mutex;                          // bindings and deliveries
    std::map<ULONG, hw::InterruptLine*> vectors;
    std::map<hw::InterruptLine*, std::unique_ptr<Delivery>> deliveries;
    std::map<const hw::InterruptLine*, std::shared_ptr<LineCounters>> counts;   // from the first binding on
};

InterruptState& I()
{
    static InterruptState* state = new InterruptState;
    return *state;
}

BOOLEAN CallServiceRoutine(PKINTERRUPT interrupt)
{
    const KIRQL before = KeGetCurrentIrql();
    internal::SetCurrentIrql(interrupt->synchronizeIrql);
    AcquireSpinLockRaw(interrupt->lock, "interrupt service");
    const BOOLEAN claimed = interrupt->serviceRoutine(interrupt, interrupt->serviceContext);
    CheckCallbackReturn("interrupt service routine", interrupt->synchronizeIrql, 1);
    ReleaseSpinLockRaw(interrupt->lock, "interrupt service");
    internal::SetCurrentIrql(before);
    return claimed;
}

// One pass over the chain: true when a service routine claimed the interrupt.
bool ServicePass(Delivery& d)
{
    std::lock_guard lock(d.serviceMutex);
    // A service routine reads its board's registers in a run (a drain reads one per sample): the
    // boards read the clock once every few of them, not at each.
    const hw::Clock::Burst burst;
    d.counts->passes.fetch_add(1);
    for (PKINTERRUPT interrupt : d.chain) {
        if (CallServiceRoutine(interrupt)) {
            d.counts->claimed.fetch_add(1);
            return true;
        }
    }
    return false;
}

// The pass, then the DPCs its service routines queued, on this thread (the chain is free again
// by then, so a DPC may disconnect or free what the chain holds).
bool Pass(Delivery& d)
{
    const bool claimed = ServicePass(d);
    RunOwnDpcs();
    return claimed;
}

void ReportStorm(Delivery& d, int passes, bool claimed)
{
    d.counts->storms.fetch_add(1);
    if (d.stormReported) return;
    d.stormReported = true;
    const std::string message =
        Format("interrupt storm on line %p: still asserted after %d service pass(es), the last one %s; "
               "delivery paused until the next edge",
               static_cast<void*>(d.line), passes, claimed ? "claimed" : "unclaimed");
    // Nobody claims the line: no driver knows its source, which is a fault; a claimed line that
    // never goes low may be a device that is merely busy.
    if (!claimed) internal::ReportViolation(kernel::Violation::InterruptStorm, message);
    std::fprintf(stderr, "%s\n", message.c_str());
}

void ServeLevel(Delivery& d)
{
    int passes = 0, unclaimedRun = 0;
    bool claimed = false;
    for (;;) {
        if (passes > 0) {
            d.pendingEdges.store(0);   // edges while asserted are served by this loop
            if (d.stop.load() || !d.line->IsAsserted()) return;
        }
        if (passes >= kStormPasses || unclaimedRun >= kStormUnclaimedPasses) {
            ReportStorm(d, passes, claimed);
            return;
        }
        claimed = Pass(d);
        ++passes;
        unclaimedRun = claimed ? 0 : unclaimedRun + 1;
    }
}

void InterruptThreadMain(Delivery* d)
{
    pthread_setname_np(pthread_self(), "vanq-interrupt");   // for processor-share figures
    BecomeInterruptThread();
    for (;;) {
        d->serving.store(false);
        hw::Clock::WaitUntil(hw::Clock::kForever, [d] { return d->pendingEdges.load() > 0 || d->stop.load(); },
                             d);   // an edge wakes only this thread
        if (d->stop.load()) return;
        d->serving.store(true);   // before the edges are taken: a settling test never sees both at rest
        if (d->mode == Latched) {
            // Every edge counted before the pass starts is served by it; later ones make one more.
            while (d->pendingEdges.exchange(0) > 0 && !d->stop.load()) Pass(*d);
        } else {
            d->pendingEdges.store(0);
            ServeLevel(*d);
        }
    }
}

// Caller holds the state mutex; the delivery is out of the map. Stops listening; the caller
// then joins the thread outside the mutex.
void StopLocked(Delivery& d)
{
    d.line->SetListener(nullptr);
    d.stop.store(true);
}

void Join(std::unique_ptr<Delivery> d)
{
    if (!d) return;
    hw::Clock::Notify();
    if (d->thread.get_id() == std::this_thread::get_id()) {
        d->thread.detach();
        d.release();   // the thread still runs on it; leaked on purpose
        return;
    }
    d->thread.join();
}

// Takes the matching interrupts out of their chains; a line left with none stops listening.
template <typename Match>
size_t StopInterruptsWhere(Match match)
{
    InterruptState& s = I();
    std::vector<std::unique_ptr<Delivery>> stopped;
    size_t found = 0;
    {
        std::lock_guard lock(s.mutex);
        for (auto it = s.deliveries.begin(); it != s.deliveries.end();) {
            Delivery& d = *it->second;
            {
                std::lock_guard service(d.serviceMutex);
                for (auto c = d.chain.begin(); c != d.chain.end();) {
                    if (!match(**c)) {
                        ++c;
                        continue;
                    }
                    (*c)->line = nullptr;
                    c = d.chain.erase(c);
                    ++found;
                }
                // Before the chain is free again: the interrupt thread must not take an empty
                // chain on a line still asserted for a storm nobody claims.
                if (d.chain.empty()) d.stop.store(true);
            }
            if (d.chain.empty()) {
                stopped.push_back(std::move(it->second));
                it = s.deliveries.erase(it);
                StopLocked(*stopped.back());
            } else {
                ++it;
            }
        }
    }
    for (auto& d : stopped) Join(std::move(d));
    return found;
}

}  // namespace

size_t StopInterruptsIn(const void* begin, const void* end)
{
    if (I().connected.load(std::memory_order_relaxed) == 0) return 0;
    const auto inside = [&](const void* p) { return p >= begin && p < end; };
    return StopInterruptsWhere(
        [&](const KINTERRUPT& interrupt) { return inside(interrupt.serviceContext) || inside(interrupt.lock); });
}

size_t StopInterruptsOfModule(const void* module)
{
    return StopInterruptsWhere([&](const KINTERRUPT& interrupt) {
        return ModuleOf(reinterpret_cast<const void*>(interrupt.serviceRoutine)) == module;
    });
}

}  // namespace kernel::exec

namespace kernel {

void BindInterruptVector(ULONG vector, hw::InterruptLine* line)
{
    if (!line) {
        UnbindInterruptVector(vector);
        return;
    }
    std::lock_guard lock(exec::I().mutex);
    exec::InterruptState& s = exec::I();
    const bool bound = std::any_of(s.vectors.begin(), s.vectors.end(), [&](const auto& e) { return e.second == line; });
    if (!bound) s.counts[line] = std::make_shared<exec::LineCounters>();
    s.vectors[vector] = line;
}

InterruptLineCounts GetInterruptLineCounts(const hw::InterruptLine* line)
{
    std::lock_guard lock(exec::I().mutex);
    const auto it = exec::I().counts.find(line);
    if (it == exec::I().counts.end()) return {};
    return {it->second->passes.load(), it->second->claimed.load(), it->second->storms.load()};
}

bool SettleInterruptsAndDpcs(uint32_t timeoutMs)
{
    exec::InterruptState& s = exec::I();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Passes over every line, or ~0 while some line still has an interrupt to serve.
    const auto activity = [&s]() -> uint64_t {
        std::lock_guard lock(s.mutex);
        uint64_t passes = 0;
        for (const auto& [line, d] : s.deliveries) {
            if (d->pendingEdges.load() > 0 || d->serving.load()) return ~uint64_t(0);
            passes += d->counts->passes.load();
        }
        return passes;
    };
    for (;;) {
        uint64_t before;
        while ((before = activity()) == ~uint64_t(0)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        KeFlushQueuedDpcs();
        if (activity() == before) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

InterruptConnection DescribeInterrupt(PKINTERRUPT interrupt)
{
    return {interrupt->vector, interrupt->irql, interrupt->synchronizeIrql, interrupt->mode, interrupt->shared};
}

void UnbindInterruptVector(ULONG vector)
{
    exec::InterruptState& s = exec::I();
    std::unique_ptr<exec::Delivery> stopped;
    {
        std::lock_guard lock(s.mutex);
        const auto bound = s.vectors.find(vector);
        if (bound == s.vectors.end()) return;
        hw::InterruptLine* line = bound->second;
        s.vectors.erase(bound);
        for (const auto& entry : s.vectors)
            if (entry.second == line) return;   // still reachable through another vector
        const auto it = s.deliveries.find(line);
        if (it == s.deliveries.end()) return;
        stopped = std::move(it->second);
        s.deliveries.erase(it);
        exec::StopLocked(*stopped);
        std::lock_guard service(stopped->serviceMutex);
        for (PKINTERRUPT interrupt : stopped->chain) interrupt->line = nullptr;
    }
    exec::Join(std::move(stopped));
}

}  // namespace kernel

using namespace kernel::exec;

NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine, PVOID ServiceContext,
                            PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql, KIRQL SynchronizeIrql,
                            KINTERRUPT_MODE InterruptMode, BOOLEAN ShareVector, KAFFINITY, BOOLEAN)
{
    if (!InterruptObject || !ServiceRoutine) return STATUS_INVALID_PARAMETER;
    *InterruptObject = nullptr;
    if (!RequireIrqlAtMost(PASSIVE_LEVEL, "IoConnectInterrupt")) return STATUS_INVALID_PARAMETER;
    if (kernel::internal::ShouldFail(kernel::Fault::InterruptConnection)) return STATUS_INSUFFICIENT_RESOURCES;
    if (SynchronizeIrql < Irql) return STATUS_INVALID_PARAMETER;

    InterruptState& s = I();
    std::lock_guard lock(s.mutex);
    const auto bound = s.vectors.find(Vector);
    if (bound == s.vectors.end()) return STATUS_INSUFFICIENT_RESOURCES;
    hw::InterruptLine* line = bound->second;

    auto interrupt = std::make_unique<KINTERRUPT>();
    interrupt->serviceRoutine = ServiceRoutine;
    interrupt->serviceContext = ServiceContext;
    interrupt->vector = Vector;
    interrupt->irql = Irql;
    interrupt->synchronizeIrql = SynchronizeIrql;
    interrupt->mode = InterruptMode;
    interrupt->shared = ShareVector != FALSE;
    interrupt->line = line;
    interrupt->synchronizing.store(0);
    KeInitializeSpinLock(&interrupt->ownLock);
    interrupt->lock = SpinLock ? SpinLock : &interrupt->ownLock;
    MarkObjectPage(ServiceContext);
    MarkObjectPage(interrupt->lock);

    // The service routine may run before this function returns (as on the real system), so
    // the caller's pointer is set before the object can receive an interrupt.
    auto& delivery = s.deliveries[line];
    if (delivery) {
        // Sharing needs every connection to agree to it, in the same mode.
        std::lock_guard service(delivery->serviceMutex);
        const bool allShared = std::all_of(delivery->chain.begin(), delivery->chain.end(),
                                           [](PKINTERRUPT other) { return other->shared; });
        if (!interrupt->shared || !allShared || delivery->mode != InterruptMode) return STATUS_INVALID_PARAMETER;
        *InterruptObject = interrupt.get();
        delivery->chain.push_back(interrupt.release());
        s.connected.fetch_add(1, std::memory_order_relaxed);
    } else {
        auto fresh = std::make_unique<Delivery>();
        fresh->line = line;
        fresh->mode = InterruptMode;
        auto& counts = s.counts[line];
        if (!counts) counts = std::make_shared<LineCounters>();
        fresh->counts = counts;
        fresh->chain.push_back(interrupt.get());
        Delivery* d = fresh.get();
        try {
            fresh->thread = hw::Clock::StartWorker([d] { InterruptThreadMain(d); });
        } catch (const std::exception&) {
            s.deliveries.erase(line);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        delivery = std::move(fresh);
        *InterruptObject = interrupt.release();
        s.connected.fetch_add(1, std::memory_order_relaxed);
        line->SetListener([d] {
            d->pendingEdges.fetch_add(1);
            hw::Clock::Notify(d);
        });
        // A level-sensitive line already asserted interrupts as soon as it is connected.
        if (InterruptMode == LevelSensitive && line->IsAsserted()) {
            d->pendingEdges.fetch_add(1);
            hw::Clock::Notify(d);
        }
    }
    return STATUS_SUCCESS;
}

VOID IoDisconnectInterrupt(PKINTERRUPT InterruptObject)
{
    if (!InterruptObject) return;
    if (!RequireIrqlAtMost(PASSIVE_LEVEL, "IoDisconnectInterrupt")) return;   // it would wait on itself
    InterruptState& s = I();
    std::unique_ptr<Delivery> stopped;
    {
        std::lock_guard lock(s.mutex);
        const auto it = InterruptObject->line ? s.deliveries.find(InterruptObject->line) : s.deliveries.end();
        if (it != s.deliveries.end()) {
            Delivery& d = *it->second;
            {
                // Taking the service mutex waits for a pass (and so a running service routine).
                std::lock_guard service(d.serviceMutex);
                d.chain.erase(std::remove(d.chain.begin(), d.chain.end(), InterruptObject), d.chain.end());
                // A line left asserted (an interrupt the driver never served) with nobody on it
                // is no storm: the thread stops before it could pass over the empty chain.
                if (d.chain.empty()) d.stop.store(true);
            }
            if (d.chain.empty()) {
                stopped = std::move(it->second);
                s.deliveries.erase(it);
                StopLocked(*stopped);
            }
        }
    }
    Join(std::move(stopped));
    // As the real system does, the object goes only once no synchronised routine runs on it. A
    // caller found inside one raced the disconnection: a moment later it would have used a freed
    // object, so the driver lacks the lock that should order the two.
    if (InterruptObject->synchronizing.load() != 0) {
        kernel::internal::ReportViolation(
            kernel::Violation::InterruptDisconnectRace,
            Format("IoDisconnectInterrupt(%p) while a caller is inside KeSynchronizeExecution on it",
                   static_cast<void*>(InterruptObject)));
        while (InterruptObject->synchronizing.load() != 0) std::this_thread::yield();
    }
    s.connected.fetch_sub(1, std::memory_order_relaxed);
    delete InterruptObject;
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine, PVOID SynchronizeContext)
{
    if (!Interrupt || !SynchronizeRoutine) {
        std::fprintf(stderr, "KeSynchronizeExecution without an interrupt object or routine\n");
        return FALSE;
    }
    const KIRQL old = KeGetCurrentIrql();
    const KIRQL irql = std::max(old, Interrupt->synchronizeIrql);
    if (old > Interrupt->synchronizeIrql)
        kernel::internal::ReportViolation(kernel::Violation::WrongIrql,
                                          Format("KeSynchronizeExecution at IRQL %u, above the interrupt's %u", old,
                                                 Interrupt->synchronizeIrql));
    kernel::internal::SetCurrentIrql(irql);
    const int held = kernel::internal::HeldSpinLockCount();
    Interrupt->synchronizing.fetch_add(1);
    AcquireSpinLockRaw(Interrupt->lock, "KeSynchronizeExecution");
    kernel::internal::Preempt(kernel::PreemptionPoint::SpinLockAcquired, Interrupt->lock);
    const BOOLEAN result = SynchronizeRoutine(SynchronizeContext);
    CheckCallbackReturn("synchronized routine", irql, held + 1);
    ReleaseSpinLockRaw(Interrupt->lock, "KeSynchronizeExecution");
    kernel::internal::Preempt(kernel::PreemptionPoint::SpinLockReleased, Interrupt->lock);
    Interrupt->synchronizing.fetch_sub(1);
    kernel::internal::SetCurrentIrql(old);
    return result;
}
