// Interlocked operations: sequentially consistent atomics on the caller's variables.

#include "Kernel/Wdm.h"

#include "Preemption.h"

#include <atomic>

namespace {

// Each operation is a preemption point before it acts.
template <typename T>
std::atomic_ref<T> Atomic(volatile T* p)
{
    kernel::internal::Preempt(kernel::PreemptionPoint::Interlocked, p);
    // The caller's variable stays a plain integer or pointer, atomic only through this view, so it
    // must have the alignment atomic_ref requires.
    return std::atomic_ref<T>(const_cast<T&>(*p));
}

}  // namespace

// fetch_add gives the value before the addition, so one is added again to return the new value: 4
// becomes 5 and 5 is returned.
LONG InterlockedIncrement(LONG volatile* Addend) { return Atomic(Addend).fetch_add(1) + 1; }
LONG InterlockedDecrement(LONG volatile* Addend) { return Atomic(Addend).fetch_sub(1) - 1; }
LONG InterlockedExchange(LONG volatile* Target, LONG Value) { return Atomic(Target).exchange(Value); }
// Unlike the increment, this returns the old value: adding 3 to 5 leaves 8 and returns 5.
LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) { return Atomic(Addend).fetch_add(Value); }
LONG InterlockedOr(LONG volatile* Destination, LONG Value) { return Atomic(Destination).fetch_or(Value); }
LONG InterlockedAnd(LONG volatile* Destination, LONG Value) { return Atomic(Destination).fetch_and(Value); }

LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand)
{
    // On a mismatch this writes the value found into Comparand; on a match Comparand equals it
    // already. With 7 stored and 3 expected, 7 stays and is returned.
    Atomic(Destination).compare_exchange_strong(Comparand, Exchange);
    return Comparand;   // the value found
}

// The sum is computed as int and narrowed, so 32767 returns -32768, the same as the wrapped value
// stored.
SHORT InterlockedIncrement16(SHORT volatile* Addend) { return SHORT(Atomic(Addend).fetch_add(1) + 1); }
SHORT InterlockedDecrement16(SHORT volatile* Addend) { return SHORT(Atomic(Addend).fetch_sub(1) - 1); }
SHORT InterlockedExchangeAdd16(SHORT volatile* Addend, SHORT Value) { return Atomic(Addend).fetch_add(Value); }

PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) { return Atomic(Target).exchange(Value); }

// The exchange took place exactly when the result equals the Comparand passed in.
PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange, PVOID Comparand)
{
    Atomic(Destination).compare_exchange_strong(Comparand, Exchange);
    return Comparand;
}
