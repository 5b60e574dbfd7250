// The open device as the calibration program asks about it: resolutions, channel counts, input
// methods, range lists, adjust schemes, calibration targets, code and volt conversions, and the
// wiring texts of the connector-pin table. Capability queries take the model text, the others
// the device Id. A window is never made: the class carries data and queries only.
#pragma once

#include "Mfc/Afx.h"

constexpr int kTextChars = 260;            // the program's fixed text fields
constexpr int kRangeListEntries = 100;     // entries of a range list
constexpr int kPinTextChars = 256;         // the buffer a caller of the pin texts passes

// Device-information codes the program asks.
constexpr WORD DEVINFO_AI_RANGE = 10002;
constexpr WORD DEVINFO_AI_INPUT_METHODS = 10004;
constexpr WORD DEVINFO_AI_CALIB_TARGET = 10018;
constexpr WORD DEVINFO_AI_ADJUST_SCHEME = 10019;
constexpr WORD DEVINFO_AO_RANGE = 20002;
constexpr WORD DEVINFO_AO_CALIB_TARGET = 20017;
constexpr WORD DEVINFO_AO_ADJUST_SCHEME = 20018;

// Adjustment kinds of a target: offset, gain, mid-range.
constexpr short kTargetOffset = 0, kTargetGain = 1, kTargetMidRange = 2;

class CDeviceInfo : public CWnd {
public:
    char m_szDevice[kTextChars] = {};   // model text of the open device
    short m_Id = 0;
    LONG m_lRet = 0;                    // last failing Id-based or range-list query

    void SetDevice(const char* Device, short Id);

    // Bits of the converter; -1 when the query fails (its code in m_lRet).
    short GetAiResolution();
    short GetAoResolution();
    // Channel count; -1 when the query fails (its code in m_lRet).
    short GetAiChannels();
    short GetAoChannels();
    // Whether the input method is offered; a failed query offers none.
    BOOL HasSingleEndedInput();
    BOOL HasDifferentialInput();
    // 0 and the scheme; -1 and scheme 0 when the query fails.
    LONG GetAiAdjustScheme(short* Scheme);
    LONG GetAoAdjustScheme(short* Scheme);
    // The range list: count, the default entry's index, each entry's range code and text (both
    // arrays hold kRangeListEntries; Texts may be null for the codes only); the result of the
    // last query, non-zero at the list's end.
    LONG GetAiRanges(short* Count, short* DefaultIndex, short* Codes, CString* Texts);
    LONG GetAoRanges(short* Count, short* DefaultIndex, short* Codes, CString* Texts);

    static CString GetRangeText(short Range);
    // 0 and the limits of the range (mA for 100 and 101, volts otherwise); -1 for a code not in
    // the table (both limits 0) or a missing output.
    static LONG GetRangeLimits(short Range, float* Maximum, float* Minimum);
    static float CodeToVolts(float Maximum, float Minimum, short Bits, LONG Code);
    // An output code for `Volts`, inside the codes of the scale (not-a-number gives 0).
    static DWORD VoltsToCode(float Maximum, float Minimum, short Bits, double Volts);

    // The code (and its volts) an adjustment of `Kind` aims at on `Range`: 0, or -1 when the
    // target type or the resolution cannot be had (outputs untouched), for a kind not known
    // (code and volts 0) or a range not in the table (the code out, the volts untouched).
    LONG GetAiTarget(short Kind, short Range, LONG* Code, double* Volts);
    LONG GetAoTarget(short Kind, short Range, LONG* Code, double* Volts);

    // Wiring instructions for the channel, composed into `Text` (kPinTextChars); 0, or -1
    // when the model and channel have no row (or the method is not known): `Text` untouched.
    LONG GetAiPinText(short Channel, short InputMethod, char* Text);
    LONG GetAoPinText(short Channel, char* Text);

private:
    LONG GetRanges(WORD Code, short* Count, short* DefaultIndex, short* Codes, CString* Texts);
    LONG GetScheme(WORD Code, short* Scheme);
    LONG GetTarget(WORD InfoCode, bool Output, short MaxType, short Kind, short Range, LONG* Code, double* Volts);
};
