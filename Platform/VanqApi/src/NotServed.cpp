// The exports the programs bind by name but do not call: each answers RYN_ERR_NOT_SERVED and
// writes nothing, whatever it is passed. Also the list of every export, in the order the
// diagnosis program binds them (then the six adjustment functions of the calibration program).
#include "VanqApi/Vanq.h"

#include <iterator>

// Defines a stub for each export the library does not serve, and holds the table that names the
// exports and says which of them are served. The macro writes one exported C function per name,
// and ExportNames hands the table out with its length. The stub list and the table are separate
// and nothing in the code ties them together, so a change to one has to be made in the other by
// hand: a name with a stub carries false in the table, a name without one carries true.
#define VANQ_NOT_SERVED(name) \
    extern "C" VANQ_API LONG name(...) { return RYN_ERR_NOT_SERVED; }

// The bare ellipsis lets a stub be called with whatever arguments the real function would take,
// and with no named parameter the body has no way to reach them, so buffers and counts the caller
// passed stay as they were. Because the names have C linkage, one name can have one definition
// only. To start serving a function, take its line out of this list when its real definition is
// added, or the two definitions clash, and turn its flag in kExports to true. The macro's text
// ends with the function's closing brace, so the lines carry no semicolon.
VANQ_NOT_SERVED(RynGetAiChannels)
VANQ_NOT_SERVED(RynSetAiRangeAll)
VANQ_NOT_SERVED(RynGetAiMemoryType)
VANQ_NOT_SERVED(RynSetAiRepeatTimes)
VANQ_NOT_SERVED(RynGetAiRepeatTimes)
VANQ_NOT_SERVED(RynSetAiClockType)
VANQ_NOT_SERVED(RynGetAiClockType)
VANQ_NOT_SERVED(RynGetAiSamplingClock)
VANQ_NOT_SERVED(RynSetAiStartTrigger)
VANQ_NOT_SERVED(RynGetAiStartTrigger)
VANQ_NOT_SERVED(RynSetAiStartLevel)
VANQ_NOT_SERVED(RynSetAiStartLevelEx)
VANQ_NOT_SERVED(RynGetAiStartLevel)
VANQ_NOT_SERVED(RynGetAiStartLevelEx)
VANQ_NOT_SERVED(RynGetAiStopTrigger)
VANQ_NOT_SERVED(RynSetAiStopLevel)
VANQ_NOT_SERVED(RynGetAiStopLevel)
VANQ_NOT_SERVED(RynSetAiStopDelayTimes)
VANQ_NOT_SERVED(RynGetAiStopDelayTimes)
VANQ_NOT_SERVED(RynGetAiEvent)
VANQ_NOT_SERVED(RynGetAiEventSamplingTimes)
VANQ_NOT_SERVED(RynGetAiStopTriggerCount)
VANQ_NOT_SERVED(RynGetAiRepeatCount)
VANQ_NOT_SERVED(RynGetAoChannels)
VANQ_NOT_SERVED(RynSetAoRangeAll)
VANQ_NOT_SERVED(RynGetAoMemoryType)
VANQ_NOT_SERVED(RynGetAoRepeatTimes)
VANQ_NOT_SERVED(RynSetAoClockType)
VANQ_NOT_SERVED(RynGetAoClockType)
VANQ_NOT_SERVED(RynGetAoSamplingClock)
VANQ_NOT_SERVED(RynGetAoSamplingTimes)
VANQ_NOT_SERVED(RynSetAoStartTrigger)
VANQ_NOT_SERVED(RynGetAoStartTrigger)
VANQ_NOT_SERVED(RynSetAoStopTrigger)
VANQ_NOT_SERVED(RynGetAoStopTrigger)
VANQ_NOT_SERVED(RynGetAoEvent)
VANQ_NOT_SERVED(RynGetAoEventSamplingTimes)
VANQ_NOT_SERVED(RynEnableAo)
VANQ_NOT_SERVED(RynDisableAo)
VANQ_NOT_SERVED(RynGetAoSamplingCount)
VANQ_NOT_SERVED(RynGetAoRepeatCount)
VANQ_NOT_SERVED(RynSetControlFilter)
VANQ_NOT_SERVED(RynGetControlFilter)
VANQ_NOT_SERVED(RynSingleAiEx)
VANQ_NOT_SERVED(RynMultiAiEx)
VANQ_NOT_SERVED(RynGetAiChannelSequence)
VANQ_NOT_SERVED(RynGetAiTransferMode)
VANQ_NOT_SERVED(RynSetAiAttachedData)
VANQ_NOT_SERVED(RynGetAiSamplingDataSize)
VANQ_NOT_SERVED(RynSetAiStartInRange)
VANQ_NOT_SERVED(RynGetAiStartInRange)
VANQ_NOT_SERVED(RynSetAiStartOutRange)
VANQ_NOT_SERVED(RynGetAiStartOutRange)
VANQ_NOT_SERVED(RynSetAiStopLevelEx)
VANQ_NOT_SERVED(RynGetAiStopLevelEx)
VANQ_NOT_SERVED(RynSetAiStopInRange)
VANQ_NOT_SERVED(RynGetAiStopInRange)
VANQ_NOT_SERVED(RynSetAiStopOutRange)
VANQ_NOT_SERVED(RynGetAiStopOutRange)
VANQ_NOT_SERVED(RynSetAiCallBackProc)
VANQ_NOT_SERVED(RynGetAiEventTransferTimes)
VANQ_NOT_SERVED(RynGetAiTransferCount)
VANQ_NOT_SERVED(RynGetAiTransferLap)
VANQ_NOT_SERVED(RynGetAiStopTriggerTransferCount)
VANQ_NOT_SERVED(RynGetAiSamplingDataEx)
VANQ_NOT_SERVED(RynSingleAoEx)
VANQ_NOT_SERVED(RynMultiAoEx)
VANQ_NOT_SERVED(RynGetAoTransferMode)
VANQ_NOT_SERVED(RynSetAoAttachedData)
VANQ_NOT_SERVED(RynGetAoSamplingDataSize)
VANQ_NOT_SERVED(RynSetAoSamplingDataEx)
VANQ_NOT_SERVED(RynSetAoCallBackProc)
VANQ_NOT_SERVED(RynGetAoEventTransferTimes)
VANQ_NOT_SERVED(RynGetAoTransferCount)
VANQ_NOT_SERVED(RynGetAoTransferLap)
VANQ_NOT_SERVED(RynSetDiFilter)
VANQ_NOT_SERVED(RynGetDiFilter)
VANQ_NOT_SERVED(RynSetCntComparisonMode)
VANQ_NOT_SERVED(RynGetCntComparisonMode)
VANQ_NOT_SERVED(RynSetCntPresetReg)
VANQ_NOT_SERVED(RynSetCntComparisonReg)
VANQ_NOT_SERVED(RynSetCntInputSignal)
VANQ_NOT_SERVED(RynGetCntInputSignal)
VANQ_NOT_SERVED(RynSetCntEvent)
VANQ_NOT_SERVED(RynGetCntEvent)
VANQ_NOT_SERVED(RynSetCntCallBackProc)
VANQ_NOT_SERVED(RynSetCntFilter)
VANQ_NOT_SERVED(RynGetCntFilter)
VANQ_NOT_SERVED(RynStopCnt)
VANQ_NOT_SERVED(RynResetCntStatus)
VANQ_NOT_SERVED(RynSetTmEvent)
VANQ_NOT_SERVED(RynGetTmEvent)
VANQ_NOT_SERVED(RynSetTmCallBackProc)
VANQ_NOT_SERVED(RynStartTmTimer)
VANQ_NOT_SERVED(RynStopTmTimer)
VANQ_NOT_SERVED(RynStartTmCount)
VANQ_NOT_SERVED(RynStopTmCount)
VANQ_NOT_SERVED(RynLapTmCount)
VANQ_NOT_SERVED(RynResetTmCount)
VANQ_NOT_SERVED(RynTmWait)
VANQ_NOT_SERVED(RynSetEcuSignal)
VANQ_NOT_SERVED(RynGetEcuSignal)
VANQ_NOT_SERVED(RynGetCntmMaxChannels)
VANQ_NOT_SERVED(RynSetCntmZMode)
VANQ_NOT_SERVED(RynSetCntmZLogic)
VANQ_NOT_SERVED(RynSelectCntmChannelSignal)
VANQ_NOT_SERVED(RynSetCntmCountDirection)
VANQ_NOT_SERVED(RynSetCntmOperationMode)
VANQ_NOT_SERVED(RynSetCntmDigitalFilter)
VANQ_NOT_SERVED(RynSetCntmPulseWidth)
VANQ_NOT_SERVED(RynSetCntmOutputHardwareEvent)
VANQ_NOT_SERVED(RynSetCntmInputHardwareEvent)
VANQ_NOT_SERVED(RynSetCntmCountMatchHardwareEvent)
VANQ_NOT_SERVED(RynSetCntmPresetRegister)
VANQ_NOT_SERVED(RynSetCntmTestPulse)
VANQ_NOT_SERVED(RynGetCntmZMode)
VANQ_NOT_SERVED(RynGetCntmZLogic)
VANQ_NOT_SERVED(RynGetCntmChannelSignal)
VANQ_NOT_SERVED(RynGetCntmCountDirection)
VANQ_NOT_SERVED(RynGetCntmOperationMode)
VANQ_NOT_SERVED(RynGetCntmDigitalFilter)
VANQ_NOT_SERVED(RynGetCntmPulseWidth)
VANQ_NOT_SERVED(RynCntmStopCount)
VANQ_NOT_SERVED(RynCntmZeroClearCount)
VANQ_NOT_SERVED(RynCntmNotifyCountUp)
VANQ_NOT_SERVED(RynCntmStopNotifyCountUp)
VANQ_NOT_SERVED(RynCntmCountUpCallbackProc)
VANQ_NOT_SERVED(RynCntmNotifyCounterError)
VANQ_NOT_SERVED(RynCntmStopNotifyCounterError)
VANQ_NOT_SERVED(RynCntmCounterErrorCallbackProc)
VANQ_NOT_SERVED(RynCntmNotifyCarryBorrow)
VANQ_NOT_SERVED(RynCntmStopNotifyCarryBorrow)
VANQ_NOT_SERVED(RynCntmCarryBorrowCallbackProc)
VANQ_NOT_SERVED(RynCntmNotifyTimer)
VANQ_NOT_SERVED(RynCntmStopNotifyTimer)
VANQ_NOT_SERVED(RynCntmTimerCallbackProc)
VANQ_NOT_SERVED(RynCntmInputDIByte)
VANQ_NOT_SERVED(RynCntmOutputDOBit)
VANQ_NOT_SERVED(RynGetDioDirection)

