// The bus master's release at a restart (STOP and START) or a removal against two requests at
// once: a transfer-data request's repeated set-up, and a request that waits for that set-up (a
// new transfer request, or a second set-up of another process). The release waits for the
// set-up too, and the waiter wakes with it: here, by the kernel's preemption-point hook, the
// waiter goes on once the release has cleared the context (before a restart's new set-up has
// ended), or takes the bus-master lock just before the release clears the context and holds it
// meanwhile. Every request answers as in a serial order, nothing stays pending past the device,
// the lock stays whole, and the restarted device runs a transfer again.
#include "AiRequestFixture.h"

#include "BusMaster.h"
#include "BusMasterTestSupport.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace ai_test {
namespace {

using bm_test::OutputTransferData;
using bm_test::ReadyOutput;
using bm_test::TransferData;

void SpinUntil(const std::atomic<bool>& flag)
{
    while (!flag.load()) std::this_thread::yield();
}

// The three threads of a race and where each is held.
namespace release_race {
enum class Role { None, SetUp, Waiter, Release };
// Where the waiter goes on: once the release cleared the context (at the release's first point at
// PASSIVE_LEVEL with the adapter gone), or before it clears it, taking the lock and keeping it
// until the release asks for a lock held or has ended.
enum class Moment { AfterTheClear, HoldingTheLockAcrossTheClear };

thread_local Role t_role = Role::None;
std::atomic<BM_CONTEXT*> g_bm{nullptr};
std::atomic<BM_DIRECTION*> g_direction{nullptr};   // the set-up's
std::atomic<Moment> g_moment{Moment::AfterTheClear};
std::function<void()> g_waiter;    // the waiting request, on a thread of its own
std::function<void()> g_release;   // the restart or removal, on a thread of its own
std::thread g_waiterThread;
std::thread g_releaseThread;
std::atomic<bool> g_started{false};
std::atomic<bool> g_waiterBlocked{false};
std::atomic<bool> g_releaseBlocked{false};
std::atomic<bool> g_releaseWoke{false};
std::atomic<bool> g_waiterGoes{false};
std::atomic<bool> g_waiterHolds{false};
std::atomic<bool> g_waiterLets{false};
std::atomic<bool> g_waiterDone{false};
std::atomic<bool> g_releaseDone{false};

void AtSetUp(kernel::PreemptionPoint point)
{
    BM_DIRECTION* d = g_direction.load();
    // The set-up has claimed the direction: the waiter comes and waits for it, then the release
    // comes and waits for it too; the set-up goes on once both wait.
    if (point != kernel::PreemptionPoint::PassiveLevel || g_started.load() || d == nullptr || !d->settingUp) return;
    g_started = true;
    g_waiterThread = std::thread([] {
        t_role = Role::Waiter;
        g_waiter();
        g_waiterDone = true;
    });
    while (!g_waiterBlocked.load() && !g_waiterDone.load()) std::this_thread::yield();
    g_releaseThread = std::thread([] {
        t_role = Role::Release;
        g_release();
        g_releaseDone = true;
        g_waiterLets = true;
    });
    while (!g_releaseBlocked.load() && !g_releaseDone.load()) std::this_thread::yield();
}

void AtWaiter(kernel::PreemptionPoint point, const volatile void* object)
{
    BM_CONTEXT* bm = g_bm.load();
    BM_DIRECTION* d = g_direction.load();
    if (bm == nullptr || d == nullptr) return;
    if (point == kernel::PreemptionPoint::WaitBlocks && object == &d->setUpsEnded) g_waiterBlocked = true;
    if (point == kernel::PreemptionPoint::WaitEnded && object == &d->setUpsEnded) SpinUntil(g_waiterGoes);
    if (point == kernel::PreemptionPoint::SpinLockAcquired && object == &bm->bmLock && g_waiterGoes.load() &&
        g_moment.load() == Moment::HoldingTheLockAcrossTheClear && !g_waiterHolds.exchange(true))
        SpinUntil(g_waiterLets);
}

void AtRelease(kernel::PreemptionPoint point, const volatile void* object)
{
    BM_CONTEXT* bm = g_bm.load();
    BM_DIRECTION* d = g_direction.load();
    if (bm == nullptr || d == nullptr) return;
    if (point == kernel::PreemptionPoint::WaitBlocks && object == &d->setUpsEnded) g_releaseBlocked = true;
    if (point == kernel::PreemptionPoint::WaitEnded && object == &d->setUpsEnded) g_releaseWoke = true;
    if (!g_releaseWoke.load()) return;
    if (g_moment.load() == Moment::AfterTheClear) {
        if (!g_waiterGoes.load() && KeGetCurrentIrql() == PASSIVE_LEVEL && bm->dmaAdapter == nullptr) {
            g_waiterGoes = true;
            SpinUntil(g_waiterDone);
        }
        return;
    }
    // The release's first point once its wait ended: past its look at the set-ups, before it
    // clears the context. The waiter takes the lock there and keeps it until the release asks
    // for a lock held (it would spin for good) or has ended.
    if (point == kernel::PreemptionPoint::PassiveLevel && !g_waiterGoes.load()) {
        g_waiterGoes = true;
        while (!g_waiterHolds.load() && !g_waiterDone.load()) std::this_thread::yield();
    } else if (point == kernel::PreemptionPoint::SpinLockContended && g_waiterGoes.load()) {
        g_waiterLets = true;
    }
}

void AtPoint(kernel::PreemptionPoint point, const volatile void* object, uint32_t)
{
    switch (t_role) {
    case Role::SetUp: AtSetUp(point); break;
    case Role::Waiter: AtWaiter(point, object); break;
    case Role::Release: AtRelease(point, object); break;
    case Role::None: break;
    }
}

void Reset(BM_CONTEXT* bm, BM_DIRECTION* d, Moment moment, std::function<void()> waiter, std::function<void()> release)
{
    g_direction = d;
    g_moment = moment;
    g_waiter = std::move(waiter);
    g_release = std::move(release);
    for (std::atomic<bool>* flag : {&g_started, &g_waiterBlocked, &g_releaseBlocked, &g_releaseWoke, &g_waiterGoes,
                                    &g_waiterHolds, &g_waiterLets, &g_waiterDone, &g_releaseDone})
        *flag = false;
    g_bm = bm;
}

// Runs the set-up on this thread with the waiter and the release in its gap; returns the
// set-up's answer once all three have ended. *fired: both came while the set-up was under way.
ULONG Run(BM_CONTEXT* bm, BM_DIRECTION* d, Moment moment, std::function<void()> waiter, std::function<void()> release,
          const std::function<ULONG()>& setUp, bool* fired)
{
    Reset(bm, d, moment, std::move(waiter), std::move(release));
    kernel::SetViolationHandler([](kernel::Violation v, const std::string& message) {
        ADD_FAILURE() << kernel::ViolationName(v) << ": " << message;
    });
    kernel::SetPreemptionPointHook(AtPoint);
    t_role = Role::SetUp;
    const ULONG result = setUp();
    t_role = Role::None;
    if (g_waiterThread.joinable()) g_waiterThread.join();
    if (g_releaseThread.joinable()) g_releaseThread.join();
    kernel::SetPreemptionPointHook(nullptr);
    kernel::SetViolationHandler(nullptr);
    *fired = g_waiterBlocked.load() && g_releaseBlocked.load() && g_waiterGoes.load();
    g_bm = nullptr;
    g_direction = nullptr;
    return result;
}
}  // namespace release_race

// A request in a restart's release: it comes once the release holds the bus-master lock with
// its mark set (ending the held transfers), is held where it looks at the engine or is about to
// touch it, and goes on when the release asks for a lock the request holds (it would spin for
// good), at the release's first point at PASSIVE_LEVEL with the context cleared (the release
// then waits for it), or once the restart has ended.
namespace clear_gap {
enum class Role { None, Release, Request };
enum class Hold { FirstContention, BusMasterCounterRead };
thread_local Role t_role = Role::None;
std::atomic<BM_CONTEXT*> g_bm{nullptr};
std::atomic<Hold> g_hold{Hold::FirstContention};
std::atomic<uint32_t> g_counterPort{0};
std::function<void()> g_request;
std::thread g_thread;
std::atomic<bool> g_started{false};
std::atomic<bool> g_in{false};
std::atomic<bool> g_go{false};
std::atomic<bool> g_done{false};

void AtRelease(kernel::PreemptionPoint point, const volatile void* object, BM_CONTEXT* bm)
{
    if (point == kernel::PreemptionPoint::SpinLockAcquired && object == &bm->bmLock && bm->releasing &&
        !g_started.exchange(true)) {
        g_thread = std::thread([] {
            t_role = Role::Request;
            g_request();
            g_done = true;
        });
        while (!g_in.load() && !g_done.load()) std::this_thread::yield();
        return;
    }
    if (!g_in.load() || g_go.load()) return;
    if (point == kernel::PreemptionPoint::SpinLockContended) {
        g_go = true;
    } else if (KeGetCurrentIrql() == PASSIVE_LEVEL && bm->portBase == 0) {
        g_go = true;
        SpinUntil(g_done);
    }
}

void AtRequest(kernel::PreemptionPoint point, const volatile void* object)
{
    if (g_in.load()) return;
    const bool hold = g_hold.load() == Hold::FirstContention
                          ? point == kernel::PreemptionPoint::SpinLockContended
                          : point == kernel::PreemptionPoint::PortRead &&
                                uint32_t(reinterpret_cast<uintptr_t>(object)) == g_counterPort.load();
    if (!hold) return;
    g_in = true;
    SpinUntil(g_go);
}

void AtPoint(kernel::PreemptionPoint point, const volatile void* object, uint32_t)
{
    BM_CONTEXT* bm = g_bm.load();
    if (bm == nullptr) return;
    if (t_role == Role::Release) AtRelease(point, object, bm);
    if (t_role == Role::Request) AtRequest(point, object);
}

// Runs the restart on this thread with the request in its release; *fired: the request was held
// in it.
void Run(BM_CONTEXT* bm, Hold hold, uint32_t counterPort, std::function<void()> request, const std::function<void()>& restart,
         bool* fired)
{
    g_hold = hold;
    g_counterPort = counterPort;
    g_request = std::move(request);
    for (std::atomic<bool>* flag : {&g_started, &g_in, &g_go, &g_done}) *flag = false;
    g_bm = bm;
    kernel::SetViolationHandler([](kernel::Violation v, const std::string& message) {
        ADD_FAILURE() << kernel::ViolationName(v) << ": " << message;
    });
    kernel::SetPreemptionPointHook(AtPoint);
    t_role = Role::Release;
    restart();
    t_role = Role::None;
    g_go = true;
    if (g_thread.joinable()) g_thread.join();
    kernel::SetPreemptionPointHook(nullptr);
    kernel::SetViolationHandler(nullptr);
    g_bm = nullptr;
    *fired = g_in.load();
}
}  // namespace clear_gap

class BusMasterReleaseRaceTest : public AiRequestTest {
protected:
    void TearDown() override
    {
        AiRequestTest::TearDown();
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), 0u);
        kernel::SetGrantedMapRegisters(0);
    }
    // Model 10 booted in user-buffer or packet mode and opened by both callers.
    void Boot(bool packetMode, AiCaller& owner, AiCaller& other)
    {
        Fresh();
        kernel::RegistryClear();   // no value of an earlier boot stays
        kernel::SetGrantedMapRegisters(packetMode ? 512 : 0);
        if (packetMode) {
            const std::u16string key = std::u16string(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\") +
                                       VANQ_CLASS_GUID_TEXT + u"\\0000";
            const ULONG one = 1;
            kernel::RegistryValue value{u"BmTransferMode", REG_DWORD, std::vector<uint8_t>(4)};
            std::memcpy(value.data.data(), &one, 4);
            kernel::RegistrySetValue(key, value);
        }
        Ready(kModel10, owner);
        ASSERT_EQ(Device()->bm.packetMode, packetMode ? 1u : 0u);
        ASSERT_EQ(other.Open(device_), APIERR_SUCCESS);
        bm_test::UserBuffer(owner);
    }
    static std::unique_ptr<kernel::Overlapped> TransferRequest(AiCaller& caller, ULONG* buffer, ULONG words)
    {
        return caller.Device().App().ControlAsync(caller.Device().Handle(), IOCTL_AI_BM_TRANSFER, nullptr, 0, buffer,
                                                  words * sizeof(ULONG));
    }
};

