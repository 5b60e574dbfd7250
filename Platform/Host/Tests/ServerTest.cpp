// The served host against clients that misbehave, served from within the test: a client cannot
// change its region's size, silent connections are dropped and reaped, a user's connections
// and a client's held requests are capped with a status that says so, 32-bit clients find room
// past the first gigabyte, the control role is the starter's, and the socket's folder is
// checked through its descriptor and its socket removed at the end only while it is the host's.
// The machine registry a process reads through the host: keys, subkeys and values of what the
// drivers published, long listings and values in parts, and nothing outside the machine root
// for a path of empty, "." or ".." names, text that is not UTF-8 or a field without its end.
#include "DeviceList.h"
#include "Host.h"
#include "HostServer.h"
#include "Protocol.h"
#include "ServedRegistry.h"

#include "Hardware/Hardware.h"
#include "Kernel/FunctionDevice.h"
#include "Kernel/StandIn.h"
#include "Wdm/Guids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace host::wire;
namespace wire = host::wire;

// Generous on a loaded machine; a test that passes never waits it out.
constexpr int kBudgetMs = 10000;

// A driver that holds every request of kHold until it is cancelled, and answers others at once.
constexpr ULONG kHold = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS);

VOID CancelHeld(PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS HoldDispatch(PDEVICE_OBJECT, PIRP irp)
{
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL && stack->Parameters.DeviceIoControl.IoControlCode == kHold) {
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, CancelHeld);
        // A cancel that came before the routine was set finds none: it is cancelled here.
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
            irp->IoStatus.Status = STATUS_CANCELLED;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
        return STATUS_PENDING;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS HoldPnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
    return kernel::testing::PassPnpDown(*static_cast<kernel::testing::FunctionDevice*>(fdo->DeviceExtension), irp);
}

NTSTATUS HoldAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = nullptr;
    const NTSTATUS status = kernel::testing::AddFunctionDevice(driver, pdo, sizeof(kernel::testing::FunctionDevice),
                                                               GUID_DEVINTERFACE_VANQ, 0, &fdo);
    if (!NT_SUCCESS(status)) return status;
    auto* device = static_cast<kernel::testing::FunctionDevice*>(fdo->DeviceExtension);
    HANDLE key = nullptr;
    if (NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key))) {
        char16_t name[] = u"HLD000";
        UNICODE_STRING valueName;
        RtlInitUnicodeString(&valueName, u"DeviceName");
        ZwSetValueKey(key, &valueName, 0, REG_SZ, name, sizeof name);
        RtlInitUnicodeString(&valueName, u"SymbolicName");
        ZwSetValueKey(key, &valueName, 0, REG_SZ, device->link.Buffer, device->link.Length + 2);
        ZwClose(key);
    }
    return STATUS_SUCCESS;
}

NTSTATUS HoldEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = HoldAddDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = HoldDispatch;
    driver->MajorFunction[IRP_MJ_CLEANUP] = HoldDispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = HoldDispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = HoldDispatch;
    driver->MajorFunction[IRP_MJ_PNP] = HoldPnp;
    driver->MajorFunction[IRP_MJ_POWER] = HoldPnp;
    return STATUS_SUCCESS;
}

constexpr char kList[] = "[device]\ndriver = hold.sys\ndescription = RYN Hold Test\nhardware-id = TEST\\HOLD\n";

// The next message on fd into `out` (its size), within the budget.
template <class M>
bool Next(int fd, M* out, int* file = nullptr)
{
    std::vector<unsigned char> buffer(kLongestMessage);
    if (!Readable(fd, kBudgetMs)) return false;
    if (Receive(fd, buffer.data(), buffer.size(), file) != ssize_t(sizeof(M))) return false;
    std::memcpy(out, buffer.data(), sizeof(M));
    return true;
}

// True when the host closed fd within the budget.
bool Dropped(int fd)
{
    char byte;
    return Readable(fd, kBudgetMs) && recv(fd, &byte, 1, 0) == 0;
}

