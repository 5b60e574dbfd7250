// The device host: brings drivers and devices up from a device list, the way Plug and Play
// would on a machine with those boards, and takes them down again.
//
// For each device, in list order: load its driver module (once per module: dlopen, resolve
// DriverEntry, kernel::LoadDriver), create its board from the factory, map its port ranges and
// bind its memory windows, bind its interrupt vector to the board's line, create the PDO, call AddDevice, then send
// START_DEVICE with the raw and translated resources. Removal, surprise removal, stop,
// suspend and resume are sent on demand; with HostOptions::paceBoards the boards whose models run
// on a clock (class B, and class A since their runs are paced) run on the real clock by
// themselves. Shutdown (also run by the destructor) removes every
// device, unloads the drivers and unmaps the boards.
//
// Not thread-safe: one thread drives a Host. Requests from user processes may run meanwhile.
#pragma once

#include "DeviceList.h"
#include "Hardware/Hardware.h"
#include "Kernel/StandIn.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hw {
class BoardPacer;
}

namespace host {

struct HostOptions {
    // Searched first for driver modules; then the folder of the running program, then the
    // build's driver folders.
    std::vector<std::string> moduleDirs;
    // Drivers linked into the program itself, by module name (tests and benchmarks); these
    // are used instead of loading a module of that name.
    std::map<std::string, PDRIVER_INITIALIZE, std::less<>> builtinDrivers;
    // Boards that sample on their own time: a model catches up with the clock only when asked,
    // so a thread asks each class-B board every 50 us of real time, as the hardware would run
    // and interrupt by itself. Programs (the library's own machine, the served host) want it;
    // tests that raise interrupts themselves or run on virtual time leave it off.
    bool paceBoards = false;
    // Folder of the files that keep the class-B boards' nonvolatile memory the list names no
    // file for (Nonvolatile.h); empty: those boards keep it in memory only. The served host
    // sets its state folder.
    std::string nonvolatileFolder;
};

enum class DeviceState { Failed, Added, Started, Stopped, SurpriseRemoved, Removed };
const char* DeviceStateName(DeviceState state);

struct HostedDevice {
    DeviceSpec listed;
    DeviceState state = DeviceState::Failed;
    std::string error;                    // why it is not started, for people; empty when fine
    NTSTATUS status = STATUS_SUCCESS;     // of the last PnP or power request sent
    hw::Board* board = nullptr;           // null when the list names none
    PDEVICE_OBJECT pdo = nullptr;         // null once removed
    PDRIVER_OBJECT driver = nullptr;
    std::u16string driverKey;             // full registry path of the device's driver key
    kernel::ResourceSet raw;
    kernel::ResourceSet translated;
    bool vectorsBound = false;            // its interrupt vectors lead to its board's line
    std::string nonvolatileFile;          // where its board's nonvolatile memory is kept; empty: memory only
};

class Host {
public:
    explicit Host(HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Adds and starts each device; a device that fails keeps its error and the rest go on.
    // True when every device of this call started.
    bool Boot(const std::vector<DeviceSpec>& devices);

    size_t DeviceCount() const { return devices_.size(); }
    const HostedDevice& Device(size_t index) const { return *devices_.at(index); }

    // PnP and power on demand. STATUS_INVALID_DEVICE_STATE when the device is not in a state
    // the request applies to (nothing is sent then).
    NTSTATUS Start(size_t index);            // after Stop: START_DEVICE again
    NTSTATUS Stop(size_t index);             // QUERY_STOP_DEVICE, STOP_DEVICE (CANCEL_STOP_DEVICE after a veto)
    // QUERY_REMOVE_DEVICE, then REMOVE_DEVICE (CANCEL_REMOVE_DEVICE after a veto). After a surprise
    // removal REMOVE only, once the last handle to the device is closed: STATUS_PENDING while
    // one is open (the last close sends it; a later Remove then finishes).
    NTSTATUS Remove(size_t index);
    NTSTATUS SurpriseRemove(size_t index);   // the board leaves the bus, then SURPRISE_REMOVAL
    // QUERY_POWER for the system state, then its SET_POWER (none after a veto).
    NTSTATUS Suspend(size_t index, SYSTEM_POWER_STATE state = PowerSystemSleeping3);
    NTSTATUS Resume(size_t index);           // system working state again

    // Removes every device still present (last first), unloads the drivers, unmaps the boards.
    void Shutdown();

    // Where a driver module of that name would be loaded from; empty when none is found.
    std::string FindModule(const std::string& name) const;

private:
    struct Module;
    Module* LoadModule(const std::string& name, std::string& error);
    void Fail(HostedDevice& device, std::string error);
    void Bring(size_t index);
    NTSTATUS SendRemove(HostedDevice& device);
    void ReleaseHardware(HostedDevice& device);
    std::string PortClash(size_t index, size_t range) const;
    static bool UsesVector(const HostedDevice& device, ULONG vector);
    HostedDevice& At(size_t index) { return *devices_.at(index); }

    HostOptions options_;
    std::vector<std::unique_ptr<HostedDevice>> devices_;
    std::vector<std::unique_ptr<hw::Board>> boards_;     // kept until Shutdown
    std::vector<std::unique_ptr<Module>> modules_;       // load order
    std::vector<std::unique_ptr<hw::BoardPacer>> pacers_;   // with paceBoards; stopped first at Shutdown
};

}  // namespace host
