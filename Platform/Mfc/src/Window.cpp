// Windows made from templates: the Qt widgets of dialogs and controls, the controls' default
// procedures, painting through the window's surface, and the modal loops.
#include "Internal.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>

#include <cstring>

namespace mfc::detail {
namespace {

// Null in normal use. When it is set, both modal loops schedule one call of it for each window
// they run.
ModalHook g_modalHook = nullptr;
// The property of a control's widget that holds its WindowImpl.
constexpr const char* kControlProperty = "mfc.control";
std::vector<WindowImpl*> g_modalStack;   // windows whose modal loop runs, innermost last

// A dialog, page or box: paints the program's surface over the dialog background and turns
// the close box, Enter and Escape into the window's messages.
class DialogWidget : public QWidget {
public:
    DialogWidget(WindowImpl* window, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), window_(window) {}
    // Cuts the link to the WindowImpl before that is destroyed. Events that still reach the widget
    // find null and do nothing.
    void Forget() { window_ = nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!window_) {
            return;
        }
        // The program paints into the surface image here, before a painter is opened on the
        // widget, so that this paint event already shows the result.
        window_->PaintIfPending();
        // Only the part asked for: a control's change repaints what lies under it, not the dialog.
        const QRect area = event->rect();
        QPainter painter(this);
        // The surface is transparent where the program has drawn nothing, so the dialog colour
        // must be laid down first to show through.
        painter.fillRect(area, ToQColor(GetSysColor(COLOR_BTNFACE)));
        if (window_->surface) {
            painter.drawImage(area, window_->surface->image, area);
        }
    }
    void closeEvent(QCloseEvent* event) override {
        // Qt must not close the widget by itself: the program decides in its WM_CLOSE handling
        // whether the window ends.
        event->ignore();
        if (window_) {
            window_->Dispatch(WM_CLOSE, 0, 0);
        }
    }
    void keyPressEvent(QKeyEvent* event) override {
        // An ignored key event goes on to the parent widget, so the DialogWidget of the window
        // around the page handles Enter and Escape for it.
        if (!window_ || window_->role == Role::Page) {
            event->ignore();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            // The command is sent even if the window has no Cancel button; only a disabled one
            // holds it back.
            Press(window_, IDCANCEL);
            return;
        }
        if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
            QWidget::keyPressEvent(event);
            return;
        }
        // The push button with the focus is pressed (a page's own button too); only when none
        // has it, the default one.
        if (WindowImpl* focused = ControlOf(window()->focusWidget());
            focused && (focused->kind == ControlKind::PushButton || focused->kind == ControlKind::DefPushButton)) {
            // A focused button that is disabled swallows Enter. The default button is not pressed
            // in its place.
            if (focused->widget && focused->widget->isEnabled()) {
                focused->Notify(BN_CLICKED);
            }
            return;
        }
        // IDOK stands when no child is a default button. If several are, the last one in the list
        // wins.
        int id = IDOK;
        for (const auto& child : window_->children) {
            if (child->kind == ControlKind::DefPushButton) {
                id = child->id;
            }
        }
        // On a sheet, Enter means Next as long as that button is there and not hidden, and
        // otherwise Finish.
        if (window_->role == Role::Sheet) {
            WindowImpl* next = window_->Child(ID_WIZNEXT);
            id = next && next->widget && !next->widget->isHidden() ? ID_WIZNEXT : ID_WIZFINISH;
        }
        Press(window_, id);
    }

    // WM_COMMAND of button `id`, unless the window has that button and it is disabled.
    static void Press(WindowImpl* window, int id) {
        if (WindowImpl* button = window->Child(id); button && button->widget && !button->widget->isEnabled()) {
            return;
        }
        window->Dispatch(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
    }

private:
    WindowImpl* window_;
};

// A static text: asks its parent for its colours (WM_CTLCOLORSTATIC, which the parent may
// reflect to the control) each time it is drawn, and wraps its text at its width. A group box is
// drawn by the same widget: its title at the top left of its rectangle and an etched frame whose
// top runs through the middle of the title's line, as Windows draws it.
class StaticWidget : public QWidget {
public:
    StaticWidget(WindowImpl* window, QWidget* parent, const ControlTemplate& t)
        : QWidget(parent), window_(window), group_(t.kind == ControlKind::GroupBox), center_(t.center), right_(t.right),
          sunken_(t.sunken) {}
    // Called before the WindowImpl goes away. Without a window the text is still drawn, in the
    // default colours and without asking the parent.
    void Forget() { window_ = nullptr; }
    QString text;

protected:
    void paintEvent(QPaintEvent* event) override {
        // This DC only carries colours to the handler and back. It starts with the defaults, so a
        // parent that changes nothing gets black text.
        CDC dc;
        dc.SetBkColor(GetSysColor(COLOR_BTNFACE));
        dc.SetTextColor(0);
        HBRUSH brush = nullptr;
        if (window_ && window_->parent) {
            // The WPARAM holds a pointer to the CDC object itself, not a device context handle;
            // the receiver of the message must read it that way.
            brush = reinterpret_cast<HBRUSH>(window_->parent->Dispatch(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(&dc),
                                                                      reinterpret_cast<LPARAM>(window_->hwnd)));
        }
        QPainter painter(this);
        if (group_) {
            // A group box gets the asked region, so that it can leave out its title when only the
            // controls inside it have changed.
            PaintGroup(painter, dc, brush, event->region());
            return;
        }
        // No brush means that nothing is filled, and what lies under the text stays visible.
        if (brush) {
            painter.fillRect(rect(), ToQColor(BrushColour(brush)));
        }
        if (sunken_) {
            // Grey along the top and left with white along the bottom and right makes the area
            // look pressed in.
            painter.setPen(QColor(128, 128, 128));
            painter.drawLine(0, 0, width() - 1, 0);
            painter.drawLine(0, 0, 0, height() - 1);
            painter.setPen(Qt::white);
            painter.drawLine(0, height() - 1, width() - 1, height() - 1);
            painter.drawLine(width() - 1, 0, width() - 1, height() - 1);
        }
        painter.setFont(font());
        // A disabled text takes the palette's grey, whatever colour the parent chose.
        painter.setPen(isEnabled() ? ToQColor(dc.GetTextColor()) : palette().color(QPalette::Disabled, QPalette::WindowText));
        // Centring wins if the template sets both flags.
        const int align = center_ ? Qt::AlignHCenter : (right_ ? Qt::AlignRight : Qt::AlignLeft);
        painter.drawText(rect(), align | Qt::AlignTop | Qt::TextWordWrap, text);
    }

private:
    // Title inset from the left edge and the gap kept clear on each side of it, in pixels.
    static constexpr int kTitleInset = 8;
    static constexpr int kTitleGap = 2;

