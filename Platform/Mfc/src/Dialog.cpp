// Modal dialogs made from templates, property pages' notifications and message boxes.
#include "Internal.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>

using namespace mfc::detail;

// These two entries let a dialog close on its OK and Cancel commands without a map of its own.
BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

namespace {

// The window a new modal window belongs to: the given one, else the innermost modal window.
WindowImpl* OwnerImpl(CWnd* given) {
    // A given window that has not been created counts as none.
    if (given && given->Impl()) {
        return given->Impl();
    }
    return ActiveModal();
}

// The first control, in template order, that the user can tab to.
WindowImpl* FirstTabStop(const WindowImpl* window) {
    for (const auto& child : window->children) {
        QWidget* w = child->widget;
        // isHidden is true only for a control hidden on its own account. isVisible would also be
        // false for each child of a window not yet on screen, and no control would be found.
        if (w && w->isEnabled() && !w->isHidden() && (w->focusPolicy() & Qt::TabFocus) && child->kind != mfc::ControlKind::Static &&
            child->kind != mfc::ControlKind::GroupBox) {
            return child.get();
        }
    }
    return nullptr;
}

}  // namespace

// Creates the window, lets OnInitDialog fill it, sets the focus, runs the modal loop and destroys
// the window, in that order. Returns the value given to EndDialog, or -1 when no window could be
// made.
INT_PTR CDialog::DoModal() {
    EnsureApplication();
    const mfc::DialogTemplate* tmpl = mfc::FindDialog(templateId_);
    if (!tmpl) {
        RecordFault("dialog " + std::to_string(templateId_) + ": no template in any language");
        return -1;
    }
    // One object stands for one window at a time, so a nested DoModal on the same object is
    // refused before anything is created.
    if (impl_) {
        RecordFault("dialog " + std::to_string(templateId_) + ": already shown");
        return -1;
    }
    std::unique_ptr<WindowImpl> window = CreateFromTemplate(this, *tmpl, Role::Dialog, OwnerImpl(parent_));
    // TRUE from OnInitDialog asks for the default focus; FALSE means the handler has placed it
    // itself. impl_ is tested again after the call because the handler can run code of any kind.
    if (OnInitDialog() && impl_) {
        FocusControl(FirstTabStop(window.get()), true);
    }
    ModalInfo info;
    info.kind = ModalInfo::Kind::Dialog;
    info.window = this;
    info.caption = CString(tmpl->caption);
    const int result = RunModal(window.get(), std::move(info));
    // `window` owns the implementation and must last until the loop has returned; the result is
    // already held in a local.
    DestroyWindowImpl(std::move(window));
    return result;
}

void CDialog::EndDialog(int result) {
    if (impl_) {
        // Passes the result to the modal loop; the window is destroyed later, by DoModal.
        EndModal(impl_, result);
    }
}

BOOL CDialog::OnInitDialog() {
    // Copies the members into the controls. An override that skips this leaves the controls as the
    // template made them.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::GotoDlgCtrl(CWnd* control) {
    // Only a control inside a window can take the focus here; a dialog or an unattached member is
    // ignored.
    if (control && control->Impl() && control->Impl()->role == Role::Control) {
        FocusControl(control->Impl(), true);
    }
}

void CDialog::OnOK() {
    // When the exchange fails, the dialog stays open for the user to correct the field.
    if (UpdateData(TRUE)) {
        EndDialog(IDOK);
    }
}

// No exchange runs, so edits still in the controls do not reach the members.
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId), captionId_(captionId) {}

BOOL CPropertyPage::OnSetActive() {
    // OnInitDialog filled a new window; every later activation shows the members again, as the
    // page's own handlers may have changed them meanwhile.
    if (std::exchange(firstSetActive_, false)) {
        return TRUE;
    }
    return UpdateData(FALSE);
}
// Leaving a page saves its controls into the members; a field that cannot be read gives FALSE,
// which OnNotify turns into a refusal to leave.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }
LRESULT CPropertyPage::OnWizardNext() { return 0; }
LRESULT CPropertyPage::OnWizardBack() { return 0; }
BOOL CPropertyPage::OnWizardFinish() { return TRUE; }
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }
void CPropertyPage::OnReset() { OnCancel(); }

