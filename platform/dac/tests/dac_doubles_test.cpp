// The test doubles, the connection cache, and what reaches the log.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dac/dac_conncache.h"
#include "dac/dac_support.h"
#include "dac/dac_testdoubles.h"
#include "dac_test_support.h"
#include "kvlog/kvlog.h"

namespace {

// Connects the way a caller does: create a source through the replaceable factory, resolve, then
// connect with the resolved text. The error is copied before release() because the source owns it.
// The connection outlives its source, and the caller must close it. If no source can be made, the
// error argument is left as it was.
DacConnection* connectThroughSeam(const KvbString& connection, KvbString* error = nullptr) {
    DacDataSource* source = dacCreateDataSource(0);
    if (source == nullptr) return nullptr;
    KvbString resolved;
    DacConnection* conn = nullptr;
    if (source->resolveConnection(connection, &resolved, 0, 0)) conn = source->connect(resolved, 0, 0);
    if (error) *error = source->getErrorMessage();
    source->release();
    return conn;
}

class DacDoubles : public ::testing::Test {
protected:
    // Each call names the same file in the fixture's own directory, so several connects within a
    // test share one database while tests stay apart from each other.
    KvbString sqlite() const { return KvbString("KVXTYPE=SQLITE;FILE=" + dir_.file("d.db") + ";CREATE=TRUE"); }
    dactest::DacTempDir dir_;
};

TEST_F(DacDoubles, TraitOverrideReportsTheChosenTraitsOverARealConnection) {
    DacTraitConfig config;
    config.dbmsType = 16;
    config.dbmsName = KvbString("base");
    config.connectionMode = DAC_MODE_BULK_LOAD;
    config.quote = KvbString("\"");
    config.maxIdentifier = 30;
    config.maxText = 4000;
    config.separateConnection = 1;
    // The scope has to exist before the connect, because it works by replacing the factory that
    // connectThroughSeam uses.
    DacTraitOverrideScope scope(config);
    DacConnection* conn = connectThroughSeam(sqlite());
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->getDbmsType(), 16);
    EXPECT_EQ(conn->getConnectionMode(), DAC_MODE_BULK_LOAD);
    EXPECT_EQ(conn->getIdentifierQuote(), KvbString("\""));
    KvbDatavar v;
    // The return value says whether the item is known at all; the datavar is only worth reading
    // when it is true.
    ASSERT_TRUE(conn->getInfo(DAC_INFO_DBMS_NAME, &v));
    EXPECT_EQ(v.asString(), KvbString("base"));
    ASSERT_TRUE(conn->getInfo(DAC_INFO_MAX_IDENTIFIER, &v));
    EXPECT_EQ(v.asInt(), 30);
    ASSERT_TRUE(conn->getInfo(DAC_INFO_MAX_TEXT, &v));
    EXPECT_EQ(v.asInt(), 4000);
    ASSERT_TRUE(conn->getInfo(DAC_INFO_SEPARATE_CONNECTION, &v));
    EXPECT_EQ(v.asInt(), 1);
    // The SQL runs on the real file underneath.
    ASSERT_TRUE(conn->execute(KvbString("CREATE TABLE T (A INTEGER)"), nullptr));
    // Finding T here means the CREATE TABLE above really reached SQLite, not only the layer that
    // reports the made-up traits.
    DacTableDefinition* def = conn->getTableDefinition(KvbString("T"), KvbString(""), KvbString(""));
    ASSERT_NE(def, nullptr);
    def->release();

    // Reference counting shows in the open count.
    EXPECT_EQ(scope.openConnections(), 1);
    // Two references now exist, so the first close only drops one and the count stays at 1. The
    // second close ends the connection.
    conn->addReference();
    conn->close();
    EXPECT_EQ(scope.openConnections(), 1);
    conn->close();
    EXPECT_EQ(scope.openConnections(), 0);
}

TEST_F(DacDoubles, UnsetInformationIsUnknown) {
    // With an empty config these items return false instead of a zero value, so a caller can tell
    // "not known" from a real limit.
    DacTraitOverrideScope scope(DacTraitConfig{});
    DacConnection* conn = connectThroughSeam(sqlite());
    ASSERT_NE(conn, nullptr);
    KvbDatavar v;
    EXPECT_FALSE(conn->getInfo(DAC_INFO_MAX_IDENTIFIER, &v));
    EXPECT_FALSE(conn->getInfo(DAC_INFO_MAX_TEXT, &v));
    EXPECT_FALSE(conn->getInfo(DAC_INFO_SEPARATE_CONNECTION, &v));
    conn->close();
}