    // A group box lies under the controls it holds, so it is drawn again whenever one of them
    // changes: its title is measured once per text and font, and drawn only where asked.
    void PaintGroup(QPainter& painter, const CDC& dc, HBRUSH brush, const QRegion& asked) {
        const QFontMetrics metrics(font());
        const int lineY = metrics.height() / 2;
        const QString title = text;
        if (title != measuredTitle_ || font() != measuredFont_) {
            // Measured without the "&" marks, which are not drawn as characters. The gap is added
            // on both sides: a title 30 px wide gives 34, and the opening in the frame runs from 6
            // to 40 if the box is wide enough.
            measuredTitle_ = title;
            measuredFont_ = font();
            measuredWidth_ = title.isEmpty() ? 0 : metrics.horizontalAdvance(QString(title).remove('&')) + 2 * kTitleGap;
        }
        const int titleWidth = measuredWidth_;
        const int gapLeft = kTitleInset - kTitleGap;
        // A title longer than the box must not push the opening past the frame's right side.
        const int gapRight = std::min(width() - 2, gapLeft + titleWidth);
        // Two less than the width, so that the highlight, drawn one pixel further on, ends in the
        // last column at width() - 1. The bottom follows the same rule.
        const int right = width() - 2;
        const int bottom = height() - 2;
        // Etched: a shadow line with a highlight line one pixel below and to the right of it.
        for (const auto& [offset, colour] : {std::pair{1, QColor(Qt::white)}, std::pair{0, QColor(160, 160, 160)}}) {
            // The white highlight is drawn first and the grey shadow second, so the shadow stays
            // on top where the two cross.
            painter.setPen(colour);
            const int x0 = offset, y0 = lineY + offset, x1 = right + offset, y1 = bottom + offset;
            // With a title the top line is drawn in two pieces, to the left and to the right of
            // the opening. The other three sides are the same in both cases.
            if (titleWidth > 0) {
                painter.drawLine(x0, y0, gapLeft + offset - 1, y0);
                painter.drawLine(gapRight + offset, y0, x1, y0);
            } else {
                painter.drawLine(x0, y0, x1, y0);
            }
            painter.drawLine(x0, y0, x0, y1);
            painter.drawLine(x0, y1, x1, y1);
            painter.drawLine(x1, y0, x1, y1);
        }
        if (title.isEmpty()) {
            return;
        }
        const QRect titleBox(gapLeft, 0, gapRight - gapLeft, metrics.height());
        // The frame is cheap to redraw, the text is not. A repaint caused by a control further
        // down skips the title.
        if (!asked.intersects(titleBox)) {
            return;
        }
        if (brush) {
            painter.fillRect(titleBox, ToQColor(BrushColour(brush)));
        }
        painter.setFont(font());
        painter.setPen(isEnabled() ? ToQColor(dc.GetTextColor()) : palette().color(QPalette::Disabled, QPalette::WindowText));
        // The shift by the gap makes the letters start at the inset of 8, and the mnemonic letter
        // is underlined as on a button.
        painter.drawText(titleBox.adjusted(kTitleGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, title);
    }

    // Null once Forget has been called.
    WindowImpl* window_;
    QString measuredTitle_;   // the group title measured last, in measuredFont_: measuredWidth_ pixels
    QFont measuredFont_;
    int measuredWidth_ = 0;
    bool group_;
    bool center_;
    bool right_;
    bool sunken_;
};

// Scales and rounds to the nearest whole number, halves upwards, for values that are not negative:
// 7 with base 6 and 4 units is 42 / 4 = 10.5, computed as (42 + 2) / 4 = 11.
int RoundDiv(int value, double base, int units) { return static_cast<int>((value * base + units / 2) / units); }

// Makes the MFC object that fits the kind of control. The caller owns it. The result is not null
// for any kind, because whatever the switch does not return falls through to CStatic.
CWnd* NewWrapper(ControlKind kind) {
    switch (kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
    case ControlKind::RadioButton:
    case ControlKind::CheckBox:
    case ControlKind::PushLikeCheckBox: return new CButton;
    case ControlKind::Edit: return new CEdit;
    case ControlKind::DropList:
    case ControlKind::DropDown: return new CComboBox;
    case ControlKind::Trackbar: return new CSliderCtrl;
    case ControlKind::Static:
    case ControlKind::GroupBox: break;
    }
    return new CStatic;
}

// For an edit, a text that is still held back counts as its text, so a reader gets what was last
// set even if the widget does not show it yet. Widgets without a text, such as sliders, give an
// empty string.
QString ControlText(const WindowImpl* control) {
    QWidget* widget = control->widget;
    if (auto* s = dynamic_cast<StaticWidget*>(widget)) {
        return s->text;
    }
    if (auto* b = dynamic_cast<QAbstractButton*>(widget)) {
        return b->text();
    }
    if (auto* e = dynamic_cast<QLineEdit*>(widget)) {
        return control->pendingText ? *control->pendingText : e->text();
    }
    if (auto* c = dynamic_cast<QComboBox*>(widget)) {
        return c->currentText();
    }
    return QString();
}

// Reads the bytes as UTF-8, in spite of the name. Null counts as an empty text.
QString FromAnsi(LPARAM text) { return QString::fromUtf8(text ? reinterpret_cast<LPCSTR>(text) : ""); }

// Trackbar moves made by the program itself send no WM_HSCROLL.
struct SliderGuard {
    // Remembers whether signals were already blocked and restores that state, so a guard inside
    // another one does not unblock the slider too early. The slider must not be null.
    explicit SliderGuard(QSlider* s) : slider(s), was(s->signalsBlocked()) { slider->blockSignals(true); }
    ~SliderGuard() { slider->blockSignals(was); }
    QSlider* slider;
    bool was;
};

}  // namespace

// Copies at most size - 1 bytes and always ends them with a zero: "Hello" into a buffer of 4 gives
// "Hel" and returns 3. A size of 0 is turned away first, since size - 1 would wrap around to a
// huge number.
LRESULT CopyText(const QByteArray& text, WPARAM size, LPARAM buffer) {
    if (size == 0 || buffer == 0) {
        return 0;
    }
    const size_t n = std::min(static_cast<size_t>(text.size()), static_cast<size_t>(size) - 1);
    std::memcpy(reinterpret_cast<char*>(buffer), text.constData(), n);
    reinterpret_cast<char*>(buffer)[n] = '\0';
    return static_cast<LRESULT>(n);
}

// Walks up from the widget to the nearest one that carries a WindowImpl. The inner edit of a combo
// box is thereby found as the combo box. The search ends at the top-level window, so it does not
// run on into the window's owner.
WindowImpl* ControlOf(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (void* control = w->property(kControlProperty).value<void*>()) {
            return static_cast<WindowImpl*>(control);
        }
        if (w->isWindow()) {
            break;
        }
    }
    return nullptr;
}

