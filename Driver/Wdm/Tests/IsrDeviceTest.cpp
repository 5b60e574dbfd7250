// The interrupt path of a class-B device booted by the host: an interrupt while a process has it
// open is claimed and served; once the last process has closed it the board is quiet, so a unit
// that goes on raising its status neither asserts the level line nor reaches the driver, and no
// interrupt storm follows.
#include "DeviceRequestFixture.h"

#include "BrdB.h"
#include "BrdBIsr.h"
#include "Interrupt.h"

namespace devreq_test {
namespace {

using hw::BoardBModel;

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
        // A unit with its interrupt enabled, as a run leaves it.
        KeSynchronizeExecution(
            ext->interruptObject,
            [](PVOID context) -> BOOLEAN {
                BrdBSetAiIntMask(static_cast<PDEVICE_EXTENSION>(context)->boardB, 0x4);
                return TRUE;
            },
            ext);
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
                         [](const auto& info) { return "Model" + std::to_string(info.param.model); });

}  // namespace
}  // namespace devreq_test
