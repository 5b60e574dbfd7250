// The main dialog: initialisation, the device list, Select and Release, the set-up of each unit
// of the opened device, the library's error box, the speed-measurement program and the report
// command. The live panel's routines are in LivePanel.cpp.
#include "VanqDiagDlg.h"

#include "DiagApiTable.h"
#include "RangeCodes.h"
#include "Resource.h"
#include "Resources.h"
#include "VanqDiag.h"

#include <cstdio>
#include <cstring>

using namespace diag;

// Opens one device at a time through the bound library and fits the panel's controls to what that
// device has. OnInitDialog binds the library, fills the device list and builds the chart; after
// that the Select button alternates between Select and Release by way of OnSelect. Select opens
// the device as m_sId, reads its model and channel counts into the members, and then the Setup
// routines enable or grey their controls from those counts, so the lookup has to come first.
// m_bApiBound tells whether the library can be called at all, and m_bOpen whether errors of the
// device are shown. The panel timer is started by Select and stopped by Release.
short g_sLastInputMethod = 0;

namespace {

constexpr long kNotShown = 21043;              // a result the error box never shows
constexpr long kListEnd = 20096;               // the device listing's answer past its last entry
// m_szInitError in the class is declared with the same 256 and also receives library text, so the
// two sizes must change together.
constexpr int kTextBytes = 256;                // every text the library writes
constexpr int kRangeListEntries = 100;         // range-list indexes asked for
// Item codes passed as the second argument of RynGetDeviceInfo; the type behind the output
// pointers differs with the item.
constexpr WORD kInfoDiBits = 3, kInfoDoBits = 4, kInfoCntChannels = 5, kInfoAiReadMode = 200;
constexpr WORD kInfoAiRanges = 10002, kInfoAoRanges = 20002, kInfoAiMethods = 10004;
constexpr WORD kLoopbackMethodBit = 0x4;
constexpr int kDefaultSliderPosition = 4;

// The result of LoadString is dropped, so an id without a string gives an empty text instead of a
// failure.
CString LoadText(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

}  // namespace

// SetCurSel sends no CBN_SELCHANGE, so the change handler does not run here; callers set their own
// channel member to 0 to match. With a count of 0 the list is left empty and without a selection.
void FillChannels(CComboBox& list, int count) {
    list.ResetContent();
    for (int i = 0; i < count; ++i) {
        CString entry;
        entry.Format("%d", i);
        list.AddString(entry);
    }
    list.SetCurSel(0);
}

// The icon stays null when no application object exists; the window itself is not there yet, so
// nothing here may touch a control.
CVanqDiagDlg::CVanqDiagDlg(CWnd* parent) : CDialog(IDD_VANQDIAG_DIALOG, parent) {
    RegisterDiagResources();
    m_hIcon = AfxGetApp() != nullptr ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
}

// Ties the control members to their windows. It runs from CDialog::OnInitDialog, so the members
// are usable only after that call. The eight input and the eight output bits are addressed as
// first id plus bit number, which requires consecutive ids in the resources.
void CVanqDiagDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_DEVICE_LIST, m_cbDevice);
    DDX_Control(dx, IDC_SELECT, m_btnSelect);
    DDX_Control(dx, IDC_MODEL, m_stModel);
    DDX_Control(dx, IDC_SPEED, m_slSpeed);
    DDX_Control(dx, IDC_CHART_PLACE, m_stChartPlace);
    DDX_Control(dx, IDC_AI_CHANNEL, m_cbAiChannel);
    DDX_Control(dx, IDC_AI_METHOD, m_cbAiMethod);
    DDX_Control(dx, IDC_AI_RANGE, m_cbAiRange);
    DDX_Control(dx, IDC_AO_CHANNEL, m_cbAoChannel);
    DDX_Control(dx, IDC_AO_RANGE, m_cbAoRange);
    DDX_Control(dx, IDC_WAVE_DC, m_btnWaveDc);
    DDX_Control(dx, IDC_WAVE_SIN, m_btnWaveSin);
    DDX_Control(dx, IDC_WAVE_RECT, m_btnWaveRect);
    DDX_Control(dx, IDC_AO_VOLTS, m_edAoVolts);
    DDX_Control(dx, IDC_APPLY, m_btnApply);
    DDX_Control(dx, IDC_LOOPBACK, m_btnLoopback);
    for (int b = 0; b < 8; ++b) {
        DDX_Control(dx, IDC_DI_BIT0 + b, m_btnDi[b]);
        DDX_Control(dx, IDC_DO_BIT0 + b, m_btnDo[b]);
    }
    DDX_Control(dx, IDC_CNT_CHANNEL, m_cbCntChannel);
    DDX_Control(dx, IDC_CLEAR_COUNTER, m_btnClear);
    DDX_Control(dx, IDC_MEASURE_TOOL, m_btnMeasure);
}

