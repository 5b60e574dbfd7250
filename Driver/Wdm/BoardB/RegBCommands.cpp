// Unit control, unit commands with data, system commands and the unit reads by index.
#include "RegBInternal.h"

using namespace regb;

namespace {

// A unit command without data, for the units the model has.
VOID UnitControl(USHORT modelCode, USHORT portBase, ULONG unit, ULONG command)
{
    Target t;
    // The mask bit is the unit number, so it must match the unit bits in the model table: AI, unit
    // 1, tests bit 2. A false return leaves t unset, so nothing may be written then. On model 11
    // an AI start goes out as dword 0x10000001 at offset 48; on model 12100 an AO start is word
    // 0x2001.
    if (Resolve(modelCode, portBase, 1u << unit, &t)) WriteUnitCommand(t, unit, command);
}

// Unit command followed by one 32-bit value.
VOID UnitCommandValue(USHORT modelCode, USHORT portBase, ULONG unit, ULONG command, ULONG value)
{
    Target t;
    if (!Resolve(modelCode, portBase, 1u << unit, &t)) return;
    WriteUnitCommand(t, unit, command);
    // The command has to go first: outside the direct dialect all units share the data port at
    // offset 52, and only the preceding command says whose data it is. Word models get the value
    // as two halves, so 0x00012345 becomes 0x2345 at 52, then 0x0001 at 54.
    WriteValue(t, UnitDataPort(t, unit), value);
}

// Unit command followed by two data words.
VOID UnitCommandWords(USHORT modelCode, USHORT portBase, ULONG unit, ULONG command, USHORT a, USHORT b)
{
    Target t;
    if (!Resolve(modelCode, portBase, 1u << unit, &t)) return;
    WriteUnitCommand(t, unit, command);
    // These are 16-bit writes at the data port and at the port plus 2 in every dialect, unlike a
    // 32-bit value, which goes out as one dword on the non-word models.
    WriteWords(t, UnitDataPort(t, unit), a, b);
}

// Unit command followed by two 32-bit values at the same data port.
VOID UnitCommandValues(USHORT modelCode, USHORT portBase, ULONG unit, ULONG command, ULONG a, ULONG b)
{
    Target t;
    if (!Resolve(modelCode, portBase, 1u << unit, &t)) return;
    WriteUnitCommand(t, unit, command);
    // Both values hit the same address, so only their order tells them apart.
    WriteValues(t, UnitDataPort(t, unit), a, b);
}

// Commands that carry no data even when written through a routine that has a value.
bool MemoryCommandHasData(ULONG command) { return command != 7 && command != 8; }
bool SystemCommandHasData(ULONG command)
{
    switch (command) {
    // Commands 1, 2, 5 and 6 are the mask and soft start/stop commands. A command not listed here
    // gets a data write after it.
    case 1: case 2: case 5: case 6: case 7: case 8: return false;
    default: return true;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Unit control.
VOID RegBResetAi(USHORT modelCode, USHORT portBase) { UnitControl(modelCode, portBase, REGB_UNIT_AI, REGB_CMD_RESET); }
VOID RegBStartAi(USHORT modelCode, USHORT portBase) { UnitControl(modelCode, portBase, REGB_UNIT_AI, REGB_CMD_START); }
VOID RegBStopAi(USHORT modelCode, USHORT portBase) { UnitControl(modelCode, portBase, REGB_UNIT_AI, REGB_CMD_STOP); }
// Models without an AO unit, such as 12, fail the unit check and no port is touched.
VOID RegBResetAo(USHORT modelCode, USHORT portBase) { UnitControl(modelCode, portBase, REGB_UNIT_AO, REGB_CMD_RESET); }
VOID RegBStartAo(USHORT modelCode, USHORT portBase) { UnitControl(modelCode, portBase, REGB_UNIT_AO, REGB_CMD_START); }
VOID RegBStopAo(USHORT modelCode, USHORT portBase) { UnitControl(modelCode, portBase, REGB_UNIT_AO, REGB_CMD_STOP); }
VOID RegBResetSignalUnit(USHORT modelCode, USHORT portBase) { UnitControl(modelCode, portBase, REGB_UNIT_SIGNAL, REGB_CMD_RESET); }
VOID RegBResetOutputUnit(USHORT modelCode, USHORT portBase) { UnitControl(modelCode, portBase, REGB_UNIT_OUTPUT, REGB_CMD_RESET); }
VOID RegBResetMemory(USHORT modelCode, USHORT portBase) { UnitControl(modelCode, portBase, REGB_UNIT_MEMORY, REGB_CMD_RESET); }

VOID RegBClearSystemCommand(USHORT modelCode, USHORT portBase)
{
    Target t;
    // Sends command 0 with no data, whereas RegBWriteSystemCommand with command 0 also writes its
    // value.
    if (Resolve(modelCode, portBase, kSystem, &t)) WriteSystemCommand(t, REGB_SYS_ECU_RESET);
}

// ---------------------------------------------------------------------------------------
// Unit commands with data.
VOID RegBWriteAiCommand(USHORT modelCode, USHORT portBase, ULONG command, ULONG value)
{
    UnitCommandValue(modelCode, portBase, REGB_UNIT_AI, command, value);
}

VOID RegBWriteAiCommand2(USHORT modelCode, USHORT portBase, ULONG command, USHORT a, USHORT b)
{
    UnitCommandWords(modelCode, portBase, REGB_UNIT_AI, command, a, b);
}

VOID RegBWriteAoCommand(USHORT modelCode, USHORT portBase, ULONG command, ULONG value)
{
    UnitCommandValue(modelCode, portBase, REGB_UNIT_AO, command, value);
}

VOID RegBWriteAoCommand2(USHORT modelCode, USHORT portBase, ULONG command, USHORT a, USHORT b)
{
    UnitCommandWords(modelCode, portBase, REGB_UNIT_AO, command, a, b);
}

VOID RegBWriteCounterCommand(USHORT modelCode, USHORT portBase, ULONG command, ULONG value)
{
    UnitCommandValue(modelCode, portBase, REGB_UNIT_COUNTER, command, value);
}

VOID RegBWriteCounterCommand2(USHORT modelCode, USHORT portBase, ULONG command, ULONG a, ULONG b)
{
    // Model 38 and the modular units have no counter bit in their rows, so the call does nothing
    // there.
    UnitCommandValues(modelCode, portBase, REGB_UNIT_COUNTER, command, a, b);
}

VOID RegBWriteSignalCommand(USHORT modelCode, USHORT portBase, ULONG command, USHORT a, USHORT b)
{
    UnitCommandWords(modelCode, portBase, REGB_UNIT_SIGNAL, command, a, b);
}

VOID RegBWriteOutputCommand(USHORT modelCode, USHORT portBase, ULONG command, USHORT a, USHORT b)
{
    UnitCommandWords(modelCode, portBase, REGB_UNIT_OUTPUT, command, a, b);
}

VOID RegBWriteMemoryCommand(USHORT modelCode, USHORT portBase, ULONG command, ULONG value)
{
    if (MemoryCommandHasData(command)) {
        UnitCommandValue(modelCode, portBase, REGB_UNIT_MEMORY, command, value);
    } else {
        // The caller's value is dropped for these commands.
        UnitControl(modelCode, portBase, REGB_UNIT_MEMORY, command);
    }
}

VOID RegBWriteMemoryCommand2(USHORT modelCode, USHORT portBase, ULONG command, ULONG a, ULONG b)
{
    // No command is exempt from data here, so 7 and 8 would be followed by both values too.
    UnitCommandValues(modelCode, portBase, REGB_UNIT_MEMORY, command, a, b);
}

VOID RegBWriteMemoryCommand2W(USHORT modelCode, USHORT portBase, ULONG command, USHORT a, USHORT b)
{
    // On model 11 the words land at offsets 52 and 54; RegBWriteMemoryCommand2 writes two dwords,
    // both at 52.
    UnitCommandWords(modelCode, portBase, REGB_UNIT_MEMORY, command, a, b);
}

VOID RegBWriteSystemCommand(USHORT modelCode, USHORT portBase, ULONG command, ULONG value)
{
    Target t;
    if (!Resolve(modelCode, portBase, kSystem, &t)) return;
    // Outside the direct dialect this register, offset 56, also selects the unit interrupt
    // registers, so a system command replaces any earlier selection. Command 16 on model 11 writes
    // 16 to 56 and its value to 60; model 10 uses 128 and 132.
    WriteSystemCommand(t, command);
    if (SystemCommandHasData(command)) WriteValue(t, SystemDataPort(t), value);
}

VOID RegBWriteSystemCommand2(USHORT modelCode, USHORT portBase, ULONG command, USHORT a, USHORT b)
{
    Target t;
    if (!Resolve(modelCode, portBase, kSystem, &t)) return;
    WriteSystemCommand(t, command);
    // Both words are written whatever the command.
    WriteWords(t, SystemDataPort(t), a, b);
}

// ---------------------------------------------------------------------------------------
// Reads by index: the index goes to the unit's command register, the answer comes back on
// its data register.
ULONG RegBReadCounter(USHORT modelCode, USHORT portBase, ULONG index, ULONG value)
{
    Target t;
    if (!Resolve(modelCode, portBase, kCounter, &t)) return 0;
    WriteUnitCommand(t, REGB_UNIT_COUNTER, index);
    const ULONG port = UnitDataPort(t, REGB_UNIT_COUNTER);
    // The value must be written between the index and the read, which uses the same port.
    WriteValue(t, port, value);
    // A dword read fits because no word-dialect model has a counter unit.
    return InDword(t, port);
}

ULONG RegBReadMemory(USHORT modelCode, USHORT portBase, ULONG index)
{
    Target t;
    if (!Resolve(modelCode, portBase, kMemory, &t)) return 0;
    WriteUnitCommand(t, REGB_UNIT_MEMORY, index);
    // Word models return 16 bits zero-extended, the others a full dword.
    return InNative(t, UnitDataPort(t, REGB_UNIT_MEMORY));
}
