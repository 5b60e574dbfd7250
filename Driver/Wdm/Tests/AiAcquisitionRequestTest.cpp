// Analog-input conversions and acquisition through the host, on the board models: polled
// conversions on each dialect from 64- and 32-bit callers (clamped counts, stuck busy bits,
// unwritable sample buffers), the unit status, the two-phase start on a driver-ring and a
// board-memory board with what the start and the event request program, the overflow refusal
// until a memory reset, a failed ring allocation, the stop with its end event and the fetch,
// a power-down that stops a sampling unit, requests racing another process's last close, and
// a late pacer's walk through the scans it missed.
#include "AiRequestFixture.h"
#include "BoardPacer.h"

#include "Hardware/Clock.h"
#include "Kernel/StandIn.h"

#include "AiRequests.h"
#include "IoctlCodes.h"
#include "UserBuffer.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace ai_test {
namespace {

using hw::BoardBModel;

// Writes of AI unit command 1 (start) in the traffic since the log was last taken.
size_t AiStartCommands(USHORT model)
{
    size_t starts = 0;
    for (const hw::Access& a : hw::IoSpace::Instance().TakeLog()) {
        if (a.kind != hw::Access::Kind::Write) continue;
        const uint32_t offset = a.port - kFirstBase;
        if (model == 10 ? (offset == 8 && a.value == 1) : (offset == 48 && a.value == 0x10000001)) ++starts;
    }
    return starts;
}

// The AI start, the software pulse and the routes of destination 0 in the traffic since the
// log was last taken, on a command-dialect board: "start", "pulse", "0<-384".
std::vector<std::string> StartSteps()
{
    std::vector<std::string> steps;
    uint32_t index = 0;
    std::vector<uint32_t> words;
    for (const hw::Access& a : hw::IoSpace::Instance().TakeLog()) {
        if (a.kind != hw::Access::Kind::Write) continue;
        const uint32_t offset = a.port - kFirstBase;
        if (offset == 56) {
            index = a.value;
            words.clear();
            if (index == 5) steps.push_back("pulse");
        } else if ((offset == 60 || offset == 62) && index == 3) {
            words.push_back(a.value);
            if (words.size() == 2 && words[0] == 0) steps.push_back("0<-" + std::to_string(words[1]));
        } else if (offset == 48 && a.value == 0x10000001) {
            steps.push_back("start");
        }
    }
    return steps;
}

// ---------------------------------------------------------------------------------------
// Polled conversions.

TEST_F(AiRequestTest, ConversionsReturnTheModelsSignalToEitherCaller)
{
    for (const Board& board : {kModel10, kModel11, kModel30, kModel12000}) {
        for (const bool caller32 : {false, true}) {
            SCOPED_TRACE(std::to_string(board.model) + (caller32 ? " 32-bit caller" : " 64-bit caller"));
            Fresh();
            AiCaller caller(caller32);
            PBOARD_B_CONTEXT object = Ready(board, caller);
            for (unsigned ch = 0; ch < 8; ++ch) BoardModel().SetInputValue(ch, uint16_t(0x2200 + ch));
            const uint32_t bits = BrdBGetAiResolution(object) == 12 ? 0xFFF : 0xFFFF;

            AI_REQUEST block = caller.Block();
            block.channel = 3;
            AI_REQUEST reply = caller.Send(IOCTL_AI_SINGLE, block);
            EXPECT_EQ(reply.status, 0u);
            EXPECT_EQ(caller.Samples()[0], 0x2203u & bits);
            EXPECT_EQ(reply.resolution, BrdBGetAiResolution(object));

            const USHORT max = BrdBGetAiMaxChannels(object);
            block = caller.Block();
            block.channelCount = USHORT(max + 5);
            std::memset(caller.Samples(), 0xEE, 1024 * sizeof(ULONG));
            reply = caller.Send(IOCTL_AI_MULTI, block);
            EXPECT_EQ(reply.status, 21441u);
            EXPECT_EQ(reply.channelCount, max);
            for (USHORT ch = 0; ch < max && ch < 8; ++ch) EXPECT_EQ(caller.Samples()[ch], (0x2200u + ch) & bits) << ch;
            EXPECT_EQ(caller.Samples()[max], 0xEEEEEEEEu) << "written past the converted channels";
        }
    }
}

TEST_F(AiRequestTest, AStuckBusyBitEndsTheConversionWithItsCodeAndTheNextIsClean)
{
    AiCaller caller;
    Ready(kModel11, caller);
    BoardModel().SetStuckBusy(BoardBModel::Ai, BoardBModel::kBusy);
    AI_REQUEST block = caller.Block();
    EXPECT_EQ(caller.Send(IOCTL_AI_SINGLE, block).status, 21421u);
    block.channelCount = 4;
    EXPECT_EQ(caller.Send(IOCTL_AI_MULTI, block).status, 21440u);
    BoardModel().SetStuckBusy(BoardBModel::Ai, 0);
    EXPECT_EQ(caller.Send(IOCTL_AI_MULTI, block).status, 0u);
    EXPECT_EQ(caller.Send(IOCTL_AI_SINGLE, block).status, 0u);
}

TEST_F(AiRequestTest, AnUnwritableSampleBufferGetsItsStatusAndNothingIsWritten)
{
    AiCaller caller;
    Ready(kModel10, caller);
    auto* readOnly = static_cast<ULONG*>(caller.Device().App().Alloc(4096, kernel::Protection::Read));
    AI_REQUEST block = caller.Block();
    block.channelCount = 4;
    for (CALLER_ADDRESS address : {CALLER_ADDRESS(reinterpret_cast<ULONG_PTR>(readOnly)), CALLER_ADDRESS(0),
                                   CALLER_ADDRESS(0xFFFFFFFF80000000ull)}) {
        block.dataBuffer = address;
        EXPECT_EQ(caller.Send(IOCTL_AI_MULTI, block).status, DEVSTATUS_BAD_CALLER_BUFFER) << std::hex << address;
        EXPECT_EQ(caller.Send(IOCTL_AI_SINGLE, block).status, DEVSTATUS_BAD_CALLER_BUFFER) << std::hex << address;
    }
    EXPECT_EQ(readOnly[0], 0u);
    // Another process's memory is not the caller's.
    host::UserProcess other;
    auto* theirs = static_cast<ULONG*>(other.Alloc(4096));
    block.dataBuffer = reinterpret_cast<ULONG_PTR>(theirs);
    EXPECT_EQ(caller.Send(IOCTL_AI_MULTI, block).status, DEVSTATUS_BAD_CALLER_BUFFER);
    EXPECT_EQ(theirs[0], 0u);
    block.dataBuffer = caller.SamplesAddress();
    block.channelCount = 0;
    caller.Samples()[0] = 0x5555;
    EXPECT_EQ(caller.Send(IOCTL_AI_MULTI, block).status, 0u);
    EXPECT_EQ(caller.Samples()[0], 0x5555u) << "no channel, nothing written";
}

TEST_F(AiRequestTest, StatusGetHidesTheMiddleBitsAndSetClearsWhatItNames)
{
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel10, caller);
    AI_REQUEST block = caller.Block();
    block.statusWord = 0x10F10;
    block.statusOp = 0;
    EXPECT_EQ(caller.Set(IOCTL_AI_GET_STATUS, block).status, 0u);
    EXPECT_EQ(BrdBGetAiStatus(object), 0x10F10u);
    EXPECT_EQ(caller.Get(IOCTL_AI_GET_STATUS, caller.Block()).statusWord, 0x10010u);
    block.statusWord = 0x10;
    block.statusOp = 1;
    caller.Set(IOCTL_AI_GET_STATUS, block);
    EXPECT_EQ(BrdBGetAiStatus(object), 0x10F00u);
    object->ai.aiStatus |= 0xE0000;
    EXPECT_EQ(caller.Send(IOCTL_AI_RESET_STATUS, caller.Block()).status, 0u);
    EXPECT_EQ(BrdBGetAiStatus(object), 0x10F00u);
}

