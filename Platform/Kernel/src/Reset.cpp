// Between tests: the whole stand-in back to a fresh machine.
#include "IoInternal.h"
#include "IoResources.h"

namespace kernel {

void ResetForTest()
{
    internal::ResetExecution();    // faults, timers, DPCs, system threads, IRQL
    RegistryClear();
    internal::ResetInterfaces();
    internal::ResetProcesses();
    SetBusPending(false);
    internal::ResetIoResources();   // reports mappings and adapters still held, then releases them
    internal::ResetPool();          // reports driver blocks still outstanding, then frees all
}

}  // namespace kernel
