// Handlers of the event waits and fetches (see EventRequests.h).

#include "EventRequests.h"

#include "DeviceServices.h"
#include "EventRequestBlocks2.h"
#include "Events2.h"

namespace {

// The wait pattern: the error state, else the wait routine under the I/O cancel spin lock and
// then `lock` (the order of the DPC and the cancel routine), outside the synchronised call. The
// block's status is written before the request can be stored: once stored it may complete.
template <typename Wait>
NTSTATUS RunWait(PDEVICE_EXTENSION2 ext, PULONG status, PIRP irp, Wait wait)
{
    if (const ULONG error = Dev2RequestError(ext)) {
        *status = error;
        return STATUS_SUCCESS;
    }
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&ext->lock);
    NTSTATUS pending = 0;
    if (const ULONG error = Dev2RequestError(ext)) {   // removal may have begun since the first look
        *status = error;
    } else {
        // A wait that finds its request cancelled before storing it completes it so; the
        // status the routine would have given is not the caller's concern then.
        *status = 0;
        const LONG result = wait(&ext->board, irp, &pending);
        if (pending == 0) *status = ULONG(result);
    }
    KeReleaseSpinLockFromDpcLevel(&ext->lock);
    IoReleaseCancelSpinLock(cancelIrql);
    return pending != 0 ? pending : STATUS_SUCCESS;
}

}  // namespace

NTSTATUS IoctlAiWaitEvent(PDEVICE_EXTENSION2 Ext, PVOID Block, PIRP Irp)
{
    return RunWait(Ext, &static_cast<EVENT_WAIT_REQUEST2*>(Block)->status, Irp,
                   [](BOARD_STATE2* b, PIRP irp, NTSTATUS* p) { return Ai2WaitEvent(b, irp, p); });
}

NTSTATUS IoctlAiWaitEnd(PDEVICE_EXTENSION2 Ext, PVOID Block, PIRP Irp)
{
    return RunWait(Ext, &static_cast<EVENT_WAIT_REQUEST2*>(Block)->status, Irp,
                   [](BOARD_STATE2* b, PIRP irp, NTSTATUS* p) { return Ai2WaitEnd(b, irp, p); });
}

NTSTATUS IoctlAoWaitEvent(PDEVICE_EXTENSION2 Ext, PVOID Block, PIRP Irp)
{
    return RunWait(Ext, &static_cast<EVENT_WAIT_REQUEST2*>(Block)->status, Irp,
                   [](BOARD_STATE2* b, PIRP irp, NTSTATUS* p) { return Ao2WaitEvent(b, irp, p); });
}

NTSTATUS IoctlCntWaitEvent(PDEVICE_EXTENSION2 Ext, PVOID Block, PIRP Irp)
{
    auto* block = static_cast<CHANNEL_WAIT_REQUEST2*>(Block);
    const SHORT channel = block->channel;
    return RunWait(Ext, &block->status, Irp,
                   [channel](BOARD_STATE2* b, PIRP irp, NTSTATUS* p) { return Cnt2WaitEvent(b, channel, irp, p); });
}

NTSTATUS IoctlTmWaitEvent(PDEVICE_EXTENSION2 Ext, PVOID Block, PIRP Irp)
{
    auto* block = static_cast<CHANNEL_WAIT_REQUEST2*>(Block);
    const SHORT channel = block->channel;
    return RunWait(Ext, &block->status, Irp,
                   [channel](BOARD_STATE2* b, PIRP irp, NTSTATUS* p) { return Tm2WaitEvent(b, channel, irp, p); });
}

NTSTATUS IoctlAiFetchEvent(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<EVENT_FETCH_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, EVENT_FETCH_REQUEST2* r) {
        return Ai2FetchEvents(b, r->codes, &r->count, r->values);
    });
}

NTSTATUS IoctlAoFetchEvent(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<EVENT_FETCH_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, EVENT_FETCH_REQUEST2* r) {
        return Ao2FetchEvents(b, r->codes, &r->count, r->values);
    });
}

NTSTATUS IoctlCntFetchEvent(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<CHANNEL_FETCH_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, CHANNEL_FETCH_REQUEST2* r) {
        return Cnt2FetchEvents(b, r->channel, r->codes, &r->count, r->values);
    });
}

NTSTATUS IoctlTmFetchEvent(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<CHANNEL_FETCH_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, CHANNEL_FETCH_REQUEST2* r) {
        return Tm2FetchEvents(b, r->channel, r->codes, &r->count, r->values);
    });
}
