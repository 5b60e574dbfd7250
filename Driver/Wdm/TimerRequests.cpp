// Timer requests: the periodic timer, the millisecond stopwatch, the busy wait and the status of
// a class-B counter channel used as a timer, with the timer's event wait and fetch. Checks and
// board use happen in one hold of `lock` (DevWithBoardB); the wait handler already runs in the
// dispatch's hold of it.
#include "TimerRequests.h"

#include "ApiStatus.h"
#include "BoardB/BrdB.h"
#include "DeviceRequests.h"

#include <cstring>

namespace {

constexpr ULONG kRunning = 0x1;
constexpr ULONG kChannelIntBits[BRDB_TM_CHANNELS] = {0x40010100, 0x80020200};
constexpr ULONG kStopInterrupt[BRDB_TM_CHANNELS] = {0x40000000, 0x80000000};
constexpr USHORT kDestStart = 128;
constexpr USHORT kSourceSoftStart = 384;
constexpr ULONG kShortestInterval = 2;   // microseconds of the periodic timer

// Channel users a request tests: R counter running, T periodic timer, C stopwatch, W wait.
enum : UCHAR { R = 1, T = 2, C = 4, W = 8 };

UCHAR Users(PBOARD_B_CONTEXT board, USHORT channel)
{
    UCHAR users = 0;
    if (BrdBGetCntStatus(board, channel) & kRunning) users |= R;
    if (BrdBIsTmTimerActive(board, channel)) users |= T;
    if (BrdBIsTmCountActive(board, channel)) users |= C;
    if (BrdBIsTmWaitActive(board, channel)) users |= W;
    return users;
}

// The common steps of a timer request: error state, board class, capability, channel, the
// users of its row; then Work(board), which gives the status.
template <typename Work>
VOID TimerRequest(PDEVICE_EXTENSION ext, TM_REQUEST* block, USHORT operation, ULONG badChannel, UCHAR busyWhen, Work&& work)
{
    if (const ULONG devError = DevInitError(ext); devError != DEVERR_NONE) {
        block->status = devError;
        return;
    }
    if (ext->boardClass != BOARD_CLASS_B) {
        block->status = APIERR_NOT_SUPPORTED;
        return;
    }
    ULONG status = APIERR_NO_BOARD_OBJECT;
    DevWithBoardB(ext, [&](PBOARD_B_CONTEXT board) {
        if (!BrdBIsFuncSupported(board, operation)) {
            status = APIERR_NOT_SUPPORTED;
        } else if (block->channel >= BrdBGetTmChannels(board) || block->channel >= BRDB_TM_CHANNELS) {
            status = badChannel;
        } else if (Users(board, block->channel) & busyWhen) {
            status = APIERR_BUSY;
        } else {
            status = work(board);
        }
    });
    block->status = status;
}

}  // namespace