// The output switches have one handler per bit because a click handler gets no argument; each
// forwards its bit number to OnDoSwitch. The ids are again counted from IDC_DO_BIT0, in step with
// DoDataExchange.
BEGIN_MESSAGE_MAP(CVanqDiagDlg, CDialog)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_EXIT, &CVanqDiagDlg::OnExit)
    ON_BN_CLICKED(IDC_SELECT, &CVanqDiagDlg::OnSelect)
    ON_BN_CLICKED(IDC_DIAGNOSIS, &CVanqDiagDlg::OnDiagnosis)
    ON_BN_CLICKED(IDC_MEASURE_TOOL, &CVanqDiagDlg::OnMeasureTool)
    ON_WM_TIMER()
    ON_WM_HSCROLL()
    ON_BN_CLICKED(IDC_DO_BIT0 + 0, &CVanqDiagDlg::OnDoSwitch0)
    ON_BN_CLICKED(IDC_DO_BIT0 + 1, &CVanqDiagDlg::OnDoSwitch1)
    ON_BN_CLICKED(IDC_DO_BIT0 + 2, &CVanqDiagDlg::OnDoSwitch2)
    ON_BN_CLICKED(IDC_DO_BIT0 + 3, &CVanqDiagDlg::OnDoSwitch3)
    ON_BN_CLICKED(IDC_DO_BIT0 + 4, &CVanqDiagDlg::OnDoSwitch4)
    ON_BN_CLICKED(IDC_DO_BIT0 + 5, &CVanqDiagDlg::OnDoSwitch5)
    ON_BN_CLICKED(IDC_DO_BIT0 + 6, &CVanqDiagDlg::OnDoSwitch6)
    ON_BN_CLICKED(IDC_DO_BIT0 + 7, &CVanqDiagDlg::OnDoSwitch7)
    ON_CBN_SELCHANGE(IDC_AI_CHANNEL, &CVanqDiagDlg::OnAiChannelChange)
    ON_CBN_SELCHANGE(IDC_AI_METHOD, &CVanqDiagDlg::OnInputMethodChange)
    ON_CBN_SELCHANGE(IDC_AI_RANGE, &CVanqDiagDlg::OnAiRangeChange)
    ON_CBN_SELCHANGE(IDC_AO_CHANNEL, &CVanqDiagDlg::OnAoChannelChange)
    ON_CBN_SELCHANGE(IDC_AO_RANGE, &CVanqDiagDlg::OnAoRangeChange)
    ON_BN_CLICKED(IDC_WAVE_DC, &CVanqDiagDlg::OnWaveDc)
    ON_BN_CLICKED(IDC_WAVE_SIN, &CVanqDiagDlg::OnWaveSin)
    ON_BN_CLICKED(IDC_WAVE_RECT, &CVanqDiagDlg::OnWaveRect)
    ON_BN_CLICKED(IDC_APPLY, &CVanqDiagDlg::OnApply)
    ON_BN_CLICKED(IDC_LOOPBACK, &CVanqDiagDlg::OnLoopback)
    ON_CBN_SELCHANGE(IDC_CNT_CHANNEL, &CVanqDiagDlg::OnCntChannelChange)
    ON_BN_CLICKED(IDC_CLEAR_COUNTER, &CVanqDiagDlg::OnClearCounter)
