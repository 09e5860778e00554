// The frame every domain object shares: no backend, the transaction scope,
// failed id draws, release, and when events go out.
#include <functional>

#include "access/rda_impl.h"
#include "dac/dac_testdoubles.h"
#include "domain/meta_rdaimpl.h"
#include "fake_rda.h"
#include "fault_rda.h"
#include "meta_test_support.h"
#include "reposadmin/backend_kind.h"
#include "reposadmin/table_create_options.h"

namespace domaintest {
namespace {

// Domain objects are given back with release() and not with delete; the tests here hold them
// through this deleter.
struct ObjectRelease {
    void operator()(MetadataRDAImpl* m) const { m->release(); }
};
using ObjectPtr = std::unique_ptr<MetadataRDAImpl, ObjectRelease>;

TEST(DomainFrame, WithoutABackendEveryOperationFailsWithOneRecord) {
    ObjectPtr object(new MetadataRDAImpl(nullptr));
    MetadataRepositoryDataAccess* m = object.get();
    // Start values for the output arguments. The lambdas below capture them by reference, so the
    // checks after the loop show that no case in the table wrote to them.
    int id = 41;
    KvbString error("untouched"), path("p"), name("n"), uuid("u"), user("x");
    KvbDatavar date(2.5);
    // Two texts occur: the transaction calls and setDDLCallback report message 1161, the other
    // operations report the plain sentence.
    const std::string none = "Repository Data Access object is null";
    const std::string m1161 = msg(1161).str();
    const struct {
        const char* name;
        // Gives true when the operation failed in its own way, by returning false or a null
        // cursor. setDDLCallback returns nothing, so its entry gives true and the record alone
        // decides. The same holds for resourceExists and isObjectLocked, where false could also be
        // a plain "no".
        std::function<bool()> fails;
        std::string text;
    } cases[] = {
        {"beginTransaction", [&] { return !m->beginTransaction(false, nullptr); }, m1161},
        {"endTransaction", [&] { return !m->endTransaction(true); }, m1161},
        {"setDDLCallback", [&] { m->setDDLCallback(nullptr); return true; }, m1161},
        {"addResource", [&] { return !m->addResource("n", "i", "t", &id); }, none},
        {"addResourceDependency", [&] { return !m->addResourceDependency(1, 2); }, none},
        {"createFolder", [&] { return !m->createFolder(0, "F", &id); }, none},
        {"lockObject", [&] { return !m->lockObject(1, "Rule", "u", "U"); }, none},
        {"createRepositoryEvent", [&] { return !m->createRepositoryEvent("s", 0, "o", "src", &id, error); }, none},
        {"findResource", [&] { return m->findResource("i", "t") == nullptr; }, none},
        {"getResource", [&] { return m->getResource(1) == nullptr; }, none},
        {"getResourcesByType", [&] { return m->getResourcesByType("t") == nullptr; }, none},
        {"getUsedByResources", [&] { return m->getUsedByResources(1) == nullptr; }, none},
        {"getDependentResources", [&] { return m->getDependentResources(1) == nullptr; }, none},
        {"getDependentResourcesByType", [&] { return m->getDependentResourcesByType(1, "t") == nullptr; }, none},
        {"getItemsInFolder", [&] { return m->getItemsInFolder(0) == nullptr; }, none},
        {"getItemsOfType", [&] { return m->getItemsOfType(0, "Rule") == nullptr; }, none},
        {"getChildFolders", [&] { return m->getChildFolders(0) == nullptr; }, none},
        {"getChildFolderByName", [&] { return m->getChildFolderByName(0, "F") == nullptr; }, none},
        {"getItemsNotInFolder", [&] { return m->getItemsNotInFolder() == nullptr; }, none},
        {"getItem", [&] { return m->getItem(1, "Rule", error) == nullptr; }, none},
        {"getRepositoryEventsSince", [&] { return m->getRepositoryEventsSince(0, 0, "s", error) == nullptr; }, none},
        {"getFolderIdFromPath", [&] { return !m->getFolderIdFromPath("A", &id, error); }, none},
        {"getParentFolder", [&] { return !m->getParentFolder(3, &id); }, none},
        {"getFolderOfItem", [&] { return !m->getFolderOfItem("Rule", 1, &id); }, none},
        {"getSharedDataFolder", [&] { return !m->getSharedDataFolder(&id); }, none},
        {"getLockInfo", [&] { return !m->getLockInfo(1, "Rule", uuid, user, date); }, none},
        {"getFolderPath", [&] { return !m->getFolderPath(3, path, name, error); }, none},
        {"resourceExists", [&] { return !m->resourceExists("t", "i"); }, none},
        {"removeResourceDependencies", [&] { return !m->removeResourceDependencies(1); }, none},
        {"removeResourceDependency", [&] { return !m->removeResourceDependency(1, 2); }, none},
        {"setResourceAccessDate", [&] { return !m->setResourceAccessDate(1, 2.0); }, none},
        {"deleteFolder", [&] { return !m->deleteFolder(3, error); }, none},
        {"renameFolder", [&] { return !m->renameFolder(3, "N"); }, none},
        {"moveFolder", [&] { return !m->moveFolder(3, 4); }, none},
        {"moveItemToFolder", [&] { return !m->moveItemToFolder(1, "Rule", 3, error); }, none},
        {"isObjectLocked", [&] { return !m->isObjectLocked(1, "Rule"); }, none},
        {"unlockObject", [&] { return !m->unlockObject(1, "Rule"); }, none},
        {"normalizeFolderNames", [&] { return !m->normalizeFolderNames(nullptr, error); }, none},
        {"removeRepositoryEvents", [&] { return !m->removeRepositoryEvents(5, 0, error); }, none},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so the count of 1 belongs to this operation alone.
        KvlogCaptureScope capture;
        EXPECT_TRUE(c.fails()) << c.name;
        const auto records = domainRecords(capture, KVLOG_ERROR);
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].text, c.text) << c.name;
    }
    EXPECT_EQ(id, 41);
    EXPECT_EQ(error.str(), "untouched");
    EXPECT_EQ(path.str(), "p");
    EXPECT_EQ(uuid.str(), "u");
    EXPECT_EQ(date.asDouble(), 2.5);
    // The object tells its last failure, as any object does.
    KvbString text("x");
    EXPECT_EQ(m->getErrorMessage(text).str(), "Repository Data Access object is null");
    EXPECT_EQ(text.str(), "Repository Data Access object is null");
}

