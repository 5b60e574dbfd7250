// Memory-unit shadows of the class-B board object: transfer modes, memory types, memory
// event slots, attached data and the AO ring start, each stored and written as its memory
// command (register unit 6).
#include "BrdB.h"
#include "RegB.h"

namespace {

constexpr ULONG kAiTransferModeCommand = 1;
constexpr ULONG kAoTransferModeCommand = 2;
constexpr ULONG kAiMemoryTypeCommand = 9;
constexpr ULONG kAoMemoryTypeCommand = 10;
constexpr ULONG kAiEventModeCommand = 16;
constexpr ULONG kAiEventCountCommand = 17;
constexpr ULONG kAiAttachedDataCommand = 21;
constexpr ULONG kAoEventModeCommand = 32;
constexpr ULONG kAoEventCountCommand = 33;
constexpr ULONG kAoMemoryStartCommand = 36;
constexpr ULONG kAoAttachedDataCommand = 37;

}  // namespace

// A plain write with no check of the mode: the value goes to the board and into the shadow exactly
// as given, so callers pass the internal BRDB_TRANSFER_ numbers, not the API's inverse.
VOID BrdBSetAiTransferMode(PBOARD_B_CONTEXT Board, USHORT Mode)
{
    RegBWriteMemoryCommand(Board->modelCodeCopy, Board->ioBase0, kAiTransferModeCommand, Mode);
    Board->mem.aiTransferMode = Mode;
}

// The stored memory type reads back as set; every non-zero type is the ring, and the board is
// told so with its own value for the ring.
VOID BrdBSetAiMemoryType(PBOARD_B_CONTEXT Board, USHORT Type)
{
    RegBWriteMemoryCommand(Board->modelCodeCopy, Board->ioBase0, kAiMemoryTypeCommand, Type != 0 ? 1 : 0);
    Board->mem.aiMemoryType = Type;
}

VOID BrdBSetAoTransferMode(PBOARD_B_CONTEXT Board, USHORT Mode)
{
    RegBWriteMemoryCommand(Board->modelCodeCopy, Board->ioBase0, kAoTransferModeCommand, Mode);
    Board->mem.aoTransferMode = Mode;
}

// Same rule as the AI side: a Type of 2 is sent to the board as 1 but reads back from the shadow
// as 2.
VOID BrdBSetAoMemoryType(PBOARD_B_CONTEXT Board, USHORT Type)
{
    RegBWriteMemoryCommand(Board->modelCodeCopy, Board->ioBase0, kAoMemoryTypeCommand, Type != 0 ? 1 : 0);
    Board->mem.aoMemoryType = Type;
}

VOID BrdBSetAiMemoryEventMode(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Mode)
{
    // The bound protects the shadow array alone; the command below goes out for any slot number.
    if (Slot < BRDB_MEMORY_EVENT_SLOTS) Board->mem.aiMemoryEventMode[Slot] = Mode;
    RegBWriteMemoryCommand2W(Board->modelCodeCopy, Board->ioBase0, kAiEventModeCommand, Slot, Mode);
}

VOID BrdBSetAiMemoryEventCount(PBOARD_B_CONTEXT Board, USHORT Slot, ULONG Count)
{
    if (Slot < BRDB_MEMORY_EVENT_SLOTS) Board->mem.aiMemoryEventCount[Slot] = Count;
    // The board takes the count less one: 1024 is written as 1023, while the shadow keeps 1024. A
    // count of 0 uses aiMemorySize, which therefore has to be filled in before this call.
    const ULONG written = Count != 0 ? Count - 1 : Board->mem.aiMemorySize - 1;
    RegBWriteMemoryCommand2(Board->modelCodeCopy, Board->ioBase0, kAiEventCountCommand, Slot, written);
}

VOID BrdBSetAiAttachedData(PBOARD_B_CONTEXT Board, USHORT A, USHORT B, USHORT C, USHORT D, USHORT E)
{
    // The flags are added, not masked, so each must be 0 or 1. With A, C and E set the word is
    // 0x2010001; a D of 2 would carry into bit 25 and read as E.
    Board->mem.aiAttachedData = ULONG(A) + (ULONG(B) << 8) + (ULONG(C) << 16) + (ULONG(D) << 24) + (ULONG(E) << 25);
    RegBWriteMemoryCommand(Board->modelCodeCopy, Board->ioBase0, kAiAttachedDataCommand, Board->mem.aiAttachedData);
}

VOID BrdBSetAoAttachedData(PBOARD_B_CONTEXT Board, USHORT A, USHORT B)
{
    // A = 1 and B = 1 give 5. B lands on bit 2, so bit 1 stays clear as long as A is 0 or 1.
    Board->mem.aoAttachedData = ULONG(B) * 4 + A;
    RegBWriteMemoryCommand(Board->modelCodeCopy, Board->ioBase0, kAoAttachedDataCommand, Board->mem.aoAttachedData);
}

VOID BrdBSetAoMemoryEventMode(PBOARD_B_CONTEXT Board, USHORT Slot, USHORT Mode)
{
    RegBWriteMemoryCommand2W(Board->modelCodeCopy, Board->ioBase0, kAoEventModeCommand, Slot, Mode);
}

VOID BrdBSetAoMemoryEventCount(PBOARD_B_CONTEXT Board, USHORT Slot, ULONG Count)
{
    // The offset runs opposite to the AI side: 99 is written as 100, and 0xFFFFFFFF wraps to 0.
    RegBWriteMemoryCommand2(Board->modelCodeCopy, Board->ioBase0, kAoEventCountCommand, Slot, Count + 1);
}

VOID BrdBSetAoMemoryStart(PBOARD_B_CONTEXT Board, ULONG Offset)
{
    Board->mem.aoRingStart = Offset;
    RegBWriteMemoryCommand(Board->modelCodeCopy, Board->ioBase0, kAoMemoryStartCommand, Offset);
}