class Served : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel::ResetForTest();
        hw::IoSpace::Instance().Clear();
        std::string folder = (fs::temp_directory_path() / "vanq-server-XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        dir_ = folder;
        socket_ = (dir_ / "run" / "host.sock").string();
    }
    void TearDown() override
    {
        Stop();
        for (int fd : fds_) close(fd);
        if (machine_) machine_->Shutdown();
        hw::IoSpace::Instance().Clear();
        fs::remove_all(dir_);
    }

    void Start(host::ServeLimits limits = {})
    {
        host::HostOptions options;
        options.builtinDrivers["hold.sys"] = HoldEntry;
        machine_ = std::make_unique<host::Host>(options);
        ASSERT_TRUE(machine_->Boot(host::ParseDeviceList(kList, "test list")));
        Serve(limits);
    }
    // Serves the devices booted (again after a Stop).
    void Serve(host::ServeLimits limits = {})
    {
        server_ = std::make_unique<host::HostServer>(*machine_, limits);
        host::ServeFailure failure;
        ASSERT_EQ(server_->Listen(socket_, &failure), "");
        serving_ = std::thread([this] { server_->Serve(); });
    }
    void Stop()
    {
        if (!server_) return;
        server_->RequestStop();
        serving_.join();
        EXPECT_EQ(server_->Unfinished(), 0u);
        server_.reset();
    }

    // A connection to the host, closed at the end of the test unless the test closes it first.
    int Connect()
    {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket_.data(), socket_.size());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        fds_.push_back(fd);
        return fd;
    }
    void Close(int fd)
    {
        fds_.erase(std::find(fds_.begin(), fds_.end(), fd));
        close(fd);
    }
    // A greeted process connection, -1 when the host refused it (*problem says why).
    int Process(bool is32Bit = false, std::string* problem = nullptr, void** region = nullptr)
    {
        const int fd = Connect();
        if (fd < 0) return -1;
        Offer offer;
        void* mapped = nullptr;
        if (!Greet(fd, is32Bit, kBudgetMs, &offer, &mapped, problem)) {
            Close(fd);
            return -1;
        }
        if (region != nullptr) *region = mapped;
        return fd;
    }
    // Opens the test device on a greeted connection: its handle number.
    static uint32_t Open(int fd, uint32_t tag)
    {
        wire::Open open;
        open.header.tag = tag;
        PutField(open.name, kNameBytes, "HLD000");
        wire::Reply reply;
        if (!Send(fd, &open, sizeof open) || !Next(fd, &reply) || reply.status != STATUS_SUCCESS) return 0;
        return uint32_t(reply.information);
    }

    fs::path dir_;
    std::string socket_;
    std::unique_ptr<host::Host> machine_;
    std::unique_ptr<host::HostServer> server_;
    std::thread serving_;
    std::vector<int> fds_;
};

// A client that shrank its region's file to nothing and then sent a request with buffers in the
// region made the host die of SIGBUS, with every other client.
TEST_F(Served, AClientCannotResizeItsRegionAndTheHostKeepsServing)
{
    Start();
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    Hello hello;
    ASSERT_TRUE(Send(fd, &hello, sizeof hello));
    Offer offer;
    int file = -1;
    ASSERT_TRUE(Next(fd, &offer, &file));
    ASSERT_GE(file, 0);
    EXPECT_NE(ftruncate(file, 0), 0) << "the region's file could be shrunk";
    EXPECT_NE(ftruncate(file, off_t(offer.bytes) * 2), 0) << "the region's file could be grown";
    EXPECT_NE(fcntl(file, F_ADD_SEALS, F_SEAL_WRITE), 0) << "the seals could be changed";
    struct stat info{};
    ASSERT_EQ(fstat(file, &info), 0);
    EXPECT_EQ(uint64_t(info.st_size), offer.bytes);
    close(file);
    // The host in this process has the region mapped already: agreed as it is.
    Mapped mapped;
    mapped.ok = 1;
    ASSERT_TRUE(Send(fd, &mapped, sizeof mapped));
    ASSERT_TRUE(Next(fd, &offer));
    ASSERT_EQ(offer.ready, 1u);

    // A request whose buffers lie in the region is served, and so is another client.
    wire::Control control;
    control.header.tag = 2;
    control.handle = Open(fd, 1);
    ASSERT_NE(control.handle, 0u);
    control.code = 0x222000;
    control.inOffset = control.outOffset = 0;
    control.inLength = control.outLength = 4096;
    ASSERT_TRUE(Send(fd, &control, sizeof control));
    wire::Reply reply;
    ASSERT_TRUE(Next(fd, &reply));
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_NE(Open(Process(), 1), 0u);
}

