// Analog-output requests of vanq.sys on class-A boards and the demo device: the settings, single
// and multi-channel output, the data appended to the AO ring, the counts and resets, and the
// two-phase start (the start request marks the unit started; the event wait arms the board's
// output or the demo timer), the fetch and the stop.
//
// Each request runs in one hold of `lock`, synchronised with the device interrupt; the caller's
// values are read before it and event requests are completed after it. Codes no class-A model
// lists end at the capability test with 20001.
#include "AoClassA.h"

#include "ApiStatus.h"
#include "BoardA/BrdA.h"
#include "DeviceRequests.h"
#include "EventRequests.h"
#include "IoctlCodes.h"
#include "UserBuffer.h"

namespace {

// Handles the analog-output requests of a class-A board: IoctlAoClassAFor finds the handler for a
// code, and most handlers go through Run or Pair, which test device state, capability and running
// state before working on the board object. Data goes from the caller's buffer through a pool copy
// into the AO ring, from which Refill moves it to the board's FIFO. A run needs data in the ring
// first, then Start, then Wait, which arms the hardware or the demo timer; Fetch collects the
// events and Stop ends the run. The status bits, ring indexes, end flag and pending events in the
// board object link these requests.
constexpr ULONG kRunning = 0x1, kWaitTrigger = 0x2, kDataCount = 0x10;
// Combined masks: kRunBits is kRunning with kWaitTrigger, and kStartClear is kErrors with
// kSecondError, 0xA0000 | 0x40000 = 0xE0000.
constexpr ULONG kRunBits = 0x3, kErrors = 0xA0000, kSecondError = 0x40000, kStartClear = 0xE0000;
constexpr ULONG kEventEnd = 0x20, kEventError = 0x20000;
constexpr ULONG kRing = BRDA_RING_SAMPLES;
// Lower bound of the demo timer's period, 10 ms; Wait raises shorter sampling clocks to it.
constexpr ULONG kDemoMinPeriodUs = 10000;
constexpr ULONG kMaskIntMode1 = 0x2CC000, kMaskIntMode0 = 0x2EC000;
constexpr USHORT kNoIndex = 0xFFFF;
constexpr ULONG kLookAgain = 0xFFFFFFFF;   // within the driver only: the data request's pass is to be made again

bool IsDemo(PBOARD_A_CONTEXT board) { return BrdAGetModelCode(board) == BRDA_MODEL_DEMO; }
// kWaitTrigger is not looked at, so a started unit still waiting for its trigger counts as
// running.
bool Running(PBOARD_A_CONTEXT board) { return (BrdAGetAoStatus(board) & kRunning) != 0; }

// One request: the capability index of its half (kNoIndex: not tested), whether the running
// test applies, then Work(board) for the status, all in one hold of `lock`.
template <typename Work>
ULONG Run(PDEVICE_EXTENSION ext, AO_REQUEST* block, USHORT index, bool busy, Work&& work)
{
    // The comma expression stores the error in the block and returns 0: the handler's return value
    // says the request was handled, block->status says how it went.
    if (const ULONG devError = DevInitError(ext); devError != DEVERR_NONE) return block->status = devError, 0;
    // Stays in force if the callback below is not run because there is no board object.
    ULONG status = APIERR_NO_BOARD_OBJECT;
    DevWithBoardA(ext, [&](PBOARD_A_CONTEXT board) {
        // The capability test comes before the busy test, so an unlisted function is reported as
        // such even during a run.
        if (index != kNoIndex && !BrdAIsFunctionSupported(board, index)) status = APIERR_NOT_SUPPORTED;
        else if (busy && Running(board)) status = APIERR_BUSY;
        else status = work(board);
    });
    block->status = status;
    return 0;
}

// A set/get pair: set index S, get index S + 1; `busy` says which halves the running test refuses.
enum Busy : UCHAR { kNone = 0, kSet = 1, kGet = 2, kBoth = 3 };
template <typename Set, typename Get>
ULONG Pair(PDEVICE_EXTENSION ext, AO_REQUEST* block, USHORT setIndex, UCHAR busy, Set&& set, Get&& get)
{
    // Any nonzero setGet selects the get half.
    const bool isGet = block->setGet != 0;
    // For example, Pair with set index 303 tests 303 for a set and 304 for a get. A setting whose
    // two indexes are not neighbours cannot use Pair.
    return Run(ext, block, USHORT(isGet ? setIndex + 1 : setIndex), (busy & (isGet ? kGet : kSet)) != 0,
               [&](PBOARD_A_CONTEXT board) -> ULONG { return isGet ? get(board) : set(board); });
}

// Samples waiting in the ring per channel, rounded down. With 2 channels, read index 4 and write
// index 10 give 6 / 2 = 3; equal indexes mean an empty ring.
ULONG Held(PBOARD_A_CONTEXT board, bool fifoWrap)
{
    // A channel count of 0 is taken as 1 to keep the division below defined.
    const ULONG c = BrdAGetAoChannels(board) != 0 ? BrdAGetAoChannels(board) : 1;
    const ULONG read = BrdAGetAoBufferReadIndex(board), write = BrdAGetAoBufferWriteIndex(board);
    ULONG held = write - read;
    // A write index behind the read index means the data runs past the ring's end: read kRing - 4
    // and write 2 hold 2 + 4 = 6. Without fifoWrap such a position counts as nothing left.
    if (read > write) held = fifoWrap ? write + kRing - read : 0;
    return held / c;
}

// ---------------------------------------------------------------------------------------
ULONG Channels(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    return Pair(ext, b, 303, kSet,
        [&](PBOARD_A_CONTEXT board) -> ULONG {
            ULONG status = APIERR_SUCCESS;
            const USHORT max = BrdAGetAoMaxChannels(board);
            // The corrected count is written back and stored, and 23060 reports the correction
            // rather than a refusal. With a maximum of 4, asking for 6 stores 4.
            if (b->channelCount > max) b->channelCount = max, status = 23060;
            if (b->channelCount < 1) b->channelCount = 1, status = 23060;   // no count of 0 divides
            BrdASetAoChannels(board, b->channelCount);
            return status;
        },
        [&](PBOARD_A_CONTEXT board) -> ULONG { return b->channelCount = BrdAGetAoChannels(board), APIERR_SUCCESS; });
}

ULONG Range(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    // Shared by both halves so that they refuse the same channels; numbering starts at 0, so a
    // channel equal to the maximum is already outside.
    const auto outside = [&](PBOARD_A_CONTEXT board) { return b->channel >= BrdAGetAoMaxChannels(board); };
    return Pair(ext, b, 306, kBoth,
        [&](PBOARD_A_CONTEXT board) -> ULONG {
            if (outside(board)) return 23100;
            // Channel and range are checked before the setter, and 23102 is left for a failure of
            // the setter itself.
            if (!BrdAIsAoRangeSupported(board, b->rangeCode)) return 23101;
            return BrdASetAoRange(board, b->channel, b->rangeCode) == 0 ? APIERR_SUCCESS : 23102;
        },
        [&](PBOARD_A_CONTEXT board) -> ULONG {
            if (outside(board)) return 23100;
            b->rangeCode = BrdAGetAoRange(board, b->channel);
            // Resolution accompanies the range because converting a voltage or current to an
            // output code takes both.
            b->resolution = BrdAGetAoResolution(board);
            return APIERR_SUCCESS;
        });
}

ULONG SetRangeAll(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    // Uses Run instead of Pair as there is only a set half: setGet is ignored and index 308 is the
    // one tested.
    return Run(ext, b, 308, true, [&](PBOARD_A_CONTEXT board) -> ULONG {
        if (!BrdAIsAoRangeSupported(board, b->rangeCode)) return 23120;
        BrdASetAoRangeAll(board, b->rangeCode);
        return APIERR_SUCCESS;
    });
}

// Generates a set/get handler for one stored field. The set half calls Check first and returns
// Refused without storing when it answers 0; the get half copies the stored value back to the same
// field.
#define VANQ_AO_STORED(Name, Index, Busy, Field, Check, Refused, Setter, Getter)                                   \
    ULONG Name(PDEVICE_EXTENSION ext, AO_REQUEST* b)                                                             \
    {                                                                                                            \
        return Pair(ext, b, Index, Busy,                                                                         \
            [&](PBOARD_A_CONTEXT board) -> ULONG {                                                               \
                if (!Check(board, b->Field)) return Refused;                                                     \
                Setter(board, b->Field);                                                                         \
                return APIERR_SUCCESS;                                                                           \
            },                                                                                                   \
            [&](PBOARD_A_CONTEXT board) -> ULONG { return b->Field = Getter(board), APIERR_SUCCESS; });           \
    }
// Check function for fields without a restriction. Rows that use it cannot reach their Refused
// code, whatever that argument is.
USHORT Any(PBOARD_A_CONTEXT, ULONG) { return 1; }
VANQ_AO_STORED(MemoryType, 309, kBoth, memoryType, Any, 23140, BrdASetAoMemoryType, BrdAGetAoMemoryType)
VANQ_AO_STORED(RepeatTimes, 311, kBoth, repeatTimes, Any, 0, BrdASetAoRepeatTimes, BrdAGetAoRepeatTimes)
VANQ_AO_STORED(ClockType, 313, kBoth, clockType, BrdACheckAoClockType, 23180, BrdASetAoClockType, BrdAGetAoClockType)
VANQ_AO_STORED(StartTrigger, 319, kBoth, startTrigger, BrdACheckAoTrigger, 23240, BrdASetAoStartTrigger, BrdAGetAoStartTrigger)
VANQ_AO_STORED(StopTrigger, 321, kBoth, stopTrigger, BrdACheckAoTrigger, 23260, BrdASetAoStopTrigger, BrdAGetAoStopTrigger)
VANQ_AO_STORED(Event, 323, kBoth, eventMask, Any, 0, BrdASetAoEvent, BrdAGetAoEvent)
VANQ_AO_STORED(EventSamplingTimes, 325, kBoth, eventSamplingTimes, Any, 0, BrdASetAoEventSamplingTimes, BrdAGetAoEventSamplingTimes)
#undef VANQ_AO_STORED

ULONG SamplingClock(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    // kNone lets the clock be read and changed during a run, unlike the clock type.
    return Pair(ext, b, 315, kNone,
        [&](PBOARD_A_CONTEXT board) -> ULONG {
            if (!BrdACheckAoSamplingClock(board, b->samplingClockUs)) return 23200;
            // Only the microseconds were checked above; nonzero nanoseconds select the setter that
            // takes both parts.
            if (b->samplingClockNs != 0) BrdASetAoSamplingClock(board, b->samplingClockUs, b->samplingClockNs);
            else BrdASetAoSamplingClockUs(board, b->samplingClockUs);
            return APIERR_SUCCESS;
        },
        [&](PBOARD_A_CONTEXT board) -> ULONG {
            BrdAGetAoSamplingClock(board, &b->samplingClockUs, &b->samplingClockNs);
            return APIERR_SUCCESS;
        });
}

ULONG Enable(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    // A channel outside the enable bits changes nothing; the request still succeeds.
    return Run(ext, b, b->setGet == 0 ? 329 : 330, false, [&](PBOARD_A_CONTEXT board) -> ULONG {
        // Here setGet picks the action, 0 for on and anything else for off, and the capability
        // index is chosen by the same test. The results are dropped on purpose.
        if (b->setGet == 0) (void)BrdAAoOutputOn(board, b->channel);
        else (void)BrdAAoOutputOff(board, b->channel);
        return APIERR_SUCCESS;
    });
}

ULONG QueryChannels(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    // Needs no capability index but is refused during a run; it reports the board's maximum, not
    // the count in use.
    return Run(ext, b, kNoIndex, true, [&](PBOARD_A_CONTEXT board) -> ULONG {
        return b->channelCount = BrdAGetAoMaxChannels(board), APIERR_SUCCESS;
    });
}

ULONG Resolution(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    return Run(ext, b, 302, false, [&](PBOARD_A_CONTEXT board) -> ULONG { return b->resolution = BrdAGetAoResolution(board), APIERR_SUCCESS; });
}

ULONG MemorySize(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    // The board decides whether the size is acceptable, and a refusal becomes 23480. The size
    // matters to SamplingDataOnce, which bounds the ring's contents by it.
    return Pair(ext, b, 336, kBoth,
        [&](PBOARD_A_CONTEXT board) -> ULONG { return BrdASetAoMemorySize(board, b->memorySize) == 0 ? APIERR_SUCCESS : 23480; },
        [&](PBOARD_A_CONTEXT board) -> ULONG { return b->memorySize = BrdAGetAoMemorySize(board), APIERR_SUCCESS; });
}

ULONG ExConversion(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    return Pair(ext, b, 338, kNone,
        [&](PBOARD_A_CONTEXT board) -> ULONG { return b->channelCount > BrdAGetAoMaxChannels(board) ? 23500 : APIERR_SUCCESS; },
        [&](PBOARD_A_CONTEXT board) -> ULONG {
            // Must precede BrdAGetAoRanges, since the count says how many entries of rangeList are
            // written.
            if (b->channelCount > BrdAGetAoMaxChannels(board)) return 23500;
            // Pair sends every nonzero setGet here, but only the value 1 asks for the ranges;
            // others get the count check alone.
            if (b->setGet != 1) return APIERR_SUCCESS;
            BrdAGetAoRanges(board, b->channelCount, b->rangeList);
            b->resolution = BrdAGetAoResolution(board);
            return APIERR_SUCCESS;
        });
}

ULONG TransferMode(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    // Mode 1 is refused; other values succeed without being stored, which is why the get half can
    // report a constant 0.
    return Pair(ext, b, 343, kBoth, [&](PBOARD_A_CONTEXT) -> ULONG { return b->transferMode == 1 ? 23580 : APIERR_SUCCESS; },
                [&](PBOARD_A_CONTEXT) -> ULONG { return b->transferMode = 0, APIERR_SUCCESS; });
}

ULONG MinSamplingClock(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    // Anything but a get succeeds without a capability test or a change to the clock fields,
    // provided the device has no init error.
    if (b->setGet != 1) {
        const ULONG devError = DevInitError(ext);
        return b->status = devError != DEVERR_NONE ? devError : APIERR_SUCCESS, 0;
    }
    return Run(ext, b, 357, false, [&](PBOARD_A_CONTEXT board) -> ULONG {
        b->samplingClockUs = BrdAGetAoMinSamplingClock(board);
        return APIERR_SUCCESS;
    });
}

// ---------------------------------------------------------------------------------------
// Output.

ULONG ValueRefused(PBOARD_A_CONTEXT board, ULONG value, ULONG code12, ULONG code16)
{
    // At 12 bits 4095 passes and 4096 gives code12. Resolutions other than 12 and 16 have no bound
    // here, so the value goes on unchanged.
    const USHORT bits = BrdAGetAoResolution(board);
    if (bits == 12 && value > 4095) return code12;
    if (bits == 16 && value > 65535) return code16;
    return APIERR_SUCCESS;
}

ULONG Single(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    ULONG value = 0;
    // The value is fetched before Run takes the lock: touching caller memory may need a page
    // brought in, which cannot happen at the raised IRQL of a spin lock.
    if (!DevReadUserBuffer(&value, b->dataBuffer, 1, sizeof(ULONG))) return b->status = DEVSTATUS_BAD_CALLER_BUFFER, 0;
    return Run(ext, b, 300, true, [&](PBOARD_A_CONTEXT board) -> ULONG {
        // The channel is tested first, then the value, so nothing is output unless both are valid.
        if (b->channel >= BrdAGetAoMaxChannels(board)) return 23000;
        if (ULONG refused = ValueRefused(board, value, 23002, 23003)) return refused;
        return BrdASingleAo(board, b->channel, value) == 1 ? 23001 : APIERR_SUCCESS;   // the board never took it
    });
}

// Outputs one value per channel, starting with the first. An excessive count is lowered to the
// board's maximum, and the request still outputs that many values.
ULONG Multi(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    ULONG values[BRDA_CHANNELS] = {};
    // Bounds the copy by the local array before the board's own maximum is known, as that can be
    // read only under the lock. The loop below relies on that maximum being no larger than
    // BRDA_CHANNELS.
    const ULONG asked = b->channelCount < BRDA_CHANNELS ? b->channelCount : BRDA_CHANNELS;
    if (asked != 0 && !DevReadUserBuffer(values, b->dataBuffer, asked, sizeof(ULONG))) return b->status = DEVSTATUS_BAD_CALLER_BUFFER, 0;
    return Run(ext, b, 301, true, [&](PBOARD_A_CONTEXT board) -> ULONG {
        bool clamped = false;
        const USHORT max = BrdAGetAoMaxChannels(board);
        if (b->channelCount > max) b->channelCount = max, clamped = true;
        // The values are all checked before the first is output, so one bad value leaves every
        // channel unchanged.
        for (ULONG i = 0; i < b->channelCount; ++i) {
            if (ULONG refused = ValueRefused(board, values[i], 23022, 23023)) return refused;
        }
        if (b->channelCount != 0 && BrdAMultiAo(board, b->channelCount, values) == 1) return 23020;
        // 23021 is a notice: the values were output, but for fewer channels than asked. A count of
        // 0 outputs nothing and succeeds.
        return clamped ? 23021 : APIERR_SUCCESS;
    });
}

// One pass of the set half: the caller's values are taken before the ring is touched; the count
// is bounded by the ring, whatever the caller asks. kLookAgain when the unit changed between the
// first look and the append so that the values no longer fit it (a reset, which frees the ring
// and sets the channel count back, or a channel count in the gap).
ULONG SamplingDataOnce(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    ULONG channels = 0;
    // The first look takes the channel count, which fixes how many values to copy, and also does
    // the init and capability tests. Its status is already in the block, so the early returns
    // below give 0, which ends the caller's loop.
    Run(ext, b, 317, false, [&](PBOARD_A_CONTEXT board) -> ULONG { return channels = BrdAGetAoChannels(board), APIERR_SUCCESS; });
    if (b->status != APIERR_SUCCESS) return 0;
    // Widened to 64 bits before multiplying: 2 channels times 0x80000000 samples would otherwise
    // wrap to 0 and pass the bound below.
    const ULONG64 total = ULONG64(channels) * b->samplingTimes;
    if (total > kRing) return b->status = 23220, 0;
    // Nonpaged because the copy is read later with the lock held at raised IRQL. A total of 0
    // allocates nothing and leaves the pointer null, which the code below allows for.
    PULONG values = total != 0 ? static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPool, SIZE_T(total) * sizeof(ULONG), 0x006F4141)) : nullptr;
    if (total != 0 && values == nullptr) return b->status = 23223, 0;
    if (total != 0 && !DevReadUserBuffer(values, b->dataBuffer, total, sizeof(ULONG))) {
        ExFreePoolWithTag(values, 0x006F4141);
        return b->status = DEVSTATUS_BAD_CALLER_BUFFER, 0;
    }
    // The ring is allocated holding `lock` alone, outside the interrupt synchronisation.
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    bool ringFailed = false;
    // Allocates only when there is no ring, so data already queued is kept. The pointer is tested
    // because the board object is looked up anew under this hold.
    if (ext->boardA != nullptr && BrdAIsAoBufferAllocated(ext->boardA) == 0) ringFailed = BrdAAllocAoBuffer(ext->boardA, kRing) != 0;
    KeReleaseSpinLock(&ext->lock, irql);
    // The error state was tested in the first look: a power cycle since then comes after this
    // request, which goes on to its append.
    ULONG status = APIERR_NO_BOARD_OBJECT;
    DevWithBoardA(ext, [&](PBOARD_A_CONTEXT board) { status = [&]() -> ULONG {
        if (ringFailed) return 23221;
        // The copy was sized with the earlier channel count; with another count the samples would
        // land on the wrong channels, so the whole pass is repeated instead.
        if (BrdAIsAoBufferAllocated(board) == 0 || BrdAGetAoChannels(board) != channels) return kLookAgain;
        const bool ringType = BrdAGetAoMemoryType(board) != 0;
        // Ring-type memory is replaced as a whole, which would disturb a run in progress.
        // FIFO-type memory can be extended while running.
        if (ringType && Running(board)) return APIERR_BUSY;
        const ULONG size = BrdAGetAoMemorySize(board);
        if (ringType) {
            if (total > size) return 23220;
            // Rewinding both indexes drops the old contents, so new data starts at place 0 and may
            // fill the entire size.
            BrdASetAoBufferReadIndex(board, 0);
            BrdASetAoBufferWriteIndex(board, 0);
        } else {
            // Adding size before subtracting keeps the unsigned difference from going below zero:
            // size 1000, read 990 and write 10 give 1020 % 1000 = 20 held.
            const ULONG held = (BrdAGetAoBufferWriteIndex(board) + size - BrdAGetAoBufferReadIndex(board)) % size;
            // With 20 of 1000 places held, 979 more fit and 980 are refused. A completely full
            // FIFO would have equal indexes and look empty.
            if (held + total > size - 1) return 23220;   // one place stays free
        }
        // Only the low 16 bits of a value are kept. Values are not checked against the resolution
        // here, unlike in Single and Multi.
        for (ULONG64 i = 0; i < total; ++i) BrdAWriteAoBuffer(board, values[i] & 0xFFFF);
        // The data-count bit is cleared once more samples per channel are queued than the event
        // threshold; with a threshold of 100, holding 101 clears it and 100 does not.
        if (BrdAGetAoEventSamplingTimes(board) < Held(board, true)) BrdAUpdateAoStatus(board, 1, kDataCount);
        return APIERR_SUCCESS;
    }(); });
    if (values != nullptr) ExFreePoolWithTag(values, 0x006F4141);
    // The look-again mark stays inside the driver: it is returned to SamplingData but not written
    // to the caller's status.
    if (status != kLookAgain) b->status = status;
    return status;
}

