// System threads.
//
// PsCreateSystemThread runs the routine on a real thread at PASSIVE_LEVEL, with no process of
// its own. PsTerminateSystemThread unwinds the thread with an internal exception that only
// the thread's entry catches. The handle is a pointer to the thread's record; closing it does
// not affect the thread. Records of ended threads are joined (reaped) when their handle is
// closed, at the next thread creation and at reset.

#include "Execution.h"
#include "IoInternal.h"

#include "Hardware/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kernel::exec {

namespace {

constexpr auto kEndBound = std::chrono::seconds(5);   // how long reset waits for threads to end
// How long an unload waits for its threads' last steps: a thread that has told its driver it is
// done returns within microseconds, even on a busy machine.
constexpr auto kUnloadGrace = std::chrono::seconds(2);

struct ThreadExit {
    NTSTATUS status;
};

struct SystemThread {
    std::thread thread;
    std::atomic<bool> ended{false};
    bool handleOpen = true;
    const void* module = nullptr;   // of its start routine
};

struct ThreadState {
    std::mutex mutex;
    std::list<std::unique_ptr<SystemThread>> threads;
};

void ReapLocked(ThreadState& s, bool all);

ThreadState& Th()
{
    static ThreadState* state = [] {
        auto* created = new ThreadState;   // threads may end while the process exits
        // A thread that ended after its handle was closed waits for the next creation or reset
        // to be joined; at exit the ended ones are joined here, so none is left unjoined.
        std::atexit([] {
            ThreadState& s = Th();
            std::lock_guard lock(s.mutex);
            ReapLocked(s, true);
        });
        return created;
    }();
    return *state;
}

thread_local bool t_systemThread = false;
std::atomic<ULONG_PTR> g_nextThreadId{4};
thread_local ULONG_PTR t_threadId = 0;

// Joins ended threads whose handle is closed (all ended ones when `all`); caller holds the mutex.
void ReapLocked(ThreadState& s, bool all)
{
    for (auto it = s.threads.begin(); it != s.threads.end();) {
        SystemThread& t = **it;
        if (t.ended.load() && (all || !t.handleOpen) && t.thread.get_id() != std::this_thread::get_id()) {
            t.thread.join();
            it = s.threads.erase(it);
        } else {
            ++it;
        }
    }
}

void ThreadEntry(SystemThread* self, PKSTART_ROUTINE routine, PVOID context)
{
    t_systemThread = true;
    internal::SetCurrentIrql(PASSIVE_LEVEL);
    try {
        routine(context);
    } catch (const ThreadExit&) {
    } catch (const KernelException& e) {
        std::fprintf(stderr, "system thread: unhandled kernel exception 0x%08X\n", unsigned(e.Status));
        std::abort();
    }
    CheckCallbackReturn("system thread", PASSIVE_LEVEL, 0);
    self->ended.store(true);
}

}  // namespace

void ResetThreads()
{
    ThreadState& s = Th();
    const auto giveUp = std::chrono::steady_clock::now() + kEndBound;
    for (;;) {
        size_t running = 0;
        {
            std::lock_guard lock(s.mutex);
            ReapLocked(s, true);
            for (const auto& t : s.threads) running += !t->ended.load();
        }
        if (!running) return;
        if (std::chrono::steady_clock::now() > giveUp) {
            std::fprintf(stderr, "reset: %zu system thread(s) still running; left behind\n", running);
            std::lock_guard lock(s.mutex);
            for (auto& t : s.threads) t->handleOpen = false;   // reaped once they end
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

size_t RunningThreadsOfModule(const void* module)
{
    ThreadState& s = Th();
    // A thread that has just told its driver it is done still has its last steps to run.
    const auto giveUp = std::chrono::steady_clock::now() + kUnloadGrace;
    for (;;) {
        size_t running = 0;
        {
            std::lock_guard lock(s.mutex);
            for (const auto& t : s.threads) running += t->module == module && !t->ended.load();
        }
        if (running == 0 || std::chrono::steady_clock::now() > giveUp) return running;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace kernel::exec

namespace kernel::internal {

bool CloseThreadHandle(HANDLE handle)
{
    exec::ThreadState& s = exec::Th();
    std::lock_guard lock(s.mutex);
    for (auto& t : s.threads) {
        if (t.get() != handle || !t->handleOpen) continue;
        t->handleOpen = false;
        exec::ReapLocked(s, false);
        return true;
    }
    return false;
}

bool IsSystemThread()
{
    return exec::t_systemThread;
}

void ResetExecution()
{
    SetCurrentIrql(PASSIVE_LEVEL);
    const int held = ReleaseHeldSpinLocks();
    if (held) std::fprintf(stderr, "reset: released %d spin lock(s) the resetting thread still held\n", held);
    ClearFaults();
    const size_t timers = exec::CancelAllTimers();
    const size_t dpcs = exec::RemoveAllDpcs();
    if (timers || dpcs) std::fprintf(stderr, "reset: dropped %zu set timer(s) and %zu queued DPC(s)\n", timers, dpcs);
    exec::ResetThreads();
    exec::ResetStallCount();
    exec::ForgetSpinLocksIn(nullptr, reinterpret_cast<const void*>(UINTPTR_MAX));   // the lock order learnt
    exec::SetDpcThreadCount(2);
}

}  // namespace kernel::internal

using namespace kernel::exec;

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PVOID, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext)
{
    if (!ThreadHandle || !StartRoutine) return STATUS_INVALID_PARAMETER;
    RequireIrqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread");
    if (kernel::internal::ShouldFail(kernel::Fault::ThreadCreation)) return STATUS_INSUFFICIENT_RESOURCES;

    ThreadState& s = Th();
    std::lock_guard lock(s.mutex);
    ReapLocked(s, false);
    auto record = std::make_unique<SystemThread>();
    SystemThread* self = record.get();
    try {
        record->thread = hw::Clock::StartWorker([self, StartRoutine, StartContext] { ThreadEntry(self, StartRoutine, StartContext); });
    } catch (const std::exception&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    record->module = ModuleOf(reinterpret_cast<const void*>(StartRoutine));
    s.threads.push_back(std::move(record));
    *ThreadHandle = self;
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus)
{
    if (!t_systemThread) {
        std::fprintf(stderr, "PsTerminateSystemThread called outside a system thread; ignored\n");
        return STATUS_INVALID_PARAMETER;
    }
    throw ThreadExit{ExitStatus};
}

kernel::ThreadRole kernel::CurrentThreadRole()
{
    if (t_systemThread) return ThreadRole::SystemThread;
    return RunsDpcs() ? ThreadRole::Dpc : ThreadRole::Other;
}

struct _ETHREAD {};
namespace {
thread_local _ETHREAD t_thread;   // the calling thread's identity, nothing more
}  // namespace

PETHREAD PsGetCurrentThread()
{
    return &t_thread;
}

BOOLEAN PsIsThreadTerminating(PETHREAD Thread)
{
    return Thread == &t_thread && kernel::internal::CallerProcessEnded() ? TRUE : FALSE;
}

HANDLE PsGetCurrentThreadId()
{
    if (!t_threadId) t_threadId = g_nextThreadId.fetch_add(4);
    return reinterpret_cast<HANDLE>(t_threadId);
}
