// Message maps and the members of CWnd.
#include "Internal.h"

#include <QIcon>
#include <QPixmap>
#include <QTimerEvent>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

using namespace mfc::detail;

namespace {

// One message in the middle of being handled. The stack of these lets Default() repeat the
// original parameters although handlers such as OnTimer receive only unpacked ones.
struct CurrentMessage {
    CWnd* window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Handlers can send further messages, so dispatches nest; the back element is the innermost one.
// Being per thread, it needs no lock.
thread_local std::vector<CurrentMessage> t_current;

// Windows' shortest timer period; shorter periods are raised to it.
constexpr UINT kShortestTimerPeriod = 10;

// The messages for which OnWndMsg reads lParam as the handle of the control being coloured.
bool IsCtlColor(UINT message) {
    return message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN || message == WM_CTLCOLOREDIT || message == WM_CTLCOLORDLG;
}

}  // namespace

// The end of the chain of maps. Its null base stops the outer loop of FindEntry, and its single
// entry with a null call stops the inner one at once.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Walks from the most derived map towards the base and returns the first match, so a derived
// class's entry hides a base entry for the same message. For WM_COMMAND and WM_NOTIFY the code
// must also be equal and the id lie within firstId to lastId, both ends included: a range 100 to
// 105 takes 105 but not 106. Other messages ignore code and id, which is why OnWndMsg passes
// zeros. Each entries array must end in an entry whose call is null.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const {
    const bool byControl = message == WM_COMMAND || message == WM_NOTIFY;
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->entries; entry->call; ++entry) {
            if (entry->message != message) {
                continue;
            }
            if (!byControl || (entry->code == code && entry->firstId <= id && id <= entry->lastId)) {
                return entry;
            }
        }
    }
    return nullptr;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCSTR text) {
    items_.push_back(Item{flags, id, CString(text)});
    return TRUE;
}

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

CWnd::~CWnd() {
    // The owner check matters because another CWnd may have attached to the same window since; its
    // claim must not be undone here.
    if (impl_ && impl_->owner == this) {
        // Hands the window back to the wrapper it holds itself, so messages still find an owner
        // after a subclassing object goes away. If this object is that wrapper, the owner becomes
        // null and Dispatch answers 0 from then on.
        impl_->owner = impl_->ownWrapper.get() != this ? impl_->ownWrapper.get() : nullptr;
    }
}

// Links both directions: this object gets the window and its handle, and the window sends its
// messages to this object from now on, replacing the previous owner.
void CWnd::AttachImpl(WindowImpl* impl) {
    impl_ = impl;
    m_hWnd = impl ? impl->hwnd : nullptr;
    if (impl) {
        impl->owner = this;
    }
}

// Clears this object's side of the link only; the window's owner pointer is left as it was.
void CWnd::DetachImpl() {
    impl_ = nullptr;
    m_hWnd = nullptr;
}

CWnd* CWnd::FromHandle(HWND hwnd) {
    WindowImpl* window = FindWindow(hwnd);
    return window ? window->owner : nullptr;
}

// Entry point for a message to a window. It records the message, runs the owner's WindowProc and
// removes the record again. After the handler returns, only the thread's stack and the local
// result are used, not the window's members.
LRESULT WindowImpl::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!owner) {
        return 0;
    }
    t_current.push_back(CurrentMessage{owner, message, wParam, lParam});
    const LRESULT result = owner->WindowProc(message, wParam, lParam);
    t_current.pop_back();
    return result;
}

// Default handling runs only if OnWndMsg reports the message as unhandled; a handler that wants it
// as well calls Default().
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) {
        result = DefWindowProc(message, wParam, lParam);
    }
    return result;
}

