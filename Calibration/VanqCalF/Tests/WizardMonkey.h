// What the seeded monkeys through the calibration wizards share: the seeded pick, the sheet's
// common actions (Next remembering where the Set page pointed, Cancel with every answer,
// Finish once it is offered, the end of the budget), and the output wizard's and the
// factory-setting dialog's whole action loops, whichever library the program runs on. A
// fixture says what it checks after each action and may add faults before it.
#pragma once

#include "CalFixture.h"

#include "DlgDefault.h"
#include "Pages.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

namespace caltest {

// The channel and range of the Set page's last Next: where the wizard may write registers.
using Target = std::pair<long long, long long>;

class WizardMonkey {
protected:
    virtual ~WizardMonkey() = default;

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // Next; when it left the Set page, the channel and range it set (in the wizard's engine)
    // are the new target.
    template <class Engine>
    void NextRemembering(Modal& m, bool onSet, const Engine& calib)
    {
        m.Click(ID_WIZNEXT);
        if (onSet && static_cast<CPropertySheet*>(m.Wnd())->GetActiveIndex() != 0) lastNext_ = {calib.m_Channel, calib.m_Range};
    }

    // Cancel: on the first page at once; elsewhere with a seeded answer to the prompt (Yes,
    // No, Cancel). True when the sheet ended.
    bool CancelWithAnyAnswer(Modal& m, bool onFirstPage)
    {
        if (onFirstPage) {
            m.Click(IDCANCEL);
            return true;
        }
        const int answers[] = {IDYES, IDNO, IDCANCEL};
        const int answer = answers[Pick(3)];
        mfc::testing::AnswerNextBox(answer);
        m.Click(IDCANCEL);
        return answer != IDCANCEL;
    }

    // Finish once the sheet shows it enabled. True when the sheet ended.
    static bool FinishIfOffered(Modal& m)
    {
        mfc::testing::RunEvents(1);
        if (!m.Visible(ID_WIZFINISH) || !m.Enabled(ID_WIZFINISH)) return false;
        m.Click(ID_WIZFINISH);
        return true;
    }

    // The budget is spent: Cancel, keeping what was adjusted past the first page.
    static void CancelForGood(Modal& m)
    {
        if (static_cast<CPropertySheet*>(m.Wnd())->GetActiveIndex() != 0) mfc::testing::AnswerNextBox(IDYES);
        m.Click(IDCANCEL);
    }

    std::mt19937 rng_;
    Target lastNext_;
};

// The output wizard's sheet and the factory-setting dialog, action by action.
class AoWizardMonkey : public WizardMonkey {
protected:
    // Faults set before each action (none unless the fixture adds them).
    virtual void BeforeAction() {}
    // After each action in the sheet: what the fixture checks against lastNext_.
    virtual void CheckSheetAction() = 0;
    // After each action in the factory-setting dialog: `confirmed` when it was a Yes to Set
    // to Factory Settings.
    virtual void CheckFactoryAction(bool confirmed) = 0;
    // Before Get current setting, which writes the report when `write` (the file chosen).
    virtual void BeforeGetCurrent(bool /*write*/) {}

    // One sheet run: actions until the sheet ends or the budget is spent.
    void RunSheet(Modal& m, CVanqCalFDlg& d, int& budget)
    {
        CPropertySheet* sheet = static_cast<CPropertySheet*>(m.Wnd());
        lastNext_ = {g_Calib.m_AoCalib.m_Channel, g_Calib.m_AoCalib.m_Range};
        for (bool ended = false; !ended;) {
            if (budget-- <= 0) {
                CancelForGood(m);
                return;
            }
            CPropertyPage* active = sheet->GetActivePage();
            const bool onSet = active == &d.m_PageAoSet;
            const bool adjusting = dynamic_cast<CPageAoAdjust*>(active) != nullptr;
            mfc::testing::Window page(active);
            BeforeAction();
            switch (Pick(10)) {
            case 0: NextRemembering(m, onSet, g_Calib.m_AoCalib); break;
            case 1: m.Click(ID_WIZBACK); break;
            case 2: ended = CancelWithAnyAnswer(m, onSet); break;
            case 3:
                if (onSet && page.Count(IDC_AO_CHANNEL) > 0) page.Choose(IDC_AO_CHANNEL, Pick(page.Count(IDC_AO_CHANNEL)));
                break;
            case 4:
                if (onSet) page.Choose(IDC_AO_RANGE, Pick(page.Count(IDC_AO_RANGE)));
                break;
            case 5:
                if (adjusting) page.Click(IDC_START_ADJUSTING);
                break;
            case 6:
            case 7: {
                const int steps[] = {IDC_MINUS, IDC_PLUS, IDC_MINUS_16, IDC_PLUS_16};
                if (adjusting) page.Click(steps[Pick(4)]);
                break;
            }
            case 8:
                if (active == &d.m_PageAoComplete) page.Click(IDC_OTHER_RANGES);
                break;
            case 9: ended = FinishIfOffered(m); break;
            }
            CheckSheetAction();
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    // One dialog run: the radios, Set to Factory Settings with either answer, Get current
    // setting cancelled or written to `report`, Close.
    void RunFactory(Modal& m, int& budget, const std::string& report)
    {
        for (bool ended = false; !ended && budget-- > 0;) {
            BeforeAction();
            bool confirmed = false;
            switch (Pick(5)) {
            case 0: m.Click(IDC_FACTORY_BOTH); break;
            case 1: m.Click(Pick(2) != 0 ? IDC_FACTORY_AI : IDC_FACTORY_AO); break;
            case 2: {
                const int answer = Pick(2) != 0 ? IDYES : IDNO;
                confirmed = answer == IDYES;
                mfc::testing::AnswerNextBox(answer);
                m.Click(IDC_SET_FACTORY);
                break;
            }
            case 3: {
                // The save dialog is the slowest window here: one press in eight opens it.
                if (Pick(8) != 0) {
                    m.Click(IDC_FACTORY_AO);
                    break;
                }
                const bool write = Pick(2) != 0;
                mfc::testing::OnNextModal([&](Modal& file) {
                    if (write) file.ChooseFile(report);
                    else file.CancelFile();
                });
                BeforeGetCurrent(write);
                m.Click(IDC_GET_CURRENT);
                break;
            }
            default: m.Click(IDC_FACTORY_CLOSE); ended = true; break;
            }
            CheckFactoryAction(confirmed);
            if (::testing::Test::HasFatalFailure()) return;
        }
        if (m.Wnd()->m_hWnd != nullptr) m.Click(IDC_FACTORY_CLOSE);
    }

    // From the main dialog `d`: the factory-setting dialog run (`factory`) or the output
    // wizard's sheet run, which leaves its Set page closed.
    void RunFactoryOrWizard(CVanqCalFDlg& d, bool factory, int& budget, const std::string& report)
    {
        if (factory) {
            mfc::testing::OnNextModal([&](Modal& m) { RunFactory(m, budget, report); });
            RunFactorySettingDialog(d);
        } else {
            mfc::testing::OnNextModal([&](Modal& sheet) { RunSheet(sheet, d, budget); });
            RunAoWizardSheet(d);
            EXPECT_EQ(d.m_PageAoSet.m_hWnd, nullptr);
        }
    }
};

}  // namespace caltest
