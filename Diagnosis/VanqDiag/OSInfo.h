// What the program asks of the operating system: its platform family (the live panel's timer
// compensation depends on it). Every call asks the system afresh.
#pragma once

#include "Mfc/Afx.h"

class COSInfo : public CWnd {
public:
    // 1 on the Windows 9x platform (platform id 1), else 0.
    int IsWin9x();
    // 1 on every other platform, else 0.
    int IsWinNT();

private:
    DWORD Platform();
};
