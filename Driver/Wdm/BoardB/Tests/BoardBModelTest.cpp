// The class-B board models answer the driver's register paths: polled conversions and
// outputs, busy bits that clear or stay stuck, interrupt masks, acknowledgement and the line,
// routes and software pulses, sampling into the FIFO on the clock, counters and lines. Every
// access goes through the register layer, as the board engines will make it.
#include "BoardBFixture.h"

#include "Hardware/BoardFactory.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>
#include <initializer_list>

namespace regbtest {
namespace {

using hw::BoardBModel;

constexpr uint32_t kPollLimit = 99999;

// Reads a status until the bits clear; false after kPollLimit reads (as the engines bound it).
template <typename Read>
bool WaitClear(Read read, uint32_t bits)
{
    for (uint32_t poll = 0; poll < kPollLimit; ++poll) {
        if ((read() & bits) == 0) return true;
    }
    return false;
}

void Route(USHORT model, USHORT destination, USHORT source) { RegBWriteSystemCommand2(model, kBase, 3, destination, source); }

// The polled conversion of the channels as the engines program it: software start routed to
// the AI start, one scan, start, wait for the start to be taken, start pulse, wait for the
// end, read the FIFO. Returns the samples; empty when a wait ran out.
std::vector<ULONG> PolledConversion(USHORT model, std::initializer_list<USHORT> channels)
{
    const REGB_DIALECT dialect = RegBGetDialect(model);
    const auto n = USHORT(channels.size());
    Route(model, 0, 384);
    Route(model, 2, 17);   // the stop count ends the run
    RegBWriteAiCommand(model, kBase, 3, 10 * 40 - 1);
    if (model == 30) {
        ULONG mask = 0;
        for (USHORT ch : channels) mask |= 1u << ch;
        RegBWriteAiCommand(model, kBase, 5, mask);
    } else if (dialect == REGB_DIRECT) {
        USHORT index = 0;
        for (USHORT ch : channels) RegBWriteAiCommand2(model, kBase, 6, index++, ch);
        RegBWriteAiCommand(model, kBase, 5, n - 1u);
    } else if (n == 1) {
        RegBWriteAiCommand(model, kBase, 12, 0);
        RegBWriteAiCommand(model, kBase, 5, *channels.begin());
    } else {
        RegBWriteAiCommand(model, kBase, 12, 1);
        RegBWriteAiCommand(model, kBase, 5, n - 1u);
    }
    RegBWriteAiCommand(model, kBase, 9, 0);
    RegBWriteMemoryCommand(model, kBase, 7, 0);
    RegBStartAi(model, kBase);
    if (!WaitClear([&] { return RegBReadAiStatus(model, kBase); }, BoardBModel::kStartPending)) return {};
    RegBWriteSystemCommand(model, kBase, 5, 0);
    // The direct dialect waits for the end bit to appear, the others for the busy bit to go.
    const bool ended = dialect == REGB_DIRECT
                           ? WaitClear([&] { return ~RegBReadAiIntStatus(model, kBase); }, BoardBModel::kAiConversionEnd)
                           : WaitClear([&] { return RegBReadAiStatus(model, kBase); }, BoardBModel::kBusy);
    if (!ended) return {};
    std::vector<ULONG> samples;
    for (USHORT i = 0; i < n; ++i) samples.push_back(RegBReadAiData(model, kBase));
    return samples;
}

TEST_F(BoardBTest, PolledConversionConvertsTheProgrammedChannels)
{
    struct Case {
        USHORT model;
        std::initializer_list<USHORT> channels;
        std::vector<ULONG> expected;
    };
    const Case cases[] = {
        {10, {5}, {0x0505}},
        {21, {7, 2, 9}, {0x0707, 0x0202, 0x0909}},
        {11, {3}, {0x0303}},
        {37, {0, 1, 2, 3}, {0x0000, 0x0101, 0x0202, 0x0303}},
        {12000, {6}, {0x0606}},
        {12001, {0, 1}, {0x0000, 0x0101}},
        {30, {1, 3}, {0x1101, 0x3303}},   // 12-bit samples, channel tag in bits 12-15
    };
    for (const Case& c : cases) {
        Use(c.model);
        for (USHORT ch = 0; ch < 16; ++ch) Board().SetInputValue(ch, USHORT(ch * 0x101));
        EXPECT_EQ(PolledConversion(c.model, c.channels), c.expected) << "model " << c.model;
        EXPECT_EQ(RegBReadAiStatus(c.model, kBase) & BoardBModel::kRunning, 0u) << "one scan ends the run";
    }
}

TEST_F(BoardBTest, SamplesFollowTheSignalSourceAndTheResolution)
{
    Use(26);   // 12-bit board
    Board().SetInputValue(2, 0xFFFF);
    EXPECT_EQ(PolledConversion(26, {2}), std::vector<ULONG>{0x0FFF});
    Board().SetInputValue(2, std::nullopt);   // back to the ramp: channel × 0x100 + microseconds
    EXPECT_EQ(PolledConversion(26, {2}), std::vector<ULONG>{(0x200 + 1'000'000 / 1000) & 0xFFF});
}

// Busy bits clear after the configured number of status reads; a stuck bit never clears and
// holds back what it guards (a stuck conversion puts no sample in the FIFO).
TEST_F(BoardBTest, BusyBitsClearAfterBoundedReadsUnlessStuck)
{
    struct Case {
        const char* name;
        unsigned unit;
        uint32_t bit;
        std::function<void(USHORT)> set;
    };
    const Case cases[] = {
        {"start pending", BoardBModel::Ai, BoardBModel::kStartPending, [](USHORT m) { RegBStartAi(m, kBase); }},
        {"AI adjustment", BoardBModel::Ai, BoardBModel::kAdjustBusy, [](USHORT m) { RegBWriteAiCommand2(m, kBase, 32, 0x10, 0x80); }},
        {"AO adjustment", BoardBModel::Ao, BoardBModel::kAdjustBusy, [](USHORT m) { RegBWriteAoCommand2(m, kBase, 32, 27, 0x80); }},
    };
    auto status = [](unsigned unit, USHORT m) { return unit == BoardBModel::Ai ? RegBReadAiStatus(m, kBase) : RegBReadAoStatus(m, kBase); };
    for (USHORT model : {USHORT(10), USHORT(11), USHORT(12100), USHORT(12000)}) {
        for (const Case& c : cases) {
            const bool hasUnit = c.unit == BoardBModel::Ai ? model != 12100 : model != 12000;
            if (!hasUnit) continue;
            Use(model).SetBusyPolls(3);
            c.set(model);
            unsigned reads = 0;
            while ((status(c.unit, model) & c.bit) != 0 && reads < 10) ++reads;
            EXPECT_EQ(reads, 3u) << c.name << " on model " << model;

            Use(model).SetStuckBusy(c.unit, c.bit);
            c.set(model);
            EXPECT_FALSE(WaitClear([&] { return status(c.unit, model); }, c.bit)) << c.name << " on model " << model;
        }
    }
    Use(11).SetStuckBusy(BoardBModel::Ai, BoardBModel::kBusy);
    EXPECT_TRUE(PolledConversion(11, {1}).empty());
    EXPECT_EQ(Board().AiSamplesHeld(), 0u);
    Use(10).SetStuckBusy(BoardBModel::Ai, BoardBModel::kBusy);
    EXPECT_TRUE(PolledConversion(10, {1}).empty()) << "the direct dialect's end bit never comes either";
}

// Adjustment words land in the unit's adjustment register by address.
// A host keeps the nonvolatile memory in a file, which may take milliseconds to write: it hears
// of a completed write before the port write returns, while the board's lock is free for the
// board's own threads (its pacer and interrupt service).
TEST_F(BoardBTest, TheNonvolatileObserverRunsWithTheBoardFreeBeforeTheWriteReturns)
{
    Use(10).SetBusyPolls(0);
    std::atomic<bool> boardAnswered{false};
    bool answeredMeanwhile = false;
    std::thread other;
    std::vector<uint16_t> heard;
    Board().SetNonvolatileObserver([&](const BoardBModel::NonvolatileImage& image) {
        heard.push_back(image[0][size_t(BoardBModel::Bank::Current)][0x2A]);   // [0]: the input unit
        if (other.joinable()) return;
        other = std::thread([&] {
            (void)Board().Nonvolatile();   // takes the board's lock
            boardAnswered = true;
        });
        for (int wait = 0; wait < 2000 && !boardAnswered; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        answeredMeanwhile = boardAnswered;
    });
    ASSERT_EQ(RegBWriteAiEeprom(10, kBase, 0x300, 0), REGB_EEPROM_OK);   // write enable
    ASSERT_EQ(RegBWriteAiEeprom(10, kBase, 0x8100 + 0x2A, 0x1234), REGB_EEPROM_OK);
    EXPECT_EQ(heard, std::vector<uint16_t>{0x1234}) << "heard before the write returned, once";
    ASSERT_EQ(RegBWriteAiEeprom(10, kBase, 0x8100 + 0x2A, 0x4321), REGB_EEPROM_OK);
    EXPECT_EQ(heard, (std::vector<uint16_t>{0x1234, 0x4321}));
    other.join();
    EXPECT_TRUE(answeredMeanwhile) << "the board's lock was held while the observer ran";
    Board().SetNonvolatileObserver(nullptr);
}

TEST_F(BoardBTest, AdjustmentCommandsReachTheUnitRegister)
{
    Use(10);
    RegBWriteAoCommand2(10, kBase, 32, 27, 128);
    RegBWriteAiCommand2(10, kBase, 32, 0x14, 0x7F);
    EXPECT_EQ(Board().Adjustment(BoardBModel::Ao, 27), 128);
    EXPECT_EQ(Board().Adjustment(BoardBModel::Ai, 0x14), 0x7F);
}

// The polled output: one word into the AO FIFO, start, software start pulse, wait for the
// running bit to clear; the channel then holds the value.
TEST_F(BoardBTest, PolledOutputReachesTheChannel)
{
    for (USHORT model : {USHORT(10), USHORT(11), USHORT(12100)}) {
        Use(model);
        Route(model, 32, 384);
        Route(model, 34, 80);
        if (RegBGetDialect(model) == REGB_DIRECT) {
            RegBWriteAoCommand(model, kBase, 5, 1 + 0x8000);
        } else {
            RegBWriteAoCommand(model, kBase, 12, 0);
            RegBWriteAoCommand(model, kBase, 5, 1);
        }
        RegBWriteAoCommand(model, kBase, 9, 0);
        RegBWriteMemoryCommand(model, kBase, 8, 0);
        RegBWriteAoData(model, kBase, 0x4321);
        RegBStartAo(model, kBase);
        RegBWriteSystemCommand(model, kBase, 5, 0);
        EXPECT_TRUE(WaitClear([&] { return RegBReadAoStatus(model, kBase); }, BoardBModel::kBusy)) << "model " << model;
        EXPECT_EQ(Board().AoOutput(1), 0x4321) << "model " << model;
        EXPECT_EQ(Board().AoOutputs(), 1u);

        Use(model).SetStuckBusy(BoardBModel::Ao, BoardBModel::kBusy);
        EXPECT_FALSE(WaitClear([&] { return RegBReadAoStatus(model, kBase); }, BoardBModel::kBusy));
    }
}

// A board whose converters take no clock shorter than 35 us: a run at 30 us never begins (the
// unit raises its clock error with the end, takes or puts out no sample and is idle at once);
// the next start at exactly the limit runs. In each dialect, input and output alike.
TEST_F(BoardBTest, ASamplingClockBelowTheBoardsLimitIsAClockErrorAndTheNextStartAtTheLimitRuns)
{
    constexpr uint64_t kLimitNs = 35'000;
    constexpr uint32_t kErrorAndEnd = BoardBModel::kAiClockError | BoardBModel::kAiEnd;
    auto startAi = [](USHORT model, ULONG clockUs) {
        RegBWriteAiCommand(model, kBase, 3, clockUs * 40 - 1);
        RegBStartAi(model, kBase);
        RegBWriteSystemCommand(model, kBase, 5, 0);
    };
    auto startAo = [](USHORT model, ULONG clockUs) {
        RegBWriteAoCommand(model, kBase, 3, clockUs * 40 - 1);
        RegBWriteMemoryCommand(model, kBase, 8, 0);
        RegBWriteAoData(model, kBase, 0x4321);
        RegBStartAo(model, kBase);
        RegBWriteSystemCommand(model, kBase, 5, 0);
    };
    for (USHORT model : {USHORT(10), USHORT(11), USHORT(12000)}) {
        SCOPED_TRACE("input, model " + std::to_string(model));
        Use(model).SetBusyPolls(0);
        Board().SetClockLimitNs(kLimitNs);
        Route(model, 0, 384);
        RegBWriteAiCommand(model, kBase, 9, 999);
        startAi(model, 30);
        EXPECT_EQ(Board().InterruptStatus(BoardBModel::Ai) & kErrorAndEnd, kErrorAndEnd);
        EXPECT_EQ(Board().StatusRegister(BoardBModel::Ai) & (BoardBModel::kRunning | BoardBModel::kBusy), 0u);
        hw::Clock::Advance(1'000'000);
        Board().Service();
        EXPECT_EQ(Board().AiSamplesHeld(), 0u);

        startAi(model, 35);
        hw::Clock::Advance(1'000'000);
        Board().Service();
        EXPECT_NE(Board().StatusRegister(BoardBModel::Ai) & BoardBModel::kRunning, 0u);
        EXPECT_GT(Board().AiSamplesHeld(), 0u);
    }
    for (USHORT model : {USHORT(10), USHORT(11), USHORT(12100)}) {
        SCOPED_TRACE("output, model " + std::to_string(model));
        Use(model).SetBusyPolls(0);
        Board().SetClockLimitNs(kLimitNs);
        Route(model, 32, 384);
        Route(model, 34, 80);
        RegBWriteAoCommand(model, kBase, 9, 0);
        startAo(model, 30);
        EXPECT_EQ(Board().InterruptStatus(BoardBModel::Ao) & kErrorAndEnd, kErrorAndEnd);
        EXPECT_FALSE(Board().AoRunning());
        EXPECT_EQ(Board().StatusRegister(BoardBModel::Ao) & BoardBModel::kBusy, 0u);
        EXPECT_EQ(Board().AoOutputs(), 0u);

        startAo(model, 35);
        EXPECT_EQ(Board().AoOutputs(), 1u);
        EXPECT_EQ(Board().AoOutput(0), 0x4321);
    }
}

// Mask write between system commands 1 and 2, status raised by the unit, the group word and
// the line, acknowledgement: in each dialect.
TEST_F(BoardBTest, InterruptsAreMaskedAcknowledgedAndDriveTheLine)
{
    struct Case {
        USHORT model;
        uint16_t groupBit;
    };
    for (const Case& c : {Case{10, 0x1}, Case{11, 0x1}, Case{12000, 0x1}}) {
        Use(c.model);
        auto setMask = [&](ULONG enabled) {
            RegBWriteSystemCommand(c.model, kBase, 1, 0);
            RegBWriteAiIntStatus(c.model, kBase, RegBGetDialect(c.model) == REGB_WORD ? (~enabled & 0xFFFF) : ~enabled);
            RegBWriteSystemCommand(c.model, kBase, 2, 0);
        };
        setMask(0x2);
        Board().RaiseInterrupt(BoardBModel::Ai, 0x4);   // not enabled
        EXPECT_EQ(RegBReadIntGroupStatus(c.model, kBase), 0u);
        EXPECT_FALSE(Board().Irq().IsAsserted());
        EXPECT_EQ(RegBReadAiIntStatus(c.model, kBase), 0x4u) << "status shows every bit";

        Board().RaiseInterrupt(BoardBModel::Ai, 0x2);
        EXPECT_EQ(RegBReadIntGroupStatus(c.model, kBase), c.groupBit);
        EXPECT_TRUE(Board().Irq().IsAsserted());

        RegBWriteAiIntStatus(c.model, kBase, 0x2);   // acknowledge
        EXPECT_EQ(RegBReadIntGroupStatus(c.model, kBase), 0u);
        EXPECT_FALSE(Board().Irq().IsAsserted());
        EXPECT_EQ(RegBReadAiIntStatus(c.model, kBase), 0x4u);
    }
}

TEST_F(BoardBTest, ModularUnitsKeepTheirOwnBitPositions)
{
    Use(12000);
    // Enable mask 0x81000000 in the common layout is 0x8100 on the unit; its complement goes in.
    RegBWriteSystemCommand(12000, kBase, 1, 0);
    RegBWriteAiIntStatus(12000, kBase, USHORT(~0x8100));
    RegBWriteSystemCommand(12000, kBase, 2, 0);
    EXPECT_EQ(Board().InterruptMaskRegister(BoardBModel::Ai) & 0x81000000u, 0u);

    Board().RaiseInterrupt(BoardBModel::Ai, 0x1000000);   // clock error
    EXPECT_EQ(RegBReadAiIntStatus(12000, kBase), 0x100u);
    EXPECT_EQ(RegBReadIntGroupStatus(12000, kBase), 0x1u);
    RegBWriteAiIntStatus(12000, kBase, 0x100);
    EXPECT_EQ(Board().InterruptStatus(BoardBModel::Ai), 0u);

    Board().RaiseInterrupt(BoardBModel::Memory, 0x8000000 | 0x4);   // AO FIFO room, AI data ready
    EXPECT_EQ(RegBReadMemoryIntStatus(12000, kBase), 0x4004u);
}

// The group word of a modular unit reports only status its 16-bit register can show: a
// common-layout bit without a modular position would raise the line with nothing for the
// interrupt routine to read or acknowledge.
TEST_F(BoardBTest, ModularGroupWordReportsOnlyWhatTheRegisterShows)
{
    Use(12000);
    RegBWriteSystemCommand(12000, kBase, 1, 0);
    RegBWriteMemoryIntStatus(12000, kBase, USHORT(~0x4));   // AI data ready enabled
    RegBWriteSystemCommand(12000, kBase, 2, 0);

    Board().RaiseInterrupt(BoardBModel::Memory, BoardBModel::kMemAiFull);   // no modular position
    EXPECT_EQ(RegBReadIntGroupStatus(12000, kBase), 0u);
    EXPECT_FALSE(Board().Irq().IsAsserted());

    Board().RaiseInterrupt(BoardBModel::Memory, BoardBModel::kMemAiDataReady);
    EXPECT_EQ(RegBReadIntGroupStatus(12000, kBase), 0x100u);
    EXPECT_EQ(RegBReadMemoryIntStatus(12000, kBase) & 0x4, 0x4u);
    RegBWriteMemoryIntStatus(12000, kBase, 0x4);
    EXPECT_EQ(RegBReadIntGroupStatus(12000, kBase), 0u);
    EXPECT_FALSE(Board().Irq().IsAsserted());
}

TEST_F(BoardBTest, RoutesControlWordsAndPulses)
{
    Use(11);
    Route(11, 4, 66);
    Route(11, 116, 288);
    RegBWriteSystemCommand(11, kBase, 16, 0x410001);
    EXPECT_EQ(Board().Route(4), 66);
    EXPECT_EQ(Board().Route(116), 288);
    EXPECT_EQ(Board().SystemControl(16), 0x410001u);
    RegBClearSystemCommand(11, kBase);
    EXPECT_EQ(Board().Route(4), 0);
    EXPECT_EQ(Board().Route(116), 0);

    // A software stop pulse routed to the AI stop ends the repetition under way.
    Board().SetBusyPolls(0);
    Route(11, 0, 384);
    Route(11, 2, 385);
    RegBWriteAiCommand(11, kBase, 9, 999);
    RegBStartAi(11, kBase);
    RegBWriteSystemCommand(11, kBase, 5, 0);
    hw::Clock::Advance(30'000'000);   // past a few scans of the default 1 ms clock
    EXPECT_NE(RegBReadAiStatus(11, kBase) & BoardBModel::kRunning, 0u);
    RegBWriteSystemCommand(11, kBase, 6, 0);
    EXPECT_EQ(RegBReadAiStatus(11, kBase) & BoardBModel::kRunning, 0u);
    EXPECT_NE(RegBReadAiIntStatus(11, kBase) & BoardBModel::kAiEnd, 0u);
}

// Sampling on the clock fills the FIFO, reports it in the board status and raises the memory
// data-ready bit once per event slot count.
TEST_F(BoardBTest, SamplingFillsTheFifoOnTheClock)
{
    Use(11).SetBusyPolls(0);
    Route(11, 0, 384);
    RegBWriteAiCommand(11, kBase, 3, 100 * 40 - 1);     // 100 us
    RegBWriteAiCommand(11, kBase, 12, 1);
    RegBWriteAiCommand(11, kBase, 5, 1);                // 2 channels
    RegBWriteAiCommand(11, kBase, 9, 9);                // 10 scans
    Route(11, 2, 17);                                   // ending the run at the stop count
    RegBWriteMemoryCommand2W(11, kBase, 16, 0, 1);      // slot 0 mode 1
    RegBWriteMemoryCommand2(11, kBase, 17, 0, 2 * 4 - 1);   // every 4 scans
    RegBStartAi(11, kBase);
    RegBWriteSystemCommand(11, kBase, 5, 0);
    EXPECT_EQ(RegBReadMemory(11, kBase, 11), 2u) << "the first scan at the pulse";
    EXPECT_EQ(RegBReadBoardIntStatus(11, kBase) & 0x2, 0x2u);

    hw::Clock::Advance(350'000);   // scans at 100, 200, 300 us
    Board().Service();
    EXPECT_EQ(RegBReadMemory(11, kBase, 11), 8u);
    EXPECT_NE(RegBReadMemoryIntStatus(11, kBase) & BoardBModel::kMemAiDataReady, 0u);

    hw::Clock::Advance(10'000'000);
    EXPECT_EQ(RegBReadMemory(11, kBase, 11), 20u) << "the run stops after its 10 scans";
    EXPECT_EQ(RegBReadAiStatus(11, kBase) & BoardBModel::kRunning, 0u);
    for (int i = 0; i < 20; ++i) RegBReadAiData(11, kBase);
    EXPECT_EQ(RegBReadBoardIntStatus(11, kBase) & 0x2, 0u);
}

// A pacer asks the board at the scan that may raise something (the event slot's count, the
// memory filling, the stop count), and not at all while nothing runs; a write that starts a
// run wakes an attached pacer, a detached one is left alone.
TEST_F(BoardBTest, ServiceNextTellsTheScanOfTheNextEvent)
{
    Use(11).SetBusyPolls(0);
    EXPECT_EQ(Board().ServiceNext(), hw::PacedBoard::kNothingDue) << "nothing runs";
    hw::WakeFlag wake;
    Board().AttachPacer(&wake);
    const uint64_t none = 0;
    Route(11, 0, 384);
    RegBWriteAiCommand(11, kBase, 3, 100 * 40 - 1);     // 100 us
    RegBWriteAiCommand(11, kBase, 12, 1);
    RegBWriteAiCommand(11, kBase, 5, 1);                // 2 channels
    RegBWriteAiCommand(11, kBase, 9, 9);                // 10 scans
    Route(11, 2, 17);
    RegBWriteMemoryCommand2W(11, kBase, 16, 0, 1);      // slot 0 mode 1
    RegBWriteMemoryCommand2(11, kBase, 17, 0, 2 * 4 - 1);   // every 4 scans
    RegBStartAi(11, kBase);
    EXPECT_EQ(Board().ServiceNext(), hw::PacedBoard::kNothingDue) << "armed, waiting for its start";
    wake.Take(&none);
    const uint64_t t0 = hw::Clock::NowNs();
    RegBWriteSystemCommand(11, kBase, 5, 0);            // the first scan at the pulse
    EXPECT_TRUE(wake.Take(&none)) << "the run's start wakes the pacer";
    EXPECT_EQ(Board().ServiceNext(), t0 + 300'000) << "the fourth scan reaches the count";
    hw::Clock::Advance(299'999);
    EXPECT_EQ(Board().ServiceNext(), t0 + 300'000);
    EXPECT_EQ(Board().InterruptStatus(BoardBModel::Memory) & BoardBModel::kMemAiDataReady, 0u);
    hw::Clock::Advance(1);
    EXPECT_EQ(Board().ServiceNext(), t0 + 700'000) << "four scans more";
    EXPECT_NE(Board().InterruptStatus(BoardBModel::Memory) & BoardBModel::kMemAiDataReady, 0u);
    hw::Clock::Advance(400'000);
    EXPECT_EQ(Board().ServiceNext(), t0 + 900'000) << "the tenth scan ends the run";
    hw::Clock::Advance(200'000);
    EXPECT_EQ(Board().ServiceNext(), hw::PacedBoard::kNothingDue) << "ended";

    Board().AttachPacer(nullptr);
    wake.Take(&none);
    RegBStartAi(11, kBase);
    RegBWriteSystemCommand(11, kBase, 5, 0);
    EXPECT_FALSE(wake.Take(&none)) << "a detached pacer is not woken";
    EXPECT_NE(Board().ServiceNext(), hw::PacedBoard::kNothingDue) << "the next start runs";
}

// With no event slot, the scan that finds no room for itself: a FIFO of 1024 samples holds 341
// scans of three channels.
TEST_F(BoardBTest, ServiceNextTellsTheScanThatOverflowsTheFifo)
{
    Use(11).SetBusyPolls(0);
    Route(11, 0, 384);
    RegBWriteAiCommand(11, kBase, 3, 100 * 40 - 1);     // 100 us
    RegBWriteAiCommand(11, kBase, 12, 1);
    RegBWriteAiCommand(11, kBase, 5, 2);                // 3 channels
    RegBWriteAiCommand(11, kBase, 9, 99999);            // a stop count far off
    RegBStartAi(11, kBase);
    const uint64_t t0 = hw::Clock::NowNs();
    RegBWriteSystemCommand(11, kBase, 5, 0);
    EXPECT_EQ(Board().ServiceNext(), t0 + 341 * 100'000ull) << "scan 342 does not fit";
    for (int i = 0; i < 3; ++i) RegBReadAiData(11, kBase);
    EXPECT_EQ(Board().ServiceNext(), t0 + 342 * 100'000ull) << "a scan read out makes room for one more";
}

// The stop count only fires source 17; the run ends through the stop inputs as they are
// routed, or by the stop command. One channel every 100 us, stop count 10, two repetitions.
TEST_F(BoardBTest, ARunEndsThroughItsRoutedStopInputsOrTheStopCommand)
{
    struct Case {
        const char* what;
        USHORT stop1, stop2;    // sources of destinations 1 and 2
        ULONG delayCommand;     // AI command 10
        bool running;
        ULONG samples;          // after 5 ms
        ULONG stopTriggerCount; // memory register 18
        ULONG aiInterrupts;
    };
    const Case cases[] = {
        {"unrouted: the software decides", 0, 0, 0xFFFFFFFF, true, 51, 0, 0},
        {"repetition end at the stop count", 0, 17, 0xFFFFFFFF, false, 20, 20, 0x4 | 0x8 | 0x80000000},
        {"both inputs from 17 end each repetition once", 17, 17, 0xFFFFFFFF, false, 20, 20, 0x2 | 0x4 | 0x8 | 0x80000000},
        {"stop condition then a delay of 3 scans", 17, 18, 2, false, 26, 23, 0x2 | 0x4 | 0x8 | 0x80000000},
        {"a stop condition alone does not end it", 17, 0, 0xFFFFFFFF, true, 51, 10, 0x2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(11).SetBusyPolls(0);
        Route(11, 0, 384);
        Route(11, 1, c.stop1);
        Route(11, 2, c.stop2);
        RegBWriteAiCommand(11, kBase, 3, 100 * 40 - 1);   // 100 us
        RegBWriteAiCommand(11, kBase, 9, 9);
        RegBWriteAiCommand(11, kBase, 10, c.delayCommand);
        RegBWriteAiCommand(11, kBase, 11, 1);
        RegBStartAi(11, kBase);
        RegBWriteSystemCommand(11, kBase, 5, 0);
        hw::Clock::Advance(5'000'000);
        Board().Service();
        EXPECT_EQ((RegBReadAiStatus(11, kBase) & BoardBModel::kRunning) != 0, c.running);
        EXPECT_EQ(RegBReadMemory(11, kBase, 11), c.samples);
        EXPECT_EQ(RegBReadMemory(11, kBase, 18), c.stopTriggerCount);
        EXPECT_EQ(Board().InterruptStatus(BoardBModel::Ai), c.aiInterrupts);
        if (c.running) {
            RegBStopAi(11, kBase);
            hw::Clock::Advance(1'000'000);
            EXPECT_EQ(RegBReadMemory(11, kBase, 11), c.samples) << "the stop command ends sampling";
        }
    }
}

// Pins raise the signal unit's status as they fire and reach what they are routed to; model
// 38's end dword shows the run's end until the next start or its acknowledge.
TEST_F(BoardBTest, PinsRaiseSignalStatusAndModel38ShowsItsEnd)
{
    Use(11).SetBusyPolls(0);
    Route(11, 0, 144);
    RegBStartAi(11, kBase);
    for (const auto& [source, bit] : std::initializer_list<std::pair<uint16_t, ULONG>>{
             {136, 0x100}, {137, 0x200}, {138, 0x400}, {144, 0x10000}, {145, 0x20000}, {147, 0x80000}, {148, 0x100000}}) {
        RegBWriteSignalIntStatus(11, kBase, 0xFFFFFFFF);
        Board().FireSource(source);
        EXPECT_EQ(Board().InterruptStatus(BoardBModel::Signal), bit) << "source " << source;
    }
    EXPECT_NE(RegBReadAiStatus(11, kBase) & BoardBModel::kRunning, 0u) << "pin 144 started the armed unit";
    RegBWriteSignalIntStatus(11, kBase, 0xFFFFFFFF);
    Board().FireSource(17);
    EXPECT_EQ(Board().InterruptStatus(BoardBModel::Signal), 0u) << "not a pin";

    Use(38).SetBusyPolls(0);
    Route(38, 0, 384);
    Route(38, 2, 17);
    RegBWriteAiCommand(38, kBase, 9, 9);
    RegBStartAi(38, kBase);
    RegBWriteSystemCommand(38, kBase, 5, 0);
    EXPECT_EQ(RegBInDword(kBase + 84), 0u);
    hw::Clock::Advance(20'000'000);
    Board().Service();
    EXPECT_EQ(RegBInDword(kBase + 84), 1u) << "the run ended";
    RegBStartAi(38, kBase);
    EXPECT_EQ(RegBInDword(kBase + 84), 0u) << "a start clears it";
}

// A FIFO of 1024 samples holds 341 scans of three channels: the scan that does not fit is
// dropped whole, so that the next scan read still begins with channel 0.
TEST_F(BoardBTest, AFullFifoDropsWholeScans)
{
    Use(11).SetBusyPolls(0);
    Route(11, 0, 384);
    RegBWriteAiCommand(11, kBase, 3, 100 * 40 - 1);     // 100 us
    RegBWriteAiCommand(11, kBase, 12, 1);
    RegBWriteAiCommand(11, kBase, 5, 2);                // 3 channels
    RegBStartAi(11, kBase);
    RegBWriteSystemCommand(11, kBase, 5, 0);
    hw::Clock::Advance(50'000'000);
    Board().Service();
    EXPECT_EQ(RegBReadMemory(11, kBase, 11), 341u * 3);
    EXPECT_NE(RegBReadMemoryIntStatus(11, kBase) & BoardBModel::kMemAiOverflow, 0u);
    EXPECT_EQ(Board().AiGaps(), 1u);
    for (int i = 0; i < 3; ++i) RegBReadAiData(11, kBase);
    hw::Clock::Advance(1'000'000);
    Board().Service();
    EXPECT_EQ(RegBReadMemory(11, kBase, 11), 341u * 3) << "room for one scan more, the others dropped";
    EXPECT_EQ(Board().AiGaps(), 2u);
}

// The direct dialect's FIFO-type memory ends the run at its overflow and keeps what it holds;
// its ring type reports the wrap as its overflow and samples on over the oldest samples.
TEST_F(BoardBTest, TheDirectBoardsFifoOverflowEndsTheRunAndItsRingGoesOn)
{
    for (const uint32_t memoryType : {0u, 1u}) {
        SCOPED_TRACE(memoryType == 0 ? "FIFO type" : "ring type");
        Use(10).SetBusyPolls(0);
        Route(10, 0, 384);
        RegBWriteMemoryCommand(10, kBase, 1, 1);             // device buffer
        RegBWriteMemoryCommand(10, kBase, 9, memoryType);
        RegBWriteAiCommand(10, kBase, 3, 100 * 40 - 1);      // 100 us, one channel
        RegBStartAi(10, kBase);
        RegBWriteSystemCommand(10, kBase, 5, 0);
        hw::Clock::Advance(2 * 65536 * 100'000ull);            // twice what the memory holds
        Board().Service();
        const bool fifo = memoryType == 0;
        EXPECT_EQ(Board().AiSamplesHeld(), 65536u);
        EXPECT_NE(RegBReadMemoryIntStatus(10, kBase) & BoardBModel::kMemAiOverflow, 0u) << "full, or wrapped";
        EXPECT_EQ((Board().InterruptStatus(BoardBModel::Ai) & BoardBModel::kAiEnd) != 0, fifo);
        EXPECT_EQ((Board().StatusRegister(BoardBModel::Ai) & BoardBModel::kRunning) != 0, !fifo);
        if (fifo) {
            // Reading makes room, yet nothing more comes: the run is over.
            for (int i = 0; i < 4; ++i) RegBReadAiData(10, kBase);
            hw::Clock::Advance(1'000'000);
            Board().Service();
            EXPECT_EQ(Board().AiSamplesHeld(), 65536u - 4);
        }
    }
}

// A run converts the channels it was triggered with. The driver rewrites the channel command
// of a unit that still samples (the same count, as another process sets it): a scan that comes
// between the command and its data must not convert a channel list of its own, which on a full
// FIFO of three-channel scans fits in the one place left and tears every scan after it.
TEST_F(BoardBTest, ARunKeepsItsChannelsWhileTheirCommandIsRewritten)
{
    Use(11).SetBusyPolls(0);
    Route(11, 0, 384);
    RegBWriteAiCommand(11, kBase, 3, 100 * 40 - 1);     // 100 us
    RegBWriteAiCommand(11, kBase, 12, 1);
    RegBWriteAiCommand(11, kBase, 5, 2);                // 3 channels
    RegBStartAi(11, kBase);
    RegBWriteSystemCommand(11, kBase, 5, 0);
    hw::Clock::Advance(50'000'000);
    Board().Service();
    ASSERT_EQ(RegBReadMemory(11, kBase, 11), 341u * 3) << "full: one place left";

    ClearTraffic();
    RegBWriteAiCommand(11, kBase, 5, 2);
    const std::vector<Io> writes = Traffic(true);
    ASSERT_EQ(writes.size(), 2u) << "the command, then its data";
    for (const Io& io : writes) {
        hw::Clock::Advance(1'000'000);   // ten scans due before each write lands
        hw::IoSpace::Instance().Write(kBase + io.offset, io.width, *io.value);
    }
    RegBWriteAiCommand(11, kBase, 5, 0);                // one channel, for the next run
    for (int i = 0; i < 30; ++i) {
        hw::Clock::Advance(100'000);
        Board().Service();
        for (int k = 0; k < 3; ++k) RegBReadAiData(11, kBase);   // room for the next scan
    }
    EXPECT_EQ(RegBReadMemory(11, kBase, 11) % 3, 0u);
    while (RegBReadMemory(11, kBase, 11) != 0) {
        const ULONG first = RegBReadAiData(11, kBase);
        for (ULONG ch = 1; ch < 3; ++ch) ASSERT_EQ(RegBReadAiData(11, kBase), (first + ch * 0x100) & 0xFFFF) << "channel " << ch;
    }
}

// A string read of the data port takes the FIFO's samples in order, as as many single reads
// would: whole scans following the signal, also across the pieces a long string is read in,
// and single reads go on where it ended. Past the samples held it reads what an empty FIFO
// answers.
TEST_F(BoardBTest, AStringReadOfTheDataPortTakesTheSamplesInOrder)
{
    Use(11).SetBusyPolls(0);
    Route(11, 0, 384);
    RegBWriteAiCommand(11, kBase, 3, 100 * 40 - 1);     // 100 us
    RegBWriteAiCommand(11, kBase, 12, 1);
    RegBWriteAiCommand(11, kBase, 5, 2);                // 3 channels
    RegBStartAi(11, kBase);
    RegBWriteSystemCommand(11, kBase, 5, 0);
    hw::Clock::Advance(20'000'000);                     // 200 scans
    Board().Service();
    const ULONG held = RegBReadMemory(11, kBase, 11);
    ASSERT_GE(held, 600u);
    RegBStopAi(11, kBase);
    ClearTraffic();

    std::vector<ULONG> samples(600, 0xDEAD);
    RegBReadAiDataString(11, kBase, 597, samples.data());
    samples[597] = RegBReadAiData(11, kBase);
    samples[598] = RegBReadAiData(11, kBase);
    samples[599] = RegBReadAiData(11, kBase);
    EXPECT_EQ(Traffic(), std::vector<Io>(600, R(2, 0)));
    for (size_t scan = 0; scan < 200; ++scan) {
        const ULONG first = samples[3 * scan];
        if (scan > 0) {
            ASSERT_EQ(first, (samples[3 * (scan - 1)] + 100) & 0xFFFF) << "scan " << scan;
        }
        for (ULONG ch = 1; ch < 3; ++ch) ASSERT_EQ(samples[3 * scan + ch], (first + ch * 0x100) & 0xFFFF) << "scan " << scan;
    }
    EXPECT_EQ(RegBReadMemory(11, kBase, 11), held - 600);

    while (RegBReadMemory(11, kBase, 11) != 0) RegBReadAiData(11, kBase);
    const ULONG emptyRead = RegBReadAiData(11, kBase);
    ULONG emptyString[2] = {0xDEAD, 0xDEAD};
    RegBReadAiDataString(11, kBase, 2, emptyString);
    EXPECT_EQ(emptyString[0], emptyRead);
    EXPECT_EQ(emptyString[1], emptyRead);
}

TEST_F(BoardBTest, CounterCountsItsClockWhenRoutedToIt)
{
    Use(10);
    Route(10, 134, 272);                                // channel 0 counts its own clock
    RegBWriteCounterCommand2(10, kBase, 3, 0, 40 - 1);  // 1 us
    RegBWriteCounterCommand2(10, kBase, 5, 0, 0);
    RegBWriteCounterCommand(10, kBase, 1, 1);
    EXPECT_EQ(RegBReadCounterRunStatus(10, kBase), 1u);
    hw::Clock::Advance(1500'000);
    EXPECT_EQ(RegBReadCounter(10, kBase, 5, 0), 1500u);
    RegBWriteCounterCommand(10, kBase, 2, 1);
    EXPECT_EQ(RegBReadCounterRunStatus(10, kBase), 0u);
    EXPECT_NE(RegBReadCounterIntStatus(10, kBase) & 0x40000000u, 0u);

    // A start of both channels runs only the channels the model has.
    for (const auto& [model, channels] : {std::pair{USHORT(10), 3u}, std::pair{USHORT(4000), 1u}, std::pair{USHORT(11), 1u}}) {
        Use(model);
        RegBWriteCounterCommand(model, kBase, 1, 3);
        EXPECT_EQ(RegBReadCounterRunStatus(model, kBase), channels) << "model " << model;
    }
}

// Pulses on a count-input pin reach a channel only through the route of its count input.
TEST_F(BoardBTest, PinPulsesCountThroughTheCountInputRoute)
{
    struct Case {
        USHORT input0, input1;   // sources of destinations 134 and 135
        uint32_t count0, count1; // after 5 pulses on channel 0's pin and 3 on channel 1's
    };
    for (const Case& c : {Case{0, 0, 0, 0}, Case{150, 152, 5, 3}, Case{152, 150, 3, 5}, Case{150, 150, 5, 5},
                          Case{272, 152, 0, 3}}) {
        SCOPED_TRACE(testing::Message() << "routes " << c.input0 << " " << c.input1);
        Use(10);
        Route(10, 134, c.input0);
        Route(10, 135, c.input1);
        RegBWriteCounterCommand(10, kBase, 1, 3);
        Board().PulseCountPin(0, 5);
        Board().PulseCountPin(1, 3);
        EXPECT_EQ(RegBReadCounter(10, kBase, 5, 0), c.count0);
        EXPECT_EQ(RegBReadCounter(10, kBase, 5, 1), c.count1);
    }

    // A stopped channel counts nothing; matches and carry come as for the clock.
    Use(10);
    Route(10, 134, 150);
    Board().PulseCountPin(0, 5);
    EXPECT_EQ(RegBReadCounter(10, kBase, 5, 0), 0u);
    RegBWriteCounterCommand2(10, kBase, 7, 0, 4);
    RegBWriteCounterCommand2(10, kBase, 5, 0, 0xFFFFFFFE);
    RegBWriteCounterCommand(10, kBase, 1, 1);
    Board().PulseCountPin(0, 3);
    EXPECT_EQ(RegBReadCounter(10, kBase, 5, 0), 1u);
    EXPECT_EQ(RegBReadCounterIntStatus(10, kBase) & 0x10100u, 0x100u) << "carry; the match lies past the wrap";
    Board().PulseCountPin(0, 3);
    EXPECT_EQ(RegBReadCounterIntStatus(10, kBase) & 0x10100u, 0x10100u);

    // Channel 1 counts channel 0's matches.
    Use(10);
    Route(10, 134, 150);
    Route(10, 132, 288);                                // channel 0 restarts from its preset at a match
    Route(10, 135, 288);
    RegBWriteCounterCommand2(10, kBase, 7, 0, 2);
    RegBWriteCounterCommand(10, kBase, 1, 3);
    for (int i = 0; i < 7; ++i) Board().PulseCountPin(0, 1);
    EXPECT_EQ(RegBReadCounter(10, kBase, 5, 0), 1u);
    EXPECT_EQ(RegBReadCounter(10, kBase, 5, 1), 3u);
}

TEST_F(BoardBTest, LinesReachTheBoard)
{
    for (USHORT model : {USHORT(20), USHORT(35)}) {
        Use(model).SetDigitalInput(0x9);
        EXPECT_EQ(RegBReadDi(model, kBase), 0x9u);
        RegBWriteDo(model, kBase, 0x6);
        RegBWriteSignalEnable(model, kBase, 0xFFFFFF00);
        RegBWriteExtOutput(model, kBase, 0xFFC0FF00);
        EXPECT_EQ(Board().DigitalOutput(), 0x6u);
        EXPECT_EQ(Board().SignalEnable(), 0xFFFFFF00u);
        EXPECT_EQ(Board().ExternalOutput(), 0xFFC0FF00u);
    }
}

// Two threads on one board: unit events raised and acknowledged on one, register work on the
// other. The line ends asserted exactly when the group word has something pending.
TEST_F(BoardBTest, LineFollowsTheGroupWordUnderConcurrentAccess)
{
    Use(11);
    RegBWriteSystemCommand(11, kBase, 1, 0);
    RegBWriteMemoryIntStatus(11, kBase, ~0x4u);
    RegBWriteSystemCommand(11, kBase, 2, 0);
    std::atomic<bool> stop{false};
    std::thread events([&] {
        for (int i = 0; i < 2000; ++i) {
            Board().RaiseInterrupt(BoardBModel::Memory, 0x4);
            RegBWriteMemoryIntStatus(11, kBase, 0x4);
        }
        stop = true;
    });
    while (!stop) {
        RegBReadAiStatus(11, kBase);
        RegBWriteDo(11, kBase, 1);
    }
    events.join();
    Board().Service();
    EXPECT_EQ(Board().Irq().IsAsserted(), Board().GroupWord() != 0);
    Board().RaiseInterrupt(BoardBModel::Memory, 0x4);
    EXPECT_TRUE(Board().Irq().IsAsserted());
}

// A device list names the models by dialect and model code.
TEST(BoardBFactoryTest, DialectsAreRegisteredByName)
{
    auto& factory = hw::BoardFactory::Instance();
    const auto command = factory.Create("classb-command", "38");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(static_cast<BoardBModel&>(*command).ModelCode(), 38);
    EXPECT_EQ(static_cast<BoardBModel&>(*factory.Create("classb-direct")).ModelCode(), 10);
    EXPECT_EQ(static_cast<BoardBModel&>(*factory.Create("classb-word", "12101")).RegisterDialect(), BoardBModel::Dialect::Word);
    EXPECT_THROW(factory.Create("classb-direct", "11"), std::invalid_argument) << "model of another dialect";
    EXPECT_THROW(factory.Create("classb-word", "12x"), std::invalid_argument);
    EXPECT_EQ(hw::MakeBoardB(1000), nullptr);
    // After the code, the loop-back wiring and the clock limit, each once, and nothing else.
    for (const char* args : {"10 loopback", "10  loopback=255:0", "10 loopback=1:3", "10 clocklimit=35000",
                             "10 clocklimit=1 loopback=1:3", "10 loopback  clocklimit=0"}) {
        EXPECT_NE(factory.Create("classb-direct", args), nullptr) << args;
    }
    for (const char* args : {"10 loop", "10 loopback=1", "10 loopback=256:0", "10 loopback=0:", "10 loopback:1:3",
                             "10 loopback=1:3 x", "10 10", "10 clocklimit=", "10 clocklimit=35us", "10 clocklimit=-1",
                             "10 clocklimit=1 clocklimit=2", "10 loopback loopback", "10 clocklimit"}) {
        EXPECT_THROW(factory.Create("classb-direct", args), std::invalid_argument) << args;
    }
}

}  // namespace
}  // namespace regbtest
