// The model table against the list of boards the driver serves, the shared register-offset
// table against its listing, the lookups by PCI device ID, and the model selection by name and
// revision on a table of the test's own (no two real rows share a name).

#include "ModelTable2.h"
#include "Models2.h"

#include <gtest/gtest.h>

#include "DeviceServices.h"

#include <string>
#include <vector>

namespace {

// Copying the text into a string object makes == compare characters; comparing the raw names would
// compare addresses.
std::u16string Name(const MODEL_TABLE2& row) { return row.name; }

// Walks the table up to its row named "End" and compares position by position, so inserting or
// reordering rows means changing the expected list, and those in the later tests, in the same way.
TEST(ModelTable2Test, HoldsEveryBoardWithItsIdentityAndUnitCounts)
{
    // The rows below are filled by position, so the order of these members is part of the data.
    // The output count is called dout because do is a keyword.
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
    // The table carries no count: the terminating name is what ends it, and n is left as the
    // number of real rows for the checks after the loop.
    for (; Name(g_ModelTable2[n]) != u"End"; ++n) {
        // Has to be fatal. With one row too many, n reaches 9 and the next lines would read past
        // the nine expected entries; ASSERT leaves the test first.
        ASSERT_LT(n, std::size(expected));
        const MODEL_TABLE2& row = g_ModelTable2[n];
        const Row& e = expected[n];
        SCOPED_TRACE(n);
        EXPECT_EQ(Name(row), e.name);
        // In the real table both texts agree. The selection test further down sets them apart on
        // purpose, to tell rows of one name from each other.
        EXPECT_EQ(std::u16string(row.tableName), e.name);
        EXPECT_EQ(row.busKind, e.busKind);
        EXPECT_EQ(row.configFixup, e.fixup);
        EXPECT_EQ(row.deviceId, e.deviceId);
        // Revision 0 is not above any board revision, so by the selection rule tested below such a
        // row fits every revision of its board.
        EXPECT_EQ(row.revision, 0);
        EXPECT_EQ(row.boardIdSource, e.source);
        EXPECT_EQ(row.accessMethod, e.access);
        // Both arrays must list the counts in the same order, since std::equal pairs them by index
        // and takes its length from the first one. A failure says only that some count of the row
        // named by the trace differs, not which.
        const USHORT counts[] = {row.aiChannels, row.aiBits, row.aoChannels, row.aoBits, row.diBits,
                                 row.diBytes,    row.doBits, row.doBytes,    row.counters, row.timers};
        const USHORT expectedCounts[] = {e.ai, e.aiBits, e.ao, e.aoBits, e.di, e.diBytes, e.dout, e.doBytes, e.counters, e.timers};
        EXPECT_TRUE(std::equal(std::begin(counts), std::end(counts), std::begin(expectedCounts)));
        const bool board = e.busKind != 0x10000;
        // This compares addresses, not contents: a board row pointing to an equal copy of the
        // offsets would fail, and so would the demo row if it pointed to the shared table.
        EXPECT_EQ(row.registerOffsets == g_BoardRegisterOffsets2, board) << "board rows share one table";
        if (!board) {
            // The demo row still needs a table of full length, filled with zeros, because entries
            // are read by index up to MODEL2_REGISTERS for it as well.
            for (ULONG entry = 0; entry < MODEL2_REGISTERS; ++entry) EXPECT_EQ(row.registerOffsets[entry], 0u);
        }
    }
    // Catches the opposite case of the assertion in the loop: a table that ends before all
    // expected boards were seen.
    EXPECT_EQ(n, std::size(expected));
    EXPECT_EQ(g_ModelTable2[n].busKind, 0u);
}

TEST(ModelTable2Test, RegisterOffsetsFollowTheirListing)
{
    // These are the first 36 entries. The position is what identifies a register, so the order
    // must stay as it is although it is not ascending, and repeated offsets such as the two 0x80
    // are separate entries.
    std::vector<ULONG> expected = {0x00, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x2C, 0x30, 0x34,
                                   0x38, 0x3C, 0x40, 0x44, 0x48, 0x4C, 0x50, 0x54, 0x58, 0x5C, 0x60,
                                   0x62, 0x68, 0x6C, 0x70, 0x74, 0x78, 0x7C, 0x80, 0x80, 0xA4,
                                   0x0,  0x50, 0x1000, 0x1004};
    const ULONG descriptors[] = {0x0,  0x0,  0x4,  0x8,  0xC,  0x10, 0x14, 0x1C, 0x1E, 0x1F, 0x20,
                                 0x22, 0x24, 0x28, 0x2C, 0x3C, 0x40, 0x40, 0x44, 0x48, 0x4C, 0x50,
                                 0x54, 0x5C, 0x5E, 0x5F, 0x60, 0x62, 0x64, 0x68, 0x6C, 0x7C};
    const ULONG control[] = {0x0, 0x0, 0x4, 0x8, 0xC, 0x10};
    const ULONG status[] = {0x0, 0x0, 0x4, 0x8, 0xA, 0xC, 0x10, 0x12};
    // Each area adds 32 + 6 + 8 = 46 entries, giving 36 + 2 * 46 = 128 in all. The first area
    // begins at entry 36 with 0x6000000, its control block at entry 68 with 0x6010000 and its
    // status block at entry 74 with 0x6020000; the second area begins at entry 82 with 0x8000000.
    for (ULONG area : {0x6000000u, 0x8000000u}) {
        for (ULONG o : descriptors) expected.push_back(area + o);
        for (ULONG o : control) expected.push_back(area + 0x10000 + o);
        for (ULONG o : status) expected.push_back(area + 0x20000 + o);
    }
    // Fatal because the loop below indexes expected up to MODEL2_REGISTERS and would run past its
    // end if the listing were shorter.
    ASSERT_EQ(expected.size(), MODEL2_REGISTERS);
    for (ULONG entry = 0; entry < MODEL2_REGISTERS; ++entry)
        EXPECT_EQ(g_BoardRegisterOffsets2[entry], expected[entry]) << "entry " << entry;
}

// The lookups share one contract: 0 with the value written through the pointer when a row matches,
// -1 otherwise.
TEST(ModelTable2Test, LookupsByDeviceIdFindTheFirstRowOrFail)
{
    ULONG busKind = 0;
    USHORT fixup = 0;
    UCHAR source = 0;
    EXPECT_EQ(Dev2LookupBusKind(0xC133, &busKind), 0);
    EXPECT_EQ(busKind, 1u);
    EXPECT_EQ(Dev2LookupConfigFixup(0x9653, &fixup), 0);
    EXPECT_EQ(fixup, 2);
    // Device ID 0 is an ordinary key here and does not mean "no device".
    EXPECT_EQ(Dev2LookupBoardIdSource(0, &source), 0) << "the demo row by its device ID 0";
    EXPECT_EQ(source, 1);

    // 7 is no bus kind of the table, so any write by the failing lookup would show.
    busKind = 7;
    EXPECT_EQ(Dev2LookupBusKind(0x1234, &busKind), -1);
    EXPECT_EQ(busKind, 7u) << "untouched";
    // 0x9613 belongs to a real row, so the -1 comes from the null output pointer alone.
    EXPECT_EQ(Dev2LookupConfigFixup(0x9613, nullptr), -1);
    EXPECT_EQ(Dev2LookupBoardIdSource(0x9613, nullptr), -1);
}

TEST(ModelTable2Test, SelectionTakesTheExactRevisionElseTheFirstNotAboveElseTheLast)
{
    // Members not named here are zero. The two BRD-X rows are kept apart by another name, so a
    // search has to go on past rows that do not match, and the closing "End" row is needed to stop
    // it.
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
    // The exact match must be looked for in the whole table before falling back: for BRD-X
    // revision 3 the first row, revision 1, is already not above 3, yet the later row with
    // revision 3 has to win.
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
        // A null result is turned into an empty text, which no row of the table has as its
        // tableName, so "none" can be compared like any other outcome. The names are narrowed to
        // char only for the message, which works because they are plain ASCII.
        EXPECT_EQ(row ? std::u16string(row->tableName) : u"", c.row) << std::string(c.name.begin(), c.name.end())
                                                                    << " revision " << int(c.revision);
    }
}


