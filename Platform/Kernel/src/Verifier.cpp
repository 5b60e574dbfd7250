// Checking mode: every rule the stand-in checks reports through one handler. The default
// handler stops the process with a message naming the rule, so a test that breaks a rule
// fails at the point of the fault rather than later.

#include "Execution.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace kernel {

namespace {

// The mutex guards only the pointer. The handler behind it is const and shared, so a thread that
// has copied the pointer can go on calling it while another thread installs a new one.
struct VerifierState {
    std::mutex mutex;
    std::shared_ptr<const ViolationHandler> handler;   // null: default (print and abort)
};

VerifierState& V()
{
    static VerifierState* state = new VerifierState;   // reachable at exit from any thread
    return *state;
}

}  // namespace

// A value that matches none of the enumerators falls out of the switch to "UnknownViolation". With
// no default label, compilers that warn about unhandled enumerators can point at a new one that
// lacks its name here.
const char* ViolationName(Violation v)
{
    switch (v) {
    case Violation::IrpCompletedTwice: return "IrpCompletedTwice";
    case Violation::PendingWithoutMark: return "PendingWithoutMark";
    case Violation::MarkWithoutPending: return "MarkWithoutPending";
    case Violation::SpinLockHeldOnReturn: return "SpinLockHeldOnReturn";
    case Violation::RecursiveSpinLock: return "RecursiveSpinLock";
    case Violation::WrongIrql: return "WrongIrql";
    case Violation::PoolWrongTag: return "PoolWrongTag";
    case Violation::PoolLeakAtRemoval: return "PoolLeakAtRemoval";
    case Violation::PoolDoubleFree: return "PoolDoubleFree";
    case Violation::IrpPendingAtRemoval: return "IrpPendingAtRemoval";
    case Violation::CancelSpinLockNotReleased: return "CancelSpinLockNotReleased";
    case Violation::SpinLockNotHeld: return "SpinLockNotHeld";
    case Violation::ActiveObjectFreed: return "ActiveObjectFreed";
    case Violation::OutputOverrun: return "OutputOverrun";
    case Violation::IrpMisuse: return "IrpMisuse";
    case Violation::StatusMismatch: return "StatusMismatch";
    case Violation::InterruptStorm: return "InterruptStorm";
    case Violation::InterruptDisconnectRace: return "InterruptDisconnectRace";
    case Violation::PoolOverrun: return "PoolOverrun";
    case Violation::RegisterOutsideMapping: return "RegisterOutsideMapping";
    case Violation::IoResourceMisuse: return "IoResourceMisuse";
    case Violation::IoResourceLeakAtRemoval: return "IoResourceLeakAtRemoval";
    case Violation::CallerMemoryOutOfContext: return "CallerMemoryOutOfContext";
    case Violation::DmaOutsideTransfer: return "DmaOutsideTransfer";
    case Violation::LockOrder: return "LockOrder";
    case Violation::PagedPoolAtDispatch: return "PagedPoolAtDispatch";
    case Violation::ZeroPoolAllocation: return "ZeroPoolAllocation";
    case Violation::ThreadAfterUnload: return "ThreadAfterUnload";
    case Violation::Watchdog: return "Watchdog";
    case Violation::ActiveObjectReinitialized: return "ActiveObjectReinitialized";
    case Violation::RemoveLockTag: return "RemoveLockTag";
    }
    return "UnknownViolation";
}

// An empty handler becomes a null pointer, which brings back printing and aborting. A report that
// copied the old handler before the swap still runs it, possibly after this function has returned.
void SetViolationHandler(ViolationHandler handler)
{
    auto next = handler ? std::make_shared<const ViolationHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(V().mutex);
    V().handler = std::move(next);
}

void SetCheckingMode(bool on)
{
    internal::g_checkingMode.store(on);
}

namespace internal {

// Constant initialisation gives the flag its value before any dynamic initialiser runs, so code
// that runs before main already reads it as on.
constinit std::atomic<bool> g_checkingMode{true};

void ReportViolation(Violation violation, const std::string& message)
{
    if (!CheckingMode()) return;
    std::shared_ptr<const ViolationHandler> handler;
    {
        // The pointer is copied under the lock and called after it is released. A handler may
        // therefore call SetViolationHandler or report again; under the lock either would deadlock
        // on this non-recursive mutex.
        std::lock_guard lock(V().mutex);
        handler = V().handler;
    }
    // When the handler returns, so does this function, and the code that broke the rule carries
    // on. Callers must leave a usable state for that: KeInitializeTimerEx, for example, reports a
    // set timer and then initialises it all the same.
    if (handler) {
        (*handler)(violation, message);
        return;
    }
    std::fprintf(stderr, "kernel check failed: %s: %s\n", ViolationName(violation), message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace internal

namespace exec {

// The load address of the binary that holds the code serves as the module's identity, so two
// routines belong together when their results are equal. Null comes back for a null pointer and
// for an address in no loaded binary.
const void* ModuleOf(const void* code)
{
    Dl_info info{};
    return code && dladdr(code, &info) ? info.dli_fbase : nullptr;
}

std::string Format(const char* format, ...)
{
    // vsnprintf cuts a longer message to 511 characters and its terminator, so a long argument
    // shortens the text and does not overrun the buffer.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

}  // namespace exec

}  // namespace kernel
