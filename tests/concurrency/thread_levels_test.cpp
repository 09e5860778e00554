// Threads that share one Repository with thread locking on, on every road:
// the transaction levels belong to one thread at a time, so no thread's
// work lands in another thread's level, and nothing a thread was told is
// done is undone by another thread's rollback or failure.

#include <algorithm>
#include <chrono>
#include <functional>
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

// A rule added by the thread that owns the levels, in levels it never ends.
int addRuleIn(CommonRepositoryDataAccess* common, const std::string& description) {
    return common->addRule(KvbString(description), KvbString(""), KvbString("1=1"), KvbString(""), KvbString(""),
                           KvbString(""), KvbString(""), 0, KvbString(""), KvbString(""));
}

// A thread that ends with its levels open leaves nothing behind: the next
// call of another thread, whichever it is, rolls them back with the one
// record that says so and then runs as if they had never been begun. A wait
// for their end would fail the call with 1741 after the busy time-out.
TEST_P(ThreadLevels, TheLevelsOfAThreadThatEndedAreRolledBackByTheNextCallOfAnother) {
    Owned<CommonRepositoryDataAccess> common(shared_->createCommonDataAccess());
    ASSERT_NE(common, nullptr);
    ProfilePtr profile(shared_->createProfileDataAccess());
    ASSERT_NE(profile, nullptr);
    const std::string rules = "SELECT COUNT(*) FROM " + table("RULE").str();
    struct NextCall {
        const char* name;
        std::function<bool()> call;
        bool answers;  // the call's own answer, the levels being gone
    };
    const NextCall calls[] = {
        {"a read",
         [&] {
             CursorPtr cursor(sharedBackend_->paramSelect(KvbString(rules + " WHERE RU_DESC LIKE 'ended%'"), 0));
             return cursor != nullptr && cursor->next() == FETCH_ROW && cursor->getInt(0) == 0;
         },
         true},
        {"a write", [&] { return addRuleIn(common.get(), "written after") > 0; }, true},
        {"a begin",
         [&] { return common->beginTransaction(true, nullptr) && common->endTransaction(true); },
         true},
        // The ended thread's load of the same object (below) goes with its
        // levels, and is no load of anyone's to wait for.
        {"a load's begin",
         [&] { return profile->beginPatternDistribution(0) && profile->endPatternDistribution(0); },
         true},
        // Last: its failure is this thread's reason from then on.
        {"an end, with no level of its own to end", [&] { return common->endTransaction(true); }, false},
    };
    for (const NextCall& next : calls) {
        SCOPED_TRACE(next.name);
        std::thread([&] {
            ASSERT_TRUE(common->beginTransaction(true, nullptr));
            ASSERT_TRUE(common->beginTransaction(false, nullptr));
            EXPECT_GT(addRuleIn(common.get(), std::string("ended ") + next.name), 0);
            EXPECT_TRUE(profile->beginPatternDistribution(0));
        }).join();
        bool answered = !next.answers;
        std::vector<std::string> logged;
        {
            KvlogCaptureScope capture;
            answered = next.call();
            logged = errorRecords(capture);
        }
        const KvbString why = sharedBackend_->getLastError();
        EXPECT_EQ(answered, next.answers) << why.str();
        EXPECT_FALSE(kvbIsBusyText(why)) << "not waited for: " << why.str();
        ASSERT_FALSE(logged.empty());
        EXPECT_NE(logged[0].find(msg(1746).str().substr(0, 6)), std::string::npos) << logged[0];
        // A call that succeeds has no failure to tell; the notice is no
        // failure, so a call that fails still records its own.
        EXPECT_EQ(logged.size(), next.answers ? 1u : 2u) << ::testing::PrintToString(logged);
        if (next.answers) {
            EXPECT_EQ(why.str(), "");
            KvbString text("");
            EXPECT_EQ(common->getErrorMessage(text).str(), "");
        } else {
            ASSERT_EQ(logged.size(), 2u);
            EXPECT_NE(logged[1].find(why.str()), std::string::npos) << logged[1];
        }
        EXPECT_FALSE(sharedBackend_->inTransaction());
        // Through the fixture's own connection: nothing of the ended thread's.
        EXPECT_EQ(rows(rules + " WHERE RU_DESC LIKE 'ended%'"), std::vector<std::string>{"0"});
    }
    EXPECT_EQ(rows(rules + " WHERE RU_DESC = 'written after'"), std::vector<std::string>{"1"});
}

