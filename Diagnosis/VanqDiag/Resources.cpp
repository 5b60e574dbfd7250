// The diagnosis program's resources: dialog 102 and the string table in English and Japanese,
// and its pictures (drawn here, in code), which both languages share.
#include "Resources.h"

#include "Resource.h"

#include <cmath>

namespace {

using mfc::ControlKind;

// ---- Pictures ---------------------------------------------------------------------------------
// Magenta is the transparent colour of every picture.
constexpr COLORREF kClear = RGB(255, 0, 255);

// A small pixel drawing in memory that the picture functions below paint on and then turn into a
// resource. Pixels lie row by row, with y growing downward, so a smaller y is higher in the
// picture. Each drawing call overwrites what is already there, so the order of calls decides which
// shape ends up in front.
struct Canvas {
    int width, height;
    std::vector<COLORREF> pixels;
    // The whole canvas starts in the transparent colour, so a pixel that no drawing call reaches
    // stays see-through. That is how round lamps and narrow switches get their outline out of a
    // rectangular bitmap.
    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w * h), kClear) {}
    // Disc and Box paint through this method too, so the bounds check here is the one place where
    // drawing is clipped. Points outside the canvas are dropped without a report.
    void Set(int x, int y, COLORREF c) {
        // The index is y * width + x: on the 14 pixel wide lamp, (3, 2) is element 31. Testing x
        // by itself matters, because x = 14, y = 2 would give 42, a valid index that belongs to
        // the first pixel of row 3.
        if (x >= 0 && y >= 0 && x < width && y < height) pixels[static_cast<size_t>(y * width + x)] = c;
    }
    // A disc of radius r around (cx, cy), its rim one pixel of `rim`.
    void Disc(double cx, double cy, double r, COLORREF fill, COLORREF rim) {
        // Every pixel of the canvas is tested rather than just the disc's bounding square, which
        // is cheap at these sizes: 196 tests for a lamp. It also means that a disc reaching over
        // the edge needs no special care.
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The half pixel moves the measuring point from the pixel's corner to its centre.
                // With a centre at a whole number, such as 7 on a 14 pixel canvas, the disc then
                // comes out the same on the left and right and on the top and bottom.
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                // Distances up to r - 1 get the fill and the last pixel's width up to r gets the
                // rim; beyond that the earlier colour stays. For r = 6.5 around (7, 7), pixel (2,
                // 6) is about 4.53 away and is filled, (1, 6) at 5.52 is rim, and (0, 6) at 6.52
                // is left alone.
                if (d <= r - 1) Set(x, y, fill);
                else if (d <= r) Set(x, y, rim);
            }
        }
    }
    // Fills a rectangle whose right column x1 and bottom row y1 are not included, so its size is
    // x1 - x0 by y1 - y0. Box(3, 1, 9, 21) covers columns 3 to 8 and rows 1 to 20. If x1 <= x0 or
    // y1 <= y0 nothing is drawn.
    void Box(int x0, int y0, int x1, int y1, COLORREF fill) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Set(x, y, fill);
    }
    // The last step of each picture function: it joins the finished pixels with the size and the
    // id under which the picture is listed. The canvas itself is left unchanged.
    mfc::BitmapResource Resource(UINT id) const { return {id, width, height, pixels}; }
};

// Indicator: a lamp, lit, dark or absent (only its rim, for a bit the device lacks).
mfc::BitmapResource Lamp(UINT id, COLORREF fill, COLORREF rim) {
    // The three lamp pictures share this size and shape and differ just in colours, so an
    // indicator that changes state keeps its outline.
    Canvas c(14, 14);
    // The centre lies on the border between pixels 6 and 7, the exact middle of 14, and the radius
    // of 6.5 leaves the outermost rows and columns transparent. For the absent lamp the fill is
    // the transparent colour itself, so the inside stays see-through and the grey rim is all that
    // shows.
    c.Disc(7, 7, 6.5, fill, rim);
    // The lit lamp is recognised by its exact fill colour, the one passed for IDB_DI_LIT in the
    // English set below. Changing that colour there means changing it here too, or the lamp loses
    // its shine. The spot lies up and left of the centre and must be painted after the lamp, which
    // would otherwise cover it.
    if (fill == RGB(255, 48, 48)) c.Disc(5, 5, 1.6, RGB(255, 200, 200), RGB(255, 140, 140));   // the shine of a lit lamp
    return c.Resource(id);
}

