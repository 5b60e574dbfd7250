// The sizes the programs need of the dialog layer: a dialog of 100 controls opens, lays out,
// shows and paints with every control in place, and a 25 ms timer that writes 16 texts keeps
// ticking inside the modal loop until the dialog ends itself. How fast is a figure of the
// dialog benchmark (Benchmarks/DialogBenchmark.cpp), not of a test: a loaded machine makes
// any time limit fail.
#include "SampleDialog.h"

#include <string>
#include <vector>

using mfc::ControlKind;
using mfc::testing::Modal;

namespace {

constexpr UINT kBigDialog = 160;
constexpr UINT kTimerDialog = 161;
constexpr int kFirstValue = 2000;

mfc::DialogTemplate HundredControls() {
    mfc::DialogTemplate t{.id = kBigDialog, .caption = "100 controls", .cx = 500, .cy = 260, .oneLanguage = true};
    const ControlKind kinds[] = {ControlKind::Static, ControlKind::Static, ControlKind::Static, ControlKind::Static,
                                 ControlKind::PushButton, ControlKind::PushButton, ControlKind::Edit,
                                 ControlKind::DropList, ControlKind::CheckBox, ControlKind::Trackbar};
    for (int i = 0; i < 100; ++i) {
        t.controls.push_back({.kind = kinds[i % 10], .id = 1000 + i, .text = "Text 0000",
                              .x = 5 + (i % 10) * 49, .y = 5 + (i / 10) * 25, .cx = 45, .cy = 14});
    }
    return t;
}

mfc::DialogTemplate SixteenValues() {
    mfc::DialogTemplate t{.id = kTimerDialog, .caption = "16 values", .cx = 200, .cy = 100, .oneLanguage = true};
    for (int i = 0; i < 16; ++i) {
        t.controls.push_back({.kind = ControlKind::Static, .id = kFirstValue + i, .text = " 0.0000",
                              .x = 5 + (i % 4) * 48, .y = 5 + (i / 4) * 20, .cx = 44, .cy = 10});
    }
    return t;
}

const mfc::ResourceSet kSet{.language = mfc::kEnglish, .dialogs = {HundredControls(), SixteenValues()}};

CString ValueText(size_t tick, int control) {
    CString text;
    text.Format(" %7.4f", (static_cast<double>(tick) + control) / 7.0);
    return text;
}

// Every tick writes a new value into each of the 16 texts, as the live panel does; after
// `stopAfter` ticks the dialog ends itself.
class TickingDlg : public CDialog {
public:
    TickingDlg() : CDialog(kTimerDialog) {}
    size_t stopAfter = 0;
    size_t ticks = 0;
    std::vector<std::string> lastTexts;   // the 16 texts as the dialog showed them at its end

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetTimer(1, 25, nullptr);
        return TRUE;
    }
    afx_msg void OnTimer(UINT_PTR) {
        ++ticks;
        for (int i = 0; i < 16; ++i) SetDlgItemText(kFirstValue + i, ValueText(ticks, i));
        if (ticks == stopAfter) {
            for (int i = 0; i < 16; ++i) {
                CString text;
                GetDlgItem(kFirstValue + i)->GetWindowText(text);
                lastTexts.push_back(text.str());
            }
            EndDialog(IDOK);
        }
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TickingDlg, CDialog)
    ON_WM_TIMER()
END_MESSAGE_MAP()

class ManyControlsTest : public sample::LayerTest {
protected:
    mfc::ResourceRegistration set_{kSet};
};

TEST_F(ManyControlsTest, ADialogOfAHundredControlsOpensWithEveryControlShownInItsPlace) {
    CDialog dialog(kBigDialog);
    int shown = 0;
    bool ordered = true;
    mfc::testing::OnNextModal([&](Modal& m) {
        m.Pixel(1, 1);   // the whole window drawn once
        for (int i = 0; i < 100; ++i) {
            shown += m.Exists(1000 + i) && m.Visible(1000 + i) ? 1 : 0;
        }
        // Template order is kept on screen: left to right in a row, rows top to bottom.
        for (int i = 1; i < 100; ++i) {
            const CRect before = m.Place(1000 + i - 1), place = m.Place(1000 + i);
            ordered = ordered && (i % 10 == 0 ? place.top > before.top : place.left > before.left && place.top == before.top);
        }
        m.End(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(shown, 100);
    EXPECT_TRUE(ordered);
}

TEST_F(ManyControlsTest, ATwentyFiveMillisecondTimerUpdatingSixteenControlsTicksUntilTheDialogEndsItself) {
    TickingDlg dialog;
    dialog.stopAfter = 5;
    mfc::testing::OnNextModal([](Modal&) {});   // the dialog ends itself
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.ticks, 5u) << "no tick after the dialog ended";
    ASSERT_EQ(dialog.lastTexts.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dialog.lastTexts[static_cast<size_t>(i)], ValueText(5, i).str()) << "control " << i;
}

}  // namespace
