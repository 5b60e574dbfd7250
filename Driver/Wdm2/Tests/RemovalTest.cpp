// Removal: REMOVE releases the board (stop hook: interrupt control cleared, common buffers
// freed, adapter put; windows unmapped) and then waits for the last open handle, while a
// create or system-control request fails with STATUS_DELETE_PENDING and requests of the open
// handle, sent from another process, all complete without reaching the board; surprise removal
// then REMOVE disconnects the interrupt once; STOP, START and REMOVE leave nothing behind; a
// restart and a surprise removal wait for a request inside `lock` or inside a synchronised call,
// and the device serves requests again after the restart; the last close after REMOVE still
// releases what the processes attached.

#include "RequestFixture.h"

#include "DeviceRequests.h"

#include "DevCompletion.h"
#include "UserProcess.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace wdm2_test;

// IRP_MJ_CREATE straight to the driver's device object, as the I/O manager sends it.
NTSTATUS SendCreate(PDEVICE_OBJECT fdo)
{
    PIRP irp = IoAllocateIrp(fdo->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_CREATE;
    const NTSTATUS status = DevCallDriverAndWait(fdo, irp);
    IoFreeIrp(irp);
    return status;
}

TEST_F(Wdm2Test, RemovalReleasesTheBoardThenWaitsForTheLastHandle)
{
    host::DeviceSpec deviceEntry = PcieSpec();
    WithInterrupt(deviceEntry);
    const size_t i = Boot(deviceEntry);
    ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
    PDEVICE_EXTENSION2 ext = Ext(i);
    PDEVICE_OBJECT pdo = Device(i).pdo;
    PDEVICE_OBJECT fdo = ext->fdo;
    auto& board = BoardOf<hw::PcieBoard>(i);
    const std::u16string link = Published(i).symbolicName;

    auto other = kernel::CreateProcess();
    kernel::DeviceHandle handle = nullptr;
    {
        kernel::ProcessScope scope(*other);
        ASSERT_EQ(kernel::OpenDevice(link, &handle), STATUS_SUCCESS);
    }
    // The other process keeps sending requests on its handle throughout, from its own memory.
    auto* block = static_cast<ULONG*>(other->Alloc(8));
    std::atomic<bool> stop{false};
    std::atomic<int> completed{0};
    std::atomic<int> failed{0};
    std::thread requests([&] {
        kernel::ProcessScope scope(*other);
        while (!stop) {
            ULONG_PTR bytes = 0;
            const NTSTATUS status = kernel::DeviceIoControl(handle, 0x222000, block, 8, block, 8, &bytes);
            ++(NT_SUCCESS(status) ? completed : failed);
        }
    });
    // Bounded waits: a broken removal fails the test instead of hanging it.
    const auto waitFor = [](const auto& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return completed > 0 || failed > 0; }));

    std::atomic<bool> removed{false};
    std::thread removal([&] {
        host_->Remove(i);
        removed = true;
    });
    const bool waiting = waitFor([&] { return __atomic_load_n(&ext->removeLock.Removed, __ATOMIC_SEQ_CST) != 0; });
    EXPECT_TRUE(waiting) << "the removal reached its wait";

    EXPECT_EQ(SendCreate(fdo), STATUS_DELETE_PENDING);
    EXPECT_EQ(kernel::SendSystemControl(pdo), STATUS_DELETE_PENDING);
    EXPECT_EQ(__atomic_load_n(&ext->initError, __ATOMIC_ACQUIRE), DEV2ERR_NO_RESOURCES) << "requests of the open handle answer instead of the board";
    EXPECT_EQ(board.InterruptControl() & 0xFFFF, 0u) << "the stop hook cleared interrupt control";
    const auto held = kernel::OutstandingIoResources();
    EXPECT_EQ(held.mappings + held.adapters + held.commonBuffers, 0u) << "released before the wait";
    EXPECT_EQ(ext->interruptConnected, 0);
    const int before = completed;
    EXPECT_TRUE(waitFor([&] { return completed >= before + 10; })) << "requests still complete";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(removed) << "the handle is still open";

    stop = true;
    requests.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(kernel::CloseDevice(handle), STATUS_SUCCESS);
    removal.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(Device(i).state, host::DeviceState::Removed);
}

