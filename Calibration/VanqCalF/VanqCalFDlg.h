// The calibration program's main dialog: the device list, Select and Release, the choice of the
// input or output wizard, the factory-setting dialog, Exit; and the About box of its system menu.
// Everything runs on the dialog's thread.
#pragma once

#include "Mfc/Afx.h"

#include "Pages.h"

constexpr int kMaxCalDevices = 127;   // entries of the device list; a 128th device is not listed

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
    afx_msg void OnPaint();

protected:
    BOOL OnInitDialog() override;

private:
    HICON m_hIcon = nullptr;

    DECLARE_MESSAGE_MAP()
};

class CVanqCalFDlg : public CDialog {
public:
    explicit CVanqCalFDlg(CWnd* parent = nullptr);

    CString m_DeviceNames[kMaxCalDevices];   // by list position
    CString m_Devices[kMaxCalDevices];       // model texts, by list position
    LONG m_bSelected = 0;                    // a device is open through this dialog
    LONG m_lRet = 0;                         // result of the last open or close
    short m_AiChannels = 0;                  // -1 when the query failed
    short m_AoChannels = 0;
    CButton m_btnFactory;                    // 1004
    CButton m_btnStart;                      // 1003
    CButton m_btnSelect;                     // 1002
    CComboBox m_cbDevice;                    // 1001
    CStatic m_stError;                       // 1009
    CStatic m_stModel;                       // 1008
    CButton m_rbOutput;                      // 1007
    CButton m_rbInput;                       // 1006
    HICON m_hIcon = nullptr;
    CPageAiSet m_PageAiSet;
    CPageAiOffset m_PageAiOffset;
    CPageAiGain m_PageAiGain;
    CPageAiMidRange m_PageAiMidRange;
    CPageAiComplete m_PageAiComplete;
    CPageAoSet m_PageAoSet;
    CPageAoOffset m_PageAoOffset;
    CPageAoGain m_PageAoGain;
    CPageAoComplete m_PageAoComplete;

    afx_msg void OnSysCommand(UINT id, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnExit();
    afx_msg void OnSelect();
    afx_msg void OnStartAdjustment();
    afx_msg void OnClose();
    afx_msg void OnFactorySetting();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

private:
    // Control 1009: the library's text of `code`, or nothing for 0.
    void ShowResult(LONG code);
    void CloseDevice();

    DECLARE_MESSAGE_MAP()
};

// The wizards and the factory-setting dialog, run from the main dialog (the program's own in
// Wizards.cpp; the tests link versions of their own).
void RunAiWizard(CVanqCalFDlg& owner);
void RunAoWizard(CVanqCalFDlg& owner);
void RunFactorySetting(CVanqCalFDlg& owner);

// The input wizard: a sheet of the pages the open device's model has, run modally; the main
// dialog repaints itself when it ends with Finish.
void RunAiWizardSheet(CVanqCalFDlg& owner);
// The output wizard, the same way: Set, Offset, Gain and Complete, or three titled pages.
void RunAoWizardSheet(CVanqCalFDlg& owner);
// The factory-setting dialog, modal over the main dialog.
void RunFactorySettingDialog(CVanqCalFDlg& owner);
