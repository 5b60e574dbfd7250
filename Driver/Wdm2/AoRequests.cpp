// Handlers of the analog-output requests (see AoRequests.h): the common pattern of error state,
// `lock` and the synchronised board routine, the calibration requests mapping their routines'
// own results to the family's codes.

#include "AoRequests.h"

#include "Ao2.h"
#include "AoRequestBlocks2.h"
#include "DeviceServices.h"
#include "Units2.h"

// ----- calibration data

NTSTATUS IoctlAoSetAdjustment(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The first argument tells the mapping which request is asking, so the routine's result is
    // turned into that request's own code.
    return Dev2CommonHandler<AO_ADJ_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_ADJ_REQUEST2* r) {
        return Ao2MapAdjustmentResult(AO2_ADJUST_SET, Ao2SetAdjustment(b, r->channel, r->range, r->item, r->value));
    });
}
NTSTATUS IoctlAoGetAdjustment(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_ADJ_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_ADJ_REQUEST2* r) {
        // The handler fixes the bank to the current one; the block has no say in it. The value
        // read lands in the block's own value field.
        return Ao2MapAdjustmentResult(AO2_ADJUST_GET, Ao2GetAdjustment(b, r->channel, r->range, r->item, AO2_BANK_CURRENT, &r->value));
    });
}
NTSTATUS IoctlAoSetDefaultAdjustment(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_ADJ_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_ADJ_REQUEST2* r) {
        // Takes the block's gain and offset fields, where the other calibration requests use item
        // and value.
        return Ao2MapAdjustmentResult(AO2_ADJUST_SET_DEFAULT,
                                      Ao2SetDefaultAdjustment(b, r->channel, r->range, AO2_BANK_FACTORY, r->gain, r->offset));
    });
}
NTSTATUS IoctlAoGetDefaultAdjustment(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_ADJ_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_ADJ_REQUEST2* r) {
        // The same routine as in IoctlAoGetAdjustment; only the bank and the mapping kind differ.
        return Ao2MapAdjustmentResult(AO2_ADJUST_GET_DEFAULT,
                                      Ao2GetAdjustment(b, r->channel, r->range, r->item, AO2_BANK_FACTORY, &r->value));
    });
}

// ----- values and settings