END_MESSAGE_MAP()

BOOL CVanqDiagDlg::OnInitDialog() {
    // Must come first: it attaches the control members that the rest of this method uses.
    CDialog::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // Bind the library; without every row no device work is done in this run.
    CString message;
    m_bApiBound = BindApiTable(DiagApiTable, message) == 1 ? 1 : 0;
    if (!m_bApiBound) AfxMessageBox(message, MB_OK);
    CString kernelMessage;
    // A failure here is not reported and does not stop device work; only the pointer is cleared,
    // so that it can be tested before a call.
    if (BindApiTable(DiagKernelTable, kernelMessage) != 1) diag::GlobalMemoryStatusEx.proc = nullptr;

    // The device list; a command line equal to a name selects that entry (the last one wins).
    int preselect = -1;
    const char* commandLine = AfxGetApp() != nullptr && AfxGetApp()->m_lpCmdLine != nullptr ? AfxGetApp()->m_lpCmdLine : "";
    if (m_bApiBound) {
        long listed = 0;
        // The loop ends at the first non-zero answer. If entry 3 fails, entries 0 to 2 stay in the
        // list and no box appears, because the box below is only for an empty list. With all 127
        // entries read, listed ends as 0.
        for (int i = 0; i < kMaxDevices; ++i) {
            char name[kTextBytes] = {};
            char model[kTextBytes] = {};
            listed = RynQueryDeviceName(static_cast<WORD>(i), name, model);
            if (listed != 0) break;
            // Names and models are stored under the same index as the list entry. Select uses the
            // list position as an index into m_strDeviceNames, so the list must keep insertion
            // order and must not be sorted.
            m_strDeviceNames[i] = name;
            m_strModels[i] = model;
            CString entry;
            entry.Format("%s  %s", name, model);
            m_cbDevice.AddString(entry);
            // The comparison ignores letter case, unlike the lookups after Select, which compare
            // the stored name exactly.
            if (_mbsicmp(reinterpret_cast<const unsigned char*>(name), reinterpret_cast<const unsigned char*>(commandLine)) == 0) {
                preselect = i;
            }
        }
        // No list at all (no host at the socket, a list that cannot be used): the library's
        // reason, once, instead of an empty window that says nothing.
        if (m_cbDevice.GetCount() == 0 && listed != 0 && listed != kListEnd) {
            char text[kTextBytes] = {};
            RynGetErrorString(listed, text);
            CString reason;
            reason.Format("%s\n    code:%ld", text, listed);
            AfxMessageBox(reason, MB_OK);
        }
    }
    if (m_cbDevice.GetCount() == 0) m_btnSelect.EnableWindow(FALSE);

    // The chart sits where the hidden placeholder is.
    m_pDC = GetDC();
    // The position comes from the window rectangle, converted from screen to dialog coordinates;
    // the size comes from the client rectangle, so the placeholder's border does not count. The
    // chart has to exist before SetupAiControls, which sets its colours and may clear it.
    CRect place;
    m_stChartPlace.GetWindowRect(&place);
    ScreenToClient(&place);
    CRect client;
    m_stChartPlace.GetClientRect(&client);
    m_chart.Create(m_pDC, place.left, place.top, client.Width(), client.Height());

    m_slSpeed.SetRange(1, 10);
    m_slSpeed.SetPos(kDefaultSliderPosition);
    // SetPos sends no scroll message, so the interval is worked out here by hand.
    m_nInterval = IntervalForSliderPosition(kDefaultSliderPosition);

    // No device is open yet and the channel counts are still 0, so these calls put each group into
    // its greyed or absent state.
    SetupAiControls();
    SetupAoControls();
    SetupDioControls();
    SetupCounterControls();
    // The three waveform buttons need consecutive ids for this call. It sends no click, hence the
    // direct call of OnWaveDc.
    CheckRadioButton(IDC_WAVE_DC, IDC_WAVE_RECT, IDC_WAVE_DC);
    OnWaveDc();
    m_edAoVolts.SetWindowText("0.0");

    // The speed-measurement program is offered only where it is installed.
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof system);
    CString tool;
    tool.Format("%s\\VanqSpec.exe", system);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(tool, &found);
    // The search only tests whether the file exists; a handle from a successful search has to be
    // closed.
    if (search == INVALID_HANDLE_VALUE) {
        m_btnMeasure.ShowWindow(SW_HIDE);
    } else {
        FindClose(search);
    }

    m_cbDevice.SetCurSel(preselect >= 0 ? preselect : 0);
    // Comes last because Select relies on the chart, the slider and the controls set up above.
    if (preselect >= 0) OnSelect();
    return TRUE;
}