// A list as count-first storage holds, as a vector of its entries (empty for a null list).
template <typename T>
std::vector<int> Entries(const T* list)
{
    std::vector<int> entries;
    if (list == nullptr) return entries;
    // Element 0 holds the number of entries plus one, so {3, 0, 1} yields 0 and 1, and a first
    // element of 0 or 1 yields nothing. The cast reads the count as unsigned even when the element
    // type is signed, as it is for lists that hold -1.
    for (int i = 1; i < int(USHORT(list[0])); ++i) entries.push_back(int(list[i]));
    return entries;
}

std::vector<std::pair<ULONGLONG, ULONG>> Codes(const ULONGLONG* table)
{
    std::vector<std::pair<ULONGLONG, ULONG>> codes;
    if (table == nullptr) return codes;
    // Pair 0 is the header and its first half holds the number of pairs plus one. A table of five
    // pairs starts with 6, has its first pair at indexes 2 and 3 and its last at 10 and 11.
    for (ULONG i = 1; i < ULONG(table[0]); ++i) codes.emplace_back(table[2 * i], ULONG(table[2 * i + 1]));
    return codes;
}

// Filter code tables A, B and C as pairs {filter value, code}.
struct FilterTables {
    std::vector<std::pair<ULONGLONG, ULONG>> a, b, c;
    FilterTables()
    {
        // The upper 32 bits take the microseconds and the lower 32 the nanoseconds: F(0, 50) is
        // 50, while F(1, 0) is 0x100000000. The value is therefore not a plain nanosecond count.
        const auto F = [](ULONGLONG us, ULONGLONG ns) { return (us << 32) | ns; };
        a = {{F(0, 0), 0}, {F(0, 50), 1}, {F(1, 0), 2}, {F(10, 0), 3}, {F(100, 0), 4}};
        b = {{F(0, 0), 0}, {F(0, 125), 1}, {F(0, 250), 2}, {F(0, 500), 3}};
        ULONG code = 4;
        // Codes go on from 4 to 18 over the fifteen values. The last step is 16000 and not the
        // next power of two, which is why the values are listed and not shifted as for table C.
        for (ULONGLONG us : {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16000}) b.push_back({F(us, 0), code++});
        c = {{F(0, 0), 0}, {F(0, 250), 1}, {F(0, 500), 2}};
        // Powers of two from 1 to 131072 microseconds get the codes 3 to 20, following the three
        // written out above.
        for (ULONG k = 0; k <= 17; ++k) c.push_back({F(1ull << k, 0), k + 3});
    }
};

