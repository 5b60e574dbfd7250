// Interrupt service routine and DPC of a device, the class-B unit handlers the ISR runs group
// by group, and the counter module's share of both.
#pragma once

#include "Kernel/Wdm.h"

#include "DeviceExtension.h"

// Context: the device extension. TRUE when the interrupt belongs to the board. Claims nothing
// and reads no register while the device is not open or is in D3 (the line may be shared).
BOOLEAN IsrServiceInterrupt(PKINTERRUPT Interrupt, PVOID ServiceContext);
// Context: the device extension. Finishes a bus-master AI end, completes the event requests
// whose `pendingEvents` bits are set (AI, AO, counter 0 and 1, timer 0 and 1), then the
// counter module's notifications.
VOID DpcForIsr(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
// Runs synchronised with the interrupt, from the DPC: the AI end of a bus-master run. TRUE.
BOOLEAN DpcAiBmEndSync(PVOID Context);

// Class-B unit handlers: the device extension and the unit's masked interrupt status. 1 when
// they recorded something for the DPC (and set its `pendingEvents` bits), else 0. ISR only.
USHORT IsrAiClassB(PDEVICE_EXTENSION Ext, ULONG Status);
USHORT IsrAoClassB(PDEVICE_EXTENSION Ext, ULONG Status);
USHORT IsrCntTmClassB(PDEVICE_EXTENSION Ext, ULONG Status);
USHORT IsrSamplingGroupClassB(PDEVICE_EXTENSION Ext, ULONG Status);
USHORT IsrMemoryClassB(PDEVICE_EXTENSION Ext, ULONG Status);

// Route scan after a unit event of source Source: every destination 0-215, in ascending order,
// that is routed from Source and not in Skipped[0..SkippedCount) is dispatched to the event
// controller's software side; each result other than 0 and 0xFFFFFFFF is ORed into
// `pendingEvents`. 1 when any was, else 0. ISR only.
USHORT IsrScanRoutes(PDEVICE_EXTENSION Ext, USHORT Source, const USHORT* Skipped, ULONG SkippedCount);

// Counter module of model 38 (interrupt group 0x20). Collects the module's interrupt at device
// level: FALSE when it was not the module's; *WantDpc 1 when a slot has notifications to
// complete. Completes them from the DPC.
BOOLEAN CntmIsrCollect(PDEVICE_EXTENSION Ext, PUCHAR WantDpc);
VOID CntmCompleteNotifications(PDEVICE_EXTENSION Ext);
