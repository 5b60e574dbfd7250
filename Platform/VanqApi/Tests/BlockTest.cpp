// What each call puts in its request and takes from the reply, in both caller layouts: the
// code, setGet and fields at the first driver's offsets; a status other than 0 leaves the
// outputs untouched, and so does a reply shorter than the code's block; arrays the program
// passes are never overrun.
#include "ScriptedDriver.h"

namespace {

using scripted::Request;

// Offset of a field of a family block in the layout the request came in.
#define AT(req, Block, field) ((req).from32Bit ? offsetof(Block##32, field) : offsetof(Block, field))

// Copies the value out with memcpy, so the offset need not be aligned for T. A field that would
// end past the block records a failure and reads as zero, which lets a test on a short block carry
// on without leaving the vector.
template <class T>
T Read(const std::vector<uint8_t>& block, size_t at)
{
    T value{};
    EXPECT_LE(at + sizeof(T), block.size());
    if (at + sizeof(T) <= block.size()) std::memcpy(&value, block.data() + at, sizeof(T));
    return value;
}

// Unlike Read, this has no bounds check, as it is given no length. The caller must pass an offset
// whose whole value lies inside the buffer.
template <class T>
void Write(uint8_t* buffer, size_t at, T value)
{
    std::memcpy(buffer + at, &value, sizeof(T));
}

// The caller buffer a family block points at (sign-extended from 32 bits in the short layout).
uint8_t* CallerBuffer(const Request& r, size_t at)
{
    // Going through int32_t and intptr_t copies the top bit upwards: 0x7FFF0000 stays as it is,
    // while 0x80001000 becomes 0xFFFFFFFF80001000 in a 64-bit process. A plain unsigned widening
    // would give a different address for the second.
    if (r.from32Bit) return reinterpret_cast<uint8_t*>(uintptr_t(intptr_t(Read<int32_t>(r.block, at))));
    return reinterpret_cast<uint8_t*>(uintptr_t(Read<uint64_t>(r.block, at)));
}

// The parameter is true for a 32-bit caller, and Boot takes it to choose the layout. Tests compare
// sizes against GetParam(), while offsets follow the from32Bit flag of the request itself.
class Blocks : public scripted::Fixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        Boot(1, GetParam());
        id_ = Open();
        scripted::ClearSeen();
    }
    // The one request the last call sent.
    Request Last()
    {
        // Exactly one request is expected, so a test must call ClearSeen between two calls it
        // inspects. With none recorded an empty Request comes back, so the test fails in its
        // checks and not on back() of an empty list.
        auto seen = scripted::Seen();
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? Request{} : seen.back();
    }
    short id_ = 0;
};

// Covers a setting, a setting whose value is split over two fields, and a query. In setGet, 0
// marks the setting and 1 the query.
TEST_P(Blocks, AnalogInputSettingsCarryTheirFields)
{
    ASSERT_EQ(RynSetAiRange(id_, 3, 50), 0);
    Request sent = Last();
    EXPECT_EQ(sent.code, IOCTL_AI_RANGE);
    EXPECT_EQ(sent.from32Bit, GetParam());
    EXPECT_EQ(sent.block.size(), GetParam() ? AI_REQUEST_SIZE32 : AI_REQUEST_SIZE);
    EXPECT_EQ(Read<USHORT>(sent.block, AT(sent, AI_REQUEST, setGet)), 0);
    EXPECT_EQ(Read<USHORT>(sent.block, AT(sent, AI_REQUEST, channel)), 3);
    EXPECT_EQ(Read<USHORT>(sent.block, AT(sent, AI_REQUEST, rangeCode)), 50);
    EXPECT_EQ(Read<ULONG>(sent.block, AT(sent, AI_REQUEST, processId)), vanq::testing::ProcessId());

    scripted::ClearSeen();
    ASSERT_EQ(RynSetAiSamplingClock(id_, 1.25f), 0);
    sent = Last();
    EXPECT_EQ(sent.code, IOCTL_AI_SAMPLING_CLOCK);
    // The clock is given in microseconds and split into whole microseconds and remaining
    // nanoseconds: 1.25 gives 1 and 0.25 * 1000 = 250. A float holds 1.25 exactly, so rounding
    // plays no part.
    EXPECT_EQ(Read<ULONG>(sent.block, AT(sent, AI_REQUEST, samplingClockUs)), 1u);
    EXPECT_EQ(Read<ULONG>(sent.block, AT(sent, AI_REQUEST, samplingClockNs)), 250u);

    scripted::ClearSeen();
    scripted::SetScript([](const Request& r) {
        scripted::Answer a;
        // The edit runs after the script has returned, so it captures the request by value. A
        // reference could outlive what it refers to.
        a.edit = [r](uint8_t* buffer, ULONG, bool) { Write<USHORT>(buffer, AT(r, AI_REQUEST, rangeCode), 51); };
        return a;
    });
    WORD range = 0;
    ASSERT_EQ(RynGetAiRange(id_, 5, &range), 0);
    sent = Last();
    EXPECT_EQ(Read<USHORT>(sent.block, AT(sent, AI_REQUEST, setGet)), 1);
    EXPECT_EQ(Read<USHORT>(sent.block, AT(sent, AI_REQUEST, channel)), 5);
    EXPECT_EQ(range, 51);
}

