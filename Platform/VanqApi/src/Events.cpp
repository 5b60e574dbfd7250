// Event delivery of analog input and output (see Events.h).
#include "Events.h"

#include "SecondDriver.h"
#include "Wdm/IoctlCodes.h"
#include "Wdm2/AiRequestBlocks2.h"
#include "Wdm2/AoRequestBlocks2.h"
#include "Wdm2/EventRequestBlocks2.h"
#include "Wdm2/IoctlCodes2.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vanq {

namespace {

// The event bits a program asks for and the k of the message it gets (0x1000 + k or 0x1020 + k).
struct EventBit {
    ULONG bit;
    UINT k;
};
constexpr EventBit kEventBits[] = {
    {0x20, 2},      // end
    {0x80, 3},      // data count
    {0x10000, 4},   // overflow
    {0x20000, 5},   // error
    {0x40000, 6},   // second error
    {0x100, 7},     // transfer count
};

std::atomic<int> g_threads{0};   // event threads running

// Event codes an event list holds at most: the block's inline data area of 32-bit codes.
constexpr ULONG kMaxListedEvents = sizeof(AI_REQUEST::data) / sizeof(ULONG);

bool Kept(ULONG bit, DWORD mask)
{
    return (bit & mask) != 0;
}

UINT KOf(ULONG bit)
{
    for (const auto& e : kEventBits)
        if (e.bit == bit) return e.k;
    return 0;
}

// The events a fetch answered, in the order recorded: the list of a class-B board, or the bits of
// a class-A one in the order of kEventBits. A wait may complete with none recorded (a run asking
// for no event, or none but the end): an empty list has no storage to copy into, and a null
// destination is undefined even for no bytes.
template <class Request>
std::vector<ULONG> RecordedEvents(const Request& b)
{
    std::vector<ULONG> events;
    if (b.eventListKind == 1) {
        events.resize(std::min(b.eventCount, kMaxListedEvents));
        if (!events.empty()) std::memcpy(events.data(), b.data, events.size() * sizeof(ULONG));
    } else {
        for (const auto& e : kEventBits)
            if (b.eventBits & e.bit) events.push_back(e.bit);
    }
    return events;
}

}  // namespace

EventUnit::EventUnit(Device& device, Block kind) : device_(device), kind_(kind) {}

EventUnit::~EventUnit()
{
    Stop();
}

bool EventUnit::SecondDriver() const
{
    return !device_.firstDriver;
}

LONG EventUnit::SetEvent(HWND window, DWORD mask)
{
    LONG result;
    if (SecondDriver()) {
        // Both units' mask blocks are a value and a status.
        AO_V32_REQUEST2 b{static_cast<LONG>(mask), 0};
        result = second::Send(device_, kind_ == Block::Ai ? IOCTL2_AI_SET_EVENT : IOCTL2_AO_SET_EVENT, &b, sizeof b);
        if (result == 0) result = static_cast<LONG>(b.status);
    } else if (kind_ == Block::Ai) {
        AI_REQUEST b{};
        b.setGet = kSet;
        b.eventMask = mask;
        result = SendBlock(device_, IOCTL_AI_EVENT, Block::Ai, &b, sizeof b);
        if (result == 0) result = StatusOf(b);
    } else {
        AO_REQUEST b{};
        b.setGet = kSet;
        b.eventMask = mask;
        result = SendBlock(device_, IOCTL_AO_EVENT, Block::Ao, &b, sizeof b);
        if (result == 0) result = StatusOf(b);
    }
    if (result == 0) {
        std::lock_guard lock(mutex_);
        window_ = window;
        mask_ = mask;
    }
    return result;
}

DWORD EventUnit::Mask()
{
    std::lock_guard lock(mutex_);
    return mask_;
}

