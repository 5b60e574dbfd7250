// Routines whose full form comes with bus-master transfers. Each has its final declaration and
// the least body that is safe: nothing is allocated and nothing claims work it has not done.

#include "BusMaster2.h"

USHORT Bm2Initialize(BM_CONTEXT2* Context, ULONG EnginePortBase, ULONG BoardPortBase, PDEVICE_OBJECT Pdo,
                     PCWSTR KeyPart, PCWSTR DeviceName)
{
    (void)BoardPortBase, (void)Pdo, (void)KeyPart, (void)DeviceName;
    RtlZeroMemory(Context, sizeof *Context);
    if (EnginePortBase == 0 || EnginePortBase == 0xFFFFFFFF) return BM_BAD_ARGUMENT;
    Context->portBase = EnginePortBase;
    return BM_OK;
}
