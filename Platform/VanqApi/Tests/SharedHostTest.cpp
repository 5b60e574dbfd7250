// Programs sharing one machine through a host process: each test starts vanqhost on a socket of
// its own (tests run side by side), starts client programs with VANQ_HOST naming it, and stops
// the host at the end, where a non-zero exit, anything left behind or an overrun budget fails
// the test. A control connection sends PnP operations and asks for a report of the clients.
#include "VanqApi/Testing.h"
#include "VanqApi/Vanq.h"

#include "ChildProgram.h"
#include "HoldingDriver.h"
#include "Protocol.h"
#include "IoctlCodes.h"
#include "RequestBlocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using hosttest::Child;
using namespace host::wire;
namespace wire = host::wire;

// Generous on a machine running several builds at once.
constexpr int kAnswerBudgetMs = 30000;
constexpr int kStopBudgetMs = 30000;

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

// A connection that speaks the protocol itself: a control connection, or a process whose
// messages a test writes by hand.
class Connection {
public:
    explicit Connection(const std::string& socketPath)
    {
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Connection()
    {
        if (region_ != nullptr) munmap(region_, bytes_);
        if (fd_ >= 0) close(fd_);
    }
    bool Connected() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Lets go of the socket (a program that inherited it holds it now); the region stays mapped.
    void LetGo()
    {
        close(fd_);
        fd_ = -1;
    }

    // Hello and the region's agreement; the process id.
    uint32_t BeProcess(bool is32Bit)
    {
        Offer offer;
        void* region = nullptr;
        std::string problem;
        if (!Greet(fd_, is32Bit, kAnswerBudgetMs, &offer, &region, &problem)) {
            ADD_FAILURE() << "greeting refused: " << problem;
            return 0;
        }
        region_ = static_cast<unsigned char*>(region);
        bytes_ = offer.bytes;
        return offer.processId;
    }
    bool BeControl()
    {
        Hello hello;
        hello.role = Role::Control;
        Send(fd_, &hello, sizeof hello);
        Offer offer;
        return Next(&offer, sizeof offer) && offer.ready == 1;
    }

    unsigned char* Region() const { return region_; }
    size_t RegionBytes() const { return bytes_; }

    // Greets answering each region the host offers as `takes` says (given the first offer and
    // this one), mapping none of them: only their places count. The agreed address, or 0 when the
    // host ended the greeting (*offers says after how many offers).
    uint64_t Place(const std::function<bool(const Offer& first, const Offer& offered)>& takes, int* offers)
    {
        Hello hello;
        if (!Send(fd_, &hello, sizeof hello)) return 0;
        Offer first;
        for (*offers = 0; *offers <= kMostOffers; ++*offers) {
            Offer offer;
            int file = -1;
            const bool got = Next(&offer, sizeof offer, &file);
            if (file >= 0) close(file);
            if (!got || offer.status != 0) return 0;
            if (offer.ready == 1) return offer.address;
            if (*offers == 0) first = offer;
            Mapped answer;
            answer.ok = takes(first, offer) ? 1 : 0;
            if (!Send(fd_, &answer, sizeof answer)) return 0;
        }
        return 0;
    }

    // Opens a device by name: its handle, 0 when the open failed (the host numbers from 1).
    uint32_t OpenDevice(const char* name)
    {
        wire::Open open;
        PutField(open.name, kNameBytes, name);
        const auto opened = Ask(open, 1);
        return opened.status == STATUS_SUCCESS ? uint32_t(opened.information) : 0;
    }

    template <class M>
    wire::Reply Ask(M message, uint32_t tag)
    {
        message.header.tag = tag;
        wire::Reply reply;
        reply.status = -1;
        if (Send(fd_, &message, sizeof message)) Next(&reply, sizeof reply);
        return reply;
    }
    std::string Report()
    {
        wire::Report report;
        Send(fd_, &report, sizeof report);
        std::vector<unsigned char> buffer(kLongestMessage);
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, kAnswerBudgetMs) <= 0) return {};
        const ssize_t got = Receive(fd_, buffer.data(), buffer.size());
        if (got < ssize_t(sizeof(ReportText))) return {};
        return std::string(reinterpret_cast<char*>(buffer.data()) + sizeof(ReportText), size_t(got) - sizeof(ReportText));
    }
    // True when the host closed this connection within the budget.
    bool Dropped()
    {
        pollfd wait{fd_, POLLIN, 0};
        char byte;
        return poll(&wait, 1, kAnswerBudgetMs) > 0 && recv(fd_, &byte, 1, 0) == 0;
    }

private:
    bool Next(void* message, size_t bytes, int* file = nullptr)
    {
        pollfd wait{fd_, POLLIN, 0};
        std::vector<unsigned char> buffer(kLongestMessage);
        if (poll(&wait, 1, kAnswerBudgetMs) <= 0) return false;
        if (Receive(fd_, buffer.data(), buffer.size(), file) != ssize_t(bytes)) return false;
        std::memcpy(message, buffer.data(), bytes);
        return true;
    }

    int fd_ = -1;
    unsigned char* region_ = nullptr;
    size_t bytes_ = 0;
};

class SharedHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Their programs reach a host process of their own whichever road the rest take.
        if (const char* road = std::getenv("VANQ_TEST_ROAD"); road != nullptr && std::string(road) == "host")
            GTEST_SKIP() << "runs its programs through a host process of its own on either road";
        static std::atomic<int> serial{0};
        dir_ = fs::temp_directory_path() /
               ("vanq-shared-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1)));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        socket_ = (dir_ / "run" / "host.sock").string();
        // Served hosts keep their boards' nonvolatile memory in the test's folder, not the user's.
        setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    }
    void TearDown() override
    {
        if (host_) {
            host_->Signal(SIGTERM);
            const int status = host_->Wait(kStopBudgetMs);
            const std::string output = host_->Rest();
            EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "host did not stop cleanly (status " << status << "):\n" << output;
            EXPECT_EQ(output.find("Leak:"), std::string::npos) << output;
            // A failure on the client's side often has its reason in the host's log.
            if (HasFailure()) ADD_FAILURE() << "the host's output:\n" << output;
        }
        host_.reset();
        fs::remove_all(dir_);
    }

    std::string List(const std::string& text)
    {
        const auto path = dir_ / "devices.list";
        std::ofstream(path) << text;
        return path.string();
    }

    // Starts the host on the test's socket, with these options, and waits for its ready line; no
    // list text: the default list.
    void StartHost(const std::string& listText, const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args{VANQ_HOST_TOOL, "--serve", socket_, "--end-with-parent"};
        args.insert(args.end(), options.begin(), options.end());
        if (!listText.empty()) args.push_back(List(listText));
        host_ = std::make_unique<Child>(args, std::vector<std::string>{});
        for (;;) {
            const std::string line = host_->Line();
            ASSERT_FALSE(line.empty()) << "host gave no ready line";
            if (line.rfind("vanqhost: serving", 0) == 0) break;
        }
    }

    std::unique_ptr<Child> Client(bool is32Bit = false)
    {
        std::vector<std::string> env{"VANQ_HOST=" + socket_};
        if (is32Bit) env.push_back("VANQ_PROCESS_32BIT=1");
        return std::make_unique<Child>(std::vector<std::string>{VANQ_HOST_CLIENT}, env);
    }

    // The report's client lines: "client ID BITS handles H pending P".
    std::vector<std::string> Clients()
    {
        Connection control(socket_);
        EXPECT_TRUE(control.BeControl());
        std::istringstream text(control.Report());
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(text, line))
            if (line.rfind("client ", 0) == 0) lines.push_back(line);
        return lines;
    }

    // Waits until the report's client lines are these.
    bool ClientsAre(const std::vector<std::string>& lines)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerBudgetMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Clients() == lines) return true;
            usleep(20000);
        }
        return false;
    }
    static std::string IdOf(Child& client)
    {
        std::istringstream words(client.Ask("pid"));
        std::string word, id;
        words >> word >> id;
        return id;
    }

    // Waits until the report shows `count` clients.
    bool ClientsBecome(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerBudgetMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Clients().size() == count) return true;
            usleep(20000);
        }
        return false;
    }

    fs::path dir_;
    std::string socket_;
    std::unique_ptr<Child> host_;
};

