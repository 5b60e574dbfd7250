// Analog-output setting requests: the set/get pairs one code serves (setGet picks the half),
// the lone settings and the queries of the model's AO unit. Every check and every use of the
// class-B board object happens in one hold of `lock`, synchronised with the device interrupt
// (DevWithBoardB), so the last close cannot free the object under a request.
#include "AoRequests.h"

#include "AoRequestSteps.h"
#include "BusMaster.h"

namespace {

using namespace ao_request;

// Carries out the analog-output setting requests on the class-B board object. Each handler gives
// AoPair or AoRequest a body that receives the board and, for pairs, the half to perform; the body
// copies values between the request block and the board and returns the status code. Settings that
// also affect signal routing, edges or the retrigger flag go through the Sync routines, which run
// inside that body. Some settings depend on each other: memory type and start trigger both drive
// the retrigger flag, and clock type and clock edge share one signal edge. The handlers return 0
// themselves, because the outcome is reported in the block.
constexpr USHORT kDestAoStart = 32;
constexpr USHORT kDestAoStop = 34;
constexpr USHORT kDestAoClock = 36;
constexpr USHORT kSourceInternalClock = 66;
constexpr USHORT kSourceExtClock = 149;
constexpr USHORT kSourceExtStart = 147;
constexpr USHORT kEdgeUnitAo = 2;
constexpr USHORT kEdgeSignalStart = 0;
constexpr USHORT kEdgeSignalStop = 1;
constexpr USHORT kEdgeSignalClock = 2;
// Each pin value is a single bit, so EnableSignalPin can OR it into the enable mask without
// disturbing the others.
constexpr ULONG kPinExtStart = 0x80000;
constexpr ULONG kPinExtStop = 0x100000;
constexpr ULONG kPinExtClock = 0x200000;
constexpr USHORT kBmDirectionAo = 2;
constexpr ULONG kDriverRingMemorySize = 256;
constexpr USHORT kModelModularAo = 12100;   // and 12101
// Adjustment pairs exist for channels 0-15 only; every model has at most 16 AO channels.
constexpr USHORT kAdjustChannels = USHORT(BRDB_AO_ADJUST_CHANNELS);

// Counter-module sources of the AO start destination, by start trigger 20 .. 27.
constexpr USHORT kCounterSource[8] = {284, 285, 286, 287, 292, 293, 296, 297};

// Read-modify-write of the enable mask, so pins enabled for other triggers stay enabled: 0x80000
// already set plus 0x200000 gives 0x280000. It needs the caller's hold of the lock, since two
// interleaved updates could lose a bit.
VOID EnableSignalPin(PBOARD_B_CONTEXT board, ULONG pin) { BrdBSetSignalEnable(board, BrdBGetSignalEnable(board) | pin); }

// ---------------------------------------------------------------------------------------
// Synchronised routines: each runs inside the hold of `lock` and the interrupt
// synchronisation of its request, and returns 1 for success.

// The range of every channel: each channel's current adjustment pair for the new range is
// loaded first; a pair that cannot be read ends the routine with 0.
BOOLEAN IoctlAoRangeSync(PBOARD_B_CONTEXT board, USHORT range)
{
    for (USHORT channel = 0; channel < BrdBGetAoMaxChannels(board) && channel < kAdjustChannels; ++channel) {
        USHORT offset = 0, gain = 0;
        // The range switch comes after the loop, so a failed read returns before BrdBSetAoRangeAll
        // and the range setting stays as it was. The callers turn the 0 into their own codes,
        // 23103 or 23122.
        if (BrdBReadAoAdjustment(board, range, channel, BRDB_AO_BANK_CURRENT, &offset, &gain) != BRDB_AO_ADJUST_OK)
            return FALSE;
        // The second argument picks the half of the pair: 0 writes the offset, 1 writes the gain.
        BrdBSetAoAdjustment(board, 0, range, channel, offset);
        BrdBSetAoAdjustment(board, 1, range, channel, gain);
    }
    BrdBSetAoRangeAll(board, range);
    return TRUE;
}

// Changing the memory type also re-derives the retrigger flag from the stored start trigger;
// IoctlAoStartTriggerSync does the reverse for trigger 0, so the two rules must be kept in step.
BOOLEAN IoctlAoMemoryTypeSync(PBOARD_B_CONTEXT board, USHORT type)
{
    BrdBSetAoMemoryType(board, type);
    // The conditional covers the whole OR expression. Type 0 gives 1 whatever the trigger; type 1
    // gives 0 with start trigger 0, but 1 with start trigger 2.
    BrdBSetAoRetriggerEachRepeat(board, type == 0 || BrdBGetAoStartTrigger(board) != 0 ? 1 : 0);
    // Tests the type as read back from the board object after the store, and puts the memory start
    // back to 0 when that type is 0.
    if (BrdBGetAoMemoryType(board) == 0) BrdBSetAoMemoryStart(board, 0);
    return TRUE;
}

// Translates the clock type into a routing source, then stores the type and routes the source
// together at the end. Types with no source return before that point, so the previous type and
// route remain in force.
BOOLEAN IoctlAoClockTypeSync(PBOARD_B_CONTEXT board, USHORT type)
{
    USHORT source;
    if (type == 0) {
        source = kSourceInternalClock;
    } else if (type == 1) {
        EnableSignalPin(board, kPinExtClock);
        const USHORT edge = BrdBGetAoClockEdge(board);
        // Applies the clock edge stored earlier, because the signal uses other codes: stored 0
        // becomes 2 and stored 1 stays 1. Any other stored value leaves the signal edge as it is.
        // IoctlAoFunc358Sync uses the same translation for 0 and 1.
        if (edge == 0 || edge == 1) BrdBSetSignalEdge(board, kEdgeUnitAo, kEdgeSignalClock, edge == 0 ? 2 : 1);
        source = kSourceExtClock;
    } else if (type >= 20 && type <= 29) {
        // Types 20 to 29 map without a gap to sources 284 to 293. This is not the start trigger's
        // mapping: 24 means source 288 here, but 292 in kCounterSource.
        source = USHORT(type + 264);
    } else if (type == 30 || type == 31) {
        // The offset grows by two for the last pair, skipping sources 294 and 295: type 30 gives
        // 296 and type 31 gives 297.
        source = USHORT(type + 266);
    } else {
        return TRUE;   // accepted by the check, neither stored nor routed
    }
    BrdBSetAoClockType(board, type);
    BrdBSetEcuSource(board, kDestAoClock, source);
    return TRUE;
}

BOOLEAN IoctlAoStartTriggerSync(PBOARD_B_CONTEXT board, USHORT trigger)
{
    BrdBSetAoStartTrigger(board, trigger);
    if (trigger == 0) {
        BrdBSetEcuSource(board, kDestAoStart, 0);
        // With no start trigger the flag depends on the memory type alone: 1 for type 0, otherwise
        // 0. This matches what IoctlAoMemoryTypeSync computes when the stored trigger is 0.
        BrdBSetAoRetriggerEachRepeat(board, BrdBGetAoMemoryType(board) == 0 ? 1 : 0);
    } else if (trigger == 1 || trigger == 2) {
        BrdBSetEcuSource(board, kDestAoStart, kSourceExtStart);
        EnableSignalPin(board, kPinExtStart);
        // Trigger values 1 and 2 serve directly as the signal's edge code, so no translation is
        // needed here, unlike the clock edge.
        BrdBSetSignalEdge(board, kEdgeUnitAo, kEdgeSignalStart, trigger);
        BrdBSetAoRetriggerEachRepeat(board, 1);
    } else if (trigger == 10) {
        BrdBSetAoRetriggerEachRepeat(board, 1);
    } else if (trigger >= 20 && trigger <= 27) {
        // The range test above keeps the index within the table's eight entries: trigger 20 reads
        // entry 0 (284), 24 reads entry 4 (292) and 27 reads entry 7 (297).
        BrdBSetEcuSource(board, kDestAoStart, kCounterSource[trigger - 20]);
    }
    return TRUE;
}

// The trigger is stored for every value, but only external and counter triggers need more work on
// the board, and counter triggers are routed only in driver-buffer mode.
BOOLEAN IoctlAoStopTriggerSync(PBOARD_B_CONTEXT board, USHORT trigger)
{
    BrdBSetAoStopTrigger(board, trigger);
    if (trigger == 1 || trigger == 2) {
        EnableSignalPin(board, kPinExtStop);
        BrdBSetSignalEdge(board, kEdgeUnitAo, kEdgeSignalStop, trigger);
    } else if (trigger >= 20 && trigger <= 29 && BrdBIsAoDriverBufferMode(board)) {
        // Triggers 20 to 23 give sources 284 to 287, and 24 to 29 give 292 to 297, skipping 288 to
        // 291. The numbers differ from the start triggers: 26 is source 294 here but 296 in
        // kCounterSource.
        BrdBSetEcuSource(board, kDestAoStop, trigger <= 23 ? USHORT(trigger + 264) : USHORT(trigger + 268));
    }
    return TRUE;
}

BOOLEAN IoctlAoFunc358Sync(PBOARD_B_CONTEXT board, USHORT edge)
{
    BrdBSetAoClockEdge(board, edge);
    // The edge is stored as the caller gave it, while the signal receives 1 for edge 1 and 2 for
    // every other value. IoctlAoClockTypeSync later reads the stored value, not this code.
    BrdBSetSignalEdge(board, kEdgeUnitAo, kEdgeSignalClock, edge == 1 ? 1 : 2);
    return TRUE;
}

}  // namespace

