// The device host served over a local socket (see HostServer.h and Protocol.h).
#include "HostServer.h"

#include "DeviceList.h"
#include "DeviceRegistry.h"
#include "Protocol.h"
#include "ServedRegistry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

namespace fs = std::filesystem;
using namespace wire;

// The region of a client: room for request blocks, staged arrays and the transfer buffers the
// driver keeps. The file is sparse: only the pages used cost memory.
constexpr size_t kRegionBytes64 = size_t(256) << 20;
// A 32-bit client's region lies below 2 GiB, where sixteen of them must fit beside the rest.
constexpr size_t kRegionBytes32 = size_t(32) << 20;
// How far apart, below the first address a 64-bit client refused, the next ones are asked for,
// and how many of them before scattered ones.
constexpr uintptr_t kFarBelow = uintptr_t(1) << 37;
constexpr int kStepsBelow = 4;
// How many addresses the host asks the system for, for one offer, before it takes any.
constexpr int kAsksPerOffer = 16;

// A page-aligned address between 1 TiB and 64 TiB, different at each call.
void* ScatteredHint()
{
    static std::atomic<uint64_t> state{uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) | 1};
    uint64_t x = state.fetch_add(0x9E3779B97F4A7C15ull) + 0x9E3779B97F4A7C15ull;   // splitmix64
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    constexpr uint64_t kLow = uint64_t(1) << 40, kHigh = uint64_t(1) << 46;
    return reinterpret_cast<void*>(uintptr_t((kLow + x % (kHigh - kLow)) & ~uint64_t(0xFFFF)));
}