// Routes a message to its handler and returns TRUE if one took it, with the answer in result.
// Commands and notifications go through their own virtual functions, which can be overridden;
// everything else is looked up in the message maps directly.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_COMMAND) {
        if (OnCommand(wParam, lParam)) {
            *result = 0;
            return TRUE;
        }
        return FALSE;
    }
    if (message == WM_NOTIFY) {
        LRESULT value = 0;
        if (OnNotify(wParam, lParam, &value)) {
            *result = value;
            return TRUE;
        }
        return FALSE;
    }
    if (const AFX_MSGMAP_ENTRY* entry = FindEntry(message, 0, 0)) {
        *result = entry->call(this, wParam, lParam);
        return TRUE;
    }
    if (IsCtlColor(message)) {
        // The control colours itself when its class asks for the reflected message.
        if (CWnd* child = FromHandle(reinterpret_cast<HWND>(lParam)); child && child != this) {
            const UINT type = message == WM_CTLCOLORSTATIC ? CTLCOLOR_STATIC : CTLCOLOR_BTN;
            if (const LRESULT brush = child->SendMessage(WM_REFLECT_BASE + WM_CTLCOLOR, wParam, type)) {
                *result = brush;
                return TRUE;
            }
        }
    }
    return FALSE;
}

// The low word of wParam is the control id and the high word the notification code. The Cancel
// command built by DefWindowProc, for instance, has IDCANCEL below and BN_CLICKED above. The
// entry's return value is dropped, since OnWndMsg answers handled commands with 0.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    if (const AFX_MSGMAP_ENTRY* entry = FindEntry(WM_COMMAND, HIWORD(wParam), LOWORD(wParam))) {
        entry->call(this, wParam, 0);
        return TRUE;
    }
    return FALSE;
}

// Id and code come from the header that lParam points to, not from wParam. A null header counts as
// unhandled.
BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header) {
        return FALSE;
    }
    if (const AFX_MSGMAP_ENTRY* entry = FindEntry(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom))) {
        *result = entry->call(this, 0, lParam);
        return TRUE;
    }
    return FALSE;
}

// What happens when no handler took the message, or when a handler calls Default(). Controls pass
// everything to ControlProc; the switch below serves the other windows. An object with no window
// answers 0.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!impl_) {
        return 0;
    }
    if (impl_->role == Role::Control) {
        return impl_->ControlProc(message, wParam, lParam);
    }
    switch (message) {
    // Closing becomes a Cancel command, so a window's handler for IDCANCEL also decides what its
    // close button does. WM_SYSCOMMAND with SC_CLOSE arrives here through WM_CLOSE, which gives a
    // WM_CLOSE handler its chance first.
    case WM_CLOSE:
        return impl_->Dispatch(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    case WM_SYSCOMMAND:
        // The low four bits of the command are masked off before comparing: 0xF063 & 0xFFF0 is
        // 0xF060, which is SC_CLOSE.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            return impl_->Dispatch(WM_CLOSE, 0, 0);
        }
        return 0;
    case WM_SETTEXT:
        if (impl_->widget) {
            impl_->widget->setWindowTitle(QString::fromUtf8(reinterpret_cast<LPCSTR>(lParam)));
        }
        return TRUE;
    case WM_GETTEXT:
        return CopyText(impl_->widget ? impl_->widget->windowTitle().toUtf8() : QByteArray(), wParam, lParam);
    case WM_GETTEXTLENGTH:
        // Counts UTF-8 bytes, not characters, so that it agrees with what WM_GETTEXT copies: a
        // title of one "é" has length 2. The terminator is not counted.
        return impl_->widget ? impl_->widget->windowTitle().toUtf8().size() : 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(impl_->font.get());
    case WM_SETFONT:
        if (GdiData* data = Data(reinterpret_cast<HGDIOBJ>(wParam)); data && impl_->widget) {
            // The shared pointer keeps the font data alive for as long as the window uses it,
            // while fontObject merely borrows the handle for GetFont to hand out.
            impl_->font = data->shared_from_this();
            impl_->fontObject.AttachBorrowed(reinterpret_cast<HGDIOBJ>(data));
            impl_->widget->setFont(data->font);
        }
        return 0;
    case WM_QUERYDRAGICON:
        // Prefers the small icon in slot 1 and falls back to the big one in slot 0.
        return reinterpret_cast<LRESULT>(impl_->icons[1] ? impl_->icons[1] : impl_->icons[0]);
    default:
        return 0;
    }
}