ULONG SamplingData(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    if (b->setGet != 0) {
        return Run(ext, b, 318, false, [&](PBOARD_A_CONTEXT board) -> ULONG {
            // Wrapping applies to FIFO-type memory only; in ring-type memory the data starts at 0,
            // so a read index past the write index leaves nothing to count.
            return b->samplingTimes = Held(board, BrdAGetAoMemoryType(board) == 0), APIERR_SUCCESS;
        });
    }
    // A request that changed the unit in a pass's gap came before this one, which looks again as
    // it would after it; a few passes at most, then the request is refused as out of step.
    constexpr ULONG kPasses = 4;
    // Passes 1 to 3 may ask for another; if the fourth does so too, pass equals kPasses and the
    // request ends with 23223. Without that bound, repeated changes by other requests could keep
    // it looping.
    for (ULONG pass = 1; SamplingDataOnce(ext, b) == kLookAgain; ++pass) {
        if (pass == kPasses) {
            b->status = 23223;
            break;
        }
    }
    return 0;
}

ULONG Status(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    return Run(ext, b, 331, false, [&](PBOARD_A_CONTEXT board) -> ULONG { return b->statusWord = BrdAGetAoStatus(board), APIERR_SUCCESS; });
}

ULONG SamplingCount(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    return Run(ext, b, 332, false, [&](PBOARD_A_CONTEXT board) -> ULONG {
        return b->samplingCount = BrdAGetAoSamplingCount(board), APIERR_SUCCESS;
    });
}

