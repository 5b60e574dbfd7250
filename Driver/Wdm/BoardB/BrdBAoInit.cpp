// Initialisation of the analog-output unit of a class-B board object: the model's AO identity
// and limits (from the model tables), every AO setting at its default as its setter writes it,
// the initialisation-only commands and the adjustment loaded from the board's memory.
#include "BrdB.h"
#include "BrdBModels.h"
#include "RegB.h"

namespace {

constexpr ULONG kCmdChannelMode = 12;
constexpr ULONG kCmdCommand10 = 10;
constexpr ULONG kDefaultClockUs = 1000;
constexpr ULONG kDefaultSamplingTimes = 1000;
constexpr ULONG kDefaultEventTimes = 500;
constexpr ULONG kSequenceLength = 256;
constexpr USHORT kLevelSlots = 8;

}  // namespace

VOID BrdBInitAo(PBOARD_B_CONTEXT Board)
{
    BOARD_B_AO& ao = Board->ao;
    const USHORT model = Board->modelCodeCopy;
    const USHORT base = Board->ioBase0;

    const BRDB_MODEL_IDENTITY* identity = BrdBFindIdentity(model);
    ao.aoResolution = identity ? identity->aoBits : 0;
    ao.aoMaxChannels = identity ? identity->aoChannels : 0;
    const BRDB_AO_LIMITS* limits = BrdBFindAoLimits(model);
    BrdBSetAoRangeAll(Board, limits ? limits->initialRange : 0);
    ao.aoMinSamplingClock = limits ? limits->minClock : 0;
    ao.aoMaxSamplingClock = limits ? limits->maxClock : 0;
    for (USHORT& supported : ao.aoRangeSupported) supported = 0;
    if (limits != nullptr) {
        for (USHORT code : limits->ranges) {
            if (code < BRDB_AO_RANGE_CODES) ao.aoRangeSupported[code] = 1;
        }
    }
    ao.aoDriverBufferMode = limits ? limits->driverRing : 0;
    if (limits != nullptr && limits->retriggerEachRepeat) {
        BrdBSetAoRetriggerEachRepeat(Board, 1);
    } else {
        ao.aoRetriggerEachRepeat = 0;
    }

    ao.aoStatus = 0;
    ao.aoClockType = 0;
    BrdBSetAoSamplingClockUs(Board, kDefaultClockUs);
    RegBWriteAoCommand(model, base, kCmdChannelMode, 1);
    BrdBSetAoChannels(Board, 1);
    for (USHORT index = 0; index < kSequenceLength; ++index) BrdBSetAoSequenceEntry(Board, index, index);
    BrdBSetAoSamplingTimes(Board, kDefaultSamplingTimes);
    RegBWriteAoCommand(model, base, kCmdCommand10, 0xFFFFFFFF);
    BrdBSetAoRepeatTimes(Board, 1);
    ao.aoRepeatCount = 0;
    ao.aoRepeatCountBase = 0;
    for (USHORT slot = 0; slot < kLevelSlots; ++slot) {
        BrdBSetAoLevelMode(Board, slot, 0);
        BrdBSetAoLevelChannel(Board, slot, 0);
        BrdBSetAoLevelTimes(Board, slot, 1);
        BrdBSetAoLevelBounds(Board, slot, 0, 0);
        BrdBSetAoLevelBounds(Board, slot, 1, 0);
    }
    BrdBSetAoOption38(Board, 0, 0, 1);
    BrdBSetAoOption39(Board, 0, 0, 0);
    BrdBSetAoTransferData(Board, 0, 0);
    ao.aoStartTrigger = 0;
    ao.aoStopTrigger = 0;
    ao.aoEventMask = 0;
    ao.aoEventSamplingTimes = kDefaultEventTimes;
    ao.aoEventTransferTimes = kDefaultEventTimes;
    ao.aoEventCount = 0;
    BrdBLoadAoAdjustment(Board);
    ao.aoEnded = 0;
    // No ring: one left by an earlier run is released rather than forgotten.
    BrdBFreeAoBuffer(Board);
}