ULONG IoctlAoChannels(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 303, kBusySet, ClassA::Listed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        if (get) {
            Block->channelCount = BrdBGetAoChannels(board);
            return APIERR_SUCCESS;
        }
        // Later requests divide by the channel count: 0 is raised to 1 as a count above the
        // model's is lowered to it, with the same answer.
        ULONG status = APIERR_SUCCESS;
        const USHORT maximum = BrdBGetAoMaxChannels(board);
        // The corrected count is written back to the block as well, so the caller sees what was
        // applied: a request for 12 on an 8-channel model stores 8, returns 8 and reports 23060.
        if (Block->channelCount > maximum) {
            Block->channelCount = maximum;
            status = 23060;
        }
        // Done after the lowering, so the stored count is at least 1 even if the model's maximum
        // were 0.
        if (Block->channelCount < 1) {
            Block->channelCount = 1;
            status = 23060;
        }
        BrdBSetAoChannels(board, Block->channelCount);
        return status;
    });
    return 0;
}

ULONG IoctlAoRange(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 306, kBusyBoth, ClassA::Listed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        // Applies to both halves and comes before the channel is used as an index. The set uses
        // the channel for this test only, since the new range goes to every channel.
        if (Block->channel >= BrdBGetAoMaxChannels(board) || Block->channel >= kAdjustChannels) return 23100;
        if (get) {
            Block->rangeCode = BrdBGetAoRange(board, Block->channel);
            Block->resolution = BrdBGetAoResolution(board);
            return APIERR_SUCCESS;
        }
        // Refuses an unsupported code before IoctlAoRangeSync starts loading adjustment pairs for
        // it.
        if (!BrdBIsAoRangeSupported(board, Block->rangeCode)) return 23101;
        return IoctlAoRangeSync(board, Block->rangeCode) ? APIERR_SUCCESS : 23103;
    });
    return 0;
}

