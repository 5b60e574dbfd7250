// Sending and receiving one packet of the host's protocol (see Protocol.h).
#include "Protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace host::wire {

// Carries messages over a socket, each with at most one file descriptor for the caller, and runs
// the connecting side of the greeting that ends with a shared memory region. Greet sends a Hello,
// then waits with Readable and takes offers with Receive under one deadline. FileProblem checks
// each offered file before it is mapped, and a Mapped answer tells the host whether the mapping
// worked; the loop ends at a ready offer or a failure. Descriptors are owned by whoever received
// them, so each path closes or hands on what it got. The remaining functions build socket paths
// and handle fixed-size text fields.
bool Send(int fd, const void* message, size_t bytes, int passFd)
{
    iovec part{const_cast<void*>(message), bytes};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // Without a descriptor the control fields stay null, and a plain message goes out. With one,
    // the kernel gives the receiver its own duplicate; passFd stays open here and remains the
    // caller's to close.
    if (passFd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* item = CMSG_FIRSTHDR(&header);
        item->cmsg_level = SOL_SOCKET;
        item->cmsg_type = SCM_RIGHTS;
        item->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(item), &passFd, sizeof(int));
    }
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would by
        // default end the program.
        const ssize_t sent = sendmsg(fd, &header, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(bytes)) return true;
        // An interrupted call that returns -1 has sent nothing, so repeating it does not send the
        // message twice. A short count is treated as a failure and not continued.
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

// Returns the message's length, 0 when the peer has closed, or -1 on an error or a message that
// did not fit. A descriptor left in *passedFd belongs to the caller, even when the length is 0.
ssize_t Receive(int fd, void* buffer, size_t capacity, int* passedFd)
{
    if (passedFd != nullptr) *passedFd = -1;
    iovec part{buffer, capacity};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // Room for a few descriptors: a peer that sends more than one gets them all closed.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got;
    do {
        // Sets close-on-exec as the descriptor arrives, leaving no moment in which another
        // thread's fork and exec could inherit it.
        got = recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    // Every descriptor that came is either handed on (the first, when asked for) or closed.
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
        // One control item can carry several descriptors. With a 16-byte header, a cmsg_len of 24
        // means (24 - 16) / 4 = 2 of them.
        const size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passed;
            std::memcpy(&passed, CMSG_DATA(item) + i * sizeof(int), sizeof passed);
            if (passedFd != nullptr && *passedFd < 0)
                *passedFd = passed;
            else
                close(passed);
        }
    }
    // Either the data was longer than `capacity` or the control data did not fit. The message is
    // then incomplete, so the descriptor already taken is closed too and the caller has nothing to
    // clean up.
    if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        if (passedFd != nullptr && *passedFd >= 0) {
            close(*passedFd);
            *passedFd = -1;
        }
        return -1;
    }
    return got;
}

// True means that a Receive will not block, not that a message is there: poll also reports a
// closed or failed connection. A timeout of 0 or less looks once without waiting.
bool Readable(int fd, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // The end is fixed once, so repeated signals cannot stretch the wait; each round polls for the
    // time left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int result = poll(&wait, 1, int(std::max<long long>(0, left)));
        // A signal (a timer, a child's end) wakes poll early: that is no answer.
        if (result < 0 && errno == EINTR) continue;
        return result > 0;
    }
}

// Compares the process ID the kernel recorded for the peer of this local socket with our own. A
// failed query counts as another process.
bool HostIsThisProcess(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid == getpid();
}

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline)
{
    // A deadline already past gives 0, with which Readable still looks once, so a message that is
    // already waiting is taken. The upper bound keeps the cast to int from wrapping.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, INT32_MAX));
}

