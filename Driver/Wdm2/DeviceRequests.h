// Handlers of the second driver's device-level requests (the rows of DeviceControl.cpp) and the
// device-class hooks of the process table. A handler answers in its block's status field and
// returns STATUS_SUCCESS. Context: the caller's thread at PASSIVE_LEVEL.
#pragma once

#include "DeviceExtension2.h"

// Process table.
NTSTATUS IoctlDevOpen(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevClose(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevResetProcess(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevCheckOwner(PDEVICE_EXTENSION2 Ext, PVOID Block);

// Device services.
NTSTATUS IoctlDevResetDevice(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevSetControlFilter(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevGetControlFilter(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlEcuSetSignal(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlEcuGetSignal(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevFunc7(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevFunc8(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevGetInfoText(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevGetRevisionInfo(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevReadByte(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevReadWord(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevReadDword(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevWriteByte(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevWriteWord(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevWriteDword(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevReadByteBar(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevReadWordBar(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevReadDwordBar(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevWriteByteBar(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevWriteWordBar(PDEVICE_EXTENSION2 Ext, PVOID Block);
NTSTATUS IoctlDevWriteDwordBar(PDEVICE_EXTENSION2 Ext, PVOID Block);

// Device-class hooks (Board.cpp fills the table with them).
VOID Dev2OnCreate(PDEVICE_EXTENSION2 Ext, PIRP Irp);
VOID Dev2OnClose(PDEVICE_EXTENSION2 Ext, PIRP Irp);
// Forgets the request in every pending slot: STATUS_SUCCESS when one held it, DEV2_NOT_HELD
// when none did (a completer took it first); the cancel routine completes it in both cases.
NTSTATUS Dev2OnCancel(PDEVICE_EXTENSION2 Ext, PIRP Irp);
BOOLEAN Dev2OnInterrupt(PDEVICE_EXTENSION2 Ext, PUCHAR RequestDpc);
VOID Dev2OnDpc(PDEVICE_EXTENSION2 Ext);
