// What the timing program's tests share: the program's application object with a command line,
// the dialog offscreen in a chosen language, and at the end no script left and no fault noted
// by the dialog layer.
#pragma once

#include "DialogTest.h"

#include "Resource.h"
#include "VanqSpec.h"
#include "VanqSpecDlg.h"

namespace spectest {

using mfc::testing::Modal;

inline CVanqSpecApp& App() {
    static CVanqSpecApp app;
    return app;
}

// Its dialog ends with End (IDOK).
using SpecTest = tooltest::DialogTest<&App, CVanqSpecDlg, IDOK>;

}  // namespace spectest
