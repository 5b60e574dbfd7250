// The bus master against itself and the interrupt path, on real threads:
// - two transfer-data requests of one direction at once: one list, one set of map registers,
//   and the transfer's end frees them;
// - position requests racing the ISR's wrap counting while the board runs: positions never go
//   back and never jump by a lap of the 24-bit counter;
// - a cancellation racing the run: the held request completes once and nothing stays held;
// - seeded ends of a running transfer (cancel request after the stop, CancelIo, thread and
//   process exit, last close, removal, suspend, reset) at a seeded moment against the wrap,
//   count and end interrupts, a second process asking for positions and sending cancel
//   requests meanwhile: the request completes once, the channel stops, no DMA reaches a page
//   no longer locked (the stand-in stops the test), nothing stays held, the line never
//   storms, and the positions the second process read never went back;
// - a request of another process landing, by a tap on the board's ports, between a look at the
//   run bit made outside the bus-master lock and the act that depends on it;
// - a start landing, by the kernel's passive-point hook, while a repeated set-up waits for its
//   adapter channel with the earlier map registers given back;
// - a second set-up, a new transfer request, a power cycle and a STOP and START landing, by a
//   preemption-point hook, in a repeated set-up's wait for its channel: each comes after it;
// - a transfer set up by a process that opened inside another process's last close;
// - a second start of each direction, of another process, landing by the passive-point hook
//   just after the first start's channel started;
// - an output start or a power cycle landing in a repeated output set-up's gaps: at its look at
//   the run bit (a tap), once its list is loaded (the preemption-point hook);
// - an output start after another process's request ended the transfer: refused, writing
//   nothing to the board.
#include "AiRequestFixture.h"

#include "BusMaster.h"
#include "BusMasterTestSupport.h"
#include "VirtualPacer.h"

#include <atomic>
#include <functional>
#include <random>
#include <thread>

namespace ai_test {
namespace {

using bm_test::AoBlock;
using bm_test::OutputTransferData;
using bm_test::ReadyOutput;
using bm_test::SendAo;
using bm_test::TransferData;
using bm_test::UserBuffer;

// The board seen through a tap that, armed for the arming thread, runs an action on a thread of
// its own and waits for it when that thread reads the bus master's run-control register at
// PASSIVE_LEVEL (holding no spin lock): the action lands right after the reader's look at the
// run bits.
class RunBitTap : public hw::Board {
public:
    explicit RunBitTap(hw::BoardBModel& model) : model_(model) {}
    uint32_t PortRead(unsigned range, uint32_t offset, unsigned width) override
    {
        const uint32_t value = model_.PortRead(range, offset, width);
        if (range == kBusMasterRange && offset == kRunControl && armed_.load() &&
            std::this_thread::get_id() == reader_ && KeGetCurrentIrql() == PASSIVE_LEVEL) {
            armed_ = false;
            std::thread(action_).join();
            fired_ = true;
        }
        return value;
    }
    void PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) override
    {
        if (range == kBusMasterRange && offset == kAiDescriptorLoad && model_.BmRunning(1)) loadsWhileRunning_++;
        model_.PortWrite(range, offset, width, value);
    }
    void Arm(std::function<void()> action)
    {
        action_ = std::move(action);
        reader_ = std::this_thread::get_id();
        fired_ = false;
        armed_ = true;
    }
    bool Fired() const { return fired_.load(); }
    // Writes to channel 1's descriptor-load register while the channel ran.
    int LoadsWhileRunning() const { return loadsWhileRunning_.load(); }

private:
    static constexpr unsigned kBusMasterRange = 1;
    static constexpr uint32_t kRunControl = 32;
    static constexpr uint32_t kAiDescriptorLoad = 8;
    hw::BoardBModel& model_;
    std::function<void()> action_;
    std::thread::id reader_;
    std::atomic<bool> armed_{false};
    std::atomic<bool> fired_{false};
    std::atomic<int> loadsWhileRunning_{0};
};

class BusMasterRaceTest : public AiRequestTest {
protected:
    void TearDown() override
    {
        AiRequestTest::TearDown();
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
    }
    // Ends the owner's run: the transfer request's own cancel stops the channel, then the unit
    // stops and nothing is left in flight.
    void EndRun(AiCaller& owner, kernel::Overlapped& transfer)
    {
        transfer.Cancel();
        ASSERT_TRUE(transfer.Wait(5000));
        EXPECT_FALSE(BoardModel().BmRunning(1));
        EXPECT_EQ(owner.Send(IOCTL_AI_STOP, owner.Block()).status, 0u);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    // Model 10 opened by both callers, and the owner's user-buffer transfer of a ring of the
    // words set up, its transfer request pending.
    void ReadyTransfer(AiCaller& owner, AiCaller& other, ULONG words, std::unique_ptr<kernel::Overlapped>* transfer)
    {
        Ready(kModel10, owner);
        ASSERT_EQ(other.Open(device_), APIERR_SUCCESS);
        UserBuffer(owner);
        auto* buffer = static_cast<ULONG*>(owner.Device().App().Alloc(words * sizeof(ULONG)));
        *transfer = owner.Device().App().ControlAsync(owner.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0, buffer,
                                                      words * sizeof(ULONG));
        ASSERT_EQ(TransferData(owner, buffer, words, 1), 0u);
    }
};

TEST_F(BusMasterRaceTest, TwoSetUpsOfOneDirectionAtOnceLeaveOneList)
{
    AiCaller first, second;
    Ready(kModel10, first);
    ASSERT_EQ(second.Open(device_), APIERR_SUCCESS);
    UserBuffer(first);
    auto* buffer = static_cast<ULONG*>(first.Device().App().Alloc(256 * 1024));
    for (int round = 0; round < 20; ++round) {
        auto transfer = first.Device().App().ControlAsync(first.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0,
                                                          buffer, 256 * 1024);
        std::atomic<int> go{0};
        ULONG results[2] = {};
        std::thread other([&] {
            go.fetch_add(1);
            while (go.load() < 2) std::this_thread::yield();
            results[1] = TransferData(second, buffer, 64 * 1024, 1);
        });
        go.fetch_add(1);
        while (go.load() < 2) std::this_thread::yield();
        results[0] = TransferData(first, buffer, 64 * 1024, 1);
        other.join();
        for (ULONG r : results) EXPECT_TRUE(r == 0 || r == 21984) << r;
        EXPECT_TRUE(results[0] == 0 || results[1] == 0) << "one of them set the transfer up";
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 1u) << "one list";
        ASSERT_EQ(first.Device().App().Control(first.Device().Handle(), IOCTL_AI_BM_CANCEL, nullptr, 0, nullptr, 0),
                  STATUS_SUCCESS);
        ASSERT_TRUE(transfer->Wait(5000));
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
        EXPECT_EQ(Device()->bm.ai.mapRegisterBase, nullptr);
    }
}

TEST_F(BusMasterRaceTest, PositionsRacingTheWrapCountingNeverGoBackNorJumpALap)
{
    AiCaller caller;
    Ready(kModel10, caller);
    UserBuffer(caller);
    ULONG* buffer = static_cast<ULONG*>(caller.Device().App().Alloc(16 * sizeof(ULONG)));
    auto transfer =
        caller.Device().App().ControlAsync(caller.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0, buffer, 64);
    ASSERT_EQ(TransferData(caller, buffer, 16, 1), 0u);
    BoardModel().PresetBmCounter(1, 0xFFFF80);
    std::unique_ptr<kernel::Overlapped> wait;
    {
        // The board takes a step whenever the reads let it: reads and steps interleave, and the
        // reads go on until the counter has wrapped, however the threads are scheduled.
        std::atomic<uint64_t> allowed{0};
        wdm_test::VirtualPacer pacer(BoardModel(), wdm_test::VirtualPacer::kStepNs,
                                     [&](uint64_t steps) { return steps < allowed.load(); });
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        wait = caller.Wait();
        ULONG64 previous = 0xFFFF80;
        for (int read = 0; previous < 0x1000000 + 64; ++read) {
            allowed.fetch_add(2);
            const AI_REQUEST count = caller.Send(IOCTL_AI_GET_TRANSFER_COUNT, caller.Block());
            ASSERT_EQ(count.status, 0u);
            const ULONG64 total = ULONG64(count.transferLap) * 16 + count.transferCount;
            ASSERT_GE(total, previous) << "read " << read;
            ASSERT_LT(total - previous, 0x800000u) << "read " << read;
            previous = total;
        }
        ASSERT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    }
    kernel::SettleInterruptsAndDpcs();
    caller.Device().App().CancelIo(caller.Device().Handle());
    ASSERT_TRUE(transfer->Wait(5000));
    ASSERT_TRUE(wait->Wait(5000));
}

TEST_F(BusMasterRaceTest, ACancellationRacingTheRunCompletesTheRequestOnce)
{
    AiCaller caller;
    Ready(kModel10, caller);
    UserBuffer(caller);
    ULONG* buffer = static_cast<ULONG*>(caller.Device().App().Alloc(64 * sizeof(ULONG)));
    for (int round = 0; round < 20; ++round) {
        auto transfer = caller.Device().App().ControlAsync(caller.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0,
                                                           buffer, 256);
        ASSERT_EQ(TransferData(caller, buffer, 64, round % 2), 0u);
        std::unique_ptr<kernel::Overlapped> wait;
        {
            wdm_test::VirtualPacer pacer(BoardModel());
            ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
            wait = caller.Wait();
            for (int spin = 0; spin < round * 50; ++spin) std::this_thread::yield();
            transfer->Cancel();
            ASSERT_TRUE(transfer->Wait(5000));
            EXPECT_TRUE(transfer->Status() == STATUS_CANCELLED || transfer->Status() == STATUS_SUCCESS);
            ASSERT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
        }
        kernel::SettleInterruptsAndDpcs();
        EXPECT_FALSE(BoardModel().BmRunning(1));
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
        EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u);
        wait->Cancel();
        wait->Wait(5000);
        // The unit may have ended with lost scans (its channel stopped first): a fresh run each round.
        ASSERT_EQ(caller.Device().Reset(), APIERR_SUCCESS);
        UserBuffer(caller);
    }
}

