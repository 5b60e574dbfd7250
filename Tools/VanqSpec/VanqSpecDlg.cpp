// The timing dialog: start, device set-up with its trial calls, the timed calls and the two
// bulk tests.
#include "VanqSpecDlg.h"

#include "Resource.h"
#include "VanqApi/Vanq.h"
#include "VanqSpec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Used only for the time limit of the bulk input; the results scale by the integer 1000000 to stay
// in 64-bit arithmetic.
constexpr double kMicrosecondsPerSecond = 1000000.0;
constexpr float kCountsPerMegahertz = 1048576.0f;   // the display divides by 2^20
constexpr short kUsbDevice = 3;                     // device type of a USB device
constexpr int kUsbRepeat = 500;
constexpr int kRepeat = 10000;
constexpr int kMinBlocks = 1;
constexpr int kMaxBlocks = 256;
constexpr DWORD kBlockSamples = 1024;
constexpr size_t kBulkBufferBytes = 1 << 20;        // K x 1024 - 1 samples of 4 bytes always fit
constexpr DWORD kRunning = 0x1;                     // analog-input status: sampling runs
constexpr DWORD kBrd119MemorySize = 0xC0000;
constexpr int kMultiValues = 256;                   // the multi-channel buffers: 1,024 bytes
// The bulk input's wait for the end of sampling: twice the time its samples take at its clock,
// and five seconds, so that a board that never ends its run cannot hold the dialog.
constexpr double kBudgetFactor = 2.0;
constexpr double kBudgetExtraSeconds = 5.0;

// The bulk input's clock in microseconds by model text (compared exactly); first match wins.
struct ClockRow {
    const char* model;
    float microseconds;
};
// Consulted only for devices that are not USB devices. A BRD-114 of another type gets 10 us from
// here, while a model without a row, such as BRD-116, keeps kOtherAiClock.
constexpr ClockRow kAiClocks[] = {
    {"Demo Device", 1},
    {"BRD-101", 10}, {"BRD-107", 10}, {"BRD-102", 10}, {"BRD-108", 10},
    {"BRD-103", 1}, {"BRD-109", 1}, {"BRD-104", 1}, {"BRD-105", 1}, {"BRD-110", 1},
    {"BRD-114", 10}, {"BRD-113", 10}, {"BRD-149", 10},
};
constexpr float kUsbAiClock = 300;
constexpr float kOtherAiClock = 100;

// Only differences of two readings mean anything. They become seconds when divided by the
// counter's frequency, which is why the dialog offers no device when there is no counter.
LONGLONG Now() {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}

}  // namespace

CVanqSpecDlg::CVanqSpecDlg(CWnd* parent) : CDialog(IDD_VANQSPEC_DIALOG, parent) {
    // Registered here as well as at program start, so that a dialog built without InitInstance
    // still finds its template and texts. Registration takes effect once, so the repeat does no
    // harm.
    RegisterSpecResources();
    m_hIcon = AfxGetApp() != nullptr ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
}

// One exchange covers both block fields, so text that is not a number in either of them stops both
// bulk tests. The range is not checked here, because only the field of the test being run has to
// be within it; SelectedForBulk does that.
void CVanqSpecDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_AI_BLOCKS, m_nAiBlocks);
    DDX_Text(dx, IDC_AO_BLOCKS, m_nAoBlocks);
}

