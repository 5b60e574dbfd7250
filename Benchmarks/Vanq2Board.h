// The devices the second driver's benchmarks boot: a memory-row board on the bus, and the
// minimal driver's device its requests are set beside.
#pragma once

#include "Driver2.h"
#include "IoctlCodes2.h"
#include "ModelTable2.h"

#include "DeviceList.h"
#include "Host.h"
#include "UserProcess.h"

#include <cstdint>
#include <cstdio>

namespace bench {

// A memory-row board (BRD-152 unless told otherwise) without an interrupt line: its two memory
// windows, the table's vendor and the device ID's low byte (0x13 for BRD-152, 0x43 for BRD-143,
// 0x03 for BRD-120).
inline host::DeviceSpec MemoryRowBoard(const char16_t* description = u"RYN BRD-152",
                                       const char16_t* hardwareId = u"PCI\\VEN_1A2B&DEV_9613", uint8_t device = 0x13)
{
    host::DeviceSpec board;
    board.driver = "vanq2.sys";
    board.description = description;
    board.hardwareId = hardwareId;
    board.pci[0] = MODEL2_VENDOR_ID & 0xFF;
    board.pci[1] = MODEL2_VENDOR_ID >> 8;
    board.pci[2] = device;
    board.pci[3] = 0x96;
    board.board = "pcie";
    board.memory = {{0xE0000000, 0xB000100}, {0x3'0000'0000, 0x8020100}};
    return board;
}

// The minimal driver's device (its driver built in as "minimal.sys").
inline host::DeviceSpec MinimalDevice()
{
    host::DeviceSpec minimal;
    minimal.driver = "minimal.sys";
    minimal.description = u"minimal device";
    minimal.hardwareId = u"demo\\MINIMAL";
    return minimal;
}

// A machine with the second driver built in as "vanq2.sys" and the minimal driver `minimal` as
// "minimal.sys". A benchmark paces a board itself where the board samples or plays: a pacer of
// the host's would only add a thread to the figures.
inline host::HostOptions Vanq2Options(PDRIVER_INITIALIZE minimal)
{
    host::HostOptions options;
    options.paceBoards = false;
    options.builtinDrivers["vanq2.sys"] = DriverEntry;
    options.builtinDrivers["minimal.sys"] = minimal;
    return options;
}

// Boots `board` and the minimal driver's device beside it; false, saying so, when one did not
// start.
inline bool BootBeside(host::Host& machine, const host::DeviceSpec& board)
{
    if (machine.Boot({board, MinimalDevice()})) return true;
    std::fprintf(stderr, "a device did not start: %s %s\n", machine.Device(0).error.c_str(),
                 machine.Device(machine.DeviceCount() - 1).error.c_str());
    return false;
}

// Opens the board (RYN000) and the minimal driver's device (by its `interface`); false, saying
// so, when one did not open.
inline bool OpenBoth(host::UserProcess& app, kernel::DeviceHandle* board, const GUID& interface, kernel::DeviceHandle* minimal)
{
    if (app.Open(u"RYN000", board) == STATUS_SUCCESS && app.OpenInterface(interface, 0, minimal) == STATUS_SUCCESS) return true;
    std::fprintf(stderr, "a device could not be opened\n");
    return false;
}

// Registers the process with the board (which resets it): the status the driver wrote back, 0
// when the process was taken in.
inline ULONG RegisterProcess(host::UserProcess& app, kernel::DeviceHandle board)
{
    auto* open = static_cast<ULONG*>(app.Alloc(2 * sizeof(ULONG)));
    open[0] = app.Id();
    open[1] = 0xFFFFFFFF;
    app.Control(board, IOCTL2_DEV_OPEN, open, 8, open, 8);
    return open[1];
}

}  // namespace bench
