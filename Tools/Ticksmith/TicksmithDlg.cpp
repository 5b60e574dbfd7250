// The sampling-clock test dialog: the device list, the settings, Measure Start and Stop, and the
// library's event messages that count data and restart the unit at slower clocks.
#include "TicksmithDlg.h"

#include "Resource.h"
#include "Ticksmith.h"
#include "VanqApi/Vanq.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

constexpr double kTwoPi = 6.28318530717958;
constexpr LONG kAmplitude16Bits = 0x7FFF;   // 16-bit output: 0 to 65534
constexpr LONG kAmplitudeOther = 2047;      // other resolutions: 0 to 4094
constexpr WORD kStopWhenStopped = 4;        // input stop trigger: sampling runs until stopped
constexpr WORD kRingMemory = 1;             // user buffer used as a ring
constexpr DWORD kRunning = 0x1;             // unit status: running
constexpr DWORD kAiDeviceBufferEvents = 0x30080;   // data count, overflow, error
constexpr DWORD kAiUserBufferEvents = 0x20100;     // transfer count, error
constexpr DWORD kAoDeviceBufferEvents = 0x200A0;   // end, data count, error
constexpr DWORD kAoUserBufferEvents = 0x20100;     // transfer count, error
constexpr int kAnsiNameSize = 256;

constexpr UINT kAiDataCount = RYN_AI_EVENT_MESSAGE + 3;
constexpr UINT kAiOverflow = RYN_AI_EVENT_MESSAGE + 4;
constexpr UINT kAiError = RYN_AI_EVENT_MESSAGE + 5;
constexpr UINT kAiTransferCount = RYN_AI_EVENT_MESSAGE + 7;
constexpr UINT kAoEnd = RYN_AO_EVENT_MESSAGE + 2;
constexpr UINT kAoDataCount = RYN_AO_EVENT_MESSAGE + 3;
constexpr UINT kAoError = RYN_AO_EVENT_MESSAGE + 5;
constexpr UINT kAoTransferCount = RYN_AO_EVENT_MESSAGE + 7;

// Bounds of the setting fields: every count at least 1, and no array the settings ask for
// (the output waveform of 2 x interval x channels values, the user buffer, an input read of
// count x channels) beyond kMaxArrayValues, so their sizes never overflow and stay allocatable.
constexpr long kMaxChannels = 256;
constexpr long long kMaxArrayValues = 1LL << 24;
constexpr double kMaxClockUs = 1e9;

// The time of day in whole seconds.
long long NowSeconds() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return static_cast<long long>((static_cast<unsigned long long>(now.dwHighDateTime) << 32 | now.dwLowDateTime) / 10000000ULL);
}

std::u16string Widen(const char* ansi) {
    const int length = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
    if (length <= 0) return {};
    std::u16string wide(static_cast<size_t>(length), u'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

// A wide string as the layer's text (the ANSI code page is UTF-8), at most `size` bytes with
// the terminating NUL.
CString Narrow(const std::u16string& wide, int size = 1024) {
    std::string text(static_cast<size_t>(size), '\0');
    const int length = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
    text.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
    return CString(text.c_str());
}

// A whole field as an integer; false for anything but a number (blanks around it allowed).
bool ParseLong(const CString& text, long long& value) {
    const char* begin = text.GetString();
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) return false;
    while (*end == ' ') ++end;
    return *end == '\0';
}

bool ParseClock(const CString& text, float& value) {
    const char* begin = text.GetString();
    char* end = nullptr;
    const double parsed = std::strtod(begin, &end);
    if (end == begin) return false;
    while (*end == ' ') ++end;
    if (*end != '\0' || !std::isfinite(parsed) || parsed <= 0 || parsed > kMaxClockUs) return false;
    value = static_cast<float>(parsed);
    return true;
}

LONG Wave(double phase, LONG amplitude) {
    return static_cast<LONG>(std::sin(kTwoPi * phase) * amplitude + amplitude);
}

// A failure that says the Id no longer reaches a device: the library does not know the Id, or
// the request could not get to the device (its host ended or the device went). No stop of that
// Id can succeed later.
bool DeviceGone(LONG result) {
    return result == RYN_ERR_INVALID_ID || result == RYN_ERR_IO || result == RYN_ERR_HOST_GONE || result == RYN_ERR_NO_HOST;
}

}  // namespace

