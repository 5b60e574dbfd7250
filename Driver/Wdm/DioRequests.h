// Digital I/O requests of vanq.sys (in place, DIO_REQUEST): one bit or byte in or out and the
// digital-input filter. Each writes its API status into the block and returns 0.
#pragma once

#include "DeviceExtension.h"
#include "RequestBlocks.h"

ULONG IoctlDioBit(PDEVICE_EXTENSION Ext, DIO_REQUEST* Block);
ULONG IoctlDioByte(PDEVICE_EXTENSION Ext, DIO_REQUEST* Block);
ULONG IoctlDioDiFilter(PDEVICE_EXTENSION Ext, DIO_REQUEST* Block);