void FocusControl(WindowImpl* control, bool selectAll) {
    if (!control || !control->widget) {
        return;
    }
    control->widget->setFocus(Qt::OtherFocusReason);
    // Only a plain edit has its text selected; for an editable combo box selectAll has no effect.
    if (auto* edit = dynamic_cast<QLineEdit*>(control->widget.data()); edit && selectAll) {
        edit->selectAll();
    }
}

void SetModalHook(ModalHook hook) { g_modalHook = hook; }
ModalHook GetModalHook() { return g_modalHook; }

// An id of -1 marks controls without an identity of their own, of which a window may have many, so
// it finds nothing. If an id occurs twice, the first child wins. The pointer stays owned by the
// children list.
WindowImpl* WindowImpl::Child(int controlId) const {
    for (const auto& child : children) {
        if (child->id == controlId && controlId != -1) {
            return child.get();
        }
    }
    return nullptr;
}

// A dialog unit is a quarter of the base width across and an eighth of the base height down. With
// baseX 6 and baseY 13, 50 units across are 75 px and 14 units down are 182 / 8, rounded to 23 px.
int WindowImpl::DluX(int dlu) const { return RoundDiv(dlu, baseX, 4); }
int WindowImpl::DluY(int dlu) const { return RoundDiv(dlu, baseY, 8); }

QRect WindowImpl::ClientRect() const { return widget ? widget->rect() : QRect(); }

// Sends WM_COMMAND to the parent and returns after it has been handled. The id is in the low word,
// the code in the high word and the control's handle in lParam.
void WindowImpl::Notify(UINT code) {
    if (parent) {
        parent->Dispatch(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(code)), reinterpret_cast<LPARAM>(hwnd));
    }
}

void WindowImpl::MarkForPaint(bool erase) {
    paintPending = true;
    // A wish to erase is kept until the next paint; a later call without erase does not cancel it.
    erasePending = erasePending || erase;
    if (widget) {
        // update() only asks Qt for a paint event. The program's WM_PAINT follows from there, so
        // several calls in a row lead to one painting.
        widget->update();
    }
}

void WindowImpl::PaintIfPending() {
    // The painting flag stops a second WM_PAINT from starting inside the first. Controls are left
    // out, because their Qt widgets draw themselves.
    if (!paintPending || painting || role == Role::Control) {
        return;
    }
    // Cleared before the message goes out, so that a call of MarkForPaint made by the handler
    // itself remains pending for the next paint.
    paintPending = false;
    if (erasePending && surface) {
        surface->image.fill(Qt::transparent);
    }
    erasePending = false;
    // While this is set, drawing on the surface does not ask for another update. Otherwise each
    // painting would request the next one and the window would repaint without end.
    painting = true;
    Dispatch(WM_PAINT, 0, 0);
    painting = false;
}

