// Power through the host: suspend and resume, system requests that need no device request,
// and wait-wake.

#include "FrameFixture.h"

namespace frame_test {
namespace {

using Power = FrameTest;

TEST_F(Power, SuspendAndResumeLeaveTheDevicePoweredDownState)
{
    size_t device = Boot();
    PDEVICE_EXTENSION ext = Ext(device);
    EXPECT_EQ(ext->devicePowerState, 0u) << "no power request yet";

    ASSERT_EQ(Host().Suspend(device), STATUS_SUCCESS);
    EXPECT_EQ(ext->devicePowerState, ULONG(PowerDeviceD3));
    EXPECT_EQ(ext->initError, DEVERR_POWERED_DOWN) << "the board has no power";
    EXPECT_EQ(ext->powerIrp, nullptr);

    ASSERT_EQ(Host().Resume(device), STATUS_SUCCESS);
    EXPECT_EQ(ext->devicePowerState, ULONG(PowerDeviceD0));
    EXPECT_EQ(ext->initError, DEVERR_POWERED_DOWN) << "the board lost its settings";
    EXPECT_EQ(ext->powerIrp, nullptr);
}

TEST_F(Power, ASystemRequestForTheCurrentStateGoesStraightDown)
{
    size_t device = Boot();
    PDEVICE_EXTENSION ext = Ext(device);
    ASSERT_EQ(Host().Suspend(device), STATUS_SUCCESS);
    ASSERT_EQ(Host().Resume(device), STATUS_SUCCESS);
    ASSERT_EQ(ext->initError, DEVERR_POWERED_DOWN);

    // A device request for D0 would set the error state again; a straight pass does not.
    ext->initError = DEVERR_NONE;
    EXPECT_EQ(Host().Resume(device), STATUS_SUCCESS);
    EXPECT_EQ(ext->initError, DEVERR_NONE);
    EXPECT_EQ(ext->devicePowerState, ULONG(PowerDeviceD0));

    ASSERT_EQ(Host().Suspend(device), STATUS_SUCCESS);
    EXPECT_EQ(Host().Suspend(device, PowerSystemHibernate), STATUS_SUCCESS);
    EXPECT_EQ(ext->devicePowerState, ULONG(PowerDeviceD3));
}

TEST_F(Power, DevicePowerStatesBelowD0AreRecorded)
{
    size_t device = Boot();
    PDEVICE_EXTENSION ext = Ext(device);
    PDEVICE_OBJECT pdo = Device(device).pdo;
    for (DEVICE_POWER_STATE state : {PowerDeviceD1, PowerDeviceD2, PowerDeviceD3}) {
        EXPECT_EQ(kernel::SendDevicePower(pdo, state), STATUS_SUCCESS);
        EXPECT_EQ(ext->devicePowerState, ULONG(state));
        EXPECT_EQ(ext->initError, state == PowerDeviceD3 ? DEVERR_POWERED_DOWN : DEVERR_NONE) << "the board has no power in D3";
    }
    EXPECT_EQ(kernel::SendDevicePower(pdo, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(ext->devicePowerState, ULONG(PowerDeviceD0));
    EXPECT_EQ(ext->initError, DEVERR_POWERED_DOWN);
}

TEST_F(Power, WaitWakeIsRefusedWhileTheDeviceCannotWake)
{
    size_t device = Boot();
    PDEVICE_EXTENSION ext = Ext(device);
    PDEVICE_OBJECT pdo = Device(device).pdo;

    // Before any power request the state is below the wake state the device can signal from.
    EXPECT_EQ(kernel::SendWaitWake(pdo, PowerSystemSleeping3), STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(kernel::SendDevicePower(pdo, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(kernel::SendWaitWake(pdo, PowerSystemSleeping3), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(ext->waitWakeActive, 0);

    // In D3 (at or below the device's wake state) it goes down, and the flag is clear again
    // once it has been handed on.
    ASSERT_EQ(Host().Suspend(device), STATUS_SUCCESS);
    EXPECT_TRUE(NT_SUCCESS(kernel::SendWaitWake(pdo, PowerSystemSleeping3)));
    EXPECT_EQ(ext->waitWakeActive, 0);
}

// With wake armed, a sleep maps to the device state the capabilities give for it (D1 or D2
// there stops no unit); the flag covers only the hand-over of the wait-wake request, so the
// same sleep afterwards maps to D3, while the request still waits below.
TEST_F(Power, ASleepWhileWakeIsBeingArmedMapsThroughTheCapabilities)
{
    HandStack stack(u"RYN Demo Device", HandStack::FilterAt::Below, u"demo\\RYN_DEMO");
    PDEVICE_OBJECT pdo = stack.Pdo();
    PDEVICE_EXTENSION ext = stack.Ext();
    ASSERT_EQ(kernel::StartDevice(pdo, {}, {}), STATUS_SUCCESS);
    ASSERT_EQ(kernel::SendSystemPower(pdo, PowerSystemSleeping3), STATUS_SUCCESS);
    ASSERT_EQ(ext->devicePowerState, ULONG(PowerDeviceD3));
    ext->capabilities.DeviceState[PowerSystemSleeping1] = PowerDeviceD2;

    // The filter below has the system go to sleep while the wait-wake request passes through
    // it, then keeps the request waiting, as a bus does until the device signals wake.
    UCHAR flagSeen = 0xFF;
    NTSTATUS sleepStatus = STATUS_PENDING;
    PIRP held = nullptr;
    HookFilter::power = [&](PDEVICE_OBJECT, PIRP irp, NTSTATUS* result) {
        if (IoGetCurrentIrpStackLocation(irp)->MinorFunction != IRP_MN_WAIT_WAKE) return false;
        flagSeen = ext->waitWakeActive;
        sleepStatus = kernel::SendSystemPower(pdo, PowerSystemSleeping1);
        PoStartNextPowerIrp(irp);
        IoMarkIrpPending(irp);
        held = irp;
        *result = STATUS_PENDING;
        return true;
    };

    EXPECT_EQ(kernel::SendWaitWake(pdo, PowerSystemSleeping1), STATUS_PENDING);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(flagSeen, 1) << "set while the request goes down";
    EXPECT_EQ(sleepStatus, STATUS_SUCCESS);
    EXPECT_EQ(ext->devicePowerState, ULONG(PowerDeviceD2)) << "the capabilities' state for the sleep";
    EXPECT_EQ(ext->waitWakeActive, 0) << "clear once handed on";

    ASSERT_EQ(kernel::SendSystemPower(pdo, PowerSystemSleeping1), STATUS_SUCCESS);
    EXPECT_EQ(ext->devicePowerState, ULONG(PowerDeviceD3)) << "without wake armed a sleep is D3";

    held->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(held, IO_NO_INCREMENT);
}

}  // namespace
}  // namespace frame_test
