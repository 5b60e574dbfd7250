// Routines whose full form comes with the units and bus-master transfers. Each has its final
// declaration and the least body that is safe: nothing is allocated, nothing runs that is not
// there yet, and nothing claims work it has not done.

#include "BusMaster2.h"
#include "Ai2.h"
#include "Ao2.h"
#include "Units2.h"
#include "Dio2.h"

USHORT Bm2Initialize(BM_CONTEXT2* Context, ULONG EnginePortBase, ULONG BoardPortBase, PDEVICE_OBJECT Pdo,
                     PCWSTR KeyPart, PCWSTR DeviceName)
{
    (void)BoardPortBase, (void)Pdo, (void)KeyPart, (void)DeviceName;
    RtlZeroMemory(Context, sizeof *Context);
    if (EnginePortBase == 0 || EnginePortBase == 0xFFFFFFFF) return BM_BAD_ARGUMENT;
    Context->portBase = EnginePortBase;
    return BM_OK;
}

VOID Bm2Release(BM_CONTEXT2* Context)
{
    Context->portBase = 0;
}

USHORT Bm2SetTransferMode(BM_CONTEXT2* Context, ULONG Mode, BOOLEAN Cancel, BOOLEAN TakeCancelLock)
{
    // No transfer can be set up yet, so there is none to cancel.
    (void)Cancel, (void)TakeCancelLock;
    if (Mode >= BM2_MODES || Context->portBase == 0) return BM_BAD_ARGUMENT;   // never an engine not set up
    WRITE_PORT_USHORT(PORT_ADDRESS(PUSHORT, Context->portBase + BM2_MODE_REGISTER), USHORT(Mode));
    return BM_OK;
}

VOID Ai2SetEventTransferTimes(BOARD_STATE2* Board)
{
    (void)Board;
}



LONG Cnt2Stop(BOARD_STATE2* Board, USHORT Channel)
{
    (void)Board, (void)Channel;
    return 0;
}

// The start values of the fields the units have now; digital I/O: direction 0 and the row's
// split mode. The counters' and timers' start values join with their units.
VOID Dev2SetUnitStartValues(BOARD_STATE2* Board)
{
    if (Board->model->aiChannels != 0) Ai2SetStartValues(Board);
    Dio2SetStartValues(Board);
    Ao2SetStartValues(Board);
}

// No unit raises an interrupt the driver serves yet: none is claimed.
ULONG Isr2ServiceInterrupt(BOARD_STATE2* Board, PUCHAR RequestDpc)
{
    (void)Board;
    *RequestDpc = 0;
    return 0;
}

// No event request can be stored yet: nothing to complete.
VOID Dpc2CompleteEventIrps(BOARD_STATE2* Board)
{
    (void)Board;
}
