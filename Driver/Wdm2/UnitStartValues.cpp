// The software start values of every unit, set after a board reset (Units2.h).

#include "BusMaster2.h"
#include "Ai2.h"
#include "Ao2.h"
#include "Units2.h"
#include "Cnt2.h"
#include "Dio2.h"
#include "Tm2.h"
#include "Events2.h"
#include "Board.h"
#include "DeviceServices.h"
#include "Isr2.h"

// The start values of every unit; digital I/O: direction 0 and the row's split mode.
VOID Dev2SetUnitStartValues(BOARD_STATE2* Board)
{
    Evt2ResetQueues(Board);
    if (Board->model->aiChannels != 0) Ai2SetStartValues(Board);
    Dio2SetStartValues(Board);
    Ao2SetStartValues(Board);
    Cnt2SetStartValues(Board);
    Tm2SetStartValues(Board);
}

