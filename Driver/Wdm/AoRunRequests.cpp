// Analog-output start, stop and event requests of vanq.sys on class-B boards. The start request
// configures the unit and marks it started; the event request that follows arms the hardware
// (the start command, and the software start pulse for start trigger 0) and stays pending until
// the interrupt path records events; the fetch request returns and clears them; the stop
// request ends the output.
//
// Each step that touches the board runs in one hold of `lock` synchronised with the device
// interrupt, the pre-fill of the FIFO from the driver ring included, so that no append, refill
// or other request's FIFO write interleaves with it. Event requests are completed after the
// synchronised step, and the bus-master routines, which take their own locks, run outside it.
#include "AoRequests.h"

#include "AoRequestSteps.h"
#include "BusMaster.h"
#include "EventRequests.h"

#include <cstring>

namespace {

using namespace ao_request;

constexpr USHORT kIndexStart = 327, kIndexStop = 328;

constexpr USHORT kMemoryTypeFifo = 0;   // any other memory type is the ring
constexpr USHORT kBmAo = 2;
constexpr ULONG kBmModeAo = 4;

// Event-controller destinations and sources of the AO run.
constexpr USHORT kDestAoStart = 32;
constexpr USHORT kDestAoStop = 34;
constexpr USHORT kDestAoMemoryStop = 165;
constexpr USHORT kSourceSoftStart = 384;
constexpr USHORT kSourceRepeatEnd = 80;
constexpr USHORT kSourceStopPin = 148;
constexpr USHORT kSourceMemoryEmpty = 352;
constexpr USHORT kSourceTriggerPin0 = 136;   // 137, 138: the other trigger pins

// Status words of the start.
constexpr ULONG kStatusStartClear = 0xE0000;
constexpr ULONG kAoIntClockError = 0x1000000;
constexpr ULONG kAoIntRepeatEnd = 0x2;
constexpr ULONG kAoIntEnd = 0x80000000;
constexpr ULONG kSigAoStart = 0x80000;
constexpr ULONG kSigAoStop = 0x100000;
constexpr ULONG kSigEcuStart = 0x100;
constexpr ULONG kSigEcuStop = 0x200;
constexpr ULONG kMemRingStart = 0x8010000;             // FIFO room and memory empty
constexpr ULONG kMemAckAll = 0xFFFF0000;
constexpr ULONG kSysRingRun = 0x10001;
constexpr ULONG kSysBoardRun = 0x800001;
constexpr ULONG kSysStopPin = 0x1000000;
constexpr USHORT kRingEventSlot = 1;
constexpr USHORT kRingEventMode = 2;

// Polls of the bus-master channel before a scan has reached it, 1 us apart.
constexpr ULONG kBmScanPolls = 1000;
constexpr ULONG kBmScanTimedOut = 23325;

constexpr ULONG kNoRing = 23320, kNoData = 23321, kNoBmBuffer = 23326;

bool PinTrigger(USHORT trigger) { return trigger == 1 || trigger == 2; }
bool Running(PBOARD_B_CONTEXT board) { return (BrdBGetAoStatus(board) & BRDB_AO_RUNNING) != 0; }
ULONG Channels(PBOARD_B_CONTEXT board)
{
    const USHORT channels = BrdBGetAoChannels(board);
    return channels != 0 ? channels : 1;
}
bool UserBufferBusMaster(PBOARD_B_CONTEXT board)
{
    return BrdBIsAoTransferModeSupported(board, BRDB_TRANSFER_USER_BUFFER) == 1 &&
           BrdBGetAoTransferMode(board) == BRDB_TRANSFER_USER_BUFFER;
}

// ---------------------------------------------------------------------------------------
// Start on the driver-ring models.

struct RingWords {
    ULONG ao = kAoIntClockError;
    ULONG signal = 0;
    ULONG memory = kMemRingStart;
    ULONG system = kSysRingRun;
};

RingWords DriverRingWords(PBOARD_B_CONTEXT board)
{
    const USHORT start = BrdBGetAoStartTrigger(board);
    const USHORT stop = BrdBGetAoStopTrigger(board);
    RingWords w;
    if (stop == 0 && BrdBGetAoMemoryType(board) != kMemoryTypeFifo) w.ao |= kAoIntRepeatEnd;
    if (stop >= 20 && stop <= 29) w.ao = kAoIntEnd | kAoIntClockError;
    if (PinTrigger(start)) w.signal = kSigAoStart;
    if (start == 10) w.signal = kSigEcuStart;
    if (PinTrigger(stop)) w.signal |= kSigAoStop;
    if (stop == 10) w.signal |= kSigEcuStop;
    if (PinTrigger(stop)) w.system |= kSysStopPin;
    return w;
}

VOID IoctlAoStartSync3(PBOARD_B_CONTEXT board, const RingWords& w)
{
    const bool ring = BrdBGetAoMemoryType(board) != kMemoryTypeFifo;
    if (ring) {
        BrdBResetAoMemory(board);
        BrdBSetAoBufferReadIndex(board, 0);
        BrdBSetAoBufferWriteIndex(board, 0);
    }
    BrdBAckAoIntStatus(board, w.ao);
    BrdBSetAoIntMask(board, w.ao);
    BrdBAckSigIntStatus(board, w.signal);
    BrdBSetSigIntMask(board, BrdBGetSigIntMask(board) | w.signal);
    BrdBAckMemIntStatus(board, w.memory);
    BrdBSetMemIntMask(board, BrdBGetMemIntMask(board) | w.memory);
    BrdBSetAoSysControl(board, w.system);
    BrdBSetAoMemoryEventMode(board, kRingEventSlot, kRingEventMode);
    BrdBSetAoMemoryEventCount(board, kRingEventSlot, Channels(board) - 1);
    if (ring && PinTrigger(BrdBGetAoStopTrigger(board))) {
        BrdBSetEcuSource(board, kDestAoStop, kSourceStopPin);
    } else if (ring && BrdBGetAoStartTrigger(board) != 0) {
        BrdBSetEcuSource(board, kDestAoStop, kSourceRepeatEnd);
    }
}

// The FIFO filled before the unit is armed: whole scans that fit the board's free memory, at
// most the staging array; a ring-type run with a software stop takes no more than the run's
// samples, every other run no more than the ring holds.
VOID PreFill(PBOARD_B_CONTEXT board)
{
    BrdBResetAoOutputCount(board);
    const bool ringRun = BrdBGetAoMemoryType(board) != kMemoryTypeFifo && BrdBGetAoStopTrigger(board) == 0;
    ULONG limit = BRDB_AO_STAGING_SAMPLES;
    if (ringRun && BrdBGetAoRepeatTimes(board) != 0) {
        const ULONG64 run = ULONG64(Channels(board)) * BrdBGetAoSamplingTimes(board) * BrdBGetAoRepeatTimes(board);
        if (run < limit) limit = ULONG(run);
    }
    BrdBFillAoFifo(board, limit, ringRun ? BRDB_AO_FILL_STOP::None : BRDB_AO_FILL_STOP::WhenEmpty);
}

ULONG StartDriverRing(PBOARD_B_CONTEXT board)
{
    if (!BrdBIsAoBufferAllocated(board)) return kNoRing;
    if (BrdBGetAoBufferedCount(board) == 0 && BrdBGetAoMemorySamples(board) == 0 && BrdBGetAoBufferWriteLap(board) == 0)
        return kNoData;
    IoctlAoStartSync3(board, DriverRingWords(board));
    PreFill(board);
    return APIERR_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Start on the board-memory models.

USHORT PinWord(USHORT source)
{
    switch (source) {
    case kSourceTriggerPin0: return 0x100;
    case kSourceTriggerPin0 + 1: return 0x200;
    case kSourceTriggerPin0 + 2: return 0x400;
    default: return 0;
    }
}

struct BoardWords {
    ULONG start = 0;
    ULONG stop = 0;
    ULONG systemExtra = 0;
    ULONG ao = 0;         // A
    USHORT stopSource = 0;  // S
    ULONG memory = 0;     // M
    ULONG repeat = 1;     // R
};

BoardWords BoardMemoryWords(PBOARD_B_CONTEXT board)
{
    const USHORT start = BrdBGetAoStartTrigger(board);
    const USHORT stop = BrdBGetAoStopTrigger(board);
    const bool deviceBuffer = BrdBGetAoTransferMode(board) != BRDB_TRANSFER_USER_BUFFER;
    const bool ring = BrdBGetAoMemoryType(board) != kMemoryTypeFifo;
    const bool retrigger = BrdBGetAoRetriggerEachRepeat(board) == 1;
    BoardWords w;
    if (PinTrigger(start)) w.start = kSigAoStart;
    if (start == 10) w.start = PinWord(BrdBGetEcuSource(board, kDestAoStart));
    if (PinTrigger(stop)) w.stop = kSigAoStop;
    if (stop == 10) w.stop = PinWord(BrdBGetEcuSource(board, kDestAoStop));
    if (PinTrigger(stop) && !ring) w.systemExtra = kSysStopPin;
    if (!ring) {
        w.ao = deviceBuffer ? 0 : kAoIntRepeatEnd;
        w.stopSource = deviceBuffer ? kSourceMemoryEmpty : kSourceRepeatEnd;
        w.memory = deviceBuffer ? 0x50000 : 0;
        w.repeat = 1;
        return w;
    }
    w.memory = deviceBuffer ? 0x10000000 : 0;
    w.repeat = BrdBGetAoRepeatTimes(board);
    if (start == 0) {
        w.ao = deviceBuffer ? kAoIntRepeatEnd : 0;
    } else if (retrigger && stop == 0) {
        w.ao = kAoIntRepeatEnd;
        w.stopSource = kSourceRepeatEnd;
    } else if (retrigger && PinTrigger(stop)) {
        w.stopSource = kSourceStopPin;
    }
    return w;
}

VOID IoctlAoStartSync(PBOARD_B_CONTEXT board, const BoardWords& w)
{
    if (BrdBGetAoStopTrigger(board) != 10) BrdBSetEcuSource(board, kDestAoStop, w.stopSource);
    BrdBAckAoIntStatus(board, w.ao | kAoIntEnd);
    BrdBSetAoIntMask(board, w.ao | kAoIntEnd);
    BrdBAckSigIntStatus(board, w.stop | w.start);
    BrdBSetSigIntMask(board, BrdBGetSigIntMask(board) | w.stop | w.start);
    BrdBSetAoSysControl(board, w.systemExtra | kSysBoardRun);
    BrdBSetAoRepeatTimes(board, w.repeat);
}

VOID IoctlAoStartSync2(PBOARD_B_CONTEXT board, const BoardWords& w)
{
    if (BrdBGetAoTransferMode(board) == BRDB_TRANSFER_USER_BUFFER) return;
    BrdBSetEcuSource(board, kDestAoMemoryStop, w.stopSource);
    USHORT slot = 0;
    if (BrdBGetAoMemoryType(board) != kMemoryTypeFifo) {
        BrdBSetAoMemoryReadPointer(board, 0);
        slot = 1;
    }
    BrdBSetAoMemoryEventMode(board, slot, 1);
    BrdBSetAoMemoryEventCount(board, slot, BrdBGetAoEventSamplingTimes(board) * Channels(board));
    BrdBAckMemIntStatus(board, kMemAckAll);
    BrdBSetMemIntMask(board, BrdBGetMemIntMask(board) | w.memory);
}

ULONG StartBoardMemory(PBOARD_B_CONTEXT board)
{
    if (BrdBGetAoTransferMode(board) != BRDB_TRANSFER_USER_BUFFER && IoctlAoSamplingDataSync(board) == 0) return kNoData;
    const BoardWords w = BoardMemoryWords(board);
    IoctlAoStartSync(board, w);
    IoctlAoStartSync2(board, w);
    return APIERR_SUCCESS;
}

VOID MarkStarted(PBOARD_B_CONTEXT board)
{
    BrdBUpdateAoStatus(board, 1, kStatusStartClear);
    const bool eventController = BrdBGetAoStartTrigger(board) == 10;
    BrdBUpdateAoStatus(board, 0, eventController ? BRDB_AO_RUNNING : BRDB_AO_RUNNING | BRDB_AO_WAIT_TRIGGER);
}

// The start's first step, synchronised with the interrupt under `lock` (and `bmLock` on a board
// with the bus-master engine): the running test, then, in user-buffer mode, the transfer's test
// before anything is written, then the unit programmed.
struct OutputStartStep {
    PDEVICE_EXTENSION ext;
    ULONG status;
    bool busMaster;
    bool userBuffer;
    ULONG channels;
    bool transferReady;
};

BOOLEAN IoctlAoStartStepSync(PVOID context)
{
    const auto ext = static_cast<PDEVICE_EXTENSION>(context);
    auto& step = *static_cast<OutputStartStep*>(ext->syncArg[0]);
    PBOARD_B_CONTEXT board = ext->boardB;
    step.status = [&]() -> ULONG {
        if (!BrdBIsFuncSupported(board, kIndexStart)) return APIERR_NOT_SUPPORTED;
        if (Running(board) || ext->aoStarting) return APIERR_BUSY;
        step.busMaster = BrdBIsAoTransferModeSupported(board, BRDB_TRANSFER_USER_BUFFER) == 1;
        step.userBuffer = step.busMaster && BrdBGetAoTransferMode(board) == BRDB_TRANSFER_USER_BUFFER;
        if (step.userBuffer && !step.transferReady) return kNoBmBuffer;
        const ULONG refused = BrdBIsAoDriverBufferMode(board) ? StartDriverRing(board) : StartBoardMemory(board);
        if (refused != APIERR_SUCCESS) return refused;
        step.channels = Channels(board);
        // In user-buffer mode the unit is marked running only once a scan reached its channel:
        // the start is marked under way in this hold, so that of two starts at once one finds
        // the unit taken (the other would start the running channel again over its position).
        if (step.userBuffer) {
            ext->aoStarting = 1;
            return APIERR_SUCCESS;
        }
        MarkStarted(board);
        ext->aoArmPending = 1;
        return APIERR_SUCCESS;
    }();
    return TRUE;
}

// Holding `lock` (and `bmLock` when the bus master asks): TRUE when the channel is to start now.
BOOLEAN ProgramOutputStart(PVOID context, bool transferReady)
{
    auto& step = *static_cast<OutputStartStep*>(context);
    step.transferReady = transferReady;
    for (ULONG i = 0; i < DEV_SYNC_ARGS; ++i) step.ext->syncArg[i] = nullptr;
    step.ext->syncArg[0] = &step;
    DevSynchronize(step.ext, IoctlAoStartStepSync);
    return step.status == APIERR_SUCCESS && step.userBuffer ? TRUE : FALSE;
}

// The first step in one hold of `lock`, the channel's start in the same hold of `bmLock`: a
// transfer cancelled, ended or set up anew by another request falls before the step (the start
// refused, nothing written) or after it (the channel runs).
ULONG OutputStartInOneHold(PDEVICE_EXTENSION ext, OutputStartStep* step)
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    if (ext->boardB != nullptr) {
        if (!ext->bmInitialized) ProgramOutputStart(step, false);
        else BmStartWith(&ext->bm, kBmAo, ext->aoBmActive == 1, ProgramOutputStart, step);
        if (step->status == APIERR_SUCCESS && step->busMaster) ext->aoBmActive = 1;
    }
    KeReleaseSpinLock(&ext->lock, irql);
    return step->status;
}

// The started channel held until one scan has reached it (bounded). Called holding no lock.
ULONG AwaitFirstScan(PDEVICE_EXTENSION ext, ULONG channels)
{
    for (ULONG poll = 0;; ++poll) {
        ULONG held = 0;
        if (BmReadChannelRegister(&ext->bm, kBmAo, &held) == 0 && held >= channels) return APIERR_SUCCESS;
        if (poll + 1 >= kBmScanPolls) return kBmScanTimedOut;
        KeStallExecutionProcessor(1);
    }
}

// ---------------------------------------------------------------------------------------
// Event wait and stop.

// Arms the started unit. Start trigger 0: destination 32 follows the software pulse for the one
// pulse, which starts the output at once.
VOID IoctlAoWaitEventSync(PBOARD_B_CONTEXT board)
{
    const bool software = BrdBGetAoStartTrigger(board) == 0;
    if (software) BrdBSetEcuSource(board, kDestAoStart, kSourceSoftStart);
    BrdBIssueAoStart(board);
    if (!software) return;
    BrdBUpdateAoStatus(board, 1, BRDB_AO_WAIT_TRIGGER);
    BrdBSoftwareStart(board);
    BrdBSetEcuSource(board, kDestAoStart, 0);
    BrdBUpdateAoStatus(board, 1, BRDB_AO_WAIT_TRIGGER);
}

// The stop command, then the wait for the unit to go idle; a unit that never reports idle is
// treated as stopped all the same, without the software stop pulse.
VOID IoctlAoStopSync(PBOARD_B_CONTEXT board)
{
    BrdBIssueAoStop(board);
    for (ULONG poll = 0; poll < BRDB_AO_BUSY_LIMIT; ++poll) {
        if (BrdBIsAoBusy(board) != 1) {
            BrdBSoftwareStop(board);
            return;
        }
    }
}

// Models whose end interrupt, not the stop request, ends a run that was outputting.
bool EndInterruptEndsRun(USHORT model) { return model == 10 || model == 21 || model == 30; }

}  // namespace

