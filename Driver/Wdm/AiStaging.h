// Driver memory for the samples of one sampling-data request, given back when the request goes.
// The handlers size it by what the source holds, not by what was asked: a read asking for a
// whole ring of a nearly empty one takes a few bytes, not the ring's size.
#pragma once

#include "Kernel/Wdm.h"

#include "Dispatch.h"

class AiStaging {
public:
    AiStaging() = default;
    ~AiStaging() { Release(); }
    AiStaging(const AiStaging&) = delete;
    AiStaging& operator=(const AiStaging&) = delete;
    // Room for `samples`; false when the pool refuses it (the memory held before is given back).
    bool Reserve(ULONG64 samples)
    {
        if (samples <= room_) return true;
        Release();
        if (samples > ULONG64(0xFFFFFFFF) / sizeof(ULONG)) return false;
        data_ = static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPool, SIZE_T(samples) * sizeof(ULONG), POOL_TAG_AI_REQUEST));
        if (data_ == nullptr) return false;
        room_ = samples;
        return true;
    }
    PULONG Data() const { return data_; }

private:
    void Release()
    {
        if (data_ != nullptr) ExFreePoolWithTag(data_, POOL_TAG_AI_REQUEST);
        data_ = nullptr;
        room_ = 0;
    }
    PULONG data_ = nullptr;
    ULONG64 room_ = 0;
};