// The button's caption is the state: anything other than the Select text means a device is
// selected. The caption changes even when RynInit failed, so the next click goes through Release
// and frees the device list again.
void CVanqDiagDlg::OnSelect() {
    CString text;
    m_btnSelect.GetWindowText(text);
    if (text != LoadText(IDS_SELECT)) {
        Release();
        m_btnSelect.SetWindowText(LoadText(IDS_SELECT));
    } else {
        Select();
        m_btnSelect.SetWindowText(LoadText(IDS_RELEASE));
    }
}

void CVanqDiagDlg::Select() {
    if (!m_bApiBound) return;
    // The list stays locked until Release, so the entry shown remains the device in use.
    m_cbDevice.EnableWindow(FALSE);
    const int entry = m_cbDevice.GetCurSel();
    // Without a selection GetCurSel gives -1 and the name becomes empty instead of indexing
    // outside the array.
    m_strDeviceName = entry >= 0 && entry < kMaxDevices ? m_strDeviceNames[entry] : CString();
    m_bAiStopped = 0;
    m_bDeviceLost = 0;
    // Set before RynInit because ShowApiError shows nothing while m_bOpen is 0; a failure to open
    // would otherwise go unseen. It is taken back below once that box has been shown.
    m_bOpen = 1;

    m_lResult = RynInit(m_strDeviceName, &m_sId);
    ShowApiError(m_lResult);
    // Kept apart, with its text, because m_lResult is overwritten by the calls that follow.
    m_lInitResult = m_lResult;
    RynGetErrorString(m_lInitResult, m_szInitError);
    if (m_lInitResult != 0) m_bOpen = 0;   // Select goes on; nothing further is shown

    if (g_bResetProcess) m_lResult = RynResetProcess(m_sId);
    char revision[kTextBytes] = {};
    m_lResult = RynGetDeviceRevision(m_sId, revision);
    m_strRevision = revision;

    // Needs the id from RynInit for the analog channel counts, and supplies the model text and the
    // counts that the type query, the Setup routines and the counter start depend on.
    LookupSelectedDevice(m_strDeviceName, m_strModel, &m_nAiChannels, &m_nAoChannels, &m_nDiBits, &m_nDoBits, &m_nCntChannels);
    m_lResult = RynGetDeviceType(m_strModel, &m_sDeviceType);
    LookupAiReadMode(m_strDeviceName, &m_sSingleAiSR);
    m_stModel.SetWindowText(m_strModel);

    SetupAiControls();
    SetupAoControls();
    SetupDioControls();
    SetupCounterControls();

    m_lResult = RynResetDevice(m_sId);

    // This model gets counters 0 and 1 started by one call; the other models get one start call
    // per counter, and none when the count is 0.
    if (ModelIs({"BRD-138"})) {
        WORD channels[2] = {0, 1};
        m_lResult = RynCntmStartCount(m_sId, channels, 2);
        ShowApiError(m_lResult);
    } else {
        for (short ch = 0; ch < m_nCntChannels; ++ch) {
            m_lResult = RynStartCnt(m_sId, static_cast<WORD>(ch));
            ShowApiError(m_lResult);
        }
    }

    m_nInterval = IntervalForSliderPosition(m_slSpeed.GetPos());
    // A timer set again under the same id replaces the earlier one, so it does no harm that
    // ShowApiError may already have started it.
    SetTimer(kPanelTimer, static_cast<UINT>(m_nInterval), nullptr);

    // These models' outputs are the upper byte of their lines: the switches write bits 8 to 15.
    if (ModelIs({"BRD-136", "BRD-137", "BRD-141", "BRD-142"})) m_lResult = RynSetDioDirection(m_sId, 2);
}

