// The main dialog: initialisation with the device list and the fonts of the wizard pages,
// Select and Release, the radio buttons by the device's channel counts, the wizards and the
// factory-setting dialog, Exit and the close box; and the About box.
#include "VanqCalFDlg.h"

#include "Globals.h"
#include "Resource.h"
#include "Resources.h"
#include "VanqApi/Vanq.h"

#include <cstring>

namespace {

// Lists the devices the library reports, opens the chosen one through g_Calib and hands control to
// a wizard or the factory-setting dialog. OnInitDialog stores the names by index and OnSelect
// looks them up by the combo box's selection, so the list must keep the order in which it was
// filled. OnSelect serves as both Select and Release. While a device is open m_bSelected is 1, and
// the channel counts read at that point decide which radio buttons work and whether a wizard may
// start. Exit and the close box both go through CloseDevice before the dialog ends.
constexpr int kTextBytes = 256;          // every text the library writes
constexpr int kButtonTextChars = 260;    // what is read of the Select button's text
// In a LOGFONT a negative height means the height of the characters, a positive one that of the
// whole cell.
constexpr LONG kLargeFontHeight = -16;   // 16 pixels character height

CString LoadText(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

// Gives up the font an object holds and makes it anew from `font`.
void Recreate(CFont& target, const LOGFONT& font) {
    // The fonts are globals and may still hold a handle from an earlier dialog. MFC expects an
    // empty object when a new font is attached, and the old GDI font would leak.
    if (target.GetSafeHandle() != nullptr) target.DeleteObject();
    target.CreateFontIndirect(&font);
}

}  // namespace

// ---- About box -------------------------------------------------------------------------------

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {
    m_hIcon = AfxGetApp() != nullptr ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
}

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
    ON_WM_PAINT()
END_MESSAGE_MAP()

BOOL CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    return TRUE;
}

// The program's icon where the template keeps its place.
void CAboutDlg::OnPaint() {
    // Constructed before the early return on purpose: CPaintDC validates the update region, and
    // without that Windows would keep sending WM_PAINT.
    CPaintDC dc(this);
    CWnd* place = GetDlgItem(IDC_ABOUT_ICON);
    if (place == nullptr || m_hIcon == nullptr) return;
    CRect rect;
    // GetWindowRect answers in screen coordinates, while DrawIcon needs those of the client area.
    place->GetWindowRect(&rect);
    ScreenToClient(&rect);
    dc.DrawIcon(rect.left, rect.top, m_hIcon);
}

// ---- Main dialog -----------------------------------------------------------------------------

CVanqCalFDlg::CVanqCalFDlg(CWnd* parent) : CDialog(IDD_VANQCALF_DIALOG, parent) {
    // Must come before the icon is loaded here and before DoModal looks for the dialog template.
    RegisterCalResources();
    m_hIcon = AfxGetApp() != nullptr ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
}

void CVanqCalFDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_FACTORY_SETTING, m_btnFactory);
    DDX_Control(dx, IDC_START_ADJUSTMENT, m_btnStart);
    DDX_Control(dx, IDC_SELECT, m_btnSelect);
    DDX_Control(dx, IDC_DEVICE_LIST, m_cbDevice);
    DDX_Control(dx, IDC_ERROR_TEXT, m_stError);
    DDX_Control(dx, IDC_MODEL, m_stModel);
    DDX_Control(dx, IDC_AO_ADJUSTMENT, m_rbOutput);
    DDX_Control(dx, IDC_AI_ADJUSTMENT, m_rbInput);
}

BEGIN_MESSAGE_MAP(CVanqCalFDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_EXIT, &CVanqCalFDlg::OnExit)
    ON_BN_CLICKED(IDC_SELECT, &CVanqCalFDlg::OnSelect)
    ON_BN_CLICKED(IDC_START_ADJUSTMENT, &CVanqCalFDlg::OnStartAdjustment)
    ON_WM_CLOSE()
    ON_BN_CLICKED(IDC_FACTORY_SETTING, &CVanqCalFDlg::OnFactorySetting)
