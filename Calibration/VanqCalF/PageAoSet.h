// The first page of the output wizard: the channel and range to adjust, and the wiring to the
// multimeter. The page edits the output engine of g_Calib; everything runs on the
// user-interface thread.
#pragma once

#include "ColorStatic.h"
#include "Mfc/Afx.h"

// The wiring of output `channel` to the multimeter with text 123 after it, or text 124 when the
// model has no row for it.
CString OutputWiringText(short channel);

class CPageAoSet : public CPropertyPage {
public:
    CPageAoSet();

    CComboBox m_cbRange;          // 1029
    CComboBox m_cbChannel;        // 1028
    CColorStatic m_stWiring;      // 1054
    short m_nChannels = 0;        // output channels of the device

    afx_msg void OnChannelChanged();

protected:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT OnWizardNext() override;

private:
    // The range code of the entry selected in 1029; the engine's range when none is.
    short SelectedRange();

    DECLARE_MESSAGE_MAP()
};
