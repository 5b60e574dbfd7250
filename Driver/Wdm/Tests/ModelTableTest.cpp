// Model identification rules: the model table, board classes, bus-master models, bus kinds.

#include "DeviceExtension.h"
#include "ModelTable.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

// Narrows a char16_t text for failure messages, since a const char16_t* does not stream as text.
// Each unit is converted to a char on its own, which keeps ASCII intact and nothing beyond it. The
// text must not be null, so the null-pointer checks below stand outside the loops and print no
// text.
std::string Printable(const char16_t* text)
{
    return std::string(text, text + std::char_traits<char16_t>::length(text));
}

// A description matches a row when it begins with the row's whole text, and the first such row
// decides. "RYN BRD-1011" differs from row 1 ("RYN BRD-102") in its eleventh character, then
// contains all of row 2 ("RYN BRD-101") and gives 0. Code 0 is therefore a real model and cannot
// be used as a sign of "not found"; a miss is MODEL_UNKNOWN.
TEST(ModelTable, DescriptionsMapToTheFirstMatchingRow)
{
    struct Case {
        const char16_t* description;
        USHORT model;
    };
    // The misses each break the match in a different way: text too short, wrong case, a doubled
    // space that shifts the rest by one character, and a known text that does not start at the
    // first character. Code 26 comes from rows 46 and 50 of kModels.
    const Case cases[] = {
        {u"RYN BRD-102", 16},                   // row 1, the whole text
        {u"RYN BRD-102 Analog Input Board", 16},// row 1 followed by more text
        {u"RYN BRD-101", 0},                    // row 2 exactly
        {u"RYN BRD-1011", 0},                   // a longer model number still begins with row 2
        {u"RYN Demo Device", MODEL_DEMO},
        {u"RYN Demo Device (simulated)", MODEL_DEMO},
        {u"NET BRD-183", MODEL_NETWORK},
        {u"RYN BRD-184 Network Unit", MODEL_NETWORK},
        {u"RYN BRD-188", 12101},                // last row
        {u"RYN BRD-201", 26},                   // two texts share a model code
        {u"RYN BRD-10", MODEL_UNKNOWN},         // shorter than every row
        {u"ryn brd-102", MODEL_UNKNOWN},        // case-sensitive
        {u"RYN  BRD-102", MODEL_UNKNOWN},
        {u"Marvid RYN BRD-102", MODEL_UNKNOWN}, // the text must begin the description
        {u"", MODEL_UNKNOWN},
    };
    for (const Case& c : cases) EXPECT_EQ(DevModelFromDescription(c.description), c.model) << Printable(c.description);
    // A null description has to give the same answer as an empty one.
    EXPECT_EQ(DevModelFromDescription(nullptr), MODEL_UNKNOWN);
}

// The model table as the interface gives it, row by row in the order the rows are tested: the
// text a description begins with, the model code, the board class (0 A, 1 B, 0xFFFF none) and
// whether the model is a bus master. Written out here, not taken from the driver's table.
constexpr USHORT kA = 0, kB = 1, kNone = 0xFFFF;

// The class and the flag are looked up from the code, not from the text, so rows that share a code
// must agree in both: rows 46 and 50 both give 26, class B, not a bus master.
struct ModelRow {
    const char16_t* text;
    USHORT code;
    // Held as plain numbers, so a changed value of a board class constant shows up here; the range
    // test further down compares with the constants' names and would move along with them.
    USHORT boardClass;
    bool busMaster;
};