// Sample values are not in the request block. The block carries a pointer, and the scripted driver
// writes or the test reads through it.
TEST_P(Blocks, SamplesTravelThroughTheCallersBuffer)
{
    scripted::SetScript([](const Request& r) {
        scripted::Answer a;
        if (r.code == IOCTL_AI_SINGLE)
            a.edit = [r](uint8_t*, ULONG, bool) { Write<ULONG>(CallerBuffer(r, AT(r, AI_REQUEST, dataBuffer)), 0, 0x1234); };
        return a;
    });
    DWORD sample = 0;
    ASSERT_EQ(RynSingleAi(id_, 2, &sample), 0);
    Request r = Last();
    EXPECT_EQ(Read<USHORT>(r.block, AT(r, AI_REQUEST, channel)), 2);
    EXPECT_EQ(sample, 0x1234u);

    scripted::ClearSeen();
    ASSERT_EQ(RynSingleAo(id_, 1, 0x800), 0);
    r = Last();
    EXPECT_EQ(r.code, IOCTL_AO_SINGLE);
    EXPECT_EQ(r.block.size(), GetParam() ? AO_REQUEST_SIZE32 : AO_REQUEST_SIZE);
    EXPECT_EQ(Read<USHORT>(r.block, AT(r, AO_REQUEST, channel)), 1);
    uint8_t* code = CallerBuffer(r, AT(r, AO_REQUEST, dataBuffer));
    // Guards the memcpy below, which would crash on a null pointer. RynSingleAo takes its code by
    // value, so the library has to supply the memory this points at.
    ASSERT_NE(code, nullptr);
    ULONG staged;
    std::memcpy(&staged, code, 4);   // the staged copy outlives the call in the library's pool
    EXPECT_EQ(staged, 0x800u);
}

// These blocks have one layout for both kinds of caller, which is why plain offsetof is used here
// instead of AT and the expected sizes do not depend on GetParam().
TEST_P(Blocks, InPlaceBlocksCarryTheirFields)
{
    scripted::SetScript([](const Request& r) {
        scripted::Answer a;
        a.edit = [code = r.code](uint8_t* buffer, ULONG, bool) {
            if (code == IOCTL_DIO_BYTE) Write<USHORT>(buffer, offsetof(DIO_REQUEST, inputValue), 0xA5);
            // The count values start at byte 20 with 4 bytes each, so 20 + 4 is the second one and
            // must arrive in counts[1].
            if (code == IOCTL_CNTM_FUNC_12) Write<ULONG>(buffer, 20 + 4, 777);
        };
        return a;
    });
    struct Case {
        const char* what;
        std::function<LONG(short)> call;
        ULONG code;
        std::function<void(const std::vector<uint8_t>&)> check;
    };
    // The calls in the table capture these by reference, so they must outlive it. Their results
    // are checked after the loop, once every call has run.
    BYTE in = 0;
    DWORD counts[2] = {};
    // Out of numerical order on purpose of the check: the block must hold 4 at byte 0 and 1 at
    // byte 2, in the order the program gave them, with the count of 2 at byte 16.
    WORD channels[2] = {4, 1};
    const Case cases[] = {
        {"OutputDoBit", [](short id) { return RynOutputDoBit(id, 9, 1); }, IOCTL_DIO_BIT,
         [](const auto& b) {
             EXPECT_EQ(b.size(), sizeof(DIO_REQUEST));
             EXPECT_EQ(Read<USHORT>(b, offsetof(DIO_REQUEST, bitNumber)), 9);
             EXPECT_EQ(Read<USHORT>(b, offsetof(DIO_REQUEST, outputValue)), 1);
             EXPECT_EQ(Read<USHORT>(b, offsetof(DIO_REQUEST, setGet)), 0);
         }},
        {"InputDiByte", [&](short id) { return RynInputDiByte(id, 2, &in); }, IOCTL_DIO_BYTE,
         [](const auto& b) {
             EXPECT_EQ(Read<USHORT>(b, offsetof(DIO_REQUEST, portNumber)), 2);
             EXPECT_EQ(Read<USHORT>(b, offsetof(DIO_REQUEST, setGet)), 1);
         }},
        {"ResetProcess", [](short id) { return RynResetProcess(id); }, IOCTL_DEV_RESET_PROCESS,
         [](const auto& b) {
             EXPECT_EQ(b.size(), sizeof(PROCESS_REQUEST));
             EXPECT_EQ(Read<ULONG>(b, offsetof(PROCESS_REQUEST, processId)), vanq::testing::ProcessId());
         }},
        {"ResetDevice", [](short id) { return RynResetDevice(id); }, IOCTL_DEV_RESET_DEVICE,
         [](const auto& b) { EXPECT_EQ(b.size(), sizeof(DEV_REQUEST)); }},
        {"CntmReadCount", [&](short id) { return RynCntmReadCount(id, channels, 2, counts); }, IOCTL_CNTM_FUNC_12,
         [](const auto& b) {
             EXPECT_EQ(b.size(), 56u);
             EXPECT_EQ(Read<USHORT>(b, 0), 4);
             EXPECT_EQ(Read<USHORT>(b, 2), 1);
             EXPECT_EQ(Read<USHORT>(b, 16), 2);
         }},
    };
    for (const auto& c : cases) {
        // Needed on each pass, since Last() accepts a single recorded request.
        scripted::ClearSeen();
        EXPECT_EQ(c.call(id_), 0) << c.what;
        const Request r = Last();
        EXPECT_EQ(r.code, c.code) << c.what;
        c.check(r.block);
    }
    EXPECT_EQ(in, 0xA5);
    EXPECT_EQ(counts[1], 777u);
}