// A rule-log batch whose thread ended with it open went with that thread's
// levels: the next begin of a batch on the object abandons it and begins
// anew, and an entry or end meant for it is refused (1763); neither waits
// for it or nests inside it.
TEST_P(ThreadLevels, ARuleLogBatchOfAThreadThatEndedIsAbandoned) {
    ProfilePtr profile(shared_->createProfileDataAccess());
    ASSERT_NE(profile, nullptr);
    const auto batchOfAThreadThatEnds = [&] {
        std::thread([&] {
            ASSERT_TRUE(profile->beginBusinessRuleLog());
            EXPECT_TRUE(profile->addBusinessRuleLogEntry(1, 1, 1, 1, 1, KvbString("ended")));
        }).join();
    };
    batchOfAThreadThatEnds();
    ASSERT_TRUE(profile->beginBusinessRuleLog()) << sharedBackend_->getLastError().str();
    EXPECT_TRUE(profile->addBusinessRuleLogEntry(1, 1, 1, 1, 2, KvbString("after")));
    EXPECT_TRUE(profile->endBusinessRuleLog());

    batchOfAThreadThatEnds();
    EXPECT_FALSE(profile->addBusinessRuleLogEntry(1, 1, 1, 1, 3, KvbString("late")));
    KvbString text("");
    EXPECT_NE(profile->getErrorMessage(text).str().find(kvb_get_message("test", 0, KVB_MODULE_REPOSITORY, 1763, "business rule log batch").str()),
              std::string::npos)
        << text.str();
    EXPECT_FALSE(sharedBackend_->inTransaction());
    EXPECT_EQ(rows("SELECT LOG_DATA FROM " + table("PBRLOG").str()), std::vector<std::string>{"after"});
}

// A thread already waiting for its turn when the owner of the levels ends
// is woken by that end and takes over at once: it rolls the levels back and
// its call succeeds, where waiting out the busy time-out would fail it.
TEST_P(ThreadLevels, AThreadWaitingForItsTurnWhenTheOwnerEndsTakesOver) {
    Owned<CommonRepositoryDataAccess> common(shared_->createCommonDataAccess());
    ASSERT_NE(common, nullptr);
    // The lock trace says when the waiter begins to wait.
    constexpr const char* kLockTrace = "KV.Repos.ReposAdmin.RDA.LockTrace";
    Logger* trace = kvlogGetLogger(kLockTrace);
    const int traceLevel = trace->getLevel();
    trace->setLevel(KVLOG_TRACE);
    KvlogCaptureScope capture;
    const auto awaited = [&] {
        for (const KvlogRecord& record : capture.sink().records(kLockTrace))
            if (record.text.rfind("turn awaited by", 0) == 0) return true;
        return false;
    };
    std::promise<void> begun;
    std::promise<void> waiting;
    std::thread owner([&] {
        const bool began = common->beginTransaction(true, nullptr);
        EXPECT_TRUE(began);
        EXPECT_GT(addRuleIn(common.get(), "ended owner's"), 0);
        begun.set_value();
        waiting.get_future().wait();
    });
    begun.get_future().wait();
    std::future<int> waiter = std::async(std::launch::async, [&] { return addRuleIn(common.get(), "waiter's"); });
    for (int i = 0; i < 2000 && !awaited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool wasWaiting = awaited();
    waiting.set_value();
    owner.join();
    const int added = waiter.get();
    trace->setLevel(traceLevel);
    EXPECT_TRUE(wasWaiting) << "the waiter never waited";
    EXPECT_GT(added, 0) << "not waited out: " << sharedBackend_->getLastError().str();
    const std::vector<std::string> logged = errorRecords(capture);
    ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
    EXPECT_NE(logged[0].find(msg(1746).str().substr(0, 6)), std::string::npos) << logged[0];
    const std::string rules = "SELECT RU_DESC FROM " + table("RULE").str() + " WHERE RU_DESC IN ('ended owner''s', 'waiter''s')";
    EXPECT_EQ(rows(rules), std::vector<std::string>{"waiter's"});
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
