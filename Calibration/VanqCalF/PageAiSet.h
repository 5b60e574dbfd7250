// The first page of the input wizard and its detail dialog: the range, Auto or Manual, the
// channel, the input method and the samples per measurement, and the wiring the user makes.
// The page edits the input engine of g_Calib; everything runs on the user-interface thread.
#pragma once

#include "ColorStatic.h"
#include "Mfc/Afx.h"

// The largest sampling number the detail dialog takes: 100000 samples of each of up to 64
// channels stay inside the buffer one measurement may take.
constexpr LONG kMaxSamplingNumber = 100000;

// The range code of a range-list text: the text up to its first ':' (or all of it) read as a
// number, as atoi reads it.
short RangeCodeOfText(const char* text);
// "%dch" of the channel followed by text 108 ("0chInput").
CString ChannelText(short channel);
// Text 104 + 108 for method 0, text 105 for 1, nothing for any other.
CString InputMethodText(short method);
// The wiring for the channel and method with text 123 after it, or text 124 when the model has
// no row for them.
CString WiringText(short channel, short method);
// The samples per measurement a typed text asks for: blanks, digits, blanks, between 1 and
// kMaxSamplingNumber; 0 for anything else.
LONG SamplingNumberOfText(const char* text);

class CPageAiSet : public CPropertyPage {
public:
    CPageAiSet();

    CComboBox m_cbRange;          // 1019
    CButton m_rbAuto;             // 1020
    CButton m_rbManual;           // 1021
    CStatic m_stMethodText;       // 1032
    CStatic m_stInputMethod;      // 1044
    CStatic m_stChannel;          // 1045
    CButton m_btnModify;          // 1023
    CColorStatic m_stWiring;      // 1054

    afx_msg void OnAuto();
    afx_msg void OnManual();
    afx_msg void OnModify();

protected:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT OnWizardNext() override;

private:
    // The range code of the entry selected in 1019.
    short SelectedRange();

    DECLARE_MESSAGE_MAP()
};

class CDlgAiDetail : public CDialog {
public:
    explicit CDlgAiDetail(CWnd* parent = nullptr);
    ~CDlgAiDetail() override;

    CComboBox m_cbChannel;        // 1040
    CComboBox m_cbMethod;         // 1041: each entry keeps its method code
    CComboBox m_cbSamples;        // 1046
    short m_nChannels = 0;        // entries of the channel list
    short m_nSavedMethod = 0;     // the input method when the dialog opened

    afx_msg void OnMethodChanged();
    afx_msg void OnOk();
    afx_msg void OnCancelButton();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    // Escape and the close box answer as CANCEL does: the method is put back.
    void OnCancel() override { OnCancelButton(); }

private:
    void FillChannels(short count, int selected);
    // The method code of the entry selected in 1041; -1 when none is selected.
    short SelectedMethod();

    DECLARE_MESSAGE_MAP()
};
