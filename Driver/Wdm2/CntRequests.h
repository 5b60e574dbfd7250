// Handlers of the counter and timer requests (blocks in CounterRequestBlocks2.h). Each follows
// the common pattern (error state, the board routine under `lock` synchronised with the
// interrupt, its result in the block's status field) with these differences: the list requests
// copy the caller's values into driver memory first, once the count is known to fit; the
// counter start and the timer wait wait for the board at PASSIVE_LEVEL between short
// synchronised reads, holding the board gate but neither `lock` nor the interrupt.
#pragma once

#include "DeviceExtension2.h"

// Timer wait: how long past the microseconds asked for the wait goes on before it gives up,
// and how many reads in a row may find the count standing still before the channel is taken
// for one that does not count (reads 1 µs apart, as the board's other polls: a tenth of a
// second of a count standing still, past any tick of the timer's clock). The bound is a
// variable so that a test on a simulated board, whose time stands still between the steps its
// thread makes, can allow for a step that comes late on a busy machine.
inline constexpr ULONG TM2_WAIT_SLACK_US = 100000;
inline constexpr ULONG TM2_WAIT_STUCK_READS = 100000;
extern ULONG g_Tm2WaitStuckReads;   // TM2_WAIT_STUCK_READS unless a test says otherwise

NTSTATUS IoctlCntQueryChannels(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntSetComparisonMode(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntGetComparisonMode(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntSetPresetReg(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntSetComparisonReg(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntSetInputSignal(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntGetInputSignal(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntSetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntGetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntSetFilter(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntGetFilter(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntStart(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntStop(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntPreset(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntGetStatus(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntGetCount(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntResetStatus(PDEVICE_EXTENSION2 Ext, PVOID Block);

NTSTATUS IoctlTmSetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlTmGetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlTmStartTimer(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlTmStopTimer(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlTmStartCount(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlTmStopCount(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlTmLapCount(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlTmResetCount(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlTmWait(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlTmFunc709(PDEVICE_EXTENSION2 Ext, PVOID Block);
