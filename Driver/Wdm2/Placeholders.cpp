// Routines whose full form comes with the units and bus-master transfers. Each has its final
// declaration and the least body that is safe: nothing is allocated, nothing runs that is not
// there yet, and nothing claims work it has not done.

#include "BusMaster2.h"
#include "Ai2.h"
#include "Units2.h"
#include "Dio2.h"
#include "Events2.h"
#include "Board.h"
#include "DeviceServices.h"
#include "Isr2.h"

// Analog output: nothing is output and no buffer is attached before the unit exists.
LONG Ao2SetRangeAll(BOARD_STATE2* Board)
{
    (void)Board;
    return 0;
}

LONG Ao2StopOutput(BOARD_STATE2* Board)
{
    Board->ao.aoStatus &= ~1u;
    return 0;
}

VOID Ao2ReleaseUserBuffer(BOARD_STATE2* Board)
{
    (void)Board;
}

LONG Cnt2Stop(BOARD_STATE2* Board, USHORT Channel)
{
    (void)Board, (void)Channel;
    return 0;
}

// The start values of the fields the units have now; analog output: idle, no trigger or clock
// from the event controller; digital I/O: direction 0 and the row's split mode. The counters'
// and timers' start values join with their units.
VOID Dev2SetUnitStartValues(BOARD_STATE2* Board)
{
    Evt2ResetQueues(Board);
    if (Board->model->aiChannels != 0) Ai2SetStartValues(Board);
    Dio2SetStartValues(Board);
    Board->ao.aoStatus = 0;
    Board->ao.aoStartTrigger = Board->ao.aoStopTrigger = Board->ao.aoClockType = 0;
}


// Analog output at interrupt time: the output unit's interrupt processing replaces this. Now
// the unit's interrupt register is read once (which clears it) and nothing is recorded.
ULONG Isr2ServiceAo(BOARD_STATE2* Board, PUCHAR RequestDpc)
{
    (void)RequestDpc;
    if (Board->model->aoChannels == 0 || !Dev2IsBoardRow(Board)) return DEV2ERR_NOT_SUPPORTED;
    (void)Dev2ReadRegister(Board, REG2_AO_INTERRUPT, 4);
    return 0;
}
