// The binding table against the library's functions as the program's documentation lists them
// by version (the list below is written out here, not taken from the table): 212 rows of
// "vanq.dll", each version's functions in their order, the rows running by family with the two
// 4.10 rows after RynOutputDoByte and the counter module last; and the real library binding
// every row.
#include "DiagFixture.h"

#include "DiagApiTable.h"
#include "Resources.h"

#include <map>
#include <set>

namespace {

// Groups are found both by walking the list and by position: the ordering test takes index 3 as
// the "3.50" group, so a new version placed before it would shift that lookup. The order of names
// inside a group counts too, since whole vectors are compared. A function added to the table needs
// its name here and new values for the 212 and 40 written out in the tests.
const std::vector<std::pair<std::string, std::vector<std::string>>> kByVersion = {
    {"1.00", {"RynInit", "RynExit", "RynResetDevice", "RynResetProcess", "RynGetErrorString", "RynQueryDeviceName", "RynGetDeviceType", "RynSingleAi", "RynSingleAiSR", "RynMultiAi", "RynGetAiResolution", "RynSetAiInputMethod", "RynGetAiInputMethod", "RynGetAiMaxChannels", "RynSetAiChannels", "RynGetAiChannels", "RynSetAiRange", "RynSetAiRangeAll", "RynGetAiRange", "RynSetAiMemoryType", "RynGetAiMemoryType", "RynSetAiRepeatTimes", "RynGetAiRepeatTimes", "RynSetAiClockType", "RynGetAiClockType", "RynSetAiSamplingClock", "RynGetAiSamplingClock", "RynSetAiStartTrigger", "RynGetAiStartTrigger", "RynSetAiStartLevel", "RynSetAiStartLevelEx", "RynGetAiStartLevel", "RynGetAiStartLevelEx", "RynSetAiStopTrigger", "RynGetAiStopTrigger", "RynSetAiStopTimes", "RynGetAiStopTimes", "RynSetAiStopLevel", "RynGetAiStopLevel", "RynSetAiStopDelayTimes", "RynGetAiStopDelayTimes", "RynSetAiEvent", "RynGetAiEvent", "RynSetAiEventSamplingTimes", "RynGetAiEventSamplingTimes", "RynStartAi", "RynStopAi", "RynGetAiStatus", "RynGetAiSamplingCount", "RynGetAiStopTriggerCount", "RynGetAiRepeatCount", "RynGetAiSamplingData", "RynResetAiStatus", "RynResetAiMemory", "RynSetAiMemorySize", "RynGetAiImpedance", "RynSingleAo", "RynMultiAo", "RynGetAoResolution", "RynSetAoChannels", "RynGetAoChannels", "RynGetAoMaxChannels", "RynSetAoRange", "RynSetAoRangeAll", "RynGetAoRange", "RynSetAoMemoryType", "RynGetAoMemoryType", "RynSetAoRepeatTimes", "RynGetAoRepeatTimes", "RynSetAoClockType", "RynGetAoClockType", "RynSetAoSamplingClock", "RynGetAoSamplingClock", "RynSetAoSamplingData", "RynGetAoSamplingTimes", "RynSetAoStartTrigger", "RynGetAoStartTrigger", "RynSetAoStopTrigger", "RynGetAoStopTrigger", "RynSetAoEvent", "RynGetAoEvent", "RynSetAoEventSamplingTimes", "RynGetAoEventSamplingTimes", "RynStartAo", "RynStopAo", "RynEnableAo", "RynDisableAo", "RynGetAoStatus", "RynGetAoSamplingCount", "RynGetAoRepeatCount", "RynResetAoStatus", "RynResetAoMemory", "RynInputDiBit", "RynOutputDoBit", "RynInputDiByte", "RynOutputDoByte", "RynGetDeviceInfo"}},
    {"1.10", {"RynSetControlFilter", "RynGetControlFilter", "RynSingleAiEx", "RynMultiAiEx", "RynSetAiChannelSequence", "RynGetAiChannelSequence", "RynSetAiTransferMode", "RynGetAiTransferMode", "RynSetAiTransferData", "RynSetAiAttachedData", "RynGetAiSamplingDataSize", "RynSetAiStartInRange", "RynGetAiStartInRange", "RynSetAiStartOutRange", "RynGetAiStartOutRange", "RynSetAiStopLevelEx", "RynGetAiStopLevelEx", "RynSetAiStopInRange", "RynGetAiStopInRange", "RynSetAiStopOutRange", "RynGetAiStopOutRange", "RynSetAiCallBackProc", "RynSetAiEventTransferTimes", "RynGetAiEventTransferTimes", "RynGetAiTransferCount", "RynGetAiTransferLap", "RynGetAiStopTriggerTransferCount", "RynGetAiSamplingDataEx", "RynSingleAoEx", "RynMultiAoEx", "RynSetAoTransferMode", "RynGetAoTransferMode", "RynSetAoTransferData", "RynSetAoAttachedData", "RynGetAoSamplingDataSize", "RynSetAoSamplingDataEx", "RynSetAoCallBackProc", "RynSetAoEventTransferTimes", "RynGetAoEventTransferTimes", "RynGetAoTransferCount", "RynGetAoTransferLap", "RynSetDiFilter", "RynGetDiFilter", "RynSetCntComparisonMode", "RynGetCntComparisonMode", "RynSetCntPresetReg", "RynSetCntComparisonReg", "RynSetCntInputSignal", "RynGetCntInputSignal", "RynSetCntEvent", "RynGetCntEvent", "RynSetCntCallBackProc", "RynSetCntFilter", "RynGetCntFilter", "RynStartCnt", "RynStopCnt", "RynPresetCnt", "RynGetCntStatus", "RynGetCntCount", "RynResetCntStatus", "RynSetTmEvent", "RynGetTmEvent", "RynSetTmCallBackProc", "RynStartTmTimer", "RynStopTmTimer", "RynStartTmCount", "RynStopTmCount", "RynLapTmCount", "RynResetTmCount", "RynTmWait", "RynSetEcuSignal", "RynGetEcuSignal"}},
    {"1.51", {"RynGetDeviceRevision"}},
    {"3.50", {"RynGetCntmMaxChannels", "RynSetCntmZMode", "RynSetCntmZLogic", "RynSelectCntmChannelSignal", "RynSetCntmCountDirection", "RynSetCntmOperationMode", "RynSetCntmDigitalFilter", "RynSetCntmPulseWidth", "RynSetCntmOutputHardwareEvent", "RynSetCntmInputHardwareEvent", "RynSetCntmCountMatchHardwareEvent", "RynSetCntmPresetRegister", "RynSetCntmTestPulse", "RynGetCntmZMode", "RynGetCntmZLogic", "RynGetCntmChannelSignal", "RynGetCntmCountDirection", "RynGetCntmOperationMode", "RynGetCntmDigitalFilter", "RynGetCntmPulseWidth", "RynCntmStartCount", "RynCntmStopCount", "RynCntmPreset", "RynCntmZeroClearCount", "RynCntmReadCount", "RynCntmReadStatusEx", "RynCntmNotifyCountUp", "RynCntmStopNotifyCountUp", "RynCntmCountUpCallbackProc", "RynCntmNotifyCounterError", "RynCntmStopNotifyCounterError", "RynCntmCounterErrorCallbackProc", "RynCntmNotifyCarryBorrow", "RynCntmStopNotifyCarryBorrow", "RynCntmCarryBorrowCallbackProc", "RynCntmNotifyTimer", "RynCntmStopNotifyTimer", "RynCntmTimerCallbackProc", "RynCntmInputDIByte", "RynCntmOutputDOBit"}},
    {"4.10", {"RynSetDioDirection", "RynGetDioDirection"}},
};

// Collects pointers into DiagApiTable itself, not copies, so a test that binds the table sees the
// variables filled through the same rows.
std::vector<const ApiBindRow*> Rows() {
    std::vector<const ApiBindRow*> rows;
    // The table carries no length; an empty library text marks its end. The end row is left out of
    // the result, and every row needs a library text that is not null for this check to work.
    for (const ApiBindRow* row = DiagApiTable; row->library[0] != '\0'; ++row) rows.push_back(row);
    return rows;
}

TEST(DiagApiTable, HoldsEachFunctionOnceWithItsVersionInTheOrderOfItsVersionGroup) {
    const auto rows = Rows();
    // ASSERT rather than EXPECT, because DiagApiTable[212] is read further down and is the end row
    // only when exactly 212 rows stand before it.
    ASSERT_EQ(rows.size(), 212u);
    std::map<std::string, std::vector<std::string>> seen;
    std::set<std::string> names;
    for (const ApiBindRow* row : rows) {
        EXPECT_STREQ(row->library, "vanq.dll");
        EXPECT_NE(row->entry, nullptr) << row->function;
        // Appending keeps the table's order within each version even where rows of different
        // versions are interleaved. The version becomes a std::string key, so each row of this
        // table must give it as real text, not as null or a string-table id.
        seen[row->version].push_back(row->function);
        names.insert(row->function);
    }
    // The set drops repeats, so a name listed twice would leave fewer than 212 here although the
    // row count still fits.
    EXPECT_EQ(names.size(), 212u);
    size_t expected = 0;
    for (const auto& [version, functions] : kByVersion) {
        // A version absent from the table makes operator[] insert an empty vector, which then
        // fails against the listed names.
        EXPECT_EQ(seen[version], functions) << "version " << version;
        expected += functions.size();
    }
    // Checks the written list itself: its groups must add up to the same total as the table.
    EXPECT_EQ(expected, 212u);
    // Catches the opposite case, a version in the table that the list above does not have: it
    // would add a key to the map that the loop never compares.
    EXPECT_EQ(seen.size(), kByVersion.size());
    // The end row carries empty texts and no variable.
    const ApiBindRow& end = DiagApiTable[212];
    EXPECT_STREQ(end.library, "");
    EXPECT_STREQ(end.function, "");
    EXPECT_EQ(end.entry, nullptr);
}

TEST(DiagApiTable, RunsByFamilyWithTheDirectionRowsAfterTheOutputsAndTheCounterModuleLast) {
    std::vector<std::string> order;
    for (const ApiBindRow* row : Rows()) order.push_back(row->function);
    // Gives a row's index counted from 0. A name that is not found gives order.size(), one past
    // the last row, not -1.
    const auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_EQ(at("RynSetDioDirection"), at("RynOutputDoByte") + 1);
    EXPECT_EQ(at("RynGetDioDirection"), at("RynOutputDoByte") + 2);
    // 212 - 40 - 1 = 171: the module's 40 rows take indexes 172 to 211, so this is the row just
    // before them. It is a 1.00 function, yet it stands behind the 1.10 rows, since the table runs
    // by family and not by version.
    EXPECT_EQ(at("RynGetDeviceInfo"), 212 - 40 - 1);
    const auto& module = kByVersion[3].second;
    EXPECT_EQ(std::vector<std::string>(order.end() - 40, order.end()), module);
    EXPECT_EQ(order.front(), "RynInit");
    // Families: every analog-input row before the first analog-output one, and so on.
    const auto last = [&](const char* part) {
        // Scans to the end without stopping, so the last match wins; -1 remains when no name
        // contains the part.
        long found = -1;
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i].find(part) != std::string::npos) found = static_cast<long>(i);
        return found;
    };
    const auto first = [&](const char* part) {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i].find(part) != std::string::npos) return static_cast<long>(i);
        // The L suffix is needed: both returns must have type long for the lambda's return type to
        // be deduced.
        return -1L;
    };
    // If the second family were missing, first would give -1 and the check would fail, since last
    // is never below -1.
    EXPECT_LT(last("Ai"), first("Ao"));
    EXPECT_LT(last("Ao"), first("RynInputDiBit"));
    // The search is case-sensitive, so "Tm" does not match the "Cntm" names, which come after the
    // Ecu rows and would otherwise break this check.
    EXPECT_LT(last("Tm"), first("RynSetEcuSignal"));
    // Copied into strings so that the comparison is by content and not by pointer.
    const std::vector<std::string> kernel = {DiagKernelTable[0].library, DiagKernelTable[0].function, DiagKernelTable[0].version};
    EXPECT_EQ(kernel, (std::vector<std::string>{"KERNEL32.DLL", "GlobalMemoryStatusEx", "1.00"}));
    // An empty library right after the first row means the kernel table holds one function.
    EXPECT_STREQ(DiagKernelTable[1].library, "");
}

