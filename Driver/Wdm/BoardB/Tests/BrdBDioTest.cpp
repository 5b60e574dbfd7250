// The class-B board object's lines at the register level: the initialisation step of the
// lines, signal edges, filters and their codes per model, the enable and external-output
// registers written as complements, and the digital ports.
#include "BrdBFixture.h"

#include <memory>

namespace regbtest {
namespace {

// Drives the line functions of the board object against a board model and compares the port
// accesses one by one, in order, width and value. Tests after the first take an object from
// Create(), whose own traffic is already dropped, and then read Traffic(), which returns only the
// accesses since its previous call. The values kept in the object are checked beside the writes,
// because a register that takes a code or a complement does not show the caller's value.
class BrdBDioTest : public BrdBObjectFixture {};

// Calls BrdBInitLines on a zeroed context with just the model code and port base filled in.
// Create() would not do here, as it clears the very traffic this test compares.
TEST_F(BrdBDioTest, InitialisationDisablesEveryLineAndSetsEdgesFiltersAndOutputLines)
{
    Use(11);
    BOARD_B_CONTEXT board{};
    board.modelCodeCopy = 11;
    board.ioBase0 = kBase;
    BrdBInitLines(&board);
    // Command dialect: signal command at +48 with unit 3, data +52/+54; output unit 4; enables +20; external +28 twice.
    std::vector<Io> expected = {W(4, 20, 0xFFFFFFFF)};
    for (auto [selector, code] : {std::pair{18, 0}, {16, 0}, {17, 0}, {1, 0}, {2, 0}, {0, 0}, {3, 0}})
        for (Io io : {W(4, 48, 0x30000002), W(2, 52, uint32_t(selector)), W(2, 54, uint32_t(code))}) expected.push_back(io);
    // Each signal owns two bits of its group's word, and the word is written again after each
    // signal, so a row lists the growing values. Groups 1 and 2 get edge 2 per signal: 2, then 2 +
    // (2 << 2) = 0xA, then 0x2A. Group 3 gets edge 1: 1, 5, 0x15, 0x55.
    const uint32_t packed[4][8] = {{0, 0, 0, 0, 0, 0, 0, 0}, {2, 0xA, 0x2A}, {2, 0xA, 0x2A}, {1, 5, 0x15, 0x55}};
    const int signals[4] = {8, 3, 3, 4};
    for (uint32_t group = 0; group < 4; ++group)
        for (int s = 0; s < signals[group]; ++s)
            for (Io io : {W(4, 48, 0x30000001), W(2, 52, group), W(2, 54, packed[group][s])}) expected.push_back(io);
    expected.push_back(W(4, 28, 0xFFC0FF00));
    expected.push_back(W(4, 28, 0xFFC0FF00));
    auto line = [&](uint32_t l, uint32_t command, uint32_t value) {
        for (Io io : {W(4, 48, 0x40000000 + command), W(2, 52, l), W(2, 54, value)}) expected.push_back(io);
    };
    for (uint32_t l = 0; l < 8; ++l) line(l, 1, 0), line(l, 2, 0);
    for (uint32_t l = 8; l < 12; ++l) line(l, 1, 1), line(l, 2, l % 2 == 0 ? 2 : 0);
    for (uint32_t l = 12; l < 14; ++l) line(l, 1, 1), line(l, 2, 2);
    EXPECT_EQ(Traffic(), expected);
    EXPECT_EQ(board.dio.extOutput, 0x3F00FFu);
    EXPECT_EQ(board.dio.diBits, 4);
    EXPECT_EQ(board.dio.doBits, 4);
    EXPECT_EQ(Board().SignalEnable(), 0xFFFFFFFFu);
}

TEST_F(BrdBDioTest, SignalEdgeReplacesItsTwoBitsAndWritesTheGroupsWord)
{
    PBOARD_B_CONTEXT board = Create(10);
    BrdBSetSignalEdge(board, 3, 1, 1);
    EXPECT_EQ(board->dio.signalEdgePacked[3], 0x55);
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(4, 40, 1), W(2, 44, 3), W(2, 46, 0x55)}));
    // Group 1 starts at 0x2A, binary 101010. Signal 2 owns bits 4 and 5, which go from 10 to 01,
    // giving 0x1A with the lower four bits kept.
    BrdBSetSignalEdge(board, 1, 2, 1);
    EXPECT_EQ(board->dio.signalEdgePacked[1], 0x1A);
    BrdBSetSignalEdge(board, 4, 0, 1);   // no such group
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(4, 40, 1), W(2, 44, 1), W(2, 46, 0x1A)}));
}

