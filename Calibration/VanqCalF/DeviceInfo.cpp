// Device information of the open device: capability queries, range lists and texts, adjust
// schemes, calibration targets, conversions between codes and volts, and wiring texts.
#include "DeviceInfo.h"

#include "ConnectorPins.h"
#include "Resource.h"
#include "Resources.h"
#include "VanqApi/Vanq.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Answers questions about the one device that SetDevice names, so the member queries depend on
// that call coming first. Resolutions and channel counts are asked by Id; input methods, schemes,
// ranges and targets are asked by model text. A target joins three sources: the target type the
// driver reports, the converter's resolution and the limits in kRanges, and CodeToVolts turns the
// chosen code into a value. Wiring texts come from the connector-pin row of the model and channel,
// put into a format string from the resources.
struct RangeRow {
    short code;
    const char* text;
    float maximum, minimum;
};

// Rows are found by code, so gaps and order do not matter to the lookup. The numbering does matter
// elsewhere: codes below 50 span zero symmetrically, and GetTarget tests for that boundary.
constexpr RangeRow kRanges[] = {
    {0, "-10 - +10V", 10.0f, -10.0f},
    {1, "-5 - +5V", 5.0f, -5.0f},
    {2, "-2.5 - +2.5V", 2.5f, -2.5f},
    {3, "-1.25 - +1.25V", 1.25f, -1.25f},
    {4, "-1 - +1V", 1.0f, -1.0f},
    {5, "-0.625 - +0.625V", 0.625f, -0.625f},
    {6, "-0.5 - +0.5V", 0.5f, -0.5f},
    {7, "-0.3125 - +0.3125V", 0.3125f, -0.3125f},
    {8, "-0.25 - +0.25V", 0.25f, -0.25f},
    {9, "-0.125 - +0.125V", 0.125f, -0.125f},
    {10, "-0.1 - +0.1V", 0.1f, -0.1f},
    {11, "-0.05 - +0.05V", 0.05f, -0.05f},
    {12, "-0.025 - +0.025V", 0.025f, -0.025f},
    {13, "-0.0125 - +0.0125V", 0.0125f, -0.0125f},
    {14, "-0.01 - +0.01V", 0.01f, -0.01f},
    {50, "0 - +10V", 10.0f, 0.0f},
    {51, "0 - +5V", 5.0f, 0.0f},
    {52, "0 - +4.095V", 4.095f, 0.0f},
    {53, "0 - +2.5V", 2.5f, 0.0f},
    {54, "0 - +1.25V", 1.25f, 0.0f},
    {55, "0 - +1V", 1.0f, 0.0f},
    {56, "0 - +0.5V", 0.5f, 0.0f},
    {57, "0 - +0.25V", 0.25f, 0.0f},
    {58, "0 - +0.1V", 0.1f, 0.0f},
    {59, "0 - +0.05V", 0.05f, 0.0f},
    {60, "0 - +0.025V", 0.025f, 0.0f},
    {61, "0 - +0.0125V", 0.0125f, 0.0f},
    {62, "0 - +0.01V", 0.01f, 0.0f},
    {100, "0 - +20mA", 20.0f, 0.0f},
    {101, "4 - +20mA", 20.0f, 4.0f},
    {150, "1 - +5V", 5.0f, 1.0f},
};

// The pointer leads into the constant table and stays valid for the whole run; an unknown code
// gives null, which callers must test.
const RangeRow* FindRange(short code) {
    for (const RangeRow& r : kRanges)
        if (r.code == code) return &r;
    return nullptr;
}

// Converter resolutions a target can be computed for (powers of two that fit 32 bits).
bool UsableBits(short bits) { return bits >= 1 && bits <= 30; }

CString LoadText(UINT id) {
    RegisterCalResources();   // also before the main dialog has registered them
    CString text;
    text.LoadString(id);
    return text;
}