ULONG IoctlAoStart(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) {
        Block->status = devError;
        return 0;
    }
    if (Ext->boardClass != BOARD_CLASS_B) {
        Block->status = APIERR_NO_BOARD_OBJECT;
        return 0;
    }
    OutputStartStep step{Ext, APIERR_NO_BOARD_OBJECT, false, false, 1, false};
    Block->status = OutputStartInOneHold(Ext, &step);
    if (Block->status != APIERR_SUCCESS || !step.userBuffer) return 0;
    const ULONG status = AwaitFirstScan(Ext, step.channels);
    DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
        Ext->aoStarting = 0;
        if (status != APIERR_SUCCESS) return;
        MarkStarted(board);
        Ext->aoArmPending = 1;
    });
    Block->status = status;
    return 0;
}

ULONG IoctlAoWaitEvent(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    (void)Block;
    bool complete = true;   // a device without a board object could never end the wait
    if (Ext->boardClass == BOARD_CLASS_B) {
        DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
            const bool idle = BrdBIsAoBusy(board) != 1 && BrdBGetAoEndFlag(board) != 1;
            // Only a unit the start request configured is armed, by the first wait after it: a
            // wait sent while the unit outputs, after a stop (whose end interrupt may not have
            // been served yet), after it ended or without a start leaves the hardware alone.
            if (idle && Ext->aoArmPending && Running(board)) {
                Ext->aoArmPending = 0;
                IoctlAoWaitEventSync(board);
                complete = false;
                return;
            }
            complete = BrdBGetAoEventCount(board) != 0;
        });
    }
    if (complete) {
        EvtCompleteAoIrp(Ext);
        return 0;
    }
    return static_cast<ULONG>(STATUS_PENDING);
}

