// The offset, gain and mid-range pages of the input wizard: one family that brings one
// adjustment register of the channel and range chosen on the Set page to where the measured
// input meets its target. The page measures every 500 ms; in automatic mode it steps the
// register until five measurements lie in a window round the target code, in manual mode the
// user steps it with "-" and "+". The pages differ only in their row of kAiAdjustRows.
// Everything runs on the user-interface thread.
#pragma once

#include "ColorStatic.h"
#include "Mfc/Afx.h"
#include "RynCalib.h"

// What makes one page of the family.
struct AiAdjustRow {
    UINT templateId;
    short targetKind;                   // for GetAiTarget
    LONG (CAiCalib::*step)(short);      // the register step of the input engine
    LONG* doneFlag;                     // the page may offer Next
};

constexpr UINT_PTR kAdjustTimer = 1;
constexpr UINT kAdjustPeriodMs = 500;
constexpr int kAdviceWindow = 3;        // codes either side of the target the advice accepts
constexpr int kAutoPasses = 10;         // measurements one tick makes at most
constexpr int kSliderSpan = 50;         // codes either side of the target the trackbar shows

class CPageAiAdjust : public CPropertyPage {
public:
    explicit CPageAiAdjust(const AiAdjustRow& row);

    LONG m_lTarget = 0;                 // target code
    double m_dTarget = 0;               // target value, volts (mA for range codes 100, 101)
    LONG m_lCurrent = 0;                // mean code of the last measurement
    double m_dCurrent = 0;
    UINT_PTR m_nTimer = static_cast<UINT_PTR>(-1);   // -1 until the first SetTimer
    LONG m_bAutoRunning = 0;
    struct MeterPlace {
        int x = 0, y = 0, width = 0, height = 0;
    } m_rcMeter;                        // in the page's client area
    LONG m_nSliderMax = 0, m_nSliderMin = 0;
    CAiAutoCalib m_AutoCalib;
    LONG m_bMeterActive = 0;
    LONG m_bBusy = 0;

    CColorStatic m_stTarget;            // 1033
    CColorStatic m_stCurrent;           // 1034
    CColorStatic m_stBanner;            // 1055
    CSliderCtrl m_slPosition;           // 1052

    void UpdateWizardButtons();
    void ShowTarget();
    // The result of the measurement (0 success); a failure shows "Err=%ld" and zero values.
    LONG ShowCurrent();
    void ShowDeviation(BOOL advice);
    void DrawMeter(CDC* dc, BOOL active);

    afx_msg void OnStartAdjusting();
    afx_msg void OnMinus();
    afx_msg void OnPlus();
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnPaint();

protected:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnQueryCancel() override;
    LRESULT OnWizardBack() override;
    LRESULT OnWizardNext() override;

private:
    // Ends an automatic run with `text` in 1035; `done` sets the flag and offers Next.
    void EndAutoRun(const CString& text, bool done);
    void StopTimer();
    CString Value(double value) const;
    // The measured code minus the target code, taken wide: a code far from a target near the
    // end of its scale does not wrap round.
    long long Deviation() const;

    const AiAdjustRow& row_;
    LONG lastMeasure_ = 0;              // result of the measurement m_lCurrent comes from

    DECLARE_MESSAGE_MAP()
};

extern const AiAdjustRow kAiOffsetRow, kAiGainRow, kAiMidRangeRow;

class CPageAiOffset : public CPageAiAdjust {
public:
    CPageAiOffset() : CPageAiAdjust(kAiOffsetRow) {}
};

class CPageAiGain : public CPageAiAdjust {
public:
    CPageAiGain() : CPageAiAdjust(kAiGainRow) {}
};

class CPageAiMidRange : public CPageAiAdjust {
public:
    CPageAiMidRange() : CPageAiAdjust(kAiMidRangeRow) {}
};