// The composed text, cut to the caller's buffer.
void Compose(char* text, const CString& format, int channel, const char* a, const char* b, const char* c = nullptr) {
    // The format is a resource text, so its placeholders must match the arguments in order: an
    // int, then two strings, or three when `c` is given. Text longer than 255 characters is cut
    // and still terminated.
    if (c == nullptr) std::snprintf(text, kPinTextChars, format, channel, a, b);
    else std::snprintf(text, kPinTextChars, format, channel, a, b, c);
}

}  // namespace

void CDeviceInfo::SetDevice(const char* Device, short Id) {
    // A null model becomes the empty text, and one longer than 259 characters is cut to fit with
    // its terminator.
    std::snprintf(m_szDevice, sizeof m_szDevice, "%s", Device != nullptr ? Device : "");
    m_Id = Id;
}

short CDeviceInfo::GetAiResolution() {
    WORD bits = 0;
    const LONG r = RynGetAiResolution(m_Id, &bits);
    // m_lRet is written on failure only. After a success it may still hold an older error, so test
    // the return value for -1 before reading it.
    if (r != 0) {
        m_lRet = r;
        return -1;
    }
    return static_cast<short>(bits);
}

short CDeviceInfo::GetAoResolution() {
    WORD bits = 0;
    const LONG r = RynGetAoResolution(m_Id, &bits);
    if (r != 0) {
        m_lRet = r;
        return -1;
    }
    return static_cast<short>(bits);
}

short CDeviceInfo::GetAiChannels() {
    WORD count = 0;
    const LONG r = RynGetAiMaxChannels(m_Id, &count);
    // A failed query answers -1, which keeps it apart from a device that reports 0 channels.
    if (r != 0) {
        m_lRet = r;
        return -1;
    }
    return static_cast<short>(count);
}

short CDeviceInfo::GetAoChannels() {
    WORD count = 0;
    const LONG r = RynGetAoMaxChannels(m_Id, &count);
    if (r != 0) {
        m_lRet = r;
        return -1;
    }
    return static_cast<short>(count);
}

BOOL CDeviceInfo::HasSingleEndedInput() {
    WORD methods = 0;
    // Unlike the Id-based queries, a failure here leaves m_lRet alone.
    if (RynGetDeviceInfo(m_szDevice, DEVINFO_AI_INPUT_METHODS, &methods, nullptr, nullptr) != 0) return FALSE;
    // The methods form a bit mask: bit 0 is single-ended and bit 1 differential, so the value 3
    // offers both.
    return (methods & 0x01) != 0;
}

BOOL CDeviceInfo::HasDifferentialInput() {
    WORD methods = 0;
    if (RynGetDeviceInfo(m_szDevice, DEVINFO_AI_INPUT_METHODS, &methods, nullptr, nullptr) != 0) return FALSE;
    return (methods & 0x02) != 0;
}

// Whatever non-zero result the driver gives is reduced to -1 and is not kept in m_lRet. `Scheme`
// may be null when only the success matters.
LONG CDeviceInfo::GetScheme(WORD Code, short* Scheme) {
    short value = 0, ignored2 = 0;
    LONG ignored3 = 0;
    const LONG r = RynGetDeviceInfo(m_szDevice, Code, &value, &ignored2, &ignored3);
    if (Scheme != nullptr) *Scheme = r == 0 ? value : 0;
    return r == 0 ? 0 : -1;
}

LONG CDeviceInfo::GetAiAdjustScheme(short* Scheme) { return GetScheme(DEVINFO_AI_ADJUST_SCHEME, Scheme); }
LONG CDeviceInfo::GetAoAdjustScheme(short* Scheme) { return GetScheme(DEVINFO_AO_ADJUST_SCHEME, Scheme); }

