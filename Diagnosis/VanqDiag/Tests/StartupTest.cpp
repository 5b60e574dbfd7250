// Start-up: the command line's switches found anywhere in any letter case, the single-instance
// mutex (also held by another process), a device preselected and opened only by a line that is
// exactly its name, the process reset at Select only with "/R"; the list of at most 127 devices.
#include "ScriptedFixture.h"

#include "DiagApiTable.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace diagtest;

// Runs the program's start either whole, through InitInstance, or from the dialog on, against the
// scripted library. InitInstance leaves its mutex handle in the application object, which outlives
// a test, so each run has to give the handle back before the next one starts.
class Startup : public ScriptedTest {
protected:
    // Also covers a test that an assertion ended early. A handle left open would keep the named
    // mutex in existence for the tests that follow.
    void TearDown() override {
        if (App().m_hMutex != nullptr) CloseHandle(App().m_hMutex);
        App().m_hMutex = nullptr;
        ScriptedTest::TearDown();
    }
};

// One command line and what it must lead to; mutex tells whether the application holds a mutex
// handle after the run.
struct StartCase {
    const char* line;
    bool mutex;
    int noIrq, reset;
    int entry;       // selected list entry at start
    bool opened;     // opened at start
};

// Each line goes through a complete run of InitInstance. The script inside the dialog notes the
// state at start, presses Select if nothing is open yet, notes the resets again and leaves.
TEST_F(Startup, CommandLinesGiveTheirSwitchesMutexAndPreselection) {
    const StartCase cases[] = {
        {"", true, 0, 0, 0, false},
        {"/m", false, 0, 0, 0, false},
        {"rYn001", true, 0, 0, 1, true},
        {"RYN001 /R", true, 0, 1, 0, false},
        {"x/Ry", true, 0, 1, 0, false},
        {"/NOIRQ", true, 1, 0, 0, false},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.line);
        lib->calls.clear();
        // Both switches are globals, so one set by an earlier line would otherwise still be on for
        // this one.
        g_bNoIrq = g_bResetProcess = 0;
        App().SetCommandLine(c.line);
        // No row expects -2, so a dialog that never ran fails the comparison.
        int entry = -2;
        bool openedAtStart = false, ticking = false;
        size_t resetsAtStart = 0, resetsAfterSelect = 0;
        // Queued before InitInstance is called, because that call returns only after the dialog
        // has closed.
        mfc::testing::OnNextModal([&](Modal& m) {
            CVanqDiagDlg& dlg = Dlg(m);
            entry = m.Selection(IDC_DEVICE_LIST);
            openedAtStart = dlg.m_bOpen == 1;
            ticking = m.HasTimer(kPanelTimer);
            resetsAtStart = lib->Of("RynResetProcess").size();
            // On an open device the same button releases it, so it is pressed only when the start
            // opened nothing.
            if (!openedAtStart) m.Click(IDC_SELECT);
            resetsAfterSelect = lib->Of("RynResetProcess").size();
            m.Click(IDC_EXIT);
        });
        // The result is FALSE even after a normal run, since the dialog is the whole program and
        // no message loop follows.
        EXPECT_FALSE(App().InitInstance());
        EXPECT_EQ(App().m_hMutex != nullptr, c.mutex);
        EXPECT_EQ(g_bNoIrq, c.noIrq);
        EXPECT_EQ(g_bResetProcess, c.reset);
        EXPECT_EQ(entry, c.entry);
        EXPECT_EQ(openedAtStart, c.opened);
        EXPECT_EQ(ticking, c.opened) << "the panel's timer runs from Select";
        EXPECT_EQ(resetsAtStart, c.opened && c.reset ? 1u : 0u);
        // With "RYN001 /R" nothing is opened at start, so there are no resets until the script
        // presses Select, which brings the one expected here.
        EXPECT_EQ(resetsAfterSelect, c.reset ? 1u : 0u);
        const auto names = lib->Names();
        // On the other rows Select opens entry 0, which is RYN000, so RYN001 is not among the
        // calls. For "rYn001" the recorded name has the listed spelling, not the typed one.
        EXPECT_EQ(std::count(names.begin(), names.end(), "RynInit RYN001"), c.opened ? 1 : 0);
        if (App().m_hMutex != nullptr) CloseHandle(App().m_hMutex);
        App().m_hMutex = nullptr;
    }
}

TEST_F(Startup, AnotherInstanceHoldingTheMutexEndsThisOneSilentlyUnlessSlashM) {
    // The other instance: the program itself, offscreen, idle in its dialog.
    char program[] = PROGRAMS_DIR "/VanqDiag";
    char* argv[] = {program, nullptr};
    // The child gets this through environ, so it must be set before the spawn.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    pid_t other = 0;
    ASSERT_EQ(posix_spawn(&other, program, nullptr, nullptr, argv, environ), 0);
    constexpr int kStartLimitMs = 20000;   // a busy machine starts it slowly
    HANDLE seen = nullptr;
    for (int waited = 0; seen == nullptr && waited < kStartLimitMs; waited += 20) {
        // OpenMutexA finds an existing mutex and never creates one, so the polling cannot take the
        // name itself.
        seen = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "VANQDIAG");
        if (seen == nullptr) Sleep(20);
    }
    ASSERT_NE(seen, nullptr) << "the other instance took the mutex";
    // The handle was only proof that the mutex exists; the other process keeps it alive from here
    // on.
    CloseHandle(seen);

    App().SetCommandLine("");
    EXPECT_FALSE(App().InitInstance());   // no window: a modal loop here would be a recorded fault
    EXPECT_EQ(App().m_hMutex, nullptr);
    EXPECT_TRUE(lib->calls.empty()) << "the library is not even bound";

    App().SetCommandLine("/M");
    // InitInstance returns FALSE whether it ended early or showed the dialog, so only this flag
    // tells the two apart.
    bool ran = false;
    mfc::testing::OnNextModal([&](Modal& m) {
        ran = true;
        m.Click(IDC_EXIT);
    });
    EXPECT_FALSE(App().InitInstance());
    EXPECT_TRUE(ran);

    kill(other, SIGTERM);
    int status = 0;
    // Waiting reaps the child, so it is gone before the next test starts.
    waitpid(other, &status, 0);
}

