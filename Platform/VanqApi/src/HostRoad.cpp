// The back end of the road through a shared host process (see HostRoad.h).
#include "HostRoad.h"

#include "MachineRegistry.h"

#include "DeviceList.h"
#include "Protocol.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <shared_mutex>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vanq {

using namespace host::wire;

namespace {

// A host that does not take the connection and finish the greeting within this long is taken
// for none.
constexpr int kGreetingLimitMs = 10000;
// How often a connection the host's full backlog turned away is tried again meanwhile.
constexpr int kConnectRetryMs = 10;
constexpr size_t kSmallestStage = 4096;
// Every call and wait ends with this once the host is gone: the devices went with it.
constexpr NTSTATUS kHostGone = STATUS_DEVICE_REMOVED;

std::atomic<uint64_t> g_nextThread{1};
// Counts connections: a handle carries its connection's number, so a handle of a host that
// ended never reaches the next one, which numbers its handles afresh.
std::atomic<uint32_t> g_nextConnection{1};

std::mutex g_problemMutex;
std::string g_problem;   // under g_problemMutex

void SetProblem(const std::string& problem)
{
    std::lock_guard lock(g_problemMutex);
    g_problem = problem;
}

// Connects to the socket named `name` in the folder, waiting at most until the deadline while
// the host's backlog is full; an errno on failure, 0 on success.
int ConnectBefore(int fd, const std::string& path, std::chrono::steady_clock::time_point deadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    for (;;) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline) return errno;
        poll(nullptr, 0, kConnectRetryMs);
    }
}

// Why the host at the socket may not be trusted with the program's requests, or empty: the
// socket's folder must be this user's own and closed to others, as the host keeps it; fd is
// the folder, opened without following a link.
std::string FolderProblem(const std::string& folder, int folderFd)
{
    if (folderFd < 0) {
        struct stat link{};
        if (lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return "the socket's folder " + folder + " is a symbolic link";
        return "the socket's folder " + folder + " is missing";
    }
    struct stat info{};
    if (fstat(folderFd, &info) != 0) return "the socket's folder " + folder + " cannot be read";
    if (info.st_uid != geteuid())
        return "the socket's folder " + folder + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    if ((info.st_mode & 077) != 0) return "the socket's folder " + folder + " is open to other users";
    return {};
}

}  // namespace

std::string HostProblem()
{
    std::lock_guard lock(g_problemMutex);
    return g_problem;
}

// The socket, shared with the notes threads leave behind: a thread that sent requests tells the
// host when it ends, so its requests are cancelled as a thread's end cancels them in-process.
struct HostRoad::Link {
    int fd = -1;
    std::mutex sendMutex;
    bool Send(const void* message, size_t bytes)
    {
        std::lock_guard lock(sendMutex);
        return fd >= 0 && host::wire::Send(fd, message, bytes);
    }
};

