// The library on devices of the second driver, the real vanq2.sys on a BRD-152 board model:
// an Id registers and releases with that driver's own requests; each called function answers
// as the driver serves its code (a table of rows switched as codes get handlers); the
// conversions and the sample data reach 64- and 32-bit programs as the board model makes them.
#include "VanqApi/Testing.h"
#include "VanqApi/Vanq.h"

#include "CommandBlock.h"
#include "DeviceList.h"
#include "Host.h"
#include "PcieBoardModel.h"
#include "SecondDriverBoard.h"

#include <gtest/gtest.h>

#include "Win32/Windows.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>
#include <functional>
#include <vector>

namespace {

using Window = secondtest::PostedWindow;

class SecondDriver : public ::testing::Test {
protected:
    void Boot(bool is32Bit, bool interrupt = false)
    {
        vanq::testing::Shutdown();
        vanq::testing::Setup setup;
        setup.devices = {secondtest::MemoryRowBoard()};
        if (interrupt) setup.devices[0].interrupt = host::InterruptSpec{11, 11, false};
        setup.is32Bit = is32Bit;
        vanq::testing::Restart(setup);
    }
    void SetUp() override { Boot(false); }
    void TearDown() override { vanq::testing::Shutdown(); }

    template <typename F>
    auto Block(F use)
    {
        auto* board = dynamic_cast<hw::PcieBoard*>(vanq::testing::TheHost()->Device(0).board);
        return board->WithBlock(use);
    }
    void Samples(uint32_t count)
    {
        Block([&](hw::CommandBlock& b) {
            b.Store(0x48, 4, count);
            return 0;
        });
    }
};

TEST_F(SecondDriver, AnIdOpensSamplesAndClosesAndTheNextOpenWorks)
{
    for (bool is32Bit : {false, true}) {
        SCOPED_TRACE(is32Bit ? "32-bit program" : "64-bit program");
        Boot(is32Bit);
        for (int round = 0; round < 2; ++round) {   // the second open after the first one's exit
            short id = 0;
            ASSERT_EQ(RynInit("RYN000", &id), 0);
            DWORD single = 0;
            ASSERT_EQ(RynSingleAi(id, 5, &single), 0);
            EXPECT_EQ(single, hw::CommandBlock::Signal(5));
            ASSERT_EQ(RynSingleAiSR(id, 2, &single, nullptr, 0), 0);
            EXPECT_EQ(single, hw::CommandBlock::Signal(2));
            DWORD multi[256];
            std::fill(std::begin(multi), std::end(multi), 0xA5A5A5A5u);
            ASSERT_EQ(RynMultiAi(id, 32, multi), 0);
            for (unsigned j = 0; j < 32; ++j) EXPECT_EQ(multi[j], hw::CommandBlock::Signal(j)) << j;
            EXPECT_EQ(multi[32], 0xA5A5A5A5u) << "nothing past the channels asked for";

            ASSERT_EQ(RynSetAiChannels(id, 4), 0);
            Samples(40'000);
            DWORD scans = 5000;   // three passes of the driver
            std::vector<DWORD> data(scans * 4 + 1, 0x5A5A5A5Au);
            ASSERT_EQ(RynGetAiSamplingData(id, &scans, data.data()), 0);
            EXPECT_EQ(scans, 5000u);
            for (ULONG k = 0; k < scans * 4; ++k)
                ASSERT_EQ(data[k], hw::CommandBlock::MemoryWord(k) & 0xFFFF) << "sample " << k;
            EXPECT_EQ(data[scans * 4], 0x5A5A5A5Au);
            EXPECT_EQ(RynExit(id), 0);
        }
    }
}

TEST_F(SecondDriver, ASampleFetchTheBoardCannotFillSaysSoAndHoldsNothingAfter)
{
    short id = 0;
    ASSERT_EQ(RynInit("RYN000", &id), 0);
    ASSERT_EQ(RynSetAiChannels(id, 2), 0);
    struct Case {
        uint32_t stored;   // samples on the board
        DWORD asked;
        LONG result;
        DWORD delivered;
    };
    // Less than a scan on the board, fewer scans than asked, and no samples asked: no buffer is
    // held for none, and the driver says so.
    const Case cases[] = {{0, 10, 21584, 0}, {1, 10, 21584, 0}, {20, 100, 21580, 10}, {20, 0, 21500, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_EQ(RynResetAiMemory(id), 0);
        Samples(c.stored);
        DWORD scans = c.asked;
        std::vector<DWORD> data(size_t(c.asked) * 2 + 1, 0x5A5A5A5Au);
        EXPECT_EQ(RynGetAiSamplingData(id, &scans, data.data()), c.result);
        EXPECT_EQ(scans, c.delivered);
        for (size_t k = size_t(c.delivered) * 2; k < data.size(); ++k) ASSERT_EQ(data[k], 0x5A5A5A5Au) << k;
    }
    // Every fetch ended the request that held its buffer: the next one is held and filled.
    Samples(8);
    DWORD scans = 4, data[8] = {};
    EXPECT_EQ(RynGetAiSamplingData(id, &scans, data), 0);
    EXPECT_EQ(scans, 4u);
    EXPECT_EQ(RynExit(id), 0);
}

// The four digital calls reach the lines: outputs in the register's high byte on this row (its
// split mode after the reset), inputs as the board sets them; the driver's refusals come back
// as they are and write nothing.
TEST_F(SecondDriver, TheDigitalCallsReachTheLinesAndPassTheDriversStatusBack)
{
    for (bool is32Bit : {false, true}) {
        SCOPED_TRACE(is32Bit ? "32-bit program" : "64-bit program");
        Boot(is32Bit);
        short id = 0;
        ASSERT_EQ(RynInit("RYN000", &id), 0);
        const auto output = [&] { return Block([](hw::CommandBlock& b) { return b.OutputLines(); }); };
        ASSERT_EQ(RynOutputDoBit(id, 0, 1), 0);
        EXPECT_EQ(output(), 0x0100);
        ASSERT_EQ(RynOutputDoByte(id, 0, 0xA5), 0);
        EXPECT_EQ(output(), 0xA500);
        ASSERT_EQ(RynOutputDoBit(id, 2, 0), 0);
        EXPECT_EQ(output(), 0xA100) << "a 0 clears its own line only";
        Block([](hw::CommandBlock& b) {
            b.SetInputLines(0x8421);
            return 0;
        });
        struct Read {
            LONG (*call)(short, WORD, BYTE*);
            WORD number;
            BYTE value;
        };
        const Read reads[] = {{RynInputDiBit, 0, 1}, {RynInputDiBit, 1, 0}, {RynInputDiBit, 15, 1},
                              {RynInputDiByte, 0, 0x21}, {RynInputDiByte, 1, 0x84}};
        for (const Read& r : reads) {
            BYTE value = 0x5A;
            EXPECT_EQ(r.call(id, r.number, &value), 0) << r.number;
            EXPECT_EQ(value, r.value) << r.number;
        }
        // Out of range (also a number that is negative as the driver reads it): the driver's
        // own status, the caller's byte and the lines untouched.
        for (WORD number : {WORD(16), WORD(0xFFFF)}) {
            BYTE value = 0x5A;
            EXPECT_EQ(RynInputDiBit(id, number, &value), 24000) << number;
            EXPECT_EQ(RynOutputDoBit(id, number, 1), 24020) << number;
            EXPECT_EQ(value, 0x5A);
        }
        BYTE value = 0x5A;
        EXPECT_EQ(RynInputDiByte(id, 2, &value), 24010);
        EXPECT_EQ(value, 0x5A);
        EXPECT_EQ(RynOutputDoByte(id, 2, 0xFF), 24030);
        EXPECT_EQ(output(), 0xA100) << "nothing written on a refusal";
        EXPECT_EQ(RynInputDiBit(id, 0, nullptr), RYN_ERR_ARGUMENT);
        EXPECT_EQ(RynExit(id), 0);
        EXPECT_EQ(RynOutputDoBit(id, 0, 1), RYN_ERR_INVALID_ID) << "after the exit";
    }
}

// The output calls reach the board: values on their channels, sample data into the output
// memory in order (the program's buffer staged for either layout), a run started and stopped.
TEST_F(SecondDriver, TheOutputCallsPutValuesOutAndSampleDataIntoTheBoardMemory)
{
    for (bool is32Bit : {false, true}) {
        SCOPED_TRACE(is32Bit ? "32-bit program" : "64-bit program");
        Boot(is32Bit);
        short id = 0;
        ASSERT_EQ(RynInit("RYN000", &id), 0);
        WORD channels = 0, bits = 0;
        EXPECT_EQ(RynGetAoMaxChannels(id, &channels), 0);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(RynGetAoResolution(id, &bits), 0);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(RynSingleAo(id, 1, 0x1234), 0);
        DWORD pair[2] = {0x111, 0x222};
        EXPECT_EQ(RynMultiAo(id, 2, pair), 0);
        EXPECT_EQ(RynSingleAo(id, 2, 0), 23000) << "the driver's own status";
        const auto outputs = [&](unsigned channel) { return Block([&](hw::CommandBlock& b) { return b.Ao().Outputs(channel); }); };
        EXPECT_EQ(outputs(0).back(), 0x111);
        EXPECT_EQ(outputs(1).back(), 0x222);
        EXPECT_EQ(outputs(1)[outputs(1).size() - 2], 0x1234);

        ASSERT_EQ(RynSetAoChannels(id, 2), 0);
        LONG data[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(RynSetAoSamplingData(id, 3, data), 0);
        EXPECT_EQ(Block([](hw::CommandBlock& b) { return b.Ao().Memory(); }), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(RynStartAo(id), 0);
        DWORD status = 0;
        EXPECT_EQ(RynGetAoStatus(id, &status), 0);
        EXPECT_EQ(status, 1u);
        EXPECT_EQ(RynStopAo(id), 0);
        EXPECT_FALSE(Block([](hw::CommandBlock& b) { return b.Ao().Running(); }));
        EXPECT_EQ(RynExit(id), 0);
    }
}

// A run from the program's own buffer: the library hands the driver a held copy, the board
// plays it whole (FIFO: once) and the end reaches the program's window with the buffer's
// position; the Id closes with the buffer still held by the driver.
TEST_F(SecondDriver, AUserBufferRunPlaysTheProgramsBufferAndPostsItsEnd)
{
    for (bool is32Bit : {false, true}) {
        SCOPED_TRACE(is32Bit ? "32-bit program" : "64-bit program");
        Boot(is32Bit, true);
        Window window;
        short id = 0;
        ASSERT_EQ(RynInit("RYN000", &id), 0);
        ASSERT_EQ(RynSetAoChannels(id, 2), 0);
        ASSERT_EQ(RynSetAoTransferMode(id, 1), 0);
        ASSERT_EQ(RynSetAoSamplingClock(id, 10.0f), 0);
        LONG data[100];
        for (LONG k = 0; k < 100; ++k) data[k] = (2 * k) | (2 * k + 1) << 16;
        ASSERT_EQ(RynSetAoTransferData(id, 100, data), 0);
        ASSERT_EQ(RynSetAoEvent(id, window.Handle(), 0x20), 0);
        const auto outputs = [&](unsigned channel) { return Block([&](hw::CommandBlock& b) { return b.Ao().Outputs(channel); }); };
        const size_t before = outputs(0).size();
        ASSERT_EQ(RynStartAo(id), 0);
        // The board's own time: served until the end is posted (a bound only against a hang).
        auto* board = dynamic_cast<hw::PcieBoard*>(vanq::testing::TheHost()->Device(0).board);
        for (int round = 0; round < 20000 && window.Posted().empty(); ++round) {
            board->Service();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_EQ(window.Posted(), (std::vector<Window::Message>{{RYN_AO_EVENT_MESSAGE + 2, WPARAM(id), 0}}));
        const std::vector<uint16_t> out0 = outputs(0), out1 = outputs(1);
        ASSERT_EQ(out0.size(), before + 100);
        for (size_t k = 0; k < 100; ++k) {
            EXPECT_EQ(out0[before + k], uint16_t(2 * k));
            EXPECT_EQ(out1[out1.size() - 100 + k], uint16_t(2 * k + 1));
        }
        DWORD status = 9;
        EXPECT_EQ(RynGetAoStatus(id, &status), 0);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(RynExit(id), 0);
    }
}

// The counter calls the diagnosis program makes: a start, a preset the channel then counts on
// from, its count and status, and the driver's own codes for a channel the row lacks.
TEST_F(SecondDriver, TheCounterCallsReachTheChannel)
{
    for (bool is32Bit : {false, true}) {
        SCOPED_TRACE(is32Bit ? "32-bit program" : "64-bit program");
        Boot(is32Bit);
        short id = 0;
        ASSERT_EQ(RynInit("RYN000", &id), 0);
        EXPECT_EQ(RynStartCnt(id, 1), 0);
        EXPECT_EQ(RynPresetCnt(id, 1, 1000), 0);
        dynamic_cast<hw::PcieBoard*>(vanq::testing::TheHost()->Device(0).board)->CountPulses(1, 25);
        DWORD count = 0, status = 0;
        EXPECT_EQ(RynGetCntCount(id, 1, &count), 0);
        EXPECT_EQ(count, 1025u);
        EXPECT_EQ(RynGetCntStatus(id, 1, &status), 0);
        EXPECT_EQ(status & 1, 1u) << "running";
        EXPECT_EQ(RynStartCnt(id, 1), 20002);
        EXPECT_EQ(RynGetCntCount(id, 2, &count), 25010);
        EXPECT_EQ(RynStartCnt(id, 2), 25140);
        EXPECT_EQ(RynGetCntCount(id, 0, nullptr), RYN_ERR_ARGUMENT);
        EXPECT_EQ(RynExit(id), 0);
    }
}

// One row per function the programs call on an open Id, with the code it sends to the second
// driver; `served` says whether the driver has a handler for it now. A served row answers the
// block's status; one that is not answers RYN_ERR_NOT_SERVED and writes nothing. A driver change
// that serves a code fails here until its row is switched.
struct Row {
    const char* function;
    ULONG code;
    bool served;
    std::function<LONG(short, uint8_t*)> call;
};

#define ROW(function, code, served, ...) Row{#function, code, served, [](short id, uint8_t* out) { (void)out; return function(id __VA_OPT__(,) __VA_ARGS__); }}
#define W reinterpret_cast<WORD*>(out)
#define D reinterpret_cast<DWORD*>(out)
#define B reinterpret_cast<BYTE*>(out)
#define L reinterpret_cast<LONG*>(out)
#define S reinterpret_cast<LPSTR>(out)

const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = {
        ROW(RynResetDevice, 0x222008, true),
        ROW(RynResetProcess, 0x222128, true),
        ROW(RynGetDeviceRevision, 0x2220FC, true, S),
        ROW(RynGetAiMaxChannels, 0x2221AC, true, W),
        ROW(RynGetAiResolution, 0x2221A0, true, W),
        ROW(RynSetAiInputMethod, 0x2221A4, true, 0),
        ROW(RynGetAiInputMethod, 0x2221A8, true, W),
        ROW(RynSetAiChannels, 0x2221B0, true, 1),
        ROW(RynSetAiChannelSequence, 0x2221B8, true, 0, 0),
        ROW(RynSetAiRange, 0x2221C8, true, 0, 0),
        ROW(RynGetAiRange, 0x2221CC, true, 0, W),
        ROW(RynSetAiStopTimes, 0x22225C, true, 100),
        ROW(RynGetAiStopTimes, 0x222260, true, D),
        ROW(RynSetAiStopTrigger, 0x222254, true, 4),
        ROW(RynSetAiSamplingClock, 0x222204, true, 1000.0f),
        ROW(RynSetAiMemoryType, 0x2221E4, true, 1),
        ROW(RynSetAiMemorySize, 0x2221EC, true, 0x10000),
        ROW(RynSetAiTransferMode, 0x2221D0, true, 0),
        // Holds a copy of the buffer by a direct request, then records its size.
        ROW(RynSetAiTransferData, 0x2221D8, true, 16, L),
        ROW(RynSetAiEventSamplingTimes, 0x2222A4, true, 10),
        ROW(RynSetAiEventTransferTimes, 0x2222AC, true, 10),
        ROW(RynSetAiEvent, 0x22229C, true, nullptr, 0x80),
        ROW(RynSingleAi, 0x222190, true, 0, D),
        ROW(RynSingleAiSR, 0x222190, true, 0, D, D + 1, 0),
        ROW(RynMultiAi, 0x222198, true, 4, D),
        ROW(RynResetAiMemory, 0x2222E4, true),
        ROW(RynResetAiStatus, 0x2222E0, true),
        ROW(RynStartAi, 0x2222B4, true),
        ROW(RynStopAi, 0x2222B8, true),
        ROW(RynGetAiStatus, 0x2222BC, true, D),
        ROW(RynGetAiSamplingCount, 0x2222C0, true, D),
        // Asks the channel count first, then fetches through a held buffer.
        ROW(RynGetAiSamplingData, 0x2222D8, true, D, D + 1),
        ROW(RynGetAiAdjustment, 0x222104, true, 0, 0, 0, W),
        ROW(RynSetAiAdjustment, 0x222100, true, 0, 0, 0, 128),
        ROW(RynGetAiDefaultAdjustment, 0x22210C, true, 0, 0, 0, W),
        ROW(RynGetAoMaxChannels, 0x2224CC, true, W),
        ROW(RynGetAoResolution, 0x2224C0, true, W),
        ROW(RynSetAoChannels, 0x2224C4, true, 2),
        ROW(RynSetAoRange, 0x2224D0, true, 0, 0),
        ROW(RynGetAoRange, 0x2224D8, true, 0, W),
        ROW(RynSetAoSamplingClock, 0x222508, true, 1000.0f),
        ROW(RynSetAoMemoryType, 0x2224F0, true, 0),
        ROW(RynSetAoRepeatTimes, 0x2224F8, true, 1),
        ROW(RynSetAoTransferMode, 0x2224DC, true, 0),
        ROW(RynSetAoEventSamplingTimes, 0x222538, true, 10),
        ROW(RynSetAoEventTransferTimes, 0x222540, true, 10),
        // Asks the channel count first, then sends the values from a buffer of the process.
        ROW(RynSetAoSamplingData, 0x222518, true, 1, L),
        // Holds a copy of the buffer by a direct request, then records its size.
        ROW(RynSetAoTransferData, 0x2224E4, true, 16, L),
        ROW(RynSetAoEvent, 0x222530, true, nullptr, 0x20),
        ROW(RynSingleAo, 0x2224B0, true, 0, 0),
        ROW(RynMultiAo, 0x2224B8, true, 2, D),
        ROW(RynResetAoMemory, 0x222574, true),
        ROW(RynResetAoStatus, 0x222570, true),
        ROW(RynStartAo, 0x222548, true),
        ROW(RynStopAo, 0x22254C, true),
        ROW(RynGetAoStatus, 0x222558, true, D),
        ROW(RynGetAoAdjustment, 0x222118, true, 0, 0, 0, W),
        ROW(RynSetAoAdjustment, 0x222114, true, 0, 0, 0, 128),
        ROW(RynGetAoDefaultAdjustment, 0x222120, true, 0, 0, 0, W),
        ROW(RynInputDiBit, 0x2227D0, true, 0, B),
        ROW(RynOutputDoBit, 0x2227E0, true, 0, 1),
        ROW(RynInputDiByte, 0x2227D4, true, 0, B),
        ROW(RynOutputDoByte, 0x2227E4, true, 0, 0),
        ROW(RynStartCnt, 0x22298C, true, 0),
        ROW(RynPresetCnt, 0x222994, true, 0, 5),
        ROW(RynGetCntStatus, 0x222998, true, 0, D),
        ROW(RynGetCntCount, 0x22299C, true, 0, D),
    };
    return rows;
}

// Device information by model text answers from the second driver's public rows: counts,
// ranges with the reset range as the default, input methods, the adjust scheme; its device type
// is the one the driver published.
TEST_F(SecondDriver, DeviceInformationOfItsModelsComesFromTheirRows)
{
    WORD value = 0;
    EXPECT_EQ(RynGetDeviceInfo("BRD-152", 3, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 16);
    EXPECT_EQ(RynGetDeviceInfo("BRD-152", 5, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(RynGetDeviceInfo("BRD-134", 4, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(RynGetDeviceInfo("BRD-152", 10004, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(RynGetDeviceInfo("BRD-152", 10019, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(RynGetDeviceInfo("BRD-120", 10019, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 2);
    std::vector<WORD> ranges;
    std::vector<LONG> defaults;
    for (WORD index = 0;; ++index) {
        WORD code = 0;
        LONG isDefault = -1;
        if (RynGetDeviceInfo("BRD-135", 10002, &index, &code, &isDefault) != 0) break;
        ranges.push_back(code);
        defaults.push_back(isDefault);
    }
    EXPECT_EQ(ranges, (std::vector<WORD>{0, 1, 4}));
    EXPECT_EQ(defaults, (std::vector<LONG>{1, 0, 0}));
    // The output's ranges on each row with the unit, the reset range the default; none elsewhere.
    for (const char* model : {"BRD-152", "BRD-151", "BRD-144", "BRD-143"}) {
        SCOPED_TRACE(model);
        ranges.clear();
        defaults.clear();
        for (WORD index = 0;; ++index) {
            WORD code = 0;
            LONG isDefault = -1;
            if (RynGetDeviceInfo(model, 20002, &index, &code, &isDefault) != 0) break;
            ranges.push_back(code);
            defaults.push_back(isDefault);
        }
        EXPECT_EQ(ranges, (std::vector<WORD>{0, 50, 1, 51, 2, 53, 3}));
        EXPECT_EQ(defaults, (std::vector<LONG>{0, 0, 0, 0, 0, 1, 0}));
    }
    WORD index = 0;
    EXPECT_EQ(RynGetDeviceInfo("BRD-134", 20002, &index, &value, nullptr), RYN_ERR_NO_INFO);
    EXPECT_NE(RynGetDeviceInfo("BRD-1520", 3, &value, nullptr, nullptr), 0);
    short type = 0;
    EXPECT_EQ(RynGetDeviceType("BRD-152", &type), 0);
    EXPECT_EQ(type, 7);
}

// The calibration program's round trip: an adjustment set through the library reads back,
// the other item of the pair stays, and the factory value is not touched.
TEST_F(SecondDriver, AnAdjustmentSetThroughTheLibraryReadsBack)
{
    for (bool is32Bit : {false, true}) {
        SCOPED_TRACE(is32Bit ? "32-bit program" : "64-bit program");
        Boot(is32Bit);
        short id = 0;
        ASSERT_EQ(RynInit("RYN000", &id), 0);
        ASSERT_EQ(RynSetAiAdjustment(id, 0, 1, 1, 200), 0);   // range code 1, gain
        ASSERT_EQ(RynSetAiAdjustment(id, 0, 1, 0, 17), 0);    // offset
        WORD value = 0;
        EXPECT_EQ(RynGetAiAdjustment(id, 0, 1, 1, &value), 0);
        EXPECT_EQ(value, 200);
        EXPECT_EQ(RynGetAiAdjustment(id, 0, 1, 0, &value), 0);
        EXPECT_EQ(value, 17);
        EXPECT_EQ(RynGetAiDefaultAdjustment(id, 0, 1, 1, &value), 0);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(RynGetAiAdjustment(id, 0, 99, 0, &value), 22210);
        EXPECT_EQ(RynSetAiAdjustment(id, 0, 1, 2, 1), 22201);
        EXPECT_EQ(RynExit(id), 0);
    }
}

TEST_F(SecondDriver, EachCalledFunctionAnswersAsItsCodeIsServed)
{
    for (bool is32Bit : {false, true}) {
        SCOPED_TRACE(is32Bit ? "32-bit program" : "64-bit program");
        Boot(is32Bit);
        short id = 0;
        ASSERT_EQ(RynInit("RYN000", &id), 0);
        for (const auto& row : Rows()) {
            uint8_t out[1024];
            std::memset(out, 0x5A, sizeof out);
            Samples(0);
            const LONG result = row.call(id, out);
            if (!row.served) {
                EXPECT_EQ(result, RYN_ERR_NOT_SERVED) << row.function << ": switch its row";
                EXPECT_TRUE(std::all_of(out, out + sizeof out, [](uint8_t b) { return b == 0x5A; })) << row.function;
            } else {
                EXPECT_NE(result, RYN_ERR_NOT_SERVED) << row.function;
                EXPECT_NE(result, RYN_ERR_IO) << row.function;
            }
        }
        EXPECT_EQ(RynExit(id), 0);
    }
}

}  // namespace
