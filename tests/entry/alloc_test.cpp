// createRepositoryAdmin when memory runs out: every allocation it makes is
// failed in turn, and each run must give either an object or null with
// message 530 -- never an exception across the boundary, never a leak.
//
// This program replaces the global allocation functions, so it is a test
// program of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "kvbase/kvb_message.h"
#include "reposadmin/reposadmin.h"

namespace {

// Counts allocations down while armed; the one that reaches zero fails.
std::atomic<long> g_failCountdown{0};

void* allocate(std::size_t size) {
    if (g_failCountdown.load() > 0 && g_failCountdown.fetch_sub(1) == 1) throw std::bad_alloc();
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(CreateOutOfMemory, EveryFailedAllocationGivesNullAndMessage530) {
    // A path too long for the short-string buffer, so that copies allocate.
    const std::string path = std::string(::testing::TempDir()) + "/no-such-folder-for-this-test/repos.lst";
    const std::string outOfMemory = kvb_get_message("test", 0, KVB_MODULE_REPOSITORY, 530).str();

    // Warm up whatever is made once per process (the logger).
    RepositoryAdmin* warm = createRepositoryAdmin(0, path.c_str());
    ASSERT_NE(warm, nullptr);
    warm->release();

    int failures = 0;
    for (long n = 1; n < 1000; ++n) {
        g_failCountdown = n;
        RepositoryAdmin* admin = createRepositoryAdmin(0, path.c_str());
        const bool fired = g_failCountdown.load() <= 0;
        g_failCountdown = 0;
        if (admin != nullptr) {
            EXPECT_STREQ(getRepositoryAdminError(), "");
            admin->release();
            if (!fired) break;  // every allocation of a construction was tried
            continue;
        }
        ++failures;
        EXPECT_TRUE(fired) << "null without a failed allocation at " << n;
        EXPECT_EQ(getRepositoryAdminError(), outOfMemory) << "allocation " << n;
    }
    EXPECT_GT(failures, 0);
}

}  // namespace
