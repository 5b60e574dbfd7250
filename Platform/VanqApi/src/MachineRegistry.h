// The machine registry the library's devices publish into, shown to the program's Win32 registry
// calls (RegOpenKeyExA and its kin): the kernel stand-in's while the devices run in the
// program's process, the host's, read through its road, while they run in a host process.
#pragma once

#include "Win32/Windows.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vanq {

// The in-process kernel stand-in's registry below \Registry\Machine.
std::shared_ptr<win32::MachineRegistry> KernelMachineRegistry();

// Installs `registry` below HKEY_LOCAL_MACHINE in place of the one there; Remove takes it away
// again only while it is still the one installed (a road that went after the next one came
// leaves the next one's in place).
void InstallMachineRegistry(std::shared_ptr<win32::MachineRegistry> registry);
void RemoveMachineRegistry(const win32::MachineRegistry* registry);

// A value as the registry stores it (strings in UTF-16, their terminator when stored) as the
// program's registry calls return it: strings in the ANSI code page, other types as they are.
win32::RegistryData ProgramData(ULONG type, const std::vector<uint8_t>& stored);

}  // namespace vanq
