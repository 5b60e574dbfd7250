// The device-control switch and the 32-bit block conversion (see DeviceControl.h).

#include "DeviceControl.h"

#include "AiEvents.h"
#include "AiRequestBlocks2.h"
#include "AiRequests.h"
#include "AoRequestBlocks2.h"
#include "AoRequests.h"
#include "CntRequests.h"
#include "CounterRequestBlocks2.h"
#include "DeviceRequests.h"
#include "DioRequests.h"
#include "EventRequestBlocks2.h"
#include "EventRequests.h"
#include "IoctlCodes2.h"
#include "RequestBlocks2.h"

#include <algorithm>
#include <iterator>

namespace {

// clang-format off
constexpr IOCTL2_ROW kRows[] = {
    {IOCTL2_DEV_OPEN,               sizeof(PROCESS_REQUEST2),    IoctlDevOpen},
    {IOCTL2_DEV_CLOSE,              sizeof(PROCESS_REQUEST2),    IoctlDevClose},
    {IOCTL2_DEV_RESET_DEVICE,       sizeof(STATUS_REQUEST2),     IoctlDevResetDevice},
    {IOCTL2_DEV_SET_CONTROL_FILTER, sizeof(FILTER_REQUEST2),     IoctlDevSetControlFilter},
    {IOCTL2_DEV_GET_CONTROL_FILTER, sizeof(FILTER_REQUEST2),     IoctlDevGetControlFilter},
    {IOCTL2_ECU_SET_SIGNAL,         sizeof(ECU_REQUEST2),        IoctlEcuSetSignal},
    {IOCTL2_ECU_GET_SIGNAL,         sizeof(ECU_REQUEST2),        IoctlEcuGetSignal},
    {IOCTL2_DEV_FUNC_7,             sizeof(SETTING_REQUEST2),    IoctlDevFunc7},
    {IOCTL2_DEV_FUNC_8,             sizeof(SETTING_REQUEST2),    IoctlDevFunc8},
    {IOCTL2_DEV_READ_BYTE,          sizeof(REGISTER_REQUEST2),   IoctlDevReadByte},
    {IOCTL2_DEV_READ_WORD,          sizeof(REGISTER_REQUEST2),   IoctlDevReadWord},
    {IOCTL2_DEV_READ_DWORD,         sizeof(REGISTER32_REQUEST2), IoctlDevReadDword},
    {IOCTL2_DEV_WRITE_BYTE,         sizeof(REGISTER_REQUEST2),   IoctlDevWriteByte},
    {IOCTL2_DEV_WRITE_WORD,         sizeof(REGISTER_REQUEST2),   IoctlDevWriteWord},
    {IOCTL2_DEV_WRITE_DWORD,        sizeof(REGISTER32_REQUEST2), IoctlDevWriteDword},
    {IOCTL2_DEV_READ_BYTE_BAR,      sizeof(WINDOW_REQUEST2),     IoctlDevReadByteBar},
    {IOCTL2_DEV_READ_WORD_BAR,      sizeof(WINDOW_REQUEST2),     IoctlDevReadWordBar},
    {IOCTL2_DEV_READ_DWORD_BAR,     sizeof(WINDOW32_REQUEST2),   IoctlDevReadDwordBar},
    {IOCTL2_DEV_WRITE_BYTE_BAR,     sizeof(WINDOW_REQUEST2),     IoctlDevWriteByteBar},
    {IOCTL2_DEV_WRITE_WORD_BAR,     sizeof(WINDOW_REQUEST2),     IoctlDevWriteWordBar},
    {IOCTL2_DEV_WRITE_DWORD_BAR,    sizeof(WINDOW32_REQUEST2),   IoctlDevWriteDwordBar},
    {IOCTL2_DEV_GET_INFO_TEXT,      sizeof(INFO_TEXT_REQUEST2),  IoctlDevGetInfoText},
    {IOCTL2_AI_SET_ADJUSTMENT,         sizeof(AI_ADJ_REQUEST2),       IoctlAiSetAdjustment},
    {IOCTL2_AI_GET_ADJUSTMENT,         sizeof(AI_ADJ_REQUEST2),       IoctlAiGetAdjustment},
    {IOCTL2_AI_SET_DEFAULT_ADJUSTMENT, sizeof(AI_ADJ_REQUEST2),       IoctlAiSetDefaultAdjustment},
    {IOCTL2_AI_GET_DEFAULT_ADJUSTMENT, sizeof(AI_ADJ_REQUEST2),       IoctlAiGetDefaultAdjustment},
    {IOCTL2_AO_SET_ADJUSTMENT,         sizeof(AO_ADJ_REQUEST2),       IoctlAoSetAdjustment},
    {IOCTL2_AO_GET_ADJUSTMENT,         sizeof(AO_ADJ_REQUEST2),       IoctlAoGetAdjustment},
    {IOCTL2_AO_SET_DEFAULT_ADJUSTMENT, sizeof(AO_ADJ_REQUEST2),       IoctlAoSetDefaultAdjustment},
    {IOCTL2_AO_GET_DEFAULT_ADJUSTMENT, sizeof(AO_ADJ_REQUEST2),       IoctlAoGetDefaultAdjustment},
    {IOCTL2_DEV_RESET_PROCESS,      sizeof(PROCESS_REQUEST2),    IoctlDevResetProcess},
    {IOCTL2_DEV_CHECK_OWNER,        sizeof(PROCESS_REQUEST2),    IoctlDevCheckOwner},
    {IOCTL2_DEV_GET_REVISION_INFO,  sizeof(REVISION_REQUEST2),   IoctlDevGetRevisionInfo},
    {IOCTL2_AI_GET_IMPEDANCE,          sizeof(AI_IMPEDANCE_REQUEST2), IoctlAiGetImpedance},
    {IOCTL2_AI_SINGLE,                 sizeof(AI_SINGLE_REQUEST2),    IoctlAiSingle},
    {IOCTL2_AI_SINGLE_EX,              sizeof(AI_SINGLE_EX_REQUEST2), IoctlAiSingleEx},
    {IOCTL2_AI_MULTI,                  sizeof(AI_MULTI_REQUEST2),     IoctlAiMulti},
    {IOCTL2_AI_MULTI_EX,               sizeof(AI_MULTI_EX_REQUEST2),  IoctlAiMultiEx},
    {IOCTL2_AI_GET_RESOLUTION,         sizeof(AI_V16_REQUEST2),       IoctlAiGetResolution},
    {IOCTL2_AI_SET_INPUT_METHOD,       sizeof(AI_V16_REQUEST2),       IoctlAiSetInputMethod},
    {IOCTL2_AI_GET_INPUT_METHOD,       sizeof(AI_V16_REQUEST2),       IoctlAiGetInputMethod},
    {IOCTL2_AI_GET_MAX_CHANNELS,       sizeof(AI_V16_REQUEST2),       IoctlAiGetMaxChannels},
    {IOCTL2_AI_SET_CHANNELS,           sizeof(AI_V16_REQUEST2),       IoctlAiSetChannels},
    {IOCTL2_AI_GET_CHANNELS,           sizeof(AI_V16_REQUEST2),       IoctlAiGetChannels},
    {IOCTL2_AI_SET_CHANNEL_SEQUENCE,   sizeof(AI_CH_REQUEST2),        IoctlAiSetChannelSequence},
    {IOCTL2_AI_GET_CHANNEL_SEQUENCE,   sizeof(AI_CH_REQUEST2),        IoctlAiGetChannelSequence},
    {IOCTL2_AI_FUNC_112,               sizeof(AI_CH_REQUEST2),        IoctlAiSetChannelEnable},
    {IOCTL2_AI_FUNC_113,               sizeof(AI_CH_REQUEST2),        IoctlAiGetChannelEnable},
    {IOCTL2_AI_SET_RANGE,              sizeof(AI_CR_REQUEST2),        IoctlAiSetRange},
    {IOCTL2_AI_GET_RANGE,              sizeof(AI_CR_REQUEST2),        IoctlAiGetRange},
    {IOCTL2_AI_SET_TRANSFER_MODE,      sizeof(AI_V16_REQUEST2),       IoctlAiSetTransferMode},
    {IOCTL2_AI_GET_TRANSFER_MODE,      sizeof(AI_V16_REQUEST2),       IoctlAiGetTransferMode},
    {IOCTL2_AI_SET_TRANSFER_DATA,      sizeof(AI_TRANSFER_DATA_REQUEST2), IoctlAiSetTransferData},
    {IOCTL2_AI_SET_ATTACHED_DATA,      sizeof(AI_V32_REQUEST2),       IoctlAiSetAttachedData},
    {IOCTL2_AI_GET_SAMPLING_DATA_SIZE, sizeof(AI_V16_REQUEST2),       IoctlAiGetSamplingDataSize},
    {IOCTL2_AI_SET_MEMORY_TYPE,        sizeof(AI_V16_REQUEST2),       IoctlAiSetMemoryType},
    {IOCTL2_AI_GET_MEMORY_TYPE,        sizeof(AI_V16_REQUEST2),       IoctlAiGetMemoryType},
    {IOCTL2_AI_SET_MEMORY_SIZE,        sizeof(AI_V32_REQUEST2),       IoctlAiSetMemorySize},
    {IOCTL2_AI_GET_MEMORY_SIZE,        sizeof(AI_V32_REQUEST2),       IoctlAiGetMemorySize},
    {IOCTL2_AI_SET_REPEAT_TIMES,       sizeof(AI_V32_REQUEST2),       IoctlAiSetRepeatTimes},
    {IOCTL2_AI_GET_REPEAT_TIMES,       sizeof(AI_V32_REQUEST2),       IoctlAiGetRepeatTimes},
    {IOCTL2_AI_SET_CLOCK_TYPE,         sizeof(AI_V16_REQUEST2),       IoctlAiSetClockType},
    {IOCTL2_AI_GET_CLOCK_TYPE,         sizeof(AI_V16_REQUEST2),       IoctlAiGetClockType},
    {IOCTL2_AI_SET_SAMPLING_CLOCK,     sizeof(AI_CLK_REQUEST2),       IoctlAiSetSamplingClock},
    {IOCTL2_AI_GET_SAMPLING_CLOCK,     sizeof(AI_CLK_REQUEST2),       IoctlAiGetSamplingClock},
    {IOCTL2_AI_FUNC_131,               sizeof(AI_CLK_REQUEST2),       IoctlAiSetScanClock},
    {IOCTL2_AI_FUNC_132,               sizeof(AI_CLK_REQUEST2),       IoctlAiGetScanClock},
    {IOCTL2_AI_FUNC_133,               sizeof(AI_V16_REQUEST2),       IoctlAiSetEdgeSelect},
    {IOCTL2_AI_FUNC_134,               sizeof(AI_V16_REQUEST2),       IoctlAiGetEdgeSelect},
    {IOCTL2_AI_SET_START_TRIGGER,      sizeof(AI_V16_REQUEST2),       IoctlAiSetStartTrigger},
    {IOCTL2_AI_GET_START_TRIGGER,      sizeof(AI_V16_REQUEST2),       IoctlAiGetStartTrigger},
    {IOCTL2_AI_SET_START_LEVEL,        sizeof(AI_LVL_REQUEST2),       IoctlAiSetStartLevel},
    {IOCTL2_AI_GET_START_LEVEL,        sizeof(AI_LVL_REQUEST2),       IoctlAiGetStartLevel},
    {IOCTL2_AI_SET_START_LEVEL_EX,     sizeof(AI_LVL_REQUEST2),       IoctlAiSetStartLevelEx},
    {IOCTL2_AI_GET_START_LEVEL_EX,     sizeof(AI_LVL_REQUEST2),       IoctlAiGetStartLevelEx},
    {IOCTL2_AI_SET_START_IN_RANGE,     sizeof(AI_WIN_REQUEST2),       IoctlAiSetStartInRange},
    {IOCTL2_AI_GET_START_IN_RANGE,     sizeof(AI_WIN_REQUEST2),       IoctlAiGetStartInRange},
    {IOCTL2_AI_FUNC_143,               sizeof(AI_WIN_REQUEST2),       IoctlAiFunc143},
    {IOCTL2_AI_FUNC_144,               sizeof(AI_WIN_REQUEST2),       IoctlAiFunc144},
    {IOCTL2_AI_SET_START_OUT_RANGE,    sizeof(AI_WIN_REQUEST2),       IoctlAiSetStartOutRange},
    {IOCTL2_AI_GET_START_OUT_RANGE,    sizeof(AI_WIN_REQUEST2),       IoctlAiGetStartOutRange},
    {IOCTL2_AI_FUNC_147,               sizeof(AI_WIN_REQUEST2),       IoctlAiFunc147},
    {IOCTL2_AI_FUNC_148,               sizeof(AI_WIN_REQUEST2),       IoctlAiFunc148},
    {IOCTL2_AI_SET_STOP_TRIGGER,       sizeof(AI_V16_REQUEST2),       IoctlAiSetStopTrigger},
    {IOCTL2_AI_GET_STOP_TRIGGER,       sizeof(AI_V16_REQUEST2),       IoctlAiGetStopTrigger},
    {IOCTL2_AI_SET_STOP_TIMES,         sizeof(AI_V32_REQUEST2),       IoctlAiSetStopTimes},
    {IOCTL2_AI_GET_STOP_TIMES,         sizeof(AI_V32_REQUEST2),       IoctlAiGetStopTimes},
    {IOCTL2_AI_SET_STOP_LEVEL,         sizeof(AI_LVL_REQUEST2),       IoctlAiSetStopLevel},
    {IOCTL2_AI_GET_STOP_LEVEL,         sizeof(AI_LVL_REQUEST2),       IoctlAiGetStopLevel},
    {IOCTL2_AI_SET_STOP_LEVEL_EX,      sizeof(AI_LVL_REQUEST2),       IoctlAiSetStopLevelEx},
    {IOCTL2_AI_GET_STOP_LEVEL_EX,      sizeof(AI_LVL_REQUEST2),       IoctlAiGetStopLevelEx},
    {IOCTL2_AI_SET_STOP_IN_RANGE,      sizeof(AI_WIN_REQUEST2),       IoctlAiSetStopInRange},
    {IOCTL2_AI_GET_STOP_IN_RANGE,      sizeof(AI_WIN_REQUEST2),       IoctlAiGetStopInRange},
    {IOCTL2_AI_FUNC_159,               sizeof(AI_WIN_REQUEST2),       IoctlAiFunc159},
    {IOCTL2_AI_FUNC_160,               sizeof(AI_WIN_REQUEST2),       IoctlAiFunc160},
    {IOCTL2_AI_SET_STOP_OUT_RANGE,     sizeof(AI_WIN_REQUEST2),       IoctlAiSetStopOutRange},
    {IOCTL2_AI_GET_STOP_OUT_RANGE,     sizeof(AI_WIN_REQUEST2),       IoctlAiGetStopOutRange},
    {IOCTL2_AI_FUNC_163,               sizeof(AI_WIN_REQUEST2),       IoctlAiFunc163},
    {IOCTL2_AI_FUNC_164,               sizeof(AI_WIN_REQUEST2),       IoctlAiFunc164},
    {IOCTL2_AI_SET_STOP_DELAY_TIMES,   sizeof(AI_V32_REQUEST2),       IoctlAiSetStopDelayTimes},
    {IOCTL2_AI_GET_STOP_DELAY_TIMES,   sizeof(AI_V32_REQUEST2),       IoctlAiGetStopDelayTimes},
    {IOCTL2_AI_SET_EVENT,              sizeof(AI_V32_REQUEST2),       IoctlAiSetEvent},
    {IOCTL2_AI_GET_EVENT,              sizeof(AI_V32_REQUEST2),       IoctlAiGetEvent},
    {IOCTL2_AI_SET_EVENT_SAMPLING_TIMES, sizeof(AI_V32_REQUEST2),     IoctlAiSetEventSamplingTimes},
    {IOCTL2_AI_GET_EVENT_SAMPLING_TIMES, sizeof(AI_V32_REQUEST2),     IoctlAiGetEventSamplingTimes},
    {IOCTL2_AI_SET_EVENT_TRANSFER_TIMES, sizeof(AI_V32_REQUEST2),     IoctlAiSetEventTransferTimes},
    {IOCTL2_AI_GET_EVENT_TRANSFER_TIMES, sizeof(AI_V32_REQUEST2),     IoctlAiGetEventTransferTimes},
    {IOCTL2_AI_START,                  sizeof(AI_ST_REQUEST2),        IoctlAiStart},
    {IOCTL2_AI_STOP,                   sizeof(AI_S_REQUEST2),         IoctlAiStop},
    {IOCTL2_AI_GET_STATUS,             sizeof(AI_V32_REQUEST2),       IoctlAiGetStatus},
    {IOCTL2_AI_GET_SAMPLING_COUNT,     sizeof(AI_V32_REQUEST2),       IoctlAiGetSamplingCount},
    {IOCTL2_AI_GET_STOP_TRIGGER_COUNT, sizeof(AI_V32_REQUEST2),       IoctlAiGetStopTriggerCount},
    {IOCTL2_AI_GET_TRANSFER_COUNT,     sizeof(AI_V32_REQUEST2),       IoctlAiGetTransferCount},
    {IOCTL2_AI_GET_TRANSFER_LAP,       sizeof(AI_V32_REQUEST2),       IoctlAiGetTransferLap},
    {IOCTL2_AI_GET_STOP_TRIGGER_TRANSFER_COUNT, sizeof(AI_V32_REQUEST2), IoctlAiGetStopTriggerTransferCount},
    {IOCTL2_AI_GET_REPEAT_COUNT,       sizeof(AI_V32_REQUEST2),       IoctlAiGetRepeatCount},
    {IOCTL2_AI_GET_SAMPLING_DATA,      sizeof(AI_SAMPLING_DATA_REQUEST2), IoctlAiGetSamplingData},
    {IOCTL2_AI_GET_SAMPLING_DATA_EX,   sizeof(AI_SAMPLING_DATA_EX_REQUEST2), IoctlAiGetSamplingDataEx},
    {IOCTL2_AI_RESET_STATUS,           sizeof(AI_S_REQUEST2),         IoctlAiResetStatus},
    {IOCTL2_AI_RESET_MEMORY,           sizeof(AI_S_REQUEST2),         IoctlAiResetMemory},
    {IOCTL2_AI_SET_RANGE_ALL,          sizeof(AI_CR_REQUEST2),        IoctlAiSetRangeAll},
    {IOCTL2_AI_WAIT_EVENT,             sizeof(EVENT_WAIT_REQUEST2),   nullptr, IOCTL2_WAIT, IoctlAiWaitEvent},
    {IOCTL2_AI_FETCH_EVENT,            sizeof(EVENT_FETCH_REQUEST2),  IoctlAiFetchEvent},
    {IOCTL2_AI_WAIT_EVENT_2,           sizeof(EVENT_WAIT_REQUEST2),   nullptr, IOCTL2_WAIT, IoctlAiWaitEnd},
    {IOCTL2_AI_BM_CANCEL,              sizeof(AI_S_REQUEST2),         IoctlAiBmCancel},
    {IOCTL2_AI_FUNC_192,               sizeof(AI_BLK_REQUEST2),       IoctlAiSetTransferBlock},
    {IOCTL2_AI_FUNC_193,               sizeof(AI_BLK_REQUEST2),       IoctlAiGetTransferBlock},
    {IOCTL2_AI_FUNC_194,               sizeof(AI_OPTIONS_REQUEST2),   IoctlAiSetChannelOptions},
    {IOCTL2_AI_FUNC_195,               sizeof(AI_OPTIONS_REQUEST2),   IoctlAiGetChannelOptions},
    {IOCTL2_AO_SINGLE,                  sizeof(AO_SINGLE_REQUEST2),    IoctlAoSingle},
    {IOCTL2_AO_SINGLE_EX,               sizeof(AO_SINGLE_REQUEST2),    IoctlAoSingleEx},
    {IOCTL2_AO_MULTI,                   sizeof(AO_MULTI_REQUEST2),     IoctlAoMulti},
    {IOCTL2_AO_MULTI_EX,                sizeof(AO_MULTI_REQUEST2),     IoctlAoMultiEx},
    {IOCTL2_AO_GET_RESOLUTION,          sizeof(AO_V16_REQUEST2),       IoctlAoGetResolution},
    {IOCTL2_AO_SET_CHANNELS,            sizeof(AO_V16_REQUEST2),       IoctlAoSetChannels},
    {IOCTL2_AO_GET_CHANNELS,            sizeof(AO_V16_REQUEST2),       IoctlAoGetChannels},
    {IOCTL2_AO_GET_MAX_CHANNELS,        sizeof(AO_V16_REQUEST2),       IoctlAoGetMaxChannels},
    {IOCTL2_AO_SET_RANGE,               sizeof(AO_CR_REQUEST2),        IoctlAoSetRange},
    {IOCTL2_AO_SET_RANGE_ALL,           sizeof(AO_CR_REQUEST2),        IoctlAoSetRangeAll},
    {IOCTL2_AO_GET_RANGE,               sizeof(AO_CR_REQUEST2),        IoctlAoGetRange},
    {IOCTL2_AO_SET_TRANSFER_MODE,       sizeof(AO_V16_REQUEST2),       IoctlAoSetTransferMode},
    {IOCTL2_AO_GET_TRANSFER_MODE,       sizeof(AO_V16_REQUEST2),       IoctlAoGetTransferMode},
    {IOCTL2_AO_SET_TRANSFER_DATA,       sizeof(AO_DATA_REQUEST2),      IoctlAoSetTransferData},
    {IOCTL2_AO_SET_ATTACHED_DATA,       sizeof(AO_V32_REQUEST2),       IoctlAoSetAttachedData},
    {IOCTL2_AO_GET_SAMPLING_DATA_SIZE,  sizeof(AO_V16_REQUEST2),       IoctlAoGetSamplingDataSize},
    {IOCTL2_AO_SET_MEMORY_TYPE,         sizeof(AO_V16_REQUEST2),       IoctlAoSetMemoryType},
    {IOCTL2_AO_GET_MEMORY_TYPE,         sizeof(AO_V16_REQUEST2),       IoctlAoGetMemoryType},
    {IOCTL2_AO_SET_REPEAT_TIMES,        sizeof(AO_V32_REQUEST2),       IoctlAoSetRepeatTimes},
    {IOCTL2_AO_GET_REPEAT_TIMES,        sizeof(AO_V32_REQUEST2),       IoctlAoGetRepeatTimes},
    {IOCTL2_AO_SET_CLOCK_TYPE,          sizeof(AO_V16_REQUEST2),       IoctlAoSetClockType},
    {IOCTL2_AO_GET_CLOCK_TYPE,          sizeof(AO_V16_REQUEST2),       IoctlAoGetClockType},
    {IOCTL2_AO_SET_SAMPLING_CLOCK,      sizeof(AO_CLK_REQUEST2),       IoctlAoSetSamplingClock},
    {IOCTL2_AO_GET_SAMPLING_CLOCK,      sizeof(AO_CLK_REQUEST2),       IoctlAoGetSamplingClock},
    {IOCTL2_AO_FUNC_324,                sizeof(AO_V16_REQUEST2),       IoctlAoFunc324},
    {IOCTL2_AO_FUNC_325,                sizeof(AO_V16_REQUEST2),       IoctlAoFunc325},
    {IOCTL2_AO_SET_SAMPLING_DATA,       sizeof(AO_DATA_REQUEST2),      IoctlAoSetSamplingData},
    {IOCTL2_AO_SET_SAMPLING_DATA_EX,    sizeof(AO_DATA_REQUEST2),      IoctlAoSetSamplingDataEx},
    {IOCTL2_AO_SET_START_TRIGGER,       sizeof(AO_V16_REQUEST2),       IoctlAoSetStartTrigger},
    {IOCTL2_AO_GET_START_TRIGGER,       sizeof(AO_V16_REQUEST2),       IoctlAoGetStartTrigger},
    {IOCTL2_AO_SET_STOP_TRIGGER,        sizeof(AO_V16_REQUEST2),       IoctlAoSetStopTrigger},
    {IOCTL2_AO_GET_STOP_TRIGGER,        sizeof(AO_V16_REQUEST2),       IoctlAoGetStopTrigger},
    {IOCTL2_AO_SET_EVENT,               sizeof(AO_V32_REQUEST2),       IoctlAoSetEvent},
    {IOCTL2_AO_GET_EVENT,               sizeof(AO_V32_REQUEST2),       IoctlAoGetEvent},
    {IOCTL2_AO_SET_EVENT_SAMPLING_TIMES, sizeof(AO_V32_REQUEST2),       IoctlAoSetEventSamplingTimes},
    {IOCTL2_AO_GET_EVENT_SAMPLING_TIMES, sizeof(AO_V32_REQUEST2),       IoctlAoGetEventSamplingTimes},
    {IOCTL2_AO_SET_EVENT_TRANSFER_TIMES, sizeof(AO_V32_REQUEST2),       IoctlAoSetEventTransferTimes},
    {IOCTL2_AO_GET_EVENT_TRANSFER_TIMES, sizeof(AO_V32_REQUEST2),       IoctlAoGetEventTransferTimes},
    {IOCTL2_AO_START,                   sizeof(AO_S_REQUEST2),         IoctlAoStart},
    {IOCTL2_AO_STOP,                    sizeof(AO_S_REQUEST2),         IoctlAoStop},
    {IOCTL2_AO_ENABLE,                  sizeof(AO_V16_REQUEST2),       IoctlAoEnable},
    {IOCTL2_AO_DISABLE,                 sizeof(AO_V16_REQUEST2),       IoctlAoDisable},
    {IOCTL2_AO_GET_STATUS,              sizeof(AO_V32_REQUEST2),       IoctlAoGetStatus},
    {IOCTL2_AO_GET_SAMPLING_COUNT,      sizeof(AO_V32_REQUEST2),       IoctlAoGetSamplingCount},
    {IOCTL2_AO_GET_SAMPLING_TIMES,      sizeof(AO_V32_REQUEST2),       IoctlAoGetSamplingTimes},
    {IOCTL2_AO_GET_TRANSFER_COUNT,      sizeof(AO_V32_REQUEST2),       IoctlAoGetTransferCount},
    {IOCTL2_AO_GET_TRANSFER_LAP,        sizeof(AO_V32_REQUEST2),       IoctlAoGetTransferLap},
    {IOCTL2_AO_GET_REPEAT_COUNT,        sizeof(AO_V32_REQUEST2),       IoctlAoGetRepeatCount},
    {IOCTL2_AO_RESET_STATUS,            sizeof(AO_S_REQUEST2),         IoctlAoResetStatus},
    {IOCTL2_AO_RESET_MEMORY,            sizeof(AO_S_REQUEST2),         IoctlAoResetMemory},
    {IOCTL2_AO_WAIT_EVENT,             sizeof(EVENT_WAIT_REQUEST2),   nullptr, IOCTL2_WAIT, IoctlAoWaitEvent},
    {IOCTL2_AO_FETCH_EVENT,            sizeof(EVENT_FETCH_REQUEST2),  IoctlAoFetchEvent},
    {IOCTL2_AO_FUNC_353,                sizeof(AO_BLK_REQUEST2),       IoctlAoFunc353},
    {IOCTL2_AO_FUNC_354,                sizeof(AO_BLK_REQUEST2),       IoctlAoFunc354},
    {IOCTL2_DIO_INPUT_DI_BIT,          sizeof(DIO_REQUEST2),          IoctlDioInputDiBit},
    {IOCTL2_DIO_INPUT_DI_BYTE,         sizeof(DIO_REQUEST2),          IoctlDioInputDiByte},
    {IOCTL2_DIO_SET_DI_FILTER,         sizeof(FILTER_REQUEST2),       IoctlDioSetDiFilter},
    {IOCTL2_DIO_GET_DI_FILTER,         sizeof(FILTER_REQUEST2),       IoctlDioGetDiFilter},
    {IOCTL2_DIO_OUTPUT_DO_BIT,         sizeof(DIO_REQUEST2),          IoctlDioOutputDoBit},
    {IOCTL2_DIO_OUTPUT_DO_BYTE,        sizeof(DIO_REQUEST2),          IoctlDioOutputDoByte},
    {IOCTL2_DIO_SET_DIRECTION,         sizeof(DIO_DIRECTION_REQUEST2), IoctlDioSetDirection},
    {IOCTL2_DIO_GET_DIRECTION,         sizeof(DIO_DIRECTION_REQUEST2), IoctlDioGetDirection},
    {IOCTL2_CNT_QUERY_CHANNELS,        sizeof(COUNTER_CHANNEL_REQUEST2), IoctlCntQueryChannels},
    {IOCTL2_CNT_SET_COMPARISON_MODE,   sizeof(COUNTER_SHORT_REQUEST2),   IoctlCntSetComparisonMode},
    {IOCTL2_CNT_GET_COMPARISON_MODE,   sizeof(COUNTER_SHORT_REQUEST2),   IoctlCntGetComparisonMode},
    {IOCTL2_CNT_SET_PRESET_REG,        sizeof(COUNTER_LIST_REQUEST2),    IoctlCntSetPresetReg},
    {IOCTL2_CNT_SET_COMPARISON_REG,    sizeof(COUNTER_LIST_REQUEST2),    IoctlCntSetComparisonReg},
    {IOCTL2_CNT_SET_INPUT_SIGNAL,      sizeof(COUNTER_SHORT_REQUEST2),   IoctlCntSetInputSignal},
    {IOCTL2_CNT_GET_INPUT_SIGNAL,      sizeof(COUNTER_SHORT_REQUEST2),   IoctlCntGetInputSignal},
    {IOCTL2_CNT_SET_EVENT,             sizeof(COUNTER_LONG_REQUEST2),    IoctlCntSetEvent},
    {IOCTL2_CNT_GET_EVENT,             sizeof(COUNTER_LONG_REQUEST2),    IoctlCntGetEvent},
    {IOCTL2_CNT_SET_FILTER,            sizeof(COUNTER_FILTER_REQUEST2),  IoctlCntSetFilter},
    {IOCTL2_CNT_GET_FILTER,            sizeof(COUNTER_FILTER_REQUEST2),  IoctlCntGetFilter},
    {IOCTL2_CNT_START,                 sizeof(COUNTER_CHANNEL_REQUEST2), IoctlCntStart},
    {IOCTL2_CNT_STOP,                  sizeof(COUNTER_CHANNEL_REQUEST2), IoctlCntStop},
    {IOCTL2_CNT_PRESET,                sizeof(COUNTER_LONG_REQUEST2),    IoctlCntPreset},
    {IOCTL2_CNT_GET_STATUS,            sizeof(COUNTER_LONG_REQUEST2),    IoctlCntGetStatus},
    {IOCTL2_CNT_GET_COUNT,             sizeof(COUNTER_LONG_REQUEST2),    IoctlCntGetCount},
    {IOCTL2_CNT_RESET_STATUS,          sizeof(COUNTER_LONG_REQUEST2),    IoctlCntResetStatus},
    {IOCTL2_CNT_WAIT_EVENT,            sizeof(CHANNEL_WAIT_REQUEST2), nullptr, IOCTL2_WAIT, IoctlCntWaitEvent},
    {IOCTL2_CNT_FETCH_EVENT,           sizeof(CHANNEL_FETCH_REQUEST2), IoctlCntFetchEvent},
    {IOCTL2_TM_SET_EVENT,              sizeof(COUNTER_LONG_REQUEST2),    IoctlTmSetEvent},
    {IOCTL2_TM_GET_EVENT,              sizeof(COUNTER_LONG_REQUEST2),    IoctlTmGetEvent},
    {IOCTL2_TM_START_TIMER,            sizeof(TIMER_START_REQUEST2),     IoctlTmStartTimer},
    {IOCTL2_TM_STOP_TIMER,             sizeof(COUNTER_CHANNEL_REQUEST2), IoctlTmStopTimer},
    {IOCTL2_TM_START_COUNT,            sizeof(COUNTER_CHANNEL_REQUEST2), IoctlTmStartCount},
    {IOCTL2_TM_STOP_COUNT,             sizeof(COUNTER_CHANNEL_REQUEST2), IoctlTmStopCount},
    {IOCTL2_TM_LAP_COUNT,              sizeof(COUNTER_LONG_REQUEST2),    IoctlTmLapCount},
    {IOCTL2_TM_RESET_COUNT,            sizeof(COUNTER_CHANNEL_REQUEST2), IoctlTmResetCount},
    {IOCTL2_TM_WAIT,                   sizeof(COUNTER_LONG_REQUEST2),    IoctlTmWait},
    {IOCTL2_TM_FUNC_709,               sizeof(COUNTER_LONG_REQUEST2),    IoctlTmFunc709},
    {IOCTL2_TM_WAIT_EVENT,             sizeof(CHANNEL_WAIT_REQUEST2), nullptr, IOCTL2_WAIT, IoctlTmWaitEvent},
    {IOCTL2_TM_FETCH_EVENT,            sizeof(CHANNEL_FETCH_REQUEST2), IoctlTmFetchEvent},
    {IOCTL2_AI_BM_TRANSFER,            sizeof(AI_ST_REQUEST2),        nullptr, IOCTL2_DIRECT, IoctlAiBmTransfer},
    {IOCTL2_AO_BM_TRANSFER,            0,                             nullptr, IOCTL2_DIRECT, IoctlAoBmTransfer},
};

// Fields: {32-bit offset, 64-bit offset, bytes (32-bit), pointer, in, out}.
constexpr BLOCK_LAYOUT32 kLayouts32[] = {
    {IOCTL2_AI_SET_TRANSFER_DATA, 16, 24, 4,
     {{0, 0, 4, 0, 1, 0}, {4, 8, 4, 1, 1, 0}, {8, 16, 4, 0, 1, 0}, {12, 20, 4, 0, 0, 1}}},
    {IOCTL2_AI_GET_SAMPLING_DATA, 16, 24, 4,
     {{0, 0, 4, 0, 1, 1}, {4, 8, 4, 1, 1, 0}, {8, 16, 4, 0, 1, 0}, {12, 20, 4, 0, 0, 1}}},
    {IOCTL2_AI_GET_SAMPLING_DATA_EX, 532, 544, 6,
     {{0, 0, 4, 0, 1, 1}, {4, 4, 512, 0, 0, 1}, {516, 516, 2, 0, 0, 1}, {520, 520, 4, 0, 1, 0},
      {524, 528, 4, 1, 1, 0}, {528, 536, 4, 0, 0, 1}}},
    {IOCTL2_AO_SET_TRANSFER_DATA, 12, 24, 3, {{0, 0, 4, 0, 1, 0}, {4, 8, 4, 1, 1, 0}, {8, 16, 4, 0, 0, 1}}},
    {IOCTL2_AO_SET_SAMPLING_DATA, 12, 24, 3, {{0, 0, 4, 0, 1, 0}, {4, 8, 4, 1, 1, 0}, {8, 16, 4, 0, 0, 1}}},
    {IOCTL2_AO_SET_SAMPLING_DATA_EX, 12, 24, 3, {{0, 0, 4, 0, 1, 0}, {4, 8, 4, 1, 1, 0}, {8, 16, 4, 0, 0, 1}}},
    {IOCTL2_CNT_SET_PRESET_REG, 20, 24, 5,
     {{0, 0, 2, 0, 1, 0}, {4, 4, 4, 0, 1, 0}, {8, 8, 4, 1, 1, 0}, {12, 16, 2, 0, 1, 0}, {16, 20, 4, 0, 0, 1}}},
    {IOCTL2_CNT_SET_COMPARISON_REG, 20, 24, 5,
     {{0, 0, 2, 0, 1, 0}, {4, 4, 4, 0, 1, 0}, {8, 8, 4, 1, 1, 0}, {12, 16, 2, 0, 1, 0}, {16, 20, 4, 0, 0, 1}}},
};
// clang-format on

constexpr bool SortedAndUnique()
{
    // Comparing each row with its neighbour is enough to prove the whole order, since "less than"
    // carries over from one pair to the next. The test uses >=, so two rows with the same code
    // fail as well as two in the wrong order. The loop starts at 1 because row 0 has nothing
    // before it.
    for (size_t i = 1; i < sizeof kRows / sizeof kRows[0]; ++i)
        if (kRows[i - 1].code >= kRows[i].code) return false;
    return true;
}
// FindDriverRow halves the table by code, and in an unsorted table it could miss a row that is
// there; the request would then be answered as one that is not listed. A new row therefore goes
// where the value of its code belongs, not beside rows of a similar name: the AO adjustment rows,
// for instance, stand before the IOCTL2_AI_SINGLE row.
static_assert(SortedAndUnique(), "rows sorted by code, each code once");

// Checks the hand-written offsets of kLayouts32 during compilation, because CopyIn and CopyOut
// copy by them without any bounds test of their own. The offsets are compared only with the sizes
// given in the same layout, so a change to the members of a request block has to be carried into
// its layout by hand.
constexpr bool LayoutsFit()
{
    for (const BLOCK_LAYOUT32& layout : kLayouts32) {
        // The first limit guards the stack buffer in DispatchRow, which has BLOCK64_MAX_BYTES
        // bytes; the largest layout here needs 544. The second keeps the field loop below inside
        // the fixed array of fields, so it has to be tested before that loop runs.
        if (layout.bytes64 > BLOCK64_MAX_BYTES || layout.fieldCount > BLOCK32_FIELDS) return false;
        for (ULONG i = 0; i < layout.fieldCount; ++i) {
            const BLOCK_FIELD32& f = layout.fields[i];
            // The width in the table is the one in the 32-bit block. A pointer takes 4 bytes there
            // but 8 in the 64-bit block, while any other field is equally wide in both.
            const ULONG bytes64 = f.pointer ? 8 : f.bytes;
            // Ends are compared, not starts, so a field may finish exactly at the end of its
            // block. The pointer of IOCTL2_AI_GET_SAMPLING_DATA_EX ends at 524 + 4 = 528 of 532
            // bytes and at 528 + 8 = 536 of 544. Its last field ends at 528 + 4 = 532, just
            // inside, and at 536 + 4 = 540, which leaves four bytes of padding in the 64-bit
            // block.
            if (f.offset32 + f.bytes > layout.bytes32 || f.offset64 + bytes64 > layout.bytes64) return false;
        }
    }
    return true;
}
static_assert(LayoutsFit(), "every 32-bit field lies inside both blocks");

// A request that stays pending must keep its block until it completes: the converted 64-bit
// block lives on the dispatch's stack, so no row that may pend has a shorter 32-bit block.
constexpr bool PendingRowsUnconverted()
{
    for (const IOCTL2_ROW& row : kRows) {
        // A buffered row may have a layout: DispatchRow copies the results back as soon as the
        // handler returns, while the converted block still exists. The waiting and the direct rows
        // are the ones that must not appear in kLayouts32.
        if (row.kind == IOCTL2_BUFFERED) continue;
        for (const BLOCK_LAYOUT32& layout : kLayouts32)
            if (layout.code == row.code) return false;
    }
    return true;
}
// DispatchRow does not look for a layout in its branch for these rows, so a layout added for one
// of them would have no effect there. Such a request needs a block with the same offsets for
// 32-bit and 64-bit callers, which rules out a pointer member of native width.
static_assert(PendingRowsUnconverted(), "a row that may pend uses the caller's own block");

constexpr bool RowsSorted()
{
    for (size_t i = 1; i < sizeof kRows / sizeof kRows[0]; ++i)
        if (kRows[i - 1].code >= kRows[i].code) return false;
    return true;
}
static_assert(RowsSorted(), "the driver's rows are sorted by code, each code once");

// A table a test plugs in may come in any order: it is searched row by row.
const IOCTL2_ROW* FindRow(IOCTL2_TABLE table, ULONG code)
{
    // The first row with the code wins if a table lists it twice, and a table with a count of zero
    // gives null without its rows pointer being read. The result points into the caller's table,
    // so that table has to outlive its use.
    for (ULONG i = 0; i < table.count; ++i)
        if (table.rows[i].code == code) return &table.rows[i];
    return nullptr;
}

// The driver's own rows are sorted: a binary search instead of a walk through all of them.
const IOCTL2_ROW* FindDriverRow(ULONG code)
{
    const IOCTL2_ROW* end = std::end(kRows);
    // Yields the first row whose code is not less than the one asked for, which is the matching
    // row, the next higher one, or the end. The comparison takes a row on the left and a bare code
    // on the right, so no dummy row has to be built for the search. A table of up to 255 rows
    // needs at most eight of these comparisons.
    const IOCTL2_ROW* row = std::lower_bound(std::begin(kRows), end, code,
                                             [](const IOCTL2_ROW& r, ULONG c) { return r.code < c; });
    // Both tests are needed, in this order. A code above the last row gives the end, which must
    // not be dereferenced; a code that falls in a gap between two rows gives the higher neighbour,
    // whose handler must not run for it.
    return row != end && row->code == code ? row : nullptr;
}

// Builds the 64-bit form of a 32-bit caller's block, field by field, since everything behind a
// pointer may sit at another offset. Fields that are not marked as input are left untouched in
// block64, so the caller of this function has to clear the block first. The sizes are not checked
// here: block32 must hold layout.bytes32 bytes and block64 layout.bytes64 bytes.
void CopyIn(const BLOCK_LAYOUT32& layout, const UCHAR* block32, UCHAR* block64)
{
    for (ULONG i = 0; i < layout.fieldCount; ++i) {
        const BLOCK_FIELD32& f = layout.fields[i];
        // Output-only fields stay as they are in block64. For IOCTL2_AI_GET_SAMPLING_DATA_EX this
        // skips the 512 bytes at offset 4, so the handler does not see what the caller had left in
        // them.
        if (!f.in) continue;
        if (f.pointer) {
            ULONG narrow;
            // The value goes through a local variable by byte copy because block32 is a plain byte
            // pointer and a field in it is not read as a typed object. For example, the four bytes
            // of 0x90000000 become 0x0000000090000000 in the eight bytes of the wide block; a
            // signed widening would give 0xFFFFFFFF90000000, a different address.
            RtlCopyMemory(&narrow, block32 + f.offset32, sizeof narrow);
            const ULONGLONG wide = narrow;   // zero extension: addresses above 2 GB stay as they are
            RtlCopyMemory(block64 + f.offset64, &wide, sizeof wide);
        } else {
            // Only the position changes, not the width: the last field of
            // IOCTL2_CNT_SET_PRESET_REG is 4 bytes at offset 16 in the short block and at offset
            // 20 in the long one, moved by the wider pointer before it and the alignment that
            // follows.
            RtlCopyMemory(block64 + f.offset64, block32 + f.offset32, f.bytes);
        }
    }
}

// The way back after the handler has run. Only output fields are written, so the rest of the
// caller's block keeps the bytes it came in with, including any padding between the fields.
void CopyOut(const BLOCK_LAYOUT32& layout, const UCHAR* block64, UCHAR* block32)
{
    for (ULONG i = 0; i < layout.fieldCount; ++i) {
        const BLOCK_FIELD32& f = layout.fields[i];
        // A pointer is kept out even if its row were marked as output: f.bytes is its 32-bit
        // width, so the copy would bring back only half of the 64-bit value, and the caller
        // already has its own pointer in place.
        if (f.out && !f.pointer) RtlCopyMemory(block32 + f.offset32, block64 + f.offset64, f.bytes);
    }
}

}  // namespace

