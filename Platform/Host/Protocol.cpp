// Sending and receiving one packet of the host's protocol (see Protocol.h).
#include "Protocol.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace host::wire {

bool Send(int fd, const void* message, size_t bytes, int passFd)
{
    iovec part{const_cast<void*>(message), bytes};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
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
        const ssize_t sent = sendmsg(fd, &header, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(bytes)) return true;
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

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
        got = recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    // Every descriptor that came is either handed on (the first, when asked for) or closed.
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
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
    if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        if (passedFd != nullptr && *passedFd >= 0) {
            close(*passedFd);
            *passedFd = -1;
        }
        return -1;
    }
    return got;
}

void PutField(char* field, size_t capacity, const std::string& text)
{
    std::memset(field, 0, capacity);
    std::memcpy(field, text.data(), std::min(text.size(), capacity - 1));
}

std::string Field(const char* field, size_t capacity)
{
    return std::string(field, strnlen(field, capacity));
}

}  // namespace host::wire
