// Helpers shared by the files of device calls: one request per call, its block filled by the
// caller's `in` and read by its `out` only when the driver answered with status 0.
#pragma once

#include "Events.h"
#include "Library.h"

#include "Wdm/IoctlCodes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace vanq {

template <class B> constexpr Block KindOf();
template <> constexpr Block KindOf<AI_REQUEST>() { return Block::Ai; }
template <> constexpr Block KindOf<AO_REQUEST>() { return Block::Ao; }
template <> constexpr Block KindOf<CNT_REQUEST>() { return Block::Cnt; }
template <> constexpr Block KindOf<DEV_REQUEST>() { return Block::Dev; }
template <> constexpr Block KindOf<DIO_REQUEST>() { return Block::Dio; }
template <> constexpr Block KindOf<PROCESS_REQUEST>() { return Block::Process; }

inline constexpr auto kNothing = [](auto&) {};

// The request block of a call: built in this thread's block of process memory when it travels
// as built (no copy on the way), else on the stack for conversion.
template <class B>
class BlockFor {
public:
    BlockFor()
    {
        void* memory = SentAsBuilt(KindOf<B>()) ? ThreadBlockMemory() : nullptr;
        block_ = memory != nullptr ? new (memory) B{} : new (&local_) B{};
    }
    B& operator*() const { return *block_; }
    B* get() const { return block_; }

private:
    alignas(B) unsigned char local_[sizeof(B)];
    B* block_;
};

// One request on an open Id: Id check, block, send, status; `out` (block, status) runs
// whenever the driver answered: for the requests whose warnings still deliver part of what
// was asked.
template <class B, class In, class Out>
LONG CallServed(short id, ULONG code, In in, Out out, const DataBuffer& data = {})
{
    DeviceHold device = Hold(id);
    if (!device) return RYN_ERR_INVALID_ID;
    BlockFor<B> block;
    in(*block);
    LONG result = SendBlock(*device, code, KindOf<B>(), block.get(), sizeof(B), data);
    if (result != 0) return result;
    result = StatusOf(*block);
    out(static_cast<const B&>(*block), result);
    return result;
}

// As CallServed, but `out` runs on status 0 only.
template <class B, class In, class Out>
LONG Call(short id, ULONG code, In in, Out out, const DataBuffer& data = {})
{
    return CallServed<B>(id, code, in, [&](const B& b, LONG status) {
        if (status == 0) out(b);
    }, data);
}

// The family blocks carry the caller's process id; the Set/Get half is picked by setGet.
template <class B, class In, class Out>
LONG FamilyServed(short id, ULONG code, USHORT setGet, In in, Out out, const DataBuffer& data = {})
{
    Road* road = TheRoad();
    const ULONG processId = road != nullptr ? road->ProcessId() : 0;
    return CallServed<B>(id, code, [&](B& b) {
        b.setGet = setGet;
        b.processId = processId;
        in(b);
    }, out, data);
}

template <class B, class In, class Out>
LONG Family(short id, ULONG code, USHORT setGet, In in, Out out, const DataBuffer& data = {})
{
    return FamilyServed<B>(id, code, setGet, in, [&](const B& b, LONG status) {
        if (status == 0) out(b);
    }, data);
}

// Microseconds of a float clock as the request carries them: whole microseconds and the
// nanosecond rest. Negative or non-finite values go as 0.
inline void SplitClock(float us, ULONG& whole, ULONG& ns)
{
    if (!std::isfinite(us) || us <= 0) {
        whole = ns = 0;
        return;
    }
    const double clamped = std::min<double>(us, 4294967295.0);
    whole = static_cast<ULONG>(clamped);
    ns = static_cast<ULONG>(std::lround((clamped - whole) * 1000.0));
    if (ns >= 1000) {
        ++whole;
        ns = 0;
    }
}

// An adjustment word of a unit's channel and range: written from *value (kSet) or read into
// it (kGet).
template <class B>
LONG Adjustment(short id, ULONG code, USHORT setGet, WORD channel, WORD range, WORD item, WORD* value)
{
    return Family<B>(id, code, setGet, [&](B& b) {
        b.channel = channel;
        b.rangeCode = range;
        b.adjustItem = item;
        if (setGet == kSet) b.adjustValue = *value;
    }, [&](const B& b) {
        if (setGet == kGet) *value = b.adjustValue;
    });
}

// The unit of a device whose events and transfer a call starts, stops or sets up.
using UnitOf = std::unique_ptr<EventUnit> Device::*;

// A unit's start: the driver runs it, then the unit's event wait follows.
template <class B>
LONG StartUnit(short id, ULONG code, UnitOf unit)
{
    DeviceHold device = Hold(id);
    if (!device) return RYN_ERR_INVALID_ID;
    B b{};
    b.processId = TheRoad()->ProcessId();
    LONG result = SendBlock(*device, code, KindOf<B>(), &b, sizeof b);
    if (result == 0) result = StatusOf(b);
    if (result == 0 && !((*device).*unit)->Start()) result = RYN_ERR_WAIT;
    return result;
}

// A unit's stop, with the unit's events (a zero mask would clear them). The stop ends the
// transfer: its request no longer holds the program's buffer.
template <class B>
LONG StopUnit(short id, ULONG code, UnitOf unit)
{
    DeviceHold device = Hold(id);
    if (!device) return RYN_ERR_INVALID_ID;
    EventUnit& events = *((*device).*unit);
    B b{};
    b.processId = TheRoad()->ProcessId();
    b.eventMask = events.Mask();
    LONG result = SendBlock(*device, code, KindOf<B>(), &b, sizeof b);
    if (result == 0) result = StatusOf(b);
    events.Stop();
    events.EndTransfer();
    return result;
}

// A transfer over the program's buffer of `samples` LONGs: the unit stages it and `in` fills
// the transfer-data request with the size and the staged address.
template <class B, class In>
LONG SetUnitTransfer(short id, ULONG code, UnitOf unit, DWORD samples, LONG* buffer, In in, uint64_t maxBytes)
{
    if (buffer == nullptr || samples == 0) return RYN_ERR_ARGUMENT;
    if (uint64_t(samples) * sizeof(LONG) > maxBytes) return RYN_ERR_ARGUMENT;
    DeviceHold device = Hold(id);
    if (!device) return RYN_ERR_INVALID_ID;
    return ((*device).*unit)->SetTransfer(buffer, samples, [&](CALLER_ADDRESS staged) {
        B b{};
        b.processId = TheRoad()->ProcessId();
        b.transferSize = samples;
        b.transferBuffer = staged;
        in(b);
        LONG result = SendBlock(*device, code, KindOf<B>(), &b, sizeof b);
        if (result == 0) result = StatusOf(b);
        return result;
    });
}

}  // namespace vanq
