// Event queues, waits, fetches and the DPC body (see Events2.h).

#include "Events2.h"

#include "DeviceServices.h"
#include "Driver2.h"
#include "SharedServices.h"
#include "Units2.h"

namespace {

// The count is read by the waits and the DPC under `lock` alone, while the interrupt service
// writes it: every access is atomic, as an aligned 32-bit access is on the processor.
LONG CountOf(const EVENT_QUEUE& queue) { return __atomic_load_n(&queue.count, __ATOMIC_ACQUIRE); }
VOID SetCount(EVENT_QUEUE& queue, LONG count) { __atomic_store_n(&queue.count, count, __ATOMIC_RELEASE); }

bool MemoryBusRow(const BOARD_STATE2* board) { return Dev2IsBoardRow(board) && board->model->busKind == BUS_KIND_PCIE; }

// A counter or timer channel the row has: the caller's channel indexes the slots and queues,
// so no other reaches them.
bool HasChannel(SHORT channel, ULONG rowChannels, ULONG slots)
{
    return channel >= 0 && ULONG(channel) < rowChannels && ULONG(channel) < slots;
}

// Stores the request in its slot. A wait still held there ends first, cancelled: the library
// keeps one wait per slot, and a replaced request left pending would hold its caller's handle
// open until the process ends.
LONG Store(PIRP* slot, PIRP irp, NTSTATUS* pending)
{
    if (PIRP earlier = Dev2TakeSlotIrp(slot)) DevCompleteIrp(earlier, STATUS_CANCELLED, 0);
    *pending = Dev2PendIrp(irp, slot);
    return 0;
}

// A wait on a queue: completes at once when events are queued, else stored.
LONG WaitOn(const EVENT_QUEUE& queue, PIRP* slot, PIRP irp, NTSTATUS* pending)
{
    if (CountOf(queue) != 0) return 0;
    return Store(slot, irp, pending);
}

// Completes the request of a slot whose condition holds. A request whose cancel routine runs
// already is that routine's to complete; the slot is emptied either way.
VOID CompleteSlot(PIRP* slot, bool ready, ULONG information)
{
    if (*slot == nullptr || !ready) return;
    if (PIRP irp = Dev2TakeSlotIrp(slot)) DevCompleteIrp(irp, STATUS_SUCCESS, information);
}

}  // namespace

VOID Evt2Append(EVENT_QUEUE* Queue, ULONG Code, ULONG Value, PUCHAR RequestDpc)
{
    const LONG count = CountOf(*Queue);
    if (count < 0 || ULONG(count) >= DEV2_EVENT_QUEUE_LENGTH) return;
    Queue->codes[count] = Code;
    Queue->values[count] = Value;
    SetCount(*Queue, count + 1);
    *RequestDpc = 1;
}

VOID Evt2Fetch(EVENT_QUEUE* Queue, PULONG Codes, PLONG Count, PULONG Values)
{
    const LONG count = CountOf(*Queue);
    if (count <= 0) return;
    for (LONG i = 0; i < count; ++i) {
        Codes[i] = Queue->codes[i];
        Values[i] = Queue->values[i];
    }
    *Count = count;
    SetCount(*Queue, 0);
}

VOID Evt2ResetQueues(BOARD_STATE2* Board)
{
    SetCount(Board->ai.aiEvents, 0);
    Board->ai.aiEventMask = 0;
    SetCount(Board->ao.aoEvents, 0);
    Board->ao.aoEventMask = 0;
    Board->ao.aoStatus = 0;
    for (ULONG ch = 0; ch < DEV2_COUNTER_CHANNELS; ++ch) {
        SetCount(Board->cnt.cntEvents[ch], 0);
        Board->cnt.cntEventMask[ch] = Board->cnt.cntStatus[ch] = 0;
    }
    for (ULONG ch = 0; ch < DEV2_TIMER_CHANNELS; ++ch) {
        SetCount(Board->tm.tmEvents[ch], 0);
        Board->tm.tmEventMask[ch] = 0;
    }
}

// ---------------------------------------------------------------------------------------
// Waits

LONG Ai2WaitEvent(BOARD_STATE2* Board, PIRP Irp, NTSTATUS* Pending)
{
    if (!Dev2IsBoardRow(Board)) return DEV2ERR_NOT_SUPPORTED;
    return WaitOn(Board->ai.aiEvents, &Board->ai.aiEventIrp, Irp, Pending);
}

LONG Ai2WaitEnd(BOARD_STATE2* Board, PIRP Irp, NTSTATUS* Pending)
{
    if (!Dev2IsBoardRow(Board)) return DEV2ERR_NOT_SUPPORTED;
    // An end signalled before this wait belongs to an earlier run.
    __atomic_store_n(&Board->ai.aiEndSignalled, 0u, __ATOMIC_RELEASE);
    return Store(&Board->ai.aiEndIrp, Irp, Pending);
}