CTicksmithDlg::CTicksmithDlg(CWnd* parent) : CDialogEx(IDD_TICKSMITH_DIALOG, parent) {
    RegisterTicksmithResources();
    m_hIcon = AfxGetApp() != nullptr ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
}

void CTicksmithDlg::DoDataExchange(CDataExchange* dx) { CDialogEx::DoDataExchange(dx); }

BEGIN_MESSAGE_MAP(CTicksmithDlg, CDialogEx)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_MEASURE_START, &CTicksmithDlg::OnMeasureStart)
    ON_BN_CLICKED(IDC_MEASURE_STOP, &CTicksmithDlg::OnMeasureStop)
    ON_BN_CLICKED(IDC_CLOSE, &CTicksmithDlg::OnCloseButton)
    ON_CBN_SELCHANGE(IDC_TRANSFER_MODE, &CTicksmithDlg::OnSelchangeTransferMode)
    ON_CBN_SELCHANGE(IDC_DIRECTION, &CTicksmithDlg::OnSelchangeDirection)
END_MESSAGE_MAP()

BOOL CTicksmithDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    auto* devices = static_cast<CComboBox*>(GetDlgItem(IDC_DEVICE_LIST));
    const std::u16string line = Widen(AfxGetApp() != nullptr && AfxGetApp()->m_lpCmdLine != nullptr ? AfxGetApp()->m_lpCmdLine : "");
    int match = -1;
    int count = 0;
    for (; count < kMaxTickDevices; ++count) {
        char name[256] = "", model[256] = "";
        if (RynQueryDeviceName(static_cast<WORD>(count), name, model) != 0) break;
        m_strDeviceNames[count] = Widen(name);
        m_strModels[count] = Widen(model);
        CString entry;
        entry.Format("%s  %s", Narrow(m_strDeviceNames[count]).GetString(), Narrow(m_strModels[count]).GetString());
        devices->AddString(entry);
        if (match < 0 && _mbsicmp(reinterpret_cast<const unsigned char*>(name), reinterpret_cast<const unsigned char*>(Narrow(line).GetString())) == 0)
            match = count;
    }
    if (count > 0) {
        devices->SetCurSel(match >= 0 ? match : 0);
    } else {
        devices->EnableWindow(FALSE);
        ShowText(IDS_NO_DEVICE);
    }

    CString text;
    auto* direction = static_cast<CComboBox*>(GetDlgItem(IDC_DIRECTION));
    text.LoadString(IDS_INPUT);
    direction->AddString(text);
    text.LoadString(IDS_OUTPUT);
    direction->AddString(text);
    direction->SetCurSel(0);
    SetDlgItemText(IDC_CHANNELS, "1");
    SetDlgItemText(IDC_START_CLOCK, "10.0000");
    SetDlgItemText(IDC_NG_ADD_CLOCK, "10.0000");
    auto* mode = static_cast<CComboBox*>(GetDlgItem(IDC_TRANSFER_MODE));
    text.LoadString(IDS_DEVICE_BUFFER);
    mode->AddString(text);
    text.LoadString(IDS_USER_BUFFER);
    mode->AddString(text);
    mode->SetCurSel(0);
    SetDlgItemText(IDC_BUFFER_SIZE, "2000");
    GetDlgItem(IDC_BUFFER_SIZE)->EnableWindow(FALSE);
    SetDlgItemText(IDC_EVENT_INTERVAL, "1000");
    SetDlgItemText(IDC_CURRENT_CLOCK, "");
    SetDlgItemText(IDC_ELAPSED, "");
    SetDlgItemText(IDC_EVENT_COUNT, "");
    ShowIntervalUnit();
    return TRUE;
}

void CTicksmithDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        CRect client;
        GetClientRect(&client);
        const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
        dc.DrawIcon((client.Width() - cx + 1) / 2, (client.Height() - cy + 1) / 2, m_hIcon);
        return;
    }
    CDialogEx::OnPaint();
}

HCURSOR CTicksmithDlg::OnQueryDragIcon() { return m_hIcon; }

void CTicksmithDlg::ShowIntervalUnit() {
    CString unit;
    unit.LoadString(m_sTransferMode == 1 ? IDS_UNIT_TRANSFERS : m_sDirection == 1 ? IDS_UNIT_GENERATING : IDS_UNIT_SAMPLING);
    SetDlgItemText(IDC_INTERVAL_UNIT, unit);
}

