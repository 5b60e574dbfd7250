// Routines whose full form comes with the units and bus-master transfers. Each has its final
// declaration and the least body that is safe: nothing is allocated, nothing runs that is not
// there yet, and nothing claims work it has not done.

#include "BusMaster2.h"
#include "Ai2.h"
#include "Ao2.h"
#include "Units2.h"
#include "Dio2.h"
#include "Events2.h"
#include "Board.h"
#include "DeviceServices.h"
#include "Isr2.h"



LONG Cnt2Stop(BOARD_STATE2* Board, USHORT Channel)
{
    (void)Board, (void)Channel;
    return 0;
}

// The start values of the fields the units have now; digital I/O: direction 0 and the row's
// split mode. The counters' and timers' start values join with their units.
VOID Dev2SetUnitStartValues(BOARD_STATE2* Board)
{
    Evt2ResetQueues(Board);
    if (Board->model->aiChannels != 0) Ai2SetStartValues(Board);
    Dio2SetStartValues(Board);
    Ao2SetStartValues(Board);
}

