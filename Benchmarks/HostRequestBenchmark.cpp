// A request from a program through the shared host, on the real clock, side by side in one run:
//
//   host request   the class-B identification-register request sent by this program as a client
//                  of a vanqhost it starts: the message to the host, the request in the host's
//                  simulated process, the reply back;
//   in-process     the same request from a simulated process of a host booted in this program;
//   ping-pong      a message of the same size over the same socket, answered by the host's
//                  connection thread at once: the round trip no request through it can beat.
//
// The three run in interleaved blocks so that the load of the machine falls on each alike; p50
// and p99 of single requests are printed with the ratios.
//
// Options: --requests=N per kind (default 20000). Exit code: 0 when every request succeeded, 1
// when the host or the device did not come up or a request failed, 2 for an unknown argument.
#include "DeviceList.h"
#include "DeviceRegistry.h"
#include "Host.h"
#include "Wdm/IoctlCodes.h"
#include "Protocol.h"
#include "Wdm/RequestBlocks.h"
#include "UserProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace wire = host::wire;

constexpr char kClassB[] = "[device]\n"
                           "driver      = vanq.sys\n"
                           "description = RYN BRD-114 Analog I/O Board\n"
                           "hardware-id = PCI\\VEN_1A2B&DEV_0114\n"
                           "port        = 0xD000 0x100\n"
                           "port        = 0xD400 0x40\n"
                           "interrupt   = 11 11 level\n"
                           "board       = classb-direct 10\n";
constexpr int kBlock = 500;          // requests of one kind before the next kind's turn
constexpr int kAnswerLimitMs = 30000;

struct Percentiles {
    double p50, p99;
};

Percentiles Of(std::vector<double> ns)
{
    std::sort(ns.begin(), ns.end());
    return {ns[ns.size() / 2], ns[std::min(ns.size() - 1, ns.size() * 99 / 100)]};
}

// vanqhost serving the class-B board on a socket of its own, stopped at the end.
class HostProcess {
public:
    HostProcess()
    {
        dir_ = fs::temp_directory_path() / ("vanq-host-bench-" + std::to_string(getpid()));
        fs::create_directories(dir_);   // the host makes its socket folder, closed to others
        std::ofstream(dir_ / "devices.list") << kClassB;
        socket_ = (dir_ / "run" / "host.sock").string();
        setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);   // not the user's state folder
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string tool = VANQ_HOST_TOOL, serve = "--serve", parent = "--end-with-parent",
                    list = (dir_ / "devices.list").string();
        char* argv[] = {tool.data(), serve.data(), socket_.data(), parent.data(), list.data(), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // Ready once it says so.
        std::string text;
        char chunk[512];
        pollfd wait{out[0], POLLIN, 0};
        while (pid_ > 0 && text.find("vanqhost: serving") == std::string::npos && poll(&wait, 1, kAnswerLimitMs) > 0) {
            const ssize_t got = read(out[0], chunk, sizeof chunk);
            if (got <= 0) break;
            text.append(chunk, size_t(got));
        }
        ready_ = text.find("vanqhost: serving") != std::string::npos;
        out_ = out[0];
    }
    ~HostProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        fs::remove_all(dir_);
    }
    bool Ready() const { return ready_; }
    const std::string& Socket() const { return socket_; }

private:
    fs::path dir_;
    std::string socket_;
    pid_t pid_ = -1;
    int out_ = -1;
    bool ready_ = false;
};

// This program as a client of the host, speaking the protocol directly.
class Client {
public:
    explicit Client(const std::string& socketPath)
    {
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.data(), std::min(socketPath.size(), sizeof address.sun_path - 1));
        wire::Offer offer;
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            !wire::Greet(fd_, false, kAnswerLimitMs, &offer, &region_))
            return;
        processId_ = offer.processId;
        wire::Open open;
        wire::PutField(open.name, wire::kNameBytes, "RYN000");
        const auto opened = Ask(open);
        if (opened.status != STATUS_SUCCESS) return;
        handle_ = uint32_t(opened.information);
        // Registered with the driver, as a program's RynInit does.
        auto* dev = static_cast<DEV_REQUEST*>(region_);
        *dev = {};
        dev->processId = processId_;
        ok_ = Control(IOCTL_DEV_OPEN, sizeof(DEV_REQUEST)).status == STATUS_SUCCESS && dev->status == 0;
    }
    ~Client()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return ok_; }

    wire::Reply Control(ULONG code, uint32_t bytes)
    {
        wire::Control control;
        control.handle = handle_;
        control.code = code;
        control.inOffset = control.outOffset = 0;
        control.inLength = control.outLength = bytes;
        return Ask(control);
    }
    wire::Reply Ping() { return Ask(wire::Ping{}); }