// A new transfer request, or a second set-up of another process, waits for a repeated set-up of
// the input or the output while a restart or a removal begins its release, which waits for the
// set-up too. The set-up finds its transfer ended (21984, 23604) and its request completes. The waiter goes on once the
// release cleared the context, or takes the lock before the clear and holds it meanwhile: a
// second set-up is refused as for a transfer no longer attached; a new transfer request ends as
// the release ends the requests it finds held (it came before the release), or is held by the
// restarted bus master with all a held request has. Nothing stays pending past the removed
// device, and the lock is never cleared under its holder. A restarted device runs a transfer
// again, and nothing started by itself.
TEST_F(BusMasterReleaseRaceTest, ARequestWaitingForASetUpAsTheReleaseClearsTheContextAnswersAsInASerialOrder)
{
    using release_race::Moment;
    enum class Waiter { NewTransferRequest, SecondSetUp };
    enum class Release { Removal, StopStart };
    struct Case {
        const char* name;
        Waiter waiter;
        Release release;
        Moment moment;
        bool packetMode;
        bool output = false;
    };
    const Case cases[] = {
        {"a new transfer request, after a restart's clear, packet mode", Waiter::NewTransferRequest, Release::StopStart,
         Moment::AfterTheClear, true},
        {"a new transfer request holding the lock across a restart's clear", Waiter::NewTransferRequest,
         Release::StopStart, Moment::HoldingTheLockAcrossTheClear, false},
        {"a second set-up holding the lock across a restart's clear", Waiter::SecondSetUp, Release::StopStart,
         Moment::HoldingTheLockAcrossTheClear, false},
        {"a second set-up holding the lock across a removal's clear", Waiter::SecondSetUp, Release::Removal,
         Moment::HoldingTheLockAcrossTheClear, true},
        {"a new transfer request, after a removal's clear", Waiter::NewTransferRequest, Release::Removal,
         Moment::AfterTheClear, false},
        {"an output transfer request holding the lock across a restart's clear", Waiter::NewTransferRequest,
         Release::StopStart, Moment::HoldingTheLockAcrossTheClear, false, true},
        {"an output transfer request, after a removal's clear", Waiter::NewTransferRequest, Release::Removal,
         Moment::AfterTheClear, false, true},
    };
    constexpr ULONG kWords = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AiCaller owner, other;
        Boot(c.packetMode, owner, other);
        const size_t packetTables = kernel::OutstandingPoolWithTag(BM_POOL_TAG);   // packet mode's two
        hw::Clock::UseVirtual();   // the board moves nothing by itself
        auto* buffer = static_cast<ULONG*>(owner.Device().App().Alloc(kWords * sizeof(ULONG)));
        auto* otherBuffer = static_cast<ULONG*>(other.Device().App().Alloc(kWords * sizeof(ULONG)));
        // The direction's transfer request and transfer-data request, and its refusal of a set-up
        // whose transfer ended.
        const auto transferRequest = [&] {
            return c.output ? owner.Device().App().ControlAsync(owner.Device().Handle(), IOCTL_AO_BM_TRANSFER, nullptr, 0,
                                                                buffer, kWords * sizeof(ULONG))
                            : TransferRequest(owner, buffer, kWords);
        };
        const auto setUp = [&](AiCaller& caller, ULONG* words) {
            return c.output ? OutputTransferData(caller, words, kWords) : TransferData(caller, words, kWords, 1);
        };
        const ULONG ended = c.output ? 23604u : 21984u;
        BM_DIRECTION* direction = c.output ? &Device()->bm.ao : &Device()->bm.ai;
        auto transfer = c.output ? ReadyOutput(owner, buffer, kWords) : transferRequest();
        ASSERT_EQ(setUp(owner, buffer), 0u);

        std::unique_ptr<kernel::Overlapped> newTransfer;
        ULONG secondSetUp = kUnsetStatus;
        NTSTATUS released[2] = {STATUS_PENDING, STATUS_PENDING};
        const auto waiter = [&] {
            if (c.waiter == Waiter::NewTransferRequest) {
                newTransfer = transferRequest();
            } else {
                secondSetUp = setUp(other, otherBuffer);
            }
        };
        const auto release = [&] {
            if (c.release == Release::Removal) {
                released[0] = released[1] = host_->Remove(device_);
            } else {
                released[0] = host_->Stop(device_);
                released[1] = host_->Start(device_);
            }
        };
        bool fired = false;
        const ULONG again = release_race::Run(&Device()->bm, direction, c.moment, waiter, release,
                                              [&] { return setUp(owner, buffer); }, &fired);
        ASSERT_TRUE(fired) << "the waiter and the release came while the set-up was under way";
        EXPECT_EQ(released[0], STATUS_SUCCESS);
        EXPECT_EQ(released[1], STATUS_SUCCESS);
        EXPECT_EQ(again, ended) << "the set-up's transfer was ended by the release";
        ASSERT_TRUE(transfer->Wait(5000));
        EXPECT_EQ(transfer->Status(), STATUS_SUCCESS);
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());

        if (c.waiter == Waiter::SecondSetUp) {
            EXPECT_EQ(secondSetUp, ended) << "refused as for a transfer no longer attached";
        } else {
            ASSERT_NE(newTransfer, nullptr);
            if (newTransfer->Wait(c.release == Release::Removal ? 5000 : 0)) {
                EXPECT_EQ(newTransfer->Status(), STATUS_SUCCESS) << "ended as by the release, which came after it";
            } else if (c.release == Release::Removal) {
                ADD_FAILURE() << "pending past its device";
                continue;
            } else {
                // Held by the restarted bus master: as a request sent after the restart.
                EXPECT_NE(direction->irp, nullptr);
                if (c.packetMode) {
                    EXPECT_NE(direction->systemAddress, nullptr) << "its buffer mapped for the packets' copies";
                }
                transfer = std::move(newTransfer);
            }
        }
        if (c.release == Release::Removal) continue;

        // The restarted device: a transfer set up anew runs, and nothing started by itself.
        const ULONG channel = c.output ? 2 : 1;
        EXPECT_FALSE(BoardModel().BmRunning(channel));
        if (transfer->IsComplete()) transfer = transferRequest();
        ASSERT_EQ(setUp(owner, buffer), 0u);
        const auto unit = [&](ULONG ai, ULONG ao) {
            return c.output ? bm_test::SendAo(owner, ao, bm_test::AoBlock()).status : owner.Send(ai, owner.Block()).status;
        };
        ASSERT_EQ(unit(IOCTL_AI_START, IOCTL_AO_START), 0u);
        EXPECT_TRUE(BoardModel().BmRunning(channel));
        EXPECT_EQ(unit(IOCTL_AI_STOP, IOCTL_AO_STOP), 0u);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        transfer->Cancel();
        ASSERT_TRUE(transfer->Wait(5000));
        EXPECT_FALSE(BoardModel().BmRunning(channel));
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        EXPECT_EQ(kernel::OutstandingPoolWithTag(BM_POOL_TAG), packetTables);
    }
}


