// The class-A model tables: texts, identity and limits, range codes and capability lists.
#include "BrdAModels.h"

#include <iterator>

namespace {

// The same marker ends both the model lists and the range code lists. It has to be written out,
// because the slots after it are filled with zeros and 0 is a real model code and a real range
// code.
constexpr USHORT kEnd = 0xFFFF;
constexpr ULONG kRing = 0x40000;         // 262,144 samples
// 16,777,216 samples.
constexpr ULONG kLargeMemory = 0x1000000;
// About 1,074 seconds. It bounds both the scan clock and the sampling clock of models 4 to 7 and
// 1000.
constexpr ULONG kLongest = 1073714824;   // the FIFO models' longest clock, µs

struct ModelText {
    USHORT model;
    const CHAR* text;
};

// Holds the same 32 codes as kIdentity and kRanges. A new model needs a row in all three, and a
// place in BrdACapabilityList, or it is known to some lookups and not to others.
constexpr ModelText kTexts[] = {
    {0, "BRD-101"}, {1, "BRD-103"}, {2, "BRD-107"}, {3, "BRD-174"},
    {4, "BRD-169"}, {5, "BRD-167"}, {6, "BRD-176"}, {7, "BRD-175"},
    {8, "BRD-104"}, {9, "BRD-109"}, {16, "BRD-102"}, {17, "BRD-108"},
    {18, "BRD-105"}, {19, "BRD-110"}, {24, "BRD-197"}, {25, "BRD-199"},
    {31, "BRD-180, BRD-200"}, {32, "BRD-179, BRD-198"}, {33, "BRD-182, BRD-204"}, {34, "BRD-181, BRD-203"},
    {200, "BRD-177, BRD-195"}, {201, "BRD-178, BRD-196"}, {500, "BRD-189"}, {501, "BRD-191"},
    {502, "BRD-190"}, {503, "BRD-192"}, {1000, "BRD-170"}, {2000, "BRD-166"},
    {2001, "BRD-168"}, {2002, "BRD-171"}, {2003, "BRD-172"}, {10000, "demo device"},
};

// Identity rows, in the order of the models' table. Columns: AI channels, bits; AO channels,
// bits; DI, DO bits; AI memory; AO memory; board memory; input method, selectable; levels;
// scan clock initial, min, max; sampling clock min, max; AO clock min, max.
constexpr BRDA_MODEL_IDENTITY kIdentity[] = {
    {{0, 2000, kEnd}, 16, 12, 1, 12, 4, 4, kRing, 0, 1, 0, 1, 1, 10, 10, 1638, 10, 6710886, 0, 0},
    {{16, 24, 32, kEnd}, 16, 12, 1, 12, 4, 4, kLargeMemory, 0, 1, 0, 1, 1, 10, 10, 1638, 10, 6710886, 0, 0},
    {{1, 2001, kEnd}, 16, 12, 1, 12, 4, 4, kRing, 0, 1, 0, 1, 1, 1, 1, 1638, 1, 6710886, 0, 0},
    {{8, 18, 25, 31, kEnd}, 16, 12, 1, 12, 4, 4, kLargeMemory, 0, 1, 0, 1, 1, 1, 1, 1638, 1, 6710886, 0, 0},
    {{2, 2002, kEnd}, 16, 16, 1, 16, 4, 4, kRing, 0, 1, 0, 1, 1, 10, 10, 1638, 10, 6710886, 0, 0},
    {{17, 34, kEnd}, 16, 16, 1, 16, 4, 4, kLargeMemory, 0, 1, 0, 1, 1, 10, 10, 1638, 10, 6710886, 0, 0},
    {{9, 19, 33, kEnd}, 16, 16, 1, 16, 4, 4, kLargeMemory, 0, 1, 0, 1, 1, 1, 1, 1638, 1, 6710886, 0, 0},
    {{2003, kEnd}, 16, 16, 1, 16, 4, 4, kRing, 0, 1, 0, 1, 1, 1, 1, 1638, 1, 6710886, 0, 0},
    {{3, kEnd}, 16, 12, 0, 0, 4, 4, kRing, 0, 1, 0, 1, 1, 20, 20, 1638, 20, 6710886, 0, 0},
    {{4, kEnd}, 64, 12, 0, 0, 4, 4, kRing, 0, 0, 0, 1, 1, 10, 10, kLongest, 10, kLongest, 0, 0},
    {{5, kEnd}, 16, 12, 0, 0, 4, 4, kRing, 0, 0, 0, 1, 1, 10, 10, kLongest, 10, kLongest, 0, 0},
    {{6, kEnd}, 5, 16, 0, 0, 0, 0, kRing, 0, 0, 1, 0, 1, 10000, 10000, kLongest, 10000, kLongest, 0, 0},
    {{7, kEnd}, 4, 16, 0, 0, 0, 0, kRing, 0, 0, 0, 0, 1, 20, 20, kLongest, 20, kLongest, 0, 0},
    {{200, 201, kEnd}, 16, 12, 0, 0, 8, 8, 0, 0, 0, 0, 0, 0, 20, 20, 20, 20, 20, 0, 0},
    {{500, kEnd}, 0, 0, 16, 12, 0, 0, 0, kRing, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, BRDA_NO_LIMIT},
    {{501, kEnd}, 0, 0, 8, 12, 0, 0, 0, kRing, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, BRDA_NO_LIMIT},
    {{502, kEnd}, 0, 0, 4, 12, 0, 0, 0, kRing, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, BRDA_NO_LIMIT},
    {{503, kEnd}, 0, 0, 4, 16, 0, 0, 0, kRing, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, BRDA_NO_LIMIT},
    {{1000, kEnd}, 8, 12, 2, 12, 4, 4, kRing, 0, 0, 0, 0, 1, 10, 10, kLongest, 10, kLongest, 0, 0},
    {{10000, kEnd}, 256, 12, 256, 12, 256, 256, kRing, kRing, 0, 0, 1, 1, 1, 1, BRDA_NO_LIMIT, 1, BRDA_NO_LIMIT, 1,
     BRDA_NO_LIMIT},
};

// No code accepted and no initial range.
constexpr BRDA_RANGE_LIST kNone = {{kEnd}, 0, BRDA_NO_RANGE};
// No code accepted either, but the initial range reads 0 instead of BRDA_NO_RANGE, so the two
// constants are not interchangeable.
constexpr BRDA_RANGE_LIST kNoneInitial0 = {{kEnd}, 0, 0};

// Rows are grouped by equal ranges, so they differ from the rows of kIdentity: models 2, 17 and 9
// share one row here and have three there. The AI list of model 3 fills all nine slots and has no
// end marker, so a reader must also stop at BRDA_LIST_RANGES. Model 10000 has empty lists and sets
// `all` instead.
constexpr BRDA_MODEL_RANGES kRanges[] = {
    {{0, 2000, 16, 24, 32, kEnd}, {{0, 1, 2, 3, 50, 51, 53, 54, kEnd}, 0, 0}, {{0, 1, 50, kEnd}, 0, 0}},
    {{1, 2001, kEnd}, {{1, 2, 50, 51, kEnd}, 0, 1}, {{0, 1, 50, kEnd}, 0, 1}},
    {{8, 18, 25, 31, kEnd}, {{0, 1, 2, 50, 51, kEnd}, 0, 0}, {{0, 1, 50, kEnd}, 0, 0}},
    {{2, 2002, 17, 34, 9, 19, 33, kEnd}, {{0, 1, 50, 51, kEnd}, 0, 0}, {{0, 50, kEnd}, 0, 0}},
    {{2003, kEnd}, {{0, 1, 2, 50, 51, kEnd}, 0, 0}, kNoneInitial0},
    {{3, kEnd}, {{0, 1, 2, 3, 50, 51, 53, 54, 101}, 0, 0}, kNoneInitial0},
    {{4, 5, kEnd}, {{0, 1, 2, 3, 50, 51, 53, 54, kEnd}, 0, 0}, kNone},
    {{6, kEnd}, {{3, 9, 53, 57, kEnd}, 0, 3}, kNone},
    {{7, kEnd}, {{0, 1, 50, 51, 101, kEnd}, 0, 0}, kNone},
    {{200, kEnd}, {{0, kEnd}, 0, 0}, kNoneInitial0},
    {{201, kEnd}, {{50, kEnd}, 0, 50}, kNoneInitial0},
    {{500, 501, 502, kEnd}, kNone, {{0, 1, 50, kEnd}, 0, 0}},
    {{503, kEnd}, kNone, {{0, 50, 100, kEnd}, 0, 0}},
    {{1000, kEnd}, {{0, kEnd}, 0, 0}, {{52, kEnd}, 0, 52}},
    {{10000, kEnd}, {{kEnd}, 1, 0}, {{kEnd}, 1, 0}},
};

// Capability lists.
constexpr BRDA_OPERATION_RANGE kCommon[] = {{0, 1}, {3, 9}};
// For the codes that IsGroupE accepts.
constexpr BRDA_OPERATION_RANGE kGroupE[] = {{0, 1}, {3, 9}, {100, 165}, {167, 174}, {179, 180}, {185, 186}, {196, 196},
                                            {200, 202}, {300, 302}, {305, 308}, {337, 339}, {341, 342}, {357, 357},
                                            {500, 503}};
// kGroupE with only 302, 305 and 357 left of the 300s.
constexpr BRDA_OPERATION_RANGE kModel3[] = {{0, 1}, {3, 9}, {100, 165}, {167, 174}, {179, 180}, {185, 186}, {196, 196},
                                            {200, 202}, {302, 302}, {305, 305}, {357, 357}, {500, 503}};
// kGroupE without 160, 161, 200 and 201.
constexpr BRDA_OPERATION_RANGE kFifo[] = {{0, 1}, {3, 9}, {100, 159}, {162, 165}, {167, 174}, {179, 180}, {185, 186},
                                          {196, 196}, {202, 202}, {300, 302}, {305, 308}, {337, 339}, {341, 342},
                                          {357, 357}, {500, 503}};
// kFifo without 500 to 503; models 6 and 7 have no DI or DO bits in kIdentity.
constexpr BRDA_OPERATION_RANGE kFifoNoLines[] = {{0, 1}, {3, 9}, {100, 159}, {162, 165}, {167, 174}, {179, 180},
                                                 {185, 186}, {196, 196}, {202, 202}, {300, 302}, {305, 308},
                                                 {337, 339}, {341, 342}, {357, 357}};
// The one list without 3 to 9, so kCommon is not a subset of every model's list.
constexpr BRDA_OPERATION_RANGE kPolled[] = {{0, 1}, {104, 106}, {127, 127}, {141, 142}, {158, 159}, {171, 172},
                                            {197, 199}, {500, 503}};
// These are operation numbers. The model codes 500 to 503 that use this list have nothing to do
// with operations 500 to 503, which it leaves out.
constexpr BRDA_OPERATION_RANGE kOutput[] = {{0, 1}, {3, 9}, {158, 158}, {167, 167}, {202, 202}, {300, 344}, {349, 349},
                                            {357, 357}};
// Covers all of kFifo, and all of kOutput except 340.
constexpr BRDA_OPERATION_RANGE kDemo[] = {{0, 1}, {3, 9}, {100, 159}, {162, 165}, {167, 174}, {179, 180}, {185, 186},
                                          {196, 196}, {200, 202}, {300, 339}, {341, 344}, {349, 349}, {357, 357},
                                          {500, 503}};

// N is taken from the array, so a list can grow without a count to update. It counts ranges, not
// operations: kCommon gives 2 for its nine operations. The pointer refers to a static table and
// stays valid.
template <ULONG N>
BRDA_CAPABILITY_LIST ListOf(const BRDA_OPERATION_RANGE (&ranges)[N])
{
    return {ranges, N};
}

// Works for any row type with a `models` array, here the identity and the range rows.
template <typename Row>
bool Lists(const Row& row, USHORT modelCode)
{
    for (USHORT m : row.models) {
        // Tested before the comparison, so that code 0xFFFF matches no row and the zeros behind
        // the marker are not taken for model 0.
        if (m == kEnd) return false;
        if (m == modelCode) return true;
    }
    // Reached only by a row whose eight slots all hold codes.
    return false;
}

// Model 3 is left out because it has its own list. The group number cannot replace this test:
// group 0 also holds 3 to 7, the 200s and the 500s.
bool IsGroupE(USHORT m)
{
    return m <= 2 || m == 8 || m == 9 || (m >= 16 && m <= 19) || m == 24 || m == 25 || (m >= 31 && m <= 34) ||
           (m >= 2000 && m <= 2003);
}

}  // namespace