ULONG IoctlAoFetchEvent(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    ULONG events[BRDB_AO_EVENT_LIST] = {};
    static_assert(sizeof events == sizeof Block->data, "the block carries the whole event list");
    bool transferCount = false;
    ULONG status = APIERR_NO_BOARD_OBJECT;
    if (Ext->boardClass == BOARD_CLASS_B) {
        DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
            Block->eventListKind = 1;
            Block->eventCount = BrdBGetAoEventCount(board);
            BrdBCopyAoEvents(board, BRDB_AO_EVENT_LIST, events);
            BrdBClearAoEvents(board);
            Block->eventMask = BrdBGetAoEvent(board);
            Block->repeatCount = BrdBGetAoRepeatCount(board);
            Block->memoryType = BrdBGetAoMemoryType(board);
            Block->ended = BrdBGetAoEndFlag(board);
            BrdBSetAoEndFlag(board, 0);
            if (BrdBIsAoDriverBufferMode(board)) {
                Block->samplingCount = BrdBGetAoBufferedCount(board) / Channels(board);
            } else if (BrdBGetAoTransferMode(board) != BRDB_TRANSFER_USER_BUFFER) {
                Block->samplingCount = IoctlAoGetSamplingCountSync(board);
            } else {
                transferCount = BrdBIsAoTransferModeSupported(board, BRDB_TRANSFER_USER_BUFFER) == 1;
            }
            status = APIERR_SUCCESS;
        });
    }
    if (status == APIERR_SUCCESS) std::memcpy(Block->data, events, sizeof Block->data);
    if (transferCount) {
        // The bus master's position, as the transfer-count request reports it.
        AO_REQUEST count = *Block;
        IoctlAoGetTransferCount(Ext, &count);
        if (count.status == APIERR_SUCCESS) Block->samplingCount = count.transferCount;
    }
    Block->status = status;
    return 0;
}

