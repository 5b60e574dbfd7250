// One row per device-control code of vanq.sys, sorted by code. A handler plugs in by naming it
// in its code's row (the comment names the handler that serves the code); until then the code
// completes with success and no data, as a code without a handler does.
#include "IoctlTable.h"

#include "AiRequests.h"
#include "AoRequests.h"
#include "DeviceRequests.h"
#include "CounterModule.h"
#include "CounterRequests.h"
#include "DioRequests.h"
#include "IoctlCodes.h"
#include "TimerRequests.h"

#include <algorithm>
#include <iterator>

namespace {

using namespace ioctl_row;

// Maps each device-control code to the row that names its handler, as a constant array built at
// compile time. IoctlAllRows hands the array out as a range and IoctlFind searches such a range by
// halving it, so position matters: a row stands where the numeric value of its code falls, not
// beside its family. That is why the wait and fetch rows of the four families sit together after
// the analog output rows, and the two bus-master transfers close the table. The two BmCancel rows
// share one handler and differ in their code and in the number 1 or 2. A new code needs its row
// here and a matching IOCTL_CODE_COUNT, or the build stops at the assertions below.
constexpr IoctlRow kRows[] = {
    Dev(IOCTL_DEV_OPEN, IoctlDevOpen),
    Dev(IOCTL_DEV_CLOSE, IoctlDevClose),
    Dev(IOCTL_DEV_CHECK_IDLE, IoctlDevCheckIdle),
    Dev(IOCTL_DEV_RESET_DEVICE, IoctlDevResetDevice),
    Dev(IOCTL_DEV_PORT_IO, IoctlDevPortIo),
    Dev(IOCTL_DEV_CONTROL_FILTER, IoctlDevControlFilter),
    Dev(IOCTL_ECU_SIGNAL, IoctlEcuSignal),
    Dev(IOCTL_DEV_GET_PORT_BASES, IoctlDevGetPortBases),
    Dev(IOCTL_DEV_GET_REVISION, IoctlDevGetRevision),
    Dev(IOCTL_DEV_GET_PCI_CONFIG_BYTE, IoctlDevGetPciConfigByte),
    Ai(IOCTL_AI_INPUT_METHOD, IoctlAiInputMethod),
    Ai(IOCTL_AI_CHANNELS, IoctlAiChannels),
    Ai(IOCTL_AI_RANGE, IoctlAiRange),
    Ai(IOCTL_AI_SET_RANGE_ALL, IoctlAiSetRangeAll),
    Ai(IOCTL_AI_MEMORY_TYPE, IoctlAiMemoryType),
    Ai(IOCTL_AI_REPEAT_TIMES, IoctlAiRepeatTimes),
    Ai(IOCTL_AI_CLOCK_TYPE, IoctlAiClockType),
    Ai(IOCTL_AI_SAMPLING_CLOCK, IoctlAiSamplingClock),
    Ai(IOCTL_AI_START_TRIGGER, IoctlAiStartTrigger),
    Ai(IOCTL_AI_START_LEVEL, IoctlAiStartLevel),
    Ai(IOCTL_AI_STOP_TRIGGER, IoctlAiStopTrigger),
    Ai(IOCTL_AI_STOP_TIMES, IoctlAiStopTimes),
    Ai(IOCTL_AI_STOP_LEVEL, IoctlAiStopLevel),
    Ai(IOCTL_AI_STOP_DELAY_TIMES, IoctlAiStopDelayTimes),
    Ai(IOCTL_AI_EVENT, IoctlAiEvent),
    Ai(IOCTL_AI_EVENT_SAMPLING_TIMES, IoctlAiEventSamplingTimes),
    Ai(IOCTL_AI_START, IoctlAiStart),
    Ai(IOCTL_AI_SINGLE, IoctlAiSingle),
    Ai(IOCTL_AI_MULTI, IoctlAiMulti),
    Ai(IOCTL_AI_STOP, IoctlAiStop),
    Ai(IOCTL_AI_GET_STATUS, IoctlAiGetStatus),
    Ai(IOCTL_AI_GET_SAMPLING_COUNT, IoctlAiGetSamplingCount),
    Ai(IOCTL_AI_GET_REPEAT_COUNT, IoctlAiGetRepeatCount),
    Ai(IOCTL_AI_GET_STOP_TRIGGER_COUNT, IoctlAiGetStopTriggerCount),
    Ai(IOCTL_AI_GET_SAMPLING_DATA, IoctlAiGetSamplingData),
    Ai(IOCTL_AI_RESET_STATUS, IoctlAiResetStatus),
    Ai(IOCTL_AI_RESET_MEMORY, IoctlAiResetMemory),
    Ai(IOCTL_AI_QUERY_CHANNELS, IoctlAiQueryChannels),
    Ai(IOCTL_AI_GET_RESOLUTION, IoctlAiGetResolution),
    Ai(IOCTL_AI_MEMORY_SIZE, IoctlAiMemorySize),
    Ai(IOCTL_AI_EX_CONVERSION, IoctlAiExConversion),
    Ai(IOCTL_AI_CHANNEL_SEQUENCE, IoctlAiChannelSequence),
    Ai(IOCTL_AI_SET_CALLBACK_PROC, IoctlAiSetCallbackProc),
    Ai(IOCTL_AI_TRANSFER_MODE, IoctlAiTransferMode),
    Ai(IOCTL_AI_SET_TRANSFER_DATA, IoctlAiSetTransferData),
    Ai(IOCTL_AI_ATTACHED_DATA, IoctlAiAttachedData),
    Ai(IOCTL_AI_GET_SAMPLING_DATA_SIZE, IoctlAiGetSamplingDataSize),
    Ai(IOCTL_AI_START_IN_RANGE, IoctlAiStartInRange),
    Ai(IOCTL_AI_START_OUT_RANGE, IoctlAiStartOutRange),
    Ai(IOCTL_AI_STOP_IN_RANGE, IoctlAiStopInRange),
    Ai(IOCTL_AI_STOP_OUT_RANGE, IoctlAiStopOutRange),
    Ai(IOCTL_AI_EVENT_TRANSFER_TIMES, IoctlAiEventTransferTimes),
    Ai(IOCTL_AI_GET_TRANSFER_COUNT, IoctlAiGetTransferCount),
    Ai(IOCTL_AI_GET_TRANSFER_LAP, IoctlAiGetTransferLap),
    Ai(IOCTL_AI_GET_STOP_TRIGGER_TRANSFER_COUNT, IoctlAiGetStopTriggerTransferCount),
    Ai(IOCTL_AI_ADJUSTMENT, IoctlAiAdjustment),
    Ai(IOCTL_AI_DEFAULT_ADJUSTMENT, IoctlAiDefaultAdjustment),
    BmCancel(IOCTL_AI_BM_CANCEL, 1, BmCancelTransfer),
    Ai(IOCTL_AI_FUNC_200, IoctlAiFunc200),
    Ai(IOCTL_AI_FUNC_202, IoctlAiFunc202),
    Ai(IOCTL_AI_FUNC_203, IoctlAiFunc203),
    Ai(IOCTL_AI_FUNC_205, IoctlAiFunc205),
    Ai(IOCTL_AI_FUNC_208, IoctlAiFunc208),
    Ao(IOCTL_AO_CHANNELS, IoctlAoChannels),
    Ao(IOCTL_AO_RANGE, IoctlAoRange),
    Ao(IOCTL_AO_SET_RANGE_ALL, IoctlAoSetRangeAll),
    Ao(IOCTL_AO_MEMORY_TYPE, IoctlAoMemoryType),
    Ao(IOCTL_AO_REPEAT_TIMES, IoctlAoRepeatTimes),
    Ao(IOCTL_AO_CLOCK_TYPE, IoctlAoClockType),
    Ao(IOCTL_AO_SAMPLING_CLOCK, IoctlAoSamplingClock),
    Ao(IOCTL_AO_START_TRIGGER, IoctlAoStartTrigger),
    Ao(IOCTL_AO_STOP_TRIGGER, IoctlAoStopTrigger),
    Ao(IOCTL_AO_SAMPLING_DATA, IoctlAoSamplingData),
    Ao(IOCTL_AO_EVENT, IoctlAoEvent),
    Ao(IOCTL_AO_EVENT_SAMPLING_TIMES, IoctlAoEventSamplingTimes),
    Ao(IOCTL_AO_START, IoctlAoStart),
    Ao(IOCTL_AO_SINGLE, IoctlAoSingle),
    Ao(IOCTL_AO_MULTI, IoctlAoMulti),
    Ao(IOCTL_AO_STOP, IoctlAoStop),
    Ao(IOCTL_AO_ENABLE, IoctlAoEnable),
    Ao(IOCTL_AO_GET_STATUS, IoctlAoGetStatus),
    Ao(IOCTL_AO_GET_SAMPLING_COUNT, IoctlAoGetSamplingCount),
    Ao(IOCTL_AO_GET_REPEAT_COUNT, IoctlAoGetRepeatCount),
    Ao(IOCTL_AO_RESET_STATUS, IoctlAoResetStatus),
    Ao(IOCTL_AO_RESET_MEMORY, IoctlAoResetMemory),
    Ao(IOCTL_AO_QUERY_CHANNELS, IoctlAoQueryChannels),
    Ao(IOCTL_AO_GET_RESOLUTION, IoctlAoGetResolution),
    Ao(IOCTL_AO_MEMORY_SIZE, IoctlAoMemorySize),
    Ao(IOCTL_AO_EX_CONVERSION, IoctlAoExConversion),
    Ao(IOCTL_AO_SET_CALLBACK_PROC, IoctlAoSetCallbackProc),
    Ao(IOCTL_AO_TRANSFER_MODE, IoctlAoTransferMode),
    Ao(IOCTL_AO_SET_TRANSFER_DATA, IoctlAoSetTransferData),
    Ao(IOCTL_AO_ATTACHED_DATA, IoctlAoAttachedData),
    Ao(IOCTL_AO_GET_SAMPLING_DATA_SIZE, IoctlAoGetSamplingDataSize),
    Ao(IOCTL_AO_EVENT_TRANSFER_TIMES, IoctlAoEventTransferTimes),
    Ao(IOCTL_AO_GET_TRANSFER_COUNT, IoctlAoGetTransferCount),
    Ao(IOCTL_AO_GET_TRANSFER_LAP, IoctlAoGetTransferLap),
    Ao(IOCTL_AO_ADJUSTMENT, IoctlAoAdjustment),
    Ao(IOCTL_AO_DEFAULT_ADJUSTMENT, IoctlAoDefaultAdjustment),
    BmCancel(IOCTL_AO_BM_CANCEL, 2, BmCancelTransfer),
    Ao(IOCTL_AO_FUNC_357, IoctlAoFunc357),
    Ao(IOCTL_AO_FUNC_358, IoctlAoFunc358),
    Ao(IOCTL_AO_QUERY_MEMORY_TYPE, IoctlAoQueryMemoryType),
    Process(IOCTL_DEV_CHECK_OWNER, IoctlDevCheckOwner),
    AiWait(IOCTL_AI_WAIT_EVENT, IoctlAiWaitEvent),
    Ai(IOCTL_AI_FETCH_EVENT, IoctlAiFetchEvent),
    AoWait(IOCTL_AO_WAIT_EVENT, IoctlAoWaitEvent),
    Ao(IOCTL_AO_FETCH_EVENT, IoctlAoFetchEvent),
    CntWait(IOCTL_CNT_WAIT_EVENT, IoctlCntWaitEvent),
    Cnt(IOCTL_CNT_FETCH_EVENT, IoctlCntFetchEvent),
    TmWait(IOCTL_TM_WAIT_EVENT, IoctlTmWaitEvent),
    Tm(IOCTL_TM_FETCH_EVENT, IoctlTmFetchEvent),
    Process(IOCTL_DEV_RESET_PROCESS, IoctlDevResetProcess),
    Dio(IOCTL_DIO_BIT, IoctlDioBit),
    Dio(IOCTL_DIO_BYTE, IoctlDioByte),
    Dio(IOCTL_DIO_DI_FILTER, IoctlDioDiFilter),
    Cnt(IOCTL_CNT_COMPARISON_MODE, IoctlCntComparisonMode),
    Cnt(IOCTL_CNT_SET_PRESET_REG, IoctlCntSetPresetReg),
    Cnt(IOCTL_CNT_SET_COMPARISON_REG, IoctlCntSetComparisonReg),
    Cnt(IOCTL_CNT_INPUT_SIGNAL, IoctlCntInputSignal),
    Cnt(IOCTL_CNT_EVENT, IoctlCntEvent),
    Cnt(IOCTL_CNT_SET_CALLBACK_PROC, IoctlCntSetCallbackProc),
    Cnt(IOCTL_CNT_FILTER, IoctlCntFilter),
    Cnt(IOCTL_CNT_START, IoctlCntStart),
    Cnt(IOCTL_CNT_STOP, IoctlCntStop),
    Cnt(IOCTL_CNT_PRESET, IoctlCntPreset),
    Cnt(IOCTL_CNT_GET_STATUS, IoctlCntGetStatus),
    Cnt(IOCTL_CNT_GET_COUNT, IoctlCntGetCount),
    Cnt(IOCTL_CNT_RESET_STATUS, IoctlCntResetStatus),
    Cnt(IOCTL_CNT_QUERY_CHANNELS, IoctlCntQueryChannels),
    Tm(IOCTL_TM_EVENT, IoctlTmEvent),
    Tm(IOCTL_TM_SET_CALLBACK_PROC, IoctlTmSetCallbackProc),
    Tm(IOCTL_TM_START_TIMER, IoctlTmStartTimer),
    Tm(IOCTL_TM_STOP_TIMER, IoctlTmStopTimer),
    Tm(IOCTL_TM_START_COUNT, IoctlTmStartCount),
    Tm(IOCTL_TM_STOP_COUNT, IoctlTmStopCount),
    Tm(IOCTL_TM_LAP_COUNT, IoctlTmLapCount),
    Tm(IOCTL_TM_RESET_COUNT, IoctlTmResetCount),
    Tm(IOCTL_TM_WAIT, IoctlTmWait),
    Tm(IOCTL_TM_FUNC_710, IoctlTmFunc710),
    ModelInfo(IOCTL_DEV_GET_MODEL_INFO, IoctlDevGetModelInfo),
    IdRegister(IOCTL_DEV_GET_ID_REGISTER, IoctlDevGetIdRegister),
    Cntm(IOCTL_CNTM_FUNC_3, Same(24), IoctlCntmGetChannelConfig),
    Cntm(IOCTL_CNTM_FUNC_4, Same(24), IoctlCntmSetChannelConfig),
    Cntm(IOCTL_CNTM_FUNC_5, Same(8), IoctlCntmSetChannelFlag),
    Cntm(IOCTL_CNTM_FUNC_6, Same(8), IoctlCntmSetSignalType),
    Cntm(IOCTL_CNTM_FUNC_7, Same(8), IoctlCntmGetSignalType),
    Cntm(IOCTL_CNTM_FUNC_8, Same(8), IoctlCntmSetDigitalFilter),
    Cntm(IOCTL_CNTM_FUNC_9, Same(24), IoctlCntmStartCount),
    Cntm(IOCTL_CNTM_FUNC_10, Same(24), IoctlCntmStopCount),
    Cntm(IOCTL_CNTM_FUNC_11, Same(56), IoctlCntmPreset),
    Cntm(IOCTL_CNTM_FUNC_12, Same(56), IoctlCntmReadCount),
    Cntm(IOCTL_CNTM_FUNC_13, Same(8), IoctlCntmReadStatus),
    Cntm(IOCTL_CNTM_FUNC_14, Same(20), IoctlCntmNotifyCountUp),
    Cntm(IOCTL_CNTM_FUNC_15, Same(16), IoctlCntmNotifyTimer),
    CntmInputDiByte(IOCTL_CNTM_INPUT_DI_BYTE, 8, IoctlCntmInputDiByte),
    Cntm(IOCTL_CNTM_GET_DEVICE_INFO, {{136, 120}}, IoctlCntmQueryInfo),
    Cntm(IOCTL_CNTM_FUNC_18, Same(8), IoctlCntmSetChannelSwitch),
    Cntm(IOCTL_CNTM_FUNC_20, Same(16), IoctlCntmSetOutputEvent),
    Cntm(IOCTL_CNTM_FUNC_21, Same(16), IoctlCntmSetInputEvent),
    Cntm(IOCTL_CNTM_FUNC_22, Same(12), IoctlCntmSetMatchEvent),
    Cntm(IOCTL_CNTM_FUNC_23, Same(12), IoctlCntmSetPresetRegister),
    Cntm(IOCTL_CNTM_FUNC_24, Same(24), IoctlCntmZeroClearCount),
    CntmReadStatusEx(IOCTL_CNTM_FUNC_25, 12, IoctlCntmReadStatusEx),
    Cntm(IOCTL_CNTM_FUNC_26, Same(8), IoctlCntmOutputDoBit),
    Cntm(IOCTL_CNTM_FUNC_27, Same(12), IoctlCntmNotifyCounterError),
    Cntm(IOCTL_CNTM_FUNC_28, Same(12), IoctlCntmNotifyCarryBorrow),
    Cntm(IOCTL_CNTM_FUNC_29, Same(8), IoctlCntmSetTestPulse),
    Cntm(IOCTL_CNTM_FUNC_30, Same(104), IoctlCntmGetDeviceName),
    CntmWait(IOCTL_CNTM_WAIT_NOTIFY, 8, IoctlCntmWaitEvents),
    Cntm(IOCTL_CNTM_FETCH_NOTIFY, Same(163864), IoctlCntmGetEvents),
    BmTransfer(IOCTL_AI_BM_TRANSFER, IoctlAiBmTransfer),
    BmTransfer(IOCTL_AO_BM_TRANSFER, IoctlAoBmTransfer),
};

// Compares each row with the one before it. Strict growth between neighbours carries over the
// whole table, so one pass proves both the order and that no code occurs twice. Being constexpr,
// it can be evaluated by the assertion below during the build, and dispatching a request pays
// nothing for it.
constexpr bool SortedAndUnique()
{
    // Starts at 1 because every step looks back at row i - 1. A table of a single row would skip
    // the loop and count as sorted.
    for (size_t i = 1; i < std::size(kRows); ++i)
        if (kRows[i - 1].code >= kRows[i].code) return false;
    // Reached only when every neighbouring pair was strictly ascending. Codes 4, 8, 12 get here;
    // 4, 8, 8 fail at i = 2, since the test is >= and so refuses equal codes as well as descending
    // ones.
    return true;
}
// Catches a forgotten row, which the order check cannot see: taking a row out of a sorted table
// leaves it sorted. When a code is added or dropped, the count and the table have to change
// together.
static_assert(std::size(kRows) == IOCTL_CODE_COUNT, "one row per device-control code");
// IoctlFind depends on this. With a row out of place, the halving search could turn away from the
// half that holds it and report an existing code as unknown. Of two rows with the same code it
// would stop at the first, and the handler of the second would never be found.
static_assert(SortedAndUnique(), "rows sorted by code, each code once");

}  // namespace

