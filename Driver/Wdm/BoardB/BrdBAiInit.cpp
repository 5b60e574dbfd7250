// Initialisation of the analog-input unit of a class-B board object: the model's AI identity
// and limits (from the model tables), then every AI setting at its default, written to the
// board as the setters write it, and the adjustment loaded from the board's memory.
#include "BrdB.h"
#include "BrdBModels.h"

namespace {

constexpr ULONG kDefaultClockUs = 1000;
constexpr USHORT kDefaultChannelMode = 1;
constexpr ULONG kDefaultStopTimes = 1000;
constexpr ULONG kDefaultEventTimes = 500;
constexpr USHORT kHysteresis12 = 4;
constexpr USHORT kHysteresis16 = 32;

}  // namespace

// Copies the model tables into the object. A model without an identity row gets resolution and
// channel count 0, and one without a limits row gets zero clocks, no input method and no supported
// range, so later code finds zeros rather than values of an earlier model.
VOID BrdBInitAiLimits(PBOARD_B_CONTEXT Board)
{
    BOARD_B_AI& ai = Board->ai;
    const USHORT model = Board->modelCodeCopy;
    const BRDB_MODEL_IDENTITY* identity = BrdBFindIdentity(model);
    ai.aiResolution = identity ? identity->aiBits : 0;
    ai.aiMaxChannels = identity ? identity->aiChannels : 0;
    const bool model30 = model == 30;
    ai.aiChannelMaskMode = model30 ? 1 : 0;
    ai.aiRangePerChannel = model30 ? 1 : 0;
    Board->mem.aiTransferModeAux = model30 ? 1 : 0;

    const BRDB_AI_LIMITS* limits = BrdBFindAiLimits(model);
    // Cleared ahead of the null test, so the early return also leaves no range marked from a
    // previous call.
    for (USHORT& supported : ai.aiRangeSupported) supported = 0;
    if (limits == nullptr) {
        ai.aiMinSamplingClockUs = ai.aiMinSamplingClockNs = ai.aiMaxSamplingClock = 0;
        ai.aiScanClockMinUs = ai.aiScanClockMinNs = ai.aiScanClockMax = 0;
        ai.aiInputMethodSupported[0] = ai.aiInputMethodSupported[1] = 0;
        ai.aiDriverBufferMode = 0;
        return;
    }
    ai.aiMinSamplingClockUs = limits->minClockUs;
    ai.aiMinSamplingClockNs = limits->minClockNs;
    ai.aiMaxSamplingClock = limits->maxClock;
    ai.aiScanClockMinUs = limits->scanMinUs;
    ai.aiScanClockMinNs = limits->scanMinNs;
    ai.aiScanClockMax = limits->scanMax;
    // The table packs the methods as a bit mask: 1 marks method 0, 2 marks method 1, and 3 marks
    // both.
    ai.aiInputMethodSupported[0] = (limits->inputMethods & 1) ? 1 : 0;
    ai.aiInputMethodSupported[1] = (limits->inputMethods & 2) ? 1 : 0;
    // A table code at or above BRDB_AI_RANGE_CODES is skipped, which keeps the write inside the
    // flag array.
    for (USHORT code : limits->ranges) {
        if (code < BRDB_AI_RANGE_CODES) ai.aiRangeSupported[code] = 1;
    }
    ai.aiDriverBufferMode = limits->driverRing;
    BrdBSetAiScanClock(Board, limits->scanInitialUs, limits->scanInitialNs);
}

// Needs BrdBInitAiLimits to have run: on model 30 the adjustment load below loops up to
// aiMaxChannels, and a count of 0 would load nothing.
VOID BrdBInitAiDefaults(PBOARD_B_CONTEXT Board)
{
    BOARD_B_AI& ai = Board->ai;
    const BRDB_AI_LIMITS* limits = BrdBFindAiLimits(Board->modelCodeCopy);

    ai.aiStatus = 0;
    ai.aiClockType = 0;
    BrdBSetAiSamplingClockUs(Board, kDefaultClockUs);
    BrdBSetAiChannelMode(Board, kDefaultChannelMode);
    BrdBSetAiChannels(Board, 1);
    // Identity order: entry 5 selects channel 5.
    for (USHORT index = 0; index < BRDB_AI_SEQUENCE_LENGTH; ++index) BrdBSetAiSequence(Board, index, index);
    BrdBSetAiInputMethod(Board, limits ? limits->initialInputMethod : 0);
    BrdBSetAiRangeAll(Board, 0);
    // With one channel, no delay and one repetition, a driver-ring run with stop trigger 0 ends
    // 1000 samples after its start.
    BrdBSetAiStopTimes(Board, kDefaultStopTimes);
    BrdBSetAiStopDelayTimes(Board, 0);
    BrdBSetAiRepeatTimes(Board, 1);
    // BrdBMoveAiData multiplies the run length by this count plus one, so a leftover count would
    // push the stop position out.
    ai.aiRepeatCount = 0;
    ai.aiRepeatCountBase = 0;
    for (USHORT slot = 0; slot < BRDB_AI_LEVEL_SLOTS; ++slot) {
        BrdBSetAiLevelMode(Board, slot, 0);
        BrdBSetAiLevelChannel(Board, slot, 0);
        BrdBSetAiLevelTimes(Board, slot, 1);
        BrdBSetAiLevelBound(Board, slot, 0, 0);
        BrdBSetAiLevelBound(Board, slot, 1, 0);
    }
    ai.aiLevelHysteresis[0] = kHysteresis12;
    ai.aiLevelHysteresis[1] = kHysteresis16;
    BrdBSetAiLevelOptions(Board, 0, 0, 0, 0, 1);
    BrdBSetAiLevelConfig(Board, 0, 0, 0);
    BrdBSetAiTransferData(Board, 0, 0);
    // Counted in scans: with 4 channels the driver ring reports its data count once 2000 samples
    // are buffered; 0 turns that report off.
    ai.aiEventSamplingTimes = kDefaultEventTimes;
    ai.aiEventTransferTimes = kDefaultEventTimes;
    ai.aiStartTrigger = 0;
    ai.aiStopTrigger = 0;
    ai.aiEventMask = 0;
    ai.aiEventCount = 0;
    BrdBLoadAiAdjustment(Board);
    ai.aiStatus = 0;
    ai.aiEnded = 0;
    ai.aiBmInDeviceMode = 0;

    // No ring: one left by an earlier run is released rather than forgotten.
    BrdBFreeAiBuffer(Board);
    ai.aiBufferReadIndex = ai.aiBufferWriteIndex = ai.aiBufferDataCount = 0;
    ai.aiBufferReadLap = ai.aiBufferWriteLap = ai.aiBufferReadLapAtStart = 0;
    ai.aiBufferOverflow = 0;
    // aiStopPosition is also the index the next driver-ring run measures its end from, so it has
    // to restart along with the ring indices and laps.
    ai.aiStopPosition = ai.aiStopTriggerPosition = ai.aiStopEndPosition = 0;
    ai.aiStopState = 0;
}