// Maps a 64-bit region for the offer after a refusal of the address `refused`. The client holds
// something where the host's mappings go, maybe a large reservation (the kernel stand-in keeps
// 64 GiB for its processes): the places asked for are first some steps well below that address,
// then (a client crowded there too, with many regions and reservations of its own) scattered
// addresses in the middle of the address space. A place the system does not give as asked (the
// host holds something there itself, or a sanitizer keeps it for its own shadow) is passed over
// for the next one; `place` counts the places asked for in this greeting, so each offer asks
// anew. Two clients that refused the same address so do not meet the first one's region again.
void* MapElsewhere(int file, size_t bytes, uintptr_t refused, int& place)
{
    for (int ask = 0; ask < kAsksPerOffer; ++ask) {
        const uintptr_t below = uintptr_t(++place) * kFarBelow;
        void* hint = place <= kStepsBelow && refused > below + (uintptr_t(1) << 32)
                         ? reinterpret_cast<void*>(refused - below)
                         : ScatteredHint();
        void* at = mmap(hint, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        if (at == MAP_FAILED || at == hint) return at;
        munmap(at, bytes);
    }
    return mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
}

// How long the accepting loop rests when the system has no descriptor for a connection, unless
// a connection ends first.
constexpr int kBackOffMs = 100;

// How long the accepting loop waits for the Hello of a connection it refuses for the user's
// count: a program sends it as soon as it is connected.
constexpr int kRefusalGreetingMs = 250;

// A region below a 32-bit process's user limit for a 32-bit client, anywhere free there from
// the top down (the system's own low-address mappings keep to one gigabyte only, where the
// 32nd client found no room).
// Addresses offered before and refused stay mapped, so each try finds another.
void* MapLow(int file, size_t bytes)
{
    for (uintptr_t at = kRegionLimit32 / bytes * bytes - bytes; at >= bytes; at -= bytes) {
        void* got = mmap(reinterpret_cast<void*>(at), bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE,
                         file, 0);
        if (got == reinterpret_cast<void*>(at)) return got;
        if (got != MAP_FAILED) munmap(got, bytes);   // a system that took the address as a hint only
        if (got == MAP_FAILED && errno != EEXIST) return MAP_FAILED;
    }
    return MAP_FAILED;
}

// The region's memory file, its size sealed for good before any client sees it: a client that
// could shrink it would fault the host at its next touch of the region.
int RegionFile(size_t bytes)
{
    const int file = memfd_create("vanq-region", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0) return -1;
    if (ftruncate(file, off_t(bytes)) != 0 || fcntl(file, F_ADD_SEALS, kRegionSeals) != 0) {
        close(file);
        return -1;
    }
    return file;
}

// Whether the file is still the region it was made: its size and its seals.
bool Whole(int file, size_t bytes)
{
    struct stat info{};
    return fstat(file, &info) == 0 && uint64_t(info.st_size) == bytes &&
           (fcntl(file, F_GET_SEALS) & kRegionSeals) == kRegionSeals;
}

// Sends a refusal without waiting: a peer that does not read it is closed all the same.
void Refuse(int fd, int32_t status)
{
    Offer refusal;
    refusal.status = status;
    [[maybe_unused]] const ssize_t ignored = send(fd, &refusal, sizeof refusal, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// One line of a report.
std::string Line(const char* format, auto... values)
{
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

template <class M>
bool Read(const unsigned char* message, size_t bytes, M& out)
{
    if (bytes != sizeof(M)) return false;
    std::memcpy(&out, message, sizeof(M));
    return true;
}

}  // namespace

struct ControlArgs {
    uint32_t handle, code;
    uint64_t thread, inOffset, outOffset;
    uint32_t inLength, outLength;
};

// What a held request's completion hook needs of its client: null once the client ended (its
// process exit is past, and nobody waits for the reply). The hook holds the lock while it uses
// the client, so the ending client waits for a hook under way.
struct HostServer::Answer {
    std::mutex mutex;
    Client* client = nullptr;   // under mutex
    uint32_t tag = 0;
};

struct HostServer::Pending {
    std::unique_ptr<kernel::Overlapped> request;
    uint64_t thread = 0;
    std::shared_ptr<Answer> answer;
};

struct HostServer::Client {
    int fd = -1;
    uid_t user = 0;
    pid_t peer = 0;
    std::atomic<bool> control{false};        // read by reports from other connections
    std::unique_ptr<UserProcess> process;   // a process connection, once set up
    unsigned char* region = nullptr;        // mapped here and in the client
    size_t regionBytes = 0;
    std::mutex sendMutex;                    // one message at a time on the socket
    // Replies of completions that found the socket busy or full: the connection's thread sends
    // them when `wake` rings. Under late mutex, which is never held across a send.
    std::mutex lateMutex;
    std::vector<wire::Reply> late;
    int wake = -1;                           // eventfd
    std::mutex mutex;                        // the tables below
    std::map<uint32_t, kernel::DeviceHandle> handles;
    uint32_t nextHandle = 1;                 // never reused for this client
    std::map<uint32_t, std::shared_ptr<Pending>> pending;   // by the client's tag
    // Completed held requests, let go by the connection's thread (not inside a completion).
    std::vector<std::shared_ptr<Pending>> completed;
    std::atomic<bool> finished{false};       // its thread is done; ready to reap
    HostServer* server = nullptr;
    // Started with pthread_create: a thread the system cannot give is a status to back off
    // on, not an exception.
    pthread_t thread{};
    bool started = false;
};

HostServer::HostServer(Host& machine, ServeLimits limits) : machine_(machine), limits_(limits)
{
    if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe_[0] = stopPipe_[1] = -1;
    if (pipe2(endedPipe_, O_CLOEXEC | O_NONBLOCK) != 0) endedPipe_[0] = endedPipe_[1] = -1;
}

HostServer::~HostServer()
{
    RequestStop();
    Reap(true);
    if (listenFd_ >= 0) close(listenFd_);
    if (folderFd_ >= 0) close(folderFd_);
    for (int fd : stopPipe_)
        if (fd >= 0) close(fd);
    for (int fd : endedPipe_)
        if (fd >= 0) close(fd);
}

std::string HostServer::Listen(const std::string& socketPath, ServeFailure* failure)
{
    auto fail = [&](ServeFailure kind, std::string why) {
        *failure = kind;
        return why;
    };
    *failure = ServeFailure::None;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return fail(ServeFailure::CannotBind, "socket path '" + Printable(socketPath) + "' is empty or longer than " +
                                                  std::to_string(sizeof address.sun_path - 1) + " bytes");
    fs::path folder = fs::path(socketPath).parent_path();
    const std::string name = fs::path(socketPath).filename().string();
    if (name.empty() || name == "." || name == "..")
        return fail(ServeFailure::CannotBind, "socket path '" + Printable(socketPath) + "' names no socket");
    if (folder.empty()) folder = ".";
    const std::string shown = Printable(folder.string());

    // The folder keeps other users out: only its owner, the host's user, may enter it. It is
    // made 0700 from its first moment (its parents as usual), and checked and used through one
    // descriptor, so a link or a folder put in its place afterwards is never served in.
    if (mkdir(folder.c_str(), 0700) != 0 && errno == ENOENT) {
        std::error_code ignored;
        fs::create_directories(folder.parent_path(), ignored);
        mkdir(folder.c_str(), 0700);
    }
    const int folderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) {
        struct stat link{};
        if (lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return fail(ServeFailure::FolderRefused, "the socket's folder " + shown + " is a symbolic link");
        if (lstat(folder.c_str(), &link) == 0) return fail(ServeFailure::CannotBind, shown + " is not a folder");
        return fail(ServeFailure::CannotBind, "cannot make the socket's folder " + shown);
    }
    struct stat info{};
    fstat(folderFd, &info);
    if (info.st_uid != geteuid()) {
        close(folderFd);
        return fail(ServeFailure::FolderRefused, "the socket's folder " + shown + " belongs to another user (uid " +
                                                     std::to_string(info.st_uid) + ")");
    }
    if ((info.st_mode & 077) != 0) {
        close(folderFd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
        return fail(ServeFailure::FolderRefused,
                    "the socket's folder " + shown + " is open to other users (mode " + mode + "; it must be 0700)");
    }
    const std::string through = PathThrough(folderFd, name, socketPath);
    std::memcpy(address.sun_path, through.data(), through.size());

    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        close(folderFd);
        return fail(ServeFailure::CannotBind, std::string("no socket: ") + std::strerror(errno));
    }
    struct stat existing{};
    if (fstatat(folderFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            close(fd);
            close(folderFd);
            return fail(ServeFailure::CannotBind, Printable(socketPath) + " exists and is not a socket");
        }
        // A socket nobody answers on is what a host that died left behind: it goes.
        const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const bool answered = probe >= 0 && (connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                                             errno == EAGAIN);
        if (probe >= 0) close(probe);
        if (answered) {
            close(fd);
            close(folderFd);
            return fail(ServeFailure::AlreadyServed, "another host already serves " + Printable(socketPath));
        }
        unlinkat(folderFd, name.c_str(), 0);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
        const std::string why = std::strerror(errno);
        close(fd);
        close(folderFd);
        return fail(ServeFailure::CannotBind, "cannot serve on " + Printable(socketPath) + ": " + why);
    }
    struct stat bound{};
    if (fstatat(folderFd, name.c_str(), &bound, AT_SYMLINK_NOFOLLOW) == 0) {
        socketDevice_ = bound.st_dev;
        socketInode_ = bound.st_ino;
    }
    listenFd_ = fd;
    folderFd_ = folderFd;
    socketName_ = name;
    socketPath_ = socketPath;
    return {};
}

void HostServer::RequestStop()
{
    stopping_.store(true);
    if (stopPipe_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = write(stopPipe_[1], &byte, 1);
    }
}

void HostServer::Serve()
{
    bool backingOff = false;
    while (!stopping_.load() && listenFd_ >= 0) {
        // Ended connections go on every turn, whatever woke it.
        if (Reap(false) != 0) backingOff = false;
        pollfd waits[3] = {{stopPipe_[0], POLLIN, 0}, {endedPipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        // Out of descriptors: the waiting connections wait until one ends or the rest is over.
        if (poll(waits, backingOff ? 2 : 3, backingOff ? kBackOffMs : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waits[0].revents != 0 || stopping_.load()) break;
        if (waits[1].revents != 0) {
            char drained[64];
            while (read(endedPipe_[0], drained, sizeof drained) > 0) {
            }
        }
        if (backingOff) {
            backingOff = false;
            continue;
        }
        if ((waits[2].revents & POLLIN) != 0) backingOff = !Accept();
    }
    // New clients are refused from here on; the ones there end as process exits.
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
        // The socket goes unless another took its name meanwhile (a host started after this
        // one found it not answering).
        struct stat now{};
        if (fstatat(folderFd_, socketName_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == socketDevice_ &&
            now.st_ino == socketInode_)
            unlinkat(folderFd_, socketName_.c_str(), 0);
    }
    Reap(true);
}

bool HostServer::Accept()
{
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
        // Another user's program: the devices are this user's.
        ++refusedPeers_;
        std::fprintf(stderr, "vanqhost: refused a connection of uid %u (pid %d)\n", unsigned(peer.uid), int(peer.pid));
        close(fd);
        return true;
    }
    size_t ofUser = 0;
    {
        std::lock_guard lock(clientsMutex_);
        for (const auto& client : clients_)
            if (!client->finished.load() && client->user == peer.uid) ++ofUser;
    }
    if (ofUser >= limits_.connectionsPerUser) {
        ++refusedForCount_;
        // The client's Hello is read first: a connection closed with a message unread is reset,
        // and a client that sent its Hello at once would see the reset, not the reason. The wait
        // is short, since the connections after this one wait behind it.
        if (Readable(fd, std::min(limits_.greetingMs, kRefusalGreetingMs))) {
            unsigned char hello[sizeof(Hello)];
            [[maybe_unused]] const ssize_t ignored = Receive(fd, hello, sizeof hello);
        }
        Refuse(fd, kRefusedTooMany);
        close(fd);
        return true;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->user = peer.uid;
    client->peer = peer.pid;
    client->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (client->wake < 0) {
        close(fd);
        return false;
    }
    client->server = this;
    std::lock_guard lock(clientsMutex_);
    if (pthread_create(&client->thread, nullptr, Served, client.get()) != 0) {
        close(client->wake);
        close(fd);
        return false;
    }
    client->started = true;
    clients_.push_back(std::move(client));
    return true;
}

size_t HostServer::Reap(bool all)
{
    std::list<std::unique_ptr<Client>> done;
    {
        std::lock_guard lock(clientsMutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (all || (*it)->finished.load()) {
                // A client still served is cut: its thread sees the end of the connection.
                if (all) shutdown((*it)->fd, SHUT_RDWR);
                done.push_back(std::move(*it));
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& client : done) {
        if (client->started) pthread_join(client->thread, nullptr);
        close(client->fd);
        if (client->wake >= 0) close(client->wake);
    }
    return done.size();
}

void* HostServer::Served(void* client)
{
    auto* served = static_cast<Client*>(client);
    served->server->Run(*served);
    return nullptr;
}

bool HostServer::MayControl(pid_t peer) const
{
    // The host's own process (a host served from within a program) and the program that
    // started it, while it lives: other programs of the user are clients, never its operator.
    const pid_t parent = getppid();
    return peer == getpid() || (peer == parent && parent != 1);
}

void HostServer::Reply(Client& client, uint32_t tag, NTSTATUS status, uint64_t information)
{
    wire::Reply reply;
    reply.header.tag = tag;
    reply.status = status;
    reply.information = information;
    std::lock_guard lock(client.sendMutex);
    Send(client.fd, &reply, sizeof reply);
}

void HostServer::Answered(Client& client, const wire::Reply& reply)
{
    // On the completing thread, often a DPC's: the reply goes at once when the socket is free
    // and has room, and the connection's thread sends it otherwise; nothing here waits.
    if (client.sendMutex.try_lock()) {
        bool queued;
        {
            std::lock_guard lock(client.lateMutex);
            queued = !client.late.empty();
        }
        const bool sent = !queued && send(client.fd, &reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
        const bool full = !sent && !queued && (errno == EAGAIN || errno == EWOULDBLOCK);
        client.sendMutex.unlock();
        // A peer that is gone takes no reply: its end is on the way.
        if (sent || (!queued && !full)) return;
    }
    {
        std::lock_guard lock(client.lateMutex);
        client.late.push_back(reply);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(client.wake, &one, sizeof one);
}

void HostServer::SendLate(Client& client)
{
    uint64_t rings;
    [[maybe_unused]] const ssize_t ignored = read(client.wake, &rings, sizeof rings);
    std::vector<wire::Reply> late;
    std::lock_guard lock(client.sendMutex);
    {
        std::lock_guard queue(client.lateMutex);
        late.swap(client.late);
    }
    for (const auto& reply : late) Send(client.fd, &reply, sizeof reply);
}

void HostServer::Run(Client& client)
{
    std::vector<unsigned char> buffer(kLongestMessage);
    Hello hello;
    // A connection that does not greet in time holds a descriptor and a thread for nothing.
    const ssize_t got =
        Readable(client.fd, limits_.greetingMs) ? Receive(client.fd, buffer.data(), buffer.size()) : -1;
    bool serving = got > 0 && Read(buffer.data(), size_t(got), hello) && hello.header.kind == Kind::Hello &&
                   hello.version == kVersion && (hello.role == Role::Process || hello.role == Role::Control) &&
                   hello.is32Bit <= 1;
    if (serving && hello.role == Role::Control && !MayControl(client.peer)) {
        std::fprintf(stderr, "vanqhost: refused the control role to pid %d (not the program that started the host)\n",
                     int(client.peer));
        Refuse(client.fd, kRefusedControl);
        serving = false;
    } else if (serving && hello.role == Role::Control) {
        client.control = true;
        Offer offer;
        offer.ready = 1;
        std::lock_guard lock(client.sendMutex);
        serving = Send(client.fd, &offer, sizeof offer);
    } else if (serving) {
        serving = Setup(client, buffer.data(), hello.is32Bit != 0);
    }
    while (serving && !stopping_.load()) {
        pollfd waits[2] = {{client.fd, POLLIN, 0}, {client.wake, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waits[1].revents != 0) SendLate(client);
        if (waits[0].revents == 0) continue;
        const ssize_t bytes = Receive(client.fd, buffer.data(), buffer.size());
        if (bytes <= 0) break;
        serving = client.control ? HandleControl(client, buffer.data(), size_t(bytes))
                                 : Handle(client, buffer.data(), size_t(bytes));
    }
    End(client);
    client.finished.store(true);
    const char ended = 1;
    [[maybe_unused]] const ssize_t ignored = write(endedPipe_[1], &ended, 1);
}

bool HostServer::Setup(Client& client, unsigned char* buffer, bool is32Bit)
{
    const size_t bytes = is32Bit ? kRegionBytes32 : kRegionBytes64;
    const int file = RegionFile(bytes);
    if (file < 0) {
        Refuse(client.fd, kRefusedNoRegion);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.greetingMs);
    auto process = std::make_unique<UserProcess>(is32Bit);
    // Each address the client could not take stays mapped here until one is agreed, so the
    // next one offered differs.
    std::vector<void*> refused;
    void* agreed = nullptr;
    bool placed = true;
    const char* why = "every address offered was refused";
    int place = 0;
    for (int attempt = 0; attempt < kMostOffers && agreed == nullptr; ++attempt) {
        void* at = is32Bit           ? MapLow(file, bytes)
                   : refused.empty() ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0)
                                     : MapElsewhere(file, bytes, reinterpret_cast<uintptr_t>(refused.front()), place);
        if (at == MAP_FAILED) {
            placed = false;
            break;
        }
        Offer offer;
        offer.processId = process->Id();
        offer.address = reinterpret_cast<uintptr_t>(at);
        offer.bytes = bytes;
        Mapped mapped;
        bool sent;
        {
            std::lock_guard lock(client.sendMutex);
            sent = Send(client.fd, &offer, sizeof offer, file);
        }
        const int left = int(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
        const ssize_t got = sent && Readable(client.fd, left) ? Receive(client.fd, buffer, kLongestMessage) : -1;
        if (got <= 0 || !Read(buffer, size_t(got), mapped) || mapped.header.kind != Kind::Mapped) {
            munmap(at, bytes);
            why = got <= 0 ? "no answer to the region's offer in time" : "an answer to the offer that is no answer";
            break;
        }
        if (mapped.ok != 1) {
            refused.push_back(at);
            continue;
        }
        // The file is sealed, so the region the client mapped is whole for good: checked once
        // here, before the host touches it as the process's memory.
        if (!Whole(file, bytes) || !process->Process().Adopt(at, bytes, kernel::Protection::ReadWrite)) {
            munmap(at, bytes);
            why = "the region agreed could not become the process's memory";
            break;
        }
        agreed = at;
    }
    for (void* at : refused) munmap(at, bytes);
    close(file);
    if (agreed == nullptr) {
        // No room left for the region: the client hears why. Otherwise the client went quiet,
        // answered wrongly or refused every offer: the host's log says which.
        if (!placed)
            Refuse(client.fd, kRefusedNoRegion);
        else
            std::fprintf(stderr, "vanqhost: ended the greeting of pid %d: %s\n", int(client.peer), why);
        return false;
    }
    {
        std::lock_guard lock(client.mutex);
        client.region = static_cast<unsigned char*>(agreed);
        client.regionBytes = bytes;
        client.process = std::move(process);
    }
    Offer ready;
    ready.processId = client.process->Id();
    ready.address = reinterpret_cast<uintptr_t>(agreed);
    ready.bytes = bytes;
    ready.ready = 1;
    std::lock_guard lock(client.sendMutex);
    return Send(client.fd, &ready, sizeof ready);
}

bool HostServer::Handle(Client& client, const unsigned char* message, size_t bytes)
{
    if (bytes < sizeof(Header)) return false;
    Header header;
    std::memcpy(&header, message, sizeof header);
    switch (header.kind) {
    case Kind::Open: {
        wire::Open open;
        if (!Read(message, bytes, open) || open.name[kNameBytes - 1] != '\0') return false;
        std::u16string name;
        try {
            name = ToUtf16(Field(open.name, kNameBytes));
        } catch (const std::exception&) {
            Reply(client, header.tag, STATUS_OBJECT_NAME_INVALID, 0);
            return true;
        }
        kernel::DeviceHandle handle = nullptr;
        const NTSTATUS status = client.process->Open(name, &handle);
        uint32_t number = 0;
        if (NT_SUCCESS(status)) {
            std::lock_guard lock(client.mutex);
            number = client.nextHandle++;
            client.handles[number] = handle;
        }
        Reply(client, header.tag, status, number);
        return true;
    }
    case Kind::Control: {
        wire::Control control;
        if (!Read(message, bytes, control)) return false;
        {
            // A tag still in use names two requests at once: the client is confused.
            std::lock_guard lock(client.mutex);
            if (client.pending.count(header.tag) != 0) return false;
        }
        Control(client, header.tag,
                ControlArgs{control.handle, control.code, control.thread, control.inOffset, control.outOffset,
                            control.inLength, control.outLength});
        return true;
    }
    case Kind::Cancel: {
        wire::Cancel cancel;
        if (!Read(message, bytes, cancel)) return false;
        std::shared_ptr<Pending> pending;
        {
            std::lock_guard lock(client.mutex);
            auto it = client.pending.find(header.tag);
            if (it != client.pending.end()) pending = it->second;
        }
        // One that completed meanwhile has its reply on the way already.
        if (pending) pending->request->Cancel();
        return true;
    }
    case Kind::ThreadEnd: {
        wire::ThreadEnd end;
        if (!Read(message, bytes, end)) return false;
        std::vector<std::shared_ptr<Pending>> sent;
        {
            std::lock_guard lock(client.mutex);
            for (const auto& [tag, pending] : client.pending)
                if (pending->thread == end.thread) sent.push_back(pending);
        }
        for (const auto& pending : sent) pending->request->Cancel();
        return true;
    }
    case Kind::Close: {
        wire::Close close;
        if (!Read(message, bytes, close)) return false;
        kernel::DeviceHandle handle = nullptr;
        {
            std::lock_guard lock(client.mutex);
            auto it = client.handles.find(close.handle);
            if (it != client.handles.end()) {
                handle = it->second;
                client.handles.erase(it);
            }
        }
        Reply(client, header.tag, handle != nullptr ? client.process->Close(handle) : STATUS_INVALID_HANDLE, 0);
        return true;
    }
    case Kind::Protect: {
        wire::Protect protect;
        if (!Read(message, bytes, protect)) return false;
        // Whole pages of the region only: no other memory of the host can be named so.
        const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
        const bool known = protect.access == Access::None || protect.access == Access::Read ||
                           protect.access == Access::ReadWrite;
        const bool pages = protect.bytes != 0 && protect.offset % page == 0 && protect.bytes % page == 0 &&
                           protect.offset < client.regionBytes && protect.bytes <= client.regionBytes - protect.offset;
        const auto access = protect.access == Access::None   ? kernel::Protection::None
                            : protect.access == Access::Read ? kernel::Protection::Read
                                                             : kernel::Protection::ReadWrite;
        const bool done = known && pages &&
                          client.process->Process().ProtectPages(client.region + protect.offset, protect.bytes, access);
        Reply(client, header.tag, done ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER, 0);
        return true;
    }
    case Kind::Registry: {
        // Any process of the host's user may read the machine registry, as any program reads
        // HKEY_LOCAL_MACHINE; the path and the name must end within their fields.
        RegistryQuery query;
        if (!Read(message, bytes, query) || query.path[kRegistryPathBytes - 1] != '\0' ||
            query.name[kRegistryNameBytes - 1] != '\0')
            return false;
        const auto answer = AnswerRegistryQuery(query);
        std::lock_guard lock(client.sendMutex);
        Send(client.fd, answer.data(), answer.size());
        return true;
    }
    case Kind::Ping: {
        wire::Ping ping;
        if (!Read(message, bytes, ping)) return false;
        Reply(client, header.tag, STATUS_SUCCESS, 0);
        return true;
    }
    case Kind::List: {
        wire::List list;
        if (!Read(message, bytes, list)) return false;
        const auto present = PresentDevices();
        const size_t first = std::min<size_t>(list.first, present.size());
        const size_t count = std::min(present.size() - first, kMostListed);
        std::vector<unsigned char> out(sizeof(Listing) + count * sizeof(ListedEntry));
        Listing listing;
        listing.header.tag = header.tag;
        listing.count = uint32_t(count);
        listing.total = uint32_t(present.size());
        std::memcpy(out.data(), &listing, sizeof listing);
        for (size_t i = 0; i < count; ++i) {
            const auto& device = present[first + i];
            ListedEntry entry;
            PutField(entry.name, kNameBytes, ToUtf8(device.deviceName));
            PutField(entry.description, kDescriptionBytes, ToUtf8(device.description));
            entry.hasDeviceType = device.deviceType.has_value();
            entry.deviceType = device.deviceType.value_or(0);
            std::memcpy(out.data() + sizeof listing + i * sizeof entry, &entry, sizeof entry);
        }
        std::lock_guard lock(client.sendMutex);
        Send(client.fd, out.data(), out.size());
        return true;
    }
    default:
        // A Hello or Mapped again, a control request, a host's message, or no kind at all.
        return false;
    }
}

void HostServer::Control(Client& client, uint32_t tag, const ControlArgs& args)
{
    kernel::DeviceHandle handle = nullptr;
    {
        std::lock_guard lock(client.mutex);
        auto it = client.handles.find(args.handle);
        if (it != client.handles.end()) handle = it->second;
    }
    if (handle == nullptr) return Reply(client, tag, STATUS_INVALID_HANDLE, 0);
    // Each held request keeps a request of the driver's and, once it completes, maybe a reply
    // the client has not read yet: a client that piles them up is told so, not served more.
    size_t held;
    {
        std::lock_guard lock(client.mutex);
        held = client.pending.size();
    }
    {
        std::lock_guard lock(client.lateMutex);
        held += client.late.size();
    }
    if (held >= limits_.heldPerClient) return Reply(client, tag, kTooManyHeld, 0);
    // A buffer is an offset and a length in the region, or none at all: anything else is memory
    // the process does not have, as the probe would find.
    auto resolve = [&](uint64_t offset, uint32_t length, void** address) {
        *address = nullptr;
        if (offset == kNoBuffer) return length == 0;
        if (offset > client.regionBytes || length > client.regionBytes - offset) return false;
        *address = client.region + offset;
        return true;
    };
    void* input = nullptr;
    void* output = nullptr;
    if (!resolve(args.inOffset, args.inLength, &input) || !resolve(args.outOffset, args.outLength, &output))
        return Reply(client, tag, STATUS_ACCESS_VIOLATION, 0);
    auto request = client.process->ControlAsync(handle, args.code, input, args.inLength, output, args.outLength);
    if (!request) return Reply(client, tag, STATUS_INVALID_HANDLE, 0);
    if (request->IsComplete()) return Reply(client, tag, request->Status(), request->Information());
    // The driver holds it: the thread that completes it replies, however it ends.
    auto pending = std::make_shared<Pending>();
    pending->request = std::move(request);
    pending->thread = args.thread;
    pending->answer = std::make_shared<Answer>();
    pending->answer->client = &client;
    pending->answer->tag = tag;
    std::vector<std::shared_ptr<Pending>> completed;
    {
        std::lock_guard lock(client.mutex);
        completed.swap(client.completed);
        client.pending[tag] = pending;
    }
    LetGo(completed);
    const bool hooked = pending->request->WhenDone([answer = pending->answer](NTSTATUS status, ULONG_PTR information) {
        std::lock_guard lock(answer->mutex);
        if (answer->client != nullptr) Complete(*answer->client, *answer, status, information);
    });
    // Completed meanwhile: answered here, as at once.
    if (!hooked) {
        std::lock_guard lock(pending->answer->mutex);
        Complete(client, *pending->answer, pending->request->Status(), pending->request->Information());
    }
}

void HostServer::LetGo(std::vector<std::shared_ptr<Pending>>& requests)
{
    for (auto& request : requests) {
        std::lock_guard lock(request->answer->mutex);
        request->answer->client = nullptr;
    }
    requests.clear();
}

void HostServer::Complete(Client& client, const Answer& answer, NTSTATUS status, uint64_t information)
{
    {
        // Off the table before the reply goes: the client may use the tag again at once.
        std::lock_guard lock(client.mutex);
        auto it = client.pending.find(answer.tag);
        if (it == client.pending.end() || it->second->answer.get() != &answer) return;
        client.completed.push_back(std::move(it->second));
        client.pending.erase(it);
    }
    wire::Reply reply;
    reply.header.tag = answer.tag;
    reply.status = status;
    reply.information = information;
    Answered(client, reply);
}

void HostServer::End(Client& client)
{
    shutdown(client.fd, SHUT_RD);
    if (client.process) {
        // Process exit: its requests are cancelled, its handles closed once nothing pends.
        unfinished_ += client.process->Exit();
    }
    // A request that never completed (counted by the exit) answers nobody when it does, and
    // its reply is no longer copied into the region. A hook under way (its request still on
    // the table, or just moved off it) is waited for: it uses the client until it is done.
    std::map<uint32_t, std::shared_ptr<Pending>> pending;
    std::vector<std::shared_ptr<Pending>> completed;
    {
        std::lock_guard lock(client.mutex);
        pending.swap(client.pending);
        completed.swap(client.completed);
        client.handles.clear();
    }
    for (auto& [tag, left] : pending) completed.push_back(std::move(left));
    pending.clear();
    LetGo(completed);
    shutdown(client.fd, SHUT_RDWR);
    // The region goes with the process, after its last request.
    std::unique_ptr<UserProcess> process;
    {
        std::lock_guard lock(client.mutex);
        process.swap(client.process);
        client.region = nullptr;
    }
    process.reset();
}

bool HostServer::HandleControl(Client& client, const unsigned char* message, size_t bytes)
{
    if (bytes < sizeof(Header)) return false;
    Header header;
    std::memcpy(&header, message, sizeof header);
    switch (header.kind) {
    case Kind::Report: {
        wire::Report report;
        if (!Read(message, bytes, report)) return false;
        std::string text = ReportText();
        if (text.size() > kLongestReport) text.resize(kLongestReport);
        wire::ReportText head;
        head.header.tag = header.tag;
        head.length = uint32_t(text.size());
        std::vector<unsigned char> out(sizeof head + text.size());
        std::memcpy(out.data(), &head, sizeof head);
        std::memcpy(out.data() + sizeof head, text.data(), text.size());
        std::lock_guard lock(client.sendMutex);
        Send(client.fd, out.data(), out.size());
        return true;
    }
    case Kind::Device: {
        DeviceRequest request;
        if (!Read(message, bytes, request)) return false;
        Reply(client, header.tag, DeviceOp(uint32_t(request.op), request.index), 0);
        return true;
    }
    case Kind::Stop: {
        wire::Stop stop;
        if (!Read(message, bytes, stop)) return false;
        Reply(client, header.tag, STATUS_SUCCESS, 0);
        RequestStop();
        return false;
    }
    default: return false;
    }
}

NTSTATUS HostServer::DeviceOp(uint32_t op, uint32_t index)
{
    std::lock_guard lock(machineMutex_);
    if (index >= machine_.DeviceCount()) return STATUS_INVALID_PARAMETER;
    switch (static_cast<wire::DeviceOp>(op)) {
    case DeviceOp::Start: return machine_.Start(index);
    case DeviceOp::Stop: return machine_.Stop(index);
    case DeviceOp::Remove: return machine_.Remove(index);
    case DeviceOp::SurpriseRemove: return machine_.SurpriseRemove(index);
    case DeviceOp::Suspend: return machine_.Suspend(index);
    case DeviceOp::Resume: return machine_.Resume(index);
    }
    return STATUS_INVALID_PARAMETER;
}

std::string HostServer::ReportText()
{
    // One line per process client, in the order they came: "client ID BITS handles H pending P".
    std::string text;
    std::lock_guard lock(clientsMutex_);
    size_t count = 0;
    for (const auto& client : clients_) {
        if (client->control || client->finished.load()) continue;
        std::lock_guard tables(client->mutex);
        if (!client->process) continue;
        ++count;
        text += Line("client %u %d-bit handles %zu pending %zu\n", unsigned(client->process->Id()),
                     client->process->Is32Bit() ? 32 : 64, client->handles.size(), client->pending.size());
    }
    return Line("clients %zu\n", count) + text;
}

}  // namespace host
