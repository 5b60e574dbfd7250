// Inside the dialog layer: the state behind windows, drawing objects and device contexts,
// the Qt widgets that show them, the message queue between threads and the modal loops.
// Only the layer's own sources include this header.
#pragma once

#include "Mfc/Afx.h"

#include <QColor>
#include <QEventLoop>
#include <QFont>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace mfc::detail {

// Makes the user-interface thread's Qt application once; the calling thread becomes the
// user-interface thread.
void EnsureApplication();

// The application's name for captions; empty when there is no application object or name.
const char* AppName();

// Notes a misuse that the layer survived (an unknown control id, a bad template); tests read
// them with mfc::testing::TakeFaults. Also printed on stderr.
void RecordFault(const std::string& fault);
std::vector<std::string> TakeFaults();

// Whether the periods of timers pass without WM_TIMER (mfc::testing::HoldTimers).
bool TimersHeld();
void HoldTimers(bool hold);

// ---- Drawing --------------------------------------------------------------------------------

// Pixels a device context draws on, with who to tell about a change.
struct Surface {
    QImage image;
    std::function<void(const QRect&)> changed;
};

enum class GdiKind { Pen, Brush, Font, Bitmap, Icon };

struct GdiData : std::enable_shared_from_this<GdiData> {
    GdiKind kind;
    COLORREF colour = 0;
    int width = 1;
    QFont font;
    LOGFONT logFont{};
    std::shared_ptr<Surface> surface;   // bitmap and icon pixels
};

GdiData* Data(HGDIOBJ handle);
std::shared_ptr<GdiData> NewGdi(GdiKind kind);
QColor ToQColor(COLORREF colour);
COLORREF FromQColor(const QColor& colour);
// A Qt font for a LOGFONT; faces of the platform map to fonts that this system has, with a
// Japanese fallback.
QFont FontFromLogFont(const LOGFONT& font);
QFont DialogFont(const char* face, int points);
LOGFONT LogFontOf(const QFont& font, const char* face);
HICON DefaultIcon();

struct WindowImpl;

struct DcState {
    std::weak_ptr<Surface> surface;
    bool windowDc = false;
    std::shared_ptr<GdiData> pen, brush, font, bitmap;
    CPen* selectedPen = nullptr;
    CBrush* selectedBrush = nullptr;
    CFont* selectedFont = nullptr;
    CBitmap* selectedBitmap = nullptr;
    COLORREF bkColour = 0xFFFFFF;
    COLORREF textColour = 0;
    int bkMode = OPAQUE;
    QPoint position;
};

// Gives `dc` the surface of `window` (its client area).
void BindWindowDc(CDC& dc, WindowImpl* window);

// ---- Windows --------------------------------------------------------------------------------

enum class Role { Dialog, Page, Sheet, MessageBox, Control };

struct ModalState {
    QEventLoop loop;
    bool ended = false;
    int result = 0;
};

struct WindowImpl {
    Role role = Role::Control;
    HWND hwnd = nullptr;
    std::unique_ptr<win32::WindowSink> sink;   // how Win32 calls on the handle reach the window
    CWnd* owner = nullptr;                 // the object that gets the window's messages
    std::unique_ptr<CWnd> ownWrapper;      // a control's object while no program object is bound
    WindowImpl* parent = nullptr;
    std::vector<std::unique_ptr<WindowImpl>> children;   // controls (and a sheet's buttons)
    int id = 0;
    ControlKind kind = ControlKind::Static;
    int radioGroup = 0;                    // controls of one radio group share the number
    QPointer<QWidget> widget;
    std::unique_ptr<QWidget> topLevel;     // a dialog's own window
    std::unique_ptr<QObject> timerTarget;
    std::map<UINT_PTR, int> timers;        // program id -> Qt timer id
    std::shared_ptr<Surface> surface;      // what device contexts drew on the window
    bool paintPending = true;
    bool erasePending = true;
    bool painting = false;
    std::shared_ptr<GdiData> font;
    CFont fontObject;                      // wrapper handed out by GetFont
    std::unique_ptr<CDC> windowDc;
    CMenu systemMenu;
    HICON icons[2] = {nullptr, nullptr};
    HBITMAP bitmap = nullptr;
    std::unique_ptr<ModalState> modal;    // a window that runs a modal loop
    CWnd* ownerWindow = nullptr;           // a top-level window's owner
    double baseX = 6, baseY = 13;          // dialog units to pixels (x / 4, y / 8)
    bool destroying = false;
    // A read-only edit's text set by the program and not yet laid out (FlushText).
    std::optional<QString> pendingText;