ULONG RepeatCount(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    return Run(ext, b, 333, false, [&](PBOARD_A_CONTEXT board) -> ULONG {
        // The count is kept in two parts, and the caller sees their sum: base 3 and count 2 report
        // 5.
        return b->repeatCount = BrdAGetAoRepeatCount(board) + BrdAGetAoRepeatCountBase(board), APIERR_SUCCESS;
    });
}

ULONG ResetStatus(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    // Refused during a run. The two calls together clear the same bits that Start clears with
    // kStartClear.
    return Run(ext, b, 334, true, [&](PBOARD_A_CONTEXT board) -> ULONG {
        BrdAUpdateAoStatus(board, 1, kErrors);
        BrdAUpdateAoStatus(board, 1, kSecondError);
        return APIERR_SUCCESS;
    });
}

ULONG ResetMemory(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    // Empties the FIFO and ring and puts the counts back to 0. Start refuses afterwards until new
    // data has been sent, because the ring is gone or its indexes are equal.
    return Run(ext, b, 335, true, [&](PBOARD_A_CONTEXT board) -> ULONG {
        BrdAResetAoFifo(board);
        BrdAResetAoBuffer(board);
        BrdASetAoBufferReadIndex(board, 0);
        BrdASetAoBufferWriteIndex(board, 0);
        BrdAClearAoSamplingCount(board);
        BrdASetAoRepeatCount(board, 0);
        BrdASetAoRepeatCountBase(board, 0);
        BrdAUpdateAoStatus(board, 1, kDataCount);
        return APIERR_SUCCESS;
    });
}