// A failed outermost begin leaves the backend's level counted; the scope
// closes it, so the next transaction begins and commits at the right level.
TEST(DomainFrame, FailedBeginDoesNotShiftLaterTransactions) {
    FakeReposDataAccess fake;
    ObjectPtr object(new MetadataRDAImpl(&fake));
    // Armed before the call; it hits the next begin and is then used up, so the second
    // createRepositoryEvent below goes through.
    fake.failCall("beginTransaction");
    KvbString error;
    int id = -1;
    EXPECT_FALSE(object->createRepositoryEvent("s", 0, "o", "src", &id, error));
    EXPECT_EQ(id, -1);
    // The caller's text is made of the operation's own prefix and the backend's reason.
    EXPECT_EQ(error.str(), "create repository event error: injected failure of beginTransaction");
    EXPECT_EQ(fake.depth(), 0);
    EXPECT_TRUE(fake.callsOf("paramExec").empty()) << "nothing runs outside the transaction";

    // Empties the log, so that the transaction lists below start with the first good transaction.
    fake.clearCalls();
    ASSERT_TRUE(object->createRepositoryEvent("s", 0, "o", "src", &id, error));
    EXPECT_EQ(fake.transactionLog(), (std::vector<std::string>{"BEGIN", "COMMIT"}));
    fake.failCall("paramExec");
    EXPECT_FALSE(object->removeRepositoryEvents(3, 0, error));
    // The log goes on from the commit above. The failed delete adds its own BEGIN and ends it with
    // ROLLBACK, leaving the depth at 0.
    EXPECT_EQ(fake.transactionLog(), (std::vector<std::string>{"BEGIN", "COMMIT", "BEGIN", "ROLLBACK"}));
    EXPECT_EQ(fake.depth(), 0);
}