TEST_F(Wdm2Test, SystemControlPassesDownUnderTheRemoveLock)
{
    const size_t i = Boot(DemoSpec());
    EXPECT_EQ(kernel::SendSystemControl(Device(i).pdo), STATUS_INVALID_DEVICE_REQUEST) << "the bus's own answer";
    EXPECT_EQ(Ext(i)->removeLock.IoCount, 1) << "released again";
}

TEST_F(Wdm2Test, SurpriseRemovalThenRemoveDisconnectsTheInterruptOnce)
{
    host::DeviceSpec deviceEntry = PcieSpec();
    WithInterrupt(deviceEntry);
    const size_t i = Boot(deviceEntry);
    ASSERT_EQ(Ext(i)->interruptConnected, 1);
    const std::u16string link = Published(i).symbolicName;
    ASSERT_EQ(host_->SurpriseRemove(i), STATUS_SUCCESS);
    EXPECT_EQ(Ext(i)->interruptConnected, 0);
    EXPECT_EQ(Ext(i)->interruptEnabled, 0) << "no synchronised call uses the disconnected object";
    EXPECT_EQ(Ext(i)->pnpState, PNP2_REMOVED);
    kernel::DeviceHandle handle = nullptr;
    EXPECT_NE(kernel::OpenDevice(link, &handle), STATUS_SUCCESS) << "the interface is disabled";
    EXPECT_EQ(host_->Remove(i), STATUS_SUCCESS);
    const auto held = kernel::OutstandingIoResources();
    EXPECT_EQ(held.mappings + held.adapters + held.commonBuffers, 0u);
}

TEST_F(Wdm2Test, StopStartAndRemoveLeaveNothingBehind)
{
    host::DeviceSpec deviceEntry = PcieSpec();
    WithInterrupt(deviceEntry);
    const size_t i = Boot(deviceEntry);
    ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
    const auto once = kernel::OutstandingIoResources();
    EXPECT_EQ(once.mappings, 2u);
    EXPECT_EQ(once.adapters, 1u);
    EXPECT_EQ(once.commonBuffers, 2u);

    ASSERT_EQ(host_->Stop(i), STATUS_SUCCESS);
    EXPECT_EQ(Ext(i)->pnpState, PNP2_STOPPED);
    EXPECT_EQ(Ext(i)->interruptConnected, 1) << "STOP keeps what the device holds";
    ASSERT_EQ(host_->Start(i), STATUS_SUCCESS);
    EXPECT_EQ(Ext(i)->pnpState, PNP2_STARTED);
    EXPECT_EQ(Ext(i)->initError, 0u);
    const auto again = kernel::OutstandingIoResources();
    EXPECT_EQ(again.mappings, 2u) << "taken again, not twice";
    EXPECT_EQ(again.adapters, 1u);
    EXPECT_EQ(again.commonBuffers, 2u);
    EXPECT_EQ(Ext(i)->interruptEnabled, 1);

    ASSERT_EQ(host_->Remove(i), STATUS_SUCCESS);
    const auto left = kernel::OutstandingIoResources();
    EXPECT_EQ(left.mappings + left.adapters + left.commonBuffers, 0u);
    EXPECT_EQ(kernel::GetPoolStats().outstandingBlocks, 0u);
}

