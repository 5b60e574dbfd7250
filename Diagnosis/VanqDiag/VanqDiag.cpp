// Start-up: one instance at a time unless "/M", the switches found anywhere on the command line
// in any letter case, then the main dialog.
#include "VanqDiag.h"

#include "VanqDiagDlg.h"

int g_bNoIrq = 0;
int g_bResetProcess = 0;

namespace {
constexpr char kMutexName[] = "VANQDIAG";
}

CVanqDiagApp::CVanqDiagApp() : CWinApp("VanqDiag") {}

BOOL CVanqDiagApp::InitInstance() {
    // The switches are looked for in an upper-cased copy; the dialog compares the raw line with
    // the device names, so a line that carries a switch never preselects a device.
    CString line = m_lpCmdLine;
    line.MakeUpper();
    if (line.Find("/M") < 0) {
        HANDLE running = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kMutexName);
        if (running != nullptr) {
            CloseHandle(running);
            return FALSE;   // another instance runs: leave without a word
        }
        m_hMutex = CreateMutexA(nullptr, FALSE, kMutexName);
    }
    if (line.Find("/NOIRQ") >= 0) g_bNoIrq = 1;
    if (line.Find("/R") >= 0) g_bResetProcess = 1;

    CVanqDiagDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
