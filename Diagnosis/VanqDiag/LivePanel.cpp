// The live test panel: the timer tick (analog input read and plotted, the output waveform
// stepped, digital inputs shown, the counter read), single reads and writes with their scaling,
// and the handlers of the panel's lists, buttons and slider.
//
// The panel keeps its lists and buttons after Release, and the user may go on using them; they
// then ask the library nothing, since the Id they would name is closed (or, after a failed
// open, was never given). Without a bound library the entry points may be empty.
//
// Scaling needs the limits of the channel's range. Where the range cannot be read or its code is
// none the program knows, nothing is made up: a reading shows its raw code, 0 volts and is not
// plotted; nothing is written to an output (the write answers kOutOfScale); the chart keeps its
// scale.
#include "VanqDiagDlg.h"

#include "DiagApiTable.h"
#include "OSInfo.h"
#include "RangeCodes.h"
#include "Resource.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace diag;

namespace {

constexpr long kAiStoppedResult = -1;
// What WriteAoValue answers when the channel's range gives no limits: the library's text for
// an argument out of range describes it.
constexpr long kOutOfScale = 20095;
// The library's answer when a request could not reach the device: it has left the machine.
constexpr long kUnreachable = 20098;
constexpr int kTextBytes = 256;
constexpr int kWaveSteps = 100;
constexpr short kWaveDc = 0, kWaveSin = 1, kWaveRect = 2;
constexpr WORD kLoopbackMethod = 2;
// The system timer's resolution the extra readings make up for.
constexpr int kWin9xTimerMs = 55;
constexpr int kNtTimerMs = 10;

// Full scale of an input code by resolution; 24-bit inputs use 0xFFFFFF as they always have.
double InputFullScale(WORD bits) {
    switch (bits) {
    case 24: return 0xFFFFFF;
    case 16: return 0x10000;
    case 10: return 1024;
    default: return 4096;
    }
}

// The code of a range-list entry: the number before its colon; 0 for an entry without one.
WORD EntryCode(const CString& entry) { return entry.Find(':') < 0 ? 0 : static_cast<WORD>(std::atoi(entry)); }

// The code of the list's selected entry; 0 when nothing is selected.
WORD RangeCodeOfEntry(CComboBox& list) {
    const int index = list.GetCurSel();
    if (index < 0) return 0;
    CString text;
    list.GetLBText(index, text);
    return EntryCode(text);
}

}  // namespace

long CVanqDiagDlg::ReadAiValue(short Channel, float* Volts, long* Raw) {
    if (!m_bApiBound) return 0;
    *Volts = 0;
    *Raw = 0;
    m_bAiScaled = false;
    if (m_bAiStopped == 1) return kAiStoppedResult;

    DWORD data = 0;
    if (m_sSingleAiSR != 0) {
        DWORD unused = 0;
        m_lResult = RynSingleAiSR(m_sId, static_cast<WORD>(Channel), &data, &unused, 0);
    } else {
        m_lResult = RynSingleAi(m_sId, static_cast<WORD>(Channel), &data);
    }
    if (m_lResult == kUnreachable) return m_lResult;   // no question: the panel stops (OnTimer)
    if (m_lResult != 0) {
        const long result = m_lResult;
        KillTimer(kPanelTimer);
        m_lAiError = result;
        std::memset(m_szAiError, 0, sizeof m_szAiError);
        RynGetErrorString(result, m_szAiError);
        CString question;
        question.Format("%s\n    code:%ld\n", m_szAiError, result);
        CString stop;
        stop.LoadString(IDS_AI_STOP_QUESTION);
        question += stop;
        if (AfxMessageBox(question, MB_YESNO) == IDYES) m_bAiStopped = 1;
        SetTimer(kPanelTimer, static_cast<UINT>(m_nInterval), nullptr);
        return result;
    }

    WORD range = 0;
    const long rangeResult = RynGetAiRange(m_sId, static_cast<WORD>(Channel), &range);
    float minimum = 0, maximum = 0;
    const bool limits = rangeResult == 0 && RangeCodeLimits(static_cast<short>(range), &minimum, &maximum) == 1;
    WORD bits = 0;
    RynGetAiResolution(m_sId, &bits);
    *Raw = static_cast<long>(data);
    if (limits && maximum > minimum) {
        *Volts = static_cast<float>((maximum - minimum) * static_cast<float>(data) / static_cast<float>(InputFullScale(bits)) + minimum);
        m_bAiScaled = true;
    }
    return 0;
}