// The service routine reads whether its interrupt is on while a restart turns it off and on
// again: each side writes or reads it whole, in order with the disconnect and the start (the
// ThreadSanitizer build reports a race otherwise). Every restart leaves it on.
TEST_F(Wdm2Test, RestartsWhileTheLineFiresLeaveTheInterruptOn)
{
    host::DeviceSpec deviceEntry = PcieSpec();
    WithInterrupt(deviceEntry);
    const size_t i = Boot(deviceEntry);
    ASSERT_EQ(Device(i).state, host::DeviceState::Started) << Device(i).error;
    std::atomic<bool> done{false};
    std::thread line([&] {
        while (!done.load()) {
            Device(i).board->Irq().Pulse();
        }
    });
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(host_->Stop(i), STATUS_SUCCESS);
        ASSERT_EQ(host_->Start(i), STATUS_SUCCESS);
        EXPECT_EQ(__atomic_load_n(&Ext(i)->interruptEnabled, __ATOMIC_ACQUIRE), 1) << round;
    }
    done = true;
    line.join();
    EXPECT_TRUE(kernel::SettleInterruptsAndDpcs());
}

TEST_F(Wdm2Test, PnpStatesFollowQueriesAndCancels)
{
    const size_t i = Boot(DemoSpec());
    PDEVICE_OBJECT pdo = Device(i).pdo;
    PDEVICE_EXTENSION2 ext = Ext(i);
    struct Step {
        UCHAR minor;
        USHORT state;
    };
    const Step steps[] = {
        {IRP_MN_CANCEL_STOP_DEVICE, PNP2_STARTED},     // not pending: passed down, nothing changes
        {IRP_MN_QUERY_STOP_DEVICE, PNP2_STOP_PENDING}, {IRP_MN_CANCEL_STOP_DEVICE, PNP2_STARTED},
        {IRP_MN_QUERY_REMOVE_DEVICE, PNP2_REMOVE_PENDING}, {IRP_MN_CANCEL_REMOVE_DEVICE, PNP2_STARTED},
        {IRP_MN_STOP_DEVICE, PNP2_STOPPED},             {IRP_MN_QUERY_REMOVE_DEVICE, PNP2_REMOVE_PENDING},
        {IRP_MN_CANCEL_REMOVE_DEVICE, PNP2_STOPPED},
    };
    for (const Step& step : steps) {
        kernel::SendPnp(pdo, step.minor);
        EXPECT_EQ(ext->pnpState, step.state) << "after minor code " << int(step.minor);
    }
    EXPECT_EQ(ext->removeLock.IoCount, 1) << "every path released the lock";
}

// A request held inside its board routine (under `lock`, and synchronised with the interrupt
// when one is connected) until the test lets it go.
struct Held {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> sawRow{false};   // the board's row was still there when it went on
};
Held g_held;
constexpr ULONG kHoldCode = 0x222FF0;   // a code the driver does not list

NTSTATUS HoldingHandler(PDEVICE_EXTENSION2 ext, PVOID block)
{
    Dev2EnterBoardGate(ext);
    static_cast<STATUS_REQUEST2*>(block)->status = ULONG(Dev2CallBoard(
        ext,
        [](BOARD_STATE2* board, PVOID) -> LONG {
            g_held.inside = true;
            while (!g_held.release.load()) std::this_thread::yield();
            g_held.sawRow = board->model != nullptr && board->initialised == 1;
            return 0;
        },
        nullptr));
    Dev2LeaveBoardGate(ext);
    return STATUS_SUCCESS;
}

NTSTATUS HoldingDispatch(ULONG code, PVOID buffer, PULONG_PTR information, PDEVICE_EXTENSION2 ext, PIRP irp)
{
    static const IOCTL2_ROW rows[] = {{kHoldCode, sizeof(STATUS_REQUEST2), HoldingHandler}};
    if (code == kHoldCode) return Dev2DispatchWithTable(IOCTL2_TABLE{rows, 1}, code, buffer, information, ext, irp);
    return Dev2DispatchDeviceControl(code, buffer, information, ext, irp);
}

