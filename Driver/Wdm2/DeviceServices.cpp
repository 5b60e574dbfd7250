// Device services of no single unit (see DeviceServices.h).

#include "DeviceServices.h"

#include "Board.h"
#include "BusMaster2.h"
#include "Driver2.h"
#include "SharedServices.h"
#include "Units2.h"
#include "Tm2.h"

namespace {

constexpr USHORT kOutputBit[] = {26, 27, 28};         // entry 12 bits of destinations 104, 105, 106
constexpr USHORT kFirstBoardOutput = 104;
// Eight pairs of 8 bytes make the 0x40 bytes below, so the range spans offsets 0x1000 to 0x103F of
// window 1. WindowTarget refuses raw writes that touch it.
constexpr ULONG kPcieAddressWindows = 0x1000;         // window 1: eight address-window pairs
constexpr ULONG kPcieAddressWindowBytes = 0x40;
constexpr ULONG kEngineChannelStride = 0x10;          // port board: descriptor address of each channel
constexpr ULONG kEngineDescriptorAddress = 0x00;

// ----- command interface

VOID WriteData16(const BOARD_STATE2* board, ULONG value) { Dev2WriteRegister(board, REG2_DATA, 2, value); }
VOID WriteData32(const BOARD_STATE2* board, ULONG value) { Dev2WriteRegister(board, REG2_DATA, 4, value); }
VOID WriteDataHigh(const BOARD_STATE2* board, ULONG value) { Dev2WriteRegister(board, REG2_DATA_HIGH, 2, value); }

// Bit 0 of a unit's status marks a run in progress. The analog input is tested in either case, the
// analog output only when `output` is set.
LONG Running(const BOARD_STATE2* board, bool output)
{
    if ((board->ai.aiStatus & 1) != 0) return APIERR2_BUSY;
    if (output && (board->ao.aoStatus & 1) != 0) return APIERR2_BUSY;
    return 0;
}

// ----- filter code tables

ULONG CodeCount(const ULONGLONG* table) { return table != nullptr && table[0] > 1 ? ULONG(table[0]) - 1 : 0; }

// A table is a flat array of pairs. Its first element counts the pairs including the leading one,
// so table[0] = 3 means two entries: value and code at indexes 2 and 3, then at 4 and 5. The first
// match wins, and *code stays untouched when there is none.
bool CodeOfValue(const ULONGLONG* table, ULONGLONG value, ULONG* code)
{
    for (ULONG i = 1; i <= CodeCount(table); ++i) {
        if (table[2 * i] != value) continue;
        *code = ULONG(table[2 * i + 1]);
        return true;
    }
    return false;
}

// The reverse search over the same pairs. Should two entries share a code, the earlier one's value
// is returned.
bool ValueOfCode(const ULONGLONG* table, ULONG code, ULONGLONG* value)
{
    for (ULONG i = 1; i <= CodeCount(table); ++i) {
        if (table[2 * i + 1] != code) continue;
        *value = table[2 * i];
        return true;
    }
    return false;
}

// ----- event controller tables

struct Range {
    // Both ends are inclusive, so a single source is written as {28, 28}.
    USHORT first;
    USHORT last;
};
struct AllowedRoute {
    UCHAR group;
    USHORT destination;
    // The row for group 2, destination 34 fills all twelve ranges. A row that needs a thirteenth
    // does not compile until this bound is raised.
    Range sources[12];
};
// clang-format off
constexpr AllowedRoute kAllowed[] = {
    {1, 0,   {{0, 0}, {28, 28}, {136, 138}, {144, 144}, {384, 385}}},
    {1, 1,   {{0, 0}, {17, 17}, {29, 29}, {136, 138}, {145, 145}, {384, 385}}},
    {1, 2,   {{0, 0}, {17, 18}, {29, 29}, {136, 138}, {145, 145}, {384, 385}}},
    {1, 4,   {{0, 0}, {4, 4}, {136, 138}, {146, 146}}},
    {1, 104, {{0, 0}, {4, 4}, {17, 18}, {28, 29}, {384, 385}}},
    {1, 105, {{0, 0}, {4, 4}, {17, 18}, {28, 29}, {384, 385}}},
    {1, 106, {{0, 0}, {4, 4}, {17, 18}, {28, 29}, {384, 385}}},
    {2, 0,   {{0, 0}, {28, 28}, {80, 80}, {136, 138}, {144, 144}, {147, 148}, {288, 289}, {352, 353}, {360, 360}, {384, 387}}},
    {2, 1,   {{0, 0}, {17, 17}, {29, 29}, {80, 80}, {136, 138}, {145, 145}, {147, 148}, {288, 289}, {352, 353}, {360, 360}, {384, 387}}},
    {2, 2,   {{0, 0}, {17, 18}, {29, 29}, {80, 80}, {136, 138}, {145, 145}, {147, 148}, {288, 289}, {352, 353}, {360, 360}, {384, 387}}},
    {2, 4,   {{0, 0}, {4, 4}, {66, 66}, {136, 138}, {146, 146}, {149, 149}, {272, 273}}},
    {2, 36,  {{0, 0}, {4, 4}, {66, 66}, {136, 138}, {146, 146}, {149, 149}, {272, 273}}},
    {2, 32,  {{0, 0}, {17, 18}, {28, 29}, {136, 138}, {144, 145}, {147, 147}, {288, 289}, {322, 322}, {329, 329}, {384, 387}}},
    {2, 34,  {{0, 0}, {17, 18}, {28, 29}, {80, 80}, {136, 138}, {144, 145}, {148, 148}, {288, 289}, {322, 322}, {329, 329}, {352, 352}, {384, 387}}},
    {2, 104, {{0, 0}, {4, 4}, {17, 18}, {28, 29}, {66, 66}, {80, 80}, {144, 149}, {288, 289}, {352, 352}, {384, 387}}},
    {2, 105, {{0, 0}, {4, 4}, {17, 18}, {28, 29}, {66, 66}, {80, 80}, {144, 149}, {288, 289}, {352, 352}, {384, 387}}},
    {2, 106, {{0, 0}, {4, 4}, {17, 18}, {28, 29}, {66, 66}, {80, 80}, {144, 149}, {288, 289}, {352, 352}, {384, 387}}},
    {2, 128, {{0, 0}, {17, 18}, {28, 29}, {80, 80}, {136, 138}, {144, 145}, {147, 148}, {352, 352}, {384, 387}}},
    {2, 129, {{0, 0}, {17, 18}, {28, 29}, {80, 80}, {136, 138}, {144, 145}, {147, 148}, {352, 352}, {384, 387}}},
    {2, 130, {{0, 0}, {17, 18}, {28, 29}, {80, 80}, {136, 138}, {144, 145}, {147, 148}, {352, 352}, {384, 387}}},
    {2, 131, {{0, 0}, {17, 18}, {28, 29}, {80, 80}, {136, 138}, {144, 145}, {147, 148}, {352, 352}, {384, 387}}},
    {2, 134, {{0, 0}, {4, 4}, {150, 150}, {272, 272}, {288, 288}, {387, 387}}},
    {2, 135, {{0, 0}, {4, 4}, {66, 66}, {152, 152}, {273, 273}, {289, 289}}},
};

// One default per destination and trigger or clock type. Pairs left out, such as destination 2
// with type 4, come back as source 0 from Dev2DefaultEcuSource.
struct DefaultSource {
    USHORT destination;
    USHORT type;
    USHORT source;
};
constexpr DefaultSource kDefaultSources[] = {
    {0, 1, 144},  {0, 2, 144},  {0, 3, 28},   {0, 4, 28},   {0, 5, 28},
    {2, 0, 17},   {2, 1, 145},  {2, 2, 145},  {2, 3, 29},   {2, 5, 29},   {2, 6, 29},
    {4, 0, 4},    {4, 1, 146},
    {32, 0, 385}, {32, 1, 147}, {32, 2, 147},
    {34, 1, 148}, {34, 2, 148},
    {36, 0, 66},  {36, 1, 149},
};
// clang-format on

// Destinations routed to the board at once, whatever the units' settings.
constexpr USHORT kImmediate[] = {104, 105, 106, 128, 129, 130, 131, 134, 135};

// Decides whether a new route goes to the board now or is only remembered. A destination that
// belongs to a unit's trigger or clock is written at once only while that unit is set to take the
// signal from the event controller (setting 10). The destinations in kImmediate depend on no
// setting.
bool RoutesAtOnce(const BOARD_STATE2* board, USHORT d)
{
    constexpr USHORT kEventController = 10;
    const AI_STATE2& ai = board->ai;
    const AO_STATE2& ao = board->ao;
    switch (d) {
    case 0: return ai.aiStartTrigger == kEventController;
    case 4: return ai.aiClockType == kEventController;
    // The stop trigger has a second condition: the delay must be at the model's minimum. With a
    // longer delay Dev2SetEcuSignal routes the source to destination 1 and not to destination 2.
    case 2: return ai.aiStopTrigger == kEventController && ai.aiStopDelayTimes == board->model->aiStopDelayMinimum;
    case 32: return ao.aoStartTrigger == kEventController;
    case 34: return ao.aoStopTrigger == kEventController;
    case 36: return ao.aoClockType == kEventController;
    default:
        for (USHORT immediate : kImmediate)
            if (d == immediate) return true;
        return false;
    }
}

// One route takes three register writes: the command, the destination in the data register, the
// source in the data-high register. Another command written in between would take over the data
// that follows, so this must run synchronised with the interrupt.
VOID Route(const BOARD_STATE2* board, USHORT destination, USHORT source)
{
    Dev2Command(board, CMD2_ROUTE);
    WriteData16(board, destination);
    WriteDataHigh(board, source);
}

// ----- raw register access

ULONG_PTR AddressOf(ULONG_PTR base, ULONG offset) { return base + offset; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Error state, synchronised calls and the command interface

ULONG Dev2RequestError(PDEVICE_EXTENSION2 Ext)
{
    // Read without `lock` first (the pattern's first step), again under it: removal retires
    // the board under `lock`, and the error state and the flag change only atomically.
    const ULONG error = __atomic_load_n(&Ext->initError, __ATOMIC_ACQUIRE);
    // A recorded start error takes precedence over the cleared flag, so the caller sees the
    // specific cause and not just "no resources".
    if (error != DEV2ERR_NONE) return error;
    return __atomic_load_n(&Ext->board.initialised, __ATOMIC_ACQUIRE) == 0 ? DEV2ERR_NO_RESOURCES : DEV2ERR_NONE;
}

bool Dev2IsBoardRow(const BOARD_STATE2* Board)
{
    // The row stays while `initialised` does: removal clears the flag under `lock` before the
    // stop hook forgets the row.
    if (__atomic_load_n(&Board->initialised, __ATOMIC_ACQUIRE) == 0 || Board->model == nullptr) return false;
    // Also guards the row pointer: `model` is tested for null above before it is read here.
    return Board->model->busKind == BUS_KIND_PCI_PORT || Board->model->busKind == BUS_KIND_PCIE;
}

namespace {

// Carries a board routine through the single context pointer of the synchronised call, and its
// result back. It lives on the stack of Dev2SyncBoard, so it is valid only until that call
// returns.
struct SyncFrame {
    BOARD_STATE2* board;
    DEV2_BOARD_ROUTINE routine;
    PVOID context;
    LONG result;
};

// The routine's status travels in frame->result. The TRUE returned here says nothing about
// success.
BOOLEAN RunSynchronised(PVOID context)
{
    auto* frame = static_cast<SyncFrame*>(context);
    frame->result = frame->routine(frame->board, frame->context);
    return TRUE;
}

}  // namespace

LONG Dev2SyncBoard(PDEVICE_EXTENSION2 Ext, DEV2_BOARD_ROUTINE Routine, PVOID Context)
{
    SyncFrame frame{&Ext->board, Routine, Context, 0};
    DevSyncCall(Ext->interruptEnabled, Ext->interruptObject, RunSynchronised, &frame);
    return frame.result;
}

// The spin lock raises the thread to DISPATCH_LEVEL, so Routine must not wait or touch pageable
// memory. Anything that has to wait for the board belongs outside, as in Dev2WaitReadyPassive.
LONG Dev2CallBoard(PDEVICE_EXTENSION2 Ext, DEV2_BOARD_ROUTINE Routine, PVOID Context)
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
    const ULONG error = Dev2RequestError(Ext);   // removal or D3 may have begun since the first look
    // Error-state codes and API status codes share this one return value, so a nonzero result may
    // mean that Routine never ran.
    const LONG result = error != DEV2ERR_NONE ? LONG(error) : Dev2SyncBoard(Ext, Routine, Context);
    KeReleaseSpinLock(&Ext->lock, irql);
    return result;
}

VOID Dev2Command(const BOARD_STATE2* Board, USHORT Command)
{
    Dev2WriteRegister(Board, REG2_COMMAND, 2, Command);
}

VOID Dev2EnterBoardGate(PDEVICE_EXTENSION2 Ext)
{
    // The wait has no timeout and is not alertable, so its result needs no test. It also means
    // that a path which leaves without Dev2LeaveBoardGate blocks the next request for good.
    // Nothing here resets the event: exclusion rests on a satisfied wait consuming the signal.
    KeWaitForSingleObject(&Ext->boardGate, Executive, KernelMode, FALSE, nullptr);
}

VOID Dev2LeaveBoardGate(PDEVICE_EXTENSION2 Ext)
{
    KeSetEvent(&Ext->boardGate, IO_NO_INCREMENT, FALSE);
}

bool Dev2BoardReachable(PDEVICE_EXTENSION2 Ext)
{
    // All three tests hold only as long as `lock` does. A caller that releases it between two
    // accesses has to ask again, as each poll of Dev2WaitReadyPassive does.
    return Dev2IsBoardRow(&Ext->board) && __atomic_load_n(&Ext->surpriseRemoved, __ATOMIC_ACQUIRE) == 0 &&
           __atomic_load_n(&Ext->devicePowerState, __ATOMIC_ACQUIRE) != ULONG(PowerDeviceD3);
}

namespace {

// The register value passes through the signed result of a board routine. The caller casts it back
// to ULONG, which keeps all 32 bits.
LONG ReadStatus(BOARD_STATE2* board, PVOID) { return LONG(Dev2ReadRegister(board, REG2_STATUS, 4)); }

// Runs Routine under `lock`, synchronised with the interrupt, while the board can be reached:
// its result, or DEV2ERR_NO_RESOURCES (nothing run) once it cannot.
LONG CallReachableBoard(PDEVICE_EXTENSION2 ext, DEV2_BOARD_ROUTINE routine, PVOID context)
{
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    // Unlike Dev2CallBoard this does not look at initError, so a recorded error alone does not
    // keep a reset step from running. Only an unreachable board does.
    const LONG result = Dev2BoardReachable(ext) ? Dev2SyncBoard(ext, routine, context) : LONG(DEV2ERR_NO_RESOURCES);
    KeReleaseSpinLock(&ext->lock, irql);
    return result;
}

}  // namespace

LONG Dev2WaitReadyPassive(PDEVICE_EXTENSION2 Ext)
{
    // `lock` is taken and released for each read, so the DPC and other holders can get in between
    // polls. With a 1 µs stall after each busy read, a board that never becomes ready holds the
    // caller for at least about a second.
    for (ULONG poll = 0; poll < DEV2_READY_POLLS; ++poll) {
        const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Ext->lock);
        // Tested before every read, since removal or a power change can begin while `lock` is
        // free. After that the status register must not be read.
        if (!Dev2BoardReachable(Ext)) {
            KeReleaseSpinLock(&Ext->lock, irql);
            return LONG(DEV2ERR_NO_RESOURCES);
        }
        const ULONG status = ULONG(Dev2SyncBoard(Ext, ReadStatus, nullptr));
        KeReleaseSpinLock(&Ext->lock, irql);
        if ((status & DEV2_STATUS_BUSY) == 0) return 0;
        // The stall comes after the release, so other processors do not spin on `lock` meanwhile.
        Dev2StallMicroseconds(1);
    }
    return DEV2_BUSY_TIMEOUT;
}

