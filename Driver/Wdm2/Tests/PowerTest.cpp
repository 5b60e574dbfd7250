// Power and the interrupt entry: D3 then D0 leaves error state 7 and the interrupt-control
// preset back on a board that lost it; D3 stops the units first, then requests that would reach
// the board answer 7 and touch nothing, a registration does not clear 7 before D0; on the way
// to D0 the board is preset before the interrupt entry serves it; a device power request that
// cannot be issued leaves no system request held; an interrupt reaches the board's hook only
// after start has finished and never in D3; D3 stops the interval timer of a board with a timer
// but no counters, which is free and runs again back in D0; the millisecond delay ends on the performance
// counter in virtual time.

#include "RequestFixture.h"

#include "AiRequestBlocks2.h"
#include "CounterRequestBlocks2.h"
#include "EventRequestBlocks2.h"
#include "Hardware/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace {

using namespace wdm2_test;

TEST_F(Wdm2Test, D3ThenD0LeavesErrorStateSevenAndPresetsTheBoardAgain)
{
    const size_t i = Boot(PcieSpec());
    ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
    auto& board = BoardOf<hw::PcieBoard>(i);
    EXPECT_EQ(board.InterruptControl(), 0xFFFFu);

    ASSERT_EQ(host_->Suspend(i), STATUS_SUCCESS);
    EXPECT_EQ(Ext(i)->devicePowerState, ULONG(PowerDeviceD3));
    board.MemWrite(1, hw::PcieBoard::kInterruptControl, 4, 0);   // the board lost its state
    ASSERT_EQ(host_->Resume(i), STATUS_SUCCESS);
    EXPECT_EQ(Ext(i)->devicePowerState, ULONG(PowerDeviceD0));
    EXPECT_EQ(Ext(i)->initError, DEV2ERR_POWERED_DOWN);
    EXPECT_EQ(board.InterruptControl(), 0xFFFFu);
    EXPECT_EQ(Ext(i)->pendingSystemPowerIrp, nullptr);
}

// A device whose interrupt never connected answers 2 to every request; a return to D0 must
// not turn that into 7, which the next registration clears: the device would then start a run
// that no end interrupt can ever end, and its unit would stay busy after the stop. Another
// suspend and resume, and a registration in between, leave 2 as well.
TEST_F(RequestTest, AReturnToD0KeepsTheErrorStateOfADeviceWithoutItsInterrupt)
{
    host::DeviceSpec deviceEntry = PcieSpec();
    WithInterrupt(deviceEntry);
    kernel::FailNext(kernel::Fault::InterruptConnection);
    const size_t i = BootAndOpen(deviceEntry);
    ASSERT_EQ(Ext(i)->initError, DEV2ERR_NO_INTERRUPT);
    Caller& c = At(0);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(host_->Suspend(i), STATUS_SUCCESS);
        ASSERT_EQ(host_->Resume(i), STATUS_SUCCESS);
        EXPECT_EQ(Ext(i)->initError, DEV2ERR_NO_INTERRUPT) << "round " << round;
        EXPECT_EQ(c.Register(), DEV2ERR_NO_INTERRUPT) << "round " << round;
        EXPECT_EQ(c.Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, DEV2ERR_NO_INTERRUPT) << "round " << round;
        EXPECT_EQ(Ext(i)->board.ai.aiStatus & 1, 0u) << "no run started";
    }
}

