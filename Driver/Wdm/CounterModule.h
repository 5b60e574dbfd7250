// The counter module of model 38 as the device-level requests see it: set up at the open that
// creates the class-B board object, the opening process registered for a slot, reset with the
// device, closed with the last process.
#pragma once

#include "DeviceExtension.h"

// Binds the module to the device and counts the open. Called holding `lock`.
VOID CntmInitDevice(PDEVICE_EXTENSION Ext);
VOID CntmOpen(PDEVICE_EXTENSION Ext);
// Gives the process an event slot: *Status 0, or 20003 when no slot is free (or the module's
// error).
VOID CntmRegisterProcess(PDEVICE_EXTENSION Ext, ULONG ProcessId, PULONG Status);
// Masks every module interrupt and unbinds the module: the last process closed the device.
VOID CntmClose(PDEVICE_EXTENSION Ext);
// Resets the module with the device; *Status as for the module's other requests.
VOID CntmReset(PDEVICE_EXTENSION Ext, ULONG ProcessId, PULONG Status);
