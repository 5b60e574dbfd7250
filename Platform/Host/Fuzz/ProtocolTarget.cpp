// The fuzz target of the host's socket protocol (see ProtocolTarget.h).
#include "ProtocolTarget.h"

#include "DeviceList.h"
#include "Host.h"
#include "HostServer.h"
#include "Protocol.h"

#include "Wdm/IoctlCodes.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostfuzz {

namespace {

using namespace host::wire;
namespace wire = host::wire;
using Clock = std::chrono::steady_clock;

// Generous: the server may be ending a connection with requests the driver holds.
constexpr int kAnswerBudgetMs = 10000;
constexpr int kGoneBudgetMs = 10000;
// Packets one input may send: enough for any sequence worth trying, few enough to stay quick.
constexpr int kMostSteps = 64;

constexpr char kClassB[] =
    "[device]\n"
    "driver      = vanq.sys\n"
    "description = RYN BRD-114 Analog I/O Board\n"
    "hardware-id = PCI\\VEN_1A2B&DEV_0114\n"
    "port        = 0xD000 0x100\n"
    "port        = 0xD400 0x40\n"
    "interrupt   = 11 11 level\n"
    "pci         = 0x08 03\n"
    "board       = classb-direct 10\n";

// Codes worth reaching often: the process table's, a revision, a register, the unit's start,
// stop and the wait the driver holds, and a code no driver serves.
constexpr uint32_t kCodes[] = {IOCTL_DEV_OPEN,       IOCTL_DEV_CLOSE,     IOCTL_DEV_RESET_PROCESS, IOCTL_DEV_GET_REVISION,
                               IOCTL_DEV_GET_ID_REGISTER, IOCTL_AI_EVENT, IOCTL_AI_START,        IOCTL_AI_STOP,
                               IOCTL_AI_WAIT_EVENT,  IOCTL_AI_FETCH_EVENT, 0x00123456};

// The input's bytes, read front to back; zeros once it is used up.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Word()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= uint32_t(Byte()) << (8 * i);
        return value;
    }
    uint64_t Long() { return uint64_t(Word()) | uint64_t(Word()) << 32; }
    // Up to n bytes of the rest.
    std::vector<uint8_t> Take(size_t n)
    {
        n = std::min(n, size_ - at_);
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

int Connect(const std::string& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The next message within the budget, its length; -1 when none came.
ssize_t Next(int fd, std::vector<unsigned char>& buffer, int budgetMs)
{
    if (!Readable(fd, budgetMs)) return -1;
    return Receive(fd, buffer.data(), buffer.size());
}

// Sends a request and waits for the reply with its tag, dropping others on the way.
ssize_t Ask(int fd, const void* message, size_t bytes, uint32_t tag, std::vector<unsigned char>& buffer)
{
    if (!Send(fd, message, bytes)) return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerBudgetMs);
    while (Clock::now() < deadline) {
        const ssize_t got = Next(fd, buffer, kAnswerBudgetMs);
        if (got < ssize_t(sizeof(Header))) return -1;
        Header header;
        std::memcpy(&header, buffer.data(), sizeof header);
        if (header.tag == tag) return got;
    }
    return -1;
}

}  // namespace

struct Target::State {
    host::Host machine;
    std::unique_ptr<host::HostServer> server;
    std::thread serving;
    std::string folder, socket;
    int survivor = -1;
    void* survivorRegion = nullptr;
    uint32_t survivorId = 0;
    int control = -1;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kLongestMessage);
    uint32_t tag = 1;

    // The report's text; empty when it did not come.
    std::string Report()
    {
        wire::Report report;
        report.header.tag = ++tag;
        const ssize_t got = Ask(control, &report, sizeof report, report.header.tag, buffer);
        if (got < ssize_t(sizeof(ReportText))) return {};
        return std::string(reinterpret_cast<char*>(buffer.data()) + sizeof(ReportText), size_t(got) - sizeof(ReportText));
    }
};

Target::Target() : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.machine.Boot(host::ParseDeviceList(kClassB, "protocol fuzz"));
    s.server = std::make_unique<host::HostServer>(s.machine);
    s.folder = (std::filesystem::temp_directory_path() / "vanq-protocol-fuzz-XXXXXX").string();
    if (mkdtemp(s.folder.data()) == nullptr) std::abort();
    s.socket = s.folder + "/host.sock";
    host::ServeFailure failure;
    if (!s.server->Listen(s.socket, &failure).empty()) std::abort();
    host::HostServer* server = s.server.get();
    s.serving = std::thread([server] { server->Serve(); });

    s.control = Connect(s.socket);
    Hello hello;
    hello.role = Role::Control;
    Offer offer;
    if (s.control < 0 || !Send(s.control, &hello, sizeof hello) || Next(s.control, s.buffer, kAnswerBudgetMs) != sizeof offer)
        std::abort();
    s.survivor = Connect(s.socket);
    if (s.survivor < 0 || !Greet(s.survivor, false, kAnswerBudgetMs, &offer, &s.survivorRegion)) std::abort();
    s.survivorId = offer.processId;
    wire::Open open;
    open.header.tag = ++s.tag;
    PutField(open.name, kNameBytes, "RYN000");
    wire::Reply reply;
    if (Ask(s.survivor, &open, sizeof open, open.header.tag, s.buffer) != sizeof reply) std::abort();
    std::memcpy(&reply, s.buffer.data(), sizeof reply);
    if (reply.status != 0) std::abort();
}