TEST(DomainFrame, TransactionGuardLevels) {
    FakeReposDataAccess fake;
    {
        // The inner block sets the moment of destruction: the guard leaves it without a commit and
        // has to roll back by itself.
        ReposTransaction scope(&fake);
        ASSERT_TRUE(scope.begin());
        EXPECT_EQ(fake.depth(), 1);
    }
    EXPECT_EQ(fake.transactionLog(), (std::vector<std::string>{"BEGIN", "ROLLBACK"})) << "an open guard rolls back";
    {
        ReposTransaction scope(&fake);
        ASSERT_TRUE(scope.begin());
        // Even a commit that fails closes the guard. Its destructor must not end the transaction a
        // second time, and the depth is back at 0.
        fake.failCall("endTransaction");
        EXPECT_FALSE(scope.commit()) << "commit gives the commit's result";
        EXPECT_FALSE(scope.isOpen());
    }
    EXPECT_EQ(fake.depth(), 0);
    // A refused begin, busy or not, leaves no level and ends nothing.
    for (bool busyRefusal : {false, true}) {
        fake.setBusyOnFailedBegin(busyRefusal);
        fake.failCall("beginTransaction");
        // Calls pile up in the fake, so the end calls are counted before and after the refused
        // begin; the guard's destructor may not add one.
        const std::size_t endsBefore = fake.callsOf("endTransaction").size();
        // Starts as the opposite of what is expected, so the later comparison holds only if
        // begin() wrote the flag in both rounds.
        bool busy = !busyRefusal;
        {
            ReposTransaction scope(&fake);
            EXPECT_FALSE(scope.begin(true, &busy));
            EXPECT_EQ(scope.reason().str(), "injected failure of beginTransaction");
        }
        EXPECT_EQ(busy, busyRefusal);
        EXPECT_EQ(fake.depth(), 0);
        EXPECT_EQ(fake.callsOf("endTransaction").size(), endsBefore);
    }
    // Inside an outer transaction the guard is one more level.
    ASSERT_TRUE(fake.beginTransaction(false, nullptr));
    {
        ReposTransaction scope(&fake);
        // The outer transaction is level 1 and the guard makes it 2. Its commit goes back to 1 and
        // leaves the outer one open, which the test must end itself.
        ASSERT_TRUE(scope.begin());
        EXPECT_TRUE(scope.commit());
    }
    EXPECT_EQ(fake.depth(), 1);
    ASSERT_TRUE(fake.endTransaction(true));
}

TEST(DomainFrame, FailedIdDrawInsertsNothing) {
    FakeReposDataAccess fake;
    ObjectPtr object(new MetadataRDAImpl(&fake));
    int id = 17;
    KvbString error("kept");
    // An id draw can fail in two ways: the call reports a failure, or it succeeds and hands out a
    // null id. Both must stop the operation before its INSERT.
    for (bool nullId : {false, true}) {
        fake.clearCalls();
        fake.setNullIds(nullId);
        // An armed failure serves one call, so it is set again before each of the three
        // operations. The null ids stay switched on for the whole round.
        if (!nullId) fake.failCall("getNextId", 1);
        EXPECT_FALSE(object->createFolder(0, "F", &id)) << nullId;
        if (!nullId) fake.failCall("getNextId", 1);
        EXPECT_FALSE(object->createRepositoryEvent("s", 1, "o", "src", &id, error)) << nullId;
        if (!nullId) fake.failCall("getNextId", 1);
        EXPECT_FALSE(object->addResource("n", "i", "t", &id)) << nullId;
        EXPECT_TRUE(fake.callsOf("paramExec").empty()) << nullId;
        EXPECT_EQ(id, 17);
        // A failed draw leaves the error text alone, unlike the failed begin above, which fills
        // it. The return value is what tells the caller.
        EXPECT_EQ(error.str(), "kept");
    }
}

