// The last page of each wizard: a summary of the range and channel adjusted last, "Adjust the
// Other Ranges" back to the Set page, Back and Finish, and the Cancel prompt with the page's
// engine. The two pages differ only in their row of kCompleteRows. The summary is built when
// the page's window is made and again each time the page is shown, so that after "Adjust the
// Other Ranges" it names the pass made last, not the first of the run.
#pragma once

#include "Mfc/Afx.h"

// What makes one completion page.
struct CompleteRow {
    UINT templateId;
    CString (*summary)();       // the text of 1035, lines separated by "\n"
    int (*askCancel)();         // the Cancel prompt with the page's engine; its answer
};

// The input summary: text 115 and the range text; the input method (104 + 108, 105 or an
// empty line); "%dch". The output summary: text 116 and the range text; "%dch".
CString InputSummary();
CString OutputSummary();

class CPageComplete : public CPropertyPage {
public:
    explicit CPageComplete(const CompleteRow& row);

    afx_msg void OnOtherRanges();

protected:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    BOOL OnQueryCancel() override;

private:
    const CompleteRow& row_;

    DECLARE_MESSAGE_MAP()
};

extern const CompleteRow kAiCompleteRow, kAoCompleteRow;

class CPageAiComplete : public CPageComplete {
public:
    CPageAiComplete() : CPageComplete(kAiCompleteRow) {}
};

class CPageAoComplete : public CPageComplete {
public:
    CPageAoComplete() : CPageComplete(kAoCompleteRow) {}
};
