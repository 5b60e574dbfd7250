// Analog-output sample data and runs from the board memory: the pieces of a sampling-data
// request with the data count of what was delivered, requests the memory cannot hold, engines
// that never finish, an unreadable buffer and a 32-bit caller; the start's masks, start mode
// and software trigger, its refusals; the stop, which leaves the run's end to the board; the
// status and counts; and what a reset leaves for the next run.

#include "RequestFixture.h"

#include "Ao2.h"
#include "AoRequestBlocks2.h"
#include "Hardware/Clock.h"

namespace {

using namespace wdm2_test;

// Each test gets a freshly booted BRD-152 with one registered caller, two output channels, a
// virtual clock and an empty command log. The request helpers put 0xDEAD in the status field
// before sending, so a driver path that fails to write a status shows up as a wrong number instead
// of a false 0.
class AoRunTest : public RequestTest {
public:
    void SetUp() override
    {
        // The base fixture has to be up before a board is booted on it. The clock turns virtual
        // before the boot, so the board's playing later depends on Clock::Advance and not on real
        // time. The bare Commands call at the end throws away the traffic of boot, registration
        // and channel setting; without it the exact command lists in the tests would not match.
        RequestTest::SetUp();
        hw::Clock::UseVirtual();
        i_ = BootAndOpen(PcieSpec(u"BRD-152", 0x9613));
        EXPECT_EQ(At(0).Register(), 0u);
        EXPECT_EQ(V16(IOCTL2_AO_SET_CHANNELS, 2), 0u);
        Commands(i_);
    }
    void TearDown() override
    {
        // The base teardown runs while the clock is still virtual, as it was for the whole test;
        // the real clock comes back last, so a later test in the same process does not inherit the
        // virtual one.
        RequestTest::TearDown();
        hw::Clock::UseReal();
    }
    // The same block carries the value in and out. The answer is copied to out whatever the status
    // says, so a test checks the status before it relies on the value.
    ULONG V16(ULONG code, USHORT value, USHORT* out = nullptr)
    {
        const AO_V16_REQUEST2 r = At(0).Send(code, AO_V16_REQUEST2{value, 0, 0xDEAD});
        if (out) *out = r.value;
        return r.status;
    }
    ULONG V32(ULONG code, LONG value = 0, LONG* out = nullptr)
    {
        const AO_V32_REQUEST2 r = At(0).Send(code, AO_V32_REQUEST2{value, 0xDEAD});
        if (out) *out = r.value;
        return r.status;
    }
    ULONG S(ULONG code) { return At(0).Send(code, AO_S_REQUEST2{0xDEAD}).status; }
    // Samples × 2 values in the caller's memory: value k is 0x10000 + k (the low 16 bits go out).
    LONG* Values(size_t count)
    {
        // The count is in values, not samples: 3,000 samples on two channels need Values(6000).
        // Bit 16 is set in these values so that a driver letting the upper half through would be
        // noticed; value 5 is 0x10005 and must arrive as 5.
        auto* values = static_cast<LONG*>(At(0).Process().Alloc(count * sizeof(LONG)));
        for (size_t k = 0; k < count; ++k) values[k] = LONG(0x10000 + k);
        return values;
    }
    // The address travels as a plain 64-bit number and is not touched here, which lets tests pass
    // an address with nothing behind it or pages that cannot be read.
    ULONG SamplingData(LONG samples, const LONG* values, ULONG code = IOCTL2_AO_SET_SAMPLING_DATA)
    {
        return At(0).Send(code, AO_DATA_REQUEST2{samples, 0, ULONGLONG(ULONG_PTR(values)), 0xDEAD, 0}).status;
    }
    // The plain auto return type makes the result a copy, so a vector of moves or memory words can
    // be compared after Block has returned. Lambdas that merely change the unit return a dummy 0.
    template <typename F>
    auto Ao(F use)
    {
        return Block(i_, [&](hw::CommandBlock& b) { return use(b.Ao()); });
    }
    // Taking the log through Commands empties it, so the commands filtered out here are gone too.
    // Call it once per step: a second call for another command number would find nothing.
    std::vector<Transaction> Only(uint16_t command)
    {
        std::vector<Transaction> kept;
        for (const Transaction& t : Commands(i_))
            if (t.command == command) kept.push_back(t);
        return kept;
    }
    // Reads the 32-bit word the board model holds at 0x70, so the mask is checked as it reached
    // the board and not as the driver remembers it.
    uint32_t InterruptMask() { return Block(i_, [](hw::CommandBlock& b) { return b.Stored(0x70, 4); }); }
    size_t i_ = 0;
};

// ---------------------------------------------------------------------------------------
// Sample data

TEST_F(AoRunTest, SampleDataMovesInPiecesOfTheTransferLimitThenTellsTheDataCount)
{
    // 3,000 samples on two channels are 6,000 words. With at most 4,096 words to a move, that
    // makes one move of 4,096 and one of the remaining 1,904.
    const LONG* values = Values(6000);
    EXPECT_EQ(SamplingData(3000, values), 0u);
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.Moves(); }), (std::vector<uint32_t>{4096, 1904}));
    const std::vector<uint16_t> memory = Ao([](hw::AoUnit& ao) { return ao.Memory(); });
    ASSERT_EQ(memory.size(), 6000u);
    for (size_t k = 0; k < memory.size(); ++k) ASSERT_EQ(memory[k], uint16_t(k)) << "value " << k << " in order";
    // Command 0x200A carries the number of samples delivered less one, so 3,000 samples give 2999.
    EXPECT_EQ(Only(0x200A), (std::vector<Transaction>{Cmd(0x200A, {2999})}));
    LONG times = 0;
    EXPECT_EQ(V32(IOCTL2_AO_GET_SAMPLING_TIMES, 0, &times), 0u);
    EXPECT_EQ(times, 3000) << "the memory level over the channels";
}

