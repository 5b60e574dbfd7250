// The pages of the two calibration wizards. The input wizard's pages are built; the output
// wizard's are for now empty pages of their templates that nothing runs, until its issue gives
// them their controls and handlers.
#pragma once

#include "Mfc/Afx.h"
#include "PageAiAdjust.h"
#include "PageAiComplete.h"
#include "PageAiSet.h"

#define CALF_PLACEHOLDER_PAGE(name, templateId)          \
    class name : public CPropertyPage {                  \
    public:                                              \
        name() : CPropertyPage(templateId) {}            \
    };

CALF_PLACEHOLDER_PAGE(CPageAoSet, 135)
CALF_PLACEHOLDER_PAGE(CPageAoOffset, 136)
CALF_PLACEHOLDER_PAGE(CPageAoGain, 137)
CALF_PLACEHOLDER_PAGE(CPageAoComplete, 138)

#undef CALF_PLACEHOLDER_PAGE
