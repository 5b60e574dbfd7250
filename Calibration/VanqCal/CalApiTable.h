// The calibration launcher's binding table: the functions of the API library the launcher
// checks for before it starts (165 rows, version 1.00 or 1.10, in the diagnosis program's
// order), of which it calls only RynQueryDeviceName. A library that lacks any of them is not
// complete enough for the calibration program, and the binder says which function is missing.
//
// The entry-point variables live in namespace cal, so that they never clash with the library's
// own names in a process that also links it.
#pragma once

#include "ApiBind.h"

// X(function, minimum version).
#define CAL_API_ROWS(X) \
    X(RynInit, "1.00") \
    X(RynExit, "1.00") \
    X(RynResetDevice, "1.00") \
    X(RynGetErrorString, "1.00") \
    X(RynQueryDeviceName, "1.00") \
    X(RynGetDeviceType, "1.00") \
    X(RynSetControlFilter, "1.10") \
    X(RynGetControlFilter, "1.10") \
    X(RynSingleAi, "1.00") \
    X(RynMultiAi, "1.00") \
    X(RynGetAiResolution, "1.00") \
    X(RynSetAiInputMethod, "1.00") \
    X(RynGetAiInputMethod, "1.00") \
    X(RynGetAiMaxChannels, "1.00") \
    X(RynSetAiChannels, "1.00") \
    X(RynGetAiChannels, "1.00") \
    X(RynSetAiRange, "1.00") \
    X(RynSetAiRangeAll, "1.00") \
    X(RynGetAiRange, "1.00") \
    X(RynSetAiMemoryType, "1.00") \
    X(RynGetAiMemoryType, "1.00") \
    X(RynSetAiRepeatTimes, "1.00") \
    X(RynGetAiRepeatTimes, "1.00") \
    X(RynSetAiClockType, "1.00") \
    X(RynGetAiClockType, "1.00") \
    X(RynSetAiSamplingClock, "1.00") \
    X(RynGetAiSamplingClock, "1.00") \
    X(RynSetAiStartTrigger, "1.00") \
    X(RynGetAiStartTrigger, "1.00") \
    X(RynSetAiStartLevel, "1.00") \
    X(RynSetAiStartLevelEx, "1.00") \
    X(RynGetAiStartLevel, "1.00") \
    X(RynGetAiStartLevelEx, "1.00") \
    X(RynSetAiStopTrigger, "1.00") \
    X(RynGetAiStopTrigger, "1.00") \
    X(RynSetAiStopTimes, "1.00") \
    X(RynGetAiStopTimes, "1.00") \
    X(RynSetAiStopLevel, "1.00") \
    X(RynGetAiStopLevel, "1.00") \
    X(RynSetAiStopDelayTimes, "1.00") \
    X(RynGetAiStopDelayTimes, "1.00") \
    X(RynSetAiEvent, "1.00") \
    X(RynGetAiEvent, "1.00") \
    X(RynSetAiEventSamplingTimes, "1.00") \
    X(RynGetAiEventSamplingTimes, "1.00") \
    X(RynStartAi, "1.00") \
    X(RynStopAi, "1.00") \
    X(RynGetAiStatus, "1.00") \
    X(RynGetAiSamplingCount, "1.00") \
    X(RynGetAiStopTriggerCount, "1.00") \
    X(RynGetAiRepeatCount, "1.00") \
    X(RynGetAiSamplingData, "1.00") \
    X(RynResetAiStatus, "1.00") \
    X(RynResetAiMemory, "1.00") \
    X(RynSingleAiEx, "1.10") \
    X(RynMultiAiEx, "1.10") \
    X(RynSetAiChannelSequence, "1.10") \
    X(RynGetAiChannelSequence, "1.10") \
    X(RynSetAiTransferMode, "1.10") \
    X(RynGetAiTransferMode, "1.10") \
    X(RynSetAiTransferData, "1.10") \
    X(RynSetAiAttachedData, "1.10") \
    X(RynGetAiSamplingDataSize, "1.10") \
    X(RynSetAiStartInRange, "1.10") \
    X(RynGetAiStartInRange, "1.10") \
    X(RynSetAiStartOutRange, "1.10") \
    X(RynGetAiStartOutRange, "1.10") \
    X(RynSetAiStopLevelEx, "1.10") \
    X(RynGetAiStopLevelEx, "1.10") \
    X(RynSetAiStopInRange, "1.10") \
    X(RynGetAiStopInRange, "1.10") \
    X(RynSetAiStopOutRange, "1.10") \
    X(RynGetAiStopOutRange, "1.10") \
    X(RynSetAiCallBackProc, "1.10") \
    X(RynSetAiEventTransferTimes, "1.10") \
    X(RynGetAiEventTransferTimes, "1.10") \
    X(RynGetAiTransferCount, "1.10") \
    X(RynGetAiTransferLap, "1.10") \
    X(RynGetAiStopTriggerTransferCount, "1.10") \
    X(RynGetAiSamplingDataEx, "1.10") \
    X(RynSingleAo, "1.00") \
    X(RynMultiAo, "1.00") \
    X(RynGetAoResolution, "1.00") \
    X(RynSetAoChannels, "1.00") \
    X(RynGetAoChannels, "1.00") \
    X(RynGetAoMaxChannels, "1.00") \
    X(RynSetAoRange, "1.00") \
    X(RynSetAoRangeAll, "1.00") \
    X(RynGetAoRange, "1.00") \
    X(RynSetAoMemoryType, "1.00") \
    X(RynGetAoMemoryType, "1.00") \
    X(RynSetAoRepeatTimes, "1.00") \
    X(RynGetAoRepeatTimes, "1.00") \
    X(RynSetAoClockType, "1.00") \
    X(RynGetAoClockType, "1.00") \
    X(RynSetAoSamplingClock, "1.00") \
    X(RynGetAoSamplingClock, "1.00") \
    X(RynSetAoSamplingData, "1.00") \
    X(RynGetAoSamplingTimes, "1.00") \
    X(RynSetAoStartTrigger, "1.00") \
    X(RynGetAoStartTrigger, "1.00") \
    X(RynSetAoStopTrigger, "1.00") \
    X(RynGetAoStopTrigger, "1.00") \
    X(RynSetAoEvent, "1.00") \
    X(RynGetAoEvent, "1.00") \
    X(RynSetAoEventSamplingTimes, "1.00") \
    X(RynGetAoEventSamplingTimes, "1.00") \
    X(RynStartAo, "1.00") \
    X(RynStopAo, "1.00") \
    X(RynEnableAo, "1.00") \
    X(RynDisableAo, "1.00") \
    X(RynGetAoStatus, "1.00") \
    X(RynGetAoSamplingCount, "1.00") \
    X(RynGetAoRepeatCount, "1.00") \
    X(RynResetAoStatus, "1.00") \
    X(RynResetAoMemory, "1.00") \
    X(RynSingleAoEx, "1.10") \
    X(RynMultiAoEx, "1.10") \
    X(RynSetAoTransferMode, "1.10") \
    X(RynGetAoTransferMode, "1.10") \
    X(RynSetAoTransferData, "1.10") \
    X(RynSetAoAttachedData, "1.10") \
    X(RynGetAoSamplingDataSize, "1.10") \
    X(RynSetAoSamplingDataEx, "1.10") \
    X(RynSetAoCallBackProc, "1.10") \
    X(RynSetAoEventTransferTimes, "1.10") \
    X(RynGetAoEventTransferTimes, "1.10") \
    X(RynGetAoTransferCount, "1.10") \
    X(RynGetAoTransferLap, "1.10") \
    X(RynInputDiBit, "1.00") \
    X(RynOutputDoBit, "1.00") \
    X(RynInputDiByte, "1.00") \
    X(RynOutputDoByte, "1.00") \
    X(RynSetDiFilter, "1.10") \
    X(RynGetDiFilter, "1.10") \
    X(RynSetCntComparisonMode, "1.10") \
    X(RynGetCntComparisonMode, "1.10") \
    X(RynSetCntPresetReg, "1.10") \
    X(RynSetCntComparisonReg, "1.10") \
    X(RynSetCntInputSignal, "1.10") \
    X(RynGetCntInputSignal, "1.10") \
    X(RynSetCntEvent, "1.10") \
    X(RynGetCntEvent, "1.10") \
    X(RynSetCntCallBackProc, "1.10") \
    X(RynSetCntFilter, "1.10") \
    X(RynGetCntFilter, "1.10") \
    X(RynStartCnt, "1.10") \
    X(RynStopCnt, "1.10") \
    X(RynPresetCnt, "1.10") \
    X(RynGetCntStatus, "1.10") \
    X(RynGetCntCount, "1.10") \
    X(RynResetCntStatus, "1.10") \
    X(RynSetTmEvent, "1.10") \
    X(RynGetTmEvent, "1.10") \
    X(RynSetTmCallBackProc, "1.10") \
    X(RynStartTmTimer, "1.10") \
    X(RynStopTmTimer, "1.10") \
    X(RynStartTmCount, "1.10") \
    X(RynStopTmCount, "1.10") \
    X(RynLapTmCount, "1.10") \
    X(RynResetTmCount, "1.10") \
    X(RynTmWait, "1.10") \
    X(RynSetEcuSignal, "1.10") \
    X(RynGetEcuSignal, "1.10") \
    X(RynGetDeviceInfo, "1.00") \

