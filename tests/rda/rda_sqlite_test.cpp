// Behaviours of the direct SQLite backend that depend on SQLite itself: the
// file as other connections and processes see it, the schema it builds from
// the dictionaries, big strings in its BIGSTR, and its value mapping.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "access/rda_impl.h"
#include "access/sqlite/rda_sqlite.h"
#include "kvbase/kvb_format.h"
#include "rda_test_support.h"
#include "reposadmin/backend_kind.h"
#include "schema/repos_tables.h"

using namespace rdatest;

namespace {

// A plain connection to the file, for checking what the backend wrote.
class RawDb {
public:
    // Opened without SQLITE_OPEN_CREATE, so a missing file is not silently made and shows up as a
    // failure at the first statement. No busy timeout is set either: if the backend still holds a
    // conflicting lock, a statement here fails at once instead of waiting.
    explicit RawDb(const std::string& path) { sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr); }
    ~RawDb() { sqlite3_close_v2(db_); }
    // The destructor closes the handle, so a copy would close the same connection twice.
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    // Runs one or more statements separated by semicolons. A failure is recorded without ending
    // the test, and the false result lets the caller wrap the call in ASSERT_TRUE when going on
    // makes no sense.
    bool exec(const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        if (rc != SQLITE_OK) ADD_FAILURE() << sql << ": " << (error ? error : "?");
        // SQLite allocates the message, so it has to go back through sqlite3_free, which accepts
        // the null left by a successful run.
        sqlite3_free(error);
        return rc == SQLITE_OK;
    }
    // Returns one result column as text, one entry per row, so that numbers and strings can be
    // compared with plain string lists. SQL that does not prepare adds a failure and yields an
    // empty list.
    std::vector<std::string> column(const std::string& sql, int which = 0) {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(s) == SQLITE_ROW) {
            // The pointer belongs to the statement and dies at the next step or finalize, hence
            // the copy into a string. An SQL NULL comes back as a null pointer and is kept apart
            // from an empty text.
            const unsigned char* t = sqlite3_column_text(s, which);
            out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
        sqlite3_finalize(s);
        return out;
    }
    std::string one(const std::string& sql) {
        const auto rows = column(sql);
        return rows.empty() ? "<none>" : rows[0];
    }

private:
    sqlite3* db_ = nullptr;
};

