// The device host served to other programs: each connection on a local socket is a simulated
// process of its own (see Protocol.h), whose requests reach the devices of one host::Host.
//
//   host::Host machine;
//   machine.Boot(devices);
//   host::HostServer server(machine);
//   if (server.Listen("/run/user/1000/vanq/host.sock", &failure).empty()) server.Serve();
//   machine.Shutdown();
//
// A connection may only come from the user the host runs as, and at most
// ServeLimits::connectionsPerUser at once; one that does not greet within
// ServeLimits::greetingMs is dropped. The control role (PnP and power operations, the stop) is
// only for the host's own process and the program that started it. A client is one process:
// 64- or 32-bit as its Hello says, with an id the kernel stand-in assigns (never reused while
// the host runs) and a memory region the host makes, seals, offers over the socket and
// registers as that process's memory once the client mapped it at the same address. Its
// requests run on the connection's thread and complete to it as replies; a request the driver
// holds is answered by the thread that completes it (the I/O manager's completion hook), with
// no thread waiting. A connection that closes, breaks the protocol or is cut is that process's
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
#include <sys/types.h>
#include <thread>
#include <vector>

namespace host {

namespace wire {
struct Reply;
}

enum class ServeFailure {
    None,
    FolderRefused,   // the socket's folder belongs to another user, others may enter it, or it is a link
    AlreadyServed,   // a host answers on the socket
    CannotBind,      // path too long, not a socket, or the system refused
};

// What one user's programs may hold of the host at once.
struct ServeLimits {
    int greetingMs = 10000;             // from the connection to the region agreed
    size_t connectionsPerUser = 128;    // process and control connections
    size_t heldPerClient = 1024;        // requests the drivers hold plus replies still to send
};

class HostServer {
public:
    explicit HostServer(Host& machine, ServeLimits limits = {});
    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Makes the socket's folder (mode 0700) when it is missing, and serves on the socket. The
    // folder is checked and the socket bound through one descriptor of it, so no link or
    // renamed folder slips in between. An empty text on success; otherwise why not, with
    // *failure saying which kind.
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
    // Connections refused because their user had as many as the limit allows.
    size_t RefusedForCount() const { return refusedForCount_.load(); }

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
    // Joins the threads of ended connections (all: cuts the others first); their count.
    size_t Reap(bool all);
    // Takes one waiting connection; false when the system has no descriptor or thread for it.
    bool Accept();
    bool MayControl(pid_t peer) const;
    // A connection's thread: Run for the client given.
    static void* Served(void* client);

    Host& machine_;
    std::mutex machineMutex_;   // one PnP or power operation at a time
    const ServeLimits limits_;
    std::string socketPath_;
    int folderFd_ = -1;          // the socket's folder, as checked
    std::string socketName_;     // in that folder
    dev_t socketDevice_ = 0;     // the socket file bound: unlinked at the end only if still there
    ino_t socketInode_ = 0;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    int endedPipe_[2] = {-1, -1};   // a connection's thread ended: reap it
    std::atomic<bool> stopping_{false};
    std::mutex clientsMutex_;
    std::list<std::unique_ptr<Client>> clients_;   // under clientsMutex_
    std::atomic<size_t> unfinished_{0};
    std::atomic<size_t> refusedPeers_{0};
    std::atomic<size_t> refusedForCount_{0};
};

}  // namespace host
