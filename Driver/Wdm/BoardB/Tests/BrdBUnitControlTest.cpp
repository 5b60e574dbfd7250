// The board object's operations on the registers all class-B units share: the interrupt
// masks written between system commands 1 and 2 (translated on the modular units), status
// reads and acknowledges, routes and their reset, the port bases, the hardware version and
// the identification dword, each against the exact port traffic.
#include "BrdBFixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include <memory>

namespace regbtest {
namespace {

// Checks the register operations common to the class-B units by comparing each call's port
// accesses with an exact list, then reading back what the object recorded. The same call produces
// different accesses per dialect: the direct models start at +128, the command models at +56 with
// data at +60, and the modular units use 16-bit accesses at those same offsets. Where a model
// lacks a unit, the expected list is empty. The route rules are tested apart from the port
// traffic, as a plain function of model, destination and source.
class BrdBUnitControlTest : public BrdBObjectFixture {};

TEST_F(BrdBUnitControlTest, MaskWritesAreBracketedByTheSystemCommandsAndTranslatedOnModularUnits)
{
    struct Case {
        const char* name;
        USHORT model;
        void (*set)(PBOARD_B_CONTEXT, ULONG);
        ULONG (*get)(PBOARD_B_CONTEXT);
        // Always given in the common 32-bit layout, also for the modular units, so one set of
        // constants serves every model.
        ULONG mask;
        std::vector<Io> traffic;
    };
    // Each data word is the complement of the mask, so a set mask bit clears its register bit:
    // ~0x81000000 is 0x7EFFFFFF. On the modular units translation comes first: 0x81000000 becomes
    // 0x8100, whose 16-bit complement is 0x7EFF, and 0x8050000 becomes 0x4500, giving 0xBAFF. The
    // top hexadecimal digit of the selector names the unit in both widths, 0x10000000 and 0x1000.
    const Case cases[] = {
        // Command dialect: system index +56, data +60; AI interrupt register through unit 1's selector.
        {"AiCommand", 11, BrdBSetAiIntMask, BrdBGetAiIntMask, 0x81000000,
         {W(4, 56, 1), W(4, 56, 0x10000000), W(4, 60, 0x7EFFFFFF), W(4, 56, 2)}},
        // Modular AI unit: the common bits 0x1000000 and 0x80000000 become 0x100 and 0x8000 of a word.
        {"AiModular", 12000, BrdBSetAiIntMask, BrdBGetAiIntMask, 0x81000000,
         {W(2, 56, 1), W(2, 56, 0x1000), W(2, 60, 0x7EFF), W(2, 56, 2)}},
        {"MemoryModular", 12100, BrdBSetMemIntMask, BrdBGetMemIntMask, 0x8050000,
         {W(2, 56, 1), W(2, 56, 0x6000), W(2, 60, 0xBAFF), W(2, 56, 2)}},
        // Direct dialect: the auxiliary unit through its own register at +140.
        {"AuxDirect", 10, BrdBSetAuxIntMask, BrdBGetAuxIntMask, 0x3, {W(4, 128, 1), W(4, 140, 0xFFFFFFFC), W(4, 128, 2)}},
        // A unit the model lacks: stored, nothing written.
        {"AuxCommandAbsent", 11, BrdBSetAuxIntMask, BrdBGetAuxIntMask, 0x3, {}},
        {"CounterModel38Absent", 38, BrdBSetCntIntMask, BrdBGetCntIntMask, 0x40010100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PBOARD_B_CONTEXT board = Create(c.model);
        c.set(board, c.mask);
        // The getter returns the mask as the caller gave it, neither translated nor complemented.
        // It must not touch a port either, since the traffic compared next holds the setter's
        // writes alone.
        EXPECT_EQ(c.get(board), c.mask);
        EXPECT_EQ(Traffic(), c.traffic);
    }
}

TEST_F(BrdBUnitControlTest, ModularStatusReadsInTheCommonLayoutAndAcknowledgesInItsOwn)
{
    PBOARD_B_CONTEXT board = Create(12000);
    Board().RaiseInterrupt(hw::BoardBModel::Ai, 0x1000000);   // the model keeps the common layout
    EXPECT_EQ(BrdBReadAiIntStatus(board), 0x1000000u);
    ClearTraffic();
    BrdBAckAiIntStatus(board, 0x1000000);
    // Unlike a mask, an acknowledge is written as it is, not complemented, and without system
    // commands 1 and 2 around it. The common bit 0x1000000 goes out as 0x100.
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(2, 56, 0x1000), W(2, 60, 0x100)}));
    EXPECT_EQ(Board().InterruptStatus(hw::BoardBModel::Ai), 0u);
}