// An event goes out only after the change succeeded; none without a manager.
TEST(DomainFrame, EventsFollowSuccessOnly) {
    FakeReposDataAccess fake;
    ObjectPtr object(new MetadataRDAImpl(&fake));
    // lockObject first looks for an existing lock and then asks for the highest lock id, and the
    // fake answers in the order of queueing. Each attempt needs its results lined up in that
    // order.
    fake.queueResult({{"LCK_ID"}, {}});             // not locked
    fake.queueResult({{"MAX"}, {{KvbDatavar()}}});  // empty table
    EXPECT_TRUE(object->lockObject(5, "Rule", "ann", "U5")) << "no manager: same result";
    // The repository UUID is needed for the notice alone, so without a manager it is not even
    // asked for.
    EXPECT_TRUE(fake.callsOf("getRepositoryUUID").empty());

    // The recorder comes before the scope that registers it, so it is still alive when the scope
    // ends.
    KvresRecordingEventManager recorder;
    KvresEventManagerScope scope(&recorder);
    fake.queueResult({{"LCK_ID"}, {}});
    fake.queueResult({{"MAX"}, {{KvbDatavar(4)}}});
    // First of three failures at different steps: here the INSERT, then the MAX query itself, then
    // the reading of its row. None of them may send an event.
    fake.failCall("paramExec");
    EXPECT_FALSE(object->lockObject(6, "Rule", "ann", "U6"));
    fake.queueResult({{"LCK_ID"}, {}});
    // The first select, the lock lookup, still takes its queued answer; the second one fails, so
    // no maximum is queued for it.
    fake.failCall("paramSelect", 2);  // the MAX(LCK_ID) query
    EXPECT_FALSE(object->lockObject(6, "Rule", "ann", "U6"));
    fake.queueResult({{"LCK_ID"}, {}});
    fake.queueResult({{"MAX"}, {{KvbDatavar(4)}}, 1});  // its row cannot be read
    EXPECT_FALSE(object->lockObject(6, "Rule", "ann", "U6"));
    EXPECT_TRUE(recorder.calls().empty());
    const auto inserts = fake.callsOf("paramExec");
    // The two are the lock made without a manager and the INSERT that failed. The two attempts
    // that got no maximum add nothing.
    ASSERT_EQ(inserts.size(), 2u) << "a failed MAX query inserts nothing";
    // The queued maximum was 4, so 4 + 1 = 5 is bound as the first value.
    EXPECT_EQ(inserts[1].values[0].asInt(), 5) << "the lock id is the maximum plus one";

    // Set after the object was built, so a UUID remembered from construction would not match.
    fake.setRepositoryUUID("R-NOW");
    fake.queueResult({{"LCK_ID"}, {}});
    fake.queueResult({{"MAX"}, {{KvbDatavar(4)}}});
    EXPECT_TRUE(object->lockObject(6, "Rule", "ann", "U6"));
    const auto calls = recorder.calls();
    // The three failed attempts left nothing behind; this one event comes from the lock that
    // succeeded.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].reposUUID.str(), "R-NOW") << "read at the time of the call";
    EXPECT_EQ(calls[0].changeType, 3);
    EXPECT_EQ(calls[0].objectUUID.str(), "U6");
}

// What a real database adds: the level after a failed BEGIN through the
// connectivity layer's double, over native SQLite.
TEST(DomainFrame, FailedBeginOnARealConnection) {
    dactest::DacTempDir dir;
    const std::string file = dir.file("r.db");
    KvbString error;
    {
        // The database file is made with the native backend first and released before the second
        // one opens it, since the connection below is told not to create it.
        ReposDataAccess* setup = createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(file), "", nullptr, &error);
        ASSERT_NE(setup, nullptr) << error.str();
        TableCreateOptions options;
        options.createTables = true;
        EXPECT_TRUE(setup->createTables(options)) << setup->getLastError().str();
        setup->release();
    }
    DacTraitConfig config;
    // Must be in force before the backend is created below, as the doubles act on the connection
    // it opens.
    config.failBegin = 1;
    DacTraitOverrideScope doubles(config);
    // The deleter is a plain function pointer here, so it has to be passed along with the backend.
    std::unique_ptr<ReposDataAccess, void (*)(ReposDataAccess*)> backend(
        createReposDataAccess(BACKEND_CONNECTIVITY, KvbString("KVXTYPE=SQLITE;FILE=" + file + ";CREATE=FALSE"), "",
                              nullptr, &error),
        [](ReposDataAccess* b) { b->release(); });
    ASSERT_NE(backend, nullptr) << error.str();
    // A begin during start-up would use up the injected failure, and the test would then no longer
    // hit the event's transaction.
    ASSERT_EQ(doubles.begins(), 0) << "start-up begins no transaction";
    // Declared after the backend it works on, so it is released first.
    ObjectPtr object(new MetadataRDAImpl(backend.get()));
    const int beginsBefore = doubles.begins();
    int id = -1;
    EXPECT_FALSE(object->createRepositoryEvent("s", 0, "o", "A", &id, error));
    EXPECT_EQ(id, -1);
    // Shows that the refusal came from a begin that was really attempted, not from an earlier
    // check.
    EXPECT_GT(doubles.begins(), beginsBefore);
    EXPECT_FALSE(backend->inTransaction()) << "the scope closed the counted level";
    // The same object on the same connection, now without a failure. If the level had stayed
    // counted, this would be an inner transaction and its commit would not reach the database.
    ASSERT_TRUE(object->createRepositoryEvent("s", 0, "o", "A", &id, error)) << error.str();
    // Committed: a rollback now has nothing to undo and no level to close.
    EXPECT_FALSE(backend->inTransaction());
    EXPECT_FALSE(backend->endTransaction(false));
    CursorPtr events(object->getRepositoryEventsSince(0, 0.0, KvbString(), error));
    // One row: the second call's event is stored and the failed first call left none.
    EXPECT_EQ(cursorRows(events.get()).size(), 1u);
}

}  // namespace
}  // namespace domaintest

