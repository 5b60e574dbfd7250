// The counter module's requests: each handler takes its block in place (the request's system
// buffer), runs its operation under `cntmLock` and writes the API status into the block. The
// wait and fetch are with the event slots.
#include "CounterModule.h"

#include "ApiStatus.h"
#include "UserBuffer.h"

#include <atomic>
#include <cstddef>

namespace {

// The operations answer in their own codes and this turns them into what the caller sees. An
// unbound context, a missing argument and an unavailable feature become the same status. The last
// return covers a value outside the enumeration.
ULONG StatusOf(CNTM_RESULT result)
{
    switch (result) {
    case CNTM_OK: return APIERR_SUCCESS;
    case CNTM_UNBOUND:
    case CNTM_NO_ARGUMENT:
    case CNTM_NOT_AVAILABLE: return APIERR_NOT_SUPPORTED;
    case CNTM_BAD_CHANNEL: return CNTM_STATUS_CHANNEL;
    case CNTM_BAD_COUNT: return CNTM_STATUS_LIST_COUNT;
    case CNTM_BAD_REGISTER: return CNTM_STATUS_COMPARE_REGISTER;
    case CNTM_BAD_VALUE: return CNTM_STATUS_VALUE;
    case CNTM_BAD_EVENT: return CNTM_STATUS_EVENT;
    case CNTM_BAD_LOGIC: return CNTM_STATUS_LOGIC;
    case CNTM_BAD_WIDTH: return CNTM_STATUS_WIDTH;
    case CNTM_BAD_SELECTION: return CNTM_STATUS_SELECTION;
    case CNTM_BAD_INTERVAL: return CNTM_STATUS_INTERVAL;
    case CNTM_BAD_OUTPUT_VALUE: return CNTM_STATUS_BIT_VALUE;
    }
    return APIERR_NOT_SUPPORTED;
}

// The common frame: the module error first, then the operation under `cntmLock`. A board that
// lost power answers that state, as every other unit's requests do, until a reset sets it up
// again: its interrupts stay off till then, so a module set going now would hold the line with
// nobody claiming it.
template <typename Operation>
ULONG Run(PDEVICE_EXTENSION ext, ULONG* status, Operation operation)
{
    // Both refusals come before the lock, so the context is not touched. Device errors other than
    // the powered-down one do not stop the operation. The return value is 0 on each path: the
    // outcome travels in the block's status.
    if (ext->cntmError != 0) {
        *status = ext->cntmError;
        return 0;
    }
    if (const ULONG devError = DevInitError(ext); devError == DEVERR_POWERED_DOWN) {
        *status = devError;
        return 0;
    }
    // The lock raises to DISPATCH_LEVEL, so an operation must not wait or touch pageable memory.
    // The block may be used inside because it is the system buffer, not the caller's own memory.
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->cntmLock);
    const ULONG result = operation(&ext->cntmContext);
    KeReleaseSpinLock(&ext->cntmLock, irql);
    *status = result;
    return 0;
}

// The id is that of the current process, so this holds only while the request runs in its sender's
// thread. It is cut to 32 bits, the width of processId in the blocks.
ULONG Sender() { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId())); }

// Under `cntmLock`: the slot of the block's process, which must be the sender.
CNTM_EVENT_SLOT* SlotOf(PDEVICE_EXTENSION ext, ULONG processId)
{
    // A processId of 0 is refused before the search, so it cannot match a slot whose own processId
    // is 0. Comparing with the sender keeps one process from changing another's notifications.
    if (processId == 0 || processId != Sender() || ext->cntmSlots == nullptr) return nullptr;
    for (ULONG i = 0; i < CNTM_SLOTS; ++i) {
        if (ext->cntmSlots[i].processId == processId) return &ext->cntmSlots[i];
    }
    return nullptr;
}

