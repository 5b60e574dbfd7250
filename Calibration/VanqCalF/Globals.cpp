// The global objects, in the order they are built.
#include "Globals.h"

CFont g_fontBold;
CFont g_fontLarge;
CRynCalib g_Calib;
CDeviceInfo g_DevInfo;
