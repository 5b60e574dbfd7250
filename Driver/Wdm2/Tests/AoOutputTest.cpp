// Analog-output calibration data and single values: the exact traffic of a set adjustment and
// of a factory read, the checks and each request's own codes, the busy bits held for good
// (counted polls), the handshake held on either side for the four output requests, and two
// callers outputting at once.

#include "RequestFixture.h"

#include "Ao2.h"
#include "AoRequestBlocks2.h"
#include "Hardware/Clock.h"

#include <thread>

namespace {

using namespace wdm2_test;

// Fixture for the calibration and output tests. Each test boots its own device and talks to it in
// two ways: requests go through the caller's handle, while `Ao` reaches the simulated unit
// directly to prepare it or to see what a request left there.
class AoOutputTest : public RequestTest {
public:
    void SetUp() override
    {
        RequestTest::SetUp();
        hw::Clock::UseVirtual();   // the polls' stalls cost no time
        i_ = BootAndOpen(PcieSpec(u"BRD-152", 0x9613));
        EXPECT_EQ(At(0).Register(), 0u);
        // Taking the record here drops the traffic of boot and registration, so the exact command
        // lists compared in the tests hold just what their own requests caused.
        Commands(i_);
    }
    void TearDown() override
    {
        // The base tears down while the clock is still virtual; real time comes back last, so the
        // next test suite doesn't inherit the virtual clock.
        RequestTest::TearDown();
        hw::Clock::UseReal();
    }
    // Sends a copy of the request with the status preset to 0xDEAD. A driver that forgot to write
    // the status would then fail the comparison instead of passing for success, which is 0.
    AO_ADJ_REQUEST2 Adj(ULONG code, AO_ADJ_REQUEST2 in)
    {
        in.status = 0xDEAD;
        return At(0).Send(code, in);
    }
    // Passes the callback's result back by value, so a vector from `Outputs` is a snapshot that
    // later output can't change. Callbacks with nothing to report return 0.
    template <typename F>
    auto Ao(F use)
    {
        return Block(i_, [&](hw::CommandBlock& b) { return use(b.Ao()); });
    }
    size_t i_ = 0;
};

// ---------------------------------------------------------------------------------------
// Calibration data

TEST_F(AoOutputTest, SettingTheGainLoadsItsAdjustRegisterThenWritesTheWordWithTheOffsetKept)
{
    Ao([](hw::AoUnit& ao) {
        // The word holds two adjustments: the gain 0x7F in the high byte (item 1) and the offset
        // 0x40 in the low byte (item 0). Setting the gain to 0x80 must therefore leave 0x8040.
        ao.SetCalibrationWord(0x8000 | (1 << 5) | 0, 0x7F40);   // channel 1, range 0, current bank
        return 0;
    });
    // Channel 1, range 0, item 1, value 0x80. The live register number is channel << 5 | range
    // code << 1 | item, here 0x20 | 0 | 1 = 0x21.
    const AO_ADJ_REQUEST2 r = Adj(IOCTL2_AO_SET_ADJUSTMENT, AO_ADJ_REQUEST2{1, 0, 1, 0x80, 0, 0, 0});
    EXPECT_EQ(r.status, 0u);
    // The word's address is 0x8020. With 0x200 added it is the read command 0x8220, with 0x100
    // added the write command 0x8120. The read has to precede the write, because the request
    // brings one byte and the other must come from the stored word.
    EXPECT_EQ(Commands(i_), (std::vector<Transaction>{
                                Cmd(0x2020, {0x21}, {0x80}),   // the live register first
                                Cmd(0x2021, {0x8220}),          // the offset kept
                                Cmd(0x2021, {0x0300}), Cmd(0x2021, {0x8120}, {0x8040}), Cmd(0x2021, {0}),
                                Cmd(0x2021, {0x8220}), Cmd(0x2021, {0x8220})}));
    // Looked up by the bare address 0x8020, without the read or write bit of the commands.
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.CalibrationWord(0x8020); }), 0x8040);
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.Adjust(0x21); }), 0x80);
    USHORT value = 0;
    // The same channel, range and item read back through the driver: item 1 selects the high byte
    // of 0x8040, so the answer is 0x80.
    const AO_ADJ_REQUEST2 got = Adj(IOCTL2_AO_GET_ADJUSTMENT, AO_ADJ_REQUEST2{1, 0, 1, 0, 0, 0, 0});
    EXPECT_EQ(got.status, 0u);
    value = got.value;
    EXPECT_EQ(value, 0x80);
}

