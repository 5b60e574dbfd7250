// Acquisition on class-A boards and the demo device: the two-phase start (the start request
// configures and marks the unit running; the event wait arms the hardware, or the demo timer),
// the event fetch, the stop, and the polling thread of the board-memory models.
//
// Board steps run in one hold of `lock`, synchronised with the device interrupt; the driver
// ring is allocated in that hold before the synchronisation, the thread is created and the
// demo timer armed after it, and event requests are completed once the synchronised section
// has ended.
#include "AiClassACommon.h"

#include "EventRequests.h"
#include "IsrClassA.h"

using namespace ai_a;

namespace {

constexpr USHORT kIndexStart = 143, kIndexStop = 144;

constexpr ULONG kWaitTrigger = 0x2;
constexpr ULONG kRunningBits = 0x3;
constexpr ULONG kDataCount = 0x10;
constexpr ULONG kOverflow = 0x10000;
constexpr ULONG kError = 0x20000;
constexpr ULONG kErrors = 0xA0000;
constexpr ULONG kStartClear = 0xE0000;
constexpr ULONG kEventEnd = 0x20;
constexpr ULONG kEventDataCount = 0x80;
constexpr ULONG kEventError = 0x20000;

constexpr ULONG kFifoRunMask = 0xC08A;        // FIFO data, errors and the external inputs
constexpr ULONG kMemoryRunMask = 0x199;       // end, overflow, repeat end, error, start trigger
constexpr ULONG kMemoryModeStart = 9;
constexpr ULONG kAckAll = 0xFFFF;
constexpr ULONG kDemoMinPeriodUs = 10000;
constexpr ULONG kFetchFailed = 0xFFFFFFFF;
constexpr LONGLONG kPollCycle = -10000;       // 1 ms, relative, in 100 ns units

bool IsDemo(PDEVICE_EXTENSION ext) { return ext->modelCode == MODEL_DEMO; }
bool ExternalStart(USHORT trigger) { return trigger == 1 || trigger == 2; }

ULONG Finish(AI_REQUEST* block, ULONG status)
{
    block->status = status;
    return 0;
}

VOID ClearLevelDetectors(PBOARD_A_CONTEXT board, bool start, bool stop)
{
    if (start) {
        BrdASetAiStartDetectA(board, 0);
        BrdASetAiStartDetectB(board, 0);
    }
    if (stop) {
        BrdASetAiStopDetectA(board, 0);
        BrdASetAiStopDetectB(board, 0);
    }
}

// The checks of a start, in their order: 0 to go on.
ULONG StartRefused(const Call& call)
{
    PBOARD_A_CONTEXT board = call.board;
    if (const ULONG devError = DevStartRefusal(call.ext); devError != DEVERR_NONE) return devError;
    if (!Supported(call, kIndexStart)) return APIERR_NOT_SUPPORTED;
    if (Running(call)) return APIERR_BUSY;
    if (BrdAGetAiBoardMemory(board) == 1) {
        if (BrdAGetAiStatus(board) & kError) {
            if (BrdAIsAiHardwareBusy(board) == 1) return 21460;
            BrdAUpdateAiStatus(board, 1, kErrors);
        }
        if (BrdAGetAiStartTrigger(board) == 0 && BrdAGetAiRepeatTimes(board) != 1) return 21463;
    }
    if (BrdAGetAiMemoryType(board) == 0 && (BrdAGetAiStatus(board) & kOverflow)) return 21469;
    return APIERR_SUCCESS;
}

// The start's board steps, synchronised with the interrupt: Context the StartSteps.
struct StartSteps {
    PDEVICE_EXTENSION ext;
    AI_REQUEST* block;
    ULONG status;
    bool polled;
};

BOOLEAN StartSync(PVOID context)
{
    const auto ext = static_cast<PDEVICE_EXTENSION>(context);
    auto* steps = static_cast<StartSteps*>(ext->syncArg[0]);
    const Call call{ext, ext->boardA, steps->block};
    PBOARD_A_CONTEXT board = call.board;
    // Another caller may have started the unit since the checks.
    if (ULONG refused = StartRefused(call)) {
        steps->status = refused;
        return TRUE;
    }
    ext->aiEventCountdown = 0;
    if (BrdAGetAiBoardMemory(board) == 1) {
        BrdAAckInterrupts(board, kAckAll);
        BrdASetModeRegister(board, kMemoryModeStart);
    } else {
        // The ring could not be allocated.
        if (BrdAIsAiBufferAllocated(board) == 0) {
            steps->status = 21461;
            return TRUE;
        }
        ClearLevelDetectors(board, false, true);
        BrdASetInterruptMask(board, kFifoRunMask);
    }
    BrdASetAiRepeatCount(board, 0);
    BrdAUpdateAiStatus(board, 1, kStartClear);
    BrdAWriteControl4(board);
    BrdAWriteControl8(board);
    BrdASetAiArmed(board, 1);
    if (ext->interruptConnected) BrdAWriteAiConfig(board);
    BrdAUpdateAiStatus(board, 0, kRunningBits);
    // The ended mark of the previous run is not this run's: a wait would complete at once.
    BrdASetAiEndFlag(board, 0);
    steps->polled = BrdAGetAiBoardMemory(board) == 1;
    steps->status = APIERR_SUCCESS;
    return TRUE;
}

// The driver ring of a FIFO board is allocated holding `lock` but outside the interrupt's
// synchronisation, and the board steps run in the same hold: a device reset, which frees the
// ring holding `lock`, cannot come between the two and leave the start without its ring.
ULONG StartBoard(PDEVICE_EXTENSION ext, AI_REQUEST* block, bool* polled)
{
    if (const ULONG devError = DevInitError(ext); devError != DEVERR_NONE) return devError;
    StartSteps steps{ext, block, APIERR_NO_BOARD_OBJECT, false};
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    if (PBOARD_A_CONTEXT board = ext->boardA) {
        if (BrdAGetAiBoardMemory(board) != 1 && BrdAIsAiBufferAllocated(board) == 0)
            BrdAAllocAiBuffer(board, BRDA_RING_SAMPLES);   // a failure: the steps refuse
        for (ULONG i = 0; i < DEV_SYNC_ARGS; ++i) ext->syncArg[i] = nullptr;
        ext->syncArg[0] = &steps;
        DevSynchronize(ext, StartSync);
    }
    KeReleaseSpinLock(&ext->lock, irql);
    *polled = steps.polled;
    return steps.status;
}

// The wait's board steps for the first request after a start (status 0x2 set).
VOID ArmFirst(PDEVICE_EXTENSION ext, PBOARD_A_CONTEXT board, ULONG* demoPeriodUs)
{
    const USHORT start = BrdAGetAiStartTrigger(board);
    if (BrdAGetAiBoardMemory(board) == 1) {
        BrdASetInterruptMask(board, kMemoryRunMask);
        if (start == 0) BrdAUpdateAiStatus(board, 1, kWaitTrigger);
        if (BrdAGetAiRepeatCount(board) == 0) BrdAWriteAiScanLength(board);
        return;
    }
    if (IsDemo(ext)) {
        ClearLevelDetectors(board, true, true);
        const ULONG clock = BrdAGetAiSamplingClockUs(board);
        *demoPeriodUs = clock > kDemoMinPeriodUs ? clock : kDemoMinPeriodUs;
        if (start == 0) BrdAUpdateAiStatus(board, 1, kWaitTrigger);
        return;
    }
    ClearLevelDetectors(board, false, true);
    if (ExternalStart(start)) {
        BrdAResetAiFifo(board);
        BrdASetInterruptMask(board, kFifoRunMask);
        BrdASetAiArmed(board, 1);
        BrdAWriteAiConfig(board);
        BrdAWriteControl4(board);
        BrdAWriteControl8(board);
        BrdAIssueStartCommand(board);
        BrdAWriteAiScanLength(board);
    } else if (start == 0 || start == 3) {
        // A software start is a level start whose condition has already been met.
        if (start == 0) BrdAUpdateAiStatus(board, 1, kWaitTrigger);
        ClearLevelDetectors(board, true, false);
        BrdAResetAiFifo(board);
        BrdASetInterruptMask(board, kFifoRunMask);
        BrdASetAiArmed(board, 1);
        BrdAWriteAiConfig(board);
        if (ExternalStart(BrdAGetAiStopTrigger(board))) {
            BrdAWriteControl4(board);
            BrdAWriteControl8(board);
            BrdAIssueStartCommand(board);
        }
        BrdAWriteAiScanLength(board);
    }
}

// ---------------------------------------------------------------------------------------
// The polling thread's synchronised steps.

struct PollCycle {
    PBOARD_A_CONTEXT board;
    ULONG channels;
    ULONG perEvent;
    ULONG count;
    bool raised;
    bool running;
};

BOOLEAN DevAiPollThreadSync(PVOID Context)
{
    const auto ext = static_cast<PDEVICE_EXTENSION>(Context);
    auto* cycle = static_cast<PollCycle*>(ext->threadSyncArg);
    cycle->count = BrdAGetAiBoardSampleCount(cycle->board);
    // A board that left the bus during the reads answered those after its departure with all
    // ones, and the count they make is none (it can pass for an event's worth): the removal
    // marks the hardware gone, and the cycle reads nothing then.
    if (!DevHardwarePresent(ext)) cycle->count = 0xFFFFFFFF;
    return TRUE;
}

// The data-count step: once one event's worth is held and the bit is clear.
BOOLEAN DevAiPollThreadSync2(PVOID Context)
{
    const auto ext = static_cast<PDEVICE_EXTENSION>(Context);
    auto* cycle = static_cast<PollCycle*>(ext->threadSyncArg);
    PBOARD_A_CONTEXT board = cycle->board;
    const ULONGLONG due = ULONGLONG(cycle->channels) * cycle->perEvent;
    if (cycle->count != 0xFFFFFFFF && cycle->count >= due && (BrdAGetAiStatus(board) & kDataCount) == 0 && cycle->perEvent != 0) {
        BrdAUpdateAiStatus(board, 0, kDataCount);
        if (BrdAGetAiEvent(board) & kEventDataCount) {
            BrdAAddAiPendingEvents(board, kEventDataCount);
            InterlockedOr(reinterpret_cast<LONG volatile*>(&ext->pendingEvents), LONG(EVT_PENDING_AI));
            ext->aiEventCountdown = SHORT(ext->aiEventCountdown - 1);
            cycle->raised = true;
        }
    }
    cycle->running = (BrdAGetAiStatus(board) & kRunning) != 0;
    return TRUE;
}

// Under `lock`, in the hold that found the unit stopped, the object gone or the wake set: the
// thread's end is told in the same hold that decided it, so that a start that comes after it
// finds no thread and makes one, and one that came before it is served by this thread's next
// cycle. After this hold the thread only releases `lock` and ends.
VOID EndPollThread(PDEVICE_EXTENSION ext)
{
    ext->aiThreadRunning = 0;
    ext->aiThreadEndAsked = 0;
    KeSetEvent(&ext->aiThreadDone, IO_NO_INCREMENT, FALSE);
    KeSetEvent(&ext->aiThreadLeft, IO_NO_INCREMENT, FALSE);
}

}  // namespace

