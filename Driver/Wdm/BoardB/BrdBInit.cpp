// Creation-time behaviour of the class-B board object: the fifteen initialisation steps, the
// hardware reset, the capability table and the model facts the requests ask for.
#include "BrdB.h"
#include "BrdBModels.h"
#include "RegB.h"

namespace {

// 16777216, that is 16 x 1024 x 1024.
constexpr ULONG kMaxTransferDataSize = 0x1000000;
constexpr ULONG kDeviceInfoCode = 250;

// Identification dword of the two register dialects.
constexpr USHORT kDirectIdPort = 168;
constexpr USHORT kCommandIdPort = 48;

// Control words of system commands 16 (AI) and 17 (AO) at initialisation.
struct SysControl {
    ULONG ai;
    ULONG ao;
};
// Chooses both words by model group. The default branch serves the command groups, model 30 and
// model 38, while a model without a group gets zeros. The AI word is the same for the modular and
// the default branch; only the AO word differs, 0x10000 against 1.
SysControl InitialSysControl(USHORT modelCode)
{
    switch (BrdBGroupOf(modelCode)) {
    case BRDB_GROUP_DIRECT: return {0x400001, 0x800001};
    case BRDB_GROUP_MODULAR_AI:
    case BRDB_GROUP_MODULAR_AO: return {0x10001, 0x10000};
    case BRDB_GROUP_NONE: return {0, 0};
    default: return {0x10001, 1};
    }
}

// The capability numbers the table writes: everything else stays as it is.
constexpr BRDB_OPERATION_RANGE kWrittenOperations[] = {
    {0, 13}, {100, 209}, {300, 359}, {500, 505}, {600, 616}, {700, 710}, {800, 839}};

}  // namespace

// The order of the steps matters. The first one stores the model code and port bases that the
// later ones read to look up tables and address registers, and the last one also needs the stored
// board ID text. Several steps write to the hardware, so the ports must be accessible by now. No
// step reports a failure, and the result is the pointer passed in.
PBOARD_B_CONTEXT BrdBInitialize(PBOARD_B_CONTEXT Board, USHORT ModelCode, USHORT IoBase0, USHORT IoBase1,
                                const CHAR* BoardIdText)
{
    BrdBInitIdentity(Board, ModelCode, IoBase0, IoBase1, BoardIdText);   // 1
    BrdBInitSupportTable(Board);                                         // 2
    BrdBInitExtSignalLines(Board);                                       // 3
    BrdBInitIntMasks(Board);                                             // 4
    BrdBInitEcuRoutes(Board);                                            // 5
    BrdBInitSysControl(Board);                                           // 6
    BrdBInitMemoryUnit(Board);                                           // 7
    BrdBInitMemoryLimits(Board);                                         // 8
    BrdBInitAiLimits(Board);                                             // 9
    BrdBInitAiDefaults(Board);                                           // 10
    BrdBInitAo(Board);                                                   // 11
    BrdBInitCounterTimer(Board);                                         // 12
    BrdBInitLines(Board);                                                // 13
    Board->aiStopTriggerTransferCount = 0;                               // 14
    BrdBInitClockEdges(Board);                                           // 15
    return Board;
}

VOID BrdBInitIdentity(PBOARD_B_CONTEXT Board, USHORT ModelCode, USHORT IoBase0, USHORT IoBase1,
                      const CHAR* BoardIdText)
{
    Board->ioBase1 = IoBase1;
    Board->convTimedOut = 0;
    Board->modelCodeCopy = ModelCode;
    Board->ioBase0 = IoBase0;
    // At most nine characters and always terminated: the text comes from the registry side.
    ULONG i = 0;
    // Testing i + 1 rather than i keeps the last element free for the terminator, however long the
    // text is. A null text skips the loop and leaves an empty ID.
    for (; BoardIdText != nullptr && i + 1 < BRDB_BOARD_ID_CHARS && BoardIdText[i] != 0; ++i) {
        Board->boardIdCopy[i] = BoardIdText[i];
    }
    // Clears the whole remainder, not just one terminator, so no characters of an earlier ID stay
    // behind a shorter one.
    for (; i < BRDB_BOARD_ID_CHARS; ++i) Board->boardIdCopy[i] = 0;
}

