// The device services of no single unit (board reset, control filter, event controller,
// device setting, revision, raw register access) and the way every request handler of this
// driver reaches the board. Board routines take the board state and return an API status code
// (0 success); they run under `lock`, synchronised with the interrupt where said.
#pragma once

#include "DeviceExtension2.h"

// API status codes of the device services.
inline constexpr LONG APIERR2_NOT_SUPPORTED = 20001;
inline constexpr LONG APIERR2_BUSY = 20002;
inline constexpr LONG APIERR2_PROCESS = 20003;
inline constexpr LONG APIERR2_FILTER_SIGNAL = 20340;
inline constexpr LONG APIERR2_FILTER_VALUE = 20341;
inline constexpr LONG APIERR2_FILTER_SIGNAL_GET = 20350;
inline constexpr LONG APIERR2_FILTER_CODE_GET = 20351;
inline constexpr LONG APIERR2_REVISION_TYPE = 20440;
inline constexpr LONG APIERR2_REVISION_COUNT = 20441;
inline constexpr LONG APIERR2_SETTING_VALUE = 20470;
inline constexpr LONG APIERR2_ECU_DESTINATION = 27000;
inline constexpr LONG APIERR2_ECU_SOURCE = 27001;
inline constexpr LONG APIERR2_ECU_PAIR = 27002;
inline constexpr LONG APIERR2_ECU_DESTINATION_GET = 27010;
inline constexpr LONG DEV2_BUSY_TIMEOUT = -16;           // the board stayed busy for DEV2_READY_POLLS reads

inline constexpr ULONG DEV2_READY_POLLS = 1000000;       // status reads while bit 10 stays set
inline constexpr ULONG DEV2_STATUS_BUSY = 0x400;         // status register bit 10
inline constexpr ULONG DEV2_PORT_RESET_DELAY_MS = 100;   // the port board settles after its mode write

// Commands of the command register that the device services write.
inline constexpr USHORT CMD2_RESET = 0x0000;
inline constexpr USHORT CMD2_MASK_OPEN = 0x0001;
inline constexpr USHORT CMD2_MASK_CLOSE = 0x0002;
inline constexpr USHORT CMD2_ROUTE = 0x0003;
inline constexpr USHORT CMD2_AI_RESET = 0x1000;
inline constexpr USHORT CMD2_AO_RESET = 0x2000;
inline constexpr USHORT CMD2_DI_RESET = 0x3000;
inline constexpr USHORT CMD2_FILTER = 0x3002;
inline constexpr USHORT CMD2_DO_RESET = 0x4000;
inline constexpr USHORT CMD2_DO_EXTRA = 0x4001;
inline constexpr USHORT CMD2_COUNTER_RESET = 0x5000;
inline constexpr USHORT CMD2_MEMORY_RESET = 0x6000;
inline constexpr USHORT CMD2_AO_MEMORY_RESET = 0x7000;
inline constexpr USHORT CMD2_DEVICE_RESET = 0x8000;
inline constexpr USHORT CMD2_SETTING = 0x8002;
inline constexpr USHORT CMD2_REVISION = 0xF001;

// Register entries the device services use beyond the command interface.
inline constexpr ULONG REG2_BOARD_OUTPUTS = 12;        // bits 26-28: destinations 104-106
inline constexpr ULONG REG2_AI_INTERRUPT = 24;         // the units' interrupt (transfer-control) registers
inline constexpr ULONG REG2_AO_INTERRUPT = 25;
inline constexpr ULONG REG2_CT_INTERRUPT = 28;
inline constexpr ULONG REG2_AI_ENGINE_COMMAND = 76;    // PCI Express engines
inline constexpr ULONG REG2_AO_ENGINE_COMMAND = 122;

// The board gate (boardGate): taken at PASSIVE_LEVEL, before the cancel spin lock and `lock`,
// by every request that reaches the board, so that one whose steps wait for the board between
// holds of `lock` (a reset) has no other request's steps in between. Never taken by the DPC,
// the interrupt entry or a cancel routine.
VOID Dev2EnterBoardGate(PDEVICE_EXTENSION2 Ext);
VOID Dev2LeaveBoardGate(PDEVICE_EXTENSION2 Ext);

