// The output wizard's Set page.
#include "PageAoSet.h"

#include "Globals.h"
#include "PageAiSet.h"
#include "PageParts.h"
#include "Resource.h"
#include "VanqApi/Vanq.h"

namespace {

// Lets the user pick the output channel and range and hands them to the output engine. Opening the
// page selects channel 0 and the device's default range. A change of channel redraws the wiring
// alone, and the engine learns of it on Next. Next also clears the done flags if the choice
// changed, sets the range on the device and saves the adjustment.
CAoCalib& Engine() { return g_Calib.m_AoCalib; }

}  // namespace

CString OutputWiringText(short channel) {
    char pins[kPinTextChars] = {};
    return WiringOf(g_DevInfo.GetAoPinText(channel, pins), pins);
}

CPageAoSet::CPageAoSet() : CPropertyPage(IDD_AO_SET) {}

void CPageAoSet::DoDataExchange(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_AO_RANGE, m_cbRange);
    DDX_Control(dx, IDC_AO_CHANNEL, m_cbChannel);
    DDX_Control(dx, IDC_WIRING, m_stWiring);
}

BEGIN_MESSAGE_MAP(CPageAoSet, CPropertyPage)
    ON_CBN_SELCHANGE(IDC_AO_CHANNEL, &CPageAoSet::OnChannelChanged)
END_MESSAGE_MAP()

BOOL CPageAoSet::OnInitDialog() {
    // Attaches the combo boxes and the wiring text, so it precedes their use.
    CPropertyPage::OnInitDialog();
    CAoCalib& engine = Engine();
    m_stWiring.SetBkColor(kLightYellow);

    m_nChannels = g_DevInfo.GetAoChannels();
    m_cbChannel.ResetContent();
    // Entries are added in channel order because the position of an entry is later read as its
    // channel number.
    for (short i = 0; i < m_nChannels; ++i) {
        CString text;
        text.Format("%d", i);
        m_cbChannel.AddString(text);
    }
    engine.m_Channel = 0;
    m_cbChannel.SetCurSel(0);

    short count = 0, defaultIndex = 0;
    short codes[kRangeListEntries] = {};
    CString texts[kRangeListEntries];
    g_DevInfo.GetAoRanges(&count, &defaultIndex, codes, texts);
    FillRangeList(m_cbRange, count, defaultIndex, texts);
    // Takes the code from the selected text; with nothing selected the engine's own range comes
    // back unchanged.
    engine.m_Range = SelectedRange();

    m_stWiring.SetWindowText(OutputWiringText(engine.m_Channel));
    return TRUE;
}

// Only the wiring follows the choice; the engine takes the channel on Next.
void CPageAoSet::OnChannelChanged() {
    const int channel = m_cbChannel.GetCurSel();
    // With nothing selected GetCurSel gives -1, and the wiring of channel 0 is shown.
    m_stWiring.SetWindowText(OutputWiringText(static_cast<short>(channel < 0 ? 0 : channel)));
}

BOOL CPageAoSet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    OfferNextWhenShown(this, lParam);
    return CPropertyPage::OnNotify(wParam, lParam, result);
}

short CPageAoSet::SelectedRange() { return SelectedRangeOf(m_cbRange, Engine().m_Range); }

LRESULT CPageAoSet::OnWizardNext() {
    CAoCalib& engine = Engine();
    // With no channel listed (a device without outputs) the engine keeps its channel.
    const int selected = m_cbChannel.GetCurSel();
    const short channel = selected < 0 ? engine.m_Channel : static_cast<short>(selected);
    const short range = SelectedRange();
    // Compared with the engine before it is overwritten. Going from channel 0 to 1 on the same
    // range clears both flags; returning without a change keeps them.
    if (range != engine.m_Range || channel != engine.m_Channel) {
        g_bAoOffsetDone = 0;
        g_bAoGainDone = 0;
    }
    engine.m_Channel = channel;
    engine.m_Range = range;
    RynSetAoRange(engine.m_Id, static_cast<WORD>(channel), static_cast<WORD>(range));   // a failure does not stop the wizard
    // Takes no arguments, so the channel and range must be in the engine by now.
    engine.SaveAdjustment();
    return CPropertyPage::OnWizardNext();
}
