// The program against the scripted library: the system directory is a folder of the test's own
// holding the scripted libvanq.so (and, for a test that wants it, a VanqSpec of its own); every
// test starts from three devices: a multifunction board, a digital board whose switches write
// bits 8 to 15 and has twelve inputs, and a counter-module board.
#pragma once

#include "DiagFixture.h"
#include "ScriptedLibrary.h"

#include <filesystem>

namespace diagtest {

inline const std::string& ProgramsFolder() {
    static const std::string folder = [] {
        const std::string made = PrivateFolder("programs");
        std::filesystem::create_symlink(SCRIPTED_DIR "/libvanq.so", made + "/libvanq.so");
        return made;
    }();
    return folder;
}

inline scripted::Device MultifunctionBoard() {
    scripted::Device d;
    d.name = "RYN000";
    d.model = "BRD-114 Analog I/O Board";
    d.aiChannels = 16;
    d.aoChannels = 2;
    d.diBits = 8;
    d.doBits = 8;
    d.cntChannels = 2;
    d.aiRanges = {{0, 1}, {1, 0}, {50, 0}};
    d.aoRanges = {{0, 1}, {50, 0}};
    return d;
}

class ScriptedTest : public DiagTest {
protected:
    void SetUp() override {
        DiagTest::SetUp();
        win32::SetSystemDirectoryForTesting(ProgramsFolder().c_str());
        HMODULE library = LoadLibraryA("vanq.dll");
        ASSERT_NE(library, nullptr);
        auto state = reinterpret_cast<scripted::State* (*)()>(
            reinterpret_cast<void (*)()>(GetProcAddress(library, "ScriptedLibraryState")));
        ASSERT_NE(state, nullptr);
        lib = state();
        *lib = scripted::State{};
        scripted::Device digital;
        digital.name = "RYN001";
        digital.model = "BRD-136 Digital I/O Board";
        digital.diBits = 12;
        digital.doBits = 8;
        scripted::Device counter;
        counter.name = "RYN002";
        counter.model = "BRD-138 Counter Board";
        counter.cntChannels = 2;
        lib->devices = {MultifunctionBoard(), digital, counter};
    }

    // The main dialog of a test, by its window.
    static CVanqDiagDlg& Dlg(Modal& m) { return *static_cast<CVanqDiagDlg*>(m.Wnd()); }

    // Selects list entry `entry` and presses Select.
    static void SelectEntry(Modal& m, int entry) {
        m.Choose(IDC_DEVICE_LIST, entry);
        m.Click(IDC_SELECT);
    }

    scripted::State* lib = nullptr;
};

}  // namespace diagtest
