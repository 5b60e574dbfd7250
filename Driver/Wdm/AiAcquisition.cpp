// Analog-input conversion and acquisition requests of vanq.sys on class-B boards: single and
// multi-channel conversions, the unit status and its reset, the memory reset, the two-phase
// start (the start request configures, the event request fires the hardware), the event
// fetch and the stop.
//
// Each handler checks and programs the board in one hold of `lock`, synchronised with the
// device interrupt (ai::WithBoard); what must not run there comes after it: the samples go to
// `dataBuffer` only when the whole range is writable memory of the calling process
// (DEVSTATUS_BAD_CALLER_BUFFER otherwise, nothing written), event requests are completed once
// the synchronised section has ended, and the driver ring is allocated holding `lock` alone.
#include "AiCommon.h"

#include "AiClassA.h"

#include "BusMaster.h"
#include "EventRequests.h"
#include "UserBuffer.h"

#include <cstring>

using namespace ai;

namespace {

constexpr USHORT kIndexStart = 143, kIndexStop = 144, kIndexStatus = 145;
constexpr USHORT kIndexSingle = 141, kIndexMulti = 142, kIndexResetStatus = 156, kIndexResetMemory = 157;

constexpr USHORT kDestAiStart = 0;
constexpr USHORT kDestAiStop1 = 1;
constexpr USHORT kDestAiStop2 = 2;
constexpr USHORT kDestAoStart = 32;
constexpr USHORT kSourceSoftStart = 384;
constexpr USHORT kSourceSamplingEnd = 17;
constexpr USHORT kSourceRepeatEnd = 18;
constexpr USHORT kSourceStopEdge = 145;
constexpr USHORT kSourceStopLevel = 29;

constexpr ULONG kAiIntEnd = 0x80000000;   // the AI unit's end interrupt bit
constexpr ULONG kStatusHiddenFromGet = 0xF00;
constexpr ULONG kStatusResetBits = 0xE0000;
constexpr ULONG kStatusStartClear = 0xF0000;
constexpr ULONG kAoStatusWaitTrigger = 0x2;
constexpr ULONG kAoEventStart = 0x2;

constexpr ULONG kFetchFailed = 0xFFFFFFFF;
constexpr ULONG kMaxSamples = BRDB_AI_SEQUENCE_LENGTH;

// Ends a request with a status and returns 0 for the dispatch.
ULONG Finish(AI_REQUEST* block, ULONG status)
{
    block->status = status;
    return 0;
}

// Checks the whole range, then writes it: false (nothing written) when it is not writable.
bool WriteSamples(const AI_REQUEST* block, const ULONG* samples, ULONG count)
{
    return DevWriteUserBuffer(block->dataBuffer, samples, count, sizeof(ULONG));
}

// ---------------------------------------------------------------------------------------
// Conversions.

// Single conversion: the board's polled conversion of the channel.
USHORT IoctlAiSingleSync(PBOARD_B_CONTEXT board, USHORT channel) { return BrdBSingleAi(board, channel); }

// While the unit samples into the caller's buffer: one word per scan position, keeping the
// last position whose sequence entry is the channel; false when none is.
bool IoctlAiSingleSync2(PBOARD_B_CONTEXT board, USHORT channel, PULONG sample)
{
    bool found = false;
    const USHORT positions = BrdBGetAiChannels(board);
    for (USHORT position = 0; position < positions; ++position) {
        const USHORT word = BrdBReadAiData(board);
        if (BrdBGetAiSequence(board, position) == channel) {
            *sample = word;
            found = true;
        }
    }
    return found;
}

VOID SingleReply(const Call& call)
{
    call.block->rangeCode = BrdBGetAiRange(call.board, call.block->channel);
    call.block->resolution = BrdBGetAiResolution(call.board);
}

// Multi conversion while the unit samples into the caller's buffer: one word per channel.
VOID IoctlAiMultiSync2(PBOARD_B_CONTEXT board, USHORT count, PULONG samples)
{
    for (USHORT i = 0; i < count; ++i) samples[i] = BrdBReadAiData(board);
}

VOID MultiReply(const Call& call, USHORT count)
{
    BrdBGetAiRanges(call.board, count, call.block->rangeList);
    call.block->resolution = BrdBGetAiResolution(call.board);
}

// ---------------------------------------------------------------------------------------
// Start.

// What the start programs: interrupt bits of the AI, signal and memory units, the AI control
// word, and on the board-memory path the sources of the two AI stop destinations.
struct StartWords {
    ULONG aiBits;
    ULONG sigBits;
    ULONG memBits;
    ULONG control;
    USHORT stopSource;
    USHORT stop2Source;
};

VOID AckAndEnable(PBOARD_B_CONTEXT board, const StartWords& w)
{
    BrdBAckAiIntStatus(board, w.aiBits);
    BrdBSetAiIntMask(board, w.aiBits);
    BrdBAckSigIntStatus(board, w.sigBits);
    BrdBSetSigIntMask(board, BrdBGetSigIntMask(board) | w.sigBits);
}

// Driver-ring path: the FIFO empties into the ring one scan at a time.
VOID IoctlAiStartSync3(PBOARD_B_CONTEXT board, const StartWords& w)
{
    BrdBResetAiMemory(board);
    AckAndEnable(board, w);
    BrdBAckMemIntStatus(board, w.memBits);
    BrdBSetMemIntMask(board, BrdBGetMemIntMask(board) | w.memBits);
    BrdBSetAiSysControl(board, w.control);
    BrdBSetAiMemoryEventMode(board, 0, 1);
    BrdBSetAiMemoryEventCount(board, 0, BrdBGetAiChannels(board));
    if (BrdBGetAiStopTrigger(board) == 0 && BrdBGetAiStartTrigger(board) != 3) {
        BrdBSetEcuSource(board, kDestAiStop2, kSourceSamplingEnd);
        // The board stops after the stop samples and the delay; the setting keeps its value.
        BrdBProgramAiStopCount(board, BrdBGetAiStopTimes(board) + BrdBGetAiStopDelayTimes(board));
    }
}

StartWords DriverRingWords(PBOARD_B_CONTEXT board)
{
    const USHORT start = BrdBGetAiStartTrigger(board);
    const USHORT stop = BrdBGetAiStopTrigger(board);
    StartWords w{};
    w.aiBits = (stop >= 20 && stop <= 29) ? 0x81000000 : 0x1000000;
    if (start == 1 || start == 2) w.sigBits |= 0x10000;
    if (start == 10) w.sigBits |= 0x100;
    if (stop == 1 || stop == 2) w.sigBits |= 0x20000;
    if (stop == 10) w.sigBits |= 0x200;
    w.memBits = 6;
    w.control = 0x10001;
    return w;
}

// Board-memory path: the board counts, triggers and repeats by itself.
StartWords BoardMemoryWords(PBOARD_B_CONTEXT board)
{
    const USHORT start = BrdBGetAiStartTrigger(board);
    const USHORT stop = BrdBGetAiStopTrigger(board);
    StartWords w{};
    if (start == 1 || start == 2) w.sigBits |= 0x10000;
    if (start >= 3 && start <= 5) w.aiBits |= 0x10000;
    switch (stop) {
    case 0: w.stopSource = kSourceSamplingEnd; w.aiBits |= 0x2; break;
    case 1: case 2: w.stopSource = kSourceStopEdge; w.sigBits |= 0x20000; break;
    case 3: case 5: case 6: w.stopSource = kSourceStopLevel; w.aiBits |= 0x20000; break;
    case 10: w.stopSource = BrdBGetEcuSource(board, kDestAiStop1); break;
    default: w.stopSource = 0; break;
    }
    const bool delay = BrdBGetAiStopDelayTimes(board) != 0;
    w.aiBits |= 0x80000000 | (delay ? 0x4 : 0);
    w.stop2Source = delay ? kSourceRepeatEnd : w.stopSource;
    const USHORT mode = BrdBGetAiTransferMode(board);
    const bool fifo = BrdBGetAiMemoryType(board) == 0;
    if (board->modelCodeCopy == 30) {
        w.memBits = 0x2;
        w.control = 0x410001;
    } else if (mode == BRDB_TRANSFER_DEVICE_BUFFER) {
        w.memBits = fifo ? 0x4 : 0x1002;
        w.control = fifo ? 0x410001 : 0x400001;
    } else {
        w.memBits = 0;
        w.control = 0x400001;
    }
    return w;
}

VOID IoctlAiStartSync(PBOARD_B_CONTEXT board, const StartWords& w)
{
    if (BrdBGetAiStopTrigger(board) != 10) BrdBSetEcuSource(board, kDestAiStop1, w.stopSource);
    BrdBSetEcuSource(board, kDestAiStop2, w.stop2Source);
    AckAndEnable(board, w);
    BrdBSetAiSysControl(board, w.control);
}

VOID IoctlAiStartSync2(PBOARD_B_CONTEXT board, const StartWords& w)
{
    if (BrdBGetAiTransferMode(board) == BRDB_TRANSFER_DEVICE_BUFFER) {
        const USHORT slot = BrdBGetAiMemoryType(board) == 0 ? 0 : 1;
        BrdBSetAiMemoryEventMode(board, slot, 1);
        BrdBSetAiMemoryEventCount(board, slot, BrdBGetAiEventSamplingTimes(board) * BrdBGetAiChannels(board));
    }
    BrdBAckMemIntStatus(board, 0xFFFF);
    BrdBSetMemIntMask(board, BrdBGetMemIntMask(board) | w.memBits);
}

// Whether the start arms the bus-master channel: a bus-master board in user-buffer mode, or
// in device-buffer mode when asked to.
bool NeedsBusMaster(PBOARD_B_CONTEXT board)
{
    return BrdBIsAiTransferModeSupported(board, BRDB_TRANSFER_USER_BUFFER) &&
           (BrdBGetAiTransferMode(board) == BRDB_TRANSFER_USER_BUFFER || BrdBGetAiBmInDeviceMode(board) == 1);
}

// The start's first step: the checks, the unit programmed and marked running and, where it
// runs through the bus master, the input channel started. Context of the synchronised part.
struct StartStep {
    PDEVICE_EXTENSION ext;
    AI_REQUEST* block;
    bool transferReady;   // the input has a transfer the channel can start
    ULONG status;
    bool ring;
    bool busMaster;
};

// Whatever can refuse the start is tested before the first write, so that a refused start
// leaves the board as it found it; the error state is tested again here, in the hold, since a
// power-down and resume after the test before it would have taken the board's settings. The
// running test and the running mark are one step: of two starts at once, one finds the unit
// taken.
BOOLEAN IoctlAiStartStepSync(PVOID context)
{
    const auto ext = static_cast<PDEVICE_EXTENSION>(context);
    auto& step = *static_cast<StartStep*>(ext->syncArg[0]);
    const Call call{ext, ext->boardB, step.block};
    PBOARD_B_CONTEXT board = call.board;
    step.status = [&]() -> ULONG {
        if (const ULONG devError = DevStartRefusal(ext); devError != DEVERR_NONE) return devError;
        if (!Supported(call, kIndexStart)) return AI_STATUS_NOT_SUPPORTED;
        if (Running(call)) return AI_STATUS_BUSY;
        if (BrdBIsAiDriverBufferMode(board)) {
            IoctlAiStartSync3(board, DriverRingWords(board));
            step.ring = true;
        } else {
            if (BrdBGetAiMemoryType(board) == 0 && (BrdBGetAiStatus(board) & BRDB_AI_OVERFLOW)) return 21469;
            step.busMaster = NeedsBusMaster(board);
            if (step.busMaster && !step.transferReady) return 21466;
            const StartWords w = BoardMemoryWords(board);
            IoctlAiStartSync(board, w);
            IoctlAiStartSync2(board, w);
            if (step.busMaster) BrdBSetAiStopTriggerTransferCount(board, 0);
        }
        BrdBUpdateAiStatus(board, 0, BRDB_AI_RUNNING);
        return AI_STATUS_OK;
    }();
    return TRUE;
}

// Holding `lock` (and `bmLock` when the bus master asks): TRUE when the bus-master channel is
// to start now.
BOOLEAN ProgramStart(PVOID context, bool transferReady)
{
    auto& step = *static_cast<StartStep*>(context);
    step.transferReady = transferReady;
    for (ULONG i = 0; i < DEV_SYNC_ARGS; ++i) step.ext->syncArg[i] = nullptr;
    step.ext->syncArg[0] = &step;
    DevSynchronize(step.ext, IoctlAiStartStepSync);
    return step.status == AI_STATUS_OK && step.busMaster ? TRUE : FALSE;
}

// The first step in one hold of `lock`; on a board with a bus master the channel's start is in
// the same hold of `bmLock`, so that a transfer cancelled, ended or set up anew by another
// request can fall only before the step (refused, nothing written) or after it (the channel
// runs).
ULONG StartStepInOneHold(PDEVICE_EXTENSION ext, AI_REQUEST* block, bool* ring, bool* busMaster)
{
    if (const ULONG devError = DevInitError(ext); devError != DEVERR_NONE) return devError;
    StartStep step{ext, block, false, APIERR_NO_BOARD_OBJECT, false, false};
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    if (ext->boardB != nullptr) {
        if (!ext->bmInitialized) {
            ProgramStart(&step, false);
        } else if (BmStartWith(&ext->bm, 1, ext->aiBmActive == 1, ProgramStart, &step)) {
            ext->aiBmActive = 1;
        }
    }
    KeReleaseSpinLock(&ext->lock, irql);
    *ring = step.ring;
    *busMaster = step.busMaster;
    return step.status;
}

// The ring of the driver-ring path, holding `lock`: the pool is taken at DISPATCH_LEVEL, never
// inside the interrupt's synchronisation, and the ring is handed to the object inside it, since
// the interrupt looks at the ring's fields whenever the board reports FIFO data.
ULONG PrepareRing(PDEVICE_EXTENSION ext)
{
    ULONG status = APIERR_NO_BOARD_OBJECT;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    if (PBOARD_B_CONTEXT board = ext->boardB) {
        status = AI_STATUS_OK;
        if (!BrdBIsAiBufferAllocated(board)) {
            const PUSHORT ring = BrdBNewAiBuffer(BRDB_AI_RING_SAMPLES);
            if (ring == nullptr) {
                status = 21461;
            } else {
                for (ULONG i = 0; i < DEV_SYNC_ARGS; ++i) ext->syncArg[i] = nullptr;
                ext->syncArg[0] = ring;
                DevSynchronize(ext, [](PVOID context) -> BOOLEAN {
                    const auto e = static_cast<PDEVICE_EXTENSION>(context);
                    BrdBAttachAiBuffer(e->boardB, static_cast<PUSHORT>(e->syncArg[0]), BRDB_AI_RING_SAMPLES);
                    return TRUE;
                });
            }
        }
    }
    KeReleaseSpinLock(&ext->lock, irql);
    return status;
}

// ---------------------------------------------------------------------------------------
// Event request: the hardware start.

bool StartTaken(PBOARD_B_CONTEXT board)
{
    for (ULONG poll = 0; poll < BRDB_AI_BUSY_LIMIT; ++poll) {
        if (!BrdBIsAiStartPending(board)) return true;
    }
    return false;
}

// Fires the configured unit. Software start (trigger 0, and 3 on the driver-ring path, whose
// level detector is the driver's): the start destination follows the software pulse for the
// one pulse. False when the board never took the start. *completeAo: the AO unit started with
// the same pulse and its start event was recorded.
bool IoctlAiWaitEventSync(PBOARD_B_CONTEXT board, bool* completeAo)
{
    const USHORT start = BrdBGetAiStartTrigger(board);
    const bool ring = BrdBIsAiDriverBufferMode(board) != 0;
    const bool software = start == 0 || (ring && start == 3);
    if (!ring && BrdBGetAiChannelMaskMode(board) == 1) {
        for (USHORT channel = 0; channel < BrdBGetAiMaxChannels(board); ++channel)
            BrdBSetAiChannelEnable2(board, channel, BrdBGetAiChannelEnable(board, channel));
    }
    if (software) BrdBSetEcuSource(board, kDestAiStart, kSourceSoftStart);
    BrdBIssueAiStart(board);
    if (!StartTaken(board)) return false;
    if (start == 0) {
        BrdBUpdateAiStatus(board, 1, BRDB_AI_WAIT_TRIGGER);
        BrdBUpdateAiStatus(board, 0, BRDB_AI_SAMPLING);
    }
    if (!software) return true;
    BrdBSoftwareStart(board);
    BrdBSetEcuSource(board, kDestAiStart, 0);
    if (!ring && BrdBGetEcuSource(board, kDestAoStart) == kSourceSoftStart) {
        BrdBUpdateAoStatus(board, 1, kAoStatusWaitTrigger);
        if (BrdBIsAoEventEnabled(board, kAoEventStart)) {
            BrdBAddAoEvent(board, kAoEventStart);
            *completeAo = true;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Stop.

bool UnitIdle(PBOARD_B_CONTEXT board)
{
    for (ULONG poll = 0; poll < BRDB_AI_BUSY_LIMIT; ++poll) {
        if (BrdBIsAiConvBusy(board) != 1 && BrdBIsAiRunningBit(board) != 1) return true;
    }
    return false;
}

// A unit that never goes idle is left as it is: the stop still ends the run in the object.
VOID IoctlAiStopSync(PBOARD_B_CONTEXT board)
{
    BrdBIssueAiStop(board);
    if (!UnitIdle(board)) return;
    BrdBSoftwareStop(board);
    BrdBSetAiStopTriggerPosition(board, BrdBGetAiBufferedCount(board));
}

// The start's last hold: the mark given back when the ring could not be had (status), else the
// unit armed for the event request that fires it.
ULONG Arm(const Call& call, ULONG status, bool ring, bool busMaster)
{
    PBOARD_B_CONTEXT board = call.board;
    if (status != AI_STATUS_OK) {
        BrdBUpdateAiStatus(board, 1, BRDB_AI_RUNNING);
        return status;
    }
    // A stop (or a reset) since the first hold took the mark back and ended the run: marked
    // and armed again here, the unit would run with the stop's end event in its list.
    if (!Running(call)) return AI_STATUS_OK;
    if (ring) {
        // The run's start position, from which the interrupt counts its repetitions: where
        // the ring's writer stands now. (Where the last run that ended by itself stopped is
        // behind it after a run stopped by request, an overrun or an error, and the count
        // would never meet its end; the reader's lap is behind it while scans are unread.)
        BrdBSetAiStopPosition(board, BrdBGetAiBufferWriteIndex(board));
        BrdBSetAiBufferReadLapAtStart(board, BrdBGetAiBufferWriteLap(board));
        BrdBSetAiStartLevelState0(board, 0);
        BrdBSetAiStartLevelState1(board, 0);
        BrdBSetAiStopLevelState0(board, 0);
        BrdBSetAiStopLevelState1(board, 0);
    }
    if (busMaster) BrdBUpdateAiStatus(board, 1, BRDB_AI_OVERFLOW);
    BrdBUpdateAiStatus(board, 1, kStatusStartClear);
    const bool eventController = BrdBGetAiStartTrigger(board) == 10;
    BrdBUpdateAiStatus(board, 0, eventController ? BRDB_AI_RUNNING : BRDB_AI_RUNNING | BRDB_AI_WAIT_TRIGGER);
    // The ended mark of the previous run is not this run's: until the next start clears it
    // (or a fetch), a wait would complete at once and leave the board idle.
    BrdBSetAiEndFlag(board, 0);
    call.ext->aiArmPending = 1;
    return AI_STATUS_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
ULONG IoctlAiSingle(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiSingleClassA(Ext, Block);
    ULONG sample = 0;
    bool convert = false;
    const ULONG status = WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        PBOARD_B_CONTEXT board = call.board;
        if (!Supported(call, kIndexSingle)) return AI_STATUS_NOT_SUPPORTED;
        const USHORT channel = Block->channel;
        if (channel >= BrdBGetAiMaxChannels(board)) return 21420;
        if (Running(call)) {
            if (BrdBGetAiTransferMode(board) == BRDB_TRANSFER_DEVICE_BUFFER || BrdBGetAiTransferModeAux(board) == 1)
                return AI_STATUS_BUSY;
            if (!IoctlAiSingleSync2(board, channel, &sample)) return 21423;
            convert = true;
            SingleReply(call);
            return AI_STATUS_OK;
        }
        sample = IoctlAiSingleSync(board, channel);
        convert = true;
        if (BrdBGetConvTimedOut(board) == 1) return 21421;
        SingleReply(call);
        return AI_STATUS_OK;
    });
    if (convert && !WriteSamples(Block, &sample, 1)) return Finish(Block, DEVSTATUS_BAD_CALLER_BUFFER);
    return Finish(Block, status);
}

ULONG IoctlAiMulti(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiMultiClassA(Ext, Block);
    ULONG samples[kMaxSamples] = {};
    USHORT converted = 0;
    const ULONG status = WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        PBOARD_B_CONTEXT board = call.board;
        if (!Supported(call, kIndexMulti)) return AI_STATUS_NOT_SUPPORTED;
        ULONG result = AI_STATUS_OK;
        const USHORT max = BrdBGetAiMaxChannels(board);
        if (Block->channelCount > max) {
            Block->channelCount = max;
            result = 21441;
        }
        const USHORT count = Block->channelCount;
        // No channel to convert: nothing reaches the board and nothing is written.
        if (count == 0) return result;
        if (Running(call)) {
            if (BrdBGetAiTransferMode(board) == BRDB_TRANSFER_DEVICE_BUFFER) return AI_STATUS_BUSY;
            IoctlAiMultiSync2(board, count, samples);
        } else {
            BrdBMultiAi(board, count, samples);
            converted = count;
            if (BrdBGetConvTimedOut(board) == 1) return 21440;
        }
        converted = count;
        MultiReply(call, count);
        return result;
    });
    if (converted != 0 && !WriteSamples(Block, samples, converted)) return Finish(Block, DEVSTATUS_BAD_CALLER_BUFFER);
    return Finish(Block, status);
}

ULONG IoctlAiGetStatus(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiGetStatusClassA(Ext, Block);
    return Finish(Block, WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        if (!Supported(call, kIndexStatus)) return AI_STATUS_NOT_SUPPORTED;
        if (Block->setGet != 0) {
            Block->statusWord = BrdBGetAiStatus(call.board) & ~kStatusHiddenFromGet;
        } else {
            BrdBUpdateAiStatus(call.board, Block->statusOp, Block->statusWord);
        }
        return AI_STATUS_OK;
    }));
}

