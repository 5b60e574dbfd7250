// Test support: the script hook of modal loops and access to controls by id.
#include "Mfc/Testing.h"

#include "Internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSlider>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QTreeView>

#include <deque>

// The font library and the desktop bus library keep what they allocate for the life of the
// process; the leak checker of the sanitizer builds is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace mfc::testing {
namespace {

using mfc::detail::ModalInfo;
using mfc::detail::WindowImpl;

// The queue is built on first use, so no other static object depends on when it is initialised.
// OnNextModal adds at the back and RunScript takes from the front, so scripts run in the order
// they were given.
std::deque<Script>& Scripts() {
    static std::deque<Script> scripts;
    return scripts;
}

// There is no default label, so a compiler can warn when a kind is added to ModalInfo and not
// here. The last return serves a value outside the enumerators.
Modal::Kind KindOf(ModalInfo::Kind kind) {
    switch (kind) {
    case ModalInfo::Kind::Dialog: return Modal::Kind::Dialog;
    case ModalInfo::Kind::Sheet: return Modal::Kind::Sheet;
    case ModalInfo::Kind::MessageBox: return Modal::Kind::MessageBox;
    case ModalInfo::Kind::FileDialog: return Modal::Kind::FileDialog;
    }
    return Modal::Kind::Dialog;
}

// Ends a modal window the way a box without a script would be left: Cancel where there is
// one, else OK for an OK box and No for a Yes/No box.
int FallbackResult(const ModalInfo& info) {
    // The type also carries icon and default button bits, so it is masked before it is compared:
    // MB_YESNO | MB_ICONQUESTION is 0x24, and the mask leaves 0x4, which is MB_YESNO.
    if (info.kind == ModalInfo::Kind::MessageBox) {
        const UINT type = info.type & MB_TYPEMASK;
        if (type == MB_OK) {
            return IDOK;
        }
        if (type == MB_YESNO) {
            return IDNO;
        }
    }
    return IDCANCEL;
}

// The modal hook that UseOffscreenPlatform installs. The modal loops call it from a zero timer, so
// the window's loop is normally running by then and the script can act on the window as a user
// would.
void RunScript(ModalInfo& info) {
    auto end = info.end;
    bool ended = false;
    // Passes each call on to the window's own end function and notes that one came, so that the
    // code after the script knows whether a time limit is still needed.
    auto endOnce = [end, &ended](int result) {
        ended = true;
        end(result);
    };
    // With no script nobody would ever answer, and the test would hang in the loop. The window is
    // ended at once and the fault names it by caption and text.
    if (Scripts().empty()) {
        mfc::detail::RecordFault("a modal window (" + std::string(info.caption) + (info.text.IsEmpty() ? "" : ": " + info.text.str()) +
                                 ") opened with no script; ended");
        endOnce(FallbackResult(info));
        return;
    }
    // The script leaves the queue before it runs. A modal window that it opens itself therefore
    // takes the next script, not this one again.
    Script script = std::move(Scripts().front());
    Scripts().pop_front();
    Modal modal(KindOf(info.kind), info.window, info.widget, info.text, info.caption, info.type, info.file,
                [endOnce](int r) mutable { endOnce(r); });
    script(modal);
    if (!ended) {
        // Bounded: a script that leaves its window open expects the program to end it soon.
        QObject* context = info.window && info.window->Impl() ? static_cast<QObject*>(info.window->Impl()->widget.data())
                                                              : static_cast<QObject*>(QCoreApplication::instance());
        // The result and the caption are copied by value, because info may be gone by the time the
        // timer fires.
        const int fallback = FallbackResult(info);
        const CString caption = info.caption;
        // Qt drops the timer together with its context object, so a window whose widget is deleted
        // within the limit records no fault here.
        QTimer::singleShot(kScriptTimeLimitMs, context, [end, fallback, caption] {
            mfc::detail::RecordFault("a modal window (" + caption.str() + ") was still open " + std::to_string(kScriptTimeLimitMs) +
                                     " ms after its script; ended");
            end(fallback);
        });
    }
}

// Finds a control for the accessors below. A missing window or id gives null and records a fault,
// so a wrong id shows up in what EndDialogTest returns even where the accessor answers with a
// harmless 0 or an empty text.
WindowImpl* Control(CWnd* window, int id) {
    WindowImpl* impl = window ? window->Impl() : nullptr;
    WindowImpl* child = impl ? impl->Child(id) : nullptr;
    if (!child) {
        mfc::detail::RecordFault("test: no control " + std::to_string(id));
    }
    return child;
}

// An escaped "&&" is set aside as the character 1 while the single marks are removed, then comes
// back as one "&". "Save && &Quit" becomes "Save & Quit"; removing every "&" at once would lose
// the real one.
QString WithoutMnemonic(QString text) {
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove('&');
    text.replace('\x01', '&');
    return text;
}

// True when a character of `text` has no glyph in `font` or its fallbacks (drawn as a box).
bool HasMissingGlyph(const QString& text, const QFont& font) {
    // The text is laid out for real, without drawing it, so that Qt picks the fallback fonts it
    // would use on screen.
    QTextLayout layout(text, font);
    layout.beginLayout();
    // The body is empty on purpose: creating the lines is the work. Text that is not placed in a
    // line would yield no glyph runs.
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (quint32 glyph : run.glyphIndexes()) {
            // Glyph index 0 is the "not defined" glyph of a font.
            if (glyph == 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// The platform must be chosen before EnsureApplication, because Qt reads the variable when the
// application object is made. A value that is already set is kept, so a test can still be watched
// on a real display.
void UseOffscreenPlatform() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    mfc::detail::EnsureApplication();
    mfc::detail::SetModalHook(&RunScript);
}

void HoldTimers(bool hold) { mfc::detail::HoldTimers(hold); }

void SetLanguage(LANGID language) { win32::SetUserLanguageForTesting(language); }

std::vector<std::string> TakeFaults() { return mfc::detail::TakeFaults(); }

// Faults recorded before this point are thrown away, so that the list EndDialogTest returns
// belongs to this test alone. Pair the two calls around each test.
void StartDialogTest() {
    UseOffscreenPlatform();
    SetLanguage(kEnglish);
    TakeFaults();
}

// Returns what went wrong since StartDialogTest; an empty list means that every script was used
// and no fault was recorded. The unused scripts are counted before they are cleared, and clearing
// keeps them from answering a window of the next test.
std::vector<std::string> EndDialogTest() {
    std::vector<std::string> left;
    if (const size_t unused = PendingScripts(); unused != 0) left.push_back("scripts not used: " + std::to_string(unused));
    ClearScripts();
    for (std::string& fault : TakeFaults()) left.push_back(std::move(fault));
    SetLanguage(0);
    return left;
}

// Each script serves one modal window. A window that opens another needs two, queued in the order
// in which the windows open.
void OnNextModal(Script script) { Scripts().push_back(std::move(script)); }

// The text is written when the box opens, not during this call, so the CString behind the pointer
// must live until then. It may be null when the text does not matter.
void AnswerNextBox(int id, CString* text) {
    OnNextModal([id, text](Modal& box) {
        if (text) {
            *text = box.text;
        }
        // An unexpected window is ended as well as reported; left open, it would hold up the test
        // until the time limit.
        if (box.kind != Modal::Kind::MessageBox) {
            mfc::detail::RecordFault("test: a box was expected, another modal window opened (" + box.caption.str() + ")");
            box.End(IDCANCEL);
            return;
        }
        box.Click(id);
    });
}

size_t PendingScripts() { return Scripts().size(); }
void ClearScripts() { Scripts().clear(); }

// The condition is never true, so the loop runs for the full time.
void RunEvents(int ms) {
    RunEventsUntil([] { return false; }, ms);
}

// Runs the event loop until the condition holds or the time is up. The condition is called many
// times, so it should only look at state, not change it. If it holds at the start, no event is
// handled at all.
bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) {
        return true;
    }
    // The loop sleeps between events; the condition is looked at every millisecond.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] { loop.quit(); });
    poll.start();
    limit.start(timeoutMs);
    loop.exec();
    // The condition is asked once more, so one that came true just as the limit struck still
    // counts as met.
    return done();
}

// A window with a CWnd answers through its current widget, which is null once that widget has
// gone. The plain widget pointer serves windows that have no CWnd.
QWidget* Window::Widget() const {
    if (window_) {
        return window_->Impl() && window_->Impl()->widget ? window_->Impl()->widget.data() : nullptr;
    }
    return widget_;
}

// Finds the list of file types by the object name it has inside Qt's own file dialog. Where there
// is no such combo box, the result is empty.
std::vector<CString> Modal::FileTypes() const {
    std::vector<CString> types;
    auto* combo = Widget() ? Widget()->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")) : nullptr;
    for (int i = 0; combo && i < combo->count(); ++i) {
        types.emplace_back(combo->itemText(i).toStdString());
    }
    return types;
}

// Collects the texts in a fixed order: labels, push buttons, then the column headings of the file
// list. Hidden and empty ones are included, since nothing is filtered here.
std::vector<CString> Modal::FileDialogTexts() const {
    std::vector<CString> texts;
    QWidget* dialog = Widget();
    if (!dialog) {
        return texts;
    }
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        texts.emplace_back(label->text().toStdString());
    }
    for (const QAbstractButton* button : dialog->findChildren<QPushButton*>()) {
        texts.emplace_back(button->text().toStdString());
    }
    if (auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView")); tree && tree->model()) {
        for (int column = 0; column < tree->model()->columnCount(tree->rootIndex()); ++column) {
            texts.emplace_back(tree->model()->headerData(column, Qt::Horizontal).toString().toStdString());
        }
    }
    return texts;
}