long CVanqDiagDlg::WriteAoValue(short Channel, float Volts) {
    if (!m_bApiBound) return 0;
    WORD range = 0;
    m_lResult = RynGetAoRange(m_sId, static_cast<WORD>(Channel), &range);
    float minimum = 0, maximum = 0;
    const bool limits = m_lResult == 0 && RangeCodeLimits(static_cast<short>(range), &minimum, &maximum) == 1 && maximum > minimum;
    WORD bits = 0;
    RynGetAoResolution(m_sId, &bits);

    long result = 0;
    DWORD code = 0;
    if (!limits) {
        result = m_lResult != 0 ? m_lResult : kOutOfScale;   // no write without a scale
    } else {
        const double scale = bits == 16 ? 65536.0 : 4096.0;
        // Truncated toward zero, then kept inside the output's codes: nothing below 0, nothing
        // above the scale's last code, whatever the voltage (not-a-number counts as 0).
        double value = std::trunc((static_cast<double>(Volts) - minimum) * scale / (maximum - minimum));
        if (!(value > 0)) value = 0;
        if (value > scale - 1) value = scale - 1;
        code = static_cast<DWORD>(value);
        m_lResult = RynSingleAo(m_sId, static_cast<WORD>(Channel), code);
        result = m_lResult;
    }

    if (!limits) return result;   // nothing written: the texts keep what was last written

    CString text;
    if (m_sWave != kWaveDc) {
        text.Format(" %7.4f", static_cast<double>(Volts));
        m_edAoVolts.SetWindowText(text);
    }
    text.Format(" %04X (hex)", static_cast<unsigned>(code));
    SetDlgItemText(IDC_AO_CODE, text);
    return result;
}

int CVanqDiagDlg::FindRangeIndex(int Output, short Channel) {
    if (!m_bApiBound) return 0;
    WORD range = 0;
    m_lResult = Output == 1 ? RynGetAoRange(m_sId, static_cast<WORD>(Channel), &range)
                            : RynGetAiRange(m_sId, static_cast<WORD>(Channel), &range);
    if (m_lResult != 0) return 0;
    CComboBox& list = Output == 1 ? m_cbAoRange : m_cbAiRange;
    for (int i = 0; i < list.GetCount(); ++i) {
        CString entry;
        list.GetLBText(i, entry);
        if (EntryCode(entry) == range) return i;
    }
    return 0;
}

void CVanqDiagDlg::ShowDiBit(int Bit, int Value) {
    if (Bit < 0 || Bit > 7) return;
    m_btnDi[Bit].SetBitmaps(Value != 0 ? IDB_DI_LIT : IDB_DI_DARK);
}

void CVanqDiagDlg::WriteDoBit(int Bit, int On) {
    if (!DeviceOpen()) return;
    if (ModelIs({"BRD-136", "BRD-137", "BRD-141", "BRD-142"})) Bit += 8;
    m_lResult = RynOutputDoBit(m_sId, static_cast<WORD>(Bit), static_cast<BYTE>(On ? 1 : 0));
}

void CVanqDiagDlg::SetChartColors(int Enabled) {
    const bool deep = m_pDC == nullptr || m_pDC->GetDeviceCaps(BITSPIXEL) > 8;
    if (deep) {
        m_chart.traceColour = RGB(255, 64, 196);
        m_chart.plotColour = Enabled ? RGB(138, 138, 255) : RGB(196, 196, 196);
        m_chart.gridColour = Enabled ? RGB(255, 255, 0) : RGB(222, 222, 222);
        m_chart.middleLineColour = Enabled ? RGB(255, 255, 255) : RGB(222, 222, 222);
    } else {
        m_chart.traceColour = RGB(255, 0, 0);
        m_chart.plotColour = Enabled ? RGB(0, 0, 255) : RGB(210, 210, 210);
        m_chart.gridColour = Enabled ? RGB(255, 255, 0) : RGB(255, 255, 255);
        m_chart.middleLineColour = RGB(255, 255, 255);
    }
}