// The position counts: entry i is compared with entry i of the driver's table. A new model goes in
// at the same place in both, and the row count asserted below changes with it. If one text ever
// begins another, the longer one must come first or it can never be reached.
const ModelRow kModels[] = {
    {u"RYN BRD-102", 16, kA, false},                // 1
    {u"RYN BRD-101", 0, kA, false},                 // 2
    {u"RYN BRD-167", 5, kA, false},                 // 3
    {u"RYN BRD-105", 18, kA, false},                // 4
    {u"RYN BRD-104", 8, kA, false},                 // 5
    {u"RYN BRD-103", 1, kA, false},                 // 6
    {u"RYN BRD-108", 17, kA, false},                // 7
    {u"RYN BRD-107", 2, kA, false},                 // 8
    {u"RYN BRD-174", 3, kA, false},                 // 9
    {u"RYN BRD-169", 4, kA, false},                 // 10
    {u"RYN BRD-176", 6, kA, false},                 // 11
    {u"RYN BRD-175", 7, kA, false},                 // 12
    {u"RYN BRD-189", 500, kA, false},               // 13
    {u"RYN BRD-190", 502, kA, false},               // 14
    {u"RYN BRD-192", 503, kA, false},               // 15
    {u"RYN BRD-170", 1000, kA, false},              // 16
    {u"RYN Demo Device", 10000, kA, false},         // 17
    {u"NET BRD-183", 11000, kNone, false},          // 18
    {u"RYN BRD-184", 11000, kNone, false},          // 19
    {u"RYN BRD-166", 2000, kA, false},              // 20
    {u"RYN BRD-168", 2001, kA, false},              // 21
    {u"RYN BRD-171", 2002, kA, false},              // 22
    {u"RYN BRD-172", 2003, kA, false},              // 23
    {u"RYN BRD-109", 9, kA, false},                 // 24
    {u"RYN BRD-113", 4000, kB, true},               // 25
    {u"RYN BRD-191", 501, kA, false},               // 26
    {u"RYN BRD-173", 20, kB, true},                 // 27
    {u"RYN BRD-114", 10, kB, true},                 // 28
    {u"RYN BRD-116", 11, kB, false},                // 29
    {u"RYN BRD-106", 12, kB, false},                // 30
    {u"RYN BRD-163", 505, kB, false},               // 31
    {u"RYN BRD-115", 4001, kB, false},              // 32
    {u"RYN BRD-117", 13, kB, false},                // 33
    {u"RYN BRD-118", 14, kB, false},                // 34
    {u"RYN BRD-165", 506, kB, false},               // 35
    {u"RYN BRD-112", 15, kB, false},                // 36
    {u"RYN BRD-162", 507, kB, false},               // 37
    {u"RYN BRD-164", 508, kB, false},               // 38
    {u"RYN BRD-110", 19, kA, false},                // 39
    {u"RYN BRD-149", 21, kB, true},                 // 40
    {u"RYN BRD-147", 22, kB, false},                // 41
    {u"RYN BRD-130", 23, kB, false},                // 42
    {u"RYN BRD-155", 509, kB, false},               // 43
    {u"RYN BRD-197", 24, kA, false},                // 44
    {u"RYN BRD-199", 25, kA, false},                // 45
    {u"RYN BRD-139", 26, kB, false},                // 46
    {u"RYN BRD-140", 27, kB, false},                // 47
    {u"RYN BRD-122", 28, kB, false},                // 48
    {u"RYN BRD-123", 29, kB, false},                // 49
    {u"RYN BRD-201", 26, kB, false},                // 50
    {u"RYN BRD-202", 27, kB, false},                // 51
    {u"RYN BRD-193", 28, kB, false},                // 52
    {u"RYN BRD-194", 29, kB, false},                // 53
    {u"RYN BRD-177", 200, kA, false},               // 54
    {u"RYN BRD-178", 201, kA, false},               // 55
    {u"RYN BRD-195", 200, kA, false},               // 56
    {u"RYN BRD-196", 201, kA, false},               // 57
    {u"RYN BRD-119", 30, kB, true},                 // 58
    {u"RYN BRD-180", 31, kA, false},                // 59
    {u"RYN BRD-179", 32, kA, false},                // 60
    {u"RYN BRD-182", 33, kA, false},                // 61
    {u"RYN BRD-181", 34, kA, false},                // 62
    {u"RYN BRD-200", 31, kA, false},                // 63
    {u"RYN BRD-198", 32, kA, false},                // 64
    {u"RYN BRD-204", 33, kA, false},                // 65
    {u"RYN BRD-203", 34, kA, false},                // 66
    {u"RYN BRD-148", 35, kB, false},                // 67
    {u"RYN BRD-131", 36, kB, false},                // 68
    {u"RYN BRD-156", 512, kB, false},               // 69
    {u"RYN BRD-132", 37, kB, false},                // 70
    {u"RYN BRD-160", 510, kB, false},               // 71
    {u"RYN BRD-161", 511, kB, false},               // 72
    {u"RYN BRD-138", 38, kB, false},                // 73
    {u"RYN BRD-186", 12000, kB, false},             // 74
    {u"RYN BRD-185", 12001, kB, false},             // 75
    {u"RYN BRD-187", 12100, kB, false},             // 76
    {u"RYN BRD-188", 12101, kB, false},             // 77
};

