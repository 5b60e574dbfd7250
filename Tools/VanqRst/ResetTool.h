// The reset tool: the device its command line names is opened, the library's hold of every
// process on it and the device itself are reset, and it is closed again; one message box, with
// no owner, says how that went. The program's exit code is 1 whatever happened.
#pragma once

#include "Mfc/Afx.h"

// The string table, registered once.
void RegisterResetToolResources();

// The text size the tool loads its texts into, the terminating NUL included.
constexpr int kResetTextSize = 100;

// Runs the tool on `CommandLine` (the whole line is the device name; "HELP" or an empty line
// asks for the usage) and shows its one box: the usage with the caption "Reset Process Usage";
// "Error" and the first failing call's code with the caption "Reset Process " and that call's
// name (the calls after it are not made); or text 1 with the caption "Reset Process". Returns
// the program's exit code, 1.
int ResetDeviceProcesses(LPCSTR CommandLine);

class CVanqRstApp : public CWinApp {
public:
    CVanqRstApp() : CWinApp("VanqRst") {}
    // Runs the tool on the command line; FALSE, so that no message loop runs.
    BOOL InitInstance() override;
    // The exit code: 1 in every case.
    int ExitInstance() override;
};