TEST_F(SharedHost, TwoClientsOnOneBoardHaveIdsOfTheirOwn)
{
    StartHost(kClassB);
    auto a = Client(), b = Client();
    EXPECT_EQ(a->Ask("list"), "list 1");
    EXPECT_EQ(a->Ask("init RYN000"), "init 0 1");
    EXPECT_EQ(b->Ask("init ryn000"), "init 0 1");
    const std::string pidA = a->Ask("pid"), pidB = b->Ask("pid");
    EXPECT_NE(pidA, pidB);
    EXPECT_EQ(pidA.substr(pidA.rfind(' ')), " 64");
    // The report names the ids the library acts as, each with its one handle.
    const auto clients = Clients();
    ASSERT_EQ(clients.size(), 2u);
    std::istringstream words(pidA);
    std::string word, idA;
    words >> word >> idA;
    EXPECT_EQ(clients[0], "client " + idA + " 64-bit handles 1 pending 0");
    EXPECT_EQ(a->Ask("exit 1"), "exit 0");
    EXPECT_EQ(b->Ask("revision 1").rfind("revision 0", 0), 0u);
}

// The board's process table is the host's, one for every program: sixteen entries, the
// seventeenth refused. A program that ends without RynExit has its handle closed by its exit,
// and its last close takes its entry off, as in-process; a reset from another program leaves
// that program the only one.
TEST_F(SharedHost, SixteenProgramsRegisterAndTheSeventeenthIsRefused)
{
    StartHost(kClassB);
    std::vector<std::unique_ptr<Child>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(Client());
        ASSERT_EQ(clients.back()->Ask("init RYN000"), "init 0 1") << "client " << i;
    }
    auto seventeenth = Client();
    EXPECT_EQ(seventeenth->Ask("init RYN000"), "init 20100 0");

    EXPECT_EQ(clients[0]->Ask("quit"), "quit");
    EXPECT_EQ(clients[0]->Wait(kAnswerBudgetMs), 0);
    ASSERT_TRUE(ClientsBecome(16));
    EXPECT_EQ(seventeenth->Ask("init RYN000"), "init 0 1");

    auto eighteenth = Client();
    EXPECT_EQ(eighteenth->Ask("init RYN000"), "init 20100 0");
    EXPECT_EQ(clients[1]->Ask("reset 1"), "reset 0");
    EXPECT_EQ(eighteenth->Ask("init RYN000"), "init 0 1");
}

// The second driver's table through the host: sixteen processes, the seventeenth refused with
// that driver's own status. Programs reach it through its requests, which the library does
// not send: the connections send them themselves.
TEST_F(SharedHost, TheSecondDriversTableHoldsSixteenProcessesOfTheHost)
{
    StartHost("");
    std::vector<std::unique_ptr<Connection>> processes;
    for (int n = 0; n < 17; ++n) {
        processes.push_back(std::make_unique<Connection>(socket_));
        Connection& process = *processes.back();
        const uint32_t id = process.BeProcess(false);
        ASSERT_NE(id, 0u);
        wire::Open open;
        PutField(open.name, kNameBytes, "RYN001");
        const auto opened = process.Ask(open, 1);
        ASSERT_EQ(opened.status, STATUS_SUCCESS);
        const ULONG block[2] = {id, 0xDEADBEEF};
        std::memcpy(process.Region(), block, sizeof block);
        wire::Control control;
        control.handle = uint32_t(opened.information);
        control.code = 0x222000;   // the second driver's process registration
        control.inOffset = control.outOffset = 0;
        control.inLength = control.outLength = sizeof block;
        ASSERT_EQ(process.Ask(control, 2).status, STATUS_SUCCESS);
        ULONG status;
        std::memcpy(&status, process.Region() + sizeof(ULONG), sizeof status);
        EXPECT_EQ(status, n < 16 ? 0u : 20003u) << "process " << n;
    }
}

// A program crowded where the host's mappings go (here: it takes nothing within a terabyte
// below the host's first offer, as many regions and reservations of its own would) still gets
// a region: the host's later offers are asked for elsewhere, not a fixed step below each other.
TEST_F(SharedHost, AProgramCrowdedBelowTheHostsFirstOfferStillGetsARegion)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps the middle of the address space for itself: the host's "
                    "scattered offers land where its own mappings go";
#endif
    StartHost("");
    Connection process(socket_);
    ASSERT_TRUE(process.Connected());
    int offers = 0;
    const uint64_t at = process.Place(
        [](const Offer& first, const Offer& offered) {
            return !(offered.address <= first.address && first.address - offered.address < (uint64_t(1) << 40));
        },
        &offers);
    EXPECT_NE(at, 0u) << "the host ended the greeting after " << offers << " offer(s)";
}

// Programs that map only in the top band of the address space (as thread-sanitized ones do)
// and hold a 64 GiB reservation where the host maps first (as the kernel stand-in's processes
// do) each get a region. The second one refused the same first address as the first one, whose
// region now lies in the host where the second one's next offer was asked for: the host asked
// for the same place again and again and ran out of offers.
TEST_F(SharedHost, ProgramsReservedWhereTheHostMapsFirstAndMappingOnlyAtTheTopEachGetARegion)
{
    StartHost("");
    constexpr uint64_t kBandStart = 0x7e8000000000, kBandEnd = 0x800000000000;
    constexpr uint64_t kReserved = uint64_t(64) << 30, kAboveFirst = uint64_t(4) << 30;
    const auto takes = [&](const Offer& first, const Offer& offered) {
        const uint64_t start = offered.address, end = offered.address + offered.bytes;
        const uint64_t reservedEnd = first.address + kAboveFirst, reservedStart = reservedEnd - kReserved;
        return start >= kBandStart && end <= kBandEnd && (end <= reservedStart || start >= reservedEnd);
    };
    std::vector<std::unique_ptr<Connection>> programs;
    std::set<uint64_t> places;
    for (int n = 0; n < 3; ++n) {
        programs.push_back(std::make_unique<Connection>(socket_));
        ASSERT_TRUE(programs.back()->Connected());
        int offers = 0;
        const uint64_t at = programs.back()->Place(takes, &offers);
        ASSERT_NE(at, 0u) << "program " << n << ": the host ended the greeting after " << offers << " offer(s)";
        EXPECT_TRUE(places.insert(at).second) << "program " << n << " got the region of another";
    }
}

TEST_F(SharedHost, AClientKilledIsAProcessExitAndTheNextIsServed)
{
    StartHost(kClassB);
    auto killed = Client();
    ASSERT_EQ(killed->Ask("init RYN000"), "init 0 1");
    killed->Signal(SIGKILL);
    ASSERT_NE(killed->Wait(kAnswerBudgetMs), -1);
    ASSERT_TRUE(ClientsBecome(0));
    auto next = Client();
    EXPECT_EQ(next->Ask("init RYN000"), "init 0 1");
    EXPECT_EQ(next->Ask("exit 1"), "exit 0");
}