// Turns the property sheet's notifications into calls of the page's handlers. The return value
// says whether the code was handled, while `*result` carries the answer to the sheet. With no
// header nothing is written to `*result`.
BOOL CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header) {
        return FALSE;
    }
    switch (header->code) {
    case PSN_SETACTIVE: *result = OnSetActive() ? 0 : -1; return TRUE;
    // The sense is reversed: the handler says TRUE for "may leave", while the notification takes
    // TRUE as "stay". So OnKillActive() == FALSE answers TRUE; finish and cancel below work alike.
    case PSN_KILLACTIVE: *result = OnKillActive() ? FALSE : TRUE; return TRUE;
    // The wizard handlers' values go to the sheet unchanged.
    case PSN_WIZNEXT: *result = OnWizardNext(); return TRUE;
    case PSN_WIZBACK: *result = OnWizardBack(); return TRUE;
    case PSN_WIZFINISH: *result = OnWizardFinish() ? FALSE : TRUE; return TRUE;
    case PSN_QUERYCANCEL: *result = OnQueryCancel() ? FALSE : TRUE; return TRUE;
    case PSN_RESET: OnReset(); *result = 0; return TRUE;
    default: return CDialog::OnNotify(wParam, lParam, result);
    }
}

// Looks for the title in order: the text in m_psp if its flag is set, the caption string, the
// template's caption, and last an empty title.
CString CPropertyPage::Title() const {
    if ((m_psp.dwFlags & PSP_USETITLE) && m_psp.pszTitle) {
        return CString(m_psp.pszTitle);
    }
    if (captionId_ != 0) {
        // An id without a string is no error; the search goes on to the template.
        if (const char* text = mfc::FindString(captionId_)) {
            return CString(text);
        }
    }
    const mfc::DialogTemplate* tmpl = mfc::FindDialog(templateId_);
    return tmpl ? CString(tmpl->caption) : CString();
}

// ---- Message boxes ------------------------------------------------------------------------

namespace {

constexpr int kBoxTextId = 0xFFFF;
constexpr int kIconSize = 32;       // pixels, as GetSystemMetrics(SM_CXICON)

// A box ends with the button pressed; Escape and the close box count as Cancel when there is
// one, as OK in a box with OK alone, and do nothing otherwise.
class MessageBoxWindow : public CWnd {
public:
    // Only the button set is kept, without icon and other flags, so that OnCommand can compare it
    // with MB_OK.
    explicit MessageBoxWindow(UINT type) : type_(type & MB_TYPEMASK) {}

    BOOL OnCommand(WPARAM wParam, LPARAM) override {
        int id = LOWORD(wParam);
        if (id == IDCANCEL && !impl_->Child(IDCANCEL)) {
            if (type_ != MB_OK) {
                return TRUE;
            }
            id = IDOK;
        }
        // A command whose id has no control in the box is swallowed, so the result is the id of
        // something the box really contains.
        if (impl_->Child(id)) {
            EndModal(impl_, id);
        }
        return TRUE;
    }

private:
    UINT type_;
};

// Lists the buttons from left to right. The first one matters: MessageBoxA makes it the default
// button and gives it the focus.
std::vector<std::pair<int, const char*>> Buttons(UINT type) {
    const bool japanese = mfc::ResourceLanguage() == mfc::kJapanese;
    const char* ok = "OK";
    const char* cancel = japanese ? "キャンセル" : "Cancel";
    const char* yes = japanese ? "はい(&Y)" : "&Yes";
    const char* no = japanese ? "いいえ(&N)" : "&No";
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, ok}, {IDCANCEL, cancel}};
    case MB_YESNOCANCEL: return {{IDYES, yes}, {IDNO, no}, {IDCANCEL, cancel}};
    case MB_YESNO: return {{IDYES, yes}, {IDNO, no}};
    default: return {{IDOK, ok}};
    }
}