void CVanqDiagDlg::OnTimer(UINT_PTR id) {
    if (id != kPanelTimer) {
        CDialog::OnTimer(id);
        return;
    }
    // The timer also runs after Release or a failed open (a slider move starts it): with no
    // open device there is nothing to read, and its Id is no longer ours.
    if (!DeviceOpen() || m_bDeviceLost) return;

    if (m_nAiChannels >= 1) {
        float volts = 0;
        long raw = 0;
        m_lResult = ReadAiValue(m_sAiChannel, &volts, &raw);
        if (m_lResult == 0) {
            if (m_bAiScaled) m_chart.AddPoint(volts);
            COSInfo os;
            int extra = 0;
            if (os.IsWin9x() && m_nInterval < kWin9xTimerMs) extra = kWin9xTimerMs / m_nInterval - 1;
            if (os.IsWinNT() && m_nInterval < kNtTimerMs) extra = kNtTimerMs / m_nInterval - 1;
            // A further reading that fails (or has no scale) is not plotted: its 0 V was never read.
            for (int i = 0; i < extra && m_lResult != kUnreachable; ++i) {
                if (ReadAiValue(m_sAiChannel, &volts, &raw) == 0 && m_bAiScaled) m_chart.AddPoint(volts);
            }
        }
        CString text;
        text.Format(" %7.4f", static_cast<double>(volts));
        SetDlgItemText(IDC_AI_VALUE, text);
        text.Format(" %04X (hex)", static_cast<unsigned>(raw));
        SetDlgItemText(IDC_AI_CODE, text);
        if (StopIfUnreachable(m_lResult) || !m_bOpen) return;
    }

    if (m_nAoChannels > 0 && m_sWave != kWaveDc) {
        WORD range = 0;
        m_lResult = RynGetAoRange(m_sId, m_sAoChannel, &range);
        float minimum = 0, maximum = 0;
        if (m_lResult == 0 && RangeCodeLimits(static_cast<short>(range), &minimum, &maximum) == 1) {
            float volts = 0;
            if (m_sWave == kWaveSin) {
                volts = static_cast<float>(std::sin(m_nPhase * 6.28 / kWaveSteps) * (maximum - minimum) * 0.5 + (minimum + maximum) * 0.5);
            } else {
                volts = m_nPhase < kWaveSteps / 2 ? maximum : minimum;
            }
            m_nPhase = (m_nPhase + 1) % kWaveSteps;
            WriteAoValue(m_sAoChannel, volts);
        }
        if (StopIfUnreachable(m_lResult)) return;
    }

    for (int b = 0; b < m_nDiBits; ++b) {
        BYTE value = 0;
        m_lResult = RynInputDiBit(m_sId, static_cast<WORD>(b), &value);
        if (StopIfUnreachable(m_lResult)) return;
        if (m_lResult == 0) ShowDiBit(b, value);   // a failed read leaves the indicator as it was
    }

    if (m_nCntChannels > 0) {
        DWORD count = 0, status = 0;
        long countResult = 0;
        if (ModelIs({"BRD-138"})) {
            WORD channel = static_cast<WORD>(m_sCntChannel);
            countResult = RynCntmReadCount(m_sId, &channel, 1, &count);
            m_lResult = RynCntmReadStatusEx(m_sId, channel, &status);
        } else {
            countResult = RynGetCntCount(m_sId, static_cast<WORD>(m_sCntChannel), &count);
            m_lResult = RynGetCntStatus(m_sId, static_cast<WORD>(m_sCntChannel), &status);
        }
        if (StopIfUnreachable(countResult) || StopIfUnreachable(m_lResult)) return;
        // A text whose read failed keeps what it showed.
        CString text;
        if (countResult == 0) {
            text.Format("%ld", static_cast<long>(count));
            SetDlgItemText(IDC_CNT_VALUE, text);
        }
        if (m_lResult == 0) {
            text.Format("%08xh", static_cast<unsigned>(status));
            SetDlgItemText(IDC_CNT_STATUS, text);
        }
    }
}

bool CVanqDiagDlg::StopIfUnreachable(long result) {
    if (result != kUnreachable) return false;
    KillTimer(kPanelTimer);
    m_bDeviceLost = 1;
    char text[kTextBytes] = {};
    RynGetErrorString(result, text);
    CString message;
    message.Format("%s\n    code:%ld", text, result);
    AfxMessageBox(message, MB_OK);
    return true;
}

void CVanqDiagDlg::OnHScroll(UINT code, UINT position, CScrollBar* scrollBar) {
    KillTimer(kPanelTimer);
    m_nInterval = IntervalForSliderPosition(m_slSpeed.GetPos());
    SetTimer(kPanelTimer, static_cast<UINT>(m_nInterval), nullptr);
    CDialog::OnHScroll(code, position, scrollBar);
}

void CVanqDiagDlg::OnAiChannelChange() {
    m_sAiChannel = static_cast<short>(m_cbAiChannel.GetCurSel());
    if (!DeviceOpen()) return;
    WORD range = 0;
    m_lResult = RynGetAiRange(m_sId, static_cast<WORD>(m_sAiChannel), &range);
    if (m_lResult == 0) {
        for (int i = 0; i < m_cbAiRange.GetCount(); ++i) {
            CString entry;
            m_cbAiRange.GetLBText(i, entry);
            if (EntryCode(entry) == range) m_cbAiRange.SetCurSel(i);
        }
    }
    float minimum = 0, maximum = 0;
    if (m_lResult == 0 && RangeCodeLimits(static_cast<short>(range), &minimum, &maximum) == 1) m_chart.SetRange(minimum, maximum);
    m_chart.Clear();
}

