// Event latency through the shared host, on the real clock: a program's event wait is held by
// the host; the board model raises its AI interrupt; the time until the program's thread has
// the completion (interrupt thread, DPC, whose completion sends the reply on the socket, the
// program's reader), p50 and p99, beside the bare round trip of a same-size message over the
// same socket measured in the same run.
//
// This program is the host (host::HostServer on a class-B board model it can raise interrupts
// on) and starts itself again as the client (--client=SOCKET). Both read the same monotonic
// clock: the client writes its wake-up time on a pipe.
//
// Options: --events=N (default 5000). Exit code: 0 when every event arrived, 1 when not, 2 for
// an unknown argument.
#include "BoardBModel.h"
#include "BrdB.h"
#include "DeviceExtension.h"
#include "DeviceList.h"
#include "Driver.h"
#include "Host.h"
#include "HostServer.h"
#include "IoctlCodes.h"
#include "Protocol.h"
#include "RequestBlocks.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace wire = host::wire;
constexpr int kAnswerLimitMs = 30000;

const char* const kModel11 = "[device]\ndriver = vanq.sys\ndescription = RYN BRD-116 Analog I/O Board\n"
                             "hardware-id = PCI\\VEN_1A2B&DEV_0116\nport = 0xD000 0x100\nport = 0xD400 0x40\n"
                             "interrupt = 11 11 level\nboard = classb-command 11\n";

int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Percentiles {
    double p50, p99;
};

Percentiles Of(std::vector<double> ns)
{
    std::sort(ns.begin(), ns.end());
    return {ns[ns.size() / 2], ns[std::min(ns.size() - 1, ns.size() * 99 / 100)]};
}

bool WriteAll(int fd, const void* data, size_t bytes)
{
    return write(fd, data, bytes) == ssize_t(bytes);
}

bool ReadAll(int fd, void* data, size_t bytes)
{
    pollfd wait{fd, POLLIN, 0};
    return poll(&wait, 1, kAnswerLimitMs) > 0 && read(fd, data, bytes) == ssize_t(bytes);
}

