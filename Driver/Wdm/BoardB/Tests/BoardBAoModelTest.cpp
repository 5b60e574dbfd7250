// The analog output of the class-B board models as a driver meets it through the register
// layer: FIFO-type runs that consume the memory and end when it runs dry, ring-type runs that
// repeat the waveform from the ring start, repetitions with their end and re-arm, the memory
// event slots (FIFO room, data count), the start and stop pins, and the record of every sample
// output, on virtual time.
#include "BoardBFixture.h"

#include <numeric>
#include <utility>
#include <vector>

namespace regbtest {
namespace {

using hw::BoardBModel;

constexpr ULONG kClockUs = 10;
constexpr uint64_t kPeriodNs = kClockUs * 1000;

struct Output {
    ULONG channels = 1;
    ULONG scansPerRepetition = 1000;
    ULONG repeatCommand = 0;   // repetitions - 1, or 0x80000000 for endless
    ULONG memoryType = 0;
    ULONG retrigger = 0;
};

class BoardBAoTest : public BoardBTest {
protected:
    // Programs the unit as the driver does before a start, and empties the AO memory.
    void Program(USHORT model, const Output& o)
    {
        model_ = model;
        RegBWriteAoCommand(model, kBase, 3, kClockUs * 40 - 1);
        if (RegBGetDialect(model) != REGB_DIRECT) RegBWriteAoCommand(model, kBase, 12, 1);
        RegBWriteAoCommand(model, kBase, 5, o.channels - 1);
        RegBWriteAoCommand(model, kBase, 9, o.scansPerRepetition - 1);
        RegBWriteAoCommand(model, kBase, 11, o.repeatCommand);
        RegBWriteAoCommand(model, kBase, 13, o.retrigger);
        RegBWriteMemoryCommand(model, kBase, 10, o.memoryType);
        RegBWriteMemoryCommand(model, kBase, 8, 0);
    }

    void Write(const std::vector<USHORT>& samples)
    {
        for (USHORT s : samples) RegBWriteAoData(model_, kBase, s);
    }

    // A waveform in ring memory: written after a reset, ring start at the top minus its length.
    void LoadWaveform(const std::vector<USHORT>& samples, ULONG memorySize)
    {
        RegBWriteMemoryCommand(model_, kBase, 8, 0);
        Write(samples);
        RegBWriteMemoryCommand(model_, kBase, 36, memorySize - ULONG(samples.size()));
        RegBWriteMemoryCommand(model_, kBase, 6, 0);
    }

    // Moves the clock scan by scan, the board catching up after each.
    void Scans(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            hw::Clock::Advance(kPeriodNs);
            Board().Service();
        }
    }

    // Interrupt status in the common layout (the modular units show some bits elsewhere),
    // and its acknowledgement through the register.
    ULONG Memory() { return Board().InterruptStatus(BoardBModel::Memory); }
    ULONG Ao() { return Board().InterruptStatus(BoardBModel::Ao); }
    void AckMemory(ULONG bits) { RegBWriteMemoryIntStatus(model_, kBase, ToRegister(bits)); }
    void AckAo(ULONG bits) { RegBWriteAoIntStatus(model_, kBase, ToRegister(bits)); }
    ULONG ToRegister(ULONG bits) const
    {
        if (RegBGetDialect(model_) != REGB_WORD) return bits;
        constexpr std::pair<ULONG, ULONG> kModular[] = {{0x80000000, 0x8000}, {0x10000, 0x100}, {0x40000, 0x400}, {0x8000000, 0x4000}};
        ULONG value = bits & 0xFFFF;
        for (const auto& [common, modular] : kModular) {
            if (bits & common) value |= modular;
        }
        return value;
    }
    bool Running() { return (RegBReadAoStatus(model_, kBase) & BoardBModel::kRunning) != 0; }

