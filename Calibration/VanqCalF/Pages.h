// The pages of the two calibration wizards.
#pragma once

#include "Mfc/Afx.h"
#include "PageAiAdjust.h"
#include "PageAiSet.h"
#include "PageAoAdjust.h"
#include "PageAoSet.h"
#include "PageComplete.h"
