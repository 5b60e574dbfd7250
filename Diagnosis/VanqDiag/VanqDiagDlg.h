// The diagnosis program's main dialog: the device list, Select and Release, the live test panel
// of the opened device (LivePanel.cpp), the speed-measurement program and the report command.
// Everything runs on the dialog's thread.
#pragma once

#include "Mfc/Afx.h"
#include "Mfc/ButtonST.h"

#include "XYLite.h"

constexpr int kMaxDevices = 127;   // entries of the device list; a 128th device is not listed
constexpr UINT_PTR kPanelTimer = 1;

// The input-method list index last applied to the device.
extern short g_sLastInputMethod;

// Fills a channel list with "0" to "count - 1" and selects the first.
void FillChannels(CComboBox& list, int count);

class CVanqDiagDlg : public CDialog {
public:
    explicit CVanqDiagDlg(CWnd* parent = nullptr);

    // ---- Data of the dialog, read by the live panel and the report ----
    int m_bApiBound = 0;                       // every row of the binding table bound
    CString m_strDeviceNames[kMaxDevices];
    CString m_strModels[kMaxDevices];
    CString m_strDeviceName, m_strModel;       // of the selected device; empty while none is
    CString m_strRevision;
    short m_sId = 0;
    long m_lResult = 0;                        // result of the last library call
    int m_bOpen = 0;                           // from Select until Release; 0 when RynInit failed
    long m_lInitResult = 0;
    char m_szInitError[256] = {};
    short m_sDeviceType = 0;
    short m_sSingleAiSR = 0;
    short m_nAiChannels = 0, m_nAoChannels = 0;
    short m_nDiBits = 0, m_nDoBits = 0, m_nCntChannels = 0;
    short m_sAiChannel = 0, m_sAoChannel = 0, m_sCntChannel = 0;
    short m_sWave = 0;                         // 0 DC, 1 SIN, 2 Rect
    int m_nPhase = 0;                          // waveform step 0 to 99
    int m_nInterval = 25;                      // timer interval, ms
    int m_bAiStopped = 0;                      // the user stopped the analog-input reading
    long m_lAiError = 0;
    char m_szAiError[256] = {};
    CXYLite m_chart;
    CDC* m_pDC = nullptr;
    HICON m_hIcon = nullptr;

    // ---- Controls ----
    CComboBox m_cbDevice, m_cbAiChannel, m_cbAiMethod, m_cbAiRange, m_cbAoChannel, m_cbAoRange, m_cbCntChannel;
    CButton m_btnSelect, m_btnApply, m_btnLoopback, m_btnClear, m_btnMeasure, m_btnWaveDc, m_btnWaveSin, m_btnWaveRect;
    CEdit m_edAoVolts;
    CStatic m_stModel, m_stChartPlace;
    CSliderCtrl m_slSpeed;
    CButtonST m_btnDi[8], m_btnDo[8];

    // ---- Main dialog ----
    void ShowApiError(long Code);
    int LookupSelectedDevice(const char* Name, CString& Model, short* AiChannels, short* AoChannels, short* DiBits,
                             short* DoBits, short* CntChannels);
    int LookupAiReadMode(const char* Name, short* Value);
    int SetupAiControls();
    int SetupAoControls();
    int SetupDioControls();
    int SetupCounterControls();
    // Writes the diagnostic report to Path; FALSE when the file cannot be written (a box says so).
    BOOL WriteDiagnosticReport(const char* Path);
    // 1 when the device-information flags of the selected model (code 100, bit 0) ask for the
    // alternative file set in the report; 0 without the library.
    int IsAltFileSetDevice();

    // ---- Live panel ----
    long ReadAiValue(short Channel, float* Volts, long* Raw);
    long WriteAoValue(short Channel, float Volts);
    int FindRangeIndex(int Output, short Channel);
    void ShowDiBit(int Bit, int Value);
    void WriteDoBit(int Bit, int On);
    // The chart's colours for a device with (1) or without (0) analog inputs.
    void SetChartColors(int Enabled);

    afx_msg void OnSelect();
    afx_msg void OnExit();
    afx_msg void OnDiagnosis();
    afx_msg void OnMeasureTool();
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnHScroll(UINT code, UINT position, CScrollBar* scrollBar);
    afx_msg void OnAiChannelChange();
    afx_msg void OnInputMethodChange();
    afx_msg void OnAiRangeChange();
    afx_msg void OnAoChannelChange();
    afx_msg void OnAoRangeChange();
    afx_msg void OnCntChannelChange();
    afx_msg void OnApply();
    afx_msg void OnWaveDc();
    afx_msg void OnWaveSin();
    afx_msg void OnWaveRect();
    afx_msg void OnLoopback();
    afx_msg void OnDoSwitch0() { OnDoSwitch(0); }
    afx_msg void OnDoSwitch1() { OnDoSwitch(1); }
    afx_msg void OnDoSwitch2() { OnDoSwitch(2); }
    afx_msg void OnDoSwitch3() { OnDoSwitch(3); }
    afx_msg void OnDoSwitch4() { OnDoSwitch(4); }
    afx_msg void OnDoSwitch5() { OnDoSwitch(5); }
    afx_msg void OnDoSwitch6() { OnDoSwitch(6); }
    afx_msg void OnDoSwitch7() { OnDoSwitch(7); }
    afx_msg void OnClearCounter();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void Select();
    void Release();
    void OnDoSwitch(int bit);
    // Sets the input method of the list's selection as a newly chosen method is set.
    void ApplyInputMethod(short method);
    // Whether the open device's model text begins with one of the given model names.
    bool ModelIs(std::initializer_list<const char*> models) const;
    // Stops the panel when a read of the tick did not reach the device (it has gone): the timer
    // stops, one box says so and the tick asks nothing more until the next Select. Whether it did.
    bool StopIfUnreachable(long result);
    int m_bDeviceLost = 0;
    // The library is bound and the device selected last is open: the panel may call it.
    bool DeviceOpen() const { return m_bApiBound && m_bOpen; }
    // Whether the last ReadAiValue had the limits to turn its code into volts.
    bool m_bAiScaled = false;

    DECLARE_MESSAGE_MAP()
};
