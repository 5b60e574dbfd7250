// A small driver the library's tests boot in place of the real ones: it publishes its devices
// as the first driver does (DeviceName, DeviceType, SymbolicName), records every device-control
// request it is sent (code, block bytes, caller layout, process) and answers as the test's
// script says: a status in the block, a reply length, or the request held pending (event
// waits) until the test completes it or the caller cancels it.
#pragma once

#include "VanqApi/Testing.h"
#include "VanqApi/Vanq.h"

#include "Guids.h"
#include "IoctlCodes.h"
#include "RequestBlocks.h"

#include "Kernel/FunctionDevice.h"
#include "Kernel/StandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <set>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scripted {

struct Request {
    ULONG code = 0;
    std::vector<uint8_t> block;   // the input as it arrived
    bool from32Bit = false;
    ULONG process = 0;
};

// The test's answer to one request: Information (the reply length; npos: the whole input),
// whether to hold it pending, and a change to the buffer before it goes back.
struct Answer {
    static constexpr ULONG kWhole = 0xFFFFFFFF;
    ULONG information = kWhole;
    bool pend = false;
    std::function<void(uint8_t* buffer, ULONG length, bool from32Bit)> edit;
};
using Script = std::function<Answer(const Request&)>;

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Request> seen;        // every device-control request, in order
    std::deque<PIRP> pending;         // held requests, oldest first
    std::set<PFILE_OBJECT> cleanedUp; // handles closed by their process
    int lateRequests = 0;             // requests that came on a handle after its close
    Script script;
    int devices = 0;
    int nameBase = 0;                 // device i publishes RYN(nameBase + i); negative counts down
    ULONG deviceType = 5;
};
inline State g_state;

inline void Write32(uint8_t* at, ULONG value)
{
    std::memcpy(at, &value, 4);
}

// The block's status field, by block kind and caller layout.
inline ULONG StatusOffset(ULONG code, bool from32Bit, ULONG length)
{
    if (length == AI_REQUEST_SIZE || length == AI_REQUEST_SIZE32) return from32Bit ? 1084 : 1088;
    if (length == AO_REQUEST_SIZE || length == AO_REQUEST_SIZE32) return from32Bit ? 1068 : 1072;
    if (length == CNT_REQUEST_SIZE || length == CNT_REQUEST_SIZE32) return 0;
    if (length == sizeof(DIO_REQUEST) || length == sizeof(DEV_REQUEST) || length == sizeof(PROCESS_REQUEST)) return 0;
    if (code == IOCTL_CNTM_FUNC_9) return 20;
    if (code == IOCTL_CNTM_FUNC_11 || code == IOCTL_CNTM_FUNC_12) return 52;
    if (code == IOCTL_CNTM_FUNC_25) return 8;
    return 0;
}

// An answer that writes `status` into the block's status field and returns the whole block.
inline Answer WithStatus(ULONG status)
{
    Answer a;
    a.edit = [status](uint8_t* buffer, ULONG length, bool from32Bit) {
        // The code is not known here; family and in-place blocks are told apart by length.
        const ULONG at = StatusOffset(0, from32Bit, length);
        if (at + 4 <= length) Write32(buffer + at, status);
    };
    return a;
}