TEST_F(AoOutputTest, TheFactoryBankIsReadByItsOwnAddressAndWrittenOnlyByTheDefaultRequest)
{
    // Bit 0x4000 selects the factory bank where 0x8000 selects the current one. The range code
    // sits above the item bit, so code 3 gives the address 0x4006.
    Ao([](hw::AoUnit& ao) {
        ao.SetCalibrationWord(0x4000 | (0 << 5) | (3 << 1), 0x1234);   // channel 0, board code 3
        return 0;
    });
    // The caller's range number isn't the board's code: the driver translates 51 to 3 here, and 2
    // to 4 in the write below.
    const AO_ADJ_REQUEST2 r = Adj(IOCTL2_AO_GET_DEFAULT_ADJUSTMENT, AO_ADJ_REQUEST2{0, 51, 0, 0, 0, 0, 0});   // 51: code 3
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.value, 0x34) << "item 0: the low byte";
    // One read command, 0x4006 | 0x200 = 0x4206. The exact list also proves that reading a factory
    // value loads no live register.
    EXPECT_EQ(Commands(i_), (std::vector<Transaction>{Cmd(0x2021, {0x4206})}));

    // This request carries both bytes at once, 0x11 for the low and 0x22 for the high, which makes
    // the word 0x2211 at 0x4000 | 0x20 | 0x08 = 0x4028.
    const AO_ADJ_REQUEST2 w = Adj(IOCTL2_AO_SET_DEFAULT_ADJUSTMENT, AO_ADJ_REQUEST2{1, 2, 0, 0, 0x11, 0x22, 0});   // 2: code 4
    EXPECT_EQ(w.status, 0u);
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.CalibrationWord(0x4000 | (1 << 5) | (4 << 1)); }), 0x2211);
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.CalibrationWord(0x8000 | (1 << 5) | (4 << 1)); }), 0)
        << "the current bank untouched";
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.Adjust((1 << 5) | (4 << 1)); }), 0) << "no live register either";
}

TEST_F(AoOutputTest, EachCalibrationRequestAnswersItsOwnCodes)
{
    struct Case {
        const char* what;
        ULONG code;
        AO_ADJ_REQUEST2 in;
        bool running;
        ULONG status;
    };
    // Channel 2 is the first one past the board's two. Set and get answer a bad channel or item
    // with different codes, while the two factory requests share 23744 for the channel; a range
    // outside the pairs is 20001 for both set and get.
    const Case cases[] = {
        {"set: range 4 is not among the pairs", IOCTL2_AO_SET_ADJUSTMENT, {0, 4, 0, 1, 0, 0, 0}, false, 20001},
        {"set: channel", IOCTL2_AO_SET_ADJUSTMENT, {2, 0, 0, 1, 0, 0, 0}, false, 23725},
        {"set: item", IOCTL2_AO_SET_ADJUSTMENT, {0, 0, 2, 1, 0, 0, 0}, false, 23721},
        {"set: running", IOCTL2_AO_SET_ADJUSTMENT, {0, 0, 0, 1, 0, 0, 0}, true, 20002},
        {"get: running is allowed", IOCTL2_AO_GET_ADJUSTMENT, {0, 0, 0, 0, 0, 0, 0}, true, 0},
        {"get: channel", IOCTL2_AO_GET_ADJUSTMENT, {2, 0, 0, 0, 0, 0, 0}, false, 23733},
        {"get: item", IOCTL2_AO_GET_ADJUSTMENT, {0, 0, 2, 0, 0, 0, 0}, false, 23731},
        {"get: range", IOCTL2_AO_GET_ADJUSTMENT, {0, 4, 0, 0, 0, 0, 0}, false, 20001},
        {"get default: channel", IOCTL2_AO_GET_DEFAULT_ADJUSTMENT, {2, 0, 0, 0, 0, 0, 0}, false, 23744},
        {"get default: item", IOCTL2_AO_GET_DEFAULT_ADJUSTMENT, {0, 0, 5, 0, 0, 0, 0}, false, 23741},
        {"set default: channel", IOCTL2_AO_SET_DEFAULT_ADJUSTMENT, {2, 0, 0, 0, 0, 0, 0}, false, 23744},
        {"set default: running", IOCTL2_AO_SET_DEFAULT_ADJUSTMENT, {0, 0, 0, 0, 0, 0, 0}, true, 20002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The flag is set directly, without a start, so the refusal depends on the status bit
        // alone and no start commands enter the record.
        if (c.running) Ext(i_)->board.ao.aoStatus |= AO2_RUNNING;
        EXPECT_EQ(Adj(c.code, c.in).status, c.status);
        Ext(i_)->board.ao.aoStatus &= ~AO2_RUNNING;
        // Taken for the accepted case too, which empties the record; otherwise its commands would
        // be counted against the refusal that follows.
        const std::vector<Transaction> commands = Commands(i_);
        if (c.status != 0) {
            EXPECT_TRUE(commands.empty()) << "a refusal reaches nothing";
        }
    }
}

// A busy bit held for good: the first read, 999,999 more after a stall each, then the
// request's time-out code; nothing of a later step is written.
TEST_F(AoOutputTest, HeldBusyBitsGiveEachRequestsTimeOutAfterAMillionReads)
{
    struct Case {
        const char* what;
        uint32_t held;
        ULONG code;
        AO_ADJ_REQUEST2 in;
        ULONG status;
        uint64_t reads;   // of the unit's status register
        std::vector<Transaction> commands;
    };
    // The second case needs one read more: with 0x200 held, bit 0x100 is clear, so the wait for
    // the adjust register passes on its first read, and the million reads of the calibration
    // memory's wait follow. The factory write starts with 0x0300 rather than a read, since it
    // replaces both bytes and has nothing to keep.
    const Case cases[] = {
        {"set: the adjust register", 0x100, IOCTL2_AO_SET_ADJUSTMENT, {0, 0, 0, 1, 0, 0, 0}, 23724, 1'000'000,
         {Cmd(0x2020, {0}, {1})}},
        {"set: the calibration memory", 0x200, IOCTL2_AO_SET_ADJUSTMENT, {0, 0, 0, 1, 0, 0, 0}, 23724, 1'000'001,
         {Cmd(0x2020, {0}, {1}), Cmd(0x2021, {0x8200})}},
        {"get", 0x200, IOCTL2_AO_GET_ADJUSTMENT, {0, 0, 0, 0, 0, 0, 0}, 23735, 1'000'000, {Cmd(0x2021, {0x8200})}},
        {"get default", 0x200, IOCTL2_AO_GET_DEFAULT_ADJUSTMENT, {0, 0, 0, 0, 0, 0, 0}, 23743, 1'000'000,
         {Cmd(0x2021, {0x4200})}},
        {"set default", 0x200, IOCTL2_AO_SET_DEFAULT_ADJUSTMENT, {0, 0, 0, 0, 0, 0, 0}, 23743, 1'000'000,
         {Cmd(0x2021, {0x0300})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The read counter runs on across cases, so its value is noted before the request and the
        // difference is compared.
        const uint64_t before = Ao([&](hw::AoUnit& ao) {
            ao.HoldStatus(c.held);
            return ao.StatusReads();
        });
        EXPECT_EQ(Adj(c.code, c.in).status, c.status);
        EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.StatusReads(); }) - before, c.reads);
        // Released before the next case, which holds a bit of its own choice.
        Ao([](hw::AoUnit& ao) {
            ao.HoldStatus(0);
            return 0;
        });
        EXPECT_EQ(Commands(i_), c.commands) << "no step after the time-out";
    }
}

