// The second driver's one device-control switch: a table of codes, each with its block's size,
// the way it is served and its handler. The dispatch refuses a request whose buffers cannot
// hold the block (STATUS_BUFFER_TOO_SMALL, no handler runs), converts the eight shorter 32-bit
// blocks on its stack, and sets the output size; a code the table does not list succeeds with
// no bytes. Rows that may keep their request (event waits, direct-I/O transfers) get the IRP
// and the caller's own block, which lives until the request completes; no such row has a
// shorter 32-bit block.
#pragma once

#include "DeviceExtension2.h"

// A handler works on the request's block and returns STATUS_SUCCESS (its result is in the
// block's status field).
typedef NTSTATUS (*IOCTL2_HANDLER)(PDEVICE_EXTENSION2 Ext, PVOID Block);
// A handler that may keep its request: STATUS_PENDING once it stored it (Dev2PendIrp, which
// marks it pending), else the status to complete it with now.
typedef NTSTATUS (*IOCTL2_IRP_HANDLER)(PDEVICE_EXTENSION2 Ext, PVOID Block, PIRP Irp);

// How a row's request is served.
enum IOCTL2_KIND : UCHAR {
    IOCTL2_BUFFERED,   // the block in and out through the system buffer; output bytes: the block's
    IOCTL2_WAIT,       // the same, and the request may stay pending (event waits)
    IOCTL2_DIRECT,     // METHOD_IN_DIRECT: the block in the system buffer, the caller's data buffer
                       // the output (Irp->MdlAddress, any length); the handler sets the count and
                       // may keep the request (transfers)
};

struct IOCTL2_ROW {
    ULONG code;
    ULONG bytes;                              // the block, in and out (64-bit callers); direct rows: in
    IOCTL2_HANDLER handler;                   // IOCTL2_BUFFERED
    IOCTL2_KIND kind = IOCTL2_BUFFERED;
    IOCTL2_IRP_HANDLER irpHandler = nullptr;  // IOCTL2_WAIT and IOCTL2_DIRECT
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
