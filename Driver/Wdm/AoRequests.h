// Analog-output requests of vanq.sys: one handler per operation, each taking the device extension and the
// converted request block and returning 0 (the API status goes into the block).
#pragma once

#include "DeviceExtension.h"
#include "RequestBlocks.h"

// Start, stop and the unit's event requests.
ULONG IoctlAoStart(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoStop(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoWaitEvent(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);     // 259 while the request stays pending
ULONG IoctlAoFetchEvent(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);

// Output data, samples held and output, memory reset, the caller's bus-master buffer.
ULONG IoctlAoSamplingData(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoGetSamplingCount(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoResetMemory(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoSetTransferData(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoGetTransferCount(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoGetTransferLap(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);

// Settings and queries of the AO unit.
ULONG IoctlAoChannels(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoRange(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoSetRangeAll(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoMemoryType(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoRepeatTimes(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoClockType(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoSamplingClock(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoStartTrigger(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoStopTrigger(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoEvent(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoEventSamplingTimes(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoEnable(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoQueryChannels(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoGetResolution(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoMemorySize(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoExConversion(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoSetCallbackProc(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoTransferMode(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoAttachedData(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoGetSamplingDataSize(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoEventTransferTimes(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoFunc357(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoFunc358(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoQueryMemoryType(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);

// Polled outputs, status and repeat count, status reset and calibration.
ULONG IoctlAoSingle(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoMulti(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoGetStatus(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoGetRepeatCount(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoResetStatus(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoAdjustment(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
ULONG IoctlAoDefaultAdjustment(PDEVICE_EXTENSION Ext, AO_REQUEST* Block);
