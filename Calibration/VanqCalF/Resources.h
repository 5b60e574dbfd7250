// The calibration program's resource sets.
#pragma once

#include "Mfc/Resources.h"

const mfc::ResourceSet& CalEnglishResources();
const mfc::ResourceSet& CalJapaneseResources();
// Registers both sets for the rest of the process (once; the main dialog calls it).
void RegisterCalResources();
