// The frame of vanq2.sys: driver entry, AddDevice and publication, Plug and Play, power,
// system control, the create/close/device-control dispatch, the interrupt and DPC entries and
// the cancel routine. The frame knows nothing about boards: it reaches them through the
// device-class callback table (Board.h fills it).
#pragma once

#include "Kernel/Wdm.h"

#include "DeviceExtension2.h"

#define VANQ_MODULE_EXPORT __attribute__((visibility("default")))

extern "C" VANQ_MODULE_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
VOID Dev2Unload(PDRIVER_OBJECT DriverObject);

NTSTATUS Dev2AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
NTSTATUS Dev2DispatchCreateCloseControl(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS Dev2DispatchPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS Dev2DispatchPower(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS Dev2DispatchSystemControl(PDEVICE_OBJECT DeviceObject, PIRP Irp);

BOOLEAN Dev2InterruptService(PKINTERRUPT Interrupt, PVOID ServiceContext);
VOID Dev2DpcForIsr(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
// The cancel routine of every request this driver keeps pending. It owns the request (the
// I/O manager cleared the routine before calling it): the cancel hook forgets it in every slot
// under `lock`, and the request completes cancelled, once, unless the hook answers
// STATUS_PENDING (a unit that ends the request itself).
VOID Dev2CancelIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// Keeps a request pending in Slot (a wait or a transfer). Runs under the cancel spin lock and
// `lock`. Sets Dev2CancelIrp as its cancel routine, marks it pending and stores it:
// STATUS_PENDING, which the handler returns. A request cancelled before its routine was set is
// not stored: STATUS_CANCELLED, and the handler completes it with that at once.
NTSTATUS Dev2PendIrp(PIRP Irp, PIRP* Slot);
// A completer's take of the request in Slot (the DPC, a transfer's end), under `lock`: the slot
// is emptied, and the request returned when the completer now owns it (it cleared the cancel
// routine: complete it); null when the slot was empty, or when a cancel routine already owns
// the request and will complete it.
PIRP Dev2TakeSlotIrp(PIRP* Slot);

// START_DEVICE's own part, after the lower drivers started the device: resources, mappings,
// interrupt, the start hook. STATUS_INSUFFICIENT_RESOURCES without resources, with a window
// that cannot be mapped or without a model row.
NTSTATUS Dev2StartDevice(PDEVICE_EXTENSION2 Ext, PIRP Irp);

// Publication at AddDevice: model text, driver-key values, device name, PCI configuration and
// the DeviceList entry. Always STATUS_SUCCESS; failures end in initError.
NTSTATUS Dev2ReadDeviceProperties(PDEVICE_EXTENSION2 Ext);
// Device type of the first hardware ID's enumerator (the text before its first backslash).
ULONG Dev2DeviceTypeFromEnumerator(PCWSTR HardwareId);
// First free "<prefix>%03d" name into Name (at least 8 characters): TRUE, or FALSE when all
// 256 are taken (Name then untouched).
BOOLEAN Dev2AssignDeviceName(PWCHAR Name, PCWSTR Prefix);
// REMOVE_DEVICE: deletes the device's key under DeviceList.
VOID Dev2DeleteDeviceListEntry(PDEVICE_EXTENSION2 Ext);

// Busy-waits until the performance counter shows Milliseconds passed.
VOID Dev2DelayMilliseconds(ULONG Milliseconds);
VOID Dev2StallMicroseconds(ULONG Microseconds);

// Device-class callbacks: fills the table (Board.cpp).
VOID Dev2InitClassCallbacks(DEVICE_CLASS_CALLBACKS* Callbacks);