ULONG IoctlAiResetStatus(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiResetStatusClassA(Ext, Block);
    return Finish(Block, WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        if (!Supported(call, kIndexResetStatus)) return AI_STATUS_NOT_SUPPORTED;
        if (Running(call)) return AI_STATUS_BUSY;
        BrdBUpdateAiStatus(call.board, 1, kStatusResetBits);
        return AI_STATUS_OK;
    }));
}

ULONG IoctlAiResetMemory(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiResetMemoryClassA(Ext, Block);
    return Finish(Block, WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        PBOARD_B_CONTEXT board = call.board;
        if (!Supported(call, kIndexResetMemory)) return AI_STATUS_NOT_SUPPORTED;
        if (Running(call)) return AI_STATUS_BUSY;
        BrdBResetAiMemory(board);
        BrdBSetAiMemoryWritePointer(board, 0);
        BrdBSetAiMemoryReadPointer(board, 0);
        BrdBUpdateAiStatus(board, 1, BRDB_AI_OVERFLOW);
        BrdBUpdateAiStatus(board, 1, BRDB_AI_DATA_COUNT);
        BrdBSetAiRepeatCount(board, 0);
        BrdBSetAiRepeatCountBase(board, 0);
        BrdBSetAiStopTriggerTransferCount(board, 0);
        if (BrdBIsAiDriverBufferMode(board)) {
            BrdBResetAiBuffer(board);
            BrdBSetAiStopPosition(board, 0);
            BrdBSetAiStopTriggerPosition(board, 0);
            BrdBSetAiStopState(board, 0);
            BrdBSetAiStopEndPosition(board, 0);
        }
        return AI_STATUS_OK;
    }));
}

