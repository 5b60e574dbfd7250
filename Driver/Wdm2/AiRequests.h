// Handlers of the analog-input requests (rows of DeviceControl.cpp). A handler answers in its
// block's status field and returns STATUS_SUCCESS. Context: the caller's thread at PASSIVE_LEVEL.
#pragma once

#include "DeviceExtension2.h"

// Declares the handlers that set and read the analog-input configuration. They treat Block as the
// request's own structure, run one board routine on it and leave the routine's result in the
// block, so a refused setting shows there and not in the returned NTSTATUS. Most go through the
// common synchronised handler; the memory-size pair and the transfer-mode setter differ.
NTSTATUS IoctlAiGetResolution(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetInputMethod(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetInputMethod(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetMaxChannels(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetChannels(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetChannels(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetChannelSequence(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetChannelSequence(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetChannelEnable(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetChannelEnable(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetRange(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetRange(PDEVICE_EXTENSION2 Ext, PVOID Block);
// Takes the same block as IoctlAiSetRange, but its channel field is ignored.
NTSTATUS IoctlAiSetRangeAll(PDEVICE_EXTENSION2 Ext, PVOID Block);
// On success it takes the gate and lock a second time to release the held user buffer; a refused
// mode leaves that buffer attached.
NTSTATUS IoctlAiSetTransferMode(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetTransferMode(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetAttachedData(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetSamplingDataSize(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetMemoryType(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetMemoryType(PDEVICE_EXTENSION2 Ext, PVOID Block);
// Runs under the lock alone, without synchronising with the interrupt, and tests the error state
// both before the gate and again under the lock.
NTSTATUS IoctlAiSetMemorySize(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetMemorySize(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetClockType(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetClockType(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetSamplingClock(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetSamplingClock(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetScanClock(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetScanClock(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetEdgeSelect(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetEdgeSelect(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetTransferBlock(PDEVICE_EXTENSION2 Ext, PVOID Block);
// Fills both mode and value in the block.
NTSTATUS IoctlAiGetTransferBlock(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiGetImpedance(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAiSetChannelOptions(PDEVICE_EXTENSION2 Ext, PVOID Block);
// The caller supplies channels and count; units, kinds, values and seconds are passed for output.
NTSTATUS IoctlAiGetChannelOptions(PDEVICE_EXTENSION2 Ext, PVOID Block);
