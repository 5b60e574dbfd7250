// Analog-output sample data and runs (see Ao2.h): the output moves into the board memory, the
// sampling-data pieces, start, stop, status, counts and resets.

#include "AoUnit2.h"

using namespace ao2;

namespace {

constexpr USHORT kSoftwareStartSource = 384;
constexpr USHORT kStartDestination = 32;
constexpr ULONG kStartModeRing = 0x1;           // command 0x0011: ring memory from the device buffer
constexpr ULONG kStartModePlay = 0x10001;       // every other run

bool UserBufferMode(const BOARD_STATE2* board) { return board->ao.aoTransferMode == 1; }

ULONGLONG OutputCount(const BOARD_STATE2* board)
{
    Command(board, CMD2_AO_OUTPUT_COUNT);
    const ULONG low = Read32(board);
    const ULONG high = Read32(board);
    return (ULONGLONG(high) << 32) | low;
}

}  // namespace

LONG ao2::Move(const BOARD_STATE2* board, ULONG n)
{
    Dev2WriteRegister(board, REG2_AO_DMA_BYTES, 4, 2 * n);
    Dev2WriteRegister(board, REG2_AO_DMA_CONTROL, 4, AO2_DMA_CONTROL_MOVE);
    Dev2WriteRegister(board, REG2_AO_ENGINE_CONTROL, 4, AO2_ENGINE_START);
    (void)Dev2ReadRegister(board, REG2_AO_ENGINE_STATUS, 4);
    KeStallExecutionProcessor(2);
    if (!Poll(board, REG2_AO_ENGINE_STATUS, AO2_ENGINE_BUSY, 0)) return AO2ERR_MOVE;
    Dev2WriteRegister(board, REG2_AO_TRANSFER_SIZE, 4, n);
    return Poll(board, REG2_AO_STATUS, AO2_STATUS_MEMORY_READY, AO2_STATUS_MEMORY_READY) ? 0 : AO2ERR_HANDSHAKE_CLEAR;
}

// ---------------------------------------------------------------------------------------
// Sample data

LONG Ao2PrepareSamplingData(BOARD_STATE2* Board, AO2_SAMPLE_DATA* Data)
{
    if (!HasUnit(Board) || !IsPcie(Board) || Board->ao.commonBuffer1.virtualAddress == nullptr) return APIERR2_NOT_SUPPORTED;
    if (Board->ao.aoMemoryType == 1) Command(Board, CMD2_AO_MEMORY_CLEAR);
    Board->ao.aoDataIndex = 0;
    Data->remaining = Data->samples;
    return 0;
}

LONG Ao2WriteSamplingData(BOARD_STATE2* Board, AO2_SAMPLE_DATA* Data)
{
    const AO_ROW2& row = Row(Board);
    AO_STATE2& ao = Board->ao;
    const ULONG channels = Data->channels;
    const LONG level = LONG(Dev2ReadRegister(Board, REG2_AO_MEMORY_LEVEL, 4));
    const LONGLONG free = LONGLONG(row.memorySize) - level;
    LONG status = 0;
    const ULONGLONG wanted = ULONGLONG(channels) * ULONGLONG(Data->remaining);
    // No channel count (a unit whose reset never ran): no piece could deliver a sample, and the
    // count delivered would be divided by it.
    if (channels == 0 || free < 1 || wanted > ULONGLONG(free)) {
        status = AO2ERR_DATA_ROOM;   // nothing of this piece is written
    } else {
        ULONG n = ULONG(wanted);
        if (n > row.transferLimit) n = row.transferLimit / channels * channels;
        if (ULONGLONG(ao.aoDataIndex) + n > Data->valueCount) {
            status = AO2ERR_DATA_ROOM;   // never past the values copied
        } else {
            // Source and target held in locals: the loop then reads no field it could write. In
            // runs of 16 with a count that cannot wrap, so that the compiler converts a run at once.
            auto* __restrict words = static_cast<USHORT*>(ao.commonBuffer1.virtualAddress);
            const LONG* __restrict from = Data->values + ao.aoDataIndex;
            SIZE_T k = 0;
            for (; k + 16 <= n; k += 16) {
                USHORT* __restrict to = words + k;
                const LONG* __restrict run = from + k;
                for (SIZE_T j = 0; j < 16; ++j) to[j] = USHORT(run[j]);
            }
            for (; k < n; ++k) words[k] = USHORT(from[k]);
            status = Move(Board, n);
            if (status == 0) {
                Data->remaining -= LONG(n / channels);
                ao.aoDataIndex += n;
            }
        }
    }
    if (Data->remaining == 0 || status != 0) {
        // The data count of what was delivered (all ones when nothing was).
        Command(Board, CMD2_AO_DATA_COUNT);
        Write32(Board, ULONG(Data->samples - Data->remaining) - 1);
    }
    return status;
}

