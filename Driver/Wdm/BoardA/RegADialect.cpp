// Model codes to register dialects and converter widths, the port primitives, and the framing
// of index and command registers.
#include "RegAInternal.h"

namespace {

// One row per model range. The converter width decides which bits of an AI data word count.
enum class Width : UCHAR { None, Bits12, Bits16 };

// Both ends of the range are inclusive; a single model has first equal to last.
struct ModelRow {
    USHORT first;
    USHORT last;
    REGA_DIALECT dialect;
    Width ai;
    bool eAo;       // dialect E with its one analog output
};

// The ranges do not overlap, so their order does not affect the result. A new row must keep this,
// because the search stops at the first match.
constexpr ModelRow kModels[] = {
    {.first = 0, .last = 1, .dialect = REGA_E, .ai = Width::Bits12, .eAo = true},
    {.first = 2, .last = 2, .dialect = REGA_E, .ai = Width::Bits16, .eAo = true},
    {.first = 3, .last = 3, .dialect = REGA_E, .ai = Width::Bits12, .eAo = false},   // no output
    {.first = 4, .last = 5, .dialect = REGA_Q, .ai = Width::Bits12, .eAo = false},
    {.first = 6, .last = 7, .dialect = REGA_Q, .ai = Width::Bits16, .eAo = false},
    {.first = 8, .last = 8, .dialect = REGA_E, .ai = Width::Bits12, .eAo = true},
    {.first = 9, .last = 9, .dialect = REGA_E, .ai = Width::Bits16, .eAo = true},
    {.first = 16, .last = 16, .dialect = REGA_E, .ai = Width::Bits12, .eAo = true},
    {.first = 17, .last = 17, .dialect = REGA_E, .ai = Width::Bits16, .eAo = true},
    {.first = 18, .last = 18, .dialect = REGA_E, .ai = Width::Bits12, .eAo = true},
    {.first = 19, .last = 19, .dialect = REGA_E, .ai = Width::Bits16, .eAo = true},
    {.first = 24, .last = 25, .dialect = REGA_E, .ai = Width::Bits12, .eAo = true},
    {.first = 31, .last = 32, .dialect = REGA_E, .ai = Width::Bits12, .eAo = true},
    {.first = 33, .last = 34, .dialect = REGA_E, .ai = Width::Bits16, .eAo = true},
    {.first = 200, .last = 201, .dialect = REGA_R, .ai = Width::Bits12, .eAo = false},
    {.first = 500, .last = 503, .dialect = REGA_O, .ai = Width::None, .eAo = false},
    {.first = 1000, .last = 1000, .dialect = REGA_P, .ai = Width::Bits12, .eAo = false},
    {.first = 2000, .last = 2001, .dialect = REGA_E, .ai = Width::Bits12, .eAo = true},
    {.first = 2002, .last = 2003, .dialect = REGA_E, .ai = Width::Bits16, .eAo = true},
    {.first = 10000, .last = 10000, .dialect = REGA_DEMO, .ai = Width::None, .eAo = false},
};

// Returns null for a code in a gap between ranges, such as 10 or 499; the callers turn that into
// REGA_NONE or false.
const ModelRow* FindModel(USHORT modelCode)
{
    for (const ModelRow& row : kModels) {
        if (modelCode >= row.first && modelCode <= row.last) return &row;
    }
    return nullptr;
}

// Wraps within the 16-bit port space: base 0xFFF8 with offset 12 gives port 0x0004.
ULONG PortAt(USHORT base, ULONG offset) { return (static_cast<ULONG>(base) + offset) & 0xFFFF; }

}  // namespace

// An unknown model yields REGA_NONE, which the register functions that switch on the dialect treat
// as nothing to do.
REGA_DIALECT RegAGetDialect(USHORT modelCode)
{
    const ModelRow* row = FindModel(modelCode);
    return row == nullptr ? REGA_NONE : row->dialect;
}

// False does not imply 16 bits: unknown models and rows with Width::None answer false to both
// width queries.
BOOLEAN RegAIs12BitAi(USHORT modelCode)
{
    const ModelRow* row = FindModel(modelCode);
    return row != nullptr && row->ai == Width::Bits12;
}

BOOLEAN RegAIs16BitAi(USHORT modelCode)
{
    const ModelRow* row = FindModel(modelCode);
    return row != nullptr && row->ai == Width::Bits16;
}

