// The launcher's one pass: bind, find the device, look its model up, start its program.
#include "VanqCal.h"

#include "CalApiTable.h"
#include "Resource.h"

#include <cstdio>
#include <cstring>

namespace {

// Runs the launcher from start to end in one pass. InitInstance hands the command line to
// LaunchCalibration, which registers the texts, binds the library, searches the devices by name,
// maps the model found to a program and starts it. Each step needs the one before, and the first
// that fails shows one box and returns.
constexpr int kLastIndex = 255;          // device indexes asked for
constexpr int kTextSize = 256;           // a device name or model text from the library
constexpr INT_PTR kFirstSuccess = 32;    // a shell result below it is a failure code
constexpr char kCalibrationProgram[] = "VanqCalF.exe";

// The models the calibration program adjusts; every one is served by kCalibrationProgram.
constexpr const char* kCalibratableModels[] = {
    "BRD-114", "BRD-113", "BRD-149", "BRD-152", "BRD-151", "BRD-144", "BRD-143", "BRD-134", "BRD-150", "BRD-116", "BRD-106",
    "BRD-163", "BRD-115", "BRD-117", "BRD-118", "BRD-165", "BRD-112", "BRD-132", "BRD-162", "BRD-164", "BRD-147", "BRD-130",
    "BRD-155", "BRD-145", "BRD-146", "BRD-126", "BRD-127", "BRD-157", "BRD-139", "BRD-140", "BRD-122", "BRD-123", "BRD-119",
    "BRD-121", "BRD-120", "BRD-135", "BRD-138", "BRD-133", "BRD-141", "BRD-136", "BRD-142", "BRD-137", "BRD-161", "BRD-160",
    "BRD-148", "BRD-131", "BRD-156", "BRD-129", "BRD-125", "BRD-159", "BRD-154", "BRD-128", "BRD-124", "BRD-158", "BRD-153",
};
// Adding or removing a model means changing this count too.
static_assert(std::size(kCalibratableModels) == 55, "55 calibratable models");

void ShowText(UINT id) {
    CString text;
    text.LoadString(id);
    AfxMessageBox(text, MB_OK);
}

}  // namespace

int LookupCalibProgram(LPCSTR Model, LPSTR Program) {
    for (const char* model : kCalibratableModels) {
        if (std::strcmp(model, Model) == 0) {
            // The size includes the terminator: 12 characters and the NUL make the 13 bytes the
            // caller must have room for.
            std::memcpy(Program, kCalibrationProgram, sizeof kCalibrationProgram);
            return 1;
        }
    }
    return 0;
}

void LaunchCalibration(LPCSTR CommandLine) {
    RegisterLauncherResources();
    const char* line = CommandLine != nullptr ? CommandLine : "";
    CString failure;
    // Binding comes before the query below, which goes through one of the bound functions.
    if (!BindApiTable(CalApiTable, failure)) {
        AfxMessageBox(failure, MB_OK);
        return;
    }
    const ApiEntry<LONG(WORD, LPSTR, LPSTR)> queryDeviceName{cal::RynQueryDeviceName};

    // Stays outside the loop because the lookup needs it afterwards; the search stops at the
    // match, so it still holds that device's model.
    char model[kTextSize] = "";
    bool found = false;
    for (int index = 0; index <= kLastIndex && !found; ++index) {
        char name[kTextSize] = "";
        // The first index that fails ends the search, so devices are expected to be numbered
        // without gaps from 0.
        if (queryDeviceName(static_cast<WORD>(index), name, model) != 0) break;
        found = _mbsicmp(reinterpret_cast<const unsigned char*>(name), reinterpret_cast<const unsigned char*>(line)) == 0;
    }
    if (!found) {
        ShowText(IDS_NO_DEVICE);
        return;
    }
    char program[MAX_PATH] = "";
    if (!LookupCalibProgram(model, program)) {
        ShowText(IDS_NOT_CALIBRATABLE);
        return;
    }
    char system[MAX_PATH] = "";
    GetSystemDirectoryA(system, sizeof system);
    CString path;
    path.Format("%s\\%s", system, program);
    const auto started = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, path, line, nullptr, SW_SHOWNORMAL));
    // ShellExecuteA returns its error code in place of a handle, for example 2 when the file is
    // missing.
    if (started < kFirstSuccess) {
        CString format, text;
        format.LoadString(IDS_START_FAILED);
        text.Format(format, static_cast<int>(started), path.GetString());
        AfxMessageBox(text, MB_OK);
    }
}

BOOL CVanqCalApp::InitInstance() {
    LaunchCalibration(m_lpCmdLine);
    return FALSE;
}
