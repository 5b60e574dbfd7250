// The program's side of the host's greeting, against a host played by the test on a socket
// pair: a signal that arrives while the program waits for the host's offer (a timer, the end of
// a child the program started) is no answer, and the greeting still completes.
#include "Protocol.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace host::wire;

void Ignore(int) {}

TEST(Greeting, ASignalWhileWaitingForTheOfferIsNoAnswer)
{
    struct sigaction action{};
    action.sa_handler = Ignore;   // no SA_RESTART: the wait is interrupted
    struct sigaction previous{};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    constexpr size_t kBytes = 1 << 16;
    void* region = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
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
        const int file = dup(STDIN_FILENO);
        Send(ends[1], &offer, sizeof offer, file);
        close(file);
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
    munmap(region, kBytes);
    sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