// A unit left running in D3 would hold its line while the interrupt entry claims nothing, and a
// request served in D3 would set the board going without power: D3 stops every unit the row has
// (the unit stop sequence), then every request that would reach the board answers 7 and touches
// nothing, the registration included, until the board has power again.
TEST_F(RequestTest, D3StopsTheUnitsFirstThenRequestsAnswerSevenAndReachNothingUntilD0)
{
    const size_t i = BootAndOpen(PcieSpec(), 2);   // BRD-152: analog input, analog output, counters
    Caller& c = At(0);
    ASSERT_EQ(c.Register(), 0u);
    Ext(i)->board.ai.aiStatus |= 1;   // as a running unit leaves them
    Ext(i)->board.ao.aoStatus |= 1;
    Commands(i);
    ASSERT_EQ(host_->Suspend(i), STATUS_SUCCESS);
    EXPECT_EQ(Commands(i), (std::vector<Transaction>{Cmd(CMD2_MASK_OPEN), Cmd(CMD2_MASK_CLOSE), Cmd(0x1002), Cmd(0x6),
                                                      Cmd(CMD2_MASK_OPEN), Cmd(CMD2_MASK_CLOSE), Cmd(0x2002), Cmd(0x6),
                                                      Cmd(CMD2_MASK_OPEN), Cmd(CMD2_MASK_CLOSE), Cmd(0x5002, {1}), Cmd(0x6),
                                                      Cmd(0x5002, {2}), Cmd(0x6)}))
        << "analog input and output (each its stop and its engine's) and counters stopped";
    EXPECT_EQ(Ext(i)->board.ai.aiStatus & 1, 0u) << "no end interrupt comes through the mask: the stop ends the run";
    EXPECT_EQ(Ext(i)->board.ao.aoStatus & 1, 0u);
    EXPECT_EQ(Ext(i)->initError, DEV2ERR_POWERED_DOWN);

    hw::IoSpace::Instance().EnableLog(true);
    hw::IoSpace::Instance().TakeLog();
    EXPECT_EQ(c.Send(IOCTL2_ECU_SET_SIGNAL, ECU_REQUEST2{104, 0, 9}).status, DEV2ERR_POWERED_DOWN);
    EXPECT_EQ(c.Send(IOCTL2_DEV_WRITE_WORD, REGISTER_REQUEST2{0x5C, 0x1000, 9}).status, DEV2ERR_POWERED_DOWN);
    EXPECT_EQ(c.Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{9}).status, DEV2ERR_POWERED_DOWN);
    EXPECT_EQ(At(1).Register(), DEV2ERR_POWERED_DOWN) << "not cleared in D3";
    EXPECT_EQ(c.Process(IOCTL2_DEV_RESET_PROCESS), 0u);
    EXPECT_EQ(c.Release(), 0u);
    EXPECT_TRUE(hw::IoSpace::Instance().TakeLog().empty()) << "nothing reached the board in D3";
    hw::IoSpace::Instance().EnableLog(false);
    EXPECT_EQ(Ext(i)->initError, DEV2ERR_POWERED_DOWN);

    ASSERT_EQ(host_->Resume(i), STATUS_SUCCESS);
    EXPECT_EQ(Ext(i)->initError, DEV2ERR_POWERED_DOWN);
    Commands(i);
    EXPECT_EQ(At(1).Register(), 0u) << "back in D0 the registration clears it";
    const std::vector<Transaction> registration = Commands(i);
    EXPECT_NE(std::find(registration.begin(), registration.end(), Cmd(CMD2_RESET)), registration.end()) << "resets the board";
    EXPECT_EQ(c.Send(IOCTL2_ECU_SET_SIGNAL, ECU_REQUEST2{104, 0, 9}).status, 0u);
}

// A unit running at a suspend: D3 masks every source of the unit, so no end interrupt ends the
// run; the driver ends it itself. Back in D0 the registration that clears error state 7 resets
// the board as a first registration does, whether the process that ran the unit stays and
// registers again or every process ended before the resume (the port board's last close leaves
// the registration count as it was). The stop then answers 0 and the next start runs.
struct ResumeRow {
    const char* name;
    bool port;
    bool processStays;
};

class ResumeTest : public RequestTest, public ::testing::WithParamInterface<ResumeRow> {};

