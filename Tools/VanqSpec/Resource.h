// Resource ids of the API timing program: its dialog, controls, texts and icon.
#pragma once

#define IDD_VANQSPEC_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_FREQUENCY 1000        // the counter's frequency, "%f MHz"
#define IDC_INFORMATION 1001      // progress, errors and results
#define IDC_DEVICE_LIST 1002
#define IDC_SINGLE_AI 1003
#define IDC_SINGLE_AO 1004
#define IDC_MULTI_AI 1005
#define IDC_MULTI_AO 1006
#define IDC_INPUT_DI_BIT 1007
#define IDC_INPUT_DI_BYTE 1008
#define IDC_OUTPUT_DO_BIT 1009
#define IDC_OUTPUT_DO_BYTE 1010
#define IDC_AI_CHANNELS 1012
#define IDC_AO_CHANNELS 1013
#define IDC_AI_BLOCKS 1014
#define IDC_AI_SAMPLING_DATA 1015
#define IDC_AO_BLOCKS 1016
#define IDC_AO_SAMPLING_DATA 1017

#define IDS_NO_CLOCK 1            // no performance counter
#define IDS_NO_DEVICE 2
#define IDS_CHOOSE_DEVICE 3
#define IDS_INITIALIZING 4
#define IDS_NOT_CHOSEN 5
#define IDS_SPEED_IS 6            // "an executive speed is"
#define IDS_MICRO_SECOND 7
#define IDS_MEASURING 8
#define IDS_BLOCK_RANGE 10        // "Set it up in the range of 1 - 256"
#define IDS_NO_MEMORY 11
#define IDS_SAMPLING_TIMEOUT 12   // the bulk input did not end within its budget