TEST_F(BusMasterRaceTest, SeededEndsOfARunningTransferAgainstTheInterruptsLeaveNothingHeld)
{
    enum class End { CancelRequest, CancelIo, ThreadExit, ProcessExit, LastClose, Removal, Suspend, Reset };
    struct Case {
        const char* name;
        End end;
    };
    const Case cases[] = {
        {"cancel request after the stop", End::CancelRequest}, {"CancelIo", End::CancelIo},
        {"thread exit", End::ThreadExit},   {"process exit", End::ProcessExit},
        {"last close", End::LastClose},     {"removal", End::Removal},
        {"suspend", End::Suspend},         {"reset", End::Reset},
    };
    for (const Case& c : cases)
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            Fresh();
            AiCaller owner, other;
            Ready(kModel10, owner);
            ASSERT_EQ(other.Open(device_), APIERR_SUCCESS);
            UserBuffer(owner);
            AI_REQUEST events = owner.Block();
            events.eventMask = 0x100 | 0x20;   // a transfer-count event every few words, and the end
            ASSERT_EQ(owner.Set(IOCTL_AI_EVENT, events).status, 0u);
            events.eventTransferTimes = 3;
            ASSERT_EQ(owner.Set(IOCTL_AI_EVENT_TRANSFER_TIMES, events).status, 0u);
            ULONG* buffer = static_cast<ULONG*>(owner.Device().App().Alloc(16 * sizeof(ULONG)));
            auto transfer = owner.Device().App().ControlAsync(owner.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0,
                                                              buffer, 16 * sizeof(ULONG));
            ASSERT_EQ(TransferData(owner, buffer, 16, 1), 0u);
            BoardModel().PresetBmCounter(1, 0xFFFFF8);   // the counter wraps within the first words
            std::mt19937 random(seed);
            std::unique_ptr<kernel::Overlapped> wait;
            std::atomic<bool> done{false};
            std::atomic<bool> secondEnded{false};
            bool wentBack = false;
            {
                wdm_test::VirtualPacer pacer(BoardModel());
                ASSERT_EQ(owner.Send(IOCTL_AI_START, owner.Block()).status, 0u);
                wait = owner.Wait();
                std::thread second([&] {
                    ULONG previousLap = 0;
                    bool first = true;
                    for (unsigned i = 0; !done.load(); ++i) {
                        // One request a step of the board's time: a thread that never waits
                        // would count busy for good once a completion had woken it, and the
                        // pacer would wait out its bound on it at every step.
                        if (i != 0) hw::Clock::WaitUntil(hw::Clock::NowNs() + wdm_test::VirtualPacer::kStepNs, nullptr);
                        if (i % 4 == 3) {
                            other.Device().App().Control(other.Device().Handle(), IOCTL_AI_BM_CANCEL, nullptr, 0, nullptr, 0);
                            continue;
                        }
                        const AI_REQUEST lap = other.Send(IOCTL_AI_GET_TRANSFER_LAP, other.Block());
                        if (lap.status != 0) continue;
                        // A wrap counted twice would move the lap on by 2^24 words (2^20 laps of 16).
                        if (!first && (lap.transferLap < previousLap || lap.transferLap - previousLap >= 0x80000)) wentBack = true;
                        previousLap = lap.transferLap;
                        first = false;
                    }
                    secondEnded = true;
                    hw::Clock::Notify();
                });
                // The second thread steps with the board's time: this one waits for it on the
                // clock, so the pacer does not count it busy meanwhile.
                const auto joinSecond = [&] {
                    done = true;
                    hw::Clock::WaitUntil(hw::Clock::kForever, [&] { return secondEnded.load(); });
                    second.join();
                };
                for (unsigned spin = random() % 3000; spin != 0; --spin) std::this_thread::yield();
                switch (c.end) {
                case End::CancelRequest:
                    EXPECT_EQ(owner.Send(IOCTL_AI_STOP, owner.Block()).status, 0u);
                    kernel::SettleInterruptsAndDpcs();
                    owner.Device().App().Control(owner.Device().Handle(), IOCTL_AI_BM_CANCEL, nullptr, 0, nullptr, 0);
                    if (!transfer->Wait(0)) transfer->Cancel();   // the channel still ran: its own cancel
                    break;
                case End::CancelIo: owner.Device().App().CancelIo(owner.Device().Handle()); break;
                case End::ThreadExit: owner.Device().App().ExitThread(); break;
                case End::ProcessExit: owner.Device().App().Exit(); break;
                case End::LastClose:
                    joinSecond();
                    EXPECT_EQ(other.Device().Close(), APIERR_SUCCESS);
                    EXPECT_EQ(owner.Device().Close(), APIERR_SUCCESS);
                    break;
                case End::Removal:
                    joinSecond();
                    EXPECT_EQ(host_->Remove(device_), STATUS_SUCCESS);
                    break;
                case End::Suspend:
                    // The second process's requests go on through the power change.
                    ASSERT_EQ(host_->Suspend(device_), STATUS_SUCCESS);
                    ASSERT_EQ(host_->Resume(device_), STATUS_SUCCESS);
                    owner.Device().App().Control(owner.Device().Handle(), IOCTL_AI_BM_CANCEL, nullptr, 0, nullptr, 0);
                    break;
                case End::Reset:
                    // The reset's transfer-mode step disables the engine's sources while its
                    // interrupts still come; a channel still running keeps its request until
                    // the request's own cancel.
                    EXPECT_EQ(owner.Device().Reset(), APIERR_SUCCESS);
                    if (!transfer->Wait(0)) transfer->Cancel();
                    break;
                }
                ASSERT_TRUE(transfer->Wait(5000)) << "the request ended";
                if (second.joinable()) joinSecond();
            }
            EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
            // A reset ends the run: the laps after it count from nothing.
            if (c.end != End::Reset) {
                EXPECT_FALSE(wentBack) << "a lap went back or jumped by a counter's wrap";
            }
            EXPECT_FALSE(BoardModel().BmRunning(1)) << "the channel stopped";
            const uint64_t moved = BoardModel().BmTransfers(1);
            hw::Clock::UseVirtual();   // the pacer gave the clock back to real time
            for (int step = 0; step < 5; ++step) {
                hw::Clock::Advance(kClockUs * 1000);
                BoardModel().Service();
            }
            EXPECT_EQ(BoardModel().BmTransfers(1), moved) << "no DMA after the end";
            EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
            EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, 0u);
            if (c.end != End::Removal) {
                EXPECT_EQ(Device()->bm.ai.mapRegisterBase, nullptr);
            }
            EXPECT_EQ(kernel::GetInterruptLineCounts(&BoardModel().Irq()).storms, 0u);
            if (!wait->IsComplete()) wait->Cancel();
            wait->Wait(5000);
        }
}

