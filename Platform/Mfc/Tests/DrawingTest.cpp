// Drawing as the strip chart and the calibration meter draw: a memory device context with a
// bitmap, pens, brushes, text, BitBlt to the window's retained device context outside
// WM_PAINT, erasing and repainting through WM_PAINT, coloured statics through the reflected
// WM_CTLCOLOR, and saving a window as PNG.
#include "SampleDialog.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

using mfc::ControlKind;
using mfc::testing::Modal;

namespace {

constexpr UINT kChartDialog = 140;
constexpr int kChart = 1008;
constexpr int kBanner = 1055;
constexpr COLORREF kPlot = RGB(138, 138, 255);
constexpr COLORREF kTrace = RGB(255, 64, 196);
// COLORREF holds its bytes as 0x00BBGGRR, so this is red 255, green 250, blue 205.
constexpr COLORREF kLightYellow = 0xCDFAFF;

// The chart static is hidden because it only marks a place: ChartDlg reads its rectangle and draws
// there on the dialog itself. Positions here are dialog units, so the code takes pixel sizes from
// the created window and never from these numbers.
const mfc::ResourceSet kChartSet{
    .language = mfc::kEnglish,
    .dialogs = {{.id = kChartDialog, .caption = "Chart", .cx = 200, .cy = 120,
                 .controls = {{.kind = ControlKind::Static, .id = kChart, .x = 10, .y = 10, .cx = 120, .cy = 60, .hidden = true},
                              {.kind = ControlKind::Static, .id = kBanner, .text = "Adjusting", .x = 140, .y = 10, .cx = 50, .cy = 20}},
                 .oneLanguage = true}},
};

// A static that colours itself through the reflected WM_CTLCOLOR, as the wizard's coloured
// texts do.
class ColourStatic : public CStatic {
public:
    ColourStatic() : brush_(kLightYellow) {}
    // Read afresh at each CtlColor call, so a new value shows only once the control is repainted.
    COLORREF text = RGB(255, 0, 0);

protected:
    // The background colour set here covers only the boxes behind the characters; the returned
    // brush fills the rest of the control. Both use the same yellow, otherwise the text would
    // stand in a differently coloured box. The brush is a member because it is still used after
    // this handler returns.
    afx_msg HBRUSH CtlColor(CDC* dc, UINT) {
        dc->SetTextColor(text);
        dc->SetBkColor(kLightYellow);
        return brush_;
    }

private:
    CBrush brush_;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ColourStatic, CStatic)
    ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

// Draws into a memory bitmap and copies it to the window's kept device context at the hidden
// placeholder's place, after each sample and on WM_PAINT.
class ChartDlg : public CDialog {
public:
    ChartDlg() : CDialog(kChartDialog) {}
    CDC memory;
    CBitmap bitmap;
    // Null until OnInitDialog fetches it, so Blit and AddSample may run only after that.
    CDC* window = nullptr;
    // The placeholder's rectangle in client pixels of the dialog; its size is also the bitmap's
    // size.
    CRect place;
    int paints = 0;
    ColourStatic banner;

    // Copies the whole bitmap, whose origin lands on the top left corner of the place. Bitmap
    // point (20, 30) therefore appears at client point (place.left + 20, place.top + 30), which is
    // how the tests find their pixels.
    void Blit() { window->BitBlt(place.left, place.top, place.Width(), place.Height(), &memory, 0, 0, SRCCOPY); }
    // Row is counted from the top of the bitmap, not of the dialog. The line goes into the bitmap
    // first and reaches the window by Blit, so a later repaint can bring it back.
    void AddSample(int row) {
        CPen pen(PS_SOLID, 2, kTrace);
        CPen* old = memory.SelectObject(&pen);
        memory.MoveTo(10, row);
        memory.LineTo(30, row);
        // The pen is destroyed when this function ends and must not be selected in the context by
        // then.
        memory.SelectObject(old);
        Blit();
    }

protected:
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, kBanner, banner); }
    // The base call comes first because it runs DoDataExchange, which attaches the banner to its
    // control. The rest builds up in order: window context, place, memory context, bitmap. The
    // bitmap has to be selected before the fill, which gives its pixels a defined colour before
    // the first WM_PAINT copies them.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        window = GetDC();
        // A hidden window still has a rectangle, but in screen coordinates, hence the conversion
        // that follows.
        GetDlgItem(kChart)->GetWindowRect(&place);
        ScreenToClient(&place);
        memory.CreateCompatibleDC(window);
        bitmap.CreateCompatibleBitmap(window, place.Width(), place.Height());
        memory.SelectObject(&bitmap);
        memory.FillSolidRect(0, 0, place.Width(), place.Height(), kPlot);
        return TRUE;
    }
    afx_msg void OnPaint() {
        // Nothing is drawn through this context, yet it is needed: its constructor calls
        // BeginPaint, which validates the update region and performs a pending erase. Without it
        // WM_PAINT would keep coming, and after Blit the erase would wipe out the copied picture.
        CPaintDC dc(this);
        ++paints;
        Blit();
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ChartDlg, CDialog)
    ON_WM_PAINT()
