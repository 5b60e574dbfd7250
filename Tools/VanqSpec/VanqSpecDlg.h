// The timing dialog: a device list, eight buttons that each time one library call N times,
// two bulk tests that time one sampling-data call, and the information line that shows
// progress, errors and results. The device is open only inside one handler: every test opens it
// by name and closes it before it returns.
#pragma once

#include "Mfc/Afx.h"

constexpr int kMaxSpecDevices = 16;   // entries of the device list; a 17th device is not listed
constexpr int kSpecTextSize = 256;    // a device name, model or error text of the library

class CVanqSpecDlg : public CDialog {
public:
    explicit CVanqSpecDlg(CWnd* parent = nullptr);

    char m_szDeviceNames[kMaxSpecDevices][kSpecTextSize] = {};   // by list position
    char m_szModels[kMaxSpecDevices][kSpecTextSize] = {};
    char m_szErrorText[kSpecTextSize] = {};                      // text of the last failing result
    float m_fFrequency = 0;     // counts per second of the performance counter (its low 32 bits)
    int m_nRepeat = 10000;      // N, the timed calls: 500 for a USB device, else 10000
    float m_fAiClock = 100;     // sampling clock of the bulk input test, microseconds
    int m_nAiBlocks = 1;        // K of the bulk tests (fields 1014 and 1016), 1 to 256
    int m_nAoBlocks = 1;
    CString m_strMessage;       // the information line's parts: message, result and unit words
    CString m_strResult;
    CString m_strUnit;

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnSelchangeDevice();
    afx_msg void OnSingleAi();
    afx_msg void OnMultiAi();
    afx_msg void OnSingleAo();
    afx_msg void OnMultiAo();
    afx_msg void OnInputDiBit();
    afx_msg void OnInputDiByte();
    afx_msg void OnOutputDoBit();
    afx_msg void OnOutputDoByte();
    afx_msg void OnAiSamplingData();
    afx_msg void OnAoSamplingData();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

private:
    // Times `Call` (one library call on the open Id) N times after one trial; `Function` names
    // it in the information line's failure and result formats.
    template <typename Call>
    void MeasureCall(const char* Function, Call call);
    // The information line: text `id` of the string table, or a text.
    void ShowText(UINT id);
    void ShowLine(const CString& text);
    // "<Function> : <error text>" for a failing result.
    void ShowFailure(const char* Function, LONG result);
    // "<Function> <text 6> <microseconds> <text 7>".
    void ShowResult(const char* Function, float microseconds);
    // The selected list position; -1 when none is selected.
    int Selected() const;
    // Before a bulk test: the fields read, `blocks` (a field, read by then) in range and a device
    // chosen; the chosen entry with "measuring" shown, or -1 with the reason shown.
    int SelectedForBulk(const int& blocks);

    HICON m_hIcon = nullptr;

    DECLARE_MESSAGE_MAP()
};
