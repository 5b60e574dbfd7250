// The second driver's one device-control switch: a table of codes, each with its block's size
// and its handler. The dispatch refuses a request whose buffers cannot hold the block
// (STATUS_BUFFER_TOO_SMALL, no handler runs), converts the eight shorter 32-bit blocks on its
// stack, and sets the output size; a code the table does not list succeeds with no bytes.
#pragma once

#include "DeviceExtension2.h"

// A handler works on the request's block and returns STATUS_SUCCESS (its result is in the
// block's status field), or STATUS_PENDING when it keeps the request.
typedef NTSTATUS (*IOCTL2_HANDLER)(PDEVICE_EXTENSION2 Ext, PVOID Block);

struct IOCTL2_ROW {
    ULONG code;
    ULONG bytes;               // the block, in and out (64-bit callers)
    IOCTL2_HANDLER handler;
};

// The driver's table, sorted by code.
struct IOCTL2_TABLE {
    const IOCTL2_ROW* rows;
    ULONG count;
};
IOCTL2_TABLE Dev2IoctlTable();

// The device-control hook of the callback table: the dispatch over the driver's table.
NTSTATUS Dev2DispatchDeviceControl(ULONG Code, PVOID SystemBuffer, PULONG_PTR Information, PDEVICE_EXTENSION2 Ext,
                                   PIRP Irp);
// The same over any table (tests plug handlers of their own in with it).
NTSTATUS Dev2DispatchWithTable(IOCTL2_TABLE Table, ULONG Code, PVOID SystemBuffer, PULONG_PTR Information,
                               PDEVICE_EXTENSION2 Ext, PIRP Irp);
