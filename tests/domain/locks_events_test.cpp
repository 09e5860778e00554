// Object locks and the repository event log on every road.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "domain/meta_rdaimpl.h"
#include "fake_rda.h"
#include "kvbase/kvb_busy.h"
#include "meta_test_support.h"

namespace domaintest {
namespace {

// The lock tests read the lock table directly beside the object's own answers, and the event tests
// overwrite EVT_TIME so that time bounds can be worked out exactly.
class LocksEventsTest : public MetaTest {
  protected:
    // As a member it outlives the scope object in a test body, which holds its address.
    KvresRecordingEventManager recorder_;
};

TEST_P(LocksEventsTest, LockRelockAndUnlock) {
    // Events go to recorder_ from here to the end of the test, so the list compared at the end
    // depends on every lock and unlock below, in order.
    KvresEventManagerScope scope(&recorder_);
    ASSERT_TRUE(meta()->lockObject(12, "Rule", "ann", "RU-12"));
    EXPECT_TRUE(meta()->isObjectLocked(12, "Rule"));
    EXPECT_FALSE(meta()->isObjectLocked(12, "Task")) << "objects are known by id and type";
    EXPECT_EQ(rows("SELECT LCK_ID, OBJ_ID, OBJ_TYPE, OBJ_UUID, LCK_USR FROM " + table("OBJLCK").str()),
              (std::vector<std::string>{"1|12|Rule|RU-12|ann"}))
        << "the first lock of an empty table has id 1";

    ASSERT_TRUE(meta()->lockObject(12, "Rule", "bob", "OTHER-UUID"));
    EXPECT_EQ(rows("SELECT LCK_ID, OBJ_UUID, LCK_USR FROM " + table("OBJLCK").str()),
              (std::vector<std::string>{"1|RU-12|bob"}))
        << "another user takes the lock; its id and UUID stay";
    // This second object takes lock id 2, which sets up the check of the next id further down.
    ASSERT_TRUE(meta()->lockObject(3, "Task", "ann", "JB-3"));

    KvbString uuid, user;
    KvbDatavar date;
    ASSERT_TRUE(meta()->getLockInfo(12, "Rule", uuid, user, date));
    EXPECT_EQ(uuid.str(), "RU-12");
    EXPECT_EQ(user.str(), "bob");
    EXPECT_EQ(date.getType(), KVB_REAL);
    // The clock moves on between the lock and this line, so the date is compared with a margin and
    // not for equality.
    EXPECT_NEAR(date.asDouble(), KvbDate::currentDate().asDouble(), 1.0);

    ASSERT_TRUE(meta()->unlockObject(12, "Rule"));
    EXPECT_FALSE(meta()->isObjectLocked(12, "Rule"));
    EXPECT_FALSE(meta()->unlockObject(12, "Rule")) << "not locked";
    // The three outputs start with known values to show that a failed lookup leaves them alone.
    KvbString keptUuid("keep"), keptUser("keep");
    KvbDatavar keptDate(7.0);
    EXPECT_FALSE(meta()->getLockInfo(12, "Rule", keptUuid, keptUser, keptDate));
    EXPECT_EQ(keptUuid.str(), "keep");
    EXPECT_EQ(keptUser.str(), "keep");
    EXPECT_EQ(keptDate.asDouble(), 7.0);
    // Ids 1 and 2 were handed out and 1 is gone again. The highest left is 2, so this lock gets 3;
    // the gap at 1 is not filled.
    ASSERT_TRUE(meta()->lockObject(4, "Task", "ann", "JB-4"));
    EXPECT_EQ(count("OBJLCK", "OBJ_ID = 4 AND LCK_ID = 3"), 1) << "the highest id plus one";

    const auto calls = recorder_.calls();
    std::vector<std::string> seen;
    for (const auto& c : calls)
        seen.push_back(c.reposUUID.str() + " " + std::to_string(c.changeType) + " " + c.objectType.str() + " " +
                       std::to_string(c.objectId) + " " + (c.objectUUID.isNull() ? "<null>" : c.objectUUID.str()));
    const std::string r = repositoryUUID().str();
    // Four locks and one unlock that worked give five events, and the refused unlock gives none.
    // Code 3 marks a lock and 4 an unlock. The relock reports the UUID it was passed, OTHER-UUID,
    // although the row keeps RU-12, and an unlock reports no UUID.
    EXPECT_EQ(seen, (std::vector<std::string>{r + " 3 Rule 12 RU-12", r + " 3 Rule 12 OTHER-UUID",
                                              r + " 3 Task 3 JB-3", r + " 4 Rule 12 <null>", r + " 3 Task 4 JB-4"}));
}

// Writers on repository objects of their own lock one shared object a round
// and one object each, and unlock half of their own. The look for a lock,
// the next lock id and the insert used to run as separate statements, so
// writers took one id twice, locked one object twice, and an unlock by id
// took another object's lock along.
TEST_P(LocksEventsTest, WritersSideBySideLockEachObjectOnceWithIdsOfTheirOwn) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 40;
    // Rounds stay below 100, so the ranges never meet: writer 0 has 1000 to 1039 and writer 3 has
    // 1300 to 1339.
    auto ownObject = [](int writer, int round) { return 1000 + writer * 100 + round; };
    // These plain pointers are released by hand after the join; the threads work on them until
    // then.
    std::vector<Repository*> repositories;
    for (int w = 0; w < kWriters; ++w) {
        repositories.push_back(openAnother());
        ASSERT_NE(repositories.back(), nullptr);
    }
    // All threads count failures together, so the counter is atomic. The reasons need no lock: the
    // vector has its full size before the first thread starts, and each writer touches only its
    // own slot.
    std::atomic<int> failures{0};
    std::vector<std::string> reasons(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // w is copied because the loop changes it while the thread runs. The other locals are
        // taken by reference and stay alive until the join.
        writers.emplace_back([&, w] {
            // Owned drops the metadata object when the thread function ends, which is before its
            // repository is released below.
            Owned<MetadataRepositoryDataAccess> m(repositories[w]->createMetadataDataAccess());
            if (!m) {
                ++failures;
                return;
            }
            const KvbString user(("writer" + std::to_string(w)).c_str());
            // A writer kept waiting past the busy time-out is told so and
            // may try again, as a caller would; a call that failed so wrote
            // nothing. Any other failure counts.
            auto done = [&](auto call) {
                // Five tries at most. A failure that is not a busy time-out ends the loop at once,
                // so a real error is not hidden by a retry.
                for (int attempt = 0; attempt < 5; ++attempt) {
                    if (call()) return true;
                    KvbString why;
                    // The text is read straight after the failed call, before another call on the
                    // same object can replace it.
                    m->getErrorMessage(why);
                    // The slot may keep the text of a try that later succeeded; it is printed only
                    // if the failure count is not zero.
                    reasons[w] = why.str();
                    if (!kvbIsBusyText(why)) return false;
                }
                return false;
            };
            // The shared object has id r + 1 for every writer, so all four compete for the same
            // row in a round. A lock held by another writer is taken over, not refused, so these
            // calls are expected to succeed.
            for (int r = 0; r < kRounds; ++r) {
                bool ok = done([&] { return m->lockObject(r + 1, "Rule", user, "SHARED"); }) &&
                          done([&] { return m->lockObject(ownObject(w, r), "Task", user, "OWN"); });
                // Odd rounds give the own lock back, 20 of 40 for each writer. A failed lock skips
                // the unlock, so a round counts as one failure at most.
                if (ok && r % 2 == 1) ok = done([&] { return m->unlockObject(ownObject(w, r), "Task"); });
                if (!ok) ++failures;
            }
        });
    }
    // Joining comes before the release, as the threads use both the repositories and the locals
    // captured by reference.
    for (std::thread& t : writers) t.join();
    for (Repository* r : repositories) r->release();
    EXPECT_EQ(failures.load(), 0) << reasons[0] << reasons[1] << reasons[2] << reasons[3];

