// The sampling-clock test program's resources: dialog 102 and the string table in English and
// Japanese, and the program's icon, drawn here.
#include "Ticksmith.h"

#include "Resource.h"

namespace {

using mfc::ControlKind;

// The icon: a square-wave clock on dark blue.
mfc::BitmapResource Icon() {
    constexpr int size = 32;
    // Pixels are stored row by row, so (x, y) is at index y * 32 + x; the background fills them
    // all first.
    std::vector<COLORREF> pixels(size * size, RGB(20, 40, 110));
    auto set = [&](int x, int y, COLORREF c) {
        // Points outside the square are dropped, so a drawing loop that runs too far cannot write
        // past the vector.
        if (x >= 0 && y >= 0 && x < size && y < size) pixels[static_cast<size_t>(y * size + x)] = c;
    };
    // The level changes every 7 columns: x / 7 is 0 for columns 2 to 6, which go on row 22, and 1
    // for columns 7 to 13, which go on row 9.
    for (int x = 2; x < 30; ++x) set(x, (x / 7) % 2 == 0 ? 22 : 9, RGB(255, 230, 0));
    // Joins the two levels at columns 7, 14, 21 and 28, exactly where x / 7 changes. The step here
    // and the divisor above must stay equal, or the edges would miss the ends of the level lines.
    for (int edge = 7; edge < 30; edge += 7)
        for (int y = 9; y <= 22; ++y) set(edge, y, RGB(255, 230, 0));
    return {IDR_MAINFRAME, size, size, pixels};
}

// The dialog texts that depend on the language. Both sets fill it with designated initializers,
// which must follow the order of declaration; a field left out would be a null pointer. Texts
// common to both languages, the caption and "[usec]", are written directly in Dialog.
struct Labels {
    const char* settings;
    const char* device;
    const char* direction;
    const char* channels;
    const char* startClock;
    const char* ngClock;
    const char* mode;
    const char* bufferSize;
    // The unit shown after the buffer size field.
    const char* packets;
    const char* interval;
    const char* information;
    const char* currentClock;
    const char* elapsed;
    const char* count;
    // The unit shown after the event count, not a label of its own.
    const char* times;
    const char* start;
    const char* stop;
    const char* close;
};

// Builds the one layout that both languages share, so a control moved here moves in both, and each
// text has to fit its width in either language. Only the labels, the font and its size vary.
mfc::DialogTemplate Dialog(const Labels& l, const char* font, int points) {
    const auto label = [](const char* text, int y) {
        // The text is 8 high in a row of 12, so y + 2 centres it: a row at 15 puts its label at
        // 17. The id -1 marks controls that the program does not address.
        return mfc::ControlTemplate{.kind = ControlKind::Static, .id = -1, .text = text, .x = 14, .y = y + 2, .cx = 112, .cy = 8};
    };
    // Read-only is used for the three measurement fields, which show results and take no input.
    const auto edit = [](int id, int y, bool readOnly = false) {
        return mfc::ControlTemplate{.kind = ControlKind::Edit, .id = id, .text = "", .x = 130, .y = y, .cx = 70, .cy = 12, .readOnly = readOnly};
    };
    // Starts 4 past the right edge of the fields (130 + 70 = 200) and ends at 276, inside the
    // group box. The interval's unit has a real id and starts empty, because its text depends on
    // the settings; the other units pass -1.
    const auto unit = [](int id, const char* text, int y) {
        return mfc::ControlTemplate{.kind = ControlKind::Static, .id = id, .text = text, .x = 204, .y = y + 2, .cx = 72, .cy = 8};
    };
    // Rows are 15 apart, from 15 to 120 in the settings box and from 152 to 182 in the information
    // box. The boxes span 4 to 136 and 140 to 200, and the buttons end at 222 of 230, so an added
    // row means moving everything below it. The boxes are 276 wide at x = 7, which leaves 7 on the
    // right of the 290 as well.
    return {.id = IDD_TICKSMITH_DIALOG,
            .caption = "TicksmithBench",
            .cx = 290,
            .cy = 230,
            .fontFace = font,
            .fontPoints = points,
            .controls = {
                {.kind = ControlKind::GroupBox, .id = -1, .text = l.settings, .x = 7, .y = 4, .cx = 276, .cy = 132},
                label(l.device, 15),
                {.kind = ControlKind::DropList, .id = IDC_DEVICE_LIST, .text = "", .x = 130, .y = 15, .cx = 146, .cy = 120, .group = true},
                label(l.direction, 30),
                {.kind = ControlKind::DropList, .id = IDC_DIRECTION, .text = "", .x = 130, .y = 30, .cx = 70, .cy = 60},
                label(l.channels, 45),
                edit(IDC_CHANNELS, 45),
                label(l.startClock, 60),
                edit(IDC_START_CLOCK, 60),
                unit(-1, "[usec]", 60),
                label(l.ngClock, 75),
                edit(IDC_NG_ADD_CLOCK, 75),
                unit(-1, "[usec]", 75),
                label(l.mode, 90),
                {.kind = ControlKind::DropList, .id = IDC_TRANSFER_MODE, .text = "", .x = 130, .y = 90, .cx = 70, .cy = 60},
                label(l.bufferSize, 105),
                edit(IDC_BUFFER_SIZE, 105),
                unit(-1, l.packets, 105),
                {.kind = ControlKind::Static, .id = -1, .text = l.interval, .x = 14, .y = 122, .cx = 112, .cy = 8},
                {.kind = ControlKind::Edit, .id = IDC_EVENT_INTERVAL, .text = "", .x = 130, .y = 120, .cx = 70, .cy = 12},
                unit(IDC_INTERVAL_UNIT, "", 120),
                {.kind = ControlKind::GroupBox, .id = -1, .text = l.information, .x = 7, .y = 140, .cx = 276, .cy = 60},
                label(l.currentClock, 152),
                edit(IDC_CURRENT_CLOCK, 152, true),
                unit(-1, "[usec]", 152),
                label(l.elapsed, 167),
                edit(IDC_ELAPSED, 167, true),
                label(l.count, 182),
                edit(IDC_EVENT_COUNT, 182, true),
                unit(-1, l.times, 182),
                {.kind = ControlKind::PushButton, .id = IDC_MEASURE_START, .text = l.start, .x = 7, .y = 208, .cx = 70, .cy = 14},
                {.kind = ControlKind::PushButton, .id = IDC_MEASURE_STOP, .text = l.stop, .x = 83, .y = 208, .cx = 70, .cy = 14},
                {.kind = ControlKind::PushButton, .id = IDC_CLOSE, .text = l.close, .x = 213, .y = 208, .cx = 70, .cy = 14},
            }};
}

// Uses the same dialog, string and bitmap ids as the Japanese set, so code can ask for an id
// without knowing the language. A new string belongs in both sets. The limits quoted in
// IDS_BAD_FIELDS are plain text and have to be changed by hand, in both languages, whenever the
// accepted ranges change.
const mfc::ResourceSet kEnglishSet{
    .language = mfc::kEnglish,
    .dialogs = {Dialog({.settings = "Setting Parameters", .device = "Device Name : ", .direction = "I/O Direction : ",
                        .channels = "Number of Channels : ", .startClock = "Start Clock : ", .ngClock = "NG Addition Clock : ",
                        .mode = "Transfer Mode : ", .bufferSize = "Buffer Size : ", .packets = "[Packets]",
                        .interval = "Event Occurrence Interval : ", .information = "Measurement Information",
                        .currentClock = "Current Clock : ", .elapsed = "Elapsed Time : ", .count = "Event Occurrence Count : ",
                        .times = "[Times]", .start = "Measure Start", .stop = "Measure Stop", .close = "Close"},
                       "MS Shell Dlg", 8)},
    .strings = {{IDS_INPUT, "Input"},
                {IDS_OUTPUT, "Output"},
                {IDS_DEVICE_BUFFER, "Device buffer"},
                {IDS_USER_BUFFER, "User buffer"},
                {IDS_UNIT_SAMPLING, "[Sampling]"},
                {IDS_UNIT_TRANSFERS, "[Transfer Times]"},
                {IDS_UNIT_GENERATING, "[Generating]"},
                {IDS_NO_DEVICE, "No device found"},
                {IDS_NO_DATA_ARRAY, "Failed to allocate an array for storing data"},
                {IDS_NO_USER_BUFFER, "Failed to allocate the user buffer"},
                {IDS_BAD_FIELDS, "Set each number to at least 1 (channels at most 256, clocks above 0); the buffers it asks for may hold at most 16,777,216 values"}},
    .bitmaps = {Icon()},
};

// Differs from the English set in its texts and in its font, which is one point larger; the layout
// and the icon come from the same functions.
const mfc::ResourceSet kJapaneseSet{
    .language = mfc::kJapanese,
    .dialogs = {Dialog({.settings = "設定パラメータ", .device = "デバイス名：", .direction = "入出力方向：", .channels = "チャネル数：",
                        .startClock = "開始時クロック：", .ngClock = "NG時クロック加算値：", .mode = "転送方式：",
                        .bufferSize = "バッファサイズ：", .packets = "[パケット数]", .interval = "イベント発生間隔：",
                        .information = "測定情報", .currentClock = "現在のクロック：", .elapsed = "経過時間：",
                        .count = "イベント発生回数：", .times = "[回]", .start = "測定開始", .stop = "測定停止", .close = "閉じる"},
                       "MS UI Gothic", 9)},
    .strings = {{IDS_INPUT, "入力"},
                {IDS_OUTPUT, "出力"},
                {IDS_DEVICE_BUFFER, "デバイスバッファ"},
                {IDS_USER_BUFFER, "ユーザバッファ"},
                {IDS_UNIT_SAMPLING, "[サンプリング]"},
                {IDS_UNIT_TRANSFERS, "[転送回数]"},
                {IDS_UNIT_GENERATING, "[ジェネレーティング]"},
                {IDS_NO_DEVICE, "使用可能なデバイスがありません"},
                {IDS_NO_DATA_ARRAY, "データ格納用の配列確保に失敗"},
                {IDS_NO_USER_BUFFER, "ユーザーバッファ確保に失敗"},
                {IDS_BAD_FIELDS, "各数値は1以上にしてください（チャネル数は256以下、クロックは0より大きく）。必要なバッファは16,777,216個以下です"}},
    .bitmaps = {Icon()},
};

}  // namespace

// The registrations are local statics, so they are made on the first call and later calls do
// nothing; they then last until the program exits. The two sets are built during this file's
// static initialization, so a call from another file's global constructor could come before they
// exist, as the order between files is not fixed.
void RegisterTicksmithResources() {
    static const mfc::ResourceRegistration english(kEnglishSet);
    static const mfc::ResourceRegistration japanese(kJapaneseSet);
}
