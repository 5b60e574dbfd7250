// A static control in colours of its own: background and text colours given by the program,
// drawn through the WM_CTLCOLOR its parent reflects to it. The wizards' coloured texts use it.
#pragma once

#include "Mfc/Afx.h"

class CColorStatic : public CStatic {
public:
    CColorStatic();
    ~CColorStatic() override;

    COLORREF m_crText = 0;   // black
    COLORREF m_crBk;         // the button face's colour until set
    CBrush m_brBk;           // solid brush of m_crBk

    // Store the colour and redraw the control at once (RDW_INVALIDATE | RDW_ERASE |
    // RDW_UPDATENOW); the background also gets its brush anew.
    void SetBkColor(COLORREF colour);
    void SetTextColor(COLORREF colour);

    // The reflected WM_CTLCOLOR: the stored colours into `dc`, the background's brush back.
    afx_msg HBRUSH CtlColor(CDC* dc, UINT ctlColor);

    DECLARE_MESSAGE_MAP()
};