VOID BrdBInitSupportTable(PBOARD_B_CONTEXT Board)
{
    // Clearing comes first, so the model's list only has to name what it supports. Numbers between
    // the ranges, such as 14 to 99, are not cleared here and keep their earlier value.
    for (const BRDB_OPERATION_RANGE& r : kWrittenOperations) {
        for (ULONG op = r.first; op <= r.last; ++op) Board->funcSupported[op] = 0;
    }
    const BRDB_CAPABILITY_LIST list = BrdBCapabilityList(Board->modelCodeCopy);
    for (ULONG i = 0; i < list.count; ++i) {
        // Both ends are included: a range {100, 102} sets three entries. Overlapping ranges do no
        // harm, as each entry is simply set to 1 again.
        for (ULONG op = list.ranges[i].first; op <= list.ranges[i].last; ++op) Board->funcSupported[op] = 1;
    }
}

VOID BrdBInitExtSignalLines(PBOARD_B_CONTEXT Board)
{
    const BRDB_MODEL_IDENTITY* identity = BrdBFindIdentity(Board->modelCodeCopy);
    Board->extSignalLines = identity != nullptr ? identity->extSignalLines : 0;
}

VOID BrdBInitIntMasks(PBOARD_B_CONTEXT Board)
{
    BrdBSetMemIntMask(Board, 0);
    BrdBSetCntIntMask(Board, 0);
    // The only mask that does not start at 0: bits 20 and 21 are set.
    BrdBSetOutIntMask(Board, 0x300000);
    BrdBSetSigIntMask(Board, 0);
    BrdBSetAoIntMask(Board, 0);
    BrdBSetAiIntMask(Board, 0);
    BrdBSetAuxIntMask(Board, 0);
}

VOID BrdBInitSysControl(PBOARD_B_CONTEXT Board)
{
    // Depends on the model code stored by the identity step, and passes the words through the
    // setters.
    const SysControl words = InitialSysControl(Board->modelCodeCopy);
    BrdBSetAiSysControl(Board, words.ai);
    BrdBSetAoSysControl(Board, words.ao);
}

VOID BrdBInitMemoryUnit(PBOARD_B_CONTEXT Board)
{
    const USHORT model = Board->modelCodeCopy;
    const USHORT base = Board->ioBase0;
    // The setters and commands below use the stored model code and port base, so the identity step
    // must have run before this one.
    BrdBSetAiTransferMode(Board, BRDB_TRANSFER_DEVICE_BUFFER);
    BrdBSetAiMemoryType(Board, 0);
    BrdBSetAoTransferMode(Board, BRDB_TRANSFER_DEVICE_BUFFER);
    BrdBSetAoMemoryType(Board, 0);
    // The event count 0 carries the model's AI memory size, which the next step stores: take
    // it from the model so that a fresh object does not write a size it has not learnt yet.
    const BRDB_MODEL_IDENTITY* identity = BrdBFindIdentity(model);
    Board->mem.aiMemorySize = identity != nullptr ? identity->aiMemory : 0;
    for (USHORT slot = 0; slot < BRDB_MEMORY_EVENT_SLOTS; ++slot) {
        BrdBSetAiMemoryEventMode(Board, slot, 0);
        BrdBSetAiMemoryEventCount(Board, slot, 0);
    }
    RegBWriteMemoryCommand(model, base, 20, 0);
    BrdBSetAiAttachedData(Board, 0, 0, 0, 0, 0);
    for (USHORT slot = 0; slot < BRDB_MEMORY_EVENT_SLOTS; ++slot) {
        BrdBSetAoMemoryEventMode(Board, slot, 0);
        BrdBSetAoMemoryEventCount(Board, slot, 0);
    }
    BrdBSetAoMemoryStart(Board, 0);
    BrdBSetAoAttachedData(Board, 0, 0);
    RegBWriteMemoryCommand(model, base, 38, 0);
}

VOID BrdBInitMemoryLimits(PBOARD_B_CONTEXT Board)
{
    const USHORT model = Board->modelCodeCopy;
    const BRDB_MODEL_IDENTITY* identity = BrdBFindIdentity(model);
    const BRDB_AI_LIMITS* ai = BrdBFindAiLimits(model);
    // Stores the AI size again, from the same identity entry as the memory unit step, and adds the
    // AO size, which that step does not set. Without an entry both are 0.
    Board->mem.aiMemorySize = identity != nullptr ? identity->aiMemory : 0;
    Board->mem.aoMemorySize = identity != nullptr ? identity->aoMemory : 0;
    // Each mode is recorded under its own index, which the support queries below use directly. A
    // model without AI limits supports neither AI mode.
    Board->mem.aiTransferModeSupported[BRDB_TRANSFER_USER_BUFFER] = ai != nullptr ? ai->userBuffer : 0;
    Board->mem.aiTransferModeSupported[BRDB_TRANSFER_DEVICE_BUFFER] = ai != nullptr ? ai->deviceBuffer : 0;
    BrdBAoTransferModes(model, Board->mem.aoTransferModeSupported);
    if (model == 30) RegBWriteMemoryCommand(model, Board->ioBase0, 24, 0xFFFFFFFF);
}

