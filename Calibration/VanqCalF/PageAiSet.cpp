// The input wizard's Set page and detail dialog.
#include "PageAiSet.h"

#include "Globals.h"
#include "PageParts.h"
#include "Resource.h"
#include "VanqApi/Vanq.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

// Collects the conditions of an input adjustment and writes them into the one input engine that
// page and dialog share. Opening the page sets channel 0, the device's input method and the
// default range. The detail dialog edits the same engine directly, and the page redraws its texts
// from the engine afterwards. Next stores the range, applies the conditions and then saves the
// adjustment. The free functions turn codes into texts and texts back into numbers.
CAiCalib& Engine() { return g_Calib.m_AiCalib; }

// The entries the sampling-number box offers.
constexpr const char* kSamplingNumbers[] = {"1", "100", "1000", "2000", "5000"};
constexpr LONG kStopTimesWhenUnknown = 1000;

}  // namespace

short RangeCodeOfText(const char* text) {
    // With no ':' find gives npos and substr takes the whole text. "12: x" is cut to "12" and
    // gives 12; a null text or one without a leading number gives 0.
    const std::string whole = text != nullptr ? text : "";
    return static_cast<short>(std::atoi(whole.substr(0, whole.find(':')).c_str()));
}

CString ChannelText(short channel) {
    CString text;
    text.Format("%dch", channel);
    return text + LoadText(IDS_INPUT);
}

CString InputMethodText(short method) {
    if (method == 0) return LoadText(IDS_SINGLE_ENDED) + LoadText(IDS_INPUT);
    if (method == 1) return LoadText(IDS_DIFFERENTIAL);
    return CString();
}

CString WiringText(short channel, short method) {
    char pins[kPinTextChars] = {};
    // The look-up is an argument, so it has filled the buffer before the body of WiringOf reads
    // it.
    return WiringOf(g_DevInfo.GetAiPinText(channel, method, pins), pins);
}

LONG SamplingNumberOfText(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    long long value = 0;
    int digits = 0;
    // The cast matters: isdigit is undefined for the negative values a plain char can hold.
    for (; std::isdigit(static_cast<unsigned char>(*p)) != 0; ++p, ++digits) {
        value = value * 10 + (*p - '0');
        // Testing after each digit stops a long text before the value can overflow: "100001"
        // returns 0 at its sixth digit.
        if (value > kMaxSamplingNumber) return 0;
    }
    while (*p == ' ' || *p == '\t') ++p;
    // Refuses an empty or blank text, anything left after the digits ("12a", "2 50") and zero; "
    // 250 " passes as 250.
    if (digits == 0 || *p != '\0' || value < 1) return 0;
    return static_cast<LONG>(value);
}

// ---- Set page --------------------------------------------------------------------------------

CPageAiSet::CPageAiSet() : CPropertyPage(IDD_AI_SET) {}

void CPageAiSet::DoDataExchange(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_AI_RANGE, m_cbRange);
    DDX_Control(dx, IDC_AUTO, m_rbAuto);
    DDX_Control(dx, IDC_MANUAL, m_rbManual);
    DDX_Control(dx, IDC_METHOD_TEXT, m_stMethodText);
    DDX_Control(dx, IDC_INPUT_METHOD_TEXT, m_stInputMethod);
    DDX_Control(dx, IDC_CHANNEL_TEXT, m_stChannel);
    DDX_Control(dx, IDC_MODIFY, m_btnModify);
    DDX_Control(dx, IDC_WIRING, m_stWiring);
}

BEGIN_MESSAGE_MAP(CPageAiSet, CPropertyPage)
    ON_BN_CLICKED(IDC_AUTO, &CPageAiSet::OnAuto)
    ON_BN_CLICKED(IDC_MANUAL, &CPageAiSet::OnManual)
    ON_BN_CLICKED(IDC_MODIFY, &CPageAiSet::OnModify)
END_MESSAGE_MAP()

