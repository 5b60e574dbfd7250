// Start-up of the API timing program.
#include "VanqSpec.h"

#include "VanqSpecDlg.h"

BOOL CVanqSpecApp::InitInstance() {
    RegisterSpecResources();
    CVanqSpecDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
