// The second driver's bus-master module for the PCI port board's scatter/gather engine: two
// channels (1 from the board into memory, 2 the other way) working on the pending direct
// request's buffer through map registers (user-buffer mode) or on driver-owned packets (packet
// mode, chosen once at start). Its context begins with what the shared engine routines touch
// (BM_ENGINE, BusMasterShared.h), each channel with what the shared list builder touches.
//
// Locks: the I/O cancel spin lock before the bus-master lock (bmLock). The request slots, lists
// and data addresses change under bmLock; lap counters, masks and accumulated status only at
// interrupt time or synchronised with the interrupt. Results: BM_OK, BM_BAD_ARGUMENT,
// BM_NO_MEMORY, BM_CHANNEL_REFUSED, BM_NO_ADAPTER, BM_CHANNEL_RUNNING, BM_LIST_MISMATCH, and
// BM2_PENDED for a request kept.
#pragma once

#include "BusMasterShared.h"

// The list, the buffer's MDL, the map-register base, item size and count. The MDL of channel
// 1 is the driver's own lock of the kept request's pages for writing (Bm2LockForWriting),
// undone when the request leaves the channel.
struct BM_CHANNEL2 : BM_SG_LIST {
    PIRP irp;                     // the pending direct request whose buffer is the target (bmLock)
    KEVENT ready;                 // the adapter channel granted
    PVOID dataAddress;            // the caller's buffer address of the set-up; null: not set up
    ULONG endFlag;                // 1: the last descriptor carries 0xC000, else 0x8000
    ULONG mapRegisterCount;       // user-buffer mode: pages of the request's buffer
    PVOID mappedBuffer;           // channel 1: the request's buffer in system space (packet mode
    ULONG mappedBytes;            //   copies into it, the sampling count reads it), and its length
    BM_PACKET* packetTable;       // "00MB"
    ULONG packetCount;
    ULONG packetsInUse;
    ULONG packetSize;
    ULONG callerValue;            // recorded with the set-up, not used further
    // Changed only at interrupt time or synchronised with the interrupt.
    ULONG lapLow;                 // wraps of the 24-bit transfer counter
    ULONG lapHigh;
    ULONG interruptMask;          // bits 0-6: a set bit masks that source of the channel
    ULONG accumulatedStatus;      // bits 0-6 seen and not yet consumed
};

struct BM_CONTEXT2 : BM_ENGINE {
    BM_CHANNEL2 channel1;
    BM_CHANNEL2 channel2;
    PDMA_ADAPTER adapter;
    ULONG mapRegisters;
    ULONG packetModeAllowed;      // the adapter granted at most BM2_PACKET_MAP_REGISTERS
    ULONG transferMode;           // 1 packet mode, 0 user-buffer mode
    KSPIN_LOCK bmLock;
    PDEVICE_OBJECT pdo;
    // The board's interrupt, whose service reads the channels' masks and updates their status
    // and laps: a request writes these synchronised with it. Unset: written directly.
    PKINTERRUPT* interruptObject;
    PUCHAR interruptEnabled;
};

// The engine's registers (channel 2's lie 0x10 above channel 1's).
inline constexpr ULONG BM2_ADDRESS = 0x00;          // write: descriptor address; read: 24-bit counter
inline constexpr ULONG BM2_LENGTH = 0x04;           // 16-bit length and flags
inline constexpr ULONG BM2_LOAD = 0x08;             // 16-bit: 1 before loading descriptors, 0 after
inline constexpr ULONG BM2_RUN_CONTROL = 0x20;      // 16-bit: bit 0 channel 1 runs, bit 1 channel 2
inline constexpr ULONG BM2_MODE_REGISTER = 0x24;    // 16-bit, values below BM2_MODES
inline constexpr ULONG BM2_INTERRUPT_MASK = 0x28;   // 32-bit: channel 1 bits 0-6, channel 2 bits 16-22
inline constexpr ULONG BM2_INTERRUPT_STATUS = 0x2C; // the same layout; a bit written back is acknowledged
inline constexpr ULONG BM2_MODES = 32;
inline constexpr ULONG BM2_SOURCES = 0x7F;
inline constexpr ULONG BM2_COUNTER_WRAP = 0x4;      // a channel's status bit 2
inline constexpr ULONG BM2_PACKET_MAP_REGISTERS = 512;
inline constexpr USHORT BM2_PENDED = 16;
inline constexpr ULONG BM2_PAGED_POOL_TAG = 0x424D3031;   // "10MB"

// Set-up at device start with the engine's port base (the second port range), the board's
// port base (not used), the physical device object, the registry key part ("RYN") and the
// device name: every source masked, the DMA adapter, and with at most 512 map registers the
// registry's choice of packet mode and its packets. 0; 1 without an engine port range (0 or
// 0xFFFFFFFF) or for a packet count whose table would be empty; 2 without memory for a packet
// table; 4 without an adapter. Packets that cannot all be had leave the smaller count.
USHORT Bm2Initialize(BM_CONTEXT2* Context, ULONG EnginePortBase, ULONG BoardPortBase, PDEVICE_OBJECT Pdo,
                     PCWSTR KeyPart, PCWSTR DeviceName);
