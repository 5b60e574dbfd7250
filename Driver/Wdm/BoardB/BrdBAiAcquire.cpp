// Analog-input acquisition on the class-B board object: unit start and stop, the status bits
// the engine polls, the status word, the AI side of the board memory (pointers, scan count,
// stop-trigger counts) and the event list the event fetch reads.
#include "BrdB.h"
#include "RegB.h"

namespace {

constexpr ULONG kStatusRunning = 0x1;
constexpr ULONG kStatusStartPending = 0x10;
constexpr ULONG kStatusConvBusy = 0x80;

constexpr ULONG kMemCmdWritePointer = 3;
constexpr ULONG kMemCmdReadPointer = 4;
constexpr ULONG kMemCmdResetAi = 7;
constexpr ULONG kMemRegWritePointer = 3;
constexpr ULONG kMemRegReadPointer = 4;
constexpr ULONG kMemRegAiCount = 11;
constexpr ULONG kMemRegStopCount = 18;
constexpr ULONG kMemRegStopTransferCount = 22;

constexpr ULONG kMemStatusEmpty = 0x2;
constexpr ULONG kMemStatusFull = 0x100;

ULONG AiStatusRegister(PBOARD_B_CONTEXT b) { return RegBReadAiStatus(b->modelCodeCopy, b->ioBase0); }
ULONG ReadMemory(PBOARD_B_CONTEXT b, ULONG index) { return RegBReadMemory(b->modelCodeCopy, b->ioBase0, index); }
ULONG Channels(PBOARD_B_CONTEXT b) { return b->ai.aiChannels != 0 ? b->ai.aiChannels : 1; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Unit control and status.
USHORT BrdBReadAiData(PBOARD_B_CONTEXT Board) { return USHORT(RegBReadAiData(Board->modelCodeCopy, Board->ioBase0)); }

VOID BrdBReadAiScans(PBOARD_B_CONTEXT Board, ULONG Scans, PULONG Samples)
{
    RegBReadAiDataString(Board->modelCodeCopy, Board->ioBase0, Scans * Board->ai.aiChannels, Samples);
}

VOID BrdBIssueAiStart(PBOARD_B_CONTEXT Board) { RegBStartAi(Board->modelCodeCopy, Board->ioBase0); }
VOID BrdBIssueAiStop(PBOARD_B_CONTEXT Board) { RegBStopAi(Board->modelCodeCopy, Board->ioBase0); }
USHORT BrdBIsAiStartPending(PBOARD_B_CONTEXT Board) { return (AiStatusRegister(Board) & kStatusStartPending) ? 1 : 0; }
USHORT BrdBIsAiConvBusy(PBOARD_B_CONTEXT Board) { return (AiStatusRegister(Board) & kStatusConvBusy) ? 1 : 0; }
USHORT BrdBIsAiRunningBit(PBOARD_B_CONTEXT Board) { return (AiStatusRegister(Board) & kStatusRunning) ? 1 : 0; }

VOID BrdBUpdateAiStatus(PBOARD_B_CONTEXT Board, USHORT Operation, ULONG Bits)
{
    if (Operation == 0) {
        Board->ai.aiStatus |= Bits;
    } else {
        Board->ai.aiStatus &= ~Bits;
    }
}

ULONG BrdBGetAiStatus(PBOARD_B_CONTEXT Board) { return Board->ai.aiStatus; }

// ---------------------------------------------------------------------------------------
// Board memory of the AI side.
ULONG BrdBGetAiMemorySamples(PBOARD_B_CONTEXT Board)
{
    const ULONG c = Channels(Board);
    if (RegBGetDialect(Board->modelCodeCopy) != REGB_DIRECT) return ReadMemory(Board, kMemRegAiCount) / c;
    // The pointers between two status reads. Equal pointers are an empty or a full memory: the
    // full flag of the second read says full, unless it was not yet set at the first read and
    // the read pointer is in the upper half of the memory.
    const ULONG size = Board->mem.aiMemorySize;
    const ULONG first = BrdBReadMemIntStatus(Board);
    const ULONG read = ReadMemory(Board, kMemRegReadPointer);
    const ULONG write = ReadMemory(Board, kMemRegWritePointer);
    const ULONG second = BrdBReadMemIntStatus(Board);
    if (second & kMemStatusEmpty) return 0;
    ULONG samples = write - read;
    if (write < read) samples += size;
    ULONG scans = samples / c;
    if (scans == 0 && (second & kMemStatusFull) && read == write) {
        scans = (!(first & kMemStatusFull) && read >= size / 2) ? 0 : size / c;
    }
    return scans;
}

ULONG BrdBReadAiMemoryWritePointer(PBOARD_B_CONTEXT Board) { return ReadMemory(Board, kMemRegWritePointer); }

VOID BrdBSetAiMemoryReadPointer(PBOARD_B_CONTEXT Board, ULONG Position)
{
    RegBWriteMemoryCommand(Board->modelCodeCopy, Board->ioBase0, kMemCmdReadPointer, Position);
}

VOID BrdBSetAiMemoryWritePointer(PBOARD_B_CONTEXT Board, ULONG Position)
{
    RegBWriteMemoryCommand(Board->modelCodeCopy, Board->ioBase0, kMemCmdWritePointer, Position);
}

VOID BrdBResetAiMemory(PBOARD_B_CONTEXT Board)
{
    RegBWriteMemoryCommand(Board->modelCodeCopy, Board->ioBase0, kMemCmdResetAi, 0);
}

ULONG BrdBReadAiStopTriggerCount(PBOARD_B_CONTEXT Board) { return ReadMemory(Board, kMemRegStopCount); }

ULONG BrdBReadAiStopTriggerTransferCount(PBOARD_B_CONTEXT Board)
{
    if (Board->modelCodeCopy == 30) Board->aiStopTriggerTransferCount = ReadMemory(Board, kMemRegStopTransferCount);
    return Board->aiStopTriggerTransferCount;
}

VOID BrdBSetAiStopTriggerTransferCount(PBOARD_B_CONTEXT Board, ULONG Count) { Board->aiStopTriggerTransferCount = Count; }

// ---------------------------------------------------------------------------------------
// Event list.
USHORT BrdBAddAiEvent(PBOARD_B_CONTEXT Board, ULONG Code)
{
    BOARD_B_AI& ai = Board->ai;
    if (ai.aiEventCount >= BRDB_AI_EVENT_LIMIT) return 1;
    ai.aiEvents[ai.aiEventCount++] = Code;
    return 0;
}

USHORT BrdBCopyAiEvents(PBOARD_B_CONTEXT Board, ULONG Room, PULONG Codes)
{
    const BOARD_B_AI& ai = Board->ai;
    if (ai.aiEventCount > Room) return 1;
    const ULONG copied = Room < BRDB_AI_EVENT_LIST ? Room : BRDB_AI_EVENT_LIST;
    for (ULONG i = 0; i < copied; ++i) Codes[i] = ai.aiEvents[i];
    return 0;
}

VOID BrdBClearAiEvents(PBOARD_B_CONTEXT Board) { Board->ai.aiEventCount = 0; }
ULONG BrdBGetAiEventCount(PBOARD_B_CONTEXT Board) { return Board->ai.aiEventCount; }