ULONG IoctlAoSetRangeAll(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoRequest(Ext, Block, 308, true, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        if (!BrdBIsAoRangeSupported(board, Block->rangeCode)) return 23120;
        // Same routine as the set half of IoctlAoRange, but without a channel test, since this
        // request names no channel to check.
        return IoctlAoRangeSync(board, Block->rangeCode) ? APIERR_SUCCESS : 23122;
    });
    return 0;
}

ULONG IoctlAoMemoryType(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 309, kBusyBoth, ClassA::Listed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        if (get) {
            Block->memoryType = BrdBGetAoMemoryType(board);
            return APIERR_SUCCESS;
        }
        return IoctlAoMemoryTypeSync(board, Block->memoryType) ? APIERR_SUCCESS : 23141;
    });
    return 0;
}

ULONG IoctlAoRepeatTimes(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 311, kBusyBoth, ClassA::Listed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        if (get) {
            Block->repeatTimes = BrdBGetAoRepeatTimes(board);
            return APIERR_SUCCESS;
        }
        // Memory type 0 allows exactly one pass, so a count of 5, or of 0, is refused with 23161
        // and the old count stays. The test uses the type stored at that moment, so a caller
        // wanting repeats must change the memory type first.
        if (BrdBGetAoMemoryType(board) == 0 && Block->repeatTimes != 1) return 23161;
        BrdBSetAoRepeatTimes(board, Block->repeatTimes);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoClockType(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 313, kBusyBoth, ClassA::Listed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        if (get) {
            Block->clockType = BrdBGetAoClockType(board);
            return APIERR_SUCCESS;
        }
        // The validity check must come first: IoctlAoClockTypeSync reports success even for a type
        // it does not route.
        if (!BrdBIsClockTypeValid(board, Block->clockType)) return 23180;
        return IoctlAoClockTypeSync(board, Block->clockType) ? APIERR_SUCCESS : 23181;
    });
    return 0;
}