void CVanqDiagDlg::ApplyInputMethod(short method) {
    m_lResult = RynSetAiInputMethod(m_sId, static_cast<WORD>(method));
    ShowApiError(m_lResult);
    WORD current = 0;
    RynGetAiInputMethod(m_sId, &current);
    m_cbAiMethod.SetCurSel(current);
    g_sLastInputMethod = static_cast<short>(current);
    WORD channels = 0;
    if (RynGetAiMaxChannels(m_sId, &channels) != 0) return;
    m_nAiChannels = static_cast<short>(channels);
    FillChannels(m_cbAiChannel, m_nAiChannels);
    m_sAiChannel = 0;
    m_cbAiRange.SetCurSel(FindRangeIndex(0, 0));
}

void CVanqDiagDlg::OnInputMethodChange() {
    if (!DeviceOpen()) return;
    const short method = static_cast<short>(m_cbAiMethod.GetCurSel());
    if (method == g_sLastInputMethod) return;
    ApplyInputMethod(method);
}

void CVanqDiagDlg::OnAiRangeChange() {
    if (!DeviceOpen()) return;
    m_lResult = RynSetAiRange(m_sId, static_cast<WORD>(m_sAiChannel), RangeCodeOfEntry(m_cbAiRange));
    ShowApiError(m_lResult);
    WORD range = 0;
    const long result = RynGetAiRange(m_sId, static_cast<WORD>(m_sAiChannel), &range);
    float minimum = 0, maximum = 0;
    if (result == 0 && RangeCodeLimits(static_cast<short>(range), &minimum, &maximum) == 1) m_chart.SetRange(minimum, maximum);
    m_chart.Clear();
}

void CVanqDiagDlg::OnAoChannelChange() {
    m_sAoChannel = static_cast<short>(m_cbAoChannel.GetCurSel());
    if (!DeviceOpen()) return;
    m_cbAoRange.SetCurSel(FindRangeIndex(1, m_sAoChannel));
}

void CVanqDiagDlg::OnAoRangeChange() {
    if (!DeviceOpen()) return;
    m_lResult = RynSetAoRange(m_sId, static_cast<WORD>(m_sAoChannel), RangeCodeOfEntry(m_cbAoRange));
    ShowApiError(m_lResult);
    WORD range = 0;
    m_lResult = RynGetAoRange(m_sId, static_cast<WORD>(m_sAoChannel), &range);
}

void CVanqDiagDlg::OnCntChannelChange() { m_sCntChannel = static_cast<short>(m_cbCntChannel.GetCurSel()); }

void CVanqDiagDlg::OnApply() {
    if (!DeviceOpen()) return;
    CString text;
    m_edAoVolts.GetWindowText(text);
    const float volts = static_cast<float>(std::atof(text));
    const long result = WriteAoValue(m_sAoChannel, volts);
    if (result != 0) ShowApiError(result);
}

void CVanqDiagDlg::OnWaveDc() {
    m_edAoVolts.EnableWindow(TRUE);
    m_btnApply.EnableWindow(TRUE);
    m_sWave = kWaveDc;
    m_nPhase = 0;
}

void CVanqDiagDlg::OnWaveSin() {
    m_edAoVolts.EnableWindow(FALSE);
    m_btnApply.EnableWindow(TRUE);
    m_sWave = kWaveSin;
    m_nPhase = 0;
}

void CVanqDiagDlg::OnWaveRect() {
    m_edAoVolts.EnableWindow(FALSE);
    m_btnApply.EnableWindow(TRUE);
    m_sWave = kWaveRect;
    m_nPhase = 0;
}

void CVanqDiagDlg::OnLoopback() {
    if (!DeviceOpen()) return;
    if (m_btnLoopback.GetCheck() == BST_CHECKED) {
        m_lResult = RynSetAiInputMethod(m_sId, kLoopbackMethod);
        ShowApiError(m_lResult);
    } else {
        ApplyInputMethod(static_cast<short>(m_cbAiMethod.GetCurSel()));
    }
}

void CVanqDiagDlg::OnDoSwitch(int bit) { WriteDoBit(bit, m_btnDo[bit].GetCheck() == BST_CHECKED ? 1 : 0); }

void CVanqDiagDlg::OnClearCounter() {
    if (!DeviceOpen()) return;
    if (ModelIs({"BRD-138"})) {
        WORD channel = static_cast<WORD>(m_sCntChannel);
        DWORD zero = 0;
        m_lResult = RynCntmPreset(m_sId, &channel, 1, &zero);
    } else {
        m_lResult = RynPresetCnt(m_sId, static_cast<WORD>(m_sCntChannel), 0);
        ShowApiError(m_lResult);
    }
}