// Gives each test a new file and a backend connection opened on it. The file starts without
// tables: a test calls createDictionary or createMinimal, or makes its own with paramExec, and
// then looks at the result through a RawDb on path_.
class SqliteBackend : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("repo.db");
        KvbString error;
        rda_ = createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(path_), "", &callback_, &error);
        // A fatal failure here skips the test body but not TearDown, which is why TearDown tests
        // rda_ for null.
        ASSERT_NE(rda_, nullptr) << error.str();
    }
    void TearDown() override {
        if (rda_ != nullptr) rda_->release();
    }
    // Leaves options.columns unset, so the tables come from a built-in dictionary, and the flag
    // picks which of the two.
    bool createDictionary(bool ncoa) {
        TableCreateOptions options;
        options.useNCOADictionary = ncoa;
        options.createTables = true;
        return rda_->createTables(options);
    }
    // Makes just the two tables that the id counters and big strings need, which is much less work
    // than a whole dictionary. In the array a null record ends a table and a second one right
    // after it ends the list.
    bool createMinimal() {
        static const ColumnSpec schema[] = {
            {"UCURID", "NI_KEY", 4, 32, Indexed, 1, 3, 100, ""},
            {"UCURID", "NI_VAL", 2, 0, 0, 1, 3, 0, ""},
            {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
            {"BIGSTR", "BS_REFID", 2, 0, PrimaryKey | Indexed, 1, 2, 177, ""},
            {"BIGSTR", "BS_SEQ", 2, 0, 0, 1, 2, 0, ""},
            {"BIGSTR", "BS_DATA", 4, 0, UnlimitedText, 1, 2, 0, ""},
            {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
            {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        };
        TableCreateOptions options;
        options.columns = schema;
        options.createTables = true;
        return rda_->createTables(options);
    }
    std::string sqlOf(const std::string& name) {
        RawDb raw(path_);
        return raw.one("SELECT sql FROM sqlite_master WHERE name = '" + name + "'");
    }

    // Declared first and so destroyed last. TearDown has released the backend by then, so its
    // connection no longer uses the file when the directory object goes.
    ScratchDir dir_;
    std::string path_;
    // The backend gets the address of this object, so it must live until TearDown has released
    // rda_.
    RecordingCallback callback_;
    ReposDataAccess* rda_ = nullptr;
};

// The tables of a dictionary, by walking it.
std::vector<std::string> dictionaryTables(bool ncoa) {
    std::vector<std::string> tables;
    // Starts as true so that the very first column counts as the start of a table. For columns A,
    // A, end, B, end, end the walk pushes A at the first record, B after the first end, and stops
    // at the second of the two adjacent ends.
    bool previousEnd = true;
    for (int i = 0;; ++i) {
        const ColumnSpec* spec = ncoa ? getNCOAColumnSpec(i, false) : getColumnSpec(i);
        if (isEndRecord(spec)) {
            if (previousEnd) break;
            previousEnd = true;
            continue;
        }
        // Only the first column after an end record adds a name, so a table with many columns is
        // listed once.
        if (previousEnd) tables.push_back(spec->tableName);
        previousEnd = false;
    }
    return tables;
}

}  // namespace

// ---------------------------------------------------------------- transactions and values

TEST_F(SqliteBackend, BusyWhileAnotherProcessWrites) {
    // A second process takes the write lock, and two pipes fix the order of events: the child
    // sends 'y' once it holds the lock, waits for a byte from the parent, commits, and sends 'd'.
    // No sleep is involved, so timing cannot change the outcome.
    ASSERT_TRUE(createMinimal());
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child opens its own connection because an SQLite handle must not be used across a fork.
    // It leaves through _exit, so the inherited fixture and the test framework are not torn down a
    // second time.
    if (child == 0) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // BEGIN IMMEDIATE takes the write lock at once, so a 'y' proves that it is held before the
        // parent tries its own begin.
        const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO UCURID VALUES ('X', 1)", nullptr, nullptr, nullptr);
        char c = rc == SQLITE_OK ? 'y' : 'n';
        // Each exit code names the pipe step that failed; the parent accepts only 0.
        if (write(toParent[1], &c, 1) != 1) _exit(2);
        if (read(toChild[0], &c, 1) != 1) _exit(3);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        c = 'd';
        if (write(toParent[1], &c, 1) != 1) _exit(4);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    bool busy = false;
    // The begin itself must fail here, not a later write, and busy must tell the caller that the
    // cause is another connection's lock.
    EXPECT_FALSE(rda_->beginTransaction(true, &busy));
    EXPECT_TRUE(busy);
    EXPECT_FALSE(rda_->inTransaction()) << "the depth is restored";
    c = 'g';
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    // Waits for the child's 'd', sent after its commit and close, so the next begin meets a free
    // file.
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(rda_->beginTransaction(true, &busy)) << rda_->getLastError().str();
    EXPECT_FALSE(busy);
    EXPECT_TRUE(rda_->endTransaction(true));
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

// A commit that fails (here: a reader keeps the file) must not leave the
// file's transaction open under a depth of 0, where no later end would close
// it and every later begin would fail.
TEST_F(SqliteBackend, FailedCommitRollsBack) {
    ASSERT_TRUE(rda_->paramExec("CREATE TABLE T (A INTEGER)", nullptr, 0));
    ASSERT_TRUE(rda_->paramExec("INSERT INTO T VALUES (1), (2)", nullptr, 0));
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* reading = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT A FROM T", -1, &reading, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW);  // holds a read lock until reset

    // With a rollback journal a writer can work beside a reader and needs the file to itself only
    // when it commits. So the begin and the insert succeed, and the failure falls on
    // endTransaction, where this test wants it.
    ASSERT_TRUE(rda_->beginTransaction(false, nullptr));
    ASSERT_TRUE(rda_->paramExec("INSERT INTO T VALUES (3)", nullptr, 0));
    EXPECT_FALSE(rda_->endTransaction(true));
    // The reason says the file was locked and how long the commit waited.
    const std::string reason = rda_->getLastError().str();
    const std::string expected =
        kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, 1067,
                        "database is locked (another connection kept it busy for ")
            .str();
    // Compares only the start, because the number of milliseconds that follows differs from run to
    // run.
    EXPECT_EQ(reason.substr(0, expected.size()), expected) << reason;
    EXPECT_NE(reason.find(" ms)"), std::string::npos) << reason;
    EXPECT_FALSE(rda_->inTransaction());
    // The reader must let go of its lock here, or the second commit below would fail like the
    // first.
    sqlite3_finalize(reading);
    sqlite3_close_v2(reader);

    RawDb raw(path_);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM T"), "2") << "the failed transaction's work is gone";
    ASSERT_TRUE(rda_->beginTransaction(true, nullptr)) << rda_->getLastError().str();
    ASSERT_TRUE(rda_->paramExec("INSERT INTO T VALUES (4)", nullptr, 0));
    ASSERT_TRUE(rda_->endTransaction(true)) << rda_->getLastError().str();
    // Row 3 must be missing. Had the failed transaction stayed open, the later commit could have
    // written 3 together with 4.
    EXPECT_EQ(raw.column("SELECT A FROM T ORDER BY A"), (std::vector<std::string>{"1", "2", "4"}));
}

// Dates and flags are stored as the connectivity layer's SQLite driver
// stores them (a day number, 0 or 1), so a file holds the same values
// whichever road wrote them.
TEST_F(SqliteBackend, DatesAndFlagsBindAsDayNumbersAndInts) {
    ASSERT_TRUE(rda_->paramExec("CREATE TABLE T (A FLOAT, B INTEGER)", nullptr, 0));
    // A KvbDatavar made from a type alone is a null of that type. The test needs both kinds, since
    // a null date and a null flag must be stored as NULL and not as 0.
    const KvbDatavar date(KvbDate(45000.5)), yes(true), no(false), nullDate(KVB_DATE), nullFlag(KVB_BOOL);
    EXPECT_TRUE(rda_->paramExec("INSERT INTO T VALUES (?,?)", nullptr, 2, &date, &yes)) << rda_->getLastError().str();
    EXPECT_TRUE(rda_->paramExec("INSERT INTO T VALUES (?,?)", nullptr, 2, &nullDate, &no));
    EXPECT_TRUE(rda_->paramExec("INSERT INTO T VALUES (?,?)", nullptr, 2, &date, &nullFlag));
    RawDb raw(path_);
    // typeof shows the storage class, which the plain text would hide. The .5 checks that the
    // fraction of the day is kept.
    EXPECT_EQ(raw.column("SELECT typeof(A) || ':' || A || '|' || typeof(B) || ':' || B FROM T WHERE A IS NOT NULL "
                         "AND B IS NOT NULL"),
              (std::vector<std::string>{"real:45000.5|integer:1"}));
    // Joining with || gives NULL as soon as one side is NULL, so without COALESCE the last two
    // rows could not be told apart. Ordering by rowid gives the order of insertion.
    EXPECT_EQ(raw.column("SELECT COALESCE(A, 'null') || '|' || COALESCE(B, 'null') FROM T ORDER BY rowid"),
              (std::vector<std::string>{"45000.5|1", "null|0", "45000.5|null"}));
}

TEST_F(SqliteBackend, LongTextStaysInlineAndNativeCursorEnds) {
    ASSERT_TRUE(createMinimal());
    ASSERT_TRUE(rda_->paramExec("CREATE TABLE T (A VARCHAR)", nullptr, 0));
    // 70000 characters is more than the 65535 that one BIGSTR chunk holds. paramExec must still
    // store the text whole in its column, because only writeBigString splits texts.
    const KvbDatavar text(KvbString(std::string(70000, 'q')));
    ASSERT_TRUE(rda_->paramExec("INSERT INTO T VALUES (?)", nullptr, 1, &text));
    RawDb raw(path_);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM BIGSTR"), "0");
    EXPECT_EQ(raw.one("SELECT length(A) FROM T"), "70000");

    ReposDataAccessCursor* cursor = rda_->paramSelect("SELECT A FROM T", 0);
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->next(), FETCH_END);
    // FETCH_END is reported once. A further next() is an error, so a loop that ignores the end
    // does not mistake it for another empty result.
    EXPECT_EQ(cursor->next(), FETCH_ERROR) << "the native result is gone after the end";
    EXPECT_EQ(cursor->getNumCols(), 0);
    EXPECT_FALSE(cursor->cacheAll());
    cursor->release();
}