// Blocks (offsets as the library lays them out; one layout for every caller).
struct WordBlock {          // channel and one u16 value
    // IoctlCntmSetTestPulse uses this layout too, with the two fields as its A and B.
    USHORT channel;
    USHORT value;
    ULONG status;
};
static_assert(sizeof(WordBlock) == 8);
// The channels fill bytes 0 to 15 and the count follows at 16. The count comes from the caller and
// is held against the model row's channel count, so a row must not have more than
// CNTM_MAX_CHANNELS or the array would be overrun.
struct ListBlock {
    USHORT channel[CNTM_MAX_CHANNELS];
    USHORT count;
    USHORT reserved;
    ULONG status;
};
static_assert(sizeof(ListBlock) == 24 && offsetof(ListBlock, status) == 20);
// The first 20 bytes match ListBlock; the values follow at 20 and push the status to 52.
// IoctlCntmPreset takes the values in, IoctlCntmReadCount hands them back in the same places.
struct ValuedListBlock {
    USHORT channel[CNTM_MAX_CHANNELS];
    USHORT count;
    USHORT reserved;
    ULONG value[CNTM_MAX_CHANNELS];
    ULONG status;
};
static_assert(sizeof(ValuedListBlock) == 56 && offsetof(ValuedListBlock, status) == 52);
// In the notification blocks a non-zero `start` asks for the events and 0 gives them up. The
// processId has to be the sender's own.
struct CountUpBlock {
    USHORT channel;
    USHORT compareRegister;
    ULONG compareValue;
    ULONG processId;
    USHORT start;
    USHORT reserved;
    ULONG status;
};
static_assert(sizeof(CountUpBlock) == 20 && offsetof(CountUpBlock, status) == 16);
struct TimerBlock {
    ULONG interval;
    ULONG processId;
    USHORT start;
    USHORT reserved;
    ULONG status;
};
static_assert(sizeof(TimerBlock) == 16 && offsetof(TimerBlock, status) == 12);
struct NotifyBlock {        // counter error, carry/borrow
    ULONG processId;
    USHORT start;
    USHORT reserved;
    ULONG status;
};
static_assert(sizeof(NotifyBlock) == 12);
struct OutputEventBlock {
    USHORT channel;
    USHORT logic;
    ULONG events;
    USHORT width;
    USHORT reserved;
    ULONG status;
};
static_assert(sizeof(OutputEventBlock) == 16 && offsetof(OutputEventBlock, status) == 12);
struct InputEventBlock {
    USHORT channel;
    USHORT reserved;
    ULONG type;
    USHORT selectionA;
    USHORT selectionB;
    ULONG status;
};
static_assert(sizeof(InputEventBlock) == 16 && offsetof(InputEventBlock, status) == 12);
struct MatchEventBlock {
    USHORT channel;
    USHORT compareRegister;
    ULONG type;
    ULONG status;
};
static_assert(sizeof(MatchEventBlock) == 12);
struct ChannelValueBlock {  // preset register, extended status
    USHORT channel;
    USHORT reserved;
    ULONG value;
    ULONG status;
};
static_assert(sizeof(ChannelValueBlock) == 12);
// The value is a single byte here, where WordBlock has 16 bits, so the two layouts are not
// interchangeable although both are 8 bytes long.
struct DoBitBlock {
    USHORT bit;
    UCHAR value;
    UCHAR reserved;
    ULONG status;
};
static_assert(sizeof(DoBitBlock) == 8);
struct InputByteBlock {
    USHORT reserved;
    UCHAR input;
    UCHAR reserved2;
    ULONG status;
};
static_assert(sizeof(InputByteBlock) == 8);
struct NameBlock {
    WCHAR name[50];
    ULONG status;
};
static_assert(sizeof(NameBlock) == 104 && offsetof(NameBlock, status) == 100);
// The row query: the result address is pointer-sized, so 32-bit callers have their own layout.
#pragma pack(push, 4)
struct QueryBlock64 {
    // The name takes 100 bytes and the two words bring the result address to 104 in both layouts;
    // from there on they differ. With the packing at 4 no tail padding is added, so reserved2 is
    // what brings this one to 136.
    WCHAR name[50];
    USHORT selector;
    USHORT reserved;
    ULONG64 result;
    ULONG64 unused[2];
    ULONG status;
    ULONG reserved2;
};
struct QueryBlock32 {
    WCHAR name[50];
    USHORT selector;
    USHORT reserved;
    ULONG result;
    ULONG unused[2];
    ULONG status;
};
#pragma pack(pop)
static_assert(offsetof(QueryBlock64, result) == 104 && offsetof(QueryBlock64, status) == 128 && sizeof(QueryBlock64) == 136);
static_assert(offsetof(QueryBlock32, result) == 104 && offsetof(QueryBlock32, status) == 116 && sizeof(QueryBlock32) == 120);

}  // namespace

// ---------------------------------------------------------------------------------------
ULONG IoctlCntmGetChannelConfig(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<CNTM_CONFIG_BLOCK*>(Block);
    // The block is both input and output: the channel is read from it and the words are written
    // into it. The operation's own status of 0 is then replaced by what Run stores.
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) { return StatusOf(CntmGetChannelConfig(c, b->channel, b)); });
}

ULONG IoctlCntmSetChannelConfig(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<CNTM_CONFIG_BLOCK*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) { return StatusOf(CntmSetChannelConfig(c, b->channel, b)); });
}