TEST_F(AoRunTest, DataTheMemoryCannotHoldIsRefusedBeforeAnyMove)
{
    struct Case {
        const char* what;
        ULONG code;
        LONG samples;
        ULONG status;
    };
    // The last case sits right on the edge: 131,072 samples on two channels are 262,144 words, one
    // more than the 262,143 the row allows. 200,000 samples are 400,000 words, far beyond it. The
    // plain and the Ex request refuse for the same reason with different numbers.
    const Case cases[] = {
        {"200,000 samples", IOCTL2_AO_SET_SAMPLING_DATA, 200'000, 23220},
        {"the Ex request", IOCTL2_AO_SET_SAMPLING_DATA_EX, 200'000, 23540},
        {"one sample more than the memory", IOCTL2_AO_SET_SAMPLING_DATA, 131'072, 23220},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The values need not exist: nothing of a request that cannot fit is read.
        EXPECT_EQ(SamplingData(c.samples, reinterpret_cast<const LONG*>(0x1000), c.code), c.status);
        EXPECT_TRUE(Ao([](hw::AoUnit& ao) { return ao.Moves(); }).empty());
        // Zero samples less one wraps to 0xFFFFFFFF in 32 bits. One command is expected per pass
        // because Only emptied the log in the pass before.
        EXPECT_EQ(Only(0x200A), (std::vector<Transaction>{Cmd(0x200A, {0xFFFFFFFF})})) << "nothing delivered";
    }
}

// An output unit whose reset never ran (a start that failed part-way) keeps a channel count of
// 0: no piece could deliver a sample, and the count of samples delivered divided by it.
TEST_F(AoRunTest, SampleDataWithNoChannelCountIsRefusedAsDataThatDoesNotFit)
{
    const LONG* values = Values(200);
    // The zero is written straight into the driver's state, because the channel request refuses 0
    // and could not produce it.
    Ext(i_)->board.ao.aoChannelCount = 0;
    EXPECT_EQ(SamplingData(100, values), 23220u);
    EXPECT_EQ(SamplingData(100, values, IOCTL2_AO_SET_SAMPLING_DATA_EX), 23540u);
    EXPECT_TRUE(Ao([](hw::AoUnit& ao) { return ao.Moves(); }).empty());
    // The log was not read between the two requests, so the data count of both is in it, one for
    // the plain request and one for the Ex request.
    EXPECT_EQ(Only(0x200A), (std::vector<Transaction>{Cmd(0x200A, {0xFFFFFFFF}), Cmd(0x200A, {0xFFFFFFFF})})) << "nothing delivered";
    ASSERT_EQ(V16(IOCTL2_AO_SET_CHANNELS, 2), 0u);
    EXPECT_EQ(SamplingData(100, values), 0u) << "with channels set the data moves";
}

TEST_F(AoRunTest, AnEngineThatNeverFinishesTellsTheDataCountOfWhatWasDelivered)
{
    const LONG* values = Values(6000);
    BoardOf<hw::PcieBoard>(i_).HoldOutputEngine(true, 1);   // the second move never ends
    EXPECT_EQ(SamplingData(3000, values), 23007u);
    // The finished move carried 4,096 words, which is 2,048 samples on two channels, so the count
    // sent is 2047. A failure half-way still tells the board what it holds.
    EXPECT_EQ(Only(0x200A), (std::vector<Transaction>{Cmd(0x200A, {2047})})) << "the first piece's 2,048 samples";
    // The engine is released before the next fault is set, so that the following request gets past
    // the move and fails at the memory, with 23006 in place of 23007.
    BoardOf<hw::PcieBoard>(i_).HoldOutputEngine(false);
    Ao([](hw::AoUnit& ao) {
        ao.NeverMemoryReady(true);
        return 0;
    });
    EXPECT_EQ(SamplingData(10, values, IOCTL2_AO_SET_SAMPLING_DATA_EX), 23006u) << "the memory never took the words";
    Ao([](hw::AoUnit& ao) {
        ao.NeverMemoryReady(false);
        return 0;
    });
    EXPECT_EQ(SamplingData(10, values), 0u) << "the next request moves again";
}

TEST_F(AoRunTest, AnUnreadableBufferAnswersAsDataThatDoesNotFitAndReachesNothing)
{
    auto* values = static_cast<LONG*>(At(0).Process().Alloc(4096, kernel::Protection::None));
    EXPECT_EQ(SamplingData(100, values), 23220u);
    EXPECT_EQ(SamplingData(100, values, IOCTL2_AO_SET_SAMPLING_DATA_EX), 23540u);
    // The status is the same as for data that does not fit, but here not even the data count is
    // sent. The command log is what tells the two refusals apart.
    EXPECT_TRUE(Commands(i_).empty());
    EXPECT_TRUE(Ao([](hw::AoUnit& ao) { return ao.Moves(); }).empty());
}

TEST_F(AoRunTest, AThirtyTwoBitCallerGetsTwelveBytesWithTheStatusInTheThirdWord)
{
    // This caller sets no channels itself. The two channels chosen in SetUp belong to the board,
    // not to a caller, so its 4 samples take 8 values.
    Caller& narrow = AddCaller(true);
    auto* values = static_cast<LONG*>(narrow.Process().Alloc(8 * sizeof(LONG)));
    for (int k = 0; k < 8; ++k) values[k] = 0x100 + k;
    // With a 4-byte address the block is three 32-bit words, and the driver has to pick this
    // layout by the caller's process. Using the 64-bit layout would read the address from the
    // wrong place and put the status past these 12 bytes.
    struct Block32 {
        LONG samples;
        ULONG buffer;
        ULONG status;
    } in{4, ULONG(ULONG_PTR(values)), 0xDEAD};
    // The address was cut to 32 bits when the block was filled; this check proves that nothing was
    // lost before the request is sent.
    ASSERT_EQ(ULONG_PTR(values) >> 32, 0u) << "a 32-bit process's memory";
    NTSTATUS status = 0;
    ULONG_PTR bytes = 0;
    const Block32 out = narrow.Send(IOCTL2_AO_SET_SAMPLING_DATA_EX, in, &status, &bytes);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(bytes, 12u);
    EXPECT_EQ(out.status, 0u);
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.Memory(); }), (std::vector<uint16_t>{0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107}));
}