// The path is handed over before the dialog ends, so that it is in place when the code behind the
// modal loop goes on.
void Modal::ChooseFile(const std::string& path) const {
    if (file) {
        file->Choose(CString(path));
    }
    End(IDOK);
}

CString Window::Caption() const {
    CString text;
    if (window_) {
        window_->GetWindowText(text);
    }
    return text;
}

CString Window::Text(int id) const {
    CString text;
    if (WindowImpl* c = Control(window_, id)) {
        c->owner->GetWindowText(text);
    }
    return text;
}

// Asks Child directly and not through Control, so that checking for an absent control records no
// fault.
bool Window::Exists(int id) const { return window_ && window_->Impl() && window_->Impl()->Child(id); }

bool Window::Checked(int id) const {
    WindowImpl* c = Control(window_, id);
    return c && c->Dispatch(BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Qt counts a control as disabled when a widget above it is disabled, so this is also false on a
// disabled dialog.
bool Window::Enabled(int id) const {
    WindowImpl* c = Control(window_, id);
    return c && c->widget && c->widget->isEnabled();
}

// Tests the control's own hidden flag, not whether it is on screen. A control on a page or dialog
// that is not shown still counts as visible unless it was hidden itself.
bool Window::Visible(int id) const {
    WindowImpl* c = Control(window_, id);
    return c && c->widget && !c->widget->isHidden();
}

int Window::Count(int id) const {
    WindowImpl* c = Control(window_, id);
    return c ? static_cast<int>(c->Dispatch(CB_GETCOUNT, 0, 0)) : 0;
}

// The id must belong to a combo box, as the cast to CComboBox is not checked.
CString Window::Item(int id, int index) const {
    CString text;
    if (WindowImpl* c = Control(window_, id)) {
        static_cast<CComboBox*>(c->owner)->GetLBText(index, text);
    }
    return text;
}

// A missing control gives -1, the same value as CB_ERR for no selection; the recorded fault tells
// the two apart. An editable list whose text differs from its current entry also counts as having
// no selection.
int Window::Selection(int id) const {
    WindowImpl* c = Control(window_, id);
    return c ? static_cast<int>(c->Dispatch(CB_GETCURSEL, 0, 0)) : -1;
}

int Window::Position(int id) const {
    WindowImpl* c = Control(window_, id);
    return c ? static_cast<int>(c->Dispatch(TBM_GETPOS, 0, 0)) : 0;
}

int Window::RangeMin(int id) const {
    WindowImpl* c = Control(window_, id);
    return c ? static_cast<int>(c->Dispatch(TBM_GETRANGEMIN, 0, 0)) : 0;
}

int Window::RangeMax(int id) const {
    WindowImpl* c = Control(window_, id);
    return c ? static_cast<int>(c->Dispatch(TBM_GETRANGEMAX, 0, 0)) : 0;
}

// The rectangle is in the coordinates of the parent widget. CRect's right and bottom lie just
// outside, while QRect::right() is the last pixel inside: left 10 and width 50 give 60 here, where
// right() would give 59.
CRect Window::Place(int id) const {
    WindowImpl* c = Control(window_, id);
    if (!c || !c->widget) {
        return CRect();
    }
    const QRect g = c->widget->geometry();
    return CRect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height());
}

namespace {
// A user acts on what the window shows: the messages already posted to it are handled first.
void Settle() { QCoreApplication::processEvents(); }
}  // namespace

// BM_CLICK ends in the button's click(), which Qt ignores for a disabled button, so a disabled
// control sends no BN_CLICKED.
void Window::Click(int id) const {
    Settle();
    if (WindowImpl* c = Control(window_, id)) {
        c->Dispatch(BM_CLICK, 0, 0);
    }
}

void Window::Choose(int id, int index) const {
    Settle();
    WindowImpl* c = Control(window_, id);
    auto* combo = c ? dynamic_cast<QComboBox*>(c->widget.data()) : nullptr;
    if (!combo || !combo->isEnabled() || index < 0 || index >= combo->count()) {
        mfc::detail::RecordFault("test: cannot choose entry " + std::to_string(index) + " of control " + std::to_string(id));
        return;
    }
    // Setting the index does not emit activated, which Qt keeps for choices made by the user.
    // AddControl sends CBN_SELCHANGE on that signal, so it is emitted by hand, also when the entry
    // was already the current one.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// Replaces the whole text instead of adding to it, and the parent hears of one change, not one for
// each letter. An editable combo box is typed into through its inner line edit; a plain drop list
// has none and ends in the fault.
void Window::Type(int id, const char* text) const {
    Settle();
    WindowImpl* c = Control(window_, id);
    QLineEdit* edit = nullptr;
    if (c) {
        edit = dynamic_cast<QLineEdit*>(c->widget.data());
        if (auto* combo = dynamic_cast<QComboBox*>(c->widget.data())) {
            edit = combo->lineEdit();
        }
    }
    if (!edit || !edit->isEnabled() || edit->isReadOnly()) {
        mfc::detail::RecordFault("test: cannot type into control " + std::to_string(id));
        return;
    }
    // setText does not emit textEdited, the signal from which AddControl sends EN_CHANGE or
    // CBN_EDITCHANGE, so it is emitted here.
    edit->setText(QString::fromUtf8(text));
    emit edit->textEdited(edit->text());
}

void Window::Slide(int id, int position) const {
    Settle();
    WindowImpl* c = Control(window_, id);
    auto* slider = c ? dynamic_cast<QSlider*>(c->widget.data()) : nullptr;
    if (!slider || !slider->isEnabled()) {
        mfc::detail::RecordFault("test: cannot move control " + std::to_string(id));
        return;
    }
    // The slider's valueChanged signal sends WM_HSCROLL. Qt clamps a position outside the range,
    // and a position equal to the current one sends nothing.
    slider->setValue(position);
}

void Window::ChooseSystemMenu(UINT id) const {
    if (window_) {
        window_->SendMessage(WM_SYSCOMMAND, id, 0);
    }
}

namespace {
// Sends the key press straight to the top-level window, so DialogWidget::keyPressEvent handles it
// and not the focused control. For a page that is the window around it, which is the one that acts
// on Enter and Escape.
void Key(CWnd* window, int key) {
    if (window && window->Impl() && window->Impl()->widget) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window->Impl()->widget->window(), &press);
    }
}
}  // namespace