BOOL CPageAiSet::OnInitDialog() {
    // The base call runs DoDataExchange, which attaches the control members. Each use of them
    // below depends on that, so it comes first.
    CPropertyPage::OnInitDialog();
    CAiCalib& engine = Engine();

    // SetCheck sends no click message, so OnAuto is called by hand to set the text and the flag
    // that go with the button.
    m_rbAuto.SetCheck(BST_CHECKED);
    OnAuto();
    m_stWiring.SetBkColor(kLightYellow);

    engine.m_Channel = 0;
    m_stChannel.SetWindowText(ChannelText(engine.m_Channel));

    // A method the device does not tell is taken from what it offers: single-ended where it
    // has it, else differential.
    WORD method = 0;
    if (RynGetAiInputMethod(engine.m_Id, &method) != 0)
        method = !g_DevInfo.HasSingleEndedInput() && g_DevInfo.HasDifferentialInput() ? 1 : 0;
    // Codes above 1 have no text in InputMethodText, so they are taken as 0.
    if (method > 1) method = 0;
    engine.m_InputMethod = static_cast<short>(method);
    m_stInputMethod.SetWindowText(InputMethodText(engine.m_InputMethod));

    short count = 0, defaultIndex = 0;
    short codes[kRangeListEntries] = {};
    CString texts[kRangeListEntries];
    g_DevInfo.GetAiRanges(&count, &defaultIndex, codes, texts);
    FillRangeList(m_cbRange, count, defaultIndex, texts);
    // The code is read back out of the selected text, so each text must begin with its range code.
    // If the default index selects nothing, the engine keeps the range it had.
    engine.m_Range = SelectedRange();

    m_stWiring.SetWindowText(WiringText(engine.m_Channel, engine.m_InputMethod));
    return TRUE;
}

void CPageAiSet::OnAuto() {
    m_stMethodText.SetWindowText(LoadText(IDS_AUTO_METHOD));
    g_bAutoAdjust = 1;
}

void CPageAiSet::OnManual() {
    m_stMethodText.SetWindowText(LoadText(IDS_MANUAL_METHOD));
    g_bAutoAdjust = 0;
}

void CPageAiSet::OnModify() {
    CDlgAiDetail detail(this);
    // The answer is not needed. The dialog writes to the engine itself and puts the method back on
    // Cancel, so redrawing from the engine is right either way.
    detail.DoModal();
    const CAiCalib& engine = Engine();
    m_stChannel.SetWindowText(ChannelText(engine.m_Channel));
    m_stInputMethod.SetWindowText(InputMethodText(engine.m_InputMethod));
    m_stWiring.SetWindowText(WiringText(engine.m_Channel, engine.m_InputMethod));
}

BOOL CPageAiSet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    OfferNextWhenShown(this, lParam);
    return CPropertyPage::OnNotify(wParam, lParam, result);
}

short CPageAiSet::SelectedRange() { return SelectedRangeOf(m_cbRange, Engine().m_Range); }

LRESULT CPageAiSet::OnWizardNext() {
    CAiCalib& engine = Engine();
    const short range = SelectedRange();
    // The done flags belong to the former range. The comparison must come before the new range is
    // stored, or no change would be seen; coming back and leaving with the same range keeps the
    // flags.
    if (range != engine.m_Range) {
        g_bAiOffsetDone = 0;
        g_bAiMidRangeDone = 0;
        g_bAiGainDone = 0;
    }
    engine.m_Range = range;
    // The call takes no arguments, so the engine must already hold the new range.
    engine.ApplyConditions();
    engine.SaveAdjustment();
    return CPropertyPage::OnWizardNext();
}

// ---- Detail dialog ---------------------------------------------------------------------------

CDlgAiDetail::CDlgAiDetail(CWnd* parent) : CDialog(IDD_AI_DETAIL, parent) {}

CDlgAiDetail::~CDlgAiDetail() = default;

void CDlgAiDetail::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_DETAIL_CHANNEL, m_cbChannel);
    DDX_Control(dx, IDC_DETAIL_METHOD, m_cbMethod);
    DDX_Control(dx, IDC_DETAIL_SAMPLES, m_cbSamples);
}

BEGIN_MESSAGE_MAP(CDlgAiDetail, CDialog)
    ON_CBN_SELCHANGE(IDC_DETAIL_METHOD, &CDlgAiDetail::OnMethodChanged)
    ON_BN_CLICKED(IDC_DETAIL_OK, &CDlgAiDetail::OnOk)
    ON_BN_CLICKED(IDC_DETAIL_CANCEL, &CDlgAiDetail::OnCancelButton)
END_MESSAGE_MAP()

