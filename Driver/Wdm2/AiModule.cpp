// Analog input through the port board's bus-master module (see AiModule.h).

#include "AiModule.h"

#include "BusMaster2.h"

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
