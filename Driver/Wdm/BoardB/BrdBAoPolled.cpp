// Polled analog outputs of the class-B board object: one sample on one channel, or one on each
// of the first channels, put out by a one-scan run of the AO unit started by the software start
// pulse. The settings the run needs are saved first and restored once the unit has finished.
// The three model groups differ in how a single channel is chosen and what else is set.
#include "BrdB.h"
#include "BrdBModels.h"
#include "RegB.h"

namespace {

constexpr ULONG kCmdChannels = 5;
constexpr ULONG kCmdSamplingTimes = 9;
constexpr ULONG kCmdChannelMode = 12;
constexpr ULONG kSingleChannelDirect = 0x8000;

constexpr USHORT kDestStart = 32;
constexpr USHORT kDestStop = 34;
constexpr USHORT kDestClock = 36;
constexpr USHORT kSourceSoftStart = 384;
constexpr USHORT kSourceRepeatEnd = 80;
constexpr USHORT kSourceInternalClock = 66;

constexpr ULONG kMemAoAck = 0xFFFF0000;
constexpr ULONG kMemAoEnd = 8;
constexpr ULONG kAckAll = 0xFFFFFFFF;
constexpr ULONG kAckWordSingle = 0xFFFF;

enum class Group { None, Direct, Command, Word };

Group GroupOf(USHORT model)
{
    switch (BrdBGroupOf(model)) {
    case BRDB_GROUP_DIRECT: return Group::Direct;
    case BRDB_GROUP_COMMAND_AIAO:
    case BRDB_GROUP_MODEL38:
    case BRDB_GROUP_AO_ONLY: return Group::Command;
    case BRDB_GROUP_MODULAR_AO: return Group::Word;
    default: return Group::None;
    }
}

struct Saved {
    USHORT routeStart, routeStop, routeClock;
    ULONG clockUs, clockNs;
    USHORT channels;
    ULONG samplingTimes;
    USHORT transferMode, memoryType;
    ULONG repeatTimes;
};

VOID AoCommand(PBOARD_B_CONTEXT b, ULONG command, ULONG value)
{
    RegBWriteAoCommand(b->modelCodeCopy, b->ioBase0, command, value);
}

// One polled run. Single: Channel and the one sample; multi: Count samples for channels
// 0 .. Count - 1.
VOID PolledOutput(PBOARD_B_CONTEXT b, bool single, USHORT channel, USHORT count, const ULONG* data)
{
    const Group group = GroupOf(b->modelCodeCopy);
    if (group == Group::None) return;
    BOARD_B_AO& ao = b->ao;
    b->convTimedOut = 0;

    const Saved saved = {BrdBGetEcuSource(b, kDestStart), BrdBGetEcuSource(b, kDestStop), BrdBGetEcuSource(b, kDestClock),
                         ao.aoSamplingClockUs, ao.aoSamplingClockNs, ao.aoChannels, ao.aoSamplingTimes,
                         b->mem.aoTransferMode, b->mem.aoMemoryType, ao.aoRepeatTimes};
    const bool wordSingle = group == Group::Word && single;
    const bool setsRepeat = group == Group::Direct || (group == Group::Command && single);

    if (group == Group::Direct) {
        BrdBSetAoTransferMode(b, BRDB_TRANSFER_POLLED);
        BrdBSetAoMemoryType(b, 0);
    }
    BrdBSetEcuSource(b, kDestStart, kSourceSoftStart);
    BrdBSetEcuSource(b, kDestStop, kSourceRepeatEnd);
    BrdBSetEcuSource(b, kDestClock, kSourceInternalClock);
    BrdBSetAoSamplingClockUs(b, ao.aoMinSamplingClock);

    if (!single) {
        ao.aoChannels = count;
        AoCommand(b, kCmdChannels, ULONG(count) - 1);
    } else if (group == Group::Direct) {
        AoCommand(b, kCmdChannels, channel + kSingleChannelDirect);
    } else {
        AoCommand(b, kCmdChannelMode, 0);
        ao.aoChannels = USHORT(channel + 1);
        AoCommand(b, kCmdChannels, channel);
    }
    ao.aoSamplingTimes = 1;
    AoCommand(b, kCmdSamplingTimes, 0);
    if (setsRepeat) BrdBSetAoRepeatTimes(b, 1);
    if (group == Group::Command) BrdBResetAoMemory(b);

    if (!wordSingle) {
        BrdBSetMemIntMask(b, b->memIntMask & 0xFFFF);
        BrdBSetAoIntMask(b, 0);
        BrdBAckMemIntStatus(b, kMemAoAck);
        BrdBAckAoIntStatus(b, kAckAll);
    }

    if (single) {
        BrdBWriteAoFifo(b, data[0]);
    } else {
        for (USHORT index = 0; index < count; ++index) BrdBWriteAoFifo(b, data[index]);
    }
    BrdBIssueAoStart(b);
    BrdBSoftwareStart(b);

    ULONG reads = 0;
    bool busy = true;
    while (reads < BRDB_AO_BUSY_LIMIT && busy) {
        busy = BrdBIsAoBusy(b) != 0;
        ++reads;
    }
    if (busy) {
        // The unit never finished: what the run set stays set until the caller sets it again.
        b->convTimedOut = 1;
        return;
    }

    if (!wordSingle) BrdBAckMemIntStatus(b, kMemAoEnd);
    if (group == Group::Direct) {
        BrdBSetAoTransferMode(b, saved.transferMode);
        BrdBSetAoMemoryType(b, saved.memoryType);
    }
    BrdBSetEcuSource(b, kDestStart, saved.routeStart);
    BrdBSetEcuSource(b, kDestStop, saved.routeStop);
    BrdBSetEcuSource(b, kDestClock, saved.routeClock);
    BrdBSetAoSamplingClock(b, saved.clockUs, saved.clockNs);
    if (single && group != Group::Direct) AoCommand(b, kCmdChannelMode, 1);
    BrdBSetAoChannels(b, saved.channels);
    BrdBSetAoSamplingTimes(b, saved.samplingTimes);
    if (setsRepeat) BrdBSetAoRepeatTimes(b, saved.repeatTimes);
    BrdBAckAoIntStatus(b, wordSingle ? kAckWordSingle : kAckAll);
}

}  // namespace

USHORT BrdBSingleAo(PBOARD_B_CONTEXT Board, USHORT Channel, ULONG Data)
{
    PolledOutput(Board, true, Channel, 1, &Data);
    return 0;
}

USHORT BrdBMultiAo(PBOARD_B_CONTEXT Board, USHORT Count, const ULONG* Data)
{
    PolledOutput(Board, false, 0, Count, Data);
    return 0;
}
