// Resource ids of the diagnosis program: the main dialog, its controls, its texts and pictures.
#pragma once

#define IDD_VANQDIAG_DIALOG 102

// Strings
#define IDS_SINGLEEND 1
#define IDS_DIFFERENTIAL 2
#define IDS_SELECT 3
#define IDS_RELEASE 4
#define IDS_REPORT_TITLE 41
#define IDS_AI_STOP_QUESTION 124
#define IDS_REPORT_WRITTEN_TO 200   // where a report no program could open was written

// The diagnostic report's texts.
#define IDS_REP_TITLE 40
#define IDS_REP_DEVICE_INFO 50
#define IDS_REP_DIAGNOSIS 51
#define IDS_REP_FILE_INFO 52
#define IDS_REP_KIT_VERSION 53
#define IDS_REP_PROGRAM 101
#define IDS_REP_DATE 102
#define IDS_REP_NOT_FOUND 103
#define IDS_REP_DEVICE_NAME 105
#define IDS_REP_DEVICE 106
#define IDS_REP_NOT_SELECTED 109
#define IDS_REP_INIT_RESULT 111
#define IDS_REP_AI 112
#define IDS_REP_DI 113
#define IDS_REP_AO 115
#define IDS_REP_INPUT_METHOD 116
#define IDS_REP_DO 117
#define IDS_REP_COUNTER 121
#define IDS_REP_REVISION 125
#define IDS_REP_TERMINATION 126

// Pictures: the window icon, the digital indicators and switches and the switches' cursor.
#define IDR_MAINFRAME 128
#define IDB_DI_LIT 129
#define IDB_DI_DARK 130
#define IDC_SWITCH_CURSOR 131
#define IDB_DI_ABSENT 132
#define IDB_DO_ON 133
#define IDB_DO_OFF 134
#define IDB_DO_ABSENT 135

// Controls of dialog 102
#define IDC_EXIT 1000
#define IDC_DIAGNOSIS 1001
#define IDC_MEASURE_TOOL 1002
#define IDC_MODEL 1004
#define IDC_DEVICE_LIST 1005
#define IDC_SELECT 1006
#define IDC_CHART_PLACE 1008
#define IDC_DI_BIT0 1010   // to IDC_DI_BIT0 + 7
#define IDC_DO_BIT0 1020   // to IDC_DO_BIT0 + 7
#define IDC_AO_RANGE 1032
#define IDC_AI_RANGE 1033
#define IDC_AI_METHOD 1034
#define IDC_AI_CHANNEL 1035
#define IDC_AO_CHANNEL 1036
#define IDC_CNT_CHANNEL 1037
#define IDC_AO_VOLTS 1038
#define IDC_AI_VALUE 1047
#define IDC_AI_CODE 1048
#define IDC_CNT_VALUE 1049
#define IDC_SPEED 1050
#define IDC_CNT_STATUS 1051
#define IDC_APPLY 1056
#define IDC_CLEAR_COUNTER 1057
#define IDC_WAVE_DC 1059
#define IDC_WAVE_SIN 1060
#define IDC_WAVE_RECT 1061
#define IDC_AO_CODE 1062
#define IDC_LOOPBACK 1066