// The library's event wait is held in the host while the unit runs; the program's stop
// cancels it once and its thread ends, from a 64- and a 32-bit program alike.
TEST_F(SharedHost, AnEventWaitIsHeldInTheHostUntilTheProgramStops)
{
    StartHost(kClassB);
    for (const bool is32Bit : {false, true}) {
        auto client = Client(is32Bit);
        const std::string id = IdOf(*client);
        const std::string bits = is32Bit ? " 32-bit" : " 64-bit";
        ASSERT_EQ(client->Ask("init RYN000"), "init 0 1");
        ASSERT_EQ(client->Ask("start 1 20"), "start 0");
        EXPECT_EQ(client->Ask("threads"), "threads 1");
        EXPECT_TRUE(ClientsAre({"client " + id + bits + " handles 1 pending 1"}));
        EXPECT_EQ(client->Ask("stop 1"), "stop 0");
        EXPECT_EQ(client->Ask("threads"), "threads 0");
        EXPECT_TRUE(ClientsAre({"client " + id + bits + " handles 1 pending 0"}));
        EXPECT_EQ(client->Ask("exit 1"), "exit 0");
        EXPECT_EQ(client->Ask("quit"), "quit");
        EXPECT_EQ(client->Wait(kAnswerBudgetMs), 0);
        EXPECT_TRUE(ClientsAre({}));
    }
}

// A program killed with its wait pending in the host is a process exit there: the wait is
// cancelled, its handle closed, and the next program is served.
TEST_F(SharedHost, AProgramKilledWithAWaitPendingEndsInTheHost)
{
    StartHost(kClassB);
    auto killed = Client();
    ASSERT_EQ(killed->Ask("init RYN000"), "init 0 1");
    ASSERT_EQ(killed->Ask("start 1 20"), "start 0");
    ASSERT_TRUE(ClientsAre({"client " + IdOf(*killed) + " 64-bit handles 1 pending 1"}));
    killed->Signal(SIGKILL);
    ASSERT_NE(killed->Wait(kAnswerBudgetMs), -1);
    EXPECT_TRUE(ClientsAre({}));
    auto next = Client();
    EXPECT_EQ(next->Ask("init RYN000"), "init 0 1");
    EXPECT_EQ(next->Ask("start 1 20"), "start 0");
    EXPECT_EQ(next->Ask("stop 1"), "stop 0");
}

// A process connection of a test whose board's analog input runs, with the driver holding
// the event wait that thread 1 sent, as after the library's start.
class Waiting {
public:
    explicit Waiting(const std::string& socketPath) : raw_(socketPath) {}

    bool Start(std::string* line)
    {
        id_ = raw_.BeProcess(false);
        wire::Open open;
        PutField(open.name, kNameBytes, "RYN000");
        const auto opened = raw_.Ask(open, 1);
        handle_ = uint32_t(opened.information);
        if (id_ == 0 || opened.status != STATUS_SUCCESS) return false;
        auto* dev = reinterpret_cast<DEV_REQUEST*>(raw_.Region());
        dev->processId = id_;
        if (!Send(2, IOCTL_DEV_OPEN, 0, sizeof(DEV_REQUEST)) || Next().status != STATUS_SUCCESS) return false;
        Block().eventMask = 0x20;
        if (!Send(3, IOCTL_AI_EVENT, 4096, AI_REQUEST_SIZE) || Next().status != STATUS_SUCCESS) return false;
        Block();
        if (!Send(4, IOCTL_AI_START, 4096, AI_REQUEST_SIZE) || Next().status != STATUS_SUCCESS) return false;
        *line = "client " + std::to_string(id_) + " 64-bit handles 1 pending ";
        return Send(10, IOCTL_AI_WAIT_EVENT, 4096, AI_REQUEST_SIZE);
    }
    bool Stop()
    {
        Block().eventMask = 0x20;
        return Send(20, IOCTL_AI_STOP, 4096, AI_REQUEST_SIZE) && Next().status == STATUS_SUCCESS;
    }
    template <class M>
    bool Tell(M message)
    {
        return host::wire::Send(raw_.Fd(), &message, sizeof message);
    }
    uint32_t Ping(uint32_t tag) { return raw_.Ask(wire::Ping{}, tag).header.tag; }
    wire::Reply Next()
    {
        pollfd readable{raw_.Fd(), POLLIN, 0};
        wire::Reply reply;
        reply.header.tag = 0;
        std::vector<unsigned char> buffer(kLongestMessage);
        if (poll(&readable, 1, kAnswerBudgetMs) > 0 &&
            Receive(raw_.Fd(), buffer.data(), buffer.size()) == ssize_t(sizeof reply))
            std::memcpy(&reply, buffer.data(), sizeof reply);
        return reply;
    }

private:
    AI_REQUEST& Block()
    {
        auto* block = reinterpret_cast<AI_REQUEST*>(raw_.Region() + 4096);
        *block = {};
        block->processId = id_;
        return *block;
    }
    bool Send(uint32_t tag, ULONG code, uint64_t offset, uint32_t length)
    {
        wire::Control control;
        control.header.tag = tag;
        control.handle = handle_;
        control.code = code;
        control.thread = 1;
        control.inOffset = control.outOffset = offset;
        control.inLength = control.outLength = length;
        return host::wire::Send(raw_.Fd(), &control, sizeof control);
    }

    Connection raw_;
    uint32_t id_ = 0;
    uint32_t handle_ = 0;
};

// Cancel and a thread's end reach only the request they name; each request answers once.
TEST_F(SharedHost, CancelAndThreadEndReachTheirOwnRequestsOnly)
{
    StartHost(kClassB);
    std::string line;
    {
        Waiting process(socket_);
        ASSERT_TRUE(process.Start(&line));
        ASSERT_TRUE(ClientsAre({line + "1"}));
        // Another thread's end leaves it: the ping after it answers first.
        wire::ThreadEnd end;
        end.thread = 2;
        ASSERT_TRUE(process.Tell(end));
        EXPECT_EQ(process.Ping(11), 11u);
        end.thread = 1;
        ASSERT_TRUE(process.Tell(end));
        const auto reply = process.Next();
        EXPECT_EQ(reply.header.tag, 10u);
        EXPECT_EQ(reply.status, STATUS_CANCELLED);
        EXPECT_TRUE(process.Stop());
    }
    ASSERT_TRUE(ClientsAre({}));
    {
        Waiting process(socket_);
        ASSERT_TRUE(process.Start(&line));
        ASSERT_TRUE(ClientsAre({line + "1"}));
        wire::Cancel cancel;
        cancel.header.tag = 10;
        ASSERT_TRUE(process.Tell(cancel));
        ASSERT_TRUE(process.Tell(cancel));   // once more: nothing is left to cancel
        const auto reply = process.Next();
        EXPECT_EQ(reply.header.tag, 10u);
        EXPECT_EQ(reply.status, STATUS_CANCELLED);
        // The next answer is the ping's: the wait answered once.
        EXPECT_EQ(process.Ping(12), 12u);
        EXPECT_TRUE(ClientsAre({line + "0"}));
        EXPECT_TRUE(process.Stop());
    }
}

TEST_F(SharedHost, AThirtyTwoBitClientGetsItsRegionBelowTwoGigabytes)
{
    StartHost(kClassB);
    auto client = Client(/*is32Bit=*/true);
    const std::string pid = client->Ask("pid");
    EXPECT_EQ(pid.substr(pid.rfind(' ')), " 32");
    EXPECT_EQ(client->Ask("init RYN000"), "init 0 1");
    EXPECT_EQ(client->Ask("revision 1").rfind("revision 0", 0), 0u);

    Connection raw(socket_);
    ASSERT_NE(raw.BeProcess(/*is32Bit=*/true), 0u);
    EXPECT_LT(reinterpret_cast<uintptr_t>(raw.Region()) + raw.RegionBytes(), uintptr_t(0x80000000));
}

