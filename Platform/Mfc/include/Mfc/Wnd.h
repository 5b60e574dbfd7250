// Windows and their message maps. A CWnd is the program's object for one window: a dialog, a
// property sheet or page, or a control of a dialog. Messages reach it through WindowProc, which
// looks the message up in the class's message map (a table from message, notification code and
// control id to a member handler, searched from the most derived class to its bases) and passes
// what no entry handles to DefWindowProc, the window's own default behaviour.
//
// Threads: a window lives on the thread that made it (the user-interface thread, which runs the
// modal loops). PostMessage and SendMessage may be called from any thread; posted messages are
// delivered on the window's thread in the order each thread posted them, also while a nested
// modal loop runs, and never after the window is destroyed. Every other member is called on
// the window's thread.
//
// A control id a dialog does not have gives GetDlgItem an inert window that does nothing and
// records a fault (mfc::testing::TakeFaults), so a wrong id fails the program's tests instead
// of crashing the program.
#pragma once

#include "Mfc/Gdi.h"
#include "Mfc/Messages.h"
#include "Mfc/String.h"
#include "Mfc/Types.h"

#include <vector>

#define afx_msg

namespace mfc::detail {
struct WindowImpl;
}

class CCmdTarget;
class CWnd;
class CDataExchange;
class CScrollBar;

// One row of a message map: the message, for WM_COMMAND and WM_NOTIFY the notification code
// and a range of control ids, and the handler's call.
struct AFX_MSGMAP_ENTRY {
    UINT message;
    UINT code;
    UINT firstId;
    UINT lastId;
    LRESULT (*call)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*base)();
    const AFX_MSGMAP_ENTRY* entries;   // ends with a row whose call is null
};

class CCmdTarget : public CObject {
public:
    // The first entry of this object's maps that handles (message, code, id); null when none.
    const AFX_MSGMAP_ENTRY* FindEntry(UINT message, UINT code, UINT id) const;

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

// A class with a message map declares it in its body; BEGIN_MESSAGE_MAP ... END_MESSAGE_MAP
// define it in one source file (or, written after `inline`, in a header).
#define DECLARE_MESSAGE_MAP()                                                     \
protected:                                                                        \
    static const AFX_MSGMAP* GetThisMessageMap();                                 \
    const AFX_MSGMAP* GetMessageMap() const override { return GetThisMessageMap(); }

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                    \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                             \
        using ThisClass [[maybe_unused]] = theClass;                              \
        using TheBaseClass = baseClass;                                           \
        static const AFX_MSGMAP_ENTRY entries_[] = {

#define END_MESSAGE_MAP()                                                         \
        {0, 0, 0, 0, nullptr}};                                                   \
        static const AFX_MSGMAP map_ = {&TheBaseClass::GetThisMessageMap, &entries_[0]}; \
        return &map_;                                                             \
    }

#define MFC_THIS_(t) static_cast<ThisClass*>(t)

#define ON_COMMAND(id, memberFxn)                                                  \
    {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id),                  \
     [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { (MFC_THIS_(t)->*(memberFxn))(); return 0; }},
#define ON_CONTROL(code, id, memberFxn)                                            \
    {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), \
     [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { (MFC_THIS_(t)->*(memberFxn))(); return 0; }},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(CBN_EDITCHANGE, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_NOTIFY(code, id, memberFxn)                                             \
    {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), \
     [](CCmdTarget* t, WPARAM, LPARAM l) -> LRESULT {                              \
         LRESULT result = 0;                                                       \
         (MFC_THIS_(t)->*(memberFxn))(reinterpret_cast<NMHDR*>(l), &result);       \
         return result; }},