TEST_F(DacDoubles, FailsTheNthCallWithTheGivenText) {
    DacTraitConfig config;
    // Each number picks one call, counted from 1, and only that call fails. Connect 2 fails while
    // 1 and 3 succeed, and execute 3 fails while the fourth goes through.
    config.failConnect = 2;
    config.failExecute = 3;
    config.failPrepare = 2;
    config.failCommit = 1;
    config.failText = KvbString("disk on fire");
    DacTraitOverrideScope scope(config);

    KvbString error;
    DacConnection* first = connectThroughSeam(sqlite(), &error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(connectThroughSeam(sqlite(), &error), nullptr);
    EXPECT_EQ(error, KvbString("disk on fire"));
    DacConnection* third = connectThroughSeam(sqlite(), &error);
    ASSERT_NE(third, nullptr);
    third->close();

    // This is execute 1. The count covers the connection's own executes and those of its
    // statements together.
    ASSERT_TRUE(first->execute(KvbString("CREATE TABLE T (A INTEGER)"), nullptr));
    DacStatement* ins = first->prepare(KvbString("INSERT INTO T VALUES (?)"));
    ASSERT_NE(ins, nullptr);
    ASSERT_TRUE(ins->setParameter(0, KvbDatavar(1)));
    ASSERT_TRUE(ins->execute(nullptr));   // execute 2
    EXPECT_FALSE(ins->execute(nullptr));  // execute 3: statement executes count too
    EXPECT_EQ(ins->getErrorMessage(), KvbString("disk on fire"));
    EXPECT_TRUE(ins->execute(nullptr));
    ins->release();
    // The INSERT was prepare 1, so this is the second and fails. The error is read from the
    // connection because no statement exists to ask.
    EXPECT_EQ(first->prepare(KvbString("SELECT A FROM T")), nullptr);
    EXPECT_EQ(first->getErrorMessage(), KvbString("disk on fire"));

    // A failed commit leaves nothing of the transaction behind.
    ASSERT_TRUE(first->beginTransaction());
    ASSERT_TRUE(first->execute(KvbString("INSERT INTO T VALUES (9)"), nullptr));
    EXPECT_FALSE(first->endTransaction(true));
    EXPECT_EQ(first->getErrorMessage(), KvbString("disk on fire"));
    // A count of 0 shows that the row with 9 was rolled back, not left pending in an open
    // transaction. A caller therefore does not have to roll back after a failed commit.
    DacResultSet* rs = first->query(KvbString("SELECT COUNT(*) FROM T WHERE A = 9"));
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(rs->fetch(), DAC_FETCH_ROW);
    EXPECT_EQ(rs->getValue(0).asInt(), 0);
    rs->close();
    // Both counters include attempts that failed: three connects of which one was refused, and one
    // commit that never took effect.
    EXPECT_EQ(scope.connects(), 3);
    EXPECT_EQ(scope.commits(), 1);
    first->close();
    EXPECT_EQ(scope.openConnections(), 0);
}

TEST_F(DacDoubles, ScopesRestoreThePreviousFactory) {
    {
        // The recording factory accepts text that is no connection string at all. After the block
        // the same text is refused by the real parser, which proves the earlier factory is back.
        DacRecordingScope recording;
        DacConnection* conn = connectThroughSeam(KvbString("anything at all"));
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(conn->getDbmsType(), 14);
        conn->close();
    }
    KvbString error;
    EXPECT_EQ(connectThroughSeam(KvbString("anything at all"), &error), nullptr);
    EXPECT_EQ(error, dacMessage(1, KvbString("\"anything at all\" has no \"=\"")));
}

TEST_F(DacDoubles, RecordingConnectionKeepsTransactionCallsInOrder) {
    DacRecordingScope scope;
    DacConnection* conn = connectThroughSeam(KvbString("DSN=whatever;"));
    ASSERT_NE(conn, nullptr);
    EXPECT_TRUE(conn->beginTransaction());
    EXPECT_TRUE(conn->execute(KvbString("CREATE TABLE X (A INTEGER)"), nullptr));
    EXPECT_TRUE(conn->endTransaction(true));
    EXPECT_TRUE(conn->beginTransaction());
    EXPECT_TRUE(conn->endTransaction(false));
    conn->close();
    // calls() keeps transaction marks and SQL in one sequence, so a test can check what ran inside
    // which transaction. statements() holds the SQL alone.
    const std::vector<KvbString> expected{KvbString("<begin>"), KvbString("CREATE TABLE X (A INTEGER)"),
                                          KvbString("<commit>"), KvbString("<begin>"), KvbString("<rollback>")};
    EXPECT_EQ(scope.calls(), expected);
    EXPECT_EQ(scope.statements(), std::vector<KvbString>{KvbString("CREATE TABLE X (A INTEGER)")});
    EXPECT_EQ(scope.transactionsBegun(), 2);
    EXPECT_EQ(scope.transactionsCommitted(), 1);
    EXPECT_EQ(scope.transactionsRolledBack(), 1);
    scope.clear();
    EXPECT_TRUE(scope.calls().empty());
}

TEST_F(DacDoubles, RecordingConnectionKeepsEverySqlText) {
    DacRecordingScope::Config config;
    config.dbmsType = 1;
    // Only maxText is set, so one getInfo below succeeds and the other reports its item as
    // unknown.
    config.maxText = 255;
    DacRecordingScope scope(config);
    DacConnection* conn = connectThroughSeam(KvbString("DSN=whatever;"));
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->getDbmsType(), 1);
    KvbDatavar v;
    EXPECT_TRUE(conn->getInfo(DAC_INFO_MAX_TEXT, &v));
    EXPECT_FALSE(conn->getInfo(DAC_INFO_MAX_IDENTIFIER, &v));

    EXPECT_TRUE(conn->execute(KvbString("CREATE TABLE X (A INTEGER)"), nullptr));
    DacResultSet* rs = conn->query(KvbString("SELECT A FROM X"));
    ASSERT_NE(rs, nullptr);
    // A query on the recording connection gives an empty result set, not null, so code that loops
    // over rows runs normally and simply finds none.
    EXPECT_EQ(rs->fetch(), DAC_FETCH_END);
    rs->close();
    // The text is recorded on each execute, not on prepare: one prepare and two executes leave two
    // INSERT entries in the expected list. Parameter values are not part of the record.
    DacStatement* s = conn->prepare(KvbString("INSERT INTO X (A) VALUES (?)"));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->setParameter(0, KvbDatavar(1)));
    EXPECT_TRUE(s->execute(nullptr));
    EXPECT_TRUE(s->execute(nullptr));
    s->release();

    // Definitions: an empty one in the type-14 forms; a named lookup finds nothing.
    EXPECT_EQ(conn->getTableDefinition(KvbString("X"), KvbString(""), KvbString("")), nullptr);
    DacTableDefinition* def = conn->getTableDefinition(KvbString(""), KvbString(""), KvbString(""));
    ASSERT_NE(def, nullptr);
    def->setName(KvbString("P_T"));
    // The key flag is accepted but leaves no trace in the text below, as the recording forms have
    // no PRIMARY KEY clause.
    def->addColumn(KvbString("ID"), KVB_INT, 0)->primaryKey = true;
    EXPECT_EQ(def->getCreateTableSql(), KvbString("CREATE TABLE P_T (ID INTEGER)"));
    def->release();

    const std::vector<KvbString> expected = {KvbString("CREATE TABLE X (A INTEGER)"), KvbString("SELECT A FROM X"),
                                             KvbString("INSERT INTO X (A) VALUES (?)"),
                                             KvbString("INSERT INTO X (A) VALUES (?)")};
    EXPECT_EQ(scope.statements(), expected);
    ASSERT_TRUE(conn->beginTransaction());
    ASSERT_TRUE(conn->endTransaction(true));
    EXPECT_EQ(scope.transactionsCommitted(), 1);
    conn->close();
    EXPECT_EQ(scope.openConnections(), 0);
}

