// Counter requests: the settings of a class-B counter channel, its start, stop, preset, count
// and status, the channel count, and the counter's event wait and fetch. Every check and every
// use of the board object happens in one hold of `lock` (DevWithBoardB), so the last close
// cannot free the object under a request; caller lists are read before, without the lock.
#include "CounterRequests.h"

#include "ApiStatus.h"
#include "BoardB/BrdB.h"
#include "DeviceRequests.h"
#include "EventRequests.h"
#include "UserBuffer.h"

#include <cstring>

namespace {

constexpr ULONG kRunning = 0x1;
constexpr ULONG kCarry = 0x20000;
constexpr ULONG kMaxListValues = 255;          // one less than the board's list
constexpr ULONG kSignalLinesAll = 0x3C00000;   // the four counter pins
constexpr ULONG kChannelIntBits[BRDB_CNT_CHANNELS] = {0x40010100, 0x80020200};
constexpr ULONG kCountInputPin[BRDB_CNT_CHANNELS] = {0x400000, 0x800000};
constexpr USHORT kCountInputSource[BRDB_CNT_CHANNELS] = {150, 152};
constexpr USHORT kIndexStart = 611;             // capability of the counter start
constexpr USHORT kDestStart = 128;
constexpr USHORT kDestCountInput = 134;
constexpr USHORT kSourceSoftStart = 384;
constexpr USHORT kCounterEdgeGroup = 3;
constexpr USHORT kFilterKindCounter = 2;
constexpr USHORT kFilterSelectorCounter = 3;
constexpr USHORT kAllFilterSignals = 0xFFFF;

// Which users of a channel make a request busy: set A refuses while the counter runs or a
// timer function holds the channel, set B only for the timer functions.
enum class Busy { None, SetA, SetB };

bool ChannelBusy(PBOARD_B_CONTEXT board, USHORT channel, Busy busy)
{
    if (busy == Busy::None) return false;
    const bool timer = BrdBIsTmTimerActive(board, channel) || BrdBIsTmCountActive(board, channel) ||
                       BrdBIsTmWaitActive(board, channel);
    return timer || (busy == Busy::SetA && (BrdBGetCntStatus(board, channel) & kRunning) != 0);
}

// The common steps of a counter request: error state, board class, capability, channel, busy
// set; then Work(board), which gives the status. A class-A board lists no counter operation.
// A refusal of the request's own arguments that comes before the channel test, or 0.
template <typename Work>
VOID CounterRequest(PDEVICE_EXTENSION ext, CNT_REQUEST* block, USHORT operation, ULONG badChannel, Busy busy, Work&& work,
                    ULONG beforeChannel = 0)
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
        } else if (beforeChannel != 0) {
            status = beforeChannel;
        } else if (block->channel >= BrdBGetCntChannels(board)) {
            status = badChannel;
        } else if (ChannelBusy(board, block->channel, busy)) {
            status = APIERR_BUSY;
        } else {
            status = work(board);
        }
    });
    block->status = status;
}

// A register list from the caller's memory: the channel and count are checked first, then the
// values read without the lock, then the busy test and the store in one hold of it.
VOID SetList(PDEVICE_EXTENSION ext, CNT_REQUEST* block, USHORT operation, ULONG base, ULONG count, CALLER_ADDRESS data,
             VOID (*store)(PBOARD_B_CONTEXT, USHORT, ULONG, const ULONG*, USHORT))
{
    CounterRequest(ext, block, operation, base, Busy::None, [&](PBOARD_B_CONTEXT) -> ULONG {
        return count > kMaxListValues ? base + 1 : APIERR_SUCCESS;
    });
    if (block->status != APIERR_SUCCESS) return;
    ULONG values[kMaxListValues];
    if (!DevReadUserBuffer(values, data, count, sizeof(ULONG))) {
        block->status = DEVSTATUS_BAD_CALLER_BUFFER;   // nothing is stored
        return;
    }
    CounterRequest(ext, block, operation, base, Busy::SetA, [&](PBOARD_B_CONTEXT board) -> ULONG {
        store(board, block->channel, count, values, block->regFlag);
        return APIERR_SUCCESS;
    });
}

}  // namespace

