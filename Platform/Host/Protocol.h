// The messages between the device host (vanqhost --serve) and the programs it serves, over a
// local SOCK_SEQPACKET socket: every message is one packet, so a packet's length is its kind's
// size and nothing is ever read half.
//
//   program                                   host
//   Hello {process, 32/64-bit}        ->
//                                     <-      Offer {process id, region address and size} + memory file
//   Mapped {ok}                       ->      (not ok: another Offer at another address)
//                                     <-      Offer {ready}
//   Open {tag, name}                  ->
//                                     <-      Reply {tag, status, handle}
//   Control {tag, thread, handle, code, in/out offsets and lengths}  ->
//                                     <-      Reply {tag, status, information}  when the request completes
//   Cancel {tag}, ThreadEnd {thread}  ->      (the request's Reply tells how it ended)
//   Close {tag, handle}, List {tag, first}  ->
//                                     <-      Reply, Listing {entries from first on, total}
//   Protect {tag, offset, bytes, access}  ->  <-  Reply
//   Registry {tag, op, first, path, name}  ->  <-  RegistryAnswer {tag, status, ..., part}
//
// A control connection (Hello {control}) instead asks for a report of the clients, PnP and
// power operations on a device, and the orderly stop.
//
// Buffers are named by offset and length in the region the host offered; the host checks each
// against the region before it forms an address. The region is the program's memory: the host
// keeps none of its own state there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace host::wire {

inline constexpr uint32_t kVersion = 2;
// No message is longer; a longer packet is refused as a whole.
inline constexpr size_t kLongestMessage = 64 * 1024;
// An offset naming no buffer (a null pointer of length 0).
inline constexpr uint64_t kNoBuffer = UINT64_MAX;

enum class Kind : uint32_t {
    Hello = 1,
    Mapped,
    Open,
    Control,
    Cancel,
    Close,
    ThreadEnd,
    List,
    Report,    // control connection
    Device,    // control connection: a PnP or power operation
    Stop,      // control connection
    Ping,      // answered at once with a Reply: the socket's own round trip, for measurements
    Protect,
    Registry,
    Offer = 100,
    Reply,
    Listing,
    ReportText,
    RegistryAnswer,
};

enum class Role : uint32_t { Process = 0, Control = 1 };

// The PnP and power operations a control connection may send, as host::Host offers them.
enum class DeviceOp : uint32_t { Start = 1, Stop, Remove, SurpriseRemove, Suspend, Resume };

struct Header {
    Kind kind;
    uint32_t tag;   // chosen by the program; the reply carries it back
};

struct Hello {
    Header header{Kind::Hello, 0};
    uint32_t version = kVersion;
    Role role = Role::Process;
    uint32_t is32Bit = 0;
    uint32_t reserved = 0;
};

// Why a host refuses a connection (an Offer's status), each with a text of its own
// (RefusalText).
inline constexpr int32_t kRefusedControl = int32_t(0xC0000022);     // STATUS_ACCESS_DENIED
inline constexpr int32_t kRefusedTooMany = int32_t(0xC0000044);     // STATUS_QUOTA_EXCEEDED
inline constexpr int32_t kRefusedNoRegion = int32_t(0xC000009A);    // STATUS_INSUFFICIENT_RESOURCES
// A process's held requests and replies still to send have reached its cap: the Reply of a
// Control the host did not issue.
inline constexpr int32_t kTooManyHeld = int32_t(0xC0000044);        // STATUS_QUOTA_EXCEEDED
// The seals a region's memory file carries before it is offered: its size is fixed for good.
inline constexpr int kRegionSeals = 0x0001 | 0x0002 | 0x0004;      // F_SEAL_SEAL | SHRINK | GROW
// A 32-bit process's user limit: its region ends at or below it.
inline constexpr uint64_t kRegionLimit32 = 0x7FFF0000;
// No region is larger: an offer of more is no host's.
inline constexpr uint64_t kLargestRegion = uint64_t(1) << 30;
// Offers a host makes before it gives up on a client that cannot map any of them.
inline constexpr int kMostOffers = 8;

