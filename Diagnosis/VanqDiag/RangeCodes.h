// Range codes as the live panel shows and scales them, and the timer interval of each slider
// position.
#pragma once

#include "Mfc/String.h"

// 1 with the code's limits (volts, or milliamperes for codes 100 to 102); 0 for a code not in
// the table, the outputs untouched.
int RangeCodeLimits(short Code, float* Minimum, float* Maximum);
// The code's text ("-10 - +10V"); empty for a code not in the table.
CString RangeCodeText(short Code);
// Milliseconds for slider positions 1 to 10; 50 for any other position.
int IntervalForSliderPosition(int Position);