TEST_F(SqliteBackend, ReferencesReplacedForNativeRowsOnly) {
    ASSERT_TRUE(createMinimal());
    ASSERT_TRUE(rda_->paramExec("CREATE TABLE T (A VARCHAR)", nullptr, 0));
    // Two characters more than a full chunk, so the text is stored as 65535 + 2, the smallest size
    // but one that needs a second row.
    const std::string text(65537, 'b');
    KvbString reference;
    ASSERT_TRUE(rda_->writeBigString(KvbString(text), &reference, nullptr));
    {
        RawDb raw(path_);
        EXPECT_EQ(raw.column("SELECT length(BS_DATA) FROM BIGSTR ORDER BY BS_SEQ"),
                  (std::vector<std::string>{"65535", "2"}));
        // The id in a reference is drawn from the same counter table as other ids, under the key
        // BIGSTR. One string written means one id taken, whatever its number of chunks.
        EXPECT_EQ(raw.one("SELECT NI_VAL FROM UCURID WHERE NI_KEY = 'BIGSTR'"), "1");
    }
    // The layer refuses to store a reference a caller hands it; the file
    // holds one as the big-string road of another writer left it.
    {
        RawDb raw(path_);
        ASSERT_TRUE(raw.exec("INSERT INTO T VALUES ('" + reference.str() + "')"));
    }
    // Holds the reference marker in the middle of ordinary words. A search for the marker anywhere
    // in the text would wrongly treat this value as a reference.
    const KvbDatavar plain("plain _~_korvantaRef_ text");
    ASSERT_TRUE(rda_->paramExec("INSERT INTO T VALUES (?)", nullptr, 1, &plain));

    ReposDataAccessCursor* cursor = rda_->paramSelect("SELECT A FROM T ORDER BY rowid", 0);
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    // This row is read straight from the statement, so the stored reference is replaced by the
    // full text.
    EXPECT_EQ(cursor->getString(0).str(), text);
    // Called after the first row, so it caches only what is left, and the next fetch goes on with
    // the second row.
    ASSERT_TRUE(cursor->cacheAll());
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getString(0).str(), "plain _~_korvantaRef_ text");
    cursor->release();
    EXPECT_TRUE(rda_->getLastError().isNull()) << "a plain text must not touch the last error";

    cursor = rda_->paramSelect("SELECT A FROM T ORDER BY rowid", 0);
    // The same query, but cached before the first fetch. Row one now comes from the cache, and the
    // reference is handed out without a look-up in BIGSTR.
    ASSERT_TRUE(cursor->cacheAll());
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getString(0), reference) << "cached rows come back as stored";
    cursor->release();

    KvbString out, error;
    // A text that is not a reference makes the read fail, yet out receives the input unchanged, so
    // a caller that ignores the result still has the original value.
    EXPECT_FALSE(rda_->readBigString("plain", &out, &error));
    EXPECT_EQ(out.str(), "plain");
    EXPECT_EQ(error.str(), kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, 57, "plain").str());
}

TEST_F(SqliteBackend, ReadFailingPartWayIsAFailure) {
    ASSERT_TRUE(createMinimal());
    KvbString reference;
    // Exactly three full chunks, numbered 0, 1 and 2, so a failure at the second one leaves a
    // chunk read before it and one unread after it.
    const std::string text(65535 * 3, 'c');
    ASSERT_TRUE(rda_->writeBigString(KvbString(text), &reference, nullptr));
    {
        // BIGSTR becomes a view whose second row raises an integer overflow.
        RawDb raw(path_);
        ASSERT_TRUE(raw.exec("ALTER TABLE BIGSTR RENAME TO BIGSTR_DATA"));
        // The expression builds the smallest 64-bit integer, whose absolute value does not fit, so
        // SQLite raises an error while stepping. It is written as a subtraction because
        // 9223372036854775808 on its own is too big for an integer literal.
        ASSERT_TRUE(raw.exec("CREATE VIEW BIGSTR AS SELECT BS_REFID, BS_SEQ, "
                             "CASE WHEN BS_SEQ = 1 THEN abs(-9223372036854775807 - 1) ELSE BS_DATA END AS BS_DATA "
                             "FROM BIGSTR_DATA"));
    }
    KvbString out, error;
    EXPECT_FALSE(rda_->readBigString(reference, &out, &error));
    // The caller gets the reference back, not the 65535 characters already read. A shortened text
    // returned here could later be taken for the whole value.
    EXPECT_EQ(out, reference);
    EXPECT_TRUE(contains(error.str(), "overflow")) << error.str();
    EXPECT_EQ(rda_->getLastError(), error);
}

TEST_F(SqliteBackend, FailedWriteRemovesItsChunks) {
    ASSERT_TRUE(createMinimal());
    {
        RawDb raw(path_);
        // Chunks are numbered from 0, so BS_SEQ = 2 is the third. RAISE(ABORT) undoes only the
        // statement that fired the trigger, which means that chunks 0 and 1 do not disappear by
        // themselves.
        ASSERT_TRUE(raw.exec("CREATE TRIGGER third BEFORE INSERT ON BIGSTR WHEN NEW.BS_SEQ = 2 "
                             "BEGIN SELECT RAISE(ABORT, 'no third chunk'); END"));
    }
    KvbString reference, error;
    const KvbString text(std::string(65535 * 3, 'd'));
    EXPECT_FALSE(rda_->writeBigString(text, &reference, &error));
    // On failure the output is the text itself, not a reference to chunks that no longer exist.
    EXPECT_EQ(reference, text);
    EXPECT_TRUE(contains(error.str(), "no third chunk")) << error.str();
    RawDb raw(path_);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM BIGSTR"), "0");
}

// ---------------------------------------------------------------- kept statements