namespace {

struct ThreadNote {
    std::weak_ptr<HostRoad::Link> link;
    uint64_t id = 0;
    ~ThreadNote()
    {
        if (auto alive = link.lock()) {
            ThreadEnd end;
            end.thread = id;
            alive->Send(&end, sizeof end);
        }
    }
};
thread_local ThreadNote t_note;

// The calling thread's id for the host, noting the link its end is told to.
uint64_t ThisThread(const std::shared_ptr<HostRoad::Link>& link)
{
    if (t_note.id == 0) t_note.id = g_nextThread.fetch_add(1);
    if (t_note.link.lock() != link) t_note.link = link;
    return t_note.id;
}

bool WaitReadable(int fd, int timeoutMs)
{
    pollfd wait{fd, POLLIN, 0};
    int result;
    do {
        result = poll(&wait, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

// A request of the program, waited for on its slot; Cancel asks the host to cancel it, and
// its reply tells how it ended.
class HostOverlapped : public kernel::Overlapped {
public:
    HostOverlapped(HostRoad& road, uint32_t tag, std::shared_ptr<HostRoad::Slot> slot)
        : road_(road), tag_(tag), slot_(std::move(slot))
    {
    }
    ~HostOverlapped() override
    {
        // Given up before it completed: the host is told, and a late reply finds no one.
        if (!road_.Await(slot_, 0)) {
            road_.SendCancel(tag_);
            road_.Forget(tag_);
        }
    }
    bool Wait(uint32_t timeoutMs) override { return road_.Await(slot_, timeoutMs); }
    bool IsComplete() const override { return road_.Await(slot_, 0); }
    NTSTATUS Status() const override { return road_.Await(slot_, 0) ? slot_->status : STATUS_PENDING; }
    ULONG_PTR Information() const override { return road_.Await(slot_, 0) ? ULONG_PTR(slot_->information) : 0; }
    bool Cancel() override { return road_.SendCancel(tag_); }

private:
    HostRoad& road_;
    const uint32_t tag_;
    std::shared_ptr<HostRoad::Slot> slot_;
};

class RegionStaging : public Staging {
public:
    RegionStaging(HostRoad& road, unsigned char* data, size_t offset, size_t size)
        : road_(road), data_(data), offset_(offset), size_(size)
    {
    }
    ~RegionStaging() override { road_.Release(offset_, size_); }
    void* Data() override { return data_; }
    size_t Size() const override { return size_; }

private:
    HostRoad& road_;
    unsigned char* data_;
    size_t offset_, size_;
};

}  // namespace

// The host's machine registry as the program's Win32 calls see it. A key opened on it may
// outlive the road: once the road went it has no keys, and asks nothing.
class HostRoad::Registry final : public win32::MachineRegistry {
public:
    explicit Registry(HostRoad& road) : road_(&road) {}
    // Waits for the calls under way; the road's socket is shut by then, so they end.
    void Detach()
    {
        std::unique_lock lock(mutex_);
        road_ = nullptr;
    }
    bool KeyExists(const std::string& path) override
    {
        std::shared_lock lock(mutex_);
        return road_ != nullptr && road_->RegistryKeyExists(path);
    }
    std::vector<std::string> Subkeys(const std::string& path) override
    {
        std::shared_lock lock(mutex_);
        return road_ != nullptr ? road_->RegistrySubkeys(path) : std::vector<std::string>{};
    }
    std::optional<win32::RegistryData> Value(const std::string& path, const std::string& name) override
    {
        std::shared_lock lock(mutex_);
        if (road_ == nullptr) return std::nullopt;
        const auto value = road_->RegistryValue(path, name);
        if (!value) return std::nullopt;
        return ProgramData(value->first, value->second);
    }

private:
    std::shared_mutex mutex_;
    HostRoad* road_;   // under mutex_; null once the road went
};

std::unique_ptr<HostRoad> HostRoad::Connect(const std::string& socketPath, bool is32Bit, std::string* problem)
{
    auto refuse = [&](std::string why) -> std::unique_ptr<HostRoad> {
        SetProblem(why);
        *problem = std::move(why);
        return nullptr;
    };
    if (socketPath.empty() || socketPath.size() >= sizeof(sockaddr_un::sun_path)) return refuse("the socket path is too long");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGreetingLimitMs);
    std::string folder = std::filesystem::path(socketPath).parent_path().string();
    if (folder.empty()) folder = ".";
    const std::string name = std::filesystem::path(socketPath).filename().string();
    // The folder is checked and the socket reached through one descriptor of it.
    const int folderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (std::string why = FolderProblem(folder, folderFd); !why.empty()) {
        if (folderFd >= 0) close(folderFd);
        return refuse(why);
    }
    const std::string through = PathThrough(folderFd, name, socketPath);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int error = fd < 0 ? errno : ConnectBefore(fd, through, deadline);
    close(folderFd);
    if (error != 0) {
        if (fd >= 0) close(fd);
        return refuse(error == EAGAIN                          ? "the host did not take the connection in time"
                      : error == ENOENT || error == ECONNREFUSED ? "no host serves there"
                                                                 : std::strerror(error));
    }
    // Only a host of this very user sees the program's requests.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
        close(fd);
        return refuse("the host runs as another user (uid " + std::to_string(peer.uid) + ")");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::unique_ptr<HostRoad> road(new HostRoad);
    road->link_ = std::make_shared<Link>();
    road->link_->fd = fd;
    road->is32Bit_ = is32Bit;
    road->connection_ = g_nextConnection.fetch_add(1);
    road->inbox_.resize(kLongestMessage);

    Offer offer;
    void* region = nullptr;
    const int left = int(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
    std::string why;
    if (!Greet(fd, is32Bit, left, &offer, &region, &why)) return refuse(why);
    road->region_ = static_cast<unsigned char*>(region);
    road->regionBytes_ = size_t(offer.bytes);
    road->processId_ = offer.processId;
    road->ownsRegion_ = !HostIsThisProcess(fd);
    road->registry_ = std::make_shared<Registry>(*road);
    InstallMachineRegistry(road->registry_);
    SetProblem({});
    return road;
}

bool HostRoad::Lost()
{
    {
        std::lock_guard lock(mutex_);
        if (lost_) return true;
    }
    // The host's end shows on the socket before any call reads it.
    pollfd wait{link_->fd, 0, 0};
    return poll(&wait, 1, 0) > 0 && (wait.revents & (POLLHUP | POLLERR)) != 0;
}

kernel::DeviceHandle HostRoad::HandleOf(uint64_t number) const
{
    return reinterpret_cast<kernel::DeviceHandle>(uintptr_t(uint64_t(connection_) << 32 | (number & 0xFFFFFFFFu)));
}

bool HostRoad::NumberOf(kernel::DeviceHandle handle, uint32_t* number) const
{
    const uint64_t value = uint64_t(reinterpret_cast<uintptr_t>(handle));
    *number = uint32_t(value);
    return (value >> 32) == connection_;
}

HostRoad::~HostRoad()
{
    // The host takes the connection's end as the process's exit.
    shutdown(link_->fd, SHUT_RDWR);
    if (registry_) {
        RemoveMachineRegistry(registry_.get());
        registry_->Detach();
    }
    {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return !reading_; });
    }
    {
        std::lock_guard lock(link_->sendMutex);
        close(link_->fd);
        link_->fd = -1;
    }
    if (region_ != nullptr && ownsRegion_) munmap(region_, regionBytes_);
}

std::shared_ptr<HostRoad::Slot> HostRoad::Expect(uint32_t* tag)
{
    auto slot = std::make_shared<Slot>();
    std::lock_guard lock(mutex_);
    if (lost_) {
        slot->done = true;
        slot->status = kHostGone;
    }
    do {
        *tag = nextTag_++;
    } while (*tag == 0 || waiting_.count(*tag) != 0);
    if (!lost_) waiting_[*tag] = slot;
    return slot;
}

void HostRoad::SendFor(const std::shared_ptr<Slot>& slot, uint32_t tag, const void* message, size_t bytes)
{
    if (slot->done) return;
    if (!link_->Send(message, bytes)) {
        std::lock_guard lock(mutex_);
        waiting_.erase(tag);
        slot->done = true;
        slot->status = kHostGone;
    }
}

bool HostRoad::Await(const std::shared_ptr<Slot>& slot, uint32_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const bool forever = timeoutMs == UINT32_MAX;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    std::unique_lock lock(mutex_);
    while (!slot->done) {
        if (lost_) {
            slot->done = true;
            slot->status = kHostGone;
            break;
        }
        int left = -1;
        if (!forever) {
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = int(std::max<long long>(0, std::min<long long>(remaining, INT32_MAX)));
        }
        if (reading_) {
            if (forever)
                arrived_.wait(lock);
            else if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout)
                return slot->done;
            continue;
        }
        // No one reads: this thread does, for everyone, until its own reply came.
        reading_ = true;
        lock.unlock();
        ssize_t got = 0;
        const bool readable = WaitReadable(link_->fd, left);
        if (readable) got = Receive(link_->fd, inbox_.data(), inbox_.size());
        lock.lock();
        reading_ = false;
        if (readable && got > 0)
            Deliver(inbox_.data(), size_t(got));
        else if (readable)
            Lose();
        arrived_.notify_all();
        if (!readable && !forever && Clock::now() >= deadline) return slot->done;
    }
    return true;
}