TEST(Binding, TheRealLibraryBindsEveryRowAndTheKernelFunction) {
    // A marker text: finding it unchanged after the call shows that a full bind returns 1 without
    // writing to the message.
    CString message = "untouched";
    EXPECT_EQ(BindApiTable(DiagApiTable, message), 1);
    EXPECT_EQ(message, "untouched");
    // entry is the address of a function pointer variable; the extra dereference reads what the
    // binding stored there.
    for (const ApiBindRow* row : Rows()) EXPECT_NE(*row->entry, nullptr) << row->function;
    EXPECT_EQ(BindApiTable(DiagKernelTable, message), 1);
    EXPECT_TRUE(diag::GlobalMemoryStatusEx);
}

TEST(Binding, AMissingFunctionIsNamedWithItsLibraryAndVersionTextOrStringId) {
    // No dialog is opened in this test, so it registers the string tables itself before choosing
    // the language the expected texts are written in.
    RegisterDiagResources();
    mfc::testing::SetLanguage(mfc::kEnglish);
    // Starts as a value that is not null, so the null found after the call proves that a failed
    // bind clears the variable.
    FARPROC entry = reinterpret_cast<FARPROC>(1);
    CString message;
    EXPECT_EQ(BindApiFunction("vanq.dll", "RynNoSuchFunction", &entry, message, "9.99"), 0);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(message, "Function <RynNoSuchFunction> is not included in DLL file <vanq.dll>\nThis function is supported from Ver.9.99");
    // An empty version drops the whole "supported from" line. The exact match also shows that the
    // earlier message is replaced, not added to.
    EXPECT_EQ(BindApiFunction("vanq.dll", "RynNoSuchFunction", &entry, message, ""), 0);
    EXPECT_EQ(message, "Function <RynNoSuchFunction> is not included in DLL file <vanq.dll>");
    // A version given as a string-table id reads that text; a row that binds leaves the message.
    FARPROC init = nullptr, missing = nullptr;
    // The id travels in the pointer's value and points at no text, so this field must not be read
    // as a string before it is told apart from one. The failing row comes first on purpose: the
    // row after it shows whether the walk goes on.
    const ApiBindRow table[] = {{"vanq.dll", "RynNoSuchFunction", &missing, reinterpret_cast<const char*>(IDS_RELEASE)},
                                {"vanq.dll", "RynInit", &init, nullptr},
                                {"", "", nullptr, ""}};
    // One failed row makes the result 0, but the rows after it are still bound, as init shows.
    EXPECT_EQ(BindApiTable(table, message), 0);
    EXPECT_NE(init, nullptr);
    EXPECT_EQ(message, "Function <RynNoSuchFunction> is not included in DLL file <vanq.dll>\nThis function is supported from Ver.Release");
    // The checks above are all EXPECT, which do not leave the test on failure, so the language
    // setting is reset even when a text differs.
    mfc::testing::SetLanguage(0);
}

}  // namespace