// Statements of SQL with parameters are kept for reuse: each use starts with
// no value of the one before, no two users share one, and a kept statement
// leaves the file free for other connections.
TEST_F(SqliteBackend, KeptStatementsStartOverAndLeaveTheFileFree) {
    ASSERT_TRUE(rda_->paramExec("CREATE TABLE T (A INTEGER, B VARCHAR)", nullptr, 0));
    // One text shared by paramExec and createStatement below, so that both can meet the same kept
    // statement.
    const char* insert = "INSERT INTO T (A, B) VALUES (?, ?)";
    const KvbDatavar one(1), two(2), three(3), x("x");
    ASSERT_TRUE(rda_->paramExec(insert, nullptr, 2, &one, &x));
    // Fewer values than markers are refused, not run with a NULL.
    EXPECT_FALSE(rda_->paramExec(insert, nullptr, 1, &two));
    ASSERT_TRUE(rda_->paramExec(insert, nullptr, 2, &two, &x));
    // A prepared statement may leave a marker unset, which then reads as NULL, whereas paramExec
    // refuses too few values. If the kept statement still held the "x" of the run before, the
    // third row would show it.
    ReposDataAccessStatement* statement = rda_->createStatement(insert);
    ASSERT_NE(statement, nullptr);
    ASSERT_TRUE(statement->setParameter(0, three));
    ASSERT_TRUE(statement->execute());
    statement->release();
    RawDb raw(path_);
    EXPECT_EQ(raw.column("SELECT coalesce(B, 'null') FROM T ORDER BY A"),
              (std::vector<std::string>{"x", "x", "null"}));

    // Two live cursors over one text read their own rows.
    const char* select = "SELECT A FROM T WHERE A >= ? ORDER BY A";
    // The first cursor covers rows 1, 2 and 3, the second only row 3. They are stepped in turn:
    // after two steps the first must stand on 2 while the second still stands on 3. On one shared
    // statement each step would move both.
    ReposDataAccessCursor* first = rda_->paramSelect(select, 1, &one);
    ReposDataAccessCursor* second = rda_->paramSelect(select, 1, &three);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(first->next(), FETCH_ROW);
    ASSERT_EQ(second->next(), FETCH_ROW);
    ASSERT_EQ(first->next(), FETCH_ROW);
    EXPECT_EQ(first->getInt(0), 2);
    EXPECT_EQ(second->getInt(0), 3);
    EXPECT_EQ(second->next(), FETCH_END);
    second->release();
    // Released with rows left: its read must end with it.
    first->release();
    int count = 0;
    ASSERT_TRUE(rda_->paramSingleton("SELECT COUNT(*) FROM T WHERE A >= ?", &count, 1, &one));
    EXPECT_EQ(count, 3);
    statement = rda_->createStatement(select);
    ASSERT_TRUE(statement->setParameter(0, one));
    ReposDataAccessCursor* viaStatement = statement->select();
    ASSERT_EQ(viaStatement->next(), FETCH_ROW);
    viaStatement->release();
    statement->release();
    // BEGIN EXCLUSIVE fails while any other connection holds a read lock, and RawDb does not wait,
    // so a cursor that was released but not reset shows up here. It also removes row 3.
    EXPECT_TRUE(raw.exec("BEGIN EXCLUSIVE; DELETE FROM T WHERE A = 3; COMMIT")) << "no read lock left behind";

    // A kept text follows the schema as it is now: its columns are known
    // before the first row, as a copy of the cursor reads them.
    const char* all = "SELECT * FROM T WHERE A = ?";
    ReposDataAccessCursor* cursor = rda_->paramSelect(all, 1, &one);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->getNumCols(), 2);
    cursor->release();
    // Run through the backend's own connection. The next test makes the same kind of change from
    // another one.
    ASSERT_TRUE(rda_->paramExec("ALTER TABLE T ADD COLUMN C VARCHAR", nullptr, 0));
    cursor = rda_->paramSelect(all, 1, &one);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->getNumCols(), 3);
    EXPECT_EQ(cursor->getColName(2), KvbString("C"));
    cursor->release();
    ASSERT_TRUE(rda_->paramExec("DROP TABLE T", nullptr, 0));
    ASSERT_TRUE(rda_->paramExec("CREATE TABLE T (A INTEGER, C VARCHAR)", nullptr, 0));
    ASSERT_TRUE(raw.exec("INSERT INTO T VALUES (1, 'c')"));
    cursor = rda_->paramSelect(all, 1, &one);
    ASSERT_NE(cursor, nullptr);
    // The new T has two columns again, as at the start, so the count could not reveal an outdated
    // statement. The name of the second column does.
    EXPECT_EQ(cursor->getColName(1), KvbString("C"));
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getString(1), KvbString("c"));
    cursor->release();
    EXPECT_FALSE(rda_->paramExec(insert, nullptr, 2, &one, &x)) << "T has no column B now";
    // The message must name the missing column, so the failure has to come from preparing the old
    // text against the new table.
    EXPECT_NE(rda_->getLastError().find(KvbString("B")), KvbString::npos) << rda_->getLastError().str();

    // More texts than the cache holds, each run twice, all give their own rows.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 40; ++i) {
            const KvbDatavar value(i);
            // -1 is never a right answer, as the expected values run from 0 to 78, so a call that
            // succeeds without writing the result is caught.
            int read = -1;
            ASSERT_TRUE(rda_->paramSingleton(kvbStringFormat("SELECT ? + %d", i), &read, 1, &value));
            // Text i adds i to the value i, so i = 7 gives 14. A statement mixed up with that of
            // another text j would give 7 + j.
            EXPECT_EQ(read, 2 * i);
        }
}

// A kept statement follows a table that gained columns from another
// connection: its columns are the table's as it is now, before the first row
// is read, whether the cursor is read row by row or cached whole.
TEST_F(SqliteBackend, KeptStatementFollowsColumnsAddedElsewhere) {
    ASSERT_TRUE(rda_->paramExec("CREATE TABLE T (A INTEGER, B VARCHAR)", nullptr, 0));
    ASSERT_TRUE(rda_->paramExec("INSERT INTO T VALUES (1, 'b')", nullptr, 0));
    const char* all = "SELECT * FROM T WHERE A = ?";
    const KvbDatavar one(1);
    ReposDataAccessCursor* cursor = rda_->paramSelect(all, 1, &one);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->getNumCols(), 2);
    cursor->release();

    RawDb raw(path_);
    // SQLite notices a schema change made by another connection when a statement is stepped, not
    // when its column count is asked for. The backend therefore has to step before it reports the
    // columns, and must keep the row that this step returns.
    ASSERT_TRUE(raw.exec("ALTER TABLE T ADD COLUMN C VARCHAR DEFAULT 'c'"));
    cursor = rda_->paramSelect(all, 1, &one);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->getNumCols(), 3);
    EXPECT_EQ(cursor->getColName(2), KvbString("C"));
    ASSERT_EQ(cursor->next(), FETCH_ROW) << "the row read to learn the columns is not lost";
    EXPECT_EQ(cursor->getString(2), KvbString("c"));
    // The table has a single row, so a second one here would mean that the row read early was
    // handed out twice.
    EXPECT_EQ(cursor->next(), FETCH_END);
    cursor->release();

    // The same change again for the cached road, where the row already read must end up in the
    // cache exactly once.
    ASSERT_TRUE(raw.exec("ALTER TABLE T ADD COLUMN D INTEGER DEFAULT 4"));
    cursor = rda_->paramSelect(all, 1, &one);
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(cursor->cacheAll());
    EXPECT_EQ(cursor->getNumCols(), 4);
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getInt(3), 4);
    EXPECT_EQ(cursor->next(), FETCH_END);
    cursor->release();
}