ULONG IoctlTmEvent(PDEVICE_EXTENSION Ext, TM_REQUEST* Block)
{
    const bool get = Block->setGet != 0;
    TimerRequest(Ext, Block, get ? 701 : 700, get ? 26010 : 26000, R | T | C | W, [&](PBOARD_B_CONTEXT board) -> ULONG {
        if (get) {
            Block->eventMask = BrdBGetTmEvent(board, Block->channel);
        } else {
            BrdBSetTmEvent(board, Block->channel, Block->eventMask);
        }
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlTmSetCallbackProc(PDEVICE_EXTENSION Ext, TM_REQUEST* Block)
{
    TimerRequest(Ext, Block, 702, 26020, R | T | C | W, [&](PBOARD_B_CONTEXT board) -> ULONG {
        BrdBSetTmEvent(board, Block->channel, Block->eventMask);
        return APIERR_SUCCESS;
    });
    return 0;
}

// A timer running on the channel is programmed again; it counts from the first wait request.
// Intervals of 0 and 1 us are refused as a set-up the channel cannot run: both give a
// comparison value that matches at every count of the 1 us clock, an interrupt each
// microsecond for as long as the timer runs; the channel is left as it was.
ULONG IoctlTmStartTimer(PDEVICE_EXTENSION Ext, TM_REQUEST* Block)
{
    TimerRequest(Ext, Block, 703, 26040, R | C | W, [&](PBOARD_B_CONTEXT board) -> ULONG {
        if (Block->timerValue < kShortestInterval) return 26041;
        BrdBSetTmTimerActive(board, Block->channel, 1);
        BrdBUpdateTmStatus(board, Block->channel, 0, kRunning);
        BrdBStartTmTimer(board, Block->channel, Block->timerValue);
        Ext->tmArmPending[Block->channel] = 1;
        return APIERR_SUCCESS;
    });
    return 0;
}

// The timer use ends with the channel's stop interrupt, which clears T. A timer stopped before
// its first wait has no stop interrupt armed: T is cleared here, or the channel would stay
// taken for good.
ULONG IoctlTmStopTimer(PDEVICE_EXTENSION Ext, TM_REQUEST* Block)
{
    TimerRequest(Ext, Block, 704, 26060, R | C | W, [&](PBOARD_B_CONTEXT board) -> ULONG {
        const USHORT channel = Block->channel;
        if (Block->eventMask == 0) BrdBSetTmEvent(board, channel, 0);
        Ext->tmArmPending[channel] = 0;
        BrdBUpdateTmStatus(board, channel, 1, kRunning);
        BrdBStopCounter(board, channel);
        BrdBSoftwareStop(board);
        if ((BrdBGetCntIntMask(board) & kStopInterrupt[channel]) == 0) BrdBSetTmTimerActive(board, channel, 0);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlTmStartCount(PDEVICE_EXTENSION Ext, TM_REQUEST* Block)
{
    TimerRequest(Ext, Block, 705, 26080, R | T | W, [&](PBOARD_B_CONTEXT board) -> ULONG {
        BrdBSetTmCountActive(board, Block->channel, 1);
        BrdBUpdateTmStatus(board, Block->channel, 0, kRunning);
        BrdBStartTmCount(board, Block->channel);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlTmStopCount(PDEVICE_EXTENSION Ext, TM_REQUEST* Block)
{
    TimerRequest(Ext, Block, 706, 26100, R | T | W, [&](PBOARD_B_CONTEXT board) -> ULONG {
        BrdBUpdateTmStatus(board, Block->channel, 1, kRunning);
        BrdBStopCounter(board, Block->channel);
        BrdBSetTmCountActive(board, Block->channel, 0);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlTmLapCount(PDEVICE_EXTENSION Ext, TM_REQUEST* Block)
{
    TimerRequest(Ext, Block, 707, 26120, R | T | W, [&](PBOARD_B_CONTEXT board) -> ULONG {
        Block->lapCount = BrdBReadTmCount(board, Block->channel);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlTmResetCount(PDEVICE_EXTENSION Ext, TM_REQUEST* Block)
{
    TimerRequest(Ext, Block, 708, 26140, R | T | W, [&](PBOARD_B_CONTEXT board) -> ULONG {
        BrdBResetTmCount(board, Block->channel);
        return APIERR_SUCCESS;
    });
    return 0;
}

// The busy wait: the channel is marked and set counting in one hold of `lock`, then each read
// of its count is a short synchronised section of its own, and the waiting between them runs at
// PASSIVE_LEVEL holding nothing, so that the device interrupt and other requests are served
// meanwhile (the channel stays marked, so no other use takes it). It ends at the board's bound
// when the channel never counts (26161 then), and when the object went away meanwhile.
ULONG IoctlTmWait(PDEVICE_EXTENSION Ext, TM_REQUEST* Block)
{
    const USHORT channel = Block->channel;
    BRDB_TM_WAIT_STATE saved{};
    bool begun = false;
    TimerRequest(Ext, Block, 709, 26160, R | T | C, [&](PBOARD_B_CONTEXT board) -> ULONG {
        BrdBUpdateTmStatus(board, channel, 0, kRunning);
        BrdBSetTmWaitActive(board, channel, 1);
        begun = BrdBTmWaitBegin(board, channel, Block->waitTime, &saved) != FALSE;
        return APIERR_SUCCESS;
    });
    if (Block->status != APIERR_SUCCESS) return 0;
    USHORT result = begun ? 0 : 2;
    while (result == 0) {
        if (!DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) { result = BrdBTmWaitPoll(board, channel, &saved); })) {
            result = 2;
            break;
        }
        if (result == 0) KeStallExecutionProcessor(1);
    }
    DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
        if (begun) BrdBTmWaitEnd(board, channel, &saved);
        BrdBSetTmWaitActive(board, channel, 0);
        BrdBUpdateTmStatus(board, channel, 1, kRunning);
    });
    Block->status = result == 1 ? APIERR_SUCCESS : 26161;
    return 0;
}

ULONG IoctlTmFunc710(PDEVICE_EXTENSION Ext, TM_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) Block->timerStatus = 0;
    TimerRequest(Ext, Block, 710, 26180, 0, [&](PBOARD_B_CONTEXT board) -> ULONG {
        const UCHAR users = Users(board, Block->channel);
        Block->timerStatus = BrdBGetTmStatus(board, Block->channel);
        Block->timerActive = (users & T) && !(users & (C | W)) ? 1 : 0;
        return APIERR_SUCCESS;
    });
    return 0;
}

// Runs holding `lock` (the dispatch's). 0 completes the request at once: events are waiting,
// or the channel or the object is not there; otherwise it stays pending, and the first wait
// after a start starts the channel.
ULONG IoctlTmWaitEvent(PDEVICE_EXTENSION Ext, TM_REQUEST* Block)
{
    PBOARD_B_CONTEXT board = Ext->boardClass == BOARD_CLASS_B ? Ext->boardB : nullptr;
    const USHORT channel = Block->channel;
    if (board == nullptr || channel >= BrdBGetTmChannels(board) || channel >= BRDB_TM_CHANNELS) {
        Block->status = board == nullptr ? APIERR_NO_BOARD_OBJECT : 26000;
        return 0;
    }
    Block->status = APIERR_SUCCESS;
    // Only the first wait after a timer start starts the channel: one nobody started, or one a
    // stop has ended, is left alone and the wait takes its events.
    if (BrdBIsCounterRunning(board, channel) || BrdBGetTmEndFlag(board, channel) || !Ext->tmArmPending[channel] ||
        !BrdBIsTmTimerActive(board, channel)) {
        return BrdBGetTmEventCount(board, channel) != 0 ? 0 : static_cast<ULONG>(STATUS_PENDING);
    }
    Ext->tmArmPending[channel] = 0;
    for (ULONG i = 0; i < DEV_SYNC_ARGS; ++i) Ext->syncArg[i] = nullptr;
    Ext->syncArg[0] = board;
    Ext->syncArg[1] = const_cast<USHORT*>(&channel);
    DevSynchronize(Ext, [](PVOID context) -> BOOLEAN {
        const auto ext = static_cast<PDEVICE_EXTENSION>(context);
        const auto b = static_cast<PBOARD_B_CONTEXT>(ext->syncArg[0]);
        const USHORT n = *static_cast<const USHORT*>(ext->syncArg[1]);
        const USHORT start = USHORT(kDestStart + n);
        BrdBSetEcuSource(b, start, kSourceSoftStart);
        BrdBAckCntIntStatus(b, kChannelIntBits[n]);
        BrdBSetCntIntMask(b, BrdBGetCntIntMask(b) | kChannelIntBits[n]);
        BrdBStartCounter(b, n);
        BrdBSoftwareStart(b);
        BrdBSetEcuSource(b, start, 0);
        return TRUE;
    });
    return static_cast<ULONG>(STATUS_PENDING);
}

ULONG IoctlTmFetchEvent(PDEVICE_EXTENSION Ext, TM_REQUEST* Block)
{
    if (Ext->boardClass != BOARD_CLASS_B) {
        Block->status = APIERR_SUCCESS;   // no timer on the board: nothing to fetch
        return 0;
    }
    const USHORT channel = Block->channel;
    ULONG status = APIERR_NO_BOARD_OBJECT;
    DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
        if (channel >= BrdBGetTmChannels(board) || channel >= BRDB_TM_CHANNELS) {
            status = 26000;   // a channel the board does not have: nothing is read
            return;
        }
        const ULONG count = BrdBGetTmEventCount(board, channel);
        ULONG codes[BRDB_TM_EVENT_LIST] = {};
        BrdBCopyTmEvents(board, channel, count, codes);
        std::memcpy(Block->data, codes, count * sizeof(ULONG));
        BrdBClearTmEvents(board, channel);
        Block->eventCount = count;
        Block->eventMask = BrdBGetTmEvent(board, channel);
        Block->ended = BrdBGetTmEndFlag(board, channel);
        BrdBSetTmEndFlag(board, channel, 0);
        status = APIERR_SUCCESS;
    });
    Block->status = status;
    return 0;
}