void Window::Focus(int id) const {
    Settle();
    if (WindowImpl* c = Control(window_, id)) {
        mfc::detail::FocusControl(c, false);
    }
}

// Uses the focus widget that the top-level window remembers, so the answer does not depend on the
// window being active. The inner edit of a combo box counts as the combo box. The result is 0 when
// no control has the focus.
int Window::Focused() const {
    QWidget* widget = Widget();
    WindowImpl* c = widget ? mfc::detail::ControlOf(widget->window()->focusWidget()) : nullptr;
    return c ? c->id : 0;
}

void Window::PressEnter() const { Key(window_, Qt::Key_Return); }
void Window::PressEscape() const { Key(window_, Qt::Key_Escape); }
// close() leads to DialogWidget::closeEvent, which sends WM_CLOSE and leaves it to the program
// whether the window goes.
void Window::CloseBox() const {
    if (window_ && window_->Impl() && window_->Impl()->widget) {
        window_->Impl()->widget->window()->close();
    }
}

// Delivers WM_TIMER at once instead of waiting for the interval. HasTimer has already checked the
// window and its Impl, so both can be used without another test.
bool Window::FireTimer(UINT_PTR id) const {
    if (!HasTimer(id)) {
        return false;
    }
    window_->Impl()->Dispatch(WM_TIMER, id, 0);
    return true;
}

