// Device-level requests: what the frame needs from the open and close side of the device.
#pragma once

#include "DeviceExtension.h"

// Ends every process's use of the device, as the close of the last process does: the ISR
// claims nothing any more, the demo timers are cancelled, bus-master transfers end, the board
// object and its driver buffers are freed and every pending event request completes. Removal
// calls it so that a device removed while processes still hold it leaves nothing behind.
VOID DevReleaseDeviceUse(PDEVICE_EXTENSION Ext);