// Runs default handling with the parameters the message was dispatched with, so changes a handler
// made to its own arguments have no effect here. Outside a dispatch there is nothing to repeat and
// the result is 0.
LRESULT CWnd::Default() {
    if (t_current.empty()) {
        return 0;
    }
    const CurrentMessage m = t_current.back();
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

void CWnd::OnPaint() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnHScroll(UINT, UINT, CScrollBar*) { Default(); }

// On the UI thread the handler runs directly, before this returns. Otherwise the message goes by
// handle through SendToWindow, and without a handle the answer is 0.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (impl_ && OnUiThread()) {
        return impl_->Dispatch(message, wParam, lParam);
    }
    return m_hWnd ? SendToWindow(m_hWnd, message, wParam, lParam) : 0;
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_hWnd ? PostToWindow(m_hWnd, message, wParam, lParam) : FALSE;
}

namespace {
// One switch for the timers of all windows. Ticks that fall due while it is set are dropped in
// timerEvent, not saved for later, though the Qt timers keep running.
std::atomic<bool> timersHeld{false};
}  // namespace

bool mfc::detail::TimersHeld() { return timersHeld.load(); }
void mfc::detail::HoldTimers(bool hold) { timersHeld.store(hold); }

namespace {
// Receives the Qt timer events of one window and turns them into WM_TIMER. It keeps a plain
// pointer to the window, which holds it in timerTarget.
class TimerTarget : public QObject {
public:
    explicit TimerTarget(WindowImpl* window) : window_(window) {}

protected:
    void timerEvent(QTimerEvent* event) override {
        if (mfc::detail::TimersHeld()) {
            return;
        }
        // The map runs from the program's timer id to Qt's, so the lookup goes by value. The loop
        // must be left right after Dispatch: the handler may call SetTimer or KillTimer and change
        // the map being walked.
        for (const auto& [id, qtId] : window_->timers) {
            if (qtId == event->timerId()) {
                window_->Dispatch(WM_TIMER, id, 0);
                return;
            }
        }
    }

private:
    WindowImpl* window_;
};
}  // namespace

// Starts a timer and returns its id, or 0 on failure. The callback argument is ignored; ticks
// arrive as WM_TIMER. A period of 5 ms is raised to 10.
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, void*) {
    if (!impl_) {
        return 0;
    }
    if (!impl_->timerTarget) {
        impl_->timerTarget = std::make_unique<TimerTarget>(impl_);
    }
    // Setting an id that is already running restarts it with the new period. Without this kill,
    // the old Qt timer would go on running with no entry pointing to it.
    if (auto it = impl_->timers.find(id); it != impl_->timers.end()) {
        impl_->timerTarget->killTimer(it->second);
    }
    const int qtId = impl_->timerTarget->startTimer(static_cast<int>(std::max(elapse, kShortestTimerPeriod)), Qt::PreciseTimer);
    if (qtId == 0) {
        // Removes the entry of the timer killed above, whose Qt id is no longer valid.
        impl_->timers.erase(id);
        return 0;
    }
    impl_->timers[id] = qtId;
    return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    if (!impl_) {
        return FALSE;
    }
    auto it = impl_->timers.find(id);
    if (it == impl_->timers.end()) {
        return FALSE;
    }
    // The target must exist here, because SetTimer creates it before it adds an entry to the map.
    impl_->timerTarget->killTimer(it->second);
    impl_->timers.erase(it);
    return TRUE;
}

// A missing control is recorded as a fault and answered with the inert window, so callers in this
// class can chain a call such as SetWindowText without a null test.
CWnd* CWnd::GetDlgItem(int id) const {
    if (WindowImpl* child = impl_ ? impl_->Child(id) : nullptr) {
        return child->owner;
    }
    RecordFault("no control " + std::to_string(id) + " in window " +
                (impl_ ? std::to_string(reinterpret_cast<std::uintptr_t>(impl_->hwnd)) : std::string("(not made)")));
    return InertWindow();
}

