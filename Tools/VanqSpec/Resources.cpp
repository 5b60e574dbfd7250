// The API timing program's resources: dialog 102 and the string table in English and Japanese,
// and the program's icon, drawn here.
#include "VanqSpec.h"

#include "Resource.h"

namespace {

using mfc::ControlKind;

// The icon: a stopwatch on green.
mfc::BitmapResource Icon() {
    // Width and height alike. The circle, crown and hand below use fixed coordinates chosen for
    // 32, so changing this number alone would not scale the drawing.
    constexpr int size = 32;
    // Every pixel starts green, so whatever the later steps leave unpainted is the background.
    std::vector<COLORREF> pixels(size * size, RGB(30, 140, 80));
    // Pixels lie row by row, so (16, 4) is index 4 * 32 + 16 = 144. Coordinates outside the square
    // are dropped instead of writing past the vector.
    auto set = [&](int x, int y, COLORREF c) {
        if (x >= 0 && y >= 0 && x < size && y < size) pixels[static_cast<size_t>(y * size + x)] = c;
    };
    // The face is a filled circle of radius 10 around (16, 18): it spans x 6 to 26 and y 8 to 28.
    // Its topmost pixel (16, 8) meets the crown, which ends at y 7.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if ((x - 16) * (x - 16) + (y - 18) * (y - 18) <= 100) set(x, y, RGB(255, 255, 255));
    for (int y = 4; y < 8; ++y) set(16, y, RGB(255, 255, 255));   // the crown
    // The hand runs from y 11 down to the centre at y 18. It has to be drawn after the face, which
    // covers the same pixels and would paint it white.
    for (int y = 11; y < 19; ++y) set(16, y, RGB(220, 40, 40));    // the hand
    return {IDR_MAINFRAME, size, size, pixels};
}

// Only the texts that change with the language are here; function names, "* 1024" and
// "Information" are written into the layout itself. The members are bare pointers, and both
// callers pass string literals, which outlive every use.
struct Labels {
    const char* caption;
    const char* device;
    const char* frequency;
    const char* channels;
    const char* input;
    const char* output;
    const char* digital;
    const char* bulk;
    const char* end;
};

// Builds the one layout both languages share, so a control moved or resized here moves in both,
// and its space must suit the longer of the two texts. The caller chooses only the labels, the
// font face and its size.
mfc::DialogTemplate Dialog(const Labels& l, const char* font, int points) {
    // Covers the eight buttons that are 100 wide. The two sampling buttons are 110 wide and are
    // therefore written out in full below.
    const auto button = [](int id, const char* text, int x, int y) {
        return mfc::ControlTemplate{.kind = ControlKind::PushButton, .id = id, .text = text, .x = x, .y = y, .cx = 100, .cy = 14};
    };
    // Controls with id -1 are fixed captions and frames that no code can address individually.
    // Positions depend on each other: the input frame spans x 7 to 147, its RynMultiAi button 14
    // to 114 and the channel list beside it 118 to 142. The output frame ends at 153 + 140 = 293,
    // leaving the same margin of 7 in the width of 300 as on the left.
    return {.id = IDD_VANQSPEC_DIALOG,
            .caption = l.caption,
            .cx = 300,
            .cy = 214,
            .fontFace = font,
            .fontPoints = points,
            .controls = {
                {.kind = ControlKind::Static, .id = -1, .text = l.device, .x = 7, .y = 9, .cx = 60, .cy = 8},
                {.kind = ControlKind::DropList, .id = IDC_DEVICE_LIST, .text = "", .x = 70, .y = 7, .cx = 223, .cy = 120, .group = true},
                {.kind = ControlKind::Static, .id = -1, .text = l.frequency, .x = 7, .y = 26, .cx = 60, .cy = 8},
                {.kind = ControlKind::Static, .id = IDC_FREQUENCY, .text = "", .x = 70, .y = 25, .cx = 120, .cy = 10, .sunken = true},
                {.kind = ControlKind::GroupBox, .id = -1, .text = l.input, .x = 7, .y = 40, .cx = 140, .cy = 52},
                button(IDC_SINGLE_AI, "RynSingleAi", 14, 51),
                button(IDC_MULTI_AI, "RynMultiAi", 14, 70),
                {.kind = ControlKind::Static, .id = -1, .text = l.channels, .x = 114, .y = 62, .cx = 32, .cy = 8},
                {.kind = ControlKind::DropList, .id = IDC_AI_CHANNELS, .text = "", .x = 118, .y = 71, .cx = 24, .cy = 100},
                {.kind = ControlKind::GroupBox, .id = -1, .text = l.output, .x = 153, .y = 40, .cx = 140, .cy = 52},
                button(IDC_SINGLE_AO, "RynSingleAo", 160, 51),
                button(IDC_MULTI_AO, "RynMultiAo", 160, 70),
                {.kind = ControlKind::Static, .id = -1, .text = l.channels, .x = 260, .y = 62, .cx = 32, .cy = 8},
                {.kind = ControlKind::DropList, .id = IDC_AO_CHANNELS, .text = "", .x = 264, .y = 71, .cx = 24, .cy = 100},
                {.kind = ControlKind::GroupBox, .id = -1, .text = l.digital, .x = 7, .y = 96, .cx = 286, .cy = 42},
                button(IDC_INPUT_DI_BIT, "RynInputDiBit", 14, 106),
                button(IDC_INPUT_DI_BYTE, "RynInputDiByte", 14, 121),
                button(IDC_OUTPUT_DO_BIT, "RynOutputDoBit", 160, 106),
                button(IDC_OUTPUT_DO_BYTE, "RynOutputDoByte", 160, 121),
                {.kind = ControlKind::GroupBox, .id = -1, .text = l.bulk, .x = 7, .y = 142, .cx = 286, .cy = 42},
                {.kind = ControlKind::PushButton, .id = IDC_AI_SAMPLING_DATA, .text = "RynGetAiSamplingData", .x = 14, .y = 152, .cx = 110, .cy = 14},
                {.kind = ControlKind::Edit, .id = IDC_AI_BLOCKS, .text = "", .x = 14, .y = 168, .cx = 40, .cy = 12},
                {.kind = ControlKind::Static, .id = -1, .text = "* 1024", .x = 58, .y = 170, .cx = 40, .cy = 8},
                {.kind = ControlKind::PushButton, .id = IDC_AO_SAMPLING_DATA, .text = "RynSetAoSamplingData", .x = 160, .y = 152, .cx = 110, .cy = 14},
                {.kind = ControlKind::Edit, .id = IDC_AO_BLOCKS, .text = "", .x = 160, .y = 168, .cx = 40, .cy = 12},
                {.kind = ControlKind::Static, .id = -1, .text = "* 1024", .x = 204, .y = 170, .cx = 40, .cy = 8},
                {.kind = ControlKind::Static, .id = IDC_INFORMATION, .text = "Information", .x = 7, .y = 190, .cx = 220, .cy = 18, .sunken = true},
                {.kind = ControlKind::DefPushButton, .id = IDOK, .text = l.end, .x = 236, .y = 192, .cx = 57, .cy = 14},
            }};
}

// The ids must match those of the Japanese set, so a text added here needs its counterpart there.
// IDS_SPEED_IS is a fragment, not a sentence: it follows the function's name, as in
// "RynInputDiByte an executive speed is ". A reworded text must still read on from that name.
const mfc::ResourceSet kEnglishSet{
    .language = mfc::kEnglish,
    .dialogs = {Dialog({.caption = "VANQSPEC", .device = "Device", .frequency = "Timer Frequency", .channels = "Channles",
                        .input = "Analog input", .output = "Analog output", .digital = "Digital input and output",
                        .bulk = "Sampling data", .end = "End"},
                       "MS Shell Dlg", 8)},
    .strings = {{IDS_NO_CLOCK, "There is no clock source which can be used on the PC"},
                {IDS_NO_DEVICE, "There is no device"},
                {IDS_CHOOSE_DEVICE, "Choose the device which is measured"},
                {IDS_INITIALIZING, "Now initializing"},
                {IDS_NOT_CHOSEN, "A device isn't chosen"},
                {IDS_SPEED_IS, "an executive speed is"},
                {IDS_MICRO_SECOND, "micro second"},
                {IDS_MEASURING, "Now measuring"},
                {IDS_BLOCK_RANGE, "Set it up in the range of 1 - 256"},
                {IDS_NO_MEMORY, "A memory couldn't be allocated"},
                {IDS_SAMPLING_TIMEOUT, "Sampling did not end in time and was stopped"}},
    .bitmaps = {Icon()},
};

// The speed text begins with a particle that attaches to the function name before it, and the unit
// text closes the sentence, so the two have to be translated together. This set calls Icon() again
// and so holds pixels of its own, equal to the English ones.
const mfc::ResourceSet kJapaneseSet{
    .language = mfc::kJapanese,
    .dialogs = {Dialog({.caption = "関数実行速度測定", .device = "デバイス", .frequency = "タイマ周波数", .channels = "チャネル",
                        .input = "アナログ入力", .output = "アナログ出力", .digital = "デジタル入出力",
                        .bulk = "サンプリングデータ", .end = "終了"},
                       "MS UI Gothic", 9)},
    .strings = {{IDS_NO_CLOCK, "PC上に使用可能なクロックがありません"},
                {IDS_NO_DEVICE, "デバイスが存在しません"},
                {IDS_CHOOSE_DEVICE, "測定を行うデバイスを選択してください"},
                {IDS_INITIALIZING, "初期設定中"},
                {IDS_NOT_CHOSEN, "使用するデバイスが選択されていません"},
                {IDS_SPEED_IS, "の実行速度は"},
                {IDS_MICRO_SECOND, "マイクロ秒です"},
                {IDS_MEASURING, "測定中"},
                {IDS_BLOCK_RANGE, "1～256の範囲で設定してください"},
                {IDS_NO_MEMORY, "メモリが確保できませんでした"},
                {IDS_SAMPLING_TIMEOUT, "サンプリングが時間内に終了しなかったため停止しました"}},
    .bitmaps = {Icon()},
};

}  // namespace

// Both sets are registered on the first call, and repeated calls add nothing, because the
// registrations are function-local statics that live until the program ends.
void RegisterSpecResources() {
    static const mfc::ResourceRegistration english(kEnglishSet);
    static const mfc::ResourceRegistration japanese(kJapaneseSet);
}
