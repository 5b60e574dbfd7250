// The calibration program's global objects, built before its entry and destroyed at its end in
// reverse order: the wizard pages' two fonts, the open device with its engines and the device
// information.
#pragma once

#include "DeviceInfo.h"
#include "RynCalib.h"

extern CFont g_fontBold;
extern CFont g_fontLarge;
extern CRynCalib g_Calib;
extern CDeviceInfo g_DevInfo;
