// The reset tool's four library calls and its one box.
#include "ResetTool.h"

#include "Resource.h"
#include "VanqApi/Vanq.h"

#include <cstdio>
#include <cstring>

namespace {

// Opens the device the command line names, resets its processes, then the device, and closes it,
// stopping at the first failing call. One message box ends each run: usage, the failed call with
// its code, or success. The exit code is 1 either way, so only the box tells the outcome.
constexpr int kExitCode = 1;
constexpr UINT kBoxType = MB_OK | MB_ICONINFORMATION;

// Text `id` of the string table, cut to the tool's text size.
void LoadText(UINT id, char (&text)[kResetTextSize]) {
    CString loaded;
    loaded.LoadString(id);
    std::snprintf(text, sizeof text, "%s", loaded.GetString());
}

void ShowFailure(const char* call, LONG code) {
    char error[kResetTextSize];
    LoadText(IDS_ERROR, error);
    // The 16 extra bytes fit the code after a full-length error text: -2147483648 takes 11
    // characters, plus the NUL.
    char message[kResetTextSize + 16];
    std::snprintf(message, sizeof message, "%s%ld", error, static_cast<long>(code));
    char caption[64];
    std::snprintf(caption, sizeof caption, "Reset Process %s", call);
    MessageBoxA(nullptr, message, caption, kBoxType);
}

}  // namespace

int ResetDeviceProcesses(LPCSTR CommandLine) {
    RegisterResetToolResources();
    const char* line = CommandLine != nullptr ? CommandLine : "";
    char text[kResetTextSize];
    // HELP counts only in capitals and as the whole line; "help" would go to RynInit as a device
    // name.
    if (std::strcmp(line, "HELP") == 0 || *line == '\0') {
        LoadText(IDS_USAGE, text);
        MessageBoxA(nullptr, text, "Reset Process Usage", kBoxType);
        return kExitCode;
    }
    short id = 0;
    LONG result = RynInit(line, &id);
    if (result != 0) {
        ShowFailure("RynInit", result);
        return kExitCode;
    }
    if ((result = RynResetProcess(id)) != 0) {
        ShowFailure("RynResetProcess", result);
        return kExitCode;
    }
    if ((result = RynResetDevice(id)) != 0) {
        ShowFailure("RynResetDevice", result);
        return kExitCode;
    }
    if ((result = RynExit(id)) != 0) {
        ShowFailure("RynExit", result);
        return kExitCode;
    }
    LoadText(IDS_RESET_DONE, text);
    MessageBoxA(nullptr, text, "Reset Process", kBoxType);
    return kExitCode;
}

BOOL CVanqRstApp::InitInstance() {
    // The result is dropped here, as ExitInstance returns the same constant.
    ResetDeviceProcesses(m_lpCmdLine);
    return FALSE;
}

int CVanqRstApp::ExitInstance() { return kExitCode; }