// A window with a parent answers with that parent's current owner object; one without falls back
// to ownerWindow.
CWnd* CWnd::GetParent() const {
    if (!impl_) {
        return nullptr;
    }
    if (impl_->parent) {
        return impl_->parent->owner;
    }
    return impl_->ownerWindow;
}

int CWnd::GetDlgCtrlID() const { return impl_ ? impl_->id : 0; }

// Makes this object the control's owner, so the control's messages reach this object's message map
// first. The destructor gives the control back to its own wrapper.
BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    WindowImpl* child = parent && parent->impl_ ? parent->impl_->Child(static_cast<int>(id)) : nullptr;
    if (!child) {
        RecordFault("cannot bind control " + std::to_string(id) + ": the window has no such control");
        return FALSE;
    }
    AttachImpl(child);
    return TRUE;
}

void CWnd::SetWindowText(LPCSTR text) { SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")); }

int CWnd::GetWindowText(LPSTR buffer, int maxCount) const {
    if (!buffer || maxCount <= 0) {
        return 0;
    }
    // Emptied first, so the caller has a valid empty string even if nothing answers the message.
    buffer[0] = '\0';
    return static_cast<int>(const_cast<CWnd*>(this)->SendMessage(WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(buffer)));
}

void CWnd::GetWindowText(CString& text) const {
    // The length excludes the terminator, hence one more byte for both the buffer and the limit.
    const int length = GetWindowTextLength();
    char* buffer = text.GetBuffer(length + 1);
    GetWindowText(buffer, length + 1);
    text.ReleaseBuffer();
}

int CWnd::GetWindowTextLength() const { return static_cast<int>(const_cast<CWnd*>(this)->SendMessage(WM_GETTEXTLENGTH)); }

void CWnd::SetDlgItemText(int id, LPCSTR text) { GetDlgItem(id)->SetWindowText(text); }
int CWnd::GetDlgItemText(int id, LPSTR buffer, int maxCount) const { return GetDlgItem(id)->GetWindowText(buffer, maxCount); }
int CWnd::GetDlgItemText(int id, CString& text) const {
    GetDlgItem(id)->GetWindowText(text);
    return text.GetLength();
}

void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) {
    CString text;
    if (isSigned) {
        // The flag changes only how the bits are read: 4294967295 is written as -1 when signed.
        text.Format("%d", static_cast<int>(value));
    } else {
        text.Format("%u", value);
    }
    SetDlgItemText(id, text);
}

// Accepts the text only if the whole of it, after trimming, is a decimal number: " 42 " gives 42,
// while "12a" stops at the a and gives 0 with translated set to FALSE. A signed "-1" comes back as
// 4294967295, which the caller casts to int.
UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const {
    CString text;
    GetDlgItemText(id, text);
    text.Trim();
    char* end = nullptr;
    const long long value = isSigned ? std::strtoll(text, &end, 10) : static_cast<long long>(std::strtoull(text, &end, 10));
    // The emptiness test is needed because parsing an empty string leaves end at its terminator,
    // which would otherwise pass as a valid 0.
    const bool ok = !text.IsEmpty() && end && *end == '\0';
    if (translated) {
        *translated = ok ? TRUE : FALSE;
    }
    return ok ? static_cast<UINT>(value) : 0;
}

void CWnd::CheckDlgButton(int id, UINT check) { GetDlgItem(id)->SendMessage(BM_SETCHECK, check); }
UINT CWnd::IsDlgButtonChecked(int id) const { return static_cast<UINT>(GetDlgItem(id)->SendMessage(BM_GETCHECK)); }