// ---------------------------------------------------------------------------------------
ULONG IoctlAiStartClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    ULONG status = WithBoard(Ext, Block, [&](const Call& call) { return StartRefused(call); });
    if (status != APIERR_SUCCESS) return Finish(Block, status);
    bool polled = false;
    status = StartBoard(Ext, Block, &polled);
    if (status != APIERR_SUCCESS || !polled) return Finish(Block, status);
    // The thread's mark and its end event change together, in one hold of `lock`, as the thread
    // changes them when it ends: a close, reset or removal that finds the mark waits for the
    // thread the mark stands for, never for one whose end a stale event reports. A thread of
    // the previous run that has not ended yet finds the unit running and serves this run.
    bool startThread = false;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    if (Ext->aiThreadRunning == 0) {
        Ext->aiThreadRunning = 1;
        KeResetEvent(&Ext->aiThreadDone);
        KeResetEvent(&Ext->aiThreadWake);
        startThread = true;
    } else if (Ext->aiThreadEndAsked == 1) {
        // The last close of another process asked the thread to end, and this process opened
        // since: the thread polls this run instead, and the close no longer waits for it.
        Ext->aiThreadEndAsked = 0;
        KeSetEvent(&Ext->aiThreadLeft, IO_NO_INCREMENT, FALSE);
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    if (!startThread) return Finish(Block, status);
    HANDLE thread = nullptr;
    if (!NT_SUCCESS(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, DevAiPollThread, Ext))) {
        // No thread: nobody may wait for one. The unit stays marked running; the stop ends it.
        irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
        Ext->aiThreadRunning = 0;
        KeSetEvent(&Ext->aiThreadDone, IO_NO_INCREMENT, FALSE);
        KeReleaseSpinLock(&Ext->lock, irql);
        return Finish(Block, 21464);
    }
    ZwClose(thread);
    return Finish(Block, status);
}

