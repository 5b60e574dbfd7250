// The devices the second driver's benchmarks boot: a memory-row board on the bus, and the
// minimal driver's device its requests are set beside.
#pragma once

#include "IoctlCodes2.h"
#include "ModelTable2.h"

#include "DeviceList.h"
#include "UserProcess.h"

#include <cstdint>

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