ULONG IoctlAoSamplingClock(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 315, kBusyNone, ClassA::Listed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        if (get) {
            ULONG us = 0, ns = 0;
            BrdBGetAoSamplingClock(board, &us, &ns);
            Block->samplingClockUs = us;
            Block->samplingClockNs = ns;
            return APIERR_SUCCESS;
        }
        if (!BrdBIsAoSamplingClockValid(board, Block->samplingClockUs)) return 23200;
        // A zero nanosecond part selects the setter that takes microseconds alone; any other value
        // passes both parts together.
        if (Block->samplingClockNs != 0) {
            BrdBSetAoSamplingClock(board, Block->samplingClockUs, Block->samplingClockNs);
        } else {
            BrdBSetAoSamplingClockUs(board, Block->samplingClockUs);
        }
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoStartTrigger(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 319, kBusyBoth, ClassA::Listed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        if (get) {
            Block->startTrigger = BrdBGetAoStartTrigger(board);
            return APIERR_SUCCESS;
        }
        if (!BrdBIsAoStartTriggerValid(board, Block->startTrigger)) return 23240;
        return IoctlAoStartTriggerSync(board, Block->startTrigger) ? APIERR_SUCCESS : 23241;
    });
    return 0;
}

ULONG IoctlAoStopTrigger(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 321, kBusyBoth, ClassA::Listed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        if (get) {
            Block->stopTrigger = BrdBGetAoStopTrigger(board);
            return APIERR_SUCCESS;
        }
        if (!BrdBIsAoStopTriggerValid(board, Block->stopTrigger)) return 23260;
        return IoctlAoStopTriggerSync(board, Block->stopTrigger) ? APIERR_SUCCESS : 23261;
    });
    return 0;
}

