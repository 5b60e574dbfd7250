// The diagnosis program's binding tables: every function of the API library it may call, with
// the library version that first supplied it, and the one kernel function of the report.
//
// The entry-point variables are named after their functions and are the program's only way to
// reach the library; they live in namespace diag so that they never clash with the library's own
// names in a process that also links the library (the tests do). Rows run by family; the two
// direction rows of version 4.10 follow the digital outputs, the counter module comes last.
// Where two rows fail, the later one's text is what the user sees.
#pragma once

#include "ApiBind.h"

// X(function, minimum version, signature as the calling code uses it; LONG() for a function
// this program binds but never calls).
#define DIAG_API_ROWS(X) \
    /* Device */ \
    X(RynInit, "1.00", LONG(LPCSTR, short*)) \
    X(RynExit, "1.00", LONG(short)) \
    X(RynResetDevice, "1.00", LONG(short)) \
    X(RynResetProcess, "1.00", LONG(short)) \
    X(RynGetErrorString, "1.00", LONG(LONG, LPSTR)) \
    X(RynQueryDeviceName, "1.00", LONG(WORD, LPSTR, LPSTR)) \
    X(RynGetDeviceType, "1.00", LONG(LPCSTR, short*)) \
    X(RynSetControlFilter, "1.10", LONG()) \
    X(RynGetControlFilter, "1.10", LONG()) \
    X(RynGetDeviceRevision, "1.51", LONG(short, LPSTR)) \
    /* Analog input */ \
    X(RynSingleAi, "1.00", LONG(short, WORD, DWORD*)) \
    X(RynSingleAiSR, "1.00", LONG(short, WORD, DWORD*, DWORD*, BYTE)) \
    X(RynMultiAi, "1.00", LONG()) \
    X(RynGetAiResolution, "1.00", LONG(short, WORD*)) \
    X(RynSetAiInputMethod, "1.00", LONG(short, WORD)) \
    X(RynGetAiInputMethod, "1.00", LONG(short, WORD*)) \
    X(RynGetAiMaxChannels, "1.00", LONG(short, WORD*)) \
    X(RynSetAiChannels, "1.00", LONG()) \
    X(RynGetAiChannels, "1.00", LONG()) \
    X(RynSetAiRange, "1.00", LONG(short, WORD, WORD)) \
    X(RynSetAiRangeAll, "1.00", LONG()) \
    X(RynGetAiRange, "1.00", LONG(short, WORD, WORD*)) \
    X(RynSetAiMemoryType, "1.00", LONG()) \
    X(RynGetAiMemoryType, "1.00", LONG()) \
    X(RynSetAiRepeatTimes, "1.00", LONG()) \
    X(RynGetAiRepeatTimes, "1.00", LONG()) \
    X(RynSetAiClockType, "1.00", LONG()) \
    X(RynGetAiClockType, "1.00", LONG()) \
    X(RynSetAiSamplingClock, "1.00", LONG()) \
    X(RynGetAiSamplingClock, "1.00", LONG()) \
    X(RynSetAiStartTrigger, "1.00", LONG()) \
    X(RynGetAiStartTrigger, "1.00", LONG()) \
    X(RynSetAiStartLevel, "1.00", LONG()) \
    X(RynSetAiStartLevelEx, "1.00", LONG()) \
    X(RynGetAiStartLevel, "1.00", LONG()) \
    X(RynGetAiStartLevelEx, "1.00", LONG()) \
    X(RynSetAiStopTrigger, "1.00", LONG()) \
    X(RynGetAiStopTrigger, "1.00", LONG()) \
    X(RynSetAiStopTimes, "1.00", LONG()) \
    X(RynGetAiStopTimes, "1.00", LONG()) \
    X(RynSetAiStopLevel, "1.00", LONG()) \
    X(RynGetAiStopLevel, "1.00", LONG()) \
    X(RynSetAiStopDelayTimes, "1.00", LONG()) \
    X(RynGetAiStopDelayTimes, "1.00", LONG()) \
    X(RynSetAiEvent, "1.00", LONG()) \
    X(RynGetAiEvent, "1.00", LONG()) \
    X(RynSetAiEventSamplingTimes, "1.00", LONG()) \
    X(RynGetAiEventSamplingTimes, "1.00", LONG()) \
    X(RynStartAi, "1.00", LONG()) \
    X(RynStopAi, "1.00", LONG()) \
    X(RynGetAiStatus, "1.00", LONG()) \
    X(RynGetAiSamplingCount, "1.00", LONG()) \
    X(RynGetAiStopTriggerCount, "1.00", LONG()) \
    X(RynGetAiRepeatCount, "1.00", LONG()) \
    X(RynGetAiSamplingData, "1.00", LONG()) \
    X(RynResetAiStatus, "1.00", LONG()) \
    X(RynResetAiMemory, "1.00", LONG()) \
    X(RynSetAiMemorySize, "1.00", LONG()) \
    X(RynGetAiImpedance, "1.00", LONG(short, WORD*, WORD, ULONGLONG*, WORD*)) \
    X(RynSingleAiEx, "1.10", LONG()) \
    X(RynMultiAiEx, "1.10", LONG()) \
    X(RynSetAiChannelSequence, "1.10", LONG()) \
    X(RynGetAiChannelSequence, "1.10", LONG()) \
    X(RynSetAiTransferMode, "1.10", LONG()) \
    X(RynGetAiTransferMode, "1.10", LONG()) \
    X(RynSetAiTransferData, "1.10", LONG()) \
    X(RynSetAiAttachedData, "1.10", LONG()) \
    X(RynGetAiSamplingDataSize, "1.10", LONG()) \
    X(RynSetAiStartInRange, "1.10", LONG()) \
    X(RynGetAiStartInRange, "1.10", LONG()) \
    X(RynSetAiStartOutRange, "1.10", LONG()) \
    X(RynGetAiStartOutRange, "1.10", LONG()) \
    X(RynSetAiStopLevelEx, "1.10", LONG()) \
    X(RynGetAiStopLevelEx, "1.10", LONG()) \
    X(RynSetAiStopInRange, "1.10", LONG()) \
    X(RynGetAiStopInRange, "1.10", LONG()) \
    X(RynSetAiStopOutRange, "1.10", LONG()) \
    X(RynGetAiStopOutRange, "1.10", LONG()) \
    X(RynSetAiCallBackProc, "1.10", LONG()) \
    X(RynSetAiEventTransferTimes, "1.10", LONG()) \
    X(RynGetAiEventTransferTimes, "1.10", LONG()) \
    X(RynGetAiTransferCount, "1.10", LONG()) \
    X(RynGetAiTransferLap, "1.10", LONG()) \
    X(RynGetAiStopTriggerTransferCount, "1.10", LONG()) \
    X(RynGetAiSamplingDataEx, "1.10", LONG()) \
    /* Analog output */ \
    X(RynSingleAo, "1.00", LONG(short, WORD, DWORD)) \
    X(RynMultiAo, "1.00", LONG()) \
    X(RynGetAoResolution, "1.00", LONG(short, WORD*)) \
    X(RynSetAoChannels, "1.00", LONG()) \
    X(RynGetAoChannels, "1.00", LONG()) \
    X(RynGetAoMaxChannels, "1.00", LONG(short, WORD*)) \
    X(RynSetAoRange, "1.00", LONG(short, WORD, WORD)) \
    X(RynSetAoRangeAll, "1.00", LONG()) \
    X(RynGetAoRange, "1.00", LONG(short, WORD, WORD*)) \
    X(RynSetAoMemoryType, "1.00", LONG()) \
    X(RynGetAoMemoryType, "1.00", LONG()) \
    X(RynSetAoRepeatTimes, "1.00", LONG()) \
    X(RynGetAoRepeatTimes, "1.00", LONG()) \
    X(RynSetAoClockType, "1.00", LONG()) \
    X(RynGetAoClockType, "1.00", LONG()) \
    X(RynSetAoSamplingClock, "1.00", LONG()) \
    X(RynGetAoSamplingClock, "1.00", LONG()) \
    X(RynSetAoSamplingData, "1.00", LONG()) \
    X(RynGetAoSamplingTimes, "1.00", LONG()) \
    X(RynSetAoStartTrigger, "1.00", LONG()) \
    X(RynGetAoStartTrigger, "1.00", LONG()) \
    X(RynSetAoStopTrigger, "1.00", LONG()) \
    X(RynGetAoStopTrigger, "1.00", LONG()) \
    X(RynSetAoEvent, "1.00", LONG()) \
    X(RynGetAoEvent, "1.00", LONG()) \
    X(RynSetAoEventSamplingTimes, "1.00", LONG()) \
    X(RynGetAoEventSamplingTimes, "1.00", LONG()) \
    X(RynStartAo, "1.00", LONG()) \
    X(RynStopAo, "1.00", LONG()) \
    X(RynEnableAo, "1.00", LONG()) \
    X(RynDisableAo, "1.00", LONG()) \
    X(RynGetAoStatus, "1.00", LONG()) \
    X(RynGetAoSamplingCount, "1.00", LONG()) \
    X(RynGetAoRepeatCount, "1.00", LONG()) \
    X(RynResetAoStatus, "1.00", LONG()) \
    X(RynResetAoMemory, "1.00", LONG()) \
    X(RynSingleAoEx, "1.10", LONG()) \
    X(RynMultiAoEx, "1.10", LONG()) \
    X(RynSetAoTransferMode, "1.10", LONG()) \
    X(RynGetAoTransferMode, "1.10", LONG()) \
    X(RynSetAoTransferData, "1.10", LONG()) \
    X(RynSetAoAttachedData, "1.10", LONG()) \
    X(RynGetAoSamplingDataSize, "1.10", LONG()) \
    X(RynSetAoSamplingDataEx, "1.10", LONG()) \
    X(RynSetAoCallBackProc, "1.10", LONG()) \
    X(RynSetAoEventTransferTimes, "1.10", LONG()) \
    X(RynGetAoEventTransferTimes, "1.10", LONG()) \
    X(RynGetAoTransferCount, "1.10", LONG()) \
    X(RynGetAoTransferLap, "1.10", LONG()) \
    /* Digital I/O */ \
    X(RynInputDiBit, "1.00", LONG(short, WORD, BYTE*)) \
    X(RynOutputDoBit, "1.00", LONG(short, WORD, BYTE)) \
    X(RynInputDiByte, "1.00", LONG()) \
    X(RynOutputDoByte, "1.00", LONG()) \
    X(RynSetDioDirection, "4.10", LONG(short, DWORD)) \
    X(RynGetDioDirection, "4.10", LONG()) \
    X(RynSetDiFilter, "1.10", LONG()) \
    X(RynGetDiFilter, "1.10", LONG()) \
    /* Counter */ \
    X(RynSetCntComparisonMode, "1.10", LONG()) \
    X(RynGetCntComparisonMode, "1.10", LONG()) \
    X(RynSetCntPresetReg, "1.10", LONG()) \
    X(RynSetCntComparisonReg, "1.10", LONG()) \
    X(RynSetCntInputSignal, "1.10", LONG()) \
    X(RynGetCntInputSignal, "1.10", LONG()) \
    X(RynSetCntEvent, "1.10", LONG()) \
    X(RynGetCntEvent, "1.10", LONG()) \
    X(RynSetCntCallBackProc, "1.10", LONG()) \
    X(RynSetCntFilter, "1.10", LONG()) \
    X(RynGetCntFilter, "1.10", LONG()) \
    X(RynStartCnt, "1.10", LONG(short, WORD)) \
    X(RynStopCnt, "1.10", LONG()) \
    X(RynPresetCnt, "1.10", LONG(short, WORD, DWORD)) \
    X(RynGetCntStatus, "1.10", LONG(short, WORD, DWORD*)) \
    X(RynGetCntCount, "1.10", LONG(short, WORD, DWORD*)) \
    X(RynResetCntStatus, "1.10", LONG()) \
    /* Timer */ \
    X(RynSetTmEvent, "1.10", LONG()) \
    X(RynGetTmEvent, "1.10", LONG()) \
    X(RynSetTmCallBackProc, "1.10", LONG()) \
    X(RynStartTmTimer, "1.10", LONG()) \
    X(RynStopTmTimer, "1.10", LONG()) \
    X(RynStartTmCount, "1.10", LONG()) \
    X(RynStopTmCount, "1.10", LONG()) \
    X(RynLapTmCount, "1.10", LONG()) \
    X(RynResetTmCount, "1.10", LONG()) \
    X(RynTmWait, "1.10", LONG()) \
    /* Event controller */ \
    X(RynSetEcuSignal, "1.10", LONG()) \
    X(RynGetEcuSignal, "1.10", LONG()) \
    /* Device information */ \
    X(RynGetDeviceInfo, "1.00", LONG(LPCSTR, WORD, void*, void*, void*)) \
    /* Counter module */ \
    X(RynGetCntmMaxChannels, "3.50", LONG()) \
    X(RynSetCntmZMode, "3.50", LONG()) \
    X(RynSetCntmZLogic, "3.50", LONG()) \
    X(RynSelectCntmChannelSignal, "3.50", LONG()) \
    X(RynSetCntmCountDirection, "3.50", LONG()) \
    X(RynSetCntmOperationMode, "3.50", LONG()) \
    X(RynSetCntmDigitalFilter, "3.50", LONG()) \
    X(RynSetCntmPulseWidth, "3.50", LONG()) \
    X(RynSetCntmOutputHardwareEvent, "3.50", LONG()) \
    X(RynSetCntmInputHardwareEvent, "3.50", LONG()) \
    X(RynSetCntmCountMatchHardwareEvent, "3.50", LONG()) \
    X(RynSetCntmPresetRegister, "3.50", LONG()) \
    X(RynSetCntmTestPulse, "3.50", LONG()) \
    X(RynGetCntmZMode, "3.50", LONG()) \
    X(RynGetCntmZLogic, "3.50", LONG()) \
    X(RynGetCntmChannelSignal, "3.50", LONG()) \
    X(RynGetCntmCountDirection, "3.50", LONG()) \
    X(RynGetCntmOperationMode, "3.50", LONG()) \
    X(RynGetCntmDigitalFilter, "3.50", LONG()) \
    X(RynGetCntmPulseWidth, "3.50", LONG()) \
    X(RynCntmStartCount, "3.50", LONG(short, WORD*, WORD)) \
    X(RynCntmStopCount, "3.50", LONG()) \
    X(RynCntmPreset, "3.50", LONG(short, WORD*, WORD, DWORD*)) \
    X(RynCntmZeroClearCount, "3.50", LONG()) \
    X(RynCntmReadCount, "3.50", LONG(short, WORD*, WORD, DWORD*)) \
    X(RynCntmReadStatusEx, "3.50", LONG(short, WORD, DWORD*)) \
    X(RynCntmNotifyCountUp, "3.50", LONG()) \
    X(RynCntmStopNotifyCountUp, "3.50", LONG()) \
    X(RynCntmCountUpCallbackProc, "3.50", LONG()) \
    X(RynCntmNotifyCounterError, "3.50", LONG()) \
    X(RynCntmStopNotifyCounterError, "3.50", LONG()) \
    X(RynCntmCounterErrorCallbackProc, "3.50", LONG()) \
    X(RynCntmNotifyCarryBorrow, "3.50", LONG()) \
    X(RynCntmStopNotifyCarryBorrow, "3.50", LONG()) \
    X(RynCntmCarryBorrowCallbackProc, "3.50", LONG()) \
    X(RynCntmNotifyTimer, "3.50", LONG()) \
    X(RynCntmStopNotifyTimer, "3.50", LONG()) \
    X(RynCntmTimerCallbackProc, "3.50", LONG()) \
    X(RynCntmInputDIByte, "3.50", LONG()) \
    X(RynCntmOutputDOBit, "3.50", LONG()) \