// The client: a program of the host that holds the AI event wait, over and over. On its
// standard output it writes 1 when a wait is sent, then the time it had the completion; on
// its standard input it reads 1 for each event to wait for, 2 for a round of pings, 0 to end.
int Client(const std::string& socketPath)
{
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), std::min(socketPath.size(), sizeof address.sun_path - 1));
    wire::Offer offer;
    void* region = nullptr;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !wire::Greet(fd, false, kAnswerLimitMs, &offer, &region))
        return 1;
    uint32_t tag = 0;
    auto ask = [&](const auto& message) {
        auto sent = message;
        sent.header.tag = ++tag;
        wire::Reply reply;
        reply.status = STATUS_UNSUCCESSFUL;
        unsigned char buffer[sizeof reply];
        if (wire::Send(fd, &sent, sizeof sent) && wire::Receive(fd, buffer, sizeof buffer) == ssize_t(sizeof reply))
            std::memcpy(&reply, buffer, sizeof reply);
        return reply;
    };
    wire::Open open;
    wire::PutField(open.name, wire::kNameBytes, "RYN000");
    const auto opened = ask(open);
    if (opened.status != STATUS_SUCCESS) return 1;
    auto control = [&](ULONG code, uint32_t bytes) {
        wire::Control c;
        c.handle = uint32_t(opened.information);
        c.code = code;
        c.inOffset = c.outOffset = 0;
        c.inLength = c.outLength = bytes;
        return c;
    };
    auto* dev = static_cast<DEV_REQUEST*>(region);
    *dev = {};
    dev->processId = offer.processId;
    if (ask(control(IOCTL_DEV_OPEN, sizeof(DEV_REQUEST))).status != STATUS_SUCCESS || dev->status != 0) return 1;
    auto* block = static_cast<AI_REQUEST*>(region);
    *block = {};
    block->processId = offer.processId;
    block->eventMask = 0x2;
    if (ask(control(IOCTL_AI_EVENT, AI_REQUEST_SIZE)).status != STATUS_SUCCESS) return 1;
    for (;;) {
        char command = 0;
        if (!ReadAll(STDIN_FILENO, &command, 1) || command == 0) return 0;
        if (command == 2) {
            // The round trip of a message the size of a request: its p50 in nanoseconds.
            std::vector<double> ns;
            for (int i = 0; i < 2000; ++i) {
                const int64_t t0 = Now();
                if (ask(wire::Ping{}).status != STATUS_SUCCESS) return 1;
                ns.push_back(double(Now() - t0));
            }
            const Percentiles p = Of(ns);
            const int64_t out[2] = {int64_t(p.p50), int64_t(p.p99)};
            if (!WriteAll(STDOUT_FILENO, out, sizeof out)) return 1;
            continue;
        }
        *block = {};
        block->processId = offer.processId;
        auto wait = control(IOCTL_AI_WAIT_EVENT, AI_REQUEST_SIZE);
        wait.header.tag = ++tag;
        if (!wire::Send(fd, &wait, sizeof wait)) return 1;
        const char sent = 1;
        if (!WriteAll(STDOUT_FILENO, &sent, 1)) return 1;
        unsigned char buffer[sizeof(wire::Reply)];
        if (wire::Receive(fd, buffer, sizeof buffer) != ssize_t(sizeof buffer)) return 1;
        const int64_t woke = Now();
        if (!WriteAll(STDOUT_FILENO, &woke, sizeof woke)) return 1;
        *block = {};
        block->processId = offer.processId;
        ask(control(IOCTL_AI_FETCH_EVENT, AI_REQUEST_SIZE));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int events = 5000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--client=", 9) == 0) return Client(argv[i] + 9);
        if (std::strncmp(argv[i], "--events=", 9) == 0) {
            events = std::max(10, std::atoi(argv[i] + 9));
        } else {
            std::fprintf(stderr, "unknown argument %s\nusage: vanq_host_event_bench [--events=N]\n", argv[i]);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    const auto dir = std::filesystem::temp_directory_path() / ("vanq-event-bench-" + std::to_string(getpid()));
    const std::string socketPath = (dir / "run" / "host.sock").string();

    host::HostOptions options;
    options.builtinDrivers["vanq.sys"] = DriverEntry;
    host::Host machine(options);
    if (!machine.Boot(host::ParseDeviceList(kModel11, "benchmark"))) {
        std::fprintf(stderr, "the class-B board did not start\n");
        return 1;
    }
    bool ok = false;
    {
        host::HostServer server(machine);
        host::ServeFailure failure;
        const std::string why = server.Listen(socketPath, &failure);
        if (!why.empty()) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        std::thread serving([&] { server.Serve(); });

        int toClient[2], fromClient[2];
        if (pipe2(toClient, O_CLOEXEC) != 0 || pipe2(fromClient, O_CLOEXEC) != 0) return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toClient[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromClient[1], STDOUT_FILENO);
        std::string self = "/proc/self/exe", client = "--client=" + socketPath;
        char* args[] = {self.data(), client.data(), nullptr};
        pid_t pid = -1;
        posix_spawn(&pid, args[0], &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toClient[0]);
        close(fromClient[1]);

        // The unit's start-trigger interrupt, as the acquisition benchmark raises it.
        PDEVICE_EXTENSION ext = DevExtension(machine.Device(0).pdo->AttachedDevice);
        auto& model = *dynamic_cast<hw::BoardBModel*>(machine.Device(0).board);
        std::vector<double> ns;
        ns.reserve(size_t(events));
        bool armed = false;
        for (int i = 0; i < events; ++i) {
            const char wait = 1;
            char sent = 0;
            if (!WriteAll(toClient[1], &wait, 1) || !ReadAll(fromClient[0], &sent, 1)) break;
            if (!armed) {
                // After the client's registration and event mask: the board object exists.
                KeSynchronizeExecution(
                    ext->interruptObject,
                    [](PVOID context) -> BOOLEAN {
                        BrdBSetAiIntMask(static_cast<PDEVICE_EXTENSION>(context)->boardB, 0x10000);
                        return TRUE;
                    },
                    ext);
                armed = true;
            }
            // The wait is on its way; it must be held before the interrupt comes.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            const int64_t t0 = Now();
            model.RaiseInterrupt(hw::BoardBModel::Ai, 0x10000);
            int64_t woke = 0;
            if (!ReadAll(fromClient[0], &woke, sizeof woke)) break;
            ns.push_back(double(woke - t0));
        }
        const char ping = 2;
        int64_t round[2] = {0, 0};
        const bool pinged = WriteAll(toClient[1], &ping, 1) && ReadAll(fromClient[0], round, sizeof round);
        const char end = 0;
        WriteAll(toClient[1], &end, 1);
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        close(toClient[1]);
        close(fromClient[0]);
        server.RequestStop();
        serving.join();

        ok = pinged && ns.size() == size_t(events) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!ok) {
            std::fprintf(stderr, "%zu of %d events arrived\n", ns.size(), events);
        } else {
            const Percentiles event = Of(ns);
            std::printf("event latency through the host over %d events: p50 %.1f us, p99 %.1f us\n", events,
                        event.p50 / 1000, event.p99 / 1000);
            std::printf("same-size round trip on its socket:           p50 %.1f us, p99 %.1f us\n",
                        double(round[0]) / 1000, double(round[1]) / 1000);
            std::printf("event latency / round trip (p50) = %.2f   (goal <= 2)\n", event.p50 / double(round[0]));
        }
    }
    machine.Shutdown();
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
