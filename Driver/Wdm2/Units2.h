// What the device-level requests need of the units: their stops, releases and reset steps, and
// the interrupt-time and DPC bodies; the units' own files give the bodies.
#pragma once

#include "DeviceExtension2.h"

// Analog input: stop sampling; reset the board memory; release the caller's transfer buffer
// (Complete: complete its pending request); set every channel to range code Range (the reset
// uses the row's reset range); the event transfer times (AiEvents.h: the port board's reset
// writes them to its bus-master module).
LONG Ai2Stop(BOARD_STATE2* Board);
LONG Ai2ResetMemory(BOARD_STATE2* Board);
LONG Ai2ReleaseTransfer(BOARD_STATE2* Board, ULONG Complete);
LONG Ai2SetRangeAll(BOARD_STATE2* Board, USHORT Range);
LONG Ai2SetEventTransferTimes(BOARD_STATE2* Board, LONG Times);
// Analog output: every channel to the reset range; stop output; release the caller's buffer.
LONG Ao2SetRangeAll(BOARD_STATE2* Board);
LONG Ao2StopOutput(BOARD_STATE2* Board);
VOID Ao2ReleaseUserBuffer(BOARD_STATE2* Board);
// Counter channel stop.
LONG Cnt2Stop(BOARD_STATE2* Board, USHORT Channel);
// After the unit stop sequence masked every source of a unit, no end interrupt clears its
// running state: each unit ends its run in the driver's state itself (analog input also stops
// the port board's channel 1, which the end would have stopped, and signals the end wait, which
// the unit stop then completes). Synchronised with the interrupt.
VOID Ai2EndMaskedRun(BOARD_STATE2* Board);
VOID Ao2EndMaskedRun(BOARD_STATE2* Board);
VOID Cnt2EndMaskedRuns(BOARD_STATE2* Board);
// Software start values of every unit after a board reset.
VOID Dev2SetUnitStartValues(BOARD_STATE2* Board);
// Interrupt service body: non-zero when the board's interrupt was claimed; sets *RequestDpc
// to 1 when the DPC must run.
ULONG Isr2ServiceInterrupt(BOARD_STATE2* Board, PUCHAR RequestDpc);
// DPC body: completes the event requests whose queues hold events. Runs under the cancel spin
// lock and `lock`.
VOID Dpc2CompleteEventIrps(BOARD_STATE2* Board);
