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

// The thread of a last close stops at its first point at PASSIVE_LEVEL after its end of use
// has taken the device's use (the board object is gone from the extension), and watches for up
// to half a second whether a removal sent meanwhile gets as far as disconnecting the interrupt.
namespace close_park {
thread_local bool t_closeThread = false;
std::atomic<PDEVICE_EXTENSION> g_ext{nullptr};
std::atomic<bool> g_parked{false};
std::atomic<bool> g_removalWentOn{false};

void ParkTheCloseAfterItTookTheUse()
{
    if (!t_closeThread) return;
    PDEVICE_EXTENSION ext = g_ext.load();
    if (ext == nullptr || ext->boardB != nullptr) return;   // this thread took it, under `lock`
    g_ext = nullptr;
    g_parked = true;
    for (int i = 0; i < 50; ++i) {
        if (__atomic_load_n(&ext->interruptConnected, __ATOMIC_ACQUIRE) == 0) {
            g_removalWentOn = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
}  // namespace close_park

// A removal sent while a last close ends the device's use (which stops the bus-master
// channels, masks the engine under its lock and completes the held requests) waits for that
// end: it releases the bus-master context and disconnects the interrupt the close still uses.
TEST_F(DeviceRequestTest, ARemovalWaitsForTheEndOfUseOfALastCloseUnderWay)
{
    const size_t device = Boot(kModel10);
    PDEVICE_EXTENSION ext = Ext(device);
    ASSERT_EQ(ext->interruptConnected, 1);
    ASSERT_EQ(ext->bmInitialized, 1);
    Client owner;
    ASSERT_EQ(owner.Connect(device), STATUS_SUCCESS);
    ASSERT_EQ(owner.Open(), APIERR_SUCCESS);

    close_park::g_parked = false;
    close_park::g_removalWentOn = false;
    close_park::g_ext = ext;
    kernel::SetPassivePointHook(close_park::ParkTheCloseAfterItTookTheUse);
    NTSTATUS removal = STATUS_PENDING;
    std::thread remover([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!close_park::g_parked.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        removal = host_->Remove(device);
    });
    close_park::t_closeThread = true;
    EXPECT_EQ(owner.Disconnect(), STATUS_SUCCESS);
    close_park::t_closeThread = false;
    remover.join();
    kernel::SetPassivePointHook(nullptr);
    close_park::g_ext = nullptr;

    EXPECT_TRUE(close_park::g_parked.load()) << "the close ended the device's use on the closing thread";
    EXPECT_FALSE(close_park::g_removalWentOn.load()) << "the removal released what the close's end of use still used";
    EXPECT_EQ(removal, STATUS_SUCCESS);
    EXPECT_EQ(BoardObjects(), 0u);
}

}  // namespace
}  // namespace devreq_test
