// Property sheets in wizard mode.
#include "Internal.h"

#include <algorithm>

using namespace mfc::detail;

namespace {

// Runs a wizard. DoModal sizes a sheet template from all pages, builds the window and enters the
// modal loop; Activate makes each page's window when that page is first tried. Button presses
// reach DefWindowProc, which leads to Next, Back, Finish or Cancel, and these ask the active page
// through Notify before anything changes. pageWindows_ runs parallel to pages_ and is sized once
// in DoModal, so pages must be added before it is called. active_ is -1 until a page has accepted.
constexpr int kButtonWidth = 50;    // dialog units
constexpr int kButtonHeight = 14;
constexpr int kButtonArea = 30;     // below the pages: a rule and the buttons

}  // namespace

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage) : parent_(parent) {
    const char* text = mfc::FindString(captionId);
    caption_ = text ? text : "";
    // Stored unchecked; DoModal replaces a start page beyond the last one with page 0.
    m_psh.nStartPage = selectPage;
}

CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* parent, UINT selectPage) : caption_(caption), parent_(parent) {
    m_psh.nStartPage = selectPage;
}

CPropertySheet::~CPropertySheet() { DestroyPages(); }

void CPropertySheet::AddPage(CPropertyPage* page) {
    if (page) {
        pages_.push_back(page);
    }
}

