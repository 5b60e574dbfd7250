// The error code a Win32 program reads with GetLastError after a device call that failed with
// a given NTSTATUS, for the statuses the I/O manager and the drivers fail requests with.
#pragma once

#include "Kernel/Wdm.h"

namespace host {

constexpr DWORD kErrorSuccess = 0;                 // ERROR_SUCCESS
constexpr DWORD kErrorInvalidFunction = 1;         // ERROR_INVALID_FUNCTION
constexpr DWORD kErrorFileNotFound = 2;            // ERROR_FILE_NOT_FOUND
constexpr DWORD kErrorPathNotFound = 3;            // ERROR_PATH_NOT_FOUND
constexpr DWORD kErrorAccessDenied = 5;            // ERROR_ACCESS_DENIED
constexpr DWORD kErrorInvalidHandle = 6;           // ERROR_INVALID_HANDLE
constexpr DWORD kErrorNotReady = 21;               // ERROR_NOT_READY
constexpr DWORD kErrorBadCommand = 22;             // ERROR_BAD_COMMAND
constexpr DWORD kErrorGenFailure = 31;             // ERROR_GEN_FAILURE
constexpr DWORD kErrorNotSupported = 50;           // ERROR_NOT_SUPPORTED
constexpr DWORD kErrorDevNotExist = 55;            // ERROR_DEV_NOT_EXIST
constexpr DWORD kErrorInvalidParameter = 87;       // ERROR_INVALID_PARAMETER
constexpr DWORD kErrorInsufficientBuffer = 122;    // ERROR_INSUFFICIENT_BUFFER
constexpr DWORD kErrorInvalidName = 123;           // ERROR_INVALID_NAME
constexpr DWORD kErrorMoreData = 234;              // ERROR_MORE_DATA
constexpr DWORD kErrorMessageNotFound = 317;       // ERROR_MR_MID_NOT_FOUND: a status with no code of its own
constexpr DWORD kErrorOperationAborted = 995;      // ERROR_OPERATION_ABORTED
constexpr DWORD kErrorIoPending = 997;             // ERROR_IO_PENDING
constexpr DWORD kErrorNoAccess = 998;              // ERROR_NOACCESS
constexpr DWORD kErrorNoSystemResources = 1450;    // ERROR_NO_SYSTEM_RESOURCES
constexpr DWORD kErrorInvalidUserBuffer = 1784;    // ERROR_INVALID_USER_BUFFER

// The code for the status: kErrorSuccess for success statuses other than STATUS_PENDING,
// kErrorMessageNotFound for a status the table does not know (a driver's own, for one).
DWORD ErrorCodeOf(NTSTATUS status);

}  // namespace host