// ---------------------------------------------------------------------------------------
// Start and stop

TEST_F(AoRunTest, AStartUnmasksItsSourcesAndGivesTheSoftwareTrigger)
{
    // One row of settings and what the start must make of them: the interrupt mask and the start
    // mode found at the board, and the status the driver then reports.
    struct Case {
        const char* what;
        USHORT memory;
        LONG repeat;
        ULONG events;
        USHORT trigger;
        uint32_t mask;
        ULONG mode;
        ULONG status;   // aoStatus after the start
    };
    // A cleared mask bit lets its source through. The masks differ in bit 4: 0xFCFEFFDE keeps it
    // set and 0xFCFEFFCE clears it, either because a ring has a finite repeat or because event
    // 0x10 was asked for. Status 3 is the running bit 1 plus bit 2 for a run that still waits for
    // its trigger.
    const Case cases[] = {
        {"FIFO, one run", 0, 1, 0, 0, 0xFCFEFFDE, 0x10001, 1},
        {"ring, three repeats: repeat ends", 1, 3, 0, 0, 0xFCFEFFCE, 0x1, 1},
        {"repeat-end event", 0, 1, 0x10, 0, 0xFCFEFFCE, 0x10001, 1},
        {"start trigger 1: waits for it", 0, 1, 0, 1, 0xFCFEFFDE, 0x10001, 3},
    };
    const LONG* values = Values(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The run of the previous case is still marked as running, and settings would be refused
        // with 20002. The reset ends it, but also puts the driver back to one channel, so the two
        // channels are set again.
        ASSERT_EQ(At(0).Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{9}).status, 0u);
        ASSERT_EQ(V16(IOCTL2_AO_SET_CHANNELS, 2), 0u);
        ASSERT_EQ(V16(IOCTL2_AO_SET_MEMORY_TYPE, c.memory), 0u);
        // FIFO memory refuses a repeat count with 23161, so it is sent in the ring case alone.
        if (c.memory == 1) {
            ASSERT_EQ(V32(IOCTL2_AO_SET_REPEAT_TIMES, c.repeat), 0u);
        }
        ASSERT_EQ(V32(IOCTL2_AO_SET_EVENT, LONG(c.events)), 0u);
        ASSERT_EQ(V16(IOCTL2_AO_SET_START_TRIGGER, c.trigger), 0u);
        ASSERT_EQ(SamplingData(2, values), 0u);
        Commands(i_);
        EXPECT_EQ(S(IOCTL2_AO_START), 0u);
        std::vector<Transaction> expected{Cmd(1), Cmd(2), Cmd(0x11, {c.mode}), Cmd(0x2001)};
        // With start trigger 0 the driver triggers by itself: it switches route 32 to 384, sends
        // command 5 and puts the route back to 0. With trigger 1 these three commands must be
        // absent, or the run would not wait.
        if (c.trigger == 0) {
            for (const Transaction& t : {Cmd(3, {32}, {384}), Cmd(5), Cmd(3, {32}, {0})}) expected.push_back(t);
        }
        EXPECT_EQ(Commands(i_), expected);
        EXPECT_EQ(InterruptMask(), c.mask);
        LONG status = 0;
        EXPECT_EQ(V32(IOCTL2_AO_GET_STATUS, 0, &status), 0u);
        EXPECT_EQ(ULONG(status), c.status);
        EXPECT_EQ(S(IOCTL2_AO_START), 20002u) << "a second start while it runs";
    }
}

