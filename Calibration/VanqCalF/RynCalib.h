// The open device of the calibration program and its two adjustment engines: input conditions,
// measurement of the input code, steps of the adjustment registers, saving and restoring them,
// output of a target voltage; and the hit counter and time-out of an automatic adjustment.
// The engines make no window: they carry data and operations only. Every operation that calls
// the library returns its result (0 success) and keeps a failing one in m_lRet.
#pragma once

#include "DeviceInfo.h"

// Statuses of the program's own, beside the library's; GetErrorText explains them.
constexpr LONG CALF_ERR_SAMPLING_TIMEOUT = 90001;   // sampling did not end within its time budget
constexpr LONG CALF_ERR_TOO_MANY_SAMPLES = 90002;   // the samples of one measurement do not fit its buffer

// Adjustment items: offset (also the mid-range step) and gain.
constexpr WORD kItemOffset = 0, kItemGain = 1;

class CAiCalib : public CWnd {
public:
    short m_Id = 0;
    LONG m_lRet = 0;
    short m_SavedGain = 0;
    short m_SavedOffset = 0;
    LONG m_lStopTimes = 1000;     // samples per channel of one measurement; 1: one single conversion
    float m_fClock = 2.0f;        // sampling clock in sequence mode, microseconds
    short m_InputMethod = 0;      // 0 single-ended, 1 differential
    short m_Range = 0;
    short m_Channel = 0;
    LONG m_bSequence = 0;         // 1: the channel alone through a one-entry sequence

    // Time the averaged measurement allows beyond the sampling's own time, in milliseconds.
    DWORD m_dwWaitMargin = 5000;

    void ApplyConditions();
    void LoadModelDefaults();
    LONG StepOffset(short Delta);
    LONG StepMidRange(short Delta);
    LONG StepGain(short Delta);
    LONG Measure(LONG* Code, double* Volts);
    void SaveAdjustment();
    void RestoreAdjustment();
    LONG GetOffsetValue(WORD* Value);
    LONG GetMidRangeValue(WORD* Value);
    LONG GetGainValue(WORD* Value);
    LONG ResetRangeToFactory(short Range);
    // Every range of the device to its factory values by the input adjust scheme: 0; -1 when
    // the scheme cannot be read or is not handled; else a failing library call's code (scheme
    // 2: the result of the last call made).
    LONG ResetAllToFactory();

    // A new device is open: the unit's channel count is no longer known.
    void ForgetUnit() { m_UnitChannels = 0; }

private:
    LONG Step(WORD Item, short Delta);
    LONG GetValue(WORD Item, WORD* Value);
    LONG MeasureAveraged(LONG* Code);
    // The unit's channel count as this engine last programmed it; 0 while not known.
    WORD m_UnitChannels = 0;
};

class CAoCalib : public CWnd {
public:
    LONG m_lRet = 0;
    short m_SavedGain = 0;
    short m_SavedOffset = 0;
    short m_Id = 0;
    short m_Range = 0;
    short m_Channel = 0;

    LONG StepOffset(short Delta);
    LONG StepGain(short Delta);
    void SaveAdjustment();
    void RestoreAdjustment();
    LONG OutputVolts(double Volts, DWORD* Code);
    LONG ResetRangeToFactory(short Range);
    // Every range of the device to its factory values by the output adjust scheme: 0 (also for
    // a scheme other than 0 to 2); -1 when the scheme cannot be read or is 0; else the code of
    // the last failing library call.
    LONG ResetAllToFactory();

private:
    LONG Step(WORD Item, short Delta);
};

class CRynCalib : public CWnd {
public:
    char m_szDeviceName[kTextChars] = {};
    char m_szDevice[kTextChars] = {};
    short m_Id = 0;
    LONG m_lRet = 0;
    CAiCalib m_AiCalib;
    CAoCalib m_AoCalib;

    LONG Open(const char* DeviceName);
    LONG Close();
    CString GetErrorText(LONG Code);
};

// Counts the in-window measurements of an automatic adjustment and watches its time-out, on
// the wall clock in milliseconds taken as a 32-bit number.
class CAiAutoCalib : public CWnd {
public:
    LONG m_StartTime = 0;
    LONG m_TimeOut = 20000;
    short m_Hits = 0;
    short m_HitsNeeded = 5;

    void Start();
    void ClearHits() { m_Hits = 0; }
    void AddHit() { ++m_Hits; }
    BOOL IsDone() const { return m_Hits >= m_HitsNeeded; }
    BOOL IsTimedOut() const;

    // Milliseconds since 1970 of the time of day, in 32 bits.
    static LONG Now();
};