TEST_F(BrdBUnitControlTest, UnitsAModelLacksReadZeroWithoutTouchingTheBoard)
{
    PBOARD_B_CONTEXT model38 = Create(38);
    EXPECT_EQ(BrdBReadCntIntStatus(model38), 0u);
    // The acknowledge is silent as well: a write here would appear in the single traffic check
    // that closes the test.
    BrdBAckCntIntStatus(model38, 0x100);
    EXPECT_EQ(BrdBReadHwVersion(model38), 0u);
    EXPECT_EQ(BrdBReadAuxIntStatus(model38), 0u);
    EXPECT_EQ(Traffic(), std::vector<Io>{});
}

TEST_F(BrdBUnitControlTest, HardwareVersionOfModel30IsSelectedThenRead)
{
    PBOARD_B_CONTEXT board = Create(30);
    Board().SetHwVersion(0x1234);
    EXPECT_EQ(BrdBReadHwVersion(board), 0x1234u);
    // The order matters: 15 written to +56 selects what the read at +60 returns.
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(4, 56, 15), R(4, 60)}));
}

TEST_F(BrdBUnitControlTest, PortBaseSelectorZeroIsTheFirstAndAnyOtherTheSecond)
{
    PBOARD_B_CONTEXT board = Create(10);
    EXPECT_EQ(BrdBGetIoBase(board, 0), kBase);
    EXPECT_EQ(BrdBGetIoBase(board, 1), 0xE000);
    EXPECT_EQ(BrdBGetIoBase(board, 5), 0xE000);
}

TEST_F(BrdBUnitControlTest, RoutesAreWrittenRecordedAndEmptiedByTheEventControllerReset)
{
    PBOARD_B_CONTEXT board = Create(10);
    // One route takes three writes on the direct models: command 3, then the destination at +132
    // and the source at +134.
    BrdBSetEcuSource(board, 0, 384);
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(4, 128, 3), W(2, 132, 0), W(2, 134, 384)}));
    EXPECT_EQ(BrdBGetEcuSource(board, 0), 384);
    // Destinations run from 0 to 215. Asking for 216 yields 0 instead of reading past the table.
    EXPECT_EQ(BrdBGetEcuSource(board, 216), 0);

    // A single write of 0 empties all routes on the board. The object's table has to be emptied
    // with it, or the getter would go on reporting routes the hardware has lost, so both sides are
    // walked below.
    BrdBResetEcu(board);
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(4, 128, 0)}));
    for (USHORT d = 0; d < BRDB_ECU_DESTINATIONS; ++d) ASSERT_EQ(BrdBGetEcuSource(board, d), 0) << d;
    for (unsigned d = 0; d < 216; ++d) ASSERT_EQ(Board().Route(d), 0) << d;

    // The defaults do not come back with the reset but need this separate call. Destination 0 has
    // no default on model 10, so it stays 0 and the earlier 384 is not restored.
    BrdBInitEcuRoutes(board);
    EXPECT_EQ(BrdBGetEcuSource(board, 1), 17);
    EXPECT_EQ(BrdBGetEcuSource(board, 0), 0);
    EXPECT_EQ(Board().Route(135), 152);
}

// Initialises the same object a second time after dirtying it. Create() could not show this,
// because it always starts from a zero-filled object, where a field the initialisation forgets
// would look correct.
TEST_F(BrdBUnitControlTest, ResetThenInitialisationRestoresEveryDefault)
{
    PBOARD_B_CONTEXT board = Create(10);
    BrdBSetEcuSource(board, 0, 384);
    BrdBSetAiIntMask(board, 0x81000000);
    BrdBSetAiSysControl(board, 0x410001);
    board->convTimedOut = 1;

    // The reset alone leaves the object half old: routes gone, interrupt mask still 0x81000000.
    // Only the initialisation after it brings object and board back in step.
    BrdBResetHardware(board);
    EXPECT_EQ(BrdBGetEcuSource(board, 1), 0) << "the reset empties the route table";
    EXPECT_EQ(BrdBGetAiIntMask(board), 0x81000000u) << "and changes no other field";
    BrdBInitialize(board, 10, kBase, 0xE000, "01");

    EXPECT_EQ(BrdBGetEcuSource(board, 0), 0);
    EXPECT_EQ(BrdBGetEcuSource(board, 1), 17);
    EXPECT_EQ(BrdBGetAiIntMask(board), 0u);
    // The restored mask 0 reads as all ones in the register, again because the complement is
    // written.
    EXPECT_EQ(Board().InterruptMaskRegister(hw::BoardBModel::Ai), 0xFFFFFFFFu);
    EXPECT_EQ(Board().SystemControl(16), 0x400001u);
    EXPECT_EQ(BrdBGetConvTimedOut(board), 0);
}

