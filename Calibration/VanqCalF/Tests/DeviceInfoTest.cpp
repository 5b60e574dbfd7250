// Device information: range texts and limits, conversions between codes and volts, the targets
// of each calibration target type, range lists with their default entry, and the capability
// queries with their answers on failure.
#include "CalFixture.h"

#include <cmath>
#include <limits>

namespace {

using caltest::CalTest;

// Opens the first scripted device (BRD-114, 32 inputs and 2 outputs) for each test. The tests then
// alter its description through dev(), and the next query answers from the altered values.
class DeviceInformation : public CalTest {
protected:
    void SetUp() override {
        CalTest::SetUp();
        // Needs the device list made by the base SetUp. It also clears the recorded calls, so a
        // test counts only its own.
        OpenDirect(0);
    }
    calscript::Device& dev() { return lib->Open(); }
};

TEST(RangeTable, TextsAndLimitsOfEveryCode) {
    struct Case {
        short code;
        const char* text;
        float maximum, minimum;
        LONG result;
    };
    // Codes 15, 49 and 102 lie just outside runs of known codes. An unknown code gives an empty
    // text, the result -1 and both limits 0.
    const Case cases[] = {
        {0, "-10 - +10V", 10, -10, 0},           {7, "-0.3125 - +0.3125V", 0.3125f, -0.3125f, 0},
        {14, "-0.01 - +0.01V", 0.01f, -0.01f, 0}, {50, "0 - +10V", 10, 0, 0},
        {52, "0 - +4.095V", 4.095f, 0, 0},        {62, "0 - +0.01V", 0.01f, 0, 0},
        {100, "0 - +20mA", 20, 0, 0},             {101, "4 - +20mA", 20, 4, 0},
        {150, "1 - +5V", 5, 1, 0},                {102, "", 0, 0, -1},
        {-1, "", 0, 0, -1},                       {15, "", 0, 0, -1},
        {49, "", 0, 0, -1},                       {0x7FFF, "", 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(CDeviceInfo::GetRangeText(c.code), c.text);
        // Starting from 99 shows that a refused code really writes zeros and does not just leave
        // the limits alone.
        float maximum = 99, minimum = 99;
        EXPECT_EQ(CDeviceInfo::GetRangeLimits(c.code, &maximum, &minimum), c.result);
        EXPECT_EQ(maximum, c.maximum);
        EXPECT_EQ(minimum, c.minimum);
    }
    float limit = 0;
    // A known code is still refused when either pointer is null.
    EXPECT_EQ(CDeviceInfo::GetRangeLimits(0, nullptr, &limit), -1);
    EXPECT_EQ(CDeviceInfo::GetRangeLimits(0, &limit, nullptr), -1);
}

TEST(Conversions, CodesToVoltsByResolution) {
    struct Case {
        float maximum, minimum;
        short bits;
        LONG code;
        float volts;
    };
    // The code is divided by the full number of steps, not by the highest code: 16 / 65536 * 20 -
    // 10 is -9.9951171875. Ten bits count 1024 steps, so 512 is half of 10 V; 14 bits and the
    // failed answer -1 count 4096, so 2048 is.
    const Case cases[] = {
        {10, -10, 16, 16, -9.9951171875f}, {10, -10, 16, 32768, 0.0f}, {10, -10, 16, 65520, 9.9951171875f},
        {10, 0, 12, 4080, 9.9609375f},     {20, 4, 16, 16, 4.00390625f}, {10, 0, 10, 512, 5.0f},
        {10, 0, 14, 2048, 5.0f},           {10, 0, -1, 2048, 5.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(CDeviceInfo::CodeToVolts(c.maximum, c.minimum, c.bits, c.code), c.volts);
    }
}

TEST(Conversions, VoltsToCodesStayInsideTheScale) {
    struct Case {
        float maximum, minimum;
        short bits;
        double volts;
        DWORD code;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 2.5 V of 10 at 12 bits is 2.5 / 10 * 4096 = 1024. Full scale would be 4096 and is held at
    // 4095. A range without width, a NaN and volts below the minimum give 0, while volts far above
    // the maximum give the highest code.
    const Case cases[] = {
        {5, 5, 12, 3.0, 0},           {10, 0, 12, -1.0, 0},         {10, 0, 12, 10.0, 4095},
        {10, -10, 16, 10.0, 65535},   {10, -10, 16, 0.0, 32768},    {10, 0, 12, 2.5, 1024},
        {10, 0, 12, 9.999, 4095},     {10, 0, 10, 10.0, 4095},      {10, 0, 14, 25.0, 4095},
        {10, 0, 12, nan, 0},          {10, 0, 16, 1e30, 65535},     {10, 0, 12, -1e30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.volts) + " V");
        EXPECT_EQ(CDeviceInfo::VoltsToCode(c.maximum, c.minimum, c.bits, c.volts), c.code);
    }
}

TEST_F(DeviceInformation, TargetsOfEachTypeKindAndResolution) {
    struct Case {
        bool output;
        short type, bits, kind, range;
        LONG code;
        double volts;
    };
    // The low target is code 16 and the high one lies 16 below the number of steps: 65520 at 16
    // bits, 4080 at 12. Input type 4 depends on the range too: for kind 0 it takes 16 on the
    // unipolar range 50 but the middle, 32768, on the bipolar range 0. The volts follow from the
    // code, as in 4080 / 4096 * 10 = 9.9609375.
    const Case cases[] = {
        {false, 1, 16, 0, 0, 16, -9.9951171875},   {false, 1, 16, 1, 0, 65520, 9.9951171875},
        {false, 1, 16, 2, 0, 32768, 0.0},          {false, 2, 16, 0, 0, 32768, 0.0},
        {false, 2, 12, 1, 50, 4080, 9.9609375},    {false, 3, 12, 0, 50, 4080, 9.9609375},
        {false, 3, 12, 2, 50, 4080, 9.9609375},    {false, 4, 16, 0, 50, 16, 0.00244140625},
        {false, 4, 16, 2, 50, 16, 0.00244140625},  {false, 4, 16, 1, 50, 65520, 9.99755859375},
        {false, 4, 16, 0, 0, 32768, 0.0},          {true, 1, 12, 0, 50, 16, 0.0390625},
        {true, 2, 12, 0, 0, 2048, 0.0},            {true, 3, 16, 1, 0, 65520, 9.9951171875},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.output ? "output type " : "input type ") + std::to_string(c.type) + " kind " + std::to_string(c.kind));
        // The type is not passed to the call but queried from the device, by one code for inputs
        // and another for outputs.
        dev().info[c.output ? 20017 : 10018] = c.type;
        (c.output ? dev().aoBits : dev().aiBits) = static_cast<WORD>(c.bits);
        // No case expects -5, so a value left unwritten shows.
        LONG code = -5;
        double volts = -5;
        const LONG r = c.output ? g_DevInfo.GetAoTarget(c.kind, c.range, &code, &volts) : g_DevInfo.GetAiTarget(c.kind, c.range, &code, &volts);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(code, c.code);
        EXPECT_DOUBLE_EQ(volts, c.volts);
    }
}

TEST_F(DeviceInformation, TargetsThatCannotBeHad) {
    struct Case {
        const char* what;
        bool output;
        short type;        // 0: the query fails
        bool bitsFail;
        short kind, range;
        LONG code;         // after the call; -5 untouched
        double volts;
    };
    // The result is -1 each time, but what is written depends on how far the call got. An unknown
    // type or a failed query leaves both values alone, a kind outside 0 to 2 sets both to 0, and a
    // range missing from the table leaves the code found, 16, with the volts untouched. Type 4 is
    // refused for outputs though inputs have it.
    const Case cases[] = {
        {"output type 4", true, 4, false, 0, 0, -5, -5},
        {"input type 5", false, 5, false, 0, 0, -5, -5},
        {"type query fails", false, 0, false, 0, 0, -5, -5},
        {"resolution query fails", false, 1, true, 0, 0, -5, -5},
        {"kind 3", false, 1, false, 3, 0, 0, 0},
        {"kind -1", true, 1, false, -1, 0, 0, 0},
        {"range not in the table", false, 1, false, 0, 102, 16, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WORD code10 = c.output ? 20017 : 10018;
        // With the entry gone the library refuses the query, which is the case of type 0; other
        // cases put their type back.
        dev().info.erase(code10);
        if (c.type != 0) dev().info[code10] = c.type;
        // Otherwise the failed resolution query would carry over into the cases after it.
        lib->fail.clear();
        if (c.bitsFail) lib->fail[c.output ? "RynGetAoResolution" : "RynGetAiResolution"] = 21111;
        LONG code = -5;
        double volts = -5;
        const LONG r = c.output ? g_DevInfo.GetAoTarget(c.kind, c.range, &code, &volts) : g_DevInfo.GetAiTarget(c.kind, c.range, &code, &volts);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(volts, c.volts);
    }
}

TEST_F(DeviceInformation, RangeListsMarkTheirDefaultEntry) {
    // Each pair is a range code and its default mark; the mark on 50 makes index 2 the default and
    // adds the star to its text. Code 102 is not in the range table, so nothing follows its
    // number.
    dev().aiRanges = {{0, 0}, {1, 0}, {50, 1}, {102, 0}};
    short count = -1, defaultIndex = -1, codes[kRangeListEntries] = {};
    CString texts[kRangeListEntries];
    // The result is the refusal that ended the list and not an error: the four entries are there
    // all the same.
    EXPECT_EQ(g_DevInfo.GetAiRanges(&count, &defaultIndex, codes, texts), 20091);
    EXPECT_EQ(g_DevInfo.m_lRet, 20091);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(defaultIndex, 2);
    EXPECT_EQ(codes[2], 50);
    EXPECT_EQ(texts[0], "0: -10 - +10V");
    EXPECT_EQ(texts[2], "50: 0 - +10V *");
    EXPECT_EQ(texts[3], "102: ");
    // Four entries answered and a fifth call refused.
    EXPECT_EQ(lib->Of("RynGetDeviceInfo").size(), 5u);

    // A list of the full hundred entries ends there.
    dev().aoRanges.assign(120, {1, 0});
    // The list is full before the library refuses an entry, so the result is 0 this time. No entry
    // is marked, and the default index goes back to 0 from the 2 of the call before.
    EXPECT_EQ(g_DevInfo.GetAoRanges(&count, &defaultIndex, codes, texts), 0);
    EXPECT_EQ(count, kRangeListEntries);
    EXPECT_EQ(defaultIndex, 0);

    // No scripted device has this model, so the first entry is already refused and the count left
    // from before is set to 0.
    g_DevInfo.SetDevice("BRD-999", 1);
    EXPECT_NE(g_DevInfo.GetAiRanges(&count, &defaultIndex, codes, texts), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(DeviceInformation, QueriesAndTheirAnswersOnFailure) {
    EXPECT_EQ(g_DevInfo.GetAiResolution(), 16);
    EXPECT_EQ(g_DevInfo.GetAoResolution(), 12);
    EXPECT_EQ(g_DevInfo.GetAiChannels(), 32);
    EXPECT_EQ(g_DevInfo.GetAoChannels(), 2);
    EXPECT_TRUE(g_DevInfo.HasSingleEndedInput());
    EXPECT_TRUE(g_DevInfo.HasDifferentialInput());
    // The low byte is 0x02: bit 0, single-ended, is clear and bit 1, differential, is set. The bit
    // at 0x100 changes neither answer.
    dev().methods = 0x102;   // only the low byte's bits count
    EXPECT_FALSE(g_DevInfo.HasSingleEndedInput());
    EXPECT_TRUE(g_DevInfo.HasDifferentialInput());
    short scheme = -1;
    EXPECT_EQ(g_DevInfo.GetAiAdjustScheme(&scheme), 0);
    EXPECT_EQ(scheme, 2);

    for (const char* f : {"RynGetAiResolution", "RynGetAoResolution", "RynGetAiMaxChannels", "RynGetAoMaxChannels"}) lib->fail[f] = 20097;
    lib->fail["RynGetDeviceInfo"] = 20091;
    // Cleared so that the 20097 checked below can only come from the failed query.
    g_DevInfo.m_lRet = 0;
    EXPECT_EQ(g_DevInfo.GetAiResolution(), -1);
    EXPECT_EQ(g_DevInfo.m_lRet, 20097);
    EXPECT_EQ(g_DevInfo.GetAoResolution(), -1);
    EXPECT_EQ(g_DevInfo.GetAiChannels(), -1);
    EXPECT_EQ(g_DevInfo.GetAoChannels(), -1);
    g_DevInfo.m_lRet = 0;
    EXPECT_FALSE(g_DevInfo.HasSingleEndedInput());
    EXPECT_FALSE(g_DevInfo.HasDifferentialInput());
    // A value other than 0 beforehand shows that the failed query sets the scheme to 0.
    scheme = 3;
    EXPECT_EQ(g_DevInfo.GetAoAdjustScheme(&scheme), -1);
    EXPECT_EQ(scheme, 0);
    EXPECT_EQ(g_DevInfo.m_lRet, 0) << "capability queries keep no code";
}

}  // namespace