// ---------------------------------------------------------------------------------------
// Single values

TEST_F(AoOutputTest, SingleAndMultiValuesReachTheirChannels)
{
    EXPECT_EQ(At(0).Send(IOCTL2_AO_SINGLE, AO_SINGLE_REQUEST2{1, 0, 0x12345, 9}).status, 0u);
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.Outputs(1).back(); }), 0x2345) << "the low 16 bits";
    // The values go to the channels from 0 up: `values[0]` to channel 0, `values[1]` to channel 1.
    AO_MULTI_REQUEST2 multi{};
    multi.count = 2;
    multi.values[0] = 0x111;
    multi.values[1] = 0x222;
    EXPECT_EQ(At(0).Send(IOCTL2_AO_MULTI_EX, multi).status, 0u);
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.Outputs(0).back(); }), 0x111);
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.Outputs(1).back(); }), 0x222);
}

TEST_F(AoOutputTest, OutputRefusalsAndHeldHandshakesAnswerEachRequestsCode)
{
    struct Case {
        const char* what;
        ULONG code;
        // Signed, so that the table can hold -1. The single requests carry the channel as USHORT,
        // where -1 becomes 65535 and must be refused as too large.
        SHORT channelOrCount;
        uint32_t held;       // status bits held set
        bool never;          // the handshake never shows
        bool running;
        ULONG status;
    };
    const Case cases[] = {
        {"multi of 3 on two channels", IOCTL2_AO_MULTI, 3, 0, false, false, 23021},
        {"multi ex of 3", IOCTL2_AO_MULTI_EX, 3, 0, false, false, 23521},
        {"multi of 0", IOCTL2_AO_MULTI, 0, 0, false, false, 23024},
        {"multi ex of -1", IOCTL2_AO_MULTI_EX, -1, 0, false, false, 23024},
        {"single channel 2", IOCTL2_AO_SINGLE, 2, 0, false, false, 23000},
        {"single ex channel -1", IOCTL2_AO_SINGLE_EX, -1, 0, false, false, 23500},
        {"single while running", IOCTL2_AO_SINGLE, 0, 0, false, true, 20002},
        {"multi while running", IOCTL2_AO_MULTI, 1, 0, false, true, 20002},
        {"single: never set", IOCTL2_AO_SINGLE, 0, 0, true, false, 23005},
        {"single: never clear", IOCTL2_AO_SINGLE, 0, 0x80, false, false, 23006},
        {"single ex: never set", IOCTL2_AO_SINGLE_EX, 0, 0, true, false, 23504},
        {"single ex: never clear", IOCTL2_AO_SINGLE_EX, 0, 0x80, false, false, 23505},
        {"multi: never set", IOCTL2_AO_MULTI, 2, 0, true, false, 23025},
        {"multi: never clear", IOCTL2_AO_MULTI, 2, 0x80, false, false, 23026},
        {"multi ex: never set", IOCTL2_AO_MULTI_EX, 2, 0, true, false, 23524},
        {"multi ex: never clear", IOCTL2_AO_MULTI_EX, 2, 0x80, false, false, 23525},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts both channels together, so a value that reached the wrong channel would show as
        // well.
        const size_t before = Ao([&](hw::AoUnit& ao) {
            ao.HoldStatus(c.held);
            ao.NeverHandshake(c.never);
            return ao.Outputs(0).size() + ao.Outputs(1).size();
        });
        if (c.running) Ext(i_)->board.ao.aoStatus |= AO2_RUNNING;
        ULONG status;
        if (c.code == IOCTL2_AO_SINGLE || c.code == IOCTL2_AO_SINGLE_EX) {
            status = At(0).Send(c.code, AO_SINGLE_REQUEST2{USHORT(c.channelOrCount), 0, 5, 9}).status;
        } else {
            AO_MULTI_REQUEST2 multi{};
            multi.count = c.channelOrCount;
            status = At(0).Send(c.code, multi).status;
        }
        Ext(i_)->board.ao.aoStatus &= ~AO2_RUNNING;
        EXPECT_EQ(status, c.status);
        const size_t after = Ao([](hw::AoUnit& ao) {
            ao.HoldStatus(0);
            ao.NeverHandshake(false);
            return ao.Outputs(0).size() + ao.Outputs(1).size();
        });
        // With 0x80 held, the wait for the handshake to appear succeeds and the time-out comes
        // from the wait for it to clear. The value may have gone out by then, so the count is
        // checked just for the other cases.
        if (c.held == 0) {
            EXPECT_EQ(after, before) << "nothing output";
        }
    }
    // The unit outputs again once the board answers.
    EXPECT_EQ(At(0).Send(IOCTL2_AO_SINGLE, AO_SINGLE_REQUEST2{0, 0, 7, 9}).status, 0u);
    EXPECT_EQ(Ao([](hw::AoUnit& ao) { return ao.Outputs(0).back(); }), 7);
}

