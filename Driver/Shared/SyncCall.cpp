// The synchronised call both drivers use for the counter module's registers and, in the second
// driver, for every board routine.
#include "SharedServices.h"

BOOLEAN DevSyncCall(UCHAR UseInterrupt, PKINTERRUPT InterruptObject, PKSYNCHRONIZE_ROUTINE Routine, PVOID Context)
{
    if (UseInterrupt == 1) return KeSynchronizeExecution(InterruptObject, Routine, Context);
    Routine(Context);
    return TRUE;
}
