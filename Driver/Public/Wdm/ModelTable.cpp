// Model identification: which board a device is, from the text Plug and Play gives it.

#include "ModelTable.h"

#include <cstddef>

// Tested in this order; where one text begins another, the longer one stands first.
const MODEL_TABLE_ROW g_ModelTable[MODEL_TABLE_ROWS] = {
    {u"RYN BRD-102", 16},    {u"RYN BRD-101", 0},     {u"RYN BRD-167", 5},     {u"RYN BRD-105", 18},
    {u"RYN BRD-104", 8},     {u"RYN BRD-103", 1},     {u"RYN BRD-108", 17},    {u"RYN BRD-107", 2},
    {u"RYN BRD-174", 3},     {u"RYN BRD-169", 4},     {u"RYN BRD-176", 6},     {u"RYN BRD-175", 7},
    {u"RYN BRD-189", 500},   {u"RYN BRD-190", 502},   {u"RYN BRD-192", 503},   {u"RYN BRD-170", 1000},
    {u"RYN Demo Device", 10000},                       {u"NET BRD-183", 11000}, {u"RYN BRD-184", 11000},
    {u"RYN BRD-166", 2000},  {u"RYN BRD-168", 2001},  {u"RYN BRD-171", 2002},  {u"RYN BRD-172", 2003},
    {u"RYN BRD-109", 9},     {u"RYN BRD-113", 4000},  {u"RYN BRD-191", 501},   {u"RYN BRD-173", 20},
    {u"RYN BRD-114", 10},    {u"RYN BRD-116", 11},    {u"RYN BRD-106", 12},    {u"RYN BRD-163", 505},
    {u"RYN BRD-115", 4001},  {u"RYN BRD-117", 13},    {u"RYN BRD-118", 14},    {u"RYN BRD-165", 506},
    {u"RYN BRD-112", 15},    {u"RYN BRD-162", 507},   {u"RYN BRD-164", 508},   {u"RYN BRD-110", 19},
    {u"RYN BRD-149", 21},    {u"RYN BRD-147", 22},    {u"RYN BRD-130", 23},    {u"RYN BRD-155", 509},
    {u"RYN BRD-197", 24},    {u"RYN BRD-199", 25},    {u"RYN BRD-139", 26},    {u"RYN BRD-140", 27},
    {u"RYN BRD-122", 28},    {u"RYN BRD-123", 29},    {u"RYN BRD-201", 26},    {u"RYN BRD-202", 27},
    {u"RYN BRD-193", 28},    {u"RYN BRD-194", 29},    {u"RYN BRD-177", 200},   {u"RYN BRD-178", 201},
    {u"RYN BRD-195", 200},   {u"RYN BRD-196", 201},   {u"RYN BRD-119", 30},    {u"RYN BRD-180", 31},
    {u"RYN BRD-179", 32},    {u"RYN BRD-182", 33},    {u"RYN BRD-181", 34},    {u"RYN BRD-200", 31},
    {u"RYN BRD-198", 32},    {u"RYN BRD-204", 33},    {u"RYN BRD-203", 34},    {u"RYN BRD-148", 35},
    {u"RYN BRD-131", 36},    {u"RYN BRD-156", 512},   {u"RYN BRD-132", 37},    {u"RYN BRD-160", 510},
    {u"RYN BRD-161", 511},   {u"RYN BRD-138", 38},    {u"RYN BRD-186", 12000}, {u"RYN BRD-185", 12001},
    {u"RYN BRD-187", 12100}, {u"RYN BRD-188", 12101},
};

