// A small program on the dialog layer, shared by the layer's tests: dialog 102 in English and
// Japanese under the same ids, a string table, and a dialog class that binds controls with
// DDX, handles clicks, list changes, a timer, a user message, a message box and a file dialog,
// and records what reached it.
#pragma once

#include "Mfc/Testing.h"

#include <gtest/gtest.h>

#include <vector>

namespace sample {

// Equal numbers here do not clash: dialog 102 and string 102 (kTextSelect) are looked up in
// separate tables. Control ids, by contrast, must be unique within the dialog, since GetDlgItem
// and the message map go by them.
constexpr UINT kDialog = 102;
constexpr int kDevices = 1001;
constexpr int kSelect = 1002;
constexpr int kAsk = 1003;
constexpr int kSave = 1004;
constexpr int kExit = 1005;
constexpr int kInput = 1006;
constexpr int kOutput = 1007;
constexpr int kModel = 1008;
constexpr int kError = 1009;
constexpr int kVolts = 1038;
constexpr int kSpeed = 1050;
constexpr int kLoopback = 1066;
constexpr int kSamples = 1046;
constexpr UINT kTextSelect = 102;
constexpr UINT kTextRelease = 103;
constexpr UINT kTextQuestion = 109;
constexpr UINT kTextSaveTitle = 126;
// Comes to 0x400 + 0x100 = 0x500, inside the range Windows leaves to a window class for its own
// messages.
constexpr UINT WM_SAMPLE = WM_USER + 0x100;
constexpr UINT_PTR kTimer = 1;

using mfc::ControlKind;

// Inline so that the tests including this header share one object. The text of button kSelect must
// equal string kTextSelect in the same set: OnSelect compares the two to tell which state the
// button is in.
inline const mfc::ResourceSet kEnglish{
    .language = mfc::kEnglish,
    .dialogs = {{.id = kDialog,
                 .caption = "Calibration Wizard",
                 .cx = 250,
                 .cy = 130,
                 .fontFace = "MS Shell Dlg",
                 .fontPoints = 8,
                 .controls = {
                     {.kind = ControlKind::Static, .text = "Device Name ", .x = 7, .y = 9, .cx = 50, .cy = 8},
                     {.kind = ControlKind::DropList, .id = kDevices, .x = 60, .y = 7, .cx = 120, .cy = 80},
                     {.kind = ControlKind::PushButton, .id = kSelect, .text = "Select", .x = 186, .y = 6, .cx = 57, .cy = 14},
                     {.kind = ControlKind::Static, .text = "Device", .x = 7, .y = 26, .cx = 50, .cy = 8},
                     {.kind = ControlKind::Static, .id = kModel, .x = 60, .y = 26, .cx = 120, .cy = 8},
                     {.kind = ControlKind::Static, .id = kError, .x = 7, .y = 38, .cx = 236, .cy = 16},
                     {.kind = ControlKind::GroupBox, .text = "Adjustment", .x = 7, .y = 56, .cx = 120, .cy = 36},
                     {.kind = ControlKind::RadioButton, .id = kInput, .text = "Analog Input Adjustment", .x = 12, .y = 66, .cx = 110, .cy = 10, .group = true},
                     {.kind = ControlKind::RadioButton, .id = kOutput, .text = "Analog Output Adjustment", .x = 12, .y = 78, .cx = 110, .cy = 10},
                     {.kind = ControlKind::CheckBox, .id = kLoopback, .text = "Loopback", .x = 134, .y = 60, .cx = 60, .cy = 10, .group = true},
                     {.kind = ControlKind::Edit, .id = kVolts, .text = "0.0", .x = 134, .y = 74, .cx = 50, .cy = 12},
                     {.kind = ControlKind::DropDown, .id = kSamples, .x = 190, .y = 74, .cx = 53, .cy = 60},
                     {.kind = ControlKind::Trackbar, .id = kSpeed, .x = 7, .y = 96, .cx = 120, .cy = 14},
                     {.kind = ControlKind::PushButton, .id = kAsk, .text = "Factory Setting", .x = 134, .y = 94, .cx = 57, .cy = 14},
                     {.kind = ControlKind::PushButton, .id = kSave, .text = "Get current setting", .x = 134, .y = 110, .cx = 80, .cy = 14},
                     {.kind = ControlKind::PushButton, .id = kExit, .text = "Exit", .x = 218, .y = 110, .cx = 25, .cy = 14},
                 }}},
    .strings = {{kTextSelect, "Select"},
                {kTextRelease, "Release"},
                {kTextQuestion, "Do you save adjustment data?"},
                {kTextSaveTitle, "A settings result is saved at a file. "}},
};

// Ids and control order match the English set, so one dialog class serves both languages; face,
// point size, texts and the width of the loopback box differ. Here too the kSelect button and
// string kTextSelect carry the same word, as OnSelect needs.
inline const mfc::ResourceSet kJapanese{
    .language = mfc::kJapanese,
    .dialogs = {{.id = kDialog,
                 .caption = "キャリブレーションウィザード",
                 .cx = 250,
                 .cy = 130,
                 .fontFace = "ＭＳ Ｐゴシック",
                 .fontPoints = 9,
                 .controls = {
                     {.kind = ControlKind::Static, .text = "デパイス名", .x = 7, .y = 9, .cx = 50, .cy = 8},
                     {.kind = ControlKind::DropList, .id = kDevices, .x = 60, .y = 7, .cx = 120, .cy = 80},
                     {.kind = ControlKind::PushButton, .id = kSelect, .text = "選択", .x = 186, .y = 6, .cx = 57, .cy = 14},
                     {.kind = ControlKind::Static, .text = "デパイス名称", .x = 7, .y = 26, .cx = 50, .cy = 8},
                     {.kind = ControlKind::Static, .id = kModel, .x = 60, .y = 26, .cx = 120, .cy = 8},
                     {.kind = ControlKind::Static, .id = kError, .x = 7, .y = 38, .cx = 236, .cy = 16},
                     {.kind = ControlKind::GroupBox, .text = "調整", .x = 7, .y = 56, .cx = 120, .cy = 36},
                     {.kind = ControlKind::RadioButton, .id = kInput, .text = "アナログ入力調整", .x = 12, .y = 66, .cx = 110, .cy = 10, .group = true},
                     {.kind = ControlKind::RadioButton, .id = kOutput, .text = "アナログ出力調整", .x = 12, .y = 78, .cx = 110, .cy = 10},
                     {.kind = ControlKind::CheckBox, .id = kLoopback, .text = "ループバック設定", .x = 134, .y = 60, .cx = 80, .cy = 10, .group = true},
                     {.kind = ControlKind::Edit, .id = kVolts, .text = "0.0", .x = 134, .y = 74, .cx = 50, .cy = 12},
                     {.kind = ControlKind::DropDown, .id = kSamples, .x = 190, .y = 74, .cx = 53, .cy = 60},
                     {.kind = ControlKind::Trackbar, .id = kSpeed, .x = 7, .y = 96, .cx = 120, .cy = 14},
                     {.kind = ControlKind::PushButton, .id = kAsk, .text = "出荷時設定", .x = 134, .y = 94, .cx = 57, .cy = 14},
                     {.kind = ControlKind::PushButton, .id = kSave, .text = "設定を確認する", .x = 134, .y = 110, .cx = 80, .cy = 14},
                     {.kind = ControlKind::PushButton, .id = kExit, .text = "終了", .x = 218, .y = 110, .cx = 25, .cy = 14},
                 }}},
    .strings = {{kTextSelect, "選択"},
                {kTextRelease, "変更"},
                {kTextQuestion, "ここまでの調整結果を保存しますか？"},
                {kTextSaveTitle, "設定結果をファイルに保存"}},
};

// The sample dialog: what its handlers saw.
class SampleDlg : public CDialog {
public:
    explicit SampleDlg(CWnd* parent = nullptr) : CDialog(kDialog, parent) {}