namespace vanq {

namespace {

// The flag is false for the 139 names that have a stub above and true for the other 79, which
// makes the 218 entries. For example, RynSetAiRange has no stub and carries true, while
// RynSetAiRangeAll has one and carries false. The order is part of what the table says: the first
// 212 entries follow the diagnosis program's binding order and the last six are the adjustment
// functions, so a new name belongs at its place in that order, not simply at the end. The stub
// list above leaves out the served names but otherwise runs in the same order, which makes the two
// easy to compare.
constexpr ExportName kExports[] = {
    {"RynInit", true},
    {"RynExit", true},
    {"RynResetDevice", true},
    {"RynResetProcess", true},
    {"RynGetErrorString", true},
    {"RynQueryDeviceName", true},
    {"RynGetDeviceType", true},
    {"RynSingleAi", true},
    {"RynSingleAiSR", true},
    {"RynMultiAi", true},
    {"RynGetAiResolution", true},
    {"RynSetAiInputMethod", true},
    {"RynGetAiInputMethod", true},
    {"RynGetAiMaxChannels", true},
    {"RynSetAiChannels", true},
    {"RynGetAiChannels", false},
    {"RynSetAiRange", true},
    {"RynSetAiRangeAll", false},
    {"RynGetAiRange", true},
    {"RynSetAiMemoryType", true},
    {"RynGetAiMemoryType", false},
    {"RynSetAiRepeatTimes", false},
    {"RynGetAiRepeatTimes", false},
    {"RynSetAiClockType", false},
    {"RynGetAiClockType", false},
    {"RynSetAiSamplingClock", true},
    {"RynGetAiSamplingClock", false},
    {"RynSetAiStartTrigger", false},
    {"RynGetAiStartTrigger", false},
    {"RynSetAiStartLevel", false},
    {"RynSetAiStartLevelEx", false},
    {"RynGetAiStartLevel", false},
    {"RynGetAiStartLevelEx", false},
    {"RynSetAiStopTrigger", true},
    {"RynGetAiStopTrigger", false},
    {"RynSetAiStopTimes", true},
    {"RynGetAiStopTimes", true},
    {"RynSetAiStopLevel", false},
    {"RynGetAiStopLevel", false},
    {"RynSetAiStopDelayTimes", false},
    {"RynGetAiStopDelayTimes", false},
    {"RynSetAiEvent", true},
    {"RynGetAiEvent", false},
    {"RynSetAiEventSamplingTimes", true},
    {"RynGetAiEventSamplingTimes", false},
    {"RynStartAi", true},
    {"RynStopAi", true},
    {"RynGetAiStatus", true},
    {"RynGetAiSamplingCount", true},
    {"RynGetAiStopTriggerCount", false},
    {"RynGetAiRepeatCount", false},
    {"RynGetAiSamplingData", true},
    {"RynResetAiStatus", true},
    {"RynResetAiMemory", true},
    {"RynSetAiMemorySize", true},
    {"RynGetAiImpedance", true},
    {"RynSingleAo", true},
    {"RynMultiAo", true},
    {"RynGetAoResolution", true},
    {"RynSetAoChannels", true},
    {"RynGetAoChannels", false},
    {"RynGetAoMaxChannels", true},
    {"RynSetAoRange", true},
    {"RynSetAoRangeAll", false},
    {"RynGetAoRange", true},
    {"RynSetAoMemoryType", true},
    {"RynGetAoMemoryType", false},
    {"RynSetAoRepeatTimes", true},
    {"RynGetAoRepeatTimes", false},
    {"RynSetAoClockType", false},
    {"RynGetAoClockType", false},
    {"RynSetAoSamplingClock", true},
    {"RynGetAoSamplingClock", false},
    {"RynSetAoSamplingData", true},
    {"RynGetAoSamplingTimes", false},
    {"RynSetAoStartTrigger", false},
    {"RynGetAoStartTrigger", false},
    {"RynSetAoStopTrigger", false},
    {"RynGetAoStopTrigger", false},
    {"RynSetAoEvent", true},
    {"RynGetAoEvent", false},
    {"RynSetAoEventSamplingTimes", true},
    {"RynGetAoEventSamplingTimes", false},
    {"RynStartAo", true},
    {"RynStopAo", true},
    {"RynEnableAo", false},
    {"RynDisableAo", false},
    {"RynGetAoStatus", true},
    {"RynGetAoSamplingCount", false},
    {"RynGetAoRepeatCount", false},
    {"RynResetAoStatus", true},
    {"RynResetAoMemory", true},
    {"RynInputDiBit", true},
    {"RynOutputDoBit", true},
    {"RynInputDiByte", true},
    {"RynOutputDoByte", true},
    {"RynGetDeviceInfo", true},
    {"RynSetControlFilter", false},
    {"RynGetControlFilter", false},
    {"RynSingleAiEx", false},
    {"RynMultiAiEx", false},
    {"RynSetAiChannelSequence", true},
    {"RynGetAiChannelSequence", false},
    {"RynSetAiTransferMode", true},
    {"RynGetAiTransferMode", false},
    {"RynSetAiTransferData", true},
    {"RynSetAiAttachedData", false},
    {"RynGetAiSamplingDataSize", false},
    {"RynSetAiStartInRange", false},
    {"RynGetAiStartInRange", false},
    {"RynSetAiStartOutRange", false},
    {"RynGetAiStartOutRange", false},
    {"RynSetAiStopLevelEx", false},
    {"RynGetAiStopLevelEx", false},
    {"RynSetAiStopInRange", false},
    {"RynGetAiStopInRange", false},
    {"RynSetAiStopOutRange", false},
    {"RynGetAiStopOutRange", false},
    {"RynSetAiCallBackProc", false},
    {"RynSetAiEventTransferTimes", true},
    {"RynGetAiEventTransferTimes", false},
    {"RynGetAiTransferCount", false},
    {"RynGetAiTransferLap", false},
    {"RynGetAiStopTriggerTransferCount", false},
    {"RynGetAiSamplingDataEx", false},
    {"RynSingleAoEx", false},
    {"RynMultiAoEx", false},
    {"RynSetAoTransferMode", true},
    {"RynGetAoTransferMode", false},
    {"RynSetAoTransferData", true},
    {"RynSetAoAttachedData", false},
    {"RynGetAoSamplingDataSize", false},
    {"RynSetAoSamplingDataEx", false},
    {"RynSetAoCallBackProc", false},
    {"RynSetAoEventTransferTimes", true},
    {"RynGetAoEventTransferTimes", false},
    {"RynGetAoTransferCount", false},
    {"RynGetAoTransferLap", false},
    {"RynSetDiFilter", false},
    {"RynGetDiFilter", false},
    {"RynSetCntComparisonMode", false},
    {"RynGetCntComparisonMode", false},
    {"RynSetCntPresetReg", false},
    {"RynSetCntComparisonReg", false},
    {"RynSetCntInputSignal", false},
    {"RynGetCntInputSignal", false},
    {"RynSetCntEvent", false},
    {"RynGetCntEvent", false},
    {"RynSetCntCallBackProc", false},
    {"RynSetCntFilter", false},
    {"RynGetCntFilter", false},
    {"RynStartCnt", true},
    {"RynStopCnt", false},
    {"RynPresetCnt", true},
    {"RynGetCntStatus", true},
    {"RynGetCntCount", true},
    {"RynResetCntStatus", false},
    {"RynSetTmEvent", false},
    {"RynGetTmEvent", false},
    {"RynSetTmCallBackProc", false},
    {"RynStartTmTimer", false},
    {"RynStopTmTimer", false},
    {"RynStartTmCount", false},
    {"RynStopTmCount", false},
    {"RynLapTmCount", false},
    {"RynResetTmCount", false},
    {"RynTmWait", false},
    {"RynSetEcuSignal", false},
    {"RynGetEcuSignal", false},
    {"RynGetDeviceRevision", true},
    {"RynGetCntmMaxChannels", false},
    {"RynSetCntmZMode", false},
    {"RynSetCntmZLogic", false},
    {"RynSelectCntmChannelSignal", false},
    {"RynSetCntmCountDirection", false},
    {"RynSetCntmOperationMode", false},
    {"RynSetCntmDigitalFilter", false},
    {"RynSetCntmPulseWidth", false},
    {"RynSetCntmOutputHardwareEvent", false},
    {"RynSetCntmInputHardwareEvent", false},
    {"RynSetCntmCountMatchHardwareEvent", false},
    {"RynSetCntmPresetRegister", false},
    {"RynSetCntmTestPulse", false},
    {"RynGetCntmZMode", false},
    {"RynGetCntmZLogic", false},
    {"RynGetCntmChannelSignal", false},
    {"RynGetCntmCountDirection", false},
    {"RynGetCntmOperationMode", false},
    {"RynGetCntmDigitalFilter", false},
    {"RynGetCntmPulseWidth", false},
    {"RynCntmStartCount", true},
    {"RynCntmStopCount", false},
    {"RynCntmPreset", true},
    {"RynCntmZeroClearCount", false},
    {"RynCntmReadCount", true},
    {"RynCntmReadStatusEx", true},
    {"RynCntmNotifyCountUp", false},
    {"RynCntmStopNotifyCountUp", false},
    {"RynCntmCountUpCallbackProc", false},
    {"RynCntmNotifyCounterError", false},
    {"RynCntmStopNotifyCounterError", false},
    {"RynCntmCounterErrorCallbackProc", false},
    {"RynCntmNotifyCarryBorrow", false},
    {"RynCntmStopNotifyCarryBorrow", false},
    {"RynCntmCarryBorrowCallbackProc", false},
    {"RynCntmNotifyTimer", false},
    {"RynCntmStopNotifyTimer", false},
    {"RynCntmTimerCallbackProc", false},
    {"RynCntmInputDIByte", false},
    {"RynCntmOutputDOBit", false},
    {"RynSetDioDirection", true},
    {"RynGetDioDirection", false},
    {"RynGetAiAdjustment", true},
    {"RynSetAiAdjustment", true},
    {"RynGetAiDefaultAdjustment", true},
    {"RynGetAoAdjustment", true},
    {"RynSetAoAdjustment", true},
    {"RynGetAoDefaultAdjustment", true},
};
// Stops the build when an entry is lost or added without this number being changed as well: 212
// names of the diagnosis program plus 6 adjustment functions make 218. It looks at the count
// alone. Swapped entries, a name entered twice in place of another, or a flag that disagrees with
// the stub list still compile, so those need checking by eye after an edit. Serving a function
// that has been a stub changes its flag but leaves this number as it is.
static_assert(std::size(kExports) == 218);

}  // namespace

// Gives callers outside this file their way to the table, which has internal linkage and cannot be
// named elsewhere. The length comes back through `count`, which is written without a test and so
// must point to a valid size_t. The table has no end marker, so a caller has to stop at that
// length: valid indexes run from 0 to 217. The length is taken from the array itself, so it
// follows the table when entries are added.
const ExportName* ExportNames(size_t* count)
{
    *count = std::size(kExports);
    // The array has static storage, so the pointer stays good for as long as the library is loaded
    // and the caller must not free it. The entries are constants, so several threads can read them
    // without a lock.
    return kExports;
}

}  // namespace vanq