void HostRoad::Deliver(const unsigned char* message, size_t bytes)
{
    if (bytes < sizeof(Header)) return;
    Header header;
    std::memcpy(&header, message, sizeof header);
    auto it = waiting_.find(header.tag);
    if (it == waiting_.end()) return;   // a request given up meanwhile
    Slot& slot = *it->second;
    if (header.kind == Kind::Reply && bytes == sizeof(host::wire::Reply)) {
        host::wire::Reply reply;
        std::memcpy(&reply, message, sizeof reply);
        slot.status = reply.status;
        slot.information = reply.information;
    } else if (header.kind == Kind::Listing && bytes >= sizeof(Listing)) {
        slot.status = STATUS_SUCCESS;
        slot.payload.assign(message, message + bytes);
    } else if (header.kind == Kind::RegistryAnswer && bytes >= sizeof(RegistryAnswer)) {
        RegistryAnswer answer;
        std::memcpy(&answer, message, sizeof answer);
        // A part that is not the length it says is no answer: the query finds nothing.
        slot.status = answer.length == bytes - sizeof answer ? answer.status : STATUS_UNSUCCESSFUL;
        slot.payload.assign(message, message + bytes);
    } else {
        return;
    }
    slot.done = true;
    waiting_.erase(it);
}

void HostRoad::Lose()
{
    lost_ = true;
    for (auto& [tag, slot] : waiting_) {
        slot->done = true;
        slot->status = kHostGone;
    }
    waiting_.clear();
}

