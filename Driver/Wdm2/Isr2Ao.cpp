// Analog output at interrupt time: the events of the unit's interrupt bits, in the order the
// interrupt service works through them (start trigger 0, count 25, 24, error 16), then the
// unit's own work for room (26), end (5) and repetition end (4), which records the end and
// repetition-end events with it (Ao2ServiceInterrupt). Runs under the interrupt spin lock.

#include "Isr2.h"

#include "AoUnit2.h"
#include "EventRequestBlocks2.h"
#include "Events2.h"

using namespace ao2;

namespace {

constexpr ULONG AO2_INT_START_TRIGGER = 1u << 0;
constexpr ULONG AO2_INT_ERROR = 1u << 16;
constexpr ULONG AO2_INT_24 = 1u << 24;
constexpr ULONG AO2_INT_COUNT = 1u << 25;     // data count (device buffer) or transfer count (user buffer)
constexpr ULONG AO2_STATUS_24 = 0x80000;      // the aoStatus bit source 24 clears
constexpr ULONG AO2_ERROR = 0x20000;          // aoStatus: an error was reported

bool UserBuffer(const BOARD_STATE2* board) { return board->ao.aoTransferMode == 1; }

ULONG SamplingCount(BOARD_STATE2* board)
{
    ULONG count = 0;
    return Ao2GetSamplingCount(board, &count) == 0 ? count : 0;
}

ULONG TransferCount(BOARD_STATE2* board)
{
    ULONG count = 0;
    return Ao2GetTransferCount(board, &count) == 0 ? count : 0;
}

}  // namespace

ULONG Ao2EventValue(BOARD_STATE2* Board)
{
    return UserBuffer(Board) ? Board->ao.aoUserPosition : SamplingCount(Board);
}

VOID Ao2RecordEvent(BOARD_STATE2* Board, ULONG Code, ULONG Value, PUCHAR RequestDpc)
{
    if ((Board->ao.aoEventMask & Code) != 0) Evt2Append(&Board->ao.aoEvents, Code, Value, RequestDpc);
}

ULONG Isr2ServiceAo(BOARD_STATE2* Board, PUCHAR RequestDpc)
{
    if (!HasUnit(Board) || !Dev2IsBoardRow(Board)) return DEV2ERR_NOT_SUPPORTED;
    AO_STATE2& ao = Board->ao;
    const ULONG bits = Dev2ReadRegister(Board, REG2_AO_INTERRUPT, 4);   // read once: the register clears
    if ((bits & AO2_INT_START_TRIGGER) != 0) {
        if (ao.aoStartTrigger != 0) Ao2RecordEvent(Board, EVENT2_START_TRIGGER, 0, RequestDpc);
        ao.aoStatus &= ~AO2_WAITING_TRIGGER;
    }
    if ((bits & AO2_INT_COUNT) != 0) {
        if (UserBuffer(Board)) {
            Ao2RecordEvent(Board, EVENT2_TRANSFER_COUNT, TransferCount(Board), RequestDpc);
        } else {
            Ao2RecordEvent(Board, EVENT2_DATA_COUNT, SamplingCount(Board), RequestDpc);
            ao.aoStatus |= AO2_DATA_COUNT;
        }
    }
    if ((bits & AO2_INT_24) != 0) ao.aoStatus &= ~AO2_STATUS_24;
    if ((bits & AO2_INT_ERROR) != 0) {
        Ao2RecordEvent(Board, EVENT2_ERROR, Ao2EventValue(Board), RequestDpc);
        ao.aoStatus |= AO2_ERROR;
    }
    Ao2ServiceInterrupt(Board, bits, RequestDpc);
    return 0;
}
