// Port access by full address: the primitives the board object uses for its own fixed
// registers, and the range-checked access made on behalf of a caller.
#include "RegB.h"

namespace {

constexpr ULONG kPortSpace = 0x10000;

ULONG PortOf(ULONG port) { return port & (kPortSpace - 1); }

ULONG InPort(ULONG port, ULONG width)
{
    switch (width) {
    case 1: return READ_PORT_UCHAR(PORT_ADDRESS(PUCHAR, port));
    case 2: return READ_PORT_USHORT(PORT_ADDRESS(PUSHORT, port));
    default: return READ_PORT_ULONG(PORT_ADDRESS(PULONG, port));
    }
}

VOID OutPort(ULONG port, ULONG width, ULONG value)
{
    switch (width) {
    case 1: WRITE_PORT_UCHAR(PORT_ADDRESS(PUCHAR, port), static_cast<UCHAR>(value)); break;
    case 2: WRITE_PORT_USHORT(PORT_ADDRESS(PUSHORT, port), static_cast<USHORT>(value)); break;
    default: WRITE_PORT_ULONG(PORT_ADDRESS(PULONG, port), value); break;
    }
}

// The port of a caller's access when every byte of it lies inside the range and inside the
// 16-bit port space. Computed in 64 bits so that no sum wraps into an accepted value.
NTSTATUS CheckedPort(const REGB_PORT_RANGE* range, ULONG offset, ULONG width, ULONG* port)
{
    if (range == nullptr || (width != 1 && width != 2 && width != 4)) return STATUS_INVALID_PARAMETER;
    const ULONGLONG end = static_cast<ULONGLONG>(offset) + width;
    const ULONGLONG lastPort = static_cast<ULONGLONG>(range->base) + end - 1;
    if (end > range->length || lastPort >= kPortSpace) return STATUS_ACCESS_DENIED;
    *port = range->base + offset;
    return STATUS_SUCCESS;
}

}  // namespace

ULONG RegBInDword(ULONG port) { return InPort(PortOf(port), 4); }
ULONG RegBInWord(ULONG port) { return InPort(PortOf(port), 2); }
VOID RegBOutDword(ULONG port, ULONG value) { OutPort(PortOf(port), 4, value); }
VOID RegBOutWord(ULONG port, USHORT value) { OutPort(PortOf(port), 2, value); }

NTSTATUS RegBRawRead(const REGB_PORT_RANGE* range, ULONG offset, ULONG width, PULONG value)
{
    ULONG port = 0;
    if (value == nullptr) return STATUS_INVALID_PARAMETER;
    const NTSTATUS status = CheckedPort(range, offset, width, &port);
    if (NT_SUCCESS(status)) *value = InPort(port, width);
    return status;
}

NTSTATUS RegBRawWrite(const REGB_PORT_RANGE* range, ULONG offset, ULONG width, ULONG value)
{
    ULONG port = 0;
    const NTSTATUS status = CheckedPort(range, offset, width, &port);
    if (NT_SUCCESS(status)) OutPort(port, width, value);
    return status;
}