// Dialect E alone is not enough to decide this, since model 3 belongs to it and has no output.
BOOLEAN RegAHasEAo(USHORT modelCode)
{
    const ModelRow* row = FindModel(modelCode);
    return row != nullptr && row->eAo;
}

namespace rega {

UCHAR In8(USHORT base, ULONG offset) { return READ_PORT_UCHAR(PORT_ADDRESS(PUCHAR, PortAt(base, offset))); }
USHORT In16(USHORT base, ULONG offset) { return READ_PORT_USHORT(PORT_ADDRESS(PUSHORT, PortAt(base, offset))); }
ULONG In32(USHORT base, ULONG offset) { return READ_PORT_ULONG(PORT_ADDRESS(PULONG, PortAt(base, offset))); }
// Only the low byte of the value goes out. WriteRegister relies on this and passes its shifted
// value unmasked.
VOID Out8(USHORT base, ULONG offset, ULONG value)
{
    WRITE_PORT_UCHAR(PORT_ADDRESS(PUCHAR, PortAt(base, offset)), static_cast<UCHAR>(value));
}
VOID Out16(USHORT base, ULONG offset, ULONG value)
{
    WRITE_PORT_USHORT(PORT_ADDRESS(PUSHORT, PortAt(base, offset)), static_cast<USHORT>(value));
}

// The selection is a separate port access from the data that follows, so another index write in
// between would redirect that data to a different register.
VOID WriteIndex(USHORT base, UCHAR index) { Out8(base, port::kIndex, index); }

// Each byte goes to the same data port: 0x1234 with two bytes is written as 0x34, then 0x12. The
// byte count must not exceed 4, or the shift would reach the width of the value.
VOID WriteRegister(USHORT base, UCHAR index, ULONG value, ULONG bytes)
{
    WriteIndex(base, index);
    for (ULONG i = 0; i < bytes; ++i) Out8(base, port::kData, value >> (8 * i));
}

// Assembles the bytes in the order WriteRegister sends them, so 0x34 followed by 0x12 reads back
// as 0x1234. The limit of 4 bytes applies here too.
ULONG ReadRegister(USHORT base, UCHAR index, ULONG bytes)
{
    WriteIndex(base, index);
    ULONG value = 0;
    for (ULONG i = 0; i < bytes; ++i) value |= static_cast<ULONG>(In8(base, port::kData)) << (8 * i);
    return value;
}

// For commands with data this must come first, since the data ports are shared by all commands.
VOID Command(USHORT base, UCHAR command) { Out8(base, port::kCommand, command); }

VOID CommandByte(USHORT base, UCHAR command, ULONG value)
{
    Command(base, command);
    Out8(base, port::kCommandData, value);
}

// The bytes go to neighbouring ports, +12 and +13; the interrupt mask of dialect Q uses them as
// its low and high byte.
VOID CommandBytes(USHORT base, UCHAR command, ULONG first, ULONG second)
{
    Command(base, command);
    Out8(base, port::kCommandData, first);
    Out8(base, port::kCommandData + 1, second);
}

VOID CommandWord(USHORT base, UCHAR command, ULONG value)
{
    Command(base, command);
    Out16(base, port::kCommandData, value);
}

// Carries a 32-bit value as two halves, low word at +12 and high word at +14: a clock count of
// 0x1869F goes out as 0x869F and 1.
VOID CommandWords(USHORT base, UCHAR command, ULONG first, ULONG second)
{
    Command(base, command);
    Out16(base, port::kCommandData, first);
    Out16(base, port::kCommandData + 2, second);
}

// There is no delay between reads, so the limit counts port accesses and not time. A limit of 0
// fails without reading. Any bit set in `until` must also be in `bits`, or the comparison can
// never succeed.
bool PollByte(USHORT base, ULONG offset, UCHAR bits, UCHAR until, ULONG limit)
{
    for (ULONG i = 0; i < limit; ++i) {
        if ((In8(base, offset) & bits) == until) return true;
    }
    return false;
}

// The successful read is charged as well: with a budget of 5, a poll that succeeds on its third
// read leaves 2 for the next. An empty budget fails without touching the port.
bool PollByteShared(USHORT base, ULONG offset, UCHAR bits, UCHAR until, ULONG* budget)
{
    while (*budget != 0) {
        *budget -= 1;
        if ((In8(base, offset) & bits) == until) return true;
    }
    return false;
}

}  // namespace rega
