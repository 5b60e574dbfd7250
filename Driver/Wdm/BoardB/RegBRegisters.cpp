// Status registers, unit interrupt registers, data ports and lines.
#include "RegBInternal.h"

using namespace regb;

namespace {

// Status and data registers by dialect.
constexpr Ports kAiStatus = {4, 4, 20};
constexpr Ports kAoStatus = {20, 12, 28};
// kNoPort in the third column makes a read on the modular dialect return 0 without touching a
// port.
constexpr Ports kCounterRunStatus = {68, 36, kNoPort};
// The direct dialect has no such register, so RegBReadBoardIntStatus returns 0 there even when the
// model resolves.
constexpr Ports kBoardIntStatus = {kNoPort, 44, 44};
// Read through ReadWordRegister, so 16 bits wide even on the dialects whose other status registers
// are dwords.
constexpr Ports kIntGroup = {136, 56, 56};
constexpr Ports kAiData = {0, 0, 16};
constexpr Ports kAoData = {16, 8, 24};
constexpr Ports kDi = {32, 16, kNoPort};
constexpr Ports kDo = {48, 24, kNoPort};
constexpr Ports kSignalEnable = {36, 20, kNoPort};
constexpr Ports kExtOutput = {52, 28, kNoPort};
// A plain offset rather than a Ports table, because kAux stands for a register of the direct
// dialect alone.
constexpr ULONG kAuxInterruptPort = 140;

// Reads a register that is a dword on the direct and command dialects and a word on
// REGB_WORD, when the model has the units and the dialect has the register.
ULONG ReadStatus(USHORT modelCode, USHORT portBase, ULONG units, const Ports& ports)
{
    Target t;
    // The target may be used only after Resolve succeeds. The 0 returned on failure looks the same
    // to the caller as a register that reads 0.
    if (!Resolve(modelCode, portBase, units, &t)) return 0;
    const USHORT port = ports.For(t.dialect);
    // The kNoPort test has to come before the access, since 0xFFFF would otherwise be added to the
    // port base as if it were an offset.
    return port == kNoPort ? 0 : InNative(t, port);
}

// A 16-bit register in every dialect.
ULONG ReadWordRegister(USHORT modelCode, USHORT portBase, ULONG units, const Ports& ports)
{
    Target t;
    if (!Resolve(modelCode, portBase, units, &t)) return 0;
    const USHORT port = ports.For(t.dialect);
    return port == kNoPort ? 0 : InWord(t, port);
}

// Writes 32 bits whatever the dialect. The tables passed here hold kNoPort for REGB_WORD, so a
// modular unit never gets a dword write this way. A write without a register or unit is dropped
// silently.
VOID WriteDwordRegister(USHORT modelCode, USHORT portBase, ULONG units, const Ports& ports, ULONG value)
{
    Target t;
    if (!Resolve(modelCode, portBase, units, &t)) return;
    const USHORT port = ports.For(t.dialect);
    if (port != kNoPort) OutDword(t, port, value);
}

ULONG ReadInterrupt(USHORT modelCode, USHORT portBase, ULONG unit)
{
    Target t;
    // The shift turns a unit code into its Resolve mask, as REGB_UNIT_AI becomes kAi. It works
    // only for groups that have a unit code, not for kAux, kLines or kSystem.
    return Resolve(modelCode, portBase, 1u << unit, &t) ? ReadUnitInterrupt(t, unit) : 0;
}

// The value is passed on as given, so the caller supplies bits in the layout of the model's own
// dialect.
VOID WriteInterrupt(USHORT modelCode, USHORT portBase, ULONG unit, ULONG value)
{
    Target t;
    if (Resolve(modelCode, portBase, 1u << unit, &t)) WriteUnitInterrupt(t, unit, value);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Status registers.
ULONG RegBReadAiStatus(USHORT modelCode, USHORT portBase) { return ReadStatus(modelCode, portBase, kAi, kAiStatus); }
ULONG RegBReadAoStatus(USHORT modelCode, USHORT portBase) { return ReadStatus(modelCode, portBase, kAo, kAoStatus); }
ULONG RegBReadCounterRunStatus(USHORT modelCode, USHORT portBase)
{
    return ReadStatus(modelCode, portBase, kCounter, kCounterRunStatus);
}
ULONG RegBReadBoardIntStatus(USHORT modelCode, USHORT portBase)
{
    return ReadStatus(modelCode, portBase, kSystem, kBoardIntStatus);
}
ULONG RegBReadIntGroupStatus(USHORT modelCode, USHORT portBase)
{
    return ReadWordRegister(modelCode, portBase, kSystem, kIntGroup);
}

// ---------------------------------------------------------------------------------------
// Unit interrupt registers.
ULONG RegBReadAiIntStatus(USHORT modelCode, USHORT portBase) { return ReadInterrupt(modelCode, portBase, REGB_UNIT_AI); }
VOID RegBWriteAiIntStatus(USHORT modelCode, USHORT portBase, ULONG value) { WriteInterrupt(modelCode, portBase, REGB_UNIT_AI, value); }
ULONG RegBReadAoIntStatus(USHORT modelCode, USHORT portBase) { return ReadInterrupt(modelCode, portBase, REGB_UNIT_AO); }
VOID RegBWriteAoIntStatus(USHORT modelCode, USHORT portBase, ULONG value) { WriteInterrupt(modelCode, portBase, REGB_UNIT_AO, value); }
ULONG RegBReadSignalIntStatus(USHORT modelCode, USHORT portBase) { return ReadInterrupt(modelCode, portBase, REGB_UNIT_SIGNAL); }
VOID RegBWriteSignalIntStatus(USHORT modelCode, USHORT portBase, ULONG value) { WriteInterrupt(modelCode, portBase, REGB_UNIT_SIGNAL, value); }
ULONG RegBReadOutputIntStatus(USHORT modelCode, USHORT portBase) { return ReadInterrupt(modelCode, portBase, REGB_UNIT_OUTPUT); }
VOID RegBWriteOutputIntStatus(USHORT modelCode, USHORT portBase, ULONG value) { WriteInterrupt(modelCode, portBase, REGB_UNIT_OUTPUT, value); }
ULONG RegBReadCounterIntStatus(USHORT modelCode, USHORT portBase) { return ReadInterrupt(modelCode, portBase, REGB_UNIT_COUNTER); }
VOID RegBWriteCounterIntStatus(USHORT modelCode, USHORT portBase, ULONG value) { WriteInterrupt(modelCode, portBase, REGB_UNIT_COUNTER, value); }
ULONG RegBReadMemoryIntStatus(USHORT modelCode, USHORT portBase) { return ReadInterrupt(modelCode, portBase, REGB_UNIT_MEMORY); }
VOID RegBWriteMemoryIntStatus(USHORT modelCode, USHORT portBase, ULONG value) { WriteInterrupt(modelCode, portBase, REGB_UNIT_MEMORY, value); }
ULONG RegBReadExtIntStatus(USHORT modelCode, USHORT portBase) { return ReadInterrupt(modelCode, portBase, REGB_UNIT_EXT); }
VOID RegBWriteExtIntStatus(USHORT modelCode, USHORT portBase, ULONG value) { WriteInterrupt(modelCode, portBase, REGB_UNIT_EXT, value); }

// Resolves by itself because kAux has no unit code that ReadInterrupt could shift into a mask.
ULONG RegBReadAuxIntStatus(USHORT modelCode, USHORT portBase)
{
    Target t;
    return Resolve(modelCode, portBase, kAux, &t) ? InDword(t, kAuxInterruptPort) : 0;
}

// Goes to the same port that RegBReadAuxIntStatus reads: a read gives the status, a write sets the
// mask.
VOID RegBWriteAuxMask(USHORT modelCode, USHORT portBase, ULONG value)
{
    Target t;
    if (Resolve(modelCode, portBase, kAux, &t)) OutDword(t, kAuxInterruptPort, value);
}

// ---------------------------------------------------------------------------------------
// Data ports and lines.
ULONG RegBReadAiData(USHORT modelCode, USHORT portBase) { return ReadWordRegister(modelCode, portBase, kAi, kAiData); }

// Fills exactly count entries of samples in either branch, one ULONG per sample, so the buffer
// must hold that many.
VOID RegBReadAiDataString(USHORT modelCode, USHORT portBase, ULONG count, PULONG samples)
{
    Target t;
    // A failed Resolve is folded into kNoPort, so one test below covers both cases and t is not
    // read unless it was filled.
    const USHORT port = Resolve(modelCode, portBase, kAi, &t) ? kAiData.For(t.dialect) : kNoPort;
    if (port != kNoPort) {
        InWordString(t, port, count, samples);
    } else {
        // Zeros keep the caller from taking old buffer contents for samples.
        for (ULONG i = 0; i < count; ++i) samples[i] = 0;
    }
}

VOID RegBWriteAoData(USHORT modelCode, USHORT portBase, USHORT value)
{
    Target t;
    // No kNoPort test is needed, as kAoData has an offset in every dialect: 16, 8 and 24.
    if (Resolve(modelCode, portBase, kAo, &t)) OutWord(t, kAoData.For(t.dialect), value);
}

// Takes the dword path of ReadStatus, and gives 0 on the modular dialect, which has no port in
// kDi.
ULONG RegBReadDi(USHORT modelCode, USHORT portBase) { return ReadStatus(modelCode, portBase, kLines, kDi); }
VOID RegBWriteDo(USHORT modelCode, USHORT portBase, ULONG value) { WriteDwordRegister(modelCode, portBase, kLines, kDo, value); }
VOID RegBWriteSignalEnable(USHORT modelCode, USHORT portBase, ULONG value)
{
    WriteDwordRegister(modelCode, portBase, kLines, kSignalEnable, value);
}

// Does not use WriteDwordRegister, because the number of writes depends on the dialect, which is
// known only once the target is resolved.
VOID RegBWriteExtOutput(USHORT modelCode, USHORT portBase, ULONG value)
{
    // The command dialect's external output register takes the value twice in succession.
    Target t;
    if (!Resolve(modelCode, portBase, kLines, &t)) return;
    const USHORT port = kExtOutput.For(t.dialect);
    OutDword(t, port, value);
    // On the command dialect both writes go to offset 28; the direct dialect gets the single write
    // at 52.
    if (t.dialect == REGB_COMMAND) OutDword(t, port, value);
}