// Works on the number alone, without the tables: 2001 gives 2, but an unlisted code such as 10 or
// 5000 gives 0, so 0 does not prove that a model exists.
USHORT BrdAGroupOf(USHORT ModelCode)
{
    if (ModelCode <= 999) return 0;
    if (ModelCode <= 1999) return 1;
    if (ModelCode <= 2999) return 2;
    return ModelCode == 10000 ? 5 : 0;
}

const CHAR* BrdAModelText(USHORT ModelCode)
{
    for (const ModelText& row : kTexts) {
        if (row.model == ModelCode) return row.text;
    }
    return nullptr;
}

// The result points into the static table. Model 34, for example, finds the row it shares with 17.
const BRDA_MODEL_IDENTITY* BrdAFindIdentity(USHORT ModelCode)
{
    for (const auto& row : kIdentity) {
        if (Lists(row, ModelCode)) return &row;
    }
    return nullptr;
}

const BRDA_MODEL_RANGES* BrdAFindRanges(USHORT ModelCode)
{
    for (const auto& row : kRanges) {
        if (Lists(row, ModelCode)) return &row;
    }
    return nullptr;
}

// The default is reached only by codes outside the tables. They get the nine common operations,
// not an empty list, so the result does not tell an unknown model from a known one.
BRDA_CAPABILITY_LIST BrdACapabilityList(USHORT ModelCode)
{
    if (IsGroupE(ModelCode)) return ListOf(kGroupE);
    switch (ModelCode) {
    case 3: return ListOf(kModel3);
    case 4: case 5: case 1000: return ListOf(kFifo);
    case 6: case 7: return ListOf(kFifoNoLines);
    case 200: case 201: return ListOf(kPolled);
    case 500: case 501: case 502: case 503: return ListOf(kOutput);
    case 10000: return ListOf(kDemo);
    default: return ListOf(kCommon);
    }
}