// The counter block does differ between the two layouts, so its size and offsets are chosen by
// caller again.
TEST_P(Blocks, CounterBlocksCarryTheChannel)
{
    scripted::SetScript([](const Request& r) {
        scripted::Answer a;
        a.edit = [r](uint8_t* buffer, ULONG, bool) { Write<ULONG>(buffer, AT(r, CNT_REQUEST, countValue), 4321); };
        return a;
    });
    DWORD count = 0;
    ASSERT_EQ(RynGetCntCount(id_, 1, &count), 0);
    const Request r = Last();
    EXPECT_EQ(r.code, IOCTL_CNT_GET_COUNT);
    EXPECT_EQ(r.block.size(), GetParam() ? CNT_REQUEST_SIZE32 : CNT_REQUEST_SIZE);
    EXPECT_EQ(Read<USHORT>(r.block, AT(r, CNT_REQUEST, channel)), 1);
    EXPECT_EQ(count, 4321u);
}

// The reply carries 99 in both fields, and the variables start at 7. A library that copied the
// fields before checking the status and the length would show 99.
TEST_P(Blocks, AFailingStatusOrAShortReplyLeavesTheOutputsUntouched)
{
    for (bool shortReply : {false, true}) {
        scripted::SetScript([shortReply](const Request& r) {
            scripted::Answer a = scripted::WithStatus(21041);
            a.edit = [r, shortReply](uint8_t* buffer, ULONG length, bool from32Bit) {
                Write<USHORT>(buffer, AT(r, AI_REQUEST, rangeCode), 99);
                Write<USHORT>(buffer, AT(r, AI_REQUEST, resolution), 99);
                if (!shortReply) Write<ULONG>(buffer, scripted::StatusOffset(0, from32Bit, length), 21041);
            };
            // One byte less than the block is the smallest shortfall, so a length check that is
            // off by one is caught. The result is then RYN_ERR_NOT_SERVED and not the driver's
            // status.
            if (shortReply) a.information = ULONG(r.block.size() - 1);
            return a;
        });
        WORD range = 7, bits = 7;
        EXPECT_EQ(RynGetAiRange(id_, 0, &range), shortReply ? RYN_ERR_NOT_SERVED : 21041);
        EXPECT_EQ(RynGetAiResolution(id_, &bits), shortReply ? RYN_ERR_NOT_SERVED : 21041);
        EXPECT_EQ(range, 7);
        EXPECT_EQ(bits, 7);
    }
}

