// Threads that share one Repository with thread locking on, on every road:
// the transaction levels belong to one thread at a time, so no thread's
// work lands in another thread's level, and nothing a thread was told is
// done is undone by another thread's rollback or failure.

#include <algorithm>
#include <future>
#include <iostream>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "admin/repositoryimpl.h"
#include "domain_fixture.h"
#include "kvbase/kvb_busy.h"
#include "kvbase/kvb_message.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/profile_repository_data_access.h"
#include "repos_test_support.h"

namespace domaintest {
namespace {

using ProfilePtr = Owned<ProfileRepositoryDataAccess>;

// What one thread was told: the rows of the levels it committed, and the
// failures it met (with the first one's reason).
struct Told {
    std::vector<std::string> stored;
    int failures = 0;
    std::string firstFailure;
    void failed(const KvbString& why) {
        if (failures++ == 0) firstFailure = why.str();
    }
};

class ThreadLevels : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        if (HasFatalFailure()) return;
        // Read when a backend starts: the Repository opened now locks.
        config_.set("BASE/QUELDARO", "1");
        shared_ = openAnother();
        ASSERT_NE(shared_, nullptr);
        sharedBackend_ = dynamic_cast<RepositoryImpl*>(shared_)->getBackend();
        ASSERT_NE(sharedBackend_, nullptr);
    }
    void TearDown() override {
        if (shared_ != nullptr) shared_->release();
        DomainTest::TearDown();
    }
    static bool insert(ReposDataAccess* rda, int id) {
        const KvbDatavar value(id);
        return rda->paramExec("INSERT INTO TXTHREADS (ID) VALUES (?)", nullptr, 1, &value);
    }
    static std::vector<std::string> sorted(std::vector<std::string> rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    repostest::ConfigScope config_;
    Repository* shared_ = nullptr;
    ReposDataAccess* sharedBackend_ = nullptr;
};

// Two threads each begin, nest, commit and roll back levels of their own on
// one shared backend, many times: every row of a level whose commit was
// reported ok is stored, and none of a level rolled back.
TEST_P(ThreadLevels, EveryLevelAThreadCommittedIsStoredAndNoneItRolledBack) {
    ReposDataAccess* rda = sharedBackend_;
    ASSERT_TRUE(rda->paramExec("CREATE TABLE TXTHREADS (ID INTEGER PRIMARY KEY)", nullptr, 0))
        << rda->getLastError().str();
    constexpr int kRounds = 50;
    Told told[2];
    std::latch start(2);
    auto work = [&](int thread) {
        Told& mine = told[thread];
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            const int id = thread * 1000 + round * 2;
            const bool keep = round % 3 != 2;
            if (!rda->beginTransaction(true, nullptr)) {
                mine.failed(rda->getLastError());
                continue;
            }
            // A nested level of the thread's own, committed into the outer
            // one; the yields let the other thread's calls come in between.
            bool ok = insert(rda, id);
            std::this_thread::yield();
            ok = ok && rda->beginTransaction(false, nullptr);
            ok = ok && insert(rda, id + 1) && rda->endTransaction(true);
            const bool ended = rda->endTransaction(ok && keep);
            if (!ok || !ended) {
                mine.failed(rda->getLastError());
                while (rda->inTransaction()) rda->endTransaction(false);
                continue;
            }
            if (!keep) continue;
            mine.stored.push_back(std::to_string(id));
            mine.stored.push_back(std::to_string(id + 1));
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    std::vector<std::string> expected = told[0].stored;
    expected.insert(expected.end(), told[1].stored.begin(), told[1].stored.end());
    EXPECT_EQ(sorted(rows("SELECT ID FROM TXTHREADS")), sorted(expected));
    EXPECT_EQ(told[0].failures + told[1].failures, 0) << told[0].firstFailure << " / " << told[1].firstFailure;
}

// One profile object used by two threads, each inside levels of its own (the
// calls used here keep no state of the object's between calls): one
// thread's calls fail at the database and it rolls its levels back, the
// other's calls succeed and it commits. Every job the second was told is
// stored is stored, and nothing of the first's.
TEST_P(ThreadLevels, AThreadsFailuresUndoNothingAnotherThreadWasToldIsDone) {
    refuseInsertsOf("JOB", "JOB_DESC", "bad");
    ProfilePtr profile(shared_->createProfileDataAccess());
    ASSERT_NE(profile, nullptr);
    constexpr int kRounds = 20;
    constexpr int kJobs = 4;
    Told good, bad;
    std::latch start(2);
    std::thread succeeding([&] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            if (!profile->beginTransaction(true, nullptr)) {
                good.failed(sharedBackend_->getLastError());
                continue;
            }
            std::vector<std::string> added;
            for (int job = 0; job < kJobs; ++job) {
                const std::string description = "good " + std::to_string(round) + "." + std::to_string(job);
                int id = 0;
                if (profile->addReportJob(description, 1.0, 1, &id)) added.push_back(description);
                else good.failed(sharedBackend_->getLastError());
                std::this_thread::yield();
            }
            if (profile->endTransaction(true)) good.stored.insert(good.stored.end(), added.begin(), added.end());
            else good.failed(sharedBackend_->getLastError());
        }
    });
    std::thread failing([&] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            if (!profile->beginTransaction(true, nullptr)) {
                bad.failed(sharedBackend_->getLastError());
                continue;
            }
            int id = 0;
            // Reported added, then undone by this thread's own rollback.
            if (!profile->addReportJob("undone " + std::to_string(round), 1.0, 1, &id)) ++bad.failures;
            std::this_thread::yield();
            if (profile->addReportJob("bad", 1.0, 1, &id)) bad.stored.push_back("bad");
            profile->endTransaction(false);
        }
    });
    succeeding.join();
    failing.join();
    EXPECT_EQ(sorted(rows("SELECT JOB_DESC FROM " + table("JOB").str())), sorted(good.stored));
    EXPECT_EQ(good.failures, 0) << good.firstFailure;
    EXPECT_EQ(bad.failures, 0) << bad.firstFailure << " (only the refused rows fail)";
    EXPECT_TRUE(bad.stored.empty()) << "the database refuses every bad row";
}

