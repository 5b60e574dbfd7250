// The back end of the road that reaches devices held by a host process (vanqhost --serve), shared
// by several programs: the program is one simulated process of that host. Request blocks and
// staged arrays live in a memory region the host offered and both map at the same address, so
// the addresses blocks carry mean the same on both sides; the socket carries only short
// messages (see Protocol.h).
//
// Replies come back on the one socket: whichever waiting thread finds no other reading reads
// them and hands each to the thread that waits for it, so a lone caller reads its own reply.
// When the host goes, every call and wait ends at once with STATUS_DEVICE_REMOVED. An
// overlapped request returns once the driver holds it or has completed it, as in-process: the
// host serves a connection's messages in order, so a ping sent behind it answers only then.
//
// While the road stands, the program's Win32 registry calls see the host's machine registry
// (what its drivers published), read through the road.
#pragma once

#include "Road.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vanq {

class HostRoad final : public Road {
public:
    // Null, with *problem saying why, when no host serves at socketPath, it refuses, or it may
    // not be trusted: a host of another user, a socket's folder that is not this user's own
    // and closed to others, or a greeting that breaks the protocol's rules (see host::wire::Greet).
    static std::unique_ptr<HostRoad> Connect(const std::string& socketPath, bool is32Bit, std::string* problem);
    // Whether the host ended: calls answer STATUS_DEVICE_REMOVED, and a new road may be connected.
    bool Lost();
    ~HostRoad() override;

    ULONG ProcessId() const override { return processId_; }
    bool Is32Bit() const override { return is32Bit_; }
    std::vector<ListedDevice> Devices() override;
    NTSTATUS Open(const std::string& deviceName, kernel::DeviceHandle* handle) override;
    NTSTATUS Close(kernel::DeviceHandle handle) override;
    NTSTATUS Control(kernel::DeviceHandle handle, ULONG code, const void* input, ULONG inputLength, void* output,
                     ULONG outputLength, ULONG_PTR* bytesReturned) override;
    std::unique_ptr<kernel::Overlapped> ControlAsync(kernel::DeviceHandle handle, ULONG code, const void* input,
                                                     ULONG inputLength, void* output, ULONG outputLength) override;
    std::unique_ptr<Staging> Stage(size_t bytes, bool zeroed = true) override;

    // The host's machine registry, read only (see host::wire::RegistryQuery): whether a key
    // exists, its subkeys in the host's order, and one value by name with its type and data as
    // stored. A path or name too long for the query's field names nothing; a host that is gone
    // has no keys.
    bool RegistryKeyExists(const std::string& path);
    std::vector<std::string> RegistrySubkeys(const std::string& path);
    std::optional<std::pair<ULONG, std::vector<uint8_t>>> RegistryValue(const std::string& path, const std::string& name);

    // What a request waits for: its reply.
    struct Slot {
        bool done = false;
        NTSTATUS status = STATUS_PENDING;
        uint64_t information = 0;
        std::vector<unsigned char> payload;   // a listing's entries
    };
    struct Link;
    class Registry;

    // Waits up to timeoutMs (UINT32_MAX: no limit) for the slot's reply; true once it came.
    bool Await(const std::shared_ptr<Slot>& slot, uint32_t timeoutMs);
    void Forget(uint32_t tag);
    bool SendCancel(uint32_t tag);
    void Release(size_t offset, size_t size);

private:
    HostRoad() = default;
    // Registers a slot under a fresh tag; the tag goes into the message.
    std::shared_ptr<Slot> Expect(uint32_t* tag);
    // Sends; when the host is gone the slot is answered at once.
    void SendFor(const std::shared_ptr<Slot>& slot, uint32_t tag, const void* message, size_t bytes);
    // Sends a device control; its reply completes the request returned.
    std::unique_ptr<kernel::Overlapped> Send(kernel::DeviceHandle handle, ULONG code, const void* input,
                                             ULONG inputLength, void* output, ULONG outputLength);
    void Deliver(const unsigned char* message, size_t bytes);
    // One registry query answered: the whole answer in the slot's payload, or a failure status.
    std::shared_ptr<Slot> AskRegistry(uint32_t op, const std::string& path, const std::string& name, uint32_t first);
    void Lose();
    uint64_t OffsetOf(const void* address, ULONG length) const;
    kernel::DeviceHandle HandleOf(uint64_t number) const;
    // The host's number of a handle of this connection; false for another connection's.
    bool NumberOf(kernel::DeviceHandle handle, uint32_t* number) const;

    std::shared_ptr<Link> link_;
    std::shared_ptr<Registry> registry_;   // installed for the program's registry calls
    ULONG processId_ = 0;
    uint32_t connection_ = 0;
    bool is32Bit_ = false;
    unsigned char* region_ = nullptr;
    size_t regionBytes_ = 0;
    bool ownsRegion_ = true;   // false when the host is this process: the mapping is its own

    std::mutex mutex_;
    std::condition_variable arrived_;
    bool reading_ = false;                                  // under mutex_: a thread is reading
    bool lost_ = false;                                     // under mutex_: the host is gone
    uint32_t nextTag_ = 1;                                  // under mutex_
    std::map<uint32_t, std::shared_ptr<Slot>> waiting_;     // under mutex_
    std::vector<unsigned char> inbox_;                      // the reading thread's

    std::mutex stageMutex_;
    size_t bump_ = 0;                                       // under stageMutex_
    std::map<size_t, std::vector<size_t>> free_;            // under stageMutex_: offsets by size
};

// Why the last connection to a host failed (empty after one succeeded): the text of
// RYN_ERR_HOST_GONE gives it.
std::string HostProblem();

}  // namespace vanq