ULONG IoctlAoEvent(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 323, kBusyBoth, ClassA::Listed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        if (get) {
            Block->eventMask = BrdBGetAoEvent(board);
        } else {
            BrdBSetAoEvent(board, Block->eventMask);
        }
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoEventSamplingTimes(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 325, kBusyBoth, ClassA::Listed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        if (get) {
            Block->eventSamplingTimes = BrdBGetAoEventSamplingTimes(board);
        } else {
            BrdBSetAoEventSamplingTimes(board, Block->eventSamplingTimes);
        }
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoEnable(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    // No class-B model lists these operations; one that did would be answered 0 with nothing done.
    AoPair(Ext, Block, 329, kBusyNone, ClassA::Listed, [](PBOARD_B_CONTEXT, bool) -> ULONG { return APIERR_SUCCESS; });
    return 0;
}

ULONG IoctlAoQueryChannels(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoRequest(Ext, Block, 0, true, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        // Returns the model's maximum in the field that IoctlAoChannels uses for the configured
        // count.
        Block->channelCount = BrdBGetAoMaxChannels(board);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoGetResolution(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoRequest(Ext, Block, 302, false, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        Block->resolution = BrdBGetAoResolution(board);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoMemorySize(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 336, kBusyBoth, ClassA::Listed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        // The modular AO units feed a board memory of their own through the driver ring: their
        // get answers that memory's size; the other driver-ring models answer the fixed 256.
        if (get && Block->setGet == 1) {
            const bool modular = board->modelCodeCopy == kModelModularAo || board->modelCodeCopy == kModelModularAo + 1;
            // The condition is driver-ring mode and not modular, so boards outside driver-ring
            // mode also answer their own memory size.
            Block->memorySize = BrdBIsAoDriverBufferMode(board) && !modular ? kDriverRingMemorySize : BrdBGetAoMemorySize(board);
        }
        return APIERR_SUCCESS;   // the set stores nothing
    });
    return 0;
}

ULONG IoctlAoExConversion(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 338, kBusyNone, ClassA::Listed, [&](PBOARD_B_CONTEXT board, bool) -> ULONG {
        // Bounds the number of entries BrdBGetAoRanges is asked to write into rangeList. It runs
        // for both halves, and is all the set half does.
        if (Block->channelCount > BrdBGetAoMaxChannels(board)) return 23500;
        if (Block->setGet == 1) {
            BrdBGetAoRanges(board, Block->channelCount, Block->rangeList);
            Block->resolution = BrdBGetAoResolution(board);
        }
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoSetCallbackProc(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoRequest(Ext, Block, 340, true, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        // Stores the same event mask as the set half of IoctlAoEvent, so whichever request comes
        // last decides the mask.
        BrdBSetAoEvent(board, Block->eventMask);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoTransferMode(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 343, kBusyBoth, ClassA::Listed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        // The caller's value is the inverse of the board's: 0 device buffer, anything else user buffer.
        if (get) {
            Block->transferMode = BrdBGetAoTransferMode(board) == BRDB_TRANSFER_USER_BUFFER ? 1 : 0;
            return APIERR_SUCCESS;
        }
        // Converts to the board's value before the support check, which expects that form. A
        // caller value of 5 selects the user buffer and is read back later as 1.
        const USHORT internal = Block->transferMode == 0 ? BRDB_TRANSFER_DEVICE_BUFFER : BRDB_TRANSFER_USER_BUFFER;
        if (!BrdBIsAoTransferModeSupported(board, internal)) return 23580;
        BrdBSetAoTransferMode(board, internal);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoAttachedData(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 346, kBusyBoth, ClassA::NotListed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        if (get) {
            USHORT flag = 0, second = 0;
            BrdBGetAoAttachedData(board, &flag, &second);
            Block->attachedData = flag;
            return APIERR_SUCCESS;
        }
        // Only bit 0 of the caller's value counts: 3 stores 1 and 2 stores 0. The second value is
        // always written as 0, and the get half discards it.
        BrdBSetAoAttachedData(board, USHORT(Block->attachedData & 1), 0);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoGetSamplingDataSize(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoRequest(Ext, Block, 348, true, ClassA::NotListed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        const USHORT channels = BrdBGetAoChannels(board);
        USHORT attached = 0, second = 0;
        BrdBGetAoAttachedData(board, &attached, &second);
        // Two channels share one unit, an odd channel takes a whole one, and the attached flag
        // adds its own value. Five channels with the flag at 1 give 2 + 1 + 1 = 4; four channels
        // without it give 2.
        Block->samplingDataSize = USHORT(channels / 2 + (channels & 1) + attached);
        return APIERR_SUCCESS;
    });
    return 0;
}

// The set runs in two passes around the bus-master write. The first performs the request's checks
// and learns whether user-buffer transfer is supported; the second stores the count once the
// bus-master module has not rejected it.
ULONG IoctlAoEventTransferTimes(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    // Worked out here rather than taken from the body's argument, because the decision is needed
    // again after the first hold has ended.
    const bool get = Block->setGet != 0;
    bool busMaster = false;
    AoPair(Ext, Block, 350, kBusyBoth, ClassA::NotListed, [&](PBOARD_B_CONTEXT board, bool) -> ULONG {
        if (get) Block->eventTransferTimes = BrdBGetAoEventTransferTimes(board);
        busMaster = BrdBIsAoTransferModeSupported(board, BRDB_TRANSFER_USER_BUFFER) != 0;
        return APIERR_SUCCESS;
    });
    // A get is complete after the first pass, and a set refused there must not reach the
    // bus-master registers.
    if (get || Block->status != APIERR_SUCCESS) return 0;
    // The bus-master module serialises its own registers: its count is written without `lock`.
    if (busMaster && BmWriteChannelCount(&Ext->bm, kBmDirectionAo, Block->eventTransferTimes) == BM_BAD_ARGUMENT) {
        Block->status = 23661;
        return 0;
    }
    // The lock was released in between, so the board pointer from the first pass may no longer be
    // valid. This pass obtains it afresh and can still end with a refusal of its own.
    AoPair(Ext, Block, 350, kBusySet, ClassA::NotListed, [&](PBOARD_B_CONTEXT board, bool) -> ULONG {
        BrdBSetAoEventTransferTimes(board, Block->eventTransferTimes);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoFunc357(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    if (Block->setGet != 1) {
        Block->status = APIERR_SUCCESS;   // nothing tested or done
        return 0;
    }
    AoRequest(Ext, Block, 357, false, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        // The minimum clock is returned in the field that IoctlAoSamplingClock uses for the
        // configured clock.
        Block->samplingClockUs = BrdBGetAoMinSamplingClock(board);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoFunc358(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 358, kBusyBoth, ClassA::NotListed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        if (get) {
            Block->clockEdge = BrdBGetAoClockEdge(board);
            return APIERR_SUCCESS;
        }
        // Only the set needs a board with a selectable clock edge; the get above returns the
        // stored value on any model that reaches it.
        if (!BrdBHasAoClockEdge(board)) return APIERR_NOT_SUPPORTED;
        return IoctlAoFunc358Sync(board, Block->clockEdge) ? APIERR_SUCCESS : 23771;
    });
    return 0;
}

ULONG IoctlAoQueryMemoryType(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoRequest(Ext, Block, 0, true, ClassA::NotListed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        // This query also changes a setting: mode 0 turns the retrigger flag on and any other mode
        // turns it off. That replaces the value derived from memory type and start trigger until
        // one of those settings, or another such query, writes it again.
        BrdBSetAoRetriggerEachRepeat(board, Block->retriggerMode == 0 ? 1 : 0);
        Block->memoryType = BrdBGetAoMemoryType(board);
        return APIERR_SUCCESS;
    });
    return 0;
}
