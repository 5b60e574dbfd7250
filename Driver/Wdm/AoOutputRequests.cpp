// Analog-output requests that put values out at once, report the unit's status and repeat
// count, reset its status, and read or write its calibration. The caller's output values are
// read in the caller's thread before `lock` is taken: the checks that decide whether to read
// them run in one hold of the lock, the read follows without it, and the output runs in a
// second hold that tests the board again.
#include "AoRequests.h"

#include "AoRequestSteps.h"
#include "UserBuffer.h"

namespace {

using namespace ao_request;

constexpr ULONG kMaxMultiValues = 256;
constexpr ULONG kStatusReported = 0xF00FF;
constexpr ULONG kErrorStops = BRDB_AO_ERROR_STOP | BRDB_AO_UNDERRUN;
constexpr ULONG kStatus40000 = 0x40000;

// 0 when the value fits the converter; the resolution's code otherwise (12 or 16 bits are tested).
ULONG ValueCheck(USHORT resolution, ULONG value, ULONG code12, ULONG code16)
{
    if (resolution == 12 && value > 0xFFF) return code12;
    if (resolution == 16 && value > 0xFFFF) return code16;
    return APIERR_SUCCESS;
}

// A channel and range the adjustment store can hold: below the model's channel count and at
// most 15, and a range the model supports. Both select a cache entry and a cell of the board's
// nonvolatile memory, so they are tested before either is touched.
bool AdjustmentTarget(PBOARD_B_CONTEXT board, USHORT channel, USHORT range)
{
    return channel < BrdBGetAoMaxChannels(board) && channel < BRDB_AO_ADJUST_CHANNELS &&
           BrdBIsAoRangeSupported(board, range);
}

// Synchronised routines.
// The other item of the pair is kept as the current bank stores it: the cache holds only the
// ranges loaded since the start (the first range of each channel) and those set since, and a
// value taken from a range never loaded would write 0 over the stored item.
BOOLEAN IoctlAoAdjustmentSync(PBOARD_B_CONTEXT board, USHORT item, USHORT range, USHORT channel, USHORT value)
{
    USHORT stored[2] = {0, 0};
    if (BrdBReadAoAdjustment(board, range, channel, BRDB_AO_BANK_CURRENT, &stored[0], &stored[1]) != BRDB_AO_ADJUST_OK)
        return FALSE;
    BrdBSetAoAdjustment(board, item, range, channel, value);
    const USHORT offset = item == 0 ? value : stored[0];
    const USHORT gain = item == 0 ? stored[1] : value;
    return BrdBWriteAoAdjustment(board, range, channel, BRDB_AO_BANK_CURRENT, offset, gain) == BRDB_AO_ADJUST_OK;
}

}  // namespace