END_MESSAGE_MAP()

class DrawingTest : public sample::LayerTest {
protected:
    // Googletest builds a new fixture for each test, so the chart dialog is registered before the
    // body of each one starts.
    mfc::ResourceRegistration chart_{kChartSet};
};

TEST_F(DrawingTest, LinesEndBeforeTheirLastPointAndPensAndFillsCoverTheirPixels) {
    CDC memory;
    memory.CreateCompatibleDC(nullptr);
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&memory, 20, 20));
    CBitmap* stock = memory.SelectObject(&bitmap);
    EXPECT_NE(stock, nullptr) << "the context's first bitmap comes back for restoring";
    // Position and size, not two corners: columns 2 to 5 and rows 2 to 4 are filled. Thus (5,4) is
    // the last blue pixel, while (6,4) and (5,5) stay black.
    memory.FillSolidRect(2, 2, 4, 3, RGB(0, 0, 255));
    EXPECT_EQ(memory.GetBkColor(), RGB(0, 0, 255)) << "FillSolidRect leaves its colour as background colour";
    CPen thin(PS_SOLID, 1, RGB(255, 0, 0));
    CPen* old = memory.SelectObject(&thin);
    memory.MoveTo(10, 10);
    memory.LineTo(15, 10);
    // SelectObject returns the object it replaces, here the very CPen selected above.
    EXPECT_EQ(memory.SelectObject(old), &thin);
    struct Pixel {
        int x, y;
        COLORREF colour;
    };
    // The first row checks the edges of the fill. The second checks the line from x = 10 to 15,
    // which colours 10 to 14 and leaves 15 and the row below untouched.
    const Pixel pixels[] = {
        {2, 2, RGB(0, 0, 255)}, {5, 4, RGB(0, 0, 255)}, {6, 4, RGB(0, 0, 0)}, {5, 5, RGB(0, 0, 0)},
        {10, 10, RGB(255, 0, 0)}, {14, 10, RGB(255, 0, 0)}, {15, 10, RGB(0, 0, 0)}, {12, 11, RGB(0, 0, 0)},
    };
    for (const Pixel& p : pixels) {
        EXPECT_EQ(memory.GetPixel(p.x, p.y), p.colour) << p.x << "," << p.y;
    }
    CPen wide(PS_SOLID, 2, RGB(0, 255, 0));
    memory.SelectObject(&wide);
    memory.MoveTo(2, 15);
    memory.LineTo(8, 15);
    // Two rows around y = 15 can be 14 and 15 or 15 and 16, so the test counts the coloured rows
    // instead of naming them. Column 4 lies away from the line's ends.
    const int covered = (memory.GetPixel(4, 14) == RGB(0, 255, 0)) + (memory.GetPixel(4, 15) == RGB(0, 255, 0)) +
                        (memory.GetPixel(4, 16) == RGB(0, 255, 0));
    EXPECT_EQ(covered, 2) << "a 2-pixel pen covers two rows";
    EXPECT_EQ(memory.GetDeviceCaps(BITSPIXEL), 32);
}

TEST_F(DrawingTest, TextIsMeasuredAndDrawnOpaqueOrTransparent) {
    CDC memory;
    memory.CreateCompatibleDC(nullptr);
    CBitmap bitmap;
    bitmap.CreateCompatibleBitmap(&memory, 100, 40);
    memory.SelectObject(&bitmap);
    const CSize extent = memory.GetTextExtent(CString("-10"));
    EXPECT_GT(extent.cx, 0);
    EXPECT_GT(extent.cy, 0);
    EXPECT_GT(memory.GetTextExtent(CString("-0.0125")).cx, extent.cx);
    memory.FillSolidRect(0, 0, 100, 40, RGB(255, 255, 255));
    // Has to follow FillSolidRect, which would otherwise replace this background colour with
    // white.
    memory.SetBkColor(RGB(240, 240, 240));
    memory.SetTextColor(RGB(0, 0, 0));
    memory.TextOut(0, 0, CString("-10"));
    EXPECT_EQ(memory.GetPixel(extent.cx - 1, extent.cy - 1), RGB(240, 240, 240)) << "an opaque text fills its box";
    // The grey background colour remains set, so white pixels in the second text's box can only
    // come from the mode.
    memory.SetBkMode(TRANSPARENT);
    memory.TextOut(0, 20, CString("-10"));
    EXPECT_EQ(memory.GetPixel(extent.cx - 1, 20 + extent.cy - 1), RGB(255, 255, 255)) << "a transparent text leaves the pixels around it";
}

