// The API timing program's application object: it runs the timing dialog modally and ends.
#pragma once

#include "Mfc/Afx.h"

// The resources in English and Japanese, registered once.
void RegisterSpecResources();

class CVanqSpecApp : public CWinApp {
public:
    CVanqSpecApp() : CWinApp("VanqSpec") {}
    // Runs the dialog on the command line's device; FALSE, so that no message loop runs.
    BOOL InitInstance() override;
};
