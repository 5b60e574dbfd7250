// The colour static: colours kept in members, handed to the drawing through the reflected
// WM_CTLCOLOR.
#include "ColorStatic.h"

namespace {
// Keeps a static control's colours and applies them whenever the parent reflects WM_CTLCOLOR; the
// setters store a colour and force a repaint.
constexpr UINT kRedrawNow = RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW;   // 0x105
}

CColorStatic::CColorStatic() : m_crBk(GetSysColor(COLOR_BTNFACE)) { m_brBk.CreateSolidBrush(m_crBk); }

CColorStatic::~CColorStatic() { m_brBk.DeleteObject(); }

BEGIN_MESSAGE_MAP(CColorStatic, CStatic)
    ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

void CColorStatic::SetBkColor(COLORREF colour) {
    m_crBk = colour;
    // The old brush is released first, since the CBrush can hold only one.
    m_brBk.DeleteObject();
    m_brBk.CreateSolidBrush(colour);
    // Before the window exists the colour is only stored, and the first paint uses it.
    if (m_hWnd != nullptr) RedrawWindow(nullptr, nullptr, kRedrawNow);
}

void CColorStatic::SetTextColor(COLORREF colour) {
    m_crText = colour;
    if (m_hWnd != nullptr) RedrawWindow(nullptr, nullptr, kRedrawNow);
}

HBRUSH CColorStatic::CtlColor(CDC* dc, UINT) {
    dc->SetBkColor(m_crBk);
    dc->SetTextColor(m_crText);
    return m_brBk;
}