// Why an offered memory file cannot be mapped safely, or empty: a file the host could still
// shrink would fault the program at its next touch of the region.
std::string FileProblem(int file, const Offer& offer, bool is32Bit)
{
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    if (offer.bytes == 0 || offer.bytes % page != 0 || offer.address % page != 0 || offer.bytes > kLargestRegion)
        return "the host offered a region of a size or address no host offers";
    // Written as a subtraction because address + bytes could wrap around 64 bits. A region of 8192
    // bytes that starts 4096 below the limit is refused, since 8192 > 4096; the first test keeps
    // the subtraction from going below zero.
    if (is32Bit && (offer.address >= kRegionLimit32 || offer.bytes > kRegionLimit32 - offer.address))
        return "the host offered a 32-bit program a region above its user limit";
    struct stat info{};
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) != offer.bytes)
        return "the host's memory file is not the size it offered";
    const int seals = fcntl(file, F_GET_SEALS);
    // The sign is tested first because -1 has all bits set and would pass the mask test. Seals
    // beyond the required ones are accepted.
    if (seals < 0 || (seals & kRegionSeals) != kRegionSeals) return "the host's memory file is not sealed";
    return {};
}

}  // namespace

std::string RefusalText(int32_t status)
{
    switch (status) {
    case kRefusedControl: return "the host takes control connections only from the program that started it";
    case kRefusedTooMany: return "the host serves as many programs of this user as it may";
    case kRefusedNoRegion: return "the host has no room for another region (below 2 GiB for a 32-bit program)";
    default: {
        char text[64];
        // The cast shows a negative status as its bit pattern: -1 prints as 0xFFFFFFFF.
        std::snprintf(text, sizeof text, "the host refused the connection (status 0x%08X)", unsigned(status));
        return text;
    }
    }
}

// On success *region is the mapping and *offer the final, ready offer. On failure *region is null,
// *problem, if given, has the reason, and *offer may have been overwritten. The socket stays open
// in both cases and remains the caller's. timeoutMs covers the waits of the whole greeting, not
// each message.
bool Greet(int fd, bool is32Bit, int timeoutMs, Offer* offer, void** region, std::string* problem)
{
    *region = nullptr;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A host serving from within this very process offers the address where its own mapping of
    // the file lies already: that mapping is the region here too, and it stays the host's.
    const bool sameProcess = HostIsThisProcess(fd);
    void* mapped = nullptr;
    size_t mappedBytes = 0;
    // Undoes a mapping made here, so a late failure leaves no region behind. It does not know the
    // descriptor of the current message: each exit closes `file` before calling it.
    auto fail = [&](std::string why) {
        if (mapped != nullptr && !sameProcess) munmap(mapped, mappedBytes);
        if (problem != nullptr) *problem = std::move(why);
        return false;
    };
    Hello hello;
    hello.is32Bit = is32Bit ? 1 : 0;
    // A host that refuses the connection sends its reason and closes at once, maybe before the
    // Hello went or was read (which resets the connection): the reason still waits to be read.
    if (!Send(fd, &hello, sizeof hello) && !Readable(fd, 0)) return fail("the host closed the connection");
    std::vector<unsigned char> buffer(kLongestMessage);
    for (int offers = 0;; ++offers) {
        int file = -1;
        if (!Readable(fd, MsLeft(deadline))) return fail("the host did not finish the greeting in time");
        ssize_t got = Receive(fd, buffer.data(), buffer.size(), &file);
        // The reset is reported once, ahead of messages that are still queued, so a second Receive
        // can fetch the host's reason.
        if (got < 0 && errno == ECONNRESET && Readable(fd, 0)) got = Receive(fd, buffer.data(), buffer.size(), &file);
        if (got == 0) {
            if (file >= 0) close(file);
            return fail("the host closed the connection");
        }
        if (got == sizeof(Offer)) std::memcpy(offer, buffer.data(), sizeof(Offer));
        // The size is tested first, so the kind is read only from an offer that this message has
        // just filled.
        if (got != sizeof(Offer) || offer->header.kind != Kind::Offer) {
            if (file >= 0) close(file);
            return fail("the host answered the greeting with something else");
        }
        if (offer->status != 0) {
            if (file >= 0) close(file);
            return fail(RefusalText(offer->status));
        }
        if (offer->ready == 1) {
            if (file >= 0) close(file);
            // Ready is accepted only after a mapping succeeded, and only for that same address.
            if (mapped == nullptr || reinterpret_cast<uintptr_t>(mapped) != offer->address)
                return fail("the host's region is not the one agreed");
            *region = mapped;
            return true;
        }
        // Bounds the rounds of failed mappings. With a limit of 3, three offers are tried and a
        // fourth is refused, but a ready message in fourth place still passes because it is
        // handled above.
        if (offers >= kMostOffers) {
            if (file >= 0) close(file);
            return fail("the host made more offers than any host makes");
        }
        // A further offer makes sense only after a mapping failed; once one stands, the next
        // message has to be the ready one.
        if (file < 0 || mapped != nullptr) {
            if (file >= 0) close(file);
            return fail("the host offered a region without its memory file, or a second one");
        }
        if (std::string why = FileProblem(file, *offer, is32Bit); !why.empty()) {
            close(file);
            return fail(std::move(why));
        }
        Mapped answer;
        // Mapping the file again at this address would collide with the host's own mapping, so
        // that one is used as it is and only the answer is sent.
        if (sameProcess) {
            close(file);
            mapped = reinterpret_cast<void*>(uintptr_t(offer->address));
            mappedBytes = size_t(offer->bytes);
            answer.ok = 1;
            if (!Send(fd, &answer, sizeof answer)) return fail("the host closed the connection");
            continue;
        }
        // MAP_FIXED_NOREPLACE makes the call fail when something already lies at the address,
        // instead of silently replacing it. That failure does not end the greeting: the answer
        // goes out without ok set and the loop waits for another offer.
        void* at = mmap(reinterpret_cast<void*>(uintptr_t(offer->address)), size_t(offer->bytes),
                        PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, file, 0);
        // The mapping keeps the file alive by itself, so the descriptor is no longer needed,
        // whether or not mmap worked.
        close(file);
        if (at != MAP_FAILED && reinterpret_cast<uintptr_t>(at) == offer->address) {
            mapped = at;
            mappedBytes = size_t(offer->bytes);
            answer.ok = 1;
        } else if (at != MAP_FAILED) {
            munmap(at, size_t(offer->bytes));   // a system that took the address as a hint only
        }
        if (!Send(fd, &answer, sizeof answer)) return fail("the host closed the connection");
    }
}

