// What the calibration program's tests share: the program offscreen in a chosen language, the
// scripted library with three devices (a multifunction board, an input-only board, an
// output-only board), the global engines as the program starts them, wizards that only note
// that they ran, and at the end no script left and no fault noted by the dialog layer.
#pragma once

#include "CalScripted.h"
#include "Globals.h"
#include "Mfc/Testing.h"
#include "Resource.h"
#include "Resources.h"
#include "VanqCalF.h"
#include "VanqCalFDlg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace caltest {

// A file's bytes as they stand; empty when it cannot be read.
inline std::string WholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

using mfc::testing::Modal;

// The wizards and the factory-setting dialog the tests' main dialog ran, in order ("ai", "ao",
// "factory").
std::vector<std::string>& Runs();

inline CVanqCalFApp& App() {
    static CVanqCalFApp app;
    return app;
}

inline calscript::Device Board(const char* name, const char* model, WORD ai, WORD ao) {
    calscript::Device d;
    d.name = name;
    d.model = model;
    d.aiChannels = ai;
    d.aoChannels = ao;
    return d;
}

// A string resource's text in the language set.
inline CString Text(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

// One pass of the message loop: what the last action posted has run.
inline void Settle() { mfc::testing::RunEvents(1); }

inline CPropertySheet* Sheet(Modal& m) { return static_cast<CPropertySheet*>(m.Wnd()); }

// The engines and the device information as built at the program's start.
inline void ResetGlobals() {
    CAiCalib& ai = g_Calib.m_AiCalib;
    ai.m_Id = 0;
    ai.m_lRet = 0;
    ai.m_SavedGain = ai.m_SavedOffset = 0;
    ai.m_lStopTimes = 1000;
    ai.m_fClock = 2.0f;
    ai.m_InputMethod = ai.m_Range = ai.m_Channel = 0;
    ai.m_bSequence = 0;
    ai.m_dwWaitMargin = 5000;
    ai.ForgetUnit();
    CAoCalib& ao = g_Calib.m_AoCalib;
    ao.m_lRet = 0;
    ao.m_SavedGain = ao.m_SavedOffset = 0;
    ao.m_Id = ao.m_Range = ao.m_Channel = 0;
    g_Calib.m_szDeviceName[0] = g_Calib.m_szDevice[0] = '\0';
    g_Calib.m_Id = 0;
    g_Calib.m_lRet = 0;
    g_DevInfo.SetDevice("", 0);
    g_DevInfo.m_lRet = 0;
}

// The program offscreen in English with its globals as at start; at the end no script left and
// no fault noted by the dialog layer.
class CalBase : public ::testing::Test {
protected:
    void SetUp() override {
        App().SetCommandLine("");
        mfc::testing::StartDialogTest();
        RegisterCalResources();   // as the main dialog does; tests open its dialogs without it too
        ResetGlobals();
        Runs().clear();
    }
    void TearDown() override {
        EXPECT_EQ(mfc::testing::EndDialogTest(), std::vector<std::string>{});
    }

    // Runs the main dialog with `script` inside it (it must end the dialog unless it leaves
    // that to Exit, pressed after it).
    void Run(CVanqCalFDlg& dialog, const std::function<void(Modal&)>& script) {
        mfc::testing::OnNextModal([&](Modal& m) {
            script(m);
            if (dialog.m_hWnd != nullptr) m.Click(IDC_EXIT);
        });
        dialog.DoModal();
    }
};

// Against the scripted library.
class CalTest : public CalBase {
protected:
    void SetUp() override {
        CalBase::SetUp();
        lib = &calscript::Script();
        *lib = calscript::State{};
        lib->devices = {Board("RYN000", "BRD-114", 32, 2), Board("RYN001", "BRD-106", 16, 0), Board("RYN002", "BRD-163", 0, 4)};
    }

    // Opens device `index` of the scripted list through the engines, as Select does.
    void OpenDirect(size_t index) {
        ASSERT_EQ(g_Calib.Open(lib->devices.at(index).name.c_str()), 0);
        g_DevInfo.SetDevice(g_Calib.m_szDevice, g_Calib.m_Id);
        lib->calls.clear();
    }

    // Selects device `entry` in the main dialog and runs `run` (a wizard's sheet) with `script`
    // inside it; the script must end the sheet.
    void RunWizard(size_t entry, const std::function<void(Modal&, CVanqCalFDlg&)>& script, void (*run)(CVanqCalFDlg&)) {
        CVanqCalFDlg dialog;
        Run(dialog, [&](Modal& m) {
            m.Choose(IDC_DEVICE_LIST, static_cast<int>(entry));
            m.Click(IDC_SELECT);
            lib->calls.clear();
            mfc::testing::OnNextModal([&](Modal& sheet) { script(sheet, dialog); });
            run(dialog);
            EXPECT_EQ(dialog.m_PageAiSet.m_hWnd, nullptr) << "the sheet has ended";
            EXPECT_EQ(dialog.m_PageAoSet.m_hWnd, nullptr) << "the sheet has ended";
        });
    }

    calscript::State* lib = nullptr;
};

}  // namespace caltest