TEST(ModelTable2Test, DeviceLevelFieldsFollowEachRow)
{
    const FilterTables tables;
    const auto& tableA = tables.a;
    const auto& tableB = tables.b;
    const auto& tableC = tables.c;

    // The -1 is an entry like the others, not an end mark; the length comes from the count in
    // element 0.
    const std::vector<int> signals3 = {0, 1, 2, -1};
    const std::vector<int> signalsAll = {-1};
    const std::vector<int> dest1 = {0, 2, 4, 104, 105, 106};
    const std::vector<int> src1 = {0, 4, 17, 18, 28, 29, 136, 137, 138, 144, 145, 146, 384, 385};
    const std::vector<int> destFull = {0, 2, 4, 32, 34, 36, 128, 129, 130, 131, 134, 135, 104, 105, 106};
    const std::vector<int> srcFull = {0,   4,   17,  18,  28,  29,  66,  80,  136, 137, 138, 144,
                                      145, 146, 147, 148, 149, 150, 152, 288, 289, 352, 384, 385};
    const std::vector<int> dest134 = {0, 2, 4, 128, 130, 134, 104, 105, 106};
    const std::vector<int> src134 = {0, 4, 17, 18, 28, 29, 136, 137, 138, 144, 145, 146, 150, 288, 384, 385};
    // Entries turns a null list into an empty vector, so this stands for a row without a list as
    // well as for one whose list has no entries.
    const std::vector<int> none;
    struct Row {
        std::vector<int> signals;
        USHORT registers;
        // Points into the local tables object, which is declared before the rows and so outlives
        // them.
        const std::vector<std::pair<ULONGLONG, ULONG>>* codes;
        ULONG group;
        std::vector<int> destinations, sources, settings;
        bool deviceReset;
        ULONG revisionMinimum;
    };
    const std::vector<std::pair<ULONGLONG, ULONG>> noCodes;
    const Row expected[] = {
        {signals3, 1, &tableA, 1, dest1, src1, none, false, 1},              // BRD-120
        {signalsAll, 3, &tableB, 2, destFull, srcFull, none, false, 1},      // BRD-152
        {signalsAll, 3, &tableB, 2, destFull, srcFull, none, false, 1},      // BRD-151
        {signalsAll, 3, &tableB, 2, destFull, srcFull, none, false, 1},      // BRD-144
        {signalsAll, 3, &tableB, 2, destFull, srcFull, none, false, 1},      // BRD-143
        {signalsAll, 1, &tableB, 2, dest134, src134, none, false, 1},        // BRD-134
        {signals3, 1, &tableC, 0, none, none, {0, 1}, true, 1},              // BRD-135
        {signals3, 1, &tableA, 1, dest1, src1, none, false, 2},              // BRD-121
        {none, 0, &noCodes, 0, none, none, none, false, 1},                  // BRD-DEMO
    };
    // Runs over the expected rows without looking for "End", so it relies on the table having at
    // least these nine rows in this order, which the first test checks.
    for (size_t n = 0; n < std::size(expected); ++n) {
        const MODEL_TABLE2& row = g_ModelTable2[n];
        const Row& e = expected[n];
        const std::u16string name = Name(row);
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_EQ(Entries(row.filterSignals), e.signals);
        EXPECT_EQ(row.filterRegisters, e.registers);
        EXPECT_EQ(Codes(row.filterCodes), *e.codes);
        EXPECT_EQ(row.ecuGroup, e.group);
        EXPECT_EQ(Entries(row.ecuDestinations), e.destinations);
        EXPECT_EQ(Entries(row.ecuSources), e.sources);
        EXPECT_EQ(Entries(row.settingValues), e.settings);
        // Only bit 0x100 of the mask is read here, and BRD-135 is the one row that has it.
        EXPECT_EQ((row.resetUnits & 0x100) != 0, e.deviceReset);
        EXPECT_EQ(row.revisionMinimum, e.revisionMinimum);
    }
}