// A request of the device's last process landing in a restart's release, once it looked at the
// engine (before the release cleared the context) and before it touched it: the last close,
// which leaves the engine's sources disabled, and a position request, whose read of the
// transfer counter runs synchronised with the interrupt. Neither touches a port the device does
// not own (the cleared context has no engine), both answer success, and the restarted device
// runs a transfer again.
TEST_F(BusMasterReleaseRaceTest, ARequestLookingAtTheEngineAsARestartClearsTheContextTouchesNoOtherPort)
{
    using clear_gap::Hold;
    enum class Request { LastClose, Position };
    struct Case {
        const char* name;
        Request request;
        Hold hold;
    };
    const Case cases[] = {
        {"the last close, at its first wait for a lock", Request::LastClose, Hold::FirstContention},
        {"a position request, at its read of the transfer counter", Request::Position, Hold::BusMasterCounterRead},
    };
    constexpr ULONG kWords = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AiCaller owner, other;
        Boot(false, owner, other);
        hw::Clock::UseVirtual();   // the board moves nothing by itself
        auto* buffer = static_cast<ULONG*>(owner.Device().App().Alloc(kWords * sizeof(ULONG)));
        auto transfer = TransferRequest(owner, buffer, kWords);
        ASSERT_EQ(TransferData(owner, buffer, kWords, 1), 0u);
        if (c.request == Request::LastClose) {
            ASSERT_EQ(other.Device().Close(), APIERR_SUCCESS);
        }

        ULONG answer = kUnsetStatus;
        const auto request = [&] {
            answer = c.request == Request::LastClose ? owner.Device().Close()
                                                     : other.Send(IOCTL_AI_GET_TRANSFER_COUNT, other.Block()).status;
        };
        NTSTATUS stopped = STATUS_PENDING, started = STATUS_PENDING;
        hw::IoSpace::Instance().EnableLog(true);
        hw::IoSpace::Instance().TakeLog();
        bool fired = false;
        clear_gap::Run(&Device()->bm, c.hold, kSecondBase, request,
                       [&] {
                           stopped = host_->Stop(device_);
                           started = host_->Start(device_);
                       },
                       &fired);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        for (const hw::Access& a : hw::IoSpace::Instance().TakeLog()) {
            if (!a.memory && a.range < 0) ADD_FAILURE() << "port 0x" << std::hex << a.port << " is not the board's";
        }
        hw::IoSpace::Instance().EnableLog(false);
        ASSERT_TRUE(fired) << "the request came in the release";
        EXPECT_EQ(stopped, STATUS_SUCCESS);
        EXPECT_EQ(started, STATUS_SUCCESS);
        EXPECT_EQ(answer, 0u);
        ASSERT_TRUE(transfer->Wait(5000)) << "the release ended the transfer";

        // The restarted device: a transfer set up anew runs, and nothing started by itself.
        EXPECT_FALSE(BoardModel().BmRunning(1));
        AiCaller next;
        AiCaller& runner = c.request == Request::LastClose ? next : owner;
        if (&runner == &next) {
            ASSERT_EQ(next.Open(device_), APIERR_SUCCESS);
            AI_REQUEST block = next.Block();
            block.transferMode = 1;
            ASSERT_EQ(next.Set(IOCTL_AI_TRANSFER_MODE, block).status, 0u);
        }
        auto* again = static_cast<ULONG*>(runner.Device().App().Alloc(kWords * sizeof(ULONG)));
        transfer = TransferRequest(runner, again, kWords);
        ASSERT_EQ(TransferData(runner, again, kWords, 1), 0u);
        ASSERT_EQ(runner.Send(IOCTL_AI_START, runner.Block()).status, 0u);
        EXPECT_TRUE(BoardModel().BmRunning(1));
        transfer->Cancel();
        ASSERT_TRUE(transfer->Wait(5000));
        EXPECT_FALSE(BoardModel().BmRunning(1));
        EXPECT_EQ(runner.Send(IOCTL_AI_STOP, runner.Block()).status, 0u);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
}

}  // namespace
}  // namespace ai_test