// An AI start of the transfer's owner lands just after a cancel request of another process
// looked at the run bit: the cancel request changes nothing of the transfer now running (its
// request stays pending, its map registers and list stay), and the transfer ends by its own
// cancel once the run is over.
TEST_F(BusMasterRaceTest, ACancelRequestAsTheChannelStartsLeavesTheRunningTransferAlone)
{
    hw::Clock::UseVirtual();   // the board moves nothing by itself
    AiCaller owner, other;
    Ready(kModel10, owner);
    ASSERT_EQ(other.Open(device_), APIERR_SUCCESS);
    UserBuffer(owner);
    auto* buffer = static_cast<ULONG*>(owner.Device().App().Alloc(64 * sizeof(ULONG)));
    auto transfer = owner.Device().App().ControlAsync(owner.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0,
                                                      buffer, 64 * sizeof(ULONG));
    ASSERT_EQ(TransferData(owner, buffer, 64, 1), 0u);
    const uint64_t locked = kernel::OutstandingIoResources().lockedMdls;

    RunBitTap tap(BoardModel());
    ULONG started = kUnsetStatus;
    {
        const WrapperMapping mapping(tap, BoardModel());
        tap.Arm([&] { started = owner.Send(IOCTL_AI_START, owner.Block()).status; });
        EXPECT_EQ(other.Device().App().Control(other.Device().Handle(), IOCTL_AI_BM_CANCEL, nullptr, 0, nullptr, 0),
                  STATUS_SUCCESS);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    ASSERT_TRUE(tap.Fired()) << "the start came between the look and the act";
    ASSERT_EQ(started, 0u);
    EXPECT_TRUE(BoardModel().BmRunning(1));
    EXPECT_FALSE(transfer->IsComplete()) << "the transfer request of a running channel stays pending";
    EXPECT_NE(Device()->bm.ai.mapRegisterBase, nullptr) << "its map registers stay";
    EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 1u) << "its list stays";
    EXPECT_EQ(kernel::OutstandingIoResources().lockedMdls, locked) << "its pages stay locked";

    EndRun(owner, *transfer);
    EXPECT_EQ(transfer->Status(), STATUS_CANCELLED);
}

// The passive point of a repeated set-up's thread after it gave the earlier map registers back
// (the direction marked as setting up, no map registers): the action runs there once, on a
// thread of its own, and the set-up waits for it.
namespace setup_gap {
thread_local bool t_setUpThread = false;
std::atomic<BM_DIRECTION*> g_direction{nullptr};
std::function<void()> g_action;
std::atomic<bool> g_fired{false};

void RunTheActionInTheGap()
{
    BM_DIRECTION* d = g_direction.load();
    if (!t_setUpThread || d == nullptr || !d->settingUp || d->mapRegisterBase != nullptr) return;
    g_direction = nullptr;
    std::thread(g_action).join();
    g_fired = true;
}
}  // namespace setup_gap

