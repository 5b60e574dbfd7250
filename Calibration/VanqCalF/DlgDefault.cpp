// The factory-setting dialog.
#include "DlgDefault.h"

#include "CalibrationReport.h"
#include "Globals.h"
#include "Resource.h"
#include "VanqCalFDlg.h"

namespace {

// Offers two actions on the open device: resetting adjustment registers through the engines in
// g_Calib, and saving a report that is then shown in a text program. RunFactorySettingDialog is
// the way in; it builds the dialog on its stack and returns once the dialog is closed. Only two
// radio buttons are bound to members, so the output choice is inferred when neither is checked.
CString LoadText(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

}  // namespace

CDlgDefault::CDlgDefault(CWnd* parent) : CDialog(IDD_DEFAULT, parent) {}

void CDlgDefault::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_FACTORY_BOTH, m_rbBoth);
    DDX_Control(dx, IDC_FACTORY_AI, m_rbInput);
}

BEGIN_MESSAGE_MAP(CDlgDefault, CDialog)
    ON_BN_CLICKED(IDC_FACTORY_CLOSE, &CDlgDefault::OnCloseButton)
    ON_BN_CLICKED(IDC_SET_FACTORY, &CDlgDefault::OnSetFactory)
    ON_BN_CLICKED(IDC_GET_CURRENT, &CDlgDefault::OnGetCurrent)
END_MESSAGE_MAP()

BOOL CDlgDefault::OnInitDialog() {
    // The base call runs DoDataExchange, which attaches m_rbBoth to its control; SetCheck would
    // have no window before it.
    CDialog::OnInitDialog();
    m_rbBoth.SetCheck(BST_CHECKED);
    return TRUE;
}

void CDlgDefault::OnCloseButton() { EndDialog(IDCANCEL); }

// The results stay in the engines' m_lRet; the dialog shows neither failure nor success.
void CDlgDefault::OnSetFactory() {
    if (AfxMessageBox(IDS_CONFIRM_FACTORY, MB_YESNO) != IDYES) return;
    if (m_rbBoth.GetCheck() == BST_CHECKED) {
        g_Calib.m_AiCalib.ResetAllToFactory();
        g_Calib.m_AoCalib.ResetAllToFactory();
    } else if (m_rbInput.GetCheck() == BST_CHECKED) {
        g_Calib.m_AiCalib.ResetAllToFactory();
    } else {
        // Neither bound button is checked, which leaves output only.
        g_Calib.m_AoCalib.ResetAllToFactory();
    }
}

void CDlgDefault::OnGetCurrent() {
    CFileDialog dialog(FALSE, "txt", "VanqCalF.txt", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "text(*.txt)|*.txt|All files(*.*)|*.*||",
                       this);
    // The dialog structure keeps only a pointer to the title, so this string must outlive DoModal.
    const CString title = LoadText(IDS_REPORT_TITLE);
    dialog.m_ofn.lpstrTitle = title;
    if (dialog.DoModal() != IDOK) return;
    const CString path = dialog.GetPathName();
    // A report that was not written is not opened: its box has said why.
    if (!WriteCalibrationReport(path)) return;
    char program[MAX_PATH] = {};
    // Looks first for a program registered for the chosen file. Without one, Notepad is started
    // with the path as its argument, and the box appears if that fails too.
    if (reinterpret_cast<INT_PTR>(FindExecutableA(path, nullptr, program)) > 31) {
        ShellExecuteA(m_hWnd, nullptr, path, nullptr, nullptr, SW_SHOWNORMAL);
    } else if (reinterpret_cast<INT_PTR>(ShellExecuteA(m_hWnd, nullptr, "notepad.exe", path, nullptr, SW_SHOWNORMAL)) < 32) {
        // The report is written all the same: the box says where.
        AfxMessageBox("Can't open the report file!\n" + LoadText(IDS_REPORT_WRITTEN_TO) + "\n" + path, MB_OK);
    }
}

void RunFactorySettingDialog(CVanqCalFDlg& owner) {
    CDlgDefault dialog(&owner);
    dialog.DoModal();
}