// Each text reaches its own row (no earlier, shorter text hides it), also with more text behind
// it, and its code has the class and bus-master flag of the row.
TEST(ModelTable, EveryDescriptionTextGivesItsModelClassAndBusMasterFlag)
{
    // Catches a row dropped or added by mistake in the list above at compile time, before the two
    // tables are compared.
    static_assert(std::size(kModels) == 77);
    // Stops the test on a mismatch, because the loop indexes the driver's table by the size of
    // this one and would read past the end of a shorter table.
    ASSERT_EQ(MODEL_TABLE_ROWS, std::size(kModels));
    for (size_t i = 0; i < std::size(kModels); ++i) {
        const ModelRow& m = kModels[i];
        // Names the row for all five checks below; i + 1 agrees with the numbers written beside
        // the rows.
        SCOPED_TRACE(testing::Message() << "row " << i + 1 << ", " << Printable(m.text));
        EXPECT_EQ(DevModelFromDescription(m.text), m.code);
        // The joined string is a temporary that lives until the end of the full expression, so the
        // pointer from c_str() is valid during the call.
        EXPECT_EQ(DevModelFromDescription((std::u16string(m.text) + u" Analog I/O Board").c_str()), m.code);
        EXPECT_EQ(DevBoardClassFromModel(m.code), m.boardClass);
        // The result is compared with exactly 1 or 0, so another non-zero value would fail.
        EXPECT_EQ(BmIsBusMasterModel(m.code), m.busMaster ? 1 : 0);
        // Compares the characters, where the bare pointers would compare addresses. The lookups
        // above would not notice two rows changing places, since no text here begins another.
        EXPECT_EQ(std::u16string(g_ModelTable[i].text), m.text) << "the driver tests the rows in this order";
    }
}

