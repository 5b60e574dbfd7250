// The called functions through the first driver's own dispatch and code table as they stand,
// with a test handler for the open and close while their rows have none. Each row records
// whether the driver serves its code: a function whose code has no handler answers
// RYN_ERR_NOT_SERVED and leaves its outputs as they were; one whose code is served answers the
// block's status. A driver change that serves a code fails this test until its row says so.
#include "ScriptedDriver.h"

#include "Dispatch.h"
#include "Driver.h"
#include "IoctlTable.h"

#include <map>

namespace {

// Open and close for the test while the driver's rows have no handler: status 0.
ULONG TestOpenClose(PDEVICE_EXTENSION, DEV_REQUEST* block)
{
    // The block carries the answer back to the caller, so its status is written as well as
    // returned; nothing else in the block changes.
    block->status = 0;
    return 0;
}

// The table requests are dispatched through: a copy of the driver's rows that SetUp refills for
// each test. It is a global because a dispatch routine is a plain function pointer and has nowhere
// to carry a table of its own.
std::vector<IoctlRow> g_rows;

NTSTATUS RoutedDispatch(PDEVICE_OBJECT device, PIRP irp)
{
    // The range is formed anew for each request, so it follows g_rows after a refill; a range kept
    // from an earlier test could point into freed memory.
    return DevDispatchBy(device, irp, {g_rows.data(), g_rows.data() + g_rows.size()});
}

// Loads the driver through its real entry, then swaps one routine. The order matters: DriverEntry
// running second could put its own device-control routine back. The other major functions stay as
// the driver set them, and its status is passed on unchanged.
NTSTATUS RoutedDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    const NTSTATUS status = DriverEntry(driver, registryPath);
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = RoutedDispatch;
    return status;
}

struct Row {
    const char* function;
    ULONG code;
    bool served;   // the driver has a handler for the code
    // Takes the Id of the open device and the test's 1024-byte buffer, which the row casts to
    // whatever pointer its function wants.
    std::function<LONG(short, uint8_t*)> call;
};

// The trailing arguments are pasted into the lambda's body, so they are evaluated when the row is
// called, not when the table is built. ROW(RynGetAiRange, IOCTL_AI_RANGE, true, 0, W) calls
// RynGetAiRange(id, 0, W); with no trailing arguments __VA_OPT__ drops the comma, and RynStopAi
// gets just (id). The cast to void keeps rows that ignore the buffer free of unused-parameter
// warnings.
#define ROW(function, code, served, ...) Row{#function, code, served, [](short id, uint8_t* out) { (void)out; return function(id __VA_OPT__(,) __VA_ARGS__); }}
// These letters work only inside ROW, where the lambda's parameter is named out. D + 1 is the
// second DWORD, four bytes in, so a function with two outputs gets separate places. They stay
// defined to the end of the file, so no later code can use W, D, B, L or S as a name.
#define W reinterpret_cast<WORD*>(out)
#define D reinterpret_cast<DWORD*>(out)
#define B reinterpret_cast<BYTE*>(out)
#define L reinterpret_cast<LONG*>(out)
#define S reinterpret_cast<LPSTR>(out)

