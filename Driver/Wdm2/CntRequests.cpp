// Handlers of the counter and timer requests (see CntRequests.h).

#include "CntRequests.h"

#include "Cnt2.h"
#include "CounterRequestBlocks2.h"
#include "DeviceServices.h"
#include "Driver2.h"
#include "Tm2.h"

namespace {

using SHORT_RQ = COUNTER_SHORT_REQUEST2;
using LONG_RQ = COUNTER_LONG_REQUEST2;
using CHANNEL_RQ = COUNTER_CHANNEL_REQUEST2;
using LIST_RQ = COUNTER_LIST_REQUEST2;
using FILTER_RQ = COUNTER_FILTER_REQUEST2;

// The caller's list values, copied at PASSIVE_LEVEL in the caller's context before `lock`, so
// no routine under the lock touches caller memory. Only a count the driver's lists can hold is
// copied (a longer or empty one is refused by the routine with nothing read); null when the
// caller's memory cannot be read.
struct ListCopy {
    ULONG values[DEV2_COUNTER_LIST_LENGTH];
    const ULONG* Take(const LIST_RQ& block)
    {
        if (block.count < 1 || block.count > DEV2_COUNTER_LIST_LENGTH - 1) return values;
        try {
            const auto* caller = reinterpret_cast<const VOID*>(ULONG_PTR(block.values));
            ProbeForRead(caller, SIZE_T(block.count) * sizeof(ULONG), 1);
            RtlCopyMemory(values, caller, SIZE_T(block.count) * sizeof(ULONG));
        } catch (const KernelException&) {
            return nullptr;
        }
        return values;
    }
};

NTSTATUS List(PDEVICE_EXTENSION2 ext, PVOID buffer, bool preset)
{
    auto* block = static_cast<LIST_RQ*>(buffer);
    if (const ULONG error = Dev2RequestError(ext)) {
        block->status = error;
        return STATUS_SUCCESS;
    }
    ListCopy copy;
    struct Frame {
        LIST_RQ* block;
        const ULONG* values;
        bool preset;
    } frame{block, copy.Take(*block), preset};
    Dev2EnterBoardGate(ext);
    block->status = ULONG(Dev2CallBoard(
        ext,
        [](BOARD_STATE2* b, PVOID c) {
            auto* f = static_cast<Frame*>(c);
            const LIST_RQ& r = *f->block;
            return f->preset ? Cnt2SetPresetList(b, r.channel, r.count, f->values, r.repeat)
                             : Cnt2SetComparisonList(b, r.channel, r.count, f->values, r.repeat);
        },
        &frame));
    Dev2LeaveBoardGate(ext);
    return STATUS_SUCCESS;
}

// One short synchronised read while the board can be reached; false (nothing read) once it
// cannot, or the error state is set.
template <typename Read>
bool ReadBoard(PDEVICE_EXTENSION2 ext, Read read)
{
    struct Frame {
        Read* read;
        bool ran;
    } frame{&read, false};
    (void)Dev2CallBoard(
        ext,
        [](BOARD_STATE2* b, PVOID c) -> LONG {
            auto* f = static_cast<Frame*>(c);
            (*f->read)(b);
            f->ran = true;
            return 0;
        },
        &frame);
    return frame.ran;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Counter

NTSTATUS IoctlCntQueryChannels(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<CHANNEL_RQ>(Ext, Block, [](BOARD_STATE2* b, CHANNEL_RQ* r) { return Cnt2QueryChannels(b, &r->channel); });
}

NTSTATUS IoctlCntSetComparisonMode(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<SHORT_RQ>(Ext, Block, [](BOARD_STATE2* b, SHORT_RQ* r) { return Cnt2SetComparisonMode(b, r->channel, r->value); });
}

NTSTATUS IoctlCntGetComparisonMode(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<SHORT_RQ>(Ext, Block, [](BOARD_STATE2* b, SHORT_RQ* r) { return Cnt2GetComparisonMode(b, r->channel, &r->value); });
}

NTSTATUS IoctlCntSetPresetReg(PDEVICE_EXTENSION2 Ext, PVOID Block) { return List(Ext, Block, true); }
NTSTATUS IoctlCntSetComparisonReg(PDEVICE_EXTENSION2 Ext, PVOID Block) { return List(Ext, Block, false); }

NTSTATUS IoctlCntSetInputSignal(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<SHORT_RQ>(Ext, Block, [](BOARD_STATE2* b, SHORT_RQ* r) { return Cnt2SetInputSignal(b, r->channel, r->value); });
}

NTSTATUS IoctlCntGetInputSignal(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<SHORT_RQ>(Ext, Block, [](BOARD_STATE2* b, SHORT_RQ* r) { return Cnt2GetInputSignal(b, r->channel, &r->value); });
}

NTSTATUS IoctlCntSetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<LONG_RQ>(Ext, Block, [](BOARD_STATE2* b, LONG_RQ* r) { return Cnt2SetEventMask(b, r->channel, r->value); });
}

NTSTATUS IoctlCntGetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<LONG_RQ>(Ext, Block, [](BOARD_STATE2* b, LONG_RQ* r) { return Cnt2GetEventMask(b, r->channel, &r->value); });
}

