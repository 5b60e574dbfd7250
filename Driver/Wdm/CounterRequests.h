// Counter requests of vanq.sys: one handler per operation, each taking the device extension and the
// converted request block and returning 0 (the API status goes into the block).
#pragma once

#include "DeviceExtension.h"
#include "RequestBlocks.h"

ULONG IoctlCntStop(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block);