bool Window::HasTimer(UINT_PTR id) const { return window_ && window_->Impl() && window_->Impl()->timers.contains(id); }

// Texts that read-only edits still hold back are set first, or the picture would show old ones. A
// point outside the picture, or a missing widget, gives 0xFFFFFFFF, which no colour can equal
// because a COLORREF colour uses only the low 24 bits.
COLORREF Window::Pixel(int x, int y) const {
    if (!Widget()) {
        return 0xFFFFFFFF;
    }
    mfc::detail::FlushTexts(Widget());
    const QImage image = Widget()->grab().toImage();
    return image.valid(x, y) ? mfc::detail::FromQColor(image.pixelColor(x, y)) : 0xFFFFFFFF;
}

Window::Picture Window::Drawn() const {
    Picture picture;
    if (!Widget()) {
        return picture;
    }
    mfc::detail::FlushTexts(Widget());
    const QImage image = Widget()->grab().toImage();
    picture.width = image.width();
    picture.height = image.height();
    // Pixels are stored row by row from the top, so the pixel at (x, y) is found at index y *
    // width + x.
    picture.pixels.reserve(size_t(picture.width) * size_t(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            picture.pixels.push_back(mfc::detail::FromQColor(image.pixelColor(x, y)));
        }
    }
    return picture;
}