// Buffers are checked against the region before an address is formed; handles are the
// connection's own; nothing of it reaches another client.
TEST_F(SharedHost, BuffersOutsideTheRegionAndOtherClientsHandlesAreRefused)
{
    StartHost(kClassB);
    Connection owner(socket_), other(socket_);
    ASSERT_NE(owner.BeProcess(false), 0u);
    ASSERT_NE(other.BeProcess(false), 0u);
    wire::Open open;
    PutField(open.name, kNameBytes, "RYN000");
    const auto opened = owner.Ask(open, 1);
    ASSERT_EQ(opened.status, STATUS_SUCCESS);

    const uint64_t bytes = owner.RegionBytes();
    struct Case {
        const char* what;
        uint64_t inOffset;
        uint32_t inLength;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"inside", 0, sizeof(DEV_REQUEST), STATUS_SUCCESS},
        {"last bytes", bytes - sizeof(DEV_REQUEST), sizeof(DEV_REQUEST), STATUS_SUCCESS},
        {"past the end", bytes - 4, sizeof(DEV_REQUEST), STATUS_ACCESS_VIOLATION},
        {"beyond", bytes + 4096, sizeof(DEV_REQUEST), STATUS_ACCESS_VIOLATION},
        {"wrapping", UINT64_MAX - 8, sizeof(DEV_REQUEST), STATUS_ACCESS_VIOLATION},
        {"length without buffer", kNoBuffer, 16, STATUS_ACCESS_VIOLATION},
    };
    uint32_t tag = 10;
    for (const auto& c : cases) {
        wire::Control control;
        control.handle = uint32_t(opened.information);
        control.code = IOCTL_DEV_GET_REVISION;
        control.inOffset = control.outOffset = c.inOffset;
        control.inLength = control.outLength = c.inLength;
        EXPECT_EQ(owner.Ask(control, ++tag).status, c.status) << c.what;
    }
    wire::Control foreign;
    foreign.handle = uint32_t(opened.information);
    foreign.code = IOCTL_DEV_GET_REVISION;
    foreign.inOffset = foreign.outOffset = 0;
    foreign.inLength = foreign.outLength = sizeof(DEV_REQUEST);
    EXPECT_EQ(other.Ask(foreign, 1).status, STATUS_INVALID_HANDLE);
    wire::Close close;
    close.handle = uint32_t(opened.information);
    EXPECT_EQ(other.Ask(close, 2).status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(owner.Ask(close, 3).status, STATUS_SUCCESS);
}