// A restart (STOP, START) or a surprise removal while a request is inside its board routine:
// the PnP request waits until the request is done with the board (the lock is not initialised
// again under it, the interrupt not disconnected under it, the windows not unmapped under it),
// and afterwards the restarted device serves requests, the removed one answers the error state.
TEST_F(RequestTest, ARestartOrSurpriseRemovalWaitsForARequestInsideItsBoardRoutine)
{
    struct Case {
        const char* name;
        bool interrupt;   // inside a synchronised call as well as `lock`
        bool restart;     // else surprise removal
    };
    const Case cases[] = {
        {"restart, inside lock", false, true},
        {"restart, inside a synchronised call", true, true},
        {"surprise removal, inside lock", false, false},
        {"surprise removal, inside a synchronised call", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::RegistryClear();
        callers_.clear();
        host::DeviceSpec deviceEntry = PcieSpec();
        if (c.interrupt) WithInterrupt(deviceEntry);
        const size_t i = BootAndOpen(deviceEntry, 2);
        ASSERT_EQ(At(1).Register(), 0u);
        Ext(i)->callbacks.deviceControl = HoldingDispatch;
        g_held.inside = g_held.release = g_held.sawRow = false;

        std::thread request([&] { At(0).Send(kHoldCode, STATUS_REQUEST2{9}); });
        while (!g_held.inside.load()) std::this_thread::yield();
        std::atomic<bool> pnpDone{false};
        std::thread pnp([&] {
            if (c.restart) {
                EXPECT_EQ(host_->Stop(i), STATUS_SUCCESS);
                EXPECT_EQ(host_->Start(i), STATUS_SUCCESS);
            } else {
                EXPECT_EQ(host_->SurpriseRemove(i), STATUS_SUCCESS);
            }
            pnpDone = true;
        });
        // Long enough for a PnP request that does not wait to finish; one that waits stays.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!pnpDone.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        const bool finishedUnderTheRequest = pnpDone.load();
        g_held.release = true;
        request.join();
        pnp.join();
        EXPECT_FALSE(finishedUnderTheRequest) << "the PnP request waited for the request inside the board routine";
        EXPECT_TRUE(g_held.sawRow) << "the board stayed set up until the request was done with it";

        Ext(i)->callbacks.deviceControl = Dev2DispatchDeviceControl;
        const auto read = At(1).Send(IOCTL2_DEV_READ_WORD, REGISTER_REQUEST2{0x5C, 0, 9});
        if (c.restart) {
            EXPECT_EQ(read.status, 0u) << "the restarted device serves requests";
            EXPECT_EQ(At(0).Register(), 0u);
            EXPECT_EQ(Ext(i)->interruptEnabled, c.interrupt ? 1 : 0);
        } else {
            EXPECT_EQ(read.status, DEV2ERR_NO_RESOURCES);
        }
        callers_.clear();
        host_->Remove(i);
    }
}

// The last close after REMOVE finds the board retired: it touches nothing but still ends what
// the processes attached and forgets their registrations.
VOID CloseHookThenLook(PDEVICE_EXTENSION2 ext, PIRP irp);
std::atomic<int> g_countAtLastClose{-1};
VOID CloseHookThenLook(PDEVICE_EXTENSION2 ext, PIRP irp)
{
    Dev2OnClose(ext, irp);
    if (ext->openCount == 0) g_countAtLastClose = ext->processCount;
}

TEST_F(RequestTest, TheLastCloseAfterRemoveStillReleasesWhatTheProcessesAttached)
{
    const size_t i = BootAndOpen(PcieSpec());
    ASSERT_EQ(At(0).Register(), 0u);
    Ext(i)->callbacks.close = CloseHookThenLook;
    g_countAtLastClose = -1;
    std::thread removal([&] { host_->Remove(i); });
    while (__atomic_load_n(&Ext(i)->removeLock.Removed, __ATOMIC_SEQ_CST) == 0) std::this_thread::yield();
    hw::IoSpace::Instance().EnableLog(true);
    hw::IoSpace::Instance().TakeLog();
    EXPECT_EQ(At(0).Close(), STATUS_SUCCESS);
    removal.join();
    EXPECT_TRUE(hw::IoSpace::Instance().TakeLog().empty()) << "the retired board is not touched";
    hw::IoSpace::Instance().EnableLog(false);
    EXPECT_EQ(g_countAtLastClose.load(), 0) << "the registrations end with the last handle";
    callers_.clear();
}

}  // namespace