ULONG IoctlAiStart(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiStartClassA(Ext, Block);
    bool ring = false;
    bool busMaster = false;
    // The unit is armed only at the end, when the ring is ready too; a start that fails before
    // that gives the mark back.
    ULONG status = StartStepInOneHold(Ext, Block, &ring, &busMaster);
    if (status != AI_STATUS_OK) return Finish(Block, status);
    if (ring) status = PrepareRing(Ext);
    // No error-state test here: the board was programmed with power, and a power-down since
    // has stopped the run, which Arm's running test finds, as after a stop sent then.
    ULONG armed = APIERR_NO_BOARD_OBJECT;
    DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
        armed = Arm(Call{Ext, board, Block}, status, ring, busMaster);
    });
    return Finish(Block, armed);
}

ULONG IoctlAiWaitEvent(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiWaitEventClassA(Ext, Block);
    (void)Block;
    bool complete = true;   // a device without a board object could never end the wait
    bool completeAo = false;
    if (Ext->boardClass == BOARD_CLASS_B) {
        DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
            const bool idle = BrdBIsAiConvBusy(board) != 1 && BrdBGetAiEndFlag(board) != 1;
            // Only a unit the start request configured is started, by the first wait after it: a
            // wait sent again while the unit samples, after a stop, after it ended or without a
            // start leaves the hardware alone. A start the board does not take leaves the request
            // waiting; the stop ends it.
            if (idle && Ext->aiArmPending && (BrdBGetAiStatus(board) & BRDB_AI_RUNNING)) {
                Ext->aiArmPending = 0;
                IoctlAiWaitEventSync(board, &completeAo);
                complete = false;
                return;
            }
            complete = BrdBGetAiEventCount(board) != 0 || BrdBGetAiEndFlag(board) == 1;
        });
    }
    if (completeAo) EvtCompleteAoIrp(Ext);
    if (complete) {
        EvtCompleteAiIrp(Ext);
        return 0;
    }
    return static_cast<ULONG>(STATUS_PENDING);
}