// Under `lock`: whether a request may touch the board now: a board row removal has not retired,
// still on the bus, and not in D3 (its units stopped and its power going).
bool Dev2BoardReachable(PDEVICE_EXTENSION2 Ext);

// The error state a request answers before it reaches the board: initError, or "no resources"
// while no model row is selected (before START, or once removal has begun).
ULONG Dev2RequestError(PDEVICE_EXTENSION2 Ext);
// Whether the row is a board's (bus kind 1 or PCI Express).
bool Dev2IsBoardRow(const BOARD_STATE2* Board);

// Runs Routine(Board, Context) synchronised with the device interrupt while it is enabled,
// directly otherwise, and returns its result. Runs under `lock`.
typedef LONG (*DEV2_BOARD_ROUTINE)(BOARD_STATE2* Board, PVOID Context);
LONG Dev2SyncBoard(PDEVICE_EXTENSION2 Ext, DEV2_BOARD_ROUTINE Routine, PVOID Context);
// The same inside `lock` (the caller holds the board gate), unless the error state, read again
// under `lock`, is set: then that is the result and nothing runs.
LONG Dev2CallBoard(PDEVICE_EXTENSION2 Ext, DEV2_BOARD_ROUTINE Routine, PVOID Context);

// The common handler pattern: the error state, else the board routine under `lock` and
// synchronised with the interrupt, holding the board gate; its result goes into the block's
// status field.
template <typename Block>
NTSTATUS Dev2CommonHandler(PDEVICE_EXTENSION2 Ext, PVOID Buffer, LONG (*Routine)(BOARD_STATE2*, Block*))
{
    auto* block = static_cast<Block*>(Buffer);
    if (const ULONG error = Dev2RequestError(Ext)) {
        block->status = error;
        return STATUS_SUCCESS;
    }
    struct Frame {
        Block* block;
        LONG (*routine)(BOARD_STATE2*, Block*);
    } frame{block, Routine};
    Dev2EnterBoardGate(Ext);
    block->status = ULONG(Dev2CallBoard(
        Ext,
        [](BOARD_STATE2* board, PVOID context) -> LONG {
            auto* f = static_cast<Frame*>(context);
            return f->routine(board, f->block);
        },
        &frame));
    Dev2LeaveBoardGate(Ext);
    return STATUS_SUCCESS;
}

// Writes a command word; data and data-high accesses of the command interface.
VOID Dev2Command(const BOARD_STATE2* Board, USHORT Command);
// Waits for the board to be ready at PASSIVE_LEVEL, holding the gate but not `lock`: reads the
// status register while bit 10 is set, each read a short one under `lock` synchronised with
// the interrupt, with a 1 µs stall between reads, at most DEV2_READY_POLLS reads. 0 once it is
// clear; DEV2_BUSY_TIMEOUT after the last read; DEV2ERR_NO_RESOURCES, with nothing more read,
// once the board cannot be reached any more (removal, surprise removal or D3 began meanwhile).
LONG Dev2WaitReadyPassive(PDEVICE_EXTENSION2 Ext);

// The board reset in the steps its ready-waits separate (DEV2_RESET_STEPS, in order). A step
// runs under `lock`, synchronised with the interrupt; *Wait tells whether the board must be
// ready before the next one. 0 (the last step also sets the software start values).
inline constexpr ULONG DEV2_RESET_STEPS = 4;
LONG Dev2ResetStep(BOARD_STATE2* Board, ULONG Step, PBOOLEAN Wait);
// The whole board reset at PASSIVE_LEVEL, holding the gate but not `lock`: each step under
// `lock` and synchronised, the waits between them by Dev2WaitReadyPassive. 0; DEV2_BUSY_TIMEOUT
// with the later steps skipped; DEV2ERR_NO_RESOURCES once the board cannot be reached any more.
LONG Dev2ResetBoard(PDEVICE_EXTENSION2 Ext);
LONG Dev2SetControlFilter(BOARD_STATE2* Board, SHORT Signal, ULONGLONG Value);
LONG Dev2GetControlFilter(BOARD_STATE2* Board, SHORT Signal, PULONGLONG Value);
LONG Dev2SetEcuSignal(BOARD_STATE2* Board, USHORT Destination, USHORT Source);
LONG Dev2GetEcuSignal(BOARD_STATE2* Board, USHORT Destination, PUSHORT Source);
// The setting's tests and its command and data; the caller then waits for ready (0 is the only
// result with the command written).
LONG Dev2SetDeviceSetting(BOARD_STATE2* Board, USHORT Value);
LONG Dev2GetDeviceSetting(BOARD_STATE2* Board, PULONG Value);
LONG Dev2GetRevisionInfo(BOARD_STATE2* Board, USHORT Type, PULONG Values, PULONG Count);
// deviceRevision as decimal text, terminated, within Size bytes: 0; -1 for a row that is not
// a board's or a text that does not fit.
LONG Dev2FormatRevision(const BOARD_STATE2* Board, PCHAR Text, ULONG Size);