// ---------------------------------------------------------------------------------------
// Two-phase start.

TEST_F(AiRequestTest, DriverRingStartProgramsTheRunAndTheWaitFiresIt)
{
    // The board's time stands still: the run must still be going when the stop comes, however
    // slowly the machine gets there.
    hw::Clock::UseVirtual();
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel11, caller);
    AI_REQUEST block = caller.Block();
    block.channelCount = 3;
    caller.Set(IOCTL_AI_CHANNELS, block);
    block.stopTimes = 100;
    caller.Set(IOCTL_AI_STOP_TIMES, block);
    block.stopDelayTimes = 10;
    caller.Set(IOCTL_AI_STOP_DELAY_TIMES, block);

    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    EXPECT_EQ(BoardModel().SystemControl(16), 0x10001u);
    EXPECT_EQ(BoardModel().Route(2), 17);
    EXPECT_EQ(BoardModel().CommandValue(BoardBModel::Ai, 9), 109u) << "stop samples and delay";
    EXPECT_EQ(caller.Get(IOCTL_AI_STOP_TIMES, caller.Block()).status, APIERR_BUSY);
    EXPECT_EQ(BrdBGetAiStopTimes(object), 100u);
    EXPECT_EQ(BoardModel().CommandWords(BoardBModel::Memory, 16), (std::pair<uint16_t, uint16_t>{0, 1}));
    EXPECT_EQ(BoardModel().CommandValue(BoardBModel::Memory, 17, 1), 2u) << "one scan of three channels";
    EXPECT_EQ(BoardModel().InterruptMaskRegister(BoardBModel::Ai), ~0x1000000u);
    EXPECT_EQ(BrdBGetAiStatus(object) & 0x3, 0x3u);
    EXPECT_TRUE(BrdBIsAiBufferAllocated(object));
    EXPECT_EQ(BrdBGetAiBufferSize(object), 0x40000u);
    EXPECT_EQ(BrdBGetAiStatus(object) & BRDB_AI_SAMPLING, 0u) << "the hardware waits for the event request";

    hw::IoSpace::Instance().EnableLog(true);
    hw::IoSpace::Instance().TakeLog();
    auto wait = caller.Wait();
    EXPECT_FALSE(wait->IsComplete());
    EXPECT_EQ(StartSteps(), (std::vector<std::string>{"0<-384", "start", "pulse", "0<-0"}));
    EXPECT_EQ(BoardModel().Route(0), 0) << "routed back after the pulse";
    EXPECT_EQ(BrdBGetAiStatus(object) & 0x102, 0x100u);
    EXPECT_NE(BoardModel().StatusRegister(BoardBModel::Ai) & BoardBModel::kBusy, 0u) << "the unit samples";

    // Cancelled and sent again while the unit samples: the unit is not started again.
    EXPECT_TRUE(wait->Cancel());
    ASSERT_TRUE(wait->Wait(5000));
    EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
    auto again = caller.Wait();
    EXPECT_FALSE(again->IsComplete());
    EXPECT_EQ(AiStartCommands(11), 0u);
    hw::IoSpace::Instance().EnableLog(false);

    // The stop ends the run: the end event when enabled, the wait completed, the fetch reports.
    object->ai.aiEventMask = BRDB_AI_EVENT_END;
    block = caller.Block();
    block.eventMask = BRDB_AI_EVENT_END;
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, block).status, 0u);
    ASSERT_TRUE(again->Wait(5000));
    EXPECT_EQ(again->Status(), STATUS_SUCCESS);
    EXPECT_EQ(BoardModel().StatusRegister(BoardBModel::Ai) & (BoardBModel::kBusy | BoardBModel::kRunning), 0u);
    AI_REQUEST fetched = caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block());
    EXPECT_EQ(fetched.status, 0u);
    EXPECT_EQ(fetched.eventListKind, 1);
    EXPECT_EQ(fetched.eventCount, 1u);
    ULONG first;
    std::memcpy(&first, fetched.data, sizeof first);
    EXPECT_EQ(first, BRDB_AI_EVENT_END);
    EXPECT_EQ(fetched.ended, 1);
    EXPECT_EQ(fetched.channelCount, 3);
    fetched = caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block());
    EXPECT_EQ(fetched.eventCount, 0u);
    EXPECT_EQ(fetched.ended, 0);
    EXPECT_EQ(BrdBGetAiStatus(object) & BRDB_AI_RUNNING, 0u);
}

