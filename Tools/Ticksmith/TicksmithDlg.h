// The sampling-clock test: continuous analog input or output with the library's event messages,
// started at a start clock and started again at a slower one (the NG addition added) after
// every overflow or error; the data events are counted, with the time since the last (re)start.
// The clock shown when the user stops is the fastest one the device kept up with.
//
// Everything runs on the dialog's thread: the library posts its event messages to the dialog's
// window, and the DefWindowProc override handles them, so no two handlers overlap.
#pragma once

#include "Mfc/Afx.h"

#include <memory>
#include <string>

constexpr int kMaxTickDevices = 127;   // entries of the device list; a 128th device is not listed

class CTicksmithDlg : public CDialogEx {
public:
    explicit CTicksmithDlg(CWnd* parent = nullptr);

    // Device names and model texts of the list, by list position, as wide strings.
    std::u16string m_strDeviceNames[kMaxTickDevices];
    std::u16string m_strModels[kMaxTickDevices];
    short m_sDeviceId = 0;
    short m_sDirection = 0;        // 0 input, 1 output
    short m_sChannels = 1;
    float m_fStartClock = 10.0f;   // microseconds
    float m_fNgAddClock = 10.0f;   // added after each failure, microseconds
    short m_sTransferMode = 0;     // 0 device buffer, 1 user buffer
    long m_lBufferSize = 2000;     // user buffer, samples
    std::unique_ptr<LONG[]> m_pUserBuffer;
    long m_lEventInterval = 1000;  // samples per data event, or transfers per event
    float m_fCurrentClock = 0;     // clock of the running attempt, microseconds
    CString m_strElapsed = "00:00:00";
    long m_lEventCount = 0;        // events since the last (re)start
    long long m_tStart = 0;        // time of day of the last (re)start, seconds
    short m_sAoResolution = 0;     // bits
    std::unique_ptr<LONG[]> m_pAoWave;   // device-buffer output: 2 x interval x channels values
    bool m_bMeasuring = false;     // from a successful start until Measure Stop

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnMeasureStart();
    afx_msg void OnMeasureStop();
    afx_msg void OnCloseButton();
    afx_msg void OnSelchangeTransferMode();
    afx_msg void OnSelchangeDirection();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    // The library's event messages, while measuring; every message then goes on to the default
    // procedure unless its handling showed a failure.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Reads and checks the setting fields into the members; false, with a box, when one is not
    // a number in its range or the buffers they ask for would be too large.
    bool ReadFields();
    // Sets up and starts the unit; false after a failure box.
    bool StartInput();
    bool StartOutput();
    // Handles one event message of the running unit; false after a failure box.
    bool HandleInputEvent(UINT message);
    bool HandleOutputEvent(UINT message);
    // Counts the data or transfer event and shows the count and the elapsed time.
    void CountEvent();
    // Shows count 0 and "00:00:00", adds the NG addition to the clock and shows it.
    void SlowDown();
    // "<Function>\r\n<the library's error text>" in a box; false, for the caller to return.
    bool ShowApiError(const char* Function, LONG result);
    bool ShowText(UINT id);
    // The unit label of the event interval for the current direction and mode.
    void ShowIntervalUnit();
    void FreeArrays();

    HICON m_hIcon = nullptr;

    DECLARE_MESSAGE_MAP()
};