// The caller's values may change or go once a call returns: an exec reads
// its texts within the call, and a kept statement does not pass them on to
// its next user; a cursor and a prepared statement, which run later, keep
// their own.
TEST_F(SqliteBackend, CallersValuesMayChangeOnceTheCallReturns) {
    ASSERT_TRUE(rda_->paramExec("CREATE TABLE T (A INTEGER, B VARCHAR)", nullptr, 0));
    const char* insert = "INSERT INTO T (A, B) VALUES (?, ?)";
    const KvbDatavar one(1), two(2), three(3);
    {
        // The text lives only inside this block. The kept statement outlives it, so a pointer left
        // bound would refer to freed memory at the next use.
        const KvbDatavar text(KvbString("a text long enough for the heap, one"));
        ASSERT_TRUE(rda_->paramExec(insert, nullptr, 2, &one, &text));
    }
    ReposDataAccessStatement* statement = rda_->createStatement(insert);
    ASSERT_NE(statement, nullptr);
    // Sets only A. If the text bound by the exec above were still attached, row 2 would not read
    // NULL.
    ASSERT_TRUE(statement->setParameter(0, two));
    ASSERT_TRUE(statement->execute()) << "B left unset reads NULL";
    statement->release();

    // Overwritten in place (same length) after the bind, before the run.
    const KvbDatavar overwrite(KvbString("a text long enough for the heap, XXX"));
    KvbDatavar text(KvbString("a text long enough for the heap, two"));
    statement = rda_->createStatement(insert);
    ASSERT_TRUE(statement->setParameter(0, three));
    // The statement has to copy the value here, because text is overwritten before execute() runs.
    ASSERT_TRUE(statement->setParameter(1, text));
    text = overwrite;
    ASSERT_TRUE(statement->execute());
    statement->release();

    KvbDatavar key(KvbString("a text long enough for the heap, two"));
    ReposDataAccessCursor* cursor = rda_->paramSelect("SELECT A FROM T WHERE B = ?", 1, &key);
    ASSERT_NE(cursor, nullptr);
    // The query matches row 3, whose text ends in "two". If the cursor read the caller's variable
    // again at the first fetch, it would look for the overwritten text and find nothing.
    key = overwrite;
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getInt(0), 3);
    EXPECT_EQ(cursor->next(), FETCH_END);
    cursor->release();

    RawDb raw(path_);
    EXPECT_EQ(raw.column("SELECT A || ':' || coalesce(B, 'null') FROM T ORDER BY A"),
              (std::vector<std::string>{"1:a text long enough for the heap, one", "2:null",
                                        "3:a text long enough for the heap, two"}));
}

// ---------------------------------------------------------------- next ids

TEST_F(SqliteBackend, NextIdInsertFailures) {
    ASSERT_TRUE(createMinimal());
    {
        RawDb raw(path_);
        // Two ways for a new counter to fail: for 'BAD' the insert itself raises an error, while
        // for 'GONE' it succeeds and the row is deleted at once, so the next read misses the key
        // again.
        ASSERT_TRUE(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON UCURID WHEN NEW.NI_KEY = 'BAD' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        ASSERT_TRUE(raw.exec("CREATE TRIGGER vanish AFTER INSERT ON UCURID WHEN NEW.NI_KEY = 'GONE' "
                             "BEGIN DELETE FROM UCURID WHERE NI_KEY = 'GONE'; END"));
    }
    KvlogCaptureScope capture;
    // The backend logs each paramExec at trace level. The level has to be this low, or the count
    // of inserts below would stay at 0.
    LevelScope level(kRdaLogger, KVLOG_TRACE);
    KvbDatavar id;
    KvbString error;
    EXPECT_FALSE(rda_->getNextIds("BAD", 1, &id, &error));
    EXPECT_TRUE(contains(error.str(), "refused"));
    // Counts the insert attempts by their log lines, since a refused or vanished row leaves
    // nothing in the table to count.
    auto inserts = [&] {
        int n = 0;
        for (const KvlogRecord& r : capture.sink().records(kRdaLogger))
            if (contains(r.text, "paramExec_INT") && contains(r.text, "INSERT INTO")) ++n;
        return n;
    };
    EXPECT_EQ(inserts(), 1) << "a failed insert is not tried again";
    // Starts the count again, so the 1 expected below belongs to 'GONE' alone.
    capture.sink().clear();
    EXPECT_FALSE(rda_->getNextIds("GONE", 1, &id, &error));
    EXPECT_EQ(inserts(), 1) << "a key missing a second time fails without another insert";
    EXPECT_EQ(error.str(), kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, 1725, "GONE").str());
}

// A read that fails on a lock held past the busy timeout: the query, which
// runs at the call, and the counter that drew through it both say why.
TEST_F(SqliteBackend, ReadsFailingOnALockKeepSqlitesText) {
    ASSERT_TRUE(createMinimal());
    KvbDatavar id;
    // Creates the counter and draws id 1 before the lock is taken, so the failures below come from
    // the lock and not from a missing key.
    ASSERT_TRUE(rda_->getNextId("JOB", &id)) << rda_->getLastError().str();
    RawDb raw(path_);
    // An exclusive lock shuts out readers too, while an immediate one would still let the SELECTs
    // through.
    ASSERT_TRUE(raw.exec("BEGIN EXCLUSIVE"));
    KvbString error;
    EXPECT_FALSE(rda_->getNextIds("JOB", 1, &id, &error));
    EXPECT_TRUE(contains(error.str(), "locked")) << "[" << error.str() << "]";
    // The query already runs inside paramSelect, so the lock gives a null cursor at the call and
    // not an error at the first next().
    EXPECT_EQ(rda_->paramSelect("SELECT NI_VAL FROM UCURID", 0), nullptr);
    EXPECT_TRUE(contains(rda_->getLastError().str(), "locked")) << "[" << rda_->getLastError().str() << "]";
    ReposDataAccessStatement* statement = rda_->createStatement("SELECT NI_VAL FROM UCURID WHERE NI_KEY = ?");
    ASSERT_NE(statement, nullptr);
    ASSERT_TRUE(statement->setParameter(0, KvbDatavar("JOB")));
    EXPECT_EQ(statement->select(), nullptr);
    EXPECT_TRUE(contains(rda_->getLastError().str(), "locked")) << "[" << rda_->getLastError().str() << "]";
    statement->release();
    ASSERT_TRUE(raw.exec("COMMIT"));
    ASSERT_TRUE(rda_->getNextId("JOB", &id)) << rda_->getLastError().str();
    // The failed draw used up no id: 1 came before the lock and 2 comes after it.
    EXPECT_EQ(id.asInt(), 2);
}

