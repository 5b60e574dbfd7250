// The DMA engine of the bus-master class-B board models, as the driver's bus master meets it
// in port range 1:
// - the engine alone: descriptor loads and resets, the list's end and the 0xC000 loop, the
//   24-bit counter with its wrap read as 0xFFFFFF, the transfer-count event, the disable and
//   status registers, an address the bus never handed out;
// - on the boards: user-buffer AI scans of model 10 and 30 in the words the sampling-data size
//   counts, lost scans in the extra status, the line, AO words out of channel 2 in order.
#include "BoardBFixture.h"

#include "BusMasterEngine.h"
#include "Hardware/MemorySpace.h"

#include <cstring>
#include <vector>

namespace regbtest {
namespace {

using hw::BoardBModel;
using hw::BusMasterEngine;

constexpr uint64_t kBus = 0x7000'0000;   // where the test's host memory lies on the bus
constexpr uint32_t kLoad = 8, kControl = 32, kMode = 36, kDisable = 40, kStatus = 44;

// Host memory on the bus for the test's lifetime, filled with a mark.
class BusPages {
public:
    explicit BusPages(size_t bytes) : bytes_(bytes, 0xEE) { hw::BusMemory::Instance().Expose(kBus, bytes_.data(), bytes); }
    ~BusPages() { hw::BusMemory::Instance().Withdraw(kBus); }
    uint32_t Word(size_t index) const
    {
        uint32_t w;
        std::memcpy(&w, bytes_.data() + 4 * index, 4);
        return w;
    }
    void SetWord(size_t index, uint32_t w) { std::memcpy(bytes_.data() + 4 * index, &w, 4); }

private:
    std::vector<uint8_t> bytes_;
};

// Loads a list into a channel through its registers, as the driver's descriptor load does.
template <typename Port>
void Load(Port write, unsigned channel, const std::vector<BusMasterEngine::Descriptor>& list)
{
    const uint32_t base = channel == 1 ? 0 : 16;
    write(base + kLoad, 2, 1);
    for (const auto& d : list) {
        write(base + 4, 2, d.lengthWord);
        write(base + 0, 4, d.address);
    }
    write(base + kLoad, 2, 0);
}

class EngineTest : public ::testing::Test {
protected:
    void Write(uint32_t offset, unsigned width, uint32_t value) { engine_.Write(offset, width, value); }
    void Load(unsigned channel, const std::vector<BusMasterEngine::Descriptor>& list)
    {
        regbtest::Load([this](uint32_t o, unsigned w, uint32_t v) { Write(o, w, v); }, channel, list);
    }
    BusMasterEngine engine_;
};

TEST_F(EngineTest, ALoadReplacesTheListAndAResetKeepsItAndStartsOver)
{
    BusPages pages(0x100);
    const std::vector<BusMasterEngine::Descriptor> list = {{uint32_t(kBus), 8}, {uint32_t(kBus + 0x40), 0x8008}};
    Load(1, list);
    EXPECT_EQ(engine_.List(1), list);
    EXPECT_TRUE(engine_.List(2).empty());
    Write(kControl, 2, 1);
    EXPECT_TRUE(engine_.Input({1, 2, 3}));
    EXPECT_EQ(engine_.Read(0, 4), 3u);

    Load(1, {});   // a reset: 1 then 0 with no entry between
    EXPECT_EQ(engine_.List(1), list);
    EXPECT_EQ(engine_.Read(0, 4), 0u) << "the counter starts over";
    EXPECT_TRUE(engine_.Input({7}));
    EXPECT_EQ(pages.Word(0), 7u) << "from the list's first byte";
}

// A list of two 8-byte entries takes four words; what the last entry's flags make of a fifth.
TEST_F(EngineTest, TheLastEntryEndsTheListOrLoopsBackToTheFirst)
{
    struct Case {
        const char* name;
        uint16_t lastFlags;
        bool fifthTaken;
        uint32_t status;
        std::vector<uint32_t> memory;   // words 0, 1 of entry one and 16, 17 of entry two
    };
    const Case cases[] = {
        {"0x8000 ends it", 0x8000, false, BusMasterEngine::kSourceListEnd, {1, 2, 3, 4}},
        {"0xC000 loops", 0xC000, true, 0, {5, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BusMasterEngine engine;
        BusPages pages(0x100);
        regbtest::Load([&](uint32_t o, unsigned w, uint32_t v) { engine.Write(o, w, v); }, 1,
                       {{uint32_t(kBus), 8}, {uint32_t(kBus + 0x40), uint16_t(c.lastFlags | 8)}});
        engine.Write(kControl, 2, 1);
        EXPECT_TRUE(engine.Input({1, 2}));
        EXPECT_TRUE(engine.Input({3, 4}));
        EXPECT_EQ(engine.Input({5}), c.fifthTaken);
        EXPECT_EQ(engine.Read(kStatus, 4), c.status);
        EXPECT_EQ((std::vector<uint32_t>{pages.Word(0), pages.Word(1), pages.Word(16), pages.Word(17)}), c.memory);
        EXPECT_EQ(pages.Word(2), 0xEEEEEEEEu) << "nothing outside the entries";
    }
}

TEST_F(EngineTest, TheCounterWrapsThroughAllOnesAndTheEventComesEveryInterval)
{
    BusPages pages(0x1000);
    Load(2, {{uint32_t(kBus), 0xC000 | 0x1000}});
    Write(16 + 12, 4, 3);   // an event every 3 transfers
    engine_.PresetCounter(2, 0xFFFFFD);
    Write(kControl, 2, 2);
    // Channel 2 fetches ahead as soon as it runs: the counter and the sources show the fetches.
    EXPECT_EQ(engine_.Transfers(2), BusMasterEngine::kAheadWords);
    EXPECT_EQ(engine_.Read(16, 4), (0xFFFFFDu + BusMasterEngine::kAheadWords) & 0xFFFFFF);

    BusMasterEngine fresh;
    regbtest::Load([&](uint32_t o, unsigned w, uint32_t v) { fresh.Write(o, w, v); }, 1, {{uint32_t(kBus), 0xC000 | 0x1000}});
    fresh.Write(12, 4, 3);
    fresh.PresetCounter(1, 0xFFFFFD);
    fresh.Write(kControl, 2, 1);
    struct Step {
        uint32_t counter;
        uint32_t status;
    };
    const Step steps[] = {{0xFFFFFE, 0}, {0xFFFFFF, BusMasterEngine::kSourceWrap}, {0, 0x1}, {1, 0}};
    for (const Step& s : steps) {
        ASSERT_TRUE(fresh.Input({0}));
        EXPECT_EQ(fresh.Read(0, 4), s.counter);
        EXPECT_EQ(fresh.Read(kStatus, 4), s.status) << "after reaching 0x" << std::hex << s.counter;
        fresh.Write(kStatus, 4, s.status);   // acknowledged
    }
    EXPECT_EQ(engine_.Read(kStatus, 4) & 0xFFFF, 0u) << "channel 2's sources lie in the high half";
    EXPECT_NE(engine_.Read(kStatus, 4) & (BusMasterEngine::kSourceWrap << 16), 0u);
}

TEST_F(EngineTest, TheMaskDecidesTheInterruptAndAWriteOfOnesAcknowledges)
{
    BusPages pages(0x100);
    Load(1, {{uint32_t(kBus), 0x8004}});
    Write(kControl, 2, 1);
    Write(kDisable, 4, 0xFFFFFFFF);
    ASSERT_TRUE(engine_.Input({9}));
    EXPECT_EQ(engine_.Read(kStatus, 4), BusMasterEngine::kSourceListEnd);
    EXPECT_FALSE(engine_.InterruptPending()) << "a disabled source is recorded, not raised";
    Write(kDisable, 4, ~BusMasterEngine::kSourceListEnd);
    EXPECT_TRUE(engine_.InterruptPending());
    Write(kStatus, 4, 0x1);
    EXPECT_TRUE(engine_.InterruptPending()) << "only the written bits are acknowledged";
    Write(kStatus, 4, BusMasterEngine::kSourceListEnd);
    EXPECT_FALSE(engine_.InterruptPending());
    Write(kMode, 2, 4);
    EXPECT_EQ(engine_.Mode(), 4u);
}

TEST_F(EngineTest, NothingMovesWithoutARunBitAListOrABusAddressHandedOut)
{
    BusPages pages(0x100);
    EXPECT_FALSE(engine_.Input({1})) << "no list";
    Load(1, {{uint32_t(kBus + 0x1000), 0x8010}});   // past the pages on the bus
    EXPECT_FALSE(engine_.Input({1})) << "not running";
    Write(kControl, 2, 1);
    EXPECT_FALSE(engine_.Input({1})) << "an address the bus refuses";
    EXPECT_EQ(engine_.Transfers(1), 0u);
    EXPECT_EQ(engine_.Read(0, 4), 0u);
}

// ---------------------------------------------------------------------------------------
// On the boards.
class BusMasterBoardTest : public BoardBTest {
protected:
    void Port(uint32_t offset, unsigned width, uint32_t value) { Board().PortWrite(1, offset, width, value); }
    uint32_t Port(uint32_t offset, unsigned width) { return Board().PortRead(1, offset, width); }
    void Load(unsigned channel, const std::vector<BusMasterEngine::Descriptor>& list)
    {
        regbtest::Load([this](uint32_t o, unsigned w, uint32_t v) { Port(o, w, v); }, channel, list);
    }
    // A user-buffer AI run of the channels, one scan every 100 us from the start pulse on.
    void StartUserBufferAi(USHORT model, const std::vector<USHORT>& channels)
    {
        Board().SetBusyPolls(0);
        RegBWriteSystemCommand2(model, kBase, 3, 0, 384);
        RegBWriteAiCommand(model, kBase, 3, 100 * (model == 30 ? 80 : 40) - 1);   // model 30 counts 80 MHz
        if (model == 30) {
            ULONG mask = 0;
            for (USHORT ch : channels) mask |= 1u << ch;
            RegBWriteAiCommand(model, kBase, 5, mask);
        } else {
            USHORT index = 0;
            for (USHORT ch : channels) RegBWriteAiCommand2(model, kBase, 6, index++, ch);
            RegBWriteAiCommand(model, kBase, 5, ULONG(channels.size()) - 1);
        }
        RegBWriteAiCommand(model, kBase, 9, 1000);
        RegBWriteMemoryCommand(model, kBase, 1, 0);   // user buffer
        RegBStartAi(model, kBase);
        RegBWriteSystemCommand(model, kBase, 5, 0);
    }
};

TEST_F(BusMasterBoardTest, UserBufferScansReachChannelOneInTheWordsOfTheSamplingDataSize)
{
    struct Case {
        USHORT model;
        std::vector<USHORT> channels;
        std::vector<uint32_t> scanWords;
    };
    const Case cases[] = {
        {10, {0, 1, 2}, {0x2222'1111, 0x0000'3333}},
        {30, {0, 1}, {0x1222'0111}},   // 12 bits, tagged with the channel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        BoardBModel& board = Use(c.model);
        ASSERT_TRUE(board.HasBusMaster());
        board.SetInputValue(0, 0x1111);
        board.SetInputValue(1, 0x2222);
        board.SetInputValue(2, 0x3333);
        BusPages pages(0x1000);
        Load(1, {{uint32_t(kBus), 0xC000 | 0x1000}});
        Port(kControl, 2, 1);
        StartUserBufferAi(c.model, c.channels);
        hw::Clock::Advance(250'000);   // the scan at the pulse and two more
        board.Service();
        const size_t n = c.scanWords.size();
        ASSERT_EQ(board.BmTransfers(1), 3 * n);
        for (size_t scan = 0; scan < 3; ++scan)
            for (size_t w = 0; w < n; ++w) EXPECT_EQ(pages.Word(scan * n + w), c.scanWords[w]) << "scan " << scan;
        EXPECT_EQ(board.AiSamplesHeld(), 0u) << "nothing in the sample memory";
        EXPECT_EQ(RegBReadExtIntStatus(c.model, kBase) & 0x3, 0u);

        Port(kControl, 2, 0);   // the channel stops: the next scan is lost
        hw::Clock::Advance(100'000);
        board.Service();
        EXPECT_EQ(RegBReadExtIntStatus(c.model, kBase) & 0x3, 0x3u) << "overflow warning and stop";
        EXPECT_EQ(board.BmTransfers(1), 3 * n);
    }
}

TEST_F(BusMasterBoardTest, TheEnginesSourcesRaiseTheLineWithoutTouchingTheGroupWord)
{
    for (USHORT model : {USHORT(10), USHORT(30)}) {
        SCOPED_TRACE(model);
        BoardBModel& board = Use(model);
        BusPages pages(0x100);
        Load(1, {{uint32_t(kBus), 0x8008}});
        Port(kDisable, 4, ~0x40u);
        Port(kControl, 2, 1);
        board.SetInputValue(0, 5);
        StartUserBufferAi(model, {0});
        hw::Clock::Advance(400'000);
        board.Service();
        EXPECT_EQ(Port(kStatus, 4) & 0x40, 0x40u);
        EXPECT_TRUE(board.Irq().IsAsserted());
        EXPECT_EQ(board.GroupWord(), 0u);
        Port(kStatus, 4, 0x40);
        EXPECT_FALSE(board.Irq().IsAsserted());
    }
    Use(11);
    EXPECT_FALSE(Board().HasBusMaster());
    EXPECT_EQ(Board().PortRead(1, 44, 4), 0u) << "no engine: range 1 reads 0";
}

TEST_F(BusMasterBoardTest, ChannelTwoFeedsTheOutputItsWordsInOrder)
{
    Use(10).SetBusyPolls(0);
    BusPages pages(0x1000);
    for (size_t i = 0; i < 8; ++i) pages.SetWord(i, uint32_t(2 * i + 2) << 16 | uint32_t(2 * i + 1));
    Load(2, {{uint32_t(kBus), 0x8000 | 32}});   // eight words: 16 samples, then the list ends
    RegBWriteAoCommand(10, kBase, 3, 10 * 40 - 1);
    RegBWriteAoCommand(10, kBase, 5, 1);   // two channels: one word a scan
    RegBWriteAoCommand(10, kBase, 9, 999);
    RegBWriteMemoryCommand(10, kBase, 2, 0);   // user buffer
    Port(kControl, 2, 2);
    EXPECT_EQ(Port(20, 2), 16u) << "the length register: samples fetched ahead";
    RegBStartAo(10, kBase);
    for (int i = 0; i < 10; ++i) {
        hw::Clock::Advance(10'000);
        Board().Service();
    }
    std::vector<uint16_t> expected(16);
    for (size_t i = 0; i < 16; ++i) expected[i] = uint16_t(i + 1);
    EXPECT_EQ(Board().AoRecord(), expected);
    EXPECT_FALSE(Board().AoRunning()) << "the output ends when the channel runs dry";
    EXPECT_NE(Board().InterruptStatus(BoardBModel::Memory) & BoardBModel::kMemAoEmpty, 0u);
    EXPECT_NE(Port(kStatus, 4) & (0x40u << 16), 0u) << "channel 2 reached its list's end";
}

}  // namespace
}  // namespace regbtest
