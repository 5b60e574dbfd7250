// Interrupt side of the counter module of model 38. The module is not bound to the board yet,
// so it keeps no slots: its interrupt group is claimed without asking for the DPC, and there is
// never a notification to complete. The counter module's requests and event slots replace
// these bodies.
#include "Interrupt.h"

BOOLEAN CntmIsrCollect(PDEVICE_EXTENSION Ext, PUCHAR WantDpc)
{
    (void)Ext;
    *WantDpc = 0;
    return TRUE;
}

VOID CntmCompleteNotifications(PDEVICE_EXTENSION Ext) { (void)Ext; }