// The standard icon of MB_ICON* `icon`: a white "i" on a blue disc (information), a black "!" on
// a yellow triangle (exclamation, warning), a white cross on a red disc (error, stop), a white
// "?" on a blue disc (question). A null image for no icon.
QImage StandardIcon(UINT icon) {
    if (icon != MB_ICONINFORMATION && icon != MB_ICONEXCLAMATION && icon != MB_ICONERROR && icon != MB_ICONQUESTION) {
        return QImage();
    }
    QImage image(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset keeps the outline inside the image: the disc runs from 1.5 to 30.5, and half of
    // the 1.5 pixel pen lies outside it.
    const QRectF disc(1.5, 1.5, kIconSize - 3, kIconSize - 3);
    QFont mark = painter.font();
    mark.setBold(true);
    mark.setPixelSize(22);
    painter.setFont(mark);
    switch (icon) {
    case MB_ICONEXCLAMATION: {
        QPainterPath triangle;
        triangle.moveTo(kIconSize / 2.0, 1.5);
        triangle.lineTo(kIconSize - 1.5, kIconSize - 2.5);
        triangle.lineTo(1.5, kIconSize - 2.5);
        triangle.closeSubpath();
        painter.setPen(QPen(QColor(150, 110, 0), 1.5));
        painter.setBrush(QColor(255, 200, 0));
        painter.drawPath(triangle);
        painter.setPen(Qt::black);
        // The rectangle starts 6 pixels down, which moves the mark from the centre into the wider
        // part of the triangle.
        painter.drawText(QRectF(0, 6, kIconSize, kIconSize - 6), Qt::AlignCenter, QStringLiteral("!"));
        break;
    }
    case MB_ICONERROR: {
        painter.setPen(QPen(QColor(140, 0, 0), 1.5));
        painter.setBrush(QColor(210, 30, 30));
        painter.drawEllipse(disc);
        painter.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
        painter.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
        break;
    }
    // The test at the top lets only information and question through to here; they differ just in
    // the letter.
    default: {
        painter.setPen(QPen(QColor(0, 60, 140), 1.5));
        painter.setBrush(QColor(30, 100, 200));
        painter.drawEllipse(disc);
        painter.setPen(Qt::white);
        painter.drawText(disc, Qt::AlignCenter, icon == MB_ICONQUESTION ? QStringLiteral("?") : QStringLiteral("i"));
        break;
    }
    }
    return image;
}

}  // namespace