TEST(DacConnCache, ReusesOneConnectionPerDsnAndKindUntilTheLastDetach) {
    DacRecordingScope recording;
    // The connect count belongs to the class and keeps running across tests, so only the
    // difference from this starting value means anything.
    const int before = ConnCacheSingleton::connectCount();
    // Both are on the heap so that the test can choose when each one is destroyed, since
    // destruction counts as a detach.
    auto* holder = new ConnCacheSingleton;
    auto* other = new ConnCacheSingleton;
    ASSERT_TRUE(holder->attach(0));
    ASSERT_TRUE(other->attach(0));
    EXPECT_FALSE(holder->attach(1));

    DacConnection* a = holder->connect(KvbString("repos_dsn"), 0);
    DacConnection* b = other->connect(KvbString("DSN=repos_dsn;"), 0);  // a bare name means this
    // Another kind on the same DSN gets a connection of its own. That makes two real connects for
    // three requests.
    DacConnection* c = holder->connect(KvbString("repos_dsn"), 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(ConnCacheSingleton::connectCount() - before, 2);
    EXPECT_EQ(ConnCacheSingleton::cachedCount(), 2);
    // Every successful connect hands the caller a reference of its own, even when the connection
    // is shared. The connection behind a and b is therefore closed twice.
    a->close();
    b->close();
    c->close();
    // Closed by their callers, still held by the cache.
    EXPECT_EQ(recording.openConnections(), 2);
    EXPECT_EQ(holder->connect(KvbString("repos_dsn"), 7), nullptr);
    EXPECT_EQ(holder->getErrorMessage(), dacMessage(26, 7));

    // The other object is still attached, so the cache keeps both connections; only the last
    // detach empties it.
    holder->detach();
    EXPECT_EQ(recording.openConnections(), 2);
    delete other;  // its attachment goes with it: the last one
    EXPECT_EQ(recording.openConnections(), 0);
    EXPECT_EQ(ConnCacheSingleton::cachedCount(), 0);

    // Without a holder nothing is cached.
    DacConnection* loose = holder->connect(KvbString("repos_dsn"), 0);
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(ConnCacheSingleton::cachedCount(), 0);
    loose->close();
    EXPECT_EQ(recording.openConnections(), 0);
    delete holder;
}

TEST(DacConnCache, ThreadsAskingForOneDsnShareOneConnection) {
    // Declared before the holder, so it is destroyed after it. The cached connection is released
    // while the recording factory is still in place.
    DacRecordingScope recording;
    ConnCacheSingleton holder;
    // Keeps the cache attached for the whole test. Otherwise a thread that finished early could be
    // the last to detach, the cache would be emptied, and the next thread would open a second
    // connection.
    ASSERT_TRUE(holder.attach(0));
    const int before = ConnCacheSingleton::connectCount();
    std::vector<std::thread> threads;
    // Sized up front so that each thread writes only its own element and no lock is needed.
    std::vector<DacConnection*> got(8, nullptr);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            ConnCacheSingleton mine;
            mine.attach(0);
            got[static_cast<std::size_t>(i)] = mine.connect(KvbString("shared_dsn"), 1);
        });
    // All threads must be done before the results are read.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ConnCacheSingleton::connectCount() - before, 1);
    for (DacConnection* c : got) {
        EXPECT_EQ(c, got[0]);
        // Eight requests gave eight references to one connection, so each is closed separately.
        // They stay valid after the threads' own cache objects are gone.
        if (c) c->close();
    }
}

