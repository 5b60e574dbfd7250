// The passive-point hook: called where a thread comes back to PASSIVE_LEVEL holding no spin
// lock, and nowhere else; nothing once it is cleared.
#include "Kernel/StandIn.h"
#include "Kernel/Wdm.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<int> g_points{0};

void CountPoint()
{
    ++g_points;
}

TEST(PassivePointHook, RunsOnlyWhereAThreadReturnsToPassiveLevelHoldingNoSpinLock)
{
    g_points = 0;
    kernel::SetPassivePointHook(&CountPoint);
    KSPIN_LOCK outer, inner;
    KeInitializeSpinLock(&outer);
    KeInitializeSpinLock(&inner);

    KIRQL old;
    KeAcquireSpinLock(&outer, &old);
    KeAcquireSpinLockAtDpcLevel(&inner);
    KeReleaseSpinLockFromDpcLevel(&inner);
    EXPECT_EQ(g_points, 0) << "still at DISPATCH_LEVEL holding a lock";
    KeReleaseSpinLock(&outer, old);
    EXPECT_EQ(g_points, 1);

    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeLowerIrql(old);
    EXPECT_EQ(g_points, 2) << "a raise and lower without a lock is a point too";
    KeLowerIrql(PASSIVE_LEVEL);
    EXPECT_EQ(g_points, 2) << "lowering from PASSIVE_LEVEL to itself is no return";

    kernel::SetPassivePointHook(nullptr);
    KeAcquireSpinLock(&outer, &old);
    KeReleaseSpinLock(&outer, old);
    EXPECT_EQ(g_points, 2) << "cleared: nothing is called";
}

}  // namespace
