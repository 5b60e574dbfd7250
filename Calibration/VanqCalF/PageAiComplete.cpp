// The input wizard's last page, as it stands until its summary is built.
#include "PageAiComplete.h"

#include "CancelPrompt.h"
#include "Globals.h"
#include "Resource.h"

// Offers Back and Finish when shown, jumps back to the sheet's first page on request and asks
// about saving before a Cancel.
CPageAiComplete::CPageAiComplete() : CPropertyPage(IDD_AI_COMPLETE) {}

BEGIN_MESSAGE_MAP(CPageAiComplete, CPropertyPage)
    ON_BN_CLICKED(IDC_OTHER_RANGES, &CPageAiComplete::OnOtherRanges)
END_MESSAGE_MAP()

BOOL CPageAiComplete::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (reinterpret_cast<NMHDR*>(lParam)->code == PSN_SETACTIVE) GetParent()->PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_FINISH);
    return CPropertyPage::OnNotify(wParam, lParam, result);
}

void CPageAiComplete::OnOtherRanges() { static_cast<CPropertySheet*>(GetParent())->SetActivePage(0); }

// FALSE keeps the wizard open, so an IDCANCEL answer takes the Cancel back; other answers let it
// close.
BOOL CPageAiComplete::OnQueryCancel() { return AskSaveAdjustment(g_Calib.m_AiCalib) != IDCANCEL; }
