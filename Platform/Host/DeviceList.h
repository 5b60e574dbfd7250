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
//   port        = 0xD000 0x100                  start and length, inside ports 0-0xFFFF;
//                                               repeatable, in range order
//   memory      = 0xFE000000 0x1000             memory window start and length; repeatable
//   interrupt   = 11 11 level                   raw level (0-23), raw vector (0-255),
//                                               "level" (level-sensitive) or "latched"
//   pci         = 0x40 01 1a 02                 configuration offset, then hex bytes; repeatable
//   board       = classb-direct 10              board model name, then its argument text
//                                               (e.g. "classb-direct 10 loopback": outputs
//                                               wired back to the inputs)
//   class       = {XXXXXXXX-...-XXXXXXXXXXXX}   setup class, as the installation file gives
//                                               it (default: the class of the package)
//   map-registers = 512                         map registers a DMA adapter is granted
//                                               (default: what its maximum length needs)
//   nonvolatile = boards/brd114.nvm             file that keeps a class-B board's nonvolatile
//                                               memory between runs (Nonvolatile.h); relative
//                                               to the current folder
//
// Every key but port, memory and pci appears at most once per block. Texts hold no control
// characters; messages show the bytes they quote escaped where they are not printable.
#pragma once

#include "Kernel/StandIn.h"

#include <array>
#include <cstdint>
#include <map>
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
    std::u16string setupClass;                        // empty: the class of the package
    ULONG mapRegisters = 0;                           // 0: as the machine grants
    std::string nonvolatile;                          // file of the board's nonvolatile memory; empty: none listed
    int line = 0;                                     // where the block starts (for messages)
    // The lines that gave each key, in order (one per port range, memory window or pci line).
    std::map<std::string, std::vector<int>, std::less<>> keyLines;

    bool HasPciBytes() const;
};

// "<source>:<line>: <what is wrong>"
class DeviceListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<DeviceSpec> ParseDeviceList(std::string_view text, std::string_view source = "device list");
// DeviceListError when the path is a folder or cannot be read, or the text is malformed.
std::vector<DeviceSpec> LoadDeviceList(const std::string& path);

// What a parsed list asks for that cannot work: a board model that does not exist or refuses
// its argument text, a description longer than its driver reads. Throws DeviceListError naming
// the line; returns warnings ("<source>:<line>: ...") for what the driver will decide, such as a
// hardware ID whose prefix is no bus kind the drivers know.
std::vector<std::string> CheckDeviceList(const std::vector<DeviceSpec>& devices, std::string_view source);

// Text as it may be shown: bytes that are not printable (control characters, broken UTF-8)
// as \xNN, tab as \t; printable UTF-8 as it stands.
std::string Printable(std::string_view text);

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
