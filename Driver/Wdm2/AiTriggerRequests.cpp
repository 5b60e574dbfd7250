// Handlers of the analog-input trigger, stop and calibration requests (see AiRequests.h): the
// common handler pattern over the routines of AiTriggers.cpp and AiCalibration.cpp. The two
// forms of a level or window request run one routine with the codes of their own.

#include "AiRequests.h"

#include "Ai2.h"
#include "AiRequestBlocks2.h"
#include "DeviceServices.h"

namespace {

// The codes of each level and window request (a get answers only its channel code).
constexpr AI_TRIGGER_CODES2 kStartLevel{21180, 21181, 21182, 21183, 21184};
// The zeros are never answered: Ai2GetLevelTrigger and Ai2GetRangeTrigger use only the channel
// code. A further check there would need real codes here first, since 0 is the routines' success
// value.
constexpr AI_TRIGGER_CODES2 kStartLevelGet{21180, 0, 0, 0, 0};
// The second and third places share 21921, so a caller of this form cannot tell those two refusals
// apart, while kStartLevel gives them 21181 and 21182.
constexpr AI_TRIGGER_CODES2 kStartLevelEx{21920, 21921, 21921, 21922, 21923};
constexpr AI_TRIGGER_CODES2 kStartLevelExGet{21930, 0, 0, 0, 0};
constexpr AI_TRIGGER_CODES2 kStopLevel{21300, 21301, 21302, 21303, 21304};
constexpr AI_TRIGGER_CODES2 kStopLevelGet{21300, 0, 0, 0, 0};
constexpr AI_TRIGGER_CODES2 kStopLevelEx{21940, 21941, 21941, 21942, 21943};
constexpr AI_TRIGGER_CODES2 kStopLevelExGet{21950, 0, 0, 0, 0};
constexpr AI_TRIGGER_CODES2 kStartIn{22040, 22041, 22042, 22043, 22044};
constexpr AI_TRIGGER_CODES2 kStartInGet{22050, 0, 0, 0, 0};
constexpr AI_TRIGGER_CODES2 kStartIn2{22270, 22271, 22271, 22272, 22273};
constexpr AI_TRIGGER_CODES2 kStartIn2Get{22280, 0, 0, 0, 0};
constexpr AI_TRIGGER_CODES2 kStartOut{22060, 22061, 22062, 22063, 22064};
constexpr AI_TRIGGER_CODES2 kStartOutGet{22070, 0, 0, 0, 0};
constexpr AI_TRIGGER_CODES2 kStartOut2{22290, 22291, 22291, 22292, 22293};
constexpr AI_TRIGGER_CODES2 kStartOut2Get{22290, 0, 0, 0, 0};   // the code its callers know
constexpr AI_TRIGGER_CODES2 kStopIn{22080, 22081, 22082, 22083, 22084};
constexpr AI_TRIGGER_CODES2 kStopInGet{22090, 0, 0, 0, 0};
constexpr AI_TRIGGER_CODES2 kStopIn2{22400, 22401, 22401, 22402, 22403};
constexpr AI_TRIGGER_CODES2 kStopIn2Get{22410, 0, 0, 0, 0};
constexpr AI_TRIGGER_CODES2 kStopOut{22100, 22101, 22102, 22103, 22104};
constexpr AI_TRIGGER_CODES2 kStopOutGet{22110, 0, 0, 0, 0};
constexpr AI_TRIGGER_CODES2 kStopOut2{22420, 22421, 22421, 22422, 22423};
constexpr AI_TRIGGER_CODES2 kStopOut2Get{22430, 0, 0, 0, 0};

// Codes is a reference parameter, which works because the tables above have static storage. Being
// template arguments, Selector and Codes reach the lambda without a capture.
template <USHORT Selector, const AI_TRIGGER_CODES2& Codes>
NTSTATUS SetLevel(PDEVICE_EXTENSION2 ext, PVOID block)
{
    return Dev2CommonHandler<AI_LVL_REQUEST2>(ext, block, [](BOARD_STATE2* b, AI_LVL_REQUEST2* r) {
        // The level is unsigned and is compared in 64 bits, so 0xFFFFFFFF counts as too large, not
        // as -1. On a 12-bit board 4095 passes and 4096 is refused; without software gain, level
        // 100 arms the band 98 to 102.
        return Ai2SetLevelTrigger(b, Selector, r->channel, r->level, r->direction, Codes);
    });
}
// The block serves both ways: the channel is read from it, and level and direction are written
// back only on success.
template <USHORT Selector, const AI_TRIGGER_CODES2& Codes>
NTSTATUS GetLevel(PDEVICE_EXTENSION2 ext, PVOID block)
{
    return Dev2CommonHandler<AI_LVL_REQUEST2>(ext, block, [](BOARD_STATE2* b, AI_LVL_REQUEST2* r) {
        // The channel is checked but does not choose the answer, as one level is kept per
        // selector. The level comes from the driver's state and the direction from the board's
        // mode register, so this get is refused while the unit runs.
        return Ai2GetLevelTrigger(b, Selector, r->channel, &r->level, &r->direction, Codes);
    });
}
template <USHORT Selector, USHORT Mode, const AI_TRIGGER_CODES2& Codes>
NTSTATUS SetWindow(PDEVICE_EXTENSION2 ext, PVOID block)
{
    return Dev2CommonHandler<AI_WIN_REQUEST2>(ext, block, [](BOARD_STATE2* b, AI_WIN_REQUEST2* r) {
        // Level1 goes to the upper comparator register and level2 to the lower; the larger of the
        // two is checked against the resolution. The board takes the times less one, so 5 is
        // written as 4.
        return Ai2SetRangeTrigger(b, Selector, Mode, r->channel, r->level1, r->level2, r->times, Codes);
    });
}
template <USHORT Selector, USHORT Mode, const AI_TRIGGER_CODES2& Codes>
NTSTATUS GetWindow(PDEVICE_EXTENSION2 ext, PVOID block)
{
    return Dev2CommonHandler<AI_WIN_REQUEST2>(ext, block, [](BOARD_STATE2* b, AI_WIN_REQUEST2* r) {
        // Selector and Mode pick the kept pair of levels, but the times are read from the board by
        // selector alone, so the in and out forms of one selector read the same count.
        return Ai2GetRangeTrigger(b, Selector, Mode, r->channel, &r->level1, &r->level2, &r->times, Codes);
    });
}

template <ULONG Bank>
NTSTATUS GetAdjustment(PDEVICE_EXTENSION2 ext, PVOID block)
{
    return Dev2CommonHandler<AI_ADJ_REQUEST2>(ext, block, [](BOARD_STATE2* b, AI_ADJ_REQUEST2* r) {
        // The inner call runs first and fills the value; its raw result and the bank then give the
        // request's status.
        return Ai2GetAdjustmentStatus(Ai2GetAdjustment(b, r->channel, r->range, r->item, Bank, &r->value), Bank);
    });
}

// The trigger routines compare the selector with the start value only and treat any other as stop.
constexpr USHORT kStart = AI2_TRIGGER_START;
constexpr USHORT kStop = AI2_TRIGGER_STOP;
// The window mode goes to the same board register as the mode of a level direction, so the later
// of a level and a window request on one selector decides it.
constexpr USHORT kIn = AI2_WINDOW_IN;
constexpr USHORT kOut = AI2_WINDOW_OUT;

}  // namespace

