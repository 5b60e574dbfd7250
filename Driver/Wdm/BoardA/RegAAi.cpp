// Analog input of the byte-register boards: data, channel selection, status bits, the
// on-board memory counters of dialect E, unit control and the settings registers.
#include "RegAInternal.h"

using namespace rega;

namespace {

// Applied by Sample to the 12-bit models only, so that the upper four bits of the data word never
// reach the caller.
constexpr ULONG k12BitMask = 0x0FFF;
constexpr ULONG k24BitMask = 0xFFFFFF;

// Reduces a status bit to 0 or 1 whatever its position in the byte, so callers can compare results
// across dialects.
ULONG Bit(UCHAR value, UCHAR bit) { return (value & bit) != 0 ? 1 : 0; }

// The data word as the model's converter gives it.
ULONG Sample(USHORT modelCode, USHORT value) { return RegAIs12BitAi(modelCode) ? value & k12BitMask : value; }

// Models with neither converter width are kept away from the data port by the two data routines.
bool HasAiData(USHORT modelCode) { return RegAIs12BitAi(modelCode) || RegAIs16BitAi(modelCode); }

// Clock counts: the E board counts 25 ns, the Q board 250 ns, the P board 100 ns.
ULONG ECount(ULONG us, ULONG ns) { return us * 40 + ns / 25 - 1; }
// Same form as ECount: the register takes the number of ticks minus one. 10 us and 500 ns give 40
// + 2 - 1 = 41. The division drops a remainder, so ns counts only in whole steps of 250.
ULONG QCount(ULONG us, ULONG ns) { return us * 4 + ns / 250 - 1; }
// 5 us and 300 ns give 50 + 3 - 1 = 52; ns counts only in whole steps of 100.
ULONG PCount(ULONG us, ULONG ns) { return us * 10 + ns / 100 - 1; }

// Dialect-E start and stop codes of the AI mode register.
UCHAR EStartCode(ULONG trigger)
{
    // The caller's trigger number is not the register code: 1, 2, 3 become 2, 3, 1. The result
    // occupies bits 0 and 1 of the mode register, and an unlisted trigger gives 0.
    switch (trigger) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 1;
    default: return 0;
    }
}

// The codes use bits 2 and 3 only, so they can be ORed with the start code. Triggers 1 and 4 share
// the code 0x8.
UCHAR EStopCode(ULONG trigger)
{
    switch (trigger) {
    case 1: return 0x8;
    case 2: return 0xC;
    case 3: return 0x4;
    case 4: return 0x8;
    default: return 0;
    }
}

// Q range command codes of models 4, 5 and 7.
ULONG Range45(ULONG rangeCode)
{
    // A range code that is not listed falls back to 0 without an error, so a caller must reject
    // unsupported ranges itself.
    switch (rangeCode) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 50: return 4;
    case 51: return 5;
    case 53: return 6;
    case 54: return 7;
    default: return 0;
    }
}

// Not interchangeable with Range45: range code 50 is command code 2 here but 4 there.
ULONG Range7(ULONG rangeCode)
{
    switch (rangeCode) {
    case 1: return 1;
    case 50: return 2;
    case 51: return 3;
    case 101: return 4;
    default: return 0;
    }
}