LONG Ao2GetSamplingDataSize(BOARD_STATE2* Board, PUSHORT Items)
{
    const AO_ROW2& row = Row(Board);
    if (!HasUnit(Board) || !Dev2InList(row.transferModes, USHORT(1))) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    const AO_STATE2& ao = Board->ao;
    *Items = row.attachedMask != 0 ? USHORT((ao.aoChannelCount + 1) / 2 + ao.aoAttachedCount) : 1;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Start and stop

LONG Ao2CheckStart(BOARD_STATE2* Board)
{
    if (!HasUnit(Board)) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    AO_STATE2& ao = Board->ao;
    if (!UserBufferMode(Board)) {
        if (Dev2ReadRegister(Board, REG2_AO_MEMORY_LEVEL, 4) == 0) return AO2ERR_START_EMPTY;
        return 0;
    }
    if (ao.aoMappedBuffer == nullptr) return AO2ERR_START_UNMAPPED;
    Command(Board, CMD2_AO_MEMORY_CLEAR);
    ao.aoUserPosition = 0;
    ao.aoUserLaps = 0;
    return 0;
}

LONG Ao2StartOutput(BOARD_STATE2* Board)
{
    AO_STATE2& ao = Board->ao;
    ULONG mask = AO2_START_MASK;
    if (UserBufferMode(Board)) {
        // The room interrupt refills from the caller's buffer, unless the fill already
        // delivered every repeat of a FIFO run.
        const bool delivered = ao.aoUserLaps >= 1 && ao.aoMemoryType == 0 && ao.aoStopTrigger == 0 &&
                               ao.aoRepeatTimes != 0 && ao.aoUserLaps >= ULONG(ao.aoRepeatTimes);
        if (!delivered) mask &= ~AO2_SOURCE_ROOM;
    }
    if (ao.aoRepeatTimes != 1 || (ao.aoEventMask & AO2_EVENT_REPEAT_END) != 0) mask &= ~AO2_SOURCE_REPEAT_END;
    Command(Board, CMD2_AO_MASK_OPEN);
    Dev2WriteRegister(Board, REG2_AO_INTERRUPT, 4, mask);
    Command(Board, CMD2_AO_MASK_CLOSE);
    ao.aoStatus |= AO2_RUNNING | AO2_WAITING_TRIGGER;
    Command(Board, CMD2_AO_START_MODE);
    Write32(Board, ao.aoMemoryType == 1 && ao.aoTransferMode == 0 && Row(Board).ringStart == 1 ? kStartModeRing : kStartModePlay);
    Command(Board, CMD2_AO_START);
    if (!Poll(Board, REG2_AO_STATUS, AO2_STATUS_RUNNING, AO2_STATUS_RUNNING)) return DEV2_BUSY_TIMEOUT;
    if (ao.aoStartTrigger == 0) {
        Route(Board, kStartDestination, kSoftwareStartSource);
        Command(Board, CMD2_AO_SOFTWARE_TRIGGER);
        ao.aoStatus &= ~AO2_WAITING_TRIGGER;
        Route(Board, kStartDestination, 0);
    }
    return 0;
}

LONG Ao2StopOutput(BOARD_STATE2* Board)
{
    // The output ends; aoStatus is left to the end interrupt, which clears its running bits.
    if (!HasUnit(Board) || !IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AO_STOP);
    Dev2WriteRegister(Board, REG2_AO_ENGINE_CONTROL, 4, AO2_ENGINE_ABORT);
    (void)Dev2ReadRegister(Board, REG2_AO_ENGINE_CONTROL, 4);
    KeStallExecutionProcessor(2);
    (void)Poll(Board, REG2_AO_ENGINE_CONTROL, AO2_ENGINE_ABORT, 0, AO2_STOP_POLL_WAITS);
    Dev2WriteRegister(Board, REG2_AO_ENGINE_COMMAND, 4, 1);
    (void)Dev2ReadRegister(Board, REG2_AO_ENGINE_STATUS, 4);
    KeStallExecutionProcessor(2);
    (void)Poll(Board, REG2_AO_ENGINE_STATUS, AO2_ENGINE_STOPPED, AO2_ENGINE_STOPPED, AO2_STOP_POLL_WAITS);
    Dev2WriteRegister(Board, REG2_AO_ENGINE_COMMAND, 4, 2);
    (void)Dev2ReadRegister(Board, REG2_AO_ENGINE_STATUS, 4);
    KeStallExecutionProcessor(2);
    (void)Poll(Board, REG2_AO_ENGINE_STATUS, AO2_ENGINE_DRAINING, 0, AO2_STOP_POLL_WAITS);
    Command(Board, CMD2_AO_STOP_ENGINE);
    return 0;
}

VOID Ao2EndMaskedRun(BOARD_STATE2* Board)
{
    if (!HasUnit(Board)) return;
    Board->ao.aoStatus &= ~(AO2_RUNNING | AO2_WAITING_TRIGGER);
}

// ---------------------------------------------------------------------------------------
// Status and counts

LONG Ao2GetStatus(BOARD_STATE2* Board, PULONG Status)
{
    if (!HasUnit(Board)) return APIERR2_NOT_SUPPORTED;
    *Status = Board->ao.aoStatus;
    return 0;
}

LONG Ao2GetSamplingCount(BOARD_STATE2* Board, PULONG Count)
{
    if (!HasUnit(Board) || !IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    const AO_STATE2& ao = Board->ao;
    if (ao.aoTransferMode == 1) {
        *Count = 0;
        return 0;
    }
    if (ao.aoTransferMode != 0 || ao.aoMemoryType > 1) return APIERR2_NOT_SUPPORTED;
    ULONGLONG count = OutputCount(Board);
    if (ao.aoMemoryType == 1) count %= ULONGLONG(Row(Board).memorySize) + 1;
    // A board never reset has no channel count yet: no samples either.
    *Count = ao.aoChannelCount != 0 ? ULONG(count / ao.aoChannelCount) : 0;
    return 0;
}

LONG Ao2GetSamplingTimes(BOARD_STATE2* Board, PULONG Times)
{
    if (!HasUnit(Board) || !IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    const AO_STATE2& ao = Board->ao;
    if (ao.aoTransferMode == 1) {
        *Times = 0;
        return 0;
    }
    if (ao.aoTransferMode != 0) return APIERR2_NOT_SUPPORTED;
    if (ao.aoChannelCount < 1) return AO2ERR_SAMPLING_TIMES;
    *Times = Dev2ReadRegister(Board, REG2_AO_MEMORY_LEVEL, 4) / ao.aoChannelCount;
    return 0;
}

LONG Ao2GetRepeatCount(BOARD_STATE2* Board, PULONG Count)
{
    if (!HasUnit(Board) || !Offered(Row(Board).repeatRange) || !IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AO_REPEAT_COUNT);
    *Count = Read32(Board);
    return 0;
}

namespace {

// The user buffer's position (Laps false) or passes (true) by the board's output count: two
// 16-bit words to an item.
LONG UserBufferCount(BOARD_STATE2* board, bool laps, PULONG value)
{
    if (!HasUnit(board) || !IsPcie(board)) return APIERR2_NOT_SUPPORTED;
    const AO_STATE2& ao = board->ao;
    if (ao.aoTransferMode == 0) {
        *value = 0;
        return 0;
    }
    if (ao.aoTransferMode != 1) return APIERR2_NOT_SUPPORTED;
    const ULONGLONG items = OutputCount(board) >> 1;
    if (ao.aoUserBufferSize < 1) return AO2ERR_TRANSFER_COUNT;
    *value = ULONG(laps ? items / ao.aoUserBufferSize : items % ao.aoUserBufferSize);
    return 0;
}

}  // namespace

LONG Ao2GetTransferCount(BOARD_STATE2* Board, PULONG Count) { return UserBufferCount(Board, false, Count); }
LONG Ao2GetTransferLap(BOARD_STATE2* Board, PULONG Laps) { return UserBufferCount(Board, true, Laps); }

LONG Ao2ResetStatus(BOARD_STATE2* Board)
{
    if (!HasUnit(Board)) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    Board->ao.aoStatus = 0;
    return 0;
}

LONG Ao2ResetMemory(BOARD_STATE2* Board)
{
    if (!HasUnit(Board)) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!IsPcie(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AO_MEMORY_CLEAR);
    Command(Board, CMD2_AO_MEMORY_RESET_END);
    Board->ao.aoStatus &= ~AO2_DATA_COUNT;
    return 0;
}
