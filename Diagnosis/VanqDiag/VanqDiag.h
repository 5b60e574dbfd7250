// The diagnosis program's application object and its start-up switches.
#pragma once

#include "Mfc/Afx.h"

// "/NOIRQ" was on the command line: accepted and recorded, nothing depends on it.
extern int g_bNoIrq;
// "/R" was on the command line: each Select resets the process's hold on the device.
extern int g_bResetProcess;

class CVanqDiagApp : public CWinApp {
public:
    CVanqDiagApp();
    // Starts once (unless "/M"), takes the switches and runs the main dialog; FALSE in every case.
    BOOL InitInstance() override;

    // The named mutex of the single-instance rule; open until the process ends.
    HANDLE m_hMutex = nullptr;
};
