// The diagnosis program's resource sets.
#pragma once

#include "Mfc/Resources.h"

const mfc::ResourceSet& DiagEnglishResources();
const mfc::ResourceSet& DiagJapaneseResources();
// Registers both sets for the rest of the process (once; the main dialog calls it).
void RegisterDiagResources();