TEST_P(ResumeTest, AUnitRunningAtASuspendStartsAgainAfterTheResume)
{
    const ResumeRow row = GetParam();
    host::DeviceSpec deviceEntry = row.port ? PortSpec() : PcieSpec();
    WithInterrupt(deviceEntry);
    const size_t i = BootAndOpen(deviceEntry);
    ASSERT_EQ(At(0).Register(), 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u);
    BOARD_STATE2& board = Ext(i)->board;
    ASSERT_EQ(board.ai.aiStatus & 1, 1u);
    if (!row.port) {
        board.ao.aoStatus |= 1;   // as a running output and counter leave them
        board.cnt.cntStatus[0] |= 1;
    }
    ASSERT_EQ(host_->Suspend(i), STATUS_SUCCESS);
    ASSERT_EQ(host_->Resume(i), STATUS_SUCCESS);
    EXPECT_EQ(board.ai.aiStatus & 3, 0u);
    EXPECT_EQ(board.ao.aoStatus & 3, 0u);
    EXPECT_EQ(board.cnt.cntStatus[0] & 1, 0u);

    if (!row.processStays) {
        (void)At(0).Process().Exit();
        AddCaller();
    }
    Caller& c = At(callers_.size() - 1);
    Commands(i);
    ASSERT_EQ(c.Register(), 0u);
    const std::vector<Transaction> registration = Commands(i);
    EXPECT_NE(std::find(registration.begin(), registration.end(), Cmd(CMD2_RESET)), registration.end())
        << "the registration that clears 7 resets the board";
    EXPECT_EQ(c.Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(c.Send(IOCTL2_AI_START, AI_ST_REQUEST2{0, 0xDEAD}).status, 0u) << "the next start runs";
    EXPECT_EQ(c.Send(IOCTL2_AI_STOP, AI_S_REQUEST2{0xDEAD}).status, 0u);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
}

INSTANTIATE_TEST_SUITE_P(Rows, ResumeTest,
                         ::testing::Values(ResumeRow{"PcieProcessStays", false, true}, ResumeRow{"PcieProcessesEnded", false, false},
                                           ResumeRow{"PortProcessStays", true, true}, ResumeRow{"PortProcessesEnded", true, false}),
                         [](const ::testing::TestParamInfo<ResumeRow>& p) { return std::string(p.param.name); });

// The port board's timer is the counter-and-timer unit's though the row has no counters: D3
// masks that unit too, or a timer a process left running (its close stops nothing on this row)
// held the level line with the interrupt entry claiming nothing.
TEST_F(RequestTest, D3QuietsThePortBoardsTimerLeftRunning)
{
    hw::Clock::UseVirtual();
    host::DeviceSpec deviceEntry = PortSpec();
    deviceEntry.interrupt = host::InterruptSpec{11, 11, true};
    const size_t i = BootAndOpen(deviceEntry);
    ASSERT_EQ(At(0).Register(), 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_TM_START_TIMER, TIMER_START_REQUEST2{100, 0xDEAD, 0, 0}).status, 0u);
    auto& board = BoardOf<hw::PortBoard>(i);
    const hw::InterruptLine& line = Device(i).board->Irq();
    const auto run = [&](uint64_t microseconds) {
        hw::Clock::Advance(microseconds * 1000);
        board.Service();
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
    };
    run(2000);
    const uint64_t claimed = kernel::GetInterruptLineCounts(&line).claimed;
    EXPECT_GT(claimed, 0u) << "the timer runs and its matches are served in D0";

    ASSERT_EQ(host_->Suspend(i), STATUS_SUCCESS);
    run(1000);
    EXPECT_FALSE(line.IsAsserted()) << "a match in D3 holds the line";
    EXPECT_EQ(kernel::GetInterruptLineCounts(&line).storms, 0u);
    ASSERT_EQ(host_->Resume(i), STATUS_SUCCESS);
    hw::Clock::UseReal();
}

