// Device-level requests at once from many processes: the last close racing other processes'
// requests, and sixteen processes opening, sending requests and closing in random order. Run
// under the sanitizers and ThreadSanitizer, these show any use of a freed board object, any
// lost or doubled table entry and any leak.
#include "DeviceRequestFixture.h"

#include "BrdB.h"

#include <atomic>
#include <barrier>
#include <chrono>
#include <random>
#include <thread>

namespace devreq_test {
namespace {

TEST_F(DeviceRequestTest, LastCloseRacingAnotherProcessesRequestsNeverUsesAFreedObject)
{
    Boot(kModel10);
    Client owner;
    Client other;
    ASSERT_EQ(owner.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(other.Connect(), STATUS_SUCCESS);
    std::atomic<bool> done{false};
    std::atomic<int> served{0}, refused{0};
    std::thread requests([&] {
        // Never registered: every request either finds the object or is refused, never a freed one.
        DEV_REQUEST route{};
        route.ecuDestination = 0;
        route.ecuSource = 384;
        DEV_REQUEST port{};
        port.portWidth = 4;
        port.setGet = 1;
        while (!done.load()) {
            for (const auto& [code, block] : {std::pair{IOCTL_DEV_GET_PORT_BASES, DEV_REQUEST{}}, std::pair{IOCTL_ECU_SIGNAL, route},
                                              std::pair{IOCTL_DEV_PORT_IO, port}, std::pair{IOCTL_DEV_RESET_DEVICE, DEV_REQUEST{}}}) {
                const ULONG status = other.Dev(code, block).status;
                (status == APIERR_SUCCESS ? served : refused)++;
                EXPECT_TRUE(status == APIERR_SUCCESS || status == APIERR_NO_BOARD_OBJECT) << status;
            }
            other.ModelInfo();   // creates an object of its own when it finds none
        }
    });
    // The race needs the other process's requests under way before the opens and closes begin;
    // a busy machine may start that thread late.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (served.load() + refused.load() == 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(owner.Open(), APIERR_SUCCESS);
        ASSERT_EQ(owner.Close(), APIERR_SUCCESS);
    }
    done = true;
    requests.join();
    EXPECT_GT(served.load() + refused.load(), 0);
    EXPECT_LE(BoardObjects(), 1u) << "at most the object model information left";
}

TEST_F(DeviceRequestTest, SixteenProcessesOpeningRequestingAndClosingKeepTheTableExact)
{
    Boot(kModel10);
    constexpr int kProcesses = 16;
    constexpr int kRounds = 1000;
    constexpr int kCheckEvery = 50;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kProcesses; ++i) {
        clients.push_back(std::make_unique<Client>(i % 2 == 1));
        ASSERT_EQ(clients.back()->Connect(), STATUS_SUCCESS);
    }
    std::vector<ULONG> everyone;
    for (auto& c : clients) everyone.push_back(c->Id());
    std::sort(everyone.begin(), everyone.end());