TEST_F(AoRunTest, AStartIsRefusedWithoutDataOrBufferAndWhenTheBoardDoesNotRun)
{
    EXPECT_EQ(S(IOCTL2_AO_START), 23321u) << "nothing in the board memory";
    // The memory is still empty, yet the refusal changes from 23321 to 23326: in user-buffer mode
    // the start looks for a mapped buffer, not for data in the memory.
    ASSERT_EQ(V16(IOCTL2_AO_SET_TRANSFER_MODE, 1), 0u);
    EXPECT_EQ(S(IOCTL2_AO_START), 23326u) << "user-buffer mode with no buffer mapped";
    // Back in device-buffer mode and with data loaded, both earlier refusals are out of the way,
    // so the last start gets as far as waiting for the board to run.
    ASSERT_EQ(V16(IOCTL2_AO_SET_TRANSFER_MODE, 0), 0u);
    ASSERT_EQ(SamplingData(2, Values(4)), 0u);
    Ao([](hw::AoUnit& ao) {
        ao.NeverRun(true);
        return 0;
    });
    EXPECT_EQ(S(IOCTL2_AO_START), 0xFFFFFFF0u) << "the board never showed it runs";
}

// A stop ends the output at the board; the run itself ends with the board's end interrupt (or
// a reset), after which the next start works and nothing starts by itself.
TEST_F(AoRunTest, AStopLeavesTheRunsEndToTheBoardAndAResetLetsTheNextStartRun)
{
    ASSERT_EQ(SamplingData(2, Values(4)), 0u);
    ASSERT_EQ(S(IOCTL2_AO_START), 0u);
    Commands(i_);
    EXPECT_EQ(S(IOCTL2_AO_STOP), 0u);
    EXPECT_EQ(Commands(i_), (std::vector<Transaction>{Cmd(0x2002), Cmd(0x6)}));
    // Board and driver disagree at this point: the board has stopped, while the driver's status
    // below still says running and keeps refusing settings.
    EXPECT_FALSE(Ao([](hw::AoUnit& ao) { return ao.Running(); }));
    LONG status = 0;
    EXPECT_EQ(V32(IOCTL2_AO_GET_STATUS, 0, &status), 0u);
    EXPECT_EQ(status, 1) << "running until the end interrupt";
    EXPECT_EQ(V16(IOCTL2_AO_SET_CHANNELS, 1), 20002u);

    ASSERT_EQ(At(0).Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{9}).status, 0u);
    EXPECT_EQ(V32(IOCTL2_AO_GET_STATUS, 0, &status), 0u);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(Ao([](hw::AoUnit& ao) { return ao.Running(); })) << "nothing started by itself";
    // After the reset the driver counts one channel, so a single value makes up one sample.
    ASSERT_EQ(SamplingData(1, Values(1)), 0u);
    EXPECT_EQ(S(IOCTL2_AO_START), 0u);
    EXPECT_TRUE(Ao([](hw::AoUnit& ao) { return ao.Running(); }));
}