// ----- trigger types

NTSTATUS IoctlAiSetStartTrigger(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Type 10 keeps the source last routed to the start destination, so that source must be routed
    // beforehand. Types 1 and 2 also set the edge bits: type 1 sets bit 0 and clears bit 1.
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2SetStartTrigger(b, r->value); });
}
NTSTATUS IoctlAiGetStartTrigger(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Answers the kept type without touching the board, so it also works while the unit runs.
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetStartTrigger(b, &r->value); });
}
NTSTATUS IoctlAiSetStopTrigger(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // With a stop delay set, the trigger's source feeds destination 1 and source 18 feeds
    // destination 2; without one, both destinations get the trigger's source. The edge bits are 2
    // and 3 here.
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2SetStopTrigger(b, r->value); });
}
NTSTATUS IoctlAiGetStopTrigger(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V16_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V16_REQUEST2* r) { return Ai2GetStopTrigger(b, &r->value); });
}

// ----- levels and windows

NTSTATUS IoctlAiSetStartLevel(PDEVICE_EXTENSION2 Ext, PVOID Block) { return SetLevel<kStart, kStartLevel>(Ext, Block); }
NTSTATUS IoctlAiGetStartLevel(PDEVICE_EXTENSION2 Ext, PVOID Block) { return GetLevel<kStart, kStartLevelGet>(Ext, Block); }
// Keeps its level in the same field as the plain form, so either get reads what either set stored.
NTSTATUS IoctlAiSetStartLevelEx(PDEVICE_EXTENSION2 Ext, PVOID Block) { return SetLevel<kStart, kStartLevelEx>(Ext, Block); }
NTSTATUS IoctlAiGetStartLevelEx(PDEVICE_EXTENSION2 Ext, PVOID Block) { return GetLevel<kStart, kStartLevelExGet>(Ext, Block); }
// A stop level needs type 3 among the row's stop triggers and also a start trigger list that is
// not empty.
NTSTATUS IoctlAiSetStopLevel(PDEVICE_EXTENSION2 Ext, PVOID Block) { return SetLevel<kStop, kStopLevel>(Ext, Block); }
NTSTATUS IoctlAiGetStopLevel(PDEVICE_EXTENSION2 Ext, PVOID Block) { return GetLevel<kStop, kStopLevelGet>(Ext, Block); }
NTSTATUS IoctlAiSetStopLevelEx(PDEVICE_EXTENSION2 Ext, PVOID Block) { return SetLevel<kStop, kStopLevelEx>(Ext, Block); }
NTSTATUS IoctlAiGetStopLevelEx(PDEVICE_EXTENSION2 Ext, PVOID Block) { return GetLevel<kStop, kStopLevelExGet>(Ext, Block); }