// Null for an index out of range is relied on: it ends Activate's loop and makes SetActivePage
// refuse, so callers may pass active_ + 1 or -1 untested.
CPropertyPage* CPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(CPropertyPage* page) const {
    auto it = std::find(pages_.begin(), pages_.end(), page);
    return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

int CPropertySheet::IndexOfTemplate(LRESULT templateId) const {
    for (int i = 0; i < GetPageCount(); ++i) {
        if (static_cast<LRESULT>(pages_[static_cast<size_t>(i)]->TemplateId()) == templateId) {
            return i;
        }
    }
    return -1;
}

// Dispatches synchronously, which lets the header live on the stack. A page without a window
// answers 0, the same as a page that has no objection.
LRESULT CPropertySheet::Notify(CPropertyPage* page, UINT code) {
    const int index = GetPageIndex(page);
    WindowImpl* window = index >= 0 ? pageWindows_[static_cast<size_t>(index)] : nullptr;
    if (!window) {
        return 0;
    }
    NMHDR header{m_hWnd, 0, code};
    return window->Dispatch(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
}

BOOL CPropertySheet::SetActivePage(int index) {
    if (!GetPage(index)) {
        return FALSE;
    }
    // Before the sheet is shown this only picks the page DoModal starts with.
    if (!impl_) {
        m_psh.nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    if (active_ >= 0 && active_ != index && Notify(GetPage(active_), PSN_KILLACTIVE) != 0) {
        return FALSE;
    }
    // The step keeps the direction of travel when pages decline: going from page 3 to page 1 gives
    // -1, so page 0 is tried next, not page 2.
    return Activate(index, active_ >= 0 && index < active_ ? -1 : 1);
}

// Shows page `index`, or, while a page answers PSN_SETACTIVE with -1, the next one in the
// direction `step`; FALSE when none in that direction accepts.
BOOL CPropertySheet::Activate(int index, int step) {
    for (; GetPage(index); index += step) {
        CPropertyPage* page = GetPage(index);
        // A reference into pageWindows_, so the assignment below stores the new window for later
        // visits.
        WindowImpl*& window = pageWindows_[static_cast<size_t>(index)];
        if (!window) {
            const mfc::DialogTemplate* tmpl = mfc::FindDialog(page->TemplateId());
            if (!tmpl) {
                RecordFault("property page " + std::to_string(page->TemplateId()) + ": no template in any language");
                return FALSE;
            }
            // Ownership passes to the raw pointer in pageWindows_; DestroyPages takes it back.
            window = CreateFromTemplate(page, *tmpl, Role::Page, impl_).release();
            window->widget->move(0, 0);
            window->widget->hide();
            // Set before OnInitDialog and the first PSN_SETACTIVE, so both already find it true.
            page->firstSetActive_ = true;
            page->OnInitDialog();
        }
        // A page that declines keeps its hidden window for a later visit. The old page stays
        // visible until another one accepts, so running out of pages leaves the display as it was.
        if (Notify(page, PSN_SETACTIVE) == -1) {
            continue;
        }
        if (active_ >= 0 && active_ != index) {
            if (WindowImpl* old = pageWindows_[static_cast<size_t>(active_)]) {
                old->widget->hide();
            }
        }
        active_ = index;
        window->widget->show();
        const CString title = page->Title();
        impl_->widget->setWindowTitle(QString::fromUtf8((title.IsEmpty() ? caption_ : title).GetString()));
        return TRUE;
    }
    return FALSE;
}

// Posted, so the buttons change when the message is handled, not before this call returns.
void CPropertySheet::SetWizardButtons(DWORD flags) { PostMessage(PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags)); }

void CPropertySheet::ShowWizardButtons(DWORD flags) {
    if (!impl_) {
        return;
    }
    WindowImpl* back = impl_->Child(ID_WIZBACK);
    WindowImpl* next = impl_->Child(ID_WIZNEXT);
    WindowImpl* finish = impl_->Child(ID_WIZFINISH);
    // Read before any button is hidden or disabled, because Qt moves the focus off such a widget.
    // focusWidget also covers a sheet that is not the active window, where hasFocus is false.
    const bool nextHadFocus = next->widget->hasFocus() || impl_->widget->focusWidget() == next->widget;
    back->widget->setEnabled((flags & PSWIZB_BACK) != 0);
    const bool finishing = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    finish->widget->setVisible(finishing);
    finish->widget->setEnabled((flags & PSWIZB_FINISH) != 0);
    next->widget->setVisible(!finishing);
    next->widget->setEnabled((flags & PSWIZB_NEXT) != 0);
    // Finish takes the place of Next, the focus with it, so that Enter finishes.
    if (finishing && nextHadFocus) {
        FocusControl(finish, false);
    } else if (!finishing && impl_->widget->focusWidget() == finish->widget) {
        FocusControl(next, false);
    }
}

// TRUE says that the button is known, not that the page agreed to it.
BOOL CPropertySheet::PressButton(int button) {
    switch (button) {
    case PSBTN_BACK: Back(); return TRUE;
    case PSBTN_NEXT: Next(); return TRUE;
    case PSBTN_FINISH: Finish(); return TRUE;
    case PSBTN_CANCEL: Cancel(); return TRUE;
    default: return FALSE;
    }
}

void CPropertySheet::Next() {
    const LRESULT answer = Notify(GetActivePage(), PSN_WIZNEXT);
    if (answer == -1) {
        return;
    }
    // 0 moves one page on, and another answer names the template of the page to go to. On the last
    // of three pages, 0 asks for index 3, which SetActivePage refuses, as it does the -1 for an
    // unknown template. The move still sends PSN_KILLACTIVE, so the page can refuse there too.
    SetActivePage(answer == 0 ? active_ + 1 : IndexOfTemplate(answer));
}

void CPropertySheet::Back() {
    const LRESULT answer = Notify(GetActivePage(), PSN_WIZBACK);
    if (answer == -1) {
        return;
    }
    SetActivePage(answer == 0 ? active_ - 1 : IndexOfTemplate(answer));
}

void CPropertySheet::Finish() {
    // Here any answer but 0 keeps the sheet open, whereas Next and Back stay only on -1.
    if (Notify(GetActivePage(), PSN_WIZFINISH) != 0) {
        return;
    }
    EndDialog(ID_WIZFINISH);
}

void CPropertySheet::Cancel() {
    if (Notify(GetActivePage(), PSN_QUERYCANCEL) != 0) {
        return;
    }
    // Every page is told, but Notify drops the message for pages that never got a window.
    for (CPropertyPage* page : pages_) {
        Notify(page, PSN_RESET);
    }
    EndDialog(IDCANCEL);
}

LRESULT CPropertySheet::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case PSM_SETWIZBUTTONS:
        ShowWizardButtons(static_cast<DWORD>(lParam));
        return 0;
    case PSM_SETCURSEL:
        return SetActivePage(static_cast<int>(wParam));
    case PSM_PRESSBUTTON:
        return PressButton(static_cast<int>(wParam));
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case ID_WIZBACK: Back(); break;
        case ID_WIZNEXT: Next(); break;
        case ID_WIZFINISH: Finish(); break;
        case IDCANCEL: Cancel(); break;
        default: break;
        }
        return 0;
    case WM_CLOSE:
        // Closing takes the Cancel button's path, so the active page can refuse it as well.
        Cancel();
        return 0;
    default:
        return CWnd::DefWindowProc(message, wParam, lParam);
    }
}

void CPropertySheet::EndDialog(int result) {
    if (impl_) {
        EndModal(impl_, result);
    }
}

void CPropertySheet::DestroyPages() {
    for (WindowImpl*& window : pageWindows_) {
        // The temporary unique_ptr takes back what Activate released. Nulling the entry lets
        // DoModal and the destructor both call this without destroying a window twice.
        DestroyWindowImpl(std::unique_ptr<WindowImpl>(window));
        window = nullptr;
    }
}

