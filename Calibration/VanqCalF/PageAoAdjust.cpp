// The output wizard's adjustment pages: the target on the output and the four register steps.
#include "PageAoAdjust.h"

#include "CancelPrompt.h"
#include "Globals.h"
#include "PageParts.h"
#include "Resource.h"
#include "VanqApi/Vanq.h"

#include <cstring>

// Runs both output adjustment pages from one class, with a row giving the template, target,
// register step and done flag of each. Showing a page fetches the target for the engine's range
// and disables the step buttons. "Start Adjusting" sets the done flag, enables the buttons and
// puts the target on the output. From then on each button moves the register through Step, which
// reads the register back for display. The engine must already hold the channel and range.
const AoAdjustRow kAoOffsetRow{IDD_AO_OFFSET, kTargetOffset, &CAoCalib::StepOffset, false, &g_bAoOffsetDone};
const AoAdjustRow kAoGainRow{IDD_AO_GAIN, kTargetGain, &CAoCalib::StepGain, true, &g_bAoGainDone};

namespace {

// The controls the page disables when shown and "Start Adjusting" enables.
constexpr int kIdleDisabled[] = {IDC_BANNER, IDC_MINUS, IDC_PLUS, IDC_MINUS_16, IDC_PLUS_16, IDC_ADJUST_LABEL, IDC_ADJUST_DATA, IDC_ADVICE};

// The steps of "- -" and "++": the register step takes 16-bit steps, so -16 goes as 0xFFF0.
constexpr short kBigStep = 16;
constexpr short kBigStepDown = static_cast<short>(0xFFF0);

CAoCalib& Engine() { return g_Calib.m_AoCalib; }

}  // namespace

// Keeps a reference to the row, not a copy, so the row must outlive the page; both rows are
// globals.
CPageAoAdjust::CPageAoAdjust(const AoAdjustRow& row) : CPropertyPage(row.templateId), row_(row) {}

void CPageAoAdjust::DoDataExchange(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_TARGET, m_stTarget);
    DDX_Control(dx, IDC_BANNER, m_stBanner);
}

BEGIN_MESSAGE_MAP(CPageAoAdjust, CPropertyPage)
    ON_BN_CLICKED(IDC_START_ADJUSTING, &CPageAoAdjust::OnStartAdjusting)
    ON_BN_CLICKED(IDC_MINUS, &CPageAoAdjust::OnMinus)
    ON_BN_CLICKED(IDC_PLUS, &CPageAoAdjust::OnPlus)
    ON_BN_CLICKED(IDC_MINUS_16, &CPageAoAdjust::OnMinus16)
    ON_BN_CLICKED(IDC_PLUS_16, &CPageAoAdjust::OnPlus16)
END_MESSAGE_MAP()

BOOL CPageAoAdjust::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) { return CPropertyPage::OnNotify(wParam, lParam, result); }

BOOL CPageAoAdjust::OnInitDialog() {
    // Attaches the target and banner controls, which the styling below needs.
    CPropertyPage::OnInitDialog();
    *row_.doneFlag = 0;
    StyleTargetAndBanner(m_stTarget, m_stBanner);
    ShowAdvice();
    ShowAdjustData();
    return TRUE;
}

void CPageAoAdjust::UpdateWizardButtons() {
    OfferAdjustButtons(this, *row_.doneFlag);
}

void CPageAoAdjust::ShowTarget() {
    g_DevInfo.GetAoTarget(row_.targetKind, Engine().m_Range, &m_lTarget, &m_dTarget);
    m_stTarget.SetWindowText(AdjustValueText(Engine().m_Range, m_dTarget));
}

void CPageAoAdjust::ShowAdvice() {
    SetDlgItemText(IDC_ADVICE, LoadText(IDS_AO_ADVICE));
}

WORD CPageAoAdjust::ShownItem() const {
    if (!row_.gainItem) return kItemOffset;
    const char* model = g_Calib.m_szDevice;
    // The || binds tighter than the ?:, so either model name selects the offset item even on the
    // gain page.
    return std::strcmp(model, "BRD-142") == 0 || std::strcmp(model, "BRD-137") == 0 ? kItemOffset : kItemGain;
}

void CPageAoAdjust::ShowAdjustData() {
    const CAoCalib& engine = Engine();
    WORD value = 0;
    if (RynGetAoAdjustment(engine.m_Id, static_cast<WORD>(engine.m_Channel), static_cast<WORD>(engine.m_Range), ShownItem(), &value) != 0)
        return;
    CString text;
    // Two digits are the least width, not a limit: 5 shows as "05h" and 0x1A3 as "1a3h".
    text.Format("%02xh", value);
    SetDlgItemText(IDC_ADJUST_DATA, text);
}

BOOL CPageAoAdjust::OnSetActive() {
    UpdateWizardButtons();
    // Fetched on each showing, since the range may have changed on the Set page after this window
    // was made.
    ShowTarget();
    // Stepping stays blocked until "Start Adjusting" has output the target, also when the user
    // returns to the page.
    for (int id : kIdleDisabled) GetDlgItem(id)->EnableWindow(FALSE);
    return CPropertyPage::OnSetActive();
}

void CPageAoAdjust::OnStartAdjusting() {
    *row_.doneFlag = 1;
    // Reads the done flag, so the flag is set first. Next is thus offered from the start of
    // adjusting, not on reaching the target.
    UpdateWizardButtons();
    for (int id : kIdleDisabled) GetDlgItem(id)->EnableWindow(TRUE);
    DWORD code = 0;
    Engine().OutputVolts(m_dTarget, &code);   // a failure stays in the engine's m_lRet
}

void CPageAoAdjust::Step(short delta) {
    (Engine().*row_.step)(delta);
    ShowAdvice();
    // Shows what the device now reports, not a value computed from the step.
    ShowAdjustData();
}

void CPageAoAdjust::OnMinus() { Step(-1); }
void CPageAoAdjust::OnPlus() { Step(1); }
void CPageAoAdjust::OnMinus16() { Step(kBigStepDown); }
void CPageAoAdjust::OnPlus16() { Step(kBigStep); }

// FALSE, for an IDCANCEL answer, keeps the wizard open.
BOOL CPageAoAdjust::OnQueryCancel() { return AskSaveAdjustment(Engine()) != IDCANCEL; }

LRESULT CPageAoAdjust::OnWizardNext() { return CPropertyPage::OnWizardNext(); }