// A message the protocol does not allow ends that connection, as the process's exit; the
// others go on.
TEST_F(SharedHost, ABrokenMessageDropsOnlyItsConnection)
{
    StartHost(kClassB);
    auto survivor = Client();
    ASSERT_EQ(survivor->Ask("init RYN000"), "init 0 1");
    struct Case {
        const char* what;
        bool hello;
        std::vector<unsigned char> bytes;
    };
    auto bytesOf = [](const auto& message) {
        std::vector<unsigned char> out(sizeof message);
        std::memcpy(out.data(), &message, sizeof message);
        return out;
    };
    wire::Open open;
    auto shortOpen = bytesOf(open);
    shortOpen.resize(shortOpen.size() - 1);
    auto longOpen = bytesOf(open);
    longOpen.push_back(0);
    Hello badVersion;
    badVersion.version = 99;
    std::vector<unsigned char> oversized(kLongestMessage + 1, 0);
    const Case cases[] = {
        {"request before hello", false, bytesOf(wire::List{})},
        {"hello of another version", false, bytesOf(badVersion)},
        {"truncated", true, shortOpen},
        {"overlong", true, longOpen},
        {"oversized", true, oversized},
        {"unknown kind", true, std::vector<unsigned char>(16, 0xEE)},
        {"hello again", true, bytesOf(Hello{})},
        {"a host's message", true, bytesOf(wire::Reply{})},
        {"control request", true, bytesOf(wire::Stop{})},
        {"empty", true, {}},
    };
    for (const auto& c : cases) {
        Connection raw(socket_);
        if (c.hello) {
            ASSERT_NE(raw.BeProcess(false), 0u) << c.what;
        }
        send(raw.Fd(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        EXPECT_TRUE(raw.Dropped()) << c.what;
    }
    EXPECT_EQ(survivor->Ask("revision 1").rfind("revision 0", 0), 0u);
    EXPECT_TRUE(ClientsBecome(1));
}

TEST_F(SharedHost, ClientsOfAHostThatDiesGetStatusesAndGoOn)
{
    StartHost(kClassB);
    auto client = Client();
    ASSERT_EQ(client->Ask("init RYN000"), "init 0 1");
    ASSERT_EQ(client->Ask("start 1 20"), "start 0");
    host_->Signal(SIGKILL);
    ASSERT_NE(host_->Wait(kStopBudgetMs), -1);
    host_.reset();
    // The waiting thread learns it and ends within the budget; calls answer instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerBudgetMs);
    std::string threads;
    while ((threads = client->Ask("threads")) != "threads 0" && std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    EXPECT_EQ(threads, "threads 0");
    EXPECT_EQ(client->Ask("revision 1").rfind("revision 20098", 0), 0u);
    EXPECT_EQ(client->Ask("stop 1").rfind("stop ", 0), 0u);
    EXPECT_EQ(client->Ask("exit 1").rfind("exit ", 0), 0u);
    EXPECT_EQ(client->Ask("quit"), "quit");
    EXPECT_EQ(client->Wait(kAnswerBudgetMs), 0);
}

TEST_F(SharedHost, NoHostOnTheSocketIsAStatusOfItsOwnAndNoDevice)
{
    auto client = Client();
    EXPECT_EQ(client->Ask("list"), "list 0");
    EXPECT_EQ(client->Ask("init RYN000"), "init 20089 0");
    EXPECT_EQ(client->Ask("text 20089"),
              "text No device host answers at " + socket_ + " (VANQ_HOST): the socket's folder " +
                  (dir_ / "run").string() + " is missing; no device is available");
    // The host may come later: the next call finds it.
    StartHost(kClassB);
    EXPECT_EQ(client->Ask("init RYN000"), "init 0 1");
}

// What the host cannot serve ends it before it boots anything, with the README's code 4.
TEST_F(SharedHost, ASocketItCannotServeIsRefusedWithItsReason)
{
    StartHost(kClassB);
    const auto foreign = dir_ / "foreign", open = dir_ / "open";
    fs::create_directories(foreign);
    fs::create_directories(open);
    chmod(foreign.c_str(), 0700);
    chmod(open.c_str(), 0755);
    const bool canChown = chown(foreign.c_str(), 65534, 65534) == 0;
    struct Case {
        std::string socket;
        const char* message;
    };
    std::vector<Case> cases{
        {socket_, "another host already serves"},
        {(open / "s.sock").string(), "is open to other users (mode 0755; it must be 0700)"},
        {(dir_ / std::string(120, 'x') / "s.sock").string(), "longer than"},
    };
    if (canChown) cases.push_back({(foreign / "s.sock").string(), "belongs to another user"});
    for (const auto& c : cases) {
        const std::string err = (dir_ / "stderr").string();
        Child tool({VANQ_HOST_TOOL, "--serve", c.socket}, {}, err);
        const int status = tool.Wait(kStopBudgetMs);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << c.socket;
        EXPECT_EQ(tool.Rest(), "") << "nothing booted for " << c.socket;
        std::ostringstream message;
        message << std::ifstream(err).rdbuf();
        EXPECT_NE(message.str().find(c.message), std::string::npos) << message.str();
    }
}

}  // namespace

namespace {

// Seeded rounds of connections that speak the protocol badly: messages of every kind with
// random fields, cut short or run long, other connections' handles, offsets anywhere, requests
// left pending when the connection is cut. The host drops only the connection at fault; the
// program served meanwhile goes on, and the host ends clean (the fixture checks that).
TEST_F(SharedHost, ASeededStormOfBadConnectionsLeavesTheOthersServed)
{
    StartHost(kClassB);
    auto survivor = Client();
    ASSERT_EQ(survivor->Ask("init RYN000"), "init 0 1");
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
    const ULONG codes[] = {IOCTL_DEV_GET_REVISION, IOCTL_DEV_GET_ID_REGISTER, IOCTL_AI_WAIT_EVENT, IOCTL_DEV_OPEN,
                           0x00123456};
    constexpr int kRounds = 150;
    for (int round = 0; round < kRounds; ++round) {
        Connection raw(socket_);
        ASSERT_TRUE(raw.Connected());
        const bool greeted = pick(4) != 0;
        if (greeted) {
            ASSERT_NE(raw.BeProcess(pick(2) == 1), 0u) << "round " << round;
        }
        const uint64_t bytes = raw.RegionBytes();
        const int messages = 1 + int(pick(6));
        for (int m = 0; m < messages; ++m) {
            std::vector<unsigned char> packet;
            auto put = [&](const auto& message) {
                packet.resize(sizeof message);
                std::memcpy(packet.data(), &message, sizeof message);
            };
            switch (pick(9)) {
            case 0: {
                wire::Open open;
                PutField(open.name, kNameBytes, pick(2) ? "RYN000" : "RYN\xff\xfe");
                open.header.tag = pick(8);
                put(open);
                break;
            }
            case 1: {
                wire::Control control;
                control.header.tag = pick(8);
                control.handle = pick(4);   // often one this connection never had
                control.code = codes[pick(std::size(codes))];
                const uint64_t places[] = {0, bytes - 16, bytes, bytes + 4096, kNoBuffer, UINT64_MAX - 3, random()};
                control.inOffset = places[pick(std::size(places))];
                control.outOffset = places[pick(std::size(places))];
                control.inLength = pick(2) ? uint32_t(AI_REQUEST_SIZE) : uint32_t(random());
                control.outLength = pick(2) ? control.inLength : uint32_t(random());
                control.thread = pick(3);
                put(control);
                break;
            }
            case 2: {
                wire::Cancel cancel;
                cancel.header.tag = pick(8);
                put(cancel);
                break;
            }
            case 3: {
                wire::Close close;
                close.handle = pick(4);
                put(close);
                break;
            }
            case 4: {
                wire::ThreadEnd end;
                end.thread = pick(3);
                put(end);
                break;
            }
            case 5: put(wire::List{}); break;
            case 6: put(wire::Ping{}); break;
            default:
                // Bytes of no message, or a kind cut short or run long.
                packet.resize(pick(96));
                for (auto& byte : packet) byte = static_cast<unsigned char>(random());
                if (packet.size() >= 4 && pick(2)) {
                    const uint32_t kind = 1 + pick(12);
                    std::memcpy(packet.data(), &kind, sizeof kind);
                }
                break;
            }
            if (send(raw.Fd(), packet.data(), packet.size(), MSG_NOSIGNAL) < 0) break;
        }
        // Some connections read what came back; every one is cut, requests pending or not.
        if (pick(2)) {
            char buffer[kLongestMessage];
            while (recv(raw.Fd(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            }
        }
    }
    EXPECT_EQ(survivor->Ask("revision 1").rfind("revision 0", 0), 0u);
    EXPECT_TRUE(ClientsAre({"client " + IdOf(*survivor) + " 64-bit handles 1 pending 0"}));
}

// Eight programs on two boards open, wait, stop, die and come back at random; every one is
// served, no process id comes twice, and the host ends clean.
TEST_F(SharedHost, ASeededSoakOfEightProgramsOnTwoBoards)
{
    StartHost(std::string(kClassB) + "\n[device]\ndriver = vanq.sys\ndescription = RYN BRD-116 Analog I/O Board\n"
                                     "hardware-id = PCI\\VEN_1A2B&DEV_0116\nport = 0xE000 0x100\n"
                                     "interrupt = 10 10 level\nboard = classb-command 11\n");
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const char* const boards[] = {"RYN000", "RYN001"};
    constexpr int kPrograms = 8;
    const int steps = std::getenv("VANQ_SOAK_STEPS") ? std::atoi(std::getenv("VANQ_SOAK_STEPS")) : 120;
    struct Program {
        std::unique_ptr<Child> child;
        bool open = false, running = false;
        std::string id;   // the library's Id of its open device
    };
    std::vector<Program> programs(kPrograms);
    std::set<std::string> ids;
    auto begin = [&](Program& p) {
        p.child = Client(random() % 4 == 0);
        const std::string id = IdOf(*p.child);
        EXPECT_TRUE(ids.insert(id).second) << "id " << id << " came twice";
        p.open = p.running = false;
    };
    for (auto& p : programs) begin(p);
    for (int step = 0; step < steps; ++step) {
        Program& p = programs[random() % kPrograms];
        switch (random() % 6) {
        case 0:
            if (!p.open) {
                const std::string answer = p.child->Ask(std::string("init ") + boards[random() % 2]);
                EXPECT_EQ(answer.rfind("init 0 ", 0), 0u) << answer;
                p.open = answer.rfind("init 0 ", 0) == 0;
                p.id = answer.substr(answer.rfind(' ') + 1);
            }
            break;
        case 1:
            if (p.open && !p.running) {
                // The unit runs for one program at a time: another's start finds it busy.
                const std::string answer = p.child->Ask("start " + p.id + " 20");
                EXPECT_TRUE(answer == "start 0" || answer == "start 20002") << answer;
                p.running = answer == "start 0";
            }
            break;
        case 2:
            if (p.running) {
                EXPECT_EQ(p.child->Ask("stop " + p.id), "stop 0");
                p.running = false;
            }
            break;
        case 3:
            if (p.open) {
                EXPECT_EQ(p.child->Ask("exit " + p.id), "exit 0");
                p.open = p.running = false;
            }
            break;
        case 4:
            p.child->Signal(SIGKILL);
            EXPECT_NE(p.child->Wait(kAnswerBudgetMs), -1);
            begin(p);
            break;
        default:
            EXPECT_EQ(p.child->Ask("quit"), "quit");
            EXPECT_EQ(p.child->Wait(kAnswerBudgetMs), 0);
            begin(p);
            break;
        }
    }
    for (auto& p : programs) {
        EXPECT_EQ(p.child->Ask("quit"), "quit");
        EXPECT_EQ(p.child->Wait(kAnswerBudgetMs), 0);
    }
    EXPECT_TRUE(ClientsAre({}));
}

}  // namespace

namespace {

// A class-B acquisition from a program: the board samples on its own time in the host as in a
// program's own machine, its interrupt completes the wait the library's thread holds, and the
// window gets the same message on either road. The program's stop cancels a wait still held,
// and the wait is answered once.
TEST_F(SharedHost, AnAcquisitionEndsInTheSameWindowMessageOnEitherRoad)
{
    StartHost(kClassB);
    const std::string list = List(kClassB);
    struct Road {
        const char* what;
        std::vector<std::string> env;
        bool hosted;
        const char* bits;
    };
    const Road roads[] = {
        {"in-process", {"VANQ_DEVICE_LIST=" + list}, false, " 64-bit"},
        {"host, 64-bit", {"VANQ_HOST=" + socket_}, true, " 64-bit"},
        {"host, 32-bit", {"VANQ_HOST=" + socket_, "VANQ_PROCESS_32BIT=1"}, true, " 32-bit"},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.what);
        Child client({VANQ_HOST_CLIENT}, road.env);
        ASSERT_EQ(client.Ask("init RYN000"), "init 0 1");
        // 100 scans at 100 us; the end (0x20) is the event asked for: 0x1000 + 2.
        ASSERT_EQ(client.Ask("acquire 1 20 100 100"), "acquire 0");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerBudgetMs);
        while (client.Ask("threads") != "threads 0" && std::chrono::steady_clock::now() < deadline) usleep(10000);
        EXPECT_EQ(client.Ask("messages"), "messages 1002");

        // A run far longer than the test: only the stop ends its wait.
        ASSERT_EQ(client.Ask("acquire 1 20 1000000 100"), "acquire 0");
        EXPECT_EQ(client.Ask("threads"), "threads 1");
        const std::string line = "client " + IdOf(client) + road.bits + " handles 1 pending ";
        if (road.hosted) {
            EXPECT_TRUE(ClientsAre({line + "1"}));
        }
        EXPECT_EQ(client.Ask("stop 1"), "stop 0");
        EXPECT_EQ(client.Ask("threads"), "threads 0");
        if (road.hosted) {
            EXPECT_TRUE(ClientsAre({line + "0"}));
        }
        // Model 10 ends a run its stop cuts short by the end interrupt, which races the library's
        // cancel of the wait: the end may reach the window once more, nothing else may.
        const std::string after = client.Ask("messages");
        EXPECT_TRUE(after == "messages 1002" || after == "messages 1002 1002") << after;
        EXPECT_EQ(client.Ask("exit 1"), "exit 0");
        EXPECT_EQ(client.Ask("quit"), "quit");
        EXPECT_EQ(client.Wait(kAnswerBudgetMs), 0);
    }
}

}  // namespace

namespace {

// A program makes pages of its region read-only or out of reach as it would its own memory:
// a request whose buffers, or whose block's data address, reach such a page gets the probe's
// status as in-process, and the host goes on serving. Only whole pages of the region change.
TEST_F(SharedHost, PagesTheProgramProtectsGetTheProbesStatus)
{
    StartHost(kClassB);
    Connection process(socket_);
    const uint32_t id = process.BeProcess(false);
    ASSERT_NE(id, 0u);
    const uint32_t handle = process.OpenDevice("RYN000");
    ASSERT_NE(handle, 0u);
    uint32_t tag = 10;
    auto control = [&](ULONG code, uint64_t inOffset, uint64_t outOffset, uint32_t length) {
        wire::Control c;
        c.handle = handle;
        c.code = code;
        c.inOffset = inOffset;
        c.outOffset = outOffset;
        c.inLength = c.outLength = length;
        return process.Ask(c, ++tag).status;
    };
    auto protect = [&](uint64_t offset, uint64_t bytes, Access access) {
        wire::Protect p;
        p.offset = offset;
        p.bytes = bytes;
        p.access = access;
        return process.Ask(p, ++tag).status;
    };
    auto* dev = reinterpret_cast<DEV_REQUEST*>(process.Region());
    *dev = {};
    dev->processId = id;
    ASSERT_EQ(control(IOCTL_DEV_OPEN, 0, 0, sizeof(DEV_REQUEST)), STATUS_SUCCESS);

    // Page 1 read-write, page 2 read-only, page 3 out of reach.
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    ASSERT_EQ(protect(2 * page, page, Access::Read), STATUS_SUCCESS);
    ASSERT_EQ(protect(3 * page, page, Access::None), STATUS_SUCCESS);
    struct Case {
        const char* what;
        uint64_t inOffset, outOffset;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"block on a read-write page", page, page, STATUS_SUCCESS},
        {"reply into the read-only page", page, 2 * page, STATUS_ACCESS_VIOLATION},
        {"reply across into it", page, 2 * page - 8, STATUS_ACCESS_VIOLATION},
        {"block read from the read-only page", 2 * page, page, STATUS_SUCCESS},
        {"block read from the page out of reach", 3 * page, page, STATUS_ACCESS_VIOLATION},
    };
    for (const auto& c : cases)
        EXPECT_EQ(control(IOCTL_DEV_GET_REVISION, c.inOffset, c.outOffset, sizeof(DEV_REQUEST)), c.status) << c.what;

    // The driver probes the data address a block carries: the read-only page is refused in the
    // block's status; a writable one passes the probe.
    auto read = [&](uint64_t dataOffset) {
        auto* block = reinterpret_cast<AI_REQUEST*>(process.Region() + page);
        *block = {};
        block->processId = id;
        block->samplingTimes = 4;
        const CALLER_ADDRESS data = reinterpret_cast<uintptr_t>(process.Region()) + dataOffset;
        std::memcpy(reinterpret_cast<unsigned char*>(block) + offsetof(AI_REQUEST, dataBuffer), &data, sizeof data);
        EXPECT_EQ(control(IOCTL_AI_GET_SAMPLING_DATA, page, page, AI_REQUEST_SIZE), STATUS_SUCCESS);
        return block->status;
    };
    EXPECT_EQ(read(2 * page), 18100u) << "the driver's status for a buffer it may not write";
    EXPECT_EQ(read(4 * page), 21584u) << "the buffer passes; no run has filled the memory";

    // Whole pages of the region only; the page made writable again takes the reply.
    const Case refused[] = {
        {"not page-aligned", 2 * page + 1, page, STATUS_INVALID_PARAMETER},
        {"part of a page", 2 * page, page / 2, STATUS_INVALID_PARAMETER},
        {"no pages", 2 * page, 0, STATUS_INVALID_PARAMETER},
        {"past the region", process.RegionBytes() - page, 2 * page, STATUS_INVALID_PARAMETER},
        {"beyond it", process.RegionBytes(), page, STATUS_INVALID_PARAMETER},
    };
    for (const auto& c : refused) EXPECT_EQ(protect(c.inOffset, c.outOffset, Access::ReadWrite), c.status) << c.what;
    EXPECT_EQ(protect(2 * page, page, Access(7)), STATUS_INVALID_PARAMETER) << "an access of no kind";
    EXPECT_EQ(control(IOCTL_DEV_GET_REVISION, page, 2 * page, sizeof(DEV_REQUEST)), STATUS_ACCESS_VIOLATION);
    ASSERT_EQ(protect(2 * page, page, Access::ReadWrite), STATUS_SUCCESS);
    EXPECT_EQ(control(IOCTL_DEV_GET_REVISION, page, 2 * page, sizeof(DEV_REQUEST)), STATUS_SUCCESS);
}

}  // namespace

namespace {

constexpr char kHolding[] = "[device]\ndriver = holding.sys\ndescription = RYN Holding Device\nhardware-id = PCI\\VEN_1A2B&DEV_0F01\n";

// A program killed with an event wait pending and a request running in the driver: its end in
// the host cancels the wait once, lets the running request complete into the region (still
// mapped: the reply lands where the program had it), then cleans up and closes its handle, in
// that order; the next program is served. The driver's log tells what reached it.
TEST_F(SharedHost, AProgramKilledWhileARequestRunsEndsAfterItInTheHost)
{
    using holding::Log;
    StartHost(kHolding, {"--driver-dir", VANQ_TEST_DRIVERS});
    Connection process(socket_);
    const uint32_t id = process.BeProcess(false);
    ASSERT_NE(id, 0u);
    const uint32_t handle = process.OpenDevice("HOLD000");
    ASSERT_NE(handle, 0u);
    constexpr uint64_t kReplyAt = 4096;
    wire::Control wait;
    wait.header.tag = 10;
    wait.handle = handle;
    wait.code = holding::kHoldWait;
    wait.thread = 1;
    wire::Control run = wait;
    run.header.tag = 11;
    run.code = holding::kHoldRun;
    run.thread = 2;
    run.outOffset = kReplyAt;
    run.outLength = sizeof(ULONG);
    ASSERT_TRUE(Send(process.Fd(), &wait, sizeof wait));
    ASSERT_TRUE(Send(process.Fd(), &run, sizeof run));
    ASSERT_TRUE(ClientsAre({"client " + std::to_string(id) + " 64-bit handles 1 pending 2"}));

    // The connection passes to a program of its own, which is killed.
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        for (;;) pause();
    }
    process.LetGo();
    kill(holder, SIGKILL);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    ASSERT_TRUE(ClientsAre({}));
    ULONG reply;
    std::memcpy(&reply, process.Region() + kReplyAt, sizeof reply);
    EXPECT_EQ(reply, holding::kRunPattern) << "the running request completed into the region";

    Connection next(socket_);
    ASSERT_NE(next.BeProcess(false), 0u);
    wire::Control read;
    read.handle = next.OpenDevice("HOLD000");
    ASSERT_NE(read.handle, 0u);
    read.code = holding::kReadLog;
    read.outOffset = 0;
    read.outLength = holding::kLogCapacity * sizeof(ULONG);
    const auto logged = next.Ask(read, 2);
    ASSERT_EQ(logged.status, STATUS_SUCCESS);
    std::vector<Log> log(logged.information / sizeof(ULONG));
    std::memcpy(log.data(), next.Region(), log.size() * sizeof(ULONG));
    EXPECT_EQ(log, (std::vector<Log>{Log::Create, Log::WaitPended, Log::RunPended, Log::WaitCancelled,
                                     Log::RunCompleted, Log::Cleanup, Log::Close, Log::Create}));
}

}  // namespace