// Silent connections held a descriptor and a thread for ever, and ended ones were reaped only
// after another connection came.
TEST_F(Served, ASilentConnectionIsDroppedAfterTheGreetingsLimit)
{
    host::ServeLimits limits;
    limits.greetingMs = 200;
    Start(limits);
    std::vector<int> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(Connect());
    for (int fd : silent) {
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(Dropped(fd));
    }
    // One that greets in time is served.
    EXPECT_NE(Open(Process(), 1), 0u);
}

TEST_F(Served, ConnectionsPastTheUsersLimitAreRefusedWithTheReasonUntilOneEnds)
{
    host::ServeLimits limits;
    limits.connectionsPerUser = 2;
    Start(limits);
    const int first = Process();
    ASSERT_GE(first, 0);
    ASSERT_GE(Process(), 0);
    std::string problem;
    EXPECT_EQ(Process(false, &problem), -1);
    EXPECT_EQ(problem, RefusalText(kRefusedTooMany));
    EXPECT_GE(server_->RefusedForCount(), 1u);

    // Once one ends the next is served, with no other connection needed to reap it.
    Close(first);
    int next = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBudgetMs);
    while ((next = Process()) < 0 && std::chrono::steady_clock::now() < deadline) usleep(10000);
    EXPECT_GE(next, 0);
}

// The refusal at the user's limit was sent and the connection closed with the client's Hello
// unread: a client that greeted at once read a reset, not the reason.
TEST_F(Served, AClientThatGreetsAtOnceReadsTheRefusalNotAReset)
{
    host::ServeLimits limits;
    limits.connectionsPerUser = 1;
    Start(limits);
    ASSERT_GE(Process(), 0);
    for (int i = 0; i < 20; ++i) {
        const int fd = Connect();
        ASSERT_GE(fd, 0);
        Hello hello;
        ASSERT_TRUE(Send(fd, &hello, sizeof hello)) << "connection " << i << ": " << std::strerror(errno);
        Offer refusal;
        ASSERT_TRUE(Readable(fd, kBudgetMs));
        const ssize_t got = recv(fd, &refusal, sizeof refusal, 0);
        ASSERT_EQ(got, ssize_t(sizeof refusal)) << "connection " << i << ": " << std::strerror(errno);
        EXPECT_EQ(refusal.status, kRefusedTooMany);
        EXPECT_TRUE(Dropped(fd));
        Close(fd);
    }
}

// The 32nd 32-bit client was refused: the regions were kept to the one gigabyte the system
// gives low mappings.
TEST_F(Served, FortyThirtyTwoBitClientsEachGetARegionBelowTheirLimit)
{
    Start();
    for (int i = 0; i < 40; ++i) {
        std::string problem;
        void* region = nullptr;
        const int fd = Process(/*is32Bit=*/true, &problem, &region);
        ASSERT_GE(fd, 0) << "client " << i + 1 << ": " << problem;
        EXPECT_LE(reinterpret_cast<uintptr_t>(region) + (size_t(32) << 20), kRegionLimit32);
    }
}

