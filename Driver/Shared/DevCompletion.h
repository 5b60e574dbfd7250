// Completion signalling and the capability query; both drivers compile these unchanged.
#pragma once

#include "Kernel/Wdm.h"

// Completion routine of a request this driver waits for: sets the event in Context and keeps
// the request (STATUS_MORE_PROCESSING_REQUIRED).
NTSTATUS DevSignalCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);

// Sends Irp (its next stack location already set up) to Target and waits without time-out
// until the lower drivers are done with it: DevSignalCompletion with a local notification
// event on success, error and cancel. Returns the driver's status, or the request's final
// status when it went pending. The request stays the caller's to complete or free.
NTSTATUS DevCallDriverAndWait(PDEVICE_OBJECT Target, PIRP Irp);

// Sends IRP_MN_QUERY_CAPABILITIES to LowerDevice and waits: fills Capabilities.
NTSTATUS DevQueryCapabilities(PDEVICE_OBJECT LowerDevice, PDEVICE_CAPABILITIES Capabilities);