// Switch: a slot with its lever up (on) or down (off), or an empty slot for a bit the device lacks.
mfc::BitmapResource Switch(UINT id, int lever) {
    // The value of lever picks one of three pictures: above 0 is on, 0 is off, and below 0 is a
    // slot without a lever.
    Canvas c(12, 22);
    // The dark grey slot spans columns 3 to 8 and rows 1 to 20. The next box is one pixel smaller
    // on each side, so what remains of this one is a one pixel frame.
    c.Box(3, 1, 9, 21, RGB(64, 64, 64));
    // The inside of the slot is nearly black for a working switch and light grey for a missing
    // bit, which keeps an absent switch distinct from one that is off even though neither has a
    // green lever.
    c.Box(4, 2, 8, 20, lever < 0 ? RGB(160, 160, 160) : RGB(32, 32, 32));
    // The raised lever takes rows 2 to 9. It is ten pixels wide against the slot's six, so it
    // sticks out two pixels on each side, and it has to be drawn after the slot to lie over it.
    if (lever > 0) c.Box(1, 2, 11, 10, RGB(0, 160, 0));
    // The lowered lever takes rows 12 to 19, the mirror image of the raised one on a canvas of 22
    // rows. With a negative lever both tests fail and the slot stays empty.
    if (lever == 0) c.Box(1, 12, 11, 20, RGB(200, 200, 200));
    return c.Resource(id);
}

// The program's icon: a sine trace on a chart.
mfc::BitmapResource Icon() {
    Canvas c(32, 32);
    // The background covers pixels 1 to 30 both ways, which leaves a transparent border one pixel
    // wide around the icon.
    c.Box(1, 1, 31, 31, RGB(138, 138, 255));
    // The white zero line of the chart. It comes before the trace so that the trace runs over it
    // where they meet.
    for (int x = 1; x < 31; ++x) c.Set(x, 16, RGB(255, 255, 255));
    // The trace keeps one pixel away from the background's left and right edges: 28 columns, 2 to
    // 29, hold one full period.
    for (int x = 2; x < 30; ++x) {
        // The sine is subtracted because y grows downward, so positive values rise above the zero
        // line at row 16. At x = 9 the angle is 7 * 6.28 / 28 = 1.57, the sine is about 1 and y is
        // 16 - 11 = 5; at x = 23 it is about -1 and y is 27. Rounding to the nearest pixel treats
        // both halves alike.
        const int y = 16 - static_cast<int>(std::lround(11 * std::sin((x - 2) * 6.28 / 28)));
        c.Set(x, y, RGB(255, 64, 196));
        // A second pixel below makes the trace two pixels thick. The lowest point reached is 27 +
        // 1 = 28, still inside the background, which ends at row 30.
        c.Set(x, y + 1, RGB(255, 64, 196));
    }
    return c.Resource(IDR_MAINFRAME);
}

// The switches' cursor: a pointing arrow, black with a white rim.
mfc::BitmapResource Cursor() {
    // Like the other pictures the cursor starts fully transparent, so the pixels around the arrow
    // let the window show through.
    Canvas c(16, 16);
    // The arrow head grows from its tip at (0, 0) down through row 11, with a straight left edge
    // at x = 0 and a slanting right edge.
    for (int y = 0; y < 12; ++y) {
        // The right edge is at y / 2 + y / 3 in whole-number division, about five sixths of a
        // pixel further per row. Row 5 gives 2 + 1 = 3, so x = 0 and 3 are white and 1 and 2 are
        // black; rows 0 to 2 are too narrow for any black. The test x < 8 caps the width in rows
        // 10 and 11, where the formula gives 8.
        for (int x = 0; x <= y / 2 + y / 3 && x < 8; ++x) c.Set(x, y, x == 0 || x == y / 2 + y / 3 ? RGB(255, 255, 255) : RGB(0, 0, 0));
    }
    // The arrow's stem, two pixels wide, from row 11 down to the last row of the canvas. It starts
    // on the head's last row so that the two parts join without a gap.
    c.Box(3, 11, 5, 16, RGB(0, 0, 0));
    return c.Resource(IDC_SWITCH_CURSOR);
}