// ---------------------------------------------------------------------------------------
// Start, wait, fetch, stop.

ULONG Start(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    // Prepares the board and marks the run, but starts no output. The busy test in Run keeps a
    // second start from resetting a run under way.
    return Run(ext, b, 327, true, [&](PBOARD_A_CONTEXT board) -> ULONG {
        if (BrdAIsAoBufferAllocated(board) == 0) return 23320;
        // Equal indexes mean no data, so an empty ring cannot be started.
        if (BrdAGetAoBufferReadIndex(board) == BrdAGetAoBufferWriteIndex(board)) return 23321;
        // The second argument of BrdAUpdateAoStatus is 1 to clear the given bits and 0 to set
        // them: errors of an earlier run go here, and the run bits are set below.
        BrdAUpdateAoStatus(board, 1, kStartClear);
        BrdAWriteControl4(board);
        BrdAWriteControl8(board);
        // The first refill moves one sample for each channel.
        BrdASetAoRefillCount(board, BrdAGetAoChannels(board));
        // Sets kWaitTrigger along with kRunning; that bit is how Wait recognises a run it still
        // has to arm.
        BrdAUpdateAoStatus(board, 0, kRunBits);
        BrdASetAoEndFlag(board, 0);   // the previous run's end is not this run's
        ext->aoEventCountdown = 0;
        return APIERR_SUCCESS;
    });
}