INT_PTR CPropertySheet::DoModal() {
    EnsureApplication();
    // A sheet already shown is refused because pageWindows_ and active_ describe a single showing.
    if (pages_.empty() || !(m_psh.dwFlags & PSH_WIZARD) || impl_) {
        RecordFault(pages_.empty() ? "property sheet without pages"
                    : impl_       ? "property sheet already shown"
                                  : "property sheet: only wizard mode is built");
        return -1;
    }
    // The sheet takes the font of its first page and the size of its largest.
    mfc::DialogTemplate tmpl;
    // All templates are looked up before any window is made, so a missing one returns -1 with
    // nothing to undo.
    for (CPropertyPage* page : pages_) {
        const mfc::DialogTemplate* pageTemplate = mfc::FindDialog(page->TemplateId());
        if (!pageTemplate) {
            RecordFault("property page " + std::to_string(page->TemplateId()) + ": no template in any language");
            return -1;
        }
        if (page == pages_.front()) {
            tmpl.fontFace = pageTemplate->fontFace;
            tmpl.fontPoints = pageTemplate->fontPoints;
        }
        tmpl.cx = std::max(tmpl.cx, pageTemplate->cx);
        tmpl.cy = std::max(tmpl.cy, pageTemplate->cy);
    }
    // At least 4 * 54 + 8 = 224 units wide, so that the button row fits under narrow pages.
    tmpl.cx = std::max(tmpl.cx, 4 * (kButtonWidth + 4) + 8);
    const int pagesHeight = tmpl.cy;
    tmpl.cy += kButtonArea;
    tmpl.caption = caption_;
    const bool japanese = mfc::ResourceLanguage() == mfc::kJapanese;
    // With pages 140 units high the rule lies at 143, the buttons run from 150 to 164 and the
    // sheet ends at 170.
    const int y = pagesHeight + 10;
    const int right = tmpl.cx - 7;
    using mfc::ControlKind;
    // Next and Finish share one position, and ShowWizardButtons shows one of them at a time. At
    // the least width of 224, right is 217: Back starts at 57, Next and Finish at 107, Cancel at
    // 167.
    tmpl.controls = {
        {.kind = ControlKind::Static, .id = -1, .text = "", .x = 0, .y = pagesHeight + 3, .cx = tmpl.cx, .cy = 1, .sunken = true},
        {.kind = ControlKind::PushButton, .id = ID_WIZBACK, .text = japanese ? "< 戻る(&B)" : "< &Back",
         .x = right - 3 * kButtonWidth - 10, .y = y, .cx = kButtonWidth, .cy = kButtonHeight},
        {.kind = ControlKind::DefPushButton, .id = ID_WIZNEXT, .text = japanese ? "次へ(&N) >" : "&Next >",
         .x = right - 2 * kButtonWidth - 10, .y = y, .cx = kButtonWidth, .cy = kButtonHeight},
        {.kind = ControlKind::PushButton, .id = ID_WIZFINISH, .text = japanese ? "完了" : "Finish",
         .x = right - 2 * kButtonWidth - 10, .y = y, .cx = kButtonWidth, .cy = kButtonHeight, .hidden = true},
        {.kind = ControlKind::PushButton, .id = IDCANCEL, .text = japanese ? "キャンセル" : "Cancel",
         .x = right - kButtonWidth, .y = y, .cx = kButtonWidth, .cy = kButtonHeight},
    };
    WindowImpl* owner = parent_ && parent_->Impl() ? parent_->Impl() : ActiveModal();
    std::unique_ptr<WindowImpl> window = CreateFromTemplate(this, tmpl, Role::Sheet, owner);
    // Must come before Activate, which indexes this vector.
    pageWindows_.assign(pages_.size(), nullptr);
    active_ = -1;
    // Called directly, not posted: these defaults are in place first, and a page's own posted
    // SetWizardButtons then overrides them.
    ShowWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    FocusControl(window->Child(ID_WIZNEXT), false);
    const int start = m_psh.nStartPage < pages_.size() ? static_cast<int>(m_psh.nStartPage) : 0;
    int result = -1;
    // When no page from the start onwards accepts, the loop never runs and the result stays -1.
    if (Activate(start, 1)) {
        ModalInfo info;
        info.kind = ModalInfo::Kind::Sheet;
        info.window = this;
        info.caption = caption_;
        result = RunModal(window.get(), std::move(info));
    }
    // Pages go before the sheet: their widgets are children of its widget, and Qt deletes children
    // with their parent.
    DestroyPages();
    pageWindows_.clear();
    active_ = -1;
    DestroyWindowImpl(std::move(window));
    return result;
}
