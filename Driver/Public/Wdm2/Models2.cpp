// The second driver's models as their callers see them (see Models2.h).

#include "Models2.h"

namespace {

// Holds one constant row of capabilities per model and finds a row by its model text. The range
// lists come first because the rows point into them and take their lengths from them. Their order
// carries meaning, since it follows the driver's own map, so entries must not be sorted or
// regrouped.
const USHORT kRanges120[] = {0, 50, 1, 51, 2, 53, 3};
const USHORT kRangesMemory[] = {0, 50, 1, 51, 2, 53};
const USHORT kRanges143[] = {0, 50, 1, 51, 2, 53, 3, 54};
const USHORT kRanges135[] = {0, 1, 4};
// Models without analog output leave OUTPUT out of their row, which leaves the pointer null and
// the count and reset range 0.
const USHORT kOutputRanges[] = {0, 50, 1, 51, 2, 53, 3};

constexpr ULONG Count(const USHORT* first, const USHORT* end) { return ULONG(end - first); }
// The argument must be the array itself, as sizeof on a pointer would give a wrong count;
// kRanges120 yields 14 / 2 = 7.
#define RANGES(r) .aiRanges = r, .aiRangeCount = Count(r, r + sizeof r / sizeof r[0])
#define OUTPUT(r, reset) .aoRanges = r, .aoRangeCount = Count(r, r + sizeof r / sizeof r[0]), .aoResetRange = reset

bool SameText(PCWSTR a, PCWSTR b)
{
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    // Equal only if both texts ended together: "BRD-120" against "BRD-12" stops at '0' against the
    // terminator and fails. Case matters.
    return *a == *b;
}

}  // namespace

// clang-format off
const MODEL_INFO2 g_ModelInfo2[MODEL_INFO2_ROWS] = {
    {.name = u"BRD-120",  .diBits = 4,  .doBits = 4,  .counters = 0, .aiChannels = 4,  .aiBits = 12, .aiInputMethods = 1, RANGES(kRanges120),    .aiResetRange = 0, .aiAdjustScheme = 2},
    {.name = u"BRD-152",  .diBits = 16, .doBits = 16, .counters = 2, .aiChannels = 32, .aiBits = 16, .aiInputMethods = 7, RANGES(kRangesMemory), .aiResetRange = 0, .aiAdjustScheme = 1, OUTPUT(kOutputRanges, 53)},
    {.name = u"BRD-151",  .diBits = 16, .doBits = 16, .counters = 2, .aiChannels = 32, .aiBits = 16, .aiInputMethods = 7, RANGES(kRangesMemory), .aiResetRange = 0, .aiAdjustScheme = 1, OUTPUT(kOutputRanges, 53)},
    {.name = u"BRD-144",  .diBits = 16, .doBits = 16, .counters = 2, .aiChannels = 32, .aiBits = 12, .aiInputMethods = 7, RANGES(kRangesMemory), .aiResetRange = 0, .aiAdjustScheme = 1, OUTPUT(kOutputRanges, 53)},
    {.name = u"BRD-143",  .diBits = 16, .doBits = 16, .counters = 2, .aiChannels = 32, .aiBits = 12, .aiInputMethods = 7, RANGES(kRanges143),    .aiResetRange = 0, .aiAdjustScheme = 1, OUTPUT(kOutputRanges, 53)},
    {.name = u"BRD-134",  .diBits = 4,  .doBits = 4,  .counters = 1, .aiChannels = 64, .aiBits = 16, .aiInputMethods = 7, RANGES(kRangesMemory), .aiResetRange = 0, .aiAdjustScheme = 1},
    {.name = u"BRD-135",  .diBits = 4,  .doBits = 4,  .counters = 0, .aiChannels = 2,  .aiBits = 12, .aiInputMethods = 1, RANGES(kRanges135),    .aiResetRange = 0, .aiAdjustScheme = 2},
    {.name = u"BRD-121",  .diBits = 4,  .doBits = 4,  .counters = 0, .aiChannels = 4,  .aiBits = 12, .aiInputMethods = 1, RANGES(kRanges120),    .aiResetRange = 0, .aiAdjustScheme = 2},
    {.name = u"BRD-DEMO", .diBits = 8,  .doBits = 8,  .counters = 0, .aiChannels = 8,  .aiBits = 0,  .aiInputMethods = 3, .aiRanges = nullptr, .aiRangeCount = 0, .aiResetRange = 0, .aiAdjustScheme = 1},
};
// clang-format on

const MODEL_INFO2* Dev2ModelInfo(PCWSTR Model)
{
    if (Model == nullptr) return nullptr;
    // The result points into the constant table, so it stays valid and is not freed.
    for (const MODEL_INFO2& row : g_ModelInfo2)
        if (SameText(row.name, Model)) return &row;
    return nullptr;
}
