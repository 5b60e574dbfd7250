// The bus master of the models with a scatter/gather DMA engine (10, 20, 21, 30, 4000): the
// state of one device, the routines both drivers share (adapter, list builder, engine
// registers), and the first driver's set-up, transfers, interrupt side and packet mode.
//
// Locks, in this order: the device `lock`, the I/O cancel spin lock, `bmLock`; the routines
// that must not race the interrupt (start, stop, status and position reads) run synchronised
// with it, inside `bmLock` where they take it. Every register routine touches no port while
// the context has no engine (no second port range, or never set up), so a board without one,
// a class-A and a demo device never reach a port outside their own.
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
    // Bookkeeping beyond the fields above, valid under `bmLock`.
    UCHAR ownsMdl;                // `mdl` is the driver's own (the input's pages locked for writing)
    UCHAR mapped;                 // the buffer is mapped through the map registers, not yet flushed
    UCHAR settingUp;              // a set-up is between its adapter-channel wait and its list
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
    PKINTERRUPT* interrupt;       // the device's interrupt object slot (the frame sets it after
                                  // the set-up): what the routines synchronise with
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

// ---------------------------------------------------------------------------------------
// Set-up, transfers and release (BusMaster.cpp).

// Set-up at device start with the engine's port base (second port range), the first port
// base and the physical device object: BM_OK; BM_BAD_ARGUMENT without an engine port range
// (0 or 0xFFFFFFFF: the context then has no engine); BM_NO_ADAPTER without a DMA adapter (no
// set-up succeeds then); BM_NO_MEMORY when the packet tables of packet mode cannot be had.
// Runs at PASSIVE_LEVEL.
USHORT BmInitialize(BM_CONTEXT* bm, ULONG bmPortBase, ULONG portBase0, PDEVICE_OBJECT pdo);
// Release at removal: both channels stopped, every held transfer request completed (success,
// or STATUS_CANCELLED when cancelled), map registers, lists, packets and adapter given back, the
// engine's sources disabled and acknowledged. The context is left as a failed set-up leaves it.
VOID BmRelease(BM_CONTEXT* bm);

// The transfer requests of the two directions: the request (its MDL the transfer buffer) is
// held pending with BmCancelRoutine. 1 for a null request, else 16. Runs at PASSIVE_LEVEL in the
// caller's thread; the request may be completed before the routine returns.
USHORT BmAttachAiBuffer(BM_CONTEXT* bm, PIRP Irp);
USHORT BmAttachAoBuffer(BM_CONTEXT* bm, PIRP Irp);
// Handlers of the two transfer requests (IOCTL_AI_BM_TRANSFER, IOCTL_AO_BM_TRANSFER).
struct DEVICE_EXTENSION;
ULONG IoctlAiBmTransfer(DEVICE_EXTENSION* Ext, PIRP Irp);
ULONG IoctlAoBmTransfer(DEVICE_EXTENSION* Ext, PIRP Irp);

// Prepares a direction's channel for the caller's buffer (owner, direction, element size,
// address, element count, ring flag): BM_OK, or BM_BAD_ARGUMENT, BM_NO_MEMORY,
// BM_CHANNEL_REFUSED (adapter channel refused, no adapter, list too long), BM_CHANNEL_RUNNING
// (the channel runs, no transfer request is attached, or another set-up of the direction is
// under way), BM_LIST_MISMATCH (the list over the buffer is too long or shorter than the
// transfer). A failure ends the direction's transfer (its request completes). Runs at
// PASSIVE_LEVEL holding no lock.
USHORT BmSetupTransfer(BM_CONTEXT* bm, ULONG ProcessId, USHORT Direction, ULONG ElementSize, ULONG64 Buffer,
                       ULONG Count, USHORT Ring);
// The adapter channel's execution routine: keeps the map registers for the direction given as
// Context and signals its `channelReady`.
IO_ALLOCATION_ACTION BmAdapterChannelReady(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID MapRegisterBase,
                                           PVOID Context);
// Loads a direction's list into its channel: BM_OK, or BM_CHANNEL_REFUSED for more than
// BM_SG_LIMIT entries. Runs under `bmLock`.
USHORT BmWriteDescriptors(BM_CONTEXT* bm, USHORT Direction);
// Starts direction 1, 2 or both (3): BM_OK; BM_BAD_ARGUMENT for another selector;
// BM_CHANNEL_RUNNING when a direction to start has no transfer set up.
USHORT BmStartTransfer(BM_CONTEXT* bm, USHORT direction);
// Ends a direction's transfer when its channel does not run: BM_OK (the request, if any,
// completes), BM_CHANNEL_RUNNING (nothing changes), BM_BAD_ARGUMENT for another direction.
USHORT BmCancelTransfer(BM_CONTEXT* bm, USHORT Direction);
// Ends a direction's transfer, holding the cancel spin lock and `bmLock`: the adapter's buffers
// flushed, packet data copied, map registers, list and the driver's MDL freed, the fields
// cleared. Returns the request taken from the direction (its cancel routine cleared) for the
// caller to complete once the locks are released; null when none was held.
PIRP BmReleaseTransfer(BM_CONTEXT* bm, USHORT Direction);
// Completes a request BmReleaseTransfer returned: STATUS_CANCELLED when it was cancelled, else
// success, Information 0. Null does nothing.
VOID BmCompleteTransfer(PIRP Irp);
// Close of the last process: stops and ends the transfers that process owns, completing their
// requests with success; both owners forgotten.
VOID BmFinishTransfer(BM_CONTEXT* bm, ULONG processId);
// The transfer requests' cancel routine.
VOID BmCancelRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// Transfer-count event interval of a direction (1 AI, 2 AO): BM_BAD_ARGUMENT for another
// direction or a value outside 1 to 0xFFFFFF, else BM_OK (nothing written without an engine).
USHORT BmWriteChannelCount(BM_CONTEXT* bm, USHORT direction, ULONG value);
// Mode register of the bus-master block; with bit 0 set both directions' sources are disabled
// and, with CancelFlag, both directions' transfers cancelled. BM_BAD_ARGUMENT for a mode of 32
// or above, else BM_OK.
USHORT BmSetTransferMode(BM_CONTEXT* bm, ULONG mode, USHORT cancelFlag);
// Power-down: both channels stopped, every source disabled and acknowledged, so that the engine
// moves nothing and raises nothing while the board sleeps (the service routine claims nothing
// then). The held transfer requests stay; they end as any other once the device is awake, and
// a later start loads its mask again. Runs synchronised with the interrupt.
VOID BmQuietEngine(BM_CONTEXT* bm);
// Resets a direction's channel (1 AI, 2 AO) before a new run of the same list: BM_OK.
USHORT BmResetChannel(BM_CONTEXT* bm, USHORT direction);