TEST_F(BrdBUnitControlTest, IdentificationDwordPerDialect)
{
    struct Case {
        USHORT model;
        uint32_t onBoard;
        ULONG expected;
        std::vector<Io> traffic;
    };
    // All models but the last hold the same dword, yet model 30 reports it shifted right by one
    // bit: 0x12345678 >> 1 = 0x091A2B3C. The modular unit reports 0 although the board model was
    // given a value, and no port is read.
    const Case cases[] = {
        {10, 0x12345678, 0x12345678, {R(4, 168)}},
        {11, 0x12345678, 0x12345678, {R(4, 48)}},
        {30, 0x12345678, 0x091A2B3C, {R(4, 48)}},
        {12000, 0x12345678, 0, {}},
    };
    for (const Case& c : cases) {
        Use(c.model);
        Board().SetBoardInfo(c.onBoard);
        ClearTraffic();
        // Passes no object, just the model code and the port base, so the identification works
        // before a board object exists. That is why this test calls Use() and not Create().
        EXPECT_EQ(BrdBReadBoardInfo(nullptr, c.model, kBase), c.expected) << c.model;
        EXPECT_EQ(Traffic(), c.traffic) << c.model;
    }
    EXPECT_EQ(BrdBGetDeviceInfoCode(nullptr, 10), 250u);
    EXPECT_EQ(BrdBGetDeviceInfoCode(nullptr, 512), 250u);
    EXPECT_EQ(BrdBGetDeviceInfoCode(nullptr, 12000), 0u);
    EXPECT_EQ(BrdBGetDeviceInfoCode(nullptr, 5), 0u);
}

TEST_F(BrdBUnitControlTest, RouteRulesFollowTheModelGroup)
{
    struct Case {
        USHORT model;
        USHORT destination;
        std::vector<USHORT> accepted;   // every source 0-465 not listed is refused
    };
    const Case cases[] = {
        {30, 107, {0, 139, 464}},
        {30, 108, {0, 464}},
        {11, 0, {0, 144, 384}},
        {505, 134, {0, 150, 272, 288}},
        {10, 3, {}},                       // a destination without a rule accepts nothing, not even 0
        {12100, 104, {}},
        {12000, 2, {0, 17, 384}},
        {38, 4, {0, 136, 137, 138, 146, 284, 285, 286, 287, 288, 289, 290, 291, 292, 293, 296, 297}},
    };
    for (const Case& c : cases) {
        PBOARD_B_CONTEXT board = Create(c.model);
        std::vector<USHORT> accepted;
        // Tries every source and collects the accepted ones, so a source that is allowed too much
        // shows up in the comparison just like one that is missing.
        for (USHORT source = 0; source < BRDB_ECU_SOURCES; ++source) {
            if (BrdBIsEcuRouteAllowed(board, c.destination, source)) accepted.push_back(source);
        }
        EXPECT_EQ(accepted, c.accepted) << c.model << " destination " << c.destination;
    }
    // The word group routes only the six analog inputs.
    PBOARD_B_CONTEXT word = Create(12001);
    // Source 0 serves as the probe for whether a destination has a rule at all: every rule accepts
    // 0, and a destination without one refuses even that.
    std::vector<USHORT> routable;
    for (USHORT d = 0; d < BRDB_ECU_DESTINATIONS; ++d) {
        if (BrdBIsEcuRouteAllowed(word, d, 0)) routable.push_back(d);
    }
    EXPECT_EQ(routable, (std::vector<USHORT>{0, 2, 4, 32, 34, 36}));
    // The validity checks look at the range alone. Destination 215 is valid on this model even
    // though none of its rules routes to it, so a caller needs BrdBIsEcuRouteAllowed as well.
    EXPECT_EQ(BrdBIsEcuDestinationValid(word, 215), 1);
    EXPECT_EQ(BrdBIsEcuDestinationValid(word, 216), 0);
    EXPECT_EQ(BrdBIsEcuSourceValid(word, 465), 1);
    EXPECT_EQ(BrdBIsEcuSourceValid(word, 466), 0);
}

