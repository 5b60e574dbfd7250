// The counter/timer unit at interrupt time (see Isr2.h). The register is read once; its bits
// are served in the order match (channels 0 and 1), carry, stopped. A match records the
// timer's interval event whatever the counter does (counter and timer share the channel's
// hardware), and for a running counter without a carry loads the next list entries and
// records the match. At most two list loads and one count read per channel and bit.

#include "Isr2.h"

#include "Board.h"
#include "Cnt2.h"
#include "DeviceServices.h"
#include "Events2.h"
#include "Tm2.h"
#include "Units2.h"

namespace {

// Loads the list's next entry into register command Command of the channel and moves on: back
// to entry 0 after the last for a repeating list, else the last stays loaded.
VOID LoadNext(const BOARD_STATE2* board, USHORT ch, USHORT command, COUNTER_LIST2& list)
{
    if (list.next >= list.count) return;
    Ct2Register(board, command, ch, list.values[list.next]);
    if (++list.next == list.count) list.next = list.repeat == 1 ? 0 : list.count - 1;
}

VOID Record(BOARD_STATE2* board, USHORT ch, ULONG code, PUCHAR requestDpc)
{
    if ((board->cnt.cntEventMask[ch] & code) == 0) return;
    Evt2Append(&board->cnt.cntEvents[ch], code, Ct2ReadCount(board, ch, 2), requestDpc);
}

VOID OnMatch(BOARD_STATE2* board, USHORT ch, PUCHAR requestDpc)
{
    if ((board->tm.tmEventMask[ch] & TM2_EVENT_INTERVAL) != 0)
        Evt2Append(&board->tm.tmEvents[ch], TM2_EVENT_INTERVAL, 0, requestDpc);
    CNT_STATE2& cnt = board->cnt;
    ULONG& status = cnt.cntStatus[ch];
    if ((status & CNT2_RUNNING) == 0 || (status & CNT2_CARRY) != 0) return;
    if ((cnt.cntComparisonMode[ch] & CNT2_MODE_PRESET) != 0) LoadNext(board, ch, CMD2_CT_PRESET, cnt.cntPresets[ch]);
    if ((cnt.cntComparisonMode[ch] & CNT2_MODE_COMPARISON) != 0)
        LoadNext(board, ch, CMD2_CT_COMPARISON, cnt.cntComparisons[ch]);
    const ULONG code = (status & CNT2_MATCH) != 0 ? CNT2_MATCH_AGAIN : CNT2_MATCH;
    status |= code;
    Record(board, ch, code, requestDpc);
}

VOID OnCarry(BOARD_STATE2* board, USHORT ch, PUCHAR requestDpc)
{
    ULONG& status = board->cnt.cntStatus[ch];
    if ((status & CNT2_CARRY) != 0) return;   // once until the status is reset
    status |= CNT2_CARRY;
    Cnt2Stop(board, ch);
    Record(board, ch, CNT2_CARRY, requestDpc);
}

}  // namespace

ULONG Isr2ServiceCounterTimer(BOARD_STATE2* Board, PUCHAR RequestDpc)
{
    if (Board->model->timers == 0 || !Dev2IsBoardRow(Board)) return DEV2ERR_NOT_SUPPORTED;
    const ULONG sources = Dev2ReadRegister(Board, REG2_CT_INTERRUPT, 4);   // read once: the register clears
    for (USHORT ch = 0; ch < DEV2_COUNTER_CHANNELS; ++ch)
        if ((sources & (CT2_INT_MATCH << ch)) != 0) OnMatch(Board, ch, RequestDpc);
    for (USHORT ch = 0; ch < DEV2_COUNTER_CHANNELS; ++ch)
        if ((sources & (CT2_INT_CARRY << ch)) != 0) OnCarry(Board, ch, RequestDpc);
    for (USHORT ch = 0; ch < DEV2_COUNTER_CHANNELS; ++ch)
        if ((sources & (CT2_INT_STOPPED << ch)) != 0) Board->cnt.cntStatus[ch] &= ~CNT2_RUNNING;
    return 0;
}
