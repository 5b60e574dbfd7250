// DevDispatch: the one dispatch routine of vanq.sys for create, close and device control. Every
// device-control code is routed by its row of IoctlTable to its handler, in place or through one
// of the four per-request family blocks, and event and bus-master requests are held pending.
#pragma once

#include "Kernel/Wdm.h"

#include "IoctlTable.h"

// Pool tags of the four per-request blocks, bytes in memory order.
inline constexpr ULONG POOL_TAG_AI_REQUEST = 0x00694141;    // "AAi\0"
inline constexpr ULONG POOL_TAG_AO_REQUEST = 0x006F4141;    // "AAo\0"
inline constexpr ULONG POOL_TAG_CNT_REQUEST = 0x746E4341;   // "ACnt"
inline constexpr ULONG POOL_TAG_TM_REQUEST = 0x006D5441;    // "ATm\0"

// How a request is answered when its input does not carry its whole block, or its output has no
// room for the reply (a bus-master transfer without a buffer included): nothing is read or
// written, no handler runs, and the request completes with this status and no data.
inline constexpr NTSTATUS DEV_STATUS_SHORT_BUFFER = STATUS_BUFFER_TOO_SMALL;
// A wait request for a unit whose slot already holds one: refused, the first one keeps waiting.
inline constexpr NTSTATUS DEV_STATUS_WAIT_BUSY = STATUS_INVALID_DEVICE_STATE;
// A counter or timer wait request naming a channel that has no slot.
inline constexpr NTSTATUS DEV_STATUS_NO_SUCH_CHANNEL = STATUS_INVALID_PARAMETER;

// IRP_MJ_CREATE, IRP_MJ_CLOSE and IRP_MJ_DEVICE_CONTROL (any other major function reaching it
// succeeds with no data).
NTSTATUS DevDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// DevDispatch routing by the given table (DevDispatch routes by IoctlAllRows()).
NTSTATUS DevDispatchBy(PDEVICE_OBJECT DeviceObject, PIRP Irp, IoctlRows Table);
