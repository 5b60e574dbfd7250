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

    // In D3 (at or below the device's wake state) it goes down, and the flag is clear again
    // once it has been handed on.
    ASSERT_EQ(Host().Suspend(device), STATUS_SUCCESS);
    EXPECT_TRUE(NT_SUCCESS(kernel::SendWaitWake(pdo, PowerSystemSleeping3)));
    EXPECT_EQ(ext->waitWakeActive, 0);
}

// A filter below the driver that, while a wait-wake request passes through it, has the system
// go to sleep (the sleep request reaches the driver while it is handing the wait-wake down),
// then keeps the wait-wake request waiting, as a bus does until the device signals wake.
struct SleepDuringWaitWake {
    static inline PIRP held = nullptr;
    static inline PDEVICE_OBJECT pdo = nullptr;
    static inline SYSTEM_POWER_STATE sleep = PowerSystemSleeping1;
    static inline NTSTATUS sleepStatus = STATUS_PENDING;
    static inline UCHAR flagSeen = 0xFF;
    static inline PDEVICE_EXTENSION driverExt = nullptr;

    static PDEVICE_OBJECT Lower(PDEVICE_OBJECT filter) { return *static_cast<PDEVICE_OBJECT*>(filter->DeviceExtension); }
    static NTSTATUS Pnp(PDEVICE_OBJECT DeviceObject, PIRP Irp)
    {
        PDEVICE_OBJECT lower = Lower(DeviceObject);
        const UCHAR minor = IoGetCurrentIrpStackLocation(Irp)->MinorFunction;
        IoSkipCurrentIrpStackLocation(Irp);
        NTSTATUS status = IoCallDriver(lower, Irp);
        if (minor == IRP_MN_REMOVE_DEVICE) {
            IoDetachDevice(lower);
            IoDeleteDevice(DeviceObject);
        }
        return status;
    }
    static NTSTATUS Power(PDEVICE_OBJECT DeviceObject, PIRP Irp)
    {
        if (IoGetCurrentIrpStackLocation(Irp)->MinorFunction == IRP_MN_WAIT_WAKE) {
            flagSeen = driverExt->waitWakeActive;
            sleepStatus = kernel::SendSystemPower(pdo, sleep);
            PoStartNextPowerIrp(Irp);
            IoMarkIrpPending(Irp);
            held = Irp;
            return STATUS_PENDING;
        }
        PoStartNextPowerIrp(Irp);
        IoSkipCurrentIrpStackLocation(Irp);
        return PoCallDriver(Lower(DeviceObject), Irp);
    }
    static NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT Pdo)
    {
        PDEVICE_OBJECT filter = nullptr;
        NTSTATUS status = IoCreateDevice(DriverObject, sizeof(PDEVICE_OBJECT), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                         &filter);
        if (!NT_SUCCESS(status)) return status;
        *static_cast<PDEVICE_OBJECT*>(filter->DeviceExtension) = IoAttachDeviceToDeviceStack(filter, Pdo);
        filter->Flags = (filter->Flags | DO_POWER_PAGABLE) & ~DO_DEVICE_INITIALIZING;
        return STATUS_SUCCESS;
    }
    static NTSTATUS Entry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING)
    {
        DriverObject->DriverExtension->AddDevice = AddDevice;
        DriverObject->MajorFunction[IRP_MJ_PNP] = Pnp;
        DriverObject->MajorFunction[IRP_MJ_POWER] = Power;
        return STATUS_SUCCESS;
    }
};

// With wake armed, a sleep maps to the device state the capabilities give for it (D1 or D2
// there stops no unit); the flag covers only the hand-over of the wait-wake request, so the
// same sleep afterwards maps to D3, while the request still waits below.
TEST_F(Power, ASleepWhileWakeIsBeingArmedMapsThroughTheCapabilities)
{
    PDRIVER_OBJECT filter = kernel::LoadDriver(&SleepDuringWaitWake::Entry, u"sleepfilter");
    PDRIVER_OBJECT driver = kernel::LoadDriver(&DriverEntry, u"vanq");
    kernel::PdoDescription d;
    d.deviceDescription = u"RYN Demo Device";
    d.hardwareId = u"demo\\RYN_DEMO";
    PDEVICE_OBJECT pdo = kernel::CreatePdo(d);
    ASSERT_EQ(kernel::AddDevice(filter, pdo), STATUS_SUCCESS);
    ASSERT_EQ(kernel::AddDevice(driver, pdo), STATUS_SUCCESS);
    PDEVICE_EXTENSION ext = DevExtension(pdo->AttachedDevice->AttachedDevice);
    ASSERT_EQ(kernel::StartDevice(pdo, {}, {}), STATUS_SUCCESS);
    SleepDuringWaitWake::pdo = pdo;
    SleepDuringWaitWake::driverExt = ext;

    ASSERT_EQ(kernel::SendSystemPower(pdo, PowerSystemSleeping3), STATUS_SUCCESS);
    ASSERT_EQ(ext->devicePowerState, ULONG(PowerDeviceD3));
    ext->capabilities.DeviceState[PowerSystemSleeping1] = PowerDeviceD2;

    EXPECT_EQ(kernel::SendWaitWake(pdo, PowerSystemSleeping1), STATUS_PENDING);
    ASSERT_NE(SleepDuringWaitWake::held, nullptr);
    EXPECT_EQ(SleepDuringWaitWake::flagSeen, 1) << "set while the request goes down";
    EXPECT_EQ(SleepDuringWaitWake::sleepStatus, STATUS_SUCCESS);
    EXPECT_EQ(ext->devicePowerState, ULONG(PowerDeviceD2)) << "the capabilities' state for the sleep";
    EXPECT_EQ(ext->waitWakeActive, 0) << "clear once handed on";

    ASSERT_EQ(kernel::SendSystemPower(pdo, PowerSystemSleeping1), STATUS_SUCCESS);
    EXPECT_EQ(ext->devicePowerState, ULONG(PowerDeviceD3)) << "without wake armed a sleep is D3";

    SleepDuringWaitWake::held->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(SleepDuringWaitWake::held, IO_NO_INCREMENT);

    EXPECT_EQ(kernel::SendPnp(pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    kernel::DeletePdo(pdo);
    kernel::UnloadDriver(driver);
    kernel::UnloadDriver(filter);
}

}  // namespace
}  // namespace frame_test
