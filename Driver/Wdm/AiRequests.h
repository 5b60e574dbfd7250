// Analog-input requests of vanq.sys: one handler per operation, each taking the device extension and the
// converted request block and returning 0 (the API status goes into the block). The event wait
// returns STATUS_PENDING while its request stays in the unit's slot.
#pragma once

#include "DeviceExtension.h"
#include "RequestBlocks.h"

// Settings and queries (AiSettings.cpp).
ULONG IoctlAiInputMethod(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
// On class-B boards a count outside 1 to the maximum is clamped and still stored, with status
// 21020 as a warning, so channelCount can come back different from what the caller sent.
ULONG IoctlAiChannels(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiRange(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
// On class-B boards the set half and the get half are the same step, so the request writes the
// ranges whichever half runs.
ULONG IoctlAiSetRangeAll(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiMemoryType(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiRepeatTimes(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiClockType(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiSamplingClock(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStartTrigger(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStartLevel(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStopTrigger(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStopTimes(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStopLevel(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStopDelayTimes(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiEvent(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiEventSamplingTimes(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiQueryChannels(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiGetResolution(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiMemorySize(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiExConversion(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiChannelSequence(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
// On class-B boards both halves store eventMask, through the same step that serves the set half of
// IoctlAiEvent.
ULONG IoctlAiSetCallbackProc(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiTransferMode(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiAttachedData(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStartInRange(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStartOutRange(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStopInRange(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStopOutRange(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
// On class-B boards with the user-buffer transfer mode the count goes to the bus master first; if
// that write fails, the stored setting keeps its old value.
ULONG IoctlAiEventTransferTimes(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiAdjustment(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiDefaultAdjustment(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiFunc200(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);    // scan clock
ULONG IoctlAiFunc202(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);    // shortest sampling clock
ULONG IoctlAiFunc203(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);    // clock edge
ULONG IoctlAiFunc205(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);    // bus master in device-buffer mode
ULONG IoctlAiFunc208(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);    // model-30 channel enable

// Conversions and acquisition (AiAcquisition.cpp).
ULONG IoctlAiSingle(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiMulti(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiGetStatus(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiResetStatus(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiResetMemory(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStart(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
// Class-A units need this call after IoctlAiStart: the start configures the board and marks the
// unit running, and the first wait arms the hardware or the demo timer. If the end flag is already
// set, the wait completes at once and returns 0 instead of STATUS_PENDING.
ULONG IoctlAiWaitEvent(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
// On class-A boards a fetch consumes what it reports: the pending event bits it returns are
// cleared and the end flag is reset in the same step, so the caller must keep the answer.
ULONG IoctlAiFetchEvent(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
// On class-A boards a stop sent with eventMask 0 also clears the stored event selection. A pending
// wait is completed after the board steps, outside their hold of the lock.
ULONG IoctlAiStop(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);

// Data and counts (AiData.cpp).
ULONG IoctlAiGetSamplingCount(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiGetRepeatCount(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiGetStopTriggerCount(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiGetSamplingData(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiGetSamplingDataSize(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiSetTransferData(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiGetTransferCount(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiGetTransferLap(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiGetStopTriggerTransferCount(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