    // Every few rounds all processes stand registered at once: the table holds each exactly once.
    std::atomic<int> mismatches{0};
    std::barrier allOpen(kProcesses, [&]() noexcept {
        std::vector<ULONG> table = Table();
        std::sort(table.begin(), table.end());
        if (table != everyone || BoardObjects() != 1) mismatches++;
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < kProcesses; ++p) {
        threads.emplace_back([&, p] {
            Client& me = *clients[size_t(p)];
            std::mt19937 random(0x5EED + p);
            for (int round = 0; round < kRounds; ++round) {
                EXPECT_EQ(me.Open(), APIERR_SUCCESS);
                if (random() % 4 == 0) {
                    EXPECT_EQ(me.Open(), APIERR_SUCCESS);   // twice still counts once
                }
                for (unsigned n = random() % 3; n != 0; --n) {
                    switch (random() % 3) {
                    case 0: me.Dev(IOCTL_DEV_GET_PORT_BASES); break;
                    case 1: me.Process(IOCTL_DEV_CHECK_OWNER); break;
                    default: me.IdRegister(); break;
                    }
                }
                if (round % kCheckEvery == 0) allOpen.arrive_and_wait();
                if (random() % 8 == 0) std::this_thread::yield();
                EXPECT_EQ(me.Close(), APIERR_SUCCESS);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(Table(), std::vector<ULONG>{});
    EXPECT_EQ(BoardObjects(), 0u);
}


// Suspends, resumes and resets write the device's error state while another process's requests
// test it: each request sees the state before or after a change, never a torn or stale one, and
// reports what it saw. Afterwards the device serves as before.
TEST_F(DeviceRequestTest, PowerChangesRacingRequestsReportTheErrorStateAsItStands)
{
    Boot(kModel10);
    Client owner;
    Client other;
    ASSERT_EQ(owner.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(other.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(owner.Open(), APIERR_SUCCESS);
    std::atomic<bool> done{false};
    std::atomic<int> served{0}, poweredDown{0};
    std::thread requests([&] {
        while (!done.load()) {
            for (ULONG code : {IOCTL_DEV_GET_PORT_BASES, IOCTL_DEV_GET_REVISION}) {
                const ULONG status = other.Dev(code).status;
                (status == APIERR_SUCCESS ? served : poweredDown)++;
                EXPECT_TRUE(status == APIERR_SUCCESS || status == DEVERR_POWERED_DOWN) << status;
            }
        }
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (served.load() + poweredDown.load() == 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(host_->Suspend(0), STATUS_SUCCESS);
        ASSERT_EQ(host_->Resume(0), STATUS_SUCCESS);
        ASSERT_EQ(owner.Reset(), APIERR_SUCCESS) << "the reset after the power-up ends the state";
    }
    done = true;
    requests.join();
    EXPECT_GT(served.load() + poweredDown.load(), 0);
    EXPECT_EQ(other.Dev(IOCTL_DEV_GET_PORT_BASES).status, APIERR_SUCCESS);
    EXPECT_EQ(owner.Close(), APIERR_SUCCESS);
    EXPECT_EQ(owner.Open(), APIERR_SUCCESS) << "the next open works";
    EXPECT_EQ(owner.Close(), APIERR_SUCCESS);
}

TEST_F(DeviceRequestTest, CounterStatusResetRacingTheInterruptPathLosesNoBit)
{
    Boot(kModel10);
    Client owner;
    ASSERT_EQ(owner.Connect(), STATUS_SUCCESS);
    ASSERT_EQ(owner.Open(), APIERR_SUCCESS);
    PDEVICE_EXTENSION ext = Ext();
    ASSERT_NE(ext->interruptObject, nullptr);
    constexpr int kRounds = 2000;
    std::atomic<bool> done{false};
    // The interrupt path's side: a count match on channel 0 at device level, as the ISR records it.
    std::thread interrupts([&] {
        for (int i = 0; i < kRounds; ++i) {
            KeSynchronizeExecution(ext->interruptObject, [](PVOID context) -> BOOLEAN {
                auto* e = static_cast<PDEVICE_EXTENSION>(context);
                BrdBOnCntCountMatch(e->boardB, 0);
                return TRUE;
            }, ext);
        }
        done = true;
    });
    // The request side: reset of the further-match bit only.
    int resets = 0;
    auto* block = static_cast<CNT_REQUEST*>(owner.App().Alloc(sizeof(CNT_REQUEST)));
    while (!done.load()) {
        *block = {};
        block->statusWord = 0x10000;
        ASSERT_EQ(owner.App().Control(owner.Handle(), IOCTL_CNT_RESET_STATUS, block, sizeof *block, block, sizeof *block),
                  STATUS_SUCCESS);
        ASSERT_EQ(block->status, APIERR_SUCCESS);
        ++resets;
    }
    interrupts.join();
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&ext->lock);
    const ULONG status = ext->boardB->cnt.cntStatus[0];
    KeReleaseSpinLock(&ext->lock, irql);
    EXPECT_EQ(status & 0x10u, 0x10u) << "the match bit the interrupt path set survives " << resets << " resets";
}

}  // namespace
}  // namespace devreq_test
