// Binding by name through the Win32 stand-in, as the diagnosis program and the calibration
// launcher do: LoadLibraryA("VANQ.DLL") finds every one of the 218 exports; an export no
// program calls answers RYN_ERR_NOT_SERVED and writes nothing, whatever it is given.
#include "VanqApi/Vanq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The diagnosis program's binding table (212 names), then the calibration program's six
// adjustment functions.
const std::vector<std::string> kExports = {
    "RynInit", "RynExit", "RynResetDevice", "RynResetProcess", "RynGetErrorString", "RynQueryDeviceName",
    "RynGetDeviceType", "RynSingleAi", "RynSingleAiSR", "RynMultiAi", "RynGetAiResolution",
    "RynSetAiInputMethod", "RynGetAiInputMethod", "RynGetAiMaxChannels", "RynSetAiChannels", "RynGetAiChannels",
    "RynSetAiRange", "RynSetAiRangeAll", "RynGetAiRange", "RynSetAiMemoryType", "RynGetAiMemoryType",
    "RynSetAiRepeatTimes", "RynGetAiRepeatTimes", "RynSetAiClockType", "RynGetAiClockType",
    "RynSetAiSamplingClock", "RynGetAiSamplingClock", "RynSetAiStartTrigger", "RynGetAiStartTrigger",
    "RynSetAiStartLevel", "RynSetAiStartLevelEx", "RynGetAiStartLevel", "RynGetAiStartLevelEx",
    "RynSetAiStopTrigger", "RynGetAiStopTrigger", "RynSetAiStopTimes", "RynGetAiStopTimes", "RynSetAiStopLevel",
    "RynGetAiStopLevel", "RynSetAiStopDelayTimes", "RynGetAiStopDelayTimes", "RynSetAiEvent", "RynGetAiEvent",
    "RynSetAiEventSamplingTimes", "RynGetAiEventSamplingTimes", "RynStartAi", "RynStopAi", "RynGetAiStatus",
    "RynGetAiSamplingCount", "RynGetAiStopTriggerCount", "RynGetAiRepeatCount", "RynGetAiSamplingData",
    "RynResetAiStatus", "RynResetAiMemory", "RynSetAiMemorySize", "RynGetAiImpedance", "RynSingleAo",
    "RynMultiAo", "RynGetAoResolution", "RynSetAoChannels", "RynGetAoChannels", "RynGetAoMaxChannels",
    "RynSetAoRange", "RynSetAoRangeAll", "RynGetAoRange", "RynSetAoMemoryType", "RynGetAoMemoryType",
    "RynSetAoRepeatTimes", "RynGetAoRepeatTimes", "RynSetAoClockType", "RynGetAoClockType",
    "RynSetAoSamplingClock", "RynGetAoSamplingClock", "RynSetAoSamplingData", "RynGetAoSamplingTimes",
    "RynSetAoStartTrigger", "RynGetAoStartTrigger", "RynSetAoStopTrigger", "RynGetAoStopTrigger",
    "RynSetAoEvent", "RynGetAoEvent", "RynSetAoEventSamplingTimes", "RynGetAoEventSamplingTimes", "RynStartAo",
    "RynStopAo", "RynEnableAo", "RynDisableAo", "RynGetAoStatus", "RynGetAoSamplingCount",
    "RynGetAoRepeatCount", "RynResetAoStatus", "RynResetAoMemory", "RynInputDiBit", "RynOutputDoBit",
    "RynInputDiByte", "RynOutputDoByte", "RynGetDeviceInfo", "RynSetControlFilter", "RynGetControlFilter",
    "RynSingleAiEx", "RynMultiAiEx", "RynSetAiChannelSequence", "RynGetAiChannelSequence",
    "RynSetAiTransferMode", "RynGetAiTransferMode", "RynSetAiTransferData", "RynSetAiAttachedData",
    "RynGetAiSamplingDataSize", "RynSetAiStartInRange", "RynGetAiStartInRange", "RynSetAiStartOutRange",
    "RynGetAiStartOutRange", "RynSetAiStopLevelEx", "RynGetAiStopLevelEx", "RynSetAiStopInRange",
    "RynGetAiStopInRange", "RynSetAiStopOutRange", "RynGetAiStopOutRange", "RynSetAiCallBackProc",
    "RynSetAiEventTransferTimes", "RynGetAiEventTransferTimes", "RynGetAiTransferCount", "RynGetAiTransferLap",
    "RynGetAiStopTriggerTransferCount", "RynGetAiSamplingDataEx", "RynSingleAoEx", "RynMultiAoEx",
    "RynSetAoTransferMode", "RynGetAoTransferMode", "RynSetAoTransferData", "RynSetAoAttachedData",
    "RynGetAoSamplingDataSize", "RynSetAoSamplingDataEx", "RynSetAoCallBackProc", "RynSetAoEventTransferTimes",
    "RynGetAoEventTransferTimes", "RynGetAoTransferCount", "RynGetAoTransferLap", "RynSetDiFilter",
    "RynGetDiFilter", "RynSetCntComparisonMode", "RynGetCntComparisonMode", "RynSetCntPresetReg",
    "RynSetCntComparisonReg", "RynSetCntInputSignal", "RynGetCntInputSignal", "RynSetCntEvent",
    "RynGetCntEvent", "RynSetCntCallBackProc", "RynSetCntFilter", "RynGetCntFilter", "RynStartCnt",
    "RynStopCnt", "RynPresetCnt", "RynGetCntStatus", "RynGetCntCount", "RynResetCntStatus", "RynSetTmEvent",
    "RynGetTmEvent", "RynSetTmCallBackProc", "RynStartTmTimer", "RynStopTmTimer", "RynStartTmCount",
    "RynStopTmCount", "RynLapTmCount", "RynResetTmCount", "RynTmWait", "RynSetEcuSignal", "RynGetEcuSignal",
    "RynGetDeviceRevision", "RynGetCntmMaxChannels", "RynSetCntmZMode", "RynSetCntmZLogic",
    "RynSelectCntmChannelSignal", "RynSetCntmCountDirection", "RynSetCntmOperationMode",
    "RynSetCntmDigitalFilter", "RynSetCntmPulseWidth", "RynSetCntmOutputHardwareEvent",
    "RynSetCntmInputHardwareEvent", "RynSetCntmCountMatchHardwareEvent", "RynSetCntmPresetRegister",
    "RynSetCntmTestPulse", "RynGetCntmZMode", "RynGetCntmZLogic", "RynGetCntmChannelSignal",
    "RynGetCntmCountDirection", "RynGetCntmOperationMode", "RynGetCntmDigitalFilter", "RynGetCntmPulseWidth",
    "RynCntmStartCount", "RynCntmStopCount", "RynCntmPreset", "RynCntmZeroClearCount", "RynCntmReadCount",
    "RynCntmReadStatusEx", "RynCntmNotifyCountUp", "RynCntmStopNotifyCountUp", "RynCntmCountUpCallbackProc",
    "RynCntmNotifyCounterError", "RynCntmStopNotifyCounterError", "RynCntmCounterErrorCallbackProc",
    "RynCntmNotifyCarryBorrow", "RynCntmStopNotifyCarryBorrow", "RynCntmCarryBorrowCallbackProc",
    "RynCntmNotifyTimer", "RynCntmStopNotifyTimer", "RynCntmTimerCallbackProc", "RynCntmInputDIByte",
    "RynCntmOutputDOBit", "RynSetDioDirection", "RynGetDioDirection", "RynGetAiAdjustment",
    "RynSetAiAdjustment", "RynGetAiDefaultAdjustment", "RynGetAoAdjustment", "RynSetAoAdjustment",
    "RynGetAoDefaultAdjustment",
};

