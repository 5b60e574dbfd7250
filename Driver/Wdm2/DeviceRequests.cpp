// Handlers of the device services (see DeviceRequests.h): the common pattern of error state,
// `lock` and the synchronised board routine, with the differences each request has.

#include "DeviceRequests.h"

#include "BusMaster2.h"
#include "Driver2.h"
#include "DeviceServices.h"
#include "RequestBlocks2.h"
#include "Units2.h"

namespace {

// The units' stops of a reset request, each synchronised with the interrupt.
void StopEveryUnit(PDEVICE_EXTENSION2 ext)
{
    // The model row is dereferenced without a test, so the caller must first have found the board
    // reachable; with no row selected this pointer is null.
    const MODEL_TABLE2& row = *ext->board.model;
    if (row.aiChannels != 0) Dev2SyncBoard(ext, [](BOARD_STATE2* b, PVOID) { return Ai2Stop(b); }, nullptr);
    if (row.aoChannels != 0) Dev2SyncBoard(ext, [](BOARD_STATE2* b, PVOID) { return Ao2StopOutput(b); }, nullptr);
    // Each pass hands over the address of the loop variable, so the stop must have run by the time
    // Dev2SyncBoard returns. A row with two counters gets two calls, for channels 0 and 1; a row
    // with none gets no call.
    for (USHORT channel = 0; channel < row.counters; ++channel) {
        Dev2SyncBoard(
            ext, [](BOARD_STATE2* b, PVOID c) { return Cnt2Stop(b, *static_cast<USHORT*>(c)); }, &channel);
    }
}

}  // namespace

// Holds the board gate over the whole reset but `lock` only in two short stretches, one to stop
// the units and one to release the transfers. Every path returns STATUS_SUCCESS to the dispatch;
// the outcome is in the block's status.
NTSTATUS IoctlDevResetDevice(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* request = static_cast<STATUS_REQUEST2*>(Block);
    request->status = 0;
    // The gate comes first because taking it can block, which is not allowed once the spin lock
    // has raised the IRQL to DISPATCH_LEVEL.
    Dev2EnterBoardGate(Ext);
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    // Tested only now, under `lock`, because the board may have gone or lost power while this
    // request waited for the gate.
    if (!Dev2BoardReachable(Ext)) {
        // Nothing to reset without a board row. A board that left the bus or is in D3 is not
        // touched: the request answers the error state that says so (1 or 7), which it keeps.
        const bool gone = __atomic_load_n(&Ext->surpriseRemoved, __ATOMIC_ACQUIRE) != 0 ||
                          __atomic_load_n(&Ext->devicePowerState, __ATOMIC_ACQUIRE) == ULONG(PowerDeviceD3);
        // In the remaining case the status stays at the 0 set above: a device without a model row
        // answers 0 here even though its initError may be 1.
        if (gone) request->status = __atomic_load_n(&Ext->initError, __ATOMIC_ACQUIRE);
        KeReleaseSpinLock(&Ext->lock, irql);
        Dev2LeaveBoardGate(Ext);
        return STATUS_SUCCESS;
    }
    StopEveryUnit(Ext);
    const bool pcie = Ext->board.model->busKind == BUS_KIND_PCIE;
    if (!pcie) {
        Bm2SetTransferMode(&Ext->board.bm, 1, FALSE, FALSE);
        // Forgotten in the same hold of `lock` as the engine's mode write, so no other holder of
        // the lock finds a transfer marked as prepared after the engine's mode was changed.
        Ext->board.ai.aiTransferPrepared = 0;
    }
    // The reset waits for the board between its steps: without `lock`, which every other
    // request of the device and the DPC need meanwhile (the gate keeps other requests out).
    KeReleaseSpinLock(&Ext->lock, irql);
    if (!pcie) Dev2DelayMilliseconds(DEV2_PORT_RESET_DELAY_MS);   // the engine settles after its mode write
    const LONG status = Dev2ResetBoard(Ext);
    if (pcie) {
        // The release changes state shared with other requests and the DPC, so `lock` is taken
        // again. It follows the unit stops and the reset attempt, and happens whatever status the
        // reset returned.
        irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
        Ai2ReleaseTransfer(&Ext->board, 1);
        Ao2ReleaseUserBuffer(&Ext->board);
        KeReleaseSpinLock(&Ext->lock, irql);
    }
    Dev2LeaveBoardGate(Ext);
    request->status = ULONG(status);   // a board that stayed busy, or went, says so
    return STATUS_SUCCESS;
}

// The block arrives untyped and the dispatch checks only its size, so the template argument must
// name the structure this control code carries. The same holds for each handler below that uses
// Dev2CommonHandler.
NTSTATUS IoctlDevSetControlFilter(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<FILTER_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, FILTER_REQUEST2* r) {
        return Dev2SetControlFilter(b, r->signal, r->filterValue);
    });
}

NTSTATUS IoctlDevGetControlFilter(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The signal is input and the filter value output: the routine gets the address of the field
    // and writes the answer into the caller's block.
    return Dev2CommonHandler<FILTER_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, FILTER_REQUEST2* r) {
        return Dev2GetControlFilter(b, r->signal, &r->filterValue);
    });
}

NTSTATUS IoctlEcuSetSignal(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<ECU_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, ECU_REQUEST2* r) { return Dev2SetEcuSignal(b, r->destination, r->source); });
}