// A device the bus stops keeps its interrupt until the next start, but nothing it served runs
// on: the stop ends the units as D3 does, so the port board's timer a process left running (its
// close stops nothing on this row) raises no match on a stopped device; after the start nothing
// runs by itself and the timer starts again.
TEST_F(RequestTest, AStoppedDeviceLeavesNoTimerRunningAndTheNextStartWorks)
{
    hw::Clock::UseVirtual();
    host::DeviceSpec deviceEntry = PortSpec();
    deviceEntry.interrupt = host::InterruptSpec{11, 11, true};
    const size_t i = BootAndOpen(deviceEntry);
    ASSERT_EQ(At(0).Register(), 0u);
    ASSERT_EQ(At(0).Send(IOCTL2_TM_START_TIMER, TIMER_START_REQUEST2{100, 0xDEAD, 0, 0}).status, 0u);
    const hw::InterruptLine& line = Device(i).board->Irq();
    const auto run = [&](uint64_t microseconds) {
        hw::Clock::Advance(microseconds * 1000);
        BoardOf<hw::PortBoard>(i).Service();
        EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
    };
    run(2000);
    EXPECT_GT(kernel::GetInterruptLineCounts(&line).claimed, 0u) << "the timer runs and its matches are served";

    ASSERT_EQ(host_->Stop(i), STATUS_SUCCESS);
    const uint64_t claimed = kernel::GetInterruptLineCounts(&line).claimed;
    run(5000);
    EXPECT_FALSE(line.IsAsserted()) << "a match on the stopped device holds the line";
    EXPECT_EQ(kernel::GetInterruptLineCounts(&line).claimed, claimed) << "the timer ran on while stopped";
    EXPECT_EQ(kernel::GetInterruptLineCounts(&line).storms, 0u);

    ASSERT_EQ(host_->Start(i), STATUS_SUCCESS);
    run(5000);
    EXPECT_EQ(kernel::GetInterruptLineCounts(&line).claimed, claimed) << "something started by itself";
    Caller& next = AddCaller();
    ASSERT_EQ(next.Register(), 0u);
    EXPECT_EQ(next.Send(IOCTL2_TM_START_TIMER, TIMER_START_REQUEST2{100, 0xDEAD, 0, 0}).status, 0u);
    run(2000);
    EXPECT_GT(kernel::GetInterruptLineCounts(&line).claimed, claimed) << "the timer runs again";
    hw::Clock::UseReal();
}

// The boards with an interval timer but no counters, with their interrupt line.
struct TimerBoardCase {
    const char* name;
    host::DeviceSpec board;
};
std::vector<TimerBoardCase> TimerButNoCounterBoards()
{
    std::vector<TimerBoardCase> cases = {{"BRD-121 port board", PortSpec()}, {"BRD-120", PcieSpec(u"BRD-120", 0x9603)}};
    for (auto& c : cases) WithInterrupt(c.board);
    return cases;
}

// A board with a timer but no counters: its interval timer raises its match every interval, and
// left running in D3 it held the line with the interrupt entry claiming nothing (a storm). D3
// stops it like the counters; back in D0 nothing starts by itself, and the channel is free for
// the next start (the registration that ends error state 7 does not reset a board that still
// has a registered process).
TEST_F(RequestTest, D3StopsTheIntervalTimerOfABoardWithATimerButNoCounters)
{
    hw::Clock::UseVirtual();
    for (const TimerBoardCase& c : TimerButNoCounterBoards()) {
        SCOPED_TRACE(c.name);
        const size_t i = BootAndOpen(c.board);
        Caller& caller = At(0);
        ASSERT_EQ(caller.Register(), 0u);
        const auto advance = [&](uint64_t microseconds) {
            hw::Clock::Advance(microseconds * 1000);
            ServiceBoard(i);
            EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
        };
        const auto intervalEvents = [&] {
            auto r = std::make_unique<CHANNEL_FETCH_REQUEST2>();
            r->channel = 0;
            const auto back = caller.Send(IOCTL2_TM_FETCH_EVENT, *r);
            EXPECT_EQ(back.status, 0u);
            return back.count;
        };
        const auto startTimer = [&] {
            return caller.Send(IOCTL2_TM_START_TIMER, TIMER_START_REQUEST2{1000, 0xDEAD, 0, 0}).status;
        };
        ASSERT_EQ(caller.Send(IOCTL2_TM_SET_EVENT, COUNTER_LONG_REQUEST2{0, 0, 1, 0xDEAD}).status, 0u);
        ASSERT_EQ(startTimer(), 0u);
        advance(2000);
        EXPECT_GE(intervalEvents(), 1) << "the timer runs";

        ASSERT_EQ(host_->Suspend(i), STATUS_SUCCESS);
        EXPECT_EQ(Ext(i)->board.tm.tmTimerActive[0] & 1, 0u);
        advance(5000);
        EXPECT_TRUE(violations_->Seen().empty()) << Joined(violations_->Seen());

        ASSERT_EQ(host_->Resume(i), STATUS_SUCCESS);
        caller.Register();   // registered already: it ends error state 7 and resets the board
        EXPECT_EQ(Ext(i)->initError, DEV2ERR_NONE);
        advance(5000);
        EXPECT_EQ(intervalEvents(), 0) << "nothing started by itself";
        ASSERT_EQ(caller.Send(IOCTL2_TM_SET_EVENT, COUNTER_LONG_REQUEST2{0, 0, 1, 0xDEAD}).status, 0u);
        EXPECT_EQ(startTimer(), 0u) << "the channel is not left busy";
        advance(2000);
        EXPECT_GE(intervalEvents(), 1) << "the next start works";
        EXPECT_EQ(caller.Send(IOCTL2_TM_STOP_TIMER, COUNTER_CHANNEL_REQUEST2{0, 0, 0xDEAD}).status, 0u);

        callers_.clear();
        host_->Remove(i);
        kernel::RegistryClear();
    }
    hw::Clock::UseReal();
}