// The board plays its memory on the clock from the software trigger: a FIFO gives each sample
// once, a ring its repeats, each value on its channel in order; then the run ends at the board
// and the output count says what was played.
TEST_F(AoRunTest, TheBoardPlaysItsMemoryOnceForAFifoAndItsRepeatsForARing)
{
    struct Case {
        const char* what;
        USHORT memory;
        LONG repeat;
        size_t passes;
    };
    const Case cases[] = {{"FIFO", 0, 1, 1}, {"ring, two repeats", 1, 2, 2}};
    const LONG* values = Values(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(At(0).Send(IOCTL2_DEV_RESET_DEVICE, STATUS_REQUEST2{9}).status, 0u);
        ASSERT_EQ(V16(IOCTL2_AO_SET_CHANNELS, 2), 0u);
        // The clock has microseconds in its upper 32 bits and nanoseconds in the lower, so this is
        // 10 µs. Advancing 1,000,000 ns gives time for 100 samples, and the longest case needs 6.
        ASSERT_EQ(At(0).Send(IOCTL2_AO_SET_SAMPLING_CLOCK, AO_CLK_REQUEST2{10ull << 32, 0xDEAD, 0}).status, 0u);
        ASSERT_EQ(V16(IOCTL2_AO_SET_MEMORY_TYPE, c.memory), 0u);
        if (c.memory == 1) {
            ASSERT_EQ(V32(IOCTL2_AO_SET_REPEAT_TIMES, c.repeat), 0u);
        }
        ASSERT_EQ(SamplingData(3, values), 0u);
        // The output lists keep growing over resets and cases, so the sizes from before the start
        // mark where this run's values begin.
        const size_t before0 = Ao([](hw::AoUnit& ao) { return ao.Outputs(0).size(); });
        const size_t before1 = Ao([](hw::AoUnit& ao) { return ao.Outputs(1).size(); });
        ASSERT_EQ(S(IOCTL2_AO_START), 0u);
        hw::Clock::Advance(1'000'000);   // 100 samples' time
        const std::vector<uint16_t> out0 = Ao([](hw::AoUnit& ao) { return ao.Outputs(0); });
        const std::vector<uint16_t> out1 = Ao([](hw::AoUnit& ao) { return ao.Outputs(1); });
        std::vector<uint16_t> expected0, expected1;
        // Values go to the channels in turn: of 0 to 5, channel 0 plays 0, 2, 4 and channel 1
        // plays 1, 3, 5. The ring case expects that twice over, and the count below is then 3 x 2
        // = 6.
        for (size_t pass = 0; pass < c.passes; ++pass) {
            for (uint16_t v : {0, 2, 4}) expected0.push_back(v);
            for (uint16_t v : {1, 3, 5}) expected1.push_back(v);
        }
        EXPECT_EQ(std::vector<uint16_t>(out0.begin() + before0, out0.end()), expected0);
        EXPECT_EQ(std::vector<uint16_t>(out1.begin() + before1, out1.end()), expected1);
        EXPECT_FALSE(Ao([](hw::AoUnit& ao) { return ao.Running(); })) << "the run ended at the board";
        LONG count = 0;
        EXPECT_EQ(V32(IOCTL2_AO_GET_SAMPLING_COUNT, 0, &count), 0u);
        EXPECT_EQ(count, LONG(3 * c.passes));
        Ext(i_)->board.ao.aoStatus = 0;   // as the end interrupt leaves it
    }
}

// ---------------------------------------------------------------------------------------
// Status, counts and resets

