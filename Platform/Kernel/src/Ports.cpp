// Port and register access. Port numbers travel in pointer-typed arguments; the simulated
// machine's I/O space routes them to the board that claims the range. (Memory-mapped registers
// are in MemoryMapping.cpp.)
#include "Kernel/Wdm.h"

#include "Hardware/Hardware.h"

#include "Preemption.h"

#include <algorithm>
#include <iterator>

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

// The string is read in pieces through a buffer of the machine's word size.
template <typename T>
void InString(const volatile void* port, T* buffer, ULONG count)
{
    kernel::internal::Preempt(kernel::PreemptionPoint::PortRead, port);
    uint32_t words[256];
    for (ULONG done = 0; done < count;) {
        const ULONG piece = std::min<ULONG>(count - done, ULONG(std::size(words)));
        g_ioSpace.ReadString(PortOf(port), sizeof(T), words, piece);
        for (ULONG i = 0; i < piece; ++i) buffer[done + i] = T(words[i]);
        done += piece;
    }
}

}  // namespace

UCHAR READ_PORT_UCHAR(PUCHAR Port) { return UCHAR(In(Port, 1)); }
USHORT READ_PORT_USHORT(PUSHORT Port) { return USHORT(In(Port, 2)); }
ULONG READ_PORT_ULONG(PULONG Port) { return ULONG(In(Port, 4)); }
VOID WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) { Out(Port, 1, Value); }
VOID WRITE_PORT_USHORT(PUSHORT Port, USHORT Value) { Out(Port, 2, Value); }
VOID WRITE_PORT_ULONG(PULONG Port, ULONG Value) { Out(Port, 4, Value); }

VOID READ_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count) { InString(Port, Buffer, Count); }
VOID READ_PORT_BUFFER_USHORT(PUSHORT Port, PUSHORT Buffer, ULONG Count) { InString(Port, Buffer, Count); }
VOID READ_PORT_BUFFER_ULONG(PULONG Port, PULONG Buffer, ULONG Count) { InString(Port, Buffer, Count); }