TEST_F(Served, HeldRequestsPastTheClientsCapGetTheirStatusAndTheRestAreServed)
{
    host::ServeLimits limits;
    limits.heldPerClient = 3;
    Start(limits);
    const int fd = Process();
    ASSERT_GE(fd, 0);
    const uint32_t handle = Open(fd, 1);
    ASSERT_NE(handle, 0u);
    wire::Control hold;
    hold.handle = handle;
    hold.code = kHold;
    for (uint32_t tag = 10; tag < 14; ++tag) {
        hold.header.tag = tag;
        ASSERT_TRUE(Send(fd, &hold, sizeof hold));
    }
    // Only the fourth is answered: refused, not issued.
    wire::Reply reply;
    ASSERT_TRUE(Next(fd, &reply));
    EXPECT_EQ(reply.header.tag, 13u);
    EXPECT_EQ(reply.status, kTooManyHeld);
    // One cancelled makes room again.
    wire::Cancel cancel;
    cancel.header.tag = 10;
    ASSERT_TRUE(Send(fd, &cancel, sizeof cancel));
    ASSERT_TRUE(Next(fd, &reply));
    EXPECT_EQ(reply.header.tag, 10u);
    EXPECT_EQ(reply.status, STATUS_CANCELLED);
    hold.header.tag = 14;
    ASSERT_TRUE(Send(fd, &hold, sizeof hold));
    wire::Ping ping;
    ping.header.tag = 15;
    ASSERT_TRUE(Send(fd, &ping, sizeof ping));
    ASSERT_TRUE(Next(fd, &reply));
    EXPECT_EQ(reply.header.tag, 15u) << "the fifth was held, not refused";
}

TEST_F(Served, TheControlRoleIsTheHostsOwnProcessesNotAnotherProgramsOfTheUser)
{
    Start();
    // This process serves the host: it may take the role.
    const int control = Connect();
    Hello hello;
    hello.role = Role::Control;
    ASSERT_TRUE(Send(control, &hello, sizeof hello));
    Offer offer;
    ASSERT_TRUE(Next(control, &offer));
    EXPECT_EQ(offer.status, 0);
    EXPECT_EQ(offer.ready, 1u);

    // A program of the same user that neither is the host nor started it is refused.
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket_.data(), socket_.size());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
        // Nothing here allocates: the server's threads may have held the allocator at the fork.
        Send(fd, &hello, sizeof hello);
        Offer refusal;
        const bool refused = Readable(fd, kBudgetMs) && recv(fd, &refusal, sizeof refusal, 0) == sizeof refusal &&
                             refusal.status == kRefusedControl;
        _exit(refused && Dropped(fd) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the control role was not refused";
    EXPECT_GE(Process(), 0);
}

TEST_F(Served, ALinkedFolderIsRefusedAndAFolderMadeIsClosedToOthers)
{
    host::Host machine;
    const auto real = dir_ / "real";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    fs::create_directory_symlink(real, dir_ / "link");
    host::HostServer linked(machine);
    host::ServeFailure failure;
    EXPECT_NE(linked.Listen((dir_ / "link" / "host.sock").string(), &failure).find("is a symbolic link"),
              std::string::npos);
    EXPECT_EQ(failure, host::ServeFailure::FolderRefused);

    const mode_t previous = umask(0);
    host::HostServer made(machine);
    const auto folder = dir_ / "a" / "b";
    EXPECT_EQ(made.Listen((folder / "host.sock").string(), &failure), "");
    umask(previous);
    struct stat info{};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// At its end a host removed whatever lay at its socket's path, also the socket of a host that
// took the name after it.
TEST_F(Served, AtItsEndTheHostRemovesItsSocketOnlyWhileItIsItsOwn)
{
    Start();
    ASSERT_EQ(rename(socket_.c_str(), (dir_ / "run" / "moved.sock").c_str()), 0);
    const int other = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_.data(), socket_.size());
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Stop();
    EXPECT_TRUE(fs::exists(socket_)) << "another's socket was removed";
    close(other);

    // Served again, the host's own socket goes at its end.
    fs::remove(socket_);
    Serve();
    Stop();
    EXPECT_FALSE(fs::exists(socket_));
}

