// The calibration program's global objects, built before its entry and destroyed at its end in
// reverse order: the wizard pages' two fonts, the open device with its engines and the device
// information; and the flags the wizards' pages share (values 0 and 1, zero at start).
#pragma once

#include "DeviceInfo.h"
#include "RynCalib.h"

extern CFont g_fontBold;
extern CFont g_fontLarge;
extern CRynCalib g_Calib;
extern CDeviceInfo g_DevInfo;

extern LONG g_bAutoAdjust;        // 1: automatic adjustment ("Auto"), 0: manual
extern LONG g_bAiOffsetDone;      // the offset page may offer Next
extern LONG g_bAiGainDone;        // the gain page may offer Next
extern LONG g_bAiMidRangeDone;    // the mid-range page may offer Next
extern LONG g_bAoOffsetDone;      // the output offset page may offer Next
extern LONG g_bAoGainDone;        // the output gain page may offer Next