LONG Ao2WaitEvent(BOARD_STATE2* Board, PIRP Irp, NTSTATUS* Pending)
{
    if (!MemoryBusRow(Board)) return DEV2ERR_NOT_SUPPORTED;
    return WaitOn(Board->ao.aoEvents, &Board->ao.aoEventIrp, Irp, Pending);
}

LONG Cnt2WaitEvent(BOARD_STATE2* Board, SHORT Channel, PIRP Irp, NTSTATUS* Pending)
{
    if (!MemoryBusRow(Board) || !HasChannel(Channel, Board->model->counters, DEV2_COUNTER_CHANNELS))
        return DEV2ERR_NOT_SUPPORTED;
    return WaitOn(Board->cnt.cntEvents[Channel], &Board->cnt.cntEventIrp[Channel], Irp, Pending);
}

LONG Tm2WaitEvent(BOARD_STATE2* Board, SHORT Channel, PIRP Irp, NTSTATUS* Pending)
{
    if (!Dev2IsBoardRow(Board) || !HasChannel(Channel, Board->model->timers, DEV2_TIMER_CHANNELS))
        return DEV2ERR_NOT_SUPPORTED;
    return WaitOn(Board->tm.tmEvents[Channel], &Board->tm.tmEventIrp[Channel], Irp, Pending);
}

VOID Evt2CompleteEndWait(BOARD_STATE2* Board)
{
    AI_STATE2& ai = Board->ai;
    CompleteSlot(&ai.aiEndIrp, __atomic_load_n(&ai.aiEndSignalled, __ATOMIC_ACQUIRE) != 0, EVT2_UNIT_WAIT_BYTES);
}

VOID Evt2EndWaits(BOARD_STATE2* Board)
{
    const auto end = [](PIRP* slot) {
        if (PIRP irp = Dev2TakeSlotIrp(slot)) DevCompleteIrp(irp, STATUS_CANCELLED, 0);
    };
    end(&Board->ai.aiEventIrp);
    end(&Board->ai.aiEndIrp);
    end(&Board->ao.aoEventIrp);
    for (PIRP& slot : Board->cnt.cntEventIrp) end(&slot);
    for (PIRP& slot : Board->tm.tmEventIrp) end(&slot);
}

// ---------------------------------------------------------------------------------------
// Fetches

LONG Ai2FetchEvents(BOARD_STATE2* Board, PULONG Codes, PLONG Count, PULONG Values)
{
    if (!Dev2IsBoardRow(Board)) return DEV2ERR_NOT_SUPPORTED;
    Evt2Fetch(&Board->ai.aiEvents, Codes, Count, Values);
    return 0;
}

LONG Ao2FetchEvents(BOARD_STATE2* Board, PULONG Codes, PLONG Count, PULONG Values)
{
    if (!MemoryBusRow(Board)) return DEV2ERR_NOT_SUPPORTED;
    Evt2Fetch(&Board->ao.aoEvents, Codes, Count, Values);
    return 0;
}

LONG Cnt2FetchEvents(BOARD_STATE2* Board, SHORT Channel, PULONG Codes, PLONG Count, PULONG Values)
{
    if (!MemoryBusRow(Board) || !HasChannel(Channel, Board->model->counters, DEV2_COUNTER_CHANNELS))
        return DEV2ERR_NOT_SUPPORTED;
    Evt2Fetch(&Board->cnt.cntEvents[Channel], Codes, Count, Values);
    return 0;
}

LONG Tm2FetchEvents(BOARD_STATE2* Board, SHORT Channel, PULONG Codes, PLONG Count, PULONG Values)
{
    if (!Dev2IsBoardRow(Board) || !HasChannel(Channel, Board->model->timers, DEV2_TIMER_CHANNELS))
        return DEV2ERR_NOT_SUPPORTED;
    Evt2Fetch(&Board->tm.tmEvents[Channel], Codes, Count, Values);
    return 0;
}

// ---------------------------------------------------------------------------------------
// DPC

VOID Dpc2CompleteEventIrps(BOARD_STATE2* Board)
{
    AI_STATE2& ai = Board->ai;
    CompleteSlot(&ai.aiEventIrp, CountOf(ai.aiEvents) > 0, EVT2_UNIT_WAIT_BYTES);
    Evt2CompleteEndWait(Board);
    CompleteSlot(&Board->ao.aoEventIrp, CountOf(Board->ao.aoEvents) > 0, EVT2_UNIT_WAIT_BYTES);
    for (ULONG ch = 0; ch < DEV2_COUNTER_CHANNELS; ++ch)
        CompleteSlot(&Board->cnt.cntEventIrp[ch], CountOf(Board->cnt.cntEvents[ch]) > 0, EVT2_CHANNEL_WAIT_BYTES);
    for (ULONG ch = 0; ch < DEV2_TIMER_CHANNELS; ++ch)
        CompleteSlot(&Board->tm.tmEventIrp[ch], CountOf(Board->tm.tmEvents[ch]) > 0, EVT2_CHANNEL_WAIT_BYTES);
}
