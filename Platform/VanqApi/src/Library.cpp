// The library's state and its device-level calls: boot, listing, Ids, and the one path every
// request takes (SendBlock).
#include "Library.h"

#include "Events.h"
#include "HostRoad.h"
#include "LocalRoad.h"
#include "SecondDriver.h"
#include "ServedRoad.h"
#include "VanqApi/Testing.h"

#include "Wdm/IoctlCodes.h"
#include "Wdm/ModelTable.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <array>
#include <map>

namespace vanq {

namespace {

constexpr size_t kTextBytes = 256;          // every text output of the API
constexpr short kLastId = 0x7FFF;

struct State {
    std::mutex mutex;
    std::unique_ptr<Road> road;                   // under mutex
    std::atomic<Road*> current{nullptr};          // the road once booted: read without the lock
    bool bootTried = false;                       // under mutex
    std::string bootProblem;                      // under mutex; why the last boot brought nothing up
    std::map<short, std::shared_ptr<Device>> ids; // under mutex
    // Which Ids in `ids` are the second driver's: set and cleared under mutex with their entry,
    // read without it, as every call asks it before it takes its hold on the Id.
    std::array<std::atomic<bool>, kLastId + 1> secondDriverIds{};
    short nextId = 1;                             // under mutex
    std::atomic<uint64_t> generation{0};          // counts boots: a thread's block belongs to one road
    std::vector<std::unique_ptr<Staging>> threadBlocks;   // under mutex; live as long as the road
    // Roads to shared hosts that ended, and the thread blocks staged in them: Ids opened
    // through them keep memory in their regions until the library ends. Under mutex.
    std::vector<std::unique_ptr<Road>> retired;
    std::vector<std::unique_ptr<Staging>> retiredBlocks;
};

constexpr size_t kThreadBlockBytes = 4096;   // holds any request block

struct ThreadBlock {
    uint64_t generation = 0;
    void* data = nullptr;
};
thread_local ThreadBlock t_block;

State& S()
{
    static State* state = new State;   // lives to the end: the exit hook still needs it
    return *state;
}

// The socket of a shared host the program is to use; empty for the in-process road.
std::string HostSetting()
{
    const char* value = std::getenv("VANQ_HOST");
    return value != nullptr ? value : "";
}

bool Is32BitSetting()
{
    const char* value = std::getenv("VANQ_PROCESS_32BIT");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// Ends every Id (their event threads first), then the road.
void EndAll()
{
    auto& s = S();
    std::map<short, std::shared_ptr<Device>> ids;
    std::unique_ptr<Road> road;
    std::vector<std::unique_ptr<Road>> retired;
    std::vector<std::unique_ptr<Staging>> retiredBlocks;
    {
        std::lock_guard lock(s.mutex);
        ids.swap(s.ids);
        for (const auto& [id, device] : ids) s.secondDriverIds[id].store(false, std::memory_order_release);
    }
    for (auto& [id, device] : ids) {
        StopEvents(*device);
        std::unique_lock use(device->use);
        device->closed = true;
        if (device->handle != nullptr && s.road) s.road->Close(device->handle);
        device->handle = nullptr;
    }
    // The Ids' staged blocks go back to the road before the road goes.
    ids.clear();
    {
        std::lock_guard lock(s.mutex);
        s.threadBlocks.clear();
        ++s.generation;
        s.current = nullptr;
        road.swap(s.road);
        retired.swap(s.retired);
        retiredBlocks.swap(s.retiredBlocks);
        s.bootTried = false;
    }
    road.reset();
    retiredBlocks.clear();
    retired.clear();
}

// Process exit ends the Ids, their threads and the devices. The hook must run before the exit
// takes down what the host is built on, and exit hooks run in the reverse order of their
// registration, objects made at first use included: so the hook is registered again after the
// first use of each kind of request the library makes (boot, open, event wait, cancel, close),
// each of which may make such objects. Running it more than once is harmless.
std::atomic<unsigned> g_exitPoints{0};

}  // namespace

void HookExit(ExitPoint point)
{
    if ((g_exitPoints.fetch_or(point) & point) != 0) return;
    // The exiting thread's own per-thread objects are gone by the time exit hooks run, and the
    // requests the ending sends may use such objects: a fresh thread sends them.
    std::atexit([] { std::thread([] { EndAll(); }).join(); });
}

namespace {

// Set by the tests that run the library through a host served from within this process.
std::atomic<bool> g_serveThroughHost{false};

// The devices brought up for this program alone: in-process, or served from within it.
std::unique_ptr<Road> BootHere(const std::vector<host::DeviceSpec>& devices, host::HostOptions options,
                               bool is32Bit)
{
    if (g_serveThroughHost.load()) return ServedRoad::Start(devices, std::move(options), is32Bit);
    return std::make_unique<LocalRoad>(devices, std::move(options), is32Bit);
}

void BootLocked(State& s, const testing::Setup* setup)
{
    s.bootTried = true;
    s.bootProblem.clear();
    if (setup != nullptr) {
        s.road = BootHere(setup->devices, setup->options, setup->is32Bit);
        if (!s.road) return;
        s.current = s.road.get();
        HookExit(kAfterBoot);
        return;
    }
    if (const std::string socket = HostSetting(); !socket.empty()) {
        // Only that host's devices: when it does not answer the program gets none, never a
        // machine of its own, and the next call looks for the host again.
        std::string problem;
        s.road = HostRoad::Connect(socket, Is32BitSetting(), &problem);
        if (!s.road) {
            s.bootTried = false;
            return;
        }
        s.current = s.road.get();
        HookExit(kAfterBoot);
        return;
    }
    std::vector<host::DeviceSpec> devices;
    try {
        const char* list = std::getenv("VANQ_DEVICE_LIST");
        if (list != nullptr && *list != '\0') {
            // A list the device host would refuse (a board model that does not exist or refuses
            // its arguments) is refused whole, not booted without the devices it cannot make.
            devices = host::LoadDeviceList(list);
            host::CheckDeviceList(devices, list);
        } else {
            devices = host::DefaultDeviceList();
        }
    } catch (const std::exception& e) {
        s.bootProblem = e.what();
        return;   // no road; every call reports RYN_ERR_NO_HOST, whose text gives the reason
    }
    // The program's own machine: its boards sample and interrupt on their own time.
    host::HostOptions options;
    options.paceBoards = true;
    s.road = BootHere(devices, std::move(options), Is32BitSetting());
    if (!s.road) return;
    s.current = s.road.get();
    HookExit(kAfterBoot);
}

// ASCII letters compared without case; device names are "RYN%03d".
bool SameName(const std::string& a, const char* b, size_t bLength)
{
    if (a.size() != bLength) return false;
    for (size_t i = 0; i < bLength; ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::toupper(x) != std::toupper(y)) return false;
    }
    return true;
}

// Copies text into a 256-byte output, cut at 255 bytes and terminated.
void PutText(LPSTR out, const std::string& text)
{
    const size_t n = std::min(text.size(), kTextBytes - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::string ModelOf(const std::string& description)
{
    const size_t blank = description.find(' ');
    return blank == std::string::npos ? std::string() : description.substr(blank + 1);
}

// The first driver serves the device when its description names one of that driver's models
// (it identifies its boards from the description) and its device type is one that driver
// writes; the second driver's devices publish 6 or 7.
bool ServedByFirstDriver(const ListedDevice& listed)
{
    if (listed.hasDeviceType && (listed.deviceType == 6 || listed.deviceType == 7)) return false;
    const auto description = host::ToUtf16(listed.description);
    return DevModelFromDescription(reinterpret_cast<PCWSTR>(description.c_str())) != 0xFFFF;
}

}  // namespace

Device::~Device() = default;

Road* TheRoad()
{
    auto& s = S();
    if (Road* road = s.current.load(std::memory_order_acquire)) return road;
    std::lock_guard lock(s.mutex);
    if (!s.road && !s.bootTried) BootLocked(s, nullptr);
    return s.road.get();
}

namespace {

// The road for a listing or an open. When the shared host the road reached has ended and a host
// answers again at the same socket, a road to it takes the old one's place: the program lists
// and opens that host's devices under fresh Ids. Ids opened before keep their old handles, which
// the new road refuses (their calls answer RYN_ERR_IO until RynExit); the old road stays until
// the library ends, as their staged memory lies in its region. Null while no host answers.
Road* ListingRoad()
{
    Road* road = TheRoad();
    auto* served = dynamic_cast<HostRoad*>(road);
    if (served == nullptr || !served->Lost()) return road;
    auto& s = S();
    std::lock_guard lock(s.mutex);
    if (s.road.get() != road) return s.road.get();   // another call connected meanwhile
    std::string problem;
    auto fresh = HostRoad::Connect(HostSetting(), Is32BitSetting(), &problem);
    if (!fresh) return nullptr;
    s.retired.push_back(std::move(s.road));
    for (auto& block : s.threadBlocks) s.retiredBlocks.push_back(std::move(block));
    s.threadBlocks.clear();
    s.road = std::move(fresh);
    ++s.generation;
    s.current = s.road.get();
    return s.road.get();
}

}  // namespace

std::string BootProblem()
{
    auto& s = S();
    std::lock_guard lock(s.mutex);
    return s.bootProblem;
}

LONG NoRoadStatus()
{
    return HostSetting().empty() ? RYN_ERR_NO_HOST : RYN_ERR_HOST_GONE;
}

bool OfSecondDriver(short id)
{
    return id > 0 && S().secondDriverIds[id].load(std::memory_order_acquire);
}

DeviceHold Hold(short id)
{
    auto& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.ids.find(id);
    if (it == s.ids.end()) return {};
    // Taken under the table's lock: the Id is still in the table, so no RynExit holds it.
    return DeviceHold(it->second.get());
}

void* ThreadBlockMemory()
{
    auto& s = S();
    const uint64_t generation = s.generation.load(std::memory_order_acquire);
    if (t_block.data != nullptr && t_block.generation == generation) return t_block.data;
    Road* road = TheRoad();
    if (road == nullptr) return nullptr;
    auto stage = road->Stage(kThreadBlockBytes, false);
    if (!stage) return nullptr;
    std::lock_guard lock(s.mutex);
    t_block = {generation, stage->Data()};
    s.threadBlocks.push_back(std::move(stage));
    return t_block.data;
}

std::unique_ptr<Staging> StageFor(size_t bytes)
{
    Road* road = TheRoad();
    return road != nullptr ? road->Stage(bytes) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The two layouts of the family blocks, walked by the first driver's own rows.

namespace {

#define VANQ_TO32_FIELD(at64, at32, type, name, ...) std::memcpy(&out.name, &in.name, sizeof out.name);
#define VANQ_TO32_ADDRESS(at64, at32, name) out.name = static_cast<CALLER_ADDRESS32>(in.name);
#define VANQ_TO32_STATUS(at64, at32, name) out.name = in.name;
#define VANQ_SKIP_ROW(...)
#define VANQ_TO64_ADDRESS(at64, at32, name)

template <class B64, class B32>
void Copy64To32(const B64&, B32&);
template <class B32, class B64>
void Copy32To64(const B32&, B64&);

#define VANQ_CONVERTERS(Block, ROWS)                                                          \
    template <>                                                                              \
    void Copy64To32(const Block& in, Block##32& out)                                         \
    {                                                                                        \
        ROWS(VANQ_TO32_FIELD, VANQ_TO32_ADDRESS, VANQ_TO32_STATUS, VANQ_SKIP_ROW)            \
    }                                                                                        \
    template <>                                                                              \
    void Copy32To64(const Block##32& in, Block& out)                                         \
    {                                                                                        \
        ROWS(VANQ_TO32_FIELD, VANQ_TO64_ADDRESS, VANQ_TO32_STATUS, VANQ_SKIP_ROW)            \
    }

VANQ_CONVERTERS(AI_REQUEST, VANQ_AI_REQUEST_ROWS)
VANQ_CONVERTERS(AO_REQUEST, VANQ_AO_REQUEST_ROWS)
VANQ_CONVERTERS(CNT_REQUEST, VANQ_CNT_REQUEST_ROWS)

template <class B64, class B32>
ULONG To32(const void* block64, void* out)
{
    B32 b{};
    Copy64To32(*static_cast<const B64*>(block64), b);
    std::memcpy(out, &b, sizeof b);
    return sizeof b;
}

template <class B64, class B32>
void From32(const void* in, void* block64)
{
    B32 b;
    std::memcpy(&b, in, sizeof b);
    Copy32To64(b, *static_cast<B64*>(block64));
}

}  // namespace

bool SentAsBuilt(Block kind)
{
    Road* road = TheRoad();
    return road != nullptr && !(road->Is32Bit() && (kind == Block::Ai || kind == Block::Ao || kind == Block::Cnt));
}

ULONG CallerBlockBytes(Block kind, ULONG bytes64)
{
    if (!TheRoad() || !TheRoad()->Is32Bit()) return bytes64;
    switch (kind) {
    case Block::Ai: return AI_REQUEST_SIZE32;
    case Block::Ao: return AO_REQUEST_SIZE32;
    case Block::Cnt: return CNT_REQUEST_SIZE32;
    default: return bytes64;
    }
}

ULONG ToCallerLayout(Block kind, const void* block64, void* out)
{
    switch (kind) {
    case Block::Ai: return To32<AI_REQUEST, AI_REQUEST32>(block64, out);
    case Block::Ao: return To32<AO_REQUEST, AO_REQUEST32>(block64, out);
    case Block::Cnt: return To32<CNT_REQUEST, CNT_REQUEST32>(block64, out);
    default: return 0;
    }
}

void FromCallerLayout(Block kind, const void* in, void* block64)
{
    switch (kind) {
    case Block::Ai: return From32<AI_REQUEST, AI_REQUEST32>(in, block64);
    case Block::Ao: return From32<AO_REQUEST, AO_REQUEST32>(in, block64);
    case Block::Cnt: return From32<CNT_REQUEST, CNT_REQUEST32>(in, block64);
    default: return;
    }
}

namespace {

bool IsFamily(Block kind)
{
    return kind == Block::Ai || kind == Block::Ao || kind == Block::Cnt;
}

// Where the family block carries the address of the caller's sample buffer (its offset in the
// 64-bit block: the field sits at a 4-byte boundary, so it is written bytewise).
void SetDataBuffer(Block kind, void* block, CALLER_ADDRESS address)
{
    size_t at;
    switch (kind) {
    case Block::Ai: at = offsetof(AI_REQUEST, dataBuffer); break;
    case Block::Ao: at = offsetof(AO_REQUEST, dataBuffer); break;
    default: return;
    }
    std::memcpy(static_cast<unsigned char*>(block) + at, &address, sizeof address);
}

}  // namespace

LONG SendBlock(Device& device, ULONG code, Block kind, void* block, ULONG bytes, const DataBuffer& data, ULONG)
{
    // The first driver's codes and blocks mean other things to the second driver: a call that
    // has no request of that driver mapped (SecondDriver.cpp) is not served there.
    if (!device.firstDriver) return RYN_ERR_NOT_SERVED;
    Road* road = TheRoad();
    if (road == nullptr) return NoRoadStatus();
    const bool convert = road->Is32Bit() && IsFamily(kind);
    const ULONG callerBytes = convert ? CallerBlockBytes(kind, bytes) : bytes;

    std::unique_ptr<Staging> dataStage;
    if (data.data != nullptr && data.bytes != 0) {
        // Staged memory that is not copied in starts zeroed: the driver may fill less of it.
        dataStage = road->Stage(data.bytes, !data.copyIn);
        if (!dataStage) return RYN_ERR_IO;
        if (data.copyIn) std::memcpy(dataStage->Data(), data.data, data.bytes);
        SetDataBuffer(kind, block, static_cast<CALLER_ADDRESS>(reinterpret_cast<uintptr_t>(dataStage->Data())));
    }
    // The request goes from this thread's block in process memory; a block built there already
    // (see Call) is sent as it stands.
    void* sent = ThreadBlockMemory();
    if (sent == nullptr) return RYN_ERR_IO;
    if (convert)
        ToCallerLayout(kind, block, sent);
    else if (sent != block)
        std::memcpy(sent, block, bytes);

    ULONG_PTR returned = 0;
    const NTSTATUS status = road->Control(device.handle, code, sent, callerBytes, sent, callerBytes, &returned);
    if (!NT_SUCCESS(status)) return RYN_ERR_IO;
    // A code the driver does not serve completes with success and nothing back.
    if (returned != callerBytes) return RYN_ERR_NOT_SERVED;
    if (convert)
        FromCallerLayout(kind, sent, block);
    else if (sent != block)
        std::memcpy(block, sent, bytes);
    if (dataStage && data.copyOut) std::memcpy(data.data, dataStage->Data(), data.bytes);
    return 0;
}

}  // namespace vanq

using namespace vanq;

// ---------------------------------------------------------------------------------------------
// Listing and Ids

extern "C" VANQ_API LONG RynQueryDeviceName(WORD Index, LPSTR DeviceName, LPSTR Model)
{
    if (DeviceName == nullptr || Model == nullptr) return RYN_ERR_ARGUMENT;
    Road* road = ListingRoad();
    if (road == nullptr) return NoRoadStatus();
    const auto devices = road->Devices();
    if (Index >= devices.size()) return RYN_ERR_NO_DEVICE;
    PutText(DeviceName, devices[Index].name);
    PutText(Model, ModelOf(devices[Index].description));
    return 0;
}

extern "C" VANQ_API LONG RynInit(LPCSTR DeviceName, short* Id)
{
    if (DeviceName == nullptr || Id == nullptr) return RYN_ERR_ARGUMENT;
    // A name reaches at most 255 bytes: nothing past the 256th byte is read.
    const size_t length = strnlen(DeviceName, kTextBytes);
    if (length == 0 || length == kTextBytes) return RYN_ERR_NO_DEVICE;
    Road* road = ListingRoad();
    if (road == nullptr) return NoRoadStatus();

    auto device = std::make_shared<Device>();
    bool found = false;
    for (const auto& listed : road->Devices()) {
        if (SameName(listed.name, DeviceName, length)) {
            device->name = listed.name;
            device->model = ModelOf(listed.description);
            device->firstDriver = ServedByFirstDriver(listed);
            found = true;
            break;
        }
    }
    if (!found) return RYN_ERR_NO_DEVICE;
    if (!NT_SUCCESS(road->Open(device->name, &device->handle))) return RYN_ERR_NO_DEVICE;
    CreateEvents(*device);

    LONG result = 0;
    if (device->firstDriver) {
        DEV_REQUEST open{};
        open.processId = road->ProcessId();
        result = SendBlock(*device, IOCTL_DEV_OPEN, Block::Dev, &open, sizeof open);
        if (result == 0) result = StatusOf(open);
    } else {
        result = second::Register(*device);
    }
    HookExit(kAfterOpen);
    if (result != 0) {
        road->Close(device->handle);
        return result;
    }

    auto& s = S();
    std::lock_guard lock(s.mutex);
    if (s.ids.size() >= size_t(kLastId)) {
        road->Close(device->handle);
        return RYN_ERR_TOO_MANY_IDS;
    }
    short id = s.nextId;
    while (s.ids.count(id) != 0) id = id == kLastId ? 1 : short(id + 1);
    s.nextId = id == kLastId ? 1 : short(id + 1);
    device->id = id;
    s.ids.emplace(id, device);
    s.secondDriverIds[id].store(!device->firstDriver, std::memory_order_release);
    *Id = id;
    return 0;
}

extern "C" VANQ_API LONG RynExit(short Id)
{
    auto& s = S();
    std::shared_ptr<Device> device;
    bool lastOnDevice = true;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.ids.find(Id);
        if (it == s.ids.end()) return RYN_ERR_INVALID_ID;
        device = it->second;
        s.ids.erase(it);
        s.secondDriverIds[Id].store(false, std::memory_order_release);
        for (const auto& [other, open] : s.ids)
            if (open->name == device->name) lastOnDevice = false;
    }
    // Event threads end before the Id does: they send on its handle.
    StopEvents(*device);
    std::unique_lock use(device->use);   // waits for calls still using the Id
    device->closed = true;
    LONG result = 0;
    Road* road = TheRoad();
    if (road != nullptr && lastOnDevice && device->firstDriver) {
        DEV_REQUEST close{};
        close.processId = road->ProcessId();
        result = SendBlock(*device, IOCTL_DEV_CLOSE, Block::Dev, &close, sizeof close);
        if (result == 0) result = StatusOf(close);
    } else if (road != nullptr && lastOnDevice) {
        result = second::Release(*device);
    }
    if (road != nullptr) road->Close(device->handle);
    device->handle = nullptr;
    HookExit(kAfterClose);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Test controls

namespace vanq::testing {

void Restart(const Setup& setup)
{
    EndAll();
    auto& s = S();
    std::lock_guard lock(s.mutex);
    BootLocked(s, &setup);
}

void Shutdown()
{
    EndAll();
}

host::Host* TheHost()
{
    auto& s = S();
    std::lock_guard lock(s.mutex);
    if (auto* local = dynamic_cast<LocalRoad*>(s.road.get())) return &local->Host();
    if (auto* served = dynamic_cast<ServedRoad*>(s.road.get())) return &served->Host();
    return nullptr;
}

void ServeThroughHost(bool through)
{
    g_serveThroughHost.store(through);
}

bool ThroughHost()
{
    Road* road = TheRoad();
    return dynamic_cast<ServedRoad*>(road) != nullptr || dynamic_cast<HostRoad*>(road) != nullptr;
}

int EventThreads()
{
    return RunningEventThreads();
}

bool Is32Bit()
{
    Road* road = TheRoad();
    return road != nullptr && road->Is32Bit();
}

ULONG ProcessId()
{
    Road* road = TheRoad();
    return road != nullptr ? road->ProcessId() : 0;
}

}  // namespace vanq::testing