    // Read once in OnInitDialog, so a test sets this and timerPeriod before DoModal.
    bool startTimer = false;
    UINT timerPeriod = 25;
    int initCount = 0;
    int ticks = 0;
    // List indexes as they stood at each selection change, not the entries' texts.
    std::vector<int> selections;
    std::vector<std::pair<WPARAM, LPARAM>> userMessages;
    // The button ids the message box returned, such as IDYES or IDCANCEL.
    std::vector<int> answers;
    std::vector<CString> savedPaths;
    std::vector<int> scrolls;
    // This and the three members below have no window until DoDataExchange attaches them to the
    // dialog's controls.
    CComboBox m_devices;
    CButton m_select;
    CButton m_input;
    CStatic m_error;

protected:
    // The first exchange, run from CDialog::OnInitDialog, attaches each member to its control;
    // later exchanges find them attached. No values are exchanged here, so controls without a
    // member are fetched by id.
    void DoDataExchange(CDataExchange* dx) override {
        CDialog::DoDataExchange(dx);
        DDX_Control(dx, kDevices, m_devices);
        DDX_Control(dx, kSelect, m_select);
        DDX_Control(dx, kInput, m_input);
        DDX_Control(dx, kError, m_error);
    }

    BOOL OnInitDialog() override {
        // Must come first: it runs the exchange that attaches m_devices, and the AddString calls
        // below need that window.
        CDialog::OnInitDialog();
        ++initCount;
        m_devices.AddString("RYN000  BRD-137");
        m_devices.AddString("RYN001  BRD-120");
        // Selecting from code sends no CBN_SELCHANGE, so selections stays empty until the user
        // changes the list.
        m_devices.SetCurSel(0);
        // Clears the buttons with ids 1006 to 1007 and checks 1006, so exactly one of the pair is
        // on at the start.
        CheckRadioButton(kInput, kOutput, kInput);
        auto* speed = static_cast<CSliderCtrl*>(GetDlgItem(kSpeed));
        // The range goes in before the position, so that 4 is placed on the scale 1 to 10.
        speed->SetRange(1, 10);
        speed->SetPos(4);
        if (startTimer) {
            SetTimer(kTimer, timerPeriod, nullptr);
        }
        // TRUE leaves the initial focus to the dialog; a handler that set the focus itself would
        // return FALSE.
        return TRUE;
    }