ULONG IoctlCntComparisonMode(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    const bool get = Block->setGet != 0;
    CounterRequest(Ext, Block, get ? 601 : 600, get ? 25010 : 25000, Busy::SetA, [&](PBOARD_B_CONTEXT board) -> ULONG {
        const USHORT channel = Block->channel;
        if ((Block->comparisonMode & 1) && !BrdBIsCntComparisonModeAllowed(board, channel, 1)) return 25002;
        if ((Block->comparisonMode & 2) && !BrdBIsCntComparisonModeAllowed(board, channel, 2)) return 25003;
        if (get) {
            Block->comparisonMode = BrdBGetCntComparisonMode(board, channel);
        } else {
            BrdBSetCntComparisonMode(board, channel, Block->comparisonMode);
        }
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlCntSetPresetReg(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    SetList(Ext, Block, 602, 25020, Block->presetRegCount, Block->presetRegData, BrdBSetCntPresetReg);
    return 0;
}

ULONG IoctlCntSetComparisonReg(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    SetList(Ext, Block, 603, 25040, Block->comparisonRegCount, Block->comparisonRegData, BrdBSetCntComparisonReg);
    return 0;
}

ULONG IoctlCntInputSignal(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    const bool get = Block->setGet != 0;
    CounterRequest(Ext, Block, get ? 605 : 604, get ? 25070 : 25060, Busy::None, [&](PBOARD_B_CONTEXT board) -> ULONG {
        const USHORT channel = Block->channel;
        // Both halves take the busy test of set A, as the comparison-mode and event rows do on
        // theirs; the set refuses a signal it does not accept before that test.
        if (!get && !BrdBIsCntInputSignalValid(board, channel, Block->inputSignal)) return 25061;
        if (ChannelBusy(board, channel, Busy::SetA)) return APIERR_BUSY;
        if (get) {
            Block->inputSignal = BrdBGetCntInputSignal(board, channel);
            return APIERR_SUCCESS;
        }
        // The external pin: enabled and routed to the count input. Signal 10 hands the count
        // input to the event controller: it is stored, and its route is whatever the
        // event-controller request sets for destination 134 + channel.
        if (channel >= BRDB_CNT_CHANNELS) return APIERR_SUCCESS;
        BrdBSetCntInputSignal(board, channel, Block->inputSignal);
        if (Block->inputSignal == 0) {
            BrdBSetSignalEnable(board, BrdBGetSignalEnable(board) | kCountInputPin[channel]);
            BrdBSetEcuSource(board, USHORT(kDestCountInput + channel), kCountInputSource[channel]);
        }
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlCntEvent(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    const bool get = Block->setGet != 0;
    CounterRequest(Ext, Block, get ? 607 : 606, get ? 25090 : 25080, Busy::SetA, [&](PBOARD_B_CONTEXT board) -> ULONG {
        if (get) {
            Block->eventMask = BrdBGetCntEvent(board, Block->channel);
        } else {
            BrdBSetCntEvent(board, Block->channel, Block->eventMask);
        }
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlCntSetCallbackProc(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    CounterRequest(Ext, Block, 608, 25100, Busy::SetA, [&](PBOARD_B_CONTEXT board) -> ULONG {
        BrdBSetCntEvent(board, Block->channel, Block->eventMask);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlCntFilter(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    const bool get = Block->setGet != 0;
    const ULONG badSignal = Block->filterSignal != kAllFilterSignals ? (get ? 25130 : 25123) : 0;
    CounterRequest(Ext, Block, get ? 610 : 609, get ? 25131 : 25120, Busy::None, [&](PBOARD_B_CONTEXT board) -> ULONG {
        Block->filterSignal = kFilterSelectorCounter;
        if (get) {
            Block->filterValue = BrdBGetFilter(board, kFilterKindCounter, 0);
            return APIERR_SUCCESS;
        }
        if (!BrdBIsFilterValueValid(board, Block->filterValue)) return 25121;
        BrdBSetFilter(board, kFilterKindCounter, 0, Block->filterValue);
        return APIERR_SUCCESS;
    }, badSignal);
    return 0;
}

ULONG IoctlCntStart(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    CounterRequest(Ext, Block, kIndexStart, 25140, Busy::SetA, [&](PBOARD_B_CONTEXT board) -> ULONG {
        const USHORT channel = Block->channel;
        const ULONG mask = BrdBGetCntIntMask(board) | kChannelIntBits[channel];
        BrdBSetSignalEnable(board, BrdBGetSignalEnable(board) | kSignalLinesAll);
        BrdBEnableCounter(board, channel, 1);
        BrdBSetSignalEdge(board, kCounterEdgeGroup, channel, 1);
        BrdBAckCntIntStatus(board, mask);
        BrdBSetCntIntMask(board, mask);
        BrdBUpdateCntStatus(board, channel, 0, kRunning);
        BrdBUpdateCntStatus(board, channel, 1, kCarry);
        if (channel < DEV_COUNTER_CHANNELS) Ext->cntArmPending[channel] = 1;
        return APIERR_SUCCESS;   // counting starts with the first wait request
    });
    return 0;
}

ULONG IoctlCntStop(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    CounterRequest(Ext, Block, 612, 25160, Busy::SetB, [&](PBOARD_B_CONTEXT board) -> ULONG {
        const USHORT channel = Block->channel;
        if (Block->eventMask == 0) BrdBSetCntEvent(board, channel, 0);
        if (channel < DEV_COUNTER_CHANNELS) Ext->cntArmPending[channel] = 0;
        if ((BrdBGetCntStatus(board, channel) & kRunning) == 0) return APIERR_SUCCESS;   // nothing to stop
        BrdBStopCounter(board, channel);
        BrdBSoftwareStop(board);
        BrdBUpdateCntStatus(board, channel, 1, kRunning);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlCntPreset(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    CounterRequest(Ext, Block, 613, 25180, Busy::SetB, [&](PBOARD_B_CONTEXT board) -> ULONG {
        BrdBLoadCounter(board, Block->channel, Block->presetValue);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlCntGetStatus(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    CounterRequest(Ext, Block, 614, 25200, Busy::SetB, [&](PBOARD_B_CONTEXT board) -> ULONG {
        Block->statusWord = BrdBGetCntStatus(board, Block->channel);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlCntGetCount(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    CounterRequest(Ext, Block, 615, 25220, Busy::SetB, [&](PBOARD_B_CONTEXT board) -> ULONG {
        Block->countValue = BrdBReadCntCount(board, Block->channel);
        return APIERR_SUCCESS;
    });
    return 0;
}

// Runs synchronised with the interrupt, so a bit the ISR sets meanwhile is never lost.
ULONG IoctlCntResetStatus(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    CounterRequest(Ext, Block, 616, 25240, Busy::SetB, [&](PBOARD_B_CONTEXT board) -> ULONG {
        BrdBUpdateCntStatus(board, Block->channel, 1, Block->statusWord);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlCntQueryChannels(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    if (const ULONG devError = DevInitError(Ext); devError != DEVERR_NONE) {
        Block->status = devError;
        return 0;
    }
    Block->channelCount = 0;
    Block->status = APIERR_SUCCESS;
    if (Ext->boardClass == BOARD_CLASS_B &&
        !DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) { Block->channelCount = BrdBGetCntChannels(board); })) {
        Block->status = APIERR_NO_BOARD_OBJECT;
    }
    return 0;
}

// Called with the request already pending in the channel's slot. A channel the board does not
// have, or a device without a class-B object, completes it at once (nothing will ever come).
// So does any channel of a board whose capability list lacks the counter operations: model 38
// lists two channels, but its counters are the counter module's, and no counter unit of the
// board object can start or raise an event for them.
ULONG IoctlCntWaitEvent(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    const USHORT channel = Block->channel;
    enum class Next { Complete, Pend } next = Next::Complete;
    const bool present = Ext->boardClass == BOARD_CLASS_B && DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
        if (channel >= BrdBGetCntChannels(board) || channel >= BRDB_CNT_CHANNELS) return;
        if (!BrdBIsFuncSupported(board, kIndexStart)) return;
        // Only the first wait after a start loads the lists and starts counting: a channel
        // nobody started, or one a stop has ended, is left alone and the wait takes its events.
        if (BrdBIsCounterRunning(board, channel) || BrdBGetCntEndFlag(board, channel) || !Ext->cntArmPending[channel] ||
            (BrdBGetCntStatus(board, channel) & kRunning) == 0) {
            next = BrdBGetCntEventCount(board, channel) != 0 ? Next::Complete : Next::Pend;
            return;
        }
        Ext->cntArmPending[channel] = 0;
        BrdBResetCntComparisonIndex(board, channel);
        BrdBResetCntPresetIndex(board, channel);
        const ULONG mode = BrdBGetCntComparisonMode(board, channel);
        if (mode & 1) {
            const ULONG value = BrdBGetCntPresetReg(board, channel, 0);
            const bool single = BrdBGetCntPresetCount(board, channel) == 1;
            if (!single || BrdBGetCntPresetFlag(board, channel) == 1) {
                if (!single) BrdBNextCntPresetIndex(board, channel);
                BrdBWriteCntPresetReg(board, channel, value);
            }
        }
        if (mode & 2) {
            const ULONG value = BrdBGetCntComparisonReg(board, channel, 0);
            BrdBNextCntComparisonIndex(board, channel);
            BrdBWriteCntComparisonReg(board, channel, value);
        }
        const USHORT start = USHORT(kDestStart + channel);
        BrdBSetEcuSource(board, start, kSourceSoftStart);
        BrdBStartCounter(board, channel);
        BrdBSoftwareStart(board);
        BrdBSetEcuSource(board, start, 0);
        next = Next::Pend;
    });
    Block->status = present ? APIERR_SUCCESS : APIERR_NO_BOARD_OBJECT;
    if (next == Next::Complete) EvtCompleteCntIrp(Ext, static_cast<SHORT>(channel));
    return next == Next::Pend ? static_cast<ULONG>(STATUS_PENDING) : 0;
}

ULONG IoctlCntFetchEvent(PDEVICE_EXTENSION Ext, CNT_REQUEST* Block)
{
    const USHORT channel = Block->channel;
    ULONG status = APIERR_NO_BOARD_OBJECT;
    if (Ext->boardClass == BOARD_CLASS_B) {
        DevWithBoardB(Ext, [&](PBOARD_B_CONTEXT board) {
            if (channel >= BrdBGetCntChannels(board) || channel >= BRDB_CNT_CHANNELS) {
                status = 25000;   // a channel the board does not have: nothing is read
                return;
            }
            const ULONG count = BrdBGetCntEventCount(board, channel);
            ULONG codes[BRDB_CNT_LIST] = {};
            BrdBCopyCntEvents(board, channel, count, codes);
            std::memcpy(Block->data, codes, count * sizeof(ULONG));
            BrdBClearCntEvents(board, channel);
            Block->eventCount = count;
            Block->eventMask = BrdBGetCntEvent(board, channel);
            Block->countValue = BrdBGetCntComparisonReg(board, channel, BrdBGetCntComparisonPosition(board, channel) - 1);
            Block->ended = BrdBGetCntEndFlag(board, channel);
            BrdBSetCntEndFlag(board, channel, 0);
            status = APIERR_SUCCESS;
        });
    }
    Block->status = status;
    return 0;
}
