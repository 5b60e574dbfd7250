// Remove locks: a count of holders with one extra hold of the lock's own, which
// IoReleaseRemoveLockAndWait gives up after refusing every later acquisition; the last release
// then wakes it.

#include "KernelInternal.h"

#include <cstdio>

using namespace kernel;

VOID IoInitializeRemoveLock(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG MaxLockedMinutes, ULONG HighWatermark)
{
    (void)AllocateTag, (void)MaxLockedMinutes, (void)HighWatermark;
    Lock->Removed = 0;
    Lock->IoCount = 1;
    KeInitializeEvent(&Lock->RemoveEvent, NotificationEvent, FALSE);
}

NTSTATUS IoAcquireRemoveLock(PIO_REMOVE_LOCK RemoveLock, PVOID Tag)
{
    (void)Tag;
    InterlockedIncrement(&RemoveLock->IoCount);
    if (__atomic_load_n(&RemoveLock->Removed, __ATOMIC_SEQ_CST) == 0) return STATUS_SUCCESS;
    if (InterlockedDecrement(&RemoveLock->IoCount) == 0) KeSetEvent(&RemoveLock->RemoveEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_DELETE_PENDING;
}

VOID IoReleaseRemoveLock(PIO_REMOVE_LOCK RemoveLock, PVOID Tag)
{
    const LONG left = InterlockedDecrement(&RemoveLock->IoCount);
    if (left < 0) {
        char text[120];
        std::snprintf(text, sizeof text, "IoReleaseRemoveLock (tag %p) without a matching acquisition", Tag);
        internal::ReportViolation(Violation::IrpMisuse, text);
    }
    if (left == 0) KeSetEvent(&RemoveLock->RemoveEvent, IO_NO_INCREMENT, FALSE);
}

VOID IoReleaseRemoveLockAndWait(PIO_REMOVE_LOCK RemoveLock, PVOID Tag)
{
    (void)Tag;
    __atomic_store_n(&RemoveLock->Removed, 1, __ATOMIC_SEQ_CST);
    InterlockedDecrement(&RemoveLock->IoCount);   // the caller's own hold
    // The lock's own hold: whoever releases last signals the event. No time limit, as the
    // holders are open handles whose owners close them.
    if (InterlockedDecrement(&RemoveLock->IoCount) > 0)
        KeWaitForSingleObject(&RemoveLock->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}