    USHORT model_ = 0;
};

std::vector<USHORT> Ramp(size_t n, USHORT first = 1)
{
    std::vector<USHORT> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

std::vector<USHORT> Times(const std::vector<USHORT>& wave, int passes)
{
    std::vector<USHORT> v;
    for (int i = 0; i < passes; ++i) v.insert(v.end(), wave.begin(), wave.end());
    return v;
}

// FIFO type: scans take the samples in order, the first at the start; the repetition count
// ends nothing; the scan that finds less than a scan held ends the run with memory status
// 0x10000 (an underrun and the end of the data look alike to the board).
TEST_F(BoardBAoTest, FifoTypeConsumesTheMemoryUntilItRunsDry)
{
    for (USHORT model : {USHORT(11), USHORT(10), USHORT(12100)}) {
        Use(model);
        Program(model, {.channels = 2, .scansPerRepetition = 1, .repeatCommand = 0});
        Write(Ramp(7));
        RegBStartAo(model, kBase);
        EXPECT_EQ(Board().AoRecord(), Ramp(2)) << "model " << model << ": the first scan at the start";
        Scans(2);
        EXPECT_TRUE(Running()) << "model " << model << ": one repetition is no end in FIFO type";
        EXPECT_EQ(RegBReadMemory(model, kBase, 12), 1u);
        EXPECT_EQ(Memory() & BoardBModel::kMemAoEmpty, 0u);

        Scans(1);   // one sample left of a two-channel scan
        EXPECT_EQ(Board().StatusRegister(BoardBModel::Ao) & (BoardBModel::kRunning | BoardBModel::kBusy), 0u)
            << "model " << model << ": an end by itself leaves nothing to settle";
        EXPECT_NE(Memory() & BoardBModel::kMemAoEmpty, 0u);
        EXPECT_NE(Ao() & BoardBModel::kAoEnd, 0u);
        EXPECT_EQ(Board().AoRecord(), Ramp(6)) << "model " << model << ": no half scan, nothing twice";
        EXPECT_EQ(Board().AoOutput(1), 6u);
        const ULONG ext = RegBReadExtIntStatus(model, kBase) & BoardBModel::kExtAoEnd;
        EXPECT_EQ(ext, RegBGetDialect(model) == REGB_DIRECT ? BoardBModel::kExtAoEnd : 0u) << "model " << model;
    }
}

TEST_F(BoardBAoTest, AWriteIntoAFullMemoryIsDroppedAndReported)
{
    Use(11);
    Program(11, {});
    Write(Ramp(1025));
    EXPECT_EQ(RegBReadMemory(11, kBase, 12), 1024u);
    EXPECT_NE(Memory() & BoardBModel::kMemAoOverrun, 0u);
    RegBStartAo(11, kBase);
    Scans(1023);
    EXPECT_EQ(Board().AoRecord(), Ramp(1024));
}

// Ring type: the waveform lies from the ring start to the top; the read pointer comes round
// and the samples stay. Every pass raises the repetition end; the last ends the output.
TEST_F(BoardBAoTest, RingTypeRepeatsTheWaveformFromTheRingStart)
{
    struct Case {
        USHORT model;
        ULONG memorySize;
    };
    const std::vector<USHORT> wave = {0x100, 0x200, 0x300, 0x400, 0x500, 0x600};
    for (const Case& c : {Case{10, 65536}, Case{11, 1024}, Case{12101, 4096}}) {
        Use(c.model);
        Program(c.model, {.channels = 2, .scansPerRepetition = 3, .repeatCommand = 2, .memoryType = 1});
        LoadWaveform(wave, c.memorySize);
        RegBStartAo(c.model, kBase);
        Scans(2);
        EXPECT_NE(Ao() & BoardBModel::kAoRepeatEnd, 0u) << "model " << c.model;
        AckAo(BoardBModel::kAoRepeatEnd);
        EXPECT_TRUE(Running());

        Scans(6);
        EXPECT_FALSE(Running()) << "model " << c.model << ": the third pass was the last";
        EXPECT_EQ(Board().AoRecord(), Times(wave, 3)) << "model " << c.model;
        EXPECT_NE(Ao() & BoardBModel::kAoEnd, 0u);
        EXPECT_EQ(Memory() & BoardBModel::kMemAoEmpty, 0u) << "a ring never runs dry";
        Scans(3);
        EXPECT_EQ(Board().AoOutputs(), 18u) << "nothing after the end";
    }
}

// Endless repetition runs until the stop command; the stop ends it between two scans.
TEST_F(BoardBAoTest, EndlessRingRunsUntilTheStop)
{
    Use(11);
    Program(11, {.channels = 1, .scansPerRepetition = 4, .repeatCommand = 0x80000000, .memoryType = 1});
    LoadWaveform({1, 2, 3, 4}, 1024);
    RegBStartAo(11, kBase);
    Scans(399);
    EXPECT_TRUE(Running());
    EXPECT_EQ(Board().AoRecord(), Times({1, 2, 3, 4}, 100));
    RegBStopAo(11, kBase);
    EXPECT_FALSE(Running());
    EXPECT_NE(Ao() & BoardBModel::kAoEnd, 0u);
    EXPECT_NE(RegBReadAoStatus(11, kBase) & BoardBModel::kBusy, 0u) << "the last sample settles";
    Scans(10);
    EXPECT_EQ(Board().AoOutputs(), 400u);
}

// With re-arm each repetition, the run waits after every pass for the start destination (the
// start pin routed to it) and keeps its count: two pins give two passes and the end. The pins
// raise their signal status; the stop pin routed to destination 34 stops a run.
TEST_F(BoardBAoTest, PinsStartEachRepetitionAndStopTheRun)
{
    Use(10);
    Program(10, {.channels = 1, .scansPerRepetition = 3, .repeatCommand = 1, .memoryType = 1, .retrigger = 1});
    LoadWaveform({7, 8, 9}, 65536);
    RegBWriteSystemCommand2(10, kBase, 3, 32, BoardBModel::kSourceAoStartPin);
    RegBStartAo(10, kBase);
    Scans(5);
    EXPECT_TRUE(Board().AoRecord().empty()) << "armed, waiting for the pin";

    Board().FireSource(BoardBModel::kSourceAoStartPin);
    EXPECT_EQ(RegBReadSignalIntStatus(10, kBase) & BoardBModel::kSigAoStartEdge, BoardBModel::kSigAoStartEdge);
    RegBWriteSignalIntStatus(10, kBase, BoardBModel::kSigAoStartEdge);
    Scans(10);
    EXPECT_EQ(Board().AoRecord(), (std::vector<USHORT>{7, 8, 9})) << "one pass, then the wait";
    EXPECT_NE(RegBReadAoStatus(10, kBase) & BoardBModel::kBusy, 0u) << "busy while it waits to repeat";
    EXPECT_EQ(Ao() & BoardBModel::kAoEnd, 0u);

    Board().FireSource(BoardBModel::kSourceAoStartPin);
    Scans(10);
    EXPECT_EQ(Board().AoRecord(), (std::vector<USHORT>{7, 8, 9, 7, 8, 9}));
    EXPECT_NE(Ao() & BoardBModel::kAoEnd, 0u) << "the second pass was the last";
    EXPECT_FALSE(Running());

    // The stop pin routed to the stop destination.
    AckAo(0xFFFFFFFF);
    RegBWriteSystemCommand2(10, kBase, 3, 34, BoardBModel::kSourceAoStopPin);
    RegBWriteAoCommand(10, kBase, 11, 0x80000000);
    RegBStartAo(10, kBase);
    Board().FireSource(BoardBModel::kSourceAoStartPin);
    Scans(1);
    Board().FireSource(BoardBModel::kSourceAoStopPin);
    EXPECT_EQ(RegBReadSignalIntStatus(10, kBase) & BoardBModel::kSigAoStopEdge, BoardBModel::kSigAoStopEdge);
    EXPECT_NE(Ao() & BoardBModel::kAoEnd, 0u);
    EXPECT_FALSE(Running());
    EXPECT_EQ(Board().AoOutputs(), 8u);
}

// FIFO room, as the driver-ring start arms it (slot 1, mode 2, one scan): a refill on every
// room interrupt keeps the memory topped up, and what leaves the board is what was written,
// in order. The refill reads the held count and writes what fits, as the driver does.
TEST_F(BoardBAoTest, RoomInterruptsLetARefillKeepUp)
{
    for (USHORT model : {USHORT(11), USHORT(12100)}) {
        Use(model);
        constexpr ULONG kChannels = 2;
        const ULONG size = model == 11 ? 1024 : 4096;
        Program(model, {.channels = kChannels});
        RegBWriteMemoryCommand2W(model, kBase, 32, 1, 2);
        RegBWriteMemoryCommand2(model, kBase, 33, 1, kChannels);
        const std::vector<USHORT> source = Ramp(3 * size + 10);
        size_t next = 0;
        auto refill = [&] {
            const ULONG room = size - RegBReadMemory(model, kBase, 12);
            for (ULONG i = 0; i < room - room % kChannels && next < source.size(); ++i) RegBWriteAoData(model, kBase, source[next++]);
        };
        refill();
        RegBStartAo(model, kBase);
        unsigned rooms = 0;
        while (Running()) {
            Scans(1);
            if (Memory() & BoardBModel::kMemAoRoom) {
                ++rooms;
                AckMemory(BoardBModel::kMemAoRoom);
                refill();
            }
        }
        EXPECT_EQ(Board().AoRecord(), source) << "model " << model;
        EXPECT_GE(rooms, (source.size() - size) / kChannels) << "model " << model << ": a room interrupt per scan";
    }
}

// The data-count slot of the memory type in use: FIFO type raises 0x40000 once, when a scan
// takes the held samples below the slot's value; ring type raises it (direct dialect:
// 0x10000000) whenever the output position reaches the count, once per pass. A slot of the
// other memory type raises nothing.
TEST_F(BoardBAoTest, DataCountSlotsFollowTheMemoryType)
{
    Use(11);
    Program(11, {.channels = 1});
    RegBWriteMemoryCommand2W(11, kBase, 32, 0, 1);
    RegBWriteMemoryCommand2(11, kBase, 33, 0, 4 + 1);   // at or below 4 held
    Write(Ramp(10));
    RegBStartAo(11, kBase);   // 9 held
    Scans(4);                 // 5 held
    EXPECT_EQ(Memory() & BoardBModel::kMemAoDataCount, 0u);
    Scans(1);                 // 4 held
    EXPECT_NE(Memory() & BoardBModel::kMemAoDataCount, 0u);
    AckMemory(BoardBModel::kMemAoDataCount);
    Scans(2);
    EXPECT_EQ(Memory() & BoardBModel::kMemAoDataCount, 0u) << "once per fall below the count";

    struct Case {
        USHORT model;
        ULONG memorySize;
        ULONG bit;
    };
    for (const Case& c : {Case{10, 65536, BoardBModel::kMemAoDataCountDirect}, Case{11, 1024, BoardBModel::kMemAoDataCount}}) {
        Use(c.model);
        Program(c.model, {.channels = 2, .scansPerRepetition = 4, .repeatCommand = 2, .memoryType = 1});
        LoadWaveform(Ramp(8), c.memorySize);
        RegBWriteMemoryCommand2W(c.model, kBase, 32, 0, 1);   // FIFO slot: not in use
        RegBWriteMemoryCommand2(c.model, kBase, 33, 0, 1 + 1);
        RegBWriteMemoryCommand2W(c.model, kBase, 32, 1, 1);
        RegBWriteMemoryCommand2(c.model, kBase, 33, 1, 2 * 2 + 1);   // two scans into each pass
        RegBStartAo(c.model, kBase);
        unsigned events = 0;
        std::vector<size_t> at;
        for (unsigned scan = 1; scan < 12; ++scan) {
            Scans(1);
            const ULONG memory = Memory();
            EXPECT_EQ(memory & (c.bit ^ (BoardBModel::kMemAoDataCount | BoardBModel::kMemAoDataCountDirect)), 0u);
            if (memory & c.bit) {
                ++events;
                at.push_back(Board().AoRecord().size());
                AckMemory(c.bit);
            }
        }
        EXPECT_EQ(events, 3u) << "model " << c.model;
        EXPECT_EQ(at, (std::vector<size_t>{4, 12, 20})) << "model " << c.model << ": after two scans of each pass";
    }
}

// A pacer asks the output at the scan that may raise something: the one that finds too few
// samples, the repetition's end, the room slot's count. Appending samples wakes no pacer (it
// only puts events off). One channel, or two, of model 11 (1,024 samples).
TEST_F(BoardBAoTest, ServiceNextTellsTheOutputScanOfTheNextEvent)
{
    struct Case {
        const char* what;
        Output output;
        size_t samples;   // written before the start
        ULONG room;       // slot 1 mode 2 with this count; 0: no slot
        unsigned scans;   // from the start to the scan that raises something
    };
    const Case cases[] = {
        {"seven samples of two-channel scans run short at the fourth scan", {.channels = 2}, 7, 0, 3},
        {"a repetition of five scans ends at the fifth", {.channels = 1, .scansPerRepetition = 5}, 200, 0, 4},
        {"a full memory has room for ten at the tenth scan", {.channels = 1}, 1024, 10, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(11).SetBusyPolls(0);
        Program(11, c.output);
        if (c.room != 0) {
            RegBWriteMemoryCommand2W(11, kBase, 32, 1, 2);
            RegBWriteMemoryCommand2(11, kBase, 33, 1, c.room);
        }
        Write(Ramp(c.samples));
        const uint64_t t0 = hw::Clock::NowNs();
        RegBStartAo(11, kBase);   // the first scan at the start
        EXPECT_EQ(Board().ServiceNext(), t0 + c.scans * kPeriodNs);
        Scans(c.scans - 1);
        EXPECT_EQ(Board().ServiceNext(), t0 + c.scans * kPeriodNs) << "nothing raised before it";
    }

    // The room case on: raised, and raised again at each scan while there is room.
    hw::WakeFlag wake;
    const uint64_t none = 0;
    Board().AttachPacer(&wake);
    const uint64_t t0 = hw::Clock::NowNs() - 8 * kPeriodNs;
    Scans(1);
    ASSERT_NE(Memory() & BoardBModel::kMemAoRoom, 0u);
    EXPECT_EQ(Board().ServiceNext(), t0 + 10 * kPeriodNs);
    wake.Take(&none);
    Write(Ramp(2));
    EXPECT_FALSE(wake.Take(&none)) << "an append puts events off";
    EXPECT_EQ(Board().ServiceNext(), t0 + 11 * kPeriodNs) << "the append took the room of a scan";
    Board().AttachPacer(nullptr);
}

}  // namespace
}  // namespace regbtest
