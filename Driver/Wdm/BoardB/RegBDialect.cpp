// Model codes to register dialects and units, the port primitives, and the framing of
// commands, data and interrupt registers in each dialect.
#include "RegBInternal.h"

#include <array>
#include <iterator>

namespace regb {
namespace {

// Every class-B model of the layer and the units it reaches. The command dialect's sets:
// C (signal, output, memory, lines, system) for all; C-AI, C-AO, C-CT per model; C-EXT on
// model 30. The modular units have the memory unit and one of AI or AO, no lines.
constexpr ULONG kDirectUnits = kAi | kAo | kSignal | kOutput | kCounter | kMemory | kExt | kAux | kLines | kSystem;
constexpr ULONG kCommandBase = kSignal | kOutput | kMemory | kLines | kSystem;
constexpr ULONG kWordBase = kMemory | kSystem;

struct ModelRow {
    USHORT first;
    USHORT last;
    REGB_DIALECT dialect;
    ULONG units;
};

constexpr ModelRow kModels[] = {
    {10, 10, REGB_DIRECT, kDirectUnits},
    {20, 21, REGB_DIRECT, kDirectUnits},
    {4000, 4000, REGB_DIRECT, kDirectUnits},
    {11, 11, REGB_COMMAND, kCommandBase | kAi | kAo | kCounter},
    {12, 12, REGB_COMMAND, kCommandBase | kAi | kCounter},
    {13, 13, REGB_COMMAND, kCommandBase | kAi | kAo | kCounter},
    {14, 15, REGB_COMMAND, kCommandBase | kAi | kCounter},
    {22, 22, REGB_COMMAND, kCommandBase | kAi | kAo | kCounter},
    {23, 23, REGB_COMMAND, kCommandBase | kAi | kCounter},
    {26, 27, REGB_COMMAND, kCommandBase | kAi | kAo | kCounter},
    {28, 29, REGB_COMMAND, kCommandBase | kAi | kCounter},
    {30, 30, REGB_COMMAND, kCommandBase | kAi | kCounter | kExt},
    {35, 35, REGB_COMMAND, kCommandBase | kAi | kAo | kCounter},
    {36, 37, REGB_COMMAND, kCommandBase | kAi | kCounter},
    {38, 38, REGB_COMMAND, kCommandBase | kAi | kAo},   // counter module instead of unit 5
    {505, 512, REGB_COMMAND, kCommandBase | kAo | kCounter},
    {4001, 4001, REGB_COMMAND, kCommandBase | kAi | kAo | kCounter},
    {12000, 12001, REGB_WORD, kWordBase | kAi},
    {12100, 12101, REGB_WORD, kWordBase | kAo},
};

// Every register access resolves its model: the row of each code below the largest is looked
// up in one step (0: no row, else the row's place plus one) instead of a walk through the rows.
constexpr USHORT kLargestModel = [] {
    USHORT largest = 0;
    for (const ModelRow& row : kModels) largest = row.last > largest ? row.last : largest;
    return largest;
}();
constexpr auto kRowOfModel = [] {
    std::array<UCHAR, kLargestModel + 1> rows{};
    for (size_t i = 0; i < std::size(kModels); ++i) {
        for (ULONG code = kModels[i].first; code <= kModels[i].last; ++code) {
            if (rows[code] == 0) rows[code] = UCHAR(i + 1);   // the first row listing a code holds
        }
    }
    return rows;
}();
static_assert(std::size(kModels) < 255, "a row's place fits the lookup");

const ModelRow* FindModel(USHORT modelCode)
{
    if (modelCode > kLargestModel || kRowOfModel[modelCode] == 0) return nullptr;
    return &kModels[kRowOfModel[modelCode] - 1];
}

// Direct dialect: each unit's command, data and interrupt register.
struct DirectUnit {
    USHORT command;
    USHORT data;
    USHORT interrupt;
};
constexpr DirectUnit kDirectUnitPorts[] = {
    {0, 0, 0},          // no unit 0
    {8, 12, 164},       // AI
    {24, 28, 160},      // AO
    {40, 44, 156},      // signal
    {56, 60, 152},      // output
    {72, 76, 148},      // counter/timer
    {88, 92, 144},      // memory
    {0, 0, 192},        // extra status (interrupt register only)
};

// Command and word dialects share these.
constexpr ULONG kUnitCommandPort = 48;
constexpr ULONG kUnitDataPort = 52;
constexpr ULONG kIndexPort = 56;
constexpr ULONG kIndexDataPort = 60;
constexpr ULONG kDirectSystemPort = 128;
constexpr ULONG kDirectSystemDataPort = 132;

ULONG PortAt(const Target& t, ULONG offset) { return (static_cast<ULONG>(t.base) + offset) & 0xFFFF; }

// The selector that addresses a unit in the index register or the command register.
ULONG UnitSelector(const Target& t, ULONG unit) { return t.IsWord() ? unit << 12 : unit << 28; }

}  // namespace

bool Resolve(USHORT modelCode, USHORT portBase, ULONG units, Target* target)
{
    const ModelRow* row = FindModel(modelCode);
    if (row == nullptr || (row->units & units) != units) return false;
    target->dialect = row->dialect;
    target->base = portBase;
    return true;
}

ULONG InDword(const Target& t, ULONG offset) { return READ_PORT_ULONG(PORT_ADDRESS(PULONG, PortAt(t, offset))); }
ULONG InWord(const Target& t, ULONG offset) { return READ_PORT_USHORT(PORT_ADDRESS(PUSHORT, PortAt(t, offset))); }
VOID InWordString(const Target& t, ULONG offset, ULONG count, PULONG values)
{
    USHORT words[256];
    for (ULONG done = 0; done < count;) {
        const ULONG piece = count - done < ULONG(std::size(words)) ? count - done : ULONG(std::size(words));
        READ_PORT_BUFFER_USHORT(PORT_ADDRESS(PUSHORT, PortAt(t, offset)), words, piece);
        for (ULONG i = 0; i < piece; ++i) values[done + i] = words[i];
        done += piece;
    }
}
VOID OutDword(const Target& t, ULONG offset, ULONG value) { WRITE_PORT_ULONG(PORT_ADDRESS(PULONG, PortAt(t, offset)), value); }
VOID OutWord(const Target& t, ULONG offset, USHORT value) { WRITE_PORT_USHORT(PORT_ADDRESS(PUSHORT, PortAt(t, offset)), value); }

ULONG InNative(const Target& t, ULONG offset) { return t.IsWord() ? InWord(t, offset) : InDword(t, offset); }

VOID WriteUnitCommand(const Target& t, ULONG unit, ULONG command)
{
    switch (t.dialect) {
    case REGB_DIRECT: OutDword(t, kDirectUnitPorts[unit].command, command); break;
    case REGB_COMMAND: OutDword(t, kUnitCommandPort, UnitSelector(t, unit) + command); break;
    case REGB_WORD: OutWord(t, kUnitCommandPort, static_cast<USHORT>(UnitSelector(t, unit) + command)); break;
    case REGB_NONE: break;
    }
}

ULONG UnitDataPort(const Target& t, ULONG unit)
{
    return t.dialect == REGB_DIRECT ? kDirectUnitPorts[unit].data : kUnitDataPort;
}

VOID WriteSystemCommand(const Target& t, ULONG command)
{
    switch (t.dialect) {
    case REGB_DIRECT: OutDword(t, kDirectSystemPort, command); break;
    case REGB_COMMAND: OutDword(t, kIndexPort, command); break;
    case REGB_WORD: OutWord(t, kIndexPort, static_cast<USHORT>(command)); break;
    case REGB_NONE: break;
    }
}

ULONG SystemDataPort(const Target& t) { return t.dialect == REGB_DIRECT ? kDirectSystemDataPort : kIndexDataPort; }

VOID WriteValue(const Target& t, ULONG port, ULONG value)
{
    if (t.IsWord()) {
        OutWord(t, port, static_cast<USHORT>(value));
        OutWord(t, port + 2, static_cast<USHORT>(value >> 16));
    } else {
        OutDword(t, port, value);
    }
}

VOID WriteWords(const Target& t, ULONG port, USHORT a, USHORT b)
{
    OutWord(t, port, a);
    OutWord(t, port + 2, b);
}

VOID WriteValues(const Target& t, ULONG port, ULONG a, ULONG b)
{
    WriteValue(t, port, a);
    WriteValue(t, port, b);
}

ULONG ReadUnitInterrupt(const Target& t, ULONG unit)
{
    if (t.dialect == REGB_DIRECT) return InDword(t, kDirectUnitPorts[unit].interrupt);
    WriteSystemCommand(t, UnitSelector(t, unit));
    return InNative(t, kIndexDataPort);
}

VOID WriteUnitInterrupt(const Target& t, ULONG unit, ULONG value)
{
    if (t.dialect == REGB_DIRECT) {
        OutDword(t, kDirectUnitPorts[unit].interrupt, value);
        return;
    }
    WriteSystemCommand(t, UnitSelector(t, unit));
    if (t.IsWord()) {
        OutWord(t, kIndexDataPort, static_cast<USHORT>(value));
    } else {
        OutDword(t, kIndexDataPort, value);
    }
}

}  // namespace regb

REGB_DIALECT RegBGetDialect(USHORT modelCode)
{
    const regb::ModelRow* row = regb::FindModel(modelCode);
    return row != nullptr ? row->dialect : REGB_NONE;
}
