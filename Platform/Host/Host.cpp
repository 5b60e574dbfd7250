/*
 * Turns a device list into running driver stacks on simulated boards, then walks each device
 * through its plug and play and power states until all is torn down. Boot hands each device to
 * Bring, which loads the driver, builds and maps the board, creates the PDO, calls AddDevice and
 * ends in Start; the later operations check the device's state before they send anything to the
 * stack. Devices hold plain pointers to boards owned by boards_ and to driver objects of the
 * entries in modules_, so both lists keep their entries until Shutdown. Shutdown therefore goes in
 * a fixed order: pacers, devices, queued DPCs, drivers, boards.
 */
#include "Host.h"

#include "BoardPacer.h"
#include "DeviceRegistry.h"
#include "Nonvolatile.h"
#include "Hardware/BoardFactory.h"
#include "Hardware/MemorySpace.h"
#include "Wdm/Guids.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifndef VANQ_DRIVER_DIRS
// Folders separated by colons, which FindModule searches after the configured ones and the
// executable's own.
#define VANQ_DRIVER_DIRS ""
#endif

namespace host {

namespace {

// IoGetDeviceProperty yields the driver key relative to this root; Bring joins the two into the
// full path kept in driverKey.
constexpr char16_t kClassRoot[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\";

std::string Hex(NTSTATUS status)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(status));
    return text;
}

// Carries the configuration bytes of a PCI device that the list gives no board model for.
class ConfigOnlyBoard : public hw::Board {
public:
    // Reads float high at the width asked for: 0xFF for width 1, 0xFFFF for width 2. Width 4 is
    // answered separately because shifting a 32-bit value by 32 is undefined.
    uint32_t PortRead(unsigned, uint32_t, unsigned width) override { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }
    void PortWrite(unsigned, uint32_t, unsigned, uint32_t) override {}
};

// Empty parts are dropped, so "a::b" gives "a" and "b". When no separator is left, end is clamped
// to the list's size, and pos = end + 1 then passes the size and ends the loop.
std::vector<std::string> Split(std::string_view list, char separator)
{
    std::vector<std::string> parts;
    for (size_t pos = 0; pos <= list.size();) {
        const auto end = std::min(list.find(separator, pos), list.size());
        if (end > pos) parts.emplace_back(list.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

std::string PortText(const kernel::ResourceSet::Port& port)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%X 0x%X", unsigned(port.start), unsigned(port.length));
    return text;
}

// The caller must know that listed.interrupt holds a value; it is read without a check.
std::string InterruptText(const DeviceSpec& listed)
{
    return std::to_string(listed.interrupt->level) + " " + std::to_string(listed.interrupt->vector) +
           (listed.interrupt->latched ? " latched" : " level");
}

// " (line N)" where the list gave the key (the Nth time for a repeated key); empty for devices
// that come from no list.
std::string OnLine(const DeviceSpec& listed, const std::string& key, size_t nth = 0)
{
    // nth counts from 0, so the index of a port range finds the line of the matching "port" key.
    // An index past the recorded lines gives an empty text, not an error.
    const auto lines = listed.keyLines.find(key);
    if (lines == listed.keyLines.end() || nth >= lines->second.size()) return {};
    return " (line " + std::to_string(lines->second[nth]) + ")";
}

// The service name is the file name without folder and extension: "vanq.sys" becomes "vanq".
std::u16string ServiceName(const std::string& module)
{
    return ToUtf16(std::filesystem::path(module).stem().string());
}

}  // namespace

// One entry per driver name, kept even when loading failed, so that each further device naming the
// driver gets the same error without a second attempt.
struct Host::Module {
    std::string name;
    void* handle = nullptr;               // null for built-in drivers
    PDRIVER_OBJECT driver = nullptr;      // null when loading failed
    std::string error;
};

const char* DeviceStateName(DeviceState state)
{
    switch (state) {
    case DeviceState::Failed: return "failed";
    case DeviceState::Added: return "added, not started";
    case DeviceState::Started: return "started";
    case DeviceState::Stopped: return "stopped";
    case DeviceState::SurpriseRemoved: return "surprise-removed";
    case DeviceState::Removed: return "removed";
    }
    return "?";
}

Host::Host(HostOptions options) : options_(std::move(options)) {}

// Does nothing more after an explicit Shutdown: by then each device is Failed or Removed, and the
// module and board lists are empty.
Host::~Host()
{
    Shutdown();
}

// The first folder holding a regular file of that name wins: the configured folders, then the
// executable's, then the built-in list. The error_code overloads make an unreadable or absent
// folder a miss instead of an exception. An empty result means not found.
std::string Host::FindModule(const std::string& name) const
{
    std::vector<std::string> dirs = options_.moduleDirs;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) dirs.push_back(self.parent_path().string());
    for (auto& dir : Split(VANQ_DRIVER_DIRS, ':')) dirs.push_back(std::move(dir));

    for (const auto& dir : dirs) {
        const auto path = std::filesystem::path(dir) / name;
        if (std::filesystem::is_regular_file(path, error)) return path.string();
    }
    return {};
}

// Returns the module only if its DriverEntry succeeded; otherwise null, with the reason in error.
// The pointer stays valid while modules_ grows, since the vector holds unique_ptrs and not the
// modules themselves.
Host::Module* Host::LoadModule(const std::string& name, std::string& error)
{
    for (auto& module : modules_)
        if (module->name == name) {
            error = module->error;
            return module->driver ? module.get() : nullptr;
        }

    auto module = std::make_unique<Module>();
    module->name = name;
    PDRIVER_INITIALIZE entry = nullptr;
    // A built-in driver takes precedence over a file of the same name. Each later branch of the
    // chain either records an error or leaves entry set for the call below.
    if (auto builtin = options_.builtinDrivers.find(name); builtin != options_.builtinDrivers.end()) {
        entry = builtin->second;
    } else if (const auto path = FindModule(name); path.empty()) {
        module->error = "driver module " + name + " not found (give its folder with --driver-dir)";
    } else if (module->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); module->handle == nullptr) {
        module->error = "cannot load " + path + ": " + dlerror();
    } else if (entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(module->handle, "DriverEntry")); entry == nullptr) {
        module->error = path + " exports no DriverEntry";
    }
    if (entry != nullptr) {
        module->driver = kernel::LoadDriver(entry, ServiceName(name));
        if (module->driver == nullptr) module->error = "DriverEntry of " + name + " failed";
    }
    // A library that gave no driver object is closed at once; the entry stays behind with only its
    // error.
    if (module->driver == nullptr && module->handle != nullptr) {
        dlclose(module->handle);
        module->handle = nullptr;
    }
    // Copied out before the move below empties the local pointer.
    error = module->error;
    modules_.push_back(std::move(module));
    return modules_.back()->driver ? modules_.back().get() : nullptr;
}

