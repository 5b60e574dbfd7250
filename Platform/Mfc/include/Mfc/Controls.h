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
    // The first entry after `startAfter` (-1: from the start) that begins with `text`, letter
    // case aside, wrapping round; CB_ERR when none does. SelectString also selects it.
    int FindString(int startAfter, LPCSTR text) const;
    int SelectString(int startAfter, LPCSTR text);
    // A number the program keeps with entry `index`; CB_ERR for an index out of range.
    int SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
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

// What Fail throws: UpdateData catches it and returns FALSE.
class CUserException : public CObject {};

// Data exchange between a dialog's controls and its members: filling the controls
// (m_bSaveAndValidate FALSE) or reading them back (TRUE). Reading stops at the first control
// whose text cannot be read: its DDX routine has shown why, Fail puts the focus on the control
// (with an edit's text selected) and UpdateData returns FALSE; the members read before it keep
// their new values, those after it their old ones.
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;

    // The control the next failure concerns.
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // Focuses the prepared control and throws CUserException.
    [[noreturn]] void Fail();

private:
    int lastId_ = 0;
    bool lastIsEdit_ = false;
};

// Binds `control` to the dialog's control `id` (once; later exchanges leave it bound).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// Text of control `id` to and from a member. Reading a number takes an optional sign and digits
// between blanks (a float also its decimal forms); anything else, an empty text or a number the
// member cannot hold shows "Please enter an integer." ("Please enter a number." for a float) in
// the user's language and fails the exchange.
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, long& value);
void DDX_Text(CDataExchange* dx, int id, float& value);
void DDX_Text(CDataExchange* dx, int id, CString& value);