// A value above 1 stores nothing; it is answered as a setting out of range.
ULONG IoctlCntmSetChannelFlag(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<WordBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) { return StatusOf(CntmSetChannelFlag(c, b->channel, b->value)); });
}

ULONG IoctlCntmSetSignalType(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<WordBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) { return StatusOf(CntmSetSignalType(c, b->channel, b->value)); });
}

ULONG IoctlCntmGetSignalType(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<WordBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) {
        USHORT type = 0;
        const CNTM_RESULT r = CntmGetSignalType(c, b->channel, &type);
        // On a refusal the value in the block stays as the caller sent it.
        if (r == CNTM_OK) b->value = type;
        return StatusOf(r);
    });
}

ULONG IoctlCntmSetDigitalFilter(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<WordBlock*>(Block);
    // Nothing here depends on the context, so this does not go through Run: it takes no lock and
    // does not ask about the power state.
    if (Ext->cntmError != 0) {
        b->status = Ext->cntmError;
        return 0;
    }
    b->status = APIERR_NOT_SUPPORTED;   // no digital filter in this register style
    return 0;
}

ULONG IoctlCntmStartCount(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<ListBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) { return StatusOf(CntmStartCount(c, b->channel, b->count)); });
}

ULONG IoctlCntmStopCount(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<ListBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) { return StatusOf(CntmStopCount(c, b->channel, b->count)); });
}

ULONG IoctlCntmPreset(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<ValuedListBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) { return StatusOf(CntmPreset(c, b->channel, b->count, b->value)); });
}

ULONG IoctlCntmReadCount(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<ValuedListBlock*>(Block);
    return Run(Ext, &b->status,
               [&](CNTM_CONTEXT* c) { return StatusOf(CntmReadCounts(c, b->channel, b->count, b->value)); });
}

ULONG IoctlCntmReadStatus(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<WordBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) {
        USHORT word = 0;
        const CNTM_RESULT r = CntmReadChannelStatus(c, b->channel, &word);
        // A refusal clears the value, unlike in IoctlCntmReadStatusEx, which leaves it alone.
        b->value = r == CNTM_OK ? word : 0;
        return StatusOf(r);
    });
}

ULONG IoctlCntmNotifyCountUp(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<CountUpBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) -> ULONG {
        CNTM_EVENT_SLOT* slot = SlotOf(Ext, b->processId);
        if (slot == nullptr) return APIERR_PROCESS_TABLE;
        // The channel is not yet checked at this point, and shifting a 32-bit value by 32 or more
        // is undefined; the mask keeps the count within 0 to 31.
        const ULONG bit = 1u << (b->channel & 31);
        if (b->start != 0) {
            // This comes first because it checks the channel and the register; once it has
            // succeeded, the interrupt call below gets arguments already accepted. It also puts
            // the compare value in place before the interrupt opens.
            const CNTM_RESULT r = CntmSetCompareValue(c, b->channel, b->compareRegister, b->compareValue);
            if (r != CNTM_OK) return StatusOf(r);
            CntmSetMatchInterrupt(c, b->channel, b->compareRegister, 0);
            // A set bit in notifyMask means that this process does not want the channel, so
            // starting clears it and stopping sets it. The update is atomic, so changes to the
            // other bits are not lost.
            std::atomic_ref<ULONG>(slot->notifyMask).fetch_and(~bit, std::memory_order_relaxed);
            return APIERR_SUCCESS;
        }
        std::atomic_ref<ULONG>(slot->notifyMask).fetch_or(bit, std::memory_order_relaxed);
        // While CntmMatchUnwanted does not agree, the interrupt stays open and the request still
        // succeeds. A channel outside the table skips that question and is refused by
        // CntmSetMatchInterrupt.
        if (b->channel < CNTM_MAX_CHANNELS && !CntmMatchUnwanted(Ext, b->channel)) return APIERR_SUCCESS;
        return StatusOf(CntmSetMatchInterrupt(c, b->channel, b->compareRegister, 1));
    });
}

