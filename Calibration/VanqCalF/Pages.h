// The pages of the two calibration wizards. For now each is an empty page of its template that
// nothing runs; the wizards' issues give them their controls and handlers.
#pragma once

#include "Mfc/Afx.h"

#define CALF_PLACEHOLDER_PAGE(name, templateId)          \
    class name : public CPropertyPage {                  \
    public:                                              \
        name() : CPropertyPage(templateId) {}            \
    };

CALF_PLACEHOLDER_PAGE(CPageAiSet, 130)
CALF_PLACEHOLDER_PAGE(CPageAiOffset, 131)
CALF_PLACEHOLDER_PAGE(CPageAiGain, 132)
CALF_PLACEHOLDER_PAGE(CPageAiMidRange, 133)
CALF_PLACEHOLDER_PAGE(CPageAiComplete, 134)
CALF_PLACEHOLDER_PAGE(CPageAoSet, 135)
CALF_PLACEHOLDER_PAGE(CPageAoOffset, 136)
CALF_PLACEHOLDER_PAGE(CPageAoGain, 137)
CALF_PLACEHOLDER_PAGE(CPageAoComplete, 138)

#undef CALF_PLACEHOLDER_PAGE