// A registry query's answer on fd: the answer and the part after it; status -1 when none came.
struct Answered {
    RegistryAnswer answer;
    std::string part;
};
Answered Ask(int fd, RegistryOp op, const std::string& path, const std::string& name = {}, uint32_t first = 0)
{
    RegistryQuery query;
    query.header.tag = 7;
    query.op = op;
    query.first = first;
    PutField(query.path, kRegistryPathBytes, path);
    PutField(query.name, kRegistryNameBytes, name);
    Answered got;
    got.answer.status = -1;
    std::vector<unsigned char> buffer(kLongestMessage);
    if (!Send(fd, &query, sizeof query) || !Readable(fd, kBudgetMs)) return got;
    const ssize_t bytes = Receive(fd, buffer.data(), buffer.size());
    if (bytes < ssize_t(sizeof(RegistryAnswer))) return got;
    std::memcpy(&got.answer, buffer.data(), sizeof got.answer);
    got.part.assign(reinterpret_cast<const char*>(buffer.data()) + sizeof got.answer, size_t(bytes) - sizeof got.answer);
    return got;
}

const std::string kClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4DD435AC-4147-4E5F-B7A7-845A045D3F9E}";

TEST_F(Served, AProcessReadsTheMachineRegistryTheDriversPublished)
{
    Start();
    const int fd = Process();
    ASSERT_GE(fd, 0);
    auto got = Ask(fd, RegistryOp::KeyExists, kClassKey);
    EXPECT_EQ(got.answer.status, STATUS_SUCCESS);
    EXPECT_EQ(got.answer.header.kind, Kind::RegistryAnswer);
    EXPECT_EQ(got.answer.header.tag, 7u);
    got = Ask(fd, RegistryOp::Subkeys, kClassKey);
    ASSERT_EQ(got.answer.status, STATUS_SUCCESS);
    EXPECT_EQ(got.answer.count, 1u);
    EXPECT_EQ(got.answer.total, 1u);
    EXPECT_EQ(got.part, std::string("0000", 5));
    // Value names compare without regard to case; the data comes as stored, UTF-16 with its end.
    got = Ask(fd, RegistryOp::Value, kClassKey + "\\0000", "devicename");
    ASSERT_EQ(got.answer.status, STATUS_SUCCESS);
    EXPECT_EQ(got.answer.type, ULONG(REG_SZ));
    EXPECT_EQ(got.answer.total, 14u);
    const char16_t stored[] = u"HLD000";
    EXPECT_EQ(got.part, std::string(reinterpret_cast<const char*>(stored), sizeof stored));
    // The machine root itself, a missing key, a missing value.
    EXPECT_EQ(Ask(fd, RegistryOp::KeyExists, "").answer.status, STATUS_SUCCESS);
    EXPECT_EQ(Ask(fd, RegistryOp::KeyExists, "SYSTEM\\Nowhere").answer.status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Ask(fd, RegistryOp::Value, kClassKey, "Nothing").answer.status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Ask(fd, static_cast<RegistryOp>(9), kClassKey).answer.status, STATUS_INVALID_PARAMETER);
}

