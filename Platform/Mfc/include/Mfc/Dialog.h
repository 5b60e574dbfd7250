// Dialogs made from templates, property sheets in wizard mode, message boxes and the common
// file dialog. Every modal window runs its own loop on the user-interface thread; timers and
// posted messages of every window go on being delivered inside it, so a box or a file dialog
// opened from a timer's window leaves that timer ticking. A loop ends when its window ends it
// (EndDialog, a box's button, the file dialog's OK or Cancel); a loop nested inside it ends
// first, as on Windows.
#pragma once

#include "Mfc/Controls.h"
#include "Mfc/Wnd.h"

#include <vector>

class CDialog : public CWnd {
public:
    CDialog() = default;
    explicit CDialog(UINT templateId, CWnd* parent = nullptr) : templateId_(templateId), parent_(parent) {}

    // Makes the window from the template of the user-interface language, runs OnInitDialog,
    // shows it and runs its modal loop; returns the EndDialog value, or -1 when the window
    // cannot be made (no such template, a fault of the template or of OnInitDialog's bindings).
    // Enter presses the push button that has the focus, else the default push button (IDOK
    // when the template has none); Escape and the close box press IDCANCEL.
    virtual INT_PTR DoModal();
    void EndDialog(int result);
    // UpdateData(FALSE). TRUE: the layer puts the focus on the first control that takes it;
    // FALSE: the dialog has put it where it wants (GotoDlgCtrl).
    virtual BOOL OnInitDialog();
    // Moves the focus to `control`, selecting an edit's whole text.
    void GotoDlgCtrl(CWnd* control);
    UINT TemplateId() const { return templateId_; }

protected:
    virtual void OnOK();        // UpdateData(TRUE), then EndDialog(IDOK)
    virtual void OnCancel();    // EndDialog(IDCANCEL)

    UINT templateId_ = 0;
    CWnd* parent_ = nullptr;

    DECLARE_MESSAGE_MAP()
};

class CDialogEx : public CDialog {
public:
    using CDialog::CDialog;
};

struct PROPSHEETPAGE {
    DWORD dwSize;
    DWORD dwFlags;       // PSP_USETITLE: pszTitle names the page instead of the template caption
    LPCSTR pszTitle;
};

class CPropertySheet;

// A page of a property sheet: its window is made from its template the first time the sheet
// shows it in a run, so OnInitDialog runs once per run; the window goes with the sheet's and the
// object keeps its members for the next run.
class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);
    PROPSHEETPAGE m_psp{sizeof(PROPSHEETPAGE), 0, nullptr};

    virtual BOOL OnSetActive();       // UpdateData(FALSE) but the first time; TRUE: the page may be shown
    virtual BOOL OnKillActive();      // UpdateData(TRUE): the page may be left
    virtual LRESULT OnWizardNext();   // 0: the next page; -1: stay; a template id: that page
    virtual LRESULT OnWizardBack();   // as OnWizardNext, towards the first page
    virtual BOOL OnWizardFinish();    // TRUE: the sheet ends with ID_WIZFINISH
    virtual BOOL OnQueryCancel();     // TRUE: the sheet may end with IDCANCEL
    virtual void OnReset();           // the sheet ended with Cancel
    // Routes the sheet's PSN_* notifications to the members above.
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    // The page's title: PSP_USETITLE's title, else the caption of its template.
    CString Title() const;

protected:
    void OnOK() override {}
    void OnCancel() override {}
    UINT captionId_ = 0;

private:
    friend class CPropertySheet;
    bool firstSetActive_ = true;   // the page's window is new: OnInitDialog has filled it
};

struct PROPSHEETHEADER {
    DWORD dwSize;
    DWORD dwFlags;       // PSH_WIZARD
    UINT nStartPage;
};