// An AI start while a second transfer-data request over a set-up transfer waits for its adapter
// channel is refused: the channel does not run over the map registers the set-up gave back. Once
// the set-up is over, the start runs the channel over the new ones.
TEST_F(BusMasterRaceTest, AStartWhileARepeatedSetUpWaitsForItsChannelIsRefused)
{
    hw::Clock::UseVirtual();   // the board moves nothing by itself
    AiCaller owner, other;
    Ready(kModel10, owner);
    ASSERT_EQ(other.Open(device_), APIERR_SUCCESS);
    UserBuffer(owner);
    auto* buffer = static_cast<ULONG*>(owner.Device().App().Alloc(64 * sizeof(ULONG)));
    auto transfer = owner.Device().App().ControlAsync(owner.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0,
                                                      buffer, 64 * sizeof(ULONG));
    ASSERT_EQ(TransferData(owner, buffer, 64, 1), 0u);

    ULONG started = kUnsetStatus;
    bool ranInTheGap = false;
    setup_gap::g_action = [&] {
        started = other.Send(IOCTL_AI_START, other.Block()).status;
        ranInTheGap = BoardModel().BmRunning(1);
    };
    setup_gap::g_fired = false;
    setup_gap::g_direction = &Device()->bm.ai;
    kernel::SetPassivePointHook(setup_gap::RunTheActionInTheGap);
    setup_gap::t_setUpThread = true;
    const ULONG again = TransferData(owner, buffer, 64, 1);
    setup_gap::t_setUpThread = false;
    kernel::SetPassivePointHook(nullptr);
    setup_gap::g_direction = nullptr;

    ASSERT_TRUE(setup_gap::g_fired.load()) << "the start came while the set-up waited";
    EXPECT_EQ(started, 21466u) << "refused: the transfer is being set up";
    EXPECT_FALSE(ranInTheGap);
    EXPECT_EQ(again, 0u);
    EXPECT_NE(Device()->bm.ai.mapRegisterBase, nullptr);
    EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 1u) << "one list";

    // The unit is free again and the next start runs the channel over the new set-up.
    ASSERT_EQ(owner.Send(IOCTL_AI_START, owner.Block()).status, 0u);
    EXPECT_TRUE(BoardModel().BmRunning(1));
    EndRun(owner, *transfer);
}

// An AI start lands just after a repeated transfer-data request looked at the run bit: the
// set-up is refused as the running test refuses it (the start came first), and the running
// transfer keeps its map registers and its list (no descriptor load reaches the channel while
// it runs).
TEST_F(BusMasterRaceTest, ARepeatedSetUpAsTheChannelStartsLeavesTheRunningTransferAlone)
{
    hw::Clock::UseVirtual();   // the board moves nothing by itself
    AiCaller owner, other;
    Ready(kModel10, owner);
    ASSERT_EQ(other.Open(device_), APIERR_SUCCESS);
    UserBuffer(owner);
    auto* buffer = static_cast<ULONG*>(owner.Device().App().Alloc(64 * sizeof(ULONG)));
    auto transfer = owner.Device().App().ControlAsync(owner.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0,
                                                      buffer, 64 * sizeof(ULONG));
    ASSERT_EQ(TransferData(owner, buffer, 64, 1), 0u);
    const PVOID registers = Device()->bm.ai.mapRegisterBase;
    ASSERT_NE(registers, nullptr);

    RunBitTap tap(BoardModel());
    ULONG started = kUnsetStatus;
    ULONG again = kUnsetStatus;
    {
        const WrapperMapping mapping(tap, BoardModel());
        tap.Arm([&] { started = other.Send(IOCTL_AI_START, other.Block()).status; });
        again = TransferData(owner, buffer, 64, 1);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    ASSERT_TRUE(tap.Fired()) << "the start came between the look and the act";
    ASSERT_EQ(started, 0u);
    EXPECT_EQ(again, 20002u) << "refused as busy, as after the start";
    EXPECT_EQ(tap.LoadsWhileRunning(), 0) << "no descriptor load while the channel ran";
    EXPECT_EQ(Device()->bm.ai.mapRegisterBase, registers) << "the running transfer keeps its map registers";
    EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 1u) << "and its list";

    EndRun(owner, *transfer);
}

// A point of a repeated set-up's thread at PASSIVE_LEVEL, chosen by its stage: once it gave the
// earlier map registers back, once it was granted new ones (before its wait for the channel), or
// once it loaded its list (before the request's last step).
// The action runs there once, on a thread of its own, as another processor's request would: the
// set-up goes on when the action has ended or waits for the set-up to end (it sleeps on the
// direction's set-up event).
namespace setup_wait {
enum class Stage { RegistersGivenBack, ChannelGranted, ListLoaded };
thread_local bool t_setUpThread = false;
thread_local bool t_actionThread = false;
std::atomic<BM_DIRECTION*> g_direction{nullptr};
std::atomic<BM_DIRECTION*> g_watched{nullptr};
std::atomic<Stage> g_stage{Stage::RegistersGivenBack};
std::function<void()> g_action;
std::atomic<bool> g_ended{false};
std::atomic<bool> g_waits{false};
std::thread g_thread;

void AtPoint(kernel::PreemptionPoint point, const volatile void* object, uint32_t)
{
    if (t_actionThread) {
        BM_DIRECTION* watched = g_watched.load();
        if (point == kernel::PreemptionPoint::WaitBlocks && watched != nullptr && object == &watched->setUpsEnded)
            g_waits = true;
        return;
    }
    BM_DIRECTION* d = g_direction.load();
    if (!t_setUpThread || point != kernel::PreemptionPoint::PassiveLevel || d == nullptr) return;
    switch (g_stage.load()) {
    case Stage::RegistersGivenBack:
        if (!d->settingUp || d->mapRegisterBase != nullptr) return;
        break;
    case Stage::ChannelGranted:
        if (!d->settingUp || d->mapRegisterBase == nullptr) return;
        break;
    case Stage::ListLoaded:
        if (d->settingUp || d->setUps == 0) return;
        break;
    }
    g_direction = nullptr;
    g_thread = std::thread([] {
        t_actionThread = true;
        g_action();
        g_ended = true;
    });
    while (!g_ended.load() && !g_waits.load()) std::this_thread::yield();
}

// Sends the set-up on this thread with the action in its gap at the stage; returns once both
// are over. *waited: the action waited for the set-up.
ULONG SetUpWithActionInTheGap(BM_DIRECTION* d, Stage stage, std::function<void()> action,
                              const std::function<ULONG()>& setUp, bool* fired, bool* waited)
{
    g_action = std::move(action);
    g_ended = false;
    g_waits = false;
    g_stage = stage;
    g_watched = d;
    g_direction = d;
    kernel::SetPreemptionPointHook(AtPoint);
    t_setUpThread = true;
    const ULONG result = setUp();
    t_setUpThread = false;
    *fired = g_thread.joinable();
    if (g_thread.joinable()) g_thread.join();
    kernel::SetPreemptionPointHook(nullptr);
    g_direction = nullptr;
    g_watched = nullptr;
    *waited = g_waits.load();
    return result;
}
}  // namespace setup_wait