// Asks for 300 samples and expects the block to ask the driver for 256. The scripted driver trusts
// the block's count, so an unbounded 300 would have it write 44 samples too many.
TEST_P(Blocks, MultiConversionsNeverPassTheProgramsArray)
{
    scripted::SetScript([](const Request& r) {
        scripted::Answer a;
        if (r.code == IOCTL_AI_MULTI)
            a.edit = [r](uint8_t*, ULONG, bool) {
                // A driver that fills every sample the block asks for.
                const USHORT n = Read<USHORT>(r.block, AT(r, AI_REQUEST, channelCount));
                uint8_t* data = CallerBuffer(r, AT(r, AI_REQUEST, dataBuffer));
                for (USHORT i = 0; i < n; ++i) Write<ULONG>(data, i * 4u, 0x1000u + i);
            };
        return a;
    });
    std::vector<DWORD> data(257, 0xCAFE);   // the program's 256 samples and a guard after them
    ASSERT_EQ(RynMultiAi(id_, 300, data.data()), 0);
    const Request sent = Last();
    EXPECT_EQ(Read<USHORT>(sent.block, AT(sent, AI_REQUEST, channelCount)), 256);
    // The last sample allowed, number 255, holds 0x1000 + 255 = 0x10FF, which shows the bounded
    // request is still filled to its end.
    EXPECT_EQ(data[255], 0x1000u + 255);
    EXPECT_EQ(data[256], 0xCAFEu);
}

// The channel count comes from the driver, so one query has to go out before the size is known.
// 65535 channels times 4294967295 scans times 4 bytes is just under 2 to the power 50, and the
// call must give up there.
TEST_P(Blocks, SampleTransfersTooLargeForMemoryAreRefusedBeforeAnyDataRequest)
{
    scripted::SetScript([](const Request& r) {
        scripted::Answer a;
        if (r.code == IOCTL_AI_CHANNELS)
            a.edit = [r](uint8_t* buffer, ULONG, bool) { Write<USHORT>(buffer, AT(r, AI_REQUEST, channelCount), 0xFFFF); };
        return a;
    });
    DWORD scans = 0xFFFFFFFF, data[4] = {};
    EXPECT_EQ(RynGetAiSamplingData(id_, &scans, data), RYN_ERR_ARGUMENT);
    EXPECT_EQ(scans, 0xFFFFFFFFu);
    // The channel query is the only request allowed. IOCTL_AI_GET_SAMPLING_DATA in this list would
    // mean the size was checked too late.
    EXPECT_EQ(scripted::SeenCodes(), std::vector<ULONG>{IOCTL_AI_CHANNELS});
}

// Three scans of two channels are asked for and the driver fills all six samples, 10 to 15, but
// reports two scans. Just 2 * 2 = 4 samples may reach the program.
TEST_P(Blocks, SamplingDataComesBackScanByScanUpToTheScansDelivered)
{
    scripted::SetScript([](const Request& r) {
        scripted::Answer a;
        if (r.code == IOCTL_AI_CHANNELS)
            a.edit = [r](uint8_t* buffer, ULONG, bool) { Write<USHORT>(buffer, AT(r, AI_REQUEST, channelCount), 2); };
        if (r.code == IOCTL_AI_GET_SAMPLING_DATA)
            a.edit = [r](uint8_t* buffer, ULONG length, bool from32Bit) {
                uint8_t* data = CallerBuffer(r, AT(r, AI_REQUEST, dataBuffer));
                for (ULONG i = 0; i < 6; ++i) Write<ULONG>(data, i * 4, 10 + i);
                Write<ULONG>(buffer, AT(r, AI_REQUEST, samplingTimes), 2);   // fewer scans held than asked
                // A status other than 0 does not hold back the outputs here, unlike in the range
                // and resolution queries: the call returns 21580 and still hands over the scans
                // and their count.
                Write<ULONG>(buffer, scripted::StatusOffset(0, from32Bit, length), 21580);
            };
        return a;
    });
    DWORD scans = 3;
    // Six samples for the three scans asked, and one guard after them.
    std::vector<DWORD> data(7, 0xCAFE);
    EXPECT_EQ(RynGetAiSamplingData(id_, &scans, data.data()), 21580);
    EXPECT_EQ(scans, 2u);
    // The driver wrote 14 and 15 as well, yet those places keep 0xCAFE. The block's buffer
    // therefore cannot be the program's own array: samples are copied over once the delivered
    // count is known.
    EXPECT_EQ(data, (std::vector<DWORD>{10, 11, 12, 13, 0xCAFE, 0xCAFE, 0xCAFE}));
}

// Runs each test of the suite twice, with false shown as Process64 and true as Process32 in the
// test names.
INSTANTIATE_TEST_SUITE_P(CallerLayouts, Blocks, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Process32" : "Process64"; });

}  // namespace
