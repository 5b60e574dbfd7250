// The program's side of the host's greeting, against a host played by the test on a socket
// pair: a signal that arrives while the program waits for the host's offer (a timer, the end of
// a child the program started) is no answer, and the greeting still completes; a host that
// offers a file it could still shrink, a file smaller than its offer, offers without end or a
// refusal is refused with its reason, and the program maps nothing.
#include "Protocol.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace host::wire;

constexpr size_t kBytes = 1 << 16;

// A region's memory file of `bytes`, sealed as a host seals it or not at all.
int RegionFile(size_t bytes, bool sealed)
{
    const int file = memfd_create("test-region", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0 || ftruncate(file, off_t(bytes)) != 0) return -1;
    if (sealed && fcntl(file, F_ADD_SEALS, kRegionSeals) != 0) return -1;
    return file;
}

void Ignore(int) {}

TEST(Greeting, ASignalWhileWaitingForTheOfferIsNoAnswer)
{
    struct sigaction action{};
    action.sa_handler = Ignore;   // no SA_RESTART: the wait is interrupted
    struct sigaction previous{};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    const int file = RegionFile(kBytes, /*sealed=*/true);
    ASSERT_GE(file, 0);
    void* region = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    ASSERT_NE(region, MAP_FAILED);

    // The host answers late; the program's thread is signalled before it does.
    const pthread_t program = pthread_self();
    std::thread hostSide([&] {
        std::vector<unsigned char> buffer(kLongestMessage);
        if (Receive(ends[1], buffer.data(), buffer.size()) != sizeof(Hello)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pthread_kill(program, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Offer offer;
        offer.processId = 7;
        offer.address = reinterpret_cast<uintptr_t>(region);
        offer.bytes = kBytes;
        Send(ends[1], &offer, sizeof offer, file);
        // A program that gave up sends nothing more: the host side stops waiting too.
        if (!Readable(ends[1], 10000) || Receive(ends[1], buffer.data(), buffer.size()) != sizeof(Mapped)) return;
        offer.ready = 1;
        Send(ends[1], &offer, sizeof offer);
    });
    Offer offer;
    void* mapped = nullptr;
    // The host on a socket pair is this process: its mapping is taken as the region.
    EXPECT_TRUE(Greet(ends[0], false, 10000, &offer, &mapped));
    EXPECT_EQ(mapped, region);
    EXPECT_EQ(offer.processId, 7u);
    hostSide.join();
    close(ends[0]);
    close(ends[1]);
    close(file);
    munmap(region, kBytes);
    sigaction(SIGUSR1, &previous, nullptr);
}

// How a host played by another process greets.
enum class Play { Unsealed, SmallerThanOffered, EndlessOffers, RefusesForCount, Silent };

// The host's side, in a child process (a host of this process would be trusted with its own
// mapping): reads the Hello, then plays.
[[noreturn]] void PlayHost(int fd, Play play)
{
    unsigned char buffer[256];
    if (Receive(fd, buffer, sizeof buffer) != sizeof(Hello)) _exit(1);
    Offer offer;
    offer.processId = 9;
    offer.bytes = kBytes;
    switch (play) {
    case Play::Unsealed:
    case Play::SmallerThanOffered: {
        const int file = RegionFile(play == Play::Unsealed ? kBytes : kBytes / 2, play != Play::Unsealed);
        void* at = mmap(nullptr, kBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        offer.address = reinterpret_cast<uintptr_t>(at);
        munmap(at, kBytes);
        Send(fd, &offer, sizeof offer, file);
        break;
    }
    case Play::EndlessOffers: {
        // An address the program holds already (its own code), offered again at every refusal.
        const int file = RegionFile(kBytes, true);
        offer.address = reinterpret_cast<uintptr_t>(&PlayHost) & ~uintptr_t(sysconf(_SC_PAGESIZE) - 1);
        for (int i = 0; i < 100; ++i) {
            if (!Send(fd, &offer, sizeof offer, file)) break;
            if (!Readable(fd, 10000) || Receive(fd, buffer, sizeof buffer) != sizeof(Mapped)) break;
        }
        break;
    }
    case Play::RefusesForCount:
        offer.status = kRefusedTooMany;
        Send(fd, &offer, sizeof offer);
        break;
    case Play::Silent: Readable(fd, 10000); break;
    }
    // Stays until the program has given up.
    Readable(fd, 10000);
    _exit(0);
}

TEST(Greeting, AHostBreakingTheRulesIsRefusedWithItsReasonAndNothingStaysMapped)
{
    struct Case {
        Play play;
        int timeoutMs;
        const char* reason;
    };
    const Case cases[] = {
        {Play::Unsealed, 10000, "the host's memory file is not sealed"},
        {Play::SmallerThanOffered, 10000, "the host's memory file is not the size it offered"},
        {Play::EndlessOffers, 10000, "the host made more offers than any host makes"},
        {Play::RefusesForCount, 10000, "the host serves as many programs of this user as it may"},
        {Play::Silent, 100, "the host did not finish the greeting in time"},
    };
    for (const auto& c : cases) {
        // The host listens in its own process, so that the program sees it as another's (the
        // peer of a socket pair is always the process that made it).
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "vanq-greeting-" + std::to_string(getpid()) + "-" + std::to_string(int(c.play));
        std::memcpy(address.sun_path + 1, name.data(), name.size());   // abstract: no file
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t host = fork();
        ASSERT_GE(host, 0);
        if (host == 0) {
            const int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 1) != 0) _exit(2);
            [[maybe_unused]] const ssize_t told = write(ready[1], "r", 1);
            const int fd = accept(listener, nullptr, nullptr);
            PlayHost(fd, c.play);
        }
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        const int program = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(program, reinterpret_cast<sockaddr*>(&address), length), 0);
        Offer offer;
        void* region = reinterpret_cast<void*>(1);
        std::string problem;
        EXPECT_FALSE(Greet(program, false, c.timeoutMs, &offer, &region, &problem)) << c.reason;
        EXPECT_EQ(problem, c.reason);
        EXPECT_EQ(region, nullptr);
        close(program);
        int status = 0;
        EXPECT_EQ(waitpid(host, &status, 0), host);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.reason;
    }
}

}  // namespace