namespace {

// True when Text begins with Prefix (case-sensitive, over the prefix's own length).
bool BeginsWith(PCWSTR text, PCWSTR prefix)
{
    // An empty prefix would match every text, so a table row with an empty text would hide all
    // rows after it.
    for (; *prefix != 0; ++prefix, ++text) {
        if (*text != *prefix) return false;   // also stops at the end of a shorter text
    }
    return true;
}

struct CodeRange {
    USHORT first;
    USHORT last;
};

// Board classes by model code, as inclusive ranges; every other code has no class.
constexpr CodeRange kClassA[] = {
    {0, 9}, {16, 19}, {24, 25}, {31, 34}, {200, 201}, {500, 503}, {1000, 1000}, {2000, 2003}, {10000, 10000},
};
// These ranges cover the same codes as the model groups in BrdBModels.h; a new class-B model has
// to be entered in both places.
constexpr CodeRange kClassB[] = {
    {10, 15}, {20, 23}, {26, 30}, {35, 38}, {505, 512}, {4000, 4001}, {12000, 12001}, {12100, 12101},
};

// N is deduced from the array, so a range can be added to either list without changing a count.
template <size_t N>
bool InRanges(const CodeRange (&ranges)[N], USHORT code)
{
    for (const CodeRange& r : ranges) {
        if (code >= r.first && code <= r.last) return true;
    }
    return false;
}

// The models of BRDB_GROUP_DIRECT plus model 30, all of them class B.
constexpr USHORT kBusMasterModels[] = {10, 20, 21, 30, 4000};

struct BusPrefix {
    PCWSTR text;
    ULONG kind;
};
constexpr BusPrefix kBusPrefixes[] = {
    {u"PCI", BUS_KIND_PCI}, {u"PCMCIA", BUS_KIND_PCMCIA}, {u"USB", BUS_KIND_USB},
    {u"ISA", BUS_KIND_ISA}, {u"demo", BUS_KIND_DEMO},
};
// Longer than the longest listed prefix, PCMCIA with 6 characters, so the limit rejects no known
// bus.
constexpr size_t kMaxBusPrefix = 9;   // characters before the backslash that are looked at

}  // namespace

USHORT DevModelFromDescription(PCWSTR Description)
{
    if (Description == nullptr) return MODEL_UNKNOWN;
    // The loop visits all MODEL_TABLE_ROWS entries, so that constant must equal the number of rows
    // written: a surplus entry would have a null text, which BeginsWith would read through.
    for (const MODEL_TABLE_ROW& row : g_ModelTable) {
        if (BeginsWith(Description, row.text)) return row.modelCode;
    }
    return MODEL_UNKNOWN;
}

USHORT DevBoardClassFromModel(USHORT ModelCode)
{
    if (InRanges(kClassA, ModelCode)) return BOARD_CLASS_A;
    if (InRanges(kClassB, ModelCode)) return BOARD_CLASS_B;
    // A recognised board can still end here: code 11000 is in the model table but in neither range
    // list. Class A is 0, so callers must compare with the constants rather than test for
    // non-zero.
    return BOARD_CLASS_NONE;
}

USHORT BmIsBusMasterModel(USHORT ModelCode)
{
    for (USHORT code : kBusMasterModels) {
        if (code == ModelCode) return 1;
    }
    return 0;
}

ULONG DevBusKindFromHardwareId(PCWSTR HardwareId)
{
    if (HardwareId == nullptr) return BUS_KIND_UNKNOWN;
    size_t length = 0;
    while (HardwareId[length] != 0 && HardwareId[length] != u'\\') {
        // Nine characters still pass; the tenth ends the scan, so a long text without a backslash
        // is never read to its end.
        if (++length > kMaxBusPrefix) return BUS_KIND_UNKNOWN;
    }
    for (const BusPrefix& prefix : kBusPrefixes) {
        size_t i = 0;
        while (i < length && prefix.text[i] == HardwareId[i]) ++i;
        // Both texts must end together. "PCMCIA\..." stops at i = 2 against "PCI", and "PC\..."
        // uses up its length but finds 'I' instead of the terminator. The order of the prefixes
        // therefore does not matter, and an empty ID (length 0) matches none.
        if (i == length && prefix.text[i] == 0) return prefix.kind;
    }
    return BUS_KIND_UNKNOWN;
}
