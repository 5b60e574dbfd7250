// Remove locks: acquisitions succeed until IoReleaseRemoveLockAndWait begins and fail with
// STATUS_DELETE_PENDING from then on; the wait ends when the last other holder releases, and at
// once when there is none. In the checking mode a release with a tag the lock does not hold is
// reported.

#include "ExecutionTestSupport.h"

#include "Kernel/Wdm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

TEST(RemoveLockTest, ReleasingWithATagTheLockDoesNotHoldIsReported)
{
    kernel::ResetForTest();
    kernel::testing::ViolationLog log;
    static char open1, open2, pnp, stranger;
    struct Case {
        const char* name;
        std::vector<char*> acquired;
        std::vector<char*> released;
        char* finalTag;
        size_t reports;
    };
    const Case cases[] = {
        {"each tag released once", {&open1, &open2, &pnp}, {&open2, &open1}, &pnp, 0},
        {"one tag held twice, released twice", {&open1, &open1, &pnp}, {&open1, &open1}, &pnp, 0},
        {"released with another tag", {&open1, &pnp}, {&stranger}, &pnp, 1},
        {"released once more than held", {&open1, &pnp}, {&open1, &open1}, &pnp, 1},
        {"final release with a tag never acquired", {&open1}, {&open1}, &stranger, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IO_REMOVE_LOCK lock;
        IoInitializeRemoveLock(&lock, 0, 0, 0);
        for (char* tag : c.acquired) ASSERT_EQ(IoAcquireRemoveLock(&lock, tag), STATUS_SUCCESS);
        for (char* tag : c.released) IoReleaseRemoveLock(&lock, tag);
        if (c.reports == 0 || c.finalTag == &stranger) IoReleaseRemoveLockAndWait(&lock, c.finalTag);
        EXPECT_EQ(log.Count(kernel::Violation::RemoveLockTag), c.reports) << log.Messages();
        EXPECT_EQ(log.Total(), c.reports) << log.Messages();
        log.Clear();
    }
}

}  // namespace