BEGIN_MESSAGE_MAP(CVanqSpecDlg, CDialog)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_SINGLE_AI, &CVanqSpecDlg::OnSingleAi)
    ON_BN_CLICKED(IDC_MULTI_AI, &CVanqSpecDlg::OnMultiAi)
    ON_BN_CLICKED(IDC_SINGLE_AO, &CVanqSpecDlg::OnSingleAo)
    ON_BN_CLICKED(IDC_MULTI_AO, &CVanqSpecDlg::OnMultiAo)
    ON_BN_CLICKED(IDC_INPUT_DI_BIT, &CVanqSpecDlg::OnInputDiBit)
    ON_BN_CLICKED(IDC_INPUT_DI_BYTE, &CVanqSpecDlg::OnInputDiByte)
    ON_BN_CLICKED(IDC_OUTPUT_DO_BIT, &CVanqSpecDlg::OnOutputDoBit)
    ON_BN_CLICKED(IDC_OUTPUT_DO_BYTE, &CVanqSpecDlg::OnOutputDoByte)
    ON_BN_CLICKED(IDC_AI_SAMPLING_DATA, &CVanqSpecDlg::OnAiSamplingData)
    ON_BN_CLICKED(IDC_AO_SAMPLING_DATA, &CVanqSpecDlg::OnAoSamplingData)
    ON_CBN_SELCHANGE(IDC_DEVICE_LIST, &CVanqSpecDlg::OnSelchangeDevice)
END_MESSAGE_MAP()

BOOL CVanqSpecDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    LARGE_INTEGER frequency{};
    // Returning here leaves the device list empty and m_fFrequency at 0. The handlers refuse to
    // run without a selected device, so none of them gets as far as dividing by that 0.
    if (!QueryPerformanceFrequency(&frequency)) {
        ShowText(IDS_NO_CLOCK);
        return TRUE;
    }
    m_fFrequency = static_cast<float>(static_cast<DWORD>(frequency.QuadPart & 0xFFFFFFFF));
    CString megahertz;
    // With 10,000,000 counts a second this shows 10000000 / 1048576 = 9.536743. Only the display
    // uses this scale; the measurements divide by m_fFrequency itself.
    megahertz.Format("%f MHz", m_fFrequency / kCountsPerMegahertz);
    SetDlgItemText(IDC_FREQUENCY, megahertz);

    auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_DEVICE_LIST));
    const char* line = AfxGetApp() != nullptr && AfxGetApp()->m_lpCmdLine != nullptr ? AfxGetApp()->m_lpCmdLine : "";
    int match = 0;
    int count = 0;
    // The first position for which the library reports an error ends the list, so the listed
    // devices have no gaps. A list position then serves as index into both arrays and as the
    // library's device number, which holds only while the list keeps the order in which entries
    // are added.
    for (; count < kMaxSpecDevices; ++count) {
        if (RynQueryDeviceName(static_cast<WORD>(count), m_szDeviceNames[count], m_szModels[count]) != 0) break;
        CString entry;
        entry.Format("%s %s", m_szDeviceNames[count], m_szModels[count]);
        list->AddString(entry);
        // The whole command line must equal the name, with case ignored; an extra blank prevents a
        // match. With no match the first device stays preselected.
        if (_mbsicmp(reinterpret_cast<const unsigned char*>(m_szDeviceNames[count]), reinterpret_cast<const unsigned char*>(line)) == 0)
            match = count;
    }
    if (count == 0) {
        ShowText(IDS_NO_DEVICE);
        return TRUE;
    }
    list->SetCurSel(match);
    ShowText(IDS_CHOOSE_DEVICE);
    // Called by hand, because SetCurSel does not send the selection-change notification, and
    // without the set-up the buttons, the repeat count and the clock would not fit the preselected
    // device.
    OnSelchangeDevice();
    return TRUE;
}

void CVanqSpecDlg::OnPaint() {
    if (IsIconic()) {
        // Creating the paint context validates the window's update region; without it the system
        // would go on sending WM_PAINT. This is also why the branch returns without calling the
        // base class.
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        CRect client;
        GetClientRect(&client);
        const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
        // Centres the icon, rounding an odd remainder up: a client width of 35 with an icon of 32
        // gives (35 - 32 + 1) / 2 = 2.
        dc.DrawIcon((client.Width() - cx + 1) / 2, (client.Height() - cy + 1) / 2, m_hIcon);
        return;
    }
    CDialog::OnPaint();
}

