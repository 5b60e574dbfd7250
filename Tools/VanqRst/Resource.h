// Resource ids of the reset tool: its string table.
#pragma once

#define IDS_RESET_DONE 1   // "A process was reset normally"
#define IDS_USAGE 4        // "VANQRST.EXE DeviceName"
#define IDS_ERROR 5        // "Error", followed by the failing call's code
