// The calibration program's application object.
#pragma once

#include "Mfc/Afx.h"

class CVanqCalFApp : public CWinApp {
public:
    CVanqCalFApp();
    // Runs the main dialog, with no parent, as the main window; FALSE, which ends the program.
    BOOL InitInstance() override;
};
