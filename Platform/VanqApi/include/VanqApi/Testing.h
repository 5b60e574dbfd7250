// Test controls of the library: which devices it brings up and as what kind of process.
// Programs never call these; the library boots by itself at its first call.
#pragma once

#include "VanqApi/Vanq.h"

#include "DeviceList.h"
#include "Host.h"

#include <vector>

namespace vanq::testing {

struct Setup {
    std::vector<host::DeviceSpec> devices;
    host::HostOptions options;
    bool is32Bit = false;
};

// Ends every Id, event thread and device of the library, then boots again with `setup`.
// No other library call may run meanwhile.
VANQ_API void Restart(const Setup& setup);
// Ends everything; the next call boots from the environment again.
VANQ_API void Shutdown();
// With `through` set, each later boot that would bring the devices up inside this process
// serves them from a host server inside it instead, and the library reaches them through the
// host road as a program of a shared host does (its own simulated process, the shared region,
// the socket); the library's tests run once on each road.
VANQ_API void ServeThroughHost(bool through);
// Whether the library reaches its devices through a host (booting them first if need be).
VANQ_API bool ThroughHost();
// The host the library booted, served from within this process or not (null before the first
// call, after Shutdown, or when the host is another process).
VANQ_API host::Host* TheHost();
// Event threads of the library now running.
VANQ_API int EventThreads();
// Whether the library acts as a 32-bit process.
VANQ_API bool Is32Bit();
// The id of the process the library acts as.
VANQ_API ULONG ProcessId();

}  // namespace vanq::testing