TEST_F(AiRequestTest, BoardMemoryStartRoutesTheStopAndMasksForTheMemoryType)
{
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel10, caller);
    AI_REQUEST block = caller.Block();
    block.channelCount = 2;
    caller.Set(IOCTL_AI_CHANNELS, block);
    block.eventSamplingTimes = 50;
    caller.Set(IOCTL_AI_EVENT_SAMPLING_TIMES, block);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    EXPECT_EQ(BoardModel().SystemControl(16), 0x410001u) << "device buffer, FIFO type";
    EXPECT_EQ(BoardModel().Route(1), 17);
    EXPECT_EQ(BoardModel().Route(2), 17);
    EXPECT_EQ(BoardModel().InterruptMaskRegister(BoardBModel::Ai), ~0x80000002u);
    EXPECT_EQ(BoardModel().CommandValue(BoardBModel::Memory, 17, 1), 99u) << "fifty scans of two channels";
    EXPECT_EQ(BoardModel().InterruptMaskRegister(BoardBModel::Memory) & 0x4, 0u);

    hw::IoSpace::Instance().EnableLog(true);
    hw::IoSpace::Instance().TakeLog();
    auto wait = caller.Wait();
    EXPECT_FALSE(wait->IsComplete());
    EXPECT_EQ(AiStartCommands(10), 1u);
    hw::IoSpace::Instance().EnableLog(false);
    EXPECT_EQ(BrdBGetAiStatus(object) & 0x103, 0x101u);

    // A stop of the board-memory model leaves the status bits to its end interrupt, which
    // ends the run and the wait.
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    ASSERT_TRUE(wait->Wait(5000));
    // Read once the end interrupt, which also counts the repetitions, has been served.
    EXPECT_EQ(BrdBGetAiRepeatCountBase(object), 1u);
    EXPECT_EQ(caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block()).ended, 1);
    EXPECT_EQ(BrdBGetAiStatus(object) & BRDB_AI_RUNNING, 0u);
}

// The models whose end interrupt ends a stopped run: after the stop the wait completes, the
// unit is free for a status reset and a setting, and the next start samples again.
TEST_F(AiRequestTest, AStopWhileSamplingLeavesTheUnitReadyForTheNextRunOnTheEndInterruptModels)
{
    const Board boards[] = {kModel10, {21, u"BRD-149", "classb-direct"}, kModel30};
    for (const Board& board : boards) {
        SCOPED_TRACE(board.model);
        Fresh();
        AiCaller caller;
        PBOARD_B_CONTEXT object = Ready(board, caller);
        AI_REQUEST block = caller.Block();
        block.eventMask = BRDB_AI_EVENT_END;
        ASSERT_EQ(caller.Set(IOCTL_AI_EVENT, block).status, 0u);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
            auto wait = caller.Wait();
            ASSERT_NE(BoardModel().StatusRegister(BoardBModel::Ai) & BoardBModel::kBusy, 0u) << "the unit samples";
            ASSERT_EQ(caller.Send(IOCTL_AI_STOP, block).status, 0u);
            ASSERT_TRUE(wait->Wait(5000)) << "the end interrupt never came";
            EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
            const AI_REQUEST fetched = caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block());
            EXPECT_EQ(fetched.ended, 1);
            EXPECT_GE(fetched.eventCount, 1u);
            EXPECT_EQ(BrdBGetAiStatus(object) & (BRDB_AI_RUNNING | BRDB_AI_SAMPLING), 0u);
            EXPECT_EQ(caller.Send(IOCTL_AI_RESET_STATUS, caller.Block()).status, 0u);
            block.channelCount = 2;
            EXPECT_EQ(caller.Set(IOCTL_AI_CHANNELS, block).status, 0u);
        }
        caller.Device().Disconnect();
    }
}

// Virtual time for one test: the boards sample only when the test moves the clock, so what a
// test sees does not depend on how fast it runs; real time again when the test ends.
struct VirtualTime {
    VirtualTime() { hw::Clock::UseVirtual(); }
    ~VirtualTime() { hw::Clock::UseReal(); }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;
};

// The board seen through a wrapper that, once armed, lets the AI start edge come just before the
// driver's next AI stop command reaches the board: a run the hardware starts by itself in the
// moment between the driver's last look at the unit and its stop.
class EdgeBeforeStopCommand : public hw::Board {
public:
    explicit EdgeBeforeStopCommand(hw::BoardBModel& model) : model_(model) {}
    uint32_t PortRead(unsigned range, uint32_t offset, unsigned width) override { return model_.PortRead(range, offset, width); }
    void PortWrite(unsigned range, uint32_t offset, unsigned width, uint32_t value) override
    {
        if (armed_ && range == 0 && offset == kAiCommandOffset && value == kStopCommand) {
            armed_ = false;
            model_.FireSource(kStartEdgeSource);
        }
        model_.PortWrite(range, offset, width, value);
    }
    void Arm() { armed_ = true; }

private:
    static constexpr uint32_t kAiCommandOffset = 8;      // the direct dialect's AI command register
    static constexpr uint32_t kStopCommand = 2;
    static constexpr uint16_t kStartEdgeSource = 144;    // the external start pin
    hw::BoardBModel& model_;
    bool armed_ = false;
};

// A model-10 run armed for its external start edge, stopped just as the edge comes: the run the
// edge began is stopped, and its end is recorded once, by the end interrupt the stop raises.
TEST_F(AiRequestTest, AStopAsTheStartEdgeComesRecordsTheRunsEndOnce)
{
    const VirtualTime time;
    AiCaller caller;
    Ready(kModel10, caller);
    AI_REQUEST block = caller.Block();
    block.eventMask = BRDB_AI_EVENT_END;
    ASSERT_EQ(caller.Set(IOCTL_AI_EVENT, block).status, 0u);
    block.startTrigger = 1;
    ASSERT_EQ(caller.Set(IOCTL_AI_START_TRIGGER, block).status, 0u);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    ASSERT_EQ(BoardModel().StatusRegister(BoardBModel::Ai) & BoardBModel::kBusy, 0u) << "waiting for its edge";

    EdgeBeforeStopCommand wrapper(BoardModel());
    {
        const WrapperMapping mapping(wrapper, BoardModel());
        wrapper.Arm();
        ASSERT_EQ(caller.Send(IOCTL_AI_STOP, block).status, 0u);
        ASSERT_TRUE(wait->Wait(5000));
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    }
    const AI_REQUEST fetched = caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block());
    EXPECT_EQ(fetched.ended, 1);
    EXPECT_EQ(fetched.eventCount, 1u) << "one end, not one by the stop and one by its interrupt";
    EXPECT_EQ(BoardModel().StatusRegister(BoardBModel::Ai) & BoardBModel::kBusy, 0u) << "the run is stopped";
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u) << "the unit is free for the next run";
    ASSERT_EQ(caller.Send(IOCTL_AI_STOP, block).status, 0u);
}

