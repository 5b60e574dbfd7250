// The API library `vanq` (vanq.dll to the programs): the Ryn* functions the programs call, as C
// names, over the drivers' device-control requests.
//
// Every function returns a 32-bit result: 0 for success, any other value an error code whose
// text RynGetErrorString gives. Strings are ANSI; text outputs hold 256 bytes. A device is
// opened by its name with RynInit, which gives a 16-bit Id that every further call takes first.
//
// Where the devices live: the first call boots the host inside this process from the device
// list the environment variable VANQ_DEVICE_LIST names (else the default list: the demo device
// of each driver), as a 64-bit process, or a 32-bit one when VANQ_PROCESS_32BIT is 1. Process
// exit stops the library's threads and closes its Ids and devices.
#pragma once

#include "Win32/Windows.h"

#if defined(VANQ_API_BUILD)
#define VANQ_API __attribute__((visibility("default")))
#else
#define VANQ_API
#endif

// Statuses of the library itself (the drivers use 0 to 20003 and 20100 upwards).
#define RYN_ERR_NOT_SERVED 20099        // the device has no answer for this operation
#define RYN_ERR_IO 20098                // the request failed on its way to the device
#define RYN_ERR_INVALID_ID 20097        // Id 0, unknown or already closed
#define RYN_ERR_NO_DEVICE 20096         // no device of that name, or no device at that index
#define RYN_ERR_ARGUMENT 20095          // a null pointer, or a count or size out of bounds
#define RYN_ERR_TOO_MANY_IDS 20094      // every Id is in use
#define RYN_ERR_NO_HOST 20093           // the devices could not be brought up
#define RYN_ERR_UNKNOWN_MODEL 20092     // device information: no such model
#define RYN_ERR_NO_INFO 20091           // device information: code not answered for the model, or list index past the end
#define RYN_ERR_WAIT 20090              // the unit's event wait could not be held
#define RYN_ERR_HOST_GONE 20089         // VANQ_HOST names a socket no device host answers on

// Window messages posted for events: RYN_AI_EVENT_MESSAGE + k (analog input), RYN_AO_EVENT_MESSAGE + k
// (analog output); wParam is the device Id, lParam the unit's sampling count at the event.
#define RYN_AI_EVENT_MESSAGE 0x1000
#define RYN_AO_EVENT_MESSAGE 0x1020

extern "C" {

// Devices, Ids, texts and information
VANQ_API LONG RynQueryDeviceName(WORD Index, LPSTR DeviceName, LPSTR Model);
VANQ_API LONG RynInit(LPCSTR DeviceName, short* Id);
VANQ_API LONG RynExit(short Id);
VANQ_API LONG RynGetErrorString(LONG Code, LPSTR Text);
VANQ_API LONG RynGetDeviceInfo(LPCSTR Model, WORD InfoCode, void* Param1, void* Param2, void* Param3);
VANQ_API LONG RynGetDeviceType(LPCSTR Model, short* DeviceType);
VANQ_API LONG RynGetDeviceRevision(short Id, LPSTR Revision);
VANQ_API LONG RynResetDevice(short Id);
VANQ_API LONG RynResetProcess(short Id);
VANQ_API LONG RynSetDioDirection(short Id, DWORD Direction);

// Analog input
VANQ_API LONG RynGetAiMaxChannels(short Id, WORD* Channels);
VANQ_API LONG RynGetAiResolution(short Id, WORD* Bits);
VANQ_API LONG RynSetAiInputMethod(short Id, WORD Method);
VANQ_API LONG RynGetAiInputMethod(short Id, WORD* Method);
VANQ_API LONG RynSetAiChannels(short Id, WORD Channels);
VANQ_API LONG RynSetAiChannelSequence(short Id, WORD Position, WORD Channel);
VANQ_API LONG RynSetAiRange(short Id, WORD Channel, WORD Range);
VANQ_API LONG RynGetAiRange(short Id, WORD Channel, WORD* Range);
VANQ_API LONG RynSetAiStopTimes(short Id, DWORD Times);
VANQ_API LONG RynGetAiStopTimes(short Id, DWORD* Times);
VANQ_API LONG RynSetAiStopTrigger(short Id, WORD Trigger);
VANQ_API LONG RynSetAiSamplingClock(short Id, float Microseconds);
VANQ_API LONG RynSetAiMemoryType(short Id, WORD Type);
VANQ_API LONG RynSetAiMemorySize(short Id, DWORD Samples);
VANQ_API LONG RynSetAiTransferMode(short Id, WORD Mode);
VANQ_API LONG RynSetAiTransferData(short Id, DWORD Samples, LONG* Buffer);
VANQ_API LONG RynSetAiEventSamplingTimes(short Id, DWORD Times);
VANQ_API LONG RynSetAiEventTransferTimes(short Id, DWORD Times);
VANQ_API LONG RynSetAiEvent(short Id, HWND Window, DWORD Mask);
VANQ_API LONG RynSingleAi(short Id, WORD Channel, DWORD* Data);
VANQ_API LONG RynSingleAiSR(short Id, WORD Channel, DWORD* Data, DWORD* Reserved, BYTE Mode);
VANQ_API LONG RynMultiAi(short Id, WORD Channels, DWORD* Data);   // Data holds 256 samples
VANQ_API LONG RynResetAiMemory(short Id);
VANQ_API LONG RynResetAiStatus(short Id);
VANQ_API LONG RynStartAi(short Id);
VANQ_API LONG RynStopAi(short Id);
VANQ_API LONG RynGetAiStatus(short Id, DWORD* Status);
VANQ_API LONG RynGetAiSamplingCount(short Id, DWORD* Count);
VANQ_API LONG RynGetAiSamplingData(short Id, DWORD* Scans, DWORD* Data);
VANQ_API LONG RynGetAiImpedance(short Id, ...);
VANQ_API LONG RynGetAiAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD* Value);
VANQ_API LONG RynSetAiAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD Value);
VANQ_API LONG RynGetAiDefaultAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD* Value);

