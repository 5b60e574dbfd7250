// The calibration program's resources: the main dialog 102 and the string table in English and
// Japanese, the About box 100 in Japanese only (an English user interface falls back to it), and
// the program's icon, drawn here.
#include "Resources.h"

#include "Resource.h"

namespace {

using mfc::ControlKind;

// The icon: a gauge whose needle points at its mark, on blue.
mfc::BitmapResource Icon() {
    constexpr int size = 32;
    std::vector<COLORREF> pixels(size * size);
    auto set = [&](int x, int y, COLORREF c) {
        if (x >= 0 && y >= 0 && x < size && y < size) pixels[static_cast<size_t>(y * size + x)] = c;
    };
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) set(x, y, RGB(40, 90, 200));
    for (int x = 5; x < 27; ++x) set(x, 24, RGB(255, 255, 255));   // the scale
    for (int y = 6; y < 24; ++y) set(16, y, RGB(255, 220, 0));     // the mark
    for (int i = 0; i < 16; ++i) set(8 + i / 2, 23 - i, RGB(255, 60, 60));   // the needle
    return {IDR_MAINFRAME, size, size, pixels};
}

std::vector<mfc::ControlTemplate> MainControls(const char* deviceName, const char* device, const char* select,
                                               const char* start, const char* factory, const char* exit, const char* input,
                                               const char* output) {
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

const mfc::ResourceSet kEnglishSet{
    .language = mfc::kEnglish,
    .dialogs = {{.id = IDD_VANQCALF_DIALOG,
                 .caption = "Calibration Wizard",
                 .cx = 250,
                 .cy = 117,
                 .fontFace = "MS Sans Serif",
                 .fontPoints = 8,
                 .controls = MainControls("Device Name ", "Device", "Select", "Start Adjustment", "Factory Setting", "Exit",
                                          "Analog Input Adjustment", "Analog Output Adjustment")}},
    .strings = {{IDS_ABOUTBOX, "The version information of VanqCalF(&A)..."},
                {IDS_SELECT, "Select"},
                {IDS_RELEASE, "Release"},
                {IDS_PIN_SINGLE_ENDED, "Please connect ch%d with voltage generator.\n  + side:\t\t%s\n  - side (GND):\t%s\n\n"},
                {IDS_PIN_DIFFERENTIAL, "Please connect ch%d with voltage generator.\n  + side:\t%s\n  - side:\t%s\n  GND:\t%s\n"},
                {IDS_PIN_OUTPUT, "Please connect ch%d with multimeter.\n  + side:\t%s\n  - side (GND):\t%s\n\n"},
                {IDS_SAMPLING_TIMEOUT, "Sampling did not end in time; it was stopped."},
                {IDS_TOO_MANY_SAMPLES, "Too many samples for one measurement."}},
    .bitmaps = {Icon()},
};

const mfc::ResourceSet kJapaneseSet{
    .language = mfc::kJapanese,
    .dialogs = {{.id = IDD_VANQCALF_DIALOG,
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
    .strings = {{IDS_ABOUTBOX, "VanqCalF のﾊﾞｰｼﾞｮﾝ情報(&A)..."},
                {IDS_SELECT, "選択"},
                {IDS_RELEASE, "変更"},
                {IDS_PIN_SINGLE_ENDED, "%dchに電圧発生器を接続してください。\n  +側\t\t%s\n  -側(GND)\t%s\n"},
                {IDS_PIN_DIFFERENTIAL, "%dchに電圧発生器を接続してください。\n  +側\t%s\n  -側\t%s\n  GND\t%s"},
                {IDS_PIN_OUTPUT, "%dchにマルチメータを接続してください。\n  +側\t\t%s\n  -側(GND) \t%s\n"},
                {IDS_SAMPLING_TIMEOUT, "サンプリングが時間内に終了しなかったため停止しました。"},
                {IDS_TOO_MANY_SAMPLES, "1回の測定のサンプル数が多すぎます。"}},
    .bitmaps = {Icon()},
};

}  // namespace

const mfc::ResourceSet& CalEnglishResources() { return kEnglishSet; }
const mfc::ResourceSet& CalJapaneseResources() { return kJapaneseSet; }

void RegisterCalResources() {
    static const mfc::ResourceRegistration english(kEnglishSet);
    static const mfc::ResourceRegistration japanese(kJapaneseSet);
}
