// Delays: a busy-wait on the performance counter and a processor stall.

#include "Driver2.h"

// Delays the caller either by polling the performance counter until enough whole milliseconds have
// passed, returning at once if it runs below 1000 counts per second, or by stalling the processor.
VOID Dev2DelayMilliseconds(ULONG Milliseconds)
{
    LARGE_INTEGER frequency;
    const LARGE_INTEGER start = KeQueryPerformanceCounter(&frequency);
    const LONGLONG countsPerMillisecond = frequency.QuadPart / 1000;
    if (countsPerMillisecond <= 0) return;
    for (;;) {
        const LARGE_INTEGER now = KeQueryPerformanceCounter(nullptr);
        if ((now.QuadPart - start.QuadPart) / countsPerMillisecond >= LONGLONG(Milliseconds)) return;
    }
}

VOID Dev2StallMicroseconds(ULONG Microseconds)
{
    KeStallExecutionProcessor(Microseconds);
}
