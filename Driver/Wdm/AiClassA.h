// The class-A branches of the analog-input requests of vanq.sys: each analog-input handler
// hands a device whose board class is not B to its twin here (Handler + ClassA), which runs
// the same request on the class-A board object (BrdA.h). Arguments and results as the
// handlers of AiRequests.h.
#pragma once

#include "BrdA.h"
#include "DeviceExtension.h"
#include "RequestBlocks.h"

// Settings and queries.
ULONG IoctlAiInputMethodClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiChannelsClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiRangeClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiSetRangeAllClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiMemoryTypeClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiRepeatTimesClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiClockTypeClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiSamplingClockClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStartTriggerClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStartLevelClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStopTriggerClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStopTimesClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStopLevelClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStopDelayTimesClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiEventClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiEventSamplingTimesClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiQueryChannelsClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiGetResolutionClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiMemorySizeClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiExConversionClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiChannelSequenceClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiSetCallbackProcClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiTransferModeClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiAttachedDataClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStartInRangeClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStartOutRangeClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStopInRangeClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStopOutRangeClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiEventTransferTimesClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiAdjustmentClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiDefaultAdjustmentClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiFunc200ClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiFunc202ClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiFunc203ClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiFunc205ClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiFunc208ClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);

// Conversions and the unit's status.
ULONG IoctlAiSingleClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiMultiClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiGetStatusClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiResetStatusClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiResetMemoryClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);

// The two-phase start, the event wait and fetch, the stop (AiRunClassA.cpp).
ULONG IoctlAiStartClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiWaitEventClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiFetchEventClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiStopClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);

// Data and counts (AiDataClassA.cpp). The bus-master and attached-data requests, which no
// class-A model lists, answer 20001 through IoctlAiNotListedClassA with their capability index.
ULONG IoctlAiGetSamplingCountClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiGetRepeatCountClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiGetStopTriggerCountClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiGetSamplingDataClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block);
ULONG IoctlAiNotListedClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block, USHORT Index);

// The polling thread of the board-memory models: every millisecond it reads the board's
// sample count and raises the data-count event once one event's worth has arrived; it ends by
// itself once the unit no longer runs, or at once when the device has no board object left.
VOID DevAiPollThread(PVOID Context);

// Close, reset and removal, at PASSIVE_LEVEL without `lock`: when a polling thread exists,
// stops the unit of `Board` (the one the last close took from the device; nullptr: the
// device's own object, looked up under `lock`; the ports are not touched after a removal),
// clears its running bits and waits for the thread's end, which comes at once.
VOID AiClassAEndPolling(PDEVICE_EXTENSION Ext, PBOARD_A_CONTEXT Board);