void WindowImpl::FlushText() {
    if (!pendingText) {
        return;
    }
    // Taken out and reset before setText, so that anything setText sets off finds no text pending.
    // Moving out of the optional does not empty it, so the reset is needed.
    const QString text = std::move(*pendingText);
    pendingText.reset();
    if (auto* e = dynamic_cast<QLineEdit*>(widget.data())) {
        e->setText(text);
    }
}

// Brings all edits below the widget up to date, those on pages too, since findChildren searches
// every level. It is meant for code that looks at the picture without letting the event loop run
// first.
void FlushTexts(QWidget* widget) {
    if (!widget) {
        return;
    }
    for (QLineEdit* edit : widget->findChildren<QLineEdit*>()) {
        if (WindowImpl* control = ControlOf(edit)) {
            control->FlushText();
        }
    }
}

// The default handling of a control's messages, carried out on its Qt widget. A message that does
// not suit the kind of widget gets an error value or 0 and changes nothing.
LRESULT WindowImpl::ControlProc(UINT message, WPARAM wParam, LPARAM lParam) {
    QWidget* w = widget;
    if (!w) {
        return 0;
    }
    // Any other message may depend on what the widget really holds, so the waiting text is set
    // first. The three text messages know about it themselves: one replaces it and two read it.
    if (pendingText && message != WM_SETTEXT && message != WM_GETTEXT && message != WM_GETTEXTLENGTH) {
        FlushText();
    }
    // Each cast is null when the widget is of another kind, and the cases below use that as their
    // test.
    auto* button = dynamic_cast<QAbstractButton*>(w);
    auto* combo = dynamic_cast<QComboBox*>(w);
    auto* slider = dynamic_cast<QSlider*>(w);
    switch (message) {
    case WM_SETTEXT: {
        const QString text = FromAnsi(lParam);
        if (auto* s = dynamic_cast<StaticWidget*>(w)) {
            if (s->text != text) {
                s->text = text;
                s->update();
            }
        } else if (button) {
            button->setText(text);
        } else if (auto* e = dynamic_cast<QLineEdit*>(w)) {
            // The same text again changes nothing the user sees (no caret or selection shows
            // without the focus), so the edit keeps its laid-out text. A read-only edit the
            // user is not in lays out only the last text set before its window runs its
            // events (a count shown at every event of thousands a second). The parent hears
            // of every setting all the same, as an edit tells it.
            const bool quiet = !e->hasFocus() && !e->hasSelectedText();
            if (quiet && (pendingText ? *pendingText : e->text()) == text) {
                // shown already
            } else if (quiet && e->isReadOnly()) {
                // Only the first waiting text schedules a flush; later ones just replace it. If
                // "1", "2" and "3" are set within one handler, the edit lays out "3" alone. The
                // guarded pointer keeps the queued call from running on after the edit has been
                // deleted.
                if (!pendingText) {
                    QMetaObject::invokeMethod(e, [control = QPointer<QLineEdit>(e), this] {
                        if (control) FlushText();
                    }, Qt::QueuedConnection);
                }
                pendingText = text;
            } else {
                // Drops an older waiting text, which would otherwise overwrite this one when its
                // queued flush runs.
                pendingText.reset();
                e->setText(text);
            }
            // setText does not emit textEdited, so the connection made in AddControl stays silent
            // and the parent gets a single EN_CHANGE.
            Notify(EN_CHANGE);
        } else if (combo && combo->isEditable()) {
            combo->setEditText(text);
        } else {
            return FALSE;
        }
        return TRUE;
    }
    case WM_GETTEXT:
        return CopyText(ControlText(this).toUtf8(), wParam, lParam);
    case WM_GETTEXTLENGTH:
        // Counted in UTF-8 bytes without the closing zero, the unit CopyText works in. A letter
        // such as "é" counts as 2, and the buffer for WM_GETTEXT needs one byte more than this.
        return ControlText(this).toUtf8().size();
    case WM_SETFONT:
        if (GdiData* data = Data(reinterpret_cast<HGDIOBJ>(wParam))) {
            // The control shares ownership of the font data, so it stays alive for as long as the
            // control uses it. A handle for which Data finds nothing leaves the old font in place.
            font = data->shared_from_this();
            fontObject.AttachBorrowed(reinterpret_cast<HGDIOBJ>(data));
            w->setFont(data->font);
        }
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font.get());
    case BM_GETCHECK:
        return button && button->isCheckable() && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
        if (button && button->isCheckable()) {
            // setChecked emits no clicked signal, so the parent gets no BN_CLICKED. Other radio
            // buttons of the group are left as they are; only a click clears them.
            button->setChecked(wParam == BST_CHECKED);
        }
        return 0;
    case BM_CLICK:
        if (button) {
            button->click();
        }
        return 0;
    case BM_SETIMAGE: {
        // The old handle goes back to the caller, as with STM_SETIMAGE on Windows. The button
        // shows a copy of the picture, so drawing in the bitmap later does not change it until it
        // is set again.
        HBITMAP previous = std::exchange(bitmap, reinterpret_cast<HBITMAP>(lParam));
        GdiData* data = Data(reinterpret_cast<HGDIOBJ>(lParam));
        if (button) {
            if (data && data->surface) {
                // Magenta is the pictures' transparent colour.
                QImage image = data->surface->image.convertToFormat(QImage::Format_ARGB32);
                for (int y = 0; y < image.height(); ++y) {
                    for (int x = 0; x < image.width(); ++x) {
                        // The mask drops the alpha byte, so magenta matches whatever its opacity.
                        // Writing 0 makes the pixel fully transparent.
                        if ((image.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) {
                            image.setPixel(x, y, 0);
                        }
                    }
                }
                // The picture as it is in every state: Qt would grey it while the button is
                // disabled, where Windows shows a disabled picture button's picture unchanged.
                const QPixmap picture = QPixmap::fromImage(image);
                QIcon icon;
                for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
                    for (QIcon::State state : {QIcon::Off, QIcon::On}) {
                        icon.addPixmap(picture, mode, state);
                    }
                }
                button->setIcon(icon);
                // Without this Qt would shrink the picture to the style's usual icon size.
                button->setIconSize(image.size());
            } else {
                button->setIcon(QIcon());
            }
        }
        return reinterpret_cast<LRESULT>(previous);
    }
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        if (!combo) {
            return CB_ERR;
        }
        const int count = combo->count();
        // The cast keeps a wParam of -1 negative, and a negative or too large index means the end
        // of the list: with 3 entries, -1 becomes 3.
        int index = message == CB_ADDSTRING ? count : static_cast<int>(static_cast<std::intptr_t>(wParam));
        if (index < 0 || index > count) {
            index = count;
        }
        const QSignalBlocker quiet(combo);
        combo->insertItem(index, FromAnsi(lParam));
        // Qt may select the first entry put into an empty list by itself, where a Windows list
        // stays without a selection.
        if (count == 0) {
            combo->setCurrentIndex(-1);   // a new list has no selection
        }
        return index;
    }
    case CB_DELETESTRING:
        if (!combo || static_cast<int>(wParam) >= combo->count()) {
            return CB_ERR;
        }
        combo->removeItem(static_cast<int>(wParam));
        return combo->count();
    case CB_RESETCONTENT:
        if (combo) {
            const QSignalBlocker quiet(combo);
            combo->clear();
            // The text in the edit part is emptied as well, so that no typed text outlives the
            // entries.
            if (combo->isEditable()) {
                combo->setEditText(QString());
            }
        }
        return 0;
    case CB_GETCOUNT:
        return combo ? combo->count() : 0;
    case CB_GETCURSEL:
        if (!combo || combo->currentIndex() < 0) {
            return CB_ERR;
        }
        if (combo->isEditable() && combo->currentText() != combo->itemText(combo->currentIndex())) {
            return CB_ERR;   // the user typed a text of his own
        }
        return combo->currentIndex();
    case CB_SETCURSEL: {
        if (!combo) {
            return CB_ERR;
        }
        const int index = static_cast<int>(static_cast<std::intptr_t>(wParam));
        const QSignalBlocker quiet(combo);
        // An index outside the list, -1 in particular, removes the selection. The answer is CB_ERR
        // even when that was what the caller wanted.
        if (index < 0 || index >= combo->count()) {
            combo->setCurrentIndex(-1);
            return CB_ERR;
        }
        combo->setCurrentIndex(index);
        return index;
    }
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN: {
        const int index = static_cast<int>(static_cast<std::intptr_t>(wParam));
        if (!combo || index < 0 || index >= combo->count()) {
            return CB_ERR;
        }
        const QByteArray text = combo->itemText(index).toUtf8();
        // The length leaves out the closing zero. CB_GETLBTEXT is given no buffer size, so the
        // caller must ask for the length first and provide one byte more.
        if (message == CB_GETLBTEXTLEN) {
            return text.size();
        }
        if (lParam) {
            std::memcpy(reinterpret_cast<char*>(lParam), text.constData(), static_cast<size_t>(text.size()));
            reinterpret_cast<char*>(lParam)[text.size()] = '\0';
        }
        return text.size();
    }
    case CB_FINDSTRINGEXACT:
    case CB_FINDSTRING:
    case CB_SELECTSTRING: {
        if (!combo || combo->count() == 0) {
            return CB_ERR;
        }
        const QString wanted = FromAnsi(lParam);
        const int count = combo->count();
        const int start = static_cast<int>(static_cast<std::intptr_t>(wParam));
        for (int k = 1; k <= count; ++k) {
            // The search begins after the start entry, wraps around and tries the start entry
            // last. With 3 entries, a start of 1 visits 2, 0, 1, and a start of -1 visits 0, 1, 2.
            const int index = ((start < 0 || start >= count ? -1 : start) + k) % count;
            const QString entry = combo->itemText(index);
            // Only CB_FINDSTRINGEXACT compares the whole entry. The other two accept an entry that
            // begins with the wanted text, and upper and lower case count as equal in all three.
            const bool found = message == CB_FINDSTRINGEXACT ? entry.compare(wanted, Qt::CaseInsensitive) == 0
                                                             : entry.startsWith(wanted, Qt::CaseInsensitive);
            if (found) {
                if (message == CB_SELECTSTRING) {
                    const QSignalBlocker quiet(combo);
                    combo->setCurrentIndex(index);
                }
                return index;
            }
        }
        return CB_ERR;
    }
    case CB_SETITEMDATA:
    case CB_GETITEMDATA: {
        const int index = static_cast<int>(static_cast<std::intptr_t>(wParam));
        if (!combo || index < 0 || index >= combo->count()) {
            return CB_ERR;
        }
        if (message == CB_SETITEMDATA) {
            combo->setItemData(index, QVariant::fromValue(static_cast<qulonglong>(lParam)), Qt::UserRole);
            return 0;
        }
        // An entry that was given no data answers 0, because an empty variant converts to 0.
        return static_cast<LRESULT>(combo->itemData(index, Qt::UserRole).toULongLong());
    }
    case TBM_GETPOS:
        return slider ? slider->value() : 0;
    case TBM_GETRANGEMIN:
        return slider ? slider->minimum() : 0;
    case TBM_GETRANGEMAX:
        return slider ? slider->maximum() : 0;
    case TBM_SETPOS:
        if (slider) {
            SliderGuard quiet(slider);
            // Qt clamps the position to the slider's range.
            slider->setValue(static_cast<int>(lParam));
        }
        return 0;
    case TBM_SETRANGE:
        if (slider) {
            SliderGuard quiet(slider);
            // Both ends are packed into lParam as signed 16-bit numbers. 0x000AFFF6 has the low
            // word 0xFFF6, which is -10 as a SHORT, and the high word 10, so the range is -10 to
            // 10.
            slider->setRange(static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                             static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam))));
        }
        return 0;
    case TBM_SETRANGEMIN:
        if (slider) {
            // A new limit can move the slider's value to keep it in range. The guard keeps that
            // from reaching the parent as a WM_HSCROLL.
            SliderGuard quiet(slider);
            slider->setMinimum(static_cast<int>(lParam));
        }
        return 0;
    case TBM_SETRANGEMAX:
        if (slider) {
            SliderGuard quiet(slider);
            slider->setMaximum(static_cast<int>(lParam));
        }
        return 0;
    default:
        return 0;
    }
}

