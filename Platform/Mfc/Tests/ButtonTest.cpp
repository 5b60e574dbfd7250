// Picture buttons (CButtonST) as the diagnosis program's indicators and switches use them: one
// picture per check state that follows the user's clicks and the program's SetCheck, magenta
// drawn as the dialog's own background, a picture id that does not exist showing none, and the
// picture drawn as given while the button is disabled.
#include "SampleDialog.h"

#include "Mfc/ButtonST.h"

using mfc::ControlKind;
using mfc::testing::Modal;

namespace {

constexpr UINT kButtonDialog = 150;
constexpr int kSwitch = 1020;
constexpr UINT kOn = 900, kOff = 901, kCursor = 902;
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// A 16 x 16 picture: magenta all round, a square of `colour` in the middle.
mfc::BitmapResource Picture(UINT id, COLORREF colour) {
    mfc::BitmapResource b{id, 16, 16, std::vector<COLORREF>(256, kMagenta)};
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x) b.pixels[static_cast<size_t>(y * 16 + x)] = colour;
    return b;
}

const mfc::ResourceSet kButtonSet{
    .language = mfc::kEnglish,
    .dialogs = {{.id = kButtonDialog, .caption = "Switches", .cx = 100, .cy = 60,
                 .controls = {{.kind = ControlKind::PushLikeCheckBox, .id = kSwitch, .text = "sw", .x = 10, .y = 10, .cx = 16, .cy = 24}},
                 .oneLanguage = true}},
    .bitmaps = {Picture(kOn, RGB(0, 160, 0)), Picture(kOff, RGB(32, 32, 32)), Picture(kCursor, RGB(0, 0, 0))},
};

class SwitchDlg : public CDialog {
public:
    SwitchDlg() : CDialog(kButtonDialog) {}
    CButtonST m_switch;
    DWORD missing = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override {
        CDialog::DoDataExchange(dx);
        DDX_Control(dx, kSwitch, m_switch);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        m_switch.SetWindowText("");
        EXPECT_EQ(m_switch.SetBtnCursor(kCursor), 0u);
        EXPECT_EQ(m_switch.SetBitmaps(kOn, kOff), 0u);
        m_switch.DrawTransparent();
        return TRUE;
    }
};

class ButtonTest : public sample::LayerTest {
protected:
    mfc::ResourceRegistration buttons_{kButtonSet};
};

TEST_F(ButtonTest, ThePictureFollowsTheCheckStateAndMagentaShowsTheDialog) {
    SwitchDlg dialog;
    std::vector<UINT> shown;
    COLORREF corner = 0, middle = 0, background = 0;
    mfc::testing::OnNextModal([&](Modal& m) {
        shown.push_back(dialog.m_switch.ShownBitmap());
        m.Click(kSwitch);                                   // the user checks it
        shown.push_back(dialog.m_switch.ShownBitmap());
        const CRect place = m.Place(kSwitch);
        const CPoint centre = place.CenterPoint();
        middle = m.Pixel(centre.x, centre.y);
        corner = m.Pixel(centre.x - 7, centre.y - 7);       // a magenta pixel of the picture
        background = m.Pixel(place.right + 5, place.top);
        dialog.m_switch.SetCheck(BST_UNCHECKED);             // the program clears it
        shown.push_back(dialog.m_switch.ShownBitmap());
        EXPECT_EQ(dialog.m_switch.SetBitmaps(kOn, 999), 1u) << "no picture 999";
        shown.push_back(dialog.m_switch.ShownBitmap());
        m.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(shown, (std::vector<UINT>{kOff, kOn, kOff, 0}));
    EXPECT_EQ(middle, RGB(0, 160, 0));
    EXPECT_NE(corner, kMagenta);
    EXPECT_EQ(corner, background) << "transparent drawing shows the dialog around the picture";
}

}  // namespace

namespace {

// A program sets the same pictures at every timer tick: the shown one keeps following the check
// state, whoever changes it, and is drawn as before.
TEST_F(ButtonTest, TheSamePicturesSetAgainKeepFollowingTheCheckState) {
    SwitchDlg dialog;
    std::vector<UINT> shown;
    COLORREF middle = 0;
    mfc::testing::OnNextModal([&](Modal& m) {
        for (int tick = 0; tick < 3; ++tick) EXPECT_EQ(dialog.m_switch.SetBitmaps(kOn, kOff), 0u);
        shown.push_back(dialog.m_switch.ShownBitmap());
        dialog.m_switch.SetCheck(BST_CHECKED);
        EXPECT_EQ(dialog.m_switch.SetBitmaps(kOn, kOff), 0u);
        shown.push_back(dialog.m_switch.ShownBitmap());
        const CPoint centre = m.Place(kSwitch).CenterPoint();
        middle = m.Pixel(centre.x, centre.y);
        m.Click(kSwitch);   // the user clears it
        dialog.m_switch.SetBitmaps(kOn, kOff);
        shown.push_back(dialog.m_switch.ShownBitmap());
        dialog.m_switch.SetBitmaps(kOff, kOn);   // swapped: new pictures
        shown.push_back(dialog.m_switch.ShownBitmap());
        m.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(shown, (std::vector<UINT>{kOff, kOn, kOff, kOn}));
    EXPECT_EQ(middle, RGB(0, 160, 0));
}

TEST_F(ButtonTest, ADisabledPictureButtonShowsItsPictureAsGiven) {
    // The diagnosis program's input lamps are disabled picture buttons: a lit one must show its
    // red, a dark one must not, exactly as the pictures are drawn.
    constexpr UINT kLit = 903, kDark = 904;
    const mfc::ResourceSet lamps{.language = mfc::kEnglish,
                                 .bitmaps = {Picture(kLit, RGB(255, 48, 48)), Picture(kDark, RGB(96, 0, 0))}};
    mfc::ResourceRegistration registration(lamps);
    struct Case {
        bool enabled;
        bool lit;
    };
    for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(std::string(c.enabled ? "enabled " : "disabled ") + (c.lit ? "lit" : "dark"));
        SwitchDlg dialog;
        COLORREF middle = 0;
        mfc::testing::OnNextModal([&](Modal& m) {
            dialog.m_switch.SetBitmaps(c.lit ? kLit : kDark);
            dialog.m_switch.EnableWindow(c.enabled);
            const CPoint centre = m.Place(kSwitch).CenterPoint();
            middle = m.Pixel(centre.x, centre.y);
            m.End(IDOK);
        });
        dialog.DoModal();
        EXPECT_EQ(middle, c.lit ? RGB(255, 48, 48) : RGB(96, 0, 0));
    }
}

}  // namespace