// Only marks the device. A caller that has already mapped ports, windows or vectors must call
// ReleaseHardware as well.
void Host::Fail(HostedDevice& device, std::string error)
{
    device.state = DeviceState::Failed;
    device.error = std::move(error);
}

// A device that fails does not stop the ones after it; the result is true only if each of them
// reached Started, and so also for an empty list.
bool Host::Boot(const std::vector<DeviceSpec>& devices)
{
    bool allStarted = true;
    for (const DeviceSpec& listed : devices) {
        auto device = std::make_unique<HostedDevice>();
        device->listed = listed;
        device->raw = RawResources(listed);
        device->translated = TranslatedResources(listed);
        // The record joins devices_ before Bring, which finds it by index and compares it with the
        // devices listed before it.
        devices_.push_back(std::move(device));
        Bring(devices_.size() - 1);
        allStarted = allStarted && devices_.back()->state == DeviceState::Started;
    }
    return allStarted;
}

// Failures up to AddDevice leave the device Failed with its hardware released. A failed start is
// different: the device stays Added with an error text, so Start can be tried again.
void Host::Bring(size_t index)
{
    HostedDevice& device = At(index);
    const DeviceSpec& listed = device.listed;
    std::string error;
    Module* module = LoadModule(listed.driver, error);
    if (module == nullptr) return Fail(device, error);
    device.driver = module->driver;

    std::unique_ptr<hw::Board> board;
    if (!listed.board.empty()) {
        try {
            // Two kinds of failure are told apart: an exception means the model rejected its
            // arguments, a null result that no model has this name.
            board = hw::BoardFactory::Instance().Create(listed.board, listed.boardArgs);
        } catch (const std::invalid_argument& e) {
            return Fail(device, "board " + listed.board + ": " + e.what());
        }
        if (!board) {
            std::string known;
            for (const auto& name : hw::BoardFactory::Instance().Names()) known += " " + name;
            return Fail(device, "no board model named \"" + listed.board + "\" (known:" + (known.empty() ? " none" : known) + ")");
        }
    } else if (listed.HasPciBytes()) {
        board = std::make_unique<ConfigOnlyBoard>();
    }
    // With no board the cast gets a null pointer and yields null, so the block is skipped.
    if (auto* model = dynamic_cast<hw::BoardBModel*>(board.get()); model != nullptr) {
        // The memory the board kept from its last run is in place before the driver reads it.
        const std::string path = NonvolatilePath(listed, options_.nonvolatileFolder);
        if (!path.empty()) {
            std::string why;
            // No image and no reason is not an error: the board goes on with the memory it was
            // built with. Only a reason fails the device, and nothing is mapped yet that would
            // need releasing.
            if (const auto image = ReadNonvolatileFile(path, &why)) {
                model->LoadNonvolatile(*image);
            } else if (!why.empty()) {
                return Fail(device, "nonvolatile memory file " + why);
            }
            // The observer outlives this call, so it shares ownership of the file object through
            // its capture.
            auto file = std::make_shared<NonvolatileFile>(path);
            model->SetNonvolatileObserver([file](const NonvolatileImage& image) { file->Write(image); });
            device.nonvolatileFile = path;
        }
    }
    if (board) {
        // Only the bytes the list gives are overwritten; the others keep the board's own values.
        for (size_t i = 0; i < listed.pci.size(); ++i)
            if (listed.pci[i]) board->PciConfig()[i] = *listed.pci[i];
        device.board = board.get();
        // boards_ takes ownership and keeps the board until Shutdown, even if the device fails or
        // is removed, so device.board stays usable until then.
        boards_.push_back(std::move(board));
        for (size_t i = 0; i < listed.ports.size(); ++i) {
            try {
                hw::IoSpace::Instance().Map(listed.ports[i].start, listed.ports[i].length, device.board, unsigned(i));
            } catch (const std::invalid_argument&) {
                // Takes back the ranges mapped in earlier rounds of the loop, so a failed device
                // occupies no ports.
                ReleaseHardware(device);
                return Fail(device, PortClash(index, i));
            }
        }
        try {
            for (size_t i = 0; i < listed.memory.size(); ++i)
                hw::MemorySpace::Instance().Bind(listed.memory[i].start, listed.memory[i].length, device.board, unsigned(i));
        } catch (const std::logic_error& e) {
            ReleaseHardware(device);
            return Fail(device, std::string("memory windows: ") + e.what());
        }
        // Each board has a line of its own; two boards on one vector would need a shared line.
        for (const auto& irq : device.translated.interrupts)
            for (size_t other = 0; other < index; ++other)
                if (UsesVector(*devices_[other], irq.vector)) {
                    // vectorsBound is still false here, so the release leaves the vector bound to
                    // the other device.
                    ReleaseHardware(device);
                    return Fail(device, "interrupt " + InterruptText(listed) + OnLine(listed, "interrupt") +
                                            ": vector " + std::to_string(listed.interrupt->vector) +
                                            " is already used by device " + std::to_string(other + 1) +
                                            OnLine(devices_[other]->listed, "interrupt") +
                                            "; each board has an interrupt line of its own");
                }
        for (const auto& irq : device.translated.interrupts) kernel::BindInterruptVector(irq.vector, &device.board->Irq());
        device.vectorsBound = true;
        // The pacer works on the board by reference, which is why Shutdown clears pacers_ before
        // boards_.
        if (auto* model = dynamic_cast<hw::PacedBoard*>(device.board); model != nullptr && options_.paceBoards)
            pacers_.push_back(std::make_unique<hw::BoardPacer>(*model));
    }

    kernel::PdoDescription pdo;
    pdo.deviceDescription = listed.description;
    pdo.hardwareId = listed.hardwareId;
    pdo.address = ULONG(index);
    pdo.board = device.board;
    pdo.setupClass = listed.setupClass.empty() ? std::u16string(VANQ_CLASS_GUID_TEXT) : listed.setupClass;
    pdo.mapRegisters = listed.mapRegisters;
    device.pdo = kernel::CreatePdo(pdo);
    if (device.pdo == nullptr) {
        ReleaseHardware(device);
        return Fail(device, "the PDO could not be created");
    }
    char16_t keyName[200] = {};
    ULONG length = 0;
    // Two bytes less than the buffer are offered, 398 of 400. The last char16_t thus stays zero
    // from the initializer, and the string built from keyName always finds its end.
    if (NT_SUCCESS(IoGetDeviceProperty(device.pdo, DevicePropertyDriverKeyName, sizeof keyName - 2, keyName, &length)))
        device.driverKey = kClassRoot + std::u16string(keyName);

    device.status = kernel::AddDevice(device.driver, device.pdo);
    if (!NT_SUCCESS(device.status)) {
        // Undone in reverse order of setup: first the PDO, then the board's mappings.
        kernel::DeletePdo(device.pdo);
        device.pdo = nullptr;
        ReleaseHardware(device);
        return Fail(device, "AddDevice failed with status " + Hex(device.status));
    }
    // Must precede Start, which refuses a device that is neither Added nor Stopped.
    device.state = DeviceState::Added;
    RecordDeviceDescription(device.driverKey, listed.description);
    Start(index);
}

