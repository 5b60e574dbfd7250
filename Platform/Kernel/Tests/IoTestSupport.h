// Helpers shared by the tests of the kernel stand-in's I/O half: a test driver whose devices
// dispatch through routines the test supplies, a function driver on a PnP device stack, and a
// fixture that starts each test on a fresh stand-in and fails it on any unexpected violation.
#pragma once

#include "ExecutionTestSupport.h"
#include "Kernel/FunctionDevice.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kernel::testing {

using Dispatch = std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)>;

inline constexpr GUID kTestInterface = {0x6a1d0f52, 0x33c4, 0x4e0b, {0x9d, 0x21, 0x70, 0x15, 0xe2, 0x4b, 0xa3, 0x08}};

inline NTSTATUS CompleteWith(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The dispatch routine of each device of the test driver, by device object.
class Routes {
public:
    static Routes& Instance()
    {
        static auto* routes = new Routes;   // never destroyed: exit hooks registered before it still dispatch
        return *routes;
    }
    void Set(PDEVICE_OBJECT device, Dispatch dispatch)
    {
        std::lock_guard lock(mutex_);
        map_[device] = std::move(dispatch);
    }
    Dispatch Find(PDEVICE_OBJECT device)
    {
        std::lock_guard lock(mutex_);
        auto it = map_.find(device);
        return it == map_.end() ? Dispatch() : it->second;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        map_.clear();
    }

private:
    std::mutex mutex_;
    std::map<PDEVICE_OBJECT, Dispatch> map_;
};

inline NTSTATUS RoutedDispatch(PDEVICE_OBJECT device, PIRP irp)
{
    if (Dispatch dispatch = Routes::Instance().Find(device)) return dispatch(device, irp);
    return CompleteWith(irp, STATUS_SUCCESS);
}

// Function driver part: the FDO's extension and AddDevice.
using FdoExtension = FunctionDevice;

inline NTSTATUS FunctionAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    return AddFunctionDevice(driver, pdo, sizeof(FdoExtension), kTestInterface);
}

inline NTSTATUS RoutedDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction) dispatch = RoutedDispatch;
    driver->DriverExtension->AddDevice = FunctionAddDevice;
    return STATUS_SUCCESS;
}

// A PDO of the PnP manager with the test driver's FDO on it. PnP and power requests the test
// does not take are handled as a plain function driver would (passed down; REMOVE detaches
// and deletes the FDO); every other request goes to `onRequest`.
class FunctionStack {
public:
    explicit FunctionStack(PDRIVER_OBJECT driver, PdoDescription description = Description())
    {
        pdo = CreatePdo(description);
        EXPECT_EQ(AddDevice(driver, pdo), STATUS_SUCCESS);
        fdo = pdo->AttachedDevice;
        Routes::Instance().Set(fdo, [this](PDEVICE_OBJECT device, PIRP irp) { return Route(device, irp); });
    }
    ~FunctionStack()
    {
        if (pdo->AttachedDevice) SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
        DeletePdo(pdo);
    }
    FunctionStack(const FunctionStack&) = delete;
    FunctionStack& operator=(const FunctionStack&) = delete;

    static PdoDescription Description()
    {
        PdoDescription d;
        d.deviceDescription = u"RYN Test Board";
        d.hardwareId = u"PCI\\VEN_1234&DEV_0001";
        return d;
    }
    FdoExtension& Ext() const { return *static_cast<FdoExtension*>(fdo->DeviceExtension); }
    std::u16string Link() const { return std::u16string(Ext().link.Buffer, Ext().link.Length / sizeof(WCHAR)); }

    PDEVICE_OBJECT pdo = nullptr;
    PDEVICE_OBJECT fdo = nullptr;
    Dispatch onRequest;          // create, close, cleanup, device control, ...
    Dispatch onPnp, onPower;     // when set, they take the PnP or power requests

    // What the driver does with PnP and power requests nobody took.
    NTSTATUS DefaultPower(PIRP irp)
    {
        PoStartNextPowerIrp(irp);
        IoSkipCurrentIrpStackLocation(irp);
        return PoCallDriver(Ext().lower, irp);
    }
    NTSTATUS DefaultPnp(PIRP irp) { return PassPnpDown(Ext(), irp); }

private:
    NTSTATUS Route(PDEVICE_OBJECT device, PIRP irp)
    {
        const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
        if (major == IRP_MJ_PNP) return onPnp ? onPnp(device, irp) : DefaultPnp(irp);
        if (major == IRP_MJ_POWER) return onPower ? onPower(device, irp) : DefaultPower(irp);
        return onRequest ? onRequest(device, irp) : CompleteWith(irp, STATUS_SUCCESS);
    }
};

// A fresh stand-in per test with the routed test driver loaded; any violation a test does not
// take out of `violations` fails it.
class IoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetForTest();
        driver = LoadDriver(RoutedDriverEntry, u"IoTest");
        ASSERT_NE(driver, nullptr);
    }
    void TearDown() override
    {
        for (PDEVICE_OBJECT d = driver->DeviceObject, next; d; d = next) {
            next = d->NextDevice;
            IoDeleteDevice(d);
        }
        UnloadDriver(driver);
        Routes::Instance().Clear();
        EXPECT_EQ(violations.Total(), 0u) << violations.Messages();
    }

    // A device of the test driver dispatching through `dispatch`.
    PDEVICE_OBJECT NewDevice(Dispatch dispatch = {})
    {
        PDEVICE_OBJECT device = nullptr;
        EXPECT_EQ(IoCreateDevice(driver, 16, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
        if (dispatch) Routes::Instance().Set(device, std::move(dispatch));
        return device;
    }

    PDRIVER_OBJECT driver = nullptr;
    ViolationLog violations;
};

}  // namespace kernel::testing
