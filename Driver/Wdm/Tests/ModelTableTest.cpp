// Model identification rules: the model table, board classes, bus-master models, bus kinds.

#include "DeviceExtension.h"
#include "ModelTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Printable(const char16_t* text)
{
    return std::string(text, text + std::char_traits<char16_t>::length(text));
}

TEST(ModelTable, DescriptionsMapToTheFirstMatchingRow)
{
    struct Case {
        const char16_t* description;
        USHORT model;
    };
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
    EXPECT_EQ(DevModelFromDescription(nullptr), MODEL_UNKNOWN);
}

TEST(ModelTable, EveryRowIsReachableAndLongerTextsComeFirst)
{
    for (ULONG i = 0; i < MODEL_TABLE_ROWS; ++i) {
        EXPECT_EQ(DevModelFromDescription(g_ModelTable[i].text), g_ModelTable[i].modelCode) << "row " << i + 1;
        for (ULONG j = i + 1; j < MODEL_TABLE_ROWS; ++j) {
            // A later row whose text begins an earlier one would hide nothing; an earlier row
            // that begins a later one would hide it.
            std::u16string earlier = g_ModelTable[i].text, later = g_ModelTable[j].text;
            EXPECT_FALSE(later.size() > earlier.size() && later.compare(0, earlier.size(), earlier) == 0)
                << "row " << i + 1 << " hides row " << j + 1;
        }
    }
    EXPECT_EQ(g_ModelTable[0].modelCode, 16);
    EXPECT_EQ(g_ModelTable[16].modelCode, MODEL_DEMO);
    EXPECT_EQ(g_ModelTable[17].modelCode, MODEL_NETWORK);
    EXPECT_EQ(g_ModelTable[72].modelCode, 38);
}

TEST(ModelTable, BoardClassOfEveryRowFollowsTheRangeRule)
{
    // The class column of the table, row by row: A, B or - (none).
    const char classes[] = "AAAAAAAAAAAAAAAAA--AAAAABABBBBBBBBBBBBABBBBAABBBBBBBBAAAABAAAAAAAABBBBBBBBBBB";
    static_assert(sizeof classes - 1 == MODEL_TABLE_ROWS);
    for (ULONG i = 0; i < MODEL_TABLE_ROWS; ++i) {
        USHORT expected = classes[i] == 'A' ? BOARD_CLASS_A : classes[i] == 'B' ? BOARD_CLASS_B : BOARD_CLASS_NONE;
        EXPECT_EQ(DevBoardClassFromModel(g_ModelTable[i].modelCode), expected) << "row " << i + 1;
    }
}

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
    for (USHORT model : {10, 20, 21, 30, 4000}) EXPECT_EQ(BmIsBusMasterModel(model), 1) << model;
    for (USHORT model : {0, 11, 22, 31, 4001, 10000, 11000, 0xFFFF}) EXPECT_EQ(BmIsBusMasterModel(model), 0) << model;
}

TEST(ModelTable, BusKindFromTheHardwareIdPrefix)
{
    struct Case {
        const char16_t* hardwareId;
        ULONG kind;
    };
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
