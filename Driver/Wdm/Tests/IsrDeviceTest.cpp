// The interrupt path of a class-B device booted by the host: an interrupt while a process has it
// open is claimed and served; once the last process has closed it the board is quiet, so a unit
// that goes on raising its status neither asserts the level line nor reaches the driver, and no
// interrupt storm follows. A line held asserted after the last close, a suspend or the removal
// costs a bounded number of service passes and never holds up the process.
#include "DeviceRequestFixture.h"

#include "BrdB.h"
#include "BrdBIsr.h"
#include "Interrupt.h"
#include "SyncCall.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace devreq_test {
namespace {

using hw::BoardBModel;

// The AI unit's repeat-end interrupt enabled, as a run leaves it (synchronised with the ISR).
void EnableAiRepeatEnd(PDEVICE_EXTENSION ext)
{
    KeSynchronizeExecution(
        ext->interruptObject,
        [](PVOID context) -> BOOLEAN {
            BrdBSetAiIntMask(static_cast<PDEVICE_EXTENSION>(context)->boardB, 0x4);
            return TRUE;
        },
        ext);
}

class LastClose : public DeviceRequestTest, public ::testing::WithParamInterface<Board> {};

TEST_P(LastClose, LeavesTheBoardQuietSoThatNothingReachesTheDriver)
{
    {
        const Board& board = GetParam();
        const size_t device = Boot(board);
        Client client;
        ASSERT_EQ(client.Connect(device), STATUS_SUCCESS);
        ASSERT_EQ(client.Open(), 0u);
        PDEVICE_EXTENSION ext = Ext(device);
        hw::BoardBModel& model = Model(device);
        EnableAiRepeatEnd(ext);
        model.RaiseInterrupt(BoardBModel::Ai, 0x4);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        const kernel::InterruptLineCounts open = kernel::GetInterruptLineCounts(&model.Irq());
        EXPECT_EQ(open.claimed, 1u) << board.model;
        EXPECT_FALSE(model.Irq().IsAsserted());

        ASSERT_EQ(client.Close(), 0u);
        EXPECT_EQ(ext->deviceOpen, 0);
        for (int i = 0; i < 3; ++i) {
            model.RaiseInterrupt(BoardBModel::Ai, 0x4);
            model.RaiseInterrupt(BoardBModel::Memory, 0x4);
        }
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        EXPECT_FALSE(model.Irq().IsAsserted()) << board.model;
        const kernel::InterruptLineCounts closed = kernel::GetInterruptLineCounts(&model.Irq());
        EXPECT_EQ(closed.passes, open.passes) << board.model << ": no interrupt reached the driver";
        EXPECT_EQ(closed.storms, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(DirectAndCommand, LastClose, ::testing::Values(kModel10, kModel11),
                         [](const auto& instance) { return "Model" + std::to_string(instance.param.model); });

// The model-information request makes the board object without an open; a run started on it
// by a caller that never opened interrupts like any other, so the service routine claims and
// serves it instead of leaving the level line asserted with nobody to lower it.
class ModelQuery : public DeviceRequestTest, public ::testing::WithParamInterface<Board> {};

TEST_P(ModelQuery, MakesABoardObjectWhoseInterruptsAreServed)
{
    const Board& board = GetParam();
    const size_t device = Boot(board);
    Client client;
    ASSERT_EQ(client.Connect(device), STATUS_SUCCESS);
    client.ModelInfo();
    PDEVICE_EXTENSION ext = Ext(device);
    ASSERT_NE(ext->boardB, nullptr);
    hw::BoardBModel& model = Model(device);
    EnableAiRepeatEnd(ext);
    model.RaiseInterrupt(BoardBModel::Ai, 0x4);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    const kernel::InterruptLineCounts counts = kernel::GetInterruptLineCounts(&model.Irq());
    EXPECT_EQ(counts.claimed, 1u) << board.model;
    EXPECT_EQ(counts.storms, 0u);
    EXPECT_FALSE(model.Irq().IsAsserted());
}

INSTANTIATE_TEST_SUITE_P(DirectAndCommand, ModelQuery, ::testing::Values(kModel10, kModel11),
                         [](const auto& instance) { return "Model" + std::to_string(instance.param.model); });

// A restart after a stop connects the interrupt anew; a synchronised call another thread is
// making on the old connection meanwhile (a close sent by the close worker) finishes before that
// connection goes, and the restart waits for it.
TEST_F(DeviceRequestTest, ARestartWaitsForASynchronisedCallOnTheConnectionItReplaces)
{
    const size_t device = Boot(kModel11);
    PDEVICE_EXTENSION ext = Ext(device);
    ASSERT_EQ(host_->Stop(device), STATUS_SUCCESS);
    ASSERT_EQ(ext->interruptConnected, 1) << "a stop releases nothing";
    static std::atomic<int> phase;
    phase = 0;
    std::thread holder([ext] {
        DevRunSynchronized(ext, [](PVOID) -> BOOLEAN {
            phase = 1;
            while (phase != 2) std::this_thread::yield();
            return TRUE;
        });
    });
    while (phase != 1) std::this_thread::yield();
    std::atomic<bool> restarted{false};
    std::thread restart([&] {
        EXPECT_EQ(host_->Start(device), STATUS_SUCCESS);
        restarted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(restarted) << "the restart went on while the call held the old connection";
    phase = 2;
    holder.join();
    restart.join();
    EXPECT_EQ(ext->interruptConnected, 1);
    EXPECT_NE(ext->interruptObject, nullptr);
}

// A line that a broken board keeps asserted where the driver claims nothing (closed, in D3) is
// reported once as a storm and then left alone until its next edge; after the removal no service
// routine is connected to it at all. The process that suspended the device goes on afterwards.
enum class LineState { LastClose, Suspended, Removed };
constexpr uint64_t kStormBound = 1000;   // far above the stand-in's run of unclaimed passes

class AssertedLine : public DeviceRequestTest, public ::testing::WithParamInterface<LineState> {
protected:
    void TearDown() override
    {
        kernel::SetViolationHandler(nullptr);
        DeviceRequestTest::TearDown();
    }
};

TEST_P(AssertedLine, EndsInABoundedReportAndHoldsNothingUp)
{
    const LineState state = GetParam();
    std::vector<std::string> storms;
    kernel::SetViolationHandler([&](kernel::Violation v, const std::string& message) {
        if (v != kernel::Violation::InterruptStorm) ADD_FAILURE() << message;
        storms.push_back(message);
    });
    const size_t device = Boot(kModel11);
    hw::BoardBModel& model = Model(device);
    Client client;
    ASSERT_EQ(client.Connect(device), STATUS_SUCCESS);
    ASSERT_EQ(client.Open(), 0u);
    if (state == LineState::Suspended) {
        ASSERT_EQ(host_->Suspend(device), STATUS_SUCCESS);
    } else {
        ASSERT_EQ(client.Close(), 0u);
    }
    if (state == LineState::Removed) {
        ASSERT_EQ(client.Disconnect(), STATUS_SUCCESS);
        ASSERT_EQ(host_->Remove(device), STATUS_SUCCESS);
    }

    const kernel::InterruptLineCounts before = kernel::GetInterruptLineCounts(&model.Irq());
    model.Irq().Raise();
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs()) << "the service loop never ended";
    const kernel::InterruptLineCounts after = kernel::GetInterruptLineCounts(&model.Irq());
    EXPECT_EQ(after.claimed, before.claimed);
    if (state == LineState::Removed) {
        EXPECT_EQ(after.passes, before.passes) << "no service routine is connected";
        EXPECT_TRUE(storms.empty());
    } else {
        EXPECT_LE(after.passes - before.passes, kStormBound) << "passes while nobody claims the line";
        EXPECT_EQ(after.storms - before.storms, 1u);
        EXPECT_EQ(storms.size(), 1u);
    }
    model.Irq().Lower();
    if (state == LineState::Suspended) {
        ASSERT_EQ(host_->Resume(device), STATUS_SUCCESS);
        EXPECT_EQ(client.ModelInfo().status, 0u) << "the process goes on";
    }
}

INSTANTIATE_TEST_SUITE_P(States, AssertedLine,
                         ::testing::Values(LineState::LastClose, LineState::Suspended, LineState::Removed),
                         [](const auto& instance) {
                             switch (instance.param) {
                             case LineState::LastClose: return std::string("LastClose");
                             case LineState::Suspended: return std::string("Suspended");
                             default: return std::string("Removed");
                             }
                         });

}  // namespace
}  // namespace devreq_test
