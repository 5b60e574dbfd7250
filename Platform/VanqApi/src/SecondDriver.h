// The calls of the programs on a device of the second driver (vanq2.sys). That driver has no
// common block per unit: each code carries a small block of its own, the same in both layouts
// but for the three with a caller address. A call whose code the driver does not serve yet
// answers RYN_ERR_NOT_SERVED, as every first-driver request on such a device does (SendBlock).
#pragma once

#include "Library.h"

namespace vanq::second {

// Whether the open Id is a device of the second driver (false for an unknown Id: the call's
// own path answers that).
bool Serves(short id);

// Sends one block as it stands and reads the reply back into it: 0 when the driver answered
// with the block (its status field then holds the result), RYN_ERR_NOT_SERVED when the reply
// is not the code's block, RYN_ERR_IO when the request failed.
LONG Send(Device& device, ULONG code, void* block, ULONG bytes);

// Registration and release of the caller on an opened device (RynInit, RynExit).
LONG Register(Device& device);
LONG Release(Device& device);

// The device-level calls.
LONG ResetDevice(short id);
LONG ResetProcess(short id);
LONG GetDeviceRevision(short id, LPSTR revision);

// The analog-input calls, each as the function of the same name after "RynXxx" takes it.
LONG GetAiMaxChannels(short id, WORD* channels);
LONG GetAiResolution(short id, WORD* bits);
LONG SetAiInputMethod(short id, WORD method);
LONG GetAiInputMethod(short id, WORD* method);
LONG SetAiChannels(short id, WORD channels);
LONG SetAiChannelSequence(short id, WORD position, WORD channel);
LONG SetAiRange(short id, WORD channel, WORD range);
LONG GetAiRange(short id, WORD channel, WORD* range);
LONG SetAiStopTimes(short id, DWORD times);
LONG GetAiStopTimes(short id, DWORD* times);
LONG SetAiStopTrigger(short id, WORD trigger);
LONG SetAiSamplingClock(short id, float microseconds);
LONG SetAiMemoryType(short id, WORD type);
LONG SetAiMemorySize(short id, DWORD samples);
LONG SetAiTransferMode(short id, WORD mode);
LONG SetAiEventSamplingTimes(short id, DWORD times);
LONG SetAiEventTransferTimes(short id, DWORD times);
LONG SetAiTransferData(short id, DWORD samples, LONG* buffer);
LONG SingleAi(short id, WORD channel, DWORD* data);
LONG MultiAi(short id, WORD channels, DWORD* data);
LONG ResetAiMemory(short id);
LONG ResetAiStatus(short id);
LONG StartAi(short id);
LONG StopAi(short id);
LONG GetAiStatus(short id, DWORD* status);
LONG GetAiSamplingCount(short id, DWORD* count);
LONG GetAiSamplingData(short id, DWORD* scans, DWORD* data);
LONG GetAiAdjustment(short id, WORD channel, WORD range, WORD item, WORD* value);
LONG GetAiDefaultAdjustment(short id, WORD channel, WORD range, WORD item, WORD* value);
LONG SetAiAdjustment(short id, WORD channel, WORD range, WORD item, WORD value);

// The digital calls: one bit or byte of the lines.
LONG InputDiBit(short id, WORD bit, BYTE* value);
LONG InputDiByte(short id, WORD port, BYTE* value);
LONG OutputDoBit(short id, WORD bit, BYTE value);
LONG OutputDoByte(short id, WORD port, BYTE value);

// The counter calls the programs make: start, preset, status and count of one channel.
LONG StartCnt(short id, WORD channel);
LONG PresetCnt(short id, WORD channel, DWORD value);
LONG GetCntStatus(short id, WORD channel, DWORD* status);
LONG GetCntCount(short id, WORD channel, DWORD* count);

// The analog-output calls.
LONG GetAoMaxChannels(short id, WORD* channels);
LONG GetAoResolution(short id, WORD* bits);
LONG SetAoChannels(short id, WORD channels);
LONG SetAoRange(short id, WORD channel, WORD range);
LONG GetAoRange(short id, WORD channel, WORD* range);
LONG SetAoSamplingClock(short id, float microseconds);
LONG SetAoMemoryType(short id, WORD type);
LONG SetAoRepeatTimes(short id, DWORD times);
LONG SetAoTransferMode(short id, WORD mode);
LONG SetAoEventSamplingTimes(short id, DWORD times);
LONG SetAoEventTransferTimes(short id, DWORD times);
LONG SetAoSamplingData(short id, DWORD scans, const LONG* data);
LONG SetAoTransferData(short id, DWORD samples, LONG* buffer);
LONG SingleAo(short id, WORD channel, DWORD code);
LONG MultiAo(short id, WORD channels, const DWORD* data);
LONG ResetAoMemory(short id);
LONG ResetAoStatus(short id);
LONG StartAo(short id);
LONG StopAo(short id);
LONG GetAoStatus(short id, DWORD* status);
LONG GetAoAdjustment(short id, WORD channel, WORD range, WORD item, WORD* value);
LONG GetAoDefaultAdjustment(short id, WORD channel, WORD range, WORD item, WORD* value);
LONG SetAoAdjustment(short id, WORD channel, WORD range, WORD item, WORD value);

}  // namespace vanq::second