void CTicksmithDlg::OnSelchangeTransferMode() {
    m_sTransferMode = static_cast<short>(static_cast<CComboBox*>(GetDlgItem(IDC_TRANSFER_MODE))->GetCurSel() == 1);
    GetDlgItem(IDC_BUFFER_SIZE)->EnableWindow(m_sTransferMode == 1);
    ShowIntervalUnit();
}

void CTicksmithDlg::OnSelchangeDirection() {
    m_sDirection = static_cast<short>(static_cast<CComboBox*>(GetDlgItem(IDC_DIRECTION))->GetCurSel() == 1);
    m_sTransferMode = static_cast<short>(static_cast<CComboBox*>(GetDlgItem(IDC_TRANSFER_MODE))->GetCurSel() == 1);
    ShowIntervalUnit();
}

bool CTicksmithDlg::ShowApiError(const char* Function, LONG result) {
    char error[256] = "";
    RynGetErrorString(result, error);
    CString text;
    text.Format("%s\r\n%s", Function, error);
    AfxMessageBox(text, MB_OK);
    return false;
}

bool CTicksmithDlg::ShowText(UINT id) {
    CString text;
    text.LoadString(id);
    AfxMessageBox(text, MB_OK);
    return false;
}

void CTicksmithDlg::FreeArrays() {
    m_pUserBuffer.reset();
    m_pAoWave.reset();
}

bool CTicksmithDlg::ReadFields() {
    CString text;
    long long channels = 0, bufferSize = 0, interval = 0;
    float startClock = 0, ngAddClock = 0;
    GetDlgItemText(IDC_CHANNELS, text);
    bool sound = ParseLong(text, channels) && channels >= 1 && channels <= kMaxChannels;
    GetDlgItemText(IDC_START_CLOCK, text);
    sound = sound && ParseClock(text, startClock);
    GetDlgItemText(IDC_NG_ADD_CLOCK, text);
    sound = sound && ParseClock(text, ngAddClock);
    GetDlgItemText(IDC_BUFFER_SIZE, text);
    sound = sound && ParseLong(text, bufferSize) && bufferSize >= 1 && bufferSize <= kMaxArrayValues;
    GetDlgItemText(IDC_EVENT_INTERVAL, text);
    // Channels and interval are bounded first, so their product fits 64 bits.
    sound = sound && ParseLong(text, interval) && interval >= 1 && interval <= kMaxArrayValues && 2 * interval * channels <= kMaxArrayValues;
    if (!sound) return ShowText(IDS_BAD_FIELDS);
    m_sDirection = static_cast<short>(static_cast<CComboBox*>(GetDlgItem(IDC_DIRECTION))->GetCurSel() == 1);
    m_sChannels = static_cast<short>(channels);
    m_fStartClock = startClock;
    m_fNgAddClock = ngAddClock;
    m_sTransferMode = static_cast<short>(static_cast<CComboBox*>(GetDlgItem(IDC_TRANSFER_MODE))->GetCurSel() == 1);
    m_lBufferSize = static_cast<long>(bufferSize);
    m_lEventInterval = static_cast<long>(interval);
    return true;
}

void CTicksmithDlg::OnMeasureStart() {
    // A second start while measuring is refused: the running measurement keeps its Id.
    if (m_bMeasuring) return;
    const int selected = static_cast<CComboBox*>(GetDlgItem(IDC_DEVICE_LIST))->GetCurSel();
    if (selected < 0 || selected >= kMaxTickDevices) {
        ShowText(IDS_NO_DEVICE);
        return;
    }
    // The fields are checked before the device is opened, so a refused field opens nothing.
    if (!ReadFields()) return;
    char name[kAnsiNameSize] = "";
    WideCharToMultiByte(CP_ACP, 0, m_strDeviceNames[selected].c_str(), -1, name, sizeof name, nullptr, nullptr);
    const LONG opened = RynInit(name, &m_sDeviceId);
    if (opened != 0) {
        ShowApiError("RynInit", opened);
        return;
    }
    m_bMeasuring = true;
    // Other programs' hold on the device goes: the test needs the units for itself.
    RynResetProcess(m_sDeviceId);
    RynResetDevice(m_sDeviceId);
    if (!(m_sDirection == 0 ? StartInput() : StartOutput())) {
        // A start that failed leaves nothing open: the next start opens the device anew.
        RynExit(m_sDeviceId);
        m_sDeviceId = 0;
        m_bMeasuring = false;
        FreeArrays();
        return;
    }
    m_fCurrentClock = m_fStartClock;
    CString text;
    text.Format("%0.4f", m_fCurrentClock);
    SetDlgItemText(IDC_CURRENT_CLOCK, text);
    m_strElapsed = "00:00:00";
    SetDlgItemText(IDC_ELAPSED, m_strElapsed);
    m_lEventCount = 0;
    text.Format("%ld", m_lEventCount);
    SetDlgItemText(IDC_EVENT_COUNT, text);
    m_tStart = NowSeconds();
}

