// The model table against the list of boards the driver serves, the shared register-offset
// table against its listing, the lookups by PCI device ID, and the model selection by name and
// revision on a table of the test's own (no two real rows share a name).

#include "ModelTable2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::u16string Name(const MODEL_TABLE2& row) { return row.name; }

TEST(ModelTable2Test, HoldsEveryBoardWithItsIdentityAndUnitCounts)
{
    struct Row {
        std::u16string name;
        ULONG busKind;
        USHORT fixup;
        USHORT deviceId;
        UCHAR source;
        UCHAR access;
        USHORT ai, aiBits, ao, aoBits, di, diBytes, dout, doBytes, counters, timers;
    };
    const Row expected[] = {
        {u"BRD-120", 0x80000000, 2, 0x9603, 3, 3, 4, 12, 0, 12, 4, 1, 4, 1, 0, 1},
        {u"BRD-152", 0x80000000, 2, 0x9613, 3, 3, 32, 16, 2, 16, 16, 2, 16, 2, 2, 2},
        {u"BRD-151", 0x80000000, 2, 0x9623, 3, 3, 32, 16, 2, 16, 16, 2, 16, 2, 2, 2},
        {u"BRD-144", 0x80000000, 2, 0x9633, 3, 3, 32, 12, 2, 12, 16, 2, 16, 2, 2, 2},
        {u"BRD-143", 0x80000000, 2, 0x9643, 3, 3, 32, 12, 2, 12, 16, 2, 16, 2, 2, 2},
        {u"BRD-134", 0x80000000, 2, 0x9653, 3, 3, 64, 16, 0, 16, 4, 1, 4, 1, 1, 1},
        {u"BRD-135", 0x80000000, 2, 0x9663, 3, 3, 2, 12, 0, 12, 4, 1, 4, 1, 0, 0},
        {u"BRD-121", 1, 1, 0xC133, 3, 2, 4, 12, 0, 12, 4, 1, 4, 1, 0, 1},
        {u"BRD-DEMO", 0x10000, 0, 0, 1, 1, 8, 0, 0, 12, 8, 1, 8, 1, 0, 0},
    };
    size_t n = 0;
    for (; Name(g_ModelTable2[n]) != u"End"; ++n) {
        ASSERT_LT(n, std::size(expected));
        const MODEL_TABLE2& row = g_ModelTable2[n];
        const Row& e = expected[n];
        SCOPED_TRACE(n);
        EXPECT_EQ(Name(row), e.name);
        EXPECT_EQ(std::u16string(row.tableName), e.name);
        EXPECT_EQ(row.busKind, e.busKind);
        EXPECT_EQ(row.configFixup, e.fixup);
        EXPECT_EQ(row.deviceId, e.deviceId);
        EXPECT_EQ(row.revision, 0);
        EXPECT_EQ(row.boardIdSource, e.source);
        EXPECT_EQ(row.accessMethod, e.access);
        const USHORT counts[] = {row.aiChannels, row.aiBits, row.aoChannels, row.aoBits, row.diBits,
                                 row.diBytes,    row.doBits, row.doBytes,    row.counters, row.timers};
        const USHORT expectedCounts[] = {e.ai, e.aiBits, e.ao, e.aoBits, e.di, e.diBytes, e.dout, e.doBytes, e.counters, e.timers};
        EXPECT_TRUE(std::equal(std::begin(counts), std::end(counts), std::begin(expectedCounts)));
        const bool board = e.busKind != 0x10000;
        EXPECT_EQ(row.registerOffsets == g_BoardRegisterOffsets2, board) << "board rows share one table";
        if (!board) {
            for (ULONG entry = 0; entry < MODEL2_REGISTERS; ++entry) EXPECT_EQ(row.registerOffsets[entry], 0u);
        }
    }
    EXPECT_EQ(n, std::size(expected));
    EXPECT_EQ(g_ModelTable2[n].busKind, 0u);
}