void HostRoad::Forget(uint32_t tag)
{
    std::lock_guard lock(mutex_);
    waiting_.erase(tag);
}

bool HostRoad::SendCancel(uint32_t tag)
{
    host::wire::Cancel cancel;
    cancel.header.tag = tag;
    return link_->Send(&cancel, sizeof cancel);
}

std::vector<ListedDevice> HostRoad::Devices()
{
    // Page by page: a listing message holds a limited number of entries.
    std::vector<ListedDevice> devices;
    for (;;) {
        uint32_t tag;
        auto slot = Expect(&tag);
        List list;
        list.header.tag = tag;
        list.first = uint32_t(devices.size());
        SendFor(slot, tag, &list, sizeof list);
        Await(slot, UINT32_MAX);
        if (slot->payload.size() < sizeof(Listing)) return devices;
        Listing listing;
        std::memcpy(&listing, slot->payload.data(), sizeof listing);
        const size_t count =
            std::min<size_t>(listing.count, (slot->payload.size() - sizeof listing) / sizeof(ListedEntry));
        for (size_t i = 0; i < count; ++i) {
            ListedEntry entry;
            std::memcpy(&entry, slot->payload.data() + sizeof listing + i * sizeof entry, sizeof entry);
            ListedDevice device;
            device.name = Field(entry.name, kNameBytes);
            device.description = Field(entry.description, kDescriptionBytes);
            device.deviceType = entry.deviceType;
            device.hasDeviceType = entry.hasDeviceType != 0;
            devices.push_back(std::move(device));
        }
        // A device that went between two pages shortens the list; none is listed twice.
        if (count == 0 || devices.size() >= listing.total) return devices;
    }
}

