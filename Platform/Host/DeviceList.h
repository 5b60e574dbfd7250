// The device list: which boards the simulated machine holds and which driver serves each.
//
// Text format (also in README.md). Blocks start with a line "[device]"; inside a block each
// line is "key = value". Blank lines and lines whose first non-blank character is '#' are
// ignored. Numbers are decimal or 0x-prefixed hexadecimal.
//
//   [device]
//   driver      = vanq.sys                      driver module (default vanq.sys)
//   description = Marvid RYN BRD-114 Board      device description (required)
//   hardware-id = PCI\VEN_1A2B&DEV_0114         first hardware ID (required)
//   port        = 0xD000 0x100                  start and length; repeatable, in range order
//   memory      = 0xFE000000 0x1000             memory window start and length; repeatable
//   interrupt   = 11 11 level                   raw level (0-23), raw vector (0-255),
//                                               "level" (level-sensitive) or "latched"
//   pci         = 0x40 01 1a 02                 configuration offset, then hex bytes; repeatable
//   board       = classb 114                    board model name, then its argument text
//
// Every key but port, memory and pci appears at most once per block.
#pragma once

#include "Kernel/StandIn.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct InterruptSpec {
    ULONG level = 0;      // raw level, the board's interrupt line
    ULONG vector = 0;     // raw vector
    bool latched = false;
};

struct DeviceSpec {
    std::string driver = "vanq.sys";
    std::u16string description;
    std::u16string hardwareId;
    std::vector<kernel::ResourceSet::Port> ports;
    std::vector<kernel::ResourceSet::Memory> memory;
    std::optional<InterruptSpec> interrupt;
    std::array<std::optional<uint8_t>, 256> pci{};   // bytes the list sets; the rest stay 0
    std::string board;                                // model name; empty: no board
    std::string boardArgs;
    int line = 0;                                     // where the block starts (for messages)

    bool HasPciBytes() const;
};

// "<source>:<line>: <what is wrong>"
class DeviceListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<DeviceSpec> ParseDeviceList(std::string_view text, std::string_view source = "device list");
std::vector<DeviceSpec> LoadDeviceList(const std::string& path);   // DeviceListError when unreadable

// The demo device of each driver: what a user gets with no hardware at all.
std::string_view DefaultDeviceListText();
std::vector<DeviceSpec> DefaultDeviceList();

// The resources START_DEVICE hands over. Ports and memory are the same in both lists; the
// interrupt is translated as a PC's interrupt controller would: vector 0x30 + raw vector,
// level (IRQL) 26 - raw level, affinity processor 0 (raw: all processors).
kernel::ResourceSet RawResources(const DeviceSpec& device);
kernel::ResourceSet TranslatedResources(const DeviceSpec& device);

// UTF-8 <-> UTF-16 for list texts and tool output. ToUtf16 throws std::invalid_argument on
// malformed UTF-8; ToUtf8 replaces unpaired surrogates with U+FFFD.
std::u16string ToUtf16(std::string_view text);
std::string ToUtf8(std::u16string_view text);

}  // namespace host