// Undoes whatever part of the mapping was done, so it also serves a Bring that failed halfway. The
// vectorsBound flag keeps it from unbinding vectors this device never bound or has already given
// up. The board object itself stays alive in boards_.
void Host::ReleaseHardware(HostedDevice& device)
{
    if (device.board == nullptr) return;
    if (device.vectorsBound)
        for (const auto& irq : device.translated.interrupts) kernel::UnbindInterruptVector(irq.vector);
    device.vectorsBound = false;
    hw::IoSpace::Instance().UnmapBoard(device.board);
    hw::MemorySpace::Instance().UnbindBoard(device.board);
}

// "0xD080 0x100 (line 12) overlaps 0xD000 0x100 of device 1 (line 5)": what the list said.
std::string Host::PortClash(size_t index, size_t range) const
{
    const DeviceSpec& listed = devices_[index]->listed;
    const auto& mine = listed.ports[range];
    // Half-open ranges: 0xD080 0x100 and 0xD000 0x100 overlap because 0xD080 < 0xD100 and 0xD000 <
    // 0xD180, while a range starting at 0xD100 only touches the second one and does not. The sums
    // are made in 64 bits so that a range at the top of the address space cannot wrap.
    const auto overlaps = [&](const kernel::ResourceSet::Port& other) {
        return mine.start < uint64_t(other.start) + other.length && other.start < uint64_t(mine.start) + mine.length;
    };
    std::string text = "port range " + PortText(mine) + OnLine(listed, "port", range) + " overlaps ";
    // Bring maps the ranges in list order, so only those before this one can be in its way.
    for (size_t i = 0; i < range; ++i)
        if (overlaps(listed.ports[i])) return text + "its own range " + PortText(listed.ports[i]) + OnLine(listed, "port", i);
    for (size_t other = 0; other < index; ++other) {
        const HostedDevice& device = *devices_[other];
        if (device.board == nullptr || device.state == DeviceState::Failed || device.state == DeviceState::Removed ||
            device.state == DeviceState::SurpriseRemoved)
            continue;   // nothing of it is mapped
        for (size_t i = 0; i < device.listed.ports.size(); ++i)
            if (overlaps(device.listed.ports[i]))
                return text + "port range " + PortText(device.listed.ports[i]) + " of device " + std::to_string(other + 1) +
                       OnLine(device.listed, "port", i);
    }
    // Reached when no listed range explains the refusal.
    return text + "ports already in use";
}

