// The calibration program's resources: the main dialog 102 and the string table in English and
// Japanese, the About box 100 in Japanese only (an English user interface falls back to it), and
// the program's icon, drawn here.
#include "Resources.h"

#include "Resource.h"

namespace {

using mfc::ControlKind;

// The icon: a gauge whose needle points at its mark, on blue.
mfc::BitmapResource Icon() {
    // The side length in pixels, used for the buffer, the clipping in set and the size handed over
    // at the end. The strokes below use fixed coordinates made for 32, so another size needs new
    // ones.
    constexpr int size = 32;
    // One COLORREF per pixel, stored row by row with y = 0 first. The vector starts as all zeros,
    // which is black, until the background loop fills it.
    std::vector<COLORREF> pixels(size * size);
    auto set = [&](int x, int y, COLORREF c) {
        // Points outside the square are dropped instead of being written past the buffer. Pixel
        // (16, 6), the upper end of the mark, lands at index 6 * 32 + 16 = 208.
        if (x >= 0 && y >= 0 && x < size && y < size) pixels[static_cast<size_t>(y * size + x)] = c;
    };
    // The background must come first: set overwrites whatever is there, so filling later would
    // wipe out the strokes.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) set(x, y, RGB(40, 90, 200));
    // Row 24, columns 5 to 26. The mark and the needle both stop at row 23, so they stand on the
    // scale without breaking it.
    for (int x = 5; x < 27; ++x) set(x, 24, RGB(255, 255, 255));   // the scale
    for (int y = 6; y < 24; ++y) set(16, y, RGB(255, 220, 0));     // the mark
    // The integer division moves the needle one column right for every two rows up, which makes it
    // steep: i = 0 gives (8, 23), i = 1 gives (8, 22), i = 15 gives (15, 8). It ends one column
    // left of the mark at x = 16, so neither stroke overwrites the other.
    for (int i = 0; i < 16; ++i) set(8 + i / 2, 23 - i, RGB(255, 60, 60));   // the needle
    return {IDR_MAINFRAME, size, size, pixels};
}

// Builds the main dialog's controls once for both languages, so that ids and positions cannot
// drift apart. All eight parameters have the same type and follow neither the layout nor the tab
// order (exit comes before input and output), so two swapped captions would compile without a
// warning.
std::vector<mfc::ControlTemplate> MainControls(const char* deviceName, const char* device, const char* select,
                                               const char* start, const char* factory, const char* exit, const char* input,
                                               const char* output) {
    // The order of the entries matters as in a Windows dialog: it gives the tab order, and a group
    // runs from one .group = true to the next. The input and output radio buttons exclude each
    // other because the first opens a group and the start button opens the next. Labels with id -1
    // are not addressed on their own. The rightmost controls end at 243, 7 units inside the width
    // of 250.
    return {
        {.kind = ControlKind::Static, .id = -1, .text = deviceName, .x = 7, .y = 10, .cx = 50, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_DEVICE_LIST, .text = "", .x = 60, .y = 8, .cx = 124, .cy = 100, .group = true},
        {.kind = ControlKind::PushButton, .id = IDC_SELECT, .text = select, .x = 190, .y = 7, .cx = 53, .cy = 14},
        {.kind = ControlKind::Static, .id = -1, .text = device, .x = 7, .y = 28, .cx = 50, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_MODEL, .text = "", .x = 60, .y = 27, .cx = 183, .cy = 10, .sunken = true},
        {.kind = ControlKind::RadioButton, .id = IDC_AI_ADJUSTMENT, .text = input, .x = 12, .y = 48, .cx = 124, .cy = 10, .group = true},
        {.kind = ControlKind::RadioButton, .id = IDC_AO_ADJUSTMENT, .text = output, .x = 12, .y = 62, .cx = 124, .cy = 10},
        {.kind = ControlKind::PushButton, .id = IDC_START_ADJUSTMENT, .text = start, .x = 150, .y = 45, .cx = 93, .cy = 14, .group = true},
        {.kind = ControlKind::PushButton, .id = IDC_FACTORY_SETTING, .text = factory, .x = 150, .y = 63, .cx = 93, .cy = 14},
        {.kind = ControlKind::Static, .id = IDC_ERROR_TEXT, .text = "", .x = 7, .y = 84, .cx = 236, .cy = 10},
        {.kind = ControlKind::PushButton, .id = IDC_EXIT, .text = exit, .x = 190, .y = 98, .cx = 53, .cy = 14},
    };
}

// ---- The input wizard's pages and detail dialog -----------------------------------------------

constexpr int kPageWidth = 280;
// Must cover the lowest control of SetPageControls: the wiring text ends at 108 + 78 = 186.
constexpr int kSetPageHeight = 190;
// The closing line of AdjustPageControls ends at 194 + 12 = 206, so a taller advice text would
// have to push both that line and this height down.
constexpr int kAdjustPageHeight = 210;
// Shared by the last page of both wizards; their lowest text ends at 90 + 20 = 110.
constexpr int kCompletePageHeight = 120;

// The captions of the input range page. The callers fill it by position, so a new member in the
// middle shifts every text after it, in both languages.
struct SetPageTexts {
    // The pointers own nothing; they are given string literals, which live as long as the program.
    // The third name has a suffix because auto is a C++ keyword.
    const char *range, *method, *autoButton, *manual, *others, *inputMethod, *channel, *modify;
};

// Lays out the first page of the input wizard. Controls with empty text here, such as the method
// text and the wiring text, have ids so that they can be filled while the page is in use. The
// input method and channel texts start with a caption instead.
std::vector<mfc::ControlTemplate> SetPageControls(const SetPageTexts& t) {
    // The static method text carries .group = true only to end the radio group that Auto opens;
    // without it the group would run on past Manual. The group boxes are drawn around their
    // controls by coordinates alone: the first spans y 26 to 68 and holds rows 38 to 62, so moving
    // a row means checking its box. A drop list's height includes its opened list, hence 120 for a
    // control that looks one line high.
    return {
        {.kind = ControlKind::Static, .id = -1, .text = t.range, .x = 7, .y = 9, .cx = 70, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_AI_RANGE, .text = "", .x = 80, .y = 7, .cx = 150, .cy = 120, .group = true},
        {.kind = ControlKind::GroupBox, .id = -1, .text = t.method, .x = 7, .y = 26, .cx = 266, .cy = 42},
        {.kind = ControlKind::RadioButton, .id = IDC_AUTO, .text = t.autoButton, .x = 15, .y = 38, .cx = 50, .cy = 10, .group = true},
        {.kind = ControlKind::RadioButton, .id = IDC_MANUAL, .text = t.manual, .x = 15, .y = 52, .cx = 50, .cy = 10},
        {.kind = ControlKind::Static, .id = IDC_METHOD_TEXT, .text = "", .x = 70, .y = 38, .cx = 198, .cy = 24, .group = true},
        {.kind = ControlKind::GroupBox, .id = -1, .text = t.others, .x = 7, .y = 72, .cx = 266, .cy = 30},
        {.kind = ControlKind::Static, .id = IDC_INPUT_METHOD_TEXT, .text = t.inputMethod, .x = 15, .y = 85, .cx = 100, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_CHANNEL_TEXT, .text = t.channel, .x = 120, .y = 85, .cx = 70, .cy = 8},
        {.kind = ControlKind::PushButton, .id = IDC_MODIFY, .text = t.modify, .x = 215, .y = 82, .cx = 50, .cy = 14},
        {.kind = ControlKind::Static, .id = IDC_WIRING, .text = "", .x = 7, .y = 108, .cx = 266, .cy = 78},
    };
}

// The captions of one input adjustment page, filled by position. The order is not the order on the
// page: mistake comes before banner, although the banner stands higher up.
struct AdjustPageTexts {
    const char *instruction, *start, *target, *current, *mistake, *banner, *bottom;
};

// One layout serves the offset, gain and middle range pages, so a change here shows on all three.
// They use the same control ids, which works because an id has to be unique only within its own
// dialog.
std::vector<mfc::ControlTemplate> AdjustPageControls(const AdjustPageTexts& t) {
    // The trackbar is created disabled, so it shows a position but cannot be dragged, and the
    // meter is created hidden. Both span x 7 to 273 with their middle at 140. The plain target
    // text is centred on the same point (100 + 80 / 2 = 140), so the target stands under the
    // middle of the meter; move the three together.
    return {
        {.kind = ControlKind::Static, .id = -1, .text = t.instruction, .x = 7, .y = 7, .cx = 266, .cy = 18},
        {.kind = ControlKind::PushButton, .id = IDC_START_ADJUSTING, .text = t.start, .x = 7, .y = 28, .cx = 80, .cy = 14},
        {.kind = ControlKind::Static, .id = -1, .text = t.target, .x = 7, .y = 50, .cx = 60, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_TARGET, .text = "", .x = 70, .y = 48, .cx = 100, .cy = 12},
        {.kind = ControlKind::Static, .id = -1, .text = t.current, .x = 7, .y = 66, .cx = 60, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_CURRENT, .text = "", .x = 70, .y = 64, .cx = 100, .cy = 12},
        {.kind = ControlKind::Static, .id = IDC_BANNER, .text = t.banner, .x = 180, .y = 48, .cx = 93, .cy = 28, .center = true},
        {.kind = ControlKind::Trackbar, .id = IDC_POSITION, .text = "", .x = 7, .y = 82, .cx = 266, .cy = 14, .disabled = true},
        {.kind = ControlKind::Static, .id = IDC_METER, .text = "", .x = 7, .y = 108, .cx = 266, .cy = 10, .hidden = true},
        {.kind = ControlKind::Static, .id = IDC_TARGET_PLAIN, .text = "", .x = 100, .y = 121, .cx = 80, .cy = 8, .center = true},
        {.kind = ControlKind::Static, .id = IDC_MISTAKE_LABEL, .text = t.mistake, .x = 7, .y = 136, .cx = 40, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_DEVIATION, .text = "", .x = 50, .y = 136, .cx = 100, .cy = 8},
        {.kind = ControlKind::PushButton, .id = IDC_MINUS, .text = "-", .x = 200, .y = 133, .cx = 30, .cy = 14},
        {.kind = ControlKind::PushButton, .id = IDC_PLUS, .text = "+", .x = 240, .y = 133, .cx = 30, .cy = 14},
        {.kind = ControlKind::Static, .id = IDC_ADVICE, .text = "", .x = 7, .y = 151, .cx = 266, .cy = 40},
        {.kind = ControlKind::Static, .id = -1, .text = t.bottom, .x = 7, .y = 194, .cx = 266, .cy = 12},
    };
}

// The captions of a wizard's last page; the input and the output wizard each pass their own
// wording.
struct CompletePageTexts {
    // Two names are close: others is the sentence above the button, otherRanges the caption on the
    // button itself. Likewise finish is a sentence about the wizard's own button, not a control of
    // this page.
    const char *finished, *others, *otherRanges, *finish;
};

// Lays out the closing page of both wizards. Only the summary text starts empty, and its height of
// 28 units has room for three lines of 8.
std::vector<mfc::ControlTemplate> CompletePageControls(const CompletePageTexts& t) {
    return {
        {.kind = ControlKind::Static, .id = -1, .text = t.finished, .x = 7, .y = 7, .cx = 266, .cy = 10},
        {.kind = ControlKind::Static, .id = IDC_SUMMARY, .text = "", .x = 20, .y = 20, .cx = 253, .cy = 28},
        {.kind = ControlKind::Static, .id = -1, .text = t.others, .x = 7, .y = 54, .cx = 266, .cy = 10},
        {.kind = ControlKind::PushButton, .id = IDC_OTHER_RANGES, .text = t.otherRanges, .x = 20, .y = 67, .cx = 110, .cy = 14},
        {.kind = ControlKind::Static, .id = -1, .text = t.finish, .x = 7, .y = 90, .cx = 266, .cy = 20},
    };
}

// ---- The output wizard's pages and the factory-setting dialog ---------------------------------

constexpr int kAoSetPageHeight = 150;
// The closing line of AoAdjustPageControls ends at 144 + 12 = 156, which leaves 4 units below it.
constexpr int kAoAdjustPageHeight = 160;

// The two labels of the output range page. It needs fewer texts than the input page because it
// offers no choice of method and picks its channel from a list on the page itself.
struct AoSetPageTexts {
    const char *range, *channel;
};

// Lays out the first page of the output wizard. The wiring text has the same id as on the input
// page, so code can address it the same way on either one.
std::vector<mfc::ControlTemplate> AoSetPageControls(const AoSetPageTexts& t) {
    // Each list opens a group of its own. On paper the range list reaches down to 7 + 120 = 127
    // and covers the channel list at 25, but that height is used only while the list is open.
    return {
        {.kind = ControlKind::Static, .id = -1, .text = t.range, .x = 7, .y = 9, .cx = 70, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_AO_RANGE, .text = "", .x = 80, .y = 7, .cx = 150, .cy = 120, .group = true},
        {.kind = ControlKind::Static, .id = -1, .text = t.channel, .x = 7, .y = 27, .cx = 70, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_AO_CHANNEL, .text = "", .x = 80, .y = 25, .cx = 60, .cy = 120, .group = true},
        {.kind = ControlKind::Static, .id = IDC_WIRING, .text = "", .x = 7, .y = 46, .cx = 266, .cy = 96},
    };
}

// The captions of one output adjustment page, filled by position like AdjustPageTexts but with
// other members, so a text list cannot be carried over from one to the other.
struct AoAdjustPageTexts {
    const char *instruction, *start, *output, *adjustData, *banner, *bottom;
};

// Lays out the offset and gain pages of the output wizard. Start, target, banner, minus, plus and
// advice keep the ids of the input pages; here the target field stands beside the output value
// label. There is no meter or current value, because the user reads the result on an external
// multimeter.
std::vector<mfc::ControlTemplate> AoAdjustPageControls(const AoAdjustPageTexts& t) {
    // The four step buttons are 30 wide with gaps of 3, so they start at 7, 40, 73 and 106. The
    // outer pair have their own ids and are separate commands, not repeats of the inner pair.
    return {
        {.kind = ControlKind::Static, .id = -1, .text = t.instruction, .x = 7, .y = 7, .cx = 266, .cy = 18},
        {.kind = ControlKind::PushButton, .id = IDC_START_ADJUSTING, .text = t.start, .x = 7, .y = 28, .cx = 80, .cy = 14},
        {.kind = ControlKind::Static, .id = -1, .text = t.output, .x = 7, .y = 50, .cx = 60, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_TARGET, .text = "", .x = 70, .y = 48, .cx = 100, .cy = 12},
        {.kind = ControlKind::Static, .id = IDC_BANNER, .text = t.banner, .x = 180, .y = 44, .cx = 93, .cy = 28, .center = true},
        {.kind = ControlKind::PushButton, .id = IDC_MINUS_16, .text = "- -", .x = 7, .y = 80, .cx = 30, .cy = 14},
        {.kind = ControlKind::PushButton, .id = IDC_MINUS, .text = "-", .x = 40, .y = 80, .cx = 30, .cy = 14},
        {.kind = ControlKind::PushButton, .id = IDC_PLUS, .text = "+", .x = 73, .y = 80, .cx = 30, .cy = 14},
        {.kind = ControlKind::PushButton, .id = IDC_PLUS_16, .text = "++", .x = 106, .y = 80, .cx = 30, .cy = 14},
        {.kind = ControlKind::Static, .id = IDC_ADJUST_LABEL, .text = t.adjustData, .x = 150, .y = 83, .cx = 50, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_ADJUST_DATA, .text = "", .x = 205, .y = 83, .cx = 40, .cy = 8},
        {.kind = ControlKind::Static, .id = IDC_ADVICE, .text = "", .x = 7, .y = 102, .cx = 266, .cy = 36},
        {.kind = ControlKind::Static, .id = -1, .text = t.bottom, .x = 7, .y = 144, .cx = 266, .cy = 12},
    };
}

// The captions of the factory-setting dialog. The first member is the sentence above the choices;
// set, get and close are the buttons.
struct DefaultTexts {
    const char *select, *both, *input, *output, *set, *get, *close;
};

// Lays out the factory-setting dialog, whose frame of 203 by 113 is written out in both language
// lists. Its right edge of 196 and its lowest edge of 92 + 14 = 106 both leave a margin of 7, so a
// change of size has to be made here and in both lists.
std::vector<mfc::ControlTemplate> DefaultControls(const DefaultTexts& t) {
    // The three radio buttons form one group, from Both up to the set button, which opens the
    // next. Exactly these three therefore exclude one another.
    return {
        {.kind = ControlKind::Static, .id = -1, .text = t.select, .x = 7, .y = 7, .cx = 189, .cy = 10},
        {.kind = ControlKind::RadioButton, .id = IDC_FACTORY_BOTH, .text = t.both, .x = 15, .y = 22, .cx = 181, .cy = 10, .group = true},
        {.kind = ControlKind::RadioButton, .id = IDC_FACTORY_AI, .text = t.input, .x = 15, .y = 36, .cx = 181, .cy = 10},
        {.kind = ControlKind::RadioButton, .id = IDC_FACTORY_AO, .text = t.output, .x = 15, .y = 50, .cx = 181, .cy = 10},
        {.kind = ControlKind::PushButton, .id = IDC_SET_FACTORY, .text = t.set, .x = 7, .y = 70, .cx = 92, .cy = 14, .group = true},
        {.kind = ControlKind::PushButton, .id = IDC_GET_CURRENT, .text = t.get, .x = 104, .y = 70, .cx = 92, .cy = 14},
        {.kind = ControlKind::PushButton, .id = IDC_FACTORY_CLOSE, .text = t.close, .x = 146, .y = 92, .cx = 50, .cy = 14},
    };
}

// The labels of the input detail dialog. Its two button captions are not here because they are the
// same in both languages.
struct DetailTexts {
    const char *channel, *method, *samples;
};

// Lays out the small dialog for channel, input method and number of samples. The lowest row ends
// at 66 + 14 = 80 within the height of 87 that both language lists give it.
std::vector<mfc::ControlTemplate> DetailControls(const DetailTexts& t) {
    // Channel and method are drop lists, where the user can only pick an entry. The sample count
    // is a DropDown, which in Windows also takes typed text, so its value need not be one of the
    // listed ones. OK is the default button and answers the Enter key.
    return {
        {.kind = ControlKind::Static, .id = -1, .text = t.channel, .x = 7, .y = 9, .cx = 70, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_DETAIL_CHANNEL, .text = "", .x = 80, .y = 7, .cx = 60, .cy = 100, .group = true},
        {.kind = ControlKind::Static, .id = -1, .text = t.method, .x = 7, .y = 27, .cx = 70, .cy = 8},
        {.kind = ControlKind::DropList, .id = IDC_DETAIL_METHOD, .text = "", .x = 80, .y = 25, .cx = 90, .cy = 60, .group = true},
        {.kind = ControlKind::Static, .id = -1, .text = t.samples, .x = 7, .y = 45, .cx = 70, .cy = 8},
        {.kind = ControlKind::DropDown, .id = IDC_DETAIL_SAMPLES, .text = "", .x = 80, .y = 43, .cx = 60, .cy = 80, .group = true},
        {.kind = ControlKind::DefPushButton, .id = IDC_DETAIL_OK, .text = "OK", .x = 40, .y = 66, .cx = 50, .cy = 14, .group = true},
        {.kind = ControlKind::PushButton, .id = IDC_DETAIL_CANCEL, .text = "CANCEL", .x = 100, .y = 66, .cx = 50, .cy = 14},
    };
}

// Builds the template of a wizard page. Every page gets the width kPageWidth, so only the height
// varies; the detail and factory-setting dialogs have other widths and are therefore written out
// in full instead.
mfc::DialogTemplate Page(UINT id, const char* caption, int cy, const char* face, int points, std::vector<mfc::ControlTemplate> controls) {
    // The controls arrive by value and are moved on, so the list is not copied a second time.
    // Designated initializers have to follow the order in which the template declares its members.
    return {.id = id, .caption = caption, .cx = kPageWidth, .cy = cy, .fontFace = face, .fontPoints = points, .controls = std::move(controls)};
}

// Goes with 8 points, the Japanese face with 9. Dialog units scale with the font, so another face
// or size resizes every page that uses it. The main dialogs and the About box spell their face out
// as a literal and have to be changed separately.
constexpr const char* kEnglishFace = "MS Sans Serif";
// The full-width letters and the full-width space are part of the font's Windows name and must
// stay as they are.
constexpr const char* kJapaneseFace = "ＭＳ Ｐゴシック";

// One set of captions for the three English input adjustment pages, which differ only in title and
// id. It holds nothing but pointers to literals, so it is ready before kEnglishSet is built from
// it at program start.
const AdjustPageTexts kEnglishAdjust{
    "Set the output of the voltage generator to the target value, click the [Start Adjusting] button.", "Start Adjusting",
    "Target Value", "Current Value", "Mistake", "Adjusting", "If the adjustment has finished, click the [Next] button to go on.  "};

// The Japanese counterpart is a function because the closing line is not the same on every page:
// the offset page words it slightly differently from the gain and middle range pages. The other
// six captions are shared.
AdjustPageTexts JapaneseAdjust(const char* bottom) {
    return {"電圧発生器の出力を目標値に設定し、[調整開始]ボタンを押してください。", "調整開始", "目標値", "現在値", "誤差", "調整中", bottom};
}

// The English output pages share only this instruction and the closing line. Their start and
// output captions are written out at each page, so there is no complete shared structure as in
// Japanese.
constexpr const char* kEnglishAoInstruction = "Adjust to make the value show by multimeter close to the output value. ";
// The same sentence also ends kEnglishAdjust; new wording has to go into both places.
constexpr const char* kEnglishAoBottom = "If the adjustment has finished, click the [Next] button to go on.  ";
// Both Japanese output pages use exactly these texts, so the whole structure is shared between
// offset and gain.
const AoAdjustPageTexts kJapaneseAoAdjust{"マルチメータ等で出力値に近づくように調整してください。", "調整開始", "出力値", "調整値", "調整中",
                                          "調整が終了したら[次へ]ボタンで進んでください。"};

// Returns the dialogs that follow the main dialog in the English set: the five input pages, the
// input detail dialog, the four output pages and the factory-setting dialog. JapaneseWizardDialogs
// has to offer the same ids with the same layouts.
std::vector<mfc::DialogTemplate> EnglishWizardDialogs() {
    // The step numbers are plain text in the captions, counted to 5 for input and to 4 for output.
    // Adding or dropping a page means renumbering that wizard's captions in both languages. The
    // brace lists fill the caption structures by position.
    return {
        Page(IDD_AI_SET, "STEP 1/5 Analog Input Adjustment", kSetPageHeight, kEnglishFace, 8,
             SetPageControls({"Input Range", "Setting Method", "Auto", "Manual", "The Others", "Singleend Input", "0ch Input", "Modify"})),
        Page(IDD_AI_OFFSET, "STEP 2/5 Analog Input - Offset Adjustment ", kAdjustPageHeight, kEnglishFace, 8, AdjustPageControls(kEnglishAdjust)),
        Page(IDD_AI_GAIN, "STEP 3/5 Analog Input - Gain Adjustment ", kAdjustPageHeight, kEnglishFace, 8, AdjustPageControls(kEnglishAdjust)),
        Page(IDD_AI_MIDRANGE, "STEP 4/5 Analog Input - Middle Range Adjustment ", kAdjustPageHeight, kEnglishFace, 8,
             AdjustPageControls(kEnglishAdjust)),
        Page(IDD_AI_COMPLETE, "STEP 5/5 Analog Input Adjustment Finished", kCompletePageHeight, kEnglishFace, 8,
             CompletePageControls({"The following input adjustment has finished.", "If you want to adjust the other ranges, click this button. ",
                                   "Adjust the Other Ranges",
                                   "If you want to finish the adjustment, click the [Finish] button and return to the main form. "})),
        {.id = IDD_AI_DETAIL, .caption = "AI Detail Setting", .cx = 180, .cy = 87, .fontFace = kEnglishFace, .fontPoints = 8,
         .controls = DetailControls({"Channel", "Input Method", "Sampling Number"})},
        Page(IDD_AO_SET, "STEP 1/4 Analog Output Adjustment", kAoSetPageHeight, kEnglishFace, 8,
             AoSetPageControls({"Output Range", "Output Channel"})),
        Page(IDD_AO_OFFSET, "STEP 2/4 Analog Output - Offset Adjustment ", kAoAdjustPageHeight, kEnglishFace, 8,
             AoAdjustPageControls({kEnglishAoInstruction, "Start Adjusting ", "Ouput Value", "Adjust Data", "Adjusting", kEnglishAoBottom})),
        Page(IDD_AO_GAIN, "STEP 3/4 Analog Output - Gain Adjustment ", kAoAdjustPageHeight, kEnglishFace, 8,
             AoAdjustPageControls({kEnglishAoInstruction, "Start Adjusting", "Output Value", "Adjust Data", "Adjusting", kEnglishAoBottom})),
        Page(IDD_AO_COMPLETE, "STEP 4/4 Analog Output Adjustment Finished", kCompletePageHeight, kEnglishFace, 8,
             CompletePageControls({"The following output adjustment has finished.", "If you want to adjust the other ranges, click this button. ",
                                   "Adjust the Other Ranges",
                                   "If you want to finish the adjustment, click the [Finish] button and return to the main form. "})),
        {.id = IDD_DEFAULT, .caption = "Factory Setting", .cx = 203, .cy = 113, .fontFace = kEnglishFace, .fontPoints = 8,
         .controls = DefaultControls({"Select the object that will be set to factory settings.", "Analog Input/Output Adjustment",
                                      "Analog Input Adjustment ", "Analog Output Adjustment ", "Set to Factory Settings", "Get current setting",
                                      "Close"})},
    };
}

// Mirrors EnglishWizardDialogs id for id, with the same layout functions and heights, so only
// captions, face and point size differ. A dialog added to one list belongs in the other too.
std::vector<mfc::DialogTemplate> JapaneseWizardDialogs() {
    return {
        Page(IDD_AI_SET, "STEP 1/5　アナログ入力調整", kSetPageHeight, kJapaneseFace, 9,
             SetPageControls({"入力レンジ", "設定方法", "自動", "手動", "その他", "シングルエンド入力", "0ch入力", "変更"})),
        Page(IDD_AI_OFFSET, "STEP 2/5　アナログ入力-オフセット調整", kAdjustPageHeight, kJapaneseFace, 9,
             AdjustPageControls(JapaneseAdjust("調整が終了したら[次へ]ボタンで進んでください。"))),
        Page(IDD_AI_GAIN, "STEP 3/5　アナログ入力-ゲイン調整", kAdjustPageHeight, kJapaneseFace, 9,
             AdjustPageControls(JapaneseAdjust("調整終了したら[次へ]ボタンで進んでください。"))),
        Page(IDD_AI_MIDRANGE, "STEP 4/5　アナログ入力-ミドルレンジ調整", kAdjustPageHeight, kJapaneseFace, 9,
             AdjustPageControls(JapaneseAdjust("調整終了したら[次へ]ボタンで進んでください。"))),
        Page(IDD_AI_COMPLETE, "STEP 5/5　アナログ入力調整完了", kCompletePageHeight, kJapaneseFace, 9,
             CompletePageControls({"以下の入力調整が完了しました。", "他のレンジを調整する場合は以下のボタンを押してください。", "他のレンジを調整",
                                   "[完了]ボタンを押すとメイン画面へ戻ります。"})),
        {.id = IDD_AI_DETAIL, .caption = "AI詳細設定", .cx = 180, .cy = 87, .fontFace = kJapaneseFace, .fontPoints = 9,
         .controls = DetailControls({"チャネル", "入力方式", "サンプリング数"})},
        Page(IDD_AO_SET, "STEP 1/4　アナログ出力調整", kAoSetPageHeight, kJapaneseFace, 9, AoSetPageControls({"出力レンジ", "出力チャネル"})),
        Page(IDD_AO_OFFSET, "STEP 2/4　アナログ出力-オフセット調整", kAoAdjustPageHeight, kJapaneseFace, 9, AoAdjustPageControls(kJapaneseAoAdjust)),
        Page(IDD_AO_GAIN, "STEP 3/4　アナログ出力-ゲイン調整", kAoAdjustPageHeight, kJapaneseFace, 9, AoAdjustPageControls(kJapaneseAoAdjust)),
        Page(IDD_AO_COMPLETE, "STEP 4/4　アナログ出力調整完了", kCompletePageHeight, kJapaneseFace, 9,
             CompletePageControls({"以下の出力調整が完了しました。", "他のレンジを調整する場合は以下のボタンを押してください。", "他のレンジを調整",
                                   "[完了]ボタンを押すとメイン画面へ戻ります。"})),
        {.id = IDD_DEFAULT, .caption = "出荷時設定", .cx = 203, .cy = 113, .fontFace = kJapaneseFace, .fontPoints = 9,
         .controls = DefaultControls({"出荷時設定にする対象を選択してください。", "アナログ入力/アナログ出力調整", "アナログ入力調整のみ",
                                      "アナログ出力調整のみ", "出荷時設定にする", "設定を確認する", "閉じる"})},
    };
}

// Appends one list of dialogs to another. It exists because a braced list cannot take in the
// contents of a vector, and the sets want their own dialogs followed by the wizard's.
std::vector<mfc::DialogTemplate> With(std::vector<mfc::DialogTemplate> dialogs, std::vector<mfc::DialogTemplate> more) {
    // more is this function's own copy, so moving out of its elements takes nothing away from the
    // caller.
    for (auto& d : more) dialogs.push_back(std::move(d));
    return dialogs;
}

// The English set, built during start-up and kept for the life of the process. Its string ids
// match those of the Japanese set one for one. The pin texts are printf formats: the channel as
// %d, then the pins as %s, two for single-ended and for output, three for differential. Both
// languages must keep the number, type and order of these, since the same arguments have to fit
// either text. An & marks the menu's shortcut letter.
const mfc::ResourceSet kEnglishSet{
    .language = mfc::kEnglish,
    .dialogs = With({{.id = IDD_VANQCALF_DIALOG,
                 .caption = "Calibration Wizard",
                 .cx = 250,
                 .cy = 117,
                 .fontFace = "MS Sans Serif",
                 .fontPoints = 8,
                 .controls = MainControls("Device Name ", "Device", "Select", "Start Adjustment", "Factory Setting", "Exit",
                                          "Analog Input Adjustment", "Analog Output Adjustment")}},
                    EnglishWizardDialogs()),
    .strings = {{IDS_ABOUTBOX, "The version information of VanqCalF(&A)..."},
                {IDS_SELECT, "Select"},
                {IDS_RELEASE, "Release"},
                {IDS_SINGLE_ENDED, "Singleend"},
                {IDS_DIFFERENTIAL, "Differential"},
                {IDS_AUTO_METHOD, "To adjust automatically to fit in the permissive area."},
                {IDS_MANUAL_METHOD, "To adjust by clicking the +/- button"},
                {IDS_INPUT, "Input"},
                {IDS_SAVE_ADJUSTMENT, "Do you save adjustment data?"},
                {IDS_AI_WIZARD, "Input Adjustment Wizard"},
                {IDS_AO_WIZARD, "Output Adjustment Wizard"},
                {IDS_AO_ADVICE, "When the current data is smaller than the target data, please adjust it by clicking + button. When the current data is larger than the target data, please adjust it by clicking - button. "},
                {IDS_TOO_LARGE, "The current data is too large. Please adjust it by clicking the - button."},
                {IDS_TOO_SMALL, "The current data is too small. Please adjust it by clicking the + button."},
                {IDS_INPUT_RANGE, "Input Range:"},
                {IDS_OUTPUT_RANGE, "Output Range:"},
                {IDS_WITHIN, "The current data is within the permissive area. It is needn`t to adjust. "},
                {IDS_CONFIRM_FACTORY, "Do you confirm to set the selected content to the original factory settings?    "},
                {IDS_AUTO_DONE, "Automatical adjustment has completed successfully."},
                {IDS_AUTO_TIMEOUT, "Time out occurred during the automatical adjustment."},
                {IDS_OUT_OF_REACH, "The range which can be adjusted was exceeded."},
                {IDS_CABLE_NOTE, "\n\n\n*The connect cable should be less than 50cm."},
                {IDS_NO_PIN_INFO, "Can not get the information of connect pins. "},
                {IDS_PIN_SINGLE_ENDED, "Please connect ch%d with voltage generator.\n  + side:\t\t%s\n  - side (GND):\t%s\n\n"},
                {IDS_PIN_DIFFERENTIAL, "Please connect ch%d with voltage generator.\n  + side:\t%s\n  - side:\t%s\n  GND:\t%s\n"},
                {IDS_PIN_OUTPUT, "Please connect ch%d with multimeter.\n  + side:\t%s\n  - side (GND):\t%s\n\n"},
                {IDS_REPORT_TITLE, "A settings result is saved at a file. "},
                {IDS_REP_HEADING, "Marvid Analog Input/Output Configuration Data List"},
                {IDS_REP_DEVICE_INFO, "Device Information"},
                {IDS_REP_DEVICE_NAME, "Device Name"},
                {IDS_REP_DEVICE, "Device"},
                {IDS_REP_CURRENT, "Current Settings"},
                {IDS_REP_OFFSET, "Offset"},
                {IDS_REP_GAIN, "Gain"},
                {IDS_REP_AI, " Analog Input"},
                {IDS_REP_AO, " Analog Output"},
                {IDS_REP_FACTORY, "Factory Settings"},
                {IDS_REP_OPEN_ERROR, "Open error!"},
                {IDS_REP_READ_ERROR, "Error occurs!"},
                {IDS_SAMPLING_TIMEOUT, "Sampling did not end in time; it was stopped."},
                {IDS_TOO_MANY_SAMPLES, "Too many samples for one measurement."},
                {IDS_REPORT_WRITTEN_TO, "The report was written to:"},
                {IDS_REP_WRITE_ERROR, "Write error! The report could not be written whole."}},
    .bitmaps = {Icon()},
};

const mfc::ResourceSet kJapaneseSet{
    .language = mfc::kJapanese,
    .dialogs = With({{.id = IDD_VANQCALF_DIALOG,
                 .caption = "キャリブレーションウィザード",
                 .cx = 250,
                 .cy = 117,
                 .fontFace = "ＭＳ Ｐゴシック",
                 .fontPoints = 9,
                 .controls = MainControls("デパイス名", "デパイス名称", "選択", "調整開始", "出荷時設定", "終了", "アナログ入力調整",
                                          "アナログ出力調整")},
                {.id = IDD_ABOUTBOX,
                 .caption = "VanqCalFのﾊﾞｰｼﾞｮﾝ情報",
                 .cx = 200,
                 .cy = 62,
                 .fontFace = "ＭＳ Ｐゴシック",
                 .fontPoints = 9,
                 .controls = {
        {.kind = ControlKind::Static, .id = IDC_ABOUT_ICON, .text = "", .x = 11, .y = 14, .cx = 20, .cy = 20},
        {.kind = ControlKind::Static, .id = -1, .text = "VanqCalF Version 1.1.7.1", .x = 40, .y = 10, .cx = 119, .cy = 8},
        {.kind = ControlKind::Static, .id = -1, .text = "Copyright (C) 2004-2026", .x = 40, .y = 25, .cx = 119, .cy = 8},
        {.kind = ControlKind::DefPushButton, .id = IDOK, .text = "OK", .x = 143, .y = 41, .cx = 50, .cy = 14, .group = true},
                 }}},
                    JapaneseWizardDialogs()),
    .strings = {{IDS_ABOUTBOX, "VanqCalF のﾊﾞｰｼﾞｮﾝ情報(&A)..."},
                {IDS_SELECT, "選択"},
                {IDS_RELEASE, "変更"},
                {IDS_SINGLE_ENDED, "ｼﾝｸﾞﾙｴﾝﾄﾞ"},
                {IDS_DIFFERENTIAL, "差動入力"},
                {IDS_AUTO_METHOD, "許容範囲に収まるように自動調整します。"},
                {IDS_MANUAL_METHOD, "+/-ボタンで微調整します。"},
                {IDS_INPUT, "入力"},
                {IDS_SAVE_ADJUSTMENT, "ここまでの調整結果を保存しますか？"},
                {IDS_AI_WIZARD, "入力調整ウイザード"},
                {IDS_AO_WIZARD, "出力調整ウイザード"},
                {IDS_AO_ADVICE, "値が小さい場合は＋ボタンを、大きい場合は－ボタンを押してください。"},
                {IDS_TOO_LARGE, "値が大きすぎます。－ボタンで調整してください。"},
                {IDS_TOO_SMALL, "値が小さきすぎます。＋ボタンで調整してください。"},
                {IDS_INPUT_RANGE, "入力レンジ："},
                {IDS_OUTPUT_RANGE, "出力レンジ："},
                {IDS_WITHIN, "許容誤差範囲内です。"},
                {IDS_CONFIRM_FACTORY, "出荷時設定にしてよろしいですか？"},
                {IDS_AUTO_DONE, "自動調整は終了しました。"},
                {IDS_AUTO_TIMEOUT, "自動調整はﾀｲﾑｱｳﾄしました。"},
                {IDS_OUT_OF_REACH, "調整可能な範囲を超えています。\n・接続している電圧発生器の精度やピン接続が正しい？\n診断プログラムで目標値近辺の値が表示されているか？\n調整がうまくいかない場合は、出荷時設定で使用することをお勧めします。"},
                {IDS_CABLE_NOTE, "\n\n\n※接続ケーブルは50cm以下にしてください。"},
                {IDS_NO_PIN_INFO, "解説書を参照して接続ピンをご確認ください。"},
                {IDS_PIN_SINGLE_ENDED, "%dchに電圧発生器を接続してください。\n  +側\t\t%s\n  -側(GND)\t%s\n"},
                {IDS_PIN_DIFFERENTIAL, "%dchに電圧発生器を接続してください。\n  +側\t%s\n  -側\t%s\n  GND\t%s"},
                {IDS_PIN_OUTPUT, "%dchにマルチメータを接続してください。\n  +側\t\t%s\n  -側(GND) \t%s\n"},
                {IDS_REPORT_TITLE, "設定結果をファイルに保存"},
                {IDS_REP_HEADING, "Marvid\u3000アナログ入出力\u3000校正値一覧"},
                {IDS_REP_DEVICE_INFO, "■デバイス情報"},
                {IDS_REP_DEVICE_NAME, "デバイス名"},
                {IDS_REP_DEVICE, "デバイス名称"},
                {IDS_REP_CURRENT, "■現在値"},
                {IDS_REP_OFFSET, "オフセット"},
                {IDS_REP_GAIN, "ゲイン"},
                {IDS_REP_AI, "・アナログ入力"},
                {IDS_REP_AO, "・アナログ出力"},
                {IDS_REP_FACTORY, "■出荷時設定"},
                {IDS_REP_OPEN_ERROR, "ファイルを開けるエラーが発生しました。"},
                {IDS_REP_READ_ERROR, "データの取得のエラーが発生しました。"},
                {IDS_SAMPLING_TIMEOUT, "サンプリングが時間内に終了しなかったため停止しました。"},
                {IDS_TOO_MANY_SAMPLES, "1回の測定のサンプル数が多すぎます。"},
                {IDS_REPORT_WRITTEN_TO, "レポートの保存先:"},
                {IDS_REP_WRITE_ERROR, "ファイルの書き込みエラーが発生しました。"}},
    .bitmaps = {Icon()},
};

}  // namespace

// Gives out a reference to the set itself, not a copy, and does not register it. It must not be
// used from another file's static initializers, which may run before the set has been built.
const mfc::ResourceSet& CalEnglishResources() { return kEnglishSet; }
const mfc::ResourceSet& CalJapaneseResources() { return kJapaneseSet; }

// Can be called again at no cost: CRynCalib::GetErrorText does so each time, before it loads the
// texts for its own timeout and sample-limit codes, so those strings are found even if no dialog
// has registered them.
void RegisterCalResources() {
    // A static local is constructed on the first call only, even when several threads arrive
    // together, so repeated calls add no second registration. English is registered before
    // Japanese.
    static const mfc::ResourceRegistration english(kEnglishSet);
    // When the call comes after start-up, both registrations are destroyed at exit before the sets
    // they were made from, because static objects go in reverse order of construction.
    static const mfc::ResourceRegistration japanese(kJapaneseSet);
}