HCURSOR CVanqSpecDlg::OnQueryDragIcon() { return m_hIcon; }

// The result is either -1 or a valid index into the name and model arrays, so callers need to test
// only for a negative value. The cast is there because this method is const and GetDlgItem is
// called on a non-const dialog.
int CVanqSpecDlg::Selected() const {
    const auto* list = static_cast<const CComboBox*>(const_cast<CVanqSpecDlg*>(this)->GetDlgItem(IDC_DEVICE_LIST));
    const int selected = list->GetCurSel();
    return selected >= 0 && selected < kMaxSpecDevices ? selected : -1;
}

// K comes in by reference because UpdateData changes the field during this call; a copy would be
// checked with the value from before the user typed. A failed exchange returns without touching
// the information line, since the exchange has already shown its own box.
int CVanqSpecDlg::SelectedForBulk(const int& blocks) {
    if (!UpdateData(TRUE)) return -1;
    if (blocks < kMinBlocks || blocks > kMaxBlocks) {
        ShowText(IDS_BLOCK_RANGE);
        return -1;
    }
    const int selected = Selected();
    if (selected < 0) {
        ShowText(IDS_NOT_CHOSEN);
        return -1;
    }
    ShowText(IDS_MEASURING);
    return selected;
}

void CVanqSpecDlg::ShowLine(const CString& text) { SetDlgItemText(IDC_INFORMATION, text); }

// Passes through m_strMessage, so that field holds the text last shown from the string table or
// built by a format, whereas ShowLine called directly leaves it alone.
void CVanqSpecDlg::ShowText(UINT id) {
    m_strMessage.LoadString(id);
    ShowLine(m_strMessage);
}

void CVanqSpecDlg::ShowFailure(const char* Function, LONG result) {
    RynGetErrorString(result, m_szErrorText);
    m_strMessage.Format("%s : %s", Function, m_szErrorText);
    ShowLine(m_strMessage);
}

void CVanqSpecDlg::ShowResult(const char* Function, float microseconds) {
    m_strResult.LoadString(IDS_SPEED_IS);
    m_strUnit.LoadString(IDS_MICRO_SECOND);
    // The strings go in as plain character pointers, because %s in a variable argument list needs
    // a pointer and not a CString object.
    m_strMessage.Format("%s %s %.2f %s", Function, m_strResult.GetString(), microseconds, m_strUnit.GetString());
    ShowLine(m_strMessage);
}