// Labels that need no id of their own use -1. Bit n of the digital inputs and outputs has the id
// base + n and stands at x = 315 - 18 * n, so bit 0 is rightmost, as in a written binary number:
// bit 7 is at 189. In Windows dialogs a group flag starts a new group: the one on the DC button
// opens the wave choice and the one on the volts field after it closes it, so the order of these
// controls matters. The padded report labels are all 13 characters wide, which lines up what
// follows them.
const mfc::ResourceSet kEnglishSet{
    .language = mfc::kEnglish,
    .dialogs = {{.id = IDD_VANQDIAG_DIALOG,
                 .caption = "Marvid DIAGNOSIS PROGRAM for Analog Input/Output",
                 .cx = 340,
                 .cy = 262,
                 .fontFace = "MS Sans Serif",
                 .fontPoints = 8,
                 .controls = {
        {.kind = ControlKind::Static, .id = -1, .text = "Device Name", .x = 7, .y = 8, .cx = 48, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_DEVICE_LIST, .text = "", .x = 58, .y = 6, .cx = 176, .cy = 100, .group = true},
        {.kind = ControlKind::PushButton, .id = IDC_SELECT, .text = "Select", .x = 240, .y = 5, .cx = 48, .cy = 14},
        {.kind = ControlKind::PushButton, .id = IDC_EXIT, .text = "Exit", .x = 292, .y = 5, .cx = 42, .cy = 14},
        {.kind = ControlKind::Static, .id = -1, .text = "Device", .x = 7, .y = 25, .cx = 48, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_MODEL, .text = "", .x = 58, .y = 24, .cx = 176, .cy = 10, .sunken = true},
        {.kind = ControlKind::GroupBox, .id = -1, .text = "Analog Input", .x = 7, .y = 40, .cx = 327, .cy = 90},
        {.kind = ControlKind::Static, .id = IDC_CHART_PLACE, .text = "", .x = 13, .y = 51, .cx = 184, .cy = 60, .hidden = true},
        {.kind = ControlKind::Static, .id = -1, .text = "Fast", .x = 13, .y = 116, .cx = 20, .cy = 8},
        {.kind = ControlKind::Trackbar, .id = IDC_SPEED, .text = "", .x = 34, .y = 114, .cx = 138, .cy = 12},
        {.kind = ControlKind::Static, .id = -1, .text = "Slow", .x = 174, .y = 116, .cx = 22, .cy = 8},
        {.kind = ControlKind::Static, .id = -1, .text = "Channel", .x = 202, .y = 53, .cx = 50, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_AI_CHANNEL, .text = "", .x = 254, .y = 51, .cx = 74, .cy = 100, .group = true},
        {.kind = ControlKind::Static, .id = -1, .text = "Input Method", .x = 202, .y = 69, .cx = 50, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_AI_METHOD, .text = "", .x = 254, .y = 67, .cx = 74, .cy = 60},
        {.kind = ControlKind::Static, .id = -1, .text = "Range", .x = 202, .y = 85, .cx = 50, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_AI_RANGE, .text = "", .x = 254, .y = 83, .cx = 74, .cy = 160},
        {.kind = ControlKind::Static, .id = -1, .text = "Value", .x = 202, .y = 101, .cx = 50, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_AI_VALUE, .text = "", .x = 254, .y = 100, .cx = 74, .cy = 10, .sunken = true},
        {.kind = ControlKind::Static, .id = IDC_AI_CODE, .text = "", .x = 254, .y = 113, .cx = 74, .cy = 10, .sunken = true},
        {.kind = ControlKind::GroupBox, .id = -1, .text = "Analog Output", .x = 7, .y = 134, .cx = 170, .cy = 82},
        {.kind = ControlKind::Static, .id = -1, .text = "Channel", .x = 13, .y = 147, .cx = 48, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_AO_CHANNEL, .text = "", .x = 62, .y = 145, .cx = 40, .cy = 100, .group = true},
        {.kind = ControlKind::CheckBox, .id = IDC_LOOPBACK, .text = "Loopback", .x = 106, .y = 146, .cx = 68, .cy = 10},
        {.kind = ControlKind::Static, .id = -1, .text = "Range", .x = 13, .y = 163, .cx = 48, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_AO_RANGE, .text = "", .x = 62, .y = 161, .cx = 110, .cy = 160},
        {.kind = ControlKind::Static, .id = -1, .text = "Wave", .x = 13, .y = 179, .cx = 48, .cy = 8},
        {.kind = ControlKind::RadioButton, .id = IDC_WAVE_DC, .text = "DC", .x = 62, .y = 178, .cx = 30, .cy = 10, .group = true},
        {.kind = ControlKind::RadioButton, .id = IDC_WAVE_SIN, .text = "SIN", .x = 94, .y = 178, .cx = 36, .cy = 10},
        {.kind = ControlKind::RadioButton, .id = IDC_WAVE_RECT, .text = "Rect", .x = 132, .y = 178, .cx = 40, .cy = 10},
        {.kind = ControlKind::Edit, .id = IDC_AO_VOLTS, .text = "0.0", .x = 13, .y = 196, .cx = 48, .cy = 12, .group = true},
        {.kind = ControlKind::PushButton, .id = IDC_APPLY, .text = "Apply", .x = 64, .y = 195, .cx = 40, .cy = 14},
        {.kind = ControlKind::Static, .id = IDC_AO_CODE, .text = "", .x = 108, .y = 197, .cx = 64, .cy = 10, .sunken = true},
        {.kind = ControlKind::GroupBox, .id = -1, .text = "Digital I/O", .x = 181, .y = 134, .cx = 153, .cy = 82},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 0, .text = "0", .x = 315, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 1, .text = "1", .x = 297, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 2, .text = "2", .x = 279, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 3, .text = "3", .x = 261, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 4, .text = "4", .x = 243, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 5, .text = "5", .x = 225, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 6, .text = "6", .x = 207, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 7, .text = "7", .x = 189, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 0, .text = "sw", .x = 315, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 1, .text = "sw", .x = 297, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 2, .text = "sw", .x = 279, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 3, .text = "sw", .x = 261, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 4, .text = "sw", .x = 243, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 5, .text = "sw", .x = 225, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 6, .text = "sw", .x = 207, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 7, .text = "sw", .x = 189, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::GroupBox, .id = -1, .text = "Counter", .x = 7, .y = 220, .cx = 240, .cy = 36},
        {.kind = ControlKind::Static, .id = -1, .text = "Channel", .x = 13, .y = 232, .cx = 36, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_CNT_CHANNEL, .text = "", .x = 50, .y = 230, .cx = 36, .cy = 100, .group = true},
        {.kind = ControlKind::Static, .id = -1, .text = "Value", .x = 92, .y = 232, .cx = 40, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_CNT_VALUE, .text = "", .x = 134, .y = 231, .cx = 58, .cy = 10, .sunken = true},
        {.kind = ControlKind::Static, .id = -1, .text = "Status", .x = 92, .y = 244, .cx = 40, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_CNT_STATUS, .text = "", .x = 134, .y = 243, .cx = 58, .cy = 10, .sunken = true},
        {.kind = ControlKind::PushButton, .id = IDC_CLEAR_COUNTER, .text = "Clear to 0", .x = 196, .y = 230, .cx = 46, .cy = 14},
        {.kind = ControlKind::PushButton, .id = IDC_MEASURE_TOOL, .text = "Measure tool...", .x = 254, .y = 222, .cx = 80, .cy = 14},
        {.kind = ControlKind::PushButton, .id = IDC_DIAGNOSIS, .text = "Diagnosis...", .x = 254, .y = 240, .cx = 80, .cy = 14},
                 }}},
    .strings = {{IDS_SINGLEEND, "Singleend"},
                {IDS_DIFFERENTIAL, "Differential"},
                {IDS_SELECT, "Select"},
                {IDS_RELEASE, "Release"},
                {IDS_REPORT_TITLE, "A diagnostic result is saved at a file. "},
                {IDS_AI_STOP_QUESTION, "Is an analog input stopped?"},
                {IDS_REPORT_WRITTEN_TO, "The report was written to:"},
                {IDS_REP_TITLE, "Marvid Analog I/O diagnostic report"},
                {IDS_REP_PROGRAM, "** VanqDiag.exe program **"},
                {IDS_REP_DATE, "Date:"},
                {IDS_REP_DEVICE_INFO, "[Device information]"},
                {IDS_REP_DEVICE_NAME, "Device Name  "},
                {IDS_REP_DEVICE, "Device       "},
                {IDS_REP_REVISION, "Revision     "},
                {IDS_REP_NOT_SELECTED, "Not selected the device name."},
                {IDS_REP_KIT_VERSION, "[RYN-KIT(WDM) Version]"},
                {IDS_REP_FILE_INFO, "[File Information]"},
                {IDS_REP_NOT_FOUND, "Not find the file."},
                {IDS_REP_DIAGNOSIS, "[Diagnosis]"},
                {IDS_REP_INIT_RESULT, "Initial result"},
                {IDS_REP_AI, "Analog input"},
                {IDS_REP_INPUT_METHOD, "Input mothod"},
                {IDS_REP_AO, "Analog output"},
                {IDS_REP_DI, "Digital input"},
                {IDS_REP_DO, "Digital output"},
                {IDS_REP_COUNTER, "Counter"},
                {IDS_REP_TERMINATION, "Termination resistor"}},
    .bitmaps = {Icon(), Lamp(IDB_DI_LIT, RGB(255, 48, 48), RGB(128, 0, 0)), Lamp(IDB_DI_DARK, RGB(96, 0, 0), RGB(48, 0, 0)),
                Cursor(), Lamp(IDB_DI_ABSENT, kClear, RGB(160, 160, 160)), Switch(IDB_DO_ON, 1), Switch(IDB_DO_OFF, 0),
                Switch(IDB_DO_ABSENT, -1)},
};