namespace {

// The thread that completes a held request answers it, with no thread of the host waiting for
// it: each request is still answered once when the program's cancel races the driver's own
// completion, and a program that ends while completions come leaves the host clean (the
// fixture checks that at the end).
TEST_F(SharedHost, EachHeldRequestIsAnsweredOnceWhicheverWayItEnds)
{
    StartHost(kHolding, {"--driver-dir", VANQ_TEST_DRIVERS});
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto timedWait = [&](Connection& process, uint32_t handle, uint32_t tag) {
        const ULONG eventUs = random() % 400;
        std::memcpy(process.Region(), &eventUs, sizeof eventUs);
        wire::Control wait;
        wait.header.tag = tag;
        wait.handle = handle;
        wait.code = holding::kHoldWait;
        wait.thread = 1;
        wait.inOffset = 0;
        wait.inLength = sizeof eventUs;
        return Send(process.Fd(), &wait, sizeof wait);
    };
    {
        Connection process(socket_);
        ASSERT_NE(process.BeProcess(false), 0u);
        const uint32_t handle = process.OpenDevice("HOLD000");
        ASSERT_NE(handle, 0u);
        constexpr uint32_t kRounds = 200, kFirstTag = 100, kPingTag = 1;
        std::map<uint32_t, std::vector<NTSTATUS>> answers;
        auto next = [&] {
            wire::Reply reply;
            reply.header.tag = 0;
            std::vector<unsigned char> buffer(kLongestMessage);
            pollfd readable{process.Fd(), POLLIN, 0};
            if (poll(&readable, 1, kAnswerBudgetMs) > 0 &&
                Receive(process.Fd(), buffer.data(), buffer.size()) == ssize_t(sizeof reply))
                std::memcpy(&reply, buffer.data(), sizeof reply);
            if (reply.header.tag != 0) answers[reply.header.tag].push_back(reply.status);
            return reply.header.tag;
        };
        for (uint32_t round = 0; round < kRounds; ++round) {
            const uint32_t tag = kFirstTag + round;
            ASSERT_TRUE(timedWait(process, handle, tag));
            usleep(random() % 400);
            wire::Cancel cancel;
            cancel.header.tag = tag;
            ASSERT_TRUE(Send(process.Fd(), &cancel, sizeof cancel));
            while (answers.count(tag) == 0)
                ASSERT_NE(next(), 0u) << "no answer for round " << round;
        }
        // A second answer of any round would come before the ping's.
        wire::Ping ping;
        ping.header.tag = kPingTag;
        ASSERT_TRUE(Send(process.Fd(), &ping, sizeof ping));
        while (answers.count(kPingTag) == 0) ASSERT_NE(next(), 0u);
        for (uint32_t round = 0; round < kRounds; ++round) {
            const auto& got = answers[kFirstTag + round];
            ASSERT_EQ(got.size(), 1u) << "round " << round;
            EXPECT_TRUE(got[0] == STATUS_SUCCESS || got[0] == STATUS_CANCELLED) << "round " << round << ": " << got[0];
        }
    }
    // Programs that end while their wait completes.
    for (int round = 0; round < 50; ++round) {
        Connection process(socket_);
        ASSERT_NE(process.BeProcess(false), 0u);
        const uint32_t handle = process.OpenDevice("HOLD000");
        ASSERT_NE(handle, 0u);
        ASSERT_TRUE(timedWait(process, handle, 2));
        usleep(random() % 400);
    }
    EXPECT_TRUE(ClientsAre({}));
}

}  // namespace