// Goes by vectorsBound and not by the state: a surprise-removed device keeps its vector until
// SendRemove releases the hardware.
bool Host::UsesVector(const HostedDevice& device, ULONG vector)
{
    return device.vectorsBound &&
           std::any_of(device.translated.interrupts.begin(), device.translated.interrupts.end(),
                       [vector](const auto& irq) { return irq.vector == vector; });
}

// Serves both the first start and a restart after Stop. On failure the state is left as it was, so
// the call may be repeated; success clears the error of an earlier attempt.
NTSTATUS Host::Start(size_t index)
{
    HostedDevice& device = At(index);
    if (device.state != DeviceState::Added && device.state != DeviceState::Stopped) return STATUS_INVALID_DEVICE_STATE;
    device.status = kernel::StartDevice(device.pdo, device.raw, device.translated);
    if (!NT_SUCCESS(device.status)) {
        device.error = "START_DEVICE failed with status " + Hex(device.status);
        // The usual cause of a board's refusal to start, which the status alone does not say.
        if (device.status == STATUS_INSUFFICIENT_RESOURCES && device.listed.ports.empty() && device.listed.memory.empty())
            device.error += " (insufficient resources): the list gives the device no port or memory range";
        return device.status;
    }
    device.state = DeviceState::Started;
    device.error.clear();
    return device.status;
}