// Tests the edges of each run of codes, where a range check is easily off by one: 503 is class A,
// 504 has none and 505 is class B. The classes alternate along the low codes (10 to 15 B, 16 to 19
// A, 20 to 23 B), so no single limit separates them.
TEST(ModelTable, BoardClassCoversCodesNoRowProduces)
{
    struct Case {
        USHORT model;
        USHORT boardClass;
    };
    const Case cases[] = {
        {0, BOARD_CLASS_A},      {9, BOARD_CLASS_A},      {10, BOARD_CLASS_B},     {15, BOARD_CLASS_B},
        {16, BOARD_CLASS_A},     {19, BOARD_CLASS_A},     {20, BOARD_CLASS_B},     {23, BOARD_CLASS_B},
        {24, BOARD_CLASS_A},     {25, BOARD_CLASS_A},     {26, BOARD_CLASS_B},     {30, BOARD_CLASS_B},
        {31, BOARD_CLASS_A},     {34, BOARD_CLASS_A},     {35, BOARD_CLASS_B},     {38, BOARD_CLASS_B},
        {39, BOARD_CLASS_NONE},  {199, BOARD_CLASS_NONE}, {200, BOARD_CLASS_A},    {202, BOARD_CLASS_NONE},
        {503, BOARD_CLASS_A},    {504, BOARD_CLASS_NONE}, {505, BOARD_CLASS_B},    {512, BOARD_CLASS_B},
        {513, BOARD_CLASS_NONE}, {1000, BOARD_CLASS_A},   {2003, BOARD_CLASS_A},   {2004, BOARD_CLASS_NONE},
        {4001, BOARD_CLASS_B},   {4002, BOARD_CLASS_NONE}, {10000, BOARD_CLASS_A}, {11000, BOARD_CLASS_NONE},
        {12001, BOARD_CLASS_B},  {12002, BOARD_CLASS_NONE}, {12099, BOARD_CLASS_NONE}, {12101, BOARD_CLASS_B},
        {0xFFFF, BOARD_CLASS_NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(DevBoardClassFromModel(c.model), c.boardClass) << "model " << c.model;
}

TEST(ModelTable, BusMasterModels)
{
    // These are all the codes marked as bus masters in kModels.
    for (USHORT model : {10, 20, 21, 30, 4000}) EXPECT_EQ(BmIsBusMasterModel(model), 1) << model;
    // 11, 22, 31 and 4001 directly follow a bus master's code, so a range in place of single codes
    // would fail. 11 and 22 are also class B, which shows that the class alone does not decide.
    for (USHORT model : {0, 11, 22, 31, 4001, 10000, 11000, 0xFFFF}) EXPECT_EQ(BmIsBusMasterModel(model), 0) << model;
}

// The part before the backslash must equal a bus name as a whole, unlike a model description,
// which may go on after the matched text: "PCIX" begins with "PCI" and is still unknown.
TEST(ModelTable, BusKindFromTheHardwareIdPrefix)
{
    struct Case {
        const char16_t* hardwareId;
        ULONG kind;
    };
    // The demo prefix is known in lower case only, the others in upper case. The overlong texts
    // begin with "PCI" and must not be cut down to it, whether a backslash follows or not.
    const Case cases[] = {
        {u"PCI\\VEN_1A2B&DEV_0114", BUS_KIND_PCI},
        {u"PCMCIA\\MARVID-BRD-105", BUS_KIND_PCMCIA},
        {u"USB\\VID_1A2B&PID_0001", BUS_KIND_USB},
        {u"ISA\\BRD", BUS_KIND_ISA},
        {u"demo\\RYN_DEMO", BUS_KIND_DEMO},
        {u"PCI", BUS_KIND_PCI},                      // no backslash: the whole text is the prefix
        {u"ROOT\\RYN", BUS_KIND_UNKNOWN},
        {u"pci\\VEN_1A2B", BUS_KIND_UNKNOWN},        // case-sensitive
        {u"DEMO\\RYN_DEMO", BUS_KIND_UNKNOWN},
        {u"PCIX\\VEN_1A2B", BUS_KIND_UNKNOWN},       // the prefix must be the whole first part
        {u"PC\\X", BUS_KIND_UNKNOWN},
        {u"", BUS_KIND_UNKNOWN},
        {u"ABCDEFGHI\\X", BUS_KIND_UNKNOWN},         // nine characters: looked at, no match
        {u"PCIPCIPCIPCI\\X", BUS_KIND_UNKNOWN},      // more than nine before the backslash
        {u"PCIPCIPCIPCI", BUS_KIND_UNKNOWN},
    };
    for (const Case& c : cases) EXPECT_EQ(DevBusKindFromHardwareId(c.hardwareId), c.kind) << Printable(c.hardwareId);
    EXPECT_EQ(DevBusKindFromHardwareId(nullptr), BUS_KIND_UNKNOWN);
}

}  // namespace