bool Window::SavePng(const std::string& path) const {
    if (!Widget()) {
        return false;
    }
    mfc::detail::FlushTexts(Widget());
    return Widget()->grab().save(QString::fromStdString(path), "PNG");
}

// Looks through the visible direct children for texts that cannot be drawn or do not fit, and
// returns one line for each problem. Controls on pages are not reached from their sheet; ask each
// page itself.
std::vector<std::string> Window::TextProblems() const {
    std::vector<std::string> problems;
    if (!window_ || !window_->Impl()) {
        return problems;
    }
    for (const auto& child : window_->Impl()->children) {
        QWidget* w = child->widget;
        if (!w || w->isHidden()) {
            continue;
        }
        CString raw;
        child->owner->GetWindowText(raw);
        const QString text = QString::fromUtf8(raw.GetString());
        if (text.isEmpty()) {
            continue;
        }
        const QFontMetrics metrics(w->font());
        const std::string what = "id " + std::to_string(child->id) + ": text \"" + raw.str() + "\"";
        if (HasMissingGlyph(text, w->font())) {
            problems.push_back(what + " has characters no installed font draws");
        }
        // Stays 0 for kinds whose text is not measured, such as edits and lists, so the width test
        // at the end cannot report them.
        int needed = 0;
        int available = w->width();
        switch (child->kind) {
        case ControlKind::Static: {
            // The text is wrapped at the control's width in a box far taller than any control, so
            // the height that comes back is the height the text really needs.
            const QRect box = metrics.boundingRect(QRect(0, 0, w->width(), 100000), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
            if (box.height() > w->height()) {
                problems.push_back(what + " needs " + std::to_string(box.height()) + " px of height, has " + std::to_string(w->height()));
            }
            // Wrapping breaks between words, so the widest single word has to fit by itself. In a
            // control 60 px wide, a 70 px word is reported although the height may be enough.
            for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
                needed = std::max(needed, metrics.horizontalAdvance(word));
            }
            break;
        }
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::PushLikeCheckBox:
            // The "&" marks take no room on screen and are removed before measuring; the constant
            // leaves a little space for the button's edges.
            needed = metrics.horizontalAdvance(WithoutMnemonic(text)) + 4;
            break;
        case ControlKind::RadioButton:
        case ControlKind::CheckBox:
            needed = metrics.horizontalAdvance(WithoutMnemonic(text)) + w->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                     w->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
            break;
        case ControlKind::GroupBox:
            needed = metrics.horizontalAdvance(WithoutMnemonic(text)) + 8;
            break;
        default:
            break;
        }
        if (needed > available) {
            problems.push_back(what + " needs " + std::to_string(needed) + " px, has " + std::to_string(available));
        }
    }
    return problems;
}

}  // namespace mfc::testing
