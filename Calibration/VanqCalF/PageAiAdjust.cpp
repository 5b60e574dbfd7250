// The input wizard's adjustment pages: target and live measurement, the 500 ms tick with its
// automatic loop, the manual steps, the Cancel prompt and the meter.
#include "PageAiAdjust.h"

#include "CancelPrompt.h"
#include "Globals.h"
#include "PageParts.h"
#include "Resource.h"

// A timer drives the page: each tick measures the input and refreshes the numbers and the
// trackbar, and during an automatic run it also steps the register. The row supplies the template,
// target kind, step method and done flag, so the same code serves all three adjustments.
// OnSetActive fills the target and the first measurement and starts the timer; OnStartAdjusting
// then frees the manual buttons or begins the automatic run. ShowDeviation and Deviation work on
// what ShowTarget and ShowCurrent stored, so those must run first. Back, Next and a confirmed
// Cancel stop the timer.
const AiAdjustRow kAiOffsetRow{IDD_AI_OFFSET, kTargetOffset, &CAiCalib::StepOffset, &g_bAiOffsetDone};
const AiAdjustRow kAiGainRow{IDD_AI_GAIN, kTargetGain, &CAiCalib::StepGain, &g_bAiGainDone};
const AiAdjustRow kAiMidRangeRow{IDD_AI_MIDRANGE, kTargetMidRange, &CAiCalib::StepMidRange, &g_bAiMidRangeDone};

namespace {

constexpr COLORREF kMeterGrey = 0xE6E6E6;
constexpr COLORREF kMeterLineGrey = 0x696969;
constexpr UINT kRedrawNow = RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW;
constexpr int kTickHeight = 8;                // the meter's ticks rise this far above its body
constexpr int kTwelveBitWindow = 1;           // codes either side of the target at 12 bits

// The controls the page disables when shown and "Start Adjusting" enables (the trackbar and
// the steps stay as they are there).
constexpr int kIdleDisabled[] = {IDC_BANNER, IDC_POSITION, IDC_TARGET_PLAIN, IDC_MINUS, IDC_PLUS, IDC_MISTAKE_LABEL, IDC_DEVIATION, IDC_ADVICE};
constexpr int kStartEnabled[] = {IDC_BANNER, IDC_TARGET_PLAIN, IDC_MISTAKE_LABEL, IDC_DEVIATION, IDC_ADVICE};

CAiCalib& Engine() { return g_Calib.m_AiCalib; }

CString ErrorText(LONG code) {
    CString text;
    text.Format("%ld:%s", static_cast<long>(code), static_cast<const char*>(g_Calib.GetErrorText(code)));
    return text;
}

}  // namespace

// Only a reference to the row is kept, so the row must outlive the page; the three rows above last
// as long as the program.
CPageAiAdjust::CPageAiAdjust(const AiAdjustRow& row) : CPropertyPage(row.templateId), row_(row) {}

void CPageAiAdjust::DoDataExchange(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_TARGET, m_stTarget);
    DDX_Control(dx, IDC_CURRENT, m_stCurrent);
    DDX_Control(dx, IDC_BANNER, m_stBanner);
    DDX_Control(dx, IDC_POSITION, m_slPosition);
}

BEGIN_MESSAGE_MAP(CPageAiAdjust, CPropertyPage)
    ON_BN_CLICKED(IDC_START_ADJUSTING, &CPageAiAdjust::OnStartAdjusting)
    ON_BN_CLICKED(IDC_MINUS, &CPageAiAdjust::OnMinus)
    ON_BN_CLICKED(IDC_PLUS, &CPageAiAdjust::OnPlus)
    ON_WM_TIMER()
    ON_WM_PAINT()
END_MESSAGE_MAP()

BOOL CPageAiAdjust::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) { return CPropertyPage::OnNotify(wParam, lParam, result); }

BOOL CPageAiAdjust::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    *row_.doneFlag = 0;
    // The value -1 means that no timer has been set yet; OnStartAdjusting tests for it.
    m_nTimer = static_cast<UINT_PTR>(-1);
    m_bAutoRunning = 0;
    m_bBusy = 0;

    StyleTargetAndBanner(m_stTarget, m_stBanner);
    m_stCurrent.SetBkColor(kWhite);
    m_stCurrent.SetTextColor(kBlack);
    m_stCurrent.SetFont(&g_fontBold);

    // The meter is drawn by hand where the template has a placeholder control. Its corner is
    // converted from screen to page coordinates, and its size is taken from the client area,
    // without the border.
    CWnd* place = GetDlgItem(IDC_METER);
    CRect window, client;
    place->GetWindowRect(&window);
    ScreenToClient(&window);
    place->GetClientRect(&client);
    m_rcMeter = {window.left, window.top, client.Width(), client.Height()};
    return TRUE;
}

