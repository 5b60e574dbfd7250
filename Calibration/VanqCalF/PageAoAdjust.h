// The offset and gain pages of the output wizard: one family that outputs the target of the
// channel and range chosen on the Set page and lets the user step one adjustment register with
// "-", "+", "- -" and "++" until a multimeter on the output reads the target. The pages differ
// only in their row of kAoAdjustRows; they have no timer. Everything runs on the
// user-interface thread.
#pragma once

#include "ColorStatic.h"
#include "Mfc/Afx.h"
#include "RynCalib.h"

// What makes one page of the family.
struct AoAdjustRow {
    UINT templateId;
    short targetKind;                   // for GetAoTarget
    LONG (CAoCalib::*step)(short);      // the register step of the output engine
    bool gainItem;                      // 1061 shows item 1 (item 0 on BRD-142 and BRD-137)
    LONG* doneFlag;                     // the page may offer Next
};

class CPageAoAdjust : public CPropertyPage {
public:
    explicit CPageAoAdjust(const AoAdjustRow& row);

    LONG m_lTarget = 0;                 // target code
    double m_dTarget = 0;               // target value, volts (mA for range codes 100, 101)

    CColorStatic m_stTarget;            // 1033
    CColorStatic m_stBanner;            // 1055

    void UpdateWizardButtons();
    void ShowTarget();
    void ShowAdvice();
    // The register in 1061 as "%02xh"; a failed read leaves the text as it was.
    void ShowAdjustData();
    // The register item 1061 shows and the steps move.
    WORD ShownItem() const;

    afx_msg void OnStartAdjusting();
    afx_msg void OnMinus();
    afx_msg void OnPlus();
    afx_msg void OnMinus16();
    afx_msg void OnPlus16();

protected:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnQueryCancel() override;
    LRESULT OnWizardNext() override;

private:
    void Step(short delta);

    const AoAdjustRow& row_;

    DECLARE_MESSAGE_MAP()
};

extern const AoAdjustRow kAoOffsetRow, kAoGainRow;

class CPageAoOffset : public CPageAoAdjust {
public:
    CPageAoOffset() : CPageAoAdjust(kAoOffsetRow) {}
};

class CPageAoGain : public CPageAoAdjust {
public:
    CPageAoGain() : CPageAoAdjust(kAoGainRow) {}
};