// The rows run in this order on one open device, so what an early row sets is still in force for
// later ones: the sampling settings come before RynStartAi, and RynStopAi follows it. Functions
// that share a code, such as RynSetAiRange and RynGetAiRange, must change their served flag
// together.
const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = {
        ROW(RynResetDevice, IOCTL_DEV_RESET_DEVICE, true),
        ROW(RynResetProcess, IOCTL_DEV_RESET_PROCESS, true),
        ROW(RynGetDeviceRevision, IOCTL_DEV_GET_REVISION, true, S),
        ROW(RynGetAiMaxChannels, IOCTL_AI_QUERY_CHANNELS, true, W),
        ROW(RynGetAiResolution, IOCTL_AI_GET_RESOLUTION, true, W),
        ROW(RynSetAiInputMethod, IOCTL_AI_INPUT_METHOD, true, 0),
        ROW(RynGetAiInputMethod, IOCTL_AI_INPUT_METHOD, true, W),
        ROW(RynSetAiChannels, IOCTL_AI_CHANNELS, true, 1),
        ROW(RynSetAiChannelSequence, IOCTL_AI_CHANNEL_SEQUENCE, true, 0, 0),
        ROW(RynSetAiRange, IOCTL_AI_RANGE, true, 0, 0),
        ROW(RynGetAiRange, IOCTL_AI_RANGE, true, 0, W),
        ROW(RynSetAiStopTimes, IOCTL_AI_STOP_TIMES, true, 100),
        ROW(RynGetAiStopTimes, IOCTL_AI_STOP_TIMES, true, D),
        ROW(RynSetAiStopTrigger, IOCTL_AI_STOP_TRIGGER, true, 4),
        ROW(RynSetAiSamplingClock, IOCTL_AI_SAMPLING_CLOCK, true, 1000.0f),
        ROW(RynSetAiMemoryType, IOCTL_AI_MEMORY_TYPE, true, 1),
        ROW(RynSetAiMemorySize, IOCTL_AI_MEMORY_SIZE, true, 0xC0000),
        ROW(RynSetAiTransferMode, IOCTL_AI_TRANSFER_MODE, true, 0),
        ROW(RynSetAiTransferData, IOCTL_AI_SET_TRANSFER_DATA, true, 16, L),
        ROW(RynSetAiEventSamplingTimes, IOCTL_AI_EVENT_SAMPLING_TIMES, true, 10),
        ROW(RynSetAiEventTransferTimes, IOCTL_AI_EVENT_TRANSFER_TIMES, true, 10),
        ROW(RynSetAiEvent, IOCTL_AI_EVENT, true, nullptr, 0x80),
        ROW(RynSingleAi, IOCTL_AI_SINGLE, true, 0, D),
        ROW(RynSingleAiSR, IOCTL_AI_SINGLE, true, 0, D, D + 1, 0),
        ROW(RynMultiAi, IOCTL_AI_MULTI, true, 4, D),
        ROW(RynResetAiMemory, IOCTL_AI_RESET_MEMORY, true),
        ROW(RynResetAiStatus, IOCTL_AI_RESET_STATUS, true),
        ROW(RynStartAi, IOCTL_AI_START, true),
        ROW(RynStopAi, IOCTL_AI_STOP, true),
        ROW(RynGetAiStatus, IOCTL_AI_GET_STATUS, true, D),
        ROW(RynGetAiSamplingCount, IOCTL_AI_GET_SAMPLING_COUNT, true, D),
        // Asks the channel count first: it answers as that code is served.
        ROW(RynGetAiSamplingData, IOCTL_AI_CHANNELS, true, D, D + 1),
        ROW(RynGetAiAdjustment, IOCTL_AI_ADJUSTMENT, true, 0, 0, 0, W),
        ROW(RynSetAiAdjustment, IOCTL_AI_ADJUSTMENT, true, 0, 0, 0, 128),
        ROW(RynGetAiDefaultAdjustment, IOCTL_AI_DEFAULT_ADJUSTMENT, true, 0, 0, 0, W),
        ROW(RynGetAoMaxChannels, IOCTL_AO_QUERY_CHANNELS, true, W),
        ROW(RynGetAoResolution, IOCTL_AO_GET_RESOLUTION, true, W),
        ROW(RynSetAoChannels, IOCTL_AO_CHANNELS, true, 1),
        ROW(RynSetAoRange, IOCTL_AO_RANGE, true, 0, 0),
        ROW(RynGetAoRange, IOCTL_AO_RANGE, true, 0, W),
        ROW(RynSetAoSamplingClock, IOCTL_AO_SAMPLING_CLOCK, true, 1000.0f),
        ROW(RynSetAoMemoryType, IOCTL_AO_MEMORY_TYPE, true, 1),
        ROW(RynSetAoRepeatTimes, IOCTL_AO_REPEAT_TIMES, true, 0),
        ROW(RynSetAoTransferMode, IOCTL_AO_TRANSFER_MODE, true, 0),
        ROW(RynSetAoTransferData, IOCTL_AO_SET_TRANSFER_DATA, true, 16, L),
        ROW(RynSetAoEventSamplingTimes, IOCTL_AO_EVENT_SAMPLING_TIMES, true, 10),
        ROW(RynSetAoEventTransferTimes, IOCTL_AO_EVENT_TRANSFER_TIMES, true, 10),
        ROW(RynSetAoEvent, IOCTL_AO_EVENT, true, nullptr, 0x80),
        // Asks the channel count first: it answers as that code is served.
        ROW(RynSetAoSamplingData, IOCTL_AO_CHANNELS, true, 1, L),
        ROW(RynSingleAo, IOCTL_AO_SINGLE, true, 0, 0),
        ROW(RynMultiAo, IOCTL_AO_MULTI, true, 2, D),
        ROW(RynResetAoMemory, IOCTL_AO_RESET_MEMORY, true),
        ROW(RynResetAoStatus, IOCTL_AO_RESET_STATUS, true),
        ROW(RynStartAo, IOCTL_AO_START, true),
        ROW(RynStopAo, IOCTL_AO_STOP, true),
        ROW(RynGetAoStatus, IOCTL_AO_GET_STATUS, true, D),
        ROW(RynGetAoAdjustment, IOCTL_AO_ADJUSTMENT, true, 0, 0, 0, W),
        ROW(RynSetAoAdjustment, IOCTL_AO_ADJUSTMENT, true, 0, 0, 0, 128),
        ROW(RynGetAoDefaultAdjustment, IOCTL_AO_DEFAULT_ADJUSTMENT, true, 0, 0, 0, W),
        ROW(RynInputDiBit, IOCTL_DIO_BIT, true, 0, B),
        ROW(RynOutputDoBit, IOCTL_DIO_BIT, true, 0, 1),
        ROW(RynInputDiByte, IOCTL_DIO_BYTE, true, 0, B),
        ROW(RynOutputDoByte, IOCTL_DIO_BYTE, true, 0, 0),
        ROW(RynStartCnt, IOCTL_CNT_START, true, 0),
        ROW(RynPresetCnt, IOCTL_CNT_PRESET, true, 0, 0),
        ROW(RynGetCntStatus, IOCTL_CNT_GET_STATUS, true, 0, D),
        ROW(RynGetCntCount, IOCTL_CNT_GET_COUNT, true, 0, D),
    };
    return rows;
}

class ServedCodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old machine stops before g_rows is refilled, because its dispatch reads that vector
        // and assign may move or overwrite the rows.
        vanq::testing::Shutdown();
        kernel::ResetForTest();
        const IoctlRows all = IoctlAllRows();
        g_rows.assign(all.begin, all.end);
        // Changes the copy only; the driver's own table, which the tests ask through IoctlFind,
        // keeps its gaps. A row that already has a handler is left alone, so the test handler
        // drops out by itself once the driver serves the code.
        for (auto& row : g_rows)
            if ((row.code == IOCTL_DEV_OPEN || row.code == IOCTL_DEV_CLOSE) && !row.HasHandler())
                row.handler = IoctlRow::Handler(DevHandler(TestOpenClose));
        vanq::testing::Setup setup;
        setup.devices = host::ParseDeviceList(
            "[device]\ndriver = vanq.sys\ndescription = RYN Demo Device\nhardware-id = demo\\RYN_DEMO\n", "demo");
        // The key must equal the driver name in the device list above, as that name is what ties
        // the device to RoutedDriverEntry.
        setup.options.builtinDrivers.emplace("vanq.sys", RoutedDriverEntry);
        vanq::testing::Restart(setup);
    }
    // GoogleTest runs this after a failed ASSERT too, so the machine goes down even when a test
    // returns before RynExit.
    void TearDown() override { vanq::testing::Shutdown(); }
};

