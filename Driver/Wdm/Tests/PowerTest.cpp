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
    EXPECT_EQ(ext->initError, DEVERR_NONE);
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
        EXPECT_EQ(ext->initError, DEVERR_NONE);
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

    // In D3 (at or below the device's wake state) it goes down; once it has completed the
    // device no longer maps system states through its capabilities.
    ASSERT_EQ(Host().Suspend(device), STATUS_SUCCESS);
    EXPECT_TRUE(NT_SUCCESS(kernel::SendWaitWake(pdo, PowerSystemSleeping3)));
    EXPECT_EQ(ext->waitWakeActive, 0);
}

}  // namespace
}  // namespace frame_test
