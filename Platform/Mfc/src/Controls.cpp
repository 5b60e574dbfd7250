// Control classes: each member is its control message; data exchange with members.
#include "Internal.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace mfc::detail;

// SendMessage is not const, hence the cast in this and the other const getters.
int CButton::GetCheck() const { return static_cast<int>(const_cast<CButton*>(this)->SendMessage(BM_GETCHECK)); }
void CButton::SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
HBITMAP CButton::SetBitmap(HBITMAP bitmap) { return reinterpret_cast<HBITMAP>(SendMessage(BM_SETIMAGE, 0, reinterpret_cast<LPARAM>(bitmap))); }
// Reads the stored handle without a message; null while no window is attached.
HBITMAP CButton::GetBitmap() const { return impl_ ? impl_->bitmap : nullptr; }

void CEdit::SetReadOnly(BOOL readOnly) {
    // An unattached control, or one whose widget is not a QLineEdit, is left as it is.
    if (auto* edit = impl_ ? dynamic_cast<QLineEdit*>(impl_->widget.data()) : nullptr) {
        impl_->FlushText();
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
    // The length is asked first to size the buffer. A negative answer means there is no such item,
    // and the caller gets an empty text instead of its old one.
    const int length = GetLBTextLen(index);
    if (length < 0) {
        text.Empty();
        return;
    }
    // One more than the length for the terminating zero: a text of 5 characters needs 6.
    // ReleaseBuffer must follow, as it sets the string's length from what was written.
    GetLBText(index, text.GetBuffer(length + 1));
    text.ReleaseBuffer();
}
int CComboBox::GetLBTextLen(int index) const {
    return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
}
int CComboBox::FindStringExact(int startAfter, LPCSTR text) const {
    return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
}

int CComboBox::FindString(int startAfter, LPCSTR text) const {
    return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_FINDSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
}
int CComboBox::SelectString(int startAfter, LPCSTR text) {
    return static_cast<int>(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
}
int CComboBox::SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
}
DWORD_PTR CComboBox::GetItemData(int index) const {
    return static_cast<DWORD_PTR>(const_cast<CComboBox*>(this)->SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)));
}

void CSliderCtrl::SetRange(int minimum, int maximum, BOOL redraw) {
    // The first message asks for no redraw, so a change of both ends causes at most the one
    // requested with the maximum.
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
    // Exchange runs many times in a dialog's life, in both directions; a member is attached the
    // first time and left alone afterwards.
    if (control.Impl()) {
        return;
    }
    WindowImpl* dialog = dx && dx->m_pDlgWnd ? dx->m_pDlgWnd->Impl() : nullptr;
    WindowImpl* child = dialog ? dialog->Child(id) : nullptr;
    if (!child) {
        // The member stays unattached and the exchange goes on with the next one.
        RecordFault("DDX_Control: the dialog has no control " + std::to_string(id));
        return;
    }
    control.AttachImpl(child);
}

HWND CDataExchange::PrepareCtrl(int id) {
    // Fail has no argument, so the control prepared last is the one it sends the user back to.
    lastId_ = id;
    lastIsEdit_ = false;
    CWnd* control = m_pDlgWnd ? m_pDlgWnd->GetDlgItem(id) : nullptr;
    return control ? control->GetSafeHwnd() : nullptr;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND hwnd = PrepareCtrl(id);
    // Must come after PrepareCtrl, which clears the flag.
    lastIsEdit_ = true;
    return hwnd;
}

// Puts the focus on the control prepared last, then throws. It never returns, so the exchanges
// after the failing one do not run and their members keep their values.
void CDataExchange::Fail() {
    WindowImpl* dialog = m_pDlgWnd ? m_pDlgWnd->Impl() : nullptr;
    if (WindowImpl* control = dialog ? dialog->Child(lastId_) : nullptr) {
        FocusControl(control, lastIsEdit_);
    }
    throw CUserException();
}