// Asks the stack first and stops it only if the query succeeds; after a veto the device remains
// Started.
NTSTATUS Host::Stop(size_t index)
{
    HostedDevice& device = At(index);
    if (device.state != DeviceState::Started) return STATUS_INVALID_DEVICE_STATE;
    device.status = kernel::SendPnp(device.pdo, IRP_MN_QUERY_STOP_DEVICE);
    if (!NT_SUCCESS(device.status)) {   // a driver vetoed: every driver of the stack hears it is off
        kernel::SendPnp(device.pdo, IRP_MN_CANCEL_STOP_DEVICE);
        return device.status;
    }
    device.status = kernel::SendPnp(device.pdo, IRP_MN_STOP_DEVICE);
    // Set whatever status STOP_DEVICE returned, since the query had already been accepted.
    device.state = DeviceState::Stopped;
    return device.status;
}

// STATUS_PENDING and a failed query both leave the state unchanged, so the caller can try again;
// Shutdown recognizes these cases by the state not being Removed.
NTSTATUS Host::Remove(size_t index)
{
    HostedDevice& device = At(index);
    switch (device.state) {
    case DeviceState::Added:
    case DeviceState::Started:
    case DeviceState::Stopped:
        device.status = kernel::SendPnp(device.pdo, IRP_MN_QUERY_REMOVE_DEVICE);
        if (!NT_SUCCESS(device.status)) {   // a driver vetoed: every driver of the stack hears it is off
            kernel::SendPnp(device.pdo, IRP_MN_CANCEL_REMOVE_DEVICE);
            return device.status;
        }
        return SendRemove(device);
    case DeviceState::SurpriseRemoved:
        // REMOVE follows once the last handle is closed; until then the device stays as it is.
        if (!kernel::RemoveSent(device.pdo) && !kernel::RemoveWhenClosed(device.pdo, &device.status))
            return STATUS_PENDING;
        // Reached when REMOVE was already sent or RemoveWhenClosed reported true. SendRemove
        // checks RemoveSent itself, so the request does not go out twice.
        return SendRemove(device);
    default:
        return STATUS_INVALID_DEVICE_STATE;
    }
}

