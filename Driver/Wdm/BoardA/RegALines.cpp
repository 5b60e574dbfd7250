// Digital lines, the trim logic of dialect R, the information register and the one-byte port
// access made on behalf of a caller.
#include "RegAInternal.h"

using namespace rega;

namespace {

constexpr ULONG kPortSpace = 0x10000;
constexpr ULONG kLowNibble = 0x0F;
constexpr UCHAR kAdjustReset = 32;
// Trim step commands by direction (index 0 or 1): offset 2 or 1, gain 8 or 4.
constexpr UCHAR kOffsetStep[2] = {2, 1};
constexpr UCHAR kGainStep[2] = {8, 4};

// The port of a caller's one-byte access when it lies inside range 0 and the port space.
// Computed in 64 bits so that no sum wraps into an accepted value.
bool CheckedPort(USHORT portBase, ULONG rangeLength, ULONG offset, ULONG* port)
{
    if (ULONGLONG(offset) + 1 > rangeLength || ULONGLONG(portBase) + offset >= kPortSpace) return false;
    *port = portBase + offset;
    return true;
}

bool HasInfoAt28(USHORT m)
{
    return (m >= 4 && m <= 9) || (m >= 16 && m <= 19) || (m >= 31 && m <= 34) || (m >= 500 && m <= 503);
}

}  // namespace

VOID RegAWriteDo(USHORT modelCode, USHORT portBase, ULONG value)
{
    switch (RegAGetDialect(modelCode)) {
    case REGA_E:
        // Register 37 is selected and its byte read once before the outputs are written.
        WriteIndex(portBase, reg::kAoHandshake);
        (void)In8(portBase, port::kData);
        Out8(portBase, port::kEDio, value);
        break;
    case REGA_Q:
        if (Is45(modelCode)) Out8(portBase, port::kQDio, value);
        break;
    case REGA_R: Out8(portBase, port::kQDio, value); break;
    case REGA_P: Out8(portBase, port::kEDio, value); break;
    default: break;
    }
}

ULONG RegAReadDi(USHORT modelCode, USHORT portBase)
{
    switch (RegAGetDialect(modelCode)) {
    case REGA_E:
    case REGA_P: return In8(portBase, port::kEDio) & kLowNibble;
    case REGA_Q: return Is45(modelCode) ? In8(portBase, port::kQDio) & kLowNibble : 0;
    case REGA_R: return In8(portBase, port::kRDi);
    default: return 0;
    }
}

ULONG RegAReadAdjustBusy(USHORT modelCode, USHORT portBase)
{
    if (RegAGetDialect(modelCode) != REGA_R) return 0;
    return (In8(portBase, port::kQStatus) & bit::kAdjustBusy) != 0 ? 1 : 0;
}

VOID RegAStepAdjust(USHORT modelCode, USHORT portBase, ULONG item, ULONG direction)
{
    if (RegAGetDialect(modelCode) != REGA_R) return;
    const UCHAR* steps = item == REGA_ADJUST_OFFSET ? kOffsetStep : kGainStep;
    Out8(portBase, port::kQStatus, steps[direction == 1 ? 1 : 0]);
}

VOID RegAResetAdjust(USHORT modelCode, USHORT portBase)
{
    if (RegAGetDialect(modelCode) == REGA_R) Out8(portBase, port::kQStatus, kAdjustReset);
}

ULONG RegAReadInfoRegister(USHORT modelCode, USHORT portBase)
{
    if (HasInfoAt28(modelCode)) return In32(portBase, port::kInfo);
    if (RegAGetDialect(modelCode) == REGA_R) return In32(portBase, port::kRInfo);
    return 0;
}

NTSTATUS RegAReadPort(USHORT modelCode, USHORT portBase, ULONG rangeLength, ULONG offset, PUCHAR value)
{
    (void)modelCode;
    ULONG port = 0;
    if (value == nullptr) return STATUS_INVALID_PARAMETER;
    if (!CheckedPort(portBase, rangeLength, offset, &port)) return STATUS_ACCESS_DENIED;
    *value = READ_PORT_UCHAR(PORT_ADDRESS(PUCHAR, port));
    return STATUS_SUCCESS;
}

NTSTATUS RegAWritePort(USHORT modelCode, USHORT portBase, ULONG rangeLength, ULONG offset, UCHAR value)
{
    (void)modelCode;
    ULONG port = 0;
    if (!CheckedPort(portBase, rangeLength, offset, &port)) return STATUS_ACCESS_DENIED;
    WRITE_PORT_UCHAR(PORT_ADDRESS(PUCHAR, port), value);
    return STATUS_SUCCESS;
}