ULONG IoctlAoStop(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    bool stopped = false;
    bool driverRing = false;
    bool busMaster = false;
    AoRequest(Ext, Block, kIndexStop, false, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        if (Block->eventMask == 0) BrdBSetAoEvent(board, 0);
        Ext->aoArmPending = 0;
        // An idle unit: nothing to stop, and a waiting event request keeps waiting.
        if (!Running(board)) return APIERR_SUCCESS;
        const bool outputting = BrdBIsAoBusy(board) == 1;
        IoctlAoStopSync(board);
        busMaster = UserBufferBusMaster(board);
        // A unit that never began its output raises no end interrupt, on any model.
        if (!EndInterruptEndsRun(Ext->modelCode) || !outputting) {
            BrdBUpdateAoStatus(board, 1, BRDB_AO_RUNNING | BRDB_AO_WAIT_TRIGGER);
            if (BrdBIsAoEventEnabled(board, BRDB_AO_EVENT_END)) BrdBAddAoEvent(board, BRDB_AO_EVENT_END);
        }
        BrdBSetAoRepeatCountBase(board, BrdBGetAoRepeatCountBase(board) + BrdBGetAoRepeatCount(board) + 1);
        BrdBSetAoRepeatCount(board, 0);
        driverRing = BrdBIsAoDriverBufferMode(board) != 0;
        if (driverRing) BrdBSetAoEndFlag(board, 1);
        stopped = true;
        return APIERR_SUCCESS;
    });
    if (!stopped) return 0;
    if (busMaster) {
        // Under `lock`: a restart of the device disconnects the interrupt the channel's stop
        // synchronises with once it has that lock.
        const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
        BmStopChannels(&Ext->bm, kBmAo);
        BmSetTransferMode(&Ext->bm, kBmModeAo, 0);
        KeReleaseSpinLock(&Ext->lock, irql);
    }
    if (driverRing) EvtCompleteAoIrp(Ext);
    return 0;
}