namespace diag {

// Turns a row into the declaration of its variable: X(RynInit, "1.00", LONG(LPCSTR, short*)) gives
// extern ApiEntry<LONG(LPCSTR, short*)> RynInit. The commas of a signature sit inside its
// parentheses, so the preprocessor still sees three arguments. The version is unused here; only
// the binding table takes it. The signature is a promise nobody checks: ApiEntry casts the bound
// address to it, so a wrong parameter type compiles and goes wrong at the call. A row left as
// LONG() accepts no arguments, so it needs its real signature before code can pass it any.
#define DIAG_DECLARE_ENTRY(name, version, signature) extern ApiEntry<signature> name;
// The same list also makes the definitions, the binding table and the row count, so a function is
// added, removed or renamed in one place. The name serves both as the variable and, as text, as
// the entry point looked up, so it must match the library's export exactly. The last row of the
// list ends in a backslash too: the blank line after it closes the macro, and without that line
// the opening of the namespace would be drawn into it. An entry is null until its row is bound,
// and calling it does not test for that; its bool conversion does.
DIAG_API_ROWS(DIAG_DECLARE_ENTRY)
#undef DIAG_DECLARE_ENTRY

// GlobalMemoryStatusEx of KERNEL32.DLL; null when it cannot be bound (the report then leaves
// out its memory line).
extern ApiEntry<BOOL(LPMEMORYSTATUSEX)> GlobalMemoryStatusEx;

}  // namespace diag

// Kept by hand, and must change with the list: one more row makes this 213 and the table 214
// elements, the last being the end row. It stands here as a constant so that the array below has a
// complete type for whoever includes the header; the static_assert beside the table's definition
// compares it with the real number of rows and stops the build when they differ. BindApiTable does
// not use it: it walks until a row whose library name is null or empty, so the end row has to stay
// last.
constexpr int kDiagApiRows = 212;
// 212 rows of "vanq.dll" and the end row.
extern const ApiBindRow DiagApiTable[kDiagApiRows + 1];
// GlobalMemoryStatusEx and the end row.
extern const ApiBindRow DiagKernelTable[2];