// Checks one button and clears the rest of the range, ends included: with 10, 12 and 11, button 11
// is checked and 10 and 12 are cleared. Ids without a control are skipped, and asking Child
// directly avoids the fault GetDlgItem would record for them.
void CWnd::CheckRadioButton(int first, int last, int check) {
    for (int id = first; id <= last; ++id) {
        if (WindowImpl* child = impl_ ? impl_->Child(id) : nullptr) {
            child->Dispatch(BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
}

LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return GetDlgItem(id)->SendMessage(message, wParam, lParam);
}

CWnd* CWnd::SetFocus() {
    // Must be read before the focus moves, since it is the return value.
    CWnd* previous = GetFocus();
    if (impl_ && impl_->role == Role::Control) {
        FocusControl(impl_, false);
    } else if (impl_ && impl_->widget) {
        impl_->widget->setFocus(Qt::OtherFocusReason);
    }
    return previous;
}

// Looks only inside the top-level window of the active modal; with no modal, or if the focused
// widget belongs to no control, the result is null.
CWnd* CWnd::GetFocus() {
    WindowImpl* modal = ActiveModal();
    QWidget* window = modal && modal->widget ? modal->widget->window() : nullptr;
    WindowImpl* focused = window ? ControlOf(window->focusWidget()) : nullptr;
    return focused ? focused->owner : nullptr;
}

// Returns the earlier state inverted: TRUE means the window was disabled before the call.
BOOL CWnd::EnableWindow(BOOL enable) {
    if (!impl_ || !impl_->widget) {
        return FALSE;
    }
    const BOOL wasDisabled = impl_->widget->isEnabled() ? FALSE : TRUE;
    impl_->widget->setEnabled(enable != FALSE);
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const { return impl_ && impl_->widget && impl_->widget->isEnabled(); }

BOOL CWnd::ShowWindow(int command) {
    if (!impl_ || !impl_->widget) {
        return FALSE;
    }
    // isHidden reflects the widget's own state, so a control that was not hidden itself counts as
    // visible even while its parent is not shown. IsWindowVisible uses isVisible, which needs the
    // ancestors shown too.
    const BOOL wasVisible = impl_->widget->isHidden() ? FALSE : TRUE;
    impl_->widget->setVisible(command != SW_HIDE);
    return wasVisible;
}

BOOL CWnd::IsWindowVisible() const { return impl_ && impl_->widget && impl_->widget->isVisible(); }
BOOL CWnd::IsIconic() const { return impl_ && impl_->widget && impl_->widget->isMinimized(); }

// Screen coordinates, with right and bottom just past the last pixel: a 200 by 80 widget at (100,
// 50) gives 100, 50, 300, 130. Without a widget the rectangle is all zeros.
void CWnd::GetWindowRect(LPRECT rect) const {
    if (!rect) {
        return;
    }
    *rect = RECT{0, 0, 0, 0};
    if (impl_ && impl_->widget) {
        const QPoint origin = impl_->widget->mapToGlobal(QPoint(0, 0));
        *rect = RECT{origin.x(), origin.y(), origin.x() + impl_->widget->width(), origin.y() + impl_->widget->height()};
    }
}

void CWnd::GetClientRect(LPRECT rect) const {
    if (!rect) {
        return;
    }
    *rect = RECT{0, 0, 0, 0};
    if (impl_ && impl_->widget) {
        *rect = RECT{0, 0, impl_->widget->width(), impl_->widget->height()};
    }
}

namespace {
// A rectangle mapped corner by corner with one of the point mappings.
void MapCorners(const CWnd* window, LPRECT rect, void (CWnd::*map)(LPPOINT) const) {
    if (!rect) {
        return;
    }
    // Works on copies of the two corners. If the window has no widget the mapping leaves them
    // alone, and the rectangle comes back unchanged.
    POINT a{rect->left, rect->top};
    POINT b{rect->right, rect->bottom};
    (window->*map)(&a);
    (window->*map)(&b);
    *rect = RECT{a.x, a.y, b.x, b.y};
}
}  // namespace

void CWnd::ScreenToClient(LPPOINT point) const {
    if (point && impl_ && impl_->widget) {
        const QPoint p = impl_->widget->mapFromGlobal(QPoint(point->x, point->y));
        *point = POINT{p.x(), p.y()};
    }
}

void CWnd::ScreenToClient(LPRECT rect) const { MapCorners(this, rect, &CWnd::ScreenToClient); }

void CWnd::ClientToScreen(LPPOINT point) const {
    if (point && impl_ && impl_->widget) {
        const QPoint p = impl_->widget->mapToGlobal(QPoint(point->x, point->y));
        *point = POINT{p.x(), p.y()};
    }
}

void CWnd::ClientToScreen(LPRECT rect) const { MapCorners(this, rect, &CWnd::ClientToScreen); }

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL) {
    if (impl_ && impl_->widget) {
        impl_->widget->setGeometry(x, y, width, height);
    }
}

void CWnd::Invalidate(BOOL erase) {
    if (impl_) {
        impl_->MarkForPaint(erase != FALSE);
    }
}

// The rectangle is ignored; the whole window is marked.
void CWnd::InvalidateRect(LPCRECT, BOOL erase) { Invalidate(erase); }

BOOL CWnd::RedrawWindow(LPCRECT, void*, UINT flags) {
    if (!impl_) {
        return FALSE;
    }
    // Marking has to come before the update, so that the immediate repaint already sees the mark
    // and the erase flag.
    if (flags & RDW_INVALIDATE) {
        impl_->MarkForPaint((flags & RDW_ERASE) != 0);
    }
    if (flags & RDW_UPDATENOW) {
        UpdateWindow();
    }
    return TRUE;
}

void CWnd::UpdateWindow() {
    if (impl_ && impl_->widget && impl_->widget->isVisible()) {
        // Paints before returning, where Qt's update() would only queue a paint.
        impl_->widget->repaint();
    }
}

CFont* CWnd::GetFont() const {
    if (!impl_ || !impl_->font) {
        return nullptr;
    }
    return &impl_->fontObject;
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
    if (font) {
        SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font->m_hObject), redraw);
    }
}

