// Bus-master transfer state of one device and the routines the frame calls at start and
// removal. The scatter/gather, attach, set-up and interrupt routines join this header when
// the bus-master transfer is built.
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

// One bus-master channel: direction 1 analog input (channel 1), direction 2 analog output.
struct BM_DIRECTION : BM_SG_LIST {
    KEVENT channelReady;          // synchronization event: adapter channel granted
    ULONG ring;                   // 1: the descriptor list loops back to its first entry
    ULONGLONG buffer;             // caller's buffer address of the transfer-data request
    ULONG mapRegisterCount;       // pages the buffer spans, reserved as map registers
    PIRP irp;                     // pending direct-I/O transfer request
    PVOID systemAddress;          // packet mode: the transfer buffer mapped into system space
    BM_PACKET* packetTable;       // packet mode: pool tag "00MB"
    ULONG packetCount;
    ULONG packetsUsed;
    ULONG packetSize;
    ULONGLONG lastPosition;       // direction 1: position up to which packet data was copied
    ULONG wrapCountLow;           // wraps of the 24-bit transfer counter since the start
    ULONG wrapCountHigh;
    ULONG intDisable;             // the channel's seven source-disable bits (0x7F all disabled)
    ULONG bmStatus;               // status bits recorded by the ISR, not yet handled
    ULONG owner;                  // process id of the process that set the transfer up
    USHORT aiEndPending;          // direction 1: the channel reached the end of its list
};

// Bus-master context embedded in the device extension (field `bm`).
struct BM_CONTEXT : BM_ENGINE {
    BM_DIRECTION ai;
    BM_DIRECTION ao;
    DMA_ADAPTER* dmaAdapter;
    ULONG mapRegisterLimit;
    ULONG flushNeeded;            // 1 when the adapter offers at most 512 map registers
    ULONG packetMode;
    KSPIN_LOCK bmLock;
    PDEVICE_OBJECT pdo;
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

// Set-up at device start: bus-master port base, first port base, physical device object.
USHORT BmInitialize(BM_CONTEXT* bm, ULONG bmPortBase, ULONG portBase0, PDEVICE_OBJECT pdo);
// Release at removal: adapter, packets and tables.
VOID BmRelease(BM_CONTEXT* bm);

// Transfer-count event interval of a direction (1 AI, 2 AO): BM_BAD_ARGUMENT for another
// direction or a value outside 1 to 0xFFFFFF, else BM_OK.
USHORT BmWriteChannelCount(BM_CONTEXT* bm, USHORT direction, ULONG value);
// Mode register of the bus-master block; with bit 0 set both directions' sources are disabled
// and, with CancelFlag, both directions' transfers cancelled. BM_BAD_ARGUMENT for a mode of 32
// or above, else BM_OK.
USHORT BmSetTransferMode(BM_CONTEXT* bm, ULONG mode, USHORT cancelFlag);
// Close of the last process: ends the transfers that process owns, completing their requests.
VOID BmFinishTransfer(BM_CONTEXT* bm, ULONG processId);

// ---------------------------------------------------------------------------------------
// Interrupt side of the bus master (ISR, DPC and the transfer-count requests).

// Reads and acknowledges the block's interrupt status, records it per direction: 1 when a
// source of either direction interrupted (the two status words in *AiBits and *AoBits), else 0.
USHORT BmReadInterruptStatus(BM_CONTEXT* bm, PUSHORT AiBits, PUSHORT AoBits);
// The channels' share of an interrupt: 1 when they recorded an event or an end for the DPC.
struct DEVICE_EXTENSION;
USHORT IsrBmAi(DEVICE_EXTENSION* Ext, USHORT Bits);
USHORT IsrBmAo(DEVICE_EXTENSION* Ext, USHORT Bits);
// Transfer position of a direction (1 AI, 2 AO) in elements: *Count the low, *Lap the high 32
// bits of the total. 0, or 1 for a bad direction (the out values are then 0).
USHORT BmGetTransferStatus(BM_CONTEXT* bm, USHORT Direction, PULONG Count, PULONG Lap);
// The length register of a channel (1 AI, 2 AO): 0, or 1 for a bad channel (*Value 0).
USHORT BmReadChannelRegister(BM_CONTEXT* bm, USHORT Channel, PULONG Value);
// Clears the run bit of channel 1, channel 2 or both (3).
VOID BmStopChannels(BM_CONTEXT* bm, USHORT Channels);
// Direction 1: waits up to BM_AI_IDLE_POLLS polls 1 us apart for the AI channel's length
// register to read 0 and stops the channel then; it is left running when the bound runs out.
inline constexpr ULONG BM_AI_IDLE_POLLS = 100;
VOID BmWaitAiIdle(BM_CONTEXT* bm, USHORT Direction);
// Resets a direction's channel (1 AI, 2 AO) before a new transfer is armed.
USHORT BmResetChannel(BM_CONTEXT* bm, USHORT direction);
// Starts the armed transfer of a direction: BM_OK, BM_BAD_ARGUMENT, or BM_CHANNEL_RUNNING when
// the direction has no transfer attached (the AI start then reports it).
USHORT BmStartTransfer(BM_CONTEXT* bm, USHORT direction);

// ---------------------------------------------------------------------------------------
// Transfer set-up and position updates of the AI data requests.

// Prepares a direction's channel for the caller's buffer (owner, direction, element size,
// address, element count, ring flag): BM_OK, or the BM_* reason it could not.
USHORT BmSetupTransfer(BM_CONTEXT* bm, ULONG ProcessId, USHORT Direction, ULONG ElementSize, ULONG64 Buffer,
                       ULONG Count, USHORT Ring);
// Flushes the adapter buffers of an attached AI transfer where the adapter needs it.
VOID BmFlushInput(BM_CONTEXT* bm);
// Packet mode: brings the AI packet data up to Position (lap << 32 | count) under bmLock. 1 when
// not in packet mode (nothing done), else 0; *Moved 1 when a packet was completed.
USHORT BmPacketUpdateLocked(BM_CONTEXT* bm, ULONG64 Position, PUCHAR Moved);