struct Offer {
    Header header{Kind::Offer, 0};
    int32_t status = 0;        // NTSTATUS; not success: the host refuses the connection
    uint32_t processId = 0;
    uint64_t address = 0;      // where the region must be mapped
    uint64_t bytes = 0;
    uint32_t ready = 0;        // 1: the region is the process's memory now; no file comes with it
    uint32_t reserved = 0;
};

struct Mapped {
    Header header{Kind::Mapped, 0};
    uint32_t ok = 0;
    uint32_t reserved = 0;
};

inline constexpr size_t kNameBytes = 64;
struct Open {
    Header header{Kind::Open, 0};
    char name[kNameBytes] = {};   // device name or symbolic link, UTF-8, zero-padded
};

struct Control {
    Header header{Kind::Control, 0};
    uint32_t handle = 0;
    uint32_t code = 0;
    uint64_t thread = 0;       // the program's thread that sent it: its end cancels the request
    uint64_t inOffset = kNoBuffer;
    uint64_t outOffset = kNoBuffer;
    uint32_t inLength = 0;
    uint32_t outLength = 0;
};

struct Cancel {
    Header header{Kind::Cancel, 0};   // tag: the request to cancel
};

struct Close {
    Header header{Kind::Close, 0};
    uint32_t handle = 0;
    uint32_t reserved = 0;
};

struct ThreadEnd {
    Header header{Kind::ThreadEnd, 0};
    uint64_t thread = 0;
};

// The present devices from index `first` on: as many as one Listing holds.
struct List {
    Header header{Kind::List, 0};
    uint32_t first = 0;
    uint32_t reserved = 0;
};

// The access the process has to whole pages of its region, as a program changes its own
// memory's protection: the probes then refuse what the pages no longer allow, as in-process.
// The program's own mapping stays as it is. The Reply: STATUS_INVALID_PARAMETER for a range
// that is not whole pages of the region, or an access of no kind.
enum class Access : uint32_t { None = 0, Read = 1, ReadWrite = 2 };
struct Protect {
    Header header{Kind::Protect, 0};
    uint64_t offset = 0;
    uint64_t bytes = 0;
    Access access = Access::ReadWrite;
    uint32_t reserved = 0;
};

// The machine registry the host's drivers publish into (the programs' HKEY_LOCAL_MACHINE), read
// only: whether a key exists, its subkeys and one value by name, each answered by one
// RegistryAnswer. A path names a key below the machine root (\Registry\Machine) as key names
// joined by single backslashes, UTF-8, empty for the root itself; the host serves nothing else:
// a path with an empty, "." or ".." name, or that is not UTF-8, is answered
// STATUS_OBJECT_NAME_INVALID. Longer listings and values come in parts: the program asks again
// from `first` on until it holds `total`.
enum class RegistryOp : uint32_t { KeyExists = 1, Subkeys, Value };
inline constexpr size_t kRegistryPathBytes = 1024;
inline constexpr size_t kRegistryNameBytes = 256;
struct RegistryQuery {
    Header header{Kind::Registry, 0};
    RegistryOp op = RegistryOp::KeyExists;
    uint32_t first = 0;                     // Subkeys: the first subkey's index; Value: the first byte
    char path[kRegistryPathBytes] = {};     // zero-padded
    char name[kRegistryNameBytes] = {};     // Value: the value's name, zero-padded
};

struct RegistryAnswer {
    Header header{Kind::RegistryAnswer, 0};
    // STATUS_SUCCESS; STATUS_OBJECT_NAME_NOT_FOUND when the key or value is missing;
    // STATUS_OBJECT_NAME_INVALID for a path the host does not serve; STATUS_INVALID_PARAMETER
    // for an operation it does not know.
    int32_t status = 0;
    uint32_t count = 0;    // Subkeys: names in this part
    uint32_t total = 0;    // Subkeys: subkeys in all; Value: bytes of its data in all
    uint32_t type = 0;     // Value: REG_SZ, REG_DWORD, ... as stored
    uint32_t length = 0;   // bytes of the part that follows
    uint32_t reserved = 0;
    // Subkeys: count names, UTF-8, each ended by a zero; Value: its data as stored (strings in
    // UTF-16), from byte `first` on
};
inline constexpr size_t kLongestRegistryPart = kLongestMessage - sizeof(RegistryAnswer);