    // Select and Release decided by the button's text, as the programs do.
    afx_msg void OnSelect() {
        CString text;
        m_select.GetWindowText(text);
        CString select;
        select.LoadString(kTextSelect);
        CString next;
        next.LoadString(text == select ? kTextRelease : kTextSelect);
        m_select.SetWindowText(next);
        // Uses the text read before the change, so the list is disabled exactly when the click was
        // on "Select".
        m_devices.EnableWindow(text != select);
    }
    afx_msg void OnDeviceChange() { selections.push_back(m_devices.GetCurSel()); }
    afx_msg void OnAsk() { answers.push_back(AfxMessageBox(kTextQuestion, MB_YESNOCANCEL)); }
    afx_msg void OnSave() {
        // Must live until DoModal returns, because lpstrTitle below holds a pointer to its
        // characters, not a copy.
        CString title;
        title.LoadString(kTextSaveTitle);
        // FALSE makes this a Save As dialog. The filter is pairs of label and pattern split by
        // bars, closed by a double bar.
        CFileDialog dialog(FALSE, "txt", "VanqCalF.txt", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                           "text(*.txt)|*.txt|All files(*.*)|*.*||", this);
        dialog.m_ofn.lpstrTitle = title;
        // A cancelled dialog adds nothing, so savedPaths holds accepted names alone. No file is
        // written here.
        if (dialog.DoModal() == IDOK) {
            savedPaths.push_back(dialog.GetPathName());
        }
    }
    // DoModal then returns IDCANCEL, the same result as the Cancel command gives.
    afx_msg void OnExit() { EndDialog(IDCANCEL); }
    afx_msg void OnTimer(UINT_PTR id) {
        if (id == kTimer) {
            ++ticks;
        }
        // Passed on for our own timer as well as for other ids, so the base class still sees the
        // message.
        CDialog::OnTimer(id);
    }
    afx_msg void OnHScroll(UINT, UINT, CScrollBar* bar) {
        // A trackbar reports its moves as WM_HSCROLL with itself as the sender. The position is
        // read from the control, since the message's own position argument is meaningful just for
        // some scroll codes.
        scrolls.push_back(reinterpret_cast<CSliderCtrl*>(bar)->GetPos());
    }
    afx_msg LRESULT OnSample(WPARAM w, LPARAM l) {
        userMessages.emplace_back(w, l);
        // An answer derived from the argument lets a sender check that the result travels back: w
        // = 7 gives 8.
        return static_cast<LRESULT>(w + 1);
    }

    DECLARE_MESSAGE_MAP()
};

// The map is defined in a header, so inline keeps several including sources from clashing at link
// time.
inline BEGIN_MESSAGE_MAP(SampleDlg, CDialog)
    ON_BN_CLICKED(kSelect, &SampleDlg::OnSelect)
    ON_CBN_SELCHANGE(kDevices, &SampleDlg::OnDeviceChange)
    ON_BN_CLICKED(kAsk, &SampleDlg::OnAsk)
    ON_BN_CLICKED(kSave, &SampleDlg::OnSave)
    ON_BN_CLICKED(kExit, &SampleDlg::OnExit)
    ON_WM_TIMER()
    ON_WM_HSCROLL()
    ON_MESSAGE(WM_SAMPLE, &SampleDlg::OnSample)
END_MESSAGE_MAP()

// Offscreen, with the sample's resources, in a chosen language; at the end no script is left
// and the layer noted no fault.
class LayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mfc::testing::StartDialogTest();
    }
    void TearDown() override {
        // Each entry in the returned list fails the test, so a test that causes faults on purpose
        // must take them out before it ends.
        EXPECT_EQ(mfc::testing::EndDialogTest(), std::vector<std::string>{});
    }

    // As members, the registrations exist before SetUp and last until after TearDown. A derived
    // fixture's own members are built later and destroyed earlier, so its pages never outlive
    // these resources.
    mfc::ResourceRegistration english_{kEnglish};
    mfc::ResourceRegistration japanese_{kJapanese};
};

}  // namespace sample
