// The process table from simulated processes: sixteen slots, a repeat keeps one slot, the owner
// is the first slot, reset to the caller alone, a process cannot act as another, the error state
// after a return to D0, the first registration's board reset and the last release's and last
// close's unit stops in their register order, and sixteen processes at once.

#include "RequestFixture.h"

#include "AiRequestBlocks2.h"

#include "Hardware/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace wdm2_test;

ULONG SlotsHolding(PDEVICE_EXTENSION2 ext, ULONG id)
{
    ULONG n = 0;
    for (const PROCESS_SLOT2& slot : ext->processTable) n += slot.processId == id ? 1 : 0;
    return n;
}

TEST_F(RequestTest, TheSeventeenthProcessIsRefusedAndARepeatKeepsOneSlot)
{
    const size_t i = BootAndOpen(PcieSpec(), 17);
    for (size_t n = 0; n < 16; ++n) EXPECT_EQ(At(n).Register(), 0u) << "process " << n;
    EXPECT_EQ(At(16).Register(), ULONG(APIERR2_PROCESS));
    EXPECT_EQ(SlotsHolding(Ext(i), At(16).Id()), 0u);
    EXPECT_EQ(At(3).Register(), 0xDEADBEEFu) << "registered already: the block comes back as it went";
    EXPECT_EQ(SlotsHolding(Ext(i), At(3).Id()), 1u);
    EXPECT_EQ(Ext(i)->processCount, 16);
}

TEST_F(RequestTest, OnlyTheFirstSlotOwnsAndResetToTheCallerAloneMakesItTheOwnerOnPcieBoards)
{
    for (bool pcie : {true, false}) {
        SCOPED_TRACE(pcie ? "PCI Express" : "BRD-121");
        kernel::RegistryClear();
        callers_.clear();
        const size_t i = BootAndOpen(pcie ? PcieSpec() : PortSpec(), 2);
        ASSERT_EQ(At(0).Register(), 0u);
        ASSERT_EQ(At(1).Register(), 0u);
        EXPECT_EQ(At(0).Process(IOCTL2_DEV_CHECK_OWNER), 0u);
        EXPECT_EQ(At(1).Process(IOCTL2_DEV_CHECK_OWNER), ULONG(APIERR2_PROCESS));
        EXPECT_EQ(At(1).Process(IOCTL2_DEV_RESET_PROCESS), 0u);
        EXPECT_EQ(At(1).Process(IOCTL2_DEV_CHECK_OWNER), pcie ? 0u : ULONG(APIERR2_PROCESS));
        EXPECT_EQ(At(0).Process(IOCTL2_DEV_CHECK_OWNER), pcie ? ULONG(APIERR2_PROCESS) : 0u);
        EXPECT_EQ(SlotsHolding(Ext(i), At(0).Id()), pcie ? 0u : 1u);
        EXPECT_EQ(Ext(i)->processCount, 2) << "unchanged";
        callers_.clear();
        host_->Remove(i);
    }
}

TEST_F(RequestTest, AProcessCannotRegisterReleaseOrOwnAsAnother)
{
    const size_t i = BootAndOpen(PcieSpec(), 2);
    ASSERT_EQ(At(0).Register(), 0u);
    EXPECT_EQ(At(1).Process(IOCTL2_DEV_OPEN, At(0).Id() + 1000), ULONG(APIERR2_PROCESS)) << "another's Id";
    EXPECT_EQ(At(1).Send(IOCTL2_DEV_OPEN, PROCESS_REQUEST2{0, 0}).status, ULONG(APIERR2_PROCESS)) << "Id 0";
    EXPECT_EQ(At(1).Process(IOCTL2_DEV_CHECK_OWNER, At(0).Id()), ULONG(APIERR2_PROCESS));
    EXPECT_EQ(At(1).Process(IOCTL2_DEV_RESET_PROCESS, At(0).Id()), ULONG(APIERR2_PROCESS));
    EXPECT_EQ(At(1).Process(IOCTL2_DEV_CLOSE, At(0).Id()), ULONG(APIERR2_PROCESS));
    EXPECT_EQ(SlotsHolding(Ext(i), At(0).Id()), 1u) << "the slot stays with its process";
    EXPECT_EQ(Ext(i)->processCount, 1) << "and the count with it";
    EXPECT_EQ(At(0).Process(IOCTL2_DEV_CHECK_OWNER), 0u);
    // Had the count gone to 0, this registration would reset the board under its owner.
    Commands(i);
    EXPECT_EQ(At(1).Register(), 0u);
    EXPECT_TRUE(Commands(i).empty()) << "no reset under a registered process";
}

