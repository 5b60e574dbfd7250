// Analog-output settings of the class-A board object that program the board (ranges and the
// output clock), and its driver ring's release.
#include "BrdA.h"
#include "RegA.h"

// Sends output ranges and the output clock to the board while recording them in the context, and
// releases the output ring; the setters rely on the model code and port base already stored there.
USHORT BrdAIsAoRangeSupported(PBOARD_A_CONTEXT Board, ULONG Range)
{
    return Range < BRDA_CHANNELS ? Board->aoRangeSupported[Range] : 0;
}

// Goes over all BRDA_CHANNELS channels, not just those the model has, so it does not depend on
// aoMaxChannels.
VOID BrdASetAoRangeAll(PBOARD_A_CONTEXT Board, ULONG Range)
{
    if (Range >= BRDA_CHANNELS) return;
    for (ULONG ch = 0; ch < BRDA_CHANNELS; ++ch) {
        Board->aoRange[ch] = static_cast<USHORT>(Range);
        RegAWriteAoRange(Board->modelCode, Board->portBase, ch, Range);
    }
}

VOID BrdASetAoSamplingClock(PBOARD_A_CONTEXT Board, ULONG Us, ULONG Ns)
{
    Board->aoSamplingClockUs = Us;
    Board->aoSamplingClockNs = Ns;
    RegAWriteAoClock(Board->modelCode, Board->portBase, Us, Ns);
}

VOID BrdASetAoSamplingClockUs(PBOARD_A_CONTEXT Board, ULONG Us)
{
    Board->aoSamplingClockUs = Us;
    Board->aoSamplingClockNs = 0;
    RegAWriteAoClockUs(Board->modelCode, Board->portBase, Us);
}

// The size goes to 0 with the ring, so BrdAAllocAoBuffer has to set it anew.
USHORT BrdAFreeAoBuffer(PBOARD_A_CONTEXT Board)
{
    if (Board->aoRingAllocated == 0) return 1;
    ExFreePoolWithTag(Board->aoRing, BRDA_AO_RING_TAG);
    Board->aoRing = nullptr;
    Board->aoRingAllocated = 0;
    Board->aoRingSize = 0;
    return 0;
}
