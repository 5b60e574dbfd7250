// Between tests: the whole stand-in back to a fresh machine.
#include "IoInternal.h"

namespace kernel {

void ResetForTest()
{
    internal::ResetExecution();    // faults, timers, DPCs, system threads, IRQL
    RegistryClear();
    internal::ResetInterfaces();
    internal::ResetProcesses();
    SetBusPending(false);
    internal::ResetPool();          // reports driver blocks still outstanding, then frees all
}

}  // namespace kernel