TEST_F(RequestTest, EveryReleaseCountsDownButNeverBelowZero)
{
    const size_t i = BootAndOpen(PcieSpec(), 2);
    ASSERT_EQ(At(0).Register(), 0u);
    EXPECT_EQ(At(1).Release(), 0u) << "never registered";
    EXPECT_EQ(Ext(i)->processCount, 0);
    EXPECT_EQ(At(1).Release(), 0u);
    EXPECT_EQ(Ext(i)->processCount, 0) << "not below 0";
    EXPECT_EQ(SlotsHolding(Ext(i), At(0).Id()), 1u);
}

TEST_F(RequestTest, AfterAReturnToD0OnlyRegisterReleaseAndTheResetsGoOnAndRegisterClearsIt)
{
    const size_t i = BootAndOpen(PcieSpec());
    Caller& c = At(0);
    ASSERT_EQ(c.Register(), 0u);
    ASSERT_EQ(host_->Suspend(i), STATUS_SUCCESS);
    ASSERT_EQ(host_->Resume(i), STATUS_SUCCESS);
    EXPECT_EQ(c.Process(IOCTL2_DEV_CHECK_OWNER), DEV2ERR_POWERED_DOWN);
    EXPECT_EQ(c.Send(IOCTL2_DEV_GET_REVISION_INFO, REVISION_REQUEST2{}).status, DEV2ERR_POWERED_DOWN);
    EXPECT_EQ(c.Send(IOCTL2_ECU_GET_SIGNAL, ECU_REQUEST2{}).status, DEV2ERR_POWERED_DOWN);
    EXPECT_EQ(c.Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{9}).status, 0u);
    EXPECT_EQ(c.Process(IOCTL2_DEV_RESET_PROCESS), 0u);
    EXPECT_EQ(c.Release(), 0u);
    EXPECT_EQ(Ext(i)->initError, DEV2ERR_POWERED_DOWN);
    EXPECT_EQ(c.Process(IOCTL2_DEV_OPEN, c.Id() + 1000), ULONG(APIERR2_PROCESS)) << "another's Id";
    EXPECT_EQ(Ext(i)->initError, DEV2ERR_POWERED_DOWN) << "a refused registration clears nothing";
    EXPECT_EQ(c.Register(), 0u);
    EXPECT_EQ(Ext(i)->initError, 0u);
    EXPECT_EQ(c.Process(IOCTL2_DEV_CHECK_OWNER), 0u);
}

std::atomic<int> g_served{0};
BOOLEAN ServedInterrupt(PDEVICE_EXTENSION2, PUCHAR requestDpc)
{
    *requestDpc = 0;
    ++g_served;
    return TRUE;
}

// The first registration's reset waits for the board held busy: between short synchronised
// status reads, holding neither `lock` nor the interrupt, so that another process's request
// that needs `lock` and the board's interrupt are served meanwhile; the registration goes on
// once the board is ready. (Up to a million reads it may wait: never with a spin lock held.)
TEST_F(RequestTest, AReadyWaitHoldsNeitherLockNorTheInterruptSoOthersAreServedMeanwhile)
{
    host::DeviceSpec deviceEntry = PcieSpec();
    deviceEntry.interrupt = host::InterruptSpec{11, 11, true};
    const size_t i = BootAndOpen(deviceEntry, 2);
    Ext(i)->callbacks.interrupt = ServedInterrupt;
    g_served = 0;
    Block(i, [](hw::CommandBlock& b) {
        b.HoldBusy(true);
        return 0;
    });
    const uint64_t readsBefore = Block(i, [](hw::CommandBlock& b) { return b.StatusReads(); });
    std::atomic<bool> registered{false};
    std::atomic<ULONG> status{0xDEADBEEF};
    std::thread registration([&] {
        status = At(0).Register();
        registered = true;
    });
    const auto waitFor = [](const auto& done) {   // bounded: a broken wait fails instead of hanging
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return Block(i, [](hw::CommandBlock& b) { return b.StatusReads(); }) > readsBefore; }));
    EXPECT_EQ(At(1).Process(IOCTL2_DEV_CHECK_OWNER), ULONG(APIERR2_PROCESS)) << "answered under `lock` meanwhile";
    Device(i).board->Irq().Pulse();
    EXPECT_TRUE(waitFor([] { return g_served.load() > 0; })) << "the interrupt is served meanwhile";
    EXPECT_FALSE(registered.load()) << "both while the registration still waits";
    Block(i, [](hw::CommandBlock& b) {
        b.HoldBusy(false);
        return 0;
    });
    registration.join();
    EXPECT_EQ(status.load(), 0u);
    EXPECT_EQ(Ext(i)->processCount, 1);
}

