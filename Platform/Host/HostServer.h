// The device host served to other programs: each connection on a local socket is a simulated
// process of its own (see Protocol.h), whose requests reach the devices of one host::Host.
//
//   host::Host machine;
//   machine.Boot(devices);
//   host::HostServer server(machine);
//   if (server.Listen("/run/user/1000/vanq/host.sock", &failure).empty()) server.Serve();
//   machine.Shutdown();
//
// A connection may only come from the user the host runs as. A client is one process: 64- or
// 32-bit as its Hello says, with an id the kernel stand-in assigns (never reused while the host
// runs) and a memory region the host makes, offers over the socket and registers as that
// process's memory once the client mapped it at the same address. Its requests run on the
// connection's thread and complete to it as replies; a request the driver holds is answered by
// the thread that completes it (the I/O manager's completion hook), with no thread waiting. A connection that closes, breaks the protocol or is cut is that process's
// exit: its requests are cancelled, its handles closed once nothing pends, its region unmapped
// after its last request.
#pragma once

#include "Host.h"
#include "UserProcess.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host {

namespace wire {
struct Reply;
}

enum class ServeFailure {
    None,
    FolderRefused,   // the socket's folder belongs to another user, or others may enter it
    AlreadyServed,   // a host answers on the socket
    CannotBind,      // path too long, not a socket, or the system refused
};

class HostServer {
public:
    explicit HostServer(Host& machine);
    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Makes the socket's folder (mode 0700) when it is missing, and serves on the socket. An
    // empty text on success; otherwise why not, with *failure saying which kind.
    std::string Listen(const std::string& socketPath, ServeFailure* failure);

    // Serves until a stop is asked (RequestStop or a control connection); then refuses new
    // clients, ends every client as a process exit and returns. The devices stay.
    void Serve();
    // Safe in a signal handler.
    void RequestStop();

    // After Serve: requests of ended clients that never completed.
    size_t Unfinished() const { return unfinished_.load(); }
    // Connections refused because another user made them.
    size_t RefusedPeers() const { return refusedPeers_.load(); }

private:
    struct Client;
    struct Pending;
    struct Answer;

    void Run(Client& client);
    bool Setup(Client& client, unsigned char* buffer, bool is32Bit);
    bool Handle(Client& client, const unsigned char* message, size_t bytes);
    bool HandleControl(Client& client, const unsigned char* message, size_t bytes);
    void Control(Client& client, uint32_t tag, const struct ControlArgs& args);
    // Requests off the client's table go; a hook still under way for one is waited for, and
    // none uses the client afterwards.
    static void LetGo(std::vector<std::shared_ptr<Pending>>& requests);
    // A held request completed: off the client's table and answered once.
    static void Complete(Client& client, const Answer& answer, NTSTATUS status, uint64_t information);
    // Sends a completion's reply without waiting, or leaves it to the connection's thread.
    static void Answered(Client& client, const wire::Reply& reply);
    // On the connection's thread: the replies completions left to it.
    static void SendLate(Client& client);
    void End(Client& client);
    void Reply(Client& client, uint32_t tag, NTSTATUS status, uint64_t information);
    std::string ReportText();
    NTSTATUS DeviceOp(uint32_t op, uint32_t index);
    void Reap(bool all);

    Host& machine_;
    std::mutex machineMutex_;   // one PnP or power operation at a time
    std::string socketPath_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::mutex clientsMutex_;
    std::list<std::unique_ptr<Client>> clients_;   // under clientsMutex_
    std::atomic<size_t> unfinished_{0};
    std::atomic<size_t> refusedPeers_{0};
};

}  // namespace host
