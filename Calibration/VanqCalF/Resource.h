// Resource ids of the calibration program: its dialogs, their controls, its texts and icon.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_VANQCALF_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_DEFAULT 129
#define IDD_AI_SET 130
#define IDD_AI_OFFSET 131
#define IDD_AI_GAIN 132
#define IDD_AI_MIDRANGE 133
#define IDD_AI_COMPLETE 134
#define IDD_AO_SET 135
#define IDD_AO_OFFSET 136
#define IDD_AO_GAIN 137
#define IDD_AO_COMPLETE 138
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
#define IDS_AO_WIZARD 111
#define IDS_AO_ADVICE 112
#define IDS_TOO_LARGE 113
#define IDS_TOO_SMALL 114
#define IDS_INPUT_RANGE 115
#define IDS_OUTPUT_RANGE 116
#define IDS_WITHIN 117
#define IDS_CONFIRM_FACTORY 118
#define IDS_AUTO_DONE 119
#define IDS_AUTO_TIMEOUT 120
#define IDS_OUT_OF_REACH 121
#define IDS_PIN_SINGLE_ENDED 122
#define IDS_CABLE_NOTE 123
#define IDS_NO_PIN_INFO 124
#define IDS_PIN_DIFFERENTIAL 125
#define IDS_REPORT_TITLE 126
#define IDS_REP_HEADING 127
#define IDS_REP_DEVICE_INFO 128
#define IDS_REP_DEVICE_NAME 129
#define IDS_REP_DEVICE 130
#define IDS_REP_CURRENT 132
#define IDS_REP_OFFSET 133
#define IDS_REP_GAIN 134
#define IDS_REP_AI 135
#define IDS_REP_AO 136
#define IDS_REP_FACTORY 137
#define IDS_REP_OPEN_ERROR 138
#define IDS_REP_READ_ERROR 139
#define IDS_PIN_OUTPUT 140
#define IDS_SAMPLING_TIMEOUT 150   // the program's own statuses
#define IDS_TOO_MANY_SAMPLES 151
#define IDS_REPORT_WRITTEN_TO 152
#define IDS_REP_WRITE_ERROR 153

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

// Controls of the completion pages (134, 138)
#define IDC_SUMMARY 1035
#define IDC_OTHER_RANGES 1018

// Controls of the output wizard's Set page (135; its wiring is IDC_WIRING)
#define IDC_AO_CHANNEL 1028
#define IDC_AO_RANGE 1029

// Controls of the output adjustment pages (136, 137) beside those they share with 131 to 133
#define IDC_MINUS_16 1050
#define IDC_PLUS_16 1051
#define IDC_ADJUST_LABEL 1060
#define IDC_ADJUST_DATA 1061

// Controls of the factory-setting dialog (129)
#define IDC_FACTORY_BOTH 1012
#define IDC_FACTORY_AI 1006
#define IDC_FACTORY_AO 1007
#define IDC_SET_FACTORY 1015
#define IDC_GET_CURRENT 1057
#define IDC_FACTORY_CLOSE 1016
