// The sheets of the input and output wizards: their pages by the model of the open device, run
// modally from the main dialog.
#include "Globals.h"
#include "Resource.h"
#include "VanqCalFDlg.h"

#include <cstring>

namespace {

// Models whose input and output have a gain adjustment only: Set, Gain and Complete, titled in
// code.
constexpr const char* kGainOnlyModels[] = {"BRD-141", "BRD-136", "BRD-142", "BRD-137"};
// Models without a mid-range adjustment: Set, Offset, Gain and Complete.
constexpr const char* kNoMidRangeModel = "BRD-120";

constexpr const char* kEnglishTitles[] = {"STEP 1/3 Analog Input Adjustment", "STEP 2/3 Analog Input Gain Adjustment",
                                          "STEP 3/3 Analog Input Adjustment Finished"};
constexpr const char* kJapaneseTitles[] = {"STEP 1/3\u3000アナログ入力調整", "STEP 2/3\u3000アナログ入力ゲイン調整",
                                           "STEP 3/3\u3000アナログ入力調整完了"};

constexpr const char* kEnglishOutputTitles[] = {"STEP 1/3 Analog Output Adjustment", "STEP 2/3 Analog Output Gain Adjustment",
                                                "STEP 3/3 Analog Output Adjustment Finished"};
constexpr const char* kJapaneseOutputTitles[] = {"STEP 1/3\u3000アナログ出力調整", "STEP 2/3\u3000アナログ出力ゲイン調整",
                                                 "STEP 3/3\u3000アナログ出力調整完了"};

bool IsOneOf(const char* model, const auto& models) {
    for (const char* m : models)
        if (std::strcmp(model, m) == 0) return true;
    return false;
}

// The page takes `title` in place of its template's caption; null gives the caption back (the
// page objects outlive runs on devices of other models).
void Title(CPropertyPage& page, const char* title) {
    if (title != nullptr) page.m_psp.dwFlags |= PSP_USETITLE;
    else page.m_psp.dwFlags &= ~PSP_USETITLE;
    page.m_psp.pszTitle = title;
}

}  // namespace

void RunAiWizardSheet(CVanqCalFDlg& owner) {
    CPropertySheet sheet(IDS_AI_WIZARD, &owner, 0);
    sheet.SetWizardMode();
    const char* model = g_Calib.m_szDevice;
    CPropertyPage* pages[] = {&owner.m_PageAiSet, &owner.m_PageAiGain, &owner.m_PageAiComplete};
    if (IsOneOf(model, kGainOnlyModels)) {
        const auto& titles = GetSystemDefaultLangID() == 1041 ? kJapaneseTitles : kEnglishTitles;
        for (int i = 0; i < 3; ++i) {
            Title(*pages[i], titles[i]);
            sheet.AddPage(pages[i]);
        }
    } else {
        for (CPropertyPage* page : pages) Title(*page, nullptr);
        sheet.AddPage(&owner.m_PageAiSet);
        sheet.AddPage(&owner.m_PageAiOffset);
        sheet.AddPage(&owner.m_PageAiGain);
        if (std::strcmp(model, kNoMidRangeModel) != 0) sheet.AddPage(&owner.m_PageAiMidRange);
        sheet.AddPage(&owner.m_PageAiComplete);
    }
    if (sheet.DoModal() == ID_WIZFINISH) owner.Invalidate(TRUE);
}

void RunAoWizardSheet(CVanqCalFDlg& owner) {
    CPropertySheet sheet(IDS_AO_WIZARD, &owner, 0);
    sheet.SetWizardMode();
    CPropertyPage* pages[] = {&owner.m_PageAoSet, &owner.m_PageAoGain, &owner.m_PageAoComplete};
    if (IsOneOf(g_Calib.m_szDevice, kGainOnlyModels)) {
        const auto& titles = GetSystemDefaultLangID() == 1041 ? kJapaneseOutputTitles : kEnglishOutputTitles;
        for (int i = 0; i < 3; ++i) {
            Title(*pages[i], titles[i]);
            sheet.AddPage(pages[i]);
        }
    } else {
        for (CPropertyPage* page : pages) Title(*page, nullptr);
        sheet.AddPage(&owner.m_PageAoSet);
        sheet.AddPage(&owner.m_PageAoOffset);
        sheet.AddPage(&owner.m_PageAoGain);
        sheet.AddPage(&owner.m_PageAoComplete);
    }
    if (sheet.DoModal() == ID_WIZFINISH) owner.Invalidate(TRUE);
}