// Moves up to the refill count of samples from ring to board FIFO. The caller must hold the lock,
// as the ring and the board are both touched.
VOID Refill(PBOARD_A_CONTEXT board)
{
    ULONG values[BRDA_AO_REFILL_MAX];
    ULONG n = BrdAGetAoRefillCount(board);
    // Keeps the count within the local array, whatever was stored in the board object.
    if (n > BRDA_AO_REFILL_MAX) n = BRDA_AO_REFILL_MAX;
    if (n == 0) return;
    BrdAReadAoBuffer(board, n, values);
    BrdAWriteAoFifo(board, n, values);
}

ULONG Wait(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    (void)b;
    bool complete = true;   // a device without a board object could never end the wait
    ULONG demoPeriodUs = 0;
    DevWithBoardA(ext, [&](PBOARD_A_CONTEXT board) {
        // There is a board object, so the wait stays pending unless one of the branches below ends
        // it.
        complete = false;
        // Wait leaves the flag set; Fetch or Start clears it. A run that ended before the wait
        // arrived is therefore still noticed, and the wait completes at once.
        if (BrdAGetAoEndFlag(board) == 1) {
            complete = true;
            return;
        }
        // An idle unit has nothing to arm: the wait stays pending until a stop or the last close.
        if (!Running(board)) return;
        // Start leaves 0 here, so the first wait of a run makes it 1 and goes on.
        ext->aoEventCountdown = SHORT(ext->aoEventCountdown + 1);
        // A count that is not positive after the increment ends the run as an error: -1 becomes 0
        // and takes this branch. The run bit, error bits, event and end flag are settled before
        // the output and pacer are stopped, and the wait completes below so that the event can be
        // fetched.
        if (ext->aoEventCountdown <= 0) {
            BrdAUpdateAoStatus(board, 1, kRunning);
            BrdAUpdateAoStatus(board, 0, kErrors);
            BrdAAddAoPendingEvents(board, kEventError);
            BrdASetAoEndFlag(board, 1);
            BrdASetInterruptMask(board, 0);
            BrdAStopAo(board);
            BrdAStopPacer(board);
            complete = true;
            return;
        }
        const USHORT start = BrdAGetAoStartTrigger(board);
        const ULONG mask = BrdAGetAoIntMode(board) == 1 ? kMaskIntMode1 : kMaskIntMode0;
        // Still set means the run has not been triggered yet, so this wait does the arming.
        if (BrdAGetAoStatus(board) & kWaitTrigger) {
            if (IsDemo(board)) {
                const ULONG clock = BrdAGetAoSamplingClockUs(board);
                // A clock of 2500 us becomes 10000, while 25500 stays as it is. A nonzero period
                // also tells the code after the hold to start the timer.
                demoPeriodUs = clock > kDemoMinPeriodUs ? clock : kDemoMinPeriodUs;
                // Without a start trigger the run counts as triggered at once, and a later wait
                // does not set the timer again. With another trigger the bit stays.
                if (start == 0) BrdAUpdateAoStatus(board, 1, kWaitTrigger);
            } else if (start == 0) {
                // Cleared first, so that the next wait does not configure and start the board a
                // second time.
                BrdAUpdateAoStatus(board, 1, kWaitTrigger);
                BrdAWriteAoConfig(board);
                // The board's FIFO is primed before the output starts when the ready test of
                // interrupt mode 1 passes, or when no repeat has been counted yet.
                if ((BrdAGetAoIntMode(board) == 1 && BrdAReadAoReady(board) == 1) || BrdAGetAoRepeatCount(board) == 0) Refill(board);
                BrdASetInterruptMask(board, mask);
                BrdAStartAo(board);
                const USHORT stop = BrdAGetAoStopTrigger(board);
                // Stop triggers 1 and 2 also need the control registers written and the start
                // command issued, after the output has been started.
                if (stop == 1 || stop == 2) {
                    BrdAWriteControl4(board);
                    BrdAWriteControl8(board);
                    BrdAIssueStartCommand(board);
                }
            } else if (start == 1 || start == 2) {
                // For start triggers 1 and 2 the board is armed but BrdAStartAo is not called, and
                // kWaitTrigger stays set.
                BrdASetInterruptMask(board, mask);
                BrdAWriteAoConfig(board);
                BrdAWriteControl4(board);
                BrdAWriteControl8(board);
                BrdAIssueStartCommand(board);
            }
        } else if (!IsDemo(board) && (start == 1 || start == 2)) {
            // Reached when the trigger bit has been cleared since the arming: data must be in the
            // FIFO before the output is started.
            Refill(board);
            BrdAStartAo(board);
        }
    });
    if (demoPeriodUs != 0) {
        LARGE_INTEGER due;
        // A negative due time is relative and in units of 100 ns, so 10000 us gives -100000. The
        // period below is in whole milliseconds: 25500 us first expires after 25.5 ms and then
        // repeats every 25 ms.
        due.QuadPart = -LONGLONG(demoPeriodUs) * 10;
        KeSetTimerEx(&ext->aoTimer, due, LONG(demoPeriodUs / 1000), &ext->aoTimerDpc);
    }
    // Completed only after the board hold has ended; the completion is kept out of the lock here
    // as in Stop.
    if (complete) {
        EvtCompleteAoIrp(ext);
        return 0;
    }
    // The request stays open, to be completed when the run ends or is stopped.
    return static_cast<ULONG>(STATUS_PENDING);
}