namespace domaintest {
namespace {

// Exposes the delete notices the domain objects send.
class DeletingObject final : public BaseRDAImpl {
  public:
    // Works directly on a backend, so the notice functions can be called by themselves, without
    // deleting an object.
    explicit DeletingObject(ReposDataAccess* backend) : BaseRDAImpl(backend) {}
    using BaseRDAImpl::DeleteNotice;
    using BaseRDAImpl::postObjectDeleted;
    using BaseRDAImpl::prepareObjectDeleted;
};

class FrameRoadTest : public MetaTest {};

// Begins and rolls back on one object but writes through another. The folder can disappear only if
// the transaction belongs to the backend they share and not to the single object.
TEST_P(FrameRoadTest, ObjectsShareTheBackendAndItsTransaction) {
    MetaPtr other(repo()->createMetadataDataAccess());
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(meta()->beginTransaction(false, nullptr));
    int id = -1;
    ASSERT_TRUE(other->createFolder(0, "Inside", &id));
    ASSERT_TRUE(meta()->endTransaction(false));
    EXPECT_EQ(count("FOLDER", "FLDR_NAM = 'Inside'"), 0) << "the change rolled back with the other object's transaction";

    // Gives up the fixture's own object; the other one must still be able to write through the
    // shared backend.
    meta_.reset();  // release: the backend stays open
    ASSERT_TRUE(other->createFolder(0, "After", &id));
    EXPECT_EQ(count("FOLDER", "FLDR_NAM = 'After'"), 1);
    KvbString text("x");
    other->getErrorMessage(text);
    EXPECT_EQ(text.str(), "") << "an object that never failed has no reason to tell";
}

TEST_P(FrameRoadTest, DeleteNoticesGoOutOnlyWithAPathAndAManager) {
    const int top = makeFolder(0, "Top");
    insertObject("Rule", 1, "R 1", KvbDatavar(top), "RU-1");
    DeletingObject object(backend());
    KvresRecordingEventManager recorder;

    // The path and the identity are read from the object's row, so a notice has to be prepared
    // while the row still exists and posted once the delete is done.
    auto notice = object.prepareObjectDeleted("Rule", 1, "Error building path for rule=%d", "test", 1);
    // The object's name follows its folder's path: "Top" and "R 1" give "Top/R 1".
    EXPECT_EQ(notice.path.str(), "Top/R 1");
    EXPECT_EQ(notice.identity.str(), "Rule|1|RU-1");
    object.postObjectDeleted(notice);  // no manager: nothing, no failure
    {
        KvresEventManagerScope scope(&recorder);
        object.postObjectDeleted(notice);
        KvlogCaptureScope capture;
        // No row has id 99. The notice comes back with an empty path, and postObjectDeleted takes
        // that as a sign to send nothing.
        auto missing = object.prepareObjectDeleted("Rule", 99, "Error building path for rule=%d", "test", 7);
        // The delete goes on: no path to announce is no failure record.
        EXPECT_TRUE(domainRecords(capture, KVLOG_ERROR).empty());
        EXPECT_TRUE(missing.path.isEmpty());
        object.postObjectDeleted(missing);  // empty path: nothing

        // Without a resource manager or a URI nothing is sent, and nothing breaks.
        struct FactoriesFail {
            FactoriesFail() { kvresTestSetFactoriesFail(true, true); }
            ~FactoriesFail() { kvresTestSetFactoriesFail(false, false); }
        } failing;
        auto bare = object.prepareObjectDeleted("Rule", 1, "Error building path for rule=%d", "test", 9);
        // The path comes from the tables and does not need the factories; the identity does, and
        // stays empty.
        EXPECT_EQ(bare.path.str(), "Top/R 1");
        EXPECT_TRUE(bare.identity.isEmpty());
        object.postObjectDeleted(bare);
    }
    const auto calls = recorder.calls();
    // Four posts were made and one arrives. The others had no manager, no path, or no working
    // factories.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind.str(), "objectDeleted");
    EXPECT_EQ(calls[0].reposUUID, repositoryUUID());
    EXPECT_FALSE(repositoryUUID().isEmpty());
    // The notice keeps the path as plain text and the URI encodes it: the space in "R 1" becomes
    // %20, giving "R%201".
    EXPECT_EQ(calls[0].uri.str(), "repos:///Top/R%201?type=Rule");
    EXPECT_EQ(calls[0].flags, 1);
    EXPECT_EQ(calls[0].resourceIdentity.str(), "Rule|1|RU-1");
}

TEST_P(FrameRoadTest, AFaultingBackendFailsJustTheChosenCall) {
    // Passes calls on to the real backend except for those told to fail. It is declared before the
    // object that uses it and so outlives it.
    FaultingReposDataAccess faulty(backend());
    // Needed just while the object is created, since it takes its backend at that moment. The
    // repository is set back straight away, so the fixture's own queries do not run into the
    // injected failures.
    interposeBackend(&faulty);
    MetaPtr over(repo()->createMetadataDataAccess());
    interposeBackend(nullptr);
    ASSERT_NE(over, nullptr);
    int id = -7;

    // Fails the first id draw with the given text, which must come through unchanged as the single
    // error record.
    faulty.failCall(FaultOp::GetNextId, 1, "no id today");
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(over->createFolder(0, "Refused", &id));
        ASSERT_EQ(domainRecords(capture, KVLOG_ERROR).size(), 1u);
        EXPECT_EQ(domainRecords(capture, KVLOG_ERROR)[0].text, "no id today");
    }
    EXPECT_EQ(id, -7);
    EXPECT_EQ(count("FOLDER", "FLDR_NAM = 'Refused'"), 0);

