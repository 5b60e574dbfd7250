// Start-up: the main dialog is the program.
#include "VanqCalF.h"

#include "VanqCalFDlg.h"

CVanqCalFApp::CVanqCalFApp() : CWinApp("VanqCalF") {}

BOOL CVanqCalFApp::InitInstance() {
    CVanqCalFDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