// Two processes output at once: `lock` keeps each value with its own strobe, so every value
// lands on its caller's channel.
TEST_F(AoOutputTest, TwoCallersOutputAtOnceAndEachValueLandsOnItsChannel)
{
    Caller& second = AddCaller();
    // The channels already hold earlier output, so the new values are looked for behind these
    // counts.
    const size_t before0 = Ao([](hw::AoUnit& ao) { return ao.Outputs(0).size(); });
    const size_t before1 = Ao([](hw::AoUnit& ao) { return ao.Outputs(1).size(); });
    constexpr int kValues = 200;
    // The callers' values don't overlap: channel 0 gets 0 to 199, channel 1 gets 0x1000 to 0x10C7.
    // A value strobed to the wrong channel can't pass for one that belongs there.
    auto run = [](Caller* caller, USHORT channel) {
        for (int v = 0; v < kValues; ++v)
            EXPECT_EQ(caller->Send(IOCTL2_AO_SINGLE, AO_SINGLE_REQUEST2{channel, 0, LONG(channel * 0x1000 + v), 9}).status, 0u);
    };
    std::thread a(run, &At(0), USHORT(0));
    std::thread b(run, &second, USHORT(1));
    a.join();
    b.join();
    for (USHORT channel = 0; channel < 2; ++channel) {
        const std::vector<uint16_t> out = Ao([channel](hw::AoUnit& ao) { return ao.Outputs(channel); });
        const size_t before = channel == 0 ? before0 : before1;
        // Has to stop the test on a mismatch, because the loop below indexes up to `before +
        // kValues - 1`.
        ASSERT_EQ(out.size(), before + kValues);
        // The order is fixed within a channel even though the threads interleave freely, as each
        // caller sends its next value after the previous request has returned.
        for (int v = 0; v < kValues; ++v) EXPECT_EQ(out[before + v], channel * 0x1000 + v);
    }
}

}  // namespace
