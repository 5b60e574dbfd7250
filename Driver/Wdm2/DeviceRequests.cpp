// Handlers of the device services (see DeviceRequests.h): the common pattern of error state,
// `lock` and the synchronised board routine, with the differences each request has.

#include "DeviceRequests.h"

#include "BusMaster2.h"
#include "Driver2.h"
#include "DeviceServices.h"
#include "RequestBlocks2.h"
#include "Units2.h"

namespace {

// The common handler pattern: the error state, else the board routine under `lock` and
// synchronised with the interrupt; its result goes into the block's status field.
template <typename Block>
NTSTATUS Common(PDEVICE_EXTENSION2 ext, PVOID buffer, LONG (*routine)(BOARD_STATE2*, Block*))
{
    auto* block = static_cast<Block*>(buffer);
    if (const ULONG error = Dev2RequestError(ext)) {
        block->status = error;
        return STATUS_SUCCESS;
    }
    struct Frame {
        Block* block;
        LONG (*routine)(BOARD_STATE2*, Block*);
    } frame{block, routine};
    block->status = ULONG(Dev2CallBoard(
        ext, [](BOARD_STATE2* board, PVOID context) -> LONG {
            auto* f = static_cast<Frame*>(context);
            return f->routine(board, f->block);
        },
        &frame));
    return STATUS_SUCCESS;
}

// The units' stops of a reset request, each synchronised with the interrupt.
void StopEveryUnit(PDEVICE_EXTENSION2 ext)
{
    const MODEL_TABLE2& row = *ext->board.model;
    if (row.aiChannels != 0) Dev2SyncBoard(ext, [](BOARD_STATE2* b, PVOID) { return Ai2Stop(b); }, nullptr);
    if (row.aoChannels != 0) Dev2SyncBoard(ext, [](BOARD_STATE2* b, PVOID) { return Ao2StopOutput(b); }, nullptr);
    for (USHORT channel = 0; channel < row.counters; ++channel) {
        Dev2SyncBoard(
            ext, [](BOARD_STATE2* b, PVOID c) { return Cnt2Stop(b, *static_cast<USHORT*>(c)); }, &channel);
    }
}

LONG Reset(BOARD_STATE2* board, PVOID) { return Dev2ResetDevice(board); }

}  // namespace

NTSTATUS IoctlDevResetDevice(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* request = static_cast<STATUS_REQUEST2*>(Block);
    request->status = 0;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    if (!Dev2IsBoardRow(&Ext->board)) {   // no board row (or removal began): nothing to reset
        KeReleaseSpinLock(&Ext->lock, irql);
        return STATUS_SUCCESS;
    }
    StopEveryUnit(Ext);
    LONG status;
    if (Ext->board.model->busKind == BUS_KIND_PCIE) {
        status = Dev2SyncBoard(Ext, Reset, nullptr);
        Ai2ReleaseTransfer(&Ext->board, 1);
        Ao2ReleaseUserBuffer(&Ext->board);
    } else {
        Bm2SetTransferMode(&Ext->board.bm, 1, FALSE, FALSE);
        Ext->board.ai.aiTransferPrepared = 0;
        // The engine settles for 100 ms after its mode write: waited without holding `lock`,
        // which every other request of the device needs meanwhile.
        KeReleaseSpinLock(&Ext->lock, irql);
        Dev2DelayMilliseconds(DEV2_PORT_RESET_DELAY_MS);
        irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
        status = Dev2IsBoardRow(&Ext->board) ? Dev2SyncBoard(Ext, Reset, nullptr) : 0;
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    request->status = ULONG(status);   // a board that stayed busy says so
    return STATUS_SUCCESS;
}

NTSTATUS IoctlDevSetControlFilter(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<FILTER_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, FILTER_REQUEST2* r) {
        return Dev2SetControlFilter(b, r->signal, r->filterValue);
    });
}

NTSTATUS IoctlDevGetControlFilter(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<FILTER_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, FILTER_REQUEST2* r) {
        return Dev2GetControlFilter(b, r->signal, &r->filterValue);
    });
}

