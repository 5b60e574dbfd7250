// Remove locks: a count of holders with one extra hold of the lock's own, which
// IoReleaseRemoveLockAndWait gives up after refusing every later acquisition; the last release
// then wakes it.
//
// In the checking mode the holds are also kept by lock and tag (with where each was taken), so a
// release with a tag the lock does not hold is reported; the books of a lock go with its final
// release, its initialisation and the release of its memory.

#include "Execution.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

using namespace kernel;

namespace {

struct Hold {
    PVOID tag;
    PCSTR file;
    ULONG line;
};

struct RemoveLockBooks {
    std::mutex mutex;
    std::map<const void*, std::vector<Hold>> holds;   // by lock
};

RemoveLockBooks& Books()
{
    static auto* books = new RemoveLockBooks;   // reachable at exit from any thread
    return *books;
}

// Forgets one hold of the tag; reports the release when the lock holds none.
void Unbook(PIO_REMOVE_LOCK lock, PVOID tag, const char* routine)
{
    if (!internal::CheckingMode()) return;
    std::string held;
    {
        RemoveLockBooks& b = Books();
        std::lock_guard guard(b.mutex);
        auto& holds = b.holds[lock];
        const auto it = std::find_if(holds.begin(), holds.end(), [tag](const Hold& h) { return h.tag == tag; });
        if (it != holds.end()) {
            holds.erase(it);
            return;
        }
        for (const Hold& h : holds) held += exec::Format(" %p (%s:%u)", h.tag, h.file ? h.file : "?", h.line);
    }
    internal::ReportViolation(Violation::RemoveLockTag,
                              exec::Format("%s of remove lock %p with tag %p, which it does not hold; held:%s", routine,
                                           static_cast<void*>(lock), tag, held.empty() ? " none" : held.c_str()));
}

void CheckSize(ULONG size, const char* routine)
{
    if (size != sizeof(IO_REMOVE_LOCK))
        internal::ReportViolation(Violation::IrpMisuse, exec::Format("%s with a remove-lock size of %u (the lock has %zu)",
                                                                     routine, size, sizeof(IO_REMOVE_LOCK)));
}

}  // namespace

namespace kernel::internal {

void ForgetRemoveLocksIn(const void* begin, const void* end)
{
    RemoveLockBooks& b = Books();
    std::lock_guard guard(b.mutex);
    b.holds.erase(b.holds.lower_bound(begin), b.holds.lower_bound(end));
}

}  // namespace kernel::internal

VOID IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG MaxLockedMinutes, ULONG HighWatermark,
                              ULONG RemlockSize)
{
    (void)AllocateTag, (void)MaxLockedMinutes, (void)HighWatermark;
    exec::RequireIrqlAtMost(PASSIVE_LEVEL, "IoInitializeRemoveLock");
    CheckSize(RemlockSize, "IoInitializeRemoveLock");
    Lock->Removed = 0;
    Lock->IoCount = 1;
    KeInitializeEvent(&Lock->RemoveEvent, NotificationEvent, FALSE);
    internal::ForgetRemoveLocksIn(Lock, Lock + 1);
}

NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, PCSTR File, ULONG Line, ULONG RemlockSize)
{
    exec::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAcquireRemoveLock");
    CheckSize(RemlockSize, "IoAcquireRemoveLock");
    InterlockedIncrement(&RemoveLock->IoCount);
    if (__atomic_load_n(&RemoveLock->Removed, __ATOMIC_SEQ_CST) == 0) {
        if (internal::CheckingMode()) {
            exec::MarkObjectPage(RemoveLock);
            std::lock_guard guard(Books().mutex);
            Books().holds[RemoveLock].push_back(Hold{Tag, File, Line});
        }
        return STATUS_SUCCESS;
    }
    if (InterlockedDecrement(&RemoveLock->IoCount) == 0) KeSetEvent(&RemoveLock->RemoveEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_DELETE_PENDING;
}

VOID IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize)
{
    exec::RequireIrqlAtMost(DISPATCH_LEVEL, "IoReleaseRemoveLock");
    CheckSize(RemlockSize, "IoReleaseRemoveLock");
    Unbook(RemoveLock, Tag, "IoReleaseRemoveLock");
    const LONG left = InterlockedDecrement(&RemoveLock->IoCount);
    if (left < 0) {
        char text[120];
        std::snprintf(text, sizeof text, "IoReleaseRemoveLock (tag %p) without a matching acquisition", Tag);
        internal::ReportViolation(Violation::IrpMisuse, text);
    }
    if (left == 0) KeSetEvent(&RemoveLock->RemoveEvent, IO_NO_INCREMENT, FALSE);
}

VOID IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize)
{
    exec::RequireIrqlAtMost(PASSIVE_LEVEL, "IoReleaseRemoveLockAndWait");
    CheckSize(RemlockSize, "IoReleaseRemoveLockAndWait");
    Unbook(RemoveLock, Tag, "IoReleaseRemoveLockAndWait");
    __atomic_store_n(&RemoveLock->Removed, 1, __ATOMIC_SEQ_CST);
    InterlockedDecrement(&RemoveLock->IoCount);   // the caller's own hold
    // The lock's own hold: whoever releases last signals the event. No time limit, as the
    // holders are open handles whose owners close them.
    if (InterlockedDecrement(&RemoveLock->IoCount) > 0)
        KeWaitForSingleObject(&RemoveLock->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
    internal::ForgetRemoveLocksIn(RemoveLock, RemoveLock + 1);
}