// ---------------------------------------------------------------------------------------
// Reset

LONG Dev2ResetStep(BOARD_STATE2* Board, ULONG Step, PBOOLEAN Wait)
{
    const MODEL_TABLE2& row = *Board->model;
    *Wait = FALSE;
    switch (Step) {
    // Step 0 resets the board as a whole. The wait is asked for only when the device reset was
    // written and the model has analog input; otherwise step 1 may follow at once.
    case 0:
        Dev2Command(Board, CMD2_RESET);
        // The board reset ends any run: nothing samples from here on.
        Board->ai.aiStatus &= ~(1u | 2u);
        if ((row.resetUnits & RESET_UNITS_DEVICE) != 0) {
            Dev2Command(Board, CMD2_DEVICE_RESET);
            *Wait = row.aiChannels != 0;
        }
        return 0;
    // Steps 1 and 2 concern analog input only. Without it they return with *Wait still FALSE, and
    // the reset runs straight on to the last step.
    case 1:
        if (row.aiChannels == 0) return 0;
        Ai2ResetMemory(Board);
        Dev2Command(Board, CMD2_AI_RESET);
        *Wait = TRUE;
        return 0;
    case 2:
        if (row.aiChannels == 0) return 0;
        Dev2Command(Board, CMD2_MEMORY_RESET);
        *Wait = TRUE;
        return 0;
    // Step 3, and any higher number, falls through to the code after the switch. There the
    // remaining units are reset, each only if the model has it.
    default:
        break;
    }
    // The input range is set only here, after the input and memory resets of steps 1 and 2 and the
    // waits that follow them.
    if (row.aiChannels != 0) Ai2SetRangeAll(Board, row.aiRow->resetRange);
    if (row.aoChannels != 0) {
        Dev2Command(Board, CMD2_AO_RESET);
        Dev2Command(Board, CMD2_AO_MEMORY_RESET);
        Ao2SetRangeAll(Board);
    }
    if (row.diBits != 0) Dev2Command(Board, CMD2_DI_RESET);
    if (row.doBits != 0) {
        Dev2Command(Board, CMD2_DO_RESET);
        if (row.deviceId == 0x9603) {   // BRD-120's output lines
            static constexpr ULONG kOutputSelectors[] = {0x10, 0x11, 0x12};
            // Each selector needs its own command word, followed by the selector in the data
            // register and 1 in the data-high register.
            for (ULONG selector : kOutputSelectors) {
                Dev2Command(Board, CMD2_DO_EXTRA);
                WriteData16(Board, selector);
                WriteDataHigh(Board, 1);
            }
        }
    }
    if (row.counters != 0) Dev2Command(Board, CMD2_COUNTER_RESET);
    // The driver's own state follows the hardware only in this last step. A reset that breaks off
    // earlier leaves the old software values in place.
    Dev2SetUnitStartValues(Board);
    // Must stay after Dev2SetUnitStartValues, so that the count written to the port board is the
    // one the state holds from then on. The result is dropped: the step reports 0 regardless.
    if (row.busKind == BUS_KIND_PCI_PORT) (void)Ai2SetEventTransferTimes(Board, LONG(Board->ai.aiEventTransferTimes));
    // Clears the remembered routes, so that Dev2GetEcuSignal answers source 0 for every
    // destination until a new one is set.
    RtlZeroMemory(Board->ecu.routedSources, sizeof Board->ecu.routedSources);
    return 0;
}