TEST_F(Served, NoRegistryPathReachesOutsideTheMachineRoot)
{
    Start();
    // Keys of the registry's root beside the machine's, which no path may name.
    kernel::RegistrySetValue(u"\\Registry\\User\\Secret", {u"Kept", REG_DWORD, {1, 0, 0, 0}});
    kernel::RegistryCreateKey(u"\\Registry\\Machine\\SOFTWARE\\Marvid");
    const int fd = Process();
    ASSERT_GE(fd, 0);
    const struct {
        const char* path;
        const char* why;
    } refused[] = {
        {"\\Registry\\User\\Secret", "an absolute path"},
        {"\\User\\Secret", "a leading backslash"},
        {"SOFTWARE\\\\Marvid", "a doubled backslash"},
        {"SOFTWARE\\Marvid\\", "a trailing backslash"},
        {"SOFTWARE\\..\\..\\User\\Secret", "names that climb"},
        {"..", "the root's parent"},
        {"SOFTWARE\\.\\Marvid", "a dot"},
        {"SOFTWARE\\\xFF\xFE", "text that is not UTF-8"},
    };
    for (const auto& c : refused) {
        for (const auto op : {RegistryOp::KeyExists, RegistryOp::Subkeys, RegistryOp::Value}) {
            const auto got = Ask(fd, op, c.path, "Kept");
            EXPECT_EQ(got.answer.status, STATUS_OBJECT_NAME_INVALID) << c.why;
            EXPECT_TRUE(got.part.empty()) << c.why;
        }
    }
    EXPECT_EQ(Ask(fd, RegistryOp::KeyExists, "SOFTWARE\\Marvid").answer.status, STATUS_SUCCESS) << "served still";

    // A path or a name without its end within the field breaks the protocol: the connection ends.
    for (const bool inPath : {true, false}) {
        const int cut = Process();
        ASSERT_GE(cut, 0);
        RegistryQuery query;
        query.op = RegistryOp::Value;
        if (inPath)
            std::memset(query.path, 'A', sizeof query.path);
        else
            std::memset(query.name, 'A', sizeof query.name);
        ASSERT_TRUE(Send(cut, &query, sizeof query));
        EXPECT_TRUE(Dropped(cut)) << (inPath ? "path" : "name");
    }
    // Only a process asks: a control connection that does is ended too.
    const int control = Connect();
    Hello hello;
    hello.role = Role::Control;
    ASSERT_TRUE(Send(control, &hello, sizeof hello));
    Offer offer;
    ASSERT_TRUE(Next(control, &offer));
    ASSERT_EQ(offer.ready, 1u);
    RegistryQuery query;
    ASSERT_TRUE(Send(control, &query, sizeof query));
    EXPECT_TRUE(Dropped(control));
}

TEST_F(Served, LongListingsAndValuesComeInPartsThatJoinWhole)
{
    Start();
    constexpr int kSubkeys = 10000;
    for (int i = 0; i < kSubkeys; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Subkey%05d", i);
        kernel::RegistryCreateKey(u"\\Registry\\Machine\\SOFTWARE\\Crowded\\" + host::ToUtf16(name));
    }
    std::vector<uint8_t> data(200000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 251);
    kernel::RegistrySetValue(u"\\Registry\\Machine\\SOFTWARE\\Crowded", {u"Large", REG_BINARY, data});
    const int fd = Process();
    ASSERT_GE(fd, 0);

    std::vector<std::string> names;
    int parts = 0;
    for (;;) {
        ++parts;
        const auto got = Ask(fd, RegistryOp::Subkeys, "SOFTWARE\\Crowded", {}, uint32_t(names.size()));
        ASSERT_EQ(got.answer.status, STATUS_SUCCESS);
        ASSERT_EQ(got.answer.total, uint32_t(kSubkeys));
        ASSERT_EQ(got.answer.length, got.part.size());
        ASSERT_LE(got.part.size(), kLongestRegistryPart);
        for (size_t at = 0; at < got.part.size(); at = got.part.find('\0', at) + 1) names.push_back(got.part.c_str() + at);
        if (got.answer.count == 0 || names.size() >= kSubkeys) break;
    }
    EXPECT_GT(parts, 1) << "one message cannot hold them all";
    ASSERT_EQ(names.size(), size_t(kSubkeys));
    for (int i = 0; i < kSubkeys; i += 997) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "Subkey%05d", i);
        EXPECT_EQ(names[size_t(i)], expected);
    }
    // Past the end: nothing more, the total still said.
    const auto past = Ask(fd, RegistryOp::Subkeys, "SOFTWARE\\Crowded", {}, kSubkeys + 5);
    EXPECT_EQ(past.answer.count, 0u);
    EXPECT_EQ(past.answer.total, uint32_t(kSubkeys));

    std::string joined;
    for (;;) {
        const auto got = Ask(fd, RegistryOp::Value, "SOFTWARE\\Crowded", "Large", uint32_t(joined.size()));
        ASSERT_EQ(got.answer.status, STATUS_SUCCESS);
        ASSERT_EQ(got.answer.total, data.size());
        ASSERT_EQ(got.answer.type, ULONG(REG_BINARY));
        if (got.part.empty()) break;
        joined += got.part;
    }
    EXPECT_EQ(joined, std::string(data.begin(), data.end()));
}

}  // namespace