NTSTATUS IoctlAiSetStartInRange(PDEVICE_EXTENSION2 Ext, PVOID Block) { return SetWindow<kStart, kIn, kStartIn>(Ext, Block); }
NTSTATUS IoctlAiGetStartInRange(PDEVICE_EXTENSION2 Ext, PVOID Block) { return GetWindow<kStart, kIn, kStartInGet>(Ext, Block); }
// Does the same work as IoctlAiSetStartInRange and overwrites the same kept levels; only the
// refusal codes differ.
NTSTATUS IoctlAiFunc143(PDEVICE_EXTENSION2 Ext, PVOID Block) { return SetWindow<kStart, kIn, kStartIn2>(Ext, Block); }
NTSTATUS IoctlAiFunc144(PDEVICE_EXTENSION2 Ext, PVOID Block) { return GetWindow<kStart, kIn, kStartIn2Get>(Ext, Block); }
NTSTATUS IoctlAiSetStartOutRange(PDEVICE_EXTENSION2 Ext, PVOID Block) { return SetWindow<kStart, kOut, kStartOut>(Ext, Block); }
NTSTATUS IoctlAiGetStartOutRange(PDEVICE_EXTENSION2 Ext, PVOID Block) { return GetWindow<kStart, kOut, kStartOutGet>(Ext, Block); }
NTSTATUS IoctlAiFunc147(PDEVICE_EXTENSION2 Ext, PVOID Block) { return SetWindow<kStart, kOut, kStartOut2>(Ext, Block); }
NTSTATUS IoctlAiFunc148(PDEVICE_EXTENSION2 Ext, PVOID Block) { return GetWindow<kStart, kOut, kStartOut2Get>(Ext, Block); }
NTSTATUS IoctlAiSetStopInRange(PDEVICE_EXTENSION2 Ext, PVOID Block) { return SetWindow<kStop, kIn, kStopIn>(Ext, Block); }
NTSTATUS IoctlAiGetStopInRange(PDEVICE_EXTENSION2 Ext, PVOID Block) { return GetWindow<kStop, kIn, kStopInGet>(Ext, Block); }
NTSTATUS IoctlAiFunc159(PDEVICE_EXTENSION2 Ext, PVOID Block) { return SetWindow<kStop, kIn, kStopIn2>(Ext, Block); }
NTSTATUS IoctlAiFunc160(PDEVICE_EXTENSION2 Ext, PVOID Block) { return GetWindow<kStop, kIn, kStopIn2Get>(Ext, Block); }
NTSTATUS IoctlAiSetStopOutRange(PDEVICE_EXTENSION2 Ext, PVOID Block) { return SetWindow<kStop, kOut, kStopOut>(Ext, Block); }
NTSTATUS IoctlAiGetStopOutRange(PDEVICE_EXTENSION2 Ext, PVOID Block) { return GetWindow<kStop, kOut, kStopOutGet>(Ext, Block); }
NTSTATUS IoctlAiFunc163(PDEVICE_EXTENSION2 Ext, PVOID Block) { return SetWindow<kStop, kOut, kStopOut2>(Ext, Block); }
NTSTATUS IoctlAiFunc164(PDEVICE_EXTENSION2 Ext, PVOID Block) { return GetWindow<kStop, kOut, kStopOut2Get>(Ext, Block); }