NTSTATUS IoctlAoSingle(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The cast makes a channel of 0xFFFF arrive as -1, which Single refuses with its channel code.
    return Dev2CommonHandler<AO_SINGLE_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_SINGLE_REQUEST2* r) { return Ao2SingleOutput(b, SHORT(r->channel), r->value); });
}
NTSTATUS IoctlAoSingleEx(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The same checks and register writes as IoctlAoSingle, with the Ex set of failure codes.
    return Dev2CommonHandler<AO_SINGLE_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_SINGLE_REQUEST2* r) { return Ao2SingleOutputEx(b, SHORT(r->channel), r->value); });
}
NTSTATUS IoctlAoMulti(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Multi checks the count against 1 and the model's channels before it reads a value, so a
    // refused request outputs nothing.
    return Dev2CommonHandler<AO_MULTI_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_MULTI_REQUEST2* r) { return Ao2MultiOutput(b, r->count, r->values); });
}
NTSTATUS IoctlAoMultiEx(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_MULTI_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_MULTI_REQUEST2* r) { return Ao2MultiOutputEx(b, r->count, r->values); });
}
NTSTATUS IoctlAoGetResolution(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetResolution(b, &r->value); });
}
NTSTATUS IoctlAoSetChannels(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Handed on as signed: 0xFFFF reaches Ao2SetChannels as -1, not as 65535.
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2SetChannels(b, SHORT(r->value)); });
}
NTSTATUS IoctlAoGetChannels(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetChannels(b, &r->value); });
}
NTSTATUS IoctlAoGetMaxChannels(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetMaxChannels(b, &r->value); });
}
NTSTATUS IoctlAoSetRange(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_CR_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_CR_REQUEST2* r) { return Ao2SetRange(b, r->channel, r->range); });
}
NTSTATUS IoctlAoSetRangeAll(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Uses only the range of the block it shares with the per-channel requests; the channel field
    // is ignored.
    return Dev2CommonHandler<AO_CR_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_CR_REQUEST2* r) { return Ao2SetRangeCode(b, r->range); });
}
NTSTATUS IoctlAoGetRange(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_CR_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_CR_REQUEST2* r) { return Ao2GetRange(b, r->channel, &r->range); });
}
NTSTATUS IoctlAoSetTransferMode(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2SetTransferMode(b, r->value); });
}
NTSTATUS IoctlAoGetTransferMode(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetTransferMode(b, &r->value); });
}
NTSTATUS IoctlAoSetAttachedData(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The signed field carries a bit pattern here; the cast keeps all 32 bits, so -1 becomes
    // 0xFFFFFFFF.
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2SetAttachedData(b, ULONG(r->value)); });
}
NTSTATUS IoctlAoSetMemoryType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2SetMemoryType(b, r->value); });
}
NTSTATUS IoctlAoGetMemoryType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetMemoryType(b, &r->value); });
}
NTSTATUS IoctlAoSetRepeatTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2SetRepeatTimes(b, r->value); });
}
NTSTATUS IoctlAoGetRepeatTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2GetRepeatTimes(b, &r->value); });
}
NTSTATUS IoctlAoSetClockType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2SetClockType(b, r->value); });
}
NTSTATUS IoctlAoGetClockType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetClockType(b, &r->value); });
}
NTSTATUS IoctlAoSetSamplingClock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_CLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_CLK_REQUEST2* r) { return Ao2SetSamplingClock(b, r->clock); });
}
NTSTATUS IoctlAoGetSamplingClock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_CLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_CLK_REQUEST2* r) { return Ao2GetSamplingClock(b, &r->clock); });
}
NTSTATUS IoctlAoFunc324(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2SetFunc324(b, r->value); });
}
NTSTATUS IoctlAoFunc325(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetFunc325(b, &r->value); });
}
NTSTATUS IoctlAoSetStartTrigger(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2SetStartTrigger(b, r->value); });
}
NTSTATUS IoctlAoGetStartTrigger(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetStartTrigger(b, &r->value); });
}
NTSTATUS IoctlAoSetStopTrigger(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2SetStopTrigger(b, r->value); });
}
NTSTATUS IoctlAoGetStopTrigger(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetStopTrigger(b, &r->value); });
}
NTSTATUS IoctlAoSetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2SetEvent(b, ULONG(r->value)); });
}
NTSTATUS IoctlAoGetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The block's field is signed while the routine stores a ULONG. Both are 32 bits wide, and C++
    // lets the signed and unsigned forms of one type share storage, so the pattern is written in
    // place. The status and count requests below do the same.
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2GetEvent(b, reinterpret_cast<PULONG>(&r->value)); });
}
NTSTATUS IoctlAoSetEventSamplingTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2SetEventSamplingTimes(b, r->value); });
}
NTSTATUS IoctlAoGetEventSamplingTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2GetEventSamplingTimes(b, &r->value); });
}
NTSTATUS IoctlAoSetEventTransferTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2SetEventTransferTimes(b, r->value); });
}
NTSTATUS IoctlAoGetEventTransferTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2GetEventTransferTimes(b, &r->value); });
}
NTSTATUS IoctlAoEnable(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2Enable(b, r->value); });
}
NTSTATUS IoctlAoDisable(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2Disable(b, r->value); });
}
NTSTATUS IoctlAoFunc353(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_BLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_BLK_REQUEST2* r) { return Ao2SetFunc353(b, r->mode, r->value); });
}
NTSTATUS IoctlAoFunc354(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Both fields of the block are outputs here, unlike in IoctlAoFunc353, which passes them in.
    return Dev2CommonHandler<AO_BLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_BLK_REQUEST2* r) { return Ao2GetFunc354(b, &r->mode, &r->value); });
}

// ----- sample data, runs, status and counts

