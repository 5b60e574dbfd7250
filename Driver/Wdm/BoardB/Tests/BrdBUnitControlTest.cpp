// The board object's operations on the registers all class-B units share: the interrupt
// masks written between system commands 1 and 2 (translated on the modular units), status
// reads and acknowledges, routes and their reset, the port bases, the hardware version and
// the identification dword, each against the exact port traffic.
#include "BrdBFixture.h"

#include <memory>

namespace regbtest {
namespace {

class BrdBUnitControlTest : public BrdBObjectFixture {};

TEST_F(BrdBUnitControlTest, MaskWritesAreBracketedByTheSystemCommandsAndTranslatedOnModularUnits)
{
    struct Case {
        const char* name;
        USHORT model;
        void (*set)(PBOARD_B_CONTEXT, ULONG);
        ULONG (*get)(PBOARD_B_CONTEXT);
        ULONG mask;
        std::vector<Io> traffic;
    };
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
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(2, 56, 0x1000), W(2, 60, 0x100)}));
    EXPECT_EQ(Board().InterruptStatus(hw::BoardBModel::Ai), 0u);
}

TEST_F(BrdBUnitControlTest, UnitsAModelLacksReadZeroWithoutTouchingTheBoard)
{
    PBOARD_B_CONTEXT model38 = Create(38);
    EXPECT_EQ(BrdBReadCntIntStatus(model38), 0u);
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
    BrdBSetEcuSource(board, 0, 384);
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(4, 128, 3), W(2, 132, 0), W(2, 134, 384)}));
    EXPECT_EQ(BrdBGetEcuSource(board, 0), 384);
    EXPECT_EQ(BrdBGetEcuSource(board, 216), 0);

    BrdBResetEcu(board);
    EXPECT_EQ(Traffic(), (std::vector<Io>{W(4, 128, 0)}));
    for (USHORT d = 0; d < BRDB_ECU_DESTINATIONS; ++d) ASSERT_EQ(BrdBGetEcuSource(board, d), 0) << d;
    for (unsigned d = 0; d < 216; ++d) ASSERT_EQ(Board().Route(d), 0) << d;

    BrdBInitEcuRoutes(board);
    EXPECT_EQ(BrdBGetEcuSource(board, 1), 17);
    EXPECT_EQ(BrdBGetEcuSource(board, 0), 0);
    EXPECT_EQ(Board().Route(135), 152);
}

TEST_F(BrdBUnitControlTest, ResetThenInitialisationRestoresEveryDefault)
{
    PBOARD_B_CONTEXT board = Create(10);
    BrdBSetEcuSource(board, 0, 384);
    BrdBSetAiIntMask(board, 0x81000000);
    BrdBSetAiSysControl(board, 0x410001);
    board->convTimedOut = 1;

    BrdBResetHardware(board);
    EXPECT_EQ(BrdBGetEcuSource(board, 1), 0) << "the reset empties the route table";
    EXPECT_EQ(BrdBGetAiIntMask(board), 0x81000000u) << "and changes no other field";
    BrdBInitialize(board, 10, kBase, 0xE000, "01");

    EXPECT_EQ(BrdBGetEcuSource(board, 0), 0);
    EXPECT_EQ(BrdBGetEcuSource(board, 1), 17);
    EXPECT_EQ(BrdBGetAiIntMask(board), 0u);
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
        for (USHORT source = 0; source < BRDB_ECU_SOURCES; ++source) {
            if (BrdBIsEcuRouteAllowed(board, c.destination, source)) accepted.push_back(source);
        }
        EXPECT_EQ(accepted, c.accepted) << c.model << " destination " << c.destination;
    }
    // The word group routes only the six analog inputs.
    PBOARD_B_CONTEXT word = Create(12001);
    std::vector<USHORT> routable;
    for (USHORT d = 0; d < BRDB_ECU_DESTINATIONS; ++d) {
        if (BrdBIsEcuRouteAllowed(word, d, 0)) routable.push_back(d);
    }
    EXPECT_EQ(routable, (std::vector<USHORT>{0, 2, 4, 32, 34, 36}));
    EXPECT_EQ(BrdBIsEcuDestinationValid(word, 215), 1);
    EXPECT_EQ(BrdBIsEcuDestinationValid(word, 216), 0);
    EXPECT_EQ(BrdBIsEcuSourceValid(word, 465), 1);
    EXPECT_EQ(BrdBIsEcuSourceValid(word, 466), 0);
}

}  // namespace
}  // namespace regbtest