ULONG IoctlCntmNotifyTimer(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<TimerBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) -> ULONG {
        CNTM_EVENT_SLOT* slot = SlotOf(Ext, b->processId);
        if (slot == nullptr) return APIERR_PROCESS_TABLE;
        if (b->start != 0) {
            // The interval is checked before anything else changes, so a refused request leaves a
            // running timer and its interrupt as they were.
            if (CntmSetTimerInterval(c, b->interval) != CNTM_OK) return CNTM_STATUS_INTERVAL;
            // The timer starts last, so that its first event finds the interrupt open and the slot
            // wanting it.
            CntmEnableTimerInterrupt(c, 0);
            std::atomic_ref<ULONG>(slot->timerStop).store(0, std::memory_order_relaxed);
            CntmStartTimer(c);   // restarts it with this interval for every process
            return APIERR_SUCCESS;
        }
        // The slot is marked before CntmTimerUnwanted is asked, since that call gets only Ext and
        // could not otherwise know that this process has stopped. The shared timer ends only when
        // it agrees, and its interrupt is masked after that.
        std::atomic_ref<ULONG>(slot->timerStop).store(1, std::memory_order_relaxed);
        if (CntmTimerUnwanted(Ext)) {
            CntmStopTimer(c);
            CntmEnableTimerInterrupt(c, 1);
        }
        return APIERR_SUCCESS;
    });
}

ULONG IoctlCntmNotifyCounterError(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<NotifyBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) -> ULONG {
        CNTM_EVENT_SLOT* slot = SlotOf(Ext, b->processId);
        if (slot == nullptr) return APIERR_PROCESS_TABLE;
        if (b->start != 0) {
            const CNTM_RESULT r = CntmMaskCounterError(c, 0);
            std::atomic_ref<ULONG>(slot->errorStop).store(0, std::memory_order_relaxed);
            return StatusOf(r);
        }
        // As with the timer, the slot's own stop mark goes in before the question, and the
        // interrupt is masked only if the answer is yes. Otherwise it stays open and the request
        // succeeds.
        std::atomic_ref<ULONG>(slot->errorStop).store(1, std::memory_order_relaxed);
        return CntmCounterErrorUnwanted(Ext) ? StatusOf(CntmMaskCounterError(c, 1)) : APIERR_SUCCESS;
    });
}

ULONG IoctlCntmNotifyCarryBorrow(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<NotifyBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) -> ULONG {
        CNTM_EVENT_SLOT* slot = SlotOf(Ext, b->processId);
        if (slot == nullptr) return APIERR_PROCESS_TABLE;
        if (b->start != 0) {
            const CNTM_RESULT r = CntmMaskCarryBorrow(c, 0);
            std::atomic_ref<ULONG>(slot->carryBorrowStop).store(0, std::memory_order_relaxed);
            return StatusOf(r);
        }
        std::atomic_ref<ULONG>(slot->carryBorrowStop).store(1, std::memory_order_relaxed);
        // Masking also changes what the status reads do: with carry and borrow masked,
        // CntmReadChannelStatusEx reports and clears their latches itself.
        return CntmCarryBorrowUnwanted(Ext) ? StatusOf(CntmMaskCarryBorrow(c, 1)) : APIERR_SUCCESS;
    });
}

// Every channel's status word is read (acknowledging the latches it reports); the dispatch then
// puts the board's digital inputs into the reply.
ULONG IoctlCntmInputDiByte(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<InputByteBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) -> ULONG {
        // The words are thrown away; what matters is the effect of reading. An unbound context has
        // a channel count of 0, so the loop is skipped and the request still succeeds.
        for (USHORT ch = 0; ch < CntmGetChannelCount(c); ++ch) {
            USHORT word = 0;
            CntmReadChannelStatus(c, ch, &word);
        }
        return APIERR_SUCCESS;
    });
}