inline VOID CancelHeld(PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    {
        std::lock_guard lock(g_state.mutex);
        auto& q = g_state.pending;
        q.erase(std::remove(q.begin(), q.end(), irp), q.end());
        g_state.changed.notify_all();
    }
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

inline NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    irp->IoStatus.Information = 0;
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) {
        {
            std::lock_guard lock(g_state.mutex);
            if (stack->MajorFunction == IRP_MJ_CLEANUP) g_state.cleanedUp.insert(stack->FileObject);
            if (stack->MajorFunction == IRP_MJ_CREATE) g_state.cleanedUp.erase(stack->FileObject);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }
    const auto& p = stack->Parameters.DeviceIoControl;
    auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    Request request;
    request.code = p.IoControlCode;
    if (buffer != nullptr) request.block.assign(buffer, buffer + p.InputBufferLength);
    request.from32Bit = IoIs32bitProcess(irp) != FALSE;
    request.process = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
    Script script;
    {
        std::lock_guard lock(g_state.mutex);
        if (g_state.cleanedUp.count(stack->FileObject) != 0) ++g_state.lateRequests;
        g_state.seen.push_back(request);
        script = g_state.script;
        g_state.changed.notify_all();
    }
    Answer answer = script ? script(request) : Answer{};
    if (answer.pend) {
        IoMarkIrpPending(irp);
        bool cancelled = false;
        {
            // The cancel routine is in place before the test can take the request from the list.
            std::lock_guard lock(g_state.mutex);
            IoSetCancelRoutine(irp, CancelHeld);
            if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
                cancelled = true;
            } else {
                g_state.pending.push_back(irp);
            }
            g_state.changed.notify_all();
        }
        if (cancelled) {
            irp->IoStatus.Status = STATUS_CANCELLED;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
        return STATUS_PENDING;
    }
    if (answer.edit && buffer != nullptr) answer.edit(buffer, p.InputBufferLength, request.from32Bit);
    const ULONG whole = std::min(p.InputBufferLength, p.OutputBufferLength);
    irp->IoStatus.Information = answer.information == Answer::kWhole ? whole : std::min(answer.information, whole);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Completes the oldest held request with success and no bytes (an event wait's completion);
// false when none is held.
inline bool CompleteOldest()
{
    PIRP irp = nullptr;
    {
        std::lock_guard lock(g_state.mutex);
        while (!g_state.pending.empty() && irp == nullptr) {
            PIRP candidate = g_state.pending.front();
            g_state.pending.pop_front();
            if (IoSetCancelRoutine(candidate, nullptr) != nullptr) irp = candidate;   // else its cancel is under way
        }
    }
    if (irp == nullptr) return false;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return true;
}

inline size_t Held()
{
    std::lock_guard lock(g_state.mutex);
    return g_state.pending.size();
}

// Waits (at most five seconds) until `condition` holds on the state.
template <class Condition>
bool WaitUntil(Condition condition)
{
    std::unique_lock lock(g_state.mutex);
    return g_state.changed.wait_for(lock, std::chrono::seconds(5), [&] { return condition(g_state); });
}

inline std::vector<Request> Seen()
{
    std::lock_guard lock(g_state.mutex);
    return g_state.seen;
}

inline std::vector<ULONG> SeenCodes()
{
    std::vector<ULONG> codes;
    for (const auto& r : Seen()) codes.push_back(r.code);
    return codes;
}

inline void ClearSeen()
{
    std::lock_guard lock(g_state.mutex);
    g_state.seen.clear();
}

inline void SetScript(Script script)
{
    std::lock_guard lock(g_state.mutex);
    g_state.script = std::move(script);
}

inline NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = nullptr;
    const NTSTATUS status = kernel::testing::AddFunctionDevice(driver, pdo, sizeof(kernel::testing::FunctionDevice),
                                                               GUID_DEVINTERFACE_VANQ, 0, &fdo);
    if (!NT_SUCCESS(status)) return status;
    auto* ext = static_cast<kernel::testing::FunctionDevice*>(fdo->DeviceExtension);
    HANDLE key = nullptr;
    if (NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key))) {
        int index;
        ULONG type;
        {
            std::lock_guard lock(g_state.mutex);
            index = g_state.nameBase >= 0 ? g_state.nameBase + g_state.devices : -g_state.nameBase - g_state.devices;
            ++g_state.devices;
            type = g_state.deviceType;
        }
        char16_t name[] = u"RYN000";
        name[3] = char16_t(u'0' + index / 100 % 10);
        name[4] = char16_t(u'0' + index / 10 % 10);
        name[5] = char16_t(u'0' + index % 10);
        UNICODE_STRING valueName;
        RtlInitUnicodeString(&valueName, u"DeviceName");
        ZwSetValueKey(key, &valueName, 0, REG_SZ, name, sizeof name);
        RtlInitUnicodeString(&valueName, u"SymbolicName");
        ZwSetValueKey(key, &valueName, 0, REG_SZ, ext->link.Buffer, ext->link.Length + 2);
        RtlInitUnicodeString(&valueName, u"DeviceType");
        ZwSetValueKey(key, &valueName, 0, REG_DWORD, &type, sizeof type);
        ZwClose(key);
    }
    return STATUS_SUCCESS;
}

inline NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp)
{
    return kernel::testing::PassPnpDown(*static_cast<kernel::testing::FunctionDevice*>(device->DeviceExtension), irp);
}

inline NTSTATUS Power(PDEVICE_OBJECT device, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(static_cast<kernel::testing::FunctionDevice*>(device->DeviceExtension)->lower, irp);
}

inline NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = Dispatch;
    driver->MajorFunction[IRP_MJ_CLEANUP] = Dispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = Dispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch;
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    driver->MajorFunction[IRP_MJ_POWER] = Power;
    return STATUS_SUCCESS;
}

// The list of `count` scripted devices of this description.
inline std::vector<host::DeviceSpec> Devices(int count, const std::string& model = "RYN Demo Device")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "[device]\ndriver = script.sys\ndescription = " + model + "\nhardware-id = demo\\SCRIPT" +
                std::to_string(i) + "\n";
    return host::ParseDeviceList(text, "scripted devices");
}

// Boots the library on scripted devices; every request answers status 0 with its whole block
// until the test sets a script.
class Fixture : public ::testing::Test {
protected:
    void Boot(int count = 1, bool is32Bit = false, const std::string& model = "RYN Demo Device", ULONG deviceType = 5,
              int nameBase = 0)
    {
        vanq::testing::Shutdown();
        kernel::ResetForTest();
        {
            std::lock_guard lock(g_state.mutex);
            g_state.seen.clear();
            g_state.pending.clear();
            g_state.script = nullptr;
            g_state.devices = 0;
            g_state.cleanedUp.clear();
            g_state.lateRequests = 0;
            g_state.nameBase = nameBase;
            g_state.deviceType = deviceType;
        }
        vanq::testing::Setup setup;
        setup.devices = Devices(count, model);
        setup.options.builtinDrivers["script.sys"] = DriverEntry;
        setup.is32Bit = is32Bit;
        vanq::testing::Restart(setup);
    }
    void SetUp() override { Boot(); }
    void TearDown() override { vanq::testing::Shutdown(); }

    short Open(const char* name = "RYN000")
    {
        short id = 0;
        EXPECT_EQ(RynInit(name, &id), 0);
        return id;
    }
};

}  // namespace scripted