// ---------------------------------------------------------------------------------------
// Interrupt side of the bus master (ISR, DPC and the transfer-count requests;
// BusMasterInterrupt.cpp).

// Reads and acknowledges the block's interrupt status, records it per direction (a counter
// wrap counted at once): 1 when an enabled source of either direction interrupted (the two
// status words in *AiBits and *AoBits), else 0. Runs in the ISR.
USHORT BmReadInterruptStatus(BM_CONTEXT* bm, PUSHORT AiBits, PUSHORT AoBits);
// Clears the bits in the two directions' recorded status.
VOID BmClearStatusBits(BM_CONTEXT* bm, USHORT AiBits, USHORT AoBits);
// The channels' share of an interrupt: 1 when they recorded an event or an end for the DPC.
USHORT IsrBmAi(DEVICE_EXTENSION* Ext, USHORT Bits);
USHORT IsrBmAo(DEVICE_EXTENSION* Ext, USHORT Bits);
// Transfer position of a direction (1 AI, 2 AO) in elements: *Count the low, *Lap the high 32
// bits of the total. 0, or 1 for a bad direction (the out values are then 0). Runs
// synchronised with the interrupt.
USHORT BmGetTransferStatus(BM_CONTEXT* bm, USHORT Direction, PULONG Count, PULONG Lap);
// The length register of a channel (1 AI, 2 AO): 0, or 1 for a bad channel (*Value 0).
USHORT BmReadChannelRegister(BM_CONTEXT* bm, USHORT Channel, PULONG Value);
// Clears the run bit of channel 1, channel 2 or both (3), synchronised with the interrupt when
// called below device level.
VOID BmStopChannels(BM_CONTEXT* bm, USHORT Channels);
// Direction 1: waits up to BM_AI_IDLE_POLLS polls 1 us apart for the AI channel's length
// register to read 0 and stops the channel then; it is left running when the bound runs out.
inline constexpr ULONG BM_AI_IDLE_POLLS = 100;
VOID BmWaitAiIdle(BM_CONTEXT* bm, USHORT Direction);
// Brings what the device wrote of an attached user-buffer AI transfer into the caller's pages
// where the adapter needs it (at most 512 map registers), once its channel has stopped: a flush
// ends the device's access to the pages, and a later start maps them again.
VOID BmFlushInput(BM_CONTEXT* bm);

// ---------------------------------------------------------------------------------------
// Packet mode (BusMasterPacket.cpp).

// Packet values read at set-up, per direction, and the packets: BM_OK, or BM_NO_MEMORY when a
// packet table cannot be had (no packets then). Runs at PASSIVE_LEVEL.
USHORT BmAllocatePackets(BM_CONTEXT* bm, HANDLE DriverKey);
// Gives back every packet and both tables. Runs at PASSIVE_LEVEL.
VOID BmFreePackets(BM_CONTEXT* bm);
// The list over a direction's packets for elementSize x count bytes: BM_OK; BM_LIST_MISMATCH
// when the packets are too few; BM_BAD_ARGUMENT for no packet page; BM_NO_MEMORY.
USHORT BmBuildCommonBufferSgList(BM_DIRECTION* Direction);
// Copies the AO transfer from the caller's buffer into the AO packets: BM_OK, or BM_BAD_ARGUMENT
// when no packet is used or the buffer is not mapped. Runs under `bmLock`.
USHORT BmFillOutputPackets(BM_CONTEXT* bm);
// Copies the AI data the device wrote since the last update, up to Position (elements since
// the start), into the caller's buffer; half of the ring or more copies it whole. *Half 1 then.
// BM_BAD_ARGUMENT when nothing can be copied. Runs under `bmLock`.
USHORT BmPacketUpdate(BM_CONTEXT* bm, ULONG64 Position, PUCHAR Half);
// Packet mode: BmPacketUpdate under `bmLock`, BM_OK; BM_BAD_ARGUMENT (and *Half 0) when not in
// packet mode.
USHORT BmPacketUpdateLocked(BM_CONTEXT* bm, ULONG64 Position, PUCHAR Half);