// Finds the conversion for a request code, or null when there is none, which DispatchRow takes to
// mean that 32-bit and 64-bit callers use the same block. The walk through the table is short,
// with eight entries, and their order does not matter. The result points to constant data that
// lives as long as the driver, so nobody has to release it.
const BLOCK_LAYOUT32* Dev2Layout32(ULONG Code)
{
    for (const BLOCK_LAYOUT32& layout : kLayouts32)
        if (layout.code == Code) return &layout;
    return nullptr;
}

// Hands out a view of the driver's own rows, not a copy. The rows are constant and stay valid
// while the driver is loaded. They can also be passed to Dev2DispatchWithTable, which finds the
// same row for a code by walking through them.
IOCTL2_TABLE Dev2IoctlTable()
{
    return IOCTL2_TABLE{kRows, ULONG(sizeof kRows / sizeof kRows[0])};
}

namespace {

// The common path of both entry points, which differ only in how they find the row. A row of a
// waiting or direct kind passes the request itself to its irpHandler; a buffered row gets just the
// block, converted first if a 32-bit process sent it and the code has a layout. Code serves only
// to look up that layout. The request is not completed here: the caller gets the status and the
// byte count and has to act on them, STATUS_PENDING included.
NTSTATUS DispatchRow(const IOCTL2_ROW* row, ULONG Code, PVOID SystemBuffer, PULONG_PTR Information,
                     PDEVICE_EXTENSION2 Ext, PIRP Irp)
{
    *Information = 0;
    // This comes before the first use of Irp, so an unlisted code needs no valid request behind
    // it. The count was set to zero above, so the caller is told that nothing came back.
    if (row == nullptr) return STATUS_SUCCESS;   // not listed: success, no bytes

    const auto& parameters = IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl;
    if (row->kind != IOCTL2_BUFFERED) {
        // The caller's own block (and, for a direct row, its data buffer): it stays with the
        // request while it pends. The handler sets the count of a direct row; nothing touches
        // the request once the handler has kept it.
        const bool direct = row->kind == IOCTL2_DIRECT;
        // A row with zero bytes, such as IOCTL2_AO_BM_TRANSFER, may come without a system buffer,
        // hence the second half of the null test. The output length is checked only for waiting
        // rows, which return their result in the same block; for a direct row that length belongs
        // to the data buffer, and comparing it with the block size would turn away valid
        // transfers.
        if ((SystemBuffer == nullptr && row->bytes != 0) || parameters.InputBufferLength < row->bytes ||
            (!direct && parameters.OutputBufferLength < row->bytes))
            return STATUS_BUFFER_TOO_SMALL;
        // Rows of these kinds fill irpHandler and leave handler null, the reverse of the buffered
        // rows, so the kind of a row and the pointer it sets must be changed together.
        const NTSTATUS status = row->irpHandler(Ext, SystemBuffer, Irp);
        // STATUS_PENDING counts as a success for NT_SUCCESS, so it needs a test of its own;
        // without it the count would be written for a request that may already be finished
        // elsewhere. Only locals and the constant row are read here, not the request or its
        // parameters. After a failure the count stays at the zero set at the start.
        if (NT_SUCCESS(status) && status != STATUS_PENDING && !direct) *Information = row->bytes;
        return status;
    }

    // The question is asked of the request, whose sender decides the shape of the block, and not
    // of the process that happens to be running. Null covers both a 64-bit sender and a code whose
    // block is the same for both, and the two are then handled alike.
    const BLOCK_LAYOUT32* layout = IoIs32bitProcess(Irp) ? Dev2Layout32(Code) : nullptr;
    // The size follows the sender: a 32-bit caller of IOCTL2_AO_SET_TRANSFER_DATA has to supply 12
    // bytes, although the converted block has 24. Testing against the 64-bit size would refuse
    // each correct 32-bit request of this kind.
    const ULONG bytes = layout != nullptr ? layout->bytes32 : row->bytes;
    // The one buffer carries the block in and the results out, so both lengths must cover it.
    // Longer buffers are accepted, and the part beyond the block is neither converted nor counted.
    if (SystemBuffer == nullptr || parameters.InputBufferLength < bytes || parameters.OutputBufferLength < bytes)
        return STATUS_BUFFER_TOO_SMALL;

    NTSTATUS status;
    if (layout != nullptr) {
        UCHAR block64[BLOCK64_MAX_BYTES];
        // Clearing gives the output-only fields and the padding a defined value before CopyIn
        // fills in the rest. An output field that the handler leaves alone, for instance after an
        // early error, then goes back to the caller as zero and not as whatever was on the kernel
        // stack.
        RtlZeroMemory(block64, sizeof block64);
        CopyIn(*layout, static_cast<const UCHAR*>(SystemBuffer), block64);
        // The handler works on the local copy and must be done with it when it returns, because
        // the block ends with this scope. It must not keep the address for later work; a request
        // that has to wait longer belongs in a row of the waiting kind.
        status = row->handler(Ext, block64);
        // Runs whatever status the handler returned, so that the output fields it has set, an
        // error value among them, are in the caller's block in either case. The copy has to come
        // before the end of this scope, where block64 goes away.
        CopyOut(*layout, block64, static_cast<UCHAR*>(SystemBuffer));
    } else {
        // Without a conversion the handler reads and writes the caller's block in place, so there
        // is nothing to copy back.
        status = row->handler(Ext, SystemBuffer);
    }
    *Information = bytes;
    // Unlike the waiting rows above, a buffered row reports the full block size even when the
    // handler fails. For a converted request that is the 32-bit size, since this is the form now
    // in the system buffer.
    return status;
}

}  // namespace

// Entry point for a table supplied by the caller, which is used only during this call. Layouts
// still come from kLayouts32 by code, so a buffered row in such a table that reuses a listed code
// is converted for 32-bit processes like the driver's own. The compile-time checks above cover
// kRows only, not the rows passed in here.
NTSTATUS Dev2DispatchWithTable(IOCTL2_TABLE Table, ULONG Code, PVOID SystemBuffer, PULONG_PTR Information,
                               PDEVICE_EXTENSION2 Ext, PIRP Irp)
{
    return DispatchRow(FindRow(Table, Code), Code, SystemBuffer, Information, Ext, Irp);
}

// Entry point for the driver's own table. Apart from the faster search it behaves exactly like
// Dev2DispatchWithTable, as both end in DispatchRow, so a change to the size checks or the
// conversion there reaches both.
NTSTATUS Dev2DispatchDeviceControl(ULONG Code, PVOID SystemBuffer, PULONG_PTR Information, PDEVICE_EXTENSION2 Ext,
                                   PIRP Irp)
{
    return DispatchRow(FindDriverRow(Code), Code, SystemBuffer, Information, Ext, Irp);
}