ULONG IoctlAiWaitEventClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    (void)Block;
    bool complete = true;   // a device without a board object could never end the wait
    ULONG demoPeriodUs = 0;
    DevWithBoardA(Ext, [&](PBOARD_A_CONTEXT board) {
        complete = false;
        if (BrdAGetAiEndFlag(board) == 1) {
            complete = true;
            return;
        }
        // An idle unit has nothing to arm: the wait stays pending until a stop or the last close.
        if ((BrdAGetAiStatus(board) & kRunning) == 0) return;
        Ext->aiEventCountdown = SHORT(Ext->aiEventCountdown + 1);
        if (Ext->aiEventCountdown < 1) {
            // More events were raised than requests came: the caller has lost events.
            BrdASetInterruptMask(board, 0);
            BrdAUpdateAiStatus(board, 1, kRunningBits);
            BrdAUpdateAiStatus(board, 0, kErrors);
            BrdAAddAiPendingEvents(board, kEventError);
            BrdASetAiEndFlag(board, 1);
            BrdAStopAi(board);
            BrdAStopPacer(board);
            complete = true;
            return;
        }
        if ((BrdAGetAiStatus(board) & kWaitTrigger) == 0) {
            // Between events: a FIFO board with an external start is armed for the next edge.
            if (BrdAGetAiBoardMemory(board) != 1 && !IsDemo(Ext) && ExternalStart(BrdAGetAiStartTrigger(board))) {
                // The FIFO reset would drop what the board sampled since its last interrupt:
                // those samples go to the ring first. If they end the repetition, the next
                // wait arms the board and the DPC completes this one.
                IsrAiClassADrainFifo(Ext);
                if ((BrdAGetAiStatus(board) & kRunningBits) != kRunning) return;
                BrdAResetAiFifo(board);
                BrdASetAiArmed(board, 1);
                BrdAWriteAiConfig(board);
                BrdAWriteAiScanLength(board);
            }
            return;
        }
        ArmFirst(Ext, board, &demoPeriodUs);
    });
    if (demoPeriodUs != 0) {
        LARGE_INTEGER due;
        due.QuadPart = -LONGLONG(demoPeriodUs) * 10;
        KeSetTimerEx(&Ext->aiTimer, due, LONG(demoPeriodUs / 1000), &Ext->aiTimerDpc);
    }
    if (complete) {
        EvtCompleteAiIrp(Ext);
        return 0;
    }
    return static_cast<ULONG>(STATUS_PENDING);
}

