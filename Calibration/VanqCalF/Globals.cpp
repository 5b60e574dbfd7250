// The global objects, in the order they are built.
#include "Globals.h"

CFont g_fontBold;
CFont g_fontLarge;
CRynCalib g_Calib;
CDeviceInfo g_DevInfo;

LONG g_bAutoAdjust = 0;
LONG g_bAiOffsetDone = 0;
LONG g_bAiGainDone = 0;
LONG g_bAiMidRangeDone = 0;
LONG g_bAoOffsetDone = 0;
LONG g_bAoGainDone = 0;
