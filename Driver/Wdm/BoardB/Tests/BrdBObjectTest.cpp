// The class-B board object at creation: the capability lists of every model group against
// lists written out again here, the model identity and transfer modes, and what the
// initialisation leaves on the board (routes, interrupt masks, control words).
#include "BrdBFixture.h"
#include "BrdBModels.h"

#include <memory>
#include <set>
#include <sstream>

namespace regbtest {
namespace {

// Expands a list such as "0-1,3" into the set {0, 1, 3}, which the capability test holds against
// the answers of the board object. An item without a dash is a range of one, and an empty item
// makes std::stoul throw. The other tests work from tables too: each row creates a fresh object
// for its model through Create() and compares the object's fields, and where it matters the
// registers of the board model, with values written out by hand. Create() frees the previous
// object, so no pointer outlives its row.
std::set<unsigned> Parse(const std::string& list)
{
    std::set<unsigned> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        unsigned first = 0, last = 0;
        const auto dash = item.find('-');
        first = std::stoul(item.substr(0, dash));
        last = dash == std::string::npos ? first : std::stoul(item.substr(dash + 1));
        for (unsigned op = first; op <= last; ++op) out.insert(op);
    }
    return out;
}

const std::string kAiAoList =
    "0-1,3-11,100-118,123-130,135-159,162-165,167-174,179-180,185-186,196-199,202-204,206-207,"
    "300-328,331-344,349,354-359,500-505,600-616,700-710";
// Differs from kAiAoList only in the 300s, where 3 operations stand in place of 50. That accounts
// for the counts 125 and 172 in the table below.
const std::string kAiOnlyList =
    "0-1,3-11,100-118,123-130,135-159,162-165,167-174,179-180,185-186,196-199,202-204,206-207,"
    "302,305,357,500-505,600-616,700-710";

struct CapabilityCase {
    std::vector<USHORT> models;
    std::string list;
    // Size the parsed list must have, a second check on the typing: a dropped item or a mistyped
    // range end changes the count.
    size_t count;
};

const CapabilityCase kCapabilities[] = {
    {{10, 20, 21, 4000}, "0-1,3-13,100-165,167-207,300-328,331-359,500-505,600-616,700-710", 212},
    {{11, 13, 22, 26, 27, 35, 4001}, kAiAoList, 172},
    {{12, 14, 15, 23, 28, 29, 36, 37}, kAiOnlyList, 125},
    {{30}, "0-1,3-13,100-108,111-118,123-130,135-159,162-175,178-199,202-209,302,305,357,500-505,700-710", 127},
    {{38},
     "0-1,3-13,100-118,123-130,135-165,167-174,179-180,185-186,196-199,202-204,206-207,300-328,331-344,349,"
     "354-359,500-505,800-813,815-839",
     187},
    {{505, 506, 507, 508, 509, 510, 511, 512},
     "0-1,3-11,158-159,202,300-328,331-344,349,354-359,500-505,600-616,700-710", 98},
    {{12000, 12001}, "0-1,3-11,100-108,111-116,125-128,137-146,148-149,156-159,167-174,196,202,357", 57},
    {{12100, 12101}, "0-1,3-11,202,300-310,313-328,331-332,334-335,337-344,349,357", 53},
};

class BrdBObjectTest : public BrdBObjectFixture {};

TEST_F(BrdBObjectTest, EveryModelSupportsExactlyItsGroupsOperations)
{
    for (const CapabilityCase& c : kCapabilities) {
        const std::set<unsigned> expected = Parse(c.list);
        // Stops the test at once when a list is mistyped, before the error shows up as a long run
        // of false failures in the models.
        ASSERT_EQ(expected.size(), c.count);
        for (USHORT model : c.models) {
            PBOARD_B_CONTEXT board = Create(model);
            // Sweeps the whole range rather than the listed codes alone, so an operation the
            // driver supports by mistake fails as well as one it lacks.
            for (unsigned op = 0; op < 1000; ++op) {
                EXPECT_EQ(BrdBIsFuncSupported(board, USHORT(op)), expected.count(op) ? 1 : 0)
                    << "model " << model << " operation " << op;
            }
            EXPECT_EQ(BrdBIsFuncSupported(board, 1000), 0);
            EXPECT_EQ(BrdBIsFuncSupported(board, 0xFFFF), 0);
        }
    }
}

TEST_F(BrdBObjectTest, ModelIdentityGivesMemoryAndTransferModes)
{
    struct Row {
        USHORT model;
        ULONG aiMemory, aoMemory;
        USHORT aiUser, aiDevice, aoUser, aoDevice, extLines;
    };
    // Models of one capability group can still differ here: 4000 matches 10 in memory and modes
    // but has no external signal lines.
    const Row rows[] = {
        {10, 65536, 65536, 1, 1, 1, 1, 1},   {4000, 65536, 65536, 1, 1, 1, 1, 0},
        {11, 1024, 1024, 0, 1, 0, 1, 0},     {30, 0, 0, 1, 0, 1, 0, 1},
        {38, 262144, 262144, 0, 1, 0, 1, 1}, {505, 1024, 1024, 0, 0, 0, 1, 0},
        {12001, 8192, 4096, 0, 1, 0, 1, 0},  {12100, 8192, 4096, 0, 0, 0, 1, 0},
    };
    for (const Row& r : rows) {
        PBOARD_B_CONTEXT board = Create(r.model);
        EXPECT_EQ(board->mem.aiMemorySize, r.aiMemory) << r.model;
        EXPECT_EQ(board->mem.aoMemorySize, r.aoMemory) << r.model;
        EXPECT_EQ(BrdBIsAiTransferModeSupported(board, 0), r.aiUser) << r.model;
        EXPECT_EQ(BrdBIsAiTransferModeSupported(board, 1), r.aiDevice) << r.model;
        EXPECT_EQ(BrdBIsAoTransferModeSupported(board, 0), r.aoUser) << r.model;
        EXPECT_EQ(BrdBIsAoTransferModeSupported(board, 1), r.aoDevice) << r.model;
        EXPECT_EQ(BrdBIsAiTransferModeSupported(board, 2), 0);
        EXPECT_EQ(BrdBGetExtSignalLines(board), r.extLines) << r.model;
        // The initial mode is the device buffer in every row, even for model 30, which refuses
        // mode 1, so this field does not tell what a model supports.
        EXPECT_EQ(board->mem.aiTransferMode, BRDB_TRANSFER_DEVICE_BUFFER);
    }
}

TEST_F(BrdBObjectTest, InitialisationLeavesTheGroupsRoutesMasksAndControlWordsOnTheBoard)
{
    struct Row {
        USHORT model;
        std::vector<std::pair<unsigned, unsigned>> routes;   // non-zero routes only
        ULONG aiControl, aoControl;
    };
    const std::vector<std::pair<unsigned, unsigned>> commandRoutes = {
        {4, 4}, {34, 352}, {36, 66}, {116, 288}, {134, 150}};
    const Row rows[] = {
        {10, {{1, 17}, {2, 17}, {4, 4}, {34, 352}, {36, 66}, {112, 4}, {113, 48}, {114, 66}, {115, 112},
              {116, 288}, {117, 289}, {134, 150}, {135, 152}}, 0x400001, 0x800001},
        {11, commandRoutes, 0x10001, 1},
        {505, commandRoutes, 0x10001, 1},
        {12000, commandRoutes, 0x10001, 0x10000},
        {30, {{2, 17}, {4, 4}, {112, 4}, {134, 150}}, 0x10001, 1},
        {38, {{4, 4}, {34, 352}, {36, 66}}, 0x10001, 1},
    };
    for (const Row& r : rows) {
        PBOARD_B_CONTEXT board = Create(r.model);
        std::vector<std::pair<unsigned, unsigned>> onBoard, inObject;
        // Gathers the non-zero routes twice, from the board and from the object's own record.
        // Comparing whole lists catches a missing default, an extra route and a record that has
        // drifted from the hardware.
        for (unsigned d = 0; d < 216; ++d) {
            if (Board().Route(d) != 0) onBoard.emplace_back(d, Board().Route(d));
            if (BrdBGetEcuSource(board, USHORT(d)) != 0) inObject.emplace_back(d, BrdBGetEcuSource(board, USHORT(d)));
        }
        EXPECT_EQ(onBoard, r.routes) << r.model;
        EXPECT_EQ(inObject, r.routes) << r.model;
        EXPECT_EQ(Board().SystemControl(16), r.aiControl) << r.model;
        EXPECT_EQ(Board().SystemControl(17), r.aoControl) << r.model;
        EXPECT_EQ(BrdBGetOutIntMask(board), 0x300000u);
        // The register holds the complement of the mask, ~0x300000 = 0xFFCFFFFF. Model 12000 is
        // left out because modular units take their masks translated into a 16-bit word, so this
        // common-layout value does not apply to it.
        if (r.model != 12000) {
            EXPECT_EQ(Board().InterruptMaskRegister(hw::BoardBModel::Output), ~0x300000u) << r.model;
        }
        // Memory mask 0: every memory event masked, the modular units' translated bits included.
        EXPECT_EQ(Board().InterruptMaskRegister(hw::BoardBModel::Memory) & 0x8050000u, 0x8050000u) << r.model;
    }
}

TEST_F(BrdBObjectTest, OldRevisionFixesTheClockEdgesOfItsModels)
{
    struct Row {
        USHORT model;
        const char* boardId;
        USHORT aiEdge, aoEdge;
    };
    // The edges become 1 only when the id text is exactly "0000": both "01" and the longer "00000"
    // leave them at 0. The model then decides which side is affected: 11 and 4001 both, 12 the
    // input only, 505 the output only, 13 neither.
    const Row rows[] = {
        {11, "0000", 1, 1}, {11, "01", 0, 0},   {12, "0000", 1, 0}, {4001, "0000", 1, 1},
        {505, "0000", 0, 1}, {13, "0000", 0, 0}, {11, "00000", 0, 0},
    };
    for (const Row& r : rows) {
        PBOARD_B_CONTEXT board = Create(r.model, r.boardId);
        EXPECT_EQ(board->ai.aiClockEdge, r.aiEdge) << r.model << " " << r.boardId;
        EXPECT_EQ(board->ao.aoClockEdge, r.aoEdge) << r.model << " " << r.boardId;
    }
}

TEST_F(BrdBObjectTest, BoardIdTextIsCutToNineCharacters)
{
    PBOARD_B_CONTEXT board = Create(10, "0123456789ABC");
    EXPECT_STREQ(board->boardIdCopy, "012345678");
    // A null id is accepted and gives an empty text. The pointer is assigned anew because Create()
    // has freed the object of the first half.
    board = Create(10, nullptr);
    EXPECT_STREQ(board->boardIdCopy, "");
}

}  // namespace
}  // namespace regbtest