bool CTicksmithDlg::StartInput() {
    const short id = m_sDeviceId;
    LONG result;
    if ((result = RynResetAiMemory(id)) != 0) return ShowApiError("RynResetAiMemory", result);
    if ((result = RynResetAiStatus(id)) != 0) return ShowApiError("RynResetAiStatus", result);
    if ((result = RynSetAiStopTrigger(id, kStopWhenStopped)) != 0) return ShowApiError("RynSetAiStopTrigger", result);
    if ((result = RynSetAiChannels(id, static_cast<WORD>(m_sChannels))) != 0) return ShowApiError("RynSetAiChannels", result);
    if ((result = RynSetAiSamplingClock(id, m_fStartClock)) != 0) return ShowApiError("RynSetAiSamplingClock", result);
    if ((result = RynSetAiTransferMode(id, static_cast<WORD>(m_sTransferMode))) != 0) return ShowApiError("RynSetAiTransferMode", result);
    if (m_sTransferMode == 0) {
        if ((result = RynSetAiEvent(id, m_hWnd, kAiDeviceBufferEvents)) != 0) return ShowApiError("RynSetAiEvent", result);
        if ((result = RynSetAiEventSamplingTimes(id, static_cast<DWORD>(m_lEventInterval))) != 0)
            return ShowApiError("RynSetAiEventSamplingTimes", result);
    } else {
        // User buffer: the board moves the samples by bus master into the program's ring, and
        // each run of `interval` transfers raises the transfer-count event. A board without a
        // bus master refuses the transfer, and the start ends with the driver's code in a box.
        if ((result = RynSetAiMemoryType(id, kRingMemory)) != 0) return ShowApiError("RynSetAiMemoryType", result);
        if ((result = RynSetAiEvent(id, m_hWnd, kAiUserBufferEvents)) != 0) return ShowApiError("RynSetAiEvent", result);
        m_pUserBuffer.reset(new (std::nothrow) LONG[static_cast<size_t>(m_lBufferSize)]());
        if (!m_pUserBuffer) return ShowText(IDS_NO_USER_BUFFER);
        if ((result = RynSetAiTransferData(id, static_cast<DWORD>(m_lBufferSize), m_pUserBuffer.get())) != 0)
            return ShowApiError("RynSetAiTransferData", result);
        if ((result = RynSetAiEventTransferTimes(id, static_cast<DWORD>(m_lEventInterval))) != 0)
            return ShowApiError("RynSetAiEventTransferTimes", result);
    }
    if ((result = RynStartAi(id)) != 0) return ShowApiError("RynStartAi", result);
    return true;
}