ULONG IoctlAoSingle(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    const USHORT channel = Block->channel;
    AoRequest(Ext, Block, 300, true, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        return channel >= BrdBGetAoMaxChannels(board) ? 23000 : APIERR_SUCCESS;
    });
    if (Block->status != APIERR_SUCCESS) return 0;
    ULONG value = 0;
    if (!DevReadUserBuffer(&value, Block->dataBuffer, 1, sizeof(ULONG))) {
        Block->status = DEVSTATUS_BAD_CALLER_BUFFER;
        return 0;
    }
    AoRequest(Ext, Block, 300, true, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        if (channel >= BrdBGetAoMaxChannels(board)) return 23000;
        const ULONG refused = ValueCheck(BrdBGetAoResolution(board), value, 23002, 23003);
        if (refused != APIERR_SUCCESS) return refused;
        BrdBSingleAo(board, channel, value);
        return BrdBGetConvTimedOut(board) ? 23001 : APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoMulti(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    bool clamped = false;
    AoRequest(Ext, Block, 301, true, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        const USHORT maximum = BrdBGetAoMaxChannels(board);
        if (Block->channelCount > maximum) {
            Block->channelCount = maximum;
            clamped = true;
        }
        return APIERR_SUCCESS;
    });
    if (Block->status != APIERR_SUCCESS) return 0;
    const USHORT count = Block->channelCount;
    if (count == 0 || count > kMaxMultiValues) {
        // No channel to put out: the board is not touched.
        Block->status = 23021;
        return 0;
    }
    ULONG values[kMaxMultiValues];
    if (!DevReadUserBuffer(values, Block->dataBuffer, count, sizeof(ULONG))) {
        Block->status = DEVSTATUS_BAD_CALLER_BUFFER;
        return 0;
    }
    AoRequest(Ext, Block, 301, true, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        if (count > BrdBGetAoMaxChannels(board)) return 23021;
        const USHORT resolution = BrdBGetAoResolution(board);
        for (USHORT index = 0; index < count; ++index) {
            const ULONG refused = ValueCheck(resolution, values[index], 23022, 23023);
            if (refused != APIERR_SUCCESS) return refused;
        }
        BrdBMultiAo(board, count, values);
        if (BrdBGetConvTimedOut(board)) return 23020;
        return clamped ? 23021 : APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoGetStatus(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoRequest(Ext, Block, 331, false, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        Block->statusWord = BrdBGetAoStatus(board) & kStatusReported;
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoGetRepeatCount(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoRequest(Ext, Block, 333, false, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        Block->repeatCount = BrdBGetAoRepeatCount(board) + BrdBGetAoRepeatCountBase(board);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoResetStatus(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoRequest(Ext, Block, 334, true, ClassA::Listed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        BrdBUpdateAoStatus(board, 1, kErrorStops);
        BrdBUpdateAoStatus(board, 1, kStatus40000);
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoAdjustment(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    AoPair(Ext, Block, 354, kBusyBoth, ClassA::NotListed, [&](PBOARD_B_CONTEXT board, bool get) -> ULONG {
        const USHORT channel = Block->channel;
        const USHORT range = Block->rangeCode;
        if (!AdjustmentTarget(board, channel, range)) return get ? 23730 : 23720;
        if (!get) {
            return IoctlAoAdjustmentSync(board, Block->adjustItem, range, channel, Block->adjustValue) ? APIERR_SUCCESS
                                                                                                      : 23720;
        }
        USHORT offset = 0, gain = 0;
        if (BrdBReadAoAdjustment(board, range, channel, BRDB_AO_BANK_CURRENT, &offset, &gain) != BRDB_AO_ADJUST_OK)
            return 23730;
        Block->adjustValue = Block->adjustItem == 0 ? offset : gain;
        return APIERR_SUCCESS;
    });
    return 0;
}

ULONG IoctlAoDefaultAdjustment(PDEVICE_EXTENSION Ext, AO_REQUEST* Block)
{
    // One operation index serves both halves; the factory write answers its failure 23743, as
    // the analog input's factory write answers its own three above its base.
    AoRequest(Ext, Block, 356, true, ClassA::NotListed, [&](PBOARD_B_CONTEXT board) -> ULONG {
        const USHORT channel = Block->channel;
        const USHORT range = Block->rangeCode;
        const bool get = Block->setGet != 0;
        if (!AdjustmentTarget(board, channel, range)) return get ? 23740 : 23743;
        if (!get) {
            return BrdBWriteAoAdjustment(board, range, channel, BRDB_AO_BANK_FACTORY, Block->adjustItem,
                                         Block->adjustValue) == BRDB_AO_ADJUST_OK
                       ? APIERR_SUCCESS
                       : 23743;
        }
        USHORT offset = 0, gain = 0;
        if (BrdBReadAoAdjustment(board, range, channel, BRDB_AO_BANK_FACTORY, &offset, &gain) != BRDB_AO_ADJUST_OK)
            return 23740;
        Block->adjustValue = Block->adjustItem == 0 ? offset : gain;
        return APIERR_SUCCESS;
    });
    return 0;
}