// Opens the device, sizes the channel lists, tries the digital calls and closes it again, then
// derives the repeat count and the bulk clock from the device type and model. The timed tests use
// these results later without asking again, so this has to run after each change of the selection.
void CVanqSpecDlg::OnSelchangeDevice() {
    ShowText(IDS_INITIALIZING);
    const int selected = Selected();
    if (selected < 0) {
        ShowText(IDS_NOT_CHOSEN);
        return;
    }
    short id = 0;
    RynInit(m_szDeviceNames[selected], &id);
    // Starting from 0 means that a query which stores nothing leaves its list empty and its
    // buttons disabled.
    WORD aiChannels = 0, aoChannels = 0;
    RynGetAiMaxChannels(id, &aiChannels);
    RynGetAoMaxChannels(id, &aoChannels);

    // Each channel-count list with the buttons that need its unit.
    const auto fill = [this](int listId, WORD channels, std::initializer_list<int> buttons) {
        auto* list = static_cast<CComboBox*>(GetDlgItem(listId));
        list->ResetContent();
        for (int n = 1; n <= channels; ++n) {
            CString entry;
            entry.Format("%d", n);
            list->AddString(entry);
        }
        // Goes back to one channel after each device change. On an empty list nothing gets
        // selected, which is why the list and the buttons that read it are disabled in the same
        // step.
        list->SetCurSel(0);
        list->EnableWindow(channels != 0);
        for (int button : buttons) GetDlgItem(button)->EnableWindow(channels != 0);
    };
    fill(IDC_AI_CHANNELS, aiChannels, {IDC_SINGLE_AI, IDC_MULTI_AI, IDC_AI_SAMPLING_DATA});
    fill(IDC_AO_CHANNELS, aoChannels, {IDC_SINGLE_AO, IDC_MULTI_AO, IDC_AO_SAMPLING_DATA});
    // Removes the "initializing" text. The trial calls below show nothing of their own; a refusal
    // is visible only as a disabled button.
    ShowLine("");

    // Trial calls: a button is offered only where its call answers. The output trials put 0 on
    // bit 0 and port 0 of the board.
    BYTE value = 0;
    GetDlgItem(IDC_INPUT_DI_BIT)->EnableWindow(RynInputDiBit(id, 0, &value) == 0);
    GetDlgItem(IDC_INPUT_DI_BYTE)->EnableWindow(RynInputDiByte(id, 0, &value) == 0);
    GetDlgItem(IDC_OUTPUT_DO_BIT)->EnableWindow(RynOutputDoBit(id, 0, 0) == 0);
    GetDlgItem(IDC_OUTPUT_DO_BYTE)->EnableWindow(RynOutputDoByte(id, 0, 0) == 0);
    // From here on only the name and the type are asked for, and neither needs the open Id.
    RynExit(id);

    // Reads the name and model for this position again, so that the model tests below and the next
    // open use current text. The entry shown in the list is not rewritten.
    RynQueryDeviceName(static_cast<WORD>(selected), m_szDeviceNames[selected], m_szModels[selected]);
    short type = 0;
    RynGetDeviceType(m_szModels[selected], &type);
    // A type that could not be read stays 0 and counts as not USB, which gives 10000 calls.
    m_nRepeat = type == kUsbDevice ? kUsbRepeat : kRepeat;
    m_fAiClock = kOtherAiClock;
    if (type == kUsbDevice) {
        m_fAiClock = kUsbAiClock;
    } else {
        for (const ClockRow& row : kAiClocks) {
            if (std::strcmp(row.model, m_szModels[selected]) == 0) {
                m_fAiClock = row.microseconds;
                break;
            }
        }
    }
}

// Opens the device, makes one trial call and, only if that returns 0, makes N more between two
// counter readings and shows the average per call. The results of the N calls are not looked at,
// since a check would add to the measured time. Each path that opened the device also closes it.
template <typename Call>
void CVanqSpecDlg::MeasureCall(const char* Function, Call call) {
    const int selected = Selected();
    if (selected < 0) {
        ShowText(IDS_NOT_CHOSEN);
        return;
    }
    short id = 0;
    RynInit(m_szDeviceNames[selected], &id);   // a failed open shows as the trial's failure
    const LONG trial = call(id);
    if (trial != 0) {
        ShowFailure(Function, trial);
        RynExit(id);
        return;
    }
    // Shown before the first counter reading, so that updating the window is not part of the
    // measured time.
    ShowText(IDS_MEASURING);
    const int repeat = m_nRepeat;
    const LONGLONG start = Now();
    for (int i = 0; i < repeat; ++i) call(id);
    const LONGLONG end = Now();
    // The count difference is scaled in 64 bits, the rest in single precision.
    const float microseconds = static_cast<float>((end - start) * 1000000LL) / (static_cast<float>(repeat) * m_fFrequency);
    ShowResult(Function, microseconds);
    RynExit(id);
}

void CVanqSpecDlg::OnSingleAi() {
    MeasureCall("RynSingleAi", [](short id) {
        // The value lives inside the call object, so each repetition has its own and nothing is
        // carried from one to the next.
        DWORD data = 0;
        return RynSingleAi(id, 0, &data);
    });
}