TEST_F(SqliteBackend, UpdateComparesWithTheValueRead) {
    ASSERT_TRUE(createMinimal());
    KvbDatavar id;
    ASSERT_TRUE(rda_->getNextIds("RACE", 1, &id, nullptr));  // NI_VAL 1

    // Between our read (1) and our update, another writer takes ids 2 and 3
    // (NI_VAL 1 -> 3). The sink does that when our update's trace line
    // passes, which is after the read and before the update runs.
    class MoveOnUpdate final : public KvlogSink {
    public:
        explicit MoveOnUpdate(std::string path) : path_(std::move(path)) {}
        void write(const KvlogRecord& r) override {
            // Acts once, on the first UPDATE traced. done_ is set before the raw update and also
            // tells the test that the race really took place.
            if (done_ || !contains(r.text, "paramExec_INT") || !contains(r.text, "UPDATE")) return;
            done_ = true;
            // This runs inside the backend's own call. RawDb does not wait for locks, so the
            // update succeeds only because the backend holds no lock on the file between its read
            // and its update.
            RawDb raw(path_);
            raw.exec("UPDATE UCURID SET NI_VAL = 3 WHERE NI_KEY = 'RACE'");
        }
        bool done_ = false;

    private:
        std::string path_;
    };
    auto sink = std::make_shared<MoveOnUpdate>(path_);
    LevelScope level(kRdaLogger, KVLOG_TRACE);
    auto previous = kvlogSetSink(sink);
    // We ask for 5 ids after reading 1: a "less than" guard (NI_VAL < 6)
    // would let our update pass over the other writer's 3 and hand out ids
    // 2 and 3 a second time.
    const bool ok = rda_->getNextIds("RACE", 5, &id, nullptr);
    // The old sink goes back before the assertions, since a failing ASSERT returns from the test
    // and would leave this one installed.
    kvlogSetSink(previous);
    ASSERT_TRUE(sink->done_);
    ASSERT_TRUE(ok) << rda_->getLastError().str();
    // The first try reads 1 and wants to store 6, but the value is no longer 1, so it changes no
    // row. The second try reads 3, stores 3 + 5 = 8, and hands out ids 4 to 8.
    EXPECT_EQ(id.asInt(), 4) << "the call retries from the moved value";
    RawDb raw(path_);
    EXPECT_EQ(raw.one("SELECT NI_VAL FROM UCURID WHERE NI_KEY = 'RACE'"), "8");
}

// ---------------------------------------------------------------- tables

TEST_F(SqliteBackend, BothDictionariesCreated) {
    ASSERT_TRUE(createDictionary(false)) << rda_->getLastError().str();
    // Both dictionaries go into one file, so their table names must not clash.
    ASSERT_TRUE(createDictionary(true)) << rda_->getLastError().str();
    std::vector<std::string> expected = dictionaryTables(false);
    const std::vector<std::string> ncoa = dictionaryTables(true);
    expected.insert(expected.end(), ncoa.begin(), ncoa.end());
    RawDb raw(path_);
    // Rows enter sqlite_master in the order of creation, so ordering by rowid checks the order of
    // the tables as well as their names.
    std::vector<std::string> tables = raw.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
    EXPECT_EQ(tables, expected);
    // One progress line per table, in dictionary order.
    std::vector<std::string> progress;
    for (const std::string& t : expected) progress.push_back("Table " + t);
    EXPECT_EQ(callback_.progress, progress);

    // SQLite drops the database qualifier when it stores the statement, so "main." does not appear
    // here although the backend's own DDL carries it.
    EXPECT_EQ(sqlOf("UCURID"), "CREATE TABLE \"UCURID\" (NI_KEY VARCHAR, NI_VAL INTEGER)");
    EXPECT_EQ(sqlOf("idx100"), "CREATE INDEX idx100 ON UCURID(NI_KEY)");
    // The key spans both columns because a long string has several rows with the same BS_REFID.
    // The text is compared exactly, down to the double space before PRIMARY KEY.
    EXPECT_EQ(sqlOf("BIGSTR"),
              "CREATE TABLE \"BIGSTR\" (BS_REFID INTEGER, BS_SEQ INTEGER, BS_DATA VARCHAR,  PRIMARY KEY (BS_REFID, BS_SEQ))");
    EXPECT_EQ(sqlOf("idx_cpd1"), "CREATE INDEX idx_cpd1 ON TRIG(EX_ID, RU_ID)");
    EXPECT_EQ(sqlOf("idx_cpd2"), "CREATE INDEX idx_cpd2 ON EXPROP(EX_ID, RU_ID)");
    EXPECT_EQ(sqlOf("idx_cpd3"), "CREATE INDEX idx_cpd3 ON IMPRCS(RCS_IDTY, RCS_TYPE)");
    // A lineage resource is found through both columns, not by walking every
    // resource of its type.
    const std::vector<std::string> plan =
        raw.column("EXPLAIN QUERY PLAN SELECT RCS_ID FROM IMPRCS WHERE RCS_IDTY='x' AND RCS_TYPE='File'", 3);
    // Column 3 of EXPLAIN QUERY PLAN is the readable description. One row means that the query is
    // answered by a single look-up.
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_TRUE(contains(plan[0], "idx_cpd3")) << plan[0];
    const std::string fld = sqlOf("FLD");
    std::string metrics;
    // Builds the run "MET_0 VARCHAR ,MET_1 VARCHAR ,..." with no comma after MET_23, in the
    // spacing the backend uses.
    for (int i = 0; i < 24; ++i) metrics += "MET_" + std::to_string(i) + " VARCHAR " + (i < 23 ? "," : "");
    EXPECT_TRUE(contains(fld, metrics)) << fld;
    // The metric columns sit where the placeholder is.
    std::vector<std::string> fldColumns = raw.column("SELECT name FROM pragma_table_info('FLD')");
    std::vector<std::string> dictionary;
    for (int i = 0;; ++i) {
        const ColumnSpec* spec = getColumnSpec(i);
        if (isEndRecord(spec)) {
            // End records before FLD are skipped because the list is still empty. The first one
            // after its columns stops the walk.
            if (!dictionary.empty()) break;
            continue;
        }
        if (std::string(spec->tableName) != "FLD") continue;
        // One dictionary record with this flag stands for 24 real columns, so it is expanded in
        // place and its own name never appears.
        if (spec->flags & MetricColumns)
            for (int m = 0; m < 24; ++m) dictionary.push_back("MET_" + std::to_string(m));
        else
            dictionary.push_back(spec->columnName);
    }
    EXPECT_EQ(fldColumns, dictionary);

    // Multi-chunk big strings fit the table this backend made.
    const std::string text(200000, 'z');
    // At 65535 characters a chunk, 200000 characters make three full chunks and one of 3395, so
    // four rows share one BS_REFID.
    KvbString reference, back;
    ASSERT_TRUE(rda_->writeBigString(KvbString(text), &reference, nullptr)) << rda_->getLastError().str();
    ASSERT_TRUE(rda_->readBigString(reference, &back, nullptr));
    EXPECT_EQ(back.str(), text);
}

