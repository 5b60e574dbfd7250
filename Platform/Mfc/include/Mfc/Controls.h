// Controls of a dialog, by kind: each member sends its control message (BM_SETCHECK,
// CB_ADDSTRING, TBM_SETPOS, ...) to the control, so a program may equally send the message
// itself. A program binds its own control objects to the dialog's controls with DDX_Control.
#pragma once

#include "Mfc/Wnd.h"

constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
constexpr int CB_ERR = -1;

class CButton : public CWnd {
public:
    int GetCheck() const;
    void SetCheck(int check);
    // Shows `bitmap` on the button in place of its text; returns the previous one.
    HBITMAP SetBitmap(HBITMAP bitmap);
    HBITMAP GetBitmap() const;
};

class CStatic : public CWnd {};

class CEdit : public CWnd {
public:
    void SetReadOnly(BOOL readOnly = TRUE);
};

class CComboBox : public CWnd {
public:
    int AddString(LPCSTR text);
    int InsertString(int index, LPCSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    // Selects entry `index`; -1 clears the selection. CB_ERR for an index out of range.
    int SetCurSel(int index);
    int GetLBText(int index, LPSTR buffer) const;
    void GetLBText(int index, CString& text) const;
    int GetLBTextLen(int index) const;
    int FindStringExact(int startAfter, LPCSTR text) const;
};

class CSliderCtrl : public CWnd {
public:
    void SetRange(int minimum, int maximum, BOOL redraw = FALSE);
    void SetRangeMin(int minimum, BOOL redraw = FALSE);
    void SetRangeMax(int maximum, BOOL redraw = FALSE);
    int GetRangeMin() const;
    int GetRangeMax() const;
    void SetPos(int position);
    int GetPos() const;
};

// Data exchange between a dialog's controls and its members: filling the controls
// (m_bSaveAndValidate FALSE) or reading them back (TRUE).
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};

// Binds `control` to the dialog's control `id` (once; later exchanges leave it bound).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// Text of control `id` to and from a member; a text that is no number reads as 0.
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, long& value);
void DDX_Text(CDataExchange* dx, int id, float& value);
void DDX_Text(CDataExchange* dx, int id, CString& value);