// Builds one control of a template: the WindowImpl, its Qt widget and the wrapper object. The
// window's children list takes ownership and the returned pointer is borrowed. The window must
// already have its widget and font.
WindowImpl* AddControl(WindowImpl* window, const ControlTemplate& t, const QRect& pixels, int radioGroup) {
    auto control = std::make_unique<WindowImpl>();
    WindowImpl* c = control.get();
    c->role = Role::Control;
    c->parent = window;
    c->id = t.id;
    c->kind = t.kind;
    c->radioGroup = radioGroup;
    c->font = window->font;
    if (c->font) {
        c->fontObject.AttachBorrowed(reinterpret_cast<HGDIOBJ>(c->font.get()));
    }
    QWidget* parentWidget = window->widget;
    const QString text = QString::fromUtf8(t.text ? t.text : "");
    QWidget* widget = nullptr;
    switch (t.kind) {
    case ControlKind::Static: {
        auto* s = new StaticWidget(c, parentWidget, t);
        s->text = text;
        widget = s;
        break;
    }
    case ControlKind::GroupBox: {
        auto* g = new StaticWidget(c, parentWidget, t);
        g->text = text;
        // The box covers the controls inside it, so the mouse has to pass through.
        g->setAttribute(Qt::WA_TransparentForMouseEvents);
        widget = g;
        break;
    }
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
    case ControlKind::PushLikeCheckBox: {
        auto* b = new QPushButton(text, parentWidget);
        // Enter is dealt with in DialogWidget::keyPressEvent. An auto-default button would answer
        // it by Qt's own rules.
        b->setAutoDefault(false);
        b->setCheckable(t.kind == ControlKind::PushLikeCheckBox);
        QObject::connect(b, &QPushButton::clicked, [c] { c->Notify(BN_CLICKED); });
        widget = b;
        break;
    }
    case ControlKind::RadioButton: {
        auto* r = new QRadioButton(text, parentWidget);
        // Qt would treat all radio buttons of one parent as a single group. Here the group number
        // from the template decides, and the click handler does the clearing.
        r->setAutoExclusive(false);
        // With Qt's exclusiveness off, a click on a checked radio button would clear it, so the
        // handler checks it again.
        QObject::connect(r, &QRadioButton::clicked, [c, r] {
            // An automatic radio button checks itself and clears the rest of its group.
            r->setChecked(true);
            for (const auto& sibling : c->parent->children) {
                if (sibling.get() != c && sibling->kind == ControlKind::RadioButton && sibling->radioGroup == c->radioGroup) {
                    if (auto* other = dynamic_cast<QRadioButton*>(sibling->widget.data())) {
                        other->setChecked(false);
                    }
                }
            }
            // The parent is told last, so its handler already sees the whole group in its new
            // state.
            c->Notify(BN_CLICKED);
        });
        widget = r;
        break;
    }
    case ControlKind::CheckBox: {
        auto* b = new QCheckBox(text, parentWidget);
        QObject::connect(b, &QCheckBox::clicked, [c] { c->Notify(BN_CLICKED); });
        widget = b;
        break;
    }
    case ControlKind::Edit: {
        auto* e = new QLineEdit(text, parentWidget);
        e->setReadOnly(t.readOnly);
        // textEdited comes from typing and not from setText. Changes made by the program are
        // reported by the WM_SETTEXT case instead, so each is told once.
        QObject::connect(e, &QLineEdit::textEdited, [c] { c->Notify(EN_CHANGE); });
        widget = e;
        break;
    }
    case ControlKind::DropList:
    case ControlKind::DropDown: {
        auto* combo = new QComboBox(parentWidget);
        combo->setEditable(t.kind == ControlKind::DropDown);
        // Otherwise Qt would add a typed text to the list when the user presses Enter.
        combo->setInsertPolicy(QComboBox::NoInsert);
        // activated comes from a choice by the user, so setting the selection from the program
        // sends no message, as on Windows.
        QObject::connect(combo, &QComboBox::activated, [c] { c->Notify(CBN_SELCHANGE); });
        if (combo->lineEdit()) {
            QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, [c] { c->Notify(CBN_EDITCHANGE); });
        }
        widget = combo;
        break;
    }
    case ControlKind::Trackbar: {
        auto* s = new QSlider(Qt::Horizontal, parentWidget);
        s->setRange(0, 100);
        s->setTickPosition(QSlider::TicksBelow);
        // This signal comes for any change of the value, whoever makes it, which is why the TBM_
        // messages set theirs under a SliderGuard.
        QObject::connect(s, &QSlider::valueChanged, [c](int value) {
            if (c->parent) {
                c->parent->Dispatch(WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, static_cast<WORD>(value)), reinterpret_cast<LPARAM>(c->hwnd));
            }
        });
        widget = s;
        break;
    }
    }
    QRect geometry = pixels;
    if (t.kind == ControlKind::DropList || t.kind == ControlKind::DropDown) {
        // In a dialog template the height of a combo box includes its opened list. The widget is
        // only the closed box, so its height is taken from Qt and the font.
        geometry.setHeight(std::max(widget->sizeHint().height(), QFontMetrics(widget->font()).height() + 8));
    }
    widget->setGeometry(geometry);
    // ControlOf reads this back as a void pointer, so it has to be stored as exactly that type.
    widget->setProperty(kControlProperty, QVariant::fromValue(static_cast<void*>(c)));
    widget->setEnabled(!t.disabled);
    if (t.hidden) {
        widget->hide();
    }
    c->widget = widget;
    c->ownWrapper.reset(NewWrapper(t.kind));
    c->ownWrapper->AttachImpl(c);
    RegisterWindow(c);
    c->ownWrapper->AttachImpl(c);   // now with its handle
    // The object itself does not move when the list grows, so the pointer c held by the signal
    // handlers above stays good until the window is destroyed.
    window->children.push_back(std::move(control));
    return c;
}