Target::~Target()
{
    State& s = *state_;
    close(s.survivor);
    close(s.control);
    s.server->RequestStop();
    s.serving.join();
    s.server.reset();
    s.machine.Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(s.folder, ignored);
}

std::optional<std::string> Target::Run(const uint8_t* data, size_t size)
{
    State& s = *state_;
    Reader in(data, size);
    const int fd = Connect(s.socket);
    if (fd < 0) return "the host refused a connection";

    const uint8_t mode = in.Byte() % 4;   // 0: no greeting, 1: 64-bit, 2: 32-bit, 3: control
    unsigned char* region = nullptr;
    uint64_t regionBytes = 0;
    if (mode == 1 || mode == 2) {
        Offer offer;
        void* mapped = nullptr;
        if (!Greet(fd, mode == 2, kAnswerBudgetMs, &offer, &mapped)) {
            close(fd);
            return "the host did not greet a process";
        }
        region = static_cast<unsigned char*>(mapped);
        regionBytes = offer.bytes;
    } else if (mode == 3) {
        Hello hello;
        hello.role = Role::Control;
        if (!Send(fd, &hello, sizeof hello) || Next(fd, s.buffer, kAnswerBudgetMs) != sizeof(Offer)) {
            close(fd);
            return "the host did not greet a control connection";
        }
    }

    // The steps are decoded first and the region filled before anything is sent: the host may
    // drop the connection at any packet, and with it (in this process) the region's mapping.
    struct Step {
        bool drain = false;            // read what came back so far instead of sending
        std::vector<uint8_t> packet;
    };
    std::vector<Step> steps;
    for (int step = 0; step < kMostSteps && in.More(); ++step) {
        std::vector<uint8_t> packet;
        switch (in.Byte() % 5) {
        case 0: {
            // Any bytes; with a kind most of the time, so that its own checks are reached.
            const size_t length = in.Byte() | size_t(in.Byte() & 0x0F) << 8;
            packet = in.Take(length);
            break;
        }
        case 1: {
            // An oversized packet: refused as a whole.
            packet.assign(kLongestMessage + 1 + in.Byte(), 0);
            std::memcpy(packet.data(), &step, sizeof step);
            break;
        }
        case 2: {
            // Bytes into the region, where the blocks of the requests lie.
            const uint32_t offset = in.Word();
            const auto bytes = in.Take(in.Byte());
            if (region != nullptr && !bytes.empty() && regionBytes >= bytes.size())
                std::memcpy(region + offset % (regionBytes - bytes.size() + 1), bytes.data(), bytes.size());
            continue;
        }
        case 3: {
            // A device control with its fields chosen among the values that matter.
            wire::Control control;
            control.header.tag = in.Byte() % 8;
            control.handle = in.Byte() % 4;
            const uint8_t which = in.Byte();
            control.code = which < std::size(kCodes) ? kCodes[which] : in.Word();
            control.thread = in.Byte() % 3;
            const uint64_t places[] = {0, 4096, regionBytes - 16, regionBytes, regionBytes + 4096, kNoBuffer,
                                       UINT64_MAX - 3, in.Long()};
            control.inOffset = places[in.Byte() % std::size(places)];
            control.outOffset = places[in.Byte() % std::size(places)];
            control.inLength = in.Word() % 0x2000;
            control.outLength = in.Byte() % 2 ? control.inLength : in.Word();
            packet.resize(sizeof control);
            std::memcpy(packet.data(), &control, sizeof control);
            break;
        }
        default:
            steps.push_back({true, {}});
            continue;
        }
        if (mode == 3 && packet.size() >= sizeof(Header)) {
            Header header;
            std::memcpy(&header, packet.data(), sizeof header);
            if (header.kind == Kind::Stop || header.kind == Kind::Device) continue;
        }
        steps.push_back({false, std::move(packet)});
    }
    for (const auto& step : steps) {
        if (step.drain) {
            while (recv(fd, s.buffer.data(), s.buffer.size(), MSG_DONTWAIT) > 0) {
            }
        } else if (send(fd, step.packet.data(), step.packet.size(), MSG_NOSIGNAL) < 0) {
            break;
        }
    }
    close(fd);

    // Connections are taken in the order they came: once a later one is greeted, the input's was
    // taken too, and the report below tells whether anything of it stayed.
    const int probe = Connect(s.socket);
    Hello hello;
    hello.role = Role::Control;
    const bool greeted = probe >= 0 && Send(probe, &hello, sizeof hello) &&
                         Next(probe, s.buffer, kAnswerBudgetMs) == sizeof(Offer);
    if (probe >= 0) close(probe);
    if (!greeted) return "the host stopped taking connections";

    // The server still answers the survivor ...
    Ping ping;
    ping.header.tag = ++s.tag;
    if (Ask(s.survivor, &ping, sizeof ping, ping.header.tag, s.buffer) != ssize_t(sizeof(wire::Reply)))
        return "the host stopped answering another process";
    // ... and the input's connection ends with nothing of it left.
    const std::string expected = "clients 1\nclient " + std::to_string(s.survivorId) + " 64-bit handles 1 pending 0\n";
    std::string report;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kGoneBudgetMs);
    while ((report = s.Report()) != expected) {
        if (Clock::now() >= deadline) return "the connection's process did not end cleanly; report:\n" + report;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

}  // namespace hostfuzz