#define ON_MESSAGE(message, memberFxn)                                             \
    {static_cast<UINT>(message), 0, 0, 0,                                          \
     [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { return (MFC_THIS_(t)->*(memberFxn))(w, l); }},
#define ON_WM_PAINT()                                                              \
    {WM_PAINT, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { MFC_THIS_(t)->OnPaint(); return 0; }},
#define ON_WM_TIMER()                                                              \
    {WM_TIMER, 0, 0, 0,                                                            \
     [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT { MFC_THIS_(t)->OnTimer(static_cast<UINT_PTR>(w)); return 0; }},
#define ON_WM_CLOSE()                                                              \
    {WM_CLOSE, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { MFC_THIS_(t)->OnClose(); return 0; }},
#define ON_WM_DESTROY()                                                            \
    {WM_DESTROY, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { MFC_THIS_(t)->OnDestroy(); return 0; }},
#define ON_WM_SYSCOMMAND()                                                         \
    {WM_SYSCOMMAND, 0, 0, 0,                                                       \
     [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { MFC_THIS_(t)->OnSysCommand(static_cast<UINT>(w), l); return 0; }},
#define ON_WM_QUERYDRAGICON()                                                      \
    {WM_QUERYDRAGICON, 0, 0, 0,                                                    \
     [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { return reinterpret_cast<LRESULT>(MFC_THIS_(t)->OnQueryDragIcon()); }},
#define ON_WM_HSCROLL()                                                            \
    {WM_HSCROLL, 0, 0, 0,                                                          \
     [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                            \
         MFC_THIS_(t)->OnHScroll(LOWORD(w), HIWORD(w),                            \
                                 reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(l)))); \
         return 0; }},
// The reflected WM_CTLCOLOR a control gets from its parent before it is drawn:
// HBRUSH CtlColor(CDC* dc, UINT ctlColor); a null brush leaves the default colours.
constexpr UINT WM_CTLCOLOR = 0x0019;
#define ON_WM_CTLCOLOR_REFLECT()                                                   \
    {WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, 0,                                       \
     [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                            \
         return reinterpret_cast<LRESULT>(MFC_THIS_(t)->CtlColor(reinterpret_cast<CDC*>(w), static_cast<UINT>(l))); }},

constexpr UINT CTLCOLOR_BTN = 3;
constexpr UINT CTLCOLOR_STATIC = 6;

// A window's menu: the system menu keeps the items a program appends; choosing one (a test
// does it with mfc::testing) sends WM_SYSCOMMAND with its id.
class CMenu : public CObject {
public:
    struct Item {
        UINT flags;
        UINT_PTR id;
        CString text;
    };
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr);
    int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
    const std::vector<Item>& Items() const { return items_; }

private:
    std::vector<Item> items_;
};

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    // The program's object of a window handle; null for an unknown or destroyed window.
    static CWnd* FromHandle(HWND hwnd);

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Default handling of the message being handled now.
    LRESULT Default();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Repeating timer: WM_TIMER with `id` every `elapse` ms until KillTimer; setting an id again
    // restarts it with the new period. Returns `id`, 0 when the window does not exist.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, void* timerProc = nullptr);
    BOOL KillTimer(UINT_PTR id);

    CWnd* GetDlgItem(int id) const;
    CWnd* GetParent() const;
    int GetDlgCtrlID() const;
    BOOL SubclassDlgItem(UINT id, CWnd* parent);

    void SetWindowText(LPCSTR text);
    int GetWindowText(LPSTR buffer, int maxCount) const;
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;
    void SetDlgItemText(int id, LPCSTR text);
    int GetDlgItemText(int id, LPSTR buffer, int maxCount) const;
    int GetDlgItemText(int id, CString& text) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    // Checks `check` and clears the other buttons with ids from `first` to `last`.
    void CheckRadioButton(int first, int last, int check);
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Gives this window the keyboard focus; the window that had it, null when none had.
    CWnd* SetFocus();
    // The window with the keyboard focus in the active modal window; null when none has it.
    static CWnd* GetFocus();
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    // Screen coordinates; the client rectangle starts at 0, 0.
    void GetWindowRect(LPRECT rect) const;
    void GetClientRect(LPRECT rect) const;
    void ScreenToClient(LPPOINT point) const;
    void ScreenToClient(LPRECT rect) const;
    void ClientToScreen(LPPOINT point) const;
    void ClientToScreen(LPRECT rect) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);

    // Marks the window for WM_PAINT; `erase` clears its surface first.
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
    // RDW_INVALIDATE marks, RDW_ERASE clears, RDW_UPDATENOW paints before returning.
    BOOL RedrawWindow(LPCRECT rect = nullptr, void* region = nullptr, UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    void UpdateWindow();

    CFont* GetFont() const;
    void SetFont(CFont* font, BOOL redraw = TRUE);
    // The window's device context, kept by the window; ReleaseDC gives it back.
    CDC* GetDC();
    int ReleaseDC(CDC* dc);
    HICON SetIcon(HICON icon, BOOL big);
    HICON GetIcon(BOOL big) const;
    CMenu* GetSystemMenu(BOOL revert);

    BOOL DestroyWindow();
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* dx);
    // A modal box owned by this window; without a caption it shows the application's name.
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);

    // Layer use.
    mfc::detail::WindowImpl* Impl() const { return impl_; }
    void AttachImpl(mfc::detail::WindowImpl* impl);
    void DetachImpl();

protected:
    afx_msg void OnPaint();
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnClose();
    afx_msg void OnDestroy();
    afx_msg void OnSysCommand(UINT id, LPARAM lParam);
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnHScroll(UINT code, UINT position, CScrollBar* scrollBar);

    static const AFX_MSGMAP* GetThisMessageMap();
    const AFX_MSGMAP* GetMessageMap() const override { return GetThisMessageMap(); }

    mfc::detail::WindowImpl* impl_ = nullptr;

    friend struct mfc::detail::WindowImpl;
};

class CScrollBar : public CWnd {};
