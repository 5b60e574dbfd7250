// Arguments as the calling programs may pass them: a null pointer gets RYN_ERR_ARGUMENT and no
// request; counts are bounded by the arrays the programs pass; nothing is written outside the
// outputs.
#include "ScriptedDriver.h"

namespace {

// Every test starts from a booted driver with one device open, its Id in id_. The record of
// requests is emptied last.
class Arguments : public scripted::Fixture {
protected:
    void SetUp() override
    {
        Boot();
        id_ = Open();
        // Comes after Boot and Open so that nothing they sent is counted. The checks that
        // SeenCodes() is empty then speak just for the calls the test itself makes.
        scripted::ClearSeen();
    }
    short id_ = 0;
};

TEST_F(Arguments, NullPointersAreRefusedWithoutARequest)
{
    // Entries that take an Id get the open one, so a refusal can only come from the null pointer
    // and not from a bad Id. Entries with an unnamed short ignore it, because their functions take
    // no Id or have a fixed first argument.
    const std::pair<const char*, std::function<LONG(short)>> calls[] = {
        {"RynInit", [](short) { return RynInit(nullptr, nullptr); }},
        {"RynInit id", [](short) { return RynInit("RYN000", nullptr); }},
        {"RynQueryDeviceName", [](short) { return RynQueryDeviceName(0, nullptr, nullptr); }},
        {"RynGetErrorString", [](short) { return RynGetErrorString(0, nullptr); }},
        {"RynGetDeviceType", [](short) { return RynGetDeviceType("Demo Device", nullptr); }},
        {"RynGetDeviceInfo", [](short) { return RynGetDeviceInfo(nullptr, 3, nullptr, nullptr, nullptr); }},
        {"RynGetDeviceRevision", [](short id) { return RynGetDeviceRevision(id, nullptr); }},
        {"RynGetAiMaxChannels", [](short id) { return RynGetAiMaxChannels(id, nullptr); }},
        {"RynGetAiResolution", [](short id) { return RynGetAiResolution(id, nullptr); }},
        {"RynGetAiInputMethod", [](short id) { return RynGetAiInputMethod(id, nullptr); }},
        {"RynGetAiRange", [](short id) { return RynGetAiRange(id, 0, nullptr); }},
        {"RynGetAiStopTimes", [](short id) { return RynGetAiStopTimes(id, nullptr); }},
        {"RynSetAiTransferData", [](short id) { return RynSetAiTransferData(id, 16, nullptr); }},
        {"RynSingleAi", [](short id) { return RynSingleAi(id, 0, nullptr); }},
        {"RynSingleAiSR", [](short id) { return RynSingleAiSR(id, 0, nullptr, nullptr, 0); }},
        {"RynMultiAi", [](short id) { return RynMultiAi(id, 4, nullptr); }},
        {"RynGetAiStatus", [](short id) { return RynGetAiStatus(id, nullptr); }},
        {"RynGetAiSamplingCount", [](short id) { return RynGetAiSamplingCount(id, nullptr); }},
        {"RynGetAiSamplingData", [](short id) { return RynGetAiSamplingData(id, nullptr, nullptr); }},
        {"RynGetAiAdjustment", [](short id) { return RynGetAiAdjustment(id, 0, 0, 0, nullptr); }},
        {"RynGetAiDefaultAdjustment", [](short id) { return RynGetAiDefaultAdjustment(id, 0, 0, 0, nullptr); }},
        {"RynGetAoMaxChannels", [](short id) { return RynGetAoMaxChannels(id, nullptr); }},
        {"RynGetAoResolution", [](short id) { return RynGetAoResolution(id, nullptr); }},
        {"RynGetAoRange", [](short id) { return RynGetAoRange(id, 0, nullptr); }},
        {"RynSetAoTransferData", [](short id) { return RynSetAoTransferData(id, 16, nullptr); }},
        {"RynSetAoSamplingData", [](short id) { return RynSetAoSamplingData(id, 1, nullptr); }},
        {"RynMultiAo", [](short id) { return RynMultiAo(id, 2, nullptr); }},
        {"RynGetAoStatus", [](short id) { return RynGetAoStatus(id, nullptr); }},
        {"RynGetAoAdjustment", [](short id) { return RynGetAoAdjustment(id, 0, 0, 0, nullptr); }},
        {"RynGetAoDefaultAdjustment", [](short id) { return RynGetAoDefaultAdjustment(id, 0, 0, 0, nullptr); }},
        {"RynInputDiBit", [](short id) { return RynInputDiBit(id, 0, nullptr); }},
        {"RynInputDiByte", [](short id) { return RynInputDiByte(id, 0, nullptr); }},
        {"RynGetCntStatus", [](short id) { return RynGetCntStatus(id, 0, nullptr); }},
        {"RynGetCntCount", [](short id) { return RynGetCntCount(id, 0, nullptr); }},
        {"RynCntmStartCount", [](short id) { return RynCntmStartCount(id, nullptr, 1); }},
        {"RynCntmPreset", [](short id) { return RynCntmPreset(id, nullptr, 1, nullptr); }},
        {"RynCntmReadCount", [](short id) { return RynCntmReadCount(id, nullptr, 1, nullptr); }},
        {"RynCntmReadStatusEx", [](short id) { return RynCntmReadStatusEx(id, 0, nullptr); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(call(id_), RYN_ERR_ARGUMENT) << name;
    // Looked at once, after all the calls. If this fails, the name of the call that let a request
    // through is not reported, so narrow the table to find it.
    EXPECT_TRUE(scripted::SeenCodes().empty());
}

TEST_F(Arguments, CountsOutsideTheProgramsArraysAreRefusedOrBounded)
{
    // Nine entries, so a call that wrongly accepted a count of 9 would still stay inside both
    // arrays and fail on its return value.
    WORD channels[9] = {};
    DWORD values[9] = {};
    for (WORD count : {WORD(0), WORD(9), WORD(0xFFFF)}) {
        EXPECT_EQ(RynCntmStartCount(id_, channels, count), RYN_ERR_ARGUMENT) << count;
        EXPECT_EQ(RynCntmPreset(id_, channels, count, values), RYN_ERR_ARGUMENT) << count;
        EXPECT_EQ(RynCntmReadCount(id_, channels, count, values), RYN_ERR_ARGUMENT) << count;
    }
    LONG buffer[4];
    EXPECT_EQ(RynSetAiTransferData(id_, 0, buffer), RYN_ERR_ARGUMENT);
    // The pointer is valid here, so the count alone must cause the refusal. At 4 bytes a sample
    // 0xFFFFFFFF needs 0x3FFFFFFFC bytes, which would wrap to 0xFFFFFFFC in 32-bit arithmetic.
    EXPECT_EQ(RynSetAiTransferData(id_, 0xFFFFFFFF, buffer), RYN_ERR_ARGUMENT);
    EXPECT_EQ(RynSetAoTransferData(id_, 0xFFFFFFFF, buffer), RYN_ERR_ARGUMENT);
    // Has to stand before the RynMultiAo call below, which is accepted and so is not held to the
    // rule of sending nothing.
    EXPECT_TRUE(scripted::SeenCodes().empty());

    // An output count of 65535 reads no more than the program's 256 codes.
    std::vector<DWORD> codes(256, 1);
    // An oversized count succeeds here, where the counter calls above refuse theirs: it is cut
    // down instead. The vector has exactly 256 entries, so reading a 257th would leave its
    // storage.
    EXPECT_EQ(RynMultiAo(id_, 0xFFFF, codes.data()), 0);
}

TEST_F(Arguments, TheRevisionTextNeverRunsPastItsField)
{
    scripted::SetScript([](const scripted::Request& r) {
        scripted::Answer a;
        // Twelve nines and no terminator are put in the field, so the library cannot count on the
        // driver to end the text. Other codes get the default answer.
        if (r.code == IOCTL_DEV_GET_REVISION)
            a.edit = [](uint8_t* b, ULONG, bool) { std::memset(b + offsetof(DEV_REQUEST, revisionText), '9', 12); };
        return a;
    });
    char text[16];
    std::memset(text, 0x5A, sizeof text);
    ASSERT_EQ(RynGetDeviceRevision(id_, text), 0);
    EXPECT_STREQ(text, "9999999999");
    // Ten nines fill text[0] to text[9] and the terminator is text[10], so text[11] must still
    // hold the fill byte. The call may write 11 bytes at most.
    EXPECT_EQ(text[11], 0x5A);
}

TEST_F(Arguments, ErrorTextsFitTheirOutputForEveryCode)
{
    // Zero, negative and largest codes are mixed in because the call must return 0 and give some
    // text whatever code it is handed.
    for (LONG code : {0L, 1L, 7L, 20001L, 20099L, 21043L, 22599L, 28032L, 99999L, -1L, 0x7FFFFFFFL}) {
        // The 300 bytes leave 44 beyond the 256 a caller provides. A text of at most 255
        // characters ends by text[255], which makes text[256] the first guard byte.
        char text[300];
        std::memset(text, 0x5A, sizeof text);
        EXPECT_EQ(RynGetErrorString(code, text), 0) << code;
        EXPECT_GT(std::strlen(text), 0u) << code;
        EXPECT_LT(std::strlen(text), 256u) << code;
        EXPECT_EQ(static_cast<unsigned char>(text[256]), 0x5A) << code;
    }
    // Two different errors must read differently, which a single catch-all text for every code
    // would fail.
    char a[256], b[256];
    RynGetErrorString(RYN_ERR_NOT_SERVED, a);
    RynGetErrorString(RYN_ERR_INVALID_ID, b);
    EXPECT_STRNE(a, b);
}

}  // namespace