namespace {

// A completion that finds the program's socket full (the program sends and does not read, so
// the connection's thread is held in a reply) leaves its reply to that thread: nothing waits on
// the completing thread, and once the program reads it has every reply, the held request's once.
TEST_F(SharedHost, AReplyThatFindsTheSocketFullComesOnceTheProgramReads)
{
    StartHost(kHolding, {"--driver-dir", VANQ_TEST_DRIVERS});
    Connection process(socket_);
    ASSERT_NE(process.BeProcess(false), 0u);
    const uint32_t handle = process.OpenDevice("HOLD000");
    ASSERT_NE(handle, 0u);
    const ULONG eventUs = 200000;   // long after the socket is full
    std::memcpy(process.Region(), &eventUs, sizeof eventUs);
    wire::Control wait;
    wait.header.tag = 2;
    wait.handle = handle;
    wait.code = holding::kHoldWait;
    wait.inOffset = 0;
    wait.inLength = sizeof eventUs;
    ASSERT_TRUE(Send(process.Fd(), &wait, sizeof wait));
    // Pings until the socket takes no more for a while: the host's thread is held in a reply
    // the program does not read.
    uint32_t pings = 0;
    for (;;) {
        wire::Ping ping;
        ping.header.tag = 1000 + pings;
        if (send(process.Fd(), &ping, sizeof ping, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
            ++pings;
            continue;
        }
        pollfd writable{process.Fd(), POLLOUT, 0};
        if (poll(&writable, 1, 100) <= 0) break;
    }
    ASSERT_GT(pings, 0u);
    usleep(2 * eventUs);
    std::map<uint32_t, int> answers;
    std::vector<unsigned char> buffer(kLongestMessage);
    while (answers[2] == 0 || answers.size() < size_t(pings) + 1) {
        pollfd readable{process.Fd(), POLLIN, 0};
        ASSERT_GT(poll(&readable, 1, kAnswerBudgetMs), 0) << answers.size() - 1 << " answers";
        wire::Reply reply;
        ASSERT_EQ(Receive(process.Fd(), buffer.data(), buffer.size()), ssize_t(sizeof reply));
        std::memcpy(&reply, buffer.data(), sizeof reply);
        ++answers[reply.header.tag];
        if (reply.header.tag == 2) {
            EXPECT_EQ(reply.status, STATUS_SUCCESS);
        }
    }
    wire::Ping last;
    EXPECT_EQ(process.Ask(last, 1).header.tag, 1u) << "nothing more came before the last ping's answer";
    for (const auto& [tag, count] : answers) EXPECT_EQ(count, 1) << "tag " << tag;
}

}  // namespace

namespace {

// Its programs keep going when the host ends and comes back: the next listing or RynInit
// reaches the new host, with fresh Ids; an Id of the old host answers 20098 until RynExit; a
// device the new host lacks answers 20096.
TEST_F(SharedHost, AProgramReachesAHostStartedAgainAtItsSocket)
{
    StartHost(kClassB);
    auto client = Client();
    ASSERT_EQ(client->Ask("init RYN000"), "init 0 1");
    host_->Signal(SIGKILL);
    ASSERT_NE(host_->Wait(kStopBudgetMs), -1);
    host_.reset();
    EXPECT_EQ(client->Ask("revision 1").rfind("revision 20098", 0), 0u);
    EXPECT_EQ(client->Ask("init RYN000"), "init 20089 0") << "no host answers yet";

    StartHost(kClassB);
    EXPECT_EQ(client->Ask("list"), "list 1");
    EXPECT_EQ(client->Ask("init RYN000"), "init 0 2");
    EXPECT_EQ(client->Ask("revision 2").rfind("revision 0", 0), 0u);
    EXPECT_EQ(client->Ask("revision 1").rfind("revision 20098", 0), 0u) << "the old Id reached the new host";
    EXPECT_EQ(client->Ask("exit 1").rfind("exit ", 0), 0u);
    EXPECT_EQ(client->Ask("init RYN001"), "init 20096 0");
    EXPECT_EQ(client->Ask("exit 2"), "exit 0");
    EXPECT_EQ(client->Ask("quit"), "quit");
    EXPECT_EQ(client->Wait(kAnswerBudgetMs), 0);
}

// Listens on `path` in a process of its own that runs as `user` from its listen on (the
// credentials a program sees of it), offers the region's file smaller than its offer to
// whoever greets, and ends with the test.
class FakeHost {
public:
    FakeHost(const std::string& path, uid_t user)
    {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.data(), path.size());
            unlink(path.c_str());
            if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
            if (user != geteuid() && (setgid(user) != 0 || setuid(user) != 0)) _exit(3);
            if (listen(listener, 8) != 0) _exit(4);
            [[maybe_unused]] const ssize_t told = write(ready[1], "r", 1);
            for (;;) {
                const int fd = accept(listener, nullptr, nullptr);
                unsigned char buffer[256];
                if (fd < 0 || !Readable(fd, kAnswerBudgetMs) || Receive(fd, buffer, sizeof buffer) <= 0) continue;
                const int file = memfd_create("fake", MFD_ALLOW_SEALING);
                [[maybe_unused]] const int sized = ftruncate(file, 4096);
                fcntl(file, F_ADD_SEALS, kRegionSeals);
                Offer offer;
                offer.address = 0x10000000;
                offer.bytes = 1 << 20;
                Send(fd, &offer, sizeof offer, file);
                close(file);
                Readable(fd, kAnswerBudgetMs);
                close(fd);
            }
        }
        close(ready[1]);
        char byte;
        ready_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~FakeHost()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A program that trusted whatever answered at VANQ_HOST showed its requests to another user's
// fake host and died of the file it was offered. Each host it may not trust answers 20089 with
// the reason, and the program goes on.
TEST_F(SharedHost, AHostTheProgramMayNotTrustIsRefusedWithItsReason)
{
    const bool root = geteuid() == 0;
    constexpr uid_t kOther = 65534;
    const auto own = dir_ / "own", open = dir_ / "open", foreign = dir_ / "foreign";
    for (const auto& folder : {own, open, foreign}) ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    chmod(open.c_str(), 0755);
    fs::create_directory_symlink(own, dir_ / "link");
    struct Case {
        std::string socket;
        uid_t hostUser;
        std::string reason;
        bool needsRoot;
    };
    const std::vector<Case> cases{
        {(own / "small.sock").string(), geteuid(), "the host's memory file is not the size it offered", false},
        {(dir_ / "link" / "small.sock").string(), geteuid(),
         "the socket's folder " + (dir_ / "link").string() + " is a symbolic link", false},
        {(open / "open.sock").string(), geteuid(), "the socket's folder " + open.string() + " is open to other users",
         false},
        {(own / "other.sock").string(), kOther, "the host runs as another user (uid 65534)", true},
        {(foreign / "foreign.sock").string(), geteuid(),
         "the socket's folder " + foreign.string() + " belongs to another user (uid 65534)", true},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !root) {
            std::printf("skipped as not root: %s\n", c.reason.c_str());
            continue;
        }
        FakeHost fake(c.socket, c.hostUser);
        ASSERT_TRUE(fake.Ready()) << c.reason;
        if (c.socket.find("foreign") != std::string::npos) {
            ASSERT_EQ(chown(foreign.c_str(), kOther, kOther), 0);
        }
        Child client({VANQ_HOST_CLIENT}, {"VANQ_HOST=" + c.socket});
        EXPECT_EQ(client.Ask("init RYN000"), "init 20089 0") << c.reason;
        EXPECT_EQ(client.Ask("text 20089"), "text No device host answers at " + c.socket + " (VANQ_HOST): " + c.reason +
                                                 "; no device is available");
        EXPECT_EQ(client.Ask("quit"), "quit");
        EXPECT_EQ(client.Wait(kAnswerBudgetMs), 0) << c.reason;
    }
    if (!root) GTEST_SKIP() << "the cases of another user need root (to play that user)";
}

// Counts the host process's open descriptors.
size_t OpenDescriptors(pid_t pid)
{
    std::error_code error;
    size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != fs::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// Silent connections kept for ever used up the host's descriptors; at the limit it spun on
// accept, kept the ended ones' sockets and eventfds until another connection came, and a real
// program hung in connect. Under a low descriptor limit the host turns away what it cannot
// hold, a program meanwhile gets an answer, and once the connections close the host is back
// to the descriptors it had and serves the next program.
TEST_F(SharedHost, TwoThousandSilentConnectionsUnderALowDescriptorLimitLeaveTheHostServing)
{
    constexpr int kConnections = 2000;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < kConnections + 100) GTEST_SKIP() << "the descriptor limit is below " << kConnections + 100;
    const rlimit previous = limit;
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    // The host under a limit of 96 descriptors.
    const auto list = List(kClassB);
    host_ = std::make_unique<Child>(std::vector<std::string>{"/bin/sh", "-c", "ulimit -n 96 && exec \"$0\" \"$@\"",
                                                             VANQ_HOST_TOOL, "--serve", socket_, "--end-with-parent", list},
                                    std::vector<std::string>{});
    for (;;) {
        const std::string line = host_->Line();
        ASSERT_FALSE(line.empty()) << "host gave no ready line";
        if (line.rfind("vanqhost: serving", 0) == 0) break;
    }
    const pid_t host = host_->Pid();
    const size_t before = OpenDescriptors(host);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_.data(), socket_.size());
    std::vector<int> silent;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            silent.push_back(fd);
        else
            close(fd);   // the backlog is full: the host holds what it can
    }
    ASSERT_GT(silent.size(), 64u);

    // Meanwhile a program is answered, served or refused with a reason, and never hangs.
    {
        auto waiting = Client();
        const std::string init = waiting->Ask("init RYN000");
        EXPECT_TRUE(init == "init 0 1" || init == "init 20089 0") << init;
        EXPECT_EQ(waiting->Ask("quit"), "quit");
        EXPECT_EQ(waiting->Wait(kAnswerBudgetMs), 0);
    }

    for (int fd : silent) close(fd);
    setrlimit(RLIMIT_NOFILE, &previous);
    // Every ended connection is reaped without another one coming.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerBudgetMs);
    size_t open = 0;
    while ((open = OpenDescriptors(host)) > before && std::chrono::steady_clock::now() < deadline) usleep(20000);
    EXPECT_EQ(open, before) << "descriptors of ended connections stayed open";

    auto next = Client();
    EXPECT_EQ(next->Ask("init RYN000"), "init 0 1");
    EXPECT_EQ(next->Ask("exit 1"), "exit 0");
    EXPECT_EQ(next->Ask("quit"), "quit");
    EXPECT_EQ(next->Wait(kAnswerBudgetMs), 0);
}

}  // namespace