// Takes one snapshot of the run in a single hold, so events, counts and end flag belong together.
// It bypasses Run and so makes no init, capability or busy test.
ULONG Fetch(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    ULONG status = APIERR_NO_BOARD_OBJECT;
    DevWithBoardA(ext, [&](PBOARD_A_CONTEXT board) {
        b->eventListKind = 0;
        const ULONG bits = BrdAGetAoPendingEvents(board);
        b->eventBits = bits;
        // Clears exactly the bits just reported. Reading and clearing in the same hold means an
        // event raised by the interrupt in between cannot be lost.
        BrdAClearAoPendingEvents(board, bits);
        b->ended = BrdAGetAoEndFlag(board);
        // The end is reported once: after this fetch a new wait no longer completes at once
        // because of the old run.
        BrdASetAoEndFlag(board, 0);
        b->eventMask = BrdAGetAoEvent(board);
        b->samplingTimes = Held(board, true);
        b->samplingCount = BrdAGetAoSamplingCount(board);
        b->repeatCount = BrdAGetAoRepeatCount(board);
        b->memoryType = BrdAGetAoMemoryType(board);
        status = APIERR_SUCCESS;
    });
    b->status = status;
    return 0;
}

ULONG Stop(PDEVICE_EXTENSION ext, AO_REQUEST* b)
{
    bool stopped = false;
    const bool demo = ext->modelCode == MODEL_DEMO;
    // The demo timer stops before the unit changes, so that no expiry acts on a stopped run.
    if (demo && ext->kernelObjectsReady) KeCancelTimer(&ext->aoTimer);
    Run(ext, b, 328, false, [&](PBOARD_A_CONTEXT board) -> ULONG {
        // An event mask of 0 in the stop request also switches off the stored event selection;
        // other values leave it as it is.
        if (b->eventMask == 0) BrdASetAoEvent(board, 0);
        // Only a stop that really ends a run raises the end event; stopping an idle unit does not.
        if (Running(board)) {
            BrdAUpdateAoStatus(board, 1, kRunBits);
            BrdAAddAoPendingEvents(board, kEventEnd);
        }
        // Set even for an idle unit, so that a wait left pending without a run is released as
        // well.
        BrdASetAoEndFlag(board, 1);
        if (!IsDemo(board)) {
            BrdAStopAo(board);
            BrdAStopPacer(board);
        }
        stopped = true;
        return APIERR_SUCCESS;
    });
    // A request refused in Run leaves the pending wait alone. Otherwise the wait is completed
    // after the hold, when the end flag and events are ready to be fetched.
    if (stopped) EvtCompleteAoIrp(ext);
    return 0;
}