// A process that opens and starts analog input while the last close of another is under way,
// just after that close took the device's use, keeps its run: the close stopped the units of the
// object it took in that same hold, and nothing of it reaches the board afterwards.
TEST_F(AiRequestTest, ARunStartedInsideAnotherProcessesLastCloseGoesOn)
{
    const VirtualTime time;
    AiCaller owner, other;
    Ready(kModel10, owner);
    ASSERT_EQ(other.Device().Connect(device_), STATUS_SUCCESS);
    ULONG opened = kUnsetStatus, started = kUnsetStatus;
    bool sampling = false;
    std::unique_ptr<kernel::Overlapped> wait;
    {
        const InTheLastClosesGap gap(Device(), [&] {
            opened = other.Device().Open();
            started = other.Send(IOCTL_AI_START, other.Block()).status;
            wait = other.Wait();   // arms the unit: a software start samples at once
            sampling = (BoardModel().StatusRegister(BoardBModel::Ai) & BoardBModel::kBusy) != 0;
        });
        EXPECT_EQ(owner.Device().Close(), APIERR_SUCCESS);
        ASSERT_TRUE(gap.Fired());
    }
    EXPECT_EQ(opened, APIERR_SUCCESS);
    EXPECT_EQ(started, 0u);
    EXPECT_TRUE(sampling);
    EXPECT_NE(BoardModel().StatusRegister(BoardBModel::Ai) & BoardBModel::kBusy, 0u) << "the new run goes on";
    EXPECT_NE(BrdBGetAiStatus(Device()->boardB) & BRDB_AI_RUNNING, 0u);

    EXPECT_EQ(other.Send(IOCTL_AI_STOP, other.Block()).status, 0u);
    ASSERT_TRUE(wait->Wait(5000));
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(BoardModel().StatusRegister(BoardBModel::Ai) & BoardBModel::kBusy, 0u);
    EXPECT_EQ(other.Device().Close(), APIERR_SUCCESS);
}

// The AI clock-error interrupt of a driver-ring model ends the run's wait, stops the unit with
// the error bit 0x20000 and marks it ended, recording the error event only when enabled. The
// board-memory start leaves the clock error masked: there the run goes on until its stop.
TEST_F(AiRequestTest, AClockErrorEndsADriverRingRunAndIsMaskedOnTheBoardMemoryModel)
{
    struct Case {
        Board board;
        ULONG events;
        bool ends;
        ULONG status;                  // unit status bits 0x20001 after the interrupt
        std::vector<ULONG> codes;      // fetched events
    };
    const Case cases[] = {
        {kModel11, BRDB_AI_EVENT_END | 0x20000, true, 0x20000, {0x20000}},
        {kModel11, BRDB_AI_EVENT_END, true, 0x20000, {}},
        {kModel10, BRDB_AI_EVENT_END | 0x20000, false, 0x1, {}},
    };
    const VirtualTime time;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.board.model) + " events " + std::to_string(c.events));
        Fresh();
        AiCaller caller;
        PBOARD_B_CONTEXT object = Ready(c.board, caller);
        AI_REQUEST block = caller.Block();
        block.eventMask = c.events;
        ASSERT_EQ(caller.Set(IOCTL_AI_EVENT, block).status, 0u);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        auto wait = caller.Wait();
        BoardModel().RaiseInterrupt(BoardBModel::Ai, 0x1000000);
        ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
        ASSERT_EQ(wait->IsComplete(), c.ends);
        EXPECT_EQ(BrdBGetAiStatus(object) & 0x20001u, c.status);
        if (c.ends) {
            const AI_REQUEST fetched = caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block());
            EXPECT_EQ(fetched.ended, 1);
            std::vector<ULONG> codes(std::min<ULONG>(fetched.eventCount, 256));
            if (!codes.empty()) std::memcpy(codes.data(), fetched.data, codes.size() * 4);
            EXPECT_EQ(codes, c.codes);
        }
        ASSERT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
        ASSERT_TRUE(wait->Wait(10000));
        caller.Device().Disconnect();
    }
}