ULONG IoctlAiFetchEventClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    ULONG status = APIERR_NO_BOARD_OBJECT;
    DevWithBoardA(Ext, [&](PBOARD_A_CONTEXT board) {
        Block->eventListKind = 0;
        Block->eventCount = 0;
        const ULONG bits = BrdAGetAiPendingEvents(board);
        Block->eventBits = bits;
        BrdAClearAiPendingEvents(board, bits);
        Block->eventMask = BrdAGetAiEvent(board);
        Block->ended = BrdAGetAiEndFlag(board);
        BrdASetAiEndFlag(board, 0);
        const ULONG channels = BrdAGetAiChannels(board) != 0 ? BrdAGetAiChannels(board) : 1;
        if (BrdAGetAiBoardMemory(board) == 1) {
            const ULONG held = BrdAGetAiBoardSampleCount(board);
            Block->samplingCount = held == 0xFFFFFFFF ? 0 : held / channels;
        } else {
            Block->samplingCount = BrdAGetAiBufferedCount(board) / channels;
        }
        Block->repeatCount = BrdAGetAiRepeatCount(board);
        Block->memoryType = BrdAGetAiMemoryType(board);
        status = APIERR_SUCCESS;
    });
    (void)kFetchFailed;   // the synchronised routine cannot fail here
    return Finish(Block, status);
}