// The way to kRows from other source files, since the array itself is local to this one. The
// result holds two pointers into the array and copies no row; the array has static storage, so the
// range stays usable for as long as the driver is loaded.
IoctlRows IoctlAllRows()
{
    // A half-open range: end points one past the last row and must not be dereferenced.
    return {std::begin(kRows), std::end(kRows)};
}

// Looks up the row of a code in the given range, or returns nullptr when no row has exactly that
// code; an empty range gives nullptr too. The rows must ascend by code. That is not checked here,
// and the assertions above vouch for kRows only, so a caller passing another table has to keep the
// order itself. The returned pointer refers into the caller's table and lasts only as long as that
// does.
const IoctlRow* IoctlFind(IoctlRows Rows, ULONG Code)
{
    // Finds the first row whose code is not below Code, which need not be a match. With codes 4, 8
    // and 12, asking for 8 gives the row of 8, asking for 9 gives the row of 12, and asking for 13
    // gives the end. The comparison takes a row and a bare code, so no dummy row has to be built
    // for the search.
    const IoctlRow* row =
        std::lower_bound(Rows.begin, Rows.end, Code, [](const IoctlRow& r, ULONG c) { return r.code < c; });
    // The end test must come first: for a code above the last row, or an empty range, row points
    // at no element and reading its code would run past the table. The equality test then turns
    // down the next higher row that a code in a gap lands on, as 9 does on 12 in the example
    // above.
    return row != Rows.end && row->code == Code ? row : nullptr;
}
