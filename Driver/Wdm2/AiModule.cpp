// Analog input through the port board's bus-master module (see AiModule.h).

#include "AiModule.h"

#include "Ai2.h"
#include "BusMaster2.h"
#include "EventRequestBlocks2.h"
#include "Events2.h"
#include "Units2.h"

// Runs user-buffer input over channel 1 of the bus-master module and turns that channel's 64-bit
// transfer counter into scan counts. Ai2SetupModuleTransfer arms the channel and sets the prepared
// flag only on success; Ai2ModulePosition reads the counter, and Ai2ModuleSamplingCount compares
// it with the read position and fetched total in the shared AI state to derive the count, overflow
// and data-count status.
LONG Ai2SetupModuleTransfer(PDEVICE_EXTENSION2 Ext, ULONG Items, PVOID Buffer, ULONG EventArgument)
{
    const AI_STATE2& ai = Ext->board.ai;
    const ULONG endFlag = ai.aiTransferMode == 1 && ai.aiMemoryType == 0 ? 0 : 1;
    const USHORT result = Bm2SetupTransfer(&Ext->board.bm, EventArgument, 1, sizeof(ULONG), Buffer, Items, endFlag);
    switch (result) {
    case BM_OK: {
        const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
        Ext->board.ai.aiTransferPrepared = 1;
        KeReleaseSpinLock(&Ext->lock, irql);
        return 0;
    }
    case BM_NO_MEMORY: return AI2ERR_MODULE_MEMORY;
    case BM_CHANNEL_REFUSED: return AI2ERR_MODULE_ADAPTER;
    case BM_CHANNEL_RUNNING: return AI2ERR_MODULE_RUNNING;
    case BM_LIST_MISMATCH: return AI2ERR_MODULE_LIST;
    default: return AI2ERR_MODULE_ARGUMENT;
    }
}

bool Ai2ModulePosition(BOARD_STATE2* Board, PULONGLONG Position)
{
    ULONG count = 0, lap = 0;
    if (Bm2GetTransferStatus(&Board->bm, 1, &count, &lap) != BM_OK) return false;
    *Position = (ULONGLONG(lap) << 32) | count;
    return true;
}

LONG Ai2ModuleSamplingCount(BOARD_STATE2* Board, PULONG Scans)
{
    AI_STATE2& ai = Board->ai;
    ULONGLONG position = 0;
    // The counter and m are in 32-bit words; the read position and fetched total are in 16-bit
    // halves, hence the factors of 2 below.
    const ULONG m = ai.aiMemorySize / 4;
    if (m == 0 || !Ai2ModulePosition(Board, &position)) return AI2ERR_COUNT_MODULE;   // no ring to count in
    const ULONG g = ULONG(position % m);
    const ULONG r = ai.aiRingReadPosition;
    // Unread halves, with wrap-around: m = 1024, g = 10, r = 2000 gives 20 + 2048 - 2000 = 68.
    ULONG h = 2 * g < r ? 2 * g + 2 * m - r : 2 * g - r;
    const ULONG channels = ai.aiChannelCount;
    if (channels == 1 && position != 0) {
        // The word before g: its bit 31 marks a scan written only in half. Read through the
        // held request's system view, within its length (never the caller's raw address).
        const BM_CHANNEL2& channel = Board->bm.channel1;
        const ULONG index = g != 0 ? g - 1 : m / 2 - 1;
        if (channel.mappedBuffer != nullptr && index < channel.mappedBytes / sizeof(ULONG) &&
            (static_cast<const ULONG*>(channel.mappedBuffer)[index] & 0x80000000) != 0 && h != 0)
            --h;
    } else if (channels == 2) {
        h /= 2;
    } else if (channels > 2) {
        h /= 4;
    }
    const bool fifo = ai.aiMemoryType == 0;
    UCHAR dpc = 0;
    const ULONGLONG fetched = ai.aiFetchedTotal / 2;
    // More than one full ring unread means data was overwritten: with m = 1024 and 4000 halves
    // fetched (2000 words), position 3025 overflows, 3024 does not.
    if (position > fetched && position - fetched > m && (ai.aiStatus & AI2_OVERFLOW) == 0) {
        if (fifo) (void)Ai2Stop(Board);
        ai.aiStatus |= AI2_OVERFLOW;
        if ((ai.aiEventMask & EVENT2_OVERFLOW) != 0) Evt2Append(&ai.aiEvents, EVENT2_OVERFLOW, fifo ? 0 : h, &dpc);
    }
    // Comes after the overflow test, so the call that detects the overflow already reports 0.
    if (fifo && (ai.aiStatus & AI2_OVERFLOW) != 0) h = 0;
    if (h >= ai.aiEventSamplingTimes) {
        if ((ai.aiStatus & AI2_DATA_COUNT) == 0) {
            ai.aiStatus |= AI2_DATA_COUNT;
            if ((ai.aiEventMask & EVENT2_DATA_COUNT) != 0) Evt2Append(&ai.aiEvents, EVENT2_DATA_COUNT, h, &dpc);
        }
    } else if (fifo) {
        // FIFO only: dropping below the threshold re-arms the event; other memory keeps the bit
        // set here.
        ai.aiStatus &= ~AI2_DATA_COUNT;
    }
    *Scans = h;
    return 0;
}