NTSTATUS IoctlCntSetFilter(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<FILTER_RQ>(
        Ext, Block, [](BOARD_STATE2* b, FILTER_RQ* r) { return Cnt2SetFilter(b, r->channel, r->signal, r->filterValue); });
}

NTSTATUS IoctlCntGetFilter(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<FILTER_RQ>(
        Ext, Block, [](BOARD_STATE2* b, FILTER_RQ* r) { return Cnt2GetFilter(b, r->channel, r->signal, &r->filterValue); });
}

// The start: armed under `lock`, the ready bit then read in short synchronised reads with 1 µs
// between them (at most DEV2_READY_POLLS), the start pulse last. The gate keeps other requests'
// steps out meanwhile; the interrupt service and the DPC run.
NTSTATUS IoctlCntStart(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* block = static_cast<CHANNEL_RQ*>(Block);
    if (const ULONG error = Dev2RequestError(Ext)) {
        block->status = error;
        return STATUS_SUCCESS;
    }
    SHORT channel = block->channel;
    Dev2EnterBoardGate(Ext);
    LONG status = Dev2CallBoard(Ext, [](BOARD_STATE2* b, PVOID c) { return Cnt2StartArm(b, *static_cast<SHORT*>(c)); },
                                &channel);
    if (status == 0) {
        const auto ch = USHORT(channel);
        status = DEV2_BUSY_TIMEOUT;
        for (ULONG poll = 0; poll < DEV2_READY_POLLS; ++poll) {
            bool ready = false;
            if (!ReadBoard(Ext, [&](BOARD_STATE2* b) { ready = Cnt2IsReady(b, ch); })) {
                status = LONG(Dev2RequestError(Ext));
                break;
            }
            if (ready) {
                status = ReadBoard(Ext, [&](BOARD_STATE2* b) { Cnt2StartFire(b, ch); }) ? 0 : LONG(Dev2RequestError(Ext));
                break;
            }
            Dev2StallMicroseconds(1);
        }
    }
    Dev2LeaveBoardGate(Ext);
    block->status = ULONG(status);
    return STATUS_SUCCESS;
}

NTSTATUS IoctlCntStop(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<CHANNEL_RQ>(Ext, Block, [](BOARD_STATE2* b, CHANNEL_RQ* r) { return Cnt2StopChannel(b, r->channel); });
}

NTSTATUS IoctlCntPreset(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<LONG_RQ>(Ext, Block, [](BOARD_STATE2* b, LONG_RQ* r) { return Cnt2Preset(b, r->channel, r->value); });
}

NTSTATUS IoctlCntGetStatus(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<LONG_RQ>(Ext, Block, [](BOARD_STATE2* b, LONG_RQ* r) { return Cnt2GetStatus(b, r->channel, &r->value); });
}

NTSTATUS IoctlCntGetCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<LONG_RQ>(Ext, Block, [](BOARD_STATE2* b, LONG_RQ* r) { return Cnt2GetCount(b, r->channel, &r->value); });
}

NTSTATUS IoctlCntResetStatus(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<LONG_RQ>(Ext, Block, [](BOARD_STATE2* b, LONG_RQ* r) { return Cnt2ResetStatus(b, r->channel, r->value); });
}

// ---------------------------------------------------------------------------------------
// Timer

NTSTATUS IoctlTmSetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<LONG_RQ>(Ext, Block, [](BOARD_STATE2* b, LONG_RQ* r) { return Tm2SetEventMask(b, r->channel, r->value); });
}

