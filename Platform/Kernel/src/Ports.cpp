// Port and register access. Port numbers travel in pointer-typed arguments; the simulated
// machine's I/O space routes them to the board that claims the range. (Memory-mapped registers
// are in MemoryMapping.cpp.)
#include "Kernel/Wdm.h"

#include "Hardware/Hardware.h"

#include "Preemption.h"

namespace {

uint32_t PortOf(const volatile void* port)
{
    return uint32_t(reinterpret_cast<uintptr_t>(port));
}

// Taken once: every port access goes through it, and asking for it costs a call into the
// machine's library each time.
hw::IoSpace& g_ioSpace = hw::IoSpace::Instance();

uint32_t In(const volatile void* port, unsigned width)
{
    kernel::internal::Preempt(kernel::PreemptionPoint::PortRead, port);
    return g_ioSpace.Read(PortOf(port), width);
}

void Out(const volatile void* port, unsigned width, uint32_t value)
{
    kernel::internal::Preempt(kernel::PreemptionPoint::PortWrite, port, value);
    g_ioSpace.Write(PortOf(port), width, value);
}

}  // namespace

UCHAR READ_PORT_UCHAR(PUCHAR Port) { return UCHAR(In(Port, 1)); }
USHORT READ_PORT_USHORT(PUSHORT Port) { return USHORT(In(Port, 2)); }
ULONG READ_PORT_ULONG(PULONG Port) { return ULONG(In(Port, 4)); }
VOID WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) { Out(Port, 1, Value); }
VOID WRITE_PORT_USHORT(PUSHORT Port, USHORT Value) { Out(Port, 2, Value); }
VOID WRITE_PORT_ULONG(PULONG Port, ULONG Value) { Out(Port, 4, Value); }

