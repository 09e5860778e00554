/*
 * Checks the atom cells, the object lock and the process-wide guard, using extra threads wherever
 * a result depends on who holds a lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kvlock/kvb_singleton.h"
#include "kvlock/kvlock.h"

TEST(KvAtom, SetIsAPlainStoreWhateverTheExpectedValue) {
    KvAtom cell;
    kvAtomInit(&cell, -1);
    EXPECT_EQ(kvAtomGet(&cell), -1);
    kvAtomSet(&cell, -1, 7);
    EXPECT_EQ(kvAtomGet(&cell), 7);
    // The lock trace passes a value it read before it waited; the store must
    // still happen.
    kvAtomSet(&cell, 3, 9);
    EXPECT_EQ(kvAtomGet(&cell), 9);
    kvAtomDestroy(&cell);
    EXPECT_EQ(kvAtomGet(&cell), 0);
    EXPECT_EQ(kvAtomGet(nullptr), 0);
}

TEST(KvLock, CreatedHeldByTheCallerUntilReleased) {
    KvLockHandle lock = kvLockCreate(1, 1);
    ASSERT_NE(lock, nullptr);
    // A value kvLockGet() never returns, so a result left unset would show.
    int tried = -2;
    // Tried from another thread because std::mutex does not allow its holder to try again.
    std::thread([&] { tried = kvLockGet(lock.get(), 0, 1); }).join();
    EXPECT_EQ(tried, 0);
    EXPECT_EQ(kvLockRelease(lock.get()), 0);
    std::thread([&] {
        tried = kvLockGet(lock.get(), 0, 1);
        // Released by the thread that took it, and before the handle destroys the lock.
        if (tried == 1) kvLockRelease(lock.get());
    }).join();
    EXPECT_EQ(tried, 1);
}

TEST(KvLock, BlockingGetWaitsForTheHolder) {
    KvLockHandle lock = kvLockCreate(1, 1);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        EXPECT_EQ(kvLockGet(lock.get(), 1, 1), 1);
        got = true;
        kvLockRelease(lock.get());
    });
    // Gives the waiter time to reach the lock. A slow start cannot fail the test, since got stays
    // false while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    kvLockRelease(lock.get());
    waiter.join();
    EXPECT_TRUE(got.load());
}

TEST(KvLock, BadArguments) {
    EXPECT_EQ(kvLockCreate(2, 1), nullptr);
    EXPECT_EQ(kvLockGet(nullptr, 1, 1), -1);
    EXPECT_EQ(kvLockRelease(nullptr), -1);
    KvLockHandle lock = kvLockCreate(1, 0);
    EXPECT_EQ(kvLockGet(lock.get(), 1, 2), -1);
    // Also shows that the bad count above did not take the lock.
    EXPECT_EQ(kvLockGet(lock.get(), 0, 1), 1);
    kvLockRelease(lock.get());
}

TEST(KvbAutoSingleton, AttachAndProcessWideLock) {
    RepositorySingleton& guard = RepositorySingleton::instance();
    EXPECT_FALSE(guard.attach(1));
    // The guard is shared by the whole process, so counts are compared with this value rather than
    // with 0.
    const int before = guard.attachCount();
    ASSERT_TRUE(guard.attach(0));
    EXPECT_EQ(guard.attachCount(), before + 1);

    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            guard.lock();
            // A value of 2 would mean both threads were between lock() and unlock(). The maximum
            // is updated under the guard too, so its test and store are not interleaved.
            const int now = ++inside;
            if (now > maxInside) maxInside = now;
            --inside;
            guard.unlock();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(maxInside.load(), 1);
    guard.detach();
    EXPECT_EQ(guard.attachCount(), before);
}