// Conversions while the unit runs: in device-buffer mode, or user-buffer mode with the auxiliary
// value 1, they are busy; in user-buffer mode with the auxiliary value 0 a single conversion
// answers the channel's latest sample from the scan (21423 for a channel not in the sequence)
// and a multi conversion the latest words, without a conversion of their own.
TEST_F(AiRequestTest, ConversionsWhileSamplingAnswerByTheTransferMode)
{
    struct Case {
        const char* what;
        USHORT transferMode, aux;
        ULONG code;
        USHORT channel;   // single: the channel; multi: the channel count
        ULONG status;
    };
    const Case cases[] = {
        {"device buffer, single", 0, 0, IOCTL_AI_SINGLE, 1, APIERR_BUSY},
        {"device buffer, multi", 0, 0, IOCTL_AI_MULTI, 2, APIERR_BUSY},
        {"user buffer aux 1, single", 1, 1, IOCTL_AI_SINGLE, 1, APIERR_BUSY},
        {"user buffer, channel in the sequence", 1, 0, IOCTL_AI_SINGLE, 1, APIERR_SUCCESS},
        {"user buffer, channel not in the sequence", 1, 0, IOCTL_AI_SINGLE, 5, 21423},
        {"user buffer, channel past the board", 1, 0, IOCTL_AI_SINGLE, 32, 21420},
        {"user buffer, multi", 1, 0, IOCTL_AI_MULTI, 2, APIERR_SUCCESS},
    };
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel10, caller);
    AI_REQUEST channels = caller.Block();
    channels.channelCount = 2;
    ASSERT_EQ(caller.Set(IOCTL_AI_CHANNELS, channels).status, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AI_REQUEST mode = caller.Block();
        mode.transferMode = c.transferMode;
        mode.transferModeAux = c.aux;
        ASSERT_EQ(caller.Set(IOCTL_AI_TRANSFER_MODE, mode).status, 0u);
        BrdBUpdateAiStatus(object, 0, BRDB_AI_RUNNING);   // sampling, as a started run would
        hw::IoSpace::Instance().EnableLog(true);
        hw::IoSpace::Instance().TakeLog();
        AI_REQUEST request = caller.Block();
        request.channel = request.channelCount = c.channel;
        request.rangeCode = 0xEEEE;
        const AI_REQUEST reply = caller.Send(c.code, request);
        const std::vector<hw::Access> traffic = hw::IoSpace::Instance().TakeLog();
        hw::IoSpace::Instance().EnableLog(false);
        BrdBUpdateAiStatus(object, 1, BRDB_AI_RUNNING);
        EXPECT_EQ(reply.status, c.status);
        const size_t writes = size_t(std::count_if(traffic.begin(), traffic.end(),
                                                   [](const hw::Access& a) { return a.kind == hw::Access::Kind::Write; }));
        EXPECT_EQ(writes, 0u) << "nothing is converted while the unit samples";
        if (c.code == IOCTL_AI_SINGLE && c.status == APIERR_SUCCESS) {
            EXPECT_EQ(reply.rangeCode, BrdBGetAiRange(object, 1));
        }
    }
}

// The ended mark of a stopped run is not the next run's: a start clears it (as a fetch would),
// so the next wait fires the board instead of completing at once.
TEST_F(AiRequestTest, ANewStartClearsTheEndedMarkOfTheStoppedRun)
{
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel11, caller);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto first = caller.Wait();
    ASSERT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    ASSERT_TRUE(first->Wait(5000));
    ASSERT_EQ(BrdBGetAiEndFlag(object), 1);

    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    EXPECT_EQ(BrdBGetAiEndFlag(object), 0);
    auto second = caller.Wait();
    EXPECT_FALSE(second->IsComplete());
    EXPECT_NE(BoardModel().StatusRegister(BoardBModel::Ai) & BoardBModel::kBusy, 0u) << "the board samples";
    ASSERT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    ASSERT_TRUE(second->Wait(5000));
}

// Two processes start the unit at once, round after round: the running test and the running
// mark are one step, so exactly one start succeeds and the other finds the unit busy.
TEST_F(AiRequestTest, OfTwoStartsAtOnceExactlyOneSucceeds)
{
    AiCaller first;
    Ready(kModel11, first);
    AiCaller second(true);
    ASSERT_EQ(second.Open(device_), 0u);
    constexpr int kRounds = 5000;
    // Both threads spin on the round number, so that their starts leave as close together as
    // the machine allows; the first thread checks the round and stops the unit for the next.
    std::atomic<int> go{-1}, done{-1};
    std::atomic<ULONG> otherResult{0};
    std::thread other([&] {
        for (int round = 0; round < kRounds; ++round) {
            for (int spins = 0; go.load() != round; ++spins) {
                if (spins > 10000) std::this_thread::yield();   // a busy machine: give the core back
            }
            otherResult = second.Send(IOCTL_AI_START, second.Block()).status;
            done = round;
        }
    });
    int bothSucceeded = 0, noneSucceeded = 0;
    for (int round = 0; round < kRounds; ++round) {
        go = round;
        const ULONG mine = first.Send(IOCTL_AI_START, first.Block()).status;
        while (done.load() != round) std::this_thread::yield();
        const ULONG theirs = otherResult.load();
        bothSucceeded += mine == 0 && theirs == 0;
        noneSucceeded += mine != 0 && theirs != 0;
        EXPECT_TRUE(mine == 0 || mine == APIERR_BUSY) << mine;
        EXPECT_TRUE(theirs == 0 || theirs == APIERR_BUSY) << theirs;
        first.Send(IOCTL_AI_STOP, first.Block());
    }
    other.join();
    EXPECT_EQ(bothSucceeded, 0);
    EXPECT_EQ(noneSucceeded, 0);
}

TEST_F(AiRequestTest, AStopOfAnIdleUnitLeavesTheWaitPending)
{
    AiCaller caller;
    Ready(kModel11, caller);
    auto wait = caller.Wait();
    EXPECT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    EXPECT_FALSE(wait->Wait(50));
    wait->Cancel();
    ASSERT_TRUE(wait->Wait(5000));
    EXPECT_EQ(wait->Status(), STATUS_CANCELLED);
}

TEST_F(AiRequestTest, AFifoThatOverflowedRefusesTheStartUntilAMemoryReset)
{
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel10, caller);
    object->ai.aiStatus |= BRDB_AI_OVERFLOW;
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 21469u);
    EXPECT_EQ(caller.Send(IOCTL_AI_RESET_MEMORY, caller.Block()).status, 0u);
    EXPECT_EQ(BrdBGetAiStatus(object) & BRDB_AI_OVERFLOW, 0u);
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    EXPECT_EQ(caller.Send(IOCTL_AI_RESET_MEMORY, caller.Block()).status, APIERR_BUSY);
}