// A property sheet in wizard mode: the active page above the buttons Back (ID_WIZBACK),
// Next (ID_WIZNEXT), Finish (ID_WIZFINISH) and Cancel (IDCANCEL); the window title is the
// active page's title. A page sets the buttons by posting PSM_SETWIZBUTTONS to the sheet, as
// SetWizardButtons does, so the buttons change once the messages before it are handled. A page
// that answers PSN_SETACTIVE with -1 is passed over in the direction of the move.
class CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
    explicit CPropertySheet(LPCSTR caption, CWnd* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override;

    PROPSHEETHEADER m_psh{sizeof(PROPSHEETHEADER), 0, 0};

    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetActiveIndex() const { return active_; }
    CPropertyPage* GetActivePage() const { return GetPage(active_); }
    int GetPageIndex(CPropertyPage* page) const;
    // Leaves the active page (PSN_KILLACTIVE) and shows page `index` (PSN_SETACTIVE), or the
    // first page beyond it that does not refuse; FALSE when the active page refuses to be left,
    // every page in that direction refuses, or the index is out of range.
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }
    void SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }
    // Posts PSM_SETWIZBUTTONS with `flags`.
    void SetWizardButtons(DWORD flags);
    BOOL PressButton(int button);
    CString Caption() const { return caption_; }

    // Runs the sheet; ID_WIZFINISH or IDCANCEL, -1 when it cannot be shown (no pages, not in
    // wizard mode, a page template missing).
    virtual INT_PTR DoModal();
    void EndDialog(int result);

    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Next();
    void Back();
    void Finish();
    void Cancel();
    LRESULT Notify(CPropertyPage* page, UINT code);
    int IndexOfTemplate(LRESULT templateId) const;

    void DestroyPages();
    void ShowWizardButtons(DWORD flags);
    BOOL Activate(int index, int step);

    std::vector<CPropertyPage*> pages_;
    std::vector<mfc::detail::WindowImpl*> pageWindows_;   // made while the sheet runs, by page
    int active_ = -1;
    CString caption_;
    CWnd* parent_ = nullptr;
};

struct OPENFILENAME {
    DWORD lStructSize;
    DWORD Flags;
    LPCSTR lpstrFilter;
    LPCSTR lpstrDefExt;
    LPCSTR lpstrTitle;
    LPCSTR lpstrInitialDir;
};

// The common dialog to choose a file to open or to save. The filter is the "name|pattern|...|"
// list, whose names the file-type list shows as they stand; a chosen name without an extension
// gets the default extension. Its labels, buttons and columns are in the user's language.
class CFileDialog : public CObject {
public:
    CFileDialog(BOOL openFileDialog, LPCSTR defaultExtension = nullptr, LPCSTR fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr, CWnd* parent = nullptr);
    OPENFILENAME m_ofn{};

    // IDOK with a chosen path, IDCANCEL otherwise.
    virtual INT_PTR DoModal();
    CString GetPathName() const { return path_; }
    CString GetFileName() const;
    CString GetFileExt() const;
    BOOL IsOpenDialog() const { return open_; }
    CString DefaultName() const { return defaultName_; }
    CString Filter() const { return filter_; }

    // Layer use: the path chosen, before the default extension is added.
    void Choose(const CString& path);

private:
    BOOL open_;
    CString defaultExtension_;
    CString defaultName_;
    CString filter_;
    CString path_;
};

// A modal box with the text, the buttons of `type` (MB_OK, MB_OKCANCEL, MB_YESNO,
// MB_YESNOCANCEL), the icon of `type` (MB_ICONINFORMATION, MB_ICONEXCLAMATION or
// MB_ICONWARNING, MB_ICONERROR or MB_ICONSTOP, MB_ICONQUESTION; without one a box of OK or OK
// and Cancel shows the exclamation mark, a Yes/No box the question mark) and the application's
// name as caption; returns the button's id.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT textId, UINT type = MB_OK, UINT helpId = static_cast<UINT>(-1));
// The same with an owner window (null for none) and a caption (null for "Error"), with only
// the icon `type` names.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
inline int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) { return MessageBoxA(owner, text, caption, type); }