VOID BrdBInitClockEdges(PBOARD_B_CONTEXT Board)
{
    // The starting edges depend on the board ID text as well as the model, so two boards of one
    // model may be given different lookups here.
    Board->ai.aiClockEdge = BrdBInitialAiClockEdge(Board->modelCodeCopy, Board->boardIdCopy);
    Board->ao.aoClockEdge = BrdBInitialAoClockEdge(Board->modelCodeCopy, Board->boardIdCopy);
}

// Resets the event controller first, then memory, AI, AO, signal, output and counter units. It
// takes the model and port base from the object, so the object must have been initialised. It does
// not repeat the initialisation steps: the defaults they program are not written again here.
VOID BrdBResetHardware(PBOARD_B_CONTEXT Board)
{
    const USHORT model = Board->modelCodeCopy;
    const USHORT base = Board->ioBase0;
    BrdBResetEcu(Board);
    RegBResetMemory(model, base);
    RegBResetAi(model, base);
    RegBResetAo(model, base);
    RegBResetSignalUnit(model, base);
    RegBResetOutputUnit(model, base);
    RegBWriteCounterCommand(model, base, REGB_CMD_RESET, 1);
    RegBWriteCounterCommand(model, base, REGB_CMD_RESET, 2);
}

USHORT BrdBIsFuncSupported(PBOARD_B_CONTEXT Board, USHORT Operation)
{
    // The limit is checked before the table is read, so an operation number beyond it counts as
    // unsupported instead of reading past the array.
    return Operation < BRDB_OPERATIONS ? Board->funcSupported[Operation] : 0;
}

USHORT BrdBGetConvTimedOut(PBOARD_B_CONTEXT Board) { return Board->convTimedOut; }
USHORT BrdBGetExtSignalLines(PBOARD_B_CONTEXT Board) { return Board->extSignalLines; }

USHORT BrdBIsAiTransferModeSupported(PBOARD_B_CONTEXT Board, USHORT Mode)
{
    // The array has an entry for modes 0 and 1; a larger mode is reported as unsupported.
    return Mode < 2 ? Board->mem.aiTransferModeSupported[Mode] : 0;
}

USHORT BrdBIsAoTransferModeSupported(PBOARD_B_CONTEXT Board, USHORT Mode)
{
    return Mode < 2 ? Board->mem.aoTransferModeSupported[Mode] : 0;
}

ULONG BrdBGetMaxTransferDataSize() { return kMaxTransferDataSize; }

USHORT BrdBIsCntInputSignalValid(PBOARD_B_CONTEXT Board, USHORT Channel, USHORT Signal)
{
    (void)Board, (void)Channel;
    // The answer is the same for every channel and model, and the channel number itself is not
    // checked here.
    return Signal == 0 || Signal == 10 ? 1 : 0;
}

ULONG BrdBGetDeviceInfoCode(PBOARD_B_CONTEXT Board, USHORT ModelCode)
{
    (void)Board;
    // The model comes from the argument, not from the object. Models of any other register dialect
    // get 0.
    const REGB_DIALECT dialect = RegBGetDialect(ModelCode);
    return dialect == REGB_DIRECT || dialect == REGB_COMMAND ? kDeviceInfoCode : 0;
}

// Works from the model and port base passed in and does not use the object's fields, so it does
// not depend on the initialisation steps. The dialect selects the port: with base 0x1000 the
// direct dialect reads 0x10A8 and the command dialect 0x1030. Other dialects return 0 without a
// port access.
ULONG BrdBReadBoardInfo(PBOARD_B_CONTEXT Board, USHORT ModelCode, USHORT PortBase)
{
    (void)Board;
    switch (RegBGetDialect(ModelCode)) {
    case REGB_DIRECT: return RegBInDword(ULONG(PortBase) + kDirectIdPort);
    case REGB_COMMAND: {
        const ULONG id = RegBInDword(ULONG(PortBase) + kCommandIdPort);
        // Model 30 delivers the value one bit higher, so the lowest bit is dropped: a raw 0x64 is
        // returned as 0x32.
        return ModelCode == 30 ? id >> 1 : id;
    }
    default: return 0;
    }
}