// A caller that stops fetching until the direct board's FIFO-type memory overflows: the board
// ends the run there, the pending wait completes with the overflow and the end, the status
// keeps the overflow with the run over, the scans held before it are still read whole and in
// order, and the next start waits for a memory reset.
TEST_F(AiRequestTest, ACallerFallingBehindAFifoOnTheDirectBoardGetsTheOverflow)
{
    const VirtualTime time;
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel10, caller);
    ConfigureRun(caller, 2, 0xFFFFFF, 0, 1,
                 BRDB_AI_EVENT_DATA_COUNT | BRDB_AI_EVENT_OVERFLOW | BRDB_AI_EVENT_END);
    AI_REQUEST block = caller.Block();
    block.stopTrigger = 4;   // the caller ends the run
    ASSERT_EQ(caller.Set(IOCTL_AI_STOP_TRIGGER, block).status, 0u);
    block.eventSamplingTimes = 50;
    ASSERT_EQ(caller.Set(IOCTL_AI_EVENT_SAMPLING_TIMES, block).status, 0u);
    const ULONG heldScans = BrdBGetAiMemorySize(object) / 2;
    ASSERT_GT(heldScans, 100u);
    const auto Events = [&caller](ULONG* ended) {
        const AI_REQUEST fetched = caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block());
        *ended = fetched.ended;
        std::vector<ULONG> codes(std::min<ULONG>(fetched.eventCount, 256));
        if (!codes.empty()) std::memcpy(codes.data(), fetched.data, codes.size() * 4);
        return codes;
    };
    const auto Sample = [this](uint64_t us) {
        hw::Clock::Advance(us * 1000);
        BoardModel().Service();
        return kernel::SettleInterruptsAndDpcs();
    };

    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    ASSERT_TRUE(Sample(101 * kClockUs));
    ASSERT_TRUE(wait->Wait(5000)) << "the data count";
    ULONG ended = 0;
    EXPECT_EQ(Events(&ended), std::vector<ULONG>{BRDB_AI_EVENT_DATA_COUNT});
    EXPECT_EQ(GetData(caller, 100).samplingTimes, 100u);

    // The caller stops fetching; the board samples on for twice what its memory holds.
    wait = caller.Wait();
    ASSERT_TRUE(Sample(2 * heldScans * kClockUs));
    ASSERT_TRUE(wait->Wait(5000)) << "no event reached the caller at the overflow";
    std::vector<ULONG> codes = Events(&ended);
    EXPECT_EQ(ended, 1);
    codes.erase(std::remove(codes.begin(), codes.end(), BRDB_AI_EVENT_DATA_COUNT), codes.end());
    EXPECT_EQ(codes, (std::vector<ULONG>{BRDB_AI_EVENT_OVERFLOW, BRDB_AI_EVENT_END}));
    EXPECT_EQ(caller.Get(IOCTL_AI_GET_STATUS, caller.Block()).statusWord & (BRDB_AI_OVERFLOW | BRDB_AI_RUNNING),
              BRDB_AI_OVERFLOW);
    EXPECT_EQ(BoardModel().StatusRegister(BoardBModel::Ai) & (BoardBModel::kRunning | BoardBModel::kBusy), 0u);

    // What the memory held when it overflowed is still there, whole scans in order (read in
    // pieces the caller's buffer takes, each going on from the last).
    constexpr ULONG kPiece = 512;
    ULONG read = 0, next = 0;
    while (read < heldScans) {
        const AI_REQUEST data = GetData(caller, kPiece);
        ASSERT_EQ(data.status, 0u) << "after " << read << " scans";
        ASSERT_EQ(data.samplingTimes, kPiece);
        if (read != 0) {
            ASSERT_EQ(caller.Samples()[0], next) << "after " << read << " scans";
        }
        ASSERT_TRUE(FollowsTheSignal(caller.Samples(), kPiece, 2, kClockUs)) << "after " << read << " scans";
        next = (caller.Samples()[2 * (kPiece - 1)] + kClockUs) & 0xFFFF;
        read += kPiece;
    }
    EXPECT_EQ(read, heldScans);
    EXPECT_EQ(GetData(caller, 1).samplingTimes, 0u) << "nothing came after the overflow";

    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 21469u);
    EXPECT_EQ(caller.Send(IOCTL_AI_RESET_MEMORY, caller.Block()).status, 0u);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    wait = caller.Wait();
    ASSERT_TRUE(Sample(101 * kClockUs));
    ASSERT_TRUE(wait->Wait(5000)) << "the next run samples again";
    EXPECT_EQ(Events(&ended), std::vector<ULONG>{BRDB_AI_EVENT_DATA_COUNT});
    ASSERT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    wait = caller.Wait();
    EXPECT_TRUE(wait->Wait(5000));
}

// A late pacer on a driver-ring board whose FIFO holds 512 scans of two channels: the pacer
// stalls for 2,000 scans (the board held where it left it, whoever asks meanwhile), then walks
// the board through them step by step, the interrupt service draining the FIFO into the driver
// ring at each step, as the board's own clock would have gone on: the ring holds every scan
// once and in order and no overflow ended the run. (Asked at once, the board keeps one FIFO's
// worth of the 2,000 scans and reports the overflow.)
TEST_F(AiRequestTest, ALatePacerWalksADriverRingBoardThroughTheScansItMissedAndNoneIsLost)
{
    const VirtualTime time;
    AiCaller caller;
    Ready(kModel11, caller);
    ConfigureRun(caller, 2, 5000, 0, 1, BRDB_AI_EVENT_END);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();   // the unit starts with the event request
    hw::Clock::Advance(100 * kClockUs * 1000);
    BoardModel().Service();
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());

    BoardModel().HoldAt(hw::Clock::NowNs());
    hw::Clock::Advance(2000 * kClockUs * 1000);
    BoardModel().Service();
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    hw::BoardPacer::Walk(BoardModel(), hw::Clock::NowNs(), 50'000);
    BoardModel().HoldAt(hw::PacedBoard::kNothingDue);
    ASSERT_TRUE(kernel::SettleInterruptsAndDpcs());
    EXPECT_EQ(caller.Get(IOCTL_AI_GET_STATUS, caller.Block()).statusWord & (BRDB_AI_OVERFLOW | BRDB_AI_OVERFLOW_STOP), 0u);
    EXPECT_FALSE(wait->IsComplete()) << "the run goes on";

    constexpr ULONG kPiece = 300;
    ULONG read = 0, next = 0;
    while (read < 2100) {
        const AI_REQUEST data = GetData(caller, kPiece);
        ASSERT_EQ(data.status, 0u) << "after " << read << " scans";
        ASSERT_EQ(data.samplingTimes, kPiece) << "after " << read << " scans";
        if (read != 0) {
            ASSERT_EQ(caller.Samples()[0], next) << "after " << read << " scans";
        }
        ASSERT_TRUE(FollowsTheSignal(caller.Samples(), kPiece, 2, kClockUs)) << "after " << read << " scans";
        next = (caller.Samples()[2 * (kPiece - 1)] + kClockUs) & 0xFFFF;
        read += kPiece;
    }
    ASSERT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    EXPECT_TRUE(wait->Wait(5000));
}