// Builds the window and its controls but does not show it. Ownership of the WindowImpl goes to the
// caller, who ends it with DestroyWindowImpl. The font and base units come first because every
// size in the template is computed from them.
std::unique_ptr<WindowImpl> CreateFromTemplate(CWnd* owner, const DialogTemplate& t, Role role, WindowImpl* parent) {
    EnsureApplication();
    auto window = std::make_unique<WindowImpl>();
    WindowImpl* w = window.get();
    w->role = role;
    const QFont font = DialogFont(t.fontFace, t.fontPoints);
    const QFontMetrics metrics(font);
    // Dialog base units as Windows computes them from the dialog font.
    const int average = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The 52 letters divided by 26 give twice the average width; adding 1 and halving rounds it. A
    // width of 338 gives 13, then 14 / 2 = 7, and a width of 312 gives 12, then 13 / 2 = 6.
    w->baseX = (average / 26 + 1) / 2;
    w->baseY = metrics.height();
    w->font = NewGdi(GdiKind::Font);
    w->font->font = font;
    w->font->logFont = LogFontOf(font, t.fontFace);
    w->fontObject.AttachBorrowed(reinterpret_cast<HGDIOBJ>(w->font.get()));

    QWidget* parentWidget = nullptr;
    Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
    // A page is a plain child widget inside its parent. The other roles are windows of their own.
    if (role == Role::Page) {
        parentWidget = parent ? parent->widget.data() : nullptr;
        flags = Qt::Widget;
    } else if (role == Role::Dialog && !parent) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    if (role != Role::Page && parent && parent->widget) {
        // The Qt parent of a window is the top-level window around the given parent, which may
        // itself be a page.
        parentWidget = parent->widget->window();
    }
    auto* widget = new DialogWidget(w, parentWidget, flags);
    widget->setFont(font);
    widget->setFixedSize(w->DluX(t.cx), w->DluY(t.cy));
    widget->setWindowTitle(QString::fromUtf8(t.caption ? t.caption : ""));
    if (role == Role::Page) {
        // A page's widget belongs to its Qt parent, and the page gets no modal state. RunModal
        // needs that state, so it must not be called for a page.
        w->parent = parent;
    } else {
        w->topLevel.reset(widget);
        w->ownerWindow = parent ? parent->owner : nullptr;
        w->modal = std::make_unique<ModalState>();
    }
    w->widget = widget;
    w->surface = std::make_shared<Surface>();
    w->surface->image = QImage(widget->size(), QImage::Format_ARGB32_Premultiplied);
    w->surface->image.fill(Qt::transparent);
    QPointer<QWidget> target(widget);
    // Drawing outside WM_PAINT asks for a repaint of the changed part. During WM_PAINT it must
    // not, as the paint event that is running shows the result anyway. The guarded pointer covers
    // a surface that is still shared after the widget is gone.
    w->surface->changed = [w, target](const QRect& rect) {
        if (target && !w->painting) {
            target->update(rect);
        }
    };
    // The window is registered before the program's object is attached, and both come before the
    // controls are added.
    RegisterWindow(w);
    if (owner) {
        owner->AttachImpl(w);
    }

    int group = 0;
    bool inRadios = false;
    for (const ControlTemplate& c : t.controls) {
        // A new group starts at a control with the group flag, at each control that is no radio
        // button, and at the first radio button after one. Radio with flag, radio, check box,
        // radio get the numbers 1, 1, 2, 3.
        if (c.group || c.kind != ControlKind::RadioButton || !inRadios) {
            ++group;
        }
        inRadios = c.kind == ControlKind::RadioButton;
        AddControl(w, c, QRect(w->DluX(c.x), w->DluY(c.y), w->DluX(c.cx), w->DluY(c.cy)), group);
    }
    return window;
}