void CVanqSpecDlg::OnMultiAi() {
    // The list starts at one channel, so position 2 means 3 channels. With no selection, position
    // -1 would give 0 channels, but the button is disabled when the list is empty.
    const WORD channels = static_cast<WORD>(static_cast<CComboBox*>(GetDlgItem(IDC_AI_CHANNELS))->GetCurSel() + 1);
    DWORD data[kMultiValues] = {};
    // The buffer is captured by reference, so the repetitions share it and clearing it is not
    // timed. It outlives them because MeasureCall returns only after the last call.
    MeasureCall("RynMultiAi", [channels, &data](short id) { return RynMultiAi(id, channels, data); });
}

void CVanqSpecDlg::OnSingleAo() {
    MeasureCall("RynSingleAo", [](short id) { return RynSingleAo(id, 0, 0); });
}

void CVanqSpecDlg::OnMultiAo() {
    // The channel count is read once before the measurement, so the timed calls contain no access
    // to the list.
    const WORD channels = static_cast<WORD>(static_cast<CComboBox*>(GetDlgItem(IDC_AO_CHANNELS))->GetCurSel() + 1);
    DWORD data[kMultiValues] = {};
    MeasureCall("RynMultiAo", [channels, &data](short id) { return RynMultiAo(id, channels, data); });
}

void CVanqSpecDlg::OnInputDiBit() {
    MeasureCall("RynInputDiBit", [](short id) {
        BYTE value = 0;
        return RynInputDiBit(id, 0, &value);
    });
}

void CVanqSpecDlg::OnInputDiByte() {
    MeasureCall("RynInputDiByte", [](short id) {
        BYTE value = 0;
        return RynInputDiByte(id, 0, &value);
    });
}

void CVanqSpecDlg::OnOutputDoBit() {
    MeasureCall("RynOutputDoBit", [](short id) { return RynOutputDoBit(id, 0, 0); });
}

void CVanqSpecDlg::OnOutputDoByte() {
    MeasureCall("RynOutputDoByte", [](short id) { return RynOutputDoByte(id, 0, 0); });
}

