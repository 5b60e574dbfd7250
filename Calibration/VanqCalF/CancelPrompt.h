// The question every adjustment and completion page of both wizards asks when Cancel is
// pressed: keep the registers as they are now, write back those the Set page remembered at its
// last Next, or stay on the page.
#pragma once

#include "RynCalib.h"

// Asks text 109 with Yes, No and Cancel. Yes keeps the registers, No restores them through the
// engine's RestoreAdjustment; returns the answer (IDYES, IDNO or IDCANCEL), after acting on it.
int AskSaveAdjustment(CAiCalib& engine);
int AskSaveAdjustment(CAoCalib& engine);
