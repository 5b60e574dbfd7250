// What the sampling-clock test's tests share: the program's application object with a command
// line, the dialog offscreen in a chosen language, the library's event messages delivered as
// the library posts them, and at the end no script left, no fault noted by the dialog layer and
// the time of day the system's again.
#pragma once

#include "DialogTest.h"

#include "Resource.h"
#include "Ticksmith.h"
#include "TicksmithDlg.h"

namespace ticktest {

using mfc::testing::Modal;

inline CTicksmithApp& App() {
    static CTicksmithApp app;
    return app;
}

class TickTest : public tooltest::DialogTest<&App, CTicksmithDlg, IDC_CLOSE> {
protected:
    void TearDown() override {
        DialogTest::TearDown();
        win32::ClearTimeOfDayForTesting();
    }
    // An event message of the library, handled by the window before this returns.
    static void Event(CTicksmithDlg& dialog, UINT message) {
        dialog.SendMessage(message, static_cast<WPARAM>(dialog.m_sDeviceId), 0);
    }
};

}  // namespace ticktest