TEST(ModelTable2Test, DigitalSectionFollowsEachRow)
{
    const FilterTables tables;
    const std::vector<std::pair<ULONGLONG, ULONG>> none;
    // Each bit of the first number becomes two bits of the second: bit 0 gives 3, bit 1 gives 12,
    // and 3 therefore gives 15.
    const std::vector<std::pair<ULONG, ULONG>> directions32 = {{0, 0}, {1, 3}, {2, 12}, {3, 15}};
    const std::vector<std::pair<ULONG, ULONG>> noDirections;
    struct Row {
        const std::vector<std::pair<ULONGLONG, ULONG>>* filter;
        const std::vector<std::pair<ULONG, ULONG>>* directions;
        ULONG splitDefault;
    };
    const Row expected[] = {
        {&tables.a, &noDirections, 0},   // BRD-120
        {&tables.b, &directions32, 1},   // BRD-152
        {&tables.b, &directions32, 1},   // BRD-151
        {&tables.b, &directions32, 1},   // BRD-144
        {&tables.b, &directions32, 1},   // BRD-143
        {&tables.b, &noDirections, 0},   // BRD-134
        {&tables.c, &noDirections, 0},   // BRD-135
        {&tables.a, &noDirections, 0},   // BRD-121
        {&none, &noDirections, 0},       // BRD-DEMO
    };
    for (size_t n = 0; n < std::size(expected); ++n) {
        const MODEL_TABLE2& row = g_ModelTable2[n];
        const Row& e = expected[n];
        const std::u16string name = Name(row);
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_EQ(Codes(row.diFilterCodes), *e.filter);
        std::vector<std::pair<ULONG, ULONG>> directions;
        // Same layout as the filter tables, with ULONG elements: four directions mean a leading 5
        // and pairs from index 2 on. A null table leaves the vector empty, as expected for rows
        // without directions.
        if (row.dioDirections != nullptr)
            for (ULONG i = 1; i < row.dioDirections[0]; ++i)
                directions.emplace_back(row.dioDirections[2 * i], row.dioDirections[2 * i + 1]);
        EXPECT_EQ(directions, *e.directions);
        EXPECT_EQ(row.dioSplitDefault, e.splitDefault);
    }
}