NTSTATUS HostRoad::Open(const std::string& deviceName, kernel::DeviceHandle* handle)
{
    if (deviceName.size() >= kNameBytes) return STATUS_OBJECT_NAME_NOT_FOUND;
    uint32_t tag;
    auto slot = Expect(&tag);
    host::wire::Open open;
    open.header.tag = tag;
    PutField(open.name, kNameBytes, deviceName);
    SendFor(slot, tag, &open, sizeof open);
    Await(slot, UINT32_MAX);
    // The host's number for the handle, with the connection's: never a null one.
    if (NT_SUCCESS(slot->status)) *handle = HandleOf(slot->information);
    return slot->status;
}

NTSTATUS HostRoad::Close(kernel::DeviceHandle handle)
{
    uint32_t number;
    if (!NumberOf(handle, &number)) return STATUS_INVALID_HANDLE;
    uint32_t tag;
    auto slot = Expect(&tag);
    host::wire::Close close;
    close.header.tag = tag;
    close.handle = number;
    SendFor(slot, tag, &close, sizeof close);
    Await(slot, UINT32_MAX);
    return slot->status;
}

uint64_t HostRoad::OffsetOf(const void* address, ULONG length) const
{
    if (address == nullptr && length == 0) return kNoBuffer;
    // Memory outside the region is sent as what it is past the region: the host refuses it.
    return uint64_t(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(region_));
}

NTSTATUS HostRoad::Control(kernel::DeviceHandle handle, ULONG code, const void* input, ULONG inputLength,
                           void* output, ULONG outputLength, ULONG_PTR* bytesReturned)
{
    auto request = Send(handle, code, input, inputLength, output, outputLength);
    request->Wait(UINT32_MAX);
    if (bytesReturned != nullptr) *bytesReturned = request->Information();
    return request->Status();
}

std::unique_ptr<kernel::Overlapped> HostRoad::ControlAsync(kernel::DeviceHandle handle, ULONG code,
                                                           const void* input, ULONG inputLength, void* output,
                                                           ULONG outputLength)
{
    auto request = Send(handle, code, input, inputLength, output, outputLength);
    // In-process the driver has taken the request (an event wait arms the hardware) when the
    // call returns. The host serves a connection's messages in order, so once a ping sent after
    // the request answers, the driver holds the request or has completed it.
    uint32_t tag;
    auto slot = Expect(&tag);
    Ping ping;
    ping.header.tag = tag;
    SendFor(slot, tag, &ping, sizeof ping);
    Await(slot, UINT32_MAX);
    return request;
}

std::unique_ptr<kernel::Overlapped> HostRoad::Send(kernel::DeviceHandle handle, ULONG code, const void* input,
                                                   ULONG inputLength, void* output, ULONG outputLength)
{
    uint32_t tag;
    auto slot = Expect(&tag);
    uint32_t number;
    if (!NumberOf(handle, &number)) {
        // A handle of a host that ended: it names nothing here.
        Forget(tag);
        slot->done = true;
        slot->status = STATUS_INVALID_HANDLE;
    }
    host::wire::Control control;
    control.header.tag = tag;
    control.handle = number;
    control.code = code;
    control.thread = ThisThread(link_);
    control.inOffset = OffsetOf(input, inputLength);
    control.inLength = inputLength;
    control.outOffset = OffsetOf(output, outputLength);
    control.outLength = outputLength;
    SendFor(slot, tag, &control, sizeof control);
    return std::make_unique<HostOverlapped>(*this, tag, std::move(slot));
}

std::shared_ptr<HostRoad::Slot> HostRoad::AskRegistry(uint32_t op, const std::string& path, const std::string& name,
                                                      uint32_t first)
{
    uint32_t tag;
    auto slot = Expect(&tag);
    RegistryQuery query;
    query.header.tag = tag;
    query.op = static_cast<RegistryOp>(op);
    query.first = first;
    PutField(query.path, kRegistryPathBytes, path);
    PutField(query.name, kRegistryNameBytes, name);
    SendFor(slot, tag, &query, sizeof query);
    Await(slot, UINT32_MAX);
    if (NT_SUCCESS(slot->status) && slot->payload.size() < sizeof(RegistryAnswer)) slot->status = STATUS_UNSUCCESSFUL;
    return slot;
}