// Lays the box out as a dialog template in dialog units and runs it the way DoModal runs a dialog.
// Returns the id of the button that ended it. Window handles are looked up here, so it belongs on
// the user-interface thread.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    EnsureApplication();
    const bool japanese = mfc::ResourceLanguage() == mfc::kJapanese;
    mfc::DialogTemplate tmpl;
    tmpl.fontFace = japanese ? "MS UI Gothic" : "MS Shell Dlg";
    tmpl.fontPoints = 9;
    tmpl.caption = caption ? caption : "Error";
    // The box's size follows its text: measured in the box's font, wrapped at a third of a
    // common screen's width; the icon, when there is one, stands left of the text.
    const QFont font = DialogFont(tmpl.fontFace, tmpl.fontPoints);
    const QFontMetrics metrics(font);
    const int average = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average letter width, rounded, from the 52 letters measured above. Both divisions are
    // whole: a width of 312 gives 312 / 26 = 12, then 13 / 2 = 6 pixels.
    const double baseX = (average / 26 + 1) / 2;
    const double baseY = metrics.height();
    const QImage icon = StandardIcon(type & MB_ICONMASK);
    // Pixels become horizontal units by 4 / baseX and vertical ones by 8 / baseY. With baseX 6 the
    // icon and its gap take 42 * 4 / 6 = 28 units, plus 1 against the fraction cut off.
    const int iconWidth = icon.isNull() ? 0 : static_cast<int>((kIconSize + 10) * 4 / baseX) + 1;   // with the gap after it
    const int iconHeight = icon.isNull() ? 0 : static_cast<int>(kIconSize * 8 / baseY) + 1;
    const QRect textBox = metrics.boundingRect(QRect(0, 0, 420, 4000), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                                               QString::fromUtf8(text ? text : ""));
    const auto buttons = Buttons(type);
    // Each button takes 54 units: 50 for itself and 4 for the gap before it.
    const int buttonsWidth = static_cast<int>(buttons.size()) * 54;
    // The extra pixels and units make up for rounding down. A label narrower than the measured
    // text could wrap once more and lose its last line.
    const int textWidth = static_cast<int>((textBox.width() + 2) * 4 / baseX) + 2;
    // At least 8 units, one line of text, even when the text is empty.
    const int textHeight = std::max(8, static_cast<int>((textBox.height() + 1) * 8 / baseY) + 1);
    const int bodyHeight = std::max(textHeight, iconHeight);
    tmpl.cx = std::max(iconWidth + textWidth, buttonsWidth) + 20;
    // The 42 units hold the margins and the button row. With a body of 20 the height is 62: the
    // body ends at 30, the buttons run from 41 to 55, and 7 units remain below.
    tmpl.cy = bodyHeight + 14 + 14 + 14;
    // The text beside the icon is centred on it when it is shorter.
    const int textY = 10 + (bodyHeight - textHeight) / 2;
    tmpl.controls.push_back(mfc::ControlTemplate{.kind = mfc::ControlKind::Static, .id = kBoxTextId, .text = text ? text : "",
                                                 .x = 10 + iconWidth, .y = textY, .cx = tmpl.cx - 20 - iconWidth, .cy = textHeight});
    // Aligns the row to the right. For two buttons in a width of 128, x starts at 14, the buttons
    // stand at 18 and 72, and the last ends at 122, 6 units from the edge.
    int x = tmpl.cx - buttonsWidth - 6;
    for (const auto& [id, label] : buttons) {
        tmpl.controls.push_back(mfc::ControlTemplate{.kind = id == buttons.front().first ? mfc::ControlKind::DefPushButton
                                                                                        : mfc::ControlKind::PushButton,
                                                     .id = id, .text = label, .x = x + 4, .y = tmpl.cy - 21, .cx = 50, .cy = 14});
        x += 54;
    }
    // `box` lives on this stack frame, so its window has to be destroyed before the function
    // returns.
    MessageBoxWindow box(type);
    std::unique_ptr<WindowImpl> window = CreateFromTemplate(&box, tmpl, Role::MessageBox, owner ? FindWindow(owner) : ActiveModal());
    if (!icon.isNull()) {
        // The label is a plain Qt child, deleted with its parent widget. It is not among the
        // template's controls and has no id.
        auto* picture = new QLabel(window->widget);
        picture->setPixmap(QPixmap::fromImage(icon));
        // The icon keeps its size in pixels whatever the font, so it is centred in the body's
        // height after conversion to pixels.
        picture->setGeometry(window->DluX(10), window->DluY(10) + (window->DluY(bodyHeight) - kIconSize) / 2, kIconSize, kIconSize);
    }
    FocusControl(window->Child(buttons.front().first), false);
    ModalInfo info;
    info.kind = ModalInfo::Kind::MessageBox;
    info.window = &box;
    info.text = CString(text);
    info.caption = CString(tmpl.caption);
    info.type = type;
    const int result = RunModal(window.get(), std::move(info));
    DestroyWindowImpl(std::move(window));
    return result;
}

int AfxMessageBox(LPCSTR text, UINT type, UINT) {
    // A box that names no icon gets the framework's: the question mark for a question, the
    // exclamation mark otherwise.
    if ((type & MB_ICONMASK) == 0) {
        const UINT buttons = type & MB_TYPEMASK;
        // MB_YESNO thus gets the question mark and MB_OK the exclamation mark; a type that already
        // names an icon keeps it.
        type |= buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? MB_ICONQUESTION : MB_ICONEXCLAMATION;
    }
    // No owner is given, so the box belongs to the innermost modal window.
    return MessageBoxA(nullptr, text, AppName(), type);
}

int AfxMessageBox(UINT textId, UINT type, UINT helpId) {
    const char* text = mfc::FindString(textId);
    if (!text) {
        // A missing string is noted, but the box still opens with an empty text, so the caller
        // gets a button's id as usual.
        RecordFault("message box text " + std::to_string(textId) + ": no such string");
        text = "";
    }
    return AfxMessageBox(text, type, helpId);
}