std::unique_ptr<kernel::Overlapped> EventUnit::SendWait()
{
    Road* road = TheRoad();
    if (road == nullptr) return nullptr;
    const ULONG bytes64 = kind_ == Block::Ai ? AI_REQUEST_SIZE : AO_REQUEST_SIZE;
    const ULONG bytes = SecondDriver() ? ULONG(sizeof(EVENT_WAIT_REQUEST2)) : CallerBlockBytes(kind_, bytes64);
    waitBlock_ = road->Stage(bytes);
    if (!waitBlock_) return nullptr;
    // A zeroed block in either layout: the wait carries no argument.
    const ULONG code = SecondDriver() ? (kind_ == Block::Ai ? IOCTL2_AI_WAIT_EVENT : IOCTL2_AO_WAIT_EVENT)
                                      : kind_ == Block::Ai ? IOCTL_AI_WAIT_EVENT : IOCTL_AO_WAIT_EVENT;
    return road->ControlAsync(device_.handle, code, waitBlock_->Data(), bytes, waitBlock_->Data(), bytes);
}

bool EventUnit::Start()
{
    std::lock_guard startStop(startStop_);
    {
        std::unique_lock lock(mutex_);
        if (closed_) return false;
        if (pending_ != nullptr) pending_->Cancel();
        stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    pending_ = SendWait();
    if (pending_ == nullptr) return false;
    HookExit(kAfterWait);
    ++g_threads;
    thread_ = std::thread([this] {
        Run();
        --g_threads;
    });
    return true;
}

void EventUnit::Stop()
{
    std::lock_guard startStop(startStop_);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (pending_ != nullptr) {
            pending_->Cancel();
            HookExit(kAfterCancel);
        }
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    pending_.reset();
}

void EventUnit::Close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    Stop();
    EndTransfer();
    // The driver's held buffer goes before the handle closes: a pending request would keep it open.
    std::lock_guard lock(mutex_);
    for (auto& held : direct_) {
        if (!held->IsComplete()) held->Cancel();
        held->Wait();
    }
    direct_.clear();
}

LONG EventUnit::HoldTransfer(LONG* program, DWORD samples, CALLER_ADDRESS* address)
{
    Road* road = TheRoad();
    if (road == nullptr) return NoRoadStatus();
    const ULONG bytes = ULONG(size_t(samples) * sizeof(LONG));
    return SetTransfer(program, samples, [&](CALLER_ADDRESS staged) -> LONG {
        std::lock_guard lock(mutex_);
        if (closed_) return RYN_ERR_IO;
        // The input's request carries a status block; the driver reads it as the request arrives.
        void* in = nullptr;
        ULONG inBytes = 0;
        if (kind_ == Block::Ai) {
            if (!holdBlock_) holdBlock_ = road->Stage(sizeof(AI_ST_REQUEST2));
            if (!holdBlock_) return RYN_ERR_IO;
            std::memset(holdBlock_->Data(), 0, sizeof(AI_ST_REQUEST2));
            in = holdBlock_->Data();
            inBytes = sizeof(AI_ST_REQUEST2);
        }
        const ULONG code = kind_ == Block::Ai ? IOCTL2_AI_BM_TRANSFER : IOCTL2_AO_BM_TRANSFER;
        auto held = road->ControlAsync(device_.handle, code, in, inBytes,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(staged)), bytes);
        if (!held) return RYN_ERR_IO;
        if (held->IsComplete()) {
            // Ended at once: a run reads the buffer held before (which stays), or no unit.
            held->Wait();
            constexpr NTSTATUS kDeviceBusy = NTSTATUS(0x80000011);   // the system's STATUS_DEVICE_BUSY
            return held->Status() == kDeviceBusy ? LONG(20002) : RYN_ERR_NOT_SERVED;   // the unit busy
        }
        // The driver ended the earlier ones as it took this one.
        std::erase_if(direct_, [](const auto& earlier) { return earlier->IsComplete(); });
        direct_.push_back(std::move(held));
        *address = staged;
        return 0;
    });
}

bool EventUnit::HoldsTransfer()
{
    std::lock_guard lock(mutex_);
    return held_ != nullptr || std::any_of(direct_.begin(), direct_.end(), [](const auto& r) { return !r->IsComplete(); });
}