namespace {

// With no exchange or no dialog this gives the inert window instead of null, so that callers can
// call through the result.
CWnd* Item(CDataExchange* dx, int id) { return dx && dx->m_pDlgWnd ? dx->m_pDlgWnd->GetDlgItem(id) : InertWindow(); }

// The framework's texts of a field that cannot be read, by the user's language.
enum class Prompt { Integer, Number };
const char* PromptText(Prompt prompt) {
    const bool japanese = mfc::ResourceLanguage() == mfc::kJapanese;
    if (prompt == Prompt::Integer) {
        return japanese ? "整数を入力してください。" : "Please enter an integer.";
    }
    return japanese ? "数値を入力してください。" : "Please enter a number.";
}

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `text` without its leading and trailing blanks.
std::string_view Unblanked(const char* text) {
    // A null pointer reads as an empty text.
    std::string_view view(text ? text : "");
    while (!view.empty() && IsBlankChar(view.front())) {
        view.remove_prefix(1);
    }
    while (!view.empty() && IsBlankChar(view.back())) {
        view.remove_suffix(1);
    }
    // The view points into the caller's text and is valid only as long as that text.
    return view;
}

// A whole integer of type T: an optional sign and decimal digits, nothing else, within T.
template <typename T>
bool ParseInteger(const char* text, T& out) {
    std::string_view view = Unblanked(text);
    if (!view.empty() && view.front() == '+') {
        view.remove_prefix(1);   // from_chars takes '-' only
        if (!view.empty() && view.front() == '-') {
            // With the plus sign gone, from_chars would accept the rest of "+-5" as -5, so a
            // second sign is refused here.
            return false;
        }
    }
    T value{};
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    // All three tests are needed: "12a" parses as 12 but stops before the end, and 3000000000 is
    // out of range for a 32-bit int. `out` is written only after they pass, so a failure leaves
    // the caller's value alone.
    if (view.empty() || error != std::errc() || end != view.data() + view.size()) {
        return false;
    }
    out = value;
    return true;
}

bool ParseFloat(const char* text, float& out) {
    // strtof needs a terminated text, which a view cut at its trailing blanks does not have.
    const std::string whole(Unblanked(text));
    if (whole.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtof sets errno on a range error but does not clear it on success, so an older ERANGE
    // would refuse a good number.
    errno = 0;
    const float value = std::strtof(whole.c_str(), &end);
    // Refuses trailing characters, as in "1.5x", and values beyond a float, as in "1e50".
    if (end != whole.c_str() + whole.size() || errno == ERANGE) {
        return false;
    }
    out = value;
    return true;
}

// A number to and from the control's text: `parse` reads it (false: not such a number),
// `format` writes it.
template <typename T, typename Parse>
void ExchangeNumber(CDataExchange* dx, int id, T& value, Parse parse, const char* format, Prompt prompt) {
    CString text;
    if (dx->m_bSaveAndValidate) {
        // Must come before the parse, so that Fail knows this field and treats it as an edit.
        dx->PrepareEditCtrl(id);
        Item(dx, id)->GetWindowText(text);
        if (!parse(text.GetString(), value)) {
            // The box is modal, so it has closed by the time Fail moves the focus to the field.
            // `value` still holds what it had before.
            AfxMessageBox(PromptText(prompt));
            dx->Fail();
        }
    } else {
        // The format must fit T: a float is passed as a double, which "%g" expects. It writes six
        // significant digits, so 0.1234567 appears as 0.123457, and that is what a later save
        // reads back.
        text.Format(format, value);
        Item(dx, id)->SetWindowText(text);
    }
}

}  // namespace

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    if (dx->m_bSaveAndValidate) {
        // Any text is accepted here, but preparing the control lets a check that follows this call
        // use Fail on the right field.
        dx->PrepareEditCtrl(id);
        Item(dx, id)->GetWindowText(value);
    } else {
        Item(dx, id)->SetWindowText(value);
    }
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    // The lambda fixes T for the template ParseInteger; the limits tested are therefore those of
    // the member's own type.
    ExchangeNumber(dx, id, value, [](const char* t, int& v) { return ParseInteger(t, v); }, "%d", Prompt::Integer);
}

void DDX_Text(CDataExchange* dx, int id, long& value) {
    ExchangeNumber(dx, id, value, [](const char* t, long& v) { return ParseInteger(t, v); }, "%ld", Prompt::Integer);
}

void DDX_Text(CDataExchange* dx, int id, float& value) {
    ExchangeNumber(dx, id, value, [](const char* t, float& v) { return ParseFloat(t, v); }, "%g", Prompt::Number);
}
