// CButtonST: pictures by check state, transparent drawing and a cursor of its own.
#include "Mfc/ButtonST.h"

#include "Internal.h"

#include <QAbstractButton>
#include <QCursor>
#include <QPixmap>

using namespace mfc::detail;

// The two pictures with the ids they were loaded from, and the one widget whose toggled signal is
// followed. `watched` is a QPointer, so it turns null when the widget dies and the next SetBitmaps
// connects anew.
struct CButtonST::State {
    CBitmap checked, unchecked;
    UINT checkedId = 0, uncheckedId = 0;
    bool hasChecked = false, hasUnchecked = false;
    QMetaObject::Connection toggled;
    QPointer<QAbstractButton> watched;
};

CButtonST::CButtonST() : state_(std::make_unique<State>()) {}

// The connection's lambda holds `this`, and the widget may outlive this object, so the connection
// must be cut here.
CButtonST::~CButtonST() { QObject::disconnect(state_->toggled); }

DWORD CButtonST::SetBitmaps(UINT checked, UINT unchecked) {
    // One id serves both states: SetBitmaps(5, 0) loads picture 5 twice.
    if (unchecked == 0) unchecked = checked;
    State& s = *state_;
    // The same pictures again (a lamp set at every timer tick): only the shown one may change.
    if (checked == s.checkedId && unchecked == s.uncheckedId && s.hasChecked && s.hasUnchecked && !s.watched.isNull() &&
        impl_ != nullptr && impl_->widget.data() == static_cast<QWidget*>(s.watched.data())) {
        Show();
        return 0;
    }
    s.checked.DeleteObject();
    s.unchecked.DeleteObject();
    s.checkedId = checked;
    s.uncheckedId = unchecked;
    s.hasChecked = s.checked.LoadBitmap(checked) != FALSE;
    s.hasUnchecked = s.unchecked.LoadBitmap(unchecked) != FALSE;
    // Follow the check state as the user changes it too (a click toggles the widget itself).
    auto* button = impl_ ? dynamic_cast<QAbstractButton*>(impl_->widget.data()) : nullptr;
    // A widget already watched keeps its connection; a second one would run Show twice for each
    // toggle.
    if (button != nullptr && button != s.watched) {
        QObject::disconnect(s.toggled);
        s.watched = button;
        s.toggled = QObject::connect(button, &QAbstractButton::toggled, button, [this] { Show(); });
    }
    Show();
    // 0 means both pictures loaded. On 1 the one that did load is still used for its state.
    return s.hasChecked && s.hasUnchecked ? 0 : 1;
}

void CButtonST::Show() {
    State& s = *state_;
    const bool checked = GetCheck() == BST_CHECKED;
    CBitmap& picture = checked ? s.checked : s.unchecked;
    // Without a picture for this state `wanted` stays null, and SetBitmap then takes the old
    // picture off the button.
    const HBITMAP wanted = picture.m_hObject != nullptr ? static_cast<HBITMAP>(picture) : nullptr;
    if (wanted != nullptr && GetBitmap() == wanted) return;   // shown already
    SetBitmap(wanted);
}

// Goes from the handle on the button back to its id; 0 means no picture, or one that SetBitmaps
// did not load.
UINT CButtonST::ShownBitmap() const {
    const State& s = *state_;
    const HBITMAP shown = GetBitmap();
    if (shown == nullptr) return 0;
    if (shown == static_cast<HBITMAP>(s.checked)) return s.checkedId;
    if (shown == static_cast<HBITMAP>(s.unchecked)) return s.uncheckedId;
    return 0;
}

// Returns 1 only when the picture cannot be loaded; id 0 restores the inherited cursor.
DWORD CButtonST::SetBtnCursor(UINT cursor) {
    QWidget* widget = impl_ ? impl_->widget.data() : nullptr;
    if (cursor == 0) {
        if (widget != nullptr) widget->unsetCursor();
        return 0;
    }
    CBitmap picture;
    if (!picture.LoadBitmap(cursor)) return 1;
    if (widget != nullptr) {
        QImage image = Data(picture.m_hObject)->surface->image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Magenta marks the transparent pixels. The mask leaves the alpha out of the
                // comparison, and writing 0 clears colour and alpha together.
                if ((image.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) image.setPixel(x, y, 0);
            }
        }
        widget->setCursor(QCursor(QPixmap::fromImage(image), 0, 0));
    }
    return 0;
}

void CButtonST::DrawTransparent(BOOL repaint) {
    if (QWidget* widget = impl_ ? impl_->widget.data() : nullptr) {
        widget->setStyleSheet("QPushButton { background: transparent; border: none; }");
        if (repaint) widget->update();
    }
}

void CButtonST::SetCheck(int check) {
    CButton::SetCheck(check);
    // The toggled signal comes only on a change and only from a watched widget, so the picture is
    // also brought up to date here.
    Show();
}
