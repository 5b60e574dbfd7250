// Resource ids of the calibration program: its dialogs, their controls, its texts and icon.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_VANQCALF_DIALOG 102
#define IDR_MAINFRAME 128

// The About entry of the system menu.
#define IDM_ABOUTBOX 0x0010

// Strings
#define IDS_ABOUTBOX 101
#define IDS_SELECT 102
#define IDS_RELEASE 103
#define IDS_PIN_SINGLE_ENDED 122
#define IDS_PIN_DIFFERENTIAL 125
#define IDS_PIN_OUTPUT 140
#define IDS_SAMPLING_TIMEOUT 150   // the program's own statuses
#define IDS_TOO_MANY_SAMPLES 151

// Controls of dialog 102
#define IDC_DEVICE_LIST 1001
#define IDC_SELECT 1002
#define IDC_START_ADJUSTMENT 1003
#define IDC_FACTORY_SETTING 1004
#define IDC_EXIT 1005
#define IDC_AI_ADJUSTMENT 1006
#define IDC_AO_ADJUSTMENT 1007
#define IDC_MODEL 1008
#define IDC_ERROR_TEXT 1009

// Controls of dialog 100
#define IDC_ABOUT_ICON 1100