// A request of another process, or a power cycle, landing while a repeated transfer-data
// request waits for its adapter channel (its earlier map registers given back) comes after the
// set-up, as in a serial order: a second set-up waits and sets the transfer up again, a new
// transfer request waits and then takes the direction (the set-up's request completes), and the
// set-up of a device suspended and resumed meanwhile still answers as the set-up it was, the
// device then refusing with its powered-down state until the next open. Afterwards the unit
// starts over a transfer set up again.
TEST_F(BusMasterRaceTest, ARequestInARepeatedSetUpsWaitForItsChannelComesAfterTheSetUp)
{
    enum class Gap { SecondSetUp, NewTransferRequest, PowerCycle };
    struct Case {
        const char* name;
        Gap gap;
        bool waits;   // the request waits for the set-up
    };
    const Case cases[] = {
        {"a second set-up of another process", Gap::SecondSetUp, true},
        {"a new transfer request", Gap::NewTransferRequest, true},
        {"a suspend and resume", Gap::PowerCycle, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        hw::Clock::UseVirtual();   // the board moves nothing by itself
        AiCaller owner, other;
        std::unique_ptr<kernel::Overlapped> transfer;
        ReadyTransfer(owner, other, 64, &transfer);
        auto* buffer = static_cast<ULONG*>(owner.Device().App().Alloc(64 * sizeof(ULONG)));

        ULONG gap = kUnsetStatus;
        std::unique_ptr<kernel::Overlapped> newTransfer;
        const auto request = [&] {
            switch (c.gap) {
            case Gap::SecondSetUp: gap = TransferData(other, buffer, 64, 1); break;
            case Gap::NewTransferRequest:
                newTransfer = owner.Device().App().ControlAsync(owner.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr,
                                                                0, buffer, 64 * sizeof(ULONG));
                break;
            case Gap::PowerCycle:
                gap = ULONG(host_->Suspend(device_));
                EXPECT_EQ(host_->Resume(device_), STATUS_SUCCESS);
                break;
            }
        };
        bool fired = false, waited = false;
        const ULONG again = setup_wait::SetUpWithActionInTheGap(&Device()->bm.ai, setup_wait::Stage::RegistersGivenBack,
                                                                request, [&] { return TransferData(owner, buffer, 64, 1); },
                                                                &fired, &waited);
        ASSERT_TRUE(fired) << "the request came while the set-up waited for its channel";
        EXPECT_EQ(waited, c.waits);
        EXPECT_EQ(again, 0u) << "the set-up answers as the one before the request";
        if (c.gap != Gap::NewTransferRequest) {
            EXPECT_EQ(gap, 0u);
        }

        if (newTransfer != nullptr) {
            ASSERT_TRUE(transfer->Wait(5000)) << "the new request ends the set-up's";
            EXPECT_EQ(transfer->Status(), STATUS_SUCCESS);
            EXPECT_FALSE(newTransfer->IsComplete()) << "and is held in its place";
            EXPECT_EQ(Device()->bm.ai.mapRegisterBase, nullptr);
            EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
            transfer = std::move(newTransfer);
            ASSERT_EQ(TransferData(owner, buffer, 64, 1), 0u);
        } else {
            EXPECT_FALSE(transfer->IsComplete());
            EXPECT_NE(Device()->bm.ai.mapRegisterBase, nullptr);
            EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 1u) << "one list";
        }
        if (c.gap == Gap::PowerCycle) {
            EXPECT_EQ(owner.Send(IOCTL_AI_START, owner.Block()).status, ULONG(DEVERR_POWERED_DOWN));
            AiCaller third;   // an open that registers a process clears the state
            ASSERT_EQ(third.Open(device_), APIERR_SUCCESS);
        }
        ASSERT_EQ(owner.Send(IOCTL_AI_START, owner.Block()).status, 0u);
        EXPECT_TRUE(BoardModel().BmRunning(1));
        EndRun(owner, *transfer);
        EXPECT_EQ(transfer->Status(), STATUS_CANCELLED);
    }
}

// An AI start of another process landing once a repeated set-up loaded its list, before the
// request's last step, runs the channel over that list: the set-up came first and answers so,
// its transfer bound, and the run goes on over it.
TEST_F(BusMasterRaceTest, AStartOnceARepeatedSetUpLoadedItsListComesAfterTheSetUp)
{
    hw::Clock::UseVirtual();   // the board moves nothing by itself
    AiCaller owner, other;
    std::unique_ptr<kernel::Overlapped> transfer;
    ReadyTransfer(owner, other, 64, &transfer);
    auto* buffer = static_cast<ULONG*>(owner.Device().App().Alloc(64 * sizeof(ULONG)));

    ULONG started = kUnsetStatus;
    bool fired = false, waited = false;
    const ULONG again = setup_wait::SetUpWithActionInTheGap(
        &Device()->bm.ai, setup_wait::Stage::ListLoaded,
        [&] { started = other.Send(IOCTL_AI_START, other.Block()).status; },
        [&] { return TransferData(owner, buffer, 64, 1); }, &fired, &waited);
    ASSERT_TRUE(fired) << "the start came between the list and the last step";
    EXPECT_FALSE(waited);
    EXPECT_EQ(started, 0u);
    EXPECT_EQ(again, 0u) << "the set-up came first";
    EXPECT_TRUE(BoardModel().BmRunning(1));
    EXPECT_EQ(Device()->aiBmActive, 1) << "the start's mark of the channel in use stays";
    EXPECT_EQ(owner.Send(IOCTL_AI_GET_TRANSFER_COUNT, owner.Block()).status, 0u);
    EndRun(owner, *transfer);
}