TEST_F(SqliteBackend, DropRecreateAndCancel) {
    ASSERT_TRUE(createDictionary(false));
    const KvbDatavar key("K"), value(5);
    // Without this row the count of 0 below would hold even if the table had not been dropped.
    ASSERT_TRUE(rda_->paramExec("INSERT INTO UCURID (NI_KEY, NI_VAL) VALUES (?,?)", nullptr, 2, &key, &value));
    TableCreateOptions options;
    options.dropTables = true;
    options.createTables = true;
    ASSERT_TRUE(rda_->createTables(options)) << rda_->getLastError().str();
    RawDb raw(path_);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM UCURID"), "0");
    EXPECT_TRUE(std::find(callback_.messages.begin(), callback_.messages.end(), "DROP TABLE main.\"UCURID\"") !=
                callback_.messages.end());

    callback_.progress.clear();
    // The earlier calls have already reported progress, so the list is cleared first. The run then
    // stops at the third report, with two tables dropped and made again.
    callback_.cancelAt = 3;
    EXPECT_FALSE(rda_->createTables(options));
    EXPECT_EQ(callback_.progress.size(), 3u);
    // The cancel comes before the third table's drop.
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sqlite_master WHERE name = '" + dictionaryTables(false)[2] + "'"), "1");
}

TEST_F(SqliteBackend, UpdateAddsWhatIsMissingAndNothingElse) {
    ASSERT_TRUE(createDictionary(false));
    {
        RawDb raw(path_);
        ASSERT_TRUE(raw.exec("DROP TABLE UCURID"));
        // Leaves FLD with MET_0 to MET_19, like a table made for fewer metric columns.
        for (int m = 20; m < 24; ++m) ASSERT_TRUE(raw.exec("ALTER TABLE FLD DROP COLUMN MET_" + std::to_string(m)));
        // As in a repository made before the lineage look-up had its index.
        ASSERT_TRUE(raw.exec("DROP INDEX idx_cpd3"));
    }
    callback_.messages.clear();
    ASSERT_TRUE(rda_->updateTables(TableCreateOptions())) << rda_->getLastError().str();
    std::vector<std::string> ddl;
    for (const std::string& m : callback_.messages)
        if (startsWith(m, "CREATE TABLE") || startsWith(m, "ALTER TABLE")) ddl.push_back(m);
    // One missing table plus four missing columns. CREATE INDEX lines are not collected in ddl;
    // the indexes are checked through sqlOf instead.
    ASSERT_EQ(ddl.size(), 5u);
    EXPECT_EQ(ddl[0], "CREATE TABLE main.\"UCURID\" (NI_KEY VARCHAR, NI_VAL INTEGER)");
    // ddl[0] is the table, so MET_20 to MET_23 are found at m - 19, that is at 1 to 4.
    for (int m = 20; m < 24; ++m)
        EXPECT_EQ(ddl[static_cast<std::size_t>(m - 19)], "ALTER TABLE main.\"FLD\" ADD COLUMN MET_" + std::to_string(m) + " VARCHAR");
    EXPECT_EQ(sqlOf("idx100"), "CREATE INDEX idx100 ON UCURID(NI_KEY)") << "the new table's index is made";
    EXPECT_EQ(sqlOf("idx_cpd3"), "CREATE INDEX idx_cpd3 ON IMPRCS(RCS_IDTY, RCS_TYPE)");

    // Up to date: no DDL at all (a compound index is found by its columns,
    // not tried again by name), and nothing to warn about.
    callback_.messages.clear();
    KvlogCaptureScope capture;
    LevelScope level(kRdaLogger, KVLOG_WARNING);
    ASSERT_TRUE(rda_->updateTables(TableCreateOptions()));
    for (const std::string& m : callback_.messages) {
        EXPECT_FALSE(startsWith(m, "CREATE")) << m;
        EXPECT_FALSE(startsWith(m, "ALTER TABLE")) << m;
        EXPECT_FALSE(startsWith(m, "DROP")) << m;
    }
    // An attempt to create something that exists and then ignore the error would leave a warning
    // here even though the file looks right.
    EXPECT_EQ(capture.sink().records(kRdaLogger, KVLOG_WARNING).size(), 0u);
}

