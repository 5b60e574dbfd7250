// vanqhost: boots a device list and shows what the drivers published, like a device manager;
// or serves the booted devices to other programs on a local socket.
//
//   vanqhost [--remove] [--driver-dir DIR]... [devices.list]
//   vanqhost --serve SOCKET [--end-with-parent] [--driver-dir DIR]... [devices.list]
//
// Without a list it boots the default list (the drivers' demo devices). --remove then removes
// every device, unloads the drivers and reports what was left behind. --serve serves until
// SIGTERM, SIGINT or a control connection's stop, then ends its clients, removes the devices
// and reports leftovers as --remove does.
// Exit code: 0 every device started (and, with --remove or --serve, nothing was left behind; a
// list without devices warns and boots nothing); 1 a device did not start; 2 bad command line or
// device list, nothing booted; 3 something was left behind (also when a device failed too);
// 4 the socket cannot be served, nothing booted.
// The class-B boards keep their nonvolatile memory in the files the list names ("nonvolatile
// = FILE"); served, the others in the state folder ($XDG_STATE_HOME/vanq/, else
// ~/.local/state/vanq/). A file there that does not parse is named and refused with code 2,
// nothing booted, the file left as it is.
#include "DeviceList.h"
#include "DeviceRegistry.h"
#include "Host.h"
#include "HostServer.h"
#include "Nonvolatile.h"
#include "Wdm/Guids.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

enum ExitCode { kAllStarted = 0, kDeviceFailed = 1, kBadInput = 2, kLeftBehind = 3, kCannotServe = 4 };

constexpr char kUsage[] =
    "usage: vanqhost [--remove] [--driver-dir DIR]... [devices.list]\n"
    "       vanqhost --serve SOCKET [--end-with-parent] [--driver-dir DIR]... [devices.list]\n"
    "  Boots the devices of the list (default: each driver's demo device) and prints what\n"
    "  the drivers published. --remove also removes them all and reports leftovers.\n"
    "  --serve serves the devices to programs whose VANQ_HOST names SOCKET until SIGTERM;\n"
    "  --end-with-parent also stops it when the program that started it ends.\n";

host::HostServer* g_server = nullptr;

void StopServing(int)
{
    if (g_server != nullptr) g_server->RequestStop();
}

void PrintValues(const std::vector<kernel::RegistryValue>& values)
{
    for (const auto& value : values)
        std::printf("      %-20s %s\n", host::ToUtf8(value.name).c_str(), host::FormatValue(value).c_str());
}

void PrintDevice(size_t index, const host::HostedDevice& device)
{
    using host::ToUtf8;
    std::printf("Device %zu: %s\n", index + 1, ToUtf8(device.listed.description).c_str());
    std::printf("  driver       %s\n", device.listed.driver.c_str());
    std::printf("  hardware ID  %s\n", ToUtf8(device.listed.hardwareId).c_str());
    if (!device.listed.board.empty())
        std::printf("  board        %s%s%s\n", device.listed.board.c_str(), device.listed.boardArgs.empty() ? "" : " ",
                    device.listed.boardArgs.c_str());
    std::printf("  state        %s\n", host::DeviceStateName(device.state));
    if (!device.error.empty()) std::printf("  error        %s\n", device.error.c_str());
    if (device.state == host::DeviceState::Failed) return;

    const auto published = host::ReadPublished(device.driverKey);
    std::printf("  device name  %s\n", published.deviceName.empty() ? "(none)" : ToUtf8(published.deviceName).c_str());
    std::printf("  model        %s\n", ToUtf8(host::ModelText(device.listed.description)).c_str());
    if (published.deviceType)
        std::printf("  bus kind     %s (%d)\n", host::BusKindName(*published.deviceType), int(*published.deviceType));
    else
        std::printf("  bus kind     (not published)\n");
    std::printf("  driver key   %s\n", ToUtf8(device.driverKey).c_str());
    PrintValues(published.driverKeyValues);
    if (published.inDeviceList) {
        std::printf("  device list  %s\n", ToUtf8(host::DeviceListKey(published.deviceName)).c_str());
        PrintValues(published.deviceListValues);
    } else {
        std::printf("  device list  (no entry)\n");
    }
}

// What removal should have taken away: driver pool, DeviceList entries, enabled interfaces.
bool ReportLeftovers()
{
    bool clean = true;
    const auto pool = kernel::GetPoolStats();
    if (pool.outstandingBlocks != 0) {
        std::printf("Leak: %llu pool blocks (%llu bytes) still allocated\n",
                    (unsigned long long)pool.outstandingBlocks, (unsigned long long)pool.outstandingBytes);
        clean = false;
    }
    const auto listRoot = host::DeviceListKey(u"");
    const auto root = listRoot.substr(0, listRoot.size() - 1);
    if (kernel::RegistryKeyExists(root))
        for (const auto& name : kernel::RegistrySubkeys(root)) {
            std::printf("Leak: DeviceList entry %s still present\n", host::ToUtf8(name).c_str());
            clean = false;
        }
    for (const auto& link : kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ)) {
        std::printf("Leak: interface %s still enabled\n", host::ToUtf8(link).c_str());
        clean = false;
    }
    if (clean) std::printf("No leaks: pool, DeviceList entries and interfaces all released.\n");
    return clean;
}

int BadCommandLine(const std::string& what)
{
    std::fprintf(stderr, "vanqhost: %s\n%s", host::Printable(what).c_str(), kUsage);
    return kBadInput;
}