// m_bOpen is cleared only after RynExit, since ShowApiError needs it set to show a failing exit.
// The device name is emptied last, so a caller that still needs it has to copy it beforehand.
void CVanqDiagDlg::Release() {
    KillTimer(kPanelTimer);
    m_cbDevice.EnableWindow(TRUE);
    m_stModel.SetWindowText("");
    if (m_bApiBound) {
        m_lResult = RynExit(m_sId);
        if (!m_bDeviceLost) ShowApiError(m_lResult);   // a device gone has had its box
    }
    m_bOpen = 0;
    m_strDeviceName.Empty();
}

// Shows the library's text for a code, except for success, kNotShown, an unbound library or a
// device that is not open. The timer is stopped around the box because a message box keeps
// dispatching messages: ticks would go on running behind it, and a failing one could open box upon
// box.
void CVanqDiagDlg::ShowApiError(long Code) {
    if (!m_bApiBound || Code == 0 || Code == kNotShown || !m_bOpen) return;
    char text[kTextBytes] = {};
    RynGetErrorString(Code, text);
    KillTimer(kPanelTimer);
    CString message;
    message.Format("%s\n    code:%ld", text, Code);
    AfxMessageBox(message, MB_OK);
    SetTimer(kPanelTimer, static_cast<UINT>(m_nInterval), nullptr);
}

// Compares only the beginning, so "BRD-136" also accepts a model text such as "BRD-136A"; a longer
// number starting with the same digits would match as well.
bool CVanqDiagDlg::ModelIs(std::initializer_list<const char*> models) const {
    for (const char* model : models) {
        if (std::strncmp(m_strModel, model, std::strlen(model)) == 0) return true;
    }
    return false;
}

// Walks the library's list again to find the model for a name, then asks for the counts. Returns 1
// on the first match and 0 otherwise.
int CVanqDiagDlg::LookupSelectedDevice(const char* Name, CString& Model, short* AiChannels, short* AoChannels, short* DiBits,
                                       short* DoBits, short* CntChannels) {
    if (!m_bApiBound) return 0;
    // Cleared before the search, so a name that is not found leaves an empty model and zero
    // counts, and the Setup routines then switch their groups off.
    Model.Empty();
    *AiChannels = *AoChannels = *DiBits = *DoBits = *CntChannels = 0;
    for (int i = 0; i < kMaxDevices; ++i) {
        char name[kTextBytes] = {};
        char model[kTextBytes] = {};
        if (RynQueryDeviceName(static_cast<WORD>(i), name, model) != 0) break;
        if (std::strcmp(name, Name) != 0) continue;
        Model = model;
        // A failing query leaves its count as the call left it.
        RynGetAiMaxChannels(m_sId, reinterpret_cast<WORD*>(AiChannels));
        RynGetAoMaxChannels(m_sId, reinterpret_cast<WORD*>(AoChannels));
        RynGetDeviceInfo(model, kInfoDiBits, DiBits, nullptr, nullptr);
        RynGetDeviceInfo(model, kInfoDoBits, DoBits, nullptr, nullptr);
        RynGetDeviceInfo(model, kInfoCntChannels, CntChannels, nullptr, nullptr);
        return 1;
    }
    return 0;
}

