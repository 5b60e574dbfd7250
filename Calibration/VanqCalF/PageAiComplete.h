// The page the input wizard ends on. For now it offers Back and Finish, goes back to the Set
// page with "Adjust the Other Ranges" and asks the Cancel prompt; the summary of the adjusted
// range, channel and input method comes with the completion pages of both wizards.
#pragma once

#include "Mfc/Afx.h"

class CPageAiComplete : public CPropertyPage {
public:
    CPageAiComplete();

    afx_msg void OnOtherRanges();

protected:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnQueryCancel() override;

    DECLARE_MESSAGE_MAP()
};
