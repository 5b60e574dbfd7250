// Test support for programs written on the dialog layer: run offscreen, act inside modal
// loops, answer message boxes and file dialogs by script, fire timers at once, read any
// control's text and state by id, save a window as PNG and check that no text is clipped or
// drawn as boxes.
//
// A script is queued before the code that opens a modal window runs; the next modal loop to
// start (a dialog, a property sheet, a message box or a file dialog) runs it inside itself.
// A modal window that opens with no script queued is a fault: it is ended at once (Cancel,
// or OK for a box with OK alone, No for a Yes/No box) so that the test fails instead of
// hanging; so is one still open kScriptTimeLimitMs after its script returned.
#pragma once

#include "Mfc/Afx.h"

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace mfc::testing {

// A modal window still open this long after its script returned is ended as a fault.
constexpr int kScriptTimeLimitMs = 20000;

// Chooses Qt's offscreen platform unless the environment names another, and makes the
// application; call before any window is made.
void UseOffscreenPlatform();
// Sets every language id of the user and the system (1033 English, 1041 Japanese); 0 returns
// them to the locale.
void SetLanguage(LANGID language);
// Holds every window's timers (true) or lets them tick again (false): while held, timers are
// set and killed as usual but their periods pass without WM_TIMER, so a test delivers each
// tick itself with Window::FireTimer and no tick of the real clock comes between its steps.
void HoldTimers(bool hold);
// Faults the layer noted since the last call (unknown control ids, missing templates or
// texts, modal windows without a script), one line each.
std::vector<std::string> TakeFaults();

// What every test of a dialog program does first: offscreen, in English, with the faults noted
// before it dropped.
void StartDialogTest();
// What it does last: drops the scripts not used and returns the language to the locale. What
// the test left behind, one line each ("scripts not used: 2", then the faults noted); empty when
// it left nothing.
std::vector<std::string> EndDialogTest();

// A window's controls by id, as a user sees and uses them.
class Window {
public:
    explicit Window(CWnd* window, QWidget* widget = nullptr) : window_(window), widget_(widget) {}
    CWnd* Wnd() const { return window_; }

    CString Caption() const;
    CString Text(int id) const;
    bool Exists(int id) const;
    bool Checked(int id) const;
    bool Enabled(int id) const;
    bool Visible(int id) const;          // shown when its window is shown
    int Count(int id) const;             // combo box entries
    CString Item(int id, int index) const;
    int Selection(int id) const;         // combo box selection, -1 for none
    int Position(int id) const;          // trackbar position
    int RangeMin(int id) const;
    int RangeMax(int id) const;
    // Where the control sits in its window's client area, in pixels.
    CRect Place(int id) const;

    // What the user does, after the window handled the messages already posted to it: click a button (nothing when it is disabled), choose a combo box
    // entry (CBN_SELCHANGE), type a text over an edit's or editable combo box's text, move a
    // trackbar (WM_HSCROLL), choose an item of the system menu (WM_SYSCOMMAND).
    void Click(int id) const;
    void Choose(int id, int index) const;
    void Type(int id, const char* text) const;
    void Slide(int id, int position) const;
    void ChooseSystemMenu(UINT id) const;
    // Gives control `id` the focus, as the user's Tab does.
    void Focus(int id) const;
    // The id of the control that has the focus in this window (a page's controls included); 0
    // when none has it.
    int Focused() const;
    // The keys and the close box, as the window gets them from the user.
    void PressEnter() const;
    void PressEscape() const;
    void CloseBox() const;
    // Delivers WM_TIMER for timer `id` now; false when the window has no such timer.
    bool FireTimer(UINT_PTR id) const;
    bool HasTimer(UINT_PTR id) const;
    // Pixel of the window's client area as drawn now (controls included).
    COLORREF Pixel(int x, int y) const;
    // The client area as drawn now, for reading many pixels of one drawing (each Pixel() call
    // draws the window anew).
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<COLORREF> pixels;   // row by row
        // 0xFFFFFFFF outside the picture, as Pixel() gives.
        COLORREF At(int x, int y) const
        {
            return x >= 0 && y >= 0 && x < width && y < height ? pixels[size_t(y) * size_t(width) + size_t(x)] : 0xFFFFFFFF;
        }
    };
    Picture Drawn() const;
    // Saves the window as drawn now; false when it cannot be written.
    bool SavePng(const std::string& path) const;
    // Each control whose text is wider or taller than the control, or has a character no
    // installed font can draw: "id 1002: text "..." needs 80 px, has 75".
    std::vector<std::string> TextProblems() const;

protected:
    QWidget* Widget() const;

private:
    CWnd* window_;
    QWidget* widget_;   // a window of Qt's own (the file dialog), when window_ is null
};

// One modal window as its script sees it.
class Modal : public Window {
public:
    enum class Kind { Dialog, Sheet, MessageBox, FileDialog };
    Modal(Kind k, CWnd* window, QWidget* widget, CString boxText, CString windowCaption, UINT boxType, CFileDialog* fileDialog,
          std::function<void(int)> end)
        : Window(window, widget), kind(k), text(std::move(boxText)), caption(std::move(windowCaption)), type(boxType), file(fileDialog),
          end_(std::move(end)) {}

    const Kind kind;
    const CString text;       // a box's text
    const CString caption;
    const UINT type;          // a box's MB_* type
    CFileDialog* const file;  // the file dialog's object

    // Ends the loop with `result` (EndDialog, or the box's button of that id).
    void End(int result) const { end_(result); }
    // A file dialog's OK with `path` chosen, or its Cancel.
    void ChooseFile(const std::string& path) const;
    void CancelFile() const { end_(IDCANCEL); }
    // What the file dialog shows: the entries of its file-type list, and its labels, buttons
    // and column headings (mnemonics kept).
    std::vector<CString> FileTypes() const;
    std::vector<CString> FileDialogTexts() const;

private:
    std::function<void(int)> end_;
};

using Script = std::function<void(Modal&)>;
// Runs `script` inside the next modal loop to start.
void OnNextModal(Script script);
// Answers the next message box with button `id`, noting its text in `text` when given.
void AnswerNextBox(int id, CString* text = nullptr);
// Scripts not yet used.
size_t PendingScripts();
// Drops the scripts not yet used.
void ClearScripts();

// Delivers events (timers, posted messages, painting) for `ms` milliseconds.
void RunEvents(int ms);
// Delivers events until `done` holds or `timeoutMs` passed; whether it held.
bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace mfc::testing