// Takes a window down in a fixed order. WM_DESTROY goes out while the controls and handles still
// exist, then the links between the objects are cut, then the widgets are deleted, and the
// WindowImpl goes last.
void DestroyWindowImpl(std::unique_ptr<WindowImpl> window) {
    if (!window) {
        return;
    }
    WindowImpl* w = window.get();
    w->destroying = true;
    w->Dispatch(WM_DESTROY, 0, 0);
    // The timers stop after WM_DESTROY, so those that the handler starts are stopped too.
    for (const auto& [id, qtId] : w->timers) {
        w->timerTarget->killTimer(qtId);
    }
    w->timers.clear();
    for (auto& child : w->children) {
        UnregisterWindow(child.get());
        // An object of the program's own may live longer than the control and must forget it. The
        // built-in wrapper is left out because the control owns it.
        if (child->owner && child->owner != child->ownWrapper.get()) {
            child->owner->DetachImpl();
        }
        child->owner = nullptr;
        if (auto* s = dynamic_cast<StaticWidget*>(child->widget.data())) {
            s->Forget();
        }
        if (child->widget) {
            // The signal handlers hold plain pointers to the control, so no signal may reach them
            // while the widgets are being deleted.
            QObject::disconnect(child->widget, nullptr, nullptr, nullptr);
        }
    }
    UnregisterWindow(w);
    if (w->owner) {
        w->owner->DetachImpl();
    }
    w->owner = nullptr;
    if (auto* d = dynamic_cast<DialogWidget*>(w->widget.data())) {
        d->Forget();
    }
    // A window with a top-level widget owns it through that pointer. A page's widget belongs to
    // its Qt parent and is deleted here by hand, unless the parent has already done so. The
    // controls' widgets go with it.
    if (w->topLevel) {
        w->topLevel.reset();
    } else if (w->widget) {
        delete w->widget.data();
    }
    window.reset();
}

