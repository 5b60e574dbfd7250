// The sampling-clock test program's application object: it runs the test dialog modally and
// ends, storing no settings.
#pragma once

#include "Mfc/Afx.h"

// The resources in English and Japanese, registered once.
void RegisterTicksmithResources();

class CTicksmithApp : public CWinApp {
public:
    CTicksmithApp() : CWinApp("Ticksmith") {}
    // Runs the dialog on the command line's device; FALSE, so that no message loop runs.
    BOOL InitInstance() override;
};
