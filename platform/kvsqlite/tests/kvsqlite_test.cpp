/*
 * Exercises a SQLite wrapper against real database files, each test working in a temporary
 * directory of its own. Control runs from createSqliteDatabase or openSqliteDatabase to a database
 * object, from there to prepared statements, and on to result sets that are stepped row by row. A
 * step gives 1 for a row, 0 at the end and 2 for a failure. When opening fails there is no object
 * to ask, so the text comes from getSqliteErrorMessage; later failures are read from the database
 * or the statement. The tests also fix lifetime and order rules: when binds are accepted, what a
 * reset or release undoes, and which outputs a failed call touches.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "kvsqlite/kvsqlite.h"
#include "sqlite_lock_holder.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty directory and removes it afterwards, so database files never carry over
// from one test to the next.
class KvSqlite : public ::testing::Test {
protected:
    void SetUp() override {
        const char* root = std::getenv("REPOS_TEST_TMP");
        // The process id and the test name together keep test processes running at the same time
        // apart, even when they share one root directory.
        dir_ = fs::path(root ? root : fs::temp_directory_path().string()) /
               ("kvsqlite_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown can leave a directory under the same name, since process
        // ids are reused. Its old database would make the create calls open stale tables.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    KvbString file(const char* name) const { return KvbString((dir_ / name).string()); }

    fs::path dir_;
};

}  // namespace

TEST_F(KvSqlite, CreateKeepsAnExistingDatabase) {
    {
        // The inner scope drops this connection before the second create, so the row has to come
        // from the file and not from a connection still open.
        auto db = createSqliteDatabase(file("a.db"), 0);
        ASSERT_NE(db, nullptr);
        ASSERT_TRUE(db->execute("CREATE TABLE t (x INTEGER)"));
        ASSERT_TRUE(db->execute("INSERT INTO t VALUES (7)"));
    }
    auto again = createSqliteDatabase(file("a.db"), 0);
    ASSERT_NE(again, nullptr);
    auto rows = again->query("SELECT x FROM t");
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->step(), 1);
    EXPECT_EQ(rows->getInt(0), 7);
}

TEST_F(KvSqlite, OpenFailuresCarryAText) {
    // Opening, unlike creating, must not make the file: the result is null, a text is set, and the
    // directory still has no missing.db.
    EXPECT_EQ(openSqliteDatabase(file("missing.db"), 0), nullptr);
    EXPECT_FALSE(getSqliteErrorMessage().isEmpty());
    EXPECT_FALSE(fs::exists(dir_ / "missing.db"));

    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // SQLite looks at the file.
    std::ofstream(dir_ / "text.db") << "this is no database at all, just some text that is long enough\n";
    EXPECT_EQ(openSqliteDatabase(file("text.db"), 0), nullptr);
    EXPECT_NE(getSqliteErrorMessage().find("not a database"), KvbString::npos) << getSqliteErrorMessage().str();
    // Creating over it must not wipe it either.
    EXPECT_EQ(createSqliteDatabase(file("text.db"), 0), nullptr);
    // The text is 63 bytes long; a create that truncated the file would leave 0.
    EXPECT_GT(fs::file_size(dir_ / "text.db"), 10u);

    EXPECT_EQ(createSqliteDatabase(file("x.db"), 1), nullptr);
    EXPECT_EQ(createSqliteDatabase("", 0), nullptr);
}

TEST_F(KvSqlite, ExecuteReportsCodesAndChangeCounts) {
    auto db = createSqliteDatabase(file("a.db"), 0);
    ASSERT_NE(db, nullptr);
    // Starting at -1 shows that the zeros checked below were written by the call and were not
    // simply left over.
    int code = -1, rows = -1;
    ASSERT_TRUE(db->execute("CREATE TABLE t (x INTEGER)", &code, &rows));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rows, 0);
    ASSERT_TRUE(db->execute("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)", &code, &rows));
    // Both rows match because there is no WHERE, hence a count of 2.
    ASSERT_TRUE(db->execute("UPDATE t SET x = x + 1", &code, &rows));
    EXPECT_EQ(rows, 2);
    // A statement that changes nothing must not report the previous count.
    ASSERT_TRUE(db->execute("CREATE INDEX i ON t(x)", &code, &rows));
    EXPECT_EQ(rows, 0);
    EXPECT_FALSE(db->execute("INSERT INTO nowhere VALUES (1)", &code, &rows));
    // 1 is SQLite's general error code, SQLITE_ERROR, which a missing table gives.
    EXPECT_EQ(code, 1);
    EXPECT_NE(db->getErrorMessage().find("nowhere"), KvbString::npos);
}

TEST_F(KvSqlite, BusyWhileAnotherConnectionWrites) {
    auto a = createSqliteDatabase(file("a.db"), 0);
    auto b = openSqliteDatabase(file("a.db"), 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the
    // second connection collides already at its own BEGIN.
    ASSERT_TRUE(a->execute("BEGIN IMMEDIATE TRANSACTION"));
    int code = 0;
    EXPECT_FALSE(b->execute("BEGIN IMMEDIATE TRANSACTION", &code));
    EXPECT_EQ(code, KVSQLITE_BUSY);
    ASSERT_TRUE(a->execute("COMMIT TRANSACTION"));
    // The failed BEGIN left no transaction open on b, so the same statement works as soon as a has
    // committed.
    EXPECT_TRUE(b->execute("BEGIN IMMEDIATE TRANSACTION", &code));
    EXPECT_TRUE(b->execute("ROLLBACK TRANSACTION"));
}

// Another process holding the file: a short hold is waited out, a hold past
// the open's patience fails with a text that says the file is locked.
TEST_F(KvSqlite, OpenWaitsForAnotherProcessesLock) {
    {
        // Closed at the end of this scope, so that the only lock the opens below can meet is the
        // holder's.
        auto db = createSqliteDatabase(file("a.db"), 0);
        ASSERT_NE(db, nullptr);
        ASSERT_TRUE(db->execute("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (7)"));
    }
    const std::string path = file("a.db").str();
    // The two hold times bracket the wait built into opening: it must last longer than 1000 ms and
    // give up before 30000 ms. Changing that wait beyond either bound breaks a case.
    struct Case {
        const char* label;
        int holdMs;
        bool opens;
    } cases[] = {{"held for a second", 1000, true}, {"held past the wait", 30000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new holder for each case, declared before db so that the connection is destroyed first
        // when the iteration ends.
        repostest::SqliteLockHolder holder;
        std::string why;
        ASSERT_TRUE(holder.start(path, c.holdMs, &why)) << why;
        auto db = openSqliteDatabase(file("a.db"), 0);
        if (c.opens) {
            ASSERT_NE(db, nullptr) << getSqliteErrorMessage().str();
            double value = 0;
            // Reading the row shows that the connection is usable after the wait, not merely that
            // a pointer came back.
            EXPECT_TRUE(db->queryDouble("SELECT x FROM t", &value)) << db->getErrorMessage().str();
            EXPECT_EQ(value, 7);
            EXPECT_TRUE(holder.finish());
        } else {
            EXPECT_EQ(db, nullptr);
            const std::string text = getSqliteErrorMessage().str();
            EXPECT_NE(text.find("locked"), std::string::npos) << text;
            EXPECT_NE(text.find("busy"), std::string::npos) << text;
        }
    }
}

TEST_F(KvSqlite, StatementBindsFromZeroAndRunsAgain) {
    auto db = createSqliteDatabase(file("a.db"), 0);
    ASSERT_TRUE(db->execute("CREATE TABLE t (i INTEGER, r FLOAT, s VARCHAR, n VARCHAR)"));
    // Markers count from 0 here, while SQLite's own bind functions count from 1; the last of these
    // four is therefore index 3.
    auto insert = db->prepare("INSERT INTO t VALUES (?,?,?,?)");
    ASSERT_NE(insert, nullptr);
    int rows = 0;
    // No reset stands between the rounds: execute has to leave the statement ready for new binds,
    // because SQLite refuses to bind on a statement whose run has not been reset.
    for (int i = 0; i < 3; ++i) {
        insert->bindInt(0, i);
        insert->bindDouble(1, i + 0.5);
        insert->bindText(2, KvbString("s" + std::to_string(i)));
        // A null string binds SQL NULL, not an empty text; the select below checks this through
        // the column type and isNull.
        insert->bindText(3, KvbString());
        ASSERT_TRUE(insert->execute(&rows));
        EXPECT_EQ(rows, 1);
    }
    auto select = db->prepare("SELECT i, r, s, n FROM t WHERE i >= ? ORDER BY i");
    ASSERT_NE(select, nullptr);
    // The loop stored i = 0, 1 and 2, so a bound of 1 gives two rows: the steps return 1, 1 and
    // then 0.
    select->bindInt(0, 1);
    auto rs = select->query();
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(rs->getColumnCount(), 4);
    EXPECT_EQ(rs->getColumnName(2), KvbString("s"));
    ASSERT_EQ(rs->step(), 1);
    EXPECT_EQ(rs->getColumnType(0), KVSQLITE_INTEGER);
    EXPECT_EQ(rs->getColumnType(1), KVSQLITE_FLOAT);
    EXPECT_EQ(rs->getColumnType(2), KVSQLITE_TEXT);
    EXPECT_EQ(rs->getColumnType(3), KVSQLITE_NULL);
    EXPECT_EQ(rs->getInt(0), 1);
    EXPECT_DOUBLE_EQ(rs->getDouble(1), 1.5);
    EXPECT_EQ(rs->getText(2), KvbString("s1"));
    EXPECT_TRUE(rs->getText(3).isNull());
    ASSERT_EQ(rs->step(), 1);
    ASSERT_EQ(rs->step(), 0);
    // The end is sticky. A bare sqlite3_step called again after the last row can start the query
    // over and would return the first row anew.
    EXPECT_EQ(rs->step(), 0);
    // Ends the run, so that the statement accepts the new bind below.
    rs->release();
    // New binds, new run.
    select->bindInt(0, 2);
    rs = select->query();
    ASSERT_EQ(rs->step(), 1);
    EXPECT_EQ(rs->getInt(0), 2);
    EXPECT_EQ(rs->step(), 0);

    // Prepared before the unique index exists, so the run has to take the changed schema into
    // account. The value 1 is already in the table from the loop and must be refused.
    auto bad = db->prepare("INSERT INTO t (i) VALUES (?)");
    ASSERT_TRUE(db->execute("CREATE UNIQUE INDEX u ON t(i)"));
    bad->bindInt(0, 1);
    EXPECT_FALSE(bad->execute());
    EXPECT_NE(bad->getErrorMessage().find("UNIQUE"), KvbString::npos) << bad->getErrorMessage().str();
    // A constraint failure must not wedge the statement: with an unused value the same object runs
    // again.
    bad->bindInt(0, 10);
    EXPECT_TRUE(bad->execute());

    EXPECT_EQ(db->prepare("SELECT * FROM nowhere"), nullptr);
    // A text holding only a comment compiles to no statement at all, which SQLite itself does not
    // count as an error; prepare still returns null.
    EXPECT_EQ(db->prepare("  -- nothing"), nullptr);
}

// A statement kept for reuse starts over with every marker unbound.
TEST_F(KvSqlite, ResetEndsTheRunAndUnbinds) {
    auto db = createSqliteDatabase(file("a.db"), 0);
    ASSERT_TRUE(db->execute("CREATE TABLE t (x INTEGER, y VARCHAR); INSERT INTO t VALUES (1, 'a');"
                            "INSERT INTO t VALUES (2, 'b')"));
    auto select = db->prepare("SELECT x FROM t WHERE x >= ? ORDER BY x");
    ASSERT_NE(select, nullptr);
    select->bindInt(0, 1);
    auto rs = select->query();
    ASSERT_EQ(rs->step(), 1);
    // This drops the result set through its smart pointer, in the middle of its run; the arrow
    // call on the next line is the statement's own reset.
    rs.reset();
    ASSERT_TRUE(select->reset());
    // x >= NULL holds for no row.
    rs = select->query();
    EXPECT_EQ(rs->step(), 0);
    rs.reset();

    auto insert = db->prepare("INSERT INTO t VALUES (?, ?)");
    // These two binds are never executed. After the reset only x is bound again, so the stored row
    // is (5, NULL); a surviving bind would show up as 'd'.
    insert->bindInt(0, 4);
    insert->bindText(1, KvbString("d"));
    ASSERT_TRUE(insert->reset());
    insert->bindInt(0, 5);
    ASSERT_TRUE(insert->execute());
    auto row = db->query("SELECT y FROM t WHERE x = 5");
    ASSERT_EQ(row->step(), 1);
    EXPECT_TRUE(row->getText(0).isNull());
    row.reset();

    insert->release();
    // A released statement has nothing left to reset and reports failure.
    EXPECT_FALSE(insert->reset());
}

// The result set has to keep alive what it reads from: the statement is dropped, the database
// closed and its pointer dropped, and both rows still arrive. Only its own release ends it, after
// which step returns 2 and the column count is 0.
TEST_F(KvSqlite, ResultSetOutlivesItsStatementAndDatabase) {
    auto db = createSqliteDatabase(file("a.db"), 0);
    ASSERT_TRUE(db->execute("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"));
    auto statement = db->prepare("SELECT x FROM t ORDER BY x");
    auto rs = statement->query();
    statement.reset();
    db->close(0);
    db.reset();
    ASSERT_EQ(rs->step(), 1);
    EXPECT_EQ(rs->getInt64(0), 1);
    ASSERT_EQ(rs->step(), 1);
    EXPECT_EQ(rs->step(), 0);
    rs->release();
    EXPECT_EQ(rs->step(), 2);
    EXPECT_EQ(rs->getColumnCount(), 0);
}

TEST_F(KvSqlite, QueryDoubleReadsTheFirstValue) {
    auto db = createSqliteDatabase(file("a.db"), 0);
    // Column x has no declared type, so SQLite stores each value as given: a real, an integer, a
    // text and a NULL. That lets the cases test the conversion to double from each kind.
    ASSERT_TRUE(db->execute("CREATE TABLE v (k VARCHAR, x)"));
    ASSERT_TRUE(db->execute("INSERT INTO v VALUES ('real', 1.9), ('int', 2), ('text', '1.4'), ('null', NULL)"));
    struct Case {
        const char* key;
        bool ok;
        double value;
    };
    const Case cases[] = {{"real", true, 1.9}, {"int", true, 2.0}, {"text", true, 1.4},
                          {"null", false, 0}, {"none", false, 0}};
    for (const Case& c : cases) {
        // The value -7 occurs in no row, so finding it afterwards shows that a failed call left
        // the output alone.
        double out = -7;
        const bool ok = db->queryDouble(KvbString(std::string("SELECT x FROM v WHERE k = '") + c.key + "'"), &out);
        EXPECT_EQ(ok, c.ok) << c.key;
        // Compared as reals: what the file holds as 1.9 must read as the literal 1.9.
        EXPECT_EQ(out, c.ok ? c.value : -7) << c.key;
        // A NULL value or an empty result is no error to SQLite, so the wrapper has to supply the
        // text itself.
        if (!ok) {
            EXPECT_FALSE(db->getErrorMessage().isEmpty()) << c.key;
        }
    }
    double out = -7;
    EXPECT_FALSE(db->queryDouble("SELECT x FROM nowhere", &out));
    EXPECT_NE(db->getErrorMessage().find("nowhere"), KvbString::npos);
    EXPECT_EQ(out, -7);
}

TEST_F(KvSqlite, QueryTextListsTheFirstColumn) {
    auto db = createSqliteDatabase(file("a.db"), 0);
    ASSERT_TRUE(db->execute("CREATE TABLE t (n, s); INSERT INTO t VALUES (1, 'a'), (2, NULL), (3, 'c')"));
    // The stale entry shows that queryText replaces the contents of the vector and does not
    // append: three rows give size 3, not 4.
    std::vector<KvbString> rows{KvbString("stale")};
    ASSERT_TRUE(db->queryText("SELECT s FROM t ORDER BY n", -1, &rows));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], KvbString("a"));
    EXPECT_TRUE(rows[1].isNull());
    EXPECT_EQ(rows[2], KvbString("c"));
    // The second argument caps the number of rows, here 2 of 3, while -1 above reads them all. The
    // integer column comes back as text, so the second row is "2".
    ASSERT_TRUE(db->queryText("SELECT n FROM t ORDER BY n", 2, &rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], KvbString("2"));
    // No matching row is still a success, with an empty list.
    ASSERT_TRUE(db->queryText("SELECT s FROM t WHERE n > 9", -1, &rows));
    EXPECT_TRUE(rows.empty());
    // On failure the list is emptied as well, unlike queryDouble, which keeps the caller's old
    // value.
    rows.push_back(KvbString("stale"));
    EXPECT_FALSE(db->queryText("SELECT s FROM nowhere", -1, &rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_NE(db->getErrorMessage().find("nowhere"), KvbString::npos);
}

// A reader may bind more columns than its SELECT gives: those read as NULL,
// and asking must not leave an error behind on the connection.
TEST_F(KvSqlite, ColumnsBeyondTheResultReadAsNull) {
    auto db = createSqliteDatabase(file("a.db"), 0);
    ASSERT_TRUE(db->execute("CREATE TABLE t (i INTEGER, s VARCHAR); INSERT INTO t VALUES (5, 'x')"));
    auto rs = db->query("SELECT i, s FROM t");
    ASSERT_NE(rs, nullptr);
    // Before the first step there is no row to read.
    EXPECT_TRUE(rs->isNull(0));
    ASSERT_EQ(rs->step(), 1);
    EXPECT_FALSE(rs->isNull(0));
    EXPECT_FALSE(rs->isNull(1));
    // The SELECT gives columns 0 and 1, so 2 is the first index past the end, and -1 checks the
    // lower side.
    for (int column : {2, 3, 100, -1}) {
        EXPECT_TRUE(rs->isNull(column)) << column;
        EXPECT_EQ(rs->getColumnType(column), KVSQLITE_NULL) << column;
        EXPECT_TRUE(rs->getText(column).isNull()) << column;
        EXPECT_EQ(rs->getInt(column), 0) << column;
        EXPECT_EQ(rs->getDouble(column), 0.0) << column;
    }
    // The reads out of range must not disturb the current row either.
    EXPECT_EQ(rs->getInt(0), 5);
    EXPECT_EQ(rs->getText(1), KvbString("x"));
    EXPECT_EQ(rs->step(), 0);
    // A failing statement afterwards reports its own text, not a range error.
    auto bad = db->prepare("INSERT INTO t VALUES (?, ?)");
    // The trigger aborts any insert with its own message. The statement was prepared earlier and
    // has nothing bound, so it tries to insert two NULLs and the trigger's text is what must come
    // back.
    ASSERT_TRUE(db->execute("CREATE TRIGGER no BEFORE INSERT ON t BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_FALSE(bad->execute());
    EXPECT_EQ(bad->getErrorMessage(), KvbString("refused"));
}

// A value read once carries its type with it; columns the row lacks, and a
// statement with no current row, read as NULL.
TEST_F(KvSqlite, ValuesReadOnceWithTheirType) {
    auto db = createSqliteDatabase(file("a.db"), 0);
    // The blob literal x'610062' is the three bytes 'a', zero, 'b'.
    ASSERT_TRUE(db->execute("CREATE TABLE t (i INTEGER, r FLOAT, s VARCHAR, b BLOB, n VARCHAR);"
                            "INSERT INTO t VALUES (-7, 2.5, 'text', x'610062', NULL)"));
    auto rs = db->query("SELECT i, r, s, b, n FROM t");
    ASSERT_NE(rs, nullptr);
    SqliteValue value;
    EXPECT_FALSE(rs->getValue(0, &value)) << "no row yet";
    ASSERT_EQ(rs->step(), 1);
    ASSERT_TRUE(rs->getValue(0, &value));
    EXPECT_EQ(value.type, KVSQLITE_INTEGER);
    EXPECT_EQ(value.integer, -7);
    ASSERT_TRUE(rs->getValue(1, &value));
    EXPECT_EQ(value.type, KVSQLITE_FLOAT);
    EXPECT_EQ(value.real, 2.5);
    ASSERT_TRUE(rs->getValue(2, &value));
    EXPECT_EQ(value.type, KVSQLITE_TEXT);
    EXPECT_EQ(value.text, "text");
    ASSERT_TRUE(rs->getValue(3, &value));
    EXPECT_EQ(value.type, KVSQLITE_BLOB);
    // The explicit length 3 is needed: built from the pointer alone, the view would end at the
    // zero byte and hold just "a".
    EXPECT_EQ(value.text, std::string_view("a\0b", 3)) << "a blob's bytes whole, past a zero byte";
    ASSERT_TRUE(rs->getValue(4, &value));
    EXPECT_EQ(value.type, KVSQLITE_NULL);
    for (int column : {5, -1}) {
        EXPECT_FALSE(rs->getValue(column, &value)) << column;
        EXPECT_EQ(value.type, KVSQLITE_NULL) << column;
    }
}

// A text bound in place is read where it lies, each time the statement runs;
// a statement stepped without a result set reads its first row, ends its
// run without losing its bindings, and starts over from NULL once cleared.
TEST_F(KvSqlite, TextsBoundInPlaceAndStatementsSteppedDirectly) {
    auto db = createSqliteDatabase(file("a.db"), 0);
    ASSERT_TRUE(db->execute("CREATE TABLE t (k VARCHAR, v INTEGER)"));
    auto insert = db->prepare("INSERT INTO t VALUES (?, ?)");
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->parameterCount(), 2);
    KvbString key("first key, long enough to live on the heap");
    // The statement keeps pointing at the string's own bytes, so key must stay alive, with its
    // buffer in place, for as long as the statement may run with this binding.
    ASSERT_TRUE(insert->bindTextInPlace(0, key));
    ASSERT_TRUE(insert->bindInt(1, 1));
    ASSERT_TRUE(insert->execute());
    // Overwritten in its own buffer (same length): the next run reads the
    // new bytes without a new bind.
    const KvbString other("other key, long enough to live on the heap");
    // Both texts have the same length. A longer one could move the buffer and leave the statement
    // reading memory that is gone.
    key = other;
    ASSERT_TRUE(insert->bindInt(1, 2));
    ASSERT_TRUE(insert->execute());
    // Marker 1 keeps its value 2 from the run before, so this third row is (NULL, 2).
    ASSERT_TRUE(insert->bindTextInPlace(0, KvbString()));
    ASSERT_TRUE(insert->execute());

    auto select = db->prepare("SELECT v FROM t WHERE k = ? ORDER BY v DESC");
    ASSERT_NE(select, nullptr);
    // By now key holds the "other key" text, which matches only the second row, so the select
    // yields a single row with v = 2.
    ASSERT_TRUE(select->bindTextInPlace(0, key));
    ASSERT_EQ(select->step(), 1);
    SqliteValue value;
    ASSERT_TRUE(select->getValue(0, &value));
    EXPECT_EQ(value.integer, 2);
    ASSERT_TRUE(select->endRun());
    EXPECT_FALSE(select->getValue(0, &value)) << "no row once the run ended";
    auto writer = openSqliteDatabase(file("a.db"), 0);
    // An exclusive transaction cannot start while another connection still holds a read lock, so
    // it would fail here if endRun had left the select's run open.
    EXPECT_TRUE(writer->execute("BEGIN EXCLUSIVE; COMMIT")) << "an ended run holds no lock";
    ASSERT_EQ(select->step(), 1) << "the binding stays after endRun";
    ASSERT_EQ(select->step(), 0);
    // A run that reached its end refuses binds until it is ended; the next
    // use would otherwise run with this use's values.
    ASSERT_TRUE(select->endRun());
    EXPECT_TRUE(select->bindTextInPlace(0, other)) << select->getErrorMessage().str();
    ASSERT_TRUE(select->clearBindings());
    EXPECT_EQ(select->step(), 0) << "k = NULL holds for no row";
    // Counts exactly the row stored after the null string was bound; the other two have real keys.
    auto nulls = db->query("SELECT COUNT(*) FROM t WHERE k IS NULL");
    ASSERT_EQ(nulls->step(), 1);
    EXPECT_EQ(nulls->getInt(0), 1) << "a null string binds NULL";

    auto bad = db->prepare("SELECT abs(?)");
    // The smallest 64-bit integer has no positive counterpart, as the largest is one short of its
    // magnitude, so abs fails while running and not at prepare. That makes it a handy way to get a
    // failing step.
    ASSERT_TRUE(bad->bindInt(0, INT64_MIN));
    EXPECT_EQ(bad->step(), 2);
    EXPECT_NE(bad->getErrorMessage().find("overflow"), KvbString::npos) << bad->getErrorMessage().str();
    // After release each call answers with its failure value, and the statement is not brought
    // back by stepping it.
    select->release();
    EXPECT_EQ(select->step(), 2);
    EXPECT_EQ(select->parameterCount(), 0);
    EXPECT_FALSE(select->endRun());
}

// What SQLite makes of a text handed in from outside: the verdict, the byte
// where a second statement begins or where the first one ends, and that
// judging runs nothing (a refused COMMIT leaves the transaction open, a
// judged INSERT stores no row) and leaves no authorizer behind.
TEST_F(KvSqlite, JudgesATextByPreparingItUnderAnAuthorizer) {
    auto db = createSqliteDatabase(file("judge.db"), 0);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->execute("CREATE TABLE T (A INTEGER)"));
    using V = SqliteTextJudgement;
    const struct {
        // Byte order marks are written as separate literals because a hex escape takes in every
        // hex digit that follows, and the C of COMMIT and the B of BEGIN are such digits.
        std::string text;
        V::Verdict verdict;
        // Offsets count bytes from 0. In "SELECT A FROM T; DELETE FROM T" the semicolon is byte 15
        // and the DELETE starts at 17; alone with its semicolon the first statement has length 16.
        // In the case with \r the length is the full 29, because only a newline ends a -- comment,
        // so the semicolon and the DELETE belong to the remark.
        std::size_t at;  // Several: where the second statement begins; One: the first one's length
        // A null word means that the wording is left unchecked, since for Unprepared it is not
        // fixed here.
        const char* word;
    } cases[] = {
        {"SELECT A FROM T", V::One, 15, ""},
        {"SELECT A FROM T; -- done\n /* x */ ;", V::One, 16, ""},
        {"SELECT A FROM T; DELETE FROM T", V::Several, 17, ""},
        {"SELECT A FROM T;\n-- a remark\n /* b */ DELETE FROM T", V::Several, 38, ""},
        {"SELECT 1 -- c\r; DELETE FROM T", V::One, 29, ""},
        {"\xEF\xBB\xBF" "COMMIT", V::Transaction, 0, "COMMIT"},
        {"/* x */ ROLLBACK", V::Transaction, 0, "ROLLBACK"},
        {"\xEF\xBB\xBF" "BEGIN IMMEDIATE", V::Transaction, 0, "BEGIN"},
        {"END", V::Transaction, 0, "COMMIT"},
        {"savepoint s", V::Transaction, 0, "SAVEPOINT"},
        {"RELEASE s", V::Transaction, 0, "RELEASE"},
        {"ATTACH DATABASE ':memory:' AS other", V::Setting, 0, "ATTACH"},
        {"DETACH other", V::Setting, 0, "DETACH"},
        {"PRAGMA journal_mode = OFF", V::Setting, 0, "PRAGMA journal_mode"},
        {"pragma main.locking_mode = EXCLUSIVE", V::Setting, 0, "PRAGMA locking_mode"},
        {"PRAGMA busy_timeout = 0", V::Setting, 0, "PRAGMA busy_timeout"},
        {"PRAGMA writable_schema = 1", V::Setting, 0, "PRAGMA writable_schema"},
        {"PRAGMA journal_mode", V::One, 19, ""},
        {"PRAGMA table_info(T)", V::One, 20, ""},
        {"INSERT INTO T (A) VALUES (1)", V::One, 28, ""},
        {"SELECT nothing FROM T", V::Unprepared, 0, nullptr},
        {"-- only a remark", V::Unprepared, 0, nullptr},
    };
    // Judging happens inside an open transaction, so that a COMMIT or ROLLBACK that really ran
    // would be noticed below.
    ASSERT_TRUE(db->execute("BEGIN"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SqliteTextJudgement judged = db->judgeText(KvbString(c.text));
        EXPECT_EQ(judged.verdict, c.verdict) << judged.word;
        if (c.verdict == V::Several) {
            EXPECT_EQ(judged.at, c.at);
        }
        if (c.verdict == V::One) {
            EXPECT_EQ(judged.length, c.at);
        }
        if (c.word != nullptr) {
            EXPECT_EQ(judged.word, c.word);
        }
    }
    // Still the transaction begun above: no judged COMMIT ended it.
    EXPECT_FALSE(db->execute("BEGIN"));
    ASSERT_TRUE(db->execute("ROLLBACK"));
    double rows = -1;
    ASSERT_TRUE(db->queryDouble("SELECT COUNT(*) FROM T", &rows));
    EXPECT_EQ(rows, 0);
    // The library's own statements run without the authorizer.
    EXPECT_TRUE(db->execute("PRAGMA cache_size = 100"));
    // SAVEPOINT and RELEASE both get the Transaction verdict above, so an authorizer left in place
    // would make them fail here.
    EXPECT_TRUE(db->execute("SAVEPOINT own; RELEASE own"));
}