void CDlgAiDetail::FillChannels(short count, int selected) {
    // The list is filled again after a change of method, so the old entries go first. OnOk takes
    // an entry's position as the channel number, which is why the entries must stay in numeric
    // order from 0.
    m_cbChannel.ResetContent();
    for (short i = 0; i < count; ++i) {
        CString text;
        text.Format("%d", i);
        m_cbChannel.AddString(text);
    }
    // A channel the list does not reach, such as 12 of 8, selects nothing, and OnOk then leaves
    // the engine's channel alone.
    m_cbChannel.SetCurSel(selected < count ? selected : -1);
}

BOOL CDlgAiDetail::OnInitDialog() {
    CDialog::OnInitDialog();
    CAiCalib& engine = Engine();

    m_nChannels = g_DevInfo.GetAiChannels();
    FillChannels(m_nChannels, engine.m_Channel);

    // Each entry keeps its method code, so that a device with differential input alone stores
    // 1 for its one entry, not the entry's position 0.
    if (g_DevInfo.HasSingleEndedInput()) m_cbMethod.SetItemData(m_cbMethod.AddString(LoadText(IDS_SINGLE_ENDED)), 0);
    if (g_DevInfo.HasDifferentialInput()) m_cbMethod.SetItemData(m_cbMethod.AddString(LoadText(IDS_DIFFERENTIAL)), 1);
    // Matched by stored code, not by position. With no match the box stays unselected and OnOk
    // keeps the engine's method.
    int selected = -1;
    for (int i = 0; i < m_cbMethod.GetCount(); ++i)
        if (static_cast<short>(m_cbMethod.GetItemData(i)) == engine.m_InputMethod) selected = i;
    m_cbMethod.SetCurSel(selected);
    // Needed for Cancel, because OnMethodChanged writes a new method to the engine at once.
    m_nSavedMethod = engine.m_InputMethod;

    for (const char* n : kSamplingNumbers) m_cbSamples.AddString(n);
    DWORD times = 0;
    LONG count = 0;
    if (RynGetAiStopTimes(engine.m_Id, &times) != 0) {
        m_cbSamples.SetCurSel(m_cbSamples.FindStringExact(-1, "1000"));
        count = kStopTimesWhenUnknown;
    } else {
        count = static_cast<LONG>(times);
        CString text;
        text.Format("%ld", static_cast<long>(count));
        // A count that is not offered, say 300, is not found, and SetCurSel(-1) clears the box.
        // OnOk then reads an empty text, gets 0 and keeps 300.
        m_cbSamples.SetCurSel(m_cbSamples.FindStringExact(-1, text));
    }
    engine.m_lStopTimes = count;
    return TRUE;
}

short CDlgAiDetail::SelectedMethod() {
    const int entry = m_cbMethod.GetCurSel();
    return entry < 0 ? -1 : static_cast<short>(m_cbMethod.GetItemData(entry));
}

void CDlgAiDetail::OnMethodChanged() {
    CAiCalib& engine = Engine();
    const short method = SelectedMethod();
    if (method < 0) return;
    engine.m_InputMethod = method;
    // Applied before the channel count is asked for, so that the count is the one under the new
    // method.
    engine.ApplyConditions();
    WORD count = 0;
    // On failure the former channel list and count stay.
    if (RynGetAiMaxChannels(engine.m_Id, &count) != 0) return;
    m_nChannels = static_cast<short>(count);
    // Selects channel 0 in the list; the engine's channel changes in OnOk.
    FillChannels(m_nChannels, 0);
}

void CDlgAiDetail::OnOk() {
    CAiCalib& engine = Engine();
    if (const int channel = m_cbChannel.GetCurSel(); channel >= 0) engine.m_Channel = static_cast<short>(channel);
    if (const short method = SelectedMethod(); method >= 0) engine.m_InputMethod = method;
    // A typed number outside 1 to kMaxSamplingNumber, or not a number, keeps the former count.
    CString typed;
    m_cbSamples.GetWindowText(typed);
    if (const LONG count = SamplingNumberOfText(typed); count != 0) engine.m_lStopTimes = count;
    // Runs once channel, method and sample count are all in the engine, so one call covers them.
    engine.ApplyConditions();
    EndDialog(IDOK);
}

void CDlgAiDetail::OnCancelButton() {
    CAiCalib& engine = Engine();
    // OnMethodChanged may already have applied another method, so the old one is stored and then
    // applied again. The channel needs no such step, since in this dialog only OnOk writes it.
    engine.m_InputMethod = m_nSavedMethod;
    engine.ApplyConditions();
    EndDialog(IDCANCEL);
}