// Sets up a one-channel run of K x 1024 - 1 samples, starts it, waits for its end and then times
// the single call that fetches the samples. The sampling itself is not part of the result. Once
// the run has started, leaving early means stopping it first and then closing the device.
void CVanqSpecDlg::OnAiSamplingData() {
    const int selected = SelectedForBulk(m_nAiBlocks);
    if (selected < 0) return;
    short id = 0;
    RynInit(m_szDeviceNames[selected], &id);
    const DWORD samples = static_cast<DWORD>(m_nAiBlocks) * kBlockSamples;
    RynSetAiChannels(id, 1);
    // One less than the block size: K = 1 gives 1023 and K = 256 gives 262143, one below the
    // 262144 values that the buffer holds.
    RynSetAiStopTimes(id, samples - 1);
    RynSetAiSamplingClock(id, m_fAiClock);
    if (std::strcmp(m_szModels[selected], "BRD-119") == 0) RynSetAiMemorySize(id, kBrd119MemorySize);
    // The results of the open and of the settings above are not examined; this is the first call
    // whose failure is reported.
    LONG result = RynStartAi(id);
    if (result != 0) {
        ShowFailure("RynStartAi", result);
        RynExit(id);
        return;
    }

    // Wait for the run's end without sleeping, within the budget of its samples at its clock.
    const double budgetSeconds = kBudgetFactor * samples * static_cast<double>(m_fAiClock) / kMicrosecondsPerSecond + kBudgetExtraSeconds;
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    const LONGLONG budget = static_cast<LONGLONG>(budgetSeconds * static_cast<double>(frequency.QuadPart));
    const LONGLONG waitStart = Now();
    DWORD status = 0, count = 0;
    // The handler does not return to the message loop while it waits, so the dialog answers no
    // input until the run ends, fails or uses up its budget.
    for (;;) {
        result = RynGetAiStatus(id, &status);
        if (result != 0) {
            ShowFailure("RynGetAiStatus", result);
            RynStopAi(id);
            RynExit(id);
            return;
        }
        // Tested before the time limit, so a run that has ended is accepted even if the budget ran
        // out in the meantime.
        if ((status & kRunning) == 0) break;
        RynGetAiSamplingCount(id, &count);
        if (Now() - waitStart > budget) {
            RynStopAi(id);
            CString timeout;
            timeout.LoadString(IDS_SAMPLING_TIMEOUT);
            m_strMessage.Format("%s : %s", "RynGetAiStatus", timeout.GetString());
            ShowLine(m_strMessage);
            RynExit(id);
            return;
        }
    }
    // Asked once more after the end, because the count taken inside the loop dates from while the
    // run was still going, or is still 0 if the first status already showed the end.
    RynGetAiSamplingCount(id, &count);
    // The run stops after K x 1024 - 1 samples; a count beyond the buffer is cut to it.
    count = std::min<DWORD>(count, kBulkBufferBytes / sizeof(DWORD));

    // The non-throwing form returns null when memory is short, so the handler can close the device
    // and show a text; an exception would skip RynExit.
    std::unique_ptr<DWORD[]> buffer(new (std::nothrow) DWORD[kBulkBufferBytes / sizeof(DWORD)]);
    if (!buffer) {
        RynExit(id);
        ShowText(IDS_NO_MEMORY);
        return;
    }
    // Writing the whole buffer beforehand also makes its memory pages present, so that first-touch
    // page faults do not fall into the timed call.
    std::memset(buffer.get(), 0, kBulkBufferBytes);
    const LONGLONG start = Now();
    RynGetAiSamplingData(id, &count, buffer.get());
    const LONGLONG end = Now();
    // There is no division by a repeat count: the figure is for the whole transfer, not per
    // sample. 25,000 counts at 10,000,000 a second show as 2500.00.
    ShowResult("RynGetAiSamplingData",
               static_cast<float>((end - start) * 1000000LL) / m_fFrequency);
    buffer.reset();
    RynExit(id);
    UpdateData(FALSE);
}

// Times one transfer of K x 1024 - 1 zero samples to the device's output memory. No output is
// started here, so unlike the bulk input there is nothing to wait for or to stop, and closing the
// device is enough on each path.
void CVanqSpecDlg::OnAoSamplingData() {
    const int selected = SelectedForBulk(m_nAoBlocks);
    if (selected < 0) return;
    short id = 0;
    RynInit(m_szDeviceNames[selected], &id);
    LONG trialSample = 0;   // one sample, never put out: the memory is reset before the timed call
    const LONG trial = RynSetAoSamplingData(id, 1, &trialSample);
    if (trial != 0) {
        ShowFailure("RynSetAoSamplingData", trial);
        RynExit(id);
        return;
    }
    // Comes after the trial and before the timed call, so that the transfer begins with a reset
    // memory and not behind the trial's sample.
    RynResetAoMemory(id);
    std::unique_ptr<LONG[]> buffer(new (std::nothrow) LONG[kBulkBufferBytes / sizeof(LONG)]);
    if (!buffer) {
        RynExit(id);
        ShowText(IDS_NO_MEMORY);
        return;
    }
    std::memset(buffer.get(), 0, kBulkBufferBytes);
    // K = 256 gives 262143 samples, which fit the buffer of 262144 values with one to spare.
    const DWORD samples = static_cast<DWORD>(m_nAoBlocks) * kBlockSamples - 1;
    const LONGLONG start = Now();
    RynSetAoSamplingData(id, samples, buffer.get());
    const LONGLONG end = Now();
    ShowResult("RynSetAoSamplingData",
               static_cast<float>((end - start) * 1000000LL) / m_fFrequency);
    RynExit(id);
    buffer.reset();
    // Writes both block fields back from the values that were read, so the fields show the K that
    // was used.
    UpdateData(FALSE);
}
