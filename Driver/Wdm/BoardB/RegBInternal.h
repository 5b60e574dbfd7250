// Shared machinery of the class-B register layer: which units a model code has in the
// layer, and how each dialect frames a command, its data and a unit's interrupt register.
// Only the RegB*.cpp files include this header.
#pragma once

#include "RegB.h"

namespace regb {

// Units a model reaches through the layer; bit n is unit code n (REGB_UNIT_*), the rest are
// register groups without a unit code.
enum : ULONG {
    kAi = 1u << REGB_UNIT_AI,
    kAo = 1u << REGB_UNIT_AO,
    kSignal = 1u << REGB_UNIT_SIGNAL,
    kOutput = 1u << REGB_UNIT_OUTPUT,
    kCounter = 1u << REGB_UNIT_COUNTER,
    kMemory = 1u << REGB_UNIT_MEMORY,
    kExt = 1u << REGB_UNIT_EXT,
    kAux = 1u << 8,          // auxiliary interrupt register (direct dialect)
    kLines = 1u << 9,        // digital input and output, signal-line enable, external output
    kSystem = 1u << 10,      // system commands and the interrupt group word
};

// A resolved access: the dialect of the model and the port base of window 0.
struct Target {
    REGB_DIALECT dialect;
    USHORT base;
    bool IsWord() const { return dialect == REGB_WORD; }
};

// Fills *target and returns true when the model has every unit in `units`; false (touch no
// port) otherwise.
bool Resolve(USHORT modelCode, USHORT portBase, ULONG units, Target* target);

// Port offsets of one register in each dialect; kNoPort where the dialect lacks it.
constexpr USHORT kNoPort = 0xFFFF;
struct Ports {
    USHORT direct;
    USHORT command;
    USHORT word;
    USHORT For(REGB_DIALECT dialect) const
    {
        return dialect == REGB_DIRECT ? direct : dialect == REGB_COMMAND ? command : word;
    }
};

// Plain port accesses at base + offset (16-bit port space).
ULONG InDword(const Target& t, ULONG offset);
ULONG InWord(const Target& t, ULONG offset);
VOID InWordString(const Target& t, ULONG offset, ULONG count, PULONG values);   // one port, count reads
VOID OutDword(const Target& t, ULONG offset, ULONG value);
VOID OutWord(const Target& t, ULONG offset, USHORT value);

// A register that is a dword on the direct and command dialects and a word on REGB_WORD.
ULONG InNative(const Target& t, ULONG offset);

// Command framing.
VOID WriteUnitCommand(const Target& t, ULONG unit, ULONG command);   // unit command register
ULONG UnitDataPort(const Target& t, ULONG unit);                     // its data register
VOID WriteSystemCommand(const Target& t, ULONG command);             // index register
ULONG SystemDataPort(const Target& t);

// Data shapes behind a command: one 32-bit value (two words low-high on REGB_WORD), two words
// at the data port and the next word, or two 32-bit values one after the other at the data
// port.
VOID WriteValue(const Target& t, ULONG port, ULONG value);
VOID WriteWords(const Target& t, ULONG port, USHORT a, USHORT b);
VOID WriteValues(const Target& t, ULONG port, ULONG a, ULONG b);

// A unit's interrupt register (status on read, acknowledge or mask on write).
ULONG ReadUnitInterrupt(const Target& t, ULONG unit);
VOID WriteUnitInterrupt(const Target& t, ULONG unit, ULONG value);

}  // namespace regb
