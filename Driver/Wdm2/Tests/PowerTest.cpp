// Power and the interrupt entry: D3 then D0 leaves error state 7 and the interrupt-control
// preset back on a board that lost it; a device power request that cannot be issued leaves no
// system request held; an interrupt reaches the board's hook only after start has finished
// and never in D3; the millisecond delay ends on the performance counter in virtual time.

#include "Wdm2Fixture.h"

#include "Hardware/Clock.h"

#include <atomic>
#include <chrono>

namespace {

using namespace wdm2_test;

TEST_F(Wdm2Test, D3ThenD0LeavesErrorStateSevenAndPresetsTheBoardAgain)
{
    const size_t i = Boot(PcieSpec());
    ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
    auto& board = BoardOf<hw::PcieBoard>(i);
    EXPECT_EQ(board.InterruptControl(), 0xFFFFu);

    ASSERT_EQ(host_->Suspend(i), STATUS_SUCCESS);
    EXPECT_EQ(Ext(i)->devicePowerState, ULONG(PowerDeviceD3));
    board.MemWrite(1, hw::PcieBoard::kInterruptControl, 4, 0);   // the board lost its state
    ASSERT_EQ(host_->Resume(i), STATUS_SUCCESS);
    EXPECT_EQ(Ext(i)->devicePowerState, ULONG(PowerDeviceD0));
    EXPECT_EQ(Ext(i)->initError, DEV2ERR_POWERED_DOWN);
    EXPECT_EQ(board.InterruptControl(), 0xFFFFu);
    EXPECT_EQ(Ext(i)->pendingSystemPowerIrp, nullptr);
}

TEST_F(Wdm2Test, ADevicePowerRequestThatCannotBeIssuedLeavesNoSystemRequestHeld)
{
    const size_t i = Boot(DemoSpec());
    kernel::FailNext(kernel::Fault::IrpAllocation);
    EXPECT_EQ(host_->Suspend(i), STATUS_INSUFFICIENT_RESOURCES) << "the system request completes with the failure";
    EXPECT_EQ(Ext(i)->pendingSystemPowerIrp, nullptr);
    EXPECT_EQ(Ext(i)->devicePowerState, ULONG(PowerDeviceD0));
    EXPECT_EQ(host_->Suspend(i), STATUS_SUCCESS) << "the next power request goes through";
    EXPECT_EQ(Ext(i)->devicePowerState, ULONG(PowerDeviceD3));
}

std::atomic<int> g_interrupts{0};
std::atomic<int> g_dpcs{0};

BOOLEAN CountingInterruptHook(PDEVICE_EXTENSION2, PUCHAR requestDpc)
{
    ++g_interrupts;
    *requestDpc = 1;
    return TRUE;
}

VOID CountingDpcHook(PDEVICE_EXTENSION2) { ++g_dpcs; }

TEST_F(Wdm2Test, AnInterruptReachesTheBoardOnlyAfterStartHasFinishedAndNotInD3)
{
    hw::Clock::UseVirtual();
    host::DeviceSpec deviceEntry = PortSpec();
    deviceEntry.interrupt = host::InterruptSpec{11, 11, true};
    const size_t i = Boot(deviceEntry);
    ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
    PDEVICE_EXTENSION2 ext = Ext(i);
    g_interrupts = g_dpcs = 0;
    ext->callbacks.interrupt = CountingInterruptHook;
    ext->callbacks.dpc = CountingDpcHook;
    hw::InterruptLine& line = Device(i).board->Irq();

    struct Step {
        const char* what;
        std::function<void()> arrange;
        int served;
    };
    const Step steps[] = {
        {"started, D0", [] {}, 1},
        {"before start has finished", [&] { ext->interruptEnabled = 0; }, 0},
        {"started again", [&] { ext->interruptEnabled = 1; }, 1},
        {"D3", [&] { ASSERT_EQ(host_->Suspend(i), STATUS_SUCCESS); }, 0},
        {"D0 again", [&] { ASSERT_EQ(host_->Resume(i), STATUS_SUCCESS); }, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.arrange();
        const int before = g_interrupts;
        const int dpcsBefore = g_dpcs;
        line.Pulse();
        hw::Clock::Advance(0);
        EXPECT_EQ(g_interrupts - before, step.served);
        EXPECT_EQ(g_dpcs - dpcsBefore, step.served) << "the hook's DPC request is queued";
    }
    host_->Remove(i);
    hw::Clock::UseReal();
}

TEST(Wdm2DelayTest, TheMillisecondDelayEndsAfterItsVirtualTimeWithoutWaiting)
{
    hw::Clock::UseVirtual();
    const auto realStart = std::chrono::steady_clock::now();
    const uint64_t clockStart = hw::Clock::NowNs();
    LARGE_INTEGER frequency;
    const LONGLONG start = KeQueryPerformanceCounter(&frequency).QuadPart;
    Dev2DelayMilliseconds(100);
    const LONGLONG elapsed = KeQueryPerformanceCounter(nullptr).QuadPart - start;
    EXPECT_GE(elapsed, 100 * frequency.QuadPart / 1000);
    EXPECT_LE(elapsed, 101 * frequency.QuadPart / 1000);
    EXPECT_EQ(hw::Clock::NowNs(), clockStart) << "the machine's clock stands: only the spinning counted";
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5)) << "without real waiting";
    hw::Clock::UseReal();
}

}  // namespace