TEST(DacConnCache, ReportsTheFailureOfARealConnect) {
    ConnCacheSingleton cache;
    ASSERT_TRUE(cache.attach(0));
    // No recording scope is active here, so the bare name goes to the real driver manager, and its
    // text has to come through the cache's error message.
    EXPECT_EQ(cache.connect(KvbString("repos_no_such_dsn"), 0), nullptr);
    EXPECT_NE(cache.getErrorMessage().str().find("[IM002]"), std::string::npos) << cache.getErrorMessage().str();
}

TEST(DacLogging, NoPasswordReachesALogRecord) {
    Logger* logger = kvlogGetLogger("KV.DAC");
    const int level = logger->getLevel();
    // The lowest level lets even the most detailed records through, which are the ones likely to
    // carry a connection string. The old level is kept because other tests use the same logger.
    logger->setLevel(KVLOG_TRACE);
    KvlogCaptureScope capture;
    dactest::DacTempDir dir;
    {
        // The block destroys the cache before the records are read, so whatever it logs on the way
        // out is checked as well.
        ConnCacheSingleton cache;
        cache.attach(0);
        EXPECT_EQ(cache.connect(KvbString("DSN=repos_no_such_dsn;UID=u;PWD=Sekr1t-one;"), 0), nullptr);
        EXPECT_EQ(connectThroughSeam(KvbString("DSN=repos_no_such_dsn;PASSWORD={Sekr1t;two}")), nullptr);
        // The SQLite path does not use a password, but the text given to it may still contain one
        // and must be masked all the same.
        DacConnection* conn =
            connectThroughSeam(KvbString("KVXTYPE=SQLITE;FILE=" + dir.file("l.db") + ";CREATE=TRUE;PWD=Sekr1t-3"));
        ASSERT_NE(conn, nullptr);
        conn->close();
        std::string why;
        KvbString pg = dactest::pgBaseConnectionString(&why);
        // Without a configured PostgreSQL server the string is empty and this part is skipped. A
        // failed connect is fine too, since only the log matters here.
        if (!pg.isEmpty()) {
            DacConnection* server = connectThroughSeam(pg + KvbString("PWD=Sekr1t-4;"));
            if (server) server->close();
        }
    }
    logger->setLevel(level);
    const std::vector<KvlogRecord> records = capture.sink().records();
    // Guards against an empty pass: with no records captured, the search below would find nothing
    // and prove nothing.
    EXPECT_FALSE(records.empty());
    // All the passwords above share one prefix, so a single search per record covers every route.
    for (const KvlogRecord& r : records) EXPECT_EQ(r.text.find("Sekr1t"), std::string::npos) << r.text;
}

}  // namespace
