// Registers every class-B unit shares, seen from the board object: interrupt status and
// acknowledge per unit (with the modular units' bit translation), interrupt masks, system
// commands, the event-controller route table, the port bases, the hardware version and raw
// port access.
#include "BrdB.h"
#include "BrdBModels.h"
#include "RegB.h"

namespace {

// System command of model 30 that selects the hardware-version register, and its ports.
constexpr ULONG kHwVersionSelect = 15;
constexpr USHORT kHwVersionIndexPort = 56;
constexpr USHORT kHwVersionDataPort = 60;

// Modular-unit bit translation: common bit and the 16-bit register's bit.
struct BitPair {
    // Bit as the rest of the driver sees it, in masks and in status words alike.
    ULONG common;
    ULONG modular;
};
// Used for the AI unit of the modular AI group and the AO unit of the modular AO group.
constexpr BitPair kAnalogBits[] = {{0x1000000, 0x100}, {0x80000000, 0x8000}};
// Used for the memory unit of both modular groups. The positions are not a plain shift: 0x400
// stands for 0x40000, but 0x4000 for 0x8000000.
constexpr BitPair kMemoryBits[] = {{0x10000, 0x100}, {0x40000, 0x400}, {0x8000000, 0x4000}};

// Moves each listed register bit to its common place and leaves the others alone: with the analog
// pairs 0x8101 becomes 0x81000001. All common bits lie above bit 15 and all modular bits below it,
// so a bit moved by one pair is not picked up again by a later one.
template <ULONG N>
ULONG ToCommon(ULONG value, const BitPair (&pairs)[N])
{
    for (const BitPair& p : pairs) {
        if (value & p.modular) value = (value & ~p.modular) | p.common;
    }
    return value;
}

// The way back, for acknowledges and masks: 0x81000001 becomes 0x8101. The low 16 bits pass
// through, and a high bit without a pair is dropped because the register has no place for it. A
// low bit that equals a modular bit also passes, so common 0x100 and 0x1000000 both end up as
// 0x100 with the analog pairs.
template <ULONG N>
ULONG ToModular(ULONG value, const BitPair (&pairs)[N])
{
    ULONG out = value & 0xFFFF;
    for (const BitPair& p : pairs) {
        if (value & p.common) out |= p.modular;
    }
    return out;
}

bool IsModularAi(USHORT model) { return BrdBGroupOf(model) == BRDB_GROUP_MODULAR_AI; }
bool IsModularAo(USHORT model) { return BrdBGroupOf(model) == BRDB_GROUP_MODULAR_AO; }
bool IsModular(USHORT model) { return IsModularAi(model) || IsModularAo(model); }

// Units the board object programs masks for; a mask of a unit the model lacks is stored only.
bool HasAi(USHORT model)
{
    // A model without an identity entry counts as having no such unit, so its mask is stored but
    // not programmed.
    const BRDB_MODEL_IDENTITY* id = BrdBFindIdentity(model);
    return id != nullptr && id->aiChannels != 0;
}
bool HasAo(USHORT model)
{
    const BRDB_MODEL_IDENTITY* id = BrdBFindIdentity(model);
    return id != nullptr && id->aoChannels != 0;
}
bool HasCounterUnit(USHORT model)
{
    const REGB_DIALECT d = RegBGetDialect(model);
    // Model 38 is excluded by number because the dialect alone does not tell that it has no
    // counter unit; HasLineUnits makes no such exception.
    return (d == REGB_DIRECT || d == REGB_COMMAND) && model != 38;
}
bool HasLineUnits(USHORT model)
{
    const REGB_DIALECT d = RegBGetDialect(model);
    return d == REGB_DIRECT || d == REGB_COMMAND;
}
bool HasMemory(USHORT model) { return RegBGetDialect(model) != REGB_NONE; }
bool HasAux(USHORT model) { return RegBGetDialect(model) == REGB_DIRECT; }

// Stores nothing: writes a mask between system commands 1 and 2 through `write`.
template <typename Write>
void ProgramMask(PBOARD_B_CONTEXT board, bool present, ULONG registerValue, Write write)
{
    // Leaves before the first system command, so an absent unit causes no port access from here at
    // all.
    if (!present) return;
    // The same register function takes a unit's mask here and its acknowledge elsewhere; the open
    // and close commands tell the two apart. An acknowledge from the ISR between them would be
    // taken as a mask, so callers must keep the interrupt out of this sequence.
    RegBWriteSystemCommand(board->modelCodeCopy, board->ioBase0, REGB_SYS_MASK_OPEN, 0);
    // The board wants the complement, a set bit meaning masked: a mask of 0 is written as
    // 0xFFFFFFFF, and 0x100 as 0xFFFFFEFF.
    write(board->modelCodeCopy, board->ioBase0, ~registerValue);
    RegBWriteSystemCommand(board->modelCodeCopy, board->ioBase0, REGB_SYS_MASK_CLOSE, 0);
}

// Default routes (destination, source) per group, in the order they are written.
struct Route {
    USHORT destination;
    USHORT source;
};
// AI stop condition and repetition end (1 and 2) both start out on the end of sampling, source 17,
// and AO stop (34) on the empty AO memory, source 352. Destinations that are not listed are not
// written.
constexpr Route kDirectRoutes[] = {
    {0, 0}, {1, 17}, {2, 17}, {4, 4}, {32, 0}, {34, 352}, {36, 66}, {104, 0}, {105, 0}, {106, 0},
    {107, 0}, {108, 0}, {112, 4}, {113, 48}, {114, 66}, {115, 112}, {116, 288}, {117, 289}, {128, 0},
    {129, 0}, {130, 0}, {131, 0}, {132, 0}, {133, 0}, {134, 150}, {135, 152}, {136, 0}, {137, 0},
    {165, 0}};
// Also the list for any group without a case of its own in BrdBInitEcuRoutes. It has no entry for
// the AI stop condition, destination 1.
constexpr Route kCommandRoutes[] = {
    {0, 0}, {2, 0}, {4, 4}, {32, 0}, {34, 352}, {36, 66}, {116, 288}, {128, 0}, {130, 0}, {134, 150}};
// Has no AO start or stop entries (32, 34), unlike the other three lists.
constexpr Route kModel30Routes[] = {
    {0, 0}, {2, 17}, {4, 4}, {104, 0}, {105, 0}, {106, 0}, {107, 0}, {108, 0}, {112, 4}, {128, 0},
    {130, 0}, {132, 0}, {134, 150}};
// The first six entries of the command list, without the counter source 288 and what follows it.
constexpr Route kModel38Routes[] = {{0, 0}, {2, 0}, {4, 4}, {32, 0}, {34, 352}, {36, 66}};

template <ULONG N>
void WriteRoutes(PBOARD_B_CONTEXT board, const Route (&routes)[N])
{
    // Goes through the setter so that the shadow table follows the board, entry by entry.
    for (const Route& r : routes) BrdBSetEcuSource(board, r.destination, r.source);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Interrupt status and acknowledge.

ULONG BrdBReadAiIntStatus(PBOARD_B_CONTEXT Board)
{
    const ULONG raw = RegBReadAiIntStatus(Board->modelCodeCopy, Board->ioBase0);
    // Callers test common bits whatever the model: on the modular AI group a raw 0x100 is returned
    // as 0x1000000.
    return IsModularAi(Board->modelCodeCopy) ? ToCommon(raw, kAnalogBits) : raw;
}

VOID BrdBAckAiIntStatus(PBOARD_B_CONTEXT Board, ULONG Bits)
{
    // Bits are in the form BrdBReadAiIntStatus returned, so a status read can be handed straight
    // back. Passing a raw modular value would work only for its low bits by coincidence of place.
    const ULONG value = IsModularAi(Board->modelCodeCopy) ? ToModular(Bits, kAnalogBits) : Bits;
    RegBWriteAiIntStatus(Board->modelCodeCopy, Board->ioBase0, value);
}

ULONG BrdBReadAoIntStatus(PBOARD_B_CONTEXT Board)
{
    const ULONG raw = RegBReadAoIntStatus(Board->modelCodeCopy, Board->ioBase0);
    return IsModularAo(Board->modelCodeCopy) ? ToCommon(raw, kAnalogBits) : raw;
}

VOID BrdBAckAoIntStatus(PBOARD_B_CONTEXT Board, ULONG Bits)
{
    const ULONG value = IsModularAo(Board->modelCodeCopy) ? ToModular(Bits, kAnalogBits) : Bits;
    RegBWriteAoIntStatus(Board->modelCodeCopy, Board->ioBase0, value);
}

ULONG BrdBReadCntIntStatus(PBOARD_B_CONTEXT Board)
{
    // Reports nothing pending without touching a port, so callers such as BrdBDisableInterrupts
    // need no model check.
    if (!HasCounterUnit(Board->modelCodeCopy)) return 0;
    return RegBReadCounterIntStatus(Board->modelCodeCopy, Board->ioBase0);
}

VOID BrdBAckCntIntStatus(PBOARD_B_CONTEXT Board, ULONG Bits)
{
    if (HasCounterUnit(Board->modelCodeCopy)) RegBWriteCounterIntStatus(Board->modelCodeCopy, Board->ioBase0, Bits);
}

ULONG BrdBReadSigIntStatus(PBOARD_B_CONTEXT Board)
{
    // Signal, output and auxiliary status words are passed on untranslated; the modular bit pairs
    // cover only the analog and memory units.
    return RegBReadSignalIntStatus(Board->modelCodeCopy, Board->ioBase0);
}

VOID BrdBAckSigIntStatus(PBOARD_B_CONTEXT Board, ULONG Bits)
{
    RegBWriteSignalIntStatus(Board->modelCodeCopy, Board->ioBase0, Bits);
}

ULONG BrdBReadOutIntStatus(PBOARD_B_CONTEXT Board)
{
    return RegBReadOutputIntStatus(Board->modelCodeCopy, Board->ioBase0);
}

VOID BrdBAckOutIntStatus(PBOARD_B_CONTEXT Board, ULONG Bits)
{
    RegBWriteOutputIntStatus(Board->modelCodeCopy, Board->ioBase0, Bits);
}

ULONG BrdBReadMemIntStatus(PBOARD_B_CONTEXT Board)
{
    const ULONG raw = RegBReadMemoryIntStatus(Board->modelCodeCopy, Board->ioBase0);
    // Both modular groups are translated here, whereas each analog unit is translated only for its
    // own group.
    return IsModular(Board->modelCodeCopy) ? ToCommon(raw, kMemoryBits) : raw;
}

VOID BrdBAckMemIntStatus(PBOARD_B_CONTEXT Board, ULONG Bits)
{
    const ULONG value = IsModular(Board->modelCodeCopy) ? ToModular(Bits, kMemoryBits) : Bits;
    RegBWriteMemoryIntStatus(Board->modelCodeCopy, Board->ioBase0, value);
}

ULONG BrdBReadAuxIntStatus(PBOARD_B_CONTEXT Board)
{
    return RegBReadAuxIntStatus(Board->modelCodeCopy, Board->ioBase0);
}

VOID BrdBAckAuxIntStatus(PBOARD_B_CONTEXT Board, ULONG Bits)
{
    // Acknowledging uses the function that also writes the mask. Outside the open and close
    // commands of ProgramMask the written bits acknowledge.
    RegBWriteAuxMask(Board->modelCodeCopy, Board->ioBase0, Bits);
}

USHORT BrdBReadIntGroupStatus(PBOARD_B_CONTEXT Board)
{
    return static_cast<USHORT>(RegBReadIntGroupStatus(Board->modelCodeCopy, Board->ioBase0));
}

// ---------------------------------------------------------------------------------------
// Interrupt masks.

VOID BrdBSetMemIntMask(PBOARD_B_CONTEXT Board, ULONG Mask)
{
    // The shadow keeps the caller's common bits, set even when the model lacks the unit, so
    // BrdBGetMemIntMask returns what was asked for and not what the register holds.
    Board->memIntMask = Mask;
    const ULONG value = IsModular(Board->modelCodeCopy) ? ToModular(Mask, kMemoryBits) : Mask;
    ProgramMask(Board, HasMemory(Board->modelCodeCopy), value, RegBWriteMemoryIntStatus);
}

VOID BrdBSetCntIntMask(PBOARD_B_CONTEXT Board, ULONG Mask)
{
    Board->cntIntMask = Mask;
    ProgramMask(Board, HasCounterUnit(Board->modelCodeCopy), Mask, RegBWriteCounterIntStatus);
}

VOID BrdBSetOutIntMask(PBOARD_B_CONTEXT Board, ULONG Mask)
{
    Board->outIntMask = Mask;
    // Output and signal masks share one presence test, which lets model 38 through where the
    // counter mask does not.
    ProgramMask(Board, HasLineUnits(Board->modelCodeCopy), Mask, RegBWriteOutputIntStatus);
}

VOID BrdBSetSigIntMask(PBOARD_B_CONTEXT Board, ULONG Mask)
{
    Board->sigIntMask = Mask;
    ProgramMask(Board, HasLineUnits(Board->modelCodeCopy), Mask, RegBWriteSignalIntStatus);
}

VOID BrdBSetAoIntMask(PBOARD_B_CONTEXT Board, ULONG Mask)
{
    Board->aoIntMask = Mask;
    // On a modular AO model a mask of 0x1000000 becomes 0x100 here, and ProgramMask then writes
    // 0xFFFFFEFF.
    const ULONG value = IsModularAo(Board->modelCodeCopy) ? ToModular(Mask, kAnalogBits) : Mask;
    ProgramMask(Board, HasAo(Board->modelCodeCopy), value, RegBWriteAoIntStatus);
}

VOID BrdBSetAiIntMask(PBOARD_B_CONTEXT Board, ULONG Mask)
{
    Board->aiIntMask = Mask;
    // Translation has to come before ProgramMask inverts the value; the other way round, the
    // inverted high bits would be taken for set common bits.
    const ULONG value = IsModularAi(Board->modelCodeCopy) ? ToModular(Mask, kAnalogBits) : Mask;
    ProgramMask(Board, HasAi(Board->modelCodeCopy), value, RegBWriteAiIntStatus);
}

VOID BrdBSetAuxIntMask(PBOARD_B_CONTEXT Board, ULONG Mask)
{
    Board->auxIntMask = Mask;
    ProgramMask(Board, HasAux(Board->modelCodeCopy), Mask, RegBWriteAuxMask);
}

// The getters answer from the shadows and do no port access. To change one bit, a caller reads the
// shadow, alters it and sets the whole mask again, since each setter replaces all bits.
ULONG BrdBGetMemIntMask(PBOARD_B_CONTEXT Board) { return Board->memIntMask; }
ULONG BrdBGetCntIntMask(PBOARD_B_CONTEXT Board) { return Board->cntIntMask; }
ULONG BrdBGetOutIntMask(PBOARD_B_CONTEXT Board) { return Board->outIntMask; }
ULONG BrdBGetSigIntMask(PBOARD_B_CONTEXT Board) { return Board->sigIntMask; }
ULONG BrdBGetAoIntMask(PBOARD_B_CONTEXT Board) { return Board->aoIntMask; }
ULONG BrdBGetAiIntMask(PBOARD_B_CONTEXT Board) { return Board->aiIntMask; }
ULONG BrdBGetAuxIntMask(PBOARD_B_CONTEXT Board) { return Board->auxIntMask; }

// ---------------------------------------------------------------------------------------
// System commands and routes.

VOID BrdBSoftwareStart(PBOARD_B_CONTEXT Board)
{
    RegBWriteSystemCommand(Board->modelCodeCopy, Board->ioBase0, REGB_SYS_SOFT_START, 0);
}

VOID BrdBSoftwareStop(PBOARD_B_CONTEXT Board)
{
    RegBWriteSystemCommand(Board->modelCodeCopy, Board->ioBase0, REGB_SYS_SOFT_STOP, 0);
}

VOID BrdBSetAiSysControl(PBOARD_B_CONTEXT Board, ULONG Value)
{
    // The command carries the whole control word, so changing part of it means starting from this
    // shadow.
    Board->aiSysControl = Value;
    RegBWriteSystemCommand(Board->modelCodeCopy, Board->ioBase0, REGB_SYS_AI_CONTROL, Value);
}

VOID BrdBSetAoSysControl(PBOARD_B_CONTEXT Board, ULONG Value)
{
    Board->aoSysControl = Value;
    RegBWriteSystemCommand(Board->modelCodeCopy, Board->ioBase0, REGB_SYS_AO_CONTROL, Value);
}

VOID BrdBSetEcuSource(PBOARD_B_CONTEXT Board, USHORT Destination, USHORT Source)
{
    RegBWriteSystemCommand2(Board->modelCodeCopy, Board->ioBase0, REGB_SYS_ROUTE, Destination, Source);
    // A destination beyond the table is still routed on the board but not remembered, and
    // BrdBGetEcuSource then answers 0 for it.
    if (Destination < BRDB_ECU_DESTINATIONS) Board->ecuSource[Destination] = Source;
}

USHORT BrdBGetEcuSource(PBOARD_B_CONTEXT Board, USHORT Destination)
{
    // A result of 0 is therefore ambiguous: source 0, a route cleared by BrdBResetEcu, or a
    // destination outside the table.
    return Destination < BRDB_ECU_DESTINATIONS ? Board->ecuSource[Destination] : 0;
}

VOID BrdBInitEcuRoutes(PBOARD_B_CONTEXT Board)
{
    // Writes only the listed destinations; the others keep their earlier shadow. For a known
    // starting table BrdBResetEcu has to run first, not after, as it zeroes every shadow.
    switch (BrdBGroupOf(Board->modelCodeCopy)) {
    case BRDB_GROUP_DIRECT: WriteRoutes(Board, kDirectRoutes); break;
    case BRDB_GROUP_MODEL30: WriteRoutes(Board, kModel30Routes); break;
    case BRDB_GROUP_MODEL38: WriteRoutes(Board, kModel38Routes); break;
    case BRDB_GROUP_NONE: break;
    default: WriteRoutes(Board, kCommandRoutes); break;
    }
}

VOID BrdBResetEcu(PBOARD_B_CONTEXT Board)
{
    RegBClearSystemCommand(Board->modelCodeCopy, Board->ioBase0);
    // Zeroes the shadows along with the clear command, so no stale source is reported; the default
    // routes return only with BrdBInitEcuRoutes.
    for (USHORT& source : Board->ecuSource) source = 0;
}

// ---------------------------------------------------------------------------------------
// Port bases, hardware version, raw ports.

USHORT BrdBGetIoBase(PBOARD_B_CONTEXT Board, USHORT Selector)
{
    // Any non-zero selector means the second base, not just 1.
    return Selector == 0 ? Board->ioBase0 : Board->ioBase1;
}

ULONG BrdBReadHwVersion(PBOARD_B_CONTEXT Board)
{
    if (Board->modelCodeCopy != 30) return 0;
    // The index write selects what the data port returns, so it must come first and nothing else
    // may use the index port before the read below.
    RegBOutDword(ULONG(Board->ioBase0) + kHwVersionIndexPort, kHwVersionSelect);
    return RegBInDword(ULONG(Board->ioBase0) + kHwVersionDataPort);
}

namespace {
// Keeps the sum within the 16-bit port space: base 0xFFF0 with offset 0x20 gives port 0x10. The
// offset itself is not checked against the size of the board's port range.
ULONG Port(USHORT base, USHORT offset) { return (ULONG(base) + offset) & 0xFFFF; }
}  // namespace

UCHAR BrdBInPortByte0(PBOARD_B_CONTEXT Board, USHORT Offset)
{
    return READ_PORT_UCHAR(PORT_ADDRESS(PUCHAR, Port(Board->ioBase0, Offset)));
}
// The register helper returns a wider value, which the cast cuts back to the 16 bits read.
USHORT BrdBInPortWord0(PBOARD_B_CONTEXT Board, USHORT Offset) { return USHORT(RegBInWord(Port(Board->ioBase0, Offset))); }
ULONG BrdBInPortDword0(PBOARD_B_CONTEXT Board, USHORT Offset) { return RegBInDword(Port(Board->ioBase0, Offset)); }
// The routines ending in 1 mirror those ending in 0 but add the offset to ioBase1.
UCHAR BrdBInPortByte1(PBOARD_B_CONTEXT Board, USHORT Offset)
{
    return READ_PORT_UCHAR(PORT_ADDRESS(PUCHAR, Port(Board->ioBase1, Offset)));
}
USHORT BrdBInPortWord1(PBOARD_B_CONTEXT Board, USHORT Offset) { return USHORT(RegBInWord(Port(Board->ioBase1, Offset))); }
ULONG BrdBInPortDword1(PBOARD_B_CONTEXT Board, USHORT Offset) { return RegBInDword(Port(Board->ioBase1, Offset)); }
// Raw writes bypass the shadows: changing a mask or a route this way leaves the stored copy, and
// so its getter, at the old value.
VOID BrdBOutPortByte0(PBOARD_B_CONTEXT Board, USHORT Offset, UCHAR Value)
{
    WRITE_PORT_UCHAR(PORT_ADDRESS(PUCHAR, Port(Board->ioBase0, Offset)), Value);
}
VOID BrdBOutPortWord0(PBOARD_B_CONTEXT Board, USHORT Offset, USHORT Value) { RegBOutWord(Port(Board->ioBase0, Offset), Value); }
VOID BrdBOutPortDword0(PBOARD_B_CONTEXT Board, USHORT Offset, ULONG Value) { RegBOutDword(Port(Board->ioBase0, Offset), Value); }
VOID BrdBOutPortByte1(PBOARD_B_CONTEXT Board, USHORT Offset, UCHAR Value)
{
    WRITE_PORT_UCHAR(PORT_ADDRESS(PUCHAR, Port(Board->ioBase1, Offset)), Value);
}
VOID BrdBOutPortWord1(PBOARD_B_CONTEXT Board, USHORT Offset, USHORT Value) { RegBOutWord(Port(Board->ioBase1, Offset), Value); }
VOID BrdBOutPortDword1(PBOARD_B_CONTEXT Board, USHORT Offset, ULONG Value) { RegBOutDword(Port(Board->ioBase1, Offset), Value); }
