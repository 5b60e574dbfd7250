// What the pages of the two wizards share.
#include "PageParts.h"

#include "DeviceInfo.h"
#include "Globals.h"
#include "PageAiSet.h"
#include "Resource.h"

// Gives the wizard pages their common texts, range lists, colours and buttons; the functions keep
// no state and work on the controls and values passed in.
CString LoadText(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

void FillRangeList(CComboBox& list, short count, short defaultIndex, const CString* texts) {
    // Appends without clearing, so a list should be filled once per window.
    for (short i = 0; i < count; ++i) list.AddString(texts[i]);
    list.SetCurSel(defaultIndex);
}

short SelectedRangeOf(CComboBox& list, short fallback) {
    const int entry = list.GetCurSel();
    if (entry < 0) return fallback;
    CString text;
    list.GetLBText(entry, text);
    return RangeCodeOfText(text);
}

void OfferNextWhenShown(CWnd* page, LPARAM notification) {
    // Called for each notification, but acts on page activation alone.
    if (reinterpret_cast<NMHDR*>(notification)->code == PSN_SETACTIVE) page->GetParent()->PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
}

CString WiringOf(LONG lookup, char* pins) {
    if (lookup != 0) return LoadText(IDS_NO_PIN_INFO);
    // Ends the text inside the buffer whatever the look-up wrote; the buffer must hold
    // kPinTextChars characters.
    pins[kPinTextChars - 1] = '\0';
    return CString(pins) + LoadText(IDS_CABLE_NOTE);
}

CString AdjustValueText(short range, double value) {
    CString text;
    // %f gives six decimals: 2.5 shows as "2.500000V".
    text.Format(range == 100 || range == 101 ? "%fmA" : "%fV", value);
    return text;
}

void StyleTargetAndBanner(CColorStatic& target, CColorStatic& banner) {
    target.SetBkColor(kLightYellow);
    target.SetTextColor(kRed);
    // The control does not own the font, so the font must outlive it.
    target.SetFont(&g_fontBold);
    banner.SetBkColor(kBlack);
    banner.SetTextColor(kRed);
    banner.SetFont(&g_fontLarge);
}

void OfferAdjustButtons(CWnd* page, LONG done) {
    page->GetParent()->PostMessage(PSM_SETWIZBUTTONS, 0, done != 0 ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
}
