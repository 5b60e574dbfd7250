// Polled analog-input conversions of the class-B board object: one channel or channels
// 0..N-1 converted by a software-started run of one scan, read from the FIFO, with every
// setting the run changed put back afterwards.
//
// Four groups program the run differently: the direct dialect (its own scan clock and channel
// sequence), the command dialect, model 30 (per-channel enables, 12-bit samples) and the
// modular AI units. Every status wait reads at most BRDB_AI_BUSY_LIMIT times; a wait that runs
// out sets convTimedOut and ends the routine at once.
#include "BrdB.h"
#include "BrdBModels.h"
#include "RegB.h"

namespace {

enum class Group { Direct, Command, Model30, Modular };

Group GroupOf(USHORT model)
{
    switch (BrdBGroupOf(model)) {
    case BRDB_GROUP_DIRECT: return Group::Direct;
    case BRDB_GROUP_MODEL30: return Group::Model30;
    case BRDB_GROUP_MODULAR_AI: return Group::Modular;
    default: return Group::Command;
    }
}

// Event-controller destinations and sources of the run.
constexpr USHORT kDestStart = 0;
constexpr USHORT kDestStop1 = 1;
constexpr USHORT kDestStop2 = 2;
constexpr USHORT kDestClock = 4;
constexpr USHORT kSourceSoftStart = 384;
constexpr USHORT kSourceSamplingEnd = 17;
constexpr USHORT kSourceInternalClock = 4;

constexpr USHORT kTransferPolled = 2;
constexpr USHORT kMemoryFifo = 0;
constexpr ULONG kStatusStartPending = 0x10;
constexpr ULONG kStatusConvBusy = 0x80;
constexpr ULONG kAiIntConversionEnd = 0x8;
constexpr ULONG kMemAckConversionEnd = 0x8;
constexpr ULONG kAckAll = 0xFFFFFFFF;
constexpr ULONG kAckAllModular = 0xFFFF;
constexpr ULONG kModel30SampleBits = 0xFFF;

// What the run changes, as it was before.
struct Saved {
    USHORT transferMode;
    USHORT memoryType;
    USHORT routes[5];
    ULONG clockUs, clockNs;
    ULONG scanUs, scanNs;
    USHORT sequence0;
    USHORT channels;
    ULONG stopTimes;
    ULONG repeatTimes;
    USHORT enables[BRDB_AI_ADJUST_CHANNELS];
};

Saved Save(PBOARD_B_CONTEXT b)
{
    Saved s{};
    s.transferMode = b->mem.aiTransferMode;
    s.memoryType = b->mem.aiMemoryType;
    for (USHORT dest = 0; dest <= kDestClock; ++dest) s.routes[dest] = BrdBGetEcuSource(b, dest);
    s.clockUs = b->ai.aiSamplingClockUs;
    s.clockNs = b->ai.aiSamplingClockNs;
    s.scanUs = b->ai.aiScanClockUs;
    s.scanNs = b->ai.aiScanClockNs;
    s.sequence0 = b->ai.aiSequence[0];
    s.channels = b->ai.aiChannels;
    s.stopTimes = b->ai.aiStopTimes;
    s.repeatTimes = b->ai.aiRepeatTimes;
    for (ULONG ch = 0; ch < BRDB_AI_ADJUST_CHANNELS; ++ch) s.enables[ch] = b->ai.aiChannelEnable[ch];
    return s;
}

// Polls the AI status register until the bits read clear; false when the bound ran out.
bool WaitAiStatusClear(PBOARD_B_CONTEXT b, ULONG bits)
{
    for (ULONG poll = 0; poll < BRDB_AI_BUSY_LIMIT; ++poll) {
        if ((RegBReadAiStatus(b->modelCodeCopy, b->ioBase0) & bits) == 0) return true;
    }
    return false;
}

bool WaitAiIntStatusSet(PBOARD_B_CONTEXT b, ULONG bits)
{
    for (ULONG poll = 0; poll < BRDB_AI_BUSY_LIMIT; ++poll) {
        if (BrdBReadAiIntStatus(b) & bits) return true;
    }
    return false;
}

// Steps 1-4: routes, clock, channels, stop times and the interrupt state of a run of one scan
// over `count` channels (single: the one `channel`).
VOID Program(PBOARD_B_CONTEXT b, Group group, bool single, USHORT count, USHORT channel)
{
    BrdBSetEcuSource(b, kDestStart, kSourceSoftStart);
    BrdBSetEcuSource(b, kDestStop2, kSourceSamplingEnd);
    BrdBSetEcuSource(b, kDestClock, kSourceInternalClock);
    const ULONG minUs = b->ai.aiMinSamplingClockUs;
    switch (group) {
    case Group::Direct: {
        BrdBSetEcuSource(b, kDestStop1, 0);
        BrdBSetAiTransferMode(b, kTransferPolled);
        BrdBSetAiMemoryType(b, kMemoryFifo);
        const ULONGLONG ns = ULONGLONG(count) * (ULONGLONG(b->ai.aiScanClockUs) * 1000 + b->ai.aiScanClockNs);
        BrdBSetAiSamplingClock(b, ULONG(ns / 1000), ULONG(ns % 1000));
        BrdBSetAiChannels(b, count);
        if (single) BrdBSetAiSequence(b, 0, channel);
        BrdBSetAiRepeatTimes(b, 1);
        break;
    }
    case Group::Command:
        BrdBSetAiSamplingClockUs(b, count * minUs);
        if (single) {
            BrdBSetAiChannelMode(b, 0);
            BrdBSetAiChannels(b, USHORT(channel + 1));
        } else {
            BrdBSetAiChannels(b, count);
        }
        break;
    case Group::Model30:
        for (USHORT ch = 0; ch < BRDB_AI_ADJUST_CHANNELS; ++ch) BrdBSetAiChannelEnable(b, ch, 0);
        BrdBSetAiSamplingClock(b, 0, b->ai.aiMinSamplingClockNs);
        if (single) {
            BrdBSetAiChannelEnable(b, channel, 1);
        } else {
            for (USHORT ch = 0; ch < count; ++ch) BrdBSetAiChannelEnable(b, ch, 1);
        }
        break;
    case Group::Modular:
        BrdBSetAiSamplingClockUs(b, count * minUs);
        if (single) {
            BrdBSetAiChannelMode(b, 0);
            BrdBSetAiChannels(b, USHORT(channel + 1));
        } else {
            // The count goes with the mode: converting N channels needs both.
            BrdBSetAiChannelMode(b, count != 1 ? 1 : 0);
            BrdBSetAiChannels(b, count);
        }
        break;
    }
    BrdBSetAiStopTimes(b, 1);
    if (group == Group::Command && single) BrdBResetAiMemory(b);
    if (group == Group::Model30) {
        RegBResetMemory(b->modelCodeCopy, b->ioBase0);
        BrdBSetAiTransferMode(b, kTransferPolled);
        BrdBResetAiMemory(b);
    }
    if (group != Group::Modular) {
        BrdBSetMemIntMask(b, BrdBGetMemIntMask(b) & 0xFFFF0000);
        BrdBSetAiIntMask(b, 0);
        if (group == Group::Model30) BrdBSetAiChannelEnable2(b, 0, b->ai.aiChannelEnable[0]);
        BrdBAckMemIntStatus(b, 0xFFFF);
        BrdBAckAiIntStatus(b, kAckAll);
    }
}

// Steps 5-6: start, the software pulse and the wait for the scan; false on a time-out.
bool Run(PBOARD_B_CONTEXT b, Group group)
{
    BrdBIssueAiStart(b);
    if (!WaitAiStatusClear(b, kStatusStartPending)) return false;
    BrdBSoftwareStart(b);
    const bool done =
        group == Group::Direct ? WaitAiIntStatusSet(b, kAiIntConversionEnd) : WaitAiStatusClear(b, kStatusConvBusy);
    if (!done) return false;
    if (group == Group::Direct || group == Group::Command) BrdBAckMemIntStatus(b, kMemAckConversionEnd);
    return true;
}

// Step 7.
VOID ReadSamples(PBOARD_B_CONTEXT b, Group group, USHORT count, PULONG samples)
{
    for (USHORT i = 0; i < count; ++i) {
        ULONG sample = BrdBReadAiData(b);
        if (group == Group::Model30) sample &= kModel30SampleBits;
        samples[i] = sample;
    }
}

// Steps 8-9.
VOID Restore(PBOARD_B_CONTEXT b, Group group, bool single, const Saved& s)
{
    if (group == Group::Direct || group == Group::Model30) BrdBSetAiTransferMode(b, s.transferMode);
    if (group == Group::Direct) BrdBSetAiMemoryType(b, s.memoryType);
    BrdBSetEcuSource(b, kDestStart, s.routes[kDestStart]);
    if (group == Group::Direct) BrdBSetEcuSource(b, kDestStop1, s.routes[kDestStop1]);
    BrdBSetEcuSource(b, kDestStop2, s.routes[kDestStop2]);
    BrdBSetEcuSource(b, kDestClock, s.routes[kDestClock]);
    BrdBSetAiSamplingClock(b, s.clockUs, s.clockNs);
    switch (group) {
    case Group::Direct:
        if (single) {
            BrdBSetAiScanClock(b, s.scanUs, s.scanNs);
            BrdBSetAiSequence(b, 0, s.sequence0);
        }
        BrdBSetAiChannels(b, s.channels);
        BrdBSetAiStopTimes(b, s.stopTimes);
        BrdBSetAiRepeatTimes(b, s.repeatTimes);
        break;
    case Group::Command:
    case Group::Modular:
        if (single) BrdBSetAiChannelMode(b, 1);
        BrdBSetAiChannels(b, s.channels);
        BrdBSetAiStopTimes(b, s.stopTimes);
        break;
    case Group::Model30:
        for (USHORT ch = 0; ch < BRDB_AI_ADJUST_CHANNELS; ++ch) BrdBSetAiChannelEnable(b, ch, s.enables[ch]);
        BrdBSetAiStopTimes(b, s.stopTimes);
        break;
    }
    BrdBAckAiIntStatus(b, group == Group::Modular ? kAckAllModular : kAckAll);
}

bool Convert(PBOARD_B_CONTEXT b, bool single, USHORT count, USHORT channel, PULONG samples)
{
    const Group group = GroupOf(b->modelCodeCopy);
    b->convTimedOut = 0;
    const Saved saved = Save(b);
    Program(b, group, single, count, channel);
    if (!Run(b, group)) {
        b->convTimedOut = 1;
        return false;
    }
    ReadSamples(b, group, single ? 1 : count, samples);
    Restore(b, group, single, saved);
    return true;
}

}  // namespace

USHORT BrdBMultiAi(PBOARD_B_CONTEXT Board, USHORT Count, PULONG Samples)
{
    Convert(Board, false, Count, 0, Samples);
    return 0;
}

USHORT BrdBSingleAi(PBOARD_B_CONTEXT Board, USHORT Channel)
{
    ULONG sample = 0;
    return Convert(Board, true, 1, Channel, &sample) ? USHORT(sample) : 0;
}