// The counter and timer sections: channel counts, list maxima (255 where there are counters,
// whose filter is the table the control filter uses), allowed timer events and the clock.
TEST(ModelTable2Test, CounterAndTimerSectionsFollowEachRow)
{
    const FilterTables tables;
    struct Row {
        USHORT counters, timers;
        // One number serves for both the preset and the comparison maximum, which are equal in
        // every row.
        LONG listMaximum;
        ULONG timerEvents;
        LONG clock;
    };
    const Row expected[] = {
        {0, 1, 0, 1, 80},     // BRD-120
        {2, 2, 255, 1, 40},   // BRD-152
        {2, 2, 255, 1, 40},   // BRD-151
        {2, 2, 255, 1, 40},   // BRD-144
        {2, 2, 255, 1, 40},   // BRD-143
        {1, 1, 255, 1, 40},   // BRD-134
        {0, 0, 0, 0, 0},      // BRD-135
        {0, 1, 0, 1, 80},     // BRD-121
        {0, 0, 0, 0, 0},      // BRD-DEMO
    };
    for (size_t n = 0; n < std::size(expected); ++n) {
        const MODEL_TABLE2& row = g_ModelTable2[n];
        const Row& e = expected[n];
        const std::u16string name = Name(row);
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_EQ(row.counters, e.counters);
        EXPECT_EQ(row.timers, e.timers);
        EXPECT_EQ(row.cntPresetMaximum, e.listMaximum);
        EXPECT_EQ(row.cntComparisonMaximum, e.listMaximum);
        EXPECT_EQ(row.tmAllowedEvents, e.timerEvents);
        EXPECT_EQ(row.tmClock, e.clock);
        // Rows without counters are left out because their filter table may be another one, such
        // as table A for BRD-120 or C for BRD-135.
        if (row.counters != 0) {
            EXPECT_EQ(Codes(row.filterCodes), tables.b);
        }
    }
}

// What the library answers about a model comes from the public rows: each holds what the
// driver's own row serves (counts, converter, input methods, range codes in the map's order,
// the reset range and the calibration addressing; the output's ranges in the order of its pairs
// and its reset range), and every row of the driver has one.
TEST(ModelTable2Test, ThePublicRowsHoldWhatTheDriverServes)
{
    ULONG rows = 0;
    for (const MODEL_TABLE2* row = g_ModelTable2; Name(*row) != u"End"; ++row, ++rows) {
        const std::u16string name = Name(*row);
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        const MODEL_INFO2* info = Dev2ModelInfo(row->name);
        // Fatal because everything below reads through the pointer.
        ASSERT_NE(info, nullptr);
        // Dereferenced without a check, so each row, the demo row included, must have an input
        // row. The output row may be null and is tested for that below.
        const AI_ROW2& ai = *row->aiRow;
        EXPECT_EQ(info->diBits, row->diBits);
        EXPECT_EQ(info->doBits, row->doBits);
        EXPECT_EQ(info->counters, row->counters);
        EXPECT_EQ(info->aiChannels, row->aiChannels);
        EXPECT_EQ(info->aiBits, row->aiBits);
        EXPECT_EQ(info->aiInputMethods, ai.inputMethods);
        std::vector<USHORT> codes;
        for (ULONG k = 0; k < ai.rangeCount; ++k) codes.push_back(ai.ranges[k].code);
        // Vectors compare element by element, so the same codes in another order fail.
        EXPECT_EQ(std::vector<USHORT>(info->aiRanges, info->aiRanges + info->aiRangeCount), codes);
        EXPECT_EQ(info->aiResetRange, ai.resetRange);
        EXPECT_EQ(info->aiAdjustScheme, ai.calibrationAddressing);
        std::vector<USHORT> outputCodes;
        if (row->aoRow != nullptr)
            for (ULONG k = 0; k < row->aoRow->rangeCount; ++k) outputCodes.push_back(USHORT(row->aoRow->ranges[k].key));
        // For a board without an output row the public row must hold a range count of 0, and the
        // reset range below must be 0 too.
        EXPECT_EQ(std::vector<USHORT>(info->aoRanges, info->aoRanges + info->aoRangeCount), outputCodes);
        EXPECT_EQ(info->aoResetRange, row->aoRow != nullptr ? row->aoRow->resetRange : 0);
    }
    // The loop alone would not notice a public row that has no counterpart in the driver's table;
    // comparing the totals does.
    EXPECT_EQ(rows, MODEL_INFO2_ROWS);
    EXPECT_EQ(Dev2ModelInfo(u"BRD-15"), nullptr);   // the whole text, not its beginning
    EXPECT_EQ(Dev2ModelInfo(u"BRD-1520"), nullptr);
}

