// The first driver booted with a device-control table of the benchmark's own: a copy of the
// driver's rows in which the benchmark swaps a row's handler for one that only answers, so that
// a request's frame (the I/O manager, the dispatch and its checks) is timed beside the whole.
#pragma once

#include "Dispatch.h"
#include "Driver.h"
#include "IoctlTable.h"

#include <vector>

namespace bench {

// The table the driver routes by, a copy of all its rows until the benchmark changes one; change
// it before the host boots.
inline std::vector<IoctlRow>& RoutedRows()
{
    static std::vector<IoctlRow> rows = [] {
        const IoctlRows all = IoctlAllRows();
        return std::vector<IoctlRow>(all.begin, all.end);
    }();
    return rows;
}

inline NTSTATUS RoutedDispatch(PDEVICE_OBJECT device, PIRP irp)
{
    const std::vector<IoctlRow>& rows = RoutedRows();
    return DevDispatchBy(device, irp, {rows.data(), rows.data() + rows.size()});
}

// The driver's own entry, with device controls routed by RoutedRows().
inline NTSTATUS RoutedDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    const NTSTATUS status = DriverEntry(driver, registryPath);
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = RoutedDispatch;
    return status;
}

}  // namespace bench
