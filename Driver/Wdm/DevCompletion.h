// Completion signalling and the capability query; both drivers compile these unchanged.
#pragma once

#include "Kernel/Wdm.h"

// Completion routine of a request this driver waits for: sets the event in Context and keeps
// the request (STATUS_MORE_PROCESSING_REQUIRED).
NTSTATUS DevSignalCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);

// Sends IRP_MN_QUERY_CAPABILITIES to LowerDevice and waits: fills Capabilities.
NTSTATUS DevQueryCapabilities(PDEVICE_OBJECT LowerDevice, PDEVICE_CAPABILITIES Capabilities);