    // The next calls reach the database with their values.
    ASSERT_TRUE(over->createFolder(0, "Kept", &id)) << faulty.getLastError().str();
    EXPECT_EQ(count("FOLDER", "FLDR_NAM = 'Kept'"), 1);
    EXPECT_TRUE(faulty.allFired());
    // The failed draw is counted like the one that worked, which makes 2.
    EXPECT_EQ(faulty.callCount(FaultOp::GetNextId), 2);

    const KvbString sql = kvbStringFormat("SELECT FLDR_NAM FROM %S WHERE FLDR_ID=?", table("FOLDER"));
    const KvbDatavar key(id);
    // Counted in calls of next(): the first delivers the row, the second fails. A reader must
    // therefore tell FETCH_ERROR from a normal end, even after good rows.
    faulty.failCall(FaultOp::CursorNext, 2);
    CursorPtr cursor(faulty.paramSelect(sql, 1, &key));
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getString(0).str(), "Kept");
    EXPECT_EQ(cursor->next(), FETCH_ERROR);
    // The text used when failCall is given none of its own.
    EXPECT_EQ(faulty.getLastError().str(), "injected failure");
}

// Runs each FrameRoadTest once for every entry of kRoads; the DomainFrame tests above are plain
// ones and run once.
INSTANTIATE_TEST_SUITE_P(Roads, FrameRoadTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