// Every row of the route rules, per group: each destination 0-215 of a model of the group
// accepts exactly the sources its row lists (a destination without a row accepts none), and a
// model of no group accepts nothing. The rows are written as the sources are listed: single
// codes and ranges "a-b".
TEST_F(BrdBUnitControlTest, EveryRouteRuleRowAcceptsExactlyItsListedSources)
{
    struct Rule {
        // Joins a rule to its models by matching the name of a Group below. A misspelt name would
        // match no group, and the row would drop out of the expected table.
        const char* group;
        USHORT destination;
        const char* sources;
    };
    const Rule rules[] = {
        {"direct", 0, "0, 28, 80, 136-138, 144, 147-148, 288-289, 352-353, 360, 384"},
        {"direct", 1, "0, 17, 29, 80, 136-138, 145, 147-148, 288-289, 352-353, 360, 384"},
        {"direct", 2, "0, 17-18, 29, 80, 136-138, 145, 147-148, 288-289, 352-353, 360, 384"},
        {"direct", 4, "0, 4, 66, 136-138, 146, 149, 272-273"},
        {"direct", 32, "0, 17-18, 28-29, 136-138, 144-145, 147, 288-289, 322, 329, 384"},
        {"direct", 34, "0, 17-18, 28-29, 80, 136-138, 144-145, 148, 288-289, 322, 329, 352, 384"},
        {"direct", 36, "0, 4, 66, 136-138, 146, 149, 272-273"},
        {"direct", 104, "0, 4, 17-18, 28-29, 66, 80, 272-273, 288-289, 352, 384-385"},
        {"direct", 105, "0, 4, 17-18, 28-29, 66, 80, 272-273, 288-289, 352, 384-385"},
        {"direct", 106, "0, 4, 17-18, 28-29, 66, 80, 272-273, 288-289, 352, 384-385"},
        {"direct", 107, "0, 3, 34, 65, 93, 321"},
        {"direct", 108, "0, 3, 34, 65, 93, 321"},
        {"direct", 112, "0, 48-50"},
        {"direct", 113, "0, 48-50"},
        {"direct", 114, "0, 112-113"},
        {"direct", 115, "0, 112-113"},
        {"direct", 116, "0, 305"},
        {"direct", 117, "0, 136-138, 306"},
        {"direct", 128, "0, 17-18, 28-29, 80, 136-138, 144-145, 147-148, 352, 384"},
        {"direct", 129, "0, 17-18, 28-29, 80, 136-138, 144-145, 147-148, 352, 384"},
        {"direct", 130, "0, 17-18, 28-29, 80, 136-138, 144-145, 147-148, 352, 384"},
        {"direct", 131, "0, 17-18, 28-29, 80, 136-138, 144-145, 147-148, 352, 384"},
        {"direct", 132, "0, 288, 384"},
        {"direct", 133, "0, 289, 385"},
        {"direct", 134, "0, 4, 66, 150, 272, 288"},
        {"direct", 135, "0, 4, 66, 152, 273, 289"},
        {"direct", 136, "0, 4, 66, 151, 272, 288"},
        {"direct", 137, "0, 4, 66, 153, 273, 289"},
        {"direct", 165, "0, 17-18, 29, 80, 136-138, 144-145, 148, 288-289, 352"},
        {"command", 0, "0, 144, 384"},
        {"command", 2, "0, 17, 145, 384"},
        {"command", 4, "0, 4"},
        {"command", 32, "0, 147, 384"},
        {"command", 34, "0, 80, 148, 384"},
        {"command", 36, "0, 66, 149"},
        {"command", 116, "0, 288, 305"},
        {"command", 128, "0, 384"},
        {"command", 130, "0, 384"},
        {"command", 134, "0, 150, 272, 288"},
        {"30", 0, "0, 28, 136-138, 144, 384"},
        {"30", 2, "0, 17, 29, 136-138, 145, 384-385"},
        {"30", 4, "0, 4, 136-138, 146"},
        {"30", 104, "0, 4, 17, 28-29, 384-385"},
        {"30", 105, "0, 4, 17, 28-29, 384-385"},
        {"30", 106, "0, 4, 17, 28-29, 384-385"},
        {"30", 107, "0, 139, 464"},
        {"30", 108, "0, 464"},
        {"30", 112, "0, 4"},
        {"30", 128, "0, 384"},
        {"30", 130, "0, 384-385"},
        {"30", 134, "0, 4, 272"},
        {"38", 0, "0, 136-138, 144, 284-287, 292-293, 296-297, 384-385"},
        {"38", 2, "0, 17, 136-138, 145, 284-287, 292-297, 384-385"},
        {"38", 4, "0, 136-138, 146, 284-293, 296-297"},
        {"38", 32, "0, 136-138, 148, 284-287, 292-293, 296-297, 384-385"},
        {"38", 34, "0, 80, 136-138, 148, 284-287, 292-297, 384-385"},
        {"38", 36, "0, 66, 136-138, 149, 284-293, 296-297"},
        {"word", 0, "0, 384"},
        {"word", 2, "0, 17, 384"},
        {"word", 4, "0, 4"},
        {"word", 32, "0, 384"},
        {"word", 34, "0, 80, 384"},
        {"word", 36, "0, 66"},
    };
    struct Group {
        const char* name;
        std::vector<USHORT> models;
    };
    const Group groups[] = {
        {"direct", {10, 20, 21, 4000}}, {"command", {11, 12, 15, 23, 29, 37, 505, 512, 4001}}, {"30", {30}},
        {"38", {38}},                   {"word", {12000, 12001, 12100, 12101}},             {"none", {1, 39, 500}},
    };
    // Turns the text of a row into one flag per source. Items are separated by a comma and a
    // space, and both characters count. In "0, 136-138" the first item ends at 1 and the next
    // starts at 3. No separator follows it, so its end is the text length 10, and the next start,
    // 12, ends the loop.
    auto listed = [](const char* text) {
        std::vector<bool> allowed(BRDB_ECU_SOURCES, false);
        std::string list(text);
        size_t at = 0;
        while (at < list.size()) {
            const size_t end = std::min(list.find(", ", at), list.size());
            const std::string item = list.substr(at, end - at);
            const size_t dash = item.find('-');
            const unsigned first = unsigned(std::stoul(item.substr(0, dash)));
            const unsigned last = dash == std::string::npos ? first : unsigned(std::stoul(item.substr(dash + 1)));
            // The checked access throws for a source above 465, so a mistyped row fails loudly
            // instead of writing outside the vector.
            for (unsigned s = first; s <= last; ++s) allowed.at(s) = true;
            at = end + 2;
        }
        return allowed;
    };
    for (const Group& group : groups) {
        // Starts with everything refused and then fills in the rows of this group, so a
        // destination without a row is tested too and must accept nothing.
        std::vector<std::vector<bool>> table(BRDB_ECU_DESTINATIONS, std::vector<bool>(BRDB_ECU_SOURCES, false));
        for (const Rule& rule : rules) {
            if (std::string(rule.group) == group.name) table.at(rule.destination) = listed(rule.sources);
        }
        for (USHORT model : group.models) {
            // The rules are a function of the model code alone: a code of no group is tried on
            // an object whose code is changed to it.
            const bool known = std::string(group.name) != "none";
            PBOARD_B_CONTEXT board = Create(known ? model : 10);
            board->modelCodeCopy = model;
            size_t wrong = 0;
            for (USHORT d = 0; d < BRDB_ECU_DESTINATIONS; ++d) {
                for (USHORT s = 0; s < BRDB_ECU_SOURCES; ++s) {
                    // The mismatch test comes first, so the counter grows on a real difference
                    // only. It counts them all but prints the first five, as one wrong rule could
                    // otherwise flood the log: each model is tried on 216 x 466 = 100656 pairs.
                    if ((BrdBIsEcuRouteAllowed(board, d, s) != 0) != table[d][s] && ++wrong <= 5) {
                        ADD_FAILURE() << "model " << model << ": destination " << d << " from source " << s
                                      << (table[d][s] ? " refused" : " accepted");
                    }
                }
            }
            // Gives the full number of differences, which the five printed ones may understate.
            EXPECT_EQ(wrong, 0u) << "model " << model;
        }
    }
}

}  // namespace
}  // namespace regbtest