TEST_F(Startup, OneHundredTwentySevenDevicesAreListedOfOneHundredTwentyEight) {
    lib->devices.clear();
    for (int i = 0; i < 128; ++i) {
        scripted::Device d = MultifunctionBoard();
        // Adding 1000 and dropping the first digit pads the number to three places: 7 becomes 1007
        // and then "007".
        d.name = "RYN" + std::to_string(1000 + i).substr(1);
        lib->devices.push_back(d);
    }
    CVanqDiagDlg dialog;
    int count = 0;
    CString last;
    Run(dialog, [&](Modal& m) {
        count = m.Count(IDC_DEVICE_LIST);
        last = m.Item(IDC_DEVICE_LIST, count - 1);
    });
    EXPECT_EQ(count, 127);
    EXPECT_EQ(last, "RYN126  BRD-114 Analog I/O Board");
    const auto queries = lib->Of("RynQueryDeviceName");
    ASSERT_FALSE(queries.empty());
    // Indexes 0 to 126 were asked for, so the program's own limit ended the listing, not the
    // library's 20096.
    EXPECT_EQ(queries.size(), 127u) << "index 127 is never asked for";
}

TEST_F(Startup, AListingTheLibraryCannotGiveShowsItsReasonOnce) {
    // No host at the socket, or devices that could not be brought up: one box with the
    // library's text; an empty list (the listing's end at once) shows none.
    for (long code : {20089L, 20093L, 20096L}) {
        SCOPED_TRACE(code);
        // Only the listing function fails, so RynGetErrorString still supplies the text for the
        // box.
        lib->fail["RynQueryDeviceName"] = code;
        CVanqDiagDlg dialog;
        CString text;
        // An answer is queued only where a box is due. The check for pending scripts below then
        // shows that the box really came.
        if (code != 20096) mfc::testing::AnswerNextBox(IDOK, &text);
        Run(dialog, [&](Modal& m) {
            EXPECT_EQ(m.Count(IDC_DEVICE_LIST), 0);
            EXPECT_FALSE(m.Enabled(IDC_SELECT));
        });
        EXPECT_EQ(mfc::testing::PendingScripts(), 0u);
        if (code != 20096) {
            const std::string number = std::to_string(code);
            EXPECT_EQ(text, ("error text " + number + "\n    code:" + number).c_str());
        }
        EXPECT_EQ(lib->Of("RynQueryDeviceName").size(), 1u) << "asked once";
        // The recorded calls add up across the codes, so they are cleared to let the next round
        // count from zero.
        lib->calls.clear();
    }
    lib->fail.clear();
}

TEST_F(Startup, NoDeviceLeavesSelectDisabledAndTheUnitsInTheirEmptyState) {
    // With the fixture's three devices removed, the first query already answers 20096, so the
    // dialog meets an empty list, not a failure.
    lib->devices.clear();
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) {
        EXPECT_EQ(m.Count(IDC_DEVICE_LIST), 0);
        EXPECT_FALSE(m.Enabled(IDC_SELECT));
        for (int id : {IDC_AI_CHANNEL, IDC_AI_METHOD, IDC_AI_RANGE, IDC_AO_CHANNEL, IDC_CNT_CHANNEL, IDC_CLEAR_COUNTER})
            EXPECT_FALSE(m.Enabled(id)) << id;
        EXPECT_TRUE(m.Enabled(IDC_APPLY)) << "DC is chosen at start, and DC enables Apply";
        EXPECT_EQ(m.Text(IDC_AO_VOLTS), "0.0");
        EXPECT_TRUE(m.Checked(IDC_WAVE_DC));
        EXPECT_FALSE(m.Visible(IDC_MEASURE_TOOL)) << "no VanqSpec in the programs' folder";
        EXPECT_FALSE(m.Visible(IDC_CHART_PLACE));
    });
}

}  // namespace

namespace {

using namespace diagtest;

// The hidden export is the system's, not the scripted library's, and its absence must not stop the
// binding: the three devices are still listed.
TEST_F(Startup, ASystemWithoutTheMemoryFunctionBindsTheLibraryWithoutABox) {
    win32::SetKernelExportHiddenForTesting("GlobalMemoryStatusEx");
    CVanqDiagDlg dialog;
    Run(dialog, [&](Modal& m) { EXPECT_EQ(m.Count(IDC_DEVICE_LIST), 3); });   // a box would be unscripted: a fault
    // The setting belongs to the process, so it is undone here to keep later tests from running
    // without the function.
    win32::SetKernelExportHiddenForTesting(nullptr);
    EXPECT_EQ(dialog.m_bApiBound, 1);
    // The pointer stays null when the export is absent, so code that calls through it has to test
    // it first.
    EXPECT_FALSE(diag::GlobalMemoryStatusEx);
}

}  // namespace