void EventUnit::Run()
{
    for (;;) {
        kernel::Overlapped* wait;
        {
            std::lock_guard lock(mutex_);
            wait = pending_.get();
        }
        // The driver completes the wait at an event, at the end, or when it is cancelled; the
        // stop path cancels it, so this wait always ends.
        wait->Wait();
        const NTSTATUS status = wait->Status();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (!NT_SUCCESS(status) || status == STATUS_CANCELLED) return;
        bool ended = false;
        Fetch(ended);
        std::lock_guard lock(mutex_);
        if (ended || stopping_) return;
        pending_ = SendWait();
        if (pending_ == nullptr) return;
    }
}

bool EventUnit::FetchSecond(std::vector<std::pair<ULONG, ULONG>>& events)
{
    auto b = std::make_unique<EVENT_FETCH_REQUEST2>();
    const ULONG code = kind_ == Block::Ai ? IOCTL2_AI_FETCH_EVENT : IOCTL2_AO_FETCH_EVENT;
    if (second::Send(device_, code, b.get(), sizeof *b) != 0 || b->status != 0) return false;
    const LONG count = std::clamp<LONG>(b->count, 0, LONG(EVENT2_QUEUE_LENGTH));
    for (LONG k = 0; k < count; ++k) events.emplace_back(b->codes[k], b->values[k]);
    return true;
}

void EventUnit::Fetch(bool& ended)
{
    std::vector<ULONG> events;   // in the order recorded
    std::vector<ULONG> values;   // second driver: each event's own value
    ULONG samplingCount = 0;
    ended = true;   // a fetch that is not answered ends the delivery
    if (SecondDriver()) {
        std::vector<std::pair<ULONG, ULONG>> recorded;
        if (!FetchSecond(recorded)) return;
        ended = false;
        for (const auto& [code, value] : recorded) {
            events.push_back(code);
            values.push_back(value);
            if (code == 0x20) ended = true;   // the run's end
        }
    } else if (kind_ == Block::Ai) {
        AI_REQUEST b{};
        if (SendBlock(device_, IOCTL_AI_FETCH_EVENT, Block::Ai, &b, sizeof b) != 0 || StatusOf(b) != 0) return;
        events = RecordedEvents(b);
        samplingCount = b.samplingCount;
        ended = b.ended != 0;
    } else {
        AO_REQUEST b{};
        if (SendBlock(device_, IOCTL_AO_FETCH_EVENT, Block::Ao, &b, sizeof b) != 0 || StatusOf(b) != 0) return;
        events = RecordedEvents(b);
        samplingCount = b.samplingCount;
        ended = b.ended != 0;
    }
    HWND window;
    DWORD mask;
    {
        std::lock_guard lock(mutex_);
        window = window_;
        mask = mask_;
        if (transfer_ != nullptr) {
            if (kind_ == Block::Ai)
                std::memcpy(transferProgram_, transfer_->Data(), transferBytes_);
            else
                std::memcpy(transfer_->Data(), transferProgram_, transferBytes_);
        }
    }
    const UINT base = kind_ == Block::Ai ? RYN_AI_EVENT_MESSAGE : RYN_AO_EVENT_MESSAGE;
    for (size_t n = 0; n < events.size(); ++n) {
        const ULONG event = events[n];
        const UINT k = KOf(event);
        if (k == 0 || !Kept(event, mask) || window == nullptr) continue;
        const ULONG value = n < values.size() ? values[n] : samplingCount;
        // A window closed meanwhile refuses the post; nothing else happens.
        PostMessageA(window, base + k, static_cast<WPARAM>(device_.id), static_cast<LPARAM>(value));
    }
}

