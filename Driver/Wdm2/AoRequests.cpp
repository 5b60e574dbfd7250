// Handlers of the analog-output requests (see AoRequests.h): the common pattern of error state,
// `lock` and the synchronised board routine, the calibration requests mapping their routines'
// own results to the family's codes.

#include "AoRequests.h"

#include "Ao2.h"
#include "AoRequestBlocks2.h"
#include "DeviceServices.h"

// ----- calibration data

NTSTATUS IoctlAoSetAdjustment(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_ADJ_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_ADJ_REQUEST2* r) {
        return Ao2MapAdjustmentResult(AO2_ADJUST_SET, Ao2SetAdjustment(b, r->channel, r->range, r->item, r->value));
    });
}
NTSTATUS IoctlAoGetAdjustment(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_ADJ_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_ADJ_REQUEST2* r) {
        return Ao2MapAdjustmentResult(AO2_ADJUST_GET, Ao2GetAdjustment(b, r->channel, r->range, r->item, AO2_BANK_CURRENT, &r->value));
    });
}
NTSTATUS IoctlAoSetDefaultAdjustment(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_ADJ_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_ADJ_REQUEST2* r) {
        return Ao2MapAdjustmentResult(AO2_ADJUST_SET_DEFAULT,
                                      Ao2SetDefaultAdjustment(b, r->channel, r->range, AO2_BANK_FACTORY, r->gain, r->offset));
    });
}
NTSTATUS IoctlAoGetDefaultAdjustment(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_ADJ_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_ADJ_REQUEST2* r) {
        return Ao2MapAdjustmentResult(AO2_ADJUST_GET_DEFAULT,
                                      Ao2GetAdjustment(b, r->channel, r->range, r->item, AO2_BANK_FACTORY, &r->value));
    });
}

// ----- values and settings

NTSTATUS IoctlAoSingle(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_SINGLE_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_SINGLE_REQUEST2* r) { return Ao2SingleOutput(b, SHORT(r->channel), r->value); });
}
NTSTATUS IoctlAoSingleEx(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_SINGLE_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_SINGLE_REQUEST2* r) { return Ao2SingleOutputEx(b, SHORT(r->channel), r->value); });
}
NTSTATUS IoctlAoMulti(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_MULTI_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_MULTI_REQUEST2* r) { return Ao2MultiOutput(b, r->count, r->values); });
}
NTSTATUS IoctlAoMultiEx(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_MULTI_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_MULTI_REQUEST2* r) { return Ao2MultiOutputEx(b, r->count, r->values); });
}
NTSTATUS IoctlAoGetResolution(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetResolution(b, &r->value); });
}
NTSTATUS IoctlAoSetChannels(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2SetChannels(b, SHORT(r->value)); });
}
NTSTATUS IoctlAoGetChannels(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetChannels(b, &r->value); });
}
NTSTATUS IoctlAoGetMaxChannels(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetMaxChannels(b, &r->value); });
}
NTSTATUS IoctlAoSetRange(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_CR_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_CR_REQUEST2* r) { return Ao2SetRange(b, r->channel, r->range); });
}
NTSTATUS IoctlAoSetRangeAll(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_CR_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_CR_REQUEST2* r) { return Ao2SetRangeCode(b, r->range); });
}
NTSTATUS IoctlAoGetRange(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_CR_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_CR_REQUEST2* r) { return Ao2GetRange(b, r->channel, &r->range); });
}
NTSTATUS IoctlAoSetTransferMode(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2SetTransferMode(b, r->value); });
}
NTSTATUS IoctlAoGetTransferMode(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetTransferMode(b, &r->value); });
}
NTSTATUS IoctlAoSetAttachedData(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2SetAttachedData(b, ULONG(r->value)); });
}
NTSTATUS IoctlAoSetMemoryType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2SetMemoryType(b, r->value); });
}
NTSTATUS IoctlAoGetMemoryType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetMemoryType(b, &r->value); });
}
NTSTATUS IoctlAoSetRepeatTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2SetRepeatTimes(b, r->value); });
}
NTSTATUS IoctlAoGetRepeatTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2GetRepeatTimes(b, &r->value); });
}
NTSTATUS IoctlAoSetClockType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2SetClockType(b, r->value); });
}
NTSTATUS IoctlAoGetClockType(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetClockType(b, &r->value); });
}
NTSTATUS IoctlAoSetSamplingClock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_CLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_CLK_REQUEST2* r) { return Ao2SetSamplingClock(b, r->clock); });
}
NTSTATUS IoctlAoGetSamplingClock(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_CLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_CLK_REQUEST2* r) { return Ao2GetSamplingClock(b, &r->clock); });
}
NTSTATUS IoctlAoFunc324(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2SetFunc324(b, r->value); });
}
NTSTATUS IoctlAoFunc325(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetFunc325(b, &r->value); });
}
NTSTATUS IoctlAoSetStartTrigger(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2SetStartTrigger(b, r->value); });
}
NTSTATUS IoctlAoGetStartTrigger(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetStartTrigger(b, &r->value); });
}
NTSTATUS IoctlAoSetStopTrigger(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2SetStopTrigger(b, r->value); });
}
NTSTATUS IoctlAoGetStopTrigger(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2GetStopTrigger(b, &r->value); });
}
NTSTATUS IoctlAoSetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2SetEvent(b, ULONG(r->value)); });
}
NTSTATUS IoctlAoGetEvent(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2GetEvent(b, reinterpret_cast<PULONG>(&r->value)); });
}
NTSTATUS IoctlAoSetEventSamplingTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2SetEventSamplingTimes(b, r->value); });
}
NTSTATUS IoctlAoGetEventSamplingTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2GetEventSamplingTimes(b, &r->value); });
}
NTSTATUS IoctlAoSetEventTransferTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2SetEventTransferTimes(b, r->value); });
}
NTSTATUS IoctlAoGetEventTransferTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V32_REQUEST2* r) { return Ao2GetEventTransferTimes(b, &r->value); });
}
NTSTATUS IoctlAoEnable(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2Enable(b, r->value); });
}
NTSTATUS IoctlAoDisable(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_V16_REQUEST2* r) { return Ao2Disable(b, r->value); });
}
NTSTATUS IoctlAoFunc353(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_BLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_BLK_REQUEST2* r) { return Ao2SetFunc353(b, r->mode, r->value); });
}
NTSTATUS IoctlAoFunc354(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AO_BLK_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AO_BLK_REQUEST2* r) { return Ao2GetFunc354(b, &r->mode, &r->value); });
}