// A filter code table's code for a value, and the value of a code: false when the table has
// no such entry (an empty table has none).
bool Dev2FilterCodeOf(const ULONGLONG* Table, ULONGLONG Value, PULONG Code);
bool Dev2FilterValueOf(const ULONGLONG* Table, ULONG Code, PULONGLONG Value);

// The event controller's source for a unit destination and trigger or clock type (0 when the
// pair is not listed), and whether the row's group allows a route.
USHORT Dev2DefaultEcuSource(USHORT Destination, USHORT Type);
bool Dev2IsEcuRouteAllowed(ULONG Group, USHORT Destination, USHORT Source);
// The routedSources slot of a destination; -1 for one the event controller does not remember.
LONG Dev2RoutedIndex(USHORT Destination);

// Raw register access. Register-relative: a signed offset from the register base, inside the
// register block; window: an offset inside window 0 (Selector 0) or window 1 (any other), inside
// its length. Byte reads give the low byte of the 16-bit word at the address; byte writes
// replace it and keep the high byte. 0, or APIERR2_NOT_SUPPORTED for an access outside its
// block or window (no bus access then) or a write that would program where the board's DMA
// engines reach host memory.
LONG Dev2ReadRegister8(BOARD_STATE2* Board, SHORT Offset, PUSHORT Value);
LONG Dev2ReadRegister16(BOARD_STATE2* Board, SHORT Offset, PUSHORT Value);
LONG Dev2ReadRegister32(BOARD_STATE2* Board, SHORT Offset, PULONG Value);
LONG Dev2WriteRegister8(BOARD_STATE2* Board, SHORT Offset, UCHAR Value);
LONG Dev2WriteRegister16(BOARD_STATE2* Board, SHORT Offset, USHORT Value);
LONG Dev2WriteRegister32(BOARD_STATE2* Board, SHORT Offset, ULONG Value);
LONG Dev2ReadWindow8(BOARD_STATE2* Board, ULONG Offset, USHORT Selector, PUSHORT Value);
LONG Dev2ReadWindow16(BOARD_STATE2* Board, ULONG Offset, USHORT Selector, PUSHORT Value);
LONG Dev2ReadWindow32(BOARD_STATE2* Board, ULONG Offset, USHORT Selector, PULONG Value);
LONG Dev2WriteWindow8(BOARD_STATE2* Board, ULONG Offset, USHORT Selector, UCHAR Value);
LONG Dev2WriteWindow16(BOARD_STATE2* Board, ULONG Offset, USHORT Selector, USHORT Value);
LONG Dev2WriteWindow32(BOARD_STATE2* Board, ULONG Offset, USHORT Selector, ULONG Value);

// The unit stop sequence for analog input (Unit REG2_AI_INTERRUPT), analog output or the
// counter/timer unit: the unit's interrupts masked between commands 1 and 2, its register read
// back, a PCI Express board's engine command cleared, then the unit's own stop (for the last:
// every counter channel, then every running interval timer or time count), and the unit's run
// ended in the driver's state, since no end interrupt comes through the mask. Synchronised with
// the interrupt, so no interrupt-time command interleaves with it.
VOID Dev2StopUnit(PDEVICE_EXTENSION2 Ext, ULONG Unit);
