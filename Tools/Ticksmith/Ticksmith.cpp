// Start-up of the sampling-clock test program.
#include "Ticksmith.h"

#include "TicksmithDlg.h"

// Does all the program's work before returning: common controls, visual manager and resources come
// first, then the modal dialog, whose address m_pMainWnd holds only while it runs.
BOOL CTicksmithApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    CShellManager* shell = new CShellManager;
    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));
    RegisterTicksmithResources();
    CTicksmithDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    delete shell;
    return FALSE;
}
