// The calibration launcher: it checks that the API library is complete, finds the device its
// command line names, and starts the calibration program of that device's model from the
// system directory with its own command line. It has no window: what it says is one message
// box, and it ends after one pass.
#pragma once

#include "Mfc/Afx.h"

// The string table, registered once.
void RegisterLauncherResources();

// The program that calibrates `Model` (compared exactly): 1 with "VanqCalF.exe" copied into
// Program (13 bytes); 0 for a model no program calibrates, Program untouched.
int LookupCalibProgram(LPCSTR Model, LPSTR Program);

// One pass of the launcher on `CommandLine`: the binder's text when the library or one of its
// functions is missing; text 1 when no device (of indexes 0 to 255) has that name, compared
// without letter case; text 2 when its model has no calibration program; text 3 with the
// shell's code and the path when the program cannot be started. Each in one OK box; nothing
// is waited for.
void LaunchCalibration(LPCSTR CommandLine);

class CVanqCalApp : public CWinApp {
public:
    CVanqCalApp() : CWinApp("VanqCal") {}
    // One pass of the launcher; FALSE, so that no message loop runs.
    BOOL InitInstance() override;
};