namespace cal {

// Turns one list of functions into matching variables, table rows and a row count, so that a
// function is added or removed in CAL_API_ROWS alone, together with the number below. The list
// takes a macro X and applies it to each row; whoever expands it defines X first and undefines it
// afterwards. Here X yields a declaration, and the source file expands the list again for the
// definitions, the rows and the count. The last row also ends in a backslash, so the empty line
// after the list closes the macro; without that line, the opening of the namespace would be
// swallowed by it.
#define CAL_DECLARE_ENTRY(name, version) extern FARPROC name;
// The first row becomes extern FARPROC RynInit; and the version is dropped, as only the table
// needs it. The macro supplies the semicolon, so none follows the expansion. The variables are
// defined as null, which is a constant initialisation and therefore in place before any dynamic
// initialiser runs; a pointer must be filled before it is called. FARPROC carries no real
// parameter list, so a caller has to cast the pointer to the function's true signature and calling
// convention first. A function listed twice would still pass here, since repeated extern
// declarations are legal, but its second definition in the source file would not compile.
CAL_API_ROWS(CAL_DECLARE_ENTRY)
#undef CAL_DECLARE_ENTRY

}  // namespace cal

// This number is written by hand and must change with the list: with one more row and 165 left
// here, the source file's static_assert compares 166 with 165 and the build stops. It counts
// functions only, so indexes 0 to 164 are functions and index 165 is the end row, with empty
// strings and a null pointer. A loop may stop at this count or at the end row, but must not use
// the end row's pointer. The extern on the table matters, because a const object at namespace
// scope is otherwise private to its source file; the definition gets external linkage by including
// this header.
constexpr int kCalApiRows = 165;
// 165 rows of "VANQ.DLL" and the end row.
extern const ApiBindRow CalApiTable[kCalApiRows + 1];