    // One row for each shared object and half of the own ones: 40 + 4 * 40 / 2 = 120.
    const int expected = kRounds + kWriters * kRounds / 2;
    EXPECT_EQ(count("OBJLCK"), expected);
    const std::vector<std::string> ids = rows("SELECT LCK_ID FROM " + table("OBJLCK").str());
    // The set drops repeated ids, so the sizes agree only if each id occurs once.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "a lock id taken twice";
    EXPECT_EQ(rows("SELECT OBJ_ID, OBJ_TYPE FROM " + table("OBJLCK").str() +
                   " GROUP BY OBJ_ID, OBJ_TYPE HAVING COUNT(*) > 1"),
              std::vector<std::string>{})
        << "an object locked by two holders";
    for (int w = 0; w < kWriters; ++w)
        for (int r = 0; r < kRounds; ++r)
            EXPECT_EQ(meta()->isObjectLocked(ownObject(w, r), "Task"), r % 2 == 0) << "writer " << w << " round " << r;
}

// Two locks that came to share an id (written before ids were drawn under a
// lock): the unlock of one leaves the other.
TEST_P(LocksEventsTest, UnlockingOneObjectLeavesAnotherOfTheSameLockId) {
    // The rows are inserted directly because lockObject would draw a separate id for each; here
    // both get LCK_ID 7.
    for (int object : {5, 6})
        exec("INSERT INTO " + table("OBJLCK").str() +
                 " (LCK_ID, OBJ_ID, OBJ_TYPE, OBJ_UUID, LCK_CDAT, LCK_USR) VALUES (7, ?, 'Rule', 'U', 1.0, 'ann')",
             {KvbDatavar(object)});
    // A delete that matched LCK_ID 7 alone would remove the lock of object 6 as well.
    ASSERT_TRUE(meta()->unlockObject(5, "Rule"));
    EXPECT_FALSE(meta()->isObjectLocked(5, "Rule"));
    EXPECT_TRUE(meta()->isObjectLocked(6, "Rule"));
}

TEST_P(LocksEventsTest, EventsSinceExcludeASourceInOrder) {
    KvbString error;
    int first = -1, id = -1;
    // The first id is kept apart, since the expected ids below are counted from it.
    ASSERT_TRUE(meta()->createRepositoryEvent("Rule:1", 0, "", "A", &first, error)) << error.str();
    ASSERT_TRUE(meta()->createRepositoryEvent("Rule:1", 2, "x", "B", &id, error));
    ASSERT_TRUE(meta()->createRepositoryEvent("Rule:1", 9, "y", KvbString(), &id, error));
    ASSERT_TRUE(meta()->createRepositoryEvent("Task:2", 1, "", "A", &id, error));
    // Four events take four consecutive ids, which the expected list of the null-source query
    // relies on.
    EXPECT_EQ(id, first + 3);
    // Give two events the same time to see the tie broken by id.
    exec("UPDATE " + table("REVENT").str() + " SET EVT_TIME = 100.5");
    // The first event moves to 99.0, below the 100.0 asked for next, while the other three stay
    // level at 100.5.
    exec("UPDATE " + table("REVENT").str() + " SET EVT_TIME = 99.0 WHERE EVT_ID = ?", {KvbDatavar(first)});

    // Of the four events the first is too early and the fourth comes from A, so the second and
    // third are left, in id order.
    CursorPtr notA(meta()->getRepositoryEventsSince(0, 100.0, "A", error));
    ASSERT_NE(notA, nullptr) << error.str();
    ASSERT_EQ(notA->getNumCols(), 7);
    EXPECT_EQ(notA->getColName(0).upper().str(), "EVT_ID");
    std::vector<std::string> seen;
    while (notA->next() == FETCH_ROW)
        seen.push_back(notA->getString(2).str() + "/" + (notA->isNull(6) ? "<null>" : notA->getString(6).str()));
    EXPECT_EQ(seen, (std::vector<std::string>{"modified/B", "unknown/<null>"}))
        << "events without a source are kept; unknown codes read as unknown";
    CursorPtr all(meta()->getRepositoryEventsSince(0, 0.0, KvbString(), error));
    EXPECT_EQ(cursorColumn(all.get(), 0),
              (std::vector<std::string>{std::to_string(first), std::to_string(first + 1), std::to_string(first + 2),
                                        std::to_string(first + 3)}))
        << "a null source excludes nothing; time, then id";
    // A fresh cursor is needed because the one above was read to its end. Column 4 is EVT_USER,
    // which the object fills in itself: no user is passed to createRepositoryEvent.
    CursorPtr user(meta()->getRepositoryEventsSince(0, 0.0, KvbString(), error));
    ASSERT_EQ(user->next(), FETCH_ROW);
    EXPECT_FALSE(user->getString(4).isEmpty());
}

TEST_P(LocksEventsTest, RemovalVariantsLogTheirCounts) {
    KvbString error;
    int id = 0;
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(meta()->createRepositoryEvent("s", 0, "", "A", &id, error));
    // The six events have the ids last - 5 to last, and the bounds in the cases below are worked
    // out from that.
    const int last = id;
    Logger* logger = kvlogGetLogger("KV.Repos.ReposAdmin.BaseRDA");
    // The logger outlives this test, so its level is kept here and put back at the end.
    const int level = logger->getLevel();
    logger->setLevel(KVLOG_INFO);
    // With a time of ten times the id, a time bound and an id bound can be compared directly.
    exec("UPDATE " + table("REVENT").str() + " SET EVT_TIME = EVT_ID * 10");
    {
        KvlogCaptureScope capture;
        // Cleared so that the text compared below can only come from this call.
        error = KvbString("");
        EXPECT_FALSE(meta()->removeRepositoryEvents(0, 0.0, error));
        EXPECT_EQ(error.str(), "Remove repository events cannot remove events when neither date or id are specified.");
        EXPECT_EQ(domainRecords(capture, KVLOG_ERROR).size(), 1u);
        EXPECT_EQ(count("REVENT"), 6);
    }
    // Both bounds are exclusive, and when both are given an event must meet both. The first case
    // removes last - 5, the second last - 4 and last - 3. The third finds last - 2, last - 1 and
    // last: the id bound would take two of them, the time bound allows only last - 2.
    const struct {
        int beforeId;
        double beforeTime;
        int removed;
    } cases[] = {
        {0, (last - 4) * 10.0, 1},        // by time
        {last - 2, 0.0, 2},               // by id
        {last, (last - 1) * 10.0, 1},     // both
    };
    // The cases build on one another and must stay in order: the count goes 6, 5, 3, 2.
    int left = 6;
    for (const auto& c : cases) {
        KvlogCaptureScope capture;
        ASSERT_TRUE(meta()->removeRepositoryEvents(c.beforeId, c.beforeTime, error)) << error.str();
        left -= c.removed;
        EXPECT_EQ(count("REVENT"), left) << c.beforeId << " " << c.beforeTime;
        const auto info = domainRecords(capture, KVLOG_INFO);
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].text, "Removed " + std::to_string(c.removed) + " repository events");
    }
    logger->setLevel(level);
}