TEST_F(SqliteBackend, CallerArraysNotNullAndBadTypes) {
    static const ColumnSpec first[] = {
        {"XTAB", "X_ID", 2, 0, PrimaryKey, 0, 5, 0, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    };
    // The same table with two more columns: X_OPT may be NULL and can be added to a filled table,
    // while X_REQ is NOT NULL without a default and cannot.
    static const ColumnSpec grown[] = {
        {"XTAB", "X_ID", 2, 0, PrimaryKey, 0, 5, 0, ""},
        {"XTAB", "X_OPT", 4, 0, Indexed, 0, 5, 950, ""},
        {"XTAB", "X_REQ", 2, 0, NotNull, 0, 5, 0, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    };
    // 6 is not a type code that the backend can turn into a column type, and the error must repeat
    // it.
    static const ColumnSpec badType[] = {
        {"YTAB", "Y_ID", 6, 0, 0, 0, 5, 0, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    };
    // Pasted into a CREATE TABLE, this name would end the statement early and drop XTAB. The count
    // at the end of the test shows that XTAB is still there.
    static const ColumnSpec badName[] = {
        {"ZTAB", "Z_ID INTEGER); DROP TABLE XTAB; --", 2, 0, 0, 0, 5, 0, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    };
    TableCreateOptions options;
    options.createTables = true;
    options.columns = first;
    ASSERT_TRUE(rda_->createTables(options));
    // SQLite refuses a NOT NULL column without a default once the table has rows.
    ASSERT_TRUE(rda_->paramExec("INSERT INTO XTAB (X_ID) VALUES (1)", nullptr, 0));
    options.columns = grown;
    // The update as a whole fails on X_REQ, yet the ALTER for X_OPT was issued, as the recorded
    // message shows.
    EXPECT_FALSE(rda_->updateTables(options));
    EXPECT_TRUE(contains(rda_->getLastError().str(), "NOT NULL")) << rda_->getLastError().str();
    EXPECT_TRUE(std::find(callback_.messages.begin(), callback_.messages.end(),
                          "ALTER TABLE main.\"XTAB\" ADD COLUMN X_OPT VARCHAR") != callback_.messages.end());

    options.columns = badType;
    EXPECT_FALSE(rda_->createTables(options));
    EXPECT_EQ(rda_->getLastError().str(), kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, 1062, 6).str());
    options.columns = badName;
    {
        LevelScope level(kRdaLogger, KVLOG_ERROR);
        KvlogCaptureScope capture;
        EXPECT_FALSE(rda_->createTables(options));
        const auto records = capture.sink().records(kRdaLogger, KVLOG_ERROR);
        // A fatal check, because records[0] is read right after it.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(contains(records[0].text, badName[0].columnName)) << "the log names what was refused";
    }
    EXPECT_EQ(rda_->getLastError().str(), message(1161));
    RawDb raw(path_);
    // Only XTAB exists: neither refused array left a table behind.
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('XTAB', 'YTAB', 'ZTAB')"), "1");
}

TEST_F(SqliteBackend, ResultTableIndexesAndQuotedDrop) {
    // The number given to the index calls is the suffix of the table name: 12 means FRQDST12, 3
    // means HSM3 or HCM3.
    ASSERT_TRUE(rda_->paramExec("CREATE TABLE FRQDST12 (fr_value VARCHAR, fr_count INTEGER)", nullptr, 0));
    ASSERT_TRUE(rda_->paramExec("CREATE TABLE HSM3 (FIELDIDX INTEGER, GRPFLD1 VARCHAR, GRPFLD2 VARCHAR)", nullptr, 0));
    ASSERT_TRUE(rda_->paramExec("CREATE TABLE HCM3 (GRPFLD1 VARCHAR)", nullptr, 0));
    ASSERT_TRUE(rda_->createFrequencyIndexes(12)) << rda_->getLastError().str();
    // The second argument is the number of group fields. With 2, HSM3 gets indexes on GRPFLD1 and
    // GRPFLD2 besides the one on FIELDIDX.
    ASSERT_TRUE(rda_->createHSMIndexes(3, 2));
    ASSERT_TRUE(rda_->createHCMIndexes(3, 1));
    // No table HCM4 exists, so this succeeds only if the call returns before it touches the
    // database.
    EXPECT_TRUE(rda_->createHCMIndexes(4, 0)) << "no group fields: nothing to do";
    RawDb raw(path_);
    // SQLite compares names byte by byte, so the upper-case ones sort before "fk_".
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
              (std::vector<std::string>{"HCM3_GRPFLD1_idx", "HSM3_FIELDIDX_idx", "HSM3_GRPFLD1_idx",
                                        "HSM3_GRPFLD2_idx", "fk_frqdist_fr_count12", "fk_frqdist_fr_val12"}));
    // The index names are now taken, so the same call must fail and not pass as already done.
    EXPECT_FALSE(rda_->createFrequencyIndexes(12));
    EXPECT_TRUE(startsWith(rda_->getLastError().str(), "[1063]")) << rda_->getLastError().str();

    // dropTable takes a name with or without quotes. Quoting it a second time would look for a
    // table whose name contains the quote marks.
    EXPECT_TRUE(rda_->dropTable("\"FRQDST12\""));
    EXPECT_TRUE(rda_->dropTable("HSM3"));
    // Dropping a table that is already gone is reported as a failure.
    EXPECT_FALSE(rda_->dropTable("HSM3"));
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'table'"), (std::vector<std::string>{"HCM3"}));
}

// Checks the mapping from a declared column type to the value type. Length suffixes and letter
// case make no difference, and both an empty declaration and BLOB read as KVB_INT.
TEST_F(SqliteBackend, DeclaredTypesReadByAffinity) {
    struct Case {
        const char* declared;
        int type;
    } cases[] = {{"INTEGER", KVB_INT}, {"FLOAT", KVB_REAL},     {"STRING", KVB_STRING}, {"VARCHAR", KVB_STRING},
                 {"TEXT", KVB_STRING}, {"BIGINT", KVB_INT},    {"NVARCHAR(20)", KVB_STRING}, {"CLOB", KVB_STRING},
                 {"REAL", KVB_REAL},   {"DOUBLE", KVB_REAL},   {"", KVB_INT},          {"BLOB", KVB_INT},
                 {"varchar", KVB_STRING}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declared);
        EXPECT_EQ(RDA_Sqlite::columnTypeFromDeclaration(c.declared), c.type);
    }
}

// Two backends build their schemas in one process at the same time, each on its own file. What
// they share is the code and the dictionaries, so shared state in the schema building would show
// up as differing files.
TEST(SqliteSchema, TwoThreadsCreatingTwoFilesAgree) {
    ScratchDir dir;
    std::string files[2] = {dir.file("a.db"), dir.file("b.db")};
    bool ok[2] = {false, false};
    // Each thread writes only its own element of ok, and the values are read after both joins, so
    // no lock is needed. A backend that cannot be opened leaves its element false.
    auto build = [&](int i) {
        KvbString error;
        ReposDataAccess* rda = createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(files[i]), "", nullptr, &error);
        if (rda == nullptr) return;
        TableCreateOptions options;
        options.createTables = true;
        ok[i] = rda->createTables(options);
        options.useNCOADictionary = true;
        ok[i] = ok[i] && rda->createTables(options);
        rda->release();
    };
    std::thread a(build, 0), b(build, 1);
    a.join();
    b.join();
    ASSERT_TRUE(ok[0] && ok[1]);
    RawDb ra(files[0]), rb(files[1]);
    // Indexes that SQLite makes by itself for a primary key have a NULL sql, which would turn the
    // whole joined text into NULL without the coalesce.
    const char* sql = "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER BY rowid";
    const auto schemaA = ra.column(sql);
    // Two files that both stayed nearly empty would also agree, so a minimum size comes first.
    EXPECT_GT(schemaA.size(), 130u);
    EXPECT_EQ(schemaA, rb.column(sql));
}