NTSTATUS Host::SendRemove(HostedDevice& device)
{
    // REMOVE_DEVICE cannot fail: whatever the driver returns, the device is gone afterwards.
    if (!kernel::RemoveSent(device.pdo)) device.status = kernel::SendPnp(device.pdo, IRP_MN_REMOVE_DEVICE);
    // The thread of the last close may still be in the removal it sent: the device objects stay
    // until the stack has answered it.
    kernel::WaitRemoveDone(device.pdo);
    // From here on the stack has answered. The hardware is released only after this point, so a
    // driver in an orderly removal still reaches its ports while it handles REMOVE_DEVICE.
    ForgetDeviceDescription(device.driverKey);
    kernel::DeletePdo(device.pdo);
    device.pdo = nullptr;
    ReleaseHardware(device);
    device.state = DeviceState::Removed;
    return device.status;
}

NTSTATUS Host::SurpriseRemove(size_t index)
{
    HostedDevice& device = At(index);
    if (device.state != DeviceState::Added && device.state != DeviceState::Started && device.state != DeviceState::Stopped)
        return STATUS_INVALID_DEVICE_STATE;
    // The board is gone before the driver hears of it: its interrupt line drops and its ports and
    // windows float high from now on.
    if (device.board != nullptr) {
        // The vector binding stays in place, silent, until SendRemove unbinds it.
        device.board->Irq().Unplug();
        hw::IoSpace::Instance().UnmapBoard(device.board);
        hw::MemorySpace::Instance().UnbindBoard(device.board);
    }
    device.status = kernel::SendPnp(device.pdo, IRP_MN_SURPRISE_REMOVAL);
    // Set whatever the driver answered: the board is already unmapped, and only Remove or Shutdown
    // can take the device further.
    device.state = DeviceState::SurpriseRemoved;
    return device.status;
}

// The device stays Started while asleep, which is the state Resume requires. PowerSystemWorking is
// refused because waking up is Resume's part.
NTSTATUS Host::Suspend(size_t index, SYSTEM_POWER_STATE state)
{
    HostedDevice& device = At(index);
    if (device.state != DeviceState::Started || state == PowerSystemWorking) return STATUS_INVALID_DEVICE_STATE;
    // The power manager asks first; a driver that refuses keeps the machine awake.
    device.status = kernel::QuerySystemPower(device.pdo, state);
    if (!NT_SUCCESS(device.status)) return device.status;
    return device.status = kernel::SendSystemPower(device.pdo, state);
}

NTSTATUS Host::Resume(size_t index)
{
    HostedDevice& device = At(index);
    if (device.state != DeviceState::Started) return STATUS_INVALID_DEVICE_STATE;
    return device.status = kernel::SendSystemPower(device.pdo, PowerSystemWorking);
}

void Host::Shutdown()
{
    // The boards' own time stops first: nothing samples or interrupts while the devices go.
    pacers_.clear();
    // Last device first, the reverse of the order in which Boot brought them up.
    for (size_t i = devices_.size(); i-- > 0;) {
        HostedDevice& device = *devices_[i];
        if (device.state == DeviceState::Failed || device.state == DeviceState::Removed) continue;
        // A driver may veto a query; the machine goes away all the same.
        Remove(i);
        // Still not Removed means a veto, or a surprise-removed device with handles open;
        // REMOVE_DEVICE is then sent without asking.
        if (device.state != DeviceState::Removed) SendRemove(device);
    }
    // Deferred work still queued may run driver code: let it finish before unloading.
    if (!modules_.empty()) KeFlushQueuedDpcs();
    for (size_t i = modules_.size(); i-- > 0;) {
        Module& module = *modules_[i];
        // The unload runs code inside the library, so it must come before dlclose.
        if (module.driver != nullptr) kernel::UnloadDriver(module.driver);
        if (module.handle != nullptr) dlclose(module.handle);
    }
    modules_.clear();
    // The port and memory spaces refer to the boards by pointer; they must let go before the
    // boards are destroyed.
    for (auto& board : boards_) {
        hw::IoSpace::Instance().UnmapBoard(board.get());
        hw::MemorySpace::Instance().UnbindBoard(board.get());
    }
    boards_.clear();
    // The records stay, with their state and last error still readable, but without pointers to
    // the boards and drivers that are gone.
    for (auto& device : devices_) {
        device->board = nullptr;
        device->driver = nullptr;
    }
}

}  // namespace host
