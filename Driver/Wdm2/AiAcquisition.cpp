// Analog input: conversions, start and stop, the status word and the counters (see Ai2.h).

#include "Ai2.h"

#include "AiModule.h"
#include "AiUnit2.h"
#include "BusMaster2.h"
#include "DeviceServices.h"
#include "Units2.h"

using namespace ai2;

namespace {

// The two masks differ only in bits 25 and 26. Both have bit 0x10 set, which Ai2Start clears when
// the end of the repeats matters.
constexpr ULONG kMaskBusMaster = 0xFAFE7FDC;   // interrupt masks of a start
constexpr ULONG kMaskDeviceBuffer = 0xFCFE7FDC;
constexpr ULONG kMaskRepeatEnd = 0x10;
constexpr ULONG kRunRing = 0x8001;             // command 0x10: ring memory read by the caller
constexpr ULONG kRunStream = 0x18001;
constexpr USHORT kStartDestination = 0;
constexpr USHORT kSoftwareSource = 384;
constexpr ULONG kDescriptorStart = 0x40;

// The first three tests look at the row's data path, PcieRow at the bus kind. The two are separate
// properties, and Ai2StartRefusal combines them.
bool MemoryRow(const BOARD_STATE2* board) { return Row(board).path == AI2_PATH_MEMORY; }
bool PortRow(const BOARD_STATE2* board) { return Row(board).path == AI2_PATH_MODULE; }
bool ScatterRow(const BOARD_STATE2* board) { return Row(board).path == AI2_PATH_SCATTER; }
bool PcieRow(const BOARD_STATE2* board) { return board->model->busKind == BUS_KIND_PCIE; }

// The unit's run counters of a start or a memory reset (the walk's window offset, list index
// and end, the fetch position and the ring write index keep theirs).
VOID ClearRunCounters(AI_STATE2& ai)
{
    // Only driver state changes here. Ai2Start zeroes aiReadPosition and aiRingWriteIndex itself,
    // while Ai2ResetMemory leaves both as they are.
    ai.aiStopTriggerPosition = ai.aiTransferLaps = ai.aiTransferEventCount = ai.aiTransferTotal = 0;
    ai.aiLastHardwareCount = ai.aiDmaPosition = ai.aiRingReadPosition = ai.aiDmaLaps = ai.aiBoardReadPosition = 0;
    ai.aiSampleKept = 0;
    ai.aiFetchedTotal = 0;
    ai.aiDescriptorOffset = kDescriptorStart;
}

// Polls the input engine's entry until (value & Mask) == Wanted, silently bounded.
VOID SettleEngine(const BOARD_STATE2* board, ULONG entry, ULONG mask, ULONG wanted)
{
    // Dev2PollRegister reads before it stalls, so this wait is what delays the first poll. The
    // poll's result is dropped: an engine that does not settle is not reported to the caller.
    KeStallExecutionProcessor(2);
    (void)Dev2PollRegister(board, entry, mask, wanted);
}

}  // namespace

