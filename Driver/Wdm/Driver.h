// The frame of vanq.sys: driver entry, Plug and Play, power, device start and removal, and
// the identification and publication step that AddDevice runs.
#pragma once

#include "Kernel/Wdm.h"

#include "DeviceExtension.h"

// Exported from the driver module: the loader resolves it by name.
#define VANQ_MODULE_EXPORT __attribute__((visibility("default")))

extern "C" VANQ_MODULE_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
VOID DevUnload(PDRIVER_OBJECT DriverObject);

NTSTATUS DevAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
NTSTATUS DevDispatchPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS DevDispatchPower(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// What START_DEVICE does in this driver: resources, interrupt, DPC, locks and demo timers.
NTSTATUS DevStartDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// Device set-power: stops the units on D3; TRUE only for D0 (the request then goes down with
// DevPowerUpCompletion).
BOOLEAN DevStopAllUnits(PDEVICE_OBJECT DeviceObject, DEVICE_POWER_STATE State);
// Completion function of the device set-power request asked for a held system request.
VOID DevDevicePowerDone(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState, PVOID Context,
                        PIO_STATUS_BLOCK IoStatus);
// Completion routine of a D0 request.
NTSTATUS DevPowerUpCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);

// Identification at AddDevice: model, device name, driver-key values, DeviceList key, PCI
// configuration bytes. Always 0; failures end in `initError`.
ULONG DevIdentifyAndPublish(PDEVICE_OBJECT Pdo, PDEVICE_OBJECT Fdo);
// First free "RYN%03d" into Name (at least 7 characters): 1, or 256 when every name is taken
// (Name is then left alone).
ULONG DevAssignDeviceName(PWCHAR Name);
// Serialises device-name assignment among this driver's devices; DriverEntry calls it.
VOID DevInitializeNameLock();
// REMOVE_DEVICE: deletes the device's key under DeviceList. Always 0.
ULONG DevDeleteDeviceListEntry(PDEVICE_OBJECT Fdo);

// Routines the frame shares with the second driver.
#include "DevCompletion.h"
