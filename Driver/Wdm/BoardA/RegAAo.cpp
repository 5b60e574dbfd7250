// Analog output of the byte-register boards: the one output of dialect E, the output boards of
// dialect O with their FIFO and clock, and the latched outputs of dialect P.
#include "RegAInternal.h"

using namespace rega;

namespace {

constexpr USHORT kModel503 = 503;
constexpr ULONG kLastOfScan = 0x40;        // 500 to 502: the channel write that ends a scan
constexpr ULONG kAllOutputsOn = 0x0F;      // 503: output enable of its four channels
constexpr UCHAR kAoModeFifo = 1;           // command 1 data: values go to the FIFO

// After each value of a multi-value write the P board's latch needs time to settle. Ten reads
// of an unused port (about a microsecond each) used to make that delay; a stall of like
// length does it without touching a port that is not the device's.
constexpr ULONG kPSettleMicroseconds = 10;

bool IsO(USHORT modelCode) { return RegAGetDialect(modelCode) == REGA_O; }

// Dialect O: the values go into the FIFO, the busy bit is awaited, command 3 puts them out.
ULONG WriteOValues(USHORT base, USHORT modelCode, ULONG count, const ULONG* values, ULONG firstChannel, bool single)
{
    if (modelCode == kModel503) {
        Command(base, cmd::kAoMemoryReset);
        CommandByte(base, cmd::kMode, kAoModeFifo);
        Out8(base, port::kQDio, kAllOutputsOn);
    } else {
        CommandByte(base, cmd::kMode, kAoModeFifo);
    }
    for (ULONG i = 0; i < count; ++i) {
        ULONG channel = firstChannel + i;
        if (modelCode != kModel503 && (single || i + 1 == count)) channel |= kLastOfScan;
        Out8(base, port::kQChannel, channel);
        Out16(base, port::kAiData, values[i]);
    }
    if (!PollByte(base, port::kQStatus, bit::kOBusy, 0, REGA_BUSY_LIMIT)) return REGA_TIMEOUT;
    Command(base, cmd::kOOutput);
    return REGA_OK;
}

VOID WriteEValue(USHORT base, ULONG value)
{
    const ULONG handshake = ReadRegister(base, reg::kAoHandshake, 1);
    WriteRegister(base, reg::kAoHandshake, handshake | bit::kAoHandshake, 1);
    Out16(base, port::kEAoData, value);
    WriteRegister(base, reg::kAoHandshake, handshake & ~bit::kAoHandshake & 0xFF, 1);
}

VOID WritePValue(USHORT base, ULONG channel, ULONG value)
{
    Out16(base, port::kPAoData, value);
    Out8(base, port::kPAoLatch, 1u << (channel & 7));
}

}  // namespace

ULONG RegAWriteAoValue(USHORT modelCode, USHORT portBase, ULONG channel, ULONG value)
{
    if (RegAHasEAo(modelCode)) {
        WriteEValue(portBase, value);   // one output: the channel does not matter
    } else if (IsO(modelCode)) {
        return WriteOValues(portBase, modelCode, 1, &value, channel, true);
    } else if (RegAGetDialect(modelCode) == REGA_P) {
        WritePValue(portBase, channel, value);
    }
    return REGA_OK;
}

ULONG RegAWriteAoAll(USHORT modelCode, USHORT portBase, ULONG count, const ULONG* values)
{
    if (count == 0 || values == nullptr) return REGA_OK;
    if (RegAHasEAo(modelCode)) {
        WriteEValue(portBase, values[0]);
    } else if (IsO(modelCode)) {
        return WriteOValues(portBase, modelCode, count, values, 0, false);
    } else if (RegAGetDialect(modelCode) == REGA_P) {
        for (ULONG i = 0; i < count; ++i) {
            WritePValue(portBase, i, values[i]);
            KeStallExecutionProcessor(kPSettleMicroseconds);
        }
    }
    return REGA_OK;
}

VOID RegAWriteAoScan(USHORT modelCode, USHORT portBase, ULONG count, const ULONG* values)
{
    if (values == nullptr) return;
    if (Is500To502(modelCode)) {
        for (ULONG i = 0; i < count; ++i) {
            Out8(portBase, port::kQChannel, i + 1 == count ? i | kLastOfScan : i);
            Out16(portBase, port::kAiData, values[i]);
        }
    } else if (modelCode == kModel503) {
        for (ULONG i = 0; i < count; ++i) Out16(portBase, port::kAiData, values[i]);
    }
}

VOID RegAWriteAoScans(USHORT modelCode, USHORT portBase, ULONG count, ULONG scans, const ULONG* values)
{
    if (values == nullptr) return;
    if (Is500To502(modelCode)) {
        RegAWriteAoScan(modelCode, portBase, count, values);
    } else if (modelCode == kModel503) {
        const ULONGLONG total = ULONGLONG(count) * scans;
        for (ULONGLONG i = 0; i < total; ++i) Out16(portBase, port::kAiData, values[i]);
    }
}

VOID RegAWriteAoMode(USHORT modelCode, USHORT portBase, ULONG clockType)
{
    if (Is500To502(modelCode)) CommandByte(portBase, cmd::kMode, clockType == 0 ? 3 : 5);
    else if (modelCode == kModel503) CommandByte(portBase, cmd::kMode, clockType == 0 ? 2 : 3);
}

VOID RegAWriteAoRange(USHORT modelCode, USHORT portBase, ULONG channel, ULONG rangeCode)
{
    if (!Is500To502(modelCode)) return;
    const ULONG code = rangeCode == 0 ? 2 : rangeCode == 1 ? 1 : 0;
    CommandBytes(portBase, cmd::kRange, channel, code);
}

VOID RegAWriteAoClock(USHORT modelCode, USHORT portBase, ULONG us, ULONG ns)
{
    if (!IsO(modelCode)) return;
    const ULONG count = us * 4 + ns / 250 - 1;
    CommandWords(portBase, cmd::kOClock, count & 0xFFFF, count >> 16);
}

VOID RegAWriteAoClockUs(USHORT modelCode, USHORT portBase, ULONG us) { RegAWriteAoClock(modelCode, portBase, us, 0); }

VOID RegAStartAo(USHORT modelCode, USHORT portBase)
{
    if (IsO(modelCode)) Command(portBase, cmd::kOStart);
}

VOID RegAStopAo(USHORT modelCode, USHORT portBase)
{
    if (IsO(modelCode)) Command(portBase, cmd::kOStop);
}

VOID RegAWriteAoChannels(USHORT modelCode, USHORT portBase, ULONG channels)
{
    if (modelCode == kModel503) Out8(portBase, port::kQChannel, channels - 1);
}

VOID RegAWriteRefillCount(USHORT modelCode, USHORT portBase, ULONG count)
{
    if (modelCode == kModel503) CommandByte(portBase, cmd::kRefillCount, count);
}

VOID RegAWriteOutputEnable(USHORT modelCode, USHORT portBase, ULONG bits)
{
    if (modelCode == kModel503) Out8(portBase, port::kQDio, bits);
}

VOID RegAResetAoMemory(USHORT modelCode, USHORT portBase)
{
    if (modelCode == kModel503) Command(portBase, cmd::kAoMemoryReset);
}

ULONG RegAReadAoReady(USHORT modelCode, USHORT portBase)
{
    if (Is500To502(modelCode)) return 1;
    if (modelCode == kModel503) return (In8(portBase, port::kQStatus) & bit::kOReady) != 0 ? 1 : 0;
    return 0;
}