private:
    template <class M>
    wire::Reply Ask(M message)
    {
        message.header.tag = ++tag_;
        wire::Reply reply;
        reply.status = STATUS_UNSUCCESSFUL;
        unsigned char buffer[sizeof(wire::Reply)];
        if (wire::Send(fd_, &message, sizeof message) &&
            wire::Receive(fd_, buffer, sizeof buffer) == ssize_t(sizeof reply))
            std::memcpy(&reply, buffer, sizeof reply);
        return reply;
    }

    int fd_ = -1;
    void* region_ = nullptr;
    uint32_t processId_ = 0;
    uint32_t handle_ = 0;
    uint32_t tag_ = 0;
    bool ok_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    int requests = 20000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--requests=", 11) == 0) {
            requests = std::max(kBlock, std::atoi(argv[i] + 11));
        } else {
            std::fprintf(stderr, "unknown argument %s\nusage: vanq_host_request_bench [--requests=N]\n", argv[i]);
            return 2;
        }
    }

    HostProcess served;
    if (!served.Ready()) {
        std::fprintf(stderr, "vanqhost did not come up\n");
        return 1;
    }
    Client client(served.Socket());
    if (!client.Ok()) {
        std::fprintf(stderr, "the class-B board could not be opened through the host\n");
        return 1;
    }

    host::Host machine;
    if (!machine.Boot(host::ParseDeviceList(kClassB, "benchmark"))) {
        std::fprintf(stderr, "the class-B board did not start in-process: %s\n", machine.Device(0).error.c_str());
        return 1;
    }
    bool failed = false;
    {
        host::UserProcess app;
        kernel::DeviceHandle handle = nullptr;
        auto* block = static_cast<uint8_t*>(app.Alloc(4096));
        auto* dev = reinterpret_cast<DEV_REQUEST*>(block);
        dev->processId = app.Id();
        if (app.Open(u"RYN000", &handle) != STATUS_SUCCESS ||
            app.Control(handle, IOCTL_DEV_OPEN, dev, sizeof *dev, dev, sizeof *dev) != STATUS_SUCCESS || dev->status != 0) {
            std::fprintf(stderr, "the class-B board could not be opened in-process\n");
            return 1;
        }

        struct Kind {
            const char* name;
            std::function<bool()> once;
            std::vector<double> ns;
        };
        Kind kinds[] = {
            {"host request", [&] {
                 const auto reply = client.Control(IOCTL_DEV_GET_ID_REGISTER, ID_REGISTER_REPLY_SIZE);
                 return reply.status == STATUS_SUCCESS && reply.information == ID_REGISTER_REPLY_SIZE;
             }, {}},
            {"in-process", [&] {
                 ULONG_PTR returned = 0;
                 return app.Control(handle, IOCTL_DEV_GET_ID_REGISTER, block, ID_REGISTER_REPLY_SIZE, block,
                                    ID_REGISTER_REPLY_SIZE, &returned) == STATUS_SUCCESS &&
                        returned == ID_REGISTER_REPLY_SIZE;
             }, {}},
            {"ping-pong", [&] { return client.Ping().status == STATUS_SUCCESS; }, {}},
        };
        for (auto& kind : kinds) kind.ns.reserve(size_t(requests));
        for (int done = 0; done < requests && !failed; done += kBlock) {
            for (auto& kind : kinds) {
                for (int i = 0; i < kBlock && !failed; ++i) {
                    const auto t0 = Clock::now();
                    failed = !kind.once();
                    kind.ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
                }
                if (failed) std::fprintf(stderr, "a %s failed\n", kind.name);
            }
        }
        app.Close(handle);
        if (!failed) {
            const Percentiles hosted = Of(kinds[0].ns), local = Of(kinds[1].ns), ping = Of(kinds[2].ns);
            std::printf("identification register, %d requests of each kind, interleaved\n", requests);
            for (const auto& kind : kinds) {
                const Percentiles p = Of(kind.ns);
                std::printf("  %-13s p50 %8.2f us   p99 %8.2f us\n", kind.name, p.p50 / 1000, p.p99 / 1000);
            }
            std::printf("host request / ping-pong (p50) = %.2f   (goal <= 1.5)\n", hosted.p50 / ping.p50);
            std::printf("host request / in-process (p50) = %.2f\n", hosted.p50 / local.p50);
        }
    }
    machine.Shutdown();
    return failed ? 1 : 0;
}