ULONG IoctlAiFetchEvent(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiFetchEventClassA(Ext, Block);
    ULONG events[BRDB_AI_EVENT_LIST] = {};
    ULONG status = APIERR_NO_BOARD_OBJECT;
    if (Ext->boardClass == BOARD_CLASS_B) {
        DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
            Block->eventListKind = 1;
            const USHORT channels = BrdBGetAiChannels(board);
            Block->channelCount = channels;
            Block->eventCount = BrdBGetAiEventCount(board);
            if (BrdBCopyAiEvents(board, BRDB_AI_EVENT_LIST, events) != 0) {
                status = kFetchFailed;
                return;
            }
            BrdBClearAiEvents(board);
            Block->eventMask = BrdBGetAiEventMask(board);
            Block->repeatCount = BrdBGetAiRepeatCount(board);
            Block->memoryType = BrdBGetAiMemoryType(board);
            Block->ended = BrdBGetAiEndFlag(board);
            BrdBSetAiEndFlag(board, 0);
            // A bus-master board in user-buffer mode reports its transfer position here once
            // the transfer requests are built; until then its count is 0.
            ULONG samples = 0;
            if (BrdBIsAiDriverBufferMode(board)) {
                samples = BrdBGetAiBufferedCount(board) / (channels != 0 ? channels : 1);
            } else if (BrdBGetAiTransferMode(board) != BRDB_TRANSFER_USER_BUFFER) {
                samples = BrdBGetAiMemorySamples(board);
            }
            Block->samplingCount = samples;
            status = AI_STATUS_OK;
        });
    }
    if (status == AI_STATUS_OK) std::memcpy(Block->data, events, sizeof Block->data);
    return Finish(Block, status);
}

