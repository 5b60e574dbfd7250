// The counter module of model 38: binding to the board, its register access synchronised with
// the interrupt service routine, the operations on its context, the device-level hooks the open,
// close and reset requests call, and the requests with their per-process event slots.
#pragma once

#include "DeviceExtension.h"

// The one model that carries the module.
inline constexpr USHORT CNTM_MODEL_CODE = 38;

// ---- register map (offsets from the module's port base) -----------------------------------
inline constexpr ULONG CNTM_PORT_COUNT = 64;        // word write: count select; dword read: the count
inline constexpr ULONG CNTM_PORT_LATCH = 66;        // word write: count latch, a bit per channel
inline constexpr ULONG CNTM_PORT_RUN = 68;          // word: run mask, a bit per running channel
inline constexpr ULONG CNTM_PORT_INDEX = 72;        // word write: register index
inline constexpr ULONG CNTM_PORT_DATA = 76;         // dword: data of the selected index
inline constexpr ULONG CNTM_PORT_INT_MASK = 80;     // dword write: a set bit masks
inline constexpr ULONG CNTM_PORT_INT_STATUS = 84;   // dword: writing back what was read acknowledges

// Index registers (ch = channel).
inline constexpr USHORT CNTM_REG_TIMER = 7;
inline constexpr USHORT CNTM_REG_COMMAND = 8;       // + ch
inline constexpr USHORT CNTM_REG_PRESET = 16;       // + ch
inline constexpr USHORT CNTM_REG_COMPARE0 = 24;     // + ch
inline constexpr USHORT CNTM_REG_COMPARE1 = 32;     // + ch
inline constexpr USHORT CNTM_REG_OUTPUT_EVENT = 40; // + ch
inline constexpr USHORT CNTM_REG_SIGNAL_TYPE = 48;  // + ch
inline constexpr USHORT CNTM_REG_MATCH_LATCH = 0x38;
inline constexpr USHORT CNTM_REG_ERROR_LATCH = 0x39;
inline constexpr USHORT CNTM_REG_CARRY_LATCH = 0x3A;
inline constexpr USHORT CNTM_REG_OUTPUT_BITS = 0x3B;
inline constexpr USHORT CNTM_REG_PRESET_LOAD = 0x3C;
inline constexpr USHORT CNTM_REG_ZERO_CLEAR = 0x3D;
inline constexpr USHORT CNTM_REG_TEST_PULSE = 0x3E;
inline constexpr USHORT CNTM_REG_STATUS_NIBBLES = 0x3F;
inline constexpr USHORT CNTM_REG_INPUT_BITS = 0x40;

// Interrupt status and mask bits.
inline constexpr ULONG CNTM_INT_ACK_ONLY = 0x3F;            // bits 0-5: acknowledged, no module event
inline constexpr ULONG CNTM_INT_MATCH0 = 0x100;             // << ch: compare register 0
inline constexpr ULONG CNTM_INT_MATCH1 = 0x10000;           // << ch: compare register 1
inline constexpr ULONG CNTM_INT_ERROR_B = 1u << 24;
inline constexpr ULONG CNTM_INT_ERROR_A = 1u << 25;
inline constexpr ULONG CNTM_INT_CARRY_BORROW = 1u << 26;
inline constexpr ULONG CNTM_INT_TIMER = 1u << 27;
inline constexpr ULONG CNTM_INT_ERROR_C = 1u << 28;
inline constexpr ULONG CNTM_INT_EVENT_BITS = 0x1FFFFFC0;       // bits 6-28
inline constexpr ULONG CNTM_INT_ERRORS = CNTM_INT_ERROR_A | CNTM_INT_ERROR_B | CNTM_INT_ERROR_C;

// Module status codes.
inline constexpr ULONG CNTM_STATUS_VALUE = 28000;
inline constexpr ULONG CNTM_STATUS_CHANNEL = 28001;
inline constexpr ULONG CNTM_STATUS_LIST_COUNT = 28010;
inline constexpr ULONG CNTM_STATUS_COMPARE_REGISTER = 28012;
inline constexpr ULONG CNTM_STATUS_INTERVAL = 28020;
inline constexpr ULONG CNTM_STATUS_LOGIC = 28021;
inline constexpr ULONG CNTM_STATUS_EVENT = 28022;
inline constexpr ULONG CNTM_STATUS_WIDTH = 28030;
inline constexpr ULONG CNTM_STATUS_SELECTION = 28031;
inline constexpr ULONG CNTM_STATUS_BIT_VALUE = 28032;
inline constexpr ULONG CNTM_STATUS_NO_RESULT_ADDRESS = 18100;
inline constexpr ULONG CNTM_STATUS_NO_ROW = 10052;

