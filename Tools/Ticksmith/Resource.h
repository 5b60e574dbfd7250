// Resource ids of the sampling-clock test program: its dialog, controls, texts and icon.
#pragma once

#define IDD_TICKSMITH_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_DIRECTION 1001         // "Input" / "Output"
#define IDC_CHANNELS 1002
#define IDC_START_CLOCK 1003
#define IDC_NG_ADD_CLOCK 1004
#define IDC_TRANSFER_MODE 1005     // "Device buffer" / "User buffer"
#define IDC_BUFFER_SIZE 1006
#define IDC_EVENT_INTERVAL 1007
#define IDC_CURRENT_CLOCK 1008
#define IDC_ELAPSED 1009
#define IDC_EVENT_COUNT 1010
#define IDC_INTERVAL_UNIT 1011     // the event interval's unit: text 134, 135 or 136
#define IDC_MEASURE_START 1012
#define IDC_MEASURE_STOP 1013
#define IDC_CLOSE 1014
#define IDC_DEVICE_LIST 1016

#define IDS_INPUT 130
#define IDS_OUTPUT 131
#define IDS_DEVICE_BUFFER 132
#define IDS_USER_BUFFER 133
#define IDS_UNIT_SAMPLING 134      // "[Sampling]"
#define IDS_UNIT_TRANSFERS 135     // "[Transfer Times]"
#define IDS_UNIT_GENERATING 136    // "[Generating]"
#define IDS_NO_DEVICE 137
#define IDS_NO_DATA_ARRAY 138
#define IDS_NO_USER_BUFFER 139
#define IDS_BAD_FIELDS 140         // a setting field out of its range