// Threads failing at once on one shared repository, each at a table of its
// own: every thread reads its own reason from the backend and from a data
// access object it shares with the others (one that never failed there
// has none).
TEST_P(ThreadLevels, EveryThreadReadsItsOwnReason) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 200;
    Owned<CommonRepositoryDataAccess> common(shared_->createCommonDataAccess());
    std::latch start(kThreads);
    std::vector<std::future<int>> wrong;
    for (int t = 0; t < kThreads; ++t) {
        wrong.push_back(std::async(std::launch::async, [&, t] {
            const std::string table = "NO_TABLE_OF_THREAD_" + std::to_string(t);
            start.arrive_and_wait();
            int others = 0;
            for (int i = 0; i < kCalls; ++i) {
                ReposDataAccessCursor* cursor =
                    sharedBackend_->paramSelect(KvbString("SELECT X FROM " + table), 0);
                if (cursor != nullptr) cursor->release();
                const std::string reason = sharedBackend_->getLastError().str();
                if (reason.find(isPostgres() ? "no_table_of_thread_" + std::to_string(t)
                                             : "NO_TABLE_OF_THREAD_" + std::to_string(t)) == std::string::npos)
                    ++others;
                // A data access object shared by the threads: its refusal
                // is its caller's, never replaced by another thread's.
                if (t % 2 == 0) {
                    common->findRule(0, KvbString(""), KvbString(""));
                    KvbString text("");
                    if (common->getErrorMessage(text).str().find("No id, UUID or name") == std::string::npos)
                        ++others;
                } else {
                    KvbString text("");
                    if (!common->getErrorMessage(text).isEmpty()) ++others;
                }
            }
            return others;
        }));
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)].get(), 0) << "thread " << t;
}

// A thread's failure goes with it: a thread started after the failed one
// ended has never failed, and reads no reason from the repository, its
// backend or a data access object. The system hands an ended thread's id to
// the next thread (on Linux a joined thread's id is usually the very next
// one's), so several threads are started in turn after it.
TEST_P(ThreadLevels, AThreadStartedAfterAFailedOneEndedReadsNoReason) {
    Owned<CommonRepositoryDataAccess> common(shared_->createCommonDataAccess());
    const KvbString missing("SELECT X FROM NO_TABLE_OF_AN_ENDED_THREAD");
    std::thread::id failedId;
    std::thread([&] {
        failedId = std::this_thread::get_id();
        KvbString error;
        EXPECT_EQ(shared_->paramSelect(missing, &error, 0), nullptr);
        EXPECT_FALSE(shared_->getErrorMessage().isEmpty());
        EXPECT_FALSE(sharedBackend_->getLastError().isEmpty());
        EXPECT_EQ(common->findRule(0, KvbString(""), KvbString("")), nullptr);
        KvbString text("");
        EXPECT_FALSE(common->getErrorMessage(text).isEmpty());
    }).join();
    constexpr int kLaterThreads = 4;
    int sameId = 0;
    for (int later = 0; later < kLaterThreads; ++later) {
        std::string repository, backend, object;
        std::thread([&] {
            if (std::this_thread::get_id() == failedId) ++sameId;
            repository = shared_->getErrorMessage().str();
            backend = sharedBackend_->getLastError().str();
            KvbString text("");
            object = common->getErrorMessage(text).str();
        }).join();
        EXPECT_EQ(repository, "") << "thread " << later;
        EXPECT_EQ(backend, "") << "thread " << later;
        EXPECT_EQ(object, "") << "thread " << later;
    }
    // Not a condition of the answer, only of whether the run tried the case.
    if (sameId == 0) std::cout << "no later thread was given the ended thread's id\n";
    // The failed call's reason is no one's now, not even this thread's.
    EXPECT_EQ(sharedBackend_->getLastError().str(), "");
}

