// Resource ids of the calibration program: its dialogs, their controls, its texts and icon.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_VANQCALF_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_AI_SET 130
#define IDD_AI_OFFSET 131
#define IDD_AI_GAIN 132
#define IDD_AI_MIDRANGE 133
#define IDD_AI_COMPLETE 134
#define IDD_AI_DETAIL 139

// The About entry of the system menu.
#define IDM_ABOUTBOX 0x0010

// Strings
#define IDS_ABOUTBOX 101
#define IDS_SELECT 102
#define IDS_RELEASE 103
#define IDS_SINGLE_ENDED 104
#define IDS_DIFFERENTIAL 105
#define IDS_AUTO_METHOD 106
#define IDS_MANUAL_METHOD 107
#define IDS_INPUT 108
#define IDS_SAVE_ADJUSTMENT 109
#define IDS_AI_WIZARD 110
#define IDS_TOO_LARGE 113
#define IDS_TOO_SMALL 114
#define IDS_WITHIN 117
#define IDS_AUTO_DONE 119
#define IDS_AUTO_TIMEOUT 120
#define IDS_OUT_OF_REACH 121
#define IDS_PIN_SINGLE_ENDED 122
#define IDS_CABLE_NOTE 123
#define IDS_NO_PIN_INFO 124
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

// Controls of the input wizard's Set page (130) and detail dialog (139)
#define IDC_AI_RANGE 1019
#define IDC_AUTO 1020
#define IDC_MANUAL 1021
#define IDC_MODIFY 1023
#define IDC_METHOD_TEXT 1032
#define IDC_INPUT_METHOD_TEXT 1044
#define IDC_CHANNEL_TEXT 1045
#define IDC_WIRING 1054
#define IDC_DETAIL_CHANNEL 1040
#define IDC_DETAIL_METHOD 1041
#define IDC_DETAIL_SAMPLES 1046
#define IDC_DETAIL_OK 1044
#define IDC_DETAIL_CANCEL 1043

// Controls of the adjustment pages (131 to 133)
#define IDC_START_ADJUSTING 1027
#define IDC_TARGET 1033
#define IDC_CURRENT 1034
#define IDC_ADVICE 1035
#define IDC_MINUS 1048
#define IDC_PLUS 1049
#define IDC_TARGET_PLAIN 1050
#define IDC_DEVIATION 1051
#define IDC_POSITION 1052
#define IDC_MISTAKE_LABEL 1053
#define IDC_BANNER 1055
#define IDC_METER 1056

// Controls of the completion page (134)
#define IDC_SUMMARY 1035
#define IDC_OTHER_RANGES 1018
