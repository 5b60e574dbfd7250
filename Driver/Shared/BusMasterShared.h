// What both drivers' bus masters share (the models with a scatter/gather DMA engine: 10, 20, 21,
// 30, 4000): the scatter/gather entry, the parts of a context and a channel the shared routines
// touch, a packet of packet mode, the routines' results, and the routines both drivers compile
// unchanged (BusMasterShared.cpp): the DMA adapter, the list builder and the engine's registers.
#pragma once

#include "Kernel/Wdm.h"

struct DMA_ADAPTER;

// One scatter/gather entry. Both drivers keep one layout: the descriptors reach the board
// through its ports one field at a time, so the entry's memory layout is the drivers' own.
struct BM_SG_ENTRY {
    ULONG physicalAddressLow;
    ULONG physicalAddressHigh;
    ULONG length;                 // at most 4096 bytes, never across a 4 KB boundary
};
static_assert(sizeof(BM_SG_ENTRY) == 12, "a scatter/gather entry is 12 bytes");

// What the shared register routines touch of either driver's bus-master context: the port
// base of the engine's register block (the board's second port range). Both drivers' contexts
// begin with it.
struct BM_ENGINE {
    ULONG portBase;
};

// What the shared list builder touches of either driver's channel: the list it builds and what
// the list describes. Both drivers' channel records begin with these fields, so the builder
// needs no more than the channel: the transfer buffer's MDL (the pending transfer request's),
// the map registers the adapter channel granted for it, and the transfer the list must cover.
struct BM_SG_LIST {
    BM_SG_ENTRY* sgTable;         // pool tag "00MB"; kept until the transfer ends or is set up again
    ULONG sgCount;                // entries built; the limit + 1 after a list that did not fit
    PMDL mdl;                     // the transfer buffer, locked by the pending transfer request
    PVOID mapRegisterBase;        // from the adapter channel; null in packet mode
    ULONG elementSize;            // bytes per element, 2 or 4
    ULONG count;                  // elements in the transfer
};

// One packet of packet mode: a common buffer and its logical address.
struct BM_PACKET {
    PVOID virtualAddress;
    ULONGLONG logicalAddress;
};

// Results of the bus-master routines.
inline constexpr USHORT BM_OK = 0;
inline constexpr USHORT BM_BAD_ARGUMENT = 1;    // also: no bus-master port range at start
inline constexpr USHORT BM_NO_MEMORY = 2;
inline constexpr USHORT BM_CHANNEL_REFUSED = 3;
inline constexpr USHORT BM_NO_ADAPTER = 4;
inline constexpr USHORT BM_CHANNEL_RUNNING = 5;
inline constexpr USHORT BM_LIST_MISMATCH = 6;

// Entries a channel's list may hold.
inline constexpr ULONG BM_SG_LIMIT = 0x4000;
// Pool tag of the lists and packet tables: "00MB" in memory order.
inline constexpr ULONG BM_POOL_TAG = 0x424D3030;

// The routines both drivers compile unchanged.
// A DMA adapter for a PCI bus master with scatter/gather, neither 32-bit nor 64-bit addressing
// flagged and transfers up to 0x8000000 bytes: BM_OK with the adapter and the map registers
// granted, or BM_NO_ADAPTER (the outputs then untouched).
USHORT BmGetDmaAdapter(PDEVICE_OBJECT Pdo, DMA_ADAPTER** Adapter, PULONG MapRegisters);
// Builds channel 1's or 2's list over its transfer buffer with at most BM_SG_LIMIT entries:
// BmBuildSgList's result, or BM_BAD_ARGUMENT for another channel number.
USHORT BmBuildChannelSgList(DMA_ADAPTER* Adapter, BM_SG_LIST* Channel, ULONG ChannelNumber);
// The list over a channel's buffer, at most Limit entries: maps the whole of Channel->mdl from
// its first byte through the granted map registers (toward the device for channel 2) and cuts
// every mapped run into entries of at most 4096 bytes that never cross a 4 KB boundary of the
// bus address. A table left from an earlier list is freed first. BM_OK when the entries cover
// elementSize x count bytes; BM_NO_MEMORY without a table (sgCount 0); BM_LIST_MISMATCH with no
// MDL (nothing allocated), when the list would pass Limit (sgCount Limit + 1, the table kept for
// the transfer's end to free) or when the entries fall short of the transfer.
USHORT BmBuildSgList(DMA_ADAPTER* Adapter, BM_SG_LIST* Channel, ULONG ChannelNumber, ULONG Limit);
// Reads channel 1's or 2's 16-bit length/flags register: BM_OK, or BM_BAD_ARGUMENT for another
// channel (Value then untouched).
USHORT BmReadChannelRegister(BM_ENGINE* Engine, ULONG Channel, PUSHORT Value);
// Writes 1 and then 0 to channel 1's descriptor-load/reset register, or to channel 2's for any
// other number. Always BM_OK.
USHORT BmResetChannel(BM_ENGINE* Engine, ULONG Channel);
// Writes Count (1 to 0xFFFFFF) to channel 1's or 2's count register: BM_OK; BM_BAD_ARGUMENT
// and nothing written for another channel or count.
USHORT BmWriteChannelCount(BM_ENGINE* Engine, ULONG Channel, ULONG Count);
// Clears the run bit of channel 1 (Selector 1), channel 2 (2) or the whole run-control word
// (3), read-modify-write: BM_OK; BM_BAD_ARGUMENT and nothing touched for another selector.
USHORT BmStopChannels(BM_ENGINE* Engine, ULONG Selector);