// A STOP and START landing once a repeated set-up was granted its adapter channel, before it
// waited for it: the restart's release of the bus master waits for the set-up, which finds its
// transfer ended (refused as for a transfer no longer attached) and gives the map registers
// back before the adapter goes; nothing leaks and nothing waits for good. The unit then starts
// over a transfer set up anew, and nothing started by itself.
TEST_F(BusMasterRaceTest, AStopAndStartAsARepeatedSetUpIsGrantedItsChannelEndTheSetUp)
{
    hw::Clock::UseVirtual();   // the board moves nothing by itself
    AiCaller owner, other;
    std::unique_ptr<kernel::Overlapped> transfer;
    ReadyTransfer(owner, other, 64, &transfer);
    auto* buffer = static_cast<ULONG*>(owner.Device().App().Alloc(64 * sizeof(ULONG)));

    NTSTATUS stopped = STATUS_PENDING, started = STATUS_PENDING;
    bool fired = false, waited = false;
    const ULONG again = setup_wait::SetUpWithActionInTheGap(
        &Device()->bm.ai, setup_wait::Stage::ChannelGranted,
        [&] {
            stopped = host_->Stop(device_);
            started = host_->Start(device_);
        },
        [&] { return TransferData(owner, buffer, 64, 1); }, &fired, &waited);
    ASSERT_TRUE(fired) << "the restart came while the set-up held its new channel";
    EXPECT_TRUE(waited) << "the restart's release waited for the set-up";
    EXPECT_EQ(stopped, STATUS_SUCCESS);
    EXPECT_EQ(started, STATUS_SUCCESS);
    EXPECT_EQ(again, 21984u) << "its transfer was ended by the restart";
    ASSERT_TRUE(transfer->Wait(5000));
    EXPECT_EQ(transfer->Status(), STATUS_SUCCESS);
    EXPECT_EQ(Device()->bm.ai.mapRegisterBase, nullptr);
    EXPECT_EQ(Device()->bm.ai.settingUp, 0);
    EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
    EXPECT_FALSE(BoardModel().BmRunning(1));

    transfer = owner.Device().App().ControlAsync(owner.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0, buffer,
                                                 64 * sizeof(ULONG));
    ASSERT_EQ(TransferData(owner, buffer, 64, 1), 0u);
    ASSERT_EQ(owner.Send(IOCTL_AI_START, owner.Block()).status, 0u);
    EXPECT_TRUE(BoardModel().BmRunning(1));
    EndRun(owner, *transfer);
}

// A process that opens and sets a transfer up while the last close of another is under way, just
// after that close took the device's use, keeps the transfer as its own: its own last close
// ends it (the request completes, its pages and its list go).
TEST_F(BusMasterRaceTest, ATransferSetUpInsideAnotherProcesssLastCloseEndsWithItsOwnClose)
{
    hw::Clock::UseVirtual();   // the board moves nothing by itself
    AiCaller owner, other;
    Ready(kModel10, owner);
    ASSERT_EQ(other.Device().Connect(device_), STATUS_SUCCESS);
    auto* buffer = static_cast<ULONG*>(other.Device().App().Alloc(64 * sizeof(ULONG)));
    std::unique_ptr<kernel::Overlapped> transfer;
    ULONG opened = kUnsetStatus, setUp = kUnsetStatus;
    {
        const InTheLastClosesGap gap(Device(), [&] {
            opened = other.Device().Open();
            UserBuffer(other);
            transfer = other.Device().App().ControlAsync(other.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0,
                                                         buffer, 64 * sizeof(ULONG));
            setUp = TransferData(other, buffer, 64, 1);
        });
        EXPECT_EQ(owner.Device().Close(), APIERR_SUCCESS);
        ASSERT_TRUE(gap.Fired());
    }
    EXPECT_EQ(opened, APIERR_SUCCESS);
    EXPECT_EQ(setUp, 0u);
    ASSERT_NE(transfer, nullptr);
    EXPECT_FALSE(transfer->IsComplete());

    EXPECT_EQ(other.Device().Close(), APIERR_SUCCESS);
    ASSERT_TRUE(transfer->Wait(5000)) << "its own last close ends the transfer";
    EXPECT_EQ(transfer->Status(), STATUS_SUCCESS);
    EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
    EXPECT_EQ(Device()->bm.ai.mapRegisterBase, nullptr);
}

// The passive point of a start's thread once its channel runs (its run bit reached the board):
// the action runs there once, on a thread of its own, and the start waits for it.
namespace start_gap {
thread_local bool t_startThread = false;
std::atomic<hw::BoardBModel*> g_model{nullptr};
std::atomic<unsigned> g_channel{0};
std::function<void()> g_action;
std::atomic<bool> g_fired{false};

void RunTheActionInTheGap()
{
    hw::BoardBModel* model = g_model.load();
    if (!t_startThread || model == nullptr || !model->BmRunning(g_channel.load())) return;
    g_model = nullptr;
    std::thread(g_action).join();
    g_fired = true;
}

// What a second start found when it came as the first one's channel started: the two starts'
// statuses and the running transfer's position, in words, before and after the second.
struct Race {
    bool fired = false;
    ULONG first = kUnsetStatus;
    ULONG second = kUnsetStatus;
    ULONG64 before = 0;
    ULONG64 after = 0;
};

// Sends First on this thread; in its gap the board serves a few steps of stepNs, the interrupts
// settle, and Second is sent between two reads of the position.
Race RaceTheSecondStart(hw::BoardBModel& model, unsigned channel, uint64_t stepNs, const std::function<ULONG()>& first,
                        const std::function<ULONG()>& second, const std::function<ULONG64()>& position)
{
    Race race;
    g_action = [&] {
        for (int step = 0; step < 4; ++step) {
            hw::Clock::Advance(stepNs);
            model.Service();
        }
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
        race.before = position();
        race.second = second();
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
        race.after = position();
    };
    g_fired = false;
    g_channel = channel;
    g_model = &model;
    kernel::SetPassivePointHook(RunTheActionInTheGap);
    t_startThread = true;
    race.first = first();
    t_startThread = false;
    kernel::SetPassivePointHook(nullptr);
    g_model = nullptr;
    race.fired = g_fired.load();
    return race;
}
}  // namespace start_gap

// Words of a transfer's position: laps of the buffer and the place in it.
template <typename Block>
ULONG64 Words(const Block& count, const Block& lap, ULONG bufferWords)
{
    EXPECT_EQ(count.status, 0u);
    EXPECT_EQ(lap.status, 0u);
    return ULONG64(lap.transferLap) * bufferWords + count.transferCount;
}


