// The calibration report VanqCalF.txt: the open device's name and model, then the current and
// the factory values of every adjustment register, input and output, laid out by the adjust
// schemes and range lists of g_DevInfo. Texts come from the string table in the user's
// language, in the ANSI code page (UTF-8 here, no byte-order mark); every line ends CR LF,
// written as such.
#pragma once

#include "Mfc/Afx.h"

#include <string>

// The whole report as it goes to the file; false (and `text` incomplete) when a register read
// fails.
bool BuildCalibrationReport(std::string& text);

// Creates or empties the file at `path` and writes the report with one write. TRUE when it was
// written; otherwise a box has said why: text 138 when the file cannot be made (nothing
// written), 139 when a register cannot be read (the file left empty), 153 when the write or
// the close fails.
BOOL WriteCalibrationReport(const char* path);