// A 16-bit word passes through unscaled. A 12-bit word ends up clamped to 0..4095, with or without
// the software gain. *Value is left alone when the resolution is refused.
bool Ai2SampleValue(const BOARD_STATE2* Board, USHORT Channel, ULONG Word, bool Fetch, PLONG Value)
{
    const AI_ROW2& row = Row(Board);
    switch (Board->model->aiBits) {
    case 16:
        *Value = LONG(Word & 0xFFFF);
        return true;
    case 12:
        break;
    default:
        return false;
    }
    LONGLONG value;
    // Gain works around mid-scale 2048, in hundredths, and 204850 is 2048 plus a rounding half.
    // With k = 0, r = 3000 gives (95200 + 204850) / 100 = 3000, unchanged. With k = 2048 the
    // distance doubles: r = 3000 gives 3952, and r = 3100 gives 4152, which the clamp turns into
    // 4095. A channel outside the coefficient table counts as k = 0.
    if (row.softwareItem == 1) {
        // The gain coefficient of the channel, in wide arithmetic: a coefficient of the full
        // 16 bits would overflow 32 bits, where the truncations toward zero are the same.
        const LONGLONG k = Channel < AI2_CHANNELS_MAX ? Board->ai.aiAdjustCoef[1][Channel] : 0;
        const LONGLONG r = LONGLONG(Word & 0xFFF);
        value = ((k + 2048) * (r - 2048) * 100 / 2048 + 204'850) / 100;
    } else {
        // Unmasked upper bits reach the clamp: 0x1005 becomes 4095 for a conversion but 5 for a
        // fetch. The gain branch masks in both cases.
        value = Fetch ? LONGLONG(Word & 0xFFF) : LONGLONG(Word);
    }
    *Value = LONG(value < 0 ? 0 : value > 4095 ? 4095 : value);
    return true;
}

// ---------------------------------------------------------------------------------------
// Conversions

LONG Ai2SingleConversion(BOARD_STATE2* Board, USHORT Channel, PLONG Value)
{
    if (Board->model->aiChannels == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (Channel >= Ai2ChannelLimit(Board)) return AI2ERR_CHANNEL;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    // The bare channel number starts one conversion; Ai2MultiConversion uses the same register
    // with bit 0x8000 set.
    Dev2WriteRegister(Board, REG2_AI_START, 2, Channel);
    if (!Dev2PollStatus(Board, AI2_STATUS_DATA_READY, AI2_STATUS_DATA_READY)) return AI2ERR_SINGLE_READY;
    const ULONG word = Dev2ReadRegister(Board, REG2_AI_FIFO, 2);
    // The resolution is only judged after the word has been taken from the FIFO.
    if (!Ai2SampleValue(Board, Channel, word, false, Value)) return AI2ERR_SINGLE_RESOLUTION;
    // Data ready has to drop again, or the next conversion could take the old flag for its own. On
    // this time-out *Value is already stored although an error is returned.
    return Dev2PollStatus(Board, AI2_STATUS_DATA_READY, 0) ? 0 : AI2ERR_SINGLE_CLEAR;
}

LONG Ai2MultiConversion(BOARD_STATE2* Board, USHORT Count, PLONG Values)
{
    const ULONG channels = Board->model->aiChannels;
    if (channels == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    // Input method 1 leaves half of the channels: a 16-channel row accepts 1 to 8 here, and 1 to
    // 16 with another method.
    if (ReadInputMethod(Board) == 1) {
        if (Count < 1 || Count > channels / 2) return AI2ERR_CHANNEL;
    } else if (Count < 1 || Count > channels) {
        return AI2ERR_MULTI_COUNT;
    }
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    // The low bits carry the last channel, not the count: Count 4 writes 0x8003. The checks above
    // exclude 0, so the subtraction cannot wrap.
    Dev2WriteRegister(Board, REG2_AI_START, 2, 0x8000u | (Count - 1u));
    if (!Dev2PollStatus(Board, AI2_STATUS_DATA_READY, AI2_STATUS_DATA_READY)) return AI2ERR_MULTI_READY;
    // One ready flag covers the whole scan, and the words come out in channel order, so j also
    // selects the gain coefficient.
    for (USHORT j = 0; j < Count; ++j) {
        const ULONG word = Dev2ReadRegister(Board, REG2_AI_FIFO, 2);
        if (!Ai2SampleValue(Board, j, word, false, &Values[j])) return AI2ERR_MULTI_RESOLUTION;
    }
    return Dev2PollStatus(Board, AI2_STATUS_DATA_READY, 0) ? 0 : AI2ERR_MULTI_CLEAR;
}

// ---------------------------------------------------------------------------------------
// Start and stop

VOID Ai2StartBusMaster(BOARD_STATE2* Board)
{
    // A start without a transfer set up since the last one begins channel 1 afresh; mode 2 is
    // the module's mode for a sampling run.
    if (Board->ai.aiTransferPrepared == 0) (void)BmResetChannel(&Board->bm, 1);
    (void)Bm2SetTransferMode(&Board->bm, 2, FALSE, FALSE);
    (void)Bm2StartTransfer(&Board->bm, 1);   // 5, nothing started, for a channel never set up
    // The set-up is used up by this start. Unless a new one is made, the next start resets channel
    // 1 first.
    Board->ai.aiTransferPrepared = 0;
}

// Only reads state, so it can be asked before Ai2StartBusMaster touches the port board; Ai2Start
// asks again itself. When several reasons apply, the order of the tests decides which code the
// caller gets.
LONG Ai2StartRefusal(const BOARD_STATE2* Board)
{
    const AI_STATE2& ai = Board->ai;
    const bool userBuffer = ai.aiTransferMode == 1;
    if (Board->model->aiChannels == 0) return APIERR2_NOT_SUPPORTED;
    if (ScatterRow(Board) && ai.aiSgList == nullptr) return AI2ERR_START_LIST;
    if (Running(Board)) return APIERR2_BUSY;
    // Ai2ResetStatus does not clear the overflow bit, so with these settings the way out is
    // Ai2ResetMemory.
    if (ai.aiTransferMode == 0 && ai.aiMemoryType == 0 && (ai.aiStatus & AI2_OVERFLOW) != 0) return AI2ERR_START_OVERFLOW;
    if (PcieRow(Board) && (userBuffer || ScatterRow(Board)) && ai.aiMappedBuffer == nullptr) return AI2ERR_START_BUFFER;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    return 0;
}

LONG Ai2Start(BOARD_STATE2* Board)
{
    if (const LONG refusal = Ai2StartRefusal(Board)) return refusal;
    AI_STATE2& ai = Board->ai;
    const bool userBuffer = ai.aiTransferMode == 1;

    ULONG mask = kMaskBusMaster;
    if (MemoryRow(Board) && !userBuffer) mask = kMaskDeviceBuffer;
    // In user-buffer mode a memory row has comparator 1 loaded with twice the transfer block less
    // one: a block of 512 loads 1023.
    if (MemoryRow(Board) && userBuffer) {
        Command(Board, CMD2_AI_COMPARATOR_ENABLE);
        Write16(Board, 1);
        WriteHigh(Board, 1);
        LoadComparator(Board, 1, 2 * ULONG(ai.aiTransferBlock) - 1);
    }
    // Bit 0x10 stays set only for a run with exactly one repeat whose event mask does not ask for
    // it.
    if (ai.aiRepeatTimes != 1 || (ai.aiEventMask & kMaskRepeatEnd) != 0) mask &= ~kMaskRepeatEnd;
    // The mask register is written between the open and the close command; keep the three
    // together.
    Command(Board, CMD2_AI_MASK_OPEN);
    Dev2WriteRegister(Board, REG2_AI_INTERRUPT, 4, mask);
    Command(Board, CMD2_AI_MASK_CLOSE);
    Command(Board, CMD2_AI_RUN);
    // Ring operation needs a memory row, memory type 1 and device-buffer mode together. Any other
    // combination runs as a stream.
    Write32(Board, MemoryRow(Board) && ai.aiMemoryType == 1 && !userBuffer ? kRunRing : kRunStream);

    // Set before the start command, so the state is in place when the board begins. No return
    // below clears AI2_RUNNING; that is left to the end of the run.
    ai.aiStatus |= AI2_RUNNING | AI2_WAITING_TRIGGER;
    ai.aiReadPosition = ai.aiRingWriteIndex = 0;
    ClearRunCounters(ai);
    if (ScatterRow(Board)) {
        ai.aiSgIndex = 0;
        // The list cannot be null here, because Ai2StartRefusal turns away a scatter row without
        // one.
        ai.aiSgEnd = ai.aiSgList[0].length;
    }
    // A memory row in device-buffer mode is left out: its board memory and its data and overflow
    // bits are not cleared by a start.
    if (!MemoryRow(Board) || userBuffer) {
        Command(Board, CMD2_AI_MEMORY_CLEAR);
        Dev2WriteRegister(Board, REG2_AI_AUX_CONTROL, 2, 2);
        ai.aiStatus &= ~(AI2_DATA_COUNT | AI2_OVERFLOW);
    }
    // Lets Ai2GetSamplingCount ask the module again instead of answering 0.
    if (PortRow(Board)) ai.aiMemoryReset = 0;

    Command(Board, CMD2_AI_START);
    bool sampling = false;
    // The running bit is tested first, so a status showing both bits counts as sampling. If
    // neither appears within DEV2_READY_POLLS reads, the start times out.
    for (ULONG poll = 0; poll < DEV2_READY_POLLS && !sampling; ++poll) {
        const ULONG status = Dev2ReadRegister(Board, REG2_STATUS, 4);
        if ((status & AI2_STATUS_RUNNING) != 0) sampling = true;
        else if ((status & AI2_STATUS_START_ENDED) != 0) return 0;   // the board ended the start itself
        else KeStallExecutionProcessor(1);
    }
    if (!sampling) return DEV2_BUSY_TIMEOUT;
    if (!Dev2PollStatus(Board, AI2_STATUS_START_PENDING, 0)) return DEV2_BUSY_TIMEOUT;
    // With start trigger 0 the driver fires the trigger itself: it routes the software source to
    // the start destination, triggers, then removes the route. For other triggers
    // AI2_WAITING_TRIGGER stays set on return.
    if (ai.aiStartTrigger == 0) {
        Route(Board, kStartDestination, kSoftwareSource);
        Command(Board, CMD2_AI_SOFTWARE_TRIGGER);
        ai.aiStatus &= ~AI2_WAITING_TRIGGER;
        Route(Board, kStartDestination, 0);
    }
    return 0;
}

// Ends the run in the driver's state without sending the unit a stop command. Does nothing when no
// run is marked.
VOID Ai2EndMaskedRun(BOARD_STATE2* Board)
{
    if (!Dev2IsBoardRow(Board) || !Running(Board)) return;
    Board->ai.aiStatus &= ~(AI2_RUNNING | AI2_WAITING_TRIGGER);
    if (PortRow(Board)) (void)BmStopChannels(&Board->bm, 1);
}

// Stopping an idle unit succeeds. The running bit in aiStatus is not cleared here, so the unit may
// still count as running when this returns.
LONG Ai2Stop(BOARD_STATE2* Board)
{
    if (Board->model->aiChannels == 0) return APIERR2_NOT_SUPPORTED;
    if (!Running(Board)) return 0;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AI_STOP);
    // Other buses need only the stop command and a bounded wait, whose time-out is ignored.
    if (!PcieRow(Board)) {
        (void)Dev2PollStatus(Board, AI2_STATUS_RUNNING, 0);
        return 0;
    }
    // The input engine of the second window: reset, then its command 1 and 2 with their acks.
    Dev2WriteRegister(Board, REG2_AI_ENGINE_CONTROL, 4, 4);
    (void)Dev2ReadRegister(Board, REG2_AI_ENGINE_CONTROL, 4);
    SettleEngine(Board, REG2_AI_ENGINE_CONTROL, 0x4, 0);
    // Each engine write is followed by a read, which on PCI Express forces the posted write out
    // before the polling starts.
    Dev2WriteRegister(Board, REG2_AI_ENGINE_COMMAND, 4, 1);
    (void)Dev2ReadRegister(Board, REG2_AI_ENGINE_STATUS, 4);
    SettleEngine(Board, REG2_AI_ENGINE_STATUS, 0x20, 0x20);
    Dev2WriteRegister(Board, REG2_AI_ENGINE_COMMAND, 4, 2);
    (void)Dev2ReadRegister(Board, REG2_AI_ENGINE_STATUS, 4);
    SettleEngine(Board, REG2_AI_ENGINE_STATUS, 0x40, 0);
    // Sent last, after both engine commands have had their time to be acknowledged.
    Command(Board, CMD2_AI_STOP_ENGINE);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Status and memory

LONG Ai2GetStatus(BOARD_STATE2* Board, PULONG Status)
{
    if (Board->model->aiChannels == 0 || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    ULONG status = Board->ai.aiStatus;
    // On these rows the condition bit is taken live from the board and replaces the stored one in
    // the answer; aiStatus itself is not changed.
    if (Row(Board).boardCondition) {
        status &= ~AI2_CONDITION;
        if ((Dev2ReadRegister(Board, REG2_STATUS, 4) & AI2_STATUS_CONDITION) != 0) status |= AI2_CONDITION;
    }
    *Status = status;
    return 0;
}

LONG Ai2ResetStatus(BOARD_STATE2* Board)
{
    if (Board->model->aiChannels == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    // Clears the three error bits only; running, data and overflow bits keep their values.
    Board->ai.aiStatus &= ~AI2_ERRORS;
    return 0;
}

LONG Ai2ResetMemory(BOARD_STATE2* Board)
{
    if (Board->model->aiChannels == 0) return APIERR2_NOT_SUPPORTED;
    if (Running(Board)) return APIERR2_BUSY;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AI_MEMORY_CLEAR);
    Command(Board, CMD2_AI_CLEAR_MEMORY);
    // Makes Ai2GetSamplingCount answer 0 on a port row until the next start.
    if (PortRow(Board)) Board->ai.aiMemoryReset = 1;
    Board->ai.aiStatus &= ~(AI2_DATA_COUNT | AI2_OVERFLOW);
    ClearRunCounters(Board->ai);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Counters

ULONG Ai2ScanSize(const BOARD_STATE2* Board)
{
    // w counts 32-bit units of two samples, so an odd channel count is rounded up: 3 channels and
    // 1 attached item give w = 3 and a size of 6. A single channel is not doubled: with nothing
    // attached its size is 1.
    const ULONG c = Board->ai.aiChannelCount;
    const ULONG w = Board->ai.aiAttachedCount + (c + 1) / 2;
    return c == 1 ? w : 2 * w;
}

LONG Ai2GetSamplingCount(BOARD_STATE2* Board, PULONG Scans)
{
    AI_STATE2& ai = Board->ai;
    if (Board->model->aiChannels == 0 || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    if (ai.aiTransferMode == 1) {
        *Scans = 0;
        return 0;
    }
    if (ai.aiTransferMode != 0) return APIERR2_NOT_SUPPORTED;
    if (MemoryRow(Board)) {
        // The top bit is not part of the count. Division drops an incomplete scan: 4002 samples on
        // 4 channels are 1000 scans.
        const ULONG samples = Dev2ReadRegister(Board, REG2_AI_SAMPLE_COUNT, 4) & 0x7FFFFFFF;
        *Scans = ai.aiChannelCount != 0 ? samples / ai.aiChannelCount : 0;
        return 0;
    }
    if (ScatterRow(Board)) {
        const ULONG size = Ai2ScanSize(Board);
        // A size of 0 would divide by zero below.
        if (size == 0) return APIERR2_NOT_SUPPORTED;
        *Scans = ai.aiTransferTotal / size;
        return 0;
    }
    if (ai.aiMemoryReset != 0) {
        *Scans = 0;
        return 0;
    }
    return Ai2ModuleSamplingCount(Board, Scans);
}

LONG Ai2GetStopTriggerCount(BOARD_STATE2* Board, PULONG Count)
{
    AI_STATE2& ai = Board->ai;
    if (Board->model->aiChannels == 0 || !Row(Board).repeatCount || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    if (ai.aiTransferMode == 1) {
        *Count = 0;
        return 0;
    }
    if (ai.aiTransferMode != 0) return APIERR2_NOT_SUPPORTED;
    if (MemoryRow(Board)) {
        // The command selects what the following 32-bit read returns, so nothing may come between
        // them.
        Command(Board, CMD2_AI_STOP_TRIGGER_COUNT);
        const ULONG samples = Read32(Board);
        *Count = ai.aiChannelCount != 0 ? samples / ai.aiChannelCount : 0;
    } else if (ScatterRow(Board)) {
        // The stored position is in 16-bit units on a scatter row and is divided by the scan size;
        // the remaining path returns it as it stands.
        const ULONG size = Ai2ScanSize(Board);
        if (size == 0) return APIERR2_NOT_SUPPORTED;
        *Count = ai.aiStopTriggerPosition / size;
    } else {
        *Count = ai.aiStopTriggerPosition;
    }
    return 0;
}

LONG Ai2GetRepeatCount(BOARD_STATE2* Board, PULONG Count)
{
    if (!Row(Board).repeat || !Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Command(Board, CMD2_AI_REPEAT_COUNT);
    *Count = Read32(Board);
    return 0;
}

namespace {

// The checks of the user-buffer counters: channels, transfer mode 1 offered, a board row;
// *Zero when the device-buffer mode answers 0.
LONG UserBufferCounter(BOARD_STATE2* board, bool* zero)
{
    // *zero is written only on success, so callers have to test the status first.
    if (board->model->aiChannels == 0 || !Dev2InList(Row(board).transferModes, USHORT(1)) || !Dev2IsBoardRow(board))
        return APIERR2_NOT_SUPPORTED;
    if (board->ai.aiTransferMode > 1) return APIERR2_NOT_SUPPORTED;
    *zero = board->ai.aiTransferMode == 0;
    return 0;
}

}  // namespace

LONG Ai2GetTransferCount(BOARD_STATE2* Board, PULONG Count)
{
    bool zero = false;
    if (const LONG status = UserBufferCounter(Board, &zero)) return status;
    const AI_STATE2& ai = Board->ai;
    // Each data path keeps its position elsewhere. A scatter row halves its total, 2000 giving
    // 1000, but answers 0 after a lap unless the memory type is 1. A port row takes the module's
    // position modulo the buffer size: 2500 in a buffer of 1000 gives 500.
    if (zero) *Count = 0;
    else if (MemoryRow(Board)) *Count = ai.aiRingWriteIndex;
    else if (ScatterRow(Board)) *Count = ai.aiMemoryType == 1 || ai.aiTransferLaps == 0 ? ai.aiTransferTotal / 2 : 0;
    else if (ULONGLONG position = 0; Ai2ModulePosition(Board, &position))
        *Count = ai.aiUserBufferSize != 0 ? ULONG(position % ai.aiUserBufferSize) : 0;   // no buffer: no position in it
    else return AI2ERR_COUNT_MODULE;
    return 0;
}

LONG Ai2GetTransferLap(BOARD_STATE2* Board, PULONG Laps)
{
    bool zero = false;
    if (const LONG status = UserBufferCounter(Board, &zero)) return status;
    // PCIe rows use the driver's lap counter. For the others the laps are the quotient matching
    // Ai2GetTransferCount's remainder: 2500 in a buffer of 1000 gives 2.
    if (zero) *Laps = 0;
    else if (PcieRow(Board)) *Laps = Board->ai.aiTransferLaps;
    else if (ULONGLONG position = 0; Ai2ModulePosition(Board, &position))
        *Laps = Board->ai.aiUserBufferSize != 0 ? ULONG(position / Board->ai.aiUserBufferSize) : 0;
    else return AI2ERR_COUNT_MODULE;
    return 0;
}

LONG Ai2GetStopTriggerTransferCount(BOARD_STATE2* Board, PULONG Count)
{
    bool zero = false;
    if (const LONG status = UserBufferCounter(Board, &zero)) return status;
    // A scatter row halves the position and rounds up, so 7 gives 4; other rows return it
    // unchanged.
    const ULONG position = Board->ai.aiStopTriggerPosition;
    *Count = zero ? 0 : ScatterRow(Board) ? (position + 1) / 2 : position;
    return 0;
}