// The stop hook's release: both channels' transfers ended (their requests completed, lists and
// map registers freed), the packets and their tables freed, the adapter put; the engine's port
// base forgotten, so nothing touches the engine until the next set-up. PASSIVE_LEVEL.
VOID Bm2Release(BM_CONTEXT2* Context);

// The direct request's pages locked again, for writing: its code has the I/O manager lock
// them for reading only, yet the board (and the driver) write them. STATUS_SUCCESS with
// *WriteMdl set; STATUS_ACCESS_VIOLATION for a buffer the caller may not write and
// STATUS_INSUFFICIENT_RESOURCES without an MDL, *WriteMdl null then. PASSIVE_LEVEL, on the
// caller's thread.
NTSTATUS Bm2LockForWriting(PMDL RequestMdl, PMDL* WriteMdl);
// Unlocks and frees the MDL a slot holds (from Bm2LockForWriting; its system view goes with
// it) and clears the slot; an empty slot is left alone. At most DISPATCH_LEVEL.
VOID Bm2UnlockForWriting(PMDL* Slot);

// Makes the pending direct request channel 1's target: BM2_PENDED once kept (marked pending,
// its cancel routine set), STATUS_CANCELLED's caller completes a request cancelled first
// (Cancelled set), BM_BAD_ARGUMENT without a request. An earlier request still kept ends first.
// WriteMdl (Bm2LockForWriting's, null for a request without a buffer) is the channel's from
// here on, and unlocked at once when the request is not kept. Packet mode also maps the
// request's buffer. Runs with the I/O cancel spin lock held.
USHORT Bm2AttachUserBuffer(BM_CONTEXT2* Context, PIRP Irp, PMDL WriteMdl, PBOOLEAN Cancelled);
// Sets a channel up for a transfer of ItemCount items of ItemSize (2 or 4) bytes at
// DataAddress: in user-buffer mode the adapter channel for the kept request's buffer (waited
// for: below DISPATCH_LEVEL, no spin lock held), its list and the descriptors loaded. 0; 1 for
// a bad argument or (user-buffer mode) no request kept; 3 when the adapter refuses; 6 when the
// list does not cover the transfer; 2 without memory. A failure in user-buffer mode, or of the
// load in either mode, cancels the channel (its request completes).
USHORT Bm2SetupTransfer(BM_CONTEXT2* Context, ULONG CallerValue, ULONG Channel, ULONG ItemSize, PVOID DataAddress,
                        ULONG ItemCount, ULONG EndFlag);
// Starts channel set 1, 2 or 3: 0; 1 for another set; 5, nothing written, when a channel of
// the set is not set up.
USHORT Bm2StartTransfer(BM_CONTEXT2* Context, ULONG Set);
// Writes the engine's mode register: 0, or 1 for a mode of 32 or above or an engine never set
// up (nothing written). With bit 0 set both channels' sources are masked and their status
// cleared, and with Cancel both channels' transfers end (channel 1, then 2; the I/O cancel
// spin lock taken first when TakeCancelLock is set).
USHORT Bm2SetTransferMode(BM_CONTEXT2* Context, ULONG Mode, BOOLEAN Cancel, BOOLEAN TakeCancelLock);
// Ends a channel's transfer: its request completes (STATUS_CANCELLED when it was cancelled,
// else STATUS_SUCCESS, its information kept), after the data are flushed to it (packet mode:
// copied from the packets, never past its buffer); map registers and list freed. 0; 1 for
// another channel; 5, nothing changed, while the channel's run bit is set.
USHORT Bm2CancelTransfer(BM_CONTEXT2* Context, ULONG Channel, BOOLEAN TakeCancelLock);
// The channel's transferred items as (lap << 32 | count) from its 24-bit counter and lap count
// (a pending wrap acknowledged and counted): 0, or 1 for another channel. Synchronised with
// the interrupt.
USHORT Bm2GetTransferStatus(BM_CONTEXT2* Context, ULONG Channel, PULONG Count, PULONG Lap);
// Interrupt time: reads the engine's interrupt status and acknowledges it, adds the enabled
// sources to each channel's accumulated status (a counter wrap goes into the channel's lap
// count instead) and returns both accumulated words; non-zero when an enabled source was
// pending. An engine never set up reads nothing and answers 0.
ULONG Bm2ReadInterruptStatus(BM_CONTEXT2* Context, PUSHORT Channel1, PUSHORT Channel2);
// User-buffer mode with at most 512 map registers: flushes channel 1's transfer so that the
// processor sees what the engine wrote. 0.
USHORT Bm2FlushInput(BM_CONTEXT2* Context);
// The cancel hook's part: forgets Irp where a channel keeps it, the channel stopped first when
// it runs (its pages are no longer the transfer's; the map registers stay for the transfer's
// end to free): true when one did. Under `lock`.
bool Bm2ForgetIrp(BM_CONTEXT2* Context, PIRP Irp);

// Pool for the analog-input list builder: Kind 0 nonpaged ("00MB"), 1 paged ("10MB"). 0; 1 for
// a kind above 1, a size of 0 or no out pointer; 2 without memory. Bm2FreePool frees the block a
// slot holds and clears the slot.
USHORT Bm2AllocatePool(ULONG Kind, SIZE_T Size, PVOID* Pointer);
VOID Bm2FreePool(PVOID* Slot);