END_MESSAGE_MAP()

BOOL CVanqCalFDlg::OnInitDialog() {
    // The base call runs DoDataExchange, which attaches the control members to their windows; none
    // of them can be used before it.
    CDialog::OnInitDialog();

    const CString about = LoadText(IDS_ABOUTBOX);
    // FALSE asks for this window's own copy of the system menu, which may be changed; TRUE would
    // reset it.
    CMenu* menu = GetSystemMenu(FALSE);
    if (menu != nullptr && !about.IsEmpty()) {
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    m_rbInput.SetCheck(1);
    m_rbOutput.SetCheck(0);
    // The unselected state has to be set before the device list is read, because a match on the
    // command line calls OnSelect, which enables these buttons again.
    m_btnStart.EnableWindow(FALSE);
    m_btnFactory.EnableWindow(FALSE);
    m_bSelected = 0;

    // The device list; the command line as it stands is compared with each name.
    const char* commandLine = AfxGetApp() != nullptr && AfxGetApp()->m_lpCmdLine != nullptr ? AfxGetApp()->m_lpCmdLine : "";
    int match = -1;
    // The first index that gives an error ends the list, so a device after a gap would not be
    // shown.
    for (int i = 0; i < kMaxCalDevices; ++i) {
        char name[kTextBytes] = {};
        char model[kTextBytes] = {};
        if (RynQueryDeviceName(static_cast<WORD>(i), name, model) != 0) break;
        name[kTextBytes - 1] = model[kTextBytes - 1] = '\0';
        m_DeviceNames[i] = name;
        m_Devices[i] = model;
        CString entry;
        entry.Format("%s  %s", name, model);
        m_cbDevice.AddString(entry);
        // Upper and lower case count as equal. If several names match, the last one wins.
        if (_mbsicmp(reinterpret_cast<const unsigned char*>(name), reinterpret_cast<const unsigned char*>(commandLine)) == 0) match = i;
    }
    if (m_cbDevice.GetCount() == 0) m_btnSelect.EnableWindow(FALSE);
    m_cbDevice.SetCurSel(match >= 0 ? match : 0);
    // Acts as if the user had pressed Select on the matching entry.
    if (match >= 0) OnSelect();

    // The wizard pages' fonts: the dialog's, bold, and bold at 16 pixels.
    CFont* font = GetFont();
    LOGFONT logFont{};
    // One LOGFONT serves both fonts: the weight is set first and kept, so the large font is bold
    // too. If the dialog has no font, both globals stay as they were.
    if (font != nullptr && font->GetLogFont(&logFont) != 0) {
        logFont.lfWeight = 700;
        Recreate(g_fontBold, logFont);
        logFont.lfHeight = kLargeFontHeight;
        Recreate(g_fontLarge, logFont);
    }
    return TRUE;
}

void CVanqCalFDlg::ShowResult(LONG code) {
    m_stError.SetWindowText(code != 0 ? static_cast<const char*>(g_Calib.GetErrorText(code)) : "");
}

void CVanqCalFDlg::OnSelect() {
    char text[kButtonTextChars + 1] = {};
    m_btnSelect.GetWindowText(text, kButtonTextChars);
    // The button's own text is the state: anything but the Select text means Release. Both the
    // comparison and the changes below load it from the same resource, so the two cannot drift
    // apart.
    if (LoadText(IDS_SELECT) != text) {
        // Release
        m_cbDevice.EnableWindow(TRUE);
        m_stModel.SetWindowText("");
        m_rbInput.EnableWindow(TRUE);
        m_rbOutput.EnableWindow(TRUE);
        // A failing Close only shows its error; the dialog returns to the unselected state all the
        // same.
        m_lRet = g_Calib.Close();
        ShowResult(m_lRet);
        m_bSelected = 0;
        m_btnStart.EnableWindow(FALSE);
        m_btnFactory.EnableWindow(FALSE);
        m_btnSelect.SetWindowText(LoadText(IDS_SELECT));
        return;
    }

    m_cbDevice.EnableWindow(FALSE);
    const int entry = m_cbDevice.GetCurSel();
    // GetCurSel gives -1 when nothing is selected. Open then gets an empty name, and its result
    // decides what happens.
    const CString name = entry >= 0 && entry < kMaxCalDevices ? m_DeviceNames[entry] : CString();
    m_lRet = g_Calib.Open(name);
    if (m_lRet != 0) {
        ShowResult(m_lRet);
        m_bSelected = 0;
        m_btnStart.EnableWindow(FALSE);
        m_btnFactory.EnableWindow(FALSE);
        return;
    }
    m_bSelected = 1;
    m_btnStart.EnableWindow(TRUE);
    m_btnFactory.EnableWindow(TRUE);
    m_stError.SetWindowText("");
    m_stModel.SetWindowText(g_Calib.m_szDevice);

    g_Calib.m_AiCalib.ApplyConditions();
    // Must come before the two channel counts, which are asked of g_DevInfo without naming a
    // model.
    g_DevInfo.SetDevice(g_Calib.m_szDevice, g_Calib.m_Id);
    m_AiChannels = g_DevInfo.GetAiChannels();
    m_AoChannels = g_DevInfo.GetAoChannels();

    const bool input = m_AiChannels >= 1, output = m_AoChannels >= 1;
    m_rbInput.EnableWindow(input);
    m_rbOutput.EnableWindow(output);
    // With 8 inputs and no outputs, input becomes checked. With both kinds, or neither, the user's
    // earlier choice stays.
    if (input != output) {   // one kind only: it is the one chosen
        m_rbInput.SetCheck(input ? 1 : 0);
        m_rbOutput.SetCheck(output ? 1 : 0);
    }
    // From here on the next press takes the Release branch.
    m_btnSelect.SetWindowText(LoadText(IDS_RELEASE));
    g_Calib.m_AiCalib.LoadModelDefaults();
}

void CVanqCalFDlg::OnStartAdjustment() {
    // Select enables the button even for a device without analog channels; the press then does
    // nothing.
    if (m_AiChannels == 0 && m_AoChannels == 0) return;
    if (m_rbInput.GetCheck() == 1) RunAiWizard(*this);
    else RunAoWizard(*this);
}

void CVanqCalFDlg::OnFactorySetting() {
    if (m_AiChannels == 0 && m_AoChannels == 0) return;
    RunFactorySetting(*this);
}

void CVanqCalFDlg::CloseDevice() {
    // After a Release nothing is open, so Close is not called a second time.
    if (m_bSelected != 1) return;
    m_lRet = g_Calib.Close();
    ShowResult(m_lRet);
}

void CVanqCalFDlg::OnExit() {
    CloseDevice();
    EndDialog(IDCANCEL);
}

void CVanqCalFDlg::OnClose() {
    CloseDevice();
    CDialog::OnClose();
}

void CVanqCalFDlg::OnSysCommand(UINT id, LPARAM lParam) {
    // Windows uses the low four bits of a system command itself, so they are masked off before
    // comparing: 0xF063 counts as 0xF060.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        CDialog::OnSysCommand(id, lParam);
    }
}

void CVanqCalFDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        // A minimised window has its background erased as for an icon before the icon is drawn.
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        CRect client;
        GetClientRect(&client);
        const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
        // Centres the icon, rounding up: a client width of 37 and an icon of 32 give (37 - 32 + 1)
        // / 2 = 3.
        dc.DrawIcon((client.Width() - cx + 1) / 2, (client.Height() - cy + 1) / 2, m_hIcon);
        return;
    }
    CDialog::OnPaint();
}

// Windows asks for this cursor while the minimised window is dragged; icon and cursor handles are
// interchangeable here.
HCURSOR CVanqCalFDlg::OnQueryDragIcon() { return m_hIcon; }