// ----- stop times, stop delay and repeat times

NTSTATUS IoctlAiSetStopTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The board holds the count less one, so 1 is written as 0; the driver keeps no copy.
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) { return Ai2SetStopTimes(b, r->value); });
}
NTSTATUS IoctlAiGetStopTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) { return Ai2GetStopTimes(b, &r->value); });
}
NTSTATUS IoctlAiSetStopDelayTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // A delay of 10 is written as 9 and routes source 18 to destination 2. A delay of 0 routes the
    // kept stop trigger's source there again, so the stop is direct.
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) { return Ai2SetStopDelay(b, r->value); });
}
NTSTATUS IoctlAiGetStopDelayTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // The board holds 0 both for no delay and for a delay of 1. The driver's kept delay tells them
    // apart and decides whether one is added.
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) { return Ai2GetStopDelay(b, &r->value); });
}
NTSTATUS IoctlAiSetRepeatTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Where the row's minimum admits 0, it means endless and is written as 0x80000000; other
    // counts are written less one.
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) { return Ai2SetRepeatTimes(b, r->value); });
}
NTSTATUS IoctlAiGetRepeatTimes(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    // Answers the driver's kept count, so an endless repeat comes back as 0 and not as the board's
    // 0x80000000.
    return Dev2CommonHandler<AI_V32_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_V32_REQUEST2* r) { return Ai2GetRepeatTimes(b, &r->value); });
}

// ----- calibration data

NTSTATUS IoctlAiSetAdjustment(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_ADJ_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_ADJ_REQUEST2* r) {
        // Stores one value for the channel, range and item; the raw result passes through a
        // translation of its own, separate from that of the gets.
        return Ai2SetAdjustmentStatus(Ai2SetAdjustment(b, r->channel, r->range, r->item, r->value));
    });
}
NTSTATUS IoctlAiGetAdjustment(PDEVICE_EXTENSION2 Ext, PVOID Block) { return GetAdjustment<AI2_BANK_CURRENT>(Ext, Block); }
NTSTATUS IoctlAiSetDefaultAdjustment(PDEVICE_EXTENSION2 Ext, PVOID Block)
{
    return Dev2CommonHandler<AI_ADJ_REQUEST2>(Ext, Block, [](BOARD_STATE2* b, AI_ADJ_REQUEST2* r) {
        // Takes offset and gain together from one request, so no item is passed.
        return Ai2SetDefaultAdjustmentStatus(Ai2SetDefaultAdjustment(b, r->channel, r->range, r->offset, r->gain));
    });
}
// Differs from IoctlAiGetAdjustment only in the bank, which selects both the data read and the
// status translation.
NTSTATUS IoctlAiGetDefaultAdjustment(PDEVICE_EXTENSION2 Ext, PVOID Block) { return GetAdjustment<AI2_BANK_FACTORY>(Ext, Block); }