void CPageAiAdjust::UpdateWizardButtons() {
    OfferAdjustButtons(this, *row_.doneFlag);
}

long long CPageAiAdjust::Deviation() const { return static_cast<long long>(m_lCurrent) - m_lTarget; }

CString CPageAiAdjust::Value(double value) const { return AdjustValueText(Engine().m_Range, value); }

void CPageAiAdjust::ShowTarget() {
    g_DevInfo.GetAiTarget(row_.targetKind, Engine().m_Range, &m_lTarget, &m_dTarget);
    m_stTarget.SetWindowText(Value(m_dTarget));
}

LONG CPageAiAdjust::ShowCurrent() {
    LONG code = 0;
    double volts = 0;
    // The result is kept because a failure stores code 0, which could also be a real reading;
    // OnTimer needs to tell the two apart.
    lastMeasure_ = Engine().Measure(&code, &volts);
    if (lastMeasure_ != 0) {
        m_lCurrent = 0;
        m_dCurrent = 0;
        CString text;
        text.Format("Err=%ld", static_cast<long>(lastMeasure_));
        m_stCurrent.SetWindowText(text);
    } else {
        m_lCurrent = code;
        m_dCurrent = volts;
        m_stCurrent.SetWindowText(Value(m_dCurrent));
    }
    return lastMeasure_;
}

void CPageAiAdjust::ShowDeviation(BOOL advice) {
    CString text;
    text.Format("%f", m_dTarget);
    SetDlgItemText(IDC_TARGET_PLAIN, text);
    text.Format("%f", m_dCurrent - m_dTarget);
    SetDlgItemText(IDC_DEVIATION, text);
    // Without `advice` the line keeps its text, so the closing message of an automatic run
    // survives the idle ticks that follow.
    if (advice) {
        const long long d = Deviation();
        // With target 2048, a reading of 2051 is within the window and 2052 is too large.
        SetDlgItemText(IDC_ADVICE, LoadText(d > kAdviceWindow ? IDS_TOO_LARGE : d < -kAdviceWindow ? IDS_TOO_SMALL : IDS_WITHIN));
    }
    m_nSliderMax = m_lTarget + kSliderSpan;
    m_nSliderMin = m_lTarget - kSliderSpan;
    // The range goes first because a trackbar holds its position inside the current range. A
    // reading more than 50 codes off therefore shows at the end of the bar.
    m_slPosition.SetRange(m_nSliderMin, m_nSliderMax, TRUE);
    m_slPosition.SendMessage(TBM_SETPOS, TRUE, m_lCurrent);
}

BOOL CPageAiAdjust::OnSetActive() {
    UpdateWizardButtons();
    // The target and the measurement must both be in place before ShowDeviation subtracts them.
    ShowTarget();
    ShowCurrent();
    ShowDeviation(FALSE);
    m_nTimer = SetTimer(kAdjustTimer, kAdjustPeriodMs, nullptr);
    for (int id : kIdleDisabled) GetDlgItem(id)->EnableWindow(FALSE);
    m_bMeterActive = 0;
    RedrawWindow(nullptr, nullptr, kRedrawNow);
    return CPropertyPage::OnSetActive();
}

void CPageAiAdjust::OnStartAdjusting() {
    for (int id : kStartEnabled) GetDlgItem(id)->EnableWindow(TRUE);
    m_bMeterActive = 1;
    RedrawWindow(nullptr, nullptr, kRedrawNow);
    const bool manual = g_bAutoAdjust == 0;
    GetDlgItem(IDC_MINUS)->EnableWindow(manual);
    GetDlgItem(IDC_PLUS)->EnableWindow(manual);
    if (m_nTimer == static_cast<UINT_PTR>(-1)) m_nTimer = SetTimer(kAdjustTimer, kAdjustPeriodMs, nullptr);
    // In manual mode the user judges the result, so Next is offered at once. In automatic mode it
    // waits for EndAutoRun.
    if (manual) {
        *row_.doneFlag = 1;
        UpdateWizardButtons();
    } else {
        m_AutoCalib.Start();
        m_bAutoRunning = 1;
    }
}

void CPageAiAdjust::OnMinus() {
    (Engine().*row_.step)(-1);
    // Measures at once, so the effect of the step shows without waiting for the next tick.
    ShowCurrent();
    ShowDeviation(TRUE);
}

void CPageAiAdjust::OnPlus() {
    (Engine().*row_.step)(1);
    ShowCurrent();
    ShowDeviation(TRUE);
}

void CPageAiAdjust::EndAutoRun(const CString& text, bool done) {
    if (done) {
        *row_.doneFlag = 1;
        UpdateWizardButtons();
    }
    SetDlgItemText(IDC_ADVICE, text);
    m_bAutoRunning = 0;
    // OnTimer leaves by way of this method with m_bBusy still 1; if it stayed set, each tick of a
    // later run would return at once.
    m_bBusy = 0;
}