// The direct board's ring-type memory: its first wrap is the overflow the caller hears of, the
// run samples on, and a read then takes the newest scans across the memory's end.
TEST_F(AiRequestTest, AfterTheDirectBoardsRingWrapsAReadTakesTheNewestScansAcrossItsEnd)
{
    const VirtualTime time;
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel10, caller);
    AI_REQUEST block = caller.Block();
    block.memoryType = 1;
    ASSERT_EQ(caller.Set(IOCTL_AI_MEMORY_TYPE, block).status, 0u);
    ConfigureRun(caller, 2, 0xFFFFFF, 0, 1, BRDB_AI_EVENT_OVERFLOW | BRDB_AI_EVENT_END);
    block.stopTrigger = 4;
    ASSERT_EQ(caller.Set(IOCTL_AI_STOP_TRIGGER, block).status, 0u);
    const ULONG ringScans = BrdBGetAiMemorySize(object) / 2;
    const auto Sample = [this](uint64_t scans) {
        hw::Clock::Advance(scans * kClockUs * 1000);
        BoardModel().Service();
        return kernel::SettleInterruptsAndDpcs();
    };

    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    ASSERT_TRUE(Sample(ringScans / 2));
    EXPECT_FALSE(wait->IsComplete()) << "half the ring: no wrap yet";
    ASSERT_TRUE(Sample(ringScans / 2 + 100));   // the write pointer some 100 scans past the start
    ASSERT_TRUE(wait->Wait(5000)) << "the wrap was not reported";
    const AI_REQUEST fetched = caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block());
    EXPECT_EQ(fetched.ended, 0);
    ASSERT_EQ(fetched.eventCount, 1u);
    ULONG code = 0;
    std::memcpy(&code, fetched.data, 4);
    EXPECT_EQ(code, BRDB_AI_EVENT_OVERFLOW);
    EXPECT_EQ(caller.Get(IOCTL_AI_GET_STATUS, caller.Block()).statusWord & (BRDB_AI_OVERFLOW | BRDB_AI_RUNNING),
              BRDB_AI_OVERFLOW | BRDB_AI_RUNNING);

    const AI_REQUEST data = GetData(caller, 512);
    EXPECT_EQ(data.status, 0u);
    ASSERT_EQ(data.samplingTimes, 512u) << "the newest scans, not only those since the wrap";
    EXPECT_TRUE(FollowsTheSignal(caller.Samples(), 512, 2, kClockUs));

    wait = caller.Wait();
    ASSERT_EQ(caller.Send(IOCTL_AI_STOP, caller.Block()).status, 0u);
    EXPECT_TRUE(wait->Wait(5000));
}

TEST_F(AiRequestTest, AFailedRingAllocationIsTheStartsStatus)
{
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel11, caller);
    AI_REQUEST block{};
    kernel::FailNext(kernel::Fault::PoolAllocation);
    caller.Device().App().Run([&] { IoctlAiStart(Device(), &block); });
    EXPECT_EQ(block.status, 21461u);
    EXPECT_FALSE(BrdBIsAiBufferAllocated(object));
    EXPECT_EQ(BrdBGetAiStatus(object) & BRDB_AI_RUNNING, 0u);
}

TEST_F(AiRequestTest, AUserBufferStartFindsNoTransferAttached)
{
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel30, caller);
    AI_REQUEST block = caller.Block();
    block.transferMode = 1;
    ASSERT_EQ(caller.Set(IOCTL_AI_TRANSFER_MODE, block).status, 0u);
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 21466u);
    EXPECT_EQ(BrdBGetAiStatus(object) & BRDB_AI_RUNNING, 0u);
}

TEST_F(AiRequestTest, AStartRoutedToTheEventControllerIsTriggerTen)
{
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel10, caller);
    DEV_REQUEST route{};
    route.ecuDestination = 0;
    route.ecuSource = 384;
    ASSERT_EQ(caller.Device().Dev(IOCTL_ECU_SIGNAL, route).status, APIERR_SUCCESS);
    EXPECT_EQ(caller.Get(IOCTL_AI_START_TRIGGER, caller.Block()).startTrigger, 10);
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    EXPECT_EQ(BrdBGetAiStatus(object) & 0x3, 0x1u) << "no wait for a start trigger";
}

TEST_F(AiRequestTest, APowerDownStopsASamplingUnit)
{
    AiCaller caller;
    PBOARD_B_CONTEXT object = Ready(kModel11, caller);
    ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
    auto wait = caller.Wait();
    ASSERT_NE(BoardModel().StatusRegister(BoardBModel::Ai) & BoardBModel::kBusy, 0u);
    ASSERT_EQ(host_->Suspend(device_), STATUS_SUCCESS);
    EXPECT_EQ(BoardModel().StatusRegister(BoardBModel::Ai) & BoardBModel::kBusy, 0u);
    EXPECT_EQ(BrdBGetAiStatus(object) & BRDB_AI_RUNNING, 0u);
    ASSERT_TRUE(wait->Wait(5000));
    EXPECT_EQ(wait->Status(), STATUS_SUCCESS);

    // Without power the board starts nothing, whoever opens it meanwhile: its service routine
    // would claim none of the run's interrupts.
    AiCaller late;
    ASSERT_EQ(late.Open(device_), 0u);
    EXPECT_EQ(late.Send(IOCTL_AI_START, late.Block()).status, DEVERR_POWERED_DOWN);
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, DEVERR_POWERED_DOWN);
    EXPECT_EQ(BoardModel().StatusRegister(BoardBModel::Ai) & BoardBModel::kBusy, 0u);
    host_->Resume(device_);
}