// A second AO start in user-buffer mode, of another process, lands just after the first one's
// channel started and before the first one marked the unit running: it finds the unit taken,
// and the running transfer keeps its position (a second start of the channel counts it from
// nothing again, and one after an earlier run resets the channel first). Once the run is
// stopped, the next start runs the channel again.
TEST_F(BusMasterRaceTest, ASecondOutputStartAsTheChannelStartsFindsTheUnitTaken)
{
    constexpr ULONG kWords = 16;
    for (const bool earlierRun : {false, true}) {
        SCOPED_TRACE(earlierRun ? "after an earlier run" : "first run of the set-up");
        Fresh();
        hw::Clock::UseVirtual();   // the board moves only when the test serves it
        AiCaller owner, other;
        Ready(kModel10, owner);
        ASSERT_EQ(other.Open(device_), APIERR_SUCCESS);
        auto* words = static_cast<ULONG*>(owner.Device().App().Alloc(kWords * sizeof(ULONG)));
        auto transfer = ReadyOutput(owner, words, kWords);
        ASSERT_EQ(OutputTransferData(owner, words, kWords), 0u);
        if (earlierRun) {
            ASSERT_EQ(SendAo(owner, IOCTL_AO_START, AoBlock()).status, 0u);
            ASSERT_EQ(SendAo(owner, IOCTL_AO_STOP, AoBlock()).status, 0u);
        } else {
            BoardModel().PresetBmCounter(2, 0xFFFFF8);   // the counter wraps within the first words
        }

        const auto position = [&] {
            return Words(SendAo(other, IOCTL_AO_GET_TRANSFER_COUNT, AoBlock()),
                         SendAo(other, IOCTL_AO_GET_TRANSFER_LAP, AoBlock()), kWords);
        };
        const start_gap::Race race = start_gap::RaceTheSecondStart(
            BoardModel(), 2, 10'000, [&] { return SendAo(owner, IOCTL_AO_START, AoBlock()).status; },
            [&] { return SendAo(other, IOCTL_AO_START, AoBlock()).status; }, position);
        ASSERT_TRUE(race.fired) << "the second start came as the channel started";
        EXPECT_EQ(race.first, 0u);
        EXPECT_EQ(race.second, APIERR_BUSY) << "the unit was taken";
        EXPECT_GE(race.after, race.before) << "the running transfer's position went back";
        if (!earlierRun) {
            EXPECT_GE(race.before, 0x1000000u) << "the wrap was counted";
        }
        EXPECT_TRUE(BoardModel().BmRunning(2));
        EXPECT_NE(SendAo(owner, IOCTL_AO_GET_STATUS, AoBlock()).statusWord & BRDB_AO_RUNNING, 0u);

        // Stopped, the unit starts again.
        ASSERT_EQ(SendAo(owner, IOCTL_AO_STOP, AoBlock()).status, 0u);
        EXPECT_FALSE(BoardModel().BmRunning(2));
        ASSERT_EQ(SendAo(other, IOCTL_AO_START, AoBlock()).status, 0u);
        EXPECT_TRUE(BoardModel().BmRunning(2));
        ASSERT_EQ(SendAo(other, IOCTL_AO_STOP, AoBlock()).status, 0u);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        transfer->Cancel();
        ASSERT_TRUE(transfer->Wait(5000));
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
    }
}

// The same for the AI unit, whose start marks it running in the hold of its running test.
TEST_F(BusMasterRaceTest, ASecondInputStartAsTheChannelStartsFindsTheUnitTaken)
{
    constexpr ULONG kWords = 16;
    hw::Clock::UseVirtual();   // the board moves only when the test serves it
    AiCaller owner, other;
    std::unique_ptr<kernel::Overlapped> transfer;
    ASSERT_NO_FATAL_FAILURE(ReadyTransfer(owner, other, kWords, &transfer));
    BoardModel().PresetBmCounter(1, 0xFFFFF8);   // the counter wraps within the first words

    const auto position = [&] {
        return Words(other.Send(IOCTL_AI_GET_TRANSFER_COUNT, other.Block()),
                     other.Send(IOCTL_AI_GET_TRANSFER_LAP, other.Block()), kWords);
    };
    const start_gap::Race race = start_gap::RaceTheSecondStart(
        BoardModel(), 1, kClockUs * 1000, [&] { return owner.Send(IOCTL_AI_START, owner.Block()).status; },
        [&] { return other.Send(IOCTL_AI_START, other.Block()).status; }, position);
    ASSERT_TRUE(race.fired) << "the second start came as the channel started";
    EXPECT_EQ(race.first, 0u);
    EXPECT_EQ(race.second, APIERR_BUSY) << "the unit was taken";
    EXPECT_GE(race.after, race.before) << "the running transfer's position went back";
    EXPECT_TRUE(BoardModel().BmRunning(1));

    EndRun(owner, *transfer);
}

// A stop of another process lands just after an AI start's channel started, before the start
// armed the unit: the run ends as if the stop had come after the start (the unit stopped with
// its end event, the first wait fires nothing), and the next start runs again.
TEST_F(BusMasterRaceTest, AStopAsAnInputStartsChannelStartsEndsTheRun)
{
    constexpr ULONG kWords = 16;
    hw::Clock::UseVirtual();   // the board moves only when the test serves it
    AiCaller owner, other;
    std::unique_ptr<kernel::Overlapped> transfer;
    ASSERT_NO_FATAL_FAILURE(ReadyTransfer(owner, other, kWords, &transfer));
    AI_REQUEST events = owner.Block();
    events.eventMask = BRDB_AI_EVENT_END;
    ASSERT_EQ(owner.Set(IOCTL_AI_EVENT, events).status, 0u);

    const start_gap::Race race = start_gap::RaceTheSecondStart(
        BoardModel(), 1, kClockUs * 1000, [&] { return owner.Send(IOCTL_AI_START, owner.Block()).status; },
        [&] {
            AI_REQUEST stop = other.Block();
            stop.eventMask = 0xFFFFFFFF;   // the event mask stays
            return other.Send(IOCTL_AI_STOP, stop).status;
        },
        [] { return ULONG64(0); });
    ASSERT_TRUE(race.fired) << "the stop came as the channel started";
    EXPECT_EQ(race.first, 0u);
    EXPECT_EQ(race.second, 0u);
    EXPECT_EQ(owner.Get(IOCTL_AI_GET_STATUS, owner.Block()).statusWord & BRDB_AI_RUNNING, 0u) << "the run ended";
    // A wait that fired the unit would stay pending.
    auto wait = owner.Wait();
    EXPECT_TRUE(wait->Wait(5000)) << "the wait finds the run's end and fires nothing";
    if (!wait->IsComplete()) wait->Cancel();
    wait->Wait(5000);
    const AI_REQUEST fetched = owner.Send(IOCTL_AI_FETCH_EVENT, owner.Block());
    ASSERT_EQ(fetched.eventCount, 1u);
    EXPECT_EQ(reinterpret_cast<const ULONG*>(fetched.data)[0], BRDB_AI_EVENT_END);

    ASSERT_EQ(owner.Send(IOCTL_AI_START, owner.Block()).status, 0u);
    EXPECT_NE(owner.Get(IOCTL_AI_GET_STATUS, owner.Block()).statusWord & BRDB_AI_RUNNING, 0u);
    EXPECT_EQ(owner.Send(IOCTL_AI_STOP, owner.Block()).status, 0u);
    transfer->Cancel();   // the request's own cancel stops the channel
    ASSERT_TRUE(transfer->Wait(5000));
    EXPECT_FALSE(BoardModel().BmRunning(1));
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
}

