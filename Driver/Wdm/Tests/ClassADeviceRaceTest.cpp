// Class-A device-level requests from many processes at once: seventeen processes opening
// together leave sixteen entries and one board object, and the last close racing another
// process's requests never reaches a freed object. Run under ThreadSanitizer too.
#include "ClassADeviceFixture.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <memory>
#include <thread>

namespace devreq_test {
namespace {

// Both tests run client threads against one booted board and judge the outcome from the statuses,
// the process table and the pool count of board objects. In the first, a new barrier each round
// releases the threads together, and the table and object count must be back at zero before the
// next round. In the second, one client opens and closes in a loop while another, which never
// opens, keeps sending requests.
TEST_F(ClassADeviceTest, SeventeenProcessesOpeningAtOnceLeaveSixteenEntriesAndOneObject)
{
    BootA(kModelQ);
    constexpr int kProcesses = 17;
    constexpr int kRounds = 20;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kProcesses; ++i) {
        clients.push_back(std::make_unique<Client>(i % 2 == 1));
        ASSERT_EQ(clients.back()->Connect(), STATUS_SUCCESS);
    }
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> opened{0}, full{0};
        std::barrier start(kProcesses);
        std::vector<std::thread> threads;
        for (int p = 0; p < kProcesses; ++p) {
            threads.emplace_back([&, p] {
                start.arrive_and_wait();
                // Anything but success lands in the full count, so the check below has to tell a
                // full table from another failure.
                const ULONG status = clients[size_t(p)]->Open();
                (status == APIERR_SUCCESS ? opened : full)++;
                EXPECT_TRUE(status == APIERR_SUCCESS || status == APIERR_PROCESS_TABLE_FULL) << status;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(opened.load(), 16);
        EXPECT_EQ(full.load(), 1);
        EXPECT_EQ(Table().size(), 16u);
        EXPECT_EQ(ClassAObjects(), 1u);
        // The refused seventeenth client closes as well, and its close must also answer success.
        for (auto& c : clients) EXPECT_EQ(c->Close(), APIERR_SUCCESS);
        ASSERT_EQ(ClassAObjects(), 0u);
        ASSERT_EQ(Table(), std::vector<ULONG>{});
    }
}

TEST_F(ClassADeviceTest, LastCloseRacingAnotherProcessesRequestsNeverUsesAFreedObject)
{
    BootA(kModelE);
    Client owner;
    Client other;
    ASSERT_EQ(owner.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(other.Connect(), STATUS_SUCCESS);
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    // This client holds no table entry, so it cannot keep the object alive; each request meets
    // either a live object or none.
    std::thread requests([&] {
        DEV_REQUEST port{};
        port.portWidth = 1;
        port.setGet = 1;
        port.portOffset = 2;
        while (!done.load()) {
            for (ULONG code : {IOCTL_DEV_GET_PORT_BASES, IOCTL_DEV_PORT_IO, IOCTL_DEV_CHECK_IDLE, IOCTL_DEV_RESET_DEVICE}) {
                const ULONG status = other.Dev(code, code == IOCTL_DEV_PORT_IO ? port : DEV_REQUEST{}).status;
                EXPECT_TRUE(status == APIERR_SUCCESS || status == APIERR_NO_BOARD_OBJECT) << status;
                sent++;
            }
        }
    });
    while (sent.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(owner.Open(), APIERR_SUCCESS);
        ASSERT_EQ(owner.Close(), APIERR_SUCCESS);
    }
    // Set before the join, as the thread leaves its loop only on this flag.
    done = true;
    requests.join();
    EXPECT_EQ(ClassAObjects(), 0u);
}

}  // namespace
}  // namespace devreq_test
