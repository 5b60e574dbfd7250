// Caller buffers whose addresses a request block carries (AI/AO `dataBuffer`, counter preset and
// comparison lists, ...). Before a handler reads or writes through such an address it confirms
// that the whole range is user memory of the calling process with the access it needs, and it
// touches the range only under an exception guard; a range that fails is never touched.
// Handlers run in the caller's thread at PASSIVE_LEVEL, holding no spin lock, when they do this.
#pragma once

#include "Kernel/Wdm.h"

#include "RequestBlocks.h"

// API status of an operation whose caller buffer fails the check (the counter module's
// "no usable result address" code, used by every family).
inline constexpr ULONG DEVSTATUS_BAD_CALLER_BUFFER = 18100;

enum class UserAccess { Read, Write };

// TRUE when Count elements of ElementSize bytes at Address lie in the calling process's user
// space with the access asked for. An empty range (Count or ElementSize 0) is TRUE; an address
// of 0, a range whose size does not fit 64 bits and a range reaching kernel space are refused.
BOOLEAN DevCheckUserBuffer(CALLER_ADDRESS Address, ULONG64 Count, ULONG ElementSize, UserAccess Access);

// Check and copy in one step, guarded: FALSE when the range fails (nothing was copied then).
BOOLEAN DevWriteUserBuffer(CALLER_ADDRESS Address, const VOID* Source, ULONG64 Count, ULONG ElementSize);
BOOLEAN DevReadUserBuffer(VOID* Destination, CALLER_ADDRESS Address, ULONG64 Count, ULONG ElementSize);