// Asks for entry 0, 1, 2 and so on until a query fails, which is how the list normally ends. With
// three ranges the query for index 3 fails, *Count is 3 and the result is non-zero, so callers
// should judge by the count. The result is 0 only if all kRangeListEntries queries succeed.
LONG CDeviceInfo::GetRanges(WORD Code, short* Count, short* DefaultIndex, short* Codes, CString* Texts) {
    *Count = 0;
    *DefaultIndex = 0;
    LONG r = 0;
    for (WORD i = 0; i < kRangeListEntries; ++i) {
        short range = 0;
        LONG isDefault = 0;
        // The query takes the index by address, so it gets a copy and the loop counter stays out
        // of its reach.
        WORD index = i;
        r = RynGetDeviceInfo(m_szDevice, Code, &index, &range, &isDefault);
        if (r != 0) {
            m_lRet = r;
            break;
        }
        Codes[i] = range;
        // With no entry marked the index stays 0; with several marked the last one wins.
        if (isDefault == 1) *DefaultIndex = static_cast<short>(i);
        // Code 0 as the default entry reads "0: -10 - +10V *". A code missing from kRanges still
        // gets its number, with nothing after the colon.
        if (Texts != nullptr)
            Texts[i].Format(isDefault == 1 ? "%d: %s *" : "%d: %s", range, static_cast<const char*>(GetRangeText(range)));
        *Count = static_cast<short>(i + 1);
    }
    return r;
}

LONG CDeviceInfo::GetAiRanges(short* Count, short* DefaultIndex, short* Codes, CString* Texts) {
    return GetRanges(DEVINFO_AI_RANGE, Count, DefaultIndex, Codes, Texts);
}

LONG CDeviceInfo::GetAoRanges(short* Count, short* DefaultIndex, short* Codes, CString* Texts) {
    return GetRanges(DEVINFO_AO_RANGE, Count, DefaultIndex, Codes, Texts);
}

CString CDeviceInfo::GetRangeText(short Range) {
    const RangeRow* row = FindRange(Range);
    return row != nullptr ? CString(row->text) : CString();
}

LONG CDeviceInfo::GetRangeLimits(short Range, float* Maximum, float* Minimum) {
    // Tested before either write, so a call with one output missing leaves the other as it was.
    if (Maximum == nullptr || Minimum == nullptr) return -1;
    const RangeRow* row = FindRange(Range);
    *Maximum = row != nullptr ? row->maximum : 0.0f;
    *Minimum = row != nullptr ? row->minimum : 0.0f;
    return row != nullptr ? 0 : -1;
}

float CDeviceInfo::CodeToVolts(float Maximum, float Minimum, short Bits, LONG Code) {
    const float divisor = Bits == 10 ? 1024.0f : Bits == 16 ? 65536.0f : 4096.0f;
    // Linear, with code 0 at Minimum. At 12 bits on -10 to +10 V, code 2048 gives 20 * 2048 / 4096
    // - 10 = 0 V, and the last code, 4095, gives about 9.995 V, one step short of Maximum.
    return (Maximum - Minimum) * static_cast<float>(Code) / divisor + Minimum;
}

DWORD CDeviceInfo::VoltsToCode(float Maximum, float Minimum, short Bits, double Volts) {
    // An empty span would divide by zero below.
    if (Maximum == Minimum) return 0;
    const float scale = Bits == 16 ? 65536.0f : 4096.0f;
    const float x = (static_cast<float>(Volts) - Minimum) * scale / (Maximum - Minimum);
    // Inside the scale's codes whatever the resolution: a code past the last one would reach
    // the converter's next bits (not-a-number counts as 0).
    if (!(x > 0.0f)) return 0;
    // Full scale itself lies one past the last code: +10 V on -10 to +10 V at 12 bits gives x =
    // 4096, which becomes 4095.
    if (x >= scale) return static_cast<DWORD>(scale) - 1;
    // The fraction is dropped, not rounded. At 12 bits on -10 to +10 V, 5 V gives 15 * 4096 / 20 =
    // 3072.
    return static_cast<DWORD>(x);
}