// Why an operation refused; the requests map each to their status code.
enum CNTM_RESULT : ULONG {
    CNTM_OK = 0,
    CNTM_UNBOUND,
    CNTM_NO_ARGUMENT,         // a block, list or destination the operation needs is missing
    CNTM_BAD_CHANNEL,
    CNTM_BAD_COUNT,           // list count above the channel count
    CNTM_BAD_REGISTER,        // compare register
    CNTM_BAD_VALUE,           // a setting out of its range
    CNTM_BAD_EVENT,           // event bits or an event type
    CNTM_BAD_LOGIC,
    CNTM_BAD_WIDTH,
    CNTM_BAD_SELECTION,       // both input-event selections above 2
    CNTM_NOT_AVAILABLE,       // not in this model's register style
    CNTM_BAD_INTERVAL,
    CNTM_BAD_OUTPUT_VALUE,
};

// The block of the channel-configuration requests (also what the configuration operations fill).
struct CNTM_CONFIG_BLOCK {
    USHORT channel;
    USHORT config[CNTM_CONFIG_WORDS];
    ULONG status;
};
static_assert(sizeof(CNTM_CONFIG_BLOCK) == 24);

// ---- synchronised access -------------------------------------------------------------------
// One index/data access: with Read, the index then the data read; then, with Write, the index
// again and the data written.
struct CNTM_REG_ACCESS {
    ULONG port;
    USHORT index;
    PULONG read;
    const ULONG* write;
};
BOOLEAN CntmRegAccess(PVOID Record);
// Runs CntmRegAccess synchronised with the device's interrupt whenever it is connected.
VOID CntmRegAccessSync(CNTM_CONTEXT* Context, USHORT Index, PULONG Read, const ULONG* Write);

// ---- binding and the operations --------------------------------------------------------------
// The model-row table, ended by the row named "End".
const CNTM_MODEL_ROW* CntmModelRows();
BOOLEAN CntmBind(CNTM_CONTEXT* Context, PCWSTR ModelName, UCHAR Revision, ULONG Port, PWCHAR DisplayName,
                 PKINTERRUPT* SyncInterrupt, PUCHAR SyncConnected);
VOID CntmDefaultChannel(CNTM_CONTEXT* Context, USHORT Channel);
ULONG CntmMakeCommandWord(const CNTM_CHANNEL* Channel);

USHORT CntmGetChannelCount(const CNTM_CONTEXT* Context);
USHORT CntmGetCompareCount(const CNTM_CONTEXT* Context);
CNTM_RESULT CntmGetChannelConfig(CNTM_CONTEXT* Context, USHORT Channel, CNTM_CONFIG_BLOCK* Block);
CNTM_RESULT CntmSetChannelConfig(CNTM_CONTEXT* Context, USHORT Channel, CNTM_CONFIG_BLOCK* Block);
CNTM_RESULT CntmGetSignalType(CNTM_CONTEXT* Context, USHORT Channel, PUSHORT Type);
CNTM_RESULT CntmSetSignalType(CNTM_CONTEXT* Context, USHORT Channel, USHORT Type);
CNTM_RESULT CntmSetChannelFlag(CNTM_CONTEXT* Context, USHORT Channel, USHORT Value);
CNTM_RESULT CntmSetChannelSwitch(CNTM_CONTEXT* Context, USHORT Channel, USHORT Value);
CNTM_RESULT CntmSetDigitalFilter(CNTM_CONTEXT* Context, USHORT Channel, USHORT Position);
CNTM_RESULT CntmSetCompareValue(CNTM_CONTEXT* Context, USHORT Channel, USHORT Register, ULONG Value);
CNTM_RESULT CntmGetCompareValue(CNTM_CONTEXT* Context, USHORT Channel, USHORT Register, PULONG Value);
CNTM_RESULT CntmSetMatchEvent(CNTM_CONTEXT* Context, USHORT Channel, USHORT Register, ULONG Type);
CNTM_RESULT CntmSetInputEvent(CNTM_CONTEXT* Context, USHORT Channel, ULONG Type, USHORT SelectionA, USHORT SelectionB);
CNTM_RESULT CntmSetOutputEvent(CNTM_CONTEXT* Context, USHORT Channel, USHORT Logic, ULONG Events, USHORT Width);
CNTM_RESULT CntmSetPresetRegister(CNTM_CONTEXT* Context, USHORT Channel, ULONG Value);
CNTM_RESULT CntmStartCount(CNTM_CONTEXT* Context, const USHORT* Channels, USHORT Count);
CNTM_RESULT CntmStopCount(CNTM_CONTEXT* Context, const USHORT* Channels, USHORT Count);
CNTM_RESULT CntmPreset(CNTM_CONTEXT* Context, const USHORT* Channels, USHORT Count, const ULONG* Values);
CNTM_RESULT CntmZeroClear(CNTM_CONTEXT* Context, const USHORT* Channels, USHORT Count);
CNTM_RESULT CntmReadCounts(CNTM_CONTEXT* Context, const USHORT* Channels, USHORT Count, PULONG Values);
CNTM_RESULT CntmReadChannelStatus(CNTM_CONTEXT* Context, USHORT Channel, PUSHORT Status);
CNTM_RESULT CntmReadChannelStatusEx(CNTM_CONTEXT* Context, USHORT Channel, PULONG Status);
CNTM_RESULT CntmWriteDoBit(CNTM_CONTEXT* Context, USHORT Bit, USHORT Value);
CNTM_RESULT CntmSetTestPulse(CNTM_CONTEXT* Context, USHORT A, USHORT B);
CNTM_RESULT CntmSetTimerInterval(CNTM_CONTEXT* Context, ULONG Interval);
CNTM_RESULT CntmStartTimer(CNTM_CONTEXT* Context);
CNTM_RESULT CntmStopTimer(CNTM_CONTEXT* Context);
CNTM_RESULT CntmEnableTimerInterrupt(CNTM_CONTEXT* Context, USHORT Mode);
CNTM_RESULT CntmMaskCarryBorrow(CNTM_CONTEXT* Context, USHORT Mode);
CNTM_RESULT CntmMaskCounterError(CNTM_CONTEXT* Context, USHORT Mode);
CNTM_RESULT CntmSetMatchInterrupt(CNTM_CONTEXT* Context, USHORT Channel, USHORT Register, USHORT Mode);
CNTM_RESULT CntmSetIntMask(CNTM_CONTEXT* Context, USHORT Mode, ULONG Value);

