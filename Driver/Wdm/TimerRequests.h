// Timer requests of vanq.sys: one handler per operation, each taking the device extension and the
// converted request block and returning 0 (the API status goes into the block). The wait
// handler runs holding `lock`: 0 has the dispatch complete the request, STATUS_PENDING keeps it.
#pragma once

#include "DeviceExtension.h"
#include "RequestBlocks.h"

ULONG IoctlTmEvent(PDEVICE_EXTENSION Ext, TM_REQUEST* Block);
ULONG IoctlTmSetCallbackProc(PDEVICE_EXTENSION Ext, TM_REQUEST* Block);
ULONG IoctlTmStartTimer(PDEVICE_EXTENSION Ext, TM_REQUEST* Block);
ULONG IoctlTmStopTimer(PDEVICE_EXTENSION Ext, TM_REQUEST* Block);
ULONG IoctlTmStartCount(PDEVICE_EXTENSION Ext, TM_REQUEST* Block);
ULONG IoctlTmStopCount(PDEVICE_EXTENSION Ext, TM_REQUEST* Block);
ULONG IoctlTmLapCount(PDEVICE_EXTENSION Ext, TM_REQUEST* Block);
ULONG IoctlTmResetCount(PDEVICE_EXTENSION Ext, TM_REQUEST* Block);
ULONG IoctlTmWait(PDEVICE_EXTENSION Ext, TM_REQUEST* Block);
ULONG IoctlTmFunc710(PDEVICE_EXTENSION Ext, TM_REQUEST* Block);
ULONG IoctlTmWaitEvent(PDEVICE_EXTENSION Ext, TM_REQUEST* Block);
ULONG IoctlTmFetchEvent(PDEVICE_EXTENSION Ext, TM_REQUEST* Block);
