// Handlers of the event waits and fetches of the four units (rows of DeviceControl.cpp).
// Context: the caller's thread at PASSIVE_LEVEL. A wait handler returns STATUS_PENDING once it
// stored its request, else the status to complete it with; a fetch follows the common handler
// pattern.
#pragma once

#include "DeviceExtension2.h"

NTSTATUS IoctlAiWaitEvent(PDEVICE_EXTENSION2 Ext, PVOID Block, PIRP Irp);
NTSTATUS IoctlAiWaitEnd(PDEVICE_EXTENSION2 Ext, PVOID Block, PIRP Irp);
NTSTATUS IoctlAoWaitEvent(PDEVICE_EXTENSION2 Ext, PVOID Block, PIRP Irp);
NTSTATUS IoctlCntWaitEvent(PDEVICE_EXTENSION2 Ext, PVOID Block, PIRP Irp);
NTSTATUS IoctlTmWaitEvent(PDEVICE_EXTENSION2 Ext, PVOID Block, PIRP Irp);
NTSTATUS IoctlAiFetchEvent(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlAoFetchEvent(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlCntFetchEvent(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlTmFetchEvent(PDEVICE_EXTENSION2 Ext, PVOID Block);
