// Port and register access. Port numbers travel in pointer-typed arguments; the simulated
// machine's I/O space routes them to the board that claims the range. (Memory-mapped registers
// are in MemoryMapping.cpp.)
#include "Kernel/Wdm.h"

#include "Hardware/Hardware.h"

namespace {

uint32_t PortOf(const volatile void* port)
{
    return uint32_t(reinterpret_cast<uintptr_t>(port));
}

uint32_t In(const volatile void* port, unsigned width)
{
    return hw::IoSpace::Instance().Read(PortOf(port), width);
}

void Out(const volatile void* port, unsigned width, uint32_t value)
{
    hw::IoSpace::Instance().Write(PortOf(port), width, value);
}

}  // namespace

UCHAR READ_PORT_UCHAR(PUCHAR Port) { return UCHAR(In(Port, 1)); }
USHORT READ_PORT_USHORT(PUSHORT Port) { return USHORT(In(Port, 2)); }
ULONG READ_PORT_ULONG(PULONG Port) { return ULONG(In(Port, 4)); }
VOID WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) { Out(Port, 1, Value); }
VOID WRITE_PORT_USHORT(PUSHORT Port, USHORT Value) { Out(Port, 2, Value); }
VOID WRITE_PORT_ULONG(PULONG Port, ULONG Value) { Out(Port, 4, Value); }

