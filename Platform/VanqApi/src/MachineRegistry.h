// The machine registry the in-process host's drivers publish into, shown to the program's Win32
// registry calls (RegOpenKeyExA and its kin) while the library's devices run in its process.
#pragma once

namespace vanq {

// Installs the kernel stand-in's machine registry below HKEY_LOCAL_MACHINE; Remove takes it away
// again if it is still the one installed. Strings are handed over in the ANSI code page.
void InstallMachineRegistry();
void RemoveMachineRegistry();

}  // namespace vanq