// The same dialog, control ids, positions and string ids as the English set, with other texts and
// a Japanese font. A control or string added to one set has to be added to the other by hand,
// since nothing here compares them. The padded report labels fill 16 columns when a full-width
// character counts as two: five characters and six spaces, or six characters and four spaces.
// There are no pictures in this set; they are listed in the English one alone.
const mfc::ResourceSet kJapaneseSet{
    .language = mfc::kJapanese,
    .dialogs = {{.id = IDD_VANQDIAG_DIALOG,
                 .caption = "Marvid 診断プログラム：アナログ入出力モニタ",
                 .cx = 340,
                 .cy = 262,
                 .fontFace = "ＭＳ Ｐゴシック",
                 .fontPoints = 8,
                 .controls = {
        {.kind = ControlKind::Static, .id = -1, .text = "デバイス名", .x = 7, .y = 8, .cx = 48, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_DEVICE_LIST, .text = "", .x = 58, .y = 6, .cx = 176, .cy = 100, .group = true},
        {.kind = ControlKind::PushButton, .id = IDC_SELECT, .text = "選択", .x = 240, .y = 5, .cx = 48, .cy = 14},
        {.kind = ControlKind::PushButton, .id = IDC_EXIT, .text = "終了", .x = 292, .y = 5, .cx = 42, .cy = 14},
        {.kind = ControlKind::Static, .id = -1, .text = "デバイス名称", .x = 7, .y = 25, .cx = 48, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_MODEL, .text = "", .x = 58, .y = 24, .cx = 176, .cy = 10, .sunken = true},
        {.kind = ControlKind::GroupBox, .id = -1, .text = "アナログ入力", .x = 7, .y = 40, .cx = 327, .cy = 90},
        {.kind = ControlKind::Static, .id = IDC_CHART_PLACE, .text = "", .x = 13, .y = 51, .cx = 184, .cy = 60, .hidden = true},
        {.kind = ControlKind::Static, .id = -1, .text = "速く", .x = 13, .y = 116, .cx = 20, .cy = 8},
        {.kind = ControlKind::Trackbar, .id = IDC_SPEED, .text = "", .x = 34, .y = 114, .cx = 138, .cy = 12},
        {.kind = ControlKind::Static, .id = -1, .text = "遅く", .x = 174, .y = 116, .cx = 22, .cy = 8},
        {.kind = ControlKind::Static, .id = -1, .text = "入力チャネル", .x = 202, .y = 53, .cx = 50, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_AI_CHANNEL, .text = "", .x = 254, .y = 51, .cx = 74, .cy = 100, .group = true},
        {.kind = ControlKind::Static, .id = -1, .text = "入力方式", .x = 202, .y = 69, .cx = 50, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_AI_METHOD, .text = "", .x = 254, .y = 67, .cx = 74, .cy = 60},
        {.kind = ControlKind::Static, .id = -1, .text = "入力レンジ", .x = 202, .y = 85, .cx = 50, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_AI_RANGE, .text = "", .x = 254, .y = 83, .cx = 74, .cy = 160},
        {.kind = ControlKind::Static, .id = -1, .text = "入力データ", .x = 202, .y = 101, .cx = 50, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_AI_VALUE, .text = "", .x = 254, .y = 100, .cx = 74, .cy = 10, .sunken = true},
        {.kind = ControlKind::Static, .id = IDC_AI_CODE, .text = "", .x = 254, .y = 113, .cx = 74, .cy = 10, .sunken = true},
        {.kind = ControlKind::GroupBox, .id = -1, .text = "アナログ出力", .x = 7, .y = 134, .cx = 170, .cy = 82},
        {.kind = ControlKind::Static, .id = -1, .text = "出力チャネル", .x = 13, .y = 147, .cx = 48, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_AO_CHANNEL, .text = "", .x = 62, .y = 145, .cx = 40, .cy = 100, .group = true},
        {.kind = ControlKind::CheckBox, .id = IDC_LOOPBACK, .text = "ループバック設定", .x = 106, .y = 146, .cx = 68, .cy = 10},
        {.kind = ControlKind::Static, .id = -1, .text = "出力レンジ", .x = 13, .y = 163, .cx = 48, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_AO_RANGE, .text = "", .x = 62, .y = 161, .cx = 110, .cy = 160},
        {.kind = ControlKind::Static, .id = -1, .text = "データ", .x = 13, .y = 179, .cx = 48, .cy = 8},
        {.kind = ControlKind::RadioButton, .id = IDC_WAVE_DC, .text = "DC", .x = 62, .y = 178, .cx = 30, .cy = 10, .group = true},
        {.kind = ControlKind::RadioButton, .id = IDC_WAVE_SIN, .text = "SIN波", .x = 94, .y = 178, .cx = 36, .cy = 10},
        {.kind = ControlKind::RadioButton, .id = IDC_WAVE_RECT, .text = "方形波", .x = 132, .y = 178, .cx = 40, .cy = 10},
        {.kind = ControlKind::Edit, .id = IDC_AO_VOLTS, .text = "0.0", .x = 13, .y = 196, .cx = 48, .cy = 12, .group = true},
        {.kind = ControlKind::PushButton, .id = IDC_APPLY, .text = "更新", .x = 64, .y = 195, .cx = 40, .cy = 14},
        {.kind = ControlKind::Static, .id = IDC_AO_CODE, .text = "", .x = 108, .y = 197, .cx = 64, .cy = 10, .sunken = true},
        {.kind = ControlKind::GroupBox, .id = -1, .text = "デジタル入出力", .x = 181, .y = 134, .cx = 153, .cy = 82},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 0, .text = "0", .x = 315, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 1, .text = "1", .x = 297, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 2, .text = "2", .x = 279, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 3, .text = "3", .x = 261, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 4, .text = "4", .x = 243, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 5, .text = "5", .x = 225, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 6, .text = "6", .x = 207, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushButton, .id = IDC_DI_BIT0 + 7, .text = "7", .x = 189, .y = 148, .cx = 16, .cy = 16, .disabled = true},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 0, .text = "sw", .x = 315, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 1, .text = "sw", .x = 297, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 2, .text = "sw", .x = 279, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 3, .text = "sw", .x = 261, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 4, .text = "sw", .x = 243, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 5, .text = "sw", .x = 225, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 6, .text = "sw", .x = 207, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::PushLikeCheckBox, .id = IDC_DO_BIT0 + 7, .text = "sw", .x = 189, .y = 170, .cx = 16, .cy = 24},
        {.kind = ControlKind::GroupBox, .id = -1, .text = "カウンタ入力", .x = 7, .y = 220, .cx = 240, .cy = 36},
        {.kind = ControlKind::Static, .id = -1, .text = "チャネル", .x = 13, .y = 232, .cx = 36, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_CNT_CHANNEL, .text = "", .x = 50, .y = 230, .cx = 36, .cy = 100, .group = true},
        {.kind = ControlKind::Static, .id = -1, .text = "カウント値", .x = 92, .y = 232, .cx = 40, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_CNT_VALUE, .text = "", .x = 134, .y = 231, .cx = 58, .cy = 10, .sunken = true},
        {.kind = ControlKind::Static, .id = -1, .text = "ステータス", .x = 92, .y = 244, .cx = 40, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_CNT_STATUS, .text = "", .x = 134, .y = 243, .cx = 58, .cy = 10, .sunken = true},
        {.kind = ControlKind::PushButton, .id = IDC_CLEAR_COUNTER, .text = "ゼロクリア", .x = 196, .y = 230, .cx = 46, .cy = 14},
        {.kind = ControlKind::PushButton, .id = IDC_MEASURE_TOOL, .text = "実行時間計測...", .x = 254, .y = 222, .cx = 80, .cy = 14},
        {.kind = ControlKind::PushButton, .id = IDC_DIAGNOSIS, .text = "診断レポート...", .x = 254, .y = 240, .cx = 80, .cy = 14},
                 }}},
    .strings = {{IDS_SINGLEEND, "ｼﾝｸﾞﾙｴﾝﾄﾞ"},
                {IDS_DIFFERENTIAL, "差動入力"},
                {IDS_SELECT, "選択"},
                {IDS_RELEASE, "変更"},
                {IDS_REPORT_TITLE, "診断結果をファイルに保存"},
                {IDS_AI_STOP_QUESTION, "アナログ入力の実行を中止しますか？"},
                {IDS_REPORT_WRITTEN_TO, "レポートの保存先:"},
                {IDS_REP_TITLE, "Marvid アナログ入出力診断レポート"},
                {IDS_REP_PROGRAM, "診断プログラム(VanqDiag.exe)"},
                {IDS_REP_DATE, "作成日："},
                {IDS_REP_DEVICE_INFO, "■デバイス情報"},
                {IDS_REP_DEVICE_NAME, "デバイス名      "},
                {IDS_REP_DEVICE, "デバイス名称    "},
                {IDS_REP_REVISION, "リビジョン      "},
                {IDS_REP_NOT_SELECTED, "デバイス名が選択されていません"},
                {IDS_REP_KIT_VERSION, "■RYN-KIT(WDM)バージョン"},
                {IDS_REP_FILE_INFO, "■ファイル情報"},
                {IDS_REP_NOT_FOUND, "ファイルが見つかりません。"},
                {IDS_REP_DIAGNOSIS, "■診断"},
                {IDS_REP_INIT_RESULT, "初期化"},
                {IDS_REP_AI, "アナログ入力"},
                {IDS_REP_INPUT_METHOD, "入力方式"},
                {IDS_REP_AO, "アナログ出力"},
                {IDS_REP_DI, "デジタル入力"},
                {IDS_REP_DO, "デジタル出力"},
                {IDS_REP_COUNTER, "カウンタ入力"},
                {IDS_REP_TERMINATION, "終端抵抗"}},
};

}  // namespace

// The sets have internal linkage, so other files reach them through these two functions. Each call
// returns a reference to the same constant object, which lasts until the program ends and must not
// be deleted by the caller. Calling this does not register anything.
const mfc::ResourceSet& DiagEnglishResources() { return kEnglishSet; }
// The Japanese counterpart, under the same rules. A caller that also needs the pictures has to
// take them from the English set.
const mfc::ResourceSet& DiagJapaneseResources() { return kJapaneseSet; }

// Both sets are built at run time, before main starts, because the pictures are drawn by ordinary
// functions. Call this from main or later: a call from another file's static initializer could
// come before the sets exist, as C++ does not fix the order between files.
void RegisterDiagResources() {
    // A static local is constructed on the first call and kept until the program exits, so calling
    // the function again registers nothing twice. As the set was completed earlier than its
    // registration, it is also destroyed later, and the registration never outlives the set it was
    // given.
    static const mfc::ResourceRegistration english(kEnglishSet);
    // The second registration always follows the English one, because static locals are
    // constructed in the order in which control reaches them.
    static const mfc::ResourceRegistration japanese(kJapaneseSet);
}