TEST(EventControllerTest, DefaultSourcesAndAllowedRoutesFollowTheirTables)
{
    struct Default {
        USHORT destination, type, source;
    };
    // The default depends on both numbers: destination 0 gives 144 for type 1, 28 for type 5 and 0
    // for type 0.
    const Default defaults[] = {{0, 1, 144}, {0, 5, 28},  {0, 0, 0},    {2, 0, 17},   {2, 6, 29},  {2, 4, 0},
                                {4, 0, 4},   {4, 1, 146}, {32, 0, 385}, {32, 2, 147}, {34, 0, 0},  {34, 1, 148},
                                {36, 0, 66}, {36, 1, 149}, {1, 1, 0},   {104, 0, 0}};
    for (const Default& d : defaults)
        EXPECT_EQ(Dev2DefaultEcuSource(d.destination, d.type), d.source) << d.destination << "/" << d.type;

    struct Route {
        ULONG group;
        USHORT destination, source;
        bool allowed;
    };
    // Permission belongs to the whole triple: group 2 lets source 353 reach destination 0 but not
    // 131. It also admits 353 and 360, which the ecuSources lists of the group 2 rows do not
    // contain, so those lists cannot stand in for this check. Groups 0 and 3 are refused even for
    // 0 to 0.
    const Route routes[] = {
        {1, 0, 144, true},   {1, 0, 145, false},  {1, 2, 18, true},    {1, 4, 146, true},   {1, 4, 147, false},
        {1, 104, 385, true}, {1, 104, 386, false}, {1, 32, 0, false},  // a destination group 1 lacks
        {2, 0, 353, true},   {2, 0, 354, false},  {2, 0, 360, true},   {2, 36, 273, true},  {2, 32, 329, true},
        {2, 32, 148, false}, {2, 34, 148, true},  {2, 134, 387, true}, {2, 135, 387, false}, {2, 131, 353, false},
        {0, 0, 0, false},    {3, 0, 0, false},
    };
    for (const Route& r : routes)
        EXPECT_EQ(Dev2IsEcuRouteAllowed(r.group, r.destination, r.source), r.allowed)
            << "group " << r.group << " " << r.destination << " <- " << r.source;

    // The position in this list is the expected slot, so destination 32 has slot 4 and 137 has
    // slot 19. Numbers in the gaps, such as 3, have no slot and give -1.
    const USHORT order[] = {0, 1, 2, 4, 32, 34, 36, 104, 105, 106, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137};
    for (LONG slot = 0; slot < LONG(std::size(order)); ++slot) EXPECT_EQ(Dev2RoutedIndex(order[slot]), slot);
    EXPECT_EQ(Dev2RoutedIndex(3), -1);
}

}  // namespace
