// The second driver's bus-master module for the PCI port board's scatter/gather engine. Its
// context begins with what the shared engine routines touch (BM_ENGINE, BusMaster.h); the
// channels' transfer state joins with bus-master transfers.
#pragma once

#include "BusMaster.h"

struct BM_CHANNEL2 : BM_SG_LIST {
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
    ULONG packetModeAllowed;
    ULONG transferMode;
    KSPIN_LOCK bmLock;
    PDEVICE_OBJECT pdo;
};

inline constexpr ULONG BM2_MODE_REGISTER = 0x24;   // 16-bit, values below BM2_MODES
inline constexpr ULONG BM2_INTERRUPT_MASK = 0x28;   // 32-bit: channel 1 bits 0-6, channel 2 bits 16-22
inline constexpr ULONG BM2_INTERRUPT_STATUS = 0x2C; // the same layout; a bit written back is acknowledged
inline constexpr ULONG BM2_SOURCES = 0x7F;
inline constexpr ULONG BM2_COUNTER_WRAP = 0x4;      // a channel's status bit 2
inline constexpr ULONG BM2_MODES = 32;

// Set-up at device start with the engine's port base (the second port range), the board's
// port base, the physical device object, the registry key part ("RYN") and the device name.
// Now: the context zeroed; 1 without an engine port range (0 or 0xFFFFFFFF), else 0 with the
// engine's port base kept and nothing else held. It will also take the DMA adapter (4 when
// none is given) and, where the registry asks for packet mode, the packets (2 without memory).
USHORT Bm2Initialize(BM_CONTEXT2* Context, ULONG EnginePortBase, ULONG BoardPortBase, PDEVICE_OBJECT Pdo,
                     PCWSTR KeyPart, PCWSTR DeviceName);

// The stop hook's release of what Bm2Initialize took. Now: the engine's port base forgotten
// (nothing else is held yet), so a later mode write touches nothing until the next set-up. It
// will also end both channels' transfers, free the packets and put the DMA adapter.
VOID Bm2Release(BM_CONTEXT2* Context);

// Writes the engine's mode register: 0, or 1 for a mode of 32 or above or an engine that was
// never set up (nothing is written then). With Cancel it will also end both channels' transfers
// (taking the I/O cancel spin lock first when TakeCancelLock is set) once transfers exist.
USHORT Bm2SetTransferMode(BM_CONTEXT2* Context, ULONG Mode, BOOLEAN Cancel, BOOLEAN TakeCancelLock);

// Interrupt time: reads the engine's interrupt status and acknowledges it, adds the enabled
// sources to each channel's accumulated status (a counter wrap goes into the channel's lap
// count instead) and returns both accumulated words; non-zero when an enabled source was
// pending. An engine never set up reads nothing and answers 0.
ULONG Bm2ReadInterruptStatus(BM_CONTEXT2* Context, PUSHORT Channel1, PUSHORT Channel2);
