// Analog input on the PCI port board through its bus-master module (BusMaster2.h): the
// user-buffer set-up of channel 1 and the counts read from the channel's transfer counter.
#pragma once

#include "DeviceExtension2.h"

inline constexpr LONG AI2ERR_MODULE_LIST = 21981;
inline constexpr LONG AI2ERR_MODULE_MEMORY = 21982;
inline constexpr LONG AI2ERR_MODULE_ARGUMENT = 21983;
inline constexpr LONG AI2ERR_MODULE_RUNNING = 21984;
inline constexpr LONG AI2ERR_MODULE_ADAPTER = 21985;

// The set-up of channel 1 after Ai2SetTransferData recorded the buffer: Items 32-bit samples at
// Buffer, the end flag 0 only for user-buffer mode with FIFO memory; the module's results as
// the unit's codes (1 21983, 2 21982, 3 21985, 5 21984, 6 21981); 0 marks the transfer
// prepared. PASSIVE_LEVEL, holding the board gate but not `lock` (the module waits for its
// adapter channel).
LONG Ai2SetupModuleTransfer(PDEVICE_EXTENSION2 Ext, ULONG Items, PVOID Buffer, ULONG EventArgument);
// Channel 1's transferred samples as one 64-bit count (lap × 2^32 + position): false when the
// module cannot say. Synchronised with the interrupt.
bool Ai2ModulePosition(BOARD_STATE2* Board, PULONGLONG Position);
// The port board's sampling count in device-buffer mode, from channel 1's position in the ring
// of memory size / 4 words: the samples not yet fetched, by the board's channels; records the
// overflow (FIFO memory: the unit stopped, 0 reported from then on) and the data count once.
// 22140 when the module cannot say. Synchronised with the interrupt.
LONG Ai2ModuleSamplingCount(BOARD_STATE2* Board, PULONG Scans);
