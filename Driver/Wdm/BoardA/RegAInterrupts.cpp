// Interrupt status, mask and acknowledge of the byte-register boards, mapped between each
// dialect's bytes and the normalised bit plan of the board object.
#include "RegAInternal.h"

#include <span>

using namespace rega;

namespace {

// One bit of the normalised plan and where a dialect keeps it.
struct BitPair {
    ULONG normalised;
    ULONG hardware;
};

ULONG ToHardware(ULONG bits, std::span<const BitPair> map)
{
    ULONG out = 0;
    for (const BitPair& pair : map) {
        if ((bits & pair.normalised) != 0) out |= pair.hardware;
    }
    return out;
}

ULONG ToNormalised(ULONG bits, std::span<const BitPair> map)
{
    ULONG out = 0;
    for (const BitPair& pair : map) {
        if ((bits & pair.hardware) != 0) out |= pair.normalised;
    }
    return out;
}

// Status byte +6 of the FIFO input boards and the output boards.
constexpr BitPair kStatus456[] = {{0x2, 0x02}, {0x8, 0x04}, {0x80, 0x20}};
constexpr BitPair kStatus7[] = {{0x2, 0x02}, {0x8, 0x08}, {0x80, 0x20}};
constexpr BitPair kStatus500[] = {{0x40000, 0x02}, {0x80000, 0x04}, {0x200000, 0x20}};
constexpr BitPair kStatus503[] = {{0x20000, 0x02}, {0x40000, 0x04}, {0x80000, 0x08}, {0x200000, 0x20}};
// Status byte +7 (external trigger and error stop) of dialects Q and O.
constexpr BitPair kStatusExternal[] = {{0x4000, 0x04}, {0x8000, 0x08}};
// Status byte +2 of dialect P.
constexpr BitPair kStatusP[] = {{0x2, 0x02}, {0x8, 0x08}, {0x80, 0x10}};

// Mask words of commands 4 (Q) and 7 (O), before their complement is written.
constexpr BitPair kMask456[] = {{0x2, 1u << 1}, {0x8, 1u << 2}, {0x80, 1u << 5}, {0x4000, 1u << 10},
                                {0x8000, 1u << 11}, {0x1000, 1u << 12}, {0x2000, 1u << 13}};
constexpr BitPair kMask7[] = {{0x2, 1u << 1}, {0x8, 1u << 3}, {0x80, 1u << 5}, {0x4000, 1u << 10},
                              {0x8000, 1u << 11}, {0x1000, 1u << 12}, {0x2000, 1u << 13}};
constexpr BitPair kMask500[] = {{0x20000, 1u << 1}, {0x80000, 1u << 2}, {0x200000, 1u << 5}, {0x4000, 1u << 10},
                                {0x8000, 1u << 11}, {0x1000, 1u << 12}, {0x2000, 1u << 13}};
constexpr BitPair kMask503[] = {{0x20000, 1u << 1}, {0x40000, 1u << 2}, {0x80000, 1u << 3}, {0x200000, 1u << 5},
                                {0x4000, 1u << 10}, {0x8000, 1u << 11}, {0x1000, 1u << 12}, {0x2000, 1u << 13}};

// Acknowledge bits of +6 and +7.
constexpr BitPair kAck6[] = {{0x8, 0x04}, {0x80, 0x20}};
constexpr BitPair kAck7[] = {{0x8, 0x08}, {0x80, 0x20}};
constexpr BitPair kAck503[] = {{0x80000, 0x08}, {0x100000, 0x10}, {0x200000, 0x20}};
constexpr BitPair kAckControl[] = {{0x4000, 0x04}, {0x8000, 0x08}, {0x1000, 0x10}, {0x2000, 0x20}};

std::span<const BitPair> StatusMap(USHORT modelCode)
{
    if (modelCode >= 4 && modelCode <= 6) return kStatus456;
    if (modelCode == 7) return kStatus7;
    if (Is500To502(modelCode)) return kStatus500;
    if (modelCode == 503) return kStatus503;
    return {};
}

std::span<const BitPair> MaskMap(USHORT modelCode)
{
    if (modelCode >= 4 && modelCode <= 6) return kMask456;
    if (modelCode == 7) return kMask7;
    if (Is500To502(modelCode)) return kMask500;
    if (modelCode == 503) return kMask503;
    return {};
}

}  // namespace

VOID RegAWriteInterruptMask(USHORT modelCode, USHORT portBase, ULONG mask)
{
    switch (RegAGetDialect(modelCode)) {
    case REGA_E: WriteRegister(portBase, reg::kIntMask, ~mask & 0xFFFF, 2); break;
    case REGA_Q: {
        // A 1 enables a source, the board takes 0 for that.
        const ULONG word = ~ToHardware(mask, MaskMap(modelCode)) & 0xFFFF;
        CommandBytes(portBase, cmd::kQMask, word & 0xFF, word >> 8);
        break;
    }
    case REGA_O: CommandWord(portBase, cmd::kOMask, ~ToHardware(mask, MaskMap(modelCode)) & 0xFFFF); break;
    default: break;
    }
}

ULONG RegAReadInterruptStatus(USHORT modelCode, USHORT portBase)
{
    switch (RegAGetDialect(modelCode)) {
    case REGA_E: return ReadRegister(portBase, reg::kIntStatus, 2);
    case REGA_Q:
    case REGA_O: {
        const ULONG s6 = In8(portBase, port::kQStatus);
        const ULONG s7 = In8(portBase, port::kQControl);
        return ToNormalised(s6, StatusMap(modelCode)) | ToNormalised(s7, kStatusExternal);
    }
    case REGA_P: return ToNormalised(In8(portBase, port::kEStatus), kStatusP);
    default: return 0;
    }
}

VOID RegAWriteAck(USHORT modelCode, USHORT portBase, ULONG bits)
{
    switch (RegAGetDialect(modelCode)) {
    case REGA_E: WriteRegister(portBase, reg::kIntAck, bits & 0xFFFF, 2); return;
    case REGA_Q:
    case REGA_O: break;
    default: return;
    }
    if (modelCode == 6) Out8(portBase, port::kQStatus, ToHardware(bits, kAck6));
    else if (modelCode == 7) Out8(portBase, port::kQStatus, ToHardware(bits, kAck7));
    else if (Is500To502(modelCode)) Out8(portBase, port::kQStatus, 0);
    else if (modelCode == 503) Out8(portBase, port::kQStatus, ToHardware(bits, kAck503));
    Out8(portBase, port::kQControl, ToHardware(bits, kAckControl));
}