TEST_F(ServedCodes, EachCalledFunctionAnswersAsItsCodeIsServed)
{
    short id = 0;
    ASSERT_EQ(RynInit("RYN000", &id), 0);
    for (const auto& row : Rows()) {
        const IoctlRow* driverRow = IoctlFind(row.code);
        // Fatal, since the next line dereferences the row. The checks after it are not, so one run
        // names every row that is out of step.
        ASSERT_NE(driverRow, nullptr) << row.function;
        EXPECT_EQ(driverRow->HasHandler(), row.served) << row.function << ": switch its row";
        uint8_t out[1024];
        // Refilled for each row, with a non-zero pattern so that an output merely cleared to zero
        // also counts as written.
        std::memset(out, 0x5A, sizeof out);
        const LONG result = row.call(id, out);
        if (!row.served) {
            EXPECT_EQ(result, RYN_ERR_NOT_SERVED) << row.function;
            EXPECT_TRUE(std::all_of(out, out + sizeof out, [](uint8_t b) { return b == 0x5A; })) << row.function;
        } else {
            // Only the two answers that mean the request was not handled are ruled out. Any other
            // status passes, even a refusal of these arguments: the row tests that the code is
            // served, not that the call succeeds.
            EXPECT_NE(result, RYN_ERR_NOT_SERVED) << row.function;
            EXPECT_NE(result, RYN_ERR_IO) << row.function;
        }
    }
    EXPECT_EQ(RynExit(id), 0);
}

// Unlike the table above, these rows record no expectation: whether a code is served is read from
// the driver's table at run time, so serving one changes which answer is wanted without an edit
// here.
TEST_F(ServedCodes, TheCounterModuleRowsAnswerAsTheirCodesAreServed)
{
    short id = 0;
    ASSERT_EQ(RynInit("RYN000", &id), 0);
    WORD channels[1] = {0};
    DWORD values[8];
    std::memset(values, 0x5A, sizeof values);
    struct Cntm {
        const char* function;
        ULONG code;
        std::function<LONG()> call;
    };
    // The lambdas capture the Id and both arrays by reference, so all four calls work on the same
    // values buffer.
    const Cntm rows[] = {
        {"RynCntmStartCount", IOCTL_CNTM_FUNC_9, [&] { return RynCntmStartCount(id, channels, 1); }},
        {"RynCntmPreset", IOCTL_CNTM_FUNC_11, [&] { return RynCntmPreset(id, channels, 1, values); }},
        {"RynCntmReadCount", IOCTL_CNTM_FUNC_12, [&] { return RynCntmReadCount(id, channels, 1, values); }},
        {"RynCntmReadStatusEx", IOCTL_CNTM_FUNC_25, [&] { return RynCntmReadStatusEx(id, 0, values); }},
    };
    for (const auto& row : rows) {
        const bool served = IoctlFind(row.code)->HasHandler();
        const LONG result = row.call();
        if (!served) EXPECT_EQ(result, RYN_ERR_NOT_SERVED) << row.function;
        else EXPECT_NE(result, RYN_ERR_NOT_SERVED) << row.function;
    }
    // Checked once after all the calls and whichever way they answered: even a served code must
    // leave the buffer alone here. Four bytes of 0x5A read back as 0x5A5A5A5A.
    for (DWORD v : values) EXPECT_EQ(v, 0x5A5A5A5Au);
    EXPECT_EQ(RynExit(id), 0);
}

TEST_F(ServedCodes, TheFunctionsWithoutACodeAnswerNotSupported)
{
    short id = 0;
    ASSERT_EQ(RynInit("RYN000", &id), 0);
    EXPECT_EQ(RynSetDioDirection(id, 2), 20001);
    // The outputs are null, so the answer has to come without writing through them.
    EXPECT_EQ(RynGetAiImpedance(id, 0, 1, nullptr, nullptr), 20001);
    EXPECT_EQ(RynExit(id), 0);
}

}  // namespace