// Unlike the counts in LookupSelectedDevice, Value is cleared only after a match; for a name that
// is not listed it keeps what it held before.
int CVanqDiagDlg::LookupAiReadMode(const char* Name, short* Value) {
    if (!m_bApiBound) return 0;
    for (int i = 0; i < kMaxDevices; ++i) {
        char name[kTextBytes] = {};
        char model[kTextBytes] = {};
        if (RynQueryDeviceName(static_cast<WORD>(i), name, model) != 0) break;
        if (std::strcmp(name, Name) != 0) continue;
        *Value = 0;
        RynGetDeviceInfo(model, kInfoAiReadMode, Value, nullptr, nullptr);
        return 1;
    }
    return 0;
}

namespace {

// Fills a range list from the device information `code`: "%d: %s", " *" after the default;
// selects the last default (entry 0 when none).
void FillRanges(CComboBox& list, const CString& model, WORD code, long& result) {
    list.ResetContent();
    int selected = 0;
    // Indexes are asked for in order until the first failure, so list position and range index are
    // the same number and k can serve as the selection. With defaults at 1 and 3, entry 3 is
    // selected. The failing code that ends the loop is left in result and is not an error to show.
    for (int k = 0; k < kRangeListEntries; ++k) {
        WORD index = static_cast<WORD>(k);
        short range = 0;
        DWORD isDefault = 0;
        result = RynGetDeviceInfo(model, code, &index, &range, &isDefault);
        if (result != 0) break;
        CString entry;
        entry.Format(isDefault == 1 ? "%d: %s *" : "%d: %s", range, RangeCodeText(range).GetString());
        list.AddString(entry);
        if (isDefault == 1) selected = k;
    }
    list.SetCurSel(selected);
}

}  // namespace

int CVanqDiagDlg::SetupAiControls() {
    // Greyed first, so that the early returns below leave the group disabled.
    m_cbAiChannel.EnableWindow(FALSE);
    m_cbAiMethod.EnableWindow(FALSE);
    m_cbAiRange.EnableWindow(FALSE);
    if (m_nAiChannels == 0) {
        SetChartColors(0);
        m_chart.Clear();
        return 0;
    }
    if (!m_bApiBound) return 0;
    SetChartColors(1);
    m_cbAiChannel.EnableWindow(TRUE);
    m_cbAiMethod.EnableWindow(TRUE);
    m_cbAiRange.EnableWindow(TRUE);
    FillChannels(m_cbAiChannel, m_nAiChannels);
    m_sAiChannel = 0;
    g_sLastInputMethod = 0;

    // Input methods: probe which of the two the device takes, then restore its own.
    m_cbAiMethod.ResetContent();
    // Both texts are listed in advance so that they stay visible, greyed and with none selected,
    // when the device cannot report its method.
    m_cbAiMethod.AddString(LoadText(IDS_SINGLEEND));
    m_cbAiMethod.AddString(LoadText(IDS_DIFFERENTIAL));
    WORD method = 0;
    m_lResult = RynGetAiInputMethod(m_sId, &method);
    if (m_lResult != 0) {
        m_cbAiMethod.SetCurSel(-1);
        m_cbAiMethod.EnableWindow(FALSE);
    } else {
        // The value serves below both as list index and as the method written back, so anything
        // above 1 is treated as 0.
        if (method > 1) method = 0;
        m_cbAiMethod.ResetContent();
        // The probe really changes the setting: after two accepted calls the device stands at
        // method 1, whatever it had before. That is why the write-back further down must stay
        // after the probe.
        const bool single = RynSetAiInputMethod(m_sId, 0) == 0;
        const bool differential = RynSetAiInputMethod(m_sId, 1) == 0;
        if (single && differential) {
            m_cbAiMethod.AddString(LoadText(IDS_SINGLEEND));
            m_cbAiMethod.AddString(LoadText(IDS_DIFFERENTIAL));
            m_cbAiMethod.SetCurSel(method);
            g_sLastInputMethod = static_cast<short>(method);
        } else if (single) {
            m_cbAiMethod.AddString(LoadText(IDS_SINGLEEND));
            m_cbAiMethod.SetCurSel(0);
            g_sLastInputMethod = 0;
        } else if (differential) {
            m_cbAiMethod.AddString(LoadText(IDS_DIFFERENTIAL));
            m_cbAiMethod.SetCurSel(0);
            // g_sLastInputMethod is a list index, not a method number. With differential as the
            // only entry, index 0 stands for method 1.
            g_sLastInputMethod = 0;
        }
        m_lResult = RynSetAiInputMethod(m_sId, method);
        m_cbAiMethod.EnableWindow(TRUE);
    }

    FillRanges(m_cbAiRange, m_strModel, kInfoAiRanges, m_lResult);
    // Filling the list and setting its selection sends no change message, so the handler is called
    // for the range just selected.
    OnAiRangeChange();
    return 1;
}