ULONG IoctlAiStop(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) return IoctlAiStopClassA(Ext, Block);
    bool complete = false;
    const ULONG status = WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        PBOARD_B_CONTEXT board = call.board;
        if (!Supported(call, kIndexStop)) return AI_STATUS_NOT_SUPPORTED;
        if (Block->eventMask == 0) BrdBSetAiEventMask(board, 0);
        call.ext->aiArmPending = 0;
        // An idle unit: nothing to stop, and a waiting event request keeps waiting.
        if (!Running(call)) return AI_STATUS_OK;
        // The board-memory models 10, 21 and 30 end a run they sample by the end interrupt. A unit
        // started but not yet sampling (no wait has fired it, or its start edge has not come)
        // raises none, so the stop ends it here as on the other models; otherwise it would stay
        // busy for good. Which of the two it was is read after the stop command, from the end
        // bit it left: a run that a start edge began just before the command is ended by its
        // interrupt alone, never by both (the interrupt cannot be served inside this section).
        // An end bit the mask holds back (a device reset since the start masked it) raises no
        // interrupt: such a run is ended here as well.
        IoctlAiStopSync(board);
        const USHORT model = board->modelCodeCopy;
        const bool endInterrupt = (BrdBReadAiIntStatus(board) & BrdBGetAiIntMask(board) & kAiIntEnd) != 0;
        if ((model != 10 && model != 21 && model != 30) || !endInterrupt) {
            BrdBUpdateAiStatus(board, 1, BRDB_AI_RUNNING | BRDB_AI_WAIT_TRIGGER);
            if (BrdBIsAiEventEnabled(board, BRDB_AI_EVENT_END)) BrdBAddAiEvent(board, BRDB_AI_EVENT_END);
        }
        BrdBSetAiRepeatCountBase(board, BrdBGetAiRepeatCountBase(board) + BrdBGetAiRepeatCount(board) + 1);
        BrdBSetAiRepeatCount(board, 0);
        if (BrdBIsAiDriverBufferMode(board)) {
            BrdBSetAiEndFlag(board, 1);
            complete = true;
        }
        return AI_STATUS_OK;
    });
    if (complete) EvtCompleteAiIrp(Ext);
    return Finish(Block, status);
}