TEST_F(DrawingTest, DrawingOnTheKeptWindowContextOutsidePaintingStaysVisibleAndPaintingRedrawsIt) {
    ChartDlg dialog;
    COLORREF afterSample = 0, afterErase = 0, plot = 0, outside = 0;
    int paintsBefore = 0, paintsAfter = 0;
    // DoModal returns only when the dialog ends, so the callback is registered beforehand, works
    // while the dialog is open and closes it with End. Results go into locals that are checked
    // after DoModal.
    mfc::testing::OnNextModal([&](Modal& m) {
        mfc::testing::RunEvents(1);
        const CRect p = dialog.place;
        dialog.AddSample(30);
        // Read without running events in between, so the trace must come from AddSample's own
        // Blit. The point (20, 30) lies on the line from x = 10 to 30 in row 30.
        afterSample = m.Pixel(p.left + 20, p.top + 30);
        plot = m.Pixel(p.left + 50, p.top + 10);
        outside = m.Pixel(p.left - 2, p.top - 2);
        paintsBefore = dialog.paints;
        // RDW_UPDATENOW delivers WM_PAINT before the call returns, so the counter can be compared
        // at once.
        dialog.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        paintsAfter = dialog.paints;
        afterErase = m.Pixel(p.left + 20, p.top + 30);
        m.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(afterSample, kTrace);
    EXPECT_EQ(plot, kPlot);
    EXPECT_EQ(outside, GetSysColor(COLOR_BTNFACE));
    EXPECT_GE(paintsBefore, 1) << "a window gets WM_PAINT when it is first shown";
    EXPECT_EQ(paintsAfter, paintsBefore + 1);
    EXPECT_EQ(afterErase, kTrace) << "WM_PAINT copied the bitmap again after the erase";
}

TEST_F(DrawingTest, AStaticTakesTheColoursItsReflectedCtlColorGives) {
    ChartDlg dialog;
    COLORREF background = 0, redText = 0, blackText = 0;
    mfc::testing::OnNextModal([&](Modal& m) {
        const CRect banner = m.Place(kBanner);
        // A corner away from the text, so its colour comes from the brush.
        background = m.Pixel(banner.right - 2, banner.bottom - 2);
        // Text pixels near a colour (the glyphs' edges are smoothed).
        auto countNear = [&](int r, int g, int b) {
            mfc::testing::RunEvents(1);
            const auto drawn = m.Drawn();
            int n = 0;
            for (int x = banner.left; x < banner.right; ++x) {
                for (int y = banner.top; y < banner.bottom; ++y) {
                    const COLORREF c = drawn.At(x, y);
                    // Adds 1 when all three channels are less than 60 away. For red, (255, 50, 50)
                    // counts, but the light yellow background does not, as its green of 250 is far
                    // from 0.
                    n += std::abs(GetRValue(c) - r) < 60 && std::abs(GetGValue(c) - g) < 60 && std::abs(GetBValue(c) - b) < 60;
                }
            }
            return n;
        };
        redText = countNear(255, 0, 0);
        dialog.banner.text = RGB(0, 0, 0);
        // Makes the static ask for its colours again; until then it would keep showing red text.
        dialog.banner.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        blackText = countNear(0, 0, 0);
        m.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(background, kLightYellow);
    EXPECT_GT(redText, 5);
    EXPECT_GT(blackText, 5);
}

TEST_F(DrawingTest, BoldAndLargeCopiesOfTheDialogFontGoOnAControl) {
    ChartDlg dialog;
    LOGFONT dialogFont{};
    // Declared outside the callback because the control goes on using the font after SetFont, and
    // a CFont deletes its font when destroyed.
    CFont bold, large;
    HFONT onBanner = nullptr;
    mfc::testing::OnNextModal([&](Modal& m) {
        ASSERT_NE(dialog.GetFont(), nullptr);
        dialog.GetFont()->GetLogFont(&dialogFont);
        LOGFONT font = dialogFont;
        font.lfWeight = FW_BOLD;
        bold.CreateFontIndirect(&font);
        // The same LOGFONT is reused, so the large font is bold as well, which the weight check at
        // the end relies on.
        font.lfHeight = -16;
        large.CreateFontIndirect(&font);
        dialog.banner.SetFont(&large);
        onBanner = reinterpret_cast<HFONT>(dialog.banner.SendMessage(WM_GETFONT));
        EXPECT_EQ(m.TextProblems(), std::vector<std::string>{});
        m.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_LT(dialogFont.lfHeight, 0) << "a character height in pixels";
    EXPECT_EQ(onBanner, static_cast<HFONT>(large));
    LOGFONT back{};
    large.GetLogFont(&back);
    EXPECT_EQ(back.lfHeight, -16);
    EXPECT_EQ(back.lfWeight, FW_BOLD);
    EXPECT_STREQ(back.lfFaceName, dialogFont.lfFaceName);
}

// Bitmaps of the resources on buttons, magenta drawn transparent, as the digital I/O buttons
// show them; the system menu's item reaches WM_SYSCOMMAND.
TEST_F(DrawingTest, AButtonShowsABitmapOfTheResourcesWithMagentaTransparent) {
    constexpr UINT kLit = 129;
    const COLORREF m = RGB(255, 0, 255), g = RGB(0, 200, 0);
    // The sixteen pixels form four rows of four: a green 2 by 2 square with a magenta border one
    // pixel wide.
    const mfc::ResourceSet pictures{.language = mfc::kEnglish,
                                    .dialogs = {{.id = 141, .caption = "bits", .cx = 60, .cy = 40,
                                                 .controls = {{.kind = ControlKind::PushLikeCheckBox, .id = 1020, .text = "", .x = 5, .y = 5, .cx = 20, .cy = 20}},
                                                 .oneLanguage = true}},
                                    .bitmaps = {{kLit, 4, 4, {m, m, m, m, m, g, g, m, m, g, g, m, m, m, m, m}}}};
    mfc::ResourceRegistration registration(pictures);
    CBitmap lit;
    ASSERT_TRUE(lit.LoadBitmap(kLit));
    // No bitmap is registered under this number, so loading must fail.
    EXPECT_FALSE(CBitmap().LoadBitmap(4711));
    BITMAP info{};
    lit.GetBitmap(&info);
    EXPECT_EQ(info.bmWidth, 4);
    CDialog dialog(141);
    HBITMAP shown = nullptr;
    bool switchedOn = false;
    mfc::testing::OnNextModal([&](Modal& mo) {
        auto* button = static_cast<CButton*>(dialog.GetDlgItem(1020));
        button->SetBitmap(lit);
        shown = button->GetBitmap();
        mo.Click(1020);
        switchedOn = button->GetCheck() == BST_CHECKED;
        mo.End(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(shown, static_cast<HBITMAP>(lit));
    EXPECT_TRUE(switchedOn) << "a push-like check box stays down when clicked";
}

// Pictures of one resource are made once, yet each bitmap object keeps its own pixels: what a
// program paints into one never shows in another loaded before or after.
TEST_F(DrawingTest, BitmapsOfOneResourceKeepTheirOwnPixels) {
    constexpr UINT kTile = 131;
    const COLORREF g = RGB(0, 200, 0);
    const mfc::ResourceSet pictures{.language = mfc::kEnglish, .bitmaps = {{kTile, 2, 2, {g, g, g, g}}}};
    mfc::ResourceRegistration registration(pictures);
    CBitmap first, second;
    ASSERT_TRUE(first.LoadBitmap(kTile));
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap* old = dc.SelectObject(&first);
    dc.FillSolidRect(0, 0, 2, 2, RGB(9, 9, 9));
    EXPECT_EQ(dc.GetPixel(1, 1), RGB(9, 9, 9));
    ASSERT_TRUE(second.LoadBitmap(kTile));
    dc.SelectObject(&second);
    EXPECT_EQ(dc.GetPixel(1, 1), g) << "loaded after the first was painted on";
    // Now the other direction: painting on the second bitmap must leave the first at its (9, 9,
    // 9).
    dc.FillSolidRect(0, 0, 1, 1, RGB(7, 7, 7));
    dc.SelectObject(&first);
    EXPECT_EQ(dc.GetPixel(0, 0), RGB(9, 9, 9));
    dc.SelectObject(old);
    CBitmap third;
    ASSERT_TRUE(third.LoadBitmap(kTile));
    dc.SelectObject(&third);
    EXPECT_EQ(dc.GetPixel(0, 0), g);
    // The third bitmap is declared after the context and so destroyed before it; restoring the old
    // one first keeps it from being deleted while selected.
    dc.SelectObject(old);
}

TEST_F(DrawingTest, AWindowIsSavedAsPng) {
    ChartDlg dialog;
    const std::string path = ::testing::TempDir() + "chart.png";
    // A picture left by an earlier run could otherwise pass for a newly saved one.
    std::remove(path.c_str());
    bool saved = false;
    mfc::testing::OnNextModal([&](Modal& m) {
        dialog.AddSample(10);
        saved = m.SavePng(path);
        m.End(IDOK);
    });
    dialog.DoModal();
    ASSERT_TRUE(saved);
    std::ifstream file(path, std::ios::binary);
    char magic[8] = {};
    file.read(magic, sizeof magic);
    // A PNG file begins with the byte 0x89 followed by these three letters, hence the offset of 1.
    // The buffer starts zeroed, so a file too short to hold them fails the comparison.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

}  // namespace