bool CTicksmithDlg::StartOutput() {
    const short id = m_sDeviceId;
    LONG result;
    WORD bits = 0;
    if ((result = RynGetAoResolution(id, &bits)) != 0) return ShowApiError("RynGetAoResolution", result);
    m_sAoResolution = static_cast<short>(bits);
    const LONG amplitude = m_sAoResolution == 16 ? kAmplitude16Bits : kAmplitudeOther;
    if ((result = RynResetAoMemory(id)) != 0) return ShowApiError("RynResetAoMemory", result);
    if ((result = RynResetAoStatus(id)) != 0) return ShowApiError("RynResetAoStatus", result);
    if ((result = RynSetAoChannels(id, static_cast<WORD>(m_sChannels))) != 0) return ShowApiError("RynSetAoChannels", result);
    if ((result = RynSetAoSamplingClock(id, m_fStartClock)) != 0) return ShowApiError("RynSetAoSamplingClock", result);
    if ((result = RynSetAoTransferMode(id, static_cast<WORD>(m_sTransferMode))) != 0) return ShowApiError("RynSetAoTransferMode", result);
    const long interval = m_lEventInterval;
    const long channels = m_sChannels;
    if (m_sTransferMode == 0) {
        if ((result = RynSetAoEvent(id, m_hWnd, kAoDeviceBufferEvents)) != 0) return ShowApiError("RynSetAoEvent", result);
        // Two periods of one interval each, every channel alike, from 0 to 2A around the middle.
        const long long values = 2LL * interval * channels;
        m_pAoWave.reset(new (std::nothrow) LONG[static_cast<size_t>(values)]);
        if (!m_pAoWave) return ShowText(IDS_NO_DATA_ARRAY);
        for (long long i = 0; i < 2LL * interval; ++i) {
            const LONG value = Wave(static_cast<double>(i % interval) / static_cast<double>(interval), amplitude);
            for (long c = 0; c < channels; ++c) m_pAoWave[static_cast<size_t>(i * channels + c)] = value;
        }
        if ((result = RynSetAoSamplingData(id, static_cast<DWORD>(2 * interval), m_pAoWave.get())) != 0)
            return ShowApiError("RynSetAoSamplingData", result);
        if ((result = RynSetAoEventSamplingTimes(id, static_cast<DWORD>(interval))) != 0)
            return ShowApiError("RynSetAoEventSamplingTimes", result);
    } else {
        // User buffer: one period over the buffer, two 16-bit samples a word, the high half 0 in
        // the last channel's words of an odd channel count. A board without a bus master refuses
        // the transfer, and the start ends with the driver's code in a box.
        if ((result = RynSetAoMemoryType(id, kRingMemory)) != 0) return ShowApiError("RynSetAoMemoryType", result);
        if ((result = RynSetAoRepeatTimes(id, 0)) != 0) return ShowApiError("RynSetAoRepeatTimes", result);
        if ((result = RynSetAoEvent(id, m_hWnd, kAoUserBufferEvents)) != 0) return ShowApiError("RynSetAoEvent", result);
        m_pUserBuffer.reset(new (std::nothrow) LONG[static_cast<size_t>(m_lBufferSize)]);
        if (!m_pUserBuffer) return ShowText(IDS_NO_USER_BUFFER);
        for (long j = 0; j < m_lBufferSize; ++j) {
            const DWORD low = static_cast<DWORD>(Wave(static_cast<double>(j) / static_cast<double>(m_lBufferSize), amplitude)) & 0xFFFF;
            const bool lastOfOdd = channels % 2 == 1 && j % channels == channels - 1;
            m_pUserBuffer[static_cast<size_t>(j)] = static_cast<LONG>((lastOfOdd ? 0 : low << 16) | low);
        }
        if ((result = RynSetAoTransferData(id, static_cast<DWORD>(m_lBufferSize), m_pUserBuffer.get())) != 0)
            return ShowApiError("RynSetAoTransferData", result);
        if ((result = RynSetAoEventTransferTimes(id, static_cast<DWORD>(interval))) != 0)
            return ShowApiError("RynSetAoEventTransferTimes", result);
    }
    if ((result = RynStartAo(id)) != 0) return ShowApiError("RynStartAo", result);
    return true;
}

void CTicksmithDlg::CountEvent() {
    ++m_lEventCount;
    CString text;
    text.Format("%ld", m_lEventCount);
    SetDlgItemText(IDC_EVENT_COUNT, text);
    const long long elapsed = std::max(0LL, NowSeconds() - m_tStart);
    CString shown;
    shown.Format("%02d:%02d:%02d", static_cast<int>(elapsed / 3600), static_cast<int>(elapsed / 60 % 60), static_cast<int>(elapsed % 60));
    // Events come many times a second, the text changes once: the field is written only then.
    if (shown != m_strElapsed) {
        m_strElapsed = shown;
        SetDlgItemText(IDC_ELAPSED, m_strElapsed);
    }
}

void CTicksmithDlg::SlowDown() {
    m_lEventCount = 0;
    CString text;
    text.Format("%ld", m_lEventCount);
    SetDlgItemText(IDC_EVENT_COUNT, text);
    m_strElapsed = "00:00:00";
    SetDlgItemText(IDC_ELAPSED, m_strElapsed);
    m_fCurrentClock += m_fNgAddClock;
    text.Format("%0.4f", m_fCurrentClock);
    SetDlgItemText(IDC_CURRENT_CLOCK, text);
}

