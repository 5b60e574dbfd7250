// The completion pages of both wizards.
#include "PageComplete.h"

#include "CancelPrompt.h"
#include "Globals.h"
#include "PageAiSet.h"
#include "PageParts.h"
#include "Resource.h"

namespace {

// Shows what was adjusted last and ends or restarts the wizard, for input and output alike. Each
// page works through a row of function pointers: one builds the summary from the engine's present
// state, the other asks about saving on Cancel.
CString ChannelLine(short channel) {
    CString text;
    text.Format("%dch", channel);
    return text;
}

// The row takes a function without arguments, so these two bind the engine.
int AskInput() { return AskSaveAdjustment(g_Calib.m_AiCalib); }
int AskOutput() { return AskSaveAdjustment(g_Calib.m_AoCalib); }

}  // namespace

const CompleteRow kAiCompleteRow{IDD_AI_COMPLETE, &InputSummary, &AskInput};
const CompleteRow kAoCompleteRow{IDD_AO_COMPLETE, &OutputSummary, &AskOutput};

CString InputSummary() {
    const CAiCalib& engine = g_Calib.m_AiCalib;
    // Method 1 on channel 3 gives the range line, the differential text and "3ch".
    return LoadText(IDS_INPUT_RANGE) + CDeviceInfo::GetRangeText(engine.m_Range) + "\n" + InputMethodText(engine.m_InputMethod) + "\n" +
           ChannelLine(engine.m_Channel);
}

CString OutputSummary() {
    const CAoCalib& engine = g_Calib.m_AoCalib;
    return LoadText(IDS_OUTPUT_RANGE) + CDeviceInfo::GetRangeText(engine.m_Range) + "\n" + ChannelLine(engine.m_Channel);
}

CPageComplete::CPageComplete(const CompleteRow& row) : CPropertyPage(row.templateId), row_(row) {}

void CPageComplete::DoDataExchange(CDataExchange* dx) { CPropertyPage::DoDataExchange(dx); }

BEGIN_MESSAGE_MAP(CPageComplete, CPropertyPage)
    ON_BN_CLICKED(IDC_OTHER_RANGES, &CPageComplete::OnOtherRanges)
END_MESSAGE_MAP()

BOOL CPageComplete::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    SetDlgItemText(IDC_SUMMARY, row_.summary());
    return TRUE;
}

BOOL CPageComplete::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (reinterpret_cast<NMHDR*>(lParam)->code == PSN_SETACTIVE) {
        // Built again on each showing: a later pass over another range or channel is the one
        // the page names.
        SetDlgItemText(IDC_SUMMARY, row_.summary());
        // Posted, not sent, so that the sheet handles it after the page change is complete.
        GetParent()->PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_FINISH);
    }
    return CPropertyPage::OnNotify(wParam, lParam, result);
}

// Page 0 is the first page added to the sheet. The cast is unchecked, so the parent must be a
// CPropertySheet.
void CPageComplete::OnOtherRanges() { static_cast<CPropertySheet*>(GetParent())->SetActivePage(0); }

BOOL CPageComplete::OnQueryCancel() { return row_.askCancel() != IDCANCEL; }