// A call of another thread while one thread's level stays open waits its
// turn; when the level outlasts the busy time-out the call fails with its
// reason and one record, sets outBusy for a begin, and changes nothing: the
// level's own work commits whole afterwards. The wait is the frame's, the
// same on every road: the direct file's is enough.
class ThreadTurn : public ThreadLevels {};

TEST_P(ThreadTurn, ACallWhoseTurnDoesNotComeFailsAndChangesNothing) {
    ReposDataAccess* rda = sharedBackend_;
    ASSERT_TRUE(rda->paramExec("CREATE TABLE TXTHREADS (ID INTEGER PRIMARY KEY)", nullptr, 0))
        << rda->getLastError().str();
    ASSERT_TRUE(rda->beginTransaction(true, nullptr));
    ASSERT_TRUE(insert(rda, 1));
    bool busy = false;
    bool begun = true, inserted = true;
    KvbString why;
    std::vector<std::string> logged;
    std::async(std::launch::async, [&] {
        KvlogCaptureScope capture;
        begun = rda->beginTransaction(true, &busy);
        why = rda->getLastError();
        inserted = insert(rda, 2);
        logged = errorRecords(capture);
    }).get();
    EXPECT_FALSE(begun);
    EXPECT_TRUE(busy);
    EXPECT_EQ(why.str().substr(0, 6), msg(1741).str().substr(0, 6)) << why.str();
    EXPECT_TRUE(kvbIsBusyText(why)) << "a caller retries on the busy words: " << why.str();
    EXPECT_FALSE(inserted);
    EXPECT_EQ(logged.size(), 2u) << "one record for each refused call: " << ::testing::PrintToString(logged);
    EXPECT_TRUE(rda->inTransaction()) << "the owner's level is as it was";
    ASSERT_TRUE(insert(rda, 3)) << rda->getLastError().str();
    EXPECT_TRUE(rda->endTransaction(true)) << rda->getLastError().str();
    EXPECT_EQ(sorted(rows("SELECT ID FROM TXTHREADS")), (std::vector<std::string>{"1", "3"}));
    // Its level ended, the other thread's calls go through.
    EXPECT_TRUE(std::async(std::launch::async, [&] { return insert(rda, 4); }).get()) << rda->getLastError().str();
}

// The wait for a turn is waiting of the call like any other: a call that has
// all but spent its budget (a unit's earlier waits) waits only what is left
// for its turn, and the time it waited there counts in what it reports and
// in what is left for its next waits.
TEST_P(ThreadTurn, TheWaitForATurnComesOutOfTheCallsBudget) {
    ReposDataAccess* rda = sharedBackend_;
    ASSERT_TRUE(rda->paramExec("CREATE TABLE TXTHREADS (ID INTEGER PRIMARY KEY)", nullptr, 0))
        << rda->getLastError().str();
    ASSERT_TRUE(rda->beginTransaction(true, nullptr));
    constexpr long long kSpent = kKvbBusyTimeoutMs - 50;
    bool inserted = true;
    KvbString why;
    long long leftAfter = -1;
    std::async(std::launch::async, [&] {
        const KvbCallBudget call;
        kvbBudgetCharge(kSpent);
        inserted = insert(rda, 2);
        why = rda->getLastError();
        leftAfter = kvbBudgetLeftMs();
    }).get();
    EXPECT_FALSE(inserted);
    EXPECT_TRUE(kvbIsBusyText(why)) << why.str();
    EXPECT_EQ(leftAfter, 0) << "the turn's wait is charged to the call";
    // The busy words name how long the call waited in all, not the turn alone.
    const std::string text = why.str();
    const std::size_t at = text.find("busy for ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GE(std::stoll(text.substr(at + 9)), kSpent) << text;
    EXPECT_TRUE(rda->endTransaction(true)) << rda->getLastError().str();
}

INSTANTIATE_TEST_SUITE_P(Roads, ThreadLevels, ::testing::ValuesIn(kRoads), roadName);
INSTANTIATE_TEST_SUITE_P(File, ThreadTurn, ::testing::Values(kRoads[0]), roadName);

}  // namespace
}  // namespace domaintest