ULONG NotListed(PDEVICE_EXTENSION ext, AO_REQUEST* b, USHORT index)
{
    // The callback does nothing; Run is used for its init and capability tests, whose result
    // becomes the status.
    return Run(ext, b, index, false, [](PBOARD_A_CONTEXT) -> ULONG { return APIERR_SUCCESS; });
}

// Gives each code its own handler name for the route table while sharing one body; the index is
// all that differs.
#define VANQ_AO_NOT_LISTED(Name, Index) \
    ULONG Name(PDEVICE_EXTENSION ext, AO_REQUEST* b) { return NotListed(ext, b, Index); }
VANQ_AO_NOT_LISTED(SetTransferData, 345)
VANQ_AO_NOT_LISTED(TransferCount, 352)
VANQ_AO_NOT_LISTED(TransferLap, 353)
VANQ_AO_NOT_LISTED(Adjustment, 354)
VANQ_AO_NOT_LISTED(DefaultAdjustment, 356)
VANQ_AO_NOT_LISTED(AttachedData, 346)
VANQ_AO_NOT_LISTED(SamplingDataSize, 348)
VANQ_AO_NOT_LISTED(EventTransferTimes, 350)
VANQ_AO_NOT_LISTED(Func358, 358)
VANQ_AO_NOT_LISTED(QueryMemoryType, 359)
#undef VANQ_AO_NOT_LISTED

