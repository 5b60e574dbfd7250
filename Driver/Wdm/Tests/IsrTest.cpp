// The interrupt service routine of a class-B board, on a board model's real interrupt line:
// groups read and acknowledged in their order on each register dialect and only when flagged,
// the acknowledge-only groups claimed without a DPC, nothing read while closed or in D3, the
// route scan (each destination once, ascending, the unit's own destination skipped, a full
// event list not recorded), the counter/timer channel stops, and the DPC completing the waits.
#include "IsrFixture.h"

#include <cstring>

namespace {

using namespace isr_test;
using Unit = hw::BoardBModel;
using Traffic = std::vector<std::string>;

struct GroupCase {
    uint16_t model;
    Traffic expected;
};
void PrintTo(const GroupCase& c, std::ostream* os) { *os << "model " << c.model; }

class GroupOrder : public IsrTest, public ::testing::WithParamInterface<GroupCase> {};

// Memory, signal and AI raised together: served memory first, then signal, then AI, each read
// and acknowledged with its enabled bits; the other units are not read at all.
TEST_P(GroupOrder, FlaggedGroupsAreReadAndAcknowledgedInTheTableOrder)
{
    const GroupCase& c = GetParam();
    Use(c.model);
    PBOARD_B_CONTEXT board = object_.get();
    BrdBSetMemIntMask(board, 0x1000);
    BrdBSetSigIntMask(board, 0x100);
    BrdBSetAiIntMask(board, 0x4);
    board->ai.aiStatus = 0x2;   // waiting for its start: the repetition end changes nothing
    UnitTraffic();
    // All three at once: raised while the interrupt is held off.
    KeSynchronizeExecution(
        ext_->interruptObject,
        [](PVOID context) -> BOOLEAN {
            auto& model = *static_cast<hw::BoardBModel*>(context);
            model.RaiseInterrupt(Unit::Ai, 0x4);
            model.RaiseInterrupt(Unit::Signal, 0x100);
            model.RaiseInterrupt(Unit::Memory, 0x1000 | 0x4);   // 0x4 is not enabled: not acknowledged
            return TRUE;
        },
        board_.get());
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    Traffic seen = UnitTraffic();
    // A second pass of a level line may have found the group word empty; only the first counts.
    if (seen.size() > c.expected.size()) seen.resize(c.expected.size());
    EXPECT_EQ(seen, c.expected);
    EXPECT_FALSE(board_->Irq().IsAsserted() && (board_->GroupWord() & 0x105) != 0);
    EXPECT_GE(Counts().claimed, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    EachDialect, GroupOrder,
    ::testing::Values(
        GroupCase{10, {"G", "R memory", "A memory 1000", "R signal", "A signal 100", "R ai", "A ai 4"}},
        GroupCase{11, {"G", "R memory", "A memory 1000", "R signal", "A signal 100", "R ai", "A ai 4"}},
        // The modular AI unit has no signal unit: its group never shows.
        GroupCase{12000, {"G", "R memory", "A memory 1000", "R ai", "A ai 4"}}));

TEST_F(IsrTest, AcknowledgeOnlyGroupsAreClaimedWithoutQueuingTheDpc)
{
    for (const unsigned unit : {unsigned(Unit::Output), unsigned(Unit::Aux)}) {
        Use(10);
        if (unit == Unit::Output) BrdBSetOutIntMask(object_.get(), 0x1);
        if (unit == Unit::Aux) BrdBSetAuxIntMask(object_.get(), 0x1);
        UnitTraffic();
        Raise(unit, 0x1);
        EXPECT_EQ(Counts().claimed, 1u) << "unit " << unit;
        EXPECT_EQ(g_dpcRuns.load(), 0) << "unit " << unit;
        EXPECT_FALSE(board_->Irq().IsAsserted()) << "acknowledged: the line went low";
    }
}

// The board shows the AI group, but the object's mask no longer enables the bit: the group is
// read and acknowledged with 0, claimed, and nothing is recorded. (Called directly: on the line
// the unacknowledged bit would keep a level interrupt asserted.)
TEST_F(IsrTest, AGroupWhoseEnabledBitsAreClearIsStillAcknowledgedWithZero)
{
    Use(10);
    BrdBSetAiIntMask(object_.get(), 0x4);
    IoDisconnectInterrupt(ext_->interruptObject);
    ext_->interruptObject = nullptr;
    object_->aiIntMask = 0;
    board_->RaiseInterrupt(Unit::Ai, 0x4);
    UnitTraffic();
    EXPECT_TRUE(IsrServiceInterrupt(nullptr, ext_.get()));
    EXPECT_EQ(UnitTraffic(), (Traffic{"G", "R ai", "A ai 0"}));
    KeFlushQueuedDpcs();
    EXPECT_EQ(g_dpcRuns.load(), 0);
}

TEST_F(IsrTest, AnEmptyGroupWordIsNotClaimed)
{
    Use(11);
    UnitTraffic();
    EXPECT_FALSE(IsrServiceInterrupt(ext_->interruptObject, ext_.get()));
    EXPECT_EQ(UnitTraffic(), Traffic{"G"});
}

TEST_F(IsrTest, ABoardThatLeftTheBusDoesNotClaimTheLine)
{
    Use(10);
    BrdBSetAiIntMask(object_.get(), 0x4);
    // Called by hand: the board's flagged group stands for the all-ones word of one that is gone.
    IoDisconnectInterrupt(ext_->interruptObject);
    ext_->interruptObject = nullptr;
    ext_->hardwarePresent = 0;
    board_->RaiseInterrupt(Unit::Ai, 0x4);
    UnitTraffic();
    EXPECT_FALSE(IsrServiceInterrupt(nullptr, ext_.get()));
    EXPECT_EQ(UnitTraffic(), Traffic{"G"}) << "no unit of a board that is gone is read or acknowledged";
    KeFlushQueuedDpcs();
    EXPECT_EQ(g_dpcRuns.load(), 0);
}

TEST_F(IsrTest, NothingIsReadWhileTheDeviceIsClosedOrInD3)
{
    Use(10);
    BrdBSetAiIntMask(object_.get(), 0x4);
    UnitTraffic();
    struct {
        UCHAR open;
        ULONG power;
    } const cases[] = {{0, PowerDeviceD0}, {1, PowerDeviceD3}};
    for (const auto& c : cases) {
        ext_->deviceOpen = c.open;
        ext_->devicePowerState = c.power;
        EXPECT_FALSE(IsrServiceInterrupt(ext_->interruptObject, ext_.get()));
        EXPECT_TRUE(UnitTraffic().empty());
    }
}

TEST_F(IsrTest, ASignalStartEdgeRoutedToTheAiStartIsServedOnce)
{
    Use(10);
    PBOARD_B_CONTEXT board = object_.get();
    BrdBSetEcuSource(board, BRDB_DEST_AI_START, BRDB_SRC_PIN_AI_START);
    board->ai.aiEventMask = 0x2;
    board->ai.aiStatus = 0x2;
    BrdBSetSigIntMask(board, 0x10000);
    Raise(Unit::Signal, 0x10000);
    ASSERT_EQ(board->ai.aiEventCount, 1u);
    EXPECT_EQ(board->ai.aiEvents[0], 0x2u);
    EXPECT_EQ(board->ai.aiStatus, 0x100u);
    EXPECT_EQ(g_dpcRuns.load(), 1);
}

TEST_F(IsrTest, AStartTriggerWithAFullEventListSetsSamplingAndRecordsNothing)
{
    Use(11);
    PBOARD_B_CONTEXT board = object_.get();
    board->ai.aiEventMask = 0x2;
    board->ai.aiEventCount = 255;
    board->ai.aiStatus = 0x1 | 0x2;
    BrdBSetAiIntMask(board, 0x10000);
    Raise(Unit::Ai, 0x10000);
    EXPECT_EQ(board->ai.aiEventCount, 255u);
    EXPECT_EQ(board->ai.aiStatus, 0x1u | 0x100u);
}

// A trigger pin routed to the AI start and repetition-end inputs (the request routes the stop
// condition with the repetition end): the three are served in ascending order, so the start
// comes first and the repetition end last.
TEST_F(IsrTest, APinRoutedToSeveralAiInputsServesThemInAscendingOrder)
{
    Use(10);
    PBOARD_B_CONTEXT board = object_.get();
    for (USHORT destination : {BRDB_DEST_AI_START, BRDB_DEST_AI_STOP_CONDITION, BRDB_DEST_AI_REPEAT_END})
        BrdBSetEcuSource(board, destination, BRDB_SRC_PIN_TRIGGER0);
    board->ai.aiStartTrigger = 10;
    board->ai.aiEventMask = 0x2 | 0x10;
    board->ai.aiStatus = 0x1 | 0x2;
    BrdBSetSigIntMask(board, 0x100);
    Raise(Unit::Signal, 0x100);
    ASSERT_EQ(board->ai.aiEventCount, 2u);
    EXPECT_EQ(board->ai.aiEvents[0], 0x2u);
    EXPECT_EQ(board->ai.aiEvents[1], 0x10u);
    EXPECT_EQ(board->ai.aiStatus, 0x1u | 0x2u) << "the repetition end came last and waits for the next start";
    EXPECT_EQ(board->ai.aiRepeatCount, 1u);
    EXPECT_EQ(ext_->pendingEvents, EVT_PENDING_AI) << "no wait was stored: the bit waits for the next one";
}

TEST_F(IsrTest, ADispatchToADestinationTheBoardServesItselfChangesNothing)
{
    Use(10);
    const auto before = std::make_unique<BOARD_B_CONTEXT>(*object_);
    for (USHORT destination : {USHORT(4), USHORT(36), USHORT(104), USHORT(128), USHORT(129), USHORT(130), USHORT(215)}) {
        EXPECT_EQ(BrdBEcuDispatch(object_.get(), destination, BRDB_SRC_PIN_TRIGGER0), 0u) << destination;
    }
    EXPECT_EQ(std::memcmp(before.get(), object_.get(), sizeof(BOARD_B_CONTEXT)), 0);
}

TEST_F(IsrTest, AFullListAtADestinationIsNotRecordedAsPending)
{
    Use(10);
    PBOARD_B_CONTEXT board = object_.get();
    BrdBSetEcuSource(board, BRDB_DEST_AI_START, BRDB_SRC_PIN_TRIGGER0);
    board->ai.aiEventMask = 0x2;
    board->ai.aiEventCount = 255;
    const USHORT none[1] = {0};
    EXPECT_EQ(IsrScanRoutes(ext_.get(), BRDB_SRC_PIN_TRIGGER0, none, 0), 0);
    EXPECT_EQ(ext_->pendingEvents, 0u);
    board->ai.aiEventCount = 0;
    EXPECT_EQ(IsrScanRoutes(ext_.get(), BRDB_SRC_PIN_TRIGGER0, none, 0), 1);
    EXPECT_EQ(ext_->pendingEvents, EVT_PENDING_AI);
    const USHORT skipStart[1] = {BRDB_DEST_AI_START};
    board->ai.aiEventCount = 0;
    EXPECT_EQ(IsrScanRoutes(ext_.get(), BRDB_SRC_PIN_TRIGGER0, skipStart, 1), 0);
    EXPECT_EQ(board->ai.aiEventCount, 0u) << "a skipped destination is not served";
}

struct ChannelStopCase {
    const char* name;
    ULONG status;
    USHORT channel;
    USHORT timerActive;
    ULONG pendingBit;
};
void PrintTo(const ChannelStopCase& c, std::ostream* os) { *os << c.name; }

class ChannelStop : public IsrTest, public ::testing::WithParamInterface<ChannelStopCase> {};

TEST_P(ChannelStop, SetsTheChannelsBitAndEndFlag)
{
    const ChannelStopCase& c = GetParam();
    Use(10);
    PBOARD_B_CONTEXT board = object_.get();
    board->tm.tmTimerActive[c.channel] = c.timerActive;
    BrdBSetCntIntMask(board, c.status);
    Raise(Unit::Counter, c.status);
    EXPECT_EQ(g_dpcRuns.load(), 1);
    // No wait is stored, so the bit stays for the next one.
    EXPECT_EQ(ext_->pendingEvents, c.pendingBit);
    EXPECT_EQ(board->tm.tmEnded[c.channel], c.timerActive);
    EXPECT_EQ(board->cnt.cntEnded[c.channel], c.timerActive ? 0 : 1);
    EXPECT_EQ(board->tm.tmTimerActive[c.channel], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChannelStop,
    ::testing::Values(ChannelStopCase{"Timer0", 0x40000000, 0, 1, 0x1000000},
                      ChannelStopCase{"Counter0", 0x40000000, 0, 0, 0x10000},
                      ChannelStopCase{"Timer1", 0x80000000, 1, 1, 0x2000000},
                      ChannelStopCase{"Counter1", 0x80000000, 1, 0, 0x20000}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(IsrTest, ADisabledBoardDropsItsLineAndKeepsItLow)
{
    Use(11);
    PBOARD_B_CONTEXT board = object_.get();
    BrdBSetAiIntMask(board, 0x4);
    // Nobody serves the board any more.
    IoDisconnectInterrupt(ext_->interruptObject);
    ext_->interruptObject = nullptr;
    board_->RaiseInterrupt(Unit::Ai, 0x4);
    EXPECT_TRUE(board_->Irq().IsAsserted());
    BrdBDisableInterrupts(board);
    EXPECT_FALSE(board_->Irq().IsAsserted());
    board_->RaiseInterrupt(Unit::Ai, 0x4);
    board_->RaiseInterrupt(Unit::Memory, 0x4);
    EXPECT_FALSE(board_->Irq().IsAsserted());
}

}  // namespace
