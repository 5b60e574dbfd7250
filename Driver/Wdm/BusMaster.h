// The first driver's bus master of the models with a scatter/gather DMA engine (10, 20, 21, 30,
// 4000): the state of one device, and its set-up, transfers, interrupt side and packet mode, on
// the routines both drivers share (BusMasterShared.h).
//
// Locks, in this order: the device `lock`, the I/O cancel spin lock, `bmLock`; the routines
// that must not race the interrupt (start, stop, status and position reads) run synchronised
// with it, inside `bmLock` where they take it. Every register routine touches no port while
// the context has no engine (no second port range, or never set up), so a board without one,
// a class-A and a demo device never reach a port outside their own.
#pragma once

#include "BusMasterShared.h"
#include "Kernel/Wdm.h"

// A direction's transfer: what a release or a new set-up at device start clears.
struct BM_DIRECTION_STATE : BM_SG_LIST {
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

// One bus-master channel: direction 1 analog input (channel 1), direction 2 analog output. Its
// events are made once, with the context's lock, and kept for the device's life: a request
// woken from them while a restart or a removal clears the context finds them whole.
struct BM_DIRECTION : BM_DIRECTION_STATE {
    KEVENT channelReady;          // synchronization event: adapter channel granted
    // Set-ups of the direction between their claim and their return: they use the adapter and
    // the direction's records throughout. A release, a second set-up and a new transfer request
    // wait for them (`setUpsEnded`, a notification event signalled while there are none).
    ULONG setUps;
    KEVENT setUpsEnded;
};

// Bus-master context embedded in the device extension (field `bm`).
struct BM_CONTEXT : BM_ENGINE {
    BM_DIRECTION ai;
    BM_DIRECTION ao;
    DMA_ADAPTER* dmaAdapter;
    ULONG mapRegisterLimit;
    ULONG flushNeeded;            // 1 when the adapter offers at most 512 map registers
    ULONG packetMode;
    KSPIN_LOCK bmLock;            // made once, kept for the device's life (as the events)
    // From the start of a release until a new set-up at device start has ended, no set-up or
    // transfer request is taken: set under `bmLock`, and kept when the context is cleared.
    UCHAR releasing;
    UCHAR objectsReady;           // the lock and the events are made
    PDEVICE_OBJECT pdo;
    PKINTERRUPT* interrupt;       // the device's interrupt object slot (the frame sets it after
                                  // the set-up): what the routines synchronise with
};



// ---------------------------------------------------------------------------------------
// Set-up, transfers and release (BusMaster.cpp).

// Set-up at device start with the engine's port base (second port range), the first port
// base and the physical device object: BM_OK; BM_BAD_ARGUMENT without an engine port range
// (0 or 0xFFFFFFFF: the context then has no engine); BM_NO_ADAPTER without a DMA adapter (no
// set-up succeeds then); BM_NO_MEMORY when the packet tables of packet mode cannot be had.
// Transfer requests and set-ups are taken again once it has ended, whatever its result. Runs at
// PASSIVE_LEVEL.
USHORT BmInitialize(BM_CONTEXT* bm, ULONG bmPortBase, ULONG portBase0, PDEVICE_OBJECT pdo);
// Release at removal (and before a restart's set-up): both channels stopped, every held
// transfer request completed (success, or STATUS_CANCELLED when cancelled), a transfer-data
// set-up under way ended (it answers as for a transfer no longer attached, and gives back what
// it was granted), map registers, lists, packets and adapter given back, the engine's sources
// disabled and acknowledged. The context is left as a failed set-up leaves it, and takes no
// transfer request or set-up until the next BmInitialize has ended: a transfer request that
// comes meanwhile ends as the release ends those it finds held, a set-up is refused as for a
// transfer no longer attached. Runs at PASSIVE_LEVEL: it waits for those set-ups.
VOID BmRelease(BM_CONTEXT* bm);

// The transfer requests of the two directions: the request (its MDL the transfer buffer) is
// held pending with BmCancelRoutine. 1 for a null request, else 16. A set-up of the direction
// under way is waited for, as one before this request. While the bus master is released or set
// up again the request completes at once, as the release completes a held one; without an
// adapter it completes with STATUS_INVALID_DEVICE_REQUEST. Runs at PASSIVE_LEVEL in the caller's
// thread; the request may be completed before the routine returns.
USHORT BmAttachAiBuffer(BM_CONTEXT* bm, PIRP Irp);
USHORT BmAttachAoBuffer(BM_CONTEXT* bm, PIRP Irp);
// Handlers of the two transfer requests (IOCTL_AI_BM_TRANSFER, IOCTL_AO_BM_TRANSFER).
struct DEVICE_EXTENSION;
ULONG IoctlAiBmTransfer(DEVICE_EXTENSION* Ext, PIRP Irp);
ULONG IoctlAoBmTransfer(DEVICE_EXTENSION* Ext, PIRP Irp);

// Prepares a direction's channel for the caller's buffer (owner, direction, element size,
// address, element count, ring flag): BM_OK, or BM_BAD_ARGUMENT, BM_NO_MEMORY,
// BM_CHANNEL_REFUSED (adapter channel refused, no adapter, list too long), BM_CHANNEL_RUNNING
// (the channel runs, no transfer request is attached, or the bus master is being released),
// BM_LIST_MISMATCH (the list over the buffer is too long or shorter than the transfer). Another
// set-up of the direction under way is waited for, as one before this one. A failure ends the
// direction's transfer (its request completes). Runs at PASSIVE_LEVEL holding no lock.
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
// A direction's channel start (1 input, 2 output) in one step with its unit's own, so that a
// transfer ended or set up anew meanwhile can never leave the unit programmed and the start
// refused. Holding `bmLock` (the caller holds the device `lock`): Program(Context, Ready) runs,
// Ready telling whether the direction has a transfer BmStartTransfer would start; when it
// returns TRUE and Ready, the channel is reset (with Reset), given the direction's mode (2, 4)
// and started. TRUE when it started. Program runs at DISPATCH_LEVEL and synchronises with the
// interrupt itself.
using BM_START_PROGRAM = BOOLEAN (*)(PVOID Context, bool Ready);
BOOLEAN BmStartWith(BM_CONTEXT* bm, USHORT Direction, bool Reset, BM_START_PROGRAM Program, PVOID Context);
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