// Analog output
VANQ_API LONG RynGetAoMaxChannels(short Id, WORD* Channels);
VANQ_API LONG RynGetAoResolution(short Id, WORD* Bits);
VANQ_API LONG RynSetAoChannels(short Id, WORD Channels);
VANQ_API LONG RynSetAoRange(short Id, WORD Channel, WORD Range);
VANQ_API LONG RynGetAoRange(short Id, WORD Channel, WORD* Range);
VANQ_API LONG RynSetAoSamplingClock(short Id, float Microseconds);
VANQ_API LONG RynSetAoMemoryType(short Id, WORD Type);
VANQ_API LONG RynSetAoRepeatTimes(short Id, DWORD Times);
VANQ_API LONG RynSetAoTransferMode(short Id, WORD Mode);
VANQ_API LONG RynSetAoTransferData(short Id, DWORD Samples, LONG* Buffer);
VANQ_API LONG RynSetAoEventSamplingTimes(short Id, DWORD Times);
VANQ_API LONG RynSetAoEventTransferTimes(short Id, DWORD Times);
VANQ_API LONG RynSetAoEvent(short Id, HWND Window, DWORD Mask);
VANQ_API LONG RynSetAoSamplingData(short Id, DWORD Scans, LONG* Data);
VANQ_API LONG RynSingleAo(short Id, WORD Channel, DWORD Code);
VANQ_API LONG RynMultiAo(short Id, WORD Channels, DWORD* Data);   // Data holds 256 codes
VANQ_API LONG RynResetAoMemory(short Id);
VANQ_API LONG RynResetAoStatus(short Id);
VANQ_API LONG RynStartAo(short Id);
VANQ_API LONG RynStopAo(short Id);
VANQ_API LONG RynGetAoStatus(short Id, DWORD* Status);
VANQ_API LONG RynGetAoAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD* Value);
VANQ_API LONG RynSetAoAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD Value);
VANQ_API LONG RynGetAoDefaultAdjustment(short Id, WORD Channel, WORD Range, WORD Item, WORD* Value);

// Digital I/O, counter, counter module
VANQ_API LONG RynInputDiBit(short Id, WORD Bit, BYTE* Value);
VANQ_API LONG RynOutputDoBit(short Id, WORD Bit, BYTE Value);
VANQ_API LONG RynInputDiByte(short Id, WORD Port, BYTE* Value);
VANQ_API LONG RynOutputDoByte(short Id, WORD Port, BYTE Value);
VANQ_API LONG RynStartCnt(short Id, WORD Channel);
VANQ_API LONG RynPresetCnt(short Id, WORD Channel, DWORD Value);
VANQ_API LONG RynGetCntStatus(short Id, WORD Channel, DWORD* Status);
VANQ_API LONG RynGetCntCount(short Id, WORD Channel, DWORD* Count);
VANQ_API LONG RynCntmStartCount(short Id, WORD* Channels, WORD Count);                  // at most 8 channels
VANQ_API LONG RynCntmPreset(short Id, WORD* Channels, WORD Count, DWORD* Values);       // at most 8
VANQ_API LONG RynCntmReadCount(short Id, WORD* Channels, WORD Count, DWORD* Counts);    // at most 8
VANQ_API LONG RynCntmReadStatusEx(short Id, WORD Channel, DWORD* Status);

}  // extern "C"

// The other exports of the library (the run-time binders look them up by name) answer
// RYN_ERR_NOT_SERVED and write nothing; VanqExportNames lists all 218 in table order.
namespace vanq {
struct ExportName {
    const char* name;
    bool served;   // real behaviour here; false: answers RYN_ERR_NOT_SERVED
};
VANQ_API const ExportName* ExportNames(size_t* count);
}  // namespace vanq