NTSTATUS IoctlEcuGetSignal(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<ECU_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, ECU_REQUEST2* r) { return Dev2GetEcuSignal(b, r->destination, &r->source); });
}

// Does not use the common handler because the wait for the board must run without `lock`. The
// error state is tested before the gate is taken, so the early return has nothing to release.
NTSTATUS IoctlDevFunc7(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* request = static_cast<SETTING_REQUEST2*>(Block);
    if (const ULONG error = Dev2RequestError(Ext)) {
        request->status = error;
        return STATUS_SUCCESS;
    }
    // The board takes the setting while it reports busy: waited for within the gate, outside `lock`.
    Dev2EnterBoardGate(Ext);
    // Only the low 16 bits of the value reach the board routine.
    LONG status = Dev2CallBoard(
        Ext, [](BOARD_STATE2* b, PVOID r) { return Dev2SetDeviceSetting(b, USHORT(static_cast<SETTING_REQUEST2*>(r)->value)); },
        request);
    // A refused setting skips the wait and its own status is reported; after an accepted one, the
    // result of the wait becomes the answer.
    if (status == 0) status = Dev2WaitReadyPassive(Ext);
    Dev2LeaveBoardGate(Ext);
    request->status = ULONG(status);
    return STATUS_SUCCESS;
}

NTSTATUS IoctlDevFunc8(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<SETTING_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, SETTING_REQUEST2* r) { return Dev2GetDeviceSetting(b, &r->value); });
}

NTSTATUS IoctlDevGetRevisionInfo(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The type selects what is read; the values and their count are written directly into the
    // block.
    return Dev2CommonHandler<REVISION_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, REVISION_REQUEST2* r) {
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
    // Runs under `lock` alone, not synchronised with the interrupt. The size passed is that of the
    // whole text field, which holds only while it is an array inside the block and not a pointer.
    const LONG result = Dev2FormatRevision(&Ext->board, request->text, sizeof request->text);
    KeReleaseSpinLock(&Ext->lock, irql);
    // Any nonzero result is reported as this one code; the original value is dropped.
    request->status = result == 0 ? 0 : ULONG(APIERR2_NOT_SUPPORTED);
    return STATUS_SUCCESS;
}

// Raw register access.

NTSTATUS IoctlDevReadByte(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The offset is passed on as the caller gave it; the length that bounds it,
    // registerBlockLength, travels with the board state. Byte and word accesses share one block
    // type and so one value field.
    return Dev2CommonHandler<REGISTER_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, REGISTER_REQUEST2* r) { return Dev2ReadRegister8(b, r->offset, &r->value); });
}

NTSTATUS IoctlDevReadWord(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<REGISTER_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, REGISTER_REQUEST2* r) { return Dev2ReadRegister16(b, r->offset, &r->value); });
}

NTSTATUS IoctlDevReadDword(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Doubleword accesses have a block type of their own, so a handler and its table row must
    // change together.
    return Dev2CommonHandler<REGISTER32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, REGISTER32_REQUEST2* r) {
        return Dev2ReadRegister32(b, r->offset, &r->value);
    });
}

NTSTATUS IoctlDevWriteByte(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<REGISTER_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, REGISTER_REQUEST2* r) {
        // Only the low byte is written: a value of 0x1234 writes 0x34.
        return Dev2WriteRegister8(b, r->offset, UCHAR(r->value));
    });
}

NTSTATUS IoctlDevWriteWord(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<REGISTER_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, REGISTER_REQUEST2* r) { return Dev2WriteRegister16(b, r->offset, r->value); });
}

NTSTATUS IoctlDevWriteDword(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<REGISTER32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, REGISTER32_REQUEST2* r) {
        return Dev2WriteRegister32(b, r->offset, r->value);
    });
}

NTSTATUS IoctlDevReadByteBar(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The selector goes along with the offset because the board state keeps two windows, each with
    // its own base and length.
    return Dev2CommonHandler<WINDOW_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, WINDOW_REQUEST2* r) {
        return Dev2ReadWindow8(b, r->offset, r->selector, &r->value);
    });
}

NTSTATUS IoctlDevReadWordBar(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<WINDOW_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, WINDOW_REQUEST2* r) {
        return Dev2ReadWindow16(b, r->offset, r->selector, &r->value);
    });
}

NTSTATUS IoctlDevReadDwordBar(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<WINDOW32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, WINDOW32_REQUEST2* r) {
        return Dev2ReadWindow32(b, r->offset, r->selector, &r->value);
    });
}

NTSTATUS IoctlDevWriteByteBar(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<WINDOW_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, WINDOW_REQUEST2* r) {
        // As with the register write, the upper bits of the value are dropped.
        return Dev2WriteWindow8(b, r->offset, r->selector, UCHAR(r->value));
    });
}

NTSTATUS IoctlDevWriteWordBar(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<WINDOW_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, WINDOW_REQUEST2* r) {
        return Dev2WriteWindow16(b, r->offset, r->selector, r->value);
    });
}

NTSTATUS IoctlDevWriteDwordBar(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<WINDOW32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, WINDOW32_REQUEST2* r) {
        return Dev2WriteWindow32(b, r->offset, r->selector, r->value);
    });
}
