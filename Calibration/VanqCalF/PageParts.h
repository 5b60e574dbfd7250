// What the pages of the two wizards share: the colours they paint with, their texts, the range
// list of a Set page, the wiring text under it and the wizard buttons they offer. Everything
// runs on the user-interface thread.
#pragma once

#include "ColorStatic.h"
#include "Mfc/Afx.h"

constexpr COLORREF kLightYellow = 0xCDFAFF;   // RGB(255, 250, 205)
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kBlack = 0x000000;

CString LoadText(UINT id);

// Fills a Set page's range list with `count` of `texts` and selects the device's default entry.
void FillRangeList(CComboBox& list, short count, short defaultIndex, const CString* texts);
// The range code of the entry selected in a Set page's range list; `fallback` when none is.
short SelectedRangeOf(CComboBox& list, short fallback);
// A Set page offers Next alone each time it is shown.
void OfferNextWhenShown(CWnd* page, LPARAM notification);

// The wiring a pin-text look-up gave with text 123 after it, or text 124 when `lookup` failed
// (the model has no row for the channel).
CString WiringOf(LONG lookup, char* pins);

// The target value as an adjustment page shows it: mA for range codes 100 and 101, else V.
CString AdjustValueText(short range, double value);
// The red-on-yellow target and red-on-black banner of an adjustment page.
void StyleTargetAndBanner(CColorStatic& target, CColorStatic& banner);
// An adjustment page offers Back, and Next once its register is done.
void OfferAdjustButtons(CWnd* page, LONG done);