LONG CDeviceInfo::GetTarget(WORD InfoCode, bool Output, short MaxType, short Kind, short Range, LONG* Code, double* Volts) {
    short type = 0, ignored2 = 0;
    LONG ignored3 = 0;
    if (RynGetDeviceInfo(m_szDevice, InfoCode, &type, &ignored2, &ignored3) != 0) return -1;
    // Without the resolution there is no target: the outputs stay as they were.
    const short bits = Output ? GetAoResolution() : GetAiResolution();
    // Also catches the -1 of a failed resolution query. The limits 1 to 30 keep both shifts below
    // valid and their results inside a 32-bit LONG.
    if (!UsableBits(bits)) return -1;
    // `MaxType` is 4 for inputs and 3 for outputs, so the default branch of the switch is reached
    // by type 4 alone.
    if (type < 1 || type > MaxType) return -1;
    if (Kind < kTargetOffset || Kind > kTargetMidRange) {
        *Code = 0;
        *Volts = 0;
        return -1;
    }
    // At 12 bits these are 4096, 2048 and 4080. Low and high targets lie 16 codes inside the
    // scale, which leaves room for a reading to fall on either side of them.
    const LONG full = 1L << bits, half = 1L << (bits - 1), top = full - 16;
    LONG code = 0;
    switch (type) {
    // Type 1 has a separate point for each kind: near the bottom, near the top and the middle.
    case 1: code = Kind == kTargetOffset ? 16 : Kind == kTargetGain ? top : half; break;
    // Type 2 puts offset and mid-range both at the middle.
    case 2: code = Kind == kTargetGain ? top : half; break;
    case 3: code = top; break;
    // Offset and mid-range follow the range here: the middle for the symmetric codes below 50,
    // code 16 for the rest. At 12 bits an offset on range 51 (0 to 5 V) aims at code 16, about
    // 0.0195 V.
    default: code = Kind == kTargetGain ? top : Range < 50 ? half : 16; break;   // type 4, input only
    }
    *Code = code;
    float maximum = 0, minimum = 0;
    if (GetRangeLimits(Range, &maximum, &minimum) != 0) return -1;
    *Volts = CodeToVolts(maximum, minimum, bits, code);
    return 0;
}

LONG CDeviceInfo::GetAiTarget(short Kind, short Range, LONG* Code, double* Volts) {
    return GetTarget(DEVINFO_AI_CALIB_TARGET, false, 4, Kind, Range, Code, Volts);
}

LONG CDeviceInfo::GetAoTarget(short Kind, short Range, LONG* Code, double* Volts) {
    // The limit 3 turns a reported type 4 into -1 for outputs.
    return GetTarget(DEVINFO_AO_CALIB_TARGET, true, 3, Kind, Range, Code, Volts);
}

namespace {

const ConnectorPinRow* FindPinRow(const char* model, short channel) {
    // The "END" row is the only stop, so the table must keep it last. Models compare exactly, case
    // included, and the first matching row is taken.
    for (const ConnectorPinRow* row = ConnectorPinTable(); std::strcmp(row->szModel, "END") != 0; ++row) {
        if (std::strcmp(row->szModel, model) == 0 && row->nChannel == channel) return row;
    }
    return nullptr;
}

}  // namespace

LONG CDeviceInfo::GetAiPinText(short Channel, short InputMethod, char* Text) {
    const ConnectorPinRow* row = FindPinRow(m_szDevice, Channel);
    if (row == nullptr || Text == nullptr) return -1;
    // These are method numbers, 0 and 1, not the mask bits 0x01 and 0x02 that the input-method
    // queries test.
    if (InputMethod == 0) {
        // A signal the model lacks is stored as "none" and goes into the text as such; the call
        // still answers 0.
        Compose(Text, LoadText(IDS_PIN_SINGLE_ENDED), Channel, row->szAiSePlus, row->szAiSeGnd);
    } else if (InputMethod == 1) {
        Compose(Text, LoadText(IDS_PIN_DIFFERENTIAL), Channel, row->szAiDiffPlus, row->szAiDiffMinus, row->szAiDiffGnd);
    } else {
        return -1;
    }
    return 0;
}

LONG CDeviceInfo::GetAoPinText(short Channel, char* Text) {
    const ConnectorPinRow* row = FindPinRow(m_szDevice, Channel);
    if (row == nullptr || Text == nullptr) return -1;
    // The buffer must hold kPinTextChars characters, because Compose is told only that size.
    Compose(Text, LoadText(IDS_PIN_OUTPUT), Channel, row->szAoPlus, row->szAoGnd);
    return 0;
}