ULONG IoctlAiStopClassA(PDEVICE_EXTENSION Ext, AI_REQUEST* Block)
{
    // The demo timer stops before the unit changes, so that no expiry acts on a stopped run.
    if (IsDemo(Ext) && Ext->kernelObjectsReady) KeCancelTimer(&Ext->aiTimer);
    bool complete = false;
    const ULONG status = WithBoard(Ext, Block, [&](const Call& call) -> ULONG {
        PBOARD_A_CONTEXT board = call.board;
        if (!Supported(call, kIndexStop)) return APIERR_NOT_SUPPORTED;
        if (Block->eventMask == 0) BrdASetAiEvent(board, 0);
        complete = true;
        if (BrdAGetAiBoardMemory(board) == 1) {
            // Still waiting for a level start the board has not seen: the board is left to it.
            if (BrdAGetStatusFlag7(board) == 0 && BrdAGetAiStartTrigger(board) == 3 && (BrdAGetAiStatus(board) & kWaitTrigger)) {
                BrdASetAiEndFlag(board, 1);
                return 21482;
            }
            BrdAStopAi(board);
        } else {
            BrdASetAiEndFlag(board, 1);
            if (!IsDemo(Ext)) {
                // The run's sources go too: samples the board took after the last interrupt
                // stay in the FIFO, and with its data source enabled the line would stay up
                // with each interrupt claimed and none drained (the ISR drains only a running
                // unit). The output unit's sources stay as they are.
                BrdASetInterruptMask(board, BrdAGetInterruptMask(board) & ~kFifoRunMask);
                BrdAStopAi(board);
                BrdAStopPacer(board);
            }
        }
        if (Running(call)) {
            BrdAUpdateAiStatus(board, 1, kRunningBits);
            BrdAAddAiPendingEvents(board, kEventEnd);
            BrdASetAiEventBaseCount(board, BrdAGetAiBufferWriteIndex(board));
            BrdASetAiRepeatCountBase(board, BrdAGetAiRepeatCountBase(board) + BrdAGetAiRepeatCount(board) + 1);
            BrdASetAiRepeatCount(board, 0);
        }
        return APIERR_SUCCESS;
    });
    if (complete) EvtCompleteAiIrp(Ext);
    return Finish(Block, status);
}

// ---------------------------------------------------------------------------------------
VOID DevAiPollThread(PVOID Context)
{
    const auto ext = static_cast<PDEVICE_EXTENSION>(Context);
    PollCycle cycle{};
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    cycle.channels = ext->boardA != nullptr ? BrdAGetAiChannels(ext->boardA) : 0;
    bool running = cycle.channels != 0;
    if (!running) EndPollThread(ext);
    KeReleaseSpinLock(&ext->lock, irql);

    while (running) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = kPollCycle;
        // Times out every cycle; a close, reset or removal that asks the thread to end sets it,
        // so that the cycle comes at once.
        KeWaitForSingleObject(&ext->aiThreadWake, Executive, KernelMode, FALSE, &timeout);

        // The board object is looked at only under `lock`: the last close takes it away there.
        irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
        cycle.board = ext->boardA;
        cycle.raised = false;
        if (cycle.board == nullptr || ext->aiThreadEndAsked != 0) {
            running = false;
        } else {
            cycle.perEvent = BrdAGetAiEventSamplingTimes(cycle.board);
            KIRQL threadIrql = 0;
            KeAcquireSpinLock(&ext->threadLock, &threadIrql);
            ext->threadSyncArg = &cycle;
            if (DevSynchronize(ext, DevAiPollThreadSync)) DevSynchronize(ext, DevAiPollThreadSync2);
            else cycle.running = true;   // a failed read skips the cycle
            ext->threadSyncArg = nullptr;
            KeReleaseSpinLock(&ext->threadLock, threadIrql);
            running = cycle.running;
        }
        if (cycle.raised) KeInsertQueueDpc(&ext->dpc, nullptr, ext);
        if (!running) EndPollThread(ext);
        KeReleaseSpinLock(&ext->lock, irql);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

VOID AiClassAEndPolling(PDEVICE_EXTENSION Ext, PBOARD_A_CONTEXT Board)
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    const bool thread = Ext->aiThreadRunning == 1;
    PBOARD_A_CONTEXT board = Board != nullptr ? Board : Ext->boardA;   // the device's own, read under `lock`
    if (thread && board != nullptr) {
        Ext->syncArg[0] = board;
        DevSynchronize(Ext, [](PVOID context) -> BOOLEAN {
            const auto ext = static_cast<PDEVICE_EXTENSION>(context);
            auto unit = static_cast<PBOARD_A_CONTEXT>(ext->syncArg[0]);
            if (DevHardwarePresent(ext)) BrdAStopAi(unit);
            BrdAUpdateAiStatus(unit, 1, kRunningBits);
            return TRUE;
        });
    }
    if (thread) {
        Ext->aiThreadEndAsked = 2;
        KeSetEvent(&Ext->aiThreadWake, IO_NO_INCREMENT, FALSE);
    }
    KeReleaseSpinLock(&Ext->lock, irql);
    // The thread ends within its current cycle: it finds the wake set or the object gone.
    if (thread) KeWaitForSingleObject(&Ext->aiThreadDone, Executive, KernelMode, FALSE, nullptr);
}