// A resume whose power-up cannot be requested leaves the device in D3. A stop and start
// meanwhile (whose bus-master set-up on this board ends the error state) must not let a run
// start there: its service routine claims nothing in D3, and the run would hold the line.
TEST_F(AiRequestTest, AStartInD3AfterAFailedPowerUpKeepsTheBoardPoweredDown)
{
    AiCaller caller;
    Ready(kModel10, caller);
    PDEVICE_EXTENSION ext = Device();
    ASSERT_EQ(host_->Suspend(device_), STATUS_SUCCESS);
    kernel::FailNext(kernel::Fault::IrpAllocation);   // the device power request of the resume
    ASSERT_EQ(host_->Resume(device_), STATUS_SUCCESS);
    ASSERT_EQ(ext->devicePowerState, ULONG(PowerDeviceD3));
    ASSERT_EQ(host_->Stop(device_), STATUS_SUCCESS);
    ASSERT_EQ(host_->Start(device_), STATUS_SUCCESS);
    EXPECT_EQ(ext->initError, DEVERR_POWERED_DOWN);
    EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, DEVERR_POWERED_DOWN);
    EXPECT_EQ(BoardModel().StatusRegister(BoardBModel::Ai) & BoardBModel::kBusy, 0u);

    // The next power-up gives the board back: the open ends the state and a run starts.
    ASSERT_EQ(host_->Suspend(device_), STATUS_SUCCESS);
    ASSERT_EQ(host_->Resume(device_), STATUS_SUCCESS);
    ASSERT_EQ(ext->devicePowerState, ULONG(PowerDeviceD0));
    AiCaller again;
    ASSERT_EQ(again.Open(device_), 0u);
    EXPECT_EQ(ext->initError, DEVERR_NONE);
}

// A board whose interrupt never connected answers 2 to every request but reset. A return to D0
// makes that 7, which an open clears; a reset clears 2 itself. Either way the board then runs with
// no interrupt to end the run a stop leaves to it (model 10), and either way a reset ends that
// run: the return to D0 reaches nothing the reset does not.
TEST_F(AiRequestTest, ABoardWithoutItsInterruptRunsAfterAResumeAsAfterAResetAndAResetEndsTheRun)
{
    enum class Clear { Resume, Reset };
    for (const Clear clear : {Clear::Resume, Clear::Reset}) {
        SCOPED_TRACE(clear == Clear::Resume ? "resume" : "reset");
        Fresh();
        BootOptions options;
        options.interrupt = false;
        device_ = Boot(kModel10, options);
        PDEVICE_EXTENSION ext = Device();
        ASSERT_EQ(ext->interruptObject, nullptr);
        AiCaller caller;
        EXPECT_EQ(caller.Open(device_), DEVERR_NO_INTERRUPT);
        if (clear == Clear::Resume) {
            ASSERT_EQ(host_->Suspend(device_), STATUS_SUCCESS);
            ASSERT_EQ(host_->Resume(device_), STATUS_SUCCESS);
            EXPECT_EQ(ext->initError, DEVERR_POWERED_DOWN);
        } else {
            EXPECT_EQ(caller.Device().Reset(), APIERR_NO_BOARD_OBJECT);
            EXPECT_EQ(ext->initError, DEVERR_NONE);
        }
        ASSERT_EQ(caller.Device().Open(), APIERR_SUCCESS);
        EXPECT_EQ(ext->initError, DEVERR_NONE);

        AI_REQUEST block = caller.Block();
        block.eventMask = BRDB_AI_EVENT_END;
        ASSERT_EQ(caller.Set(IOCTL_AI_EVENT, block).status, 0u);
        ASSERT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u);
        auto wait = caller.Wait();
        ASSERT_NE(BoardModel().StatusRegister(BoardBModel::Ai) & BoardBModel::kBusy, 0u) << "the unit samples";
        ASSERT_EQ(caller.Send(IOCTL_AI_STOP, block).status, 0u);
        EXPECT_FALSE(wait->Wait(200)) << "no interrupt ends the run";
        EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, APIERR_BUSY);

        EXPECT_EQ(caller.Device().Reset(), APIERR_SUCCESS);
        EXPECT_EQ(BrdBGetAiStatus(ext->boardB) & (BRDB_AI_RUNNING | BRDB_AI_SAMPLING), 0u);
        EXPECT_EQ(caller.Send(IOCTL_AI_START, caller.Block()).status, 0u) << "the reset ended the run";
        EXPECT_EQ(caller.Send(IOCTL_AI_STOP, block).status, 0u);
        wait->Cancel();
        wait->Wait(5000);
        caller.Device().Disconnect();
    }
}

TEST_F(AiRequestTest, AWaitOnADeviceWithoutABoardObjectCompletes)
{
    Boot(kModel11);
    AiCaller caller;
    ASSERT_EQ(caller.Device().Connect(), STATUS_SUCCESS);   // connected, never registered
    auto wait = caller.Wait();
    ASSERT_TRUE(wait->Wait(5000));
    EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
    EXPECT_EQ(caller.Send(IOCTL_AI_FETCH_EVENT, caller.Block()).status, APIERR_NO_BOARD_OBJECT);
    EXPECT_EQ(caller.Send(IOCTL_AI_SINGLE, caller.Block()).status, APIERR_NO_BOARD_OBJECT);
}

// ---------------------------------------------------------------------------------------
// A process that never opened the device converts and sets while another process opens and
// closes it: every request sees either the object or no object, never a freed one.
TEST_F(AiRequestTest, RequestsRacingAnotherProcesssLastCloseNeverUseAFreedObject)
{
    Boot(kModel11);
    AiCaller user;
    ASSERT_EQ(user.Device().Connect(), STATUS_SUCCESS);
    std::atomic<bool> done{false};
    std::thread owner([&] {
        Client opener;
        ASSERT_EQ(opener.Connect(), STATUS_SUCCESS);
        for (int round = 0; round < 200; ++round) {
            opener.Open();
            opener.Close();
        }
        done = true;
    });
    size_t answered = 0;
    while (!done) {
        AI_REQUEST block = user.Block();
        block.channelCount = 4;
        for (ULONG code : {IOCTL_AI_MULTI, IOCTL_AI_CHANNELS, IOCTL_AI_RANGE, IOCTL_AI_GET_STATUS, IOCTL_AI_FETCH_EVENT}) {
            const ULONG status = user.Send(code, block).status;
            EXPECT_TRUE(status == APIERR_SUCCESS || status == APIERR_NO_BOARD_OBJECT || status == 21441 ||
                        status == APIERR_BUSY)
                << std::hex << code << " " << std::dec << status;
            ++answered;
        }
    }
    owner.join();
    EXPECT_GT(answered, 0u);
}

}  // namespace
}  // namespace ai_test
