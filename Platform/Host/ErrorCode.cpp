// NTSTATUS to the error code a Win32 caller reads, one row per status.
#include "ErrorCode.h"

#include <iterator>

namespace host {

namespace {

struct Row {
    NTSTATUS status;
    DWORD code;
};

// Several statuses share a code, so a code cannot be turned back into its status. STATUS_PENDING
// needs its row because NT_SUCCESS holds for it: without the row a pending request would read as
// kErrorSuccess.
constexpr Row kRows[] = {
    {STATUS_PENDING, kErrorIoPending},
    {STATUS_BUFFER_OVERFLOW, kErrorMoreData},
    {STATUS_DATATYPE_MISALIGNMENT, kErrorNoAccess},
    {STATUS_UNSUCCESSFUL, kErrorGenFailure},
    {STATUS_NOT_IMPLEMENTED, kErrorInvalidFunction},
    {STATUS_ACCESS_VIOLATION, kErrorNoAccess},
    {STATUS_INVALID_HANDLE, kErrorInvalidHandle},
    {STATUS_INVALID_PARAMETER, kErrorInvalidParameter},
    {STATUS_NO_SUCH_DEVICE, kErrorFileNotFound},
    {STATUS_INVALID_DEVICE_REQUEST, kErrorInvalidFunction},
    {STATUS_ACCESS_DENIED, kErrorAccessDenied},
    {STATUS_BUFFER_TOO_SMALL, kErrorInsufficientBuffer},
    {STATUS_OBJECT_NAME_INVALID, kErrorInvalidName},
    {STATUS_OBJECT_NAME_NOT_FOUND, kErrorFileNotFound},
    {STATUS_OBJECT_PATH_NOT_FOUND, kErrorPathNotFound},
    {STATUS_DELETE_PENDING, kErrorAccessDenied},
    {STATUS_INSUFFICIENT_RESOURCES, kErrorNoSystemResources},
    {STATUS_DEVICE_NOT_READY, kErrorNotReady},
    {STATUS_NOT_SUPPORTED, kErrorNotSupported},
    {STATUS_CANCELLED, kErrorOperationAborted},
    {STATUS_INVALID_DEVICE_STATE, kErrorBadCommand},
    {STATUS_INVALID_BUFFER_SIZE, kErrorInvalidUserBuffer},
    {STATUS_DEVICE_REMOVED, kErrorDevNotExist},
};

}  // namespace

// The table is searched before the severity is looked at, and the first matching row wins. A
// status with no row falls back on NT_SUCCESS: STATUS_SUCCESS gives kErrorSuccess, while an
// unlisted warning or error gives kErrorMessageNotFound.
DWORD ErrorCodeOf(NTSTATUS status)
{
    for (const Row& row : kRows)
        if (row.status == status) return row.code;
    return NT_SUCCESS(status) ? kErrorSuccess : kErrorMessageNotFound;
}

}  // namespace host