// kExports is the reference list: its size and uniqueness are proved first, then each name is
// looked up in the loaded library. Adding or dropping an export means changing the list and the
// counts in this file together.
TEST(Binding, EveryExportResolvesThroughLoadLibrary)
{
    ASSERT_EQ(kExports.size(), 218u);
    // The set drops duplicates, so a name typed twice in place of another would leave the size at
    // 218 but make the set 217.
    ASSERT_EQ(std::set<std::string>(kExports.begin(), kExports.end()).size(), 218u);
    HMODULE library = LoadLibraryA("VANQ.DLL");
    ASSERT_NE(library, nullptr);
    // The lower-case name must give the handle that the upper-case load returned, so module names
    // are matched without regard to case and one module has one handle.
    EXPECT_EQ(GetModuleHandleA("vanq.dll"), library);
    for (const auto& name : kExports) EXPECT_NE(GetProcAddress(library, name.c_str()), nullptr) << name;
    // This failing lookup comes after all the successful ones and directly before GetLastError, so
    // the error code read next belongs to it.
    EXPECT_EQ(GetProcAddress(library, "RynNoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
}

// Compares the library's own table with kExports entry by entry, so the order counts as well as
// the names. Moving an export in one list without the other fails here.
TEST(Binding, TheLibrarysOwnListMatchesAndMarksTheCalledOnes)
{
    size_t count = 0;
    const vanq::ExportName* names = vanq::ExportNames(&count);
    // Stops the test on a mismatch, because the loop uses the library's count to index kExports
    // and would run off its end if the library listed more.
    ASSERT_EQ(count, kExports.size());
    size_t served = 0;
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(names[i].name, kExports[i]);
        served += names[i].served ? 1 : 0;
    }
    // With 79 of the 218 served, 139 are left for the next test to call. Serving another export
    // means raising this number.
    EXPECT_EQ(served, 79u);
}

// Walks the library's own table, so an export that becomes served drops out of this test without
// an edit here.
TEST(Binding, AnExportNoProgramCallsAnswersNotServedAndWritesNothing)
{
    HMODULE library = LoadLibraryA("vanq.dll");
    ASSERT_NE(library, nullptr);
    size_t count = 0;
    const vanq::ExportName* names = vanq::ExportNames(&count);
    using AnyCall = LONG (*)(short, void*, void*, void*, void*);
    // One signature, a short and four pointers, stands in for all the unserved exports, since none
    // of them is expected to use what it is given. Served ones are skipped because they would act
    // on these arguments.
    for (size_t i = 0; i < count; ++i) {
        if (names[i].served) continue;
        // The step through void (*)() keeps compilers that warn about casts between unlike
        // function types quiet.
        auto call = reinterpret_cast<AnyCall>(reinterpret_cast<void (*)()>(GetProcAddress(library, names[i].name)));
        // An assertion and not an expectation, because the next step calls through the pointer and
        // a null one would crash the whole run.
        ASSERT_NE(call, nullptr) << names[i].name;
        unsigned char out[64];
        std::memset(out, 0x5A, sizeof out);
        // The same buffer goes in as all four pointers, so a write to the start of any output
        // changes one of the 64 filled bytes.
        EXPECT_EQ(call(1, out, out, out, out), RYN_ERR_NOT_SERVED) << names[i].name;
        // ASSERT ends the test at the first changed byte, where EXPECT could report up to 64
        // failures for one export.
        for (unsigned char b : out) ASSERT_EQ(b, 0x5A) << names[i].name;
    }
}

TEST(Binding, KernelModuleGivesTheMemoryStatus)
{
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(LoadLibraryA("kernel32.dll"), kernel);
    using MemoryStatus = BOOL (*)(LPMEMORYSTATUSEX);
    auto status = reinterpret_cast<MemoryStatus>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GlobalMemoryStatusEx")));
    ASSERT_NE(status, nullptr);
    MEMORYSTATUSEX memory{};
    // Win32 requires dwLength to be set before GlobalMemoryStatusEx is called, as the function
    // checks it and fails on a wrong size.
    memory.dwLength = sizeof memory;
    ASSERT_TRUE(status(&memory));
    // Shifting by 20 turns bytes into whole mebibytes, so 8589934592 bytes become 8192. The check
    // asks for at least one mebibyte.
    EXPECT_GT(memory.ullTotalPhys >> 20, 0u);
    // Each module answers for its own names only: a library export must not be found through the
    // kernel handle.
    EXPECT_EQ(GetProcAddress(kernel, "RynInit"), nullptr);
}

// A bare file name loads in any letter case, and a full path loads when its directory is the
// system one, with either slash. The same file name under another directory is refused, as are the
// name without its extension, the shared object's name, another module and an empty name.
TEST(Binding, OnlyTheLibraryOfTheSystemDirectoryLoads)
{
    char directory[MAX_PATH];
    // GetSystemDirectoryA returns the length of the path, or 0 on failure. The path cases are
    // built from this text, so the test cannot go on without it.
    ASSERT_GT(GetSystemDirectoryA(directory, sizeof directory), 0u);
    const std::string system = directory;
    struct Case {
        std::string name;
        bool loads;
    };
    for (const auto& c : {Case{"vanq.dll", true}, Case{"VaNq.DlL", true}, Case{system + "\\vanq.dll", true},
                          Case{system + "/VANQ.DLL", true}, Case{"C:\\Other\\vanq.dll", false},
                          Case{"/tmp/vanq.dll", false}, Case{"libvanq.so", false}, Case{"vanq", false},
                          Case{"user32.dll", false}, Case{"", false}}) {
        // Compares whether a handle came back with whether one should, so a name that wrongly
        // loads fails just as one that wrongly does not.
        EXPECT_EQ(LoadLibraryA(c.name.c_str()) != nullptr, c.loads) << c.name;
    }
    // Kept out of the table because Case holds a std::string, which cannot be built from a null
    // pointer.
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

}  // namespace