ULONG IoctlCntmQueryInfo(PDEVICE_EXTENSION Ext, PVOID Block)
{
    (void)Ext;
    // The caller's bitness decides the layout, so this has to run in the requesting process. The
    // query reads only the constant model table, so it needs neither Run nor a bound context.
    const bool caller32 = IoIs32bitProcess(nullptr);
    // The name sits at offset 0 in both layouts, so it can be taken before the layout is chosen.
    const auto* name = static_cast<const WCHAR*>(Block);
    USHORT selector;
    CALLER_ADDRESS result;
    ULONG* status;
    if (caller32) {
        auto* b = static_cast<QueryBlock32*>(Block);
        selector = b->selector;
        result = static_cast<CALLER_ADDRESS>(b->result);
        status = &b->status;
    } else {
        auto* b = static_cast<QueryBlock64*>(Block);
        selector = b->selector;
        result = static_cast<CALLER_ADDRESS>(b->result);
        status = &b->status;
    }
    if (result == 0) {
        *status = CNTM_STATUS_NO_RESULT_ADDRESS;
        return 0;
    }
    const CNTM_MODEL_ROW* row = CntmModelRows();
    for (;; ++row) {
        // The comparison stops after 50 characters, the size of the block's name, so a name sent
        // without a terminator is not read into the fields behind it.
        const auto same = [](const WCHAR* a, const WCHAR* b) {
            for (ULONG i = 0; i < 50; ++i) {
                if (a[i] != b[i]) return false;
                if (a[i] == 0) return true;
            }
            return true;
        };
        // The end is tested before the display name, so asking for "End" finds no row although the
        // last row carries that name.
        if (same(row->matchName, u"End")) {
            *status = CNTM_STATUS_NO_ROW;
            return 0;
        }
        // The row is found by its display name, the text that IoctlCntmGetDeviceName returns, and
        // not by the match name that binding uses.
        if (same(row->displayName, name)) break;
    }
    USHORT word = 0;
    switch (selector) {
    case 0: word = row->infoWord0; break;
    case 1: word = row->channelCount; break;
    case 2: word = row->infoWord2; break;
    // Answers yes or no, 1 or 0, and not the limit itself.
    case 3: word = row->config7Max != 0 ? 1 : 0; break;
    case 4: word = row->switchCaps; break;
    case 5: word = row->config2Caps; break;
    // Selector 20 returns the row's flags in their own size, so `word` stays unused and the write
    // below picks the other source. The remaining selectors return 16 bits.
    case 20: break;
    default: *status = CNTM_STATUS_NO_ROW; return 0;
    }
    // At the caller's level, holding no lock: the address is the caller's own memory.
    const BOOLEAN written = selector == 20 ? DevWriteUserBuffer(result, &row->flags, 1, sizeof row->flags)
                                           : DevWriteUserBuffer(result, &word, 1, sizeof word);
    *status = written ? APIERR_SUCCESS : CNTM_STATUS_NO_RESULT_ADDRESS;
    return 0;
}

ULONG IoctlCntmSetChannelSwitch(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<WordBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) { return StatusOf(CntmSetChannelSwitch(c, b->channel, b->value)); });
}

ULONG IoctlCntmSetOutputEvent(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<OutputEventBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) {
        // The operation runs before Run returns, so the lambda can refer to the block and the
        // locals by reference.
        return StatusOf(CntmSetOutputEvent(c, b->channel, b->logic, b->events, b->width));
    });
}

ULONG IoctlCntmSetInputEvent(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<InputEventBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) {
        return StatusOf(CntmSetInputEvent(c, b->channel, b->type, b->selectionA, b->selectionB));
    });
}

ULONG IoctlCntmSetMatchEvent(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<MatchEventBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) {
        return StatusOf(CntmSetMatchEvent(c, b->channel, b->compareRegister, b->type));
    });
}

ULONG IoctlCntmSetPresetRegister(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<ChannelValueBlock*>(Block);
    // This changes only the preset register and its remembered copy; IoctlCntmPreset is the
    // request that loads the counters.
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) { return StatusOf(CntmSetPresetRegister(c, b->channel, b->value)); });
}

ULONG IoctlCntmZeroClearCount(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<ListBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) { return StatusOf(CntmZeroClear(c, b->channel, b->count)); });
}

ULONG IoctlCntmReadStatusEx(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<ChannelValueBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) {
        ULONG word = 0;
        const CNTM_RESULT r = CntmReadChannelStatusEx(c, b->channel, &word);
        // The value is written only on success, so a refused request returns it unchanged and the
        // status has to be looked at first.
        if (r == CNTM_OK) b->value = word;
        return StatusOf(r);
    });
}

ULONG IoctlCntmOutputDoBit(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<DoBitBlock*>(Block);
    // The byte widens to 16 bits without change, so a value above 1 is refused by the operation
    // and not cut to one bit.
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) { return StatusOf(CntmWriteDoBit(c, b->bit, b->value)); });
}

ULONG IoctlCntmSetTestPulse(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<WordBlock*>(Block);
    return Run(Ext, &b->status, [&](CNTM_CONTEXT* c) { return StatusOf(CntmSetTestPulse(c, b->channel, b->value)); });
}

// The display name needs no lock: it changes only at binding, inside the open.
ULONG IoctlCntmGetDeviceName(PDEVICE_EXTENSION Ext, PVOID Block)
{
    auto* b = static_cast<NameBlock*>(Block);
    if (Ext->cntmError != 0) {
        b->status = Ext->cntmError;
        return 0;
    }
    // The full 100 bytes are copied, so cntmDisplayName has to be at least as large as the block's
    // name.
    RtlCopyMemory(b->name, Ext->cntmDisplayName, sizeof b->name);
    // The reply ends in a terminator whatever was copied, which leaves room for 49 characters of
    // text.
    b->name[49] = 0;
    return 0;
}