// The device context is made on first use and then shared: later calls return the same object,
// which the window owns. ReleaseDC therefore has nothing to free, and settings left in it are
// still there at the next GetDC.
CDC* CWnd::GetDC() {
    if (!impl_) {
        return nullptr;
    }
    if (!impl_->windowDc) {
        impl_->windowDc = std::make_unique<CDC>();
        BindWindowDc(*impl_->windowDc, impl_);
    }
    return impl_->windowDc.get();
}

int CWnd::ReleaseDC(CDC*) { return 1; }

HICON CWnd::SetIcon(HICON icon, BOOL big) {
    if (!impl_) {
        return nullptr;
    }
    // Slot 0 holds the big icon and slot 1 the small one. The handle is stored even when it
    // carries no image, and the old one goes back to the caller.
    HICON previous = std::exchange(impl_->icons[big ? 0 : 1], icon);
    GdiData* data = Data(reinterpret_cast<HGDIOBJ>(icon));
    // Only a top-level widget shows an icon. Either size sets it, so the latest call decides what
    // is displayed.
    if (data && data->surface && impl_->widget && impl_->widget->isWindow()) {
        impl_->widget->setWindowIcon(QIcon(QPixmap::fromImage(data->surface->image)));
    }
    return previous;
}

HICON CWnd::GetIcon(BOOL big) const { return impl_ ? impl_->icons[big ? 0 : 1] : nullptr; }

CMenu* CWnd::GetSystemMenu(BOOL revert) {
    if (!impl_ || revert) {
        return nullptr;
    }
    return &impl_->systemMenu;
}

// Ends a running modal window with result -1. A window that is not modal is left as it is, and the
// answer is FALSE.
BOOL CWnd::DestroyWindow() {
    if (!impl_) {
        return FALSE;
    }
    if (impl_->modal) {
        EndModal(impl_, -1);
        return TRUE;
    }
    return FALSE;
}

// Runs DoDataExchange in the direction given by the flag. A failing field throws CUserException,
// which skips the remaining fields; values exchanged before it keep their new state.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const CUserException&) {
        return FALSE;   // the failing DDX routine has told the user and focused its control
    }
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) { return MessageBoxA(m_hWnd, text, caption ? caption : AppName(), type); }

namespace mfc::detail {
CWnd* InertWindow() {
    static CWnd inert;
    return &inert;
}
}  // namespace mfc::detail