bool HostRoad::RegistryKeyExists(const std::string& path)
{
    if (path.size() >= kRegistryPathBytes) return false;
    return NT_SUCCESS(AskRegistry(uint32_t(RegistryOp::KeyExists), path, {}, 0)->status);
}

std::vector<std::string> HostRoad::RegistrySubkeys(const std::string& path)
{
    std::vector<std::string> names;
    if (path.size() >= kRegistryPathBytes) return names;
    // Part by part: a part holds as many names as fit in one message.
    for (;;) {
        const auto slot = AskRegistry(uint32_t(RegistryOp::Subkeys), path, {}, uint32_t(names.size()));
        if (!NT_SUCCESS(slot->status)) return names;
        RegistryAnswer answer;
        std::memcpy(&answer, slot->payload.data(), sizeof answer);
        const char* part = reinterpret_cast<const char*>(slot->payload.data()) + sizeof answer;
        size_t at = 0;
        for (uint32_t i = 0; i < answer.count && at < answer.length; ++i) {
            const size_t length = strnlen(part + at, answer.length - at);
            names.emplace_back(part + at, length);
            at += length + 1;
        }
        // A key that lost subkeys between two parts ends the listing short; none is listed twice.
        if (answer.count == 0 || names.size() >= answer.total) return names;
    }
}

std::optional<std::pair<ULONG, std::vector<uint8_t>>> HostRoad::RegistryValue(const std::string& path,
                                                                              const std::string& name)
{
    if (path.size() >= kRegistryPathBytes || name.size() >= kRegistryNameBytes) return std::nullopt;
    // Part by part; a value rewritten meanwhile (another type or size) is read again from its start.
    constexpr int kMostReads = 4;
    for (int read = 0; read < kMostReads; ++read) {
        std::vector<uint8_t> data;
        std::optional<RegistryAnswer> first;
        for (;;) {
            const auto slot = AskRegistry(uint32_t(RegistryOp::Value), path, name, uint32_t(data.size()));
            if (!NT_SUCCESS(slot->status)) return std::nullopt;
            RegistryAnswer answer;
            std::memcpy(&answer, slot->payload.data(), sizeof answer);
            if (first && (answer.type != first->type || answer.total != first->total)) break;
            if (!first) first = answer;
            const size_t take = std::min<size_t>(answer.length, answer.total - data.size());
            const uint8_t* part = slot->payload.data() + sizeof answer;
            data.insert(data.end(), part, part + take);
            if (data.size() >= answer.total) return std::make_pair(ULONG(answer.type), std::move(data));
            if (take == 0) break;   // a part that brings nothing: read again
        }
    }
    return std::nullopt;
}

std::unique_ptr<Staging> HostRoad::Stage(size_t bytes, bool zeroed)
{
    const size_t size = std::bit_ceil(std::max(bytes, kSmallestStage));
    size_t offset;
    bool fresh = false;
    {
        std::lock_guard lock(stageMutex_);
        auto& free = free_[size];
        if (!free.empty()) {
            offset = free.back();
            free.pop_back();
        } else {
            if (size > regionBytes_ || bump_ > regionBytes_ - size) return nullptr;
            offset = bump_;
            bump_ += size;
            fresh = true;   // never used: still zero
        }
    }
    if (zeroed && !fresh) std::memset(region_ + offset, 0, size);
    return std::make_unique<RegionStaging>(*this, region_ + offset, offset, size);
}

void HostRoad::Release(size_t offset, size_t size)
{
    std::lock_guard lock(stageMutex_);
    free_[size].push_back(offset);
}

}  // namespace vanq