// Shows the window and returns when EndModal is called for it. The window is then hidden but not
// destroyed, so the caller can still read its controls.
int RunModal(WindowImpl* window, ModalInfo info) {
    ModalState& state = *window->modal;
    // The program may have ended the dialog before it was run, for example while setting it up. It
    // is then not shown at all.
    if (state.ended) {
        return state.result;
    }
    // Qt wants the modality set before the window is shown.
    window->widget->setWindowModality(Qt::ApplicationModal);
    // Centred on its owner, or on the screen when it has none.
    const QWidget* owner = window->widget->parentWidget();
    const QRect area = owner ? owner->frameGeometry() : (window->widget->screen() ? window->widget->screen()->availableGeometry() : QRect());
    if (area.isValid()) {
        // The window's own centre is subtracted to get its top left corner. With the area's centre
        // at (500, 400), a window of 200 by 100 has its centre at (99, 49) and moves to (401,
        // 351).
        window->widget->move(area.center() - window->widget->rect().center());
    }
    window->widget->show();
    if (g_modalHook) {
        // The timer fires after this block has been left, so the information is kept alive by
        // shared ownership.
        auto shared = std::make_shared<ModalInfo>(std::move(info));
        shared->end = [window](int result) { EndModal(window, result); };
        // The hook runs from the event loop, not from here, so it finds the window shown. The
        // timer is dropped if the widget is deleted first.
        QTimer::singleShot(0, window->widget, [shared] {
            if (g_modalHook) {
                g_modalHook(*shared);
            }
        });
    }
    // An exit requested before exec() has no effect on the loop, so a window that has ended by now
    // must not enter it; nothing would end it again.
    if (!state.ended) {
        g_modalStack.push_back(window);
        state.loop.exec();
        std::erase(g_modalStack, window);
    }
    window->widget->hide();
    return state.result;
}

WindowImpl* ActiveModal() { return g_modalStack.empty() ? nullptr : g_modalStack.back(); }

// Stores the result and asks the loop to stop. The loop ends only when control returns to it, so
// the code after the call still runs. A second call before that replaces the result. Pages have no
// modal state and are ignored.
void EndModal(WindowImpl* window, int result) {
    if (!window || !window->modal) {
        return;
    }
    window->modal->result = result;
    window->modal->ended = true;
    window->modal->loop.exit(result);
}

// The loop for modal windows that keep their own ModalState. The timer holds a plain pointer, so
// info must live until the hook has run, and the caller has to fill in info.end. Such a window is
// not put on the modal stack, so ActiveModal does not report it.
int RunModalLoop(ModalInfo& info, QObject* context, ModalState& state) {
    if (g_modalHook) {
        ModalInfo* shown = &info;
        QTimer::singleShot(0, context, [shown] {
            if (g_modalHook) {
                g_modalHook(*shown);
            }
        });
    }
    // As in RunModal, an exit asked for before the loop starts would be lost, so the flag decides
    // whether to enter it.
    if (!state.ended) {
        state.loop.exec();
    }
    return state.result;
}

}  // namespace mfc::detail
