// Remove locks: acquisitions succeed until IoReleaseRemoveLockAndWait begins and fail with
// STATUS_DELETE_PENDING from then on; the wait ends when the last other holder releases, and at
// once when there is none.

#include "ExecutionTestSupport.h"

#include "Kernel/Wdm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(RemoveLockTest, ReleaseAndWaitRefusesNewHoldersAndEndsWithTheLastRelease)
{
    kernel::ResetForTest();
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, 0, 0, 0);
    static const char kHandle[] = "handle";
    static const char kRemoval[] = "removal";
    ASSERT_EQ(IoAcquireRemoveLock(&lock, const_cast<char*>(kHandle)), STATUS_SUCCESS);
    ASSERT_EQ(IoAcquireRemoveLock(&lock, const_cast<char*>(kRemoval)), STATUS_SUCCESS);

    std::atomic<bool> done{false};
    std::thread removal([&] {
        IoReleaseRemoveLockAndWait(&lock, const_cast<char*>(kRemoval));
        done = true;
    });
    // Once the removal has begun every acquisition fails; the handle's hold keeps it waiting.
    while (IoAcquireRemoveLock(&lock, const_cast<char*>(kHandle)) == STATUS_SUCCESS)
        IoReleaseRemoveLock(&lock, const_cast<char*>(kHandle));
    EXPECT_EQ(IoAcquireRemoveLock(&lock, const_cast<char*>(kHandle)), STATUS_DELETE_PENDING);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done);
    IoReleaseRemoveLock(&lock, const_cast<char*>(kHandle));
    removal.join();
    EXPECT_TRUE(done);
}

TEST(RemoveLockTest, ReleaseAndWaitWithoutOtherHoldersReturnsAtOnce)
{
    kernel::ResetForTest();
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, 0, 0, 0);
    ASSERT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS);
    IoReleaseRemoveLockAndWait(&lock, nullptr);
    EXPECT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_DELETE_PENDING);
}

}  // namespace