// A removal of a board whose interval timer still runs (a last close leaves the timers of a
// board without counters running): once the removal is under way the interrupt entry claims
// nothing, and the timer's next match held the level line with nobody to acknowledge it (a
// storm, until the disconnect). The removal stops the units, their sources masked, while the
// entry still serves the board: nothing raises the line after it, and the next board boots.
TEST_F(RequestTest, ARemovalStopsTheUnitsBeforeTheInterruptEntryStopsServingTheBoard)
{
    hw::Clock::UseVirtual();
    for (const TimerBoardCase& c : TimerButNoCounterBoards()) {
        SCOPED_TRACE(c.name);
        const size_t i = BootAndOpen(c.board);
        const auto advance = [&] {
            hw::Clock::Advance(2'000'000);
            ServiceBoard(i);
            EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
        };
        const hw::InterruptLine& line = Device(i).board->Irq();
        ASSERT_EQ(At(0).Register(), 0u);
        ASSERT_EQ(At(0).Send(IOCTL2_TM_SET_EVENT, COUNTER_LONG_REQUEST2{0, 0, 1, 0xDEAD}).status, 0u);
        ASSERT_EQ(At(0).Send(IOCTL2_TM_START_TIMER, TIMER_START_REQUEST2{1000, 0xDEAD, 0, 0}).status, 0u);
        advance();
        ASSERT_GT(kernel::GetInterruptLineCounts(&line).claimed, 0u) << "the timer runs";
        callers_.clear();
        ASSERT_EQ(host_->Remove(i), STATUS_SUCCESS);
        advance();
        EXPECT_FALSE(line.IsAsserted()) << "a unit of the removed board raised its line";
        EXPECT_TRUE(violations_->Seen().empty()) << Joined(violations_->Seen());
        kernel::RegistryClear();
    }
    hw::Clock::UseReal();
}

ULONG g_powerAtPreset;
VOID RecordingPowerUp(PDEVICE_EXTENSION2 ext)
{
    g_powerAtPreset = ext->devicePowerState;
    Dev2OnPowerUp(ext);
}

TEST_F(Wdm2Test, OnTheWayToD0TheBoardIsPresetBeforeTheInterruptEntryServesIt)
{
    const size_t i = Boot(PcieSpec());
    ASSERT_EQ(host_->Suspend(i), STATUS_SUCCESS);
    Ext(i)->callbacks.powerUp = RecordingPowerUp;
    g_powerAtPreset = 0;
    ASSERT_EQ(host_->Resume(i), STATUS_SUCCESS);
    EXPECT_EQ(g_powerAtPreset, ULONG(PowerDeviceD3)) << "still D3 while the lower drivers power it and it is preset";
    EXPECT_EQ(Ext(i)->devicePowerState, ULONG(PowerDeviceD0));
}

