// Helpers shared by the files of device calls: one request per call, its block filled by the
// caller's `in` and read by its `out` only when the driver answered with status 0.
#pragma once

#include "Events.h"
#include "Library.h"

#include "Wdm/IoctlCodes.h"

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

// One request on an open Id: Id check, block, send, status; `out` runs on status 0.
template <class B, class In, class Out>
LONG Call(short id, ULONG code, In in, Out out, const DataBuffer& data = {})
{
    DeviceHold device = Hold(id);
    if (!device) return RYN_ERR_INVALID_ID;
    BlockFor<B> block;
    in(*block);
    LONG result = SendBlock(*device, code, KindOf<B>(), block.get(), sizeof(B), data);
    if (result != 0) return result;
    result = StatusOf(*block);
    if (result == 0) out(static_cast<const B&>(*block));
    return result;
}

// As Call, but `out` (block, status) runs whenever the driver answered: for the requests whose
// warnings still deliver part of what was asked.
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

// The family blocks carry the caller's process id; the Set/Get half is picked by setGet.
template <class B, class In, class Out>
LONG Family(short id, ULONG code, USHORT setGet, In in, Out out, const DataBuffer& data = {})
{
    Road* road = TheRoad();
    const ULONG processId = road != nullptr ? road->ProcessId() : 0;
    return Call<B>(id, code, [&](B& b) {
        b.setGet = setGet;
        b.processId = processId;
        in(b);
    }, out, data);
}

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

}  // namespace vanq