NTSTATUS IoctlTmGetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<LONG_RQ>(Ext, Block, [](BOARD_STATE2* b, LONG_RQ* r) { return Tm2GetEventMask(b, r->channel, &r->value); });
}

NTSTATUS IoctlTmStartTimer(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<TIMER_START_REQUEST2>(
        Ext, Block, [](BOARD_STATE2* b, TIMER_START_REQUEST2* r) { return Tm2StartTimer(b, r->channel, r->interval); });
}

NTSTATUS IoctlTmStopTimer(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<CHANNEL_RQ>(Ext, Block, [](BOARD_STATE2* b, CHANNEL_RQ* r) { return Tm2StopTimer(b, r->channel); });
}

NTSTATUS IoctlTmStartCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<CHANNEL_RQ>(Ext, Block, [](BOARD_STATE2* b, CHANNEL_RQ* r) { return Tm2StartCount(b, r->channel); });
}

NTSTATUS IoctlTmStopCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<CHANNEL_RQ>(Ext, Block, [](BOARD_STATE2* b, CHANNEL_RQ* r) { return Tm2StopCount(b, r->channel); });
}

NTSTATUS IoctlTmLapCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<LONG_RQ>(Ext, Block, [](BOARD_STATE2* b, LONG_RQ* r) {
        LONG lap = 0;
        const LONG status = Tm2LapCount(b, r->channel, &lap);
        if (status == 0) r->value = ULONG(lap);
        return status;
    });
}

NTSTATUS IoctlTmResetCount(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<CHANNEL_RQ>(Ext, Block, [](BOARD_STATE2* b, CHANNEL_RQ* r) { return Tm2ResetCount(b, r->channel); });
}

ULONG g_Tm2WaitStuckReads = TM2_WAIT_STUCK_READS;

// The busy wait: begun in one synchronised call, then the count read in short synchronised
// calls 1 µs apart at PASSIVE_LEVEL, holding neither `lock` nor the interrupt, so the device
// interrupt and the DPC are served meanwhile; the gate keeps other requests of the device
// waiting until it ends. It gives up (-16, the board's time-out) TM2_WAIT_SLACK_US after the
// time asked for, once g_Tm2WaitStuckReads reads in a row found the count standing still, or
// once the caller's process has begun to exit (nobody is left to hear the answer, and the
// exit would wait for the thread); either way the channel is stopped and its start input
// routed back as at a normal end.
NTSTATUS IoctlTmWait(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* block = static_cast<LONG_RQ*>(Block);
    if (const ULONG error = Dev2RequestError(Ext)) {
        block->status = error;
        return STATUS_SUCCESS;
    }
    SHORT channel = block->channel;
    const ULONG microseconds = block->value;
    Dev2EnterBoardGate(Ext);
    LONG status = Dev2CallBoard(Ext, [](BOARD_STATE2* b, PVOID c) { return Tm2WaitBegin(b, *static_cast<SHORT*>(c)); },
                                &channel);
    if (status == 0) {
        const auto ch = USHORT(channel);
        const ULONGLONG deadline = KeQueryInterruptTime() + (ULONGLONG(microseconds) + TM2_WAIT_SLACK_US) * 10;
        ULONG last = 0, unchanged = 0;
        for (;;) {
            ULONG count = 0;
            if (!ReadBoard(Ext, [&](BOARD_STATE2* b) { count = Tm2WaitRead(b, ch); })) {
                status = LONG(Dev2RequestError(Ext));
                break;
            }
            if (count >= microseconds) break;
            // A caller whose process is exiting waits for nothing: its thread is let go at once.
            if (PsIsThreadTerminating(PsGetCurrentThread())) {
                status = DEV2_BUSY_TIMEOUT;
                break;
            }
            unchanged = count == last ? unchanged + 1 : 0;
            last = count;
            if (unchanged >= g_Tm2WaitStuckReads || KeQueryInterruptTime() > deadline) {
                status = DEV2_BUSY_TIMEOUT;
                break;
            }
            Dev2StallMicroseconds(1);
        }
        (void)ReadBoard(Ext, [&](BOARD_STATE2* b) { Tm2WaitEnd(b, ch); });
    }
    Dev2LeaveBoardGate(Ext);
    block->status = ULONG(status);
    return STATUS_SUCCESS;
}

NTSTATUS IoctlTmFunc709(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    auto* block = static_cast<LONG_RQ*>(Block);
    block->status = Dev2RequestError(Ext);
    return STATUS_SUCCESS;
}