bool CTicksmithDlg::HandleInputEvent(UINT message) {
    const short id = m_sDeviceId;
    LONG result;
    switch (message) {
    case kAiDataCount: {
        DWORD count = 0;
        if ((result = RynGetAiSamplingCount(id, &count)) != 0) {
            RynStopAi(id);
            return ShowApiError("RynGetAiSamplingCount", result);
        }
        if (count > 0) {
            // Read and dropped: the test only needs the unit to keep up.
            const unsigned long long values = static_cast<unsigned long long>(count) * static_cast<unsigned long long>(m_sChannels);
            std::unique_ptr<DWORD[]> data(values <= static_cast<unsigned long long>(kMaxArrayValues)
                                              ? new (std::nothrow) DWORD[static_cast<size_t>(values)]
                                              : nullptr);
            if (!data) return ShowText(IDS_NO_DATA_ARRAY);
            if ((result = RynGetAiSamplingData(id, &count, data.get())) != 0) {
                RynStopAi(id);
                return ShowApiError("RynGetAiSamplingData", result);
            }
        }
        CountEvent();
        return true;
    }
    case kAiOverflow:
    case kAiError:
        SlowDown();
        if ((result = RynSetAiSamplingClock(id, m_fCurrentClock)) != 0) return ShowApiError("RynSetAiSamplingClock", result);
        if ((result = RynResetAiMemory(id)) != 0) return ShowApiError("RynResetAiMemory", result);
        if ((result = RynResetAiStatus(id)) != 0) return ShowApiError("RynResetAiStatus", result);
        if ((result = RynStartAi(id)) != 0) return ShowApiError("RynStartAi", result);
        m_tStart = NowSeconds();
        return true;
    case kAiTransferCount:
        CountEvent();
        return true;
    default:
        return true;
    }
}

bool CTicksmithDlg::HandleOutputEvent(UINT message) {
    const short id = m_sDeviceId;
    LONG result;
    switch (message) {
    case kAoEnd:
    case kAoError: {
        DWORD status = 0;
        // A unit still running is left alone: the event was for a run that goes on.
        if (RynGetAoStatus(id, &status) == 0 && (status & kRunning) != 0) return true;
        SlowDown();
        if ((result = RynSetAoSamplingClock(id, m_fCurrentClock)) != 0) return ShowApiError("RynSetAoSamplingClock", result);
        if ((result = RynResetAoMemory(id)) != 0) return ShowApiError("RynResetAoMemory", result);
        if ((result = RynResetAoStatus(id)) != 0) return ShowApiError("RynResetAoStatus", result);
        if (m_sTransferMode == 0 &&
            (result = RynSetAoSamplingData(id, static_cast<DWORD>(2 * m_lEventInterval), m_pAoWave.get())) != 0)
            return ShowApiError("RynSetAoSamplingData", result);
        if ((result = RynStartAo(id)) != 0) return ShowApiError("RynStartAo", result);
        m_tStart = NowSeconds();
        return true;
    }
    case kAoDataCount:
        // One more interval of the waveform.
        if ((result = RynSetAoSamplingData(id, static_cast<DWORD>(m_lEventInterval), m_pAoWave.get())) != 0)
            return ShowApiError("RynSetAoSamplingData", result);
        CountEvent();
        return true;
    case kAoTransferCount:
        CountEvent();
        return true;
    default:
        return true;
    }
}

LRESULT CTicksmithDlg::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_bMeasuring) {
        const bool handled = m_sDirection == 0 ? HandleInputEvent(message) : HandleOutputEvent(message);
        if (!handled) return 0;
    }
    return CDialogEx::DefWindowProc(message, wParam, lParam);
}

void CTicksmithDlg::OnMeasureStop() {
    LONG result = m_sDirection == 1 ? RynStopAo(m_sDeviceId) : RynStopAi(m_sDeviceId);
    if (result != 0) {
        ShowApiError(m_sDirection == 1 ? "RynStopAo" : "RynStopAi", result);
        // Any other failure keeps the program measuring, to be stopped again. A device out of
        // reach would keep it so for good, with Measure Start doing nothing: the measurement
        // ends here instead, the Id is let go and the next start opens the device anew.
        if (!DeviceGone(result)) return;
        RynExit(m_sDeviceId);
    } else if ((result = RynExit(m_sDeviceId)) != 0) {
        // The library lets the Id go even when the device does not answer its close.
        ShowApiError("RynExit", result);
    }
    m_sDeviceId = 0;
    m_bMeasuring = false;
    FreeArrays();
}

void CTicksmithDlg::OnCloseButton() {
    RynExit(m_sDeviceId);
    FreeArrays();
    m_bMeasuring = false;
    EndDialog(IDCANCEL);
}
