// Counter requests of vanq.sys: one handler per operation, each taking the device extension and the
// converted request block and returning 0 (the API status goes into the block). The wait
// handler finds its request pending in the channel's slot and leaves it there or completes it.
#pragma once

#include "DeviceExtension.h"
#include "RequestBlocks.h"

ULONG IoctlCntComparisonMode(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntSetPresetReg(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntSetComparisonReg(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntInputSignal(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntEvent(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntSetCallbackProc(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntFilter(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntStart(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntStop(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntPreset(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntGetStatus(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntGetCount(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntResetStatus(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntQueryChannels(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntWaitEvent(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
ULONG IoctlCntFetchEvent(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