// The events of one interrupt, per channel, as the interrupt service routine collects them.
struct CNTM_INT_EVENTS {
    USHORT match[CNTM_MAX_COMPARES][CNTM_MAX_CHANNELS];   // 1, 2 or 3: the match kinds
    USHORT errorA[CNTM_MAX_CHANNELS];
    USHORT errorB[CNTM_MAX_CHANNELS];
    USHORT errorC[CNTM_MAX_CHANNELS];
    USHORT carryBorrow[CNTM_MAX_CHANNELS];                // 1 carry, 2 borrow, 3 both
    USHORT timer;
};
// Interrupt service routine only: reads and acknowledges the module's status and latches.
// 1: module events; 2: only bits 0-5 (claimed, nothing to record); 0: not the module's.
ULONG CntmReadIntStatus(PDEVICE_EXTENSION Ext, CNTM_INT_EVENTS* Events);

// ---- device-level hooks (model 38 only) ------------------------------------------------------
// Binds the module to the device, sets the whole module to its defaults. Called holding `lock`.
VOID CntmInitDevice(PDEVICE_EXTENSION Ext);
// Counts the open; at the first one clears the event slots. Called holding `lock`.
VOID CntmOpen(PDEVICE_EXTENSION Ext);
// Whether the module is bound (an open binds it when it is not).
BOOLEAN CntmIsBound(PDEVICE_EXTENSION Ext);
// Gives the process an event slot: *Status 0, or 20003 when no slot is free (or the module's
// error).
VOID CntmRegisterProcess(PDEVICE_EXTENSION Ext, ULONG ProcessId, PULONG Status);
// The process's registration with the device ended: its slot is freed, its kept wait completed
// and what only it wanted masked (the close, outside `lock`; a process reset, holding it).
VOID CntmForgetProcess(PDEVICE_EXTENSION Ext, ULONG ProcessId);
// Masks every module interrupt and unbinds the module: the last process closed the device.
VOID CntmClose(PDEVICE_EXTENSION Ext);
// Synchronised with the ISR, as the device stops claiming: masks every module interrupt at the
// board and in the context's copy of the mask, leaving the rest of the context to the close that
// follows. Nothing on a device with no bound module.
VOID CntmQuietInterrupts(PDEVICE_EXTENSION Ext);
// Resets the module with the device; *Status 0, or 20003 when another process has notifications on.
VOID CntmReset(PDEVICE_EXTENSION Ext, ULONG ProcessId, PULONG Status);

// Under `cntmLock`: no registered slot still wants the notification.
bool CntmMatchUnwanted(PDEVICE_EXTENSION Ext, USHORT Channel);
bool CntmTimerUnwanted(PDEVICE_EXTENSION Ext);
bool CntmCounterErrorUnwanted(PDEVICE_EXTENSION Ext);
bool CntmCarryBorrowUnwanted(PDEVICE_EXTENSION Ext);

// ---- requests ----------------------------------------------------------------------------
ULONG IoctlCntmGetChannelConfig(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmSetChannelConfig(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmSetChannelFlag(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmSetSignalType(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmGetSignalType(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmSetDigitalFilter(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmStartCount(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmStopCount(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmPreset(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmReadCount(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmReadStatus(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmNotifyCountUp(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmNotifyTimer(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmInputDiByte(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmQueryInfo(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmSetChannelSwitch(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmSetOutputEvent(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmSetInputEvent(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmSetMatchEvent(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmSetPresetRegister(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmZeroClearCount(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmReadStatusEx(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmOutputDoBit(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmNotifyCounterError(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmNotifyCarryBorrow(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmSetTestPulse(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmGetDeviceName(PDEVICE_EXTENSION Ext, PVOID Block);
ULONG IoctlCntmWaitEvents(PDEVICE_EXTENSION Ext, PVOID Block, PIRP Irp);
ULONG IoctlCntmGetEvents(PDEVICE_EXTENSION Ext, PVOID Block);
VOID CntmCancelWait(PDEVICE_OBJECT DeviceObject, PIRP Irp);
VOID CntmForgetIrp(PDEVICE_EXTENSION Ext, PIRP Irp);
