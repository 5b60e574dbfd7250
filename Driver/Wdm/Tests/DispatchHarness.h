// Test harness for the request dispatch: the demo device of vanq.sys hosted in the test process,
// its device-control requests routed by a table the test may change. The table starts as the
// driver's own; a test puts its own handler in a code's row to watch what the dispatch hands it.
#pragma once

#include "Dispatch.h"
#include "Driver.h"
#include "EventRequests.h"
#include "Guids.h"
#include "Host.h"
#include "SharedServices.h"
#include "UserProcess.h"

#include "Kernel/StandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace dispatch_test {

inline std::vector<IoctlRow> g_rows;
inline std::atomic<NTSTATUS> g_lastDispatchResult{STATUS_SUCCESS};
// Whether the last request carried an MDL (a direct-I/O buffer locked by the I/O manager).
inline std::atomic<bool> g_lastHadMdl{false};
// Cancels each device-control request before the dispatch sees it, as a cancel arriving before
// any cancel routine is set does.
inline std::atomic<bool> g_cancelBeforeDispatch{false};

inline IoctlRows RoutedTable()
{
    return {g_rows.data(), g_rows.data() + g_rows.size()};
}

inline NTSTATUS RoutedDispatch(PDEVICE_OBJECT device, PIRP irp)
{
    g_lastHadMdl = irp->MdlAddress != nullptr;
    if (g_cancelBeforeDispatch) IoCancelIrp(irp);
    const NTSTATUS result = DevDispatchBy(device, irp, RoutedTable());
    g_lastDispatchResult = result;
    return result;
}

inline NTSTATUS RoutedDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    const NTSTATUS status = DriverEntry(driver, registryPath);
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = RoutedDispatch;
    return status;
}

// Puts row in the routed table in place of the row of its code (or adds it, keeping the order).
inline void Route(const IoctlRow& row)
{
    auto at = std::lower_bound(g_rows.begin(), g_rows.end(), row.code,
                               [](const IoctlRow& r, ULONG code) { return r.code < code; });
    if (at != g_rows.end() && at->code == row.code)
        *at = row;
    else
        g_rows.insert(at, row);
}

class HostedDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel::ResetForTest();
        const IoctlRows all = IoctlAllRows();
        g_rows.assign(all.begin, all.end);
        host::HostOptions options;
        options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
        host_ = std::make_unique<host::Host>(options);
        const auto devices = host::ParseDeviceList(
            "[device]\ndriver = vanq.sys\ndescription = RYN Demo Device\nhardware-id = demo\\RYN_DEMO\n", "demo device");
        ASSERT_TRUE(host_->Boot(devices)) << host_->Device(0).error;
        ext_ = DevExtension(host_->Device(0).pdo->AttachedDevice);
    }

    void TearDown() override
    {
        if (host_) host_->Shutdown();
    }

    kernel::DeviceHandle Open(host::UserProcess& app)
    {
        kernel::DeviceHandle handle = nullptr;
        EXPECT_EQ(app.OpenInterface(GUID_DEVINTERFACE_VANQ, 0, &handle), STATUS_SUCCESS);
        return handle;
    }

    std::unique_ptr<host::Host> host_;
    PDEVICE_EXTENSION ext_ = nullptr;
};

}  // namespace dispatch_test
