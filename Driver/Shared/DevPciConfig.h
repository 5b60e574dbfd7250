// PCI configuration access through the bus driver; both drivers compile it unchanged.
#pragma once

#include "Kernel/Wdm.h"

// Reads (Write FALSE) or writes Length bytes at Offset of the device's PCI configuration
// space through the top of its stack.
NTSTATUS DevAccessPciConfig(PDEVICE_OBJECT Pdo, BOOLEAN Write, PVOID Buffer, ULONG Offset, ULONG Length);