TEST_F(AoRunTest, CountsFollowTheModeAndTheMemory)
{
    // 1,001 words over two channels give 500 whole samples; the odd word is dropped.
    Ao([](hw::AoUnit& ao) {
        ao.SetOutputCount(1001);
        ao.SetRepeatCount(7);
        return 0;
    });
    LONG v = -1;
    EXPECT_EQ(V32(IOCTL2_AO_GET_SAMPLING_COUNT, 0, &v), 0u);
    EXPECT_EQ(v, 500) << "words over two channels";
    EXPECT_EQ(V32(IOCTL2_AO_GET_REPEAT_COUNT, 0, &v), 0u);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(V32(IOCTL2_AO_GET_TRANSFER_COUNT, 9, &v), 0u);
    EXPECT_EQ(v, 0) << "device-buffer mode";
    ASSERT_EQ(V16(IOCTL2_AO_SET_MEMORY_TYPE, 1), 0u);
    Ao([](hw::AoUnit& ao) {
        ao.SetOutputCount((1ull << 32) + 262'144 + 10);   // both words of the count
        return 0;
    });
    EXPECT_EQ(V32(IOCTL2_AO_GET_SAMPLING_COUNT, 0, &v), 0u);
    // 2^32 is a multiple of 262,144, so the remainder is 10 words, which is 5 samples.
    EXPECT_EQ(v, LONG(((1ull << 32) + 262'144 + 10) % 262'144 / 2)) << "ring memory: the count modulo the memory";

    ASSERT_EQ(V16(IOCTL2_AO_SET_TRANSFER_MODE, 1), 0u);
    Ext(i_)->board.ao.aoUserBufferSize = 1000;   // as the transfer data records it
    Ao([](hw::AoUnit& ao) {
        // 2,500 words are 1,250 samples on two channels. Against a buffer of 1,000 that is one
        // full lap and 250 samples into the next.
        ao.SetOutputCount(2500);
        return 0;
    });
    EXPECT_EQ(V32(IOCTL2_AO_GET_TRANSFER_COUNT, 0, &v), 0u);
    EXPECT_EQ(v, 250);
    EXPECT_EQ(V32(IOCTL2_AO_GET_TRANSFER_LAP, 0, &v), 0u);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(V32(IOCTL2_AO_GET_SAMPLING_COUNT, 9, &v), 0u);
    EXPECT_EQ(v, 0) << "user-buffer mode";
    // The size is the divisor for both the count and the lap, so with no buffer the two requests
    // are refused before dividing.
    Ext(i_)->board.ao.aoUserBufferSize = 0;   // released
    EXPECT_EQ(V32(IOCTL2_AO_GET_TRANSFER_COUNT), 23700u);
    EXPECT_EQ(V32(IOCTL2_AO_GET_TRANSFER_LAP), 23700u);
    USHORT items = 0;
    ASSERT_EQ(V32(IOCTL2_AO_SET_ATTACHED_DATA, 1), 0u);
    EXPECT_EQ(V16(IOCTL2_AO_GET_SAMPLING_DATA_SIZE, 0, &items), 0u);
    EXPECT_EQ(items, 2) << "one item for the two channels, one attached";
}

TEST_F(AoRunTest, ResetsRefuseARunningUnitAndEmptyTheMemory)
{
    ASSERT_EQ(SamplingData(4, Values(8)), 0u);
    // The running bit is set by hand, so the refusals can be tested without a real run. The
    // data-count bit goes in with it to show later that the memory reset clears it.
    Ext(i_)->board.ao.aoStatus |= AO2_RUNNING | AO2_DATA_COUNT;
    EXPECT_EQ(S(IOCTL2_AO_RESET_STATUS), 20002u);
    EXPECT_EQ(S(IOCTL2_AO_RESET_MEMORY), 20002u);
    Ext(i_)->board.ao.aoStatus &= ~AO2_RUNNING;
    Commands(i_);
    EXPECT_EQ(S(IOCTL2_AO_RESET_MEMORY), 0u);
    EXPECT_EQ(Commands(i_), (std::vector<Transaction>{Cmd(0x7004), Cmd(0x200E)}));
    EXPECT_EQ(Ext(i_)->board.ao.aoStatus, 0u) << "the data-count bit cleared";
    EXPECT_TRUE(Ao([](hw::AoUnit& ao) { return ao.Memory(); }).empty());
    Ext(i_)->board.ao.aoStatus = 0x30;
    EXPECT_EQ(S(IOCTL2_AO_RESET_STATUS), 0u);
    EXPECT_EQ(Ext(i_)->board.ao.aoStatus, 0u);
}

}  // namespace