INSTANTIATE_TEST_SUITE_P(Roads, LocksEventsTest, ::testing::ValuesIn(kRoads), roadName);

TEST(EventSql, InsertRollsBackOnFailureAndSinceQueryText) {
    FakeReposDataAccess fake;
    MetadataRDAImpl* meta = new MetadataRDAImpl(&fake);
    // Makes the insert fail, so the error path can be followed without a database.
    fake.failCall("paramExec");
    // -4 is a marker that a failed create must not overwrite.
    int id = -4;
    KvbString error;
    EXPECT_FALSE(meta->createRepositoryEvent("s", 3, "o", "src", &id, error));
    EXPECT_EQ(id, -4);
    EXPECT_EQ(error.str(), "create repository event error: injected failure of paramExec");
    EXPECT_EQ(fake.transactionLog(), (std::vector<std::string>{"BEGIN", "ROLLBACK"}));
    const auto insert = fake.callsOf("paramExec").at(0);
    EXPECT_EQ(insert.sql.str(), "INSERT INTO P_REVENT (EVT_ID, EVT_SBJT, EVT_ACTN, EVT_TIME, EVT_USER, EVT_OTHR, "
                                "EVT_SRC) VALUES (?,?,?,?,?,?,?)");
    EXPECT_EQ(insert.declaredTypes, (std::vector<int>{KVB_INT, KVB_STRING, KVB_STRING, KVB_REAL, KVB_STRING,
                                                      KVB_STRING, KVB_STRING}));
    // The action code is stored as a word: 3 becomes "locked", just as 2 reads "modified" in the
    // test above.
    EXPECT_EQ(insert.values[2].asString().str(), "locked");

    fake.clearCalls();
    CursorPtr(meta->getRepositoryEventsSince(4, 2.5, "me", error));
    CursorPtr(meta->getRepositoryEventsSince(4, 2.5, KvbString(), error));
    const auto selects = fake.callsOf("paramSelect");
    ASSERT_EQ(selects.size(), 2u);
    // The IS NULL branch keeps events without a source: in SQL, NOT (NULL = ?) is null and not
    // true, so such rows would drop out.
    EXPECT_EQ(selects[0].sql.str(), "SELECT * FROM P_REVENT WHERE EVT_TIME >= ? AND (EVT_SRC IS NULL OR NOT "
                                    "EVT_SRC = ?) ORDER BY EVT_TIME, EVT_ID");
    EXPECT_EQ(selects[0].declaredTypes, (std::vector<int>{KVB_REAL, KVB_STRING}));
    // A null source removes the whole source condition and does not bind a null.
    EXPECT_EQ(selects[1].sql.str(), "SELECT * FROM P_REVENT WHERE EVT_TIME >= ? ORDER BY EVT_TIME, EVT_ID");
    fake.failCall("paramSelect");
    // A failed select gives a null cursor, and the error text names the time asked for before the
    // connection's own words.
    EXPECT_EQ(meta->getRepositoryEventsSince(0, 1.5, "me", error), nullptr);
    EXPECT_EQ(error.str(), "Error getting repository events since eventTime=1.5: injected failure of paramSelect");
    meta->release();
}

TEST(EventSql, UserNameIsBoundedAndNeverEmpty) {
    const KvbString user = getCurrentUserName();
    EXPECT_FALSE(user.isEmpty());
    // The limit is inclusive: 255 characters pass, 256 do not.
    EXPECT_LE(user.length(), 255u);
}

}  // namespace
}  // namespace domaintest