TEST_F(RequestTest, TheFirstRegistrationResetsTheBoardTheSecondDoesNotTheDemoNothing)
{
    const size_t i = BootAndOpen(PcieSpec(), 2);
    Commands(i);
    ASSERT_EQ(At(0).Register(), 0u);
    const auto reset = Commands(i);
    ASSERT_FALSE(reset.empty());
    EXPECT_EQ(reset.front(), Cmd(CMD2_RESET));
    ASSERT_EQ(At(1).Register(), 0u);
    EXPECT_TRUE(Commands(i).empty());

    const size_t demo = Boot(DemoSpec());
    Caller caller;
    ASSERT_EQ(caller.Open(Published(demo).symbolicName), STATUS_SUCCESS);
    EXPECT_EQ(caller.Register(), 0u);
    EXPECT_EQ(Ext(demo)->processCount, 1);
    caller.Close();
}

// The unit stop sequence as the register window (0) and the second window (1) see it.
struct Io {
    int window;
    hw::Access::Kind kind;
    unsigned width;
    uint32_t offset;
    uint32_t value;
    bool operator==(const Io&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Io& io)
{
    return out << io.window << (io.kind == hw::Access::Kind::Write ? " W" : " R") << io.width << " 0x" << std::hex
               << io.offset << "=0x" << io.value << std::dec;
}

std::vector<Io> MemoryTraffic()
{
    std::vector<Io> io;
    for (const auto& a : hw::IoSpace::Instance().TakeLog())
        if (a.memory) io.push_back({a.range, a.kind, a.width, a.offset, a.value});
    return io;
}

std::vector<Io> UnitStops()
{
    constexpr uint32_t block = 0xB000000;
    const auto W = [](int window, unsigned width, uint32_t offset, uint32_t value) {
        return Io{window, hw::Access::Kind::Write, width, offset, value};
    };
    const auto R = [](int window, unsigned width, uint32_t offset, uint32_t value) {
        return Io{window, hw::Access::Kind::Read, width, offset, value};
    };
    std::vector<Io> io;
    struct Unit {
        uint32_t interrupt;
        uint32_t engine;   // 0: none
    };
    for (Unit u : {Unit{0x6C, 0x6020004}, Unit{0x70, 0x8020004}, Unit{0x7C, 0}}) {
        io.push_back(W(0, 2, block + 0x5C, 1));
        io.push_back(W(0, 4, block + u.interrupt, 0xFFFFFFFF));
        io.push_back(W(0, 2, block + 0x5C, 2));
        io.push_back(R(0, 4, block + u.interrupt, 0));   // the read clears the sources: none latched
        if (u.engine != 0) io.push_back(W(1, 2, u.engine, 0));
        if (u.interrupt == 0x70) {
            // The output's own stop: stop command, engine abort, engine commands 1 and 2 (each
            // read, then polled), then command 6.
            io.push_back(W(0, 2, block + 0x5C, 0x2002));
            io.push_back(W(1, 4, 0x8010000, 4));
            io.push_back(R(1, 4, 0x8010000, 0));
            io.push_back(R(1, 4, 0x8010000, 0));
            for (uint32_t command : {1u, 2u}) {
                io.push_back(W(1, 4, 0x8020004, command));
                io.push_back(R(1, 4, 0x8020000, 0x20));
                io.push_back(R(1, 4, 0x8020000, 0x20));
            }
            io.push_back(W(0, 2, block + 0x5C, 6));
        }
    }
    for (uint32_t channelBit : {1u, 2u}) {   // each counter channel stopped: 0x5002, its bit, command 6
        io.push_back(W(0, 2, block + 0x5C, 0x5002));
        io.push_back(W(0, 4, block + 0x60, channelBit));
        io.push_back(W(0, 2, block + 0x5C, 6));
    }
    return io;
}

TEST_F(RequestTest, TheLastReleaseStopsTheUnitsInOrder)
{
    BootAndOpen(PcieSpec(), 2);
    ASSERT_EQ(At(0).Register(), 0u);
    ASSERT_EQ(At(1).Register(), 0u);
    hw::IoSpace::Instance().EnableLog(true);
    hw::IoSpace::Instance().TakeLog();
    EXPECT_EQ(At(0).Release(), 0u);
    EXPECT_TRUE(MemoryTraffic().empty()) << "another process still uses the board";
    EXPECT_EQ(At(1).Release(), 0u);
    EXPECT_EQ(MemoryTraffic(), UnitStops());
}

// The last release stops a running analog input with every source of it masked, so no end
// interrupt comes: the run ends with the stop, and a caller that never registered finds the unit
// free (its stop answers 0, its start runs).
TEST_F(RequestTest, AfterTheLastReleaseStoppedARunACallerThatNeverRegisteredStartsItAgain)
{
    for (const bool port : {false, true}) {
        SCOPED_TRACE(port ? "BRD-121" : "BRD-152");
        host::DeviceSpec deviceEntry = port ? PortSpec() : PcieSpec();
        WithInterrupt(deviceEntry);
        const size_t i = BootAndOpen(deviceEntry, 2);
        ASSERT_EQ(At(0).Register(), 0u);
        ASSERT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
        ASSERT_EQ(At(0).Release(), 0u);
        EXPECT_EQ(Ext(i)->board.ai.aiStatus & 3, 0u);
        Caller& never = At(1);
        EXPECT_EQ(never.Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        EXPECT_EQ(never.Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
        EXPECT_EQ(never.Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        callers_.clear();
        host_->Remove(i);
        kernel::RegistryClear();
    }
}

TEST_F(RequestTest, TheLastCloseWithoutReleaseStopsTheUnitsAndTheNextRegistrationResetsAgain)
{
    const size_t i = BootAndOpen(PcieSpec());
    ASSERT_EQ(At(0).Register(), 0u);
    hw::IoSpace::Instance().EnableLog(true);
    hw::IoSpace::Instance().TakeLog();
    ASSERT_EQ(At(0).Close(), STATUS_SUCCESS);
    EXPECT_EQ(MemoryTraffic(), UnitStops());
    EXPECT_EQ(Ext(i)->processCount, 0);
    EXPECT_EQ(Ext(i)->openCount, 0);

    Caller& again = AddCaller();
    Commands(i);
    ASSERT_EQ(again.Register(), 0u);
    const auto reset = Commands(i);
    ASSERT_FALSE(reset.empty());
    EXPECT_EQ(reset.front(), Cmd(CMD2_RESET));
}

TEST_F(RequestTest, SixteenProcessesRegisteringAndReleasingAtOnceLoseAndDuplicateNoSlot)
{
    const size_t i = BootAndOpen(PcieSpec(), 16);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (size_t n = 0; n < 16; ++n) {
        threads.emplace_back([&, n] {
            Caller& c = At(n);
            c.Process().Run([&] {
                for (int round = 0; round < 20; ++round) {
                    if (c.Register() != 0) ++failures;
                    if (c.Process(IOCTL2_DEV_RESET_PROCESS) != 0) ++failures;
                    if (c.Release() != 0) ++failures;
                }
            });
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // Each process's last act released its own slot; resets to the caller alone may have left
    // releases of processes without a slot, which count down but never past 0.
    for (size_t n = 0; n < 16; ++n) EXPECT_EQ(SlotsHolding(Ext(i), At(n).Id()), 0u);
    EXPECT_LE(Ext(i)->processCount, 16 * 20) << "no wrap below 0";
}

}  // namespace
