// What the second driver's models offer their callers, by model text: the digital and counter
// counts, the analog input's channels, resolution, input methods, ranges (the reset range
// first among equals) and how its calibration pairs are addressed, and the analog output's
// ranges and reset range. The library answers its
// device-information calls from these rows; the driver's own model table holds the same
// values (a test of the driver pins them row by row).
#pragma once

#include "Base/Types.h"

struct MODEL_INFO2 {
    PCWSTR name;                  // the model text, whole
    USHORT diBits;
    USHORT doBits;
    USHORT counters;
    USHORT aiChannels;
    USHORT aiBits;                // 0: no converter
    USHORT aiInputMethods;        // bit 0 single-ended, 1 differential, 2 loop-back
    const USHORT* aiRanges;       // range codes in the order of the driver's map
    ULONG aiRangeCount;
    USHORT aiResetRange;          // the range every channel has after a reset
    USHORT aiAdjustScheme;        // 1: a pair per range, 2: a pair per channel and range
    const USHORT* aoRanges;       // output range codes in the order of the driver's pairs; none without the unit
    ULONG aoRangeCount;
    USHORT aoResetRange;          // the range every output channel has after a reset
};

inline constexpr ULONG MODEL_INFO2_ROWS = 9;
extern const MODEL_INFO2 g_ModelInfo2[MODEL_INFO2_ROWS];

// The row whose name is the whole of Model; nullptr when none is.
const MODEL_INFO2* Dev2ModelInfo(PCWSTR Model);