namespace {

constexpr ULONG kSampleDataTag = 0x64324F41;   // "AO2d": the caller's values of one request

// Owns the pool copy for the length of one request, so each return path of SamplingData frees it,
// including a failure after the allocation. It must outlive the last piece, which still reads from
// it.
struct CopiedValues {
    LONG* values = nullptr;
    ULONG count = 0;
    ~CopiedValues()
    {
        // The tag must match the one given at allocation. The pointer stays null when nothing was
        // copied.
        if (values != nullptr) ExFreePoolWithTag(values, kSampleDataTag);
    }
};

// The caller's values, read here in the caller's context at PASSIVE_LEVEL and before `lock`:
// no routine under the lock or at the interrupt's level touches caller memory. The channel
// count is read once and sizes the copy in 64 bits; the request then uses that count. A
// request the board memory cannot hold copies nothing (its first piece is refused before any
// value is read). False when the buffer is not readable memory of the caller.
bool CopyCallerValues(PDEVICE_EXTENSION2 ext, const AO_DATA_REQUEST2* block, ULONG channels, CopiedValues* copy,
                      LONG* failure)
{
    const MODEL_TABLE2* model = ext->board.model;
    // True with an empty copy leaves the answer to the board routines. With a count of 0 or less
    // the piece loop does not run and the preparing call's result stands; with no channels the
    // first piece answers AO2ERR_DATA_ROOM.
    if (block->count <= 0 || channels == 0 || model == nullptr || model->aoRow == nullptr) return true;
    // In 32 bits, 8 channels of 0x20000000 samples would wrap to 0 and pass the size test below.
    const ULONGLONG count = ULONGLONG(channels) * ULONGLONG(block->count);
    // This also bounds the pool a caller can claim: at most memorySize LONGs for one request.
    if (count > model->aoRow->memorySize) return true;
    // Must be nonpaged: the pieces read it with a spin lock held and synchronised with the
    // interrupt, where a page fault cannot be served.
    copy->values = static_cast<LONG*>(ExAllocatePoolWithTag(NonPagedPool, SIZE_T(count) * sizeof(LONG), kSampleDataTag));
    if (copy->values == nullptr) {
        *failure = DEV2ERR_NO_RESOURCES;
        return false;
    }
    // The copy belongs inside the try as well as the probe. The probe checks the address range,
    // but the pages can still be unmapped or protected by another thread before or during the
    // copy.
    try {
        const auto* caller = reinterpret_cast<const VOID*>(ULONG_PTR(block->buffer));
        // Alignment 1 accepts a buffer at any byte address.
        ProbeForRead(caller, SIZE_T(count) * sizeof(LONG), 1);
        RtlCopyMemory(copy->values, caller, SIZE_T(count) * sizeof(LONG));
    } catch (const KernelException&) {
        // The failure code keeps what the caller preset, and the allocated buffer is freed by the
        // destructor of the caller's CopiedValues.
        return false;
    }
    // Set only after the whole copy succeeded. It becomes valueCount, the limit that
    // Ao2WriteSamplingData holds each piece against.
    copy->count = ULONG(count);
    return true;
}

// The sampling-data requests: the copy, then under one hold of `lock` the preparing call and
// one synchronised call per piece while samples remain.
NTSTATUS SamplingData(PDEVICE_EXTENSION2 ext, PVOID buffer, LONG roomCode)
{
    auto* block = static_cast<AO_DATA_REQUEST2*>(buffer);
    // Failures are reported in the block's status while the NTSTATUS stays STATUS_SUCCESS. This
    // early look spares a device already in error the allocation and the copy.
    if (const ULONG error = Dev2RequestError(ext)) {
        block->status = error;
        return STATUS_SUCCESS;
    }
    // No lock is held yet, hence the atomic load. If the channel setting changes before the lock
    // is taken, copy and pieces still agree, because both use this one number.
    const ULONG channels = __atomic_load_n(&ext->board.ao.aoChannelCount, __ATOMIC_ACQUIRE);
    CopiedValues copy;
    LONG failure = roomCode;   // an unreadable buffer answers as one that does not fit
    if (!CopyCallerValues(ext, block, channels, &copy, &failure)) {
        block->status = ULONG(failure);
        return STATUS_SUCCESS;
    }
    // The remaining count starts at 0 and is set by the preparing call. As an example, 4 channels
    // of 1000 samples with a transferLimit of 1024 make pieces of 1024, 1024, 1024 and 928 values,
    // and the remaining count goes 1000, 744, 488, 232, 0. An error ends the loop early, and the
    // samples already moved stay in the board memory.
    AO2_SAMPLE_DATA data{copy.values, copy.count, channels, block->count, 0};
    // The gate is entered before the spin lock and left after it is released; every handler here
    // that takes both by hand keeps this order.
    Dev2EnterBoardGate(ext);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    LONG status = LONG(Dev2RequestError(ext));   // removal or D3 may have begun since the first look
    if (status == 0)
        status = Dev2SyncBoard(
            ext, [](BOARD_STATE2* b, PVOID context) { return Ao2PrepareSamplingData(b, static_cast<AO2_SAMPLE_DATA*>(context)); },
            &data);
    // The interrupt runs between the pieces; `lock` stays held for the whole request.
    while (status == 0 && data.remaining > 0)
        status = Dev2SyncBoard(
            ext, [](BOARD_STATE2* b, PVOID context) { return Ao2WriteSamplingData(b, static_cast<AO2_SAMPLE_DATA*>(context)); },
            &data);
    KeReleaseSpinLock(&ext->lock, irql);
    Dev2LeaveBoardGate(ext);
    // The piece routine knows only AO2ERR_DATA_ROOM; the Ex request has its own code for the same
    // condition, so it is exchanged here. Other codes pass unchanged.
    block->status = ULONG(status == AO2ERR_DATA_ROOM ? roomCode : status);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS IoctlAoSetSamplingData(PDEVICE_EXTENSION2 Ext, PVOID Block) { return SamplingData(Ext, Block, AO2ERR_DATA_ROOM); }
// Differs from the plain request only in the code for data that does not fit or cannot be read.
NTSTATUS IoctlAoSetSamplingDataEx(PDEVICE_EXTENSION2 Ext, PVOID Block) { return SamplingData(Ext, Block, AO2ERR_DATA_EX_ROOM); }

NTSTATUS IoctlAoStart(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The check, in user-buffer mode the fills of the board memory, then the hardware start:
    // each synchronised, under one hold of `lock`.
    auto* block = static_cast<AO_S_REQUEST2*>(Block);
    if (const ULONG error = Dev2RequestError(Ext)) {
        block->status = error;
        return STATUS_SUCCESS;
    }
    Dev2EnterBoardGate(Ext);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    // Asked again under the lock, since the state may have changed while this thread waited for
    // the gate or the lock.
    LONG status = LONG(Dev2RequestError(Ext));
    // Must come before the fills: in user-buffer mode it clears the board memory and sets the user
    // position and laps to 0. In the other modes it refuses to start with an empty memory.
    if (status == 0) status = Dev2SyncBoard(Ext, [](BOARD_STATE2* b, PVOID) { return Ao2CheckStart(b); }, nullptr);
    if (status == 0 && Ext->board.ao.aoTransferMode == 1) {
        // The check has just cleared the memory, so its full size is open to fill. The loop ends
        // when the fill routine brings this to 0 or returns an error. Separate synchronised calls
        // let the interrupt run between fills.
        ULONG remaining = Ext->board.model->aoRow->memorySize;
        while (status == 0 && remaining > 0)
            status = Dev2SyncBoard(
                Ext, [](BOARD_STATE2* b, PVOID context) { return Ao2FillFromUserBuffer(b, static_cast<PULONG>(context)); },
                &remaining);
    }
    // Must follow the fills, because Ao2StartOutput reads the laps they counted. With memory type
    // 0, no stop trigger and 3 repeats, 3 laps already filled mean the room interrupt stays
    // masked; with 2 laps it is opened to refill.
    if (status == 0) status = Dev2SyncBoard(Ext, [](BOARD_STATE2* b, PVOID) { return Ao2StartOutput(b); }, nullptr);
    KeReleaseSpinLock(&Ext->lock, irql);
    Dev2LeaveBoardGate(Ext);
    block->status = ULONG(status);
    return STATUS_SUCCESS;
}

NTSTATUS IoctlAoSetTransferData(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The size is recorded under `lock` and aoTransferLock, outside the synchronised call; its
    // data count goes to the board inside it, where no interrupt-time command interleaves.
    auto* block = static_cast<AO_DATA_REQUEST2*>(Block);
    if (const ULONG error = Dev2RequestError(Ext)) {
        block->status = error;
        return STATUS_SUCCESS;
    }
    Dev2EnterBoardGate(Ext);
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    LONG status = LONG(Dev2RequestError(Ext));
    if (status == 0) status = Ao2SetTransferData(&Ext->board, block->count, reinterpret_cast<PVOID>(ULONG_PTR(block->buffer)));
    // Runs only when the size was accepted, so a refused request sends the board no count.
    if (status == 0) status = Dev2SyncBoard(Ext, [](BOARD_STATE2* b, PVOID) { return Ao2WriteTransferCount(b); }, nullptr);
    KeReleaseSpinLock(&Ext->lock, irql);
    Dev2LeaveBoardGate(Ext);
    block->status = ULONG(status);
    return STATUS_SUCCESS;
}

NTSTATUS IoctlAoBmTransfer(PDEVICE_EXTENSION2 Ext, PVOID Block, PIRP Irp)
{
    // No error-state test: the request only holds the caller's pages. A run that reads the held
    // buffer keeps it: the new request completes at once (the system's STATUS_DEVICE_BUSY).
    (void)Block;
    // A warning-severity status, so NT_SUCCESS is false for it.
    constexpr NTSTATUS kDeviceBusy = NTSTATUS(0x80000011);
    Dev2EnterBoardGate(Ext);
    KIRQL cancelIrql;
    // The cancel lock is taken first and raises to DISPATCH_LEVEL, which is why the device lock
    // can use the AtDpcLevel form. Code that needs both locks must take them in this order, or two
    // processors can deadlock.
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLockAtDpcLevel(&Ext->lock);
    NTSTATUS status = STATUS_SUCCESS;
    // For a board outside the table the request succeeds without holding any pages.
    if (Dev2IsBoardRow(&Ext->board)) {
        // The test, the release and the attach share one hold of the lock. IoctlAoStart takes the
        // same lock, so no run can start on the old buffer between the test and its release.
        if (Ao2UserBufferInUse(&Ext->board)) {
            status = kDeviceBusy;
        } else {
            // The old buffer goes before the new one is attached. If the attach then fails, the
            // old one is not restored.
            Ao2ReleaseUserBuffer(&Ext->board);
            status = Ao2AttachUserBuffer(&Ext->board, Irp);
        }
    }
    KeReleaseSpinLockFromDpcLevel(&Ext->lock);
    IoReleaseCancelSpinLock(cancelIrql);
    Dev2LeaveBoardGate(Ext);
    // The NTSTATUS itself carries the answer here; the block is never written.
    return status;
}

NTSTATUS IoctlAoStop(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // A successful stop does not clear aoStatus. IoctlAoGetStatus can still show AO2_RUNNING until
    // the end interrupt has cleared it.
    return Dev2CommonHandler<AO_S_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_S_REQUEST2*) { return Ao2StopOutput(b); });
}
NTSTATUS IoctlAoGetStatus(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Answers from the driver's aoStatus, without reading the board.
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2GetStatus(b, reinterpret_cast<PULONG>(&r->value)); });
}
NTSTATUS IoctlAoGetSamplingCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Divides the board's output count by the channels: 1000 values on 4 channels give 250
    // samples. For memory type 1 the count is first reduced modulo memorySize + 1. User-buffer
    // mode answers 0.
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2GetSamplingCount(b, reinterpret_cast<PULONG>(&r->value)); });
}
NTSTATUS IoctlAoGetSamplingTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Derived from the memory level, not the output count, and rounded down: a level of 10 with 4
    // channels gives 2.
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2GetSamplingTimes(b, reinterpret_cast<PULONG>(&r->value)); });
}
NTSTATUS IoctlAoGetTransferCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The position within the user buffer. An output count of 2500 words is 1250 items; with a
    // buffer of 1000 items the answer is 250. Transfer mode 0 answers 0.
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2GetTransferCount(b, reinterpret_cast<PULONG>(&r->value)); });
}
NTSTATUS IoctlAoGetTransferLap(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The quotient of the same division: 1250 items in a buffer of 1000 give 1 lap.
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2GetTransferLap(b, reinterpret_cast<PULONG>(&r->value)); });
}
NTSTATUS IoctlAoGetRepeatCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2GetRepeatCount(b, reinterpret_cast<PULONG>(&r->value)); });
}
NTSTATUS IoctlAoResetStatus(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Clears every status bit, and is refused as busy during a run.
    return Dev2CommonHandler<AO_S_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_S_REQUEST2*) { return Ao2ResetStatus(b); });
}
NTSTATUS IoctlAoResetMemory(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Clears the board memory but, of the status, only the AO2_DATA_COUNT bit; the other bits need
    // IoctlAoResetStatus.
    return Dev2CommonHandler<AO_S_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_S_REQUEST2*) { return Ao2ResetMemory(b); });
}
NTSTATUS IoctlAoGetSamplingDataSize(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // On a unit with an attached mask, two channels share an item and each attached one adds its
    // own: 3 channels and 1 attached give (3 + 1) / 2 + 1 = 3. Without a mask the answer is 1.
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetSamplingDataSize(b, &r->value); });
}