TEST_F(Wdm2Test, ADevicePowerRequestThatCannotBeIssuedLeavesNoSystemRequestHeld)
{
    const size_t i = Boot(DemoSpec());
    kernel::FailNext(kernel::Fault::IrpAllocation);
    EXPECT_EQ(host_->Suspend(i), STATUS_INSUFFICIENT_RESOURCES) << "the system request completes with the failure";
    EXPECT_EQ(Ext(i)->pendingSystemPowerIrp, nullptr);
    EXPECT_EQ(Ext(i)->devicePowerState, ULONG(PowerDeviceD0));
    EXPECT_EQ(host_->Suspend(i), STATUS_SUCCESS) << "the next power request goes through";
    EXPECT_EQ(Ext(i)->devicePowerState, ULONG(PowerDeviceD3));
}

std::atomic<int> g_interrupts{0};
std::atomic<int> g_dpcs{0};

BOOLEAN CountingInterruptHook(PDEVICE_EXTENSION2, PUCHAR requestDpc)
{
    ++g_interrupts;
    *requestDpc = 1;
    return TRUE;
}

VOID CountingDpcHook(PDEVICE_EXTENSION2) { ++g_dpcs; }

TEST_F(Wdm2Test, AnInterruptReachesTheBoardOnlyAfterStartHasFinishedAndNotInD3)
{
    hw::Clock::UseVirtual();
    host::DeviceSpec deviceEntry = PortSpec();
    deviceEntry.interrupt = host::InterruptSpec{11, 11, true};
    const size_t i = Boot(deviceEntry);
    ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
    PDEVICE_EXTENSION2 ext = Ext(i);
    g_interrupts = g_dpcs = 0;
    ext->callbacks.interrupt = CountingInterruptHook;
    ext->callbacks.dpc = CountingDpcHook;
    hw::InterruptLine& line = Device(i).board->Irq();

    struct Step {
        const char* what;
        std::function<void()> arrange;
        int served;
    };
    const Step steps[] = {
        {"started, D0", [] {}, 1},
        {"before start has finished", [&] { ext->interruptEnabled = 0; }, 0},
        {"started again", [&] { ext->interruptEnabled = 1; }, 1},
        {"D3", [&] { ASSERT_EQ(host_->Suspend(i), STATUS_SUCCESS); }, 0},
        {"D0 again", [&] { ASSERT_EQ(host_->Resume(i), STATUS_SUCCESS); }, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.arrange();
        const int before = g_interrupts;
        const int dpcsBefore = g_dpcs;
        line.Pulse();
        hw::Clock::Advance(0);
        EXPECT_EQ(g_interrupts - before, step.served);
        EXPECT_EQ(g_dpcs - dpcsBefore, step.served) << "the hook's DPC request is queued";
    }
    host_->Remove(i);
    hw::Clock::UseReal();
}

TEST(Wdm2DelayTest, TheMillisecondDelayEndsAfterItsVirtualTimeWithoutWaiting)
{
    hw::Clock::UseVirtual();
    const auto realStart = std::chrono::steady_clock::now();
    const uint64_t clockStart = hw::Clock::NowNs();
    LARGE_INTEGER frequency;
    const LONGLONG start = KeQueryPerformanceCounter(&frequency).QuadPart;
    Dev2DelayMilliseconds(100);
    const LONGLONG elapsed = KeQueryPerformanceCounter(nullptr).QuadPart - start;
    EXPECT_GE(elapsed, 100 * frequency.QuadPart / 1000);
    EXPECT_LE(elapsed, 101 * frequency.QuadPart / 1000);
    EXPECT_EQ(hw::Clock::NowNs(), clockStart) << "the machine's clock stands: only the spinning counted";
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5)) << "without real waiting";
    hw::Clock::UseReal();
}

}  // namespace
