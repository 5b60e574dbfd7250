// Resource ids of the calibration launcher: its string table.
#pragma once

#define IDS_NO_DEVICE 1        // "Can't find any devices."
#define IDS_NOT_CALIBRATABLE 2 // "Calibration program does not selected device."
#define IDS_START_FAILED 3     // the shell's failure code and the program's path