void CPageAiAdjust::OnTimer(UINT_PTR) {
    // Idle and manual mode: the tick only refreshes the display.
    if (m_bAutoRunning != 1) {
        ShowCurrent();
        ShowDeviation(FALSE);
        return;
    }
    // Drops a tick that arrives while an earlier one is still in its passes.
    if (m_bBusy == 1) return;
    m_bBusy = 1;
    // At 12 bits a target of 2048 accepts 2047 to 2049, at other resolutions 2045 to 2051. A
    // failed resolution query also takes the wider window.
    const bool twelveBits = g_DevInfo.GetAiResolution() == 12;
    const LONG lower = twelveBits ? -kTwelveBitWindow : -kAdviceWindow;
    const LONG upper = twelveBits ? kTwelveBitWindow : kAdviceWindow;
    // The first pass judges the measurement already on display, and each pass that goes on ends
    // with a new one. The limit returns control to the message loop, and the next tick carries on.
    for (int pass = 0; pass < kAutoPasses; ++pass) {
        // A measurement that failed tells nothing of the register: the run ends before a step
        // is taken from it.
        if (lastMeasure_ != 0) return EndAutoRun(ErrorText(lastMeasure_), false);
        const long long d = Deviation();
        if (lower <= d && d <= upper) {
            m_AutoCalib.AddHit();
            if (m_AutoCalib.IsDone()) return EndAutoRun(LoadText(IDS_AUTO_DONE), true);
        } else {
            // A miss discards the hits so far, so they have to come in an unbroken row.
            m_AutoCalib.ClearHits();
            // Tested only on a miss. A run that times out still sets the done flag, so Next is
            // offered.
            if (m_AutoCalib.IsTimedOut()) return EndAutoRun(LoadText(IDS_AUTO_TIMEOUT), true);
            // No library result is -1; the engine's clamp at 0 and 255 answers 0.
            const LONG r = (Engine().*row_.step)(d > upper ? -1 : 1);
            if (r != 0) return EndAutoRun(r == -1 ? LoadText(IDS_OUT_OF_REACH) : ErrorText(r), false);
        }
        ShowCurrent();
        ShowDeviation(TRUE);
    }
    // The passes ran out without an end to the run; the next tick may continue it.
    m_bBusy = 0;
}

void CPageAiAdjust::StopTimer() { KillTimer(m_nTimer); }

BOOL CPageAiAdjust::OnQueryCancel() {
    // Answering Cancel to the prompt keeps the wizard open, so the timer is stopped only after the
    // answer.
    if (AskSaveAdjustment(Engine()) == IDCANCEL) return FALSE;
    StopTimer();
    return TRUE;
}

LRESULT CPageAiAdjust::OnWizardBack() {
    // OnSetActive starts the timer again when the page is shown next.
    StopTimer();
    return CPropertyPage::OnWizardBack();
}

LRESULT CPageAiAdjust::OnWizardNext() {
    StopTimer();
    return CPropertyPage::OnWizardNext();
}

void CPageAiAdjust::OnPaint() {
    CPaintDC dc(this);
    DrawMeter(&dc, m_bMeterActive);
}

void CPageAiAdjust::DrawMeter(CDC* dc, BOOL active) {
    const auto [x, y, w, h] = m_rcMeter;
    const COLORREF body = active ? kWhite : kMeterGrey;
    const COLORREF band = active ? kLightYellow : kMeterGrey;
    const COLORREF line = active ? kBlack : kMeterLineGrey;
    dc->FillSolidRect(x, y, w, h, body);
    // Whole-number division: a width of 200 gives f = 94 and a band 12 wide. Using f on both sides
    // keeps the band centred whatever the rounding.
    const int f = w * 47 / 100;   // the band is the middle 6 % of the width
    dc->FillSolidRect(x + f, y, w - 2 * f, h, band);

    CPen thin(PS_SOLID, 1, line);
    CPen thick(PS_SOLID, 2, line);
    CPen* old = dc->SelectObject(&thin);
    dc->MoveTo(x, y);
    dc->LineTo(x + w, y);
    dc->MoveTo(x, y + h);
    dc->LineTo(x + w, y + h);
    dc->MoveTo(x + f - 1, y + h);
    dc->LineTo(x + f - 1, y);
    dc->MoveTo(x + w - f, y + h);
    dc->LineTo(x + w - f, y);
    dc->SelectObject(&thick);
    // Both ends and the centre get a tick. They reach kTickHeight above m_rcMeter, so the template
    // needs free space there.
    for (int tick : {x, x + w, x + w / 2}) {
        dc->MoveTo(tick, y + h);
        dc->LineTo(tick, y - kTickHeight);
    }
    // Takes the local pens out of the device context before they are destroyed; GDI cannot delete
    // a pen that is still selected.
    dc->SelectObject(old);
}