int CVanqDiagDlg::SetupAoControls() {
    CWnd* const controls[] = {&m_cbAoChannel, &m_cbAoRange, &m_btnApply, &m_edAoVolts, &m_btnLoopback,
                              &m_btnWaveDc, &m_btnWaveSin, &m_btnWaveRect};
    for (CWnd* c : controls) c->EnableWindow(FALSE);
    if (m_nAoChannels == 0 || !m_bApiBound) return 0;
    for (CWnd* c : controls) {
        // Loopback is left out here, because it also needs analog inputs and the method bit tested
        // below.
        if (c != &m_btnLoopback) c->EnableWindow(TRUE);
    }
    if (m_nAiChannels > 0) {
        WORD methods = 0;
        // Only the one bit counts: methods 5 gives 5 & 4 = 4 and enables the button, methods 3
        // gives 0 and leaves it greyed. A failing query leaves it greyed too.
        if (RynGetDeviceInfo(m_strModel, kInfoAiMethods, &methods, nullptr, nullptr) == 0 && (methods & kLoopbackMethodBit) != 0) {
            m_btnLoopback.EnableWindow(TRUE);
            m_btnLoopback.SetCheck(BST_UNCHECKED);
        }
    }
    FillChannels(m_cbAoChannel, m_nAoChannels);
    m_sAoChannel = 0;
    FillRanges(m_cbAoRange, m_strModel, kInfoAoRanges, m_lResult);
    OnAoRangeChange();
    return 1;
}

// First puts all eight positions of both rows into the absent state, which wipes what the previous
// device showed, then redraws the bits that exist. It makes no library call and so does not ask
// for m_bApiBound.
int CVanqDiagDlg::SetupDioControls() {
    for (int b = 0; b < 8; ++b) {
        m_btnDi[b].SetWindowText("");
        m_btnDi[b].SetBitmaps(IDB_DI_ABSENT);
        m_btnDi[b].DrawTransparent();
        m_btnDo[b].SetWindowText("");
        m_btnDo[b].SetCheck(BST_UNCHECKED);
        m_btnDo[b].SetBtnCursor(IDC_SWITCH_CURSOR);
        m_btnDo[b].SetBitmaps(IDB_DO_ABSENT);
        m_btnDo[b].DrawTransparent();
    }
    if (m_nDiBits == 0 && m_nDoBits == 0) return 0;
    // The panel has eight positions per row: a device with 16 input bits shows the first 8, one
    // with 3 bits shows 0 to 2 and leaves the rest absent.
    for (int b = 0; b < std::min<int>(m_nDiBits, 8); ++b) m_btnDi[b].SetBitmaps(IDB_DI_DARK);
    for (int b = 0; b < std::min<int>(m_nDoBits, 8); ++b) m_btnDo[b].SetBitmaps(IDB_DO_ON, IDB_DO_OFF);
    return 1;
}

