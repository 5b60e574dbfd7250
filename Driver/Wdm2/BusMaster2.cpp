// The second driver's bus-master module: the engine's interrupt status (see BusMaster2.h).

#include "BusMaster2.h"

namespace {

PULONG EnginePort(const BM_CONTEXT2* context, ULONG offset) { return PORT_ADDRESS(PULONG, context->portBase + offset); }

}  // namespace

ULONG Bm2ReadInterruptStatus(BM_CONTEXT2* Context, PUSHORT Channel1, PUSHORT Channel2)
{
    *Channel1 = *Channel2 = 0;
    if (Context->portBase == 0) return 0;
    const ULONG status = READ_PORT_ULONG(EnginePort(Context, BM2_INTERRUPT_STATUS));
    WRITE_PORT_ULONG(EnginePort(Context, BM2_INTERRUPT_STATUS), status);
    const ULONG enabled = ((~Context->channel2.interruptMask & BM2_SOURCES) << 16) |
                          (~Context->channel1.interruptMask & BM2_SOURCES);
    const ULONG pending = status & enabled;
    Context->channel1.accumulatedStatus |= pending & BM2_SOURCES;
    Context->channel2.accumulatedStatus |= (pending >> 16) & BM2_SOURCES;
    BM_CHANNEL2* const channels[] = {&Context->channel1, &Context->channel2};
    for (BM_CHANNEL2* channel : channels) {
        if ((channel->accumulatedStatus & BM2_COUNTER_WRAP) == 0) continue;
        channel->accumulatedStatus &= ~BM2_COUNTER_WRAP;
        if (++channel->lapLow == 0) ++channel->lapHigh;
    }
    *Channel1 = USHORT(Context->channel1.accumulatedStatus);
    *Channel2 = USHORT(Context->channel2.accumulatedStatus);
    return pending != 0 ? 1 : 0;
}
