// Control classes: each member is its control message; data exchange with members.
#include "Internal.h"

#include <cstdlib>

using namespace mfc::detail;

int CButton::GetCheck() const { return static_cast<int>(const_cast<CButton*>(this)->SendMessage(BM_GETCHECK)); }
void CButton::SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
HBITMAP CButton::SetBitmap(HBITMAP bitmap) { return reinterpret_cast<HBITMAP>(SendMessage(BM_SETIMAGE, 0, reinterpret_cast<LPARAM>(bitmap))); }
HBITMAP CButton::GetBitmap() const { return impl_ ? impl_->bitmap : nullptr; }

void CEdit::SetReadOnly(BOOL readOnly) {
    if (auto* edit = impl_ ? dynamic_cast<QLineEdit*>(impl_->widget.data()) : nullptr) {
        edit->setReadOnly(readOnly != FALSE);
    }
}

int CComboBox::AddString(LPCSTR text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
int CComboBox::InsertString(int index, LPCSTR text) {
    return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
}
int CComboBox::DeleteString(UINT index) { return static_cast<int>(SendMessage(CB_DELETESTRING, index)); }
void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT); }
int CComboBox::GetCount() const { return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_GETCOUNT)); }
int CComboBox::GetCurSel() const { return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_GETCURSEL)); }
int CComboBox::SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
int CComboBox::GetLBText(int index, LPSTR buffer) const {
    return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
}
void CComboBox::GetLBText(int index, CString& text) const {
    const int length = GetLBTextLen(index);
    if (length < 0) {
        text.Empty();
        return;
    }
    GetLBText(index, text.GetBuffer(length + 1));
    text.ReleaseBuffer();
}
int CComboBox::GetLBTextLen(int index) const {
    return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
}
int CComboBox::FindStringExact(int startAfter, LPCSTR text) const {
    return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
}

void CSliderCtrl::SetRange(int minimum, int maximum, BOOL redraw) {
    SetRangeMin(minimum, FALSE);
    SetRangeMax(maximum, redraw);
}
void CSliderCtrl::SetRangeMin(int minimum, BOOL redraw) { SendMessage(TBM_SETRANGEMIN, static_cast<WPARAM>(redraw), minimum); }
void CSliderCtrl::SetRangeMax(int maximum, BOOL redraw) { SendMessage(TBM_SETRANGEMAX, static_cast<WPARAM>(redraw), maximum); }
int CSliderCtrl::GetRangeMin() const { return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETRANGEMIN)); }
int CSliderCtrl::GetRangeMax() const { return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETRANGEMAX)); }
void CSliderCtrl::SetPos(int position) { SendMessage(TBM_SETPOS, TRUE, position); }
int CSliderCtrl::GetPos() const { return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETPOS)); }

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (control.Impl()) {
        return;
    }
    WindowImpl* dialog = dx && dx->m_pDlgWnd ? dx->m_pDlgWnd->Impl() : nullptr;
    WindowImpl* child = dialog ? dialog->Child(id) : nullptr;
    if (!child) {
        RecordFault("DDX_Control: the dialog has no control " + std::to_string(id));
        return;
    }
    control.AttachImpl(child);
}

namespace {
CWnd* Item(CDataExchange* dx, int id) { return dx && dx->m_pDlgWnd ? dx->m_pDlgWnd->GetDlgItem(id) : InertWindow(); }
}  // namespace

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    if (dx->m_bSaveAndValidate) {
        Item(dx, id)->GetWindowText(value);
    } else {
        Item(dx, id)->SetWindowText(value);
    }
}

namespace {
// A number to and from the control's text: `parse` reads it, `format` writes it.
template <typename T, typename Parse>
void ExchangeNumber(CDataExchange* dx, int id, T& value, Parse parse, const char* format) {
    CString text;
    if (dx->m_bSaveAndValidate) {
        Item(dx, id)->GetWindowText(text);
        value = static_cast<T>(parse(text));
    } else {
        text.Format(format, value);
        Item(dx, id)->SetWindowText(text);
    }
}
}  // namespace

void DDX_Text(CDataExchange* dx, int id, int& value) {
    ExchangeNumber(dx, id, value, [](const char* t) { return std::strtol(t, nullptr, 10); }, "%d");
}

void DDX_Text(CDataExchange* dx, int id, long& value) {
    ExchangeNumber(dx, id, value, [](const char* t) { return std::strtol(t, nullptr, 10); }, "%ld");
}

void DDX_Text(CDataExchange* dx, int id, float& value) {
    ExchangeNumber(dx, id, value, [](const char* t) { return std::strtof(t, nullptr); }, "%g");
}