// Serves the devices until asked to stop, then takes everything down and reports leftovers.
int Serve(const std::string& socketPath, bool withParent, const std::vector<host::DeviceSpec>& devices,
          const host::HostOptions& options, const std::string& source)
{
    const pid_t parent = getppid();
    if (withParent) prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Served boards sample and interrupt on their own, as in a program's own machine.
    host::HostOptions paced = options;
    paced.paceBoards = true;
    host::Host machine(paced);
    host::HostServer server(machine);
    host::ServeFailure failure;
    const std::string why = server.Listen(socketPath, &failure);
    if (!why.empty()) {
        std::fprintf(stderr, "vanqhost: %s\n", why.c_str());
        return kCannotServe;
    }
    g_server = &server;
    struct sigaction action{};
    action.sa_handler = StopServing;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // The parent may have ended before the death signal was asked for.
    if (withParent && getppid() != parent) server.RequestStop();

    const bool allStarted = machine.Boot(devices);
    for (size_t i = 0; i < machine.DeviceCount(); ++i) {
        const auto& device = machine.Device(i);
        std::printf("Device %zu: %s: %s%s%s\n", i + 1, host::ToUtf8(device.listed.description).c_str(),
                    host::DeviceStateName(device.state), device.error.empty() ? "" : ": ", device.error.c_str());
    }
    std::printf("vanqhost: serving %zu device(s) of %s on %s\n", machine.DeviceCount(), host::Printable(source).c_str(),
                host::Printable(socketPath).c_str());
    std::fflush(stdout);

    server.Serve();
    std::printf("\nStopping: clients ended; removing...\n");
    machine.Shutdown();
    g_server = nullptr;
    for (size_t i = 0; i < machine.DeviceCount(); ++i)
        std::printf("  device %zu: %s\n", i + 1, host::DeviceStateName(machine.Device(i).state));
    bool clean = ReportLeftovers();
    if (server.Unfinished() != 0) {
        std::printf("Leak: %zu request(s) of ended clients never completed\n", server.Unfinished());
        clean = false;
    }
    std::fflush(stdout);
    if (!clean) return kLeftBehind;
    return allStarted ? kAllStarted : kDeviceFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    bool remove = false;
    bool withParent = false;
    std::string socketPath;
    bool listGiven = false;
    std::string listPath;
    host::HostOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--remove") {
            remove = true;
        } else if (arg == "--serve") {
            if (i + 1 == argc || argv[i + 1][0] == '\0') return BadCommandLine("--serve needs a socket path");
            socketPath = argv[++i];
        } else if (arg == "--end-with-parent") {
            withParent = true;
        } else if (arg == "--driver-dir") {
            if (i + 1 == argc) return BadCommandLine("--driver-dir needs a folder");
            const std::string folder = argv[++i];
            std::error_code error;
            const auto kind = std::filesystem::status(folder, error).type();
            if (kind == std::filesystem::file_type::not_found)
                return BadCommandLine("--driver-dir " + folder + ": no such folder");
            if (kind != std::filesystem::file_type::directory)
                return BadCommandLine("--driver-dir " + folder + ": not a folder");
            options.moduleDirs.push_back(folder);
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kAllStarted;
        } else if (arg.empty() || arg[0] == '-') {
            return BadCommandLine(arg.empty() ? "an empty argument is no device list" : "unknown option " + arg);
        } else if (listGiven) {
            return BadCommandLine("one device list at most: " + listPath + " and " + arg + " were given");
        } else {
            listPath = arg;
            listGiven = true;
        }
    }

    const std::string source = listGiven ? listPath : "default device list";
    std::vector<host::DeviceSpec> devices;
    try {
        devices = listGiven ? host::LoadDeviceList(listPath) : host::DefaultDeviceList();
        for (const auto& warning : host::CheckDeviceList(devices, source))
            std::fprintf(stderr, "vanqhost: warning: %s\n", warning.c_str());
    } catch (const host::DeviceListError& e) {
        std::fprintf(stderr, "vanqhost: %s\n", e.what());
        return kBadInput;
    }
    if (devices.empty())
        std::fprintf(stderr, "vanqhost: warning: %s lists no devices; nothing to boot\n", host::Printable(source).c_str());
    if (!socketPath.empty()) options.nonvolatileFolder = host::DefaultNonvolatileFolder();
    for (const auto& device : devices) {
        std::string why;
        const std::string path = host::NonvolatilePath(device, options.nonvolatileFolder);
        if (!path.empty() && !host::ReadNonvolatileFile(path, &why) && !why.empty()) {
            std::fprintf(stderr, "vanqhost: %s\n", host::Printable(why).c_str());
            return kBadInput;
        }
    }
    if (!socketPath.empty()) {
        if (remove) return BadCommandLine("--remove and --serve exclude each other");
        return Serve(socketPath, withParent, devices, options, source);
    }
    if (withParent) return BadCommandLine("--end-with-parent goes with --serve");

    host::Host machine(options);
    const bool allStarted = machine.Boot(devices);
    std::printf("%s: %zu device(s)\n\n", host::Printable(source).c_str(), devices.size());
    for (size_t i = 0; i < machine.DeviceCount(); ++i) {
        PrintDevice(i, machine.Device(i));
        std::printf("\n");
    }
    const auto interfaces = kernel::EnabledInterfaces(GUID_DEVINTERFACE_VANQ);
    std::printf("Enabled interfaces: %zu\n", interfaces.size());
    for (const auto& link : interfaces) std::printf("  %s\n", host::ToUtf8(link).c_str());

    bool clean = true;
    if (remove) {
        std::printf("\nRemoving...\n");
        machine.Shutdown();
        for (size_t i = 0; i < machine.DeviceCount(); ++i)
            std::printf("  device %zu: %s\n", i + 1, host::DeviceStateName(machine.Device(i).state));
        clean = ReportLeftovers();
    }
    if (!clean) return kLeftBehind;   // a leak outweighs a device that did not start
    return allStarted ? kAllStarted : kDeviceFailed;
}
