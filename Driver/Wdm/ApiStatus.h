// API status codes of vanq.sys that more than one request family writes into a block's status
// field. A request always completes with success; its status field says how it went. Each
// family keeps its own codes (21000-28032) beside its handlers.
#pragma once

#include "Kernel/Wdm.h"

inline constexpr ULONG APIERR_SUCCESS = 0;
inline constexpr ULONG APIERR_NO_MEMORY = 20000;
inline constexpr ULONG APIERR_NOT_SUPPORTED = 20001;        // not in the model's capability list
inline constexpr ULONG APIERR_BUSY = 20002;                 // the unit runs
inline constexpr ULONG APIERR_PROCESS_TABLE = 20003;        // not the sending or owning process
inline constexpr ULONG APIERR_PROCESS_TABLE_FULL = 20100;   // sixteen processes hold the device
inline constexpr ULONG APIERR_BM_NOT_READY = 20101;         // bus-master channels could not be prepared
inline constexpr ULONG APIERR_RESET_DEVICE = 20160;         // +0 board reset, +1 bus-master mode, +2 bus-master count
inline constexpr ULONG APIERR_CONTROL_FILTER = 20340;       // +0 set index, +1 set value, +10 get index
inline constexpr ULONG APIERR_DEVICE_REVISION = 20440;      // PCI byte selector other than 0 or 1
inline constexpr ULONG APIERR_ECU_BASE = 27000;             // +0 destination, +1 source, +2 route, +10 get destination

// A request that needs the board object while none exists: no process has opened the device
// (before the first open, after the last close, or on a board class whose object is not
// built). The request changes nothing; it is refused as a process the device does not know.
inline constexpr ULONG APIERR_NO_BOARD_OBJECT = APIERR_PROCESS_TABLE;

// A port-I/O request whose access does not lie wholly inside the addressed port range of the
// device: no port is touched; the operation is not available for that port.
inline constexpr ULONG APIERR_PORT_REFUSED = APIERR_NOT_SUPPORTED;