TEST(ModelTable2Test, RegisterOffsetsFollowTheirListing)
{
    std::vector<ULONG> expected = {0x00, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x2C, 0x30, 0x34,
                                   0x38, 0x3C, 0x40, 0x44, 0x48, 0x4C, 0x50, 0x54, 0x58, 0x5C, 0x60,
                                   0x62, 0x68, 0x6C, 0x70, 0x74, 0x78, 0x7C, 0x80, 0x80, 0xA4,
                                   0x0,  0x50, 0x1000, 0x1004};
    const ULONG descriptors[] = {0x0,  0x0,  0x4,  0x8,  0xC,  0x10, 0x14, 0x1C, 0x1E, 0x1F, 0x20,
                                 0x22, 0x24, 0x28, 0x2C, 0x3C, 0x40, 0x40, 0x44, 0x48, 0x4C, 0x50,
                                 0x54, 0x5C, 0x5E, 0x5F, 0x60, 0x62, 0x64, 0x68, 0x6C, 0x7C};
    const ULONG control[] = {0x0, 0x0, 0x4, 0x8, 0xC, 0x10};
    const ULONG status[] = {0x0, 0x0, 0x4, 0x8, 0xA, 0xC, 0x10, 0x12};
    for (ULONG area : {0x6000000u, 0x8000000u}) {
        for (ULONG o : descriptors) expected.push_back(area + o);
        for (ULONG o : control) expected.push_back(area + 0x10000 + o);
        for (ULONG o : status) expected.push_back(area + 0x20000 + o);
    }
    ASSERT_EQ(expected.size(), MODEL2_REGISTERS);
    for (ULONG entry = 0; entry < MODEL2_REGISTERS; ++entry)
        EXPECT_EQ(g_BoardRegisterOffsets2[entry], expected[entry]) << "entry " << entry;
}

TEST(ModelTable2Test, LookupsByDeviceIdFindTheFirstRowOrFail)
{
    ULONG busKind = 0;
    USHORT fixup = 0;
    UCHAR source = 0;
    EXPECT_EQ(Dev2LookupBusKind(0xC133, &busKind), 0);
    EXPECT_EQ(busKind, 1u);
    EXPECT_EQ(Dev2LookupConfigFixup(0x9653, &fixup), 0);
    EXPECT_EQ(fixup, 2);
    EXPECT_EQ(Dev2LookupBoardIdSource(0, &source), 0) << "the demo row by its device ID 0";
    EXPECT_EQ(source, 1);

    busKind = 7;
    EXPECT_EQ(Dev2LookupBusKind(0x1234, &busKind), -1);
    EXPECT_EQ(busKind, 7u) << "untouched";
    EXPECT_EQ(Dev2LookupConfigFixup(0x9613, nullptr), -1);
    EXPECT_EQ(Dev2LookupBoardIdSource(0x9613, nullptr), -1);
}

TEST(ModelTable2Test, SelectionTakesTheExactRevisionElseTheFirstNotAboveElseTheLast)
{
    const MODEL_TABLE2 table[] = {
        {.name = u"BRD-X", .tableName = u"X rev 1", .busKind = 0x80000000, .revision = 1},
        {.name = u"BRD-Y", .tableName = u"Y", .busKind = 0x80000000, .revision = 0},
        {.name = u"BRD-X", .tableName = u"X rev 3", .busKind = 0x80000000, .revision = 3},
        {.name = u"BRD-D", .tableName = u"demo", .busKind = 0x10000, .revision = 9},
        {.name = u"End", .tableName = u"End"},
    };
    struct Case {
        std::u16string name;
        UCHAR revision;
        std::u16string row;   // empty: none
    };
    const Case cases[] = {
        {u"BRD-X", 2, u"X rev 1"},   // no exact row: the first whose revision is not above 2
        {u"BRD-X", 0, u"X rev 3"},   // every row above 0: the last one of the name
        {u"BRD-X", 3, u"X rev 3"},   // exact
        {u"BRD-X", 1, u"X rev 1"},
        {u"BRD-D", 0, u"demo"},      // a demo row whatever the revision
        {u"BRD-Z", 0, u""},
        {u"BRD-", 0, u""},           // names compare whole
    };
    for (const Case& c : cases) {
        const MODEL_TABLE2* row = Dev2SelectModelRow(table, c.name.c_str(), c.revision);
        EXPECT_EQ(row ? std::u16string(row->tableName) : u"", c.row) << std::string(c.name.begin(), c.name.end())
                                                                    << " revision " << int(c.revision);
    }
}

}  // namespace