LONG EventUnit::SetTransfer(LONG* program, DWORD samples, const std::function<LONG(CALLER_ADDRESS)>& sendData)
{
    std::lock_guard calls(transferCalls_);
    const size_t bytes = size_t(samples) * sizeof(LONG);
    auto staged = StageFor(bytes);
    if (!staged) return RYN_ERR_IO;
    // The input's copy starts as the program's buffer too on the second driver: the copies back
    // at each event then leave whatever the board did not write as the program had it.
    if (kind_ == Block::Ao || SecondDriver()) std::memcpy(staged->Data(), program, bytes);

    // The transfer request comes before the transfer data, which sets the transfer up over the
    // request's pages. A driver that cannot hold it (no bus master, a buffer it may not write, a
    // running transfer keeping its own) completes it at once; the transfer data then answers
    // what the driver says of the transfer.
    std::unique_ptr<kernel::Overlapped> held;
    if (device_.firstDriver) {
        Road* road = TheRoad();
        if (road == nullptr) return NoRoadStatus();
        const ULONG code = kind_ == Block::Ai ? IOCTL_AI_BM_TRANSFER : IOCTL_AO_BM_TRANSFER;
        held = road->ControlAsync(device_.handle, code, nullptr, 0, staged->Data(), ULONG(bytes));
        if (!held) return RYN_ERR_IO;
        if (held->IsComplete()) held.reset();
    }
    const LONG result = sendData(static_cast<CALLER_ADDRESS>(reinterpret_cast<uintptr_t>(staged->Data())));
    if (result != 0) {
        // Nothing of a refused transfer stays held; the staged copy goes once the request ended.
        if (held) EndHeld(*held, true);
        return result;
    }
    std::unique_ptr<kernel::Overlapped> earlier;
    {
        std::lock_guard lock(mutex_);
        // A buffer the driver was given stays valid while the Id lives: the unit's earlier
        // buffer may still be the driver's (a transfer running on, or a board that keeps the
        // address itself).
        if (transfer_ != nullptr) retired_.push_back(std::move(transfer_));
        transfer_ = std::move(staged);
        transferProgram_ = program;
        transferBytes_ = bytes;
        if (held) {
            earlier = std::move(held_);
            held_ = std::move(held);
        }
    }
    // The driver ended the earlier request when it took this one; its own cancel covers a
    // request that went some other way.
    if (earlier) EndHeld(*earlier, false);
    return 0;
}

void EventUnit::EndHeld(kernel::Overlapped& held, bool ask)
{
    if (ask && !held.IsComplete() && SecondDriver()) {
        // Only the input has a release request on this driver (the output's buffer stays
        // until a newer one or the close).
        AI_S_REQUEST2 release{};
        if (kind_ == Block::Ai) (void)second::Send(device_, IOCTL2_AI_BM_CANCEL, &release, sizeof release);
    } else if (ask && !held.IsComplete()) {
        Road* road = TheRoad();
        ULONG_PTR returned = 0;
        const ULONG code = kind_ == Block::Ai ? IOCTL_AI_BM_CANCEL : IOCTL_AO_BM_CANCEL;
        if (road != nullptr) (void)road->Control(device_.handle, code, nullptr, 0, nullptr, 0, &returned);
    }
    // A running channel keeps its request through the cancel request; the request's own cancel
    // stops the channel and ends it.
    if (!held.IsComplete()) held.Cancel();
    held.Wait();
}

void EventUnit::EndTransfer()
{
    std::lock_guard calls(transferCalls_);
    std::unique_ptr<kernel::Overlapped> held;
    {
        std::lock_guard lock(mutex_);
        held = std::move(held_);
        // Second driver, input: the direct request holding the staged pages is the transfer's.
        // Its end flushes them (a board whose map registers bounce writes the host pages only
        // then), so the last input is copied after it.
        if (!held && SecondDriver() && kind_ == Block::Ai && !direct_.empty()) {
            held = std::move(direct_.back());
            direct_.pop_back();
        }
    }
    if (!held) return;
    EndHeld(*held, true);
    // The transfer's end brought the last input into the staged pages.
    std::lock_guard lock(mutex_);
    if (kind_ == Block::Ai && transfer_ != nullptr) std::memcpy(transferProgram_, transfer_->Data(), transferBytes_);
}

int RunningEventThreads()
{
    return g_threads.load();
}

void CreateEvents(Device& device)
{
    device.ai = std::make_unique<EventUnit>(device, Block::Ai);
    device.ao = std::make_unique<EventUnit>(device, Block::Ao);
}

void StopEvents(Device& device)
{
    if (device.ai) device.ai->Close();
    if (device.ao) device.ao->Close();
}

}  // namespace vanq