// The callback registration acts as the event setting on class A.
ULONG CallbackProc(PDEVICE_EXTENSION ext, AO_REQUEST* b) { return Event(ext, b); }

// Pairs a control code with its handler; the table is constant, so looking it up needs no lock.
struct Route {
    ULONG code;
    AoHandler handler;
};

// Order matters only if a code were entered twice, as the search takes the first match. A handler
// without an entry here cannot be reached by its code.
constexpr Route kRoutes[] = {
    {IOCTL_AO_CHANNELS, Channels}, {IOCTL_AO_RANGE, Range}, {IOCTL_AO_SET_RANGE_ALL, SetRangeAll},
    {IOCTL_AO_MEMORY_TYPE, MemoryType}, {IOCTL_AO_REPEAT_TIMES, RepeatTimes}, {IOCTL_AO_CLOCK_TYPE, ClockType},
    {IOCTL_AO_SAMPLING_CLOCK, SamplingClock}, {IOCTL_AO_START_TRIGGER, StartTrigger}, {IOCTL_AO_STOP_TRIGGER, StopTrigger},
    {IOCTL_AO_SAMPLING_DATA, SamplingData}, {IOCTL_AO_EVENT, Event}, {IOCTL_AO_EVENT_SAMPLING_TIMES, EventSamplingTimes},
    {IOCTL_AO_START, Start}, {IOCTL_AO_SINGLE, Single}, {IOCTL_AO_MULTI, Multi}, {IOCTL_AO_STOP, Stop},
    {IOCTL_AO_ENABLE, Enable}, {IOCTL_AO_GET_STATUS, Status}, {IOCTL_AO_GET_SAMPLING_COUNT, SamplingCount},
    {IOCTL_AO_GET_REPEAT_COUNT, RepeatCount}, {IOCTL_AO_RESET_STATUS, ResetStatus}, {IOCTL_AO_RESET_MEMORY, ResetMemory},
    {IOCTL_AO_QUERY_CHANNELS, QueryChannels}, {IOCTL_AO_GET_RESOLUTION, Resolution}, {IOCTL_AO_MEMORY_SIZE, MemorySize},
    {IOCTL_AO_EX_CONVERSION, ExConversion}, {IOCTL_AO_SET_CALLBACK_PROC, CallbackProc}, {IOCTL_AO_TRANSFER_MODE, TransferMode},
    {IOCTL_AO_SET_TRANSFER_DATA, SetTransferData}, {IOCTL_AO_ATTACHED_DATA, AttachedData},
    {IOCTL_AO_GET_SAMPLING_DATA_SIZE, SamplingDataSize}, {IOCTL_AO_EVENT_TRANSFER_TIMES, EventTransferTimes},
    {IOCTL_AO_GET_TRANSFER_COUNT, TransferCount}, {IOCTL_AO_GET_TRANSFER_LAP, TransferLap}, {IOCTL_AO_ADJUSTMENT, Adjustment},
    {IOCTL_AO_DEFAULT_ADJUSTMENT, DefaultAdjustment}, {IOCTL_AO_FUNC_357, MinSamplingClock}, {IOCTL_AO_FUNC_358, Func358},
    {IOCTL_AO_QUERY_MEMORY_TYPE, QueryMemoryType}, {IOCTL_AO_WAIT_EVENT, Wait}, {IOCTL_AO_FETCH_EVENT, Fetch},
};

}  // namespace

// Returns the handler without calling it, so the caller decides when it runs and passes the
// request block.
AoHandler IoctlAoClassAFor(ULONG Code)
{
    for (const Route& r : kRoutes) {
        if (r.code == Code) return r.handler;
    }
    // A code outside the table gives a null pointer, which the caller must test before calling.
    return nullptr;
}