int CVanqDiagDlg::SetupCounterControls() {
    m_cbCntChannel.EnableWindow(FALSE);
    m_btnClear.EnableWindow(FALSE);
    // The old reading is blanked as well, so a device without counters does not show the previous
    // one's value.
    SetDlgItemText(IDC_CNT_VALUE, "");
    SetDlgItemText(IDC_CNT_STATUS, "");
    if (m_nCntChannels == 0 || !m_bApiBound) return 0;
    m_cbCntChannel.EnableWindow(TRUE);
    m_btnClear.EnableWindow(TRUE);
    FillChannels(m_cbCntChannel, m_nCntChannels);
    m_sCntChannel = 0;
    return 1;
}

void CVanqDiagDlg::OnDiagnosis() {
    CFileDialog dialog(FALSE, "txt", "VanqRep.txt", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       "text(*.txt)|*.txt|All files(*.*)|*.*||", this);
    const CString title = LoadText(IDS_REPORT_TITLE);
    // The dialog keeps only the pointer, so title has to live until DoModal returns.
    dialog.m_ofn.lpstrTitle = title;
    if (dialog.DoModal() != IDOK) return;
    const CString path = dialog.GetPathName();
    // A report that could not be written is not opened (its box has already said why).
    if (!WriteDiagnosticReport(path)) return;
    char program[MAX_PATH] = {};
    // FindExecutable looks at an existing file, so it can only be asked after the report is
    // written. A result of 31 means that no program is associated with the file type; notepad is
    // tried then.
    if (reinterpret_cast<INT_PTR>(FindExecutableA(path, nullptr, program)) > 31) {
        ShellExecuteA(m_hWnd, nullptr, path, nullptr, nullptr, SW_SHOWNORMAL);
    } else if (reinterpret_cast<INT_PTR>(ShellExecuteA(m_hWnd, nullptr, "notepad.exe", path, nullptr, SW_SHOWNORMAL)) < 32) {
        // The report is written all the same: the user is told where to find it.
        AfxMessageBox("Can't open the report file!\n" + LoadText(IDS_REPORT_WRITTEN_TO) + "\n" + path, MB_OK);
    }
}

void CVanqDiagDlg::OnMeasureTool() {
    if (!m_bApiBound) return;
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof system);
    CString path;
    path.Format("%s\\VanqSpec.exe", system);
    const bool wasOpen = m_bOpen == 1;
    // Copied before the release, which empties m_strDeviceName.
    const CString device = m_strDeviceName;
    if (wasOpen) OnSelect();   // releases it: the measuring program opens the device itself

    CString line;
    // The path is quoted so that blanks in it do not split the program name from the device name
    // that follows as its argument.
    line.Format("\"%s\" %s", path.GetString(), device.GetString());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    // The command line goes in through GetBuffer because CreateProcess takes a writable buffer.
    if (!CreateProcessA(path, line.GetBuffer(0), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return;
    CloseHandle(process.hThread);   // only the process is waited for
    // The dialog waits without a limit, as the user does: it ends when the user closes that program.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    // The button reads Select again after the release above, so this call opens the device at the
    // current list position once more.
    if (wasOpen) OnSelect();
}

void CVanqDiagDlg::OnExit() {
    OnCancel();
}

// Enter arrives here; the base version would end the dialog without RynExit and without stopping
// the timer.
void CVanqDiagDlg::OnOK() { OnCancel(); }

void CVanqDiagDlg::OnCancel() {
    // Only an open device is closed: after Release, or with none opened, its Id is no longer ours.
    if (m_bApiBound && m_bOpen) RynExit(m_sId);
    KillTimer(kPanelTimer);
    EndDialog(IDCANCEL);
}

void CVanqDiagDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        CRect client;
        GetClientRect(&client);
        // Centres a 32-pixel icon, with the added 1 rounding up: a width of 37 gives (37 - 32 + 1)
        // / 2 = 3. The CPaintDC also marks the window as painted; without it Windows would keep
        // sending WM_PAINT.
        dc.DrawIcon((client.Width() - 32 + 1) / 2, (client.Height() - 32 + 1) / 2, m_hIcon);
        return;
    }
    m_chart.Refresh();
    CDialog::OnPaint();
}

HCURSOR CVanqDiagDlg::OnQueryDragIcon() { return m_hIcon; }