struct Report {
    Header header{Kind::Report, 0};
};

struct DeviceRequest {
    Header header{Kind::Device, 0};
    DeviceOp op = DeviceOp::Start;
    uint32_t index = 0;   // in the host's device list, from 0
};

struct Stop {
    Header header{Kind::Stop, 0};
};

// As long as a Control, so that its round trip is one of the same size.
struct Ping {
    Header header{Kind::Ping, 0};
    unsigned char filler[sizeof(Control) - sizeof(Header)] = {};
};

struct Reply {
    Header header{Kind::Reply, 0};
    int32_t status = 0;        // NTSTATUS
    uint32_t reserved = 0;
    uint64_t information = 0;  // bytes returned; the handle of an Open
};

// One present device of the listing. The description holds what a program can see of it: the
// model text after its first blank, up to the 255 bytes of the library's output.
inline constexpr size_t kDescriptionBytes = 512;
struct ListedEntry {
    char name[kNameBytes] = {};
    char description[kDescriptionBytes] = {};
    uint32_t deviceType = 0;
    uint32_t hasDeviceType = 0;
};

struct Listing {
    Header header{Kind::Listing, 0};
    uint32_t count = 0;
    uint32_t total = 0;   // present devices in all; the program asks again from first + count
    // count ListedEntry follow
};
inline constexpr size_t kMostListed = (kLongestMessage - sizeof(Listing)) / sizeof(ListedEntry);

struct ReportText {
    Header header{Kind::ReportText, 0};
    uint32_t length = 0;
    uint32_t reserved = 0;
    // length bytes of text follow
};
inline constexpr size_t kLongestReport = kLongestMessage - sizeof(ReportText);

// Sends one message, with a file descriptor when passFd >= 0. False when the peer is gone.
bool Send(int fd, const void* message, size_t bytes, int passFd = -1);

// Receives one message into buffer (kLongestMessage bytes). Returns its length; 0 when the peer
// closed; -1 on an error, or when the packet was longer than the buffer. A descriptor passed
// with it goes to *passedFd when passedFd is given and closed otherwise (-1 when none came).
ssize_t Receive(int fd, void* buffer, size_t capacity, int* passedFd = nullptr);

// Whether a message waits on fd within timeoutMs; a signal meanwhile does not cut the wait short.
bool Readable(int fd, int timeoutMs);

// Whether the host at the other end of fd is this very process (the library's tests serve
// their own devices so).
bool HostIsThisProcess(int fd);

// The program's side of the greeting: Hello, then each region offered mapped at the address
// the host chose until one is free here too (a host in this process has it mapped already, and
// it stays the host's to unmap). Only a memory file whose size is the offer's and sealed for
// good is mapped, and at most kMostOffers offers are taken. On success *offer is the ready
// offer (process id, region) and *region the mapping; false when the host refused, went, broke
// these rules or did not finish within timeoutMs, with *problem (when given) saying which.
bool Greet(int fd, bool is32Bit, int timeoutMs, Offer* offer, void** region, std::string* problem = nullptr);

// What a host's refusal (an Offer's status) means, for a program's user.
std::string RefusalText(int32_t status);

// The path of `name` in the folder open as folderFd, reached through the folder's descriptor
// (/proc/self/fd/N/name), so that it names that very folder whatever lies at its path by now;
// `path` itself where the system has no such view or the result would not fit a socket address.
std::string PathThrough(int folderFd, const std::string& name, const std::string& path);

// Copies text into a fixed zero-padded field, cut to fit with room for the terminator.
void PutField(char* field, size_t capacity, const std::string& text);
// The text of a zero-padded field; at most capacity bytes are read.
std::string Field(const char* field, size_t capacity);

}  // namespace host::wire