// An AO start of another process, or a suspend and resume, landing in a repeated AO set-up
// answers as in a serial order: a start at the set-up's look at the run bit came first (the
// set-up refused as busy, as the running test refuses it after a start), one once the list was
// loaded came after the set-up (which binds its transfer and answers so; the run goes on over
// it), and a power cycle there came after the set-up too (which answers as the set-up it was).
// The unit then stops and starts again over the transfer.
TEST_F(BusMasterRaceTest, AnOutputStartOrPowerCycleInARepeatedOutputSetUpComesAsInASerialOrder)
{
    constexpr ULONG kWords = 16;
    enum class Gap { StartAtTheRunBit, StartOnceLoaded, PowerCycleOnceLoaded };
    struct Case {
        const char* name;
        Gap gap;
        ULONG setUp;   // the set-up's answer
    };
    const Case cases[] = {
        {"a start at the set-up's look at the run bit", Gap::StartAtTheRunBit, APIERR_BUSY},
        {"a start once the list was loaded", Gap::StartOnceLoaded, 0},
        {"a suspend and resume once the list was loaded", Gap::PowerCycleOnceLoaded, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        hw::Clock::UseVirtual();   // the board moves nothing by itself
        AiCaller owner, other;
        Ready(kModel10, owner);
        ASSERT_EQ(other.Open(device_), APIERR_SUCCESS);
        auto* words = static_cast<ULONG*>(owner.Device().App().Alloc(kWords * sizeof(ULONG)));
        auto transfer = ReadyOutput(owner, words, kWords);
        ASSERT_EQ(OutputTransferData(owner, words, kWords), 0u);

        ULONG gap = kUnsetStatus;
        ULONG again = kUnsetStatus;
        const auto start = [&] { gap = SendAo(other, IOCTL_AO_START, AoBlock()).status; };
        if (c.gap == Gap::StartAtTheRunBit) {
            RunBitTap tap(BoardModel());
            const WrapperMapping mapping(tap, BoardModel());
            tap.Arm(start);
            again = OutputTransferData(owner, words, kWords);
            ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
            ASSERT_TRUE(tap.Fired()) << "the start came at the set-up's look at the run bit";
        } else {
            bool fired = false, waited = false;
            const auto powerCycle = [&] {
                gap = ULONG(host_->Suspend(device_));
                EXPECT_EQ(host_->Resume(device_), STATUS_SUCCESS);
            };
            again = setup_wait::SetUpWithActionInTheGap(
                &Device()->bm.ao, setup_wait::Stage::ListLoaded,
                c.gap == Gap::StartOnceLoaded ? std::function<void()>(start) : std::function<void()>(powerCycle),
                [&] { return OutputTransferData(owner, words, kWords); }, &fired, &waited);
            ASSERT_TRUE(fired) << "the request came between the list and the last step";
            EXPECT_FALSE(waited);
        }
        EXPECT_EQ(gap, 0u);
        EXPECT_EQ(again, c.setUp);
        if (c.gap != Gap::PowerCycleOnceLoaded) {
            EXPECT_TRUE(BoardModel().BmRunning(2)) << "the start's run goes on";
            EXPECT_EQ(Device()->aoBmActive, 1) << "the start's mark of the channel in use stays";
            EXPECT_NE(Device()->bm.ao.mapRegisterBase, nullptr) << "over the transfer's map registers";
            ASSERT_EQ(SendAo(owner, IOCTL_AO_STOP, AoBlock()).status, 0u);
        } else {
            AiCaller third;   // an open that registers a process clears the powered-down state
            ASSERT_EQ(third.Open(device_), APIERR_SUCCESS);
        }
        EXPECT_FALSE(BoardModel().BmRunning(2));
        ASSERT_EQ(SendAo(other, IOCTL_AO_START, AoBlock()).status, 0u) << "the unit starts again over the transfer";
        EXPECT_TRUE(BoardModel().BmRunning(2));
        ASSERT_EQ(SendAo(other, IOCTL_AO_STOP, AoBlock()).status, 0u);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        transfer->Cancel();
        ASSERT_TRUE(transfer->Wait(5000));
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
    }
}

// The board seen through a tap that counts the writes to its ports.
class WriteCount : public hw::Board {
public:
    explicit WriteCount(hw::BoardBModel& model) : model_(model) {}
    uint32_t PortRead(unsigned range, uint32_t offset, unsigned width) override { return model_.PortRead(range, offset, width); }
    void PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) override
    {
        writes_++;
        model_.PortWrite(range, offset, width, value);
    }
    int Writes() const { return writes_.load(); }

private:
    hw::BoardBModel& model_;
    std::atomic<int> writes_{0};
};

// An AO start in user-buffer mode once another process's cancel request ended the transfer is
// refused as a start with no transfer and writes nothing to the board: the transfer is tested
// before the unit is programmed, in the hold that starts the channel. A transfer set up again
// then starts.
TEST_F(BusMasterRaceTest, AnOutputStartWithItsTransferEndedIsRefusedWritingNothing)
{
    constexpr ULONG kWords = 16;
    hw::Clock::UseVirtual();   // the board moves nothing by itself
    AiCaller owner, other;
    Ready(kModel10, owner);
    ASSERT_EQ(other.Open(device_), APIERR_SUCCESS);
    auto* words = static_cast<ULONG*>(owner.Device().App().Alloc(kWords * sizeof(ULONG)));
    auto transfer = ReadyOutput(owner, words, kWords);
    ASSERT_EQ(OutputTransferData(owner, words, kWords), 0u);
    EXPECT_EQ(other.Device().App().Control(other.Device().Handle(), IOCTL_AO_BM_CANCEL, nullptr, 0, nullptr, 0),
              STATUS_SUCCESS);
    ASSERT_TRUE(transfer->Wait(5000)) << "the cancel request ended the transfer";

    WriteCount tap(BoardModel());
    ULONG started = kUnsetStatus;
    {
        const WrapperMapping mapping(tap, BoardModel());
        started = SendAo(other, IOCTL_AO_START, AoBlock()).status;
    }
    EXPECT_EQ(started, 23326u) << "refused: no transfer";
    EXPECT_EQ(tap.Writes(), 0) << "nothing written to the board";
    EXPECT_FALSE(BoardModel().BmRunning(2));
    EXPECT_EQ(SendAo(owner, IOCTL_AO_GET_STATUS, AoBlock()).statusWord & BRDB_AO_RUNNING, 0u);

    transfer = owner.Device().App().ControlAsync(owner.Device().Handle(), IOCTL_AO_BM_TRANSFER, nullptr, 0, words,
                                                 kWords * sizeof(ULONG));
    ASSERT_EQ(OutputTransferData(owner, words, kWords), 0u);
    ASSERT_EQ(SendAo(other, IOCTL_AO_START, AoBlock()).status, 0u);
    EXPECT_TRUE(BoardModel().BmRunning(2));
    ASSERT_EQ(SendAo(other, IOCTL_AO_STOP, AoBlock()).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    transfer->Cancel();
    ASSERT_TRUE(transfer->Wait(5000));
    EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
}

}  // namespace
}  // namespace ai_test