LONG Dev2ResetBoard(PDEVICE_EXTENSION2 Ext)
{
    // `lock` is free between steps and during the waits. The gate held by the caller is what keeps
    // another request's commands from landing in the middle of the sequence.
    for (ULONG step = 0; step < DEV2_RESET_STEPS; ++step) {
        struct Frame {
            ULONG step;
            BOOLEAN wait;
        } frame{step, FALSE};
        const LONG result = CallReachableBoard(
            Ext,
            [](BOARD_STATE2* board, PVOID context) {
                auto* f = static_cast<Frame*>(context);
                return Dev2ResetStep(board, f->step, &f->wait);
            },
            &frame);
        // The steps themselves return only 0, so a nonzero result here means the board could not
        // be reached and the step did not run.
        if (result != 0) return result;
        if (frame.wait) {
            // A timeout after step 0, for example, skips steps 1 to 3: the units are not reset one
            // by one and the start values are not set.
            const LONG ready = Dev2WaitReadyPassive(Ext);
            if (ready != 0) return ready;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Control filter

LONG Dev2SetControlFilter(BOARD_STATE2* Board, SHORT Signal, ULONGLONG Value)
{
    const MODEL_TABLE2& row = *Board->model;
    if (row.diBits == 0) return APIERR2_NOT_SUPPORTED;
    // A model without a signal list accepts any signal. Signal is only checked: the code below
    // goes to the filter registers as a whole and does not depend on which signal was named.
    if (row.filterSignals != nullptr && !Dev2InList(row.filterSignals, Signal)) return APIERR2_FILTER_SIGNAL;
    ULONG code = 0;
    // The value is translated before anything is written, so an unknown one leaves the filter as
    // it was.
    if (!CodeOfValue(row.filterCodes, Value, &code)) return APIERR2_FILTER_VALUE;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    static constexpr ULONG kSelectors[] = {1, 2};   // bit 0: filter register 1, bit 1: register 2
    // Each selector doubles as the mask of its bit in filterRegisters. With filterRegisters = 3
    // both registers get the same code; with 2 only register 2 does.
    for (ULONG selector : kSelectors) {
        if ((row.filterRegisters & selector) == 0) continue;
        Dev2Command(Board, CMD2_FILTER);
        WriteData16(Board, selector);
        WriteDataHigh(Board, code);
    }
    return 0;
}

LONG Dev2GetControlFilter(BOARD_STATE2* Board, SHORT Signal, PULONGLONG Value)
{
    const MODEL_TABLE2& row = *Board->model;
    if (row.diBits == 0) return APIERR2_NOT_SUPPORTED;
    if (row.filterSignals != nullptr && !Dev2InList(row.filterSignals, Signal)) return APIERR2_FILTER_SIGNAL_GET;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    // One register is enough to read, since Dev2SetControlFilter writes the same code to each one
    // the model has. Register 1 is preferred when both exist.
    ULONG selector;
    if ((row.filterRegisters & 1) != 0) selector = 1;
    else if ((row.filterRegisters & 2) != 0) selector = 2;
    else return APIERR2_NOT_SUPPORTED;
    Dev2Command(Board, CMD2_FILTER);
    WriteData16(Board, selector);
    // The selector has to be written first: it decides which filter register the data-high
    // register shows.
    const ULONG code = Dev2ReadRegister(Board, REG2_DATA_HIGH, 2);
    // A code the board returns but the table does not list gives APIERR2_FILTER_CODE_GET, with
    // *Value left as it was.
    return ValueOfCode(row.filterCodes, code, Value) ? 0 : APIERR2_FILTER_CODE_GET;
}

bool Dev2FilterCodeOf(const ULONGLONG* Table, ULONGLONG Value, PULONG Code) { return CodeOfValue(Table, Value, Code); }
bool Dev2FilterValueOf(const ULONGLONG* Table, ULONG Code, PULONGLONG Value) { return ValueOfCode(Table, Code, Value); }

// ---------------------------------------------------------------------------------------
// Event controller

USHORT Dev2DefaultEcuSource(USHORT Destination, USHORT Type)
{
    // The types mean different settings per destination, so both fields must match: destination 32
    // with type 1 gives 147, destination 34 with type 1 gives 148.
    for (const DefaultSource& d : kDefaultSources)
        if (d.destination == Destination && d.type == Type) return d.source;
    return 0;
}

bool Dev2IsEcuRouteAllowed(ULONG Group, USHORT Destination, USHORT Source)
{
    // The first row with this group and destination decides alone, so a second row for the same
    // pair would never be read. For group 1, destination 4, source 137 lies in {136, 138} and is
    // allowed, while 147 lies in no range and is refused.
    for (const AllowedRoute& route : kAllowed) {
        if (route.group != Group || route.destination != Destination) continue;
        // Unused ranges stay {0, 0}: source 0 is allowed wherever a route is.
        for (const Range& r : route.sources)
            if (Source >= r.first && Source <= r.last) return true;
        return false;
    }
    return false;
}

LONG Dev2RoutedIndex(USHORT Destination)
{
    // The position in DEV2_ROUTED_DESTINATIONS is also the index into routedSources, so the two
    // must keep the same order and length.
    for (ULONG i = 0; i < DEV2_ROUTED_COUNT; ++i)
        if (DEV2_ROUTED_DESTINATIONS[i] == Destination) return LONG(i);
    return -1;
}

// The checks run from the general to the specific, and nothing is written or remembered until all
// have passed. The destination and the source must each be in the model's own lists, and the pair
// must also be allowed for the model's group.
LONG Dev2SetEcuSignal(BOARD_STATE2* Board, USHORT Destination, USHORT Source)
{
    const MODEL_TABLE2& row = *Board->model;
    if (Dev2ListCount(row.ecuDestinations) == 0 && Dev2ListCount(row.ecuSources) == 0) return APIERR2_NOT_SUPPORTED;
    // Only a running analog input blocks a route change; a running analog output does not.
    if ((Board->ai.aiStatus & 1) != 0) return APIERR2_BUSY;
    if (!Dev2InList(row.ecuDestinations, Destination)) return APIERR2_ECU_DESTINATION;
    if (!Dev2InList(row.ecuSources, Source)) return APIERR2_ECU_SOURCE;
    if (!Dev2IsEcuRouteAllowed(row.ecuGroup, Destination, Source)) return APIERR2_ECU_PAIR;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;

    if (RoutesAtOnce(Board, Destination)) Route(Board, Destination, Source);
    const LONG slot = Dev2RoutedIndex(Destination);
    // Remembered whether or not the route was just written. For a destination whose unit does not
    // use the event controller at present, this is the only effect of the call.
    if (slot >= 0) Board->ecu.routedSources[slot] = Source;
    // A stop trigger taken from the event controller also feeds destination 1, whatever the delay.
    // At the minimum delay both destinations get the source, with a longer one only destination 1.
    if (Destination == 2 && Board->ai.aiStopTrigger == 10) Route(Board, 1, Source);
    if (Destination >= kFirstBoardOutput && Destination < kFirstBoardOutput + 3) {
        const ULONG bit = 1u << kOutputBit[Destination - kFirstBoardOutput];
        const ULONG outputs = Dev2ReadRegister(Board, REG2_BOARD_OUTPUTS, 4);
        // Source 0 disconnects the destination and sets its bit; any other source clears it.
        // Destination 105 has index 1 and so bit 27. The register is read first so that the other
        // bits keep their state.
        Dev2WriteRegister(Board, REG2_BOARD_OUTPUTS, 4, Source == 0 ? outputs | bit : outputs & ~bit);
    }
    return 0;
}

LONG Dev2GetEcuSignal(BOARD_STATE2* Board, USHORT Destination, PUSHORT Source)
{
    const MODEL_TABLE2& row = *Board->model;
    if (Dev2ListCount(row.ecuDestinations) == 0 && Dev2ListCount(row.ecuSources) == 0) return APIERR2_NOT_SUPPORTED;
    if ((Board->ai.aiStatus & 1) != 0) return APIERR2_BUSY;
    if (!Dev2InList(row.ecuDestinations, Destination)) return APIERR2_ECU_DESTINATION_GET;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    // The answer comes from the driver's state and not from the board. A destination that is valid
    // for the model but has no slot reads as source 0.
    const LONG slot = Dev2RoutedIndex(Destination);
    *Source = slot >= 0 ? Board->ecu.routedSources[slot] : 0;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Device setting and revision

LONG Dev2SetDeviceSetting(BOARD_STATE2* Board, USHORT Value)
{
    const MODEL_TABLE2& row = *Board->model;
    if (Dev2ListCount(row.settingValues) == 0) return APIERR2_NOT_SUPPORTED;
    // The setting is refused while either analog unit runs, and this is tested before the value,
    // so a bad value during a run answers "busy".
    if (const LONG busy = Running(Board, true)) return busy;
    if (!Dev2InList(row.settingValues, Value)) return APIERR2_SETTING_VALUE;
    if (!Dev2IsBoardRow(Board)) return APIERR2_NOT_SUPPORTED;
    Dev2Command(Board, CMD2_SETTING);
    WriteData32(Board, Value);
    return 0;   // the caller waits for ready, outside `lock`
}

LONG Dev2GetDeviceSetting(BOARD_STATE2* Board, PULONG Value)
{
    const MODEL_TABLE2& row = *Board->model;
    if (Dev2ListCount(row.settingValues) == 0) return APIERR2_NOT_SUPPORTED;
    if (const LONG busy = Running(Board, true)) return busy;
    // The same command serves both directions: reading the data register after it gives the
    // setting, writing it changes the setting.
    Dev2Command(Board, CMD2_SETTING);
    *Value = Dev2ReadRegister(Board, REG2_DATA, 4);
    return 0;
}

LONG Dev2GetRevisionInfo(BOARD_STATE2* Board, USHORT Type, PULONG Values, PULONG Count)
{
    // Types 0 and 1 answer from the values held in the state, without a bus access, and ignore
    // *Count.
    switch (Type) {
    case 0: Values[0] = Board->deviceRevision; return 0;
    case 1: Values[0] = Board->deviceSubRevision; return 0;
    case 2:
        // This is the only check on the size of Values. The 0xC133 model writes two elements
        // below, so its revisionMinimum must be at least 2.
        if (*Count < Board->model->revisionMinimum) return APIERR2_REVISION_COUNT;
        Values[0] = Board->deviceRevision;
        if (Board->model->deviceId == 0xC133) {   // BRD-121 also answers its revision value
            Dev2Command(Board, CMD2_REVISION);
            Values[1] = Dev2ReadRegister(Board, REG2_DATA, 2) & 0xF;
            *Count = 2;
        }
        return 0;
    default: return APIERR2_REVISION_TYPE;
    }
}

// The digits come out lowest first and are reversed into Text: 12 is collected as '2', '1' and
// written as "12", which needs a Size of 3. The buffer holds four digits, so the revision must
// stay below 10000.
LONG Dev2FormatRevision(const BOARD_STATE2* Board, PCHAR Text, ULONG Size)
{
    if (!Dev2IsBoardRow(Board) || Size == 0) return -1;
    CHAR digits[4];
    ULONG n = 0;
    ULONG value = Board->deviceRevision;
    // Tests at the end, so that revision 0 still yields one digit.
    do {
        digits[n++] = CHAR('0' + value % 10);
        value /= 10;
    } while (value != 0);
    // Checked with room for the terminator before the first write, so Text is never left partly
    // filled.
    if (n + 1 > Size) return -1;
    for (ULONG i = 0; i < n; ++i) Text[i] = digits[n - 1 - i];
    Text[n] = 0;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Raw register access

namespace {

// A checked access: the bus method and the final address. The public read and write routines touch
// the bus only through one that RegisterTarget or WindowTarget has filled in.
struct Target {
    UCHAR method;
    ULONG_PTR address;
};

// Register-relative: Offset and the bytes an access of Width touches lie in the block.
bool RegisterTarget(const BOARD_STATE2* board, SHORT offset, ULONG width, Target* target)
{
    if (board->model == nullptr || board->registerBase == 0) return false;
    // The sign test comes first because the cast would turn a negative offset into a huge one. In
    // a block of 0x40 bytes, offset 0x3E passes with width 2 (ends at 0x40) and fails with width 4
    // (ends at 0x42).
    if (offset < 0 || ULONG(offset) + width > board->registerBlockLength) return false;
    *target = Target{board->model->accessMethod, AddressOf(board->registerBase, ULONG(offset))};
    return true;
}

bool WindowTarget(const BOARD_STATE2* board, ULONG offset, USHORT selector, ULONG width, bool write, Target* target)
{
    if (board->model == nullptr) return false;
    const UCHAR method = board->model->accessMethod;
    const ULONG slot = selector == 0 ? 0 : 1;
    const ULONG_PTR base = slot == 0 ? board->window0 : board->window1;
    const ULONG length = slot == 0 ? board->window0Length : board->window1Length;
    // offset > length is tested first, so that length - offset cannot wrap below zero. With length
    // 0x100 and offset 0xFE, width 4 exceeds the 2 bytes left and is refused.
    if ((method != ACCESS_MEMORY && method != ACCESS_PORT) || base == 0 || offset > length || width > length - offset)
        return false;
    // Only writes to window 1 are restricted; reads of the same registers pass. The bounds test
    // above also ensures that offset + width cannot overflow here.
    if (write && slot == 1) {
        // Where the board's DMA engines take host addresses from: never from a raw write.
        const auto overlaps = [&](ULONG first, ULONG bytes) { return offset < first + bytes && first < offset + width; };
        // Any shared byte counts, not just the start: a 4-byte write at 0xFFE reaches 0x1001 and
        // is refused, one at 0x1040 is allowed.
        if (method == ACCESS_MEMORY && overlaps(kPcieAddressWindows, kPcieAddressWindowBytes)) return false;
        // Covers the 4-byte descriptor address of both channels, at 0x00 and 0x10. A write at 0x0E
        // passes with width 2 but not with width 4.
        if (method == ACCESS_PORT && (overlaps(kEngineDescriptorAddress, 4) ||
                                      overlaps(kEngineDescriptorAddress + kEngineChannelStride, 4)))
            return false;
    }
    *target = Target{method, AddressOf(base, offset)};
    return true;
}

ULONG Read(const Target& t, ULONG width) { return Dev2ReadAt(t.method, t.address, width); }
VOID Write(const Target& t, ULONG width, ULONG value) { Dev2WriteAt(t.method, t.address, width, value); }

// Byte accesses work on the 16-bit word at the address.
VOID WriteLowByte(const Target& t, UCHAR value)
{
    // Read, merge, write: a word of 0x12AB with value 0x34 becomes 0x1234. The two bus accesses
    // must not be split by another writer of the same word, or its high byte would be overwritten
    // with the old one.
    const ULONG word = Read(t, 2);
    Write(t, 2, (word & 0xFF00) | value);
}

}  // namespace

LONG Dev2ReadRegister8(BOARD_STATE2* Board, SHORT Offset, PUSHORT Value)
{
    Target t;
    // Checked with width 2 because the bus access is a full word. The last byte of a block is
    // therefore refused: offset 0x3F of 0x40 would end at 0x41.
    if (!RegisterTarget(Board, Offset, 2, &t)) return APIERR2_NOT_SUPPORTED;
    *Value = USHORT(Read(t, 2) & 0xFF);
    return 0;
}

LONG Dev2ReadRegister16(BOARD_STATE2* Board, SHORT Offset, PUSHORT Value)
{
    Target t;
    if (!RegisterTarget(Board, Offset, 2, &t)) return APIERR2_NOT_SUPPORTED;
    *Value = USHORT(Read(t, 2));
    return 0;
}

LONG Dev2ReadRegister32(BOARD_STATE2* Board, SHORT Offset, PULONG Value)
{
    Target t;
    if (!RegisterTarget(Board, Offset, 4, &t)) return APIERR2_NOT_SUPPORTED;
    *Value = Read(t, 4);
    return 0;
}

LONG Dev2WriteRegister8(BOARD_STATE2* Board, SHORT Offset, UCHAR Value)
{
    Target t;
    // Width 2 again, since WriteLowByte reads and writes the whole word.
    if (!RegisterTarget(Board, Offset, 2, &t)) return APIERR2_NOT_SUPPORTED;
    WriteLowByte(t, Value);
    return 0;
}

LONG Dev2WriteRegister16(BOARD_STATE2* Board, SHORT Offset, USHORT Value)
{
    Target t;
    if (!RegisterTarget(Board, Offset, 2, &t)) return APIERR2_NOT_SUPPORTED;
    Write(t, 2, Value);
    return 0;
}

LONG Dev2WriteRegister32(BOARD_STATE2* Board, SHORT Offset, ULONG Value)
{
    Target t;
    if (!RegisterTarget(Board, Offset, 4, &t)) return APIERR2_NOT_SUPPORTED;
    Write(t, 4, Value);
    return 0;
}

LONG Dev2ReadWindow8(BOARD_STATE2* Board, ULONG Offset, USHORT Selector, PUSHORT Value)
{
    Target t;
    // The `false` marks a read, which skips the test for the DMA address registers.
    if (!WindowTarget(Board, Offset, Selector, 2, false, &t)) return APIERR2_NOT_SUPPORTED;
    *Value = USHORT(Read(t, 2) & 0xFF);
    return 0;
}

LONG Dev2ReadWindow16(BOARD_STATE2* Board, ULONG Offset, USHORT Selector, PUSHORT Value)
{
    Target t;
    if (!WindowTarget(Board, Offset, Selector, 2, false, &t)) return APIERR2_NOT_SUPPORTED;
    *Value = USHORT(Read(t, 2));
    return 0;
}

LONG Dev2ReadWindow32(BOARD_STATE2* Board, ULONG Offset, USHORT Selector, PULONG Value)
{
    Target t;
    if (!WindowTarget(Board, Offset, Selector, 4, false, &t)) return APIERR2_NOT_SUPPORTED;
    *Value = Read(t, 4);
    return 0;
}

LONG Dev2WriteWindow8(BOARD_STATE2* Board, ULONG Offset, USHORT Selector, UCHAR Value)
{
    Target t;
    // With width 2 the DMA address test covers the high byte that is written back too: on a
    // memory-mapped board a byte write at 0xFFF of window 1 touches 0x1000 and is refused.
    if (!WindowTarget(Board, Offset, Selector, 2, true, &t)) return APIERR2_NOT_SUPPORTED;
    WriteLowByte(t, Value);
    return 0;
}

LONG Dev2WriteWindow16(BOARD_STATE2* Board, ULONG Offset, USHORT Selector, USHORT Value)
{
    Target t;
    if (!WindowTarget(Board, Offset, Selector, 2, true, &t)) return APIERR2_NOT_SUPPORTED;
    Write(t, 2, Value);
    return 0;
}

LONG Dev2WriteWindow32(BOARD_STATE2* Board, ULONG Offset, USHORT Selector, ULONG Value)
{
    Target t;
    // The full width of 4 goes into both the bounds and the DMA address tests, so a dword that
    // only ends in a protected register is refused as well.
    if (!WindowTarget(Board, Offset, Selector, 4, true, &t)) return APIERR2_NOT_SUPPORTED;
    Write(t, 4, Value);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Unit stop sequence

VOID Dev2StopUnit(PDEVICE_EXTENSION2 Ext, ULONG Unit)
{
    struct Step {
        ULONG unit;
    } step{Unit};
    Dev2SyncBoard(
        Ext,
        [](BOARD_STATE2* board, PVOID context) -> LONG {
            const ULONG unit = static_cast<Step*>(context)->unit;
            Dev2Command(board, CMD2_MASK_OPEN);
            // Unit is itself the register entry of the unit's interrupt register, which is why one
            // sequence serves all three units.
            Dev2WriteRegister(board, unit, 4, 0xFFFFFFFF);
            Dev2Command(board, CMD2_MASK_CLOSE);
            (void)Dev2ReadRegister(board, unit, 4);
            if (board->model->busKind == BUS_KIND_PCIE) {
                // The engine is stopped before the unit that feeds it or is fed by it. Port boards
                // skip this, as these two entries belong to the PCI Express engines.
                if (unit == REG2_AI_INTERRUPT) Dev2WriteRegister(board, REG2_AI_ENGINE_COMMAND, 2, 0);
                if (unit == REG2_AO_INTERRUPT) Dev2WriteRegister(board, REG2_AO_ENGINE_COMMAND, 2, 0);
            }
            if (unit == REG2_AI_INTERRUPT) {
                // The unit's stop comes before its run is ended in the state. Its status is kept
                // across the second call, though Dev2StopUnit itself drops the result.
                const LONG status = Ai2Stop(board);
                Ai2EndMaskedRun(board);
                return status;
            }
            if (unit == REG2_AO_INTERRUPT) {
                const LONG status = Ao2StopOutput(board);
                Ao2EndMaskedRun(board);
                return status;
            }
            // Any unit other than the two analog ones ends up here. All counter channels are
            // stopped before their runs are ended together.
            for (USHORT channel = 0; channel < board->model->counters; ++channel) Cnt2Stop(board, channel);
            Cnt2EndMaskedRuns(board);
            Tm2StopAll(board);
            return 0;
        },
        &step);
}
