// The factory-setting dialog: writes the factory values back into the adjustment registers of
// the input, the output or both, and writes and opens the calibration report. Runs modally
// over the main dialog on the user-interface thread.
#pragma once

#include "Mfc/Afx.h"

class CDlgDefault : public CDialog {
public:
    explicit CDlgDefault(CWnd* parent = nullptr);

    CButton m_rbBoth;       // 1012 "Analog Input/Output Adjustment"
    CButton m_rbInput;      // 1006 "Analog Input Adjustment "

    afx_msg void OnCloseButton();
    afx_msg void OnSetFactory();
    afx_msg void OnGetCurrent();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    DECLARE_MESSAGE_MAP()
};
