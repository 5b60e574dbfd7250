// Event delivery of the four units: the queues the interrupt service appends to, the pending
// wait requests the DPC completes, and the fetches that empty the queues.
//
// Locks: a wait routine runs with the I/O cancel spin lock and then `lock` held, outside the
// synchronised call; the DPC body the same. Appends run at interrupt time, and the fetches and
// the queue reset synchronised with the interrupt, so the queues need no lock of their own. A
// wait that reads an empty queue and stores its request cannot miss an event: the DPC that
// event asks for takes the same two locks and then finds the request in its slot.
#pragma once

#include "DeviceExtension2.h"

// Appends (Code, Value) and asks for the DPC; a full queue (256 events) drops the event until a
// fetch empties it. Interrupt time, or synchronised with the interrupt.
VOID Evt2Append(EVENT_QUEUE* Queue, ULONG Code, ULONG Value, PUCHAR RequestDpc);
// Copies the queue's events into Codes/Values (256 each), sets *Count and empties the queue; an
// empty queue writes nothing (*Count keeps what it held). Synchronised with the interrupt.
VOID Evt2Fetch(EVENT_QUEUE* Queue, PULONG Codes, PLONG Count, PULONG Values);
// The device reset's part: every queue's count, every unit's event mask and status word 0
// (the pending requests stay in their slots). Synchronised with the interrupt.
VOID Evt2ResetQueues(BOARD_STATE2* Board);

// The wait routines: the block's status (0, or 20001 for a row without the unit or a channel
// the row lacks); *Pending becomes STATUS_PENDING once the request is stored in its slot,
// STATUS_CANCELLED when it was cancelled before it could be (the caller completes it so),
// and stays 0 when it completes at once. Under the cancel spin lock and `lock`.
LONG Ai2WaitEvent(BOARD_STATE2* Board, PIRP Irp, NTSTATUS* Pending);
LONG Ai2WaitEnd(BOARD_STATE2* Board, PIRP Irp, NTSTATUS* Pending);
LONG Ao2WaitEvent(BOARD_STATE2* Board, PIRP Irp, NTSTATUS* Pending);
LONG Cnt2WaitEvent(BOARD_STATE2* Board, SHORT Channel, PIRP Irp, NTSTATUS* Pending);
LONG Tm2WaitEvent(BOARD_STATE2* Board, SHORT Channel, PIRP Irp, NTSTATUS* Pending);

// Completes a held end wait once the end of its run was signalled (by the end interrupt, or by
// a unit stop that masked the unit's sources). Under `lock`: the slot is emptied there, and the
// request is taken from its cancel routine atomically, so a cancel under way completes it itself.
VOID Evt2CompleteEndWait(BOARD_STATE2* Board);

// Removal's part: every wait still held in a slot completes cancelled, as nothing it waits for
// can come any more (its handle's close, which the removal waits for, comes only once no request
// of it pends). Under `lock`; no register is touched.
VOID Evt2EndWaits(BOARD_STATE2* Board);

// The fetch routines, synchronised with the interrupt: 0, or 20001 as the waits answer.
LONG Ai2FetchEvents(BOARD_STATE2* Board, PULONG Codes, PLONG Count, PULONG Values);
LONG Ao2FetchEvents(BOARD_STATE2* Board, PULONG Codes, PLONG Count, PULONG Values);
LONG Cnt2FetchEvents(BOARD_STATE2* Board, SHORT Channel, PULONG Codes, PLONG Count, PULONG Values);
LONG Tm2FetchEvents(BOARD_STATE2* Board, SHORT Channel, PULONG Codes, PLONG Count, PULONG Values);

// Information of a completed wait: the block's size.
inline constexpr ULONG EVT2_UNIT_WAIT_BYTES = 4;
inline constexpr ULONG EVT2_CHANNEL_WAIT_BYTES = 8;