TEST_F(BrdBDioTest, FiltersStoreTheValueAndWriteTheModelsCodeToTheirSelectors)
{
    struct Case {
        USHORT model;
        USHORT kind;
        SHORT index;
        ULONG value;
        std::vector<std::pair<uint32_t, uint32_t>> writes;   // (selector, code)
    };
    // Index -1 on model 10 sets two selectors with one call, while model 30 addresses one selector
    // per index: index 0 goes to 18 and index 2 to 17.
    const Case cases[] = {
        {10, 0, -1, 16000, {{1, 3}, {2, 3}}},
        {30, 0, 2, 100, {{17, 4}}},
        {30, 0, 0, 50000, {{18, 1}}},
        {11, 1, 0, 128, {{0, 2}}},
        {11, 2, 0, 1, {{3, 1}}},
        {11, 1, 0, 77, {{0, 0}}},   // an unlisted value is stored and written as code 0
        {11, 7, 0, 1, {}},          // no such kind
    };
    for (const Case& c : cases) {
        PBOARD_B_CONTEXT board = Create(c.model);
        BrdBSetFilter(board, c.kind, c.index, c.value);
        std::vector<Io> expected;
        const bool direct = c.model == 10;
        for (auto [selector, code] : c.writes) {
            if (direct) {
                for (Io io : {W(4, 40, 2), W(2, 44, selector), W(2, 46, code)}) expected.push_back(io);
            } else {
                for (Io io : {W(4, 48, 0x30000002), W(2, 52, selector), W(2, 54, code)}) expected.push_back(io);
            }
        }
        EXPECT_EQ(Traffic(), expected) << c.model << " kind " << c.kind << " index " << c.index;
        // The getter must return the caller's value, not the code: 77 comes back as 77 although 0
        // was written. A kind that does not exist stores nothing to compare.
        if (!c.writes.empty()) {
            EXPECT_EQ(BrdBGetFilter(board, c.kind, c.index), c.value);
        }
    }
}

TEST_F(BrdBDioTest, FilterChecksFollowTheModel)
{
    PBOARD_B_CONTEXT model30 = Create(30);
    for (ULONG v : {0u, 50000u, 1u, 10u, 100u}) EXPECT_EQ(BrdBIsFilterValueValid(model30, v), 1) << v;
    for (ULONG v : {128u, 16000u, 2u}) EXPECT_EQ(BrdBIsFilterValueValid(model30, v), 0) << v;
    EXPECT_EQ(BrdBIsFilterIndexValid(model30, 0, 1), 1);
    EXPECT_EQ(BrdBIsFilterIndexValid(model30, 0, 3), 0);
    EXPECT_EQ(BrdBIsFilterIndexValid(model30, 1, 1), 0);
    // Create() destroys the previous object, so model30 dangles from here on and its checks have
    // to come first.
    PBOARD_B_CONTEXT model10 = Create(10);
    for (ULONG v : {0u, 1u, 128u, 16000u}) EXPECT_EQ(BrdBIsFilterValueValid(model10, v), 1) << v;
    EXPECT_EQ(BrdBIsFilterValueValid(model10, 100), 0);
    EXPECT_EQ(BrdBIsFilterIndexValid(model10, 0, 1), 0);
    EXPECT_EQ(BrdBIsFilterIndexValid(model10, 0, -1), 1);
}

TEST_F(BrdBDioTest, EnablesAndExternalOutputsAreWrittenAsComplements)
{
    PBOARD_B_CONTEXT board = Create(11);
    BrdBSetSignalEnable(board, 0xFF);
    BrdBSetExtOutput(board, 0x3F01FF);
    // ~0xFF is 0xFFFFFF00 and ~0x3F01FF is 0xFFC0FE00. The external word goes out twice, as it
    // does during initialisation.
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(4, 20, 0xFFFFFF00), W(4, 28, 0xFFC0FE00), W(4, 28, 0xFFC0FE00)}));
    EXPECT_EQ(BrdBGetSignalEnable(board), 0xFFu);
    EXPECT_EQ(BrdBGetExtOutput(board), 0x3F01FFu);
}

TEST_F(BrdBDioTest, DigitalPortsAndTheModularUnitsWithoutThem)
{
    PBOARD_B_CONTEXT board = Create(10);
    Board().SetDigitalInput(0xA5);
    EXPECT_EQ(BrdBReadDi(board), 0xA5u);
    BrdBOutputDo(board, 0x5);
    EXPECT_EQ(Traffic(), (std::vector<Io>{R(4, 32), W(4, 48, 5)}));
    EXPECT_EQ(BrdBGetDoValue(board), 5u);
    EXPECT_EQ(Board().DigitalOutput(), 5u);

    PBOARD_B_CONTEXT modular = Create(12000);
    // The modular unit answers 0 without a port access, which the empty traffic below proves.
    EXPECT_EQ(BrdBReadDi(modular), 0u);
    EXPECT_EQ(BrdBGetDiBits(modular), 0);
    EXPECT_EQ(Traffic(), std::vector<Io>{});
}

}  // namespace
}  // namespace regbtest
