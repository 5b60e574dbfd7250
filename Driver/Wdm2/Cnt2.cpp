// The counter unit (see Cnt2.h).

#include "Cnt2.h"

#include "Board.h"
#include "DeviceServices.h"
#include "Isr2.h"
#include "Units2.h"

namespace {

// Validates counter requests, keeps the per-channel settings in the board state, and turns them
// into command and data register writes. Settings are mostly only stored when made; arming a
// channel later loads the first list entries into the hardware. A start takes three calls in
// order: Cnt2StartArm, polling Cnt2IsReady, then Cnt2StartFire. The running bit set by arming
// makes the setters refuse a channel until it is cleared. The register helpers send multi-step
// sequences through shared registers, so callers must not let two of them interleave.
ULONG CodeCount(const ULONGLONG* table) { return table != nullptr && table[0] > 1 ? ULONG(table[0]) - 1 : 0; }

// Check, Cnt2QueryChannels and the filter routines use this as the last gate before any register
// access or stored change; both the board test and the PCIe bus kind must hold.
bool IsMemoryRow(const BOARD_STATE2* board) { return Dev2IsBoardRow(board) && board->model->busKind == BUS_KIND_PCIE; }

// The common checks: counters on the row, the channel, (setters) not running, a memory row.
LONG Check(const BOARD_STATE2* board, SHORT channel, LONG channelCode, bool setter)
{
    // The row is read before IsMemoryRow has run, so the board's model must already be set when
    // any request arrives.
    const MODEL_TABLE2& row = *board->model;
    if (row.counters == 0) return APIERR2_NOT_SUPPORTED;
    // The sign is tested first, because a negative channel cast to ULONG would be huge. The second
    // bound keeps the index inside the per-channel arrays even if a row claims more counters than
    // they hold.
    if (channel < 0 || channel >= SHORT(row.counters) || ULONG(channel) >= DEV2_COUNTER_CHANNELS) return channelCode;
    if (setter && (board->cnt.cntStatus[channel] & CNT2_RUNNING) != 0) return APIERR2_BUSY;
    if (!IsMemoryRow(board)) return APIERR2_NOT_SUPPORTED;
    return 0;
}

// Stores a list for a later start and writes no register. The caller picks the array and the error
// codes, so preset and comparison lists follow the same rules. A refused list leaves the stored
// one untouched.
LONG SetList(BOARD_STATE2* board, SHORT channel, ULONG count, const ULONG* values, SHORT repeat, LONG channelCode,
             LONG listCode, LONG maximum, COUNTER_LIST2 (&lists)[DEV2_COUNTER_CHANNELS])
{
    if (const LONG status = Check(board, channel, channelCode, true)) return status;
    // The usable length is one less than the row's maximum: with 257, a count of 256 passes and
    // 257 is refused. Testing maximum < 2 first keeps maximum - 1 from wrapping to a huge unsigned
    // limit.
    if (count < 1 || maximum < 2 || count > ULONG(maximum - 1) || count > DEV2_COUNTER_LIST_LENGTH) return listCode;
    if (values == nullptr) return listCode;   // the caller's list could not be read
    COUNTER_LIST2& list = lists[channel];
    RtlCopyMemory(list.values, values, count * sizeof(ULONG));
    // Widening through LONG keeps the sign, so -1 is stored as 0xFFFFFFFF. Only the exact value 1
    // counts as repeating in LoadFirst.
    list.repeat = ULONG(LONG(repeat));
    list.count = count;
    return 0;
}

// Register command Command of the channel gets the list's first entry when Walk is set (the
// next match loads entry 1, or entry 0 again for a repeating list of one), else 0.
VOID LoadFirst(const BOARD_STATE2* board, USHORT channel, USHORT command, bool walk, COUNTER_LIST2& list)
{
    ULONG value = 0;
    if (walk) {
        value = list.values[0];
        // next is the index for the following match. Three entries give 1; a single entry with
        // repeat 1 gives 0, so it is loaded again; a single entry without repeat gives 1, which is
        // already past its end.
        list.next = list.count <= 1 && list.repeat == 1 ? 0 : 1;
    }
    Ct2Register(board, command, channel, value);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Command steps shared with the timer unit and the interrupt service

VOID Ct2Route(const BOARD_STATE2* Board, USHORT Destination, USHORT Source)
{
    // The command must come first, since it determines what the two data writes mean. A source of
    // 0 disconnects the destination, which Cnt2SetComparisonMode and Cnt2StartFire rely on.
    Dev2Command(Board, CMD2_ROUTE);
    Dev2WriteRegister(Board, REG2_DATA, 2, Destination);
    Dev2WriteRegister(Board, REG2_DATA_HIGH, 2, Source);
}

VOID Ct2Register(const BOARD_STATE2* Board, USHORT Command, USHORT Channel, ULONG Value)
{
    // Channel and value go to the same data register, so only their order after the command tells
    // them apart.
    Dev2Command(Board, Command);
    Dev2WriteRegister(Board, REG2_DATA, 4, Channel);
    Dev2WriteRegister(Board, REG2_DATA, 4, Value);
}

ULONG Ct2ReadCount(const BOARD_STATE2* Board, USHORT Channel, ULONG ChannelWidth)
{
    // The same command sets the count in Cnt2Preset; here a read follows the channel instead of a
    // second write. ChannelWidth is the size in bytes of the channel write only, and the count is
    // read as 4 bytes.
    Dev2Command(Board, CMD2_CT_COUNT);
    Dev2WriteRegister(Board, REG2_DATA, ChannelWidth, Channel);
    return Dev2ReadRegister(Board, REG2_DATA, 4);
}

VOID Ct2WriteMask(const BOARD_STATE2* Board, ULONG Clear, ULONG Set)
{
    Dev2Command(Board, CMD2_MASK_OPEN);
    // A read-modify-write that leaves other sources alone: a current mask of 0x0103 with Clear
    // 0x0101 and Set 0 is written back as 0x0002. A bit in both Clear and Set ends up set.
    const ULONG current = Dev2ReadRegister(Board, REG2_COMMAND, 2);
    Dev2WriteRegister(Board, REG2_CT_INTERRUPT, 4, (current & ~Clear) | Set);
    Dev2Command(Board, CMD2_MASK_CLOSE);
}

// ---------------------------------------------------------------------------------------
// Requests

LONG Cnt2QueryChannels(BOARD_STATE2* Board, PSHORT Channels)
{
    // There is no channel argument to validate, so the two row tests of Check are repeated here
    // without it.
    if (Board->model->counters == 0 || !IsMemoryRow(Board)) return APIERR2_NOT_SUPPORTED;
    *Channels = SHORT(Board->model->counters);
    return 0;
}

LONG Cnt2SetComparisonMode(BOARD_STATE2* Board, SHORT Channel, SHORT Mode)
{
    if (const LONG status = Check(Board, Channel, APIERR2_CNT_MODE, true)) return status;
    const USHORT ch = USHORT(Channel);
    const bool reload = (Mode & CNT2_MODE_PRESET) != 0;
    // For channel 1 with the preset bit set, match source 289 is routed to preset load input 133.
    // Without the bit, source 0 removes a route left by an earlier mode.
    Ct2Route(Board, USHORT(ECU2_CT_PRESET_LOAD + ch), reload ? USHORT(ECU2_CT_MATCH + ch) : 0);
    // The whole mode is kept, because the comparison bit has no effect here and is first read by
    // Cnt2StartArm.
    Board->cnt.cntComparisonMode[ch] = USHORT(Mode);
    return 0;
}

LONG Cnt2GetComparisonMode(BOARD_STATE2* Board, SHORT Channel, PSHORT Mode)
{
    if (const LONG status = Check(Board, Channel, APIERR2_CNT_CHANNEL, false)) return status;
    *Mode = SHORT(Board->cnt.cntComparisonMode[Channel]);
    return 0;
}

LONG Cnt2SetPresetList(BOARD_STATE2* Board, SHORT Channel, ULONG Count, const ULONG* Values, SHORT Repeat)
{
    return SetList(Board, Channel, Count, Values, Repeat, APIERR2_CNT_PRESET_CHANNEL, APIERR2_CNT_PRESET_LIST,
                   Board->model->cntPresetMaximum, Board->cnt.cntPresets);
}

LONG Cnt2SetComparisonList(BOARD_STATE2* Board, SHORT Channel, ULONG Count, const ULONG* Values, SHORT Repeat)
{
    return SetList(Board, Channel, Count, Values, Repeat, APIERR2_CNT_COMPARISON_CHANNEL, APIERR2_CNT_COMPARISON_LIST,
                   Board->model->cntComparisonMaximum, Board->cnt.cntComparisons);
}

LONG Cnt2SetInputSignal(BOARD_STATE2* Board, SHORT Channel, SHORT Signal)
{
    if (const LONG status = Check(Board, Channel, APIERR2_CNT_SIGNAL_CHANNEL, true)) return status;
    return Signal == 0 ? 0 : APIERR2_CNT_SIGNAL;   // the one signal there is: nothing to store or write
}

LONG Cnt2GetInputSignal(BOARD_STATE2* Board, SHORT Channel, PSHORT Signal)
{
    if (const LONG status = Check(Board, Channel, APIERR2_CNT_SIGNAL_GET, false)) return status;
    *Signal = 0;
    return 0;
}

LONG Cnt2SetEventMask(BOARD_STATE2* Board, SHORT Channel, ULONG Mask)
{
    if (const LONG status = Check(Board, Channel, APIERR2_CNT_EVENT, true)) return status;
    // Only stored: Cnt2StartArm opens the channel's interrupt sources whatever this value is.
    Board->cnt.cntEventMask[Channel] = Mask;
    return 0;
}

LONG Cnt2GetEventMask(BOARD_STATE2* Board, SHORT Channel, PULONG Mask)
{
    if (const LONG status = Check(Board, Channel, APIERR2_CNT_EVENT_GET, false)) return status;
    *Mask = Board->cnt.cntEventMask[Channel];
    return 0;
}

LONG Cnt2SetFilter(BOARD_STATE2* Board, SHORT Channel, SHORT Signal, ULONGLONG Value)
{
    const MODEL_TABLE2& row = *Board->model;
    if (row.counters == 0) return APIERR2_NOT_SUPPORTED;
    // The filter is shared by the whole unit, so channel and signal must both be -1, and the loop
    // below refuses the change while any counter runs.
    if (Channel != -1) return APIERR2_CNT_FILTER_CHANNEL;
    if (Signal != -1) return APIERR2_CNT_FILTER_SIGNAL;
    ULONG code = 0;
    // A row without filter codes accepts any value and has code 0 written.
    if (CodeCount(row.filterCodes) != 0 && !Dev2FilterCodeOf(row.filterCodes, Value, &code)) return APIERR2_FILTER_VALUE;
    for (ULONG ch = 0; ch < row.counters && ch < DEV2_COUNTER_CHANNELS; ++ch)
        if ((Board->cnt.cntStatus[ch] & CNT2_RUNNING) != 0) return APIERR2_BUSY;
    if (!IsMemoryRow(Board)) return APIERR2_NOT_SUPPORTED;
    Dev2Command(Board, CMD2_FILTER);
    Dev2WriteRegister(Board, REG2_DATA, 2, CNT2_FILTER_SELECTOR);
    Dev2WriteRegister(Board, REG2_DATA_HIGH, 2, code);
    return 0;
}

LONG Cnt2GetFilter(BOARD_STATE2* Board, SHORT Channel, SHORT Signal, PULONGLONG Value)
{
    const MODEL_TABLE2& row = *Board->model;
    if (row.counters == 0) return APIERR2_NOT_SUPPORTED;
    if (Channel != -1) return APIERR2_CNT_FILTER_CHANNEL;
    if (Signal != -1) return APIERR2_CNT_FILTER_SIGNAL;
    if (!IsMemoryRow(Board)) return APIERR2_NOT_SUPPORTED;
    Dev2Command(Board, CMD2_FILTER);
    Dev2WriteRegister(Board, REG2_DATA, 2, CNT2_FILTER_SELECTOR);
    // The SHORT cast sign-extends, so 0xFFFF becomes -1 and is refused below rather than looked up
    // as 65535.
    const LONG code = SHORT(Dev2ReadRegister(Board, REG2_DATA_HIGH, 2));
    if (CodeCount(row.filterCodes) == 0) {
        *Value = 0;
        return 0;
    }
    if (code < 0 || !Dev2FilterValueOf(row.filterCodes, ULONG(code), Value)) return APIERR2_FILTER_CODE_GET;
    return 0;
}

LONG Cnt2StartArm(BOARD_STATE2* Board, SHORT Channel)
{
    if (const LONG status = Check(Board, Channel, APIERR2_CNT_START, true)) return status;
    const USHORT ch = USHORT(Channel);
    CNT_STATE2& cnt = Board->cnt;
    // The channel's match, carry and stopped sources reach the interrupt service.
    Ct2WriteMask(Board, (CT2_INT_MATCH | CT2_INT_CARRY | CT2_INT_STOPPED) << ch, 0);
    // Both registers and the list positions are prepared before the start command, so the first
    // match finds the next entry already chosen. A mode bit that is clear loads 0, replacing what
    // an earlier run left.
    LoadFirst(Board, ch, CMD2_CT_PRESET, (cnt.cntComparisonMode[ch] & CNT2_MODE_PRESET) != 0, cnt.cntPresets[ch]);
    LoadFirst(Board, ch, CMD2_CT_COMPARISON, (cnt.cntComparisonMode[ch] & CNT2_MODE_COMPARISON) != 0,
              cnt.cntComparisons[ch]);
    // OR keeps event bits from earlier runs; they stay until Cnt2ResetStatus clears them.
    cnt.cntStatus[ch] |= CNT2_RUNNING;
    Dev2Command(Board, CMD2_CT_START);
    Dev2WriteRegister(Board, REG2_DATA, 4, Ct2ChannelBit(ch));
    return 0;
}

bool Cnt2IsReady(const BOARD_STATE2* Board, USHORT Channel)
{
    return (Dev2ReadRegister(Board, REG2_COUNTER_READY, 4) & (CNT2_READY_CHANNEL0 << Channel)) != 0;
}

VOID Cnt2StartFire(BOARD_STATE2* Board, USHORT Channel)
{
    // The software pulse is connected to this channel's start input just for the one pulse.
    // Removing the route afterwards keeps a later pulse from starting this channel again.
    Ct2Route(Board, USHORT(ECU2_CT_START + Channel), ECU2_SOFTWARE_PULSE);
    Dev2Command(Board, CMD2_SOFTWARE_PULSE);
    Ct2Route(Board, USHORT(ECU2_CT_START + Channel), 0);
}

LONG Cnt2Stop(BOARD_STATE2* Board, USHORT Channel)
{
    // Repeats its own checks because it can be called without going through Cnt2StopChannel; the
    // channel is bounded by the array size, not by the row's counters.
    if (!Dev2IsBoardRow(Board) || Channel >= DEV2_COUNTER_CHANNELS) return APIERR2_NOT_SUPPORTED;
    Dev2Command(Board, CMD2_CT_STOP);
    Dev2WriteRegister(Board, REG2_DATA, 4, Ct2ChannelBit(Channel));
    Dev2Command(Board, CMD2_AFTER_STOP);
    return 0;
}

VOID Cnt2EndMaskedRuns(BOARD_STATE2* Board)
{
    // Clears the running bit of every channel without touching the hardware, leaving event bits in
    // place, so the setters stop returning busy.
    for (ULONG& status : Board->cnt.cntStatus) status &= ~CNT2_RUNNING;
}

LONG Cnt2StopChannel(BOARD_STATE2* Board, SHORT Channel)
{
    // Not treated as a setter, since a running channel is exactly what a stop has to accept.
    if (const LONG status = Check(Board, Channel, APIERR2_CNT_STOP, false)) return status;
    return Cnt2Stop(Board, USHORT(Channel));
}

LONG Cnt2Preset(BOARD_STATE2* Board, SHORT Channel, ULONG Value)
{
    if (const LONG status = Check(Board, Channel, APIERR2_CNT_PRESET, false)) return status;
    // Writes the count itself rather than the reload register, and is allowed while the channel
    // runs.
    Ct2Register(Board, CMD2_CT_COUNT, USHORT(Channel), Value);
    return 0;
}

LONG Cnt2GetStatus(BOARD_STATE2* Board, SHORT Channel, PULONG Status)
{
    if (const LONG status = Check(Board, Channel, APIERR2_CNT_CHANNEL, false)) return status;
    *Status = Board->cnt.cntStatus[Channel];
    return 0;
}

LONG Cnt2GetCount(BOARD_STATE2* Board, SHORT Channel, PULONG Count)
{
    if (const LONG status = Check(Board, Channel, APIERR2_CNT_CHANNEL, false)) return status;
    *Count = Ct2ReadCount(Board, USHORT(Channel), 2);
    return 0;
}

LONG Cnt2ResetStatus(BOARD_STATE2* Board, SHORT Channel, ULONG Bits)
{
    if (const LONG status = Check(Board, Channel, APIERR2_CNT_CHANNEL, false)) return status;
    Board->cnt.cntStatus[Channel] &= ~Bits;
    return 0;
}

VOID Cnt2SetStartValues(BOARD_STATE2* Board)
{
    CNT_STATE2& cnt = Board->cnt;
    // Covers the full array rather than the row's counters and changes driver state only, with no
    // register written.
    for (ULONG ch = 0; ch < DEV2_COUNTER_CHANNELS; ++ch) {
        cnt.cntComparisonMode[ch] = 0;
        cnt.cntPresets[ch].count = cnt.cntPresets[ch].repeat = cnt.cntPresets[ch].next = 0;
        cnt.cntComparisons[ch].count = cnt.cntComparisons[ch].repeat = cnt.cntComparisons[ch].next = 0;
    }
}