// Names an entry of an open folder by way of its descriptor: folder 7 and "host.sock" give
// "/proc/self/fd/7/host.sock", short however deep the folder lies, which matters because sun_path
// is small. The result holds only while folderFd stays open in this process.
std::string PathThrough(int folderFd, const std::string& name, const std::string& path)
{
    const std::string view = "/proc/self/fd/" + std::to_string(folderFd);
    struct stat viewed{}, folder{};
    // Device and inode must match, which shows that /proc is there and leads to this very folder;
    // otherwise the plain path is used.
    const bool same = stat(view.c_str(), &viewed) == 0 && fstat(folderFd, &folder) == 0 &&
                      viewed.st_dev == folder.st_dev && viewed.st_ino == folder.st_ino;
    std::string through = view + "/" + name;
    // Strictly less, to leave a byte for the closing zero.
    return same && through.size() < sizeof(sockaddr_un::sun_path) ? through : path;
}

// Cuts text that is too long and keeps a closing zero: capacity 8 holds "abcdefg" of "abcdefghij".
// Clearing the field first keeps old bytes from travelling with a shorter text. capacity must be
// at least 1, as capacity - 1 is unsigned.
void PutField(char* field, size_t capacity, const std::string& text)
{
    std::memset(field, 0, capacity);
    std::memcpy(field, text.data(), std::min(text.size(), capacity - 1));
}

std::string Field(const char* field, size_t capacity)
{
    // strnlen stops at `capacity`, so a field filled to its last byte without a zero is still read
    // within its bounds.
    return std::string(field, strnlen(field, capacity));
}

}  // namespace host::wire