    WindowImpl* Child(int controlId) const;
    // Runs the window's procedure with the message, as the current message.
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    // The control's default procedure (BM_*, CB_*, TBM_*, texts, fonts).
    LRESULT ControlProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Sends the parent WM_COMMAND with the control's id and `code`.
    void Notify(UINT code);
    // A read-only edit lays out a text the program set when its window next runs its events,
    // or at once when anything but a text message reaches it or it is read or drawn on demand:
    // the program may set it many times between two paints, and only the last is seen.
    void FlushText();
    // WM_PAINT now when the window is marked for it.
    void PaintIfPending();
    void MarkForPaint(bool erase);
    QRect ClientRect() const;
    int DluX(int dlu) const;
    int DluY(int dlu) const;
};

// Lays out the texts of the read-only edits in `widget` and below that wait for it, so that
// what is drawn on demand (a screenshot) is what the program set.
void FlushTexts(QWidget* widget);

// WM_GETTEXT's copy: at most `size` - 1 bytes of `text` and a terminator into `buffer`; the
// bytes copied.
LRESULT CopyText(const QByteArray& text, WPARAM size, LPARAM buffer);

WindowImpl* FindWindow(HWND hwnd);
// The control a widget belongs to (a combo box's edit belongs to the combo box); null for none.
WindowImpl* ControlOf(QWidget* widget);
// Gives the control the focus, with an edit's whole text selected when `selectAll`.
void FocusControl(WindowImpl* control, bool selectAll);
// Gives the window a handle from the Win32 window registry and makes it reachable from other
// threads.
void RegisterWindow(WindowImpl* window);
// After it returns nothing more reaches the window, from the queue or through its handle.
void UnregisterWindow(WindowImpl* window);

// Makes a dialog, page or box window (and its controls) from a template; null after recording
// a fault. A page is a child of `parent`'s widget.
std::unique_ptr<WindowImpl> CreateFromTemplate(CWnd* owner, const DialogTemplate& tmpl, Role role, WindowImpl* parent);
// Adds one control to `window`; positions in pixels.
WindowImpl* AddControl(WindowImpl* window, const ControlTemplate& control, const QRect& pixels, int radioGroup);
// Kills the timers, unbinds the program's objects, unregisters and deletes the widgets.
void DestroyWindowImpl(std::unique_ptr<WindowImpl> window);

// Shows the window, runs its modal loop (with the test script when one is set) and returns
// the result EndModal gave.
int RunModal(WindowImpl* window, struct ModalInfo info);
void EndModal(WindowImpl* window, int result);
// The innermost window whose modal loop runs; null when none does.
WindowImpl* ActiveModal();

// What a test script sees of a modal window; the testing library installs the hook.
struct ModalInfo {
    enum class Kind { Dialog, Sheet, MessageBox, FileDialog } kind;
    CWnd* window = nullptr;           // null for the file dialog
    QWidget* widget = nullptr;        // the file dialog's Qt window
    CString text;                     // the box's text
    CString caption;
    UINT type = 0;                    // the box's MB_* type
    CFileDialog* file = nullptr;
    std::function<void(int)> end;     // ends the loop with a result
};
using ModalHook = void (*)(ModalInfo& info);
void SetModalHook(ModalHook hook);
ModalHook GetModalHook();
// Takes the modal windows' script from the file VANQ_MFC_SCRIPT names, when it names one
// (EnvironmentScript.cpp); the layer's main calls it before InitInstance.
void InstallEnvironmentScript();
// Runs a modal loop for a window the layer does not make from a template (the file dialog).
int RunModalLoop(ModalInfo& info, QObject* context, ModalState& state);

// Cross-thread messages.
BOOL PostToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool OnUiThread();

// The inert window GetDlgItem gives for an unknown id.
CWnd* InertWindow();

}  // namespace mfc::detail