// Factors 2, 4 and 8 become their power of two; 1 and every unlisted factor become 0.
ULONG GainCode(ULONG factor)
{
    switch (factor) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Data and channel selection.

ULONG RegAReadAiData(USHORT modelCode, USHORT portBase)
{
    if (!HasAiData(modelCode)) return 0;
    return Sample(modelCode, In16(portBase, port::kAiData));
}

// Reads the one data port `count` times without looking at the not-empty bit, so the caller must
// know that many samples are waiting and supply room for as many ULONGs. Dialect R is left out
// because it has no FIFO to read from.
VOID RegAReadAiDataBlock(USHORT modelCode, USHORT portBase, ULONG count, PULONG buffer)
{
    if (!HasAiData(modelCode) || RegAGetDialect(modelCode) == REGA_R || buffer == nullptr) return;
    for (ULONG i = 0; i < count; ++i) buffer[i] = Sample(modelCode, In16(portBase, port::kAiData));
}

// Dialects E and P take the channel on the same port that gives their status when read. Dialect R
// takes it on the data port with bit 7 set, so channel 3 is written as 0x83.
VOID RegASelectAiChannel(USHORT modelCode, USHORT portBase, ULONG channel)
{
    switch (RegAGetDialect(modelCode)) {
    case REGA_E:
    case REGA_P: Out8(portBase, port::kEStatus, channel); break;
    case REGA_Q: Out8(portBase, port::kQChannel, channel); break;
    case REGA_R: Out8(portBase, port::kAiData, channel | 0x80); break;
    default: break;
    }
}

// The value written is the count minus one, so 8 channels are written as 7 and `channels` must be
// at least 1. It goes to the same port as RegASelectAiChannel uses on these dialects, so the order
// of the two calls matters.
VOID RegAWriteScanLength(USHORT modelCode, USHORT portBase, ULONG channels)
{
    switch (RegAGetDialect(modelCode)) {
    case REGA_E:
    case REGA_P: Out8(portBase, port::kEStatus, channels - 1); break;
    case REGA_Q: Out8(portBase, port::kQChannel, channels - 1); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------
// Status bits.

ULONG RegAReadRunStatus(USHORT modelCode, USHORT portBase)
{
    // A result of 0 means either not running or a dialect without this bit, such as O.
    switch (RegAGetDialect(modelCode)) {
    case REGA_E:
    case REGA_P: return Bit(In8(portBase, port::kEStatus), bit::kRunning);
    case REGA_Q: return Bit(In8(portBase, port::kQStatus), bit::kRunning);
    case REGA_R: return Bit(In8(portBase, port::kRStatus), bit::kRRunning);
    default: return 0;
    }
}

ULONG RegAReadFifoNotEmpty(USHORT modelCode, USHORT portBase)
{
    switch (RegAGetDialect(modelCode)) {
    case REGA_E:
    case REGA_P: return Bit(In8(portBase, port::kEStatus), bit::kFifoNotEmpty);
    case REGA_Q: return Bit(In8(portBase, port::kQStatus), bit::kFifoNotEmpty);
    default: return 0;
    }
}

ULONG RegAReadHwBusy(USHORT modelCode, USHORT portBase)
{
    // Within dialect Q the port is the same but the busy bit sits elsewhere on models 4 and 5 than
    // on 6 and 7.
    switch (RegAGetDialect(modelCode)) {
    case REGA_E: return Bit(In8(portBase, port::kEStatus), bit::kEHwBusy);
    case REGA_P: return Bit(In8(portBase, port::kEStatus), bit::kPHwBusy);
    case REGA_Q:
        return Bit(In8(portBase, port::kQStatus), Is45(modelCode) ? bit::kQ45HwBusy : bit::kQ67HwBusy);
    default: return 0;
    }
}

// Dialects P and Q have no case here and always give 0, so a loop waiting for 1 needs its own
// bound.
ULONG RegAReadConvDone(USHORT modelCode, USHORT portBase)
{
    switch (RegAGetDialect(modelCode)) {
    case REGA_E: return Bit(In8(portBase, port::kEStatus), bit::kEConvDone);
    case REGA_R: return Bit(In8(portBase, port::kRStatus), bit::kRConvDone);
    default: return 0;
    }
}

ULONG RegAReadInputMethodSwitch(USHORT modelCode, USHORT portBase)
{
    return RegAReadStatus36(modelCode, portBase) & 0x1;
}

ULONG RegAReadStatus36(USHORT modelCode, USHORT portBase)
{
    if (RegAGetDialect(modelCode) != REGA_E) return 0;
    return ReadRegister(portBase, reg::kSwitches, 1);
}

// ---------------------------------------------------------------------------------------
// On-board memory counters (dialect E).

ULONG RegAReadCounter18(USHORT modelCode, USHORT portBase)
{
    return RegAGetDialect(modelCode) == REGA_E ? ReadRegister(portBase, reg::kWritePosition, 3) : 0;
}

// Reads back the same register that RegAWriteStartPosition sets.
ULONG RegAReadCounter19(USHORT modelCode, USHORT portBase)
{
    return RegAGetDialect(modelCode) == REGA_E ? ReadRegister(portBase, reg::kStartPosition, 3) : 0;
}

ULONG RegAReadStopPosition(USHORT modelCode, USHORT portBase)
{
    return RegAGetDialect(modelCode) == REGA_E ? ReadRegister(portBase, reg::kStopPosition, 3) : 0;
}

VOID RegAWriteStartPosition(USHORT modelCode, USHORT portBase, ULONG position)
{
    // The position is cut to the register's 24 bits: 0x1000005 is written as 5.
    if (RegAGetDialect(modelCode) == REGA_E) WriteRegister(portBase, reg::kStartPosition, position & k24BitMask, 3);
}

// ---------------------------------------------------------------------------------------
// Unit control.

VOID RegAResetAiFifo(USHORT modelCode, USHORT portBase)
{
    switch (RegAGetDialect(modelCode)) {
    case REGA_E: WriteIndex(portBase, reg::kFifoReset); break;
    case REGA_P: WriteIndex(portBase, reg::kPFifoReset); break;
    case REGA_Q:
        if (Is45(modelCode)) {
            // These boards have no reset of their FIFO: it is read empty, within a bound so
            // that a not-empty bit that never clears ends the drain.
            for (ULONG i = 0; i < REGA_FIFO_DRAIN_LIMIT; ++i) {
                // Status is checked before each word, so an empty FIFO is not read. The word
                // itself is thrown away; the read is done only to take it out of the FIFO.
                if ((In8(portBase, port::kQStatus) & bit::kFifoNotEmpty) == 0) break;
                (void)In16(portBase, port::kAiData);
            }
        } else if (modelCode == 6) {
            // Model 6 is reset by a write to the port that gives its status when read, not by a
            // command.
            Out8(portBase, port::kQStatus, 4);
        } else {
            Command(portBase, cmd::kFifoReset7);
        }
        break;
    default: break;
    }
}

VOID RegAResetUnits(USHORT modelCode, USHORT portBase)
{
    switch (RegAGetDialect(modelCode)) {
    case REGA_E: WriteIndex(portBase, reg::kUnitReset); break;
    case REGA_Q:
    case REGA_O: Command(portBase, cmd::kReset); break;
    case REGA_P: WriteIndex(portBase, reg::kPUnitReset); break;
    default: break;
    }
}

// Dialects R and O have no case and are left untouched.
VOID RegAStopAi(USHORT modelCode, USHORT portBase)
{
    switch (RegAGetDialect(modelCode)) {
    case REGA_E: WriteIndex(portBase, reg::kAiStop); break;
    case REGA_P: WriteIndex(portBase, reg::kPAiStop); break;
    case REGA_Q:
        // Models 4 and 5 are stopped by clearing the whole mode byte. That also drops the armed,
        // clock, channel and input method bits set by RegAWriteAiMode, so the mode must be written
        // again before the next run.
        if (Is45(modelCode)) CommandByte(portBase, cmd::kMode, 0);
        else Command(portBase, modelCode == 6 ? cmd::kAiStop6 : cmd::kAiStop7);
        break;
    default: break;
    }
}

VOID RegAIssueStart(USHORT modelCode, USHORT portBase)
{
    // Dialects Q and O share the command register but use different command codes for start; the
    // other dialects ignore the call.
    const REGA_DIALECT dialect = RegAGetDialect(modelCode);
    if (dialect == REGA_Q) Command(portBase, cmd::kQStart);
    else if (dialect == REGA_O) Command(portBase, cmd::kOIssueStart);
}

VOID RegAStopPacer(USHORT modelCode, USHORT portBase)
{
    const REGA_DIALECT dialect = RegAGetDialect(modelCode);
    if (dialect == REGA_Q) Command(portBase, cmd::kQStopPacer);
    else if (dialect == REGA_O) Command(portBase, cmd::kOStopPacer);
}

VOID RegAWriteControl8(USHORT modelCode, USHORT portBase)
{
    const REGA_DIALECT dialect = RegAGetDialect(modelCode);
    if (dialect == REGA_Q || dialect == REGA_O) Out8(portBase, port::kQControl, 8);
}

VOID RegAWriteControl4(USHORT modelCode, USHORT portBase)
{
    const REGA_DIALECT dialect = RegAGetDialect(modelCode);
    if (dialect == REGA_Q || dialect == REGA_O) Out8(portBase, port::kQControl, 4);
}

// ---------------------------------------------------------------------------------------
// Settings.

VOID RegAWriteScanClock(USHORT modelCode, USHORT portBase, ULONG us) { RegAWriteScanClockNs(modelCode, portBase, us, 0); }

VOID RegAWriteScanClockNs(USHORT modelCode, USHORT portBase, ULONG us, ULONG ns)
{
    // The register is two bytes wide, so it holds counts up to 0xFFFF, a period of 1638.4 us. 10
    // us is written as 399.
    if (RegAGetDialect(modelCode) == REGA_E) WriteRegister(portBase, reg::kScanClock, ECount(us, ns), 2);
}

// The same period gives a different count on each dialect: 1000 us is 39999 on E, 3999 on Q and
// 9999 on P.
VOID RegAWriteSamplingClock(USHORT modelCode, USHORT portBase, ULONG us, ULONG ns)
{
    switch (RegAGetDialect(modelCode)) {
    case REGA_E: WriteRegister(portBase, reg::kSamplingClock, ECount(us, ns), 4); break;
    case REGA_Q: {
        const ULONG count = QCount(us, ns);
        // The 32-bit count goes out as two words, low word first: 100000 us gives 399999, sent as
        // 0x1A7F and then 6.
        CommandWords(portBase, cmd::kQClock, count & 0xFFFF, count >> 16);
        break;
    }
    case REGA_P: WriteRegister(portBase, reg::kPSamplingClock, PCount(us, ns) & k24BitMask, 3); break;
    default: break;
    }
}

VOID RegAWriteSamplingClockUs(USHORT modelCode, USHORT portBase, ULONG us)
{
    RegAWriteSamplingClock(modelCode, portBase, us, 0);
}

// The register holds the number minus one, in 24 bits on E but only 16 on P. On P 70000 would be
// cut to 4463, so callers must keep within 65536 there. A value of 0 wraps to all ones.
VOID RegAWriteStopTimes(USHORT modelCode, USHORT portBase, ULONG times)
{
    switch (RegAGetDialect(modelCode)) {
    case REGA_E: WriteRegister(portBase, reg::kStopTimes, (times - 1) & k24BitMask, 3); break;
    case REGA_P: WriteRegister(portBase, reg::kPStopTimes, (times - 1) & 0xFFFF, 2); break;
    default: break;
    }
}

VOID RegAWriteRepeatTimes(USHORT modelCode, USHORT portBase, ULONG times)
{
    // 0 repeats wraps to 0xFFFFFF here; RegAWriteAiMode marks that case separately with bit 1 of
    // its second byte.
    if (RegAGetDialect(modelCode) == REGA_E) WriteRegister(portBase, reg::kRepeatTimes, (times - 1) & k24BitMask, 3);
}

// Unlike the stop and repeat times, the delay is written as it is, without subtracting one, so 0
// stays 0.
VOID RegAWriteStopDelayTimes(USHORT modelCode, USHORT portBase, ULONG times)
{
    if (RegAGetDialect(modelCode) == REGA_E) WriteRegister(portBase, reg::kStopDelay, times & k24BitMask, 3);
}

VOID RegAWriteSequenceEntry(USHORT modelCode, USHORT portBase, ULONG channel, ULONG position)
{
    if (RegAGetDialect(modelCode) != REGA_E) return;
    // Position in the low byte, channel in the high byte: channel 5 at position 2 is 0x0502.
    WriteRegister(portBase, reg::kSequence, (position & 0xFF) | (channel & 0xFF) << 8, 2);
}

VOID RegAWriteGain(USHORT modelCode, USHORT portBase, ULONG channel, ULONG factor)
{
    if (RegAGetDialect(modelCode) != REGA_E) return;
    // Here the channel is the low byte, the reverse of the sequence entry: channel 5 with factor 4
    // is 0x0205.
    WriteRegister(portBase, reg::kGain, (channel & 0xFF) | GainCode(factor) << 8, 2);
}

// Selected by model, not dialect, because the command codes differ between models 4/5 and 7. Model
// 6 gets no range command.
VOID RegAWriteRangeQ(USHORT modelCode, USHORT portBase, ULONG channel, ULONG rangeCode)
{
    if (Is45(modelCode)) CommandBytes(portBase, cmd::kRange, channel, Range45(rangeCode));
    else if (modelCode == 7) CommandBytes(portBase, cmd::kRange, channel, Range7(rangeCode));
}

VOID RegAWriteStartLevel(USHORT modelCode, USHORT portBase, ULONG first, ULONG second)
{
    if (RegAGetDialect(modelCode) != REGA_E) return;
    // Both levels travel in one 32-bit write, `first` in the low word: 0x8000 and 0x7000 give
    // 0x70008000.
    WriteRegister(portBase, reg::kStartLevel, (first & 0xFFFF) | (second & 0xFFFF) << 16, 4);
}

VOID RegAWriteStopLevel(USHORT modelCode, USHORT portBase, ULONG first, ULONG second)
{
    if (RegAGetDialect(modelCode) != REGA_E) return;
    WriteRegister(portBase, reg::kStopLevel, (first & 0xFFFF) | (second & 0xFFFF) << 16, 4);
}

VOID RegAWriteStartLevelChannel(USHORT modelCode, USHORT portBase, ULONG channel)
{
    // The channel belongs in the high byte and the low byte is written as 0, so channel 3 is
    // 0x0300.
    if (RegAGetDialect(modelCode) == REGA_E) WriteRegister(portBase, reg::kStartLevelChannel, (channel & 0xFF) << 8, 2);
}

VOID RegAWriteStopLevelChannel(USHORT modelCode, USHORT portBase, ULONG channel)
{
    if (RegAGetDialect(modelCode) == REGA_E) WriteRegister(portBase, reg::kStopLevelChannel, (channel & 0xFF) << 8, 2);
}

// Builds the whole mode value from `config` on each call, so every field must be current, not just
// the one that changed.
VOID RegAWriteAiMode(USHORT modelCode, USHORT portBase, const REGA_AI_CONFIG* config)
{
    if (config == nullptr) return;
    const bool several = config->channels > 1;
    switch (RegAGetDialect(modelCode)) {
    case REGA_E: {
        // Start code in bits 0-1, stop code in bits 2-3, then the clock and several-channels
        // flags. Start trigger 1, stop trigger 1, a nonzero clock type and several channels give 2
        // | 8 | 0x20 | 0x80 = 0xAA.
        const ULONG first = EStartCode(config->startTrigger) | EStopCode(config->stopTrigger) |
                            (config->clockType != 0 ? 0x20 : 0) | (several ? 0x80 : 0);
        const ULONG second = 0x10 | (config->repeat == 0 ? 0x2 : 0) | (config->memoryType & 0x1);
        WriteRegister(portBase, reg::kAiMode, first | second << 8, 2);
        break;
    }
    case REGA_Q:
        // The triggers, memory type and repeat are not used on this dialect. Armed with several
        // channels and the other two fields 0 gives 5.
        CommandByte(portBase, cmd::kMode,
                    (config->armed != 0 ? 1 : 0) | (config->clockType != 0 ? 2 : 0) | (several ? 4 : 0) |
                        (config->inputMethod != 0 ? 8 : 0));
        break;
    case REGA_P: {
        const ULONG first = (several ? 1 : 0) | (config->clockType != 0 ? 2 : 0) | (config->armed != 0 ? 4 : 0);
        // The enables are inverted here: a source set in the normalised mask is written as 0, so
        // mask 1 gives 6. Since they share the register with the mode, a mode write with an
        // outdated mask would also change the enabled interrupts.
        const ULONG second = ~config->interruptMask & 7;
        WriteRegister(portBase, reg::kPAiMode, first | second << 8, 2);
        break;
    }
    default: break;
    }
}

VOID RegAWriteModeRegister(USHORT modelCode, USHORT portBase, ULONG value)
{
    if (RegAGetDialect(modelCode) != REGA_E) return;
    // The PCI boards take their line from the bus and want 3 here, whatever the level.
    WriteRegister(portBase, reg::kModeRegister, modelCode < 1000 ? 3 : value, 1);
}