NTSTATUS IoctlEcuSetSignal(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<ECU_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, ECU_REQUEST2* r) { return Dev2SetEcuSignal(b, r->destination, r->source); });
}

NTSTATUS IoctlEcuGetSignal(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<ECU_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, ECU_REQUEST2* r) { return Dev2GetEcuSignal(b, r->destination, &r->source); });
}

NTSTATUS IoctlDevFunc7(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<SETTING_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, SETTING_REQUEST2* r) { return Dev2SetDeviceSetting(b, USHORT(r->value)); });
}

NTSTATUS IoctlDevFunc8(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<SETTING_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, SETTING_REQUEST2* r) { return Dev2GetDeviceSetting(b, &r->value); });
}

NTSTATUS IoctlDevGetRevisionInfo(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<REVISION_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, REVISION_REQUEST2* r) {
        return Dev2GetRevisionInfo(b, r->type, r->values, &r->count);
    });
}

NTSTATUS IoctlDevGetInfoText(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* request = static_cast<INFO_TEXT_REQUEST2*>(Block);
    if (const ULONG error = Dev2RequestError(Ext)) {
        request->status = error;
        return STATUS_SUCCESS;
    }
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    const LONG result = Dev2FormatRevision(&Ext->board, request->text, sizeof request->text);
    KeReleaseSpinLock(&Ext->lock, irql);
    request->status = result == 0 ? 0 : ULONG(APIERR2_NOT_SUPPORTED);
    return STATUS_SUCCESS;
}

// Raw register access.

NTSTATUS IoctlDevReadByte(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<REGISTER_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, REGISTER_REQUEST2* r) { return Dev2ReadRegister8(b, r->offset, &r->value); });
}

NTSTATUS IoctlDevReadWord(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<REGISTER_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, REGISTER_REQUEST2* r) { return Dev2ReadRegister16(b, r->offset, &r->value); });
}

NTSTATUS IoctlDevReadDword(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<REGISTER32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, REGISTER32_REQUEST2* r) {
        return Dev2ReadRegister32(b, r->offset, &r->value);
    });
}

NTSTATUS IoctlDevWriteByte(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<REGISTER_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, REGISTER_REQUEST2* r) {
        return Dev2WriteRegister8(b, r->offset, UCHAR(r->value));
    });
}

NTSTATUS IoctlDevWriteWord(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<REGISTER_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, REGISTER_REQUEST2* r) { return Dev2WriteRegister16(b, r->offset, r->value); });
}

NTSTATUS IoctlDevWriteDword(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<REGISTER32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, REGISTER32_REQUEST2* r) {
        return Dev2WriteRegister32(b, r->offset, r->value);
    });
}

NTSTATUS IoctlDevReadByteBar(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<WINDOW_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, WINDOW_REQUEST2* r) {
        return Dev2ReadWindow8(b, r->offset, r->selector, &r->value);
    });
}

NTSTATUS IoctlDevReadWordBar(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<WINDOW_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, WINDOW_REQUEST2* r) {
        return Dev2ReadWindow16(b, r->offset, r->selector, &r->value);
    });
}

NTSTATUS IoctlDevReadDwordBar(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<WINDOW32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, WINDOW32_REQUEST2* r) {
        return Dev2ReadWindow32(b, r->offset, r->selector, &r->value);
    });
}

NTSTATUS IoctlDevWriteByteBar(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<WINDOW_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, WINDOW_REQUEST2* r) {
        return Dev2WriteWindow8(b, r->offset, r->selector, UCHAR(r->value));
    });
}

NTSTATUS IoctlDevWriteWordBar(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<WINDOW_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, WINDOW_REQUEST2* r) {
        return Dev2WriteWindow16(b, r->offset, r->selector, r->value);
    });
}

NTSTATUS IoctlDevWriteDwordBar(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Common<WINDOW32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, WINDOW32_REQUEST2* r) {
        return Dev2WriteWindow32(b, r->offset, r->selector, r->value);
    });
}
