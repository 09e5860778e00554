// Binding, the SQL roads, statements and cursors of the connectivity backend
// on both real databases, and their failures through the trait double.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "dac/dac_testdoubles.h"
#include "rda_dac_support.h"

using namespace dacbtest;

namespace {

using DacSql = DacBothDb;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Deleter for unique_ptr: a statement is given back with release() and not deleted. It also runs
// when a failed ASSERT leaves the test early.
struct StatementRelease {
    void operator()(ReposDataAccessStatement* s) const { s->release(); }
};
using StatementPtr = std::unique_ptr<ReposDataAccessStatement, StatementRelease>;
using repostest::CursorPtr;

// The first column of the rows a cursor has left, as ints.
std::vector<int> restOf(ReposDataAccessCursor* cursor) {
    std::vector<int> out;
    int status;
    while ((status = cursor->next()) == FETCH_ROW) out.push_back(cursor->getInt(0));
    // Tells the end of the rows from a fetch error, which would otherwise look like a short
    // result.
    EXPECT_EQ(status, FETCH_END);
    return out;
}

}  // namespace

TEST_P(DacSql, ValuesBindByTypeAndTypeLetters) {
    const KvbDate when = KvbDate::fromCalendar(2024, 2, 29, 13, 30);
    // PostgreSQL checks the declared type of a parameter even if its value is null, so a null sent
    // with the wrong type would be refused by the double precision columns. The letter decides for
    // a null of another type or of none.
    const struct {
        const char* name;
        const char* column;
        KvbDatavar value;
        // Left empty where the value's own type is to decide.
        const char* letters;
        const char* expected;  // as the cursor reads it back
    } cases[] = {
        {"null date as D into double precision", "R_WHEN", KvbDatavar(KVB_DATE), "D", "<null>"},
        {"null string as D into double precision", "R_WHEN", KvbDatavar(KVB_STRING), "D", "<null>"},
        {"untyped null as R", "R_AMT", KvbDatavar(), "R", "<null>"},
        {"null int as I", "R_ID", KvbDatavar(KVB_INT), "I", "<null>"},
        {"lower-case letter", "R_AMT", KvbDatavar(KVB_STRING), "r", "<null>"},
        {"empty string", "R_TEXT", KvbDatavar(""), "", ""},
        {"null string", "R_TEXT", KvbDatavar(KVB_STRING), "", "<null>"},
        {"date as its day number", "R_WHEN", KvbDatavar(when), "", nullptr},
        {"bool", "R_FLAG", KvbDatavar(true), "", "1"},
        {"real", "R_AMT", KvbDatavar(2.5), "", "2.5"},
        {"int", "R_ID", KvbDatavar(-7), "", "-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty table, so the one row read back is its own.
        ASSERT_TRUE(rda_->paramExec("DELETE FROM ROWS", nullptr, 0));
        const std::string sql = std::string("INSERT INTO ROWS (") + c.column + ") VALUES (?)";
        ASSERT_TRUE(rda_->paramExecWTypes(KvbString(sql), nullptr, c.letters, 1, &c.value)) << rda_->getLastError().str();
        const std::vector<std::string> back = rows(rda_, std::string("SELECT ") + c.column + " FROM ROWS");
        ASSERT_EQ(back.size(), 1u);
        if (c.expected != nullptr) {
            EXPECT_EQ(back[0], c.expected);
        } else {
            // The text of a real may differ between the two databases, so the day number is
            // compared as a number.
            EXPECT_DOUBLE_EQ(std::stod(back[0]), when.asDouble());
        }
    }
}

TEST_P(DacSql, UntypedValueIsRefused) {
    // An untyped value that is not null cannot be built through the public
    // constructors; a failed conversion to untyped gives a null, so a null
    // pointer stands for the caller's error here.
    const KvbDatavar id(1);
    EXPECT_FALSE(rda_->paramExec("INSERT INTO ROWS (R_ID, R_TEXT) VALUES (?,?)", nullptr, 2, &id,
                                 static_cast<const KvbDatavar*>(nullptr)));
    EXPECT_EQ(rda_->getLastError().str(), message(1161));
    // The first value was in order, but nothing was run: the call is refused as a whole.
    EXPECT_TRUE(rows(rda_, "SELECT R_ID FROM ROWS").empty());
}

TEST_P(DacSql, MaximumTextLengthDecidesWhereLongTextsGo) {
    // The texts below are built around this limit: 255 bytes just fit, 256 are one too many.
    ASSERT_EQ(rda_->getMaxTextLength(), 255);
    const KvbDatavar atLimit(repeat('a', 255)), overLimit(repeat('b', 256));
    DacConnection* raw = db_->raw();
    ASSERT_NE(raw, nullptr);

    // Exec: inline up to the limit, a reference beyond it.
    const KvbDatavar one(1), two(2), three(3), four(4);
    ASSERT_TRUE(rda_->paramExec("INSERT INTO ROWS (R_ID, R_TEXT) VALUES (?,?)", nullptr, 2, &one, &atLimit));
    ASSERT_TRUE(rda_->paramExec("INSERT INTO ROWS (R_ID, R_TEXT) VALUES (?,?)", nullptr, 2, &two, &overLimit));
    // A statement binds like exec.
    ReposDataAccessStatement* insert = rda_->createStatement("INSERT INTO ROWS (R_ID, R_TEXT) VALUES (?,?)");
    ASSERT_NE(insert, nullptr);
    ASSERT_TRUE(insert->setParameter(0, KvbDatavar(3)));
    ASSERT_TRUE(insert->setParameter(1, overLimit));
    ASSERT_TRUE(insert->execute());
    insert->release();
    // Stored by hand inline, for the reads below.
    ASSERT_TRUE(raw->execute(KvbString("INSERT INTO ROWS (R_ID, R_TEXT) VALUES (4, '" + repeat('b', 256) + "')"), nullptr));

    // The raw connection shows what is stored, where the backend would have replaced the
    // references by their texts.
    const std::vector<std::string> stored = rawRows(raw, "SELECT R_TEXT FROM ROWS ORDER BY R_ID");
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0], repeat('a', 255));
    EXPECT_TRUE(rdatest::startsWith(stored[1], "_~_korvantaRef_")) << stored[1];
    EXPECT_TRUE(rdatest::startsWith(stored[2], "_~_korvantaRef_")) << stored[2];
    // Row 4 holds the 256 bytes themselves. Reading has to cope with both forms, since a long text
    // in the column need not be a reference.
    EXPECT_EQ(stored[3], repeat('b', 256));
    // Read through the backend, every long text is itself again.
    EXPECT_EQ(rows(rda_, "SELECT R_TEXT FROM ROWS WHERE R_ID IN (2, 3, 4)"),
              (std::vector<std::string>(3, repeat('b', 256))));

    // Select and singleton bind inline: the hand-stored row is found.
    ReposDataAccessCursor* cursor = rda_->paramSelect("SELECT R_ID FROM ROWS WHERE R_TEXT = ?", 1, &overLimit);
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    // Rows 2 and 3 stand for the same text but hold references, so an equality test inside the
    // database matches row 4 alone.
    EXPECT_EQ(cursor->getInt(0), 4);
    EXPECT_EQ(cursor->next(), FETCH_END);
    cursor->release();
    int count = -1;
    ASSERT_TRUE(rda_->paramSingleton("SELECT COUNT(*) FROM ROWS WHERE R_TEXT = ?", &count, 1, &overLimit));
    EXPECT_EQ(count, 1);
    // Exec turns it into a new reference even in a WHERE clause.
    int touched = -1;
    ASSERT_TRUE(rda_->paramExec("UPDATE ROWS SET R_AMT = 1 WHERE R_TEXT = ?", &touched, 1, &overLimit));
    // The call succeeds and touches no row. The new reference differs from those in rows 2 and 3
    // and from the plain text in row 4, so a long text cannot serve as a search value in an exec.
    EXPECT_EQ(touched, 0);
    raw->close();
}

TEST_P(DacSql, CursorAfterItsEnd) {
    const KvbDatavar one(1), text("x");
    ASSERT_TRUE(rda_->paramExec("INSERT INTO ROWS (R_ID, R_TEXT) VALUES (?,?)", nullptr, 2, &one, &text));
    ReposDataAccessCursor* cursor = rda_->paramSelect("SELECT R_ID, R_TEXT FROM ROWS", 0);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->getNumCols(), 2);
    // PostgreSQL folds unquoted names to lower case, so the comparison ignores case.
    EXPECT_TRUE(cursor->getColName(1).equals("R_TEXT", false)) << cursor->getColName(1).str();
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->next(), FETCH_END);
    EXPECT_EQ(cursor->next(), FETCH_ERROR) << "the native result is gone after the end";
    const KvbDatavar after = cursor->getValue(0);
    EXPECT_TRUE(after.isNull());
    // The value after the end has no type at all, unlike a null read from a column.
    EXPECT_EQ(after.getType(), KVB_UNTYPED);
    EXPECT_EQ(cursor->getNumCols(), 0);
    EXPECT_EQ(cursor->getColName(0).str(), "");
    // There is no result left to cache, and the call says so instead of reporting an empty
    // success.
    EXPECT_FALSE(cursor->cacheAll());
    cursor->release();
}

TEST_P(DacSql, CachedRowsResolveReferences) {
    const KvbDatavar longText(repeat('z', 700));
    // Each insert writes its own three chunks for the 700 bytes and gets its own reference.
    for (int i = 1; i <= 3; ++i) {
        const KvbDatavar id(i);
        ASSERT_TRUE(rda_->paramExec("INSERT INTO ROWS (R_ID, R_TEXT) VALUES (?,?)", nullptr, 2, &id, &longText));
    }
    ReposDataAccessCursor* cursor = rda_->paramSelect("SELECT R_ID, R_TEXT FROM ROWS ORDER BY R_ID", 0);
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    // Called with one row already read, so it takes in the two that are left; the row already
    // delivered does not come again.
    ASSERT_TRUE(cursor->cacheAll());
    int seen = 0;
    while (cursor->next() == FETCH_ROW) {
        ++seen;
        // Both ways of reading a value have to give the text and not the reference, from cached
        // rows too.
        EXPECT_EQ(cursor->getString(1), longText.asString());
        EXPECT_EQ(cursor->getValue(1).asString(), longText.asString());
    }
    EXPECT_EQ(seen, 2);
    cursor->release();
}

TEST_P(DacSql, DropTableTakesPlainNamesOnly) {
    ASSERT_TRUE(rda_->paramExec("CREATE TABLE DROPME (A INTEGER)", nullptr, 0));
    rdatest::RecordingCallback unused;
    // A second statement, an empty name, a blank, quotes, one part more than schema and table, and
    // a comment sign. The name becomes part of the SQL text, so it has to be refused before it
    // gets there.
    for (const char* bad : {"DROPME; DELETE FROM ROWS", "", "A B", "\"DROPME\"", "S.T.U", "DROPME--"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(rda_->dropTable(bad));
        EXPECT_EQ(rda_->getLastError().str(), message(1161));
    }
    // The name as the backend builds it must pass the check, a schema in front included.
    ASSERT_TRUE(rda_->dropTable(rda_->getTableName("DROPME", true, -1))) << rda_->getLastError().str();
    // The select proves the drop: with IF EXISTS a true result alone does not say that a table was
    // there.
    EXPECT_EQ(rda_->paramSelect("SELECT * FROM DROPME", 0), nullptr);
    // Both dialects drop with IF EXISTS, so that a script's drops run on an
    // empty database: a missing table is no failure.
    EXPECT_TRUE(rda_->dropTable("DROPME")) << rda_->getLastError().str();
}

TEST_P(DacSql, KeptStatementsFollowTheTablesNewLayout) {
    const KvbDatavar one(1);
    ASSERT_TRUE(rda_->paramExec("INSERT INTO ROWS (R_ID) VALUES (?)", nullptr, 1, &one));
    // The star makes the columns of the result depend on the table, so a statement prepared
    // earlier goes out of date when the table changes.
    const char* const select = "SELECT * FROM ROWS";
    int first = 0;
    for (int round = 0; round < 2; ++round) {  // the second round runs kept statements
        EXPECT_EQ(rows(rda_, select), std::vector<std::string>{"1|<null>|<null>|<null>|<null>"});
        ASSERT_TRUE(rda_->paramSingleton(select, &first, 0)) << rda_->getLastError().str();
    }
    ASSERT_TRUE(rda_->paramExec("ALTER TABLE ROWS ADD R_MORE INTEGER", nullptr, 0));
    // PostgreSQL refuses to run a prepared statement whose result columns have changed, so reading
    // the sixth column here needs a statement prepared anew.
    EXPECT_EQ(rows(rda_, select), std::vector<std::string>{"1|<null>|<null>|<null>|<null>|<null>"})
        << rda_->getLastError().str();
    // Cleared so that the 1 expected below must come from this call and not from the rounds above.
    first = 0;
    EXPECT_TRUE(rda_->paramSingleton(select, &first, 0)) << rda_->getLastError().str();
    EXPECT_EQ(first, 1);

    // Made anew with other columns.
    ASSERT_TRUE(rda_->paramExec("DROP TABLE ROWS", nullptr, 0));
    ASSERT_TRUE(rda_->paramExec("CREATE TABLE ROWS (R_ID INTEGER, R_NAME VARCHAR(20))", nullptr, 0));
    ASSERT_TRUE(rda_->paramExec("INSERT INTO ROWS (R_ID, R_NAME) VALUES (7, 'seven')", nullptr, 0));
    EXPECT_EQ(rows(rda_, select), std::vector<std::string>{"7|seven"}) << rda_->getLastError().str();
    EXPECT_TRUE(rda_->paramSingleton(select, &first, 0)) << rda_->getLastError().str();
    // The variable held 1 from the old table, so the 7 shows that the row of the new one was read.
    EXPECT_EQ(first, 7);
}

// Statements of createStatement are kept for the next user of their SQL: the
// next one runs only with what it declares and binds itself.
TEST_P(DacSql, ReusedStatementRunsWithItsOwnSettingsOnly) {
    // The same SQL text for all three statements, which is what makes them candidates for reuse.
    // The pointer in the loop releases each one before the next is created.
    const KvbString insert("INSERT INTO ROWS (R_ID, R_TEXT) VALUES (?,?)");
    for (int id : {1, 2}) {
        StatementPtr statement(rda_->createStatement(insert));
        ASSERT_NE(statement, nullptr) << rda_->getLastError().str();
        // The first user alone declares the parameter a string. If the declaration stayed with the
        // kept statement, the second row would read like the first.
        if (id == 1) statement->setParameterInfo(1, KVB_STRING, 20);
        ASSERT_TRUE(statement->setParameter(0, KvbDatavar(id)));
        ASSERT_TRUE(statement->setParameter(1, KvbDatavar(3.0)));
        ASSERT_TRUE(statement->execute());
    }
    // A parameter left unset is refused, not run with the last user's value.
    StatementPtr partial(rda_->createStatement(insert));
    ASSERT_NE(partial, nullptr);
    ASSERT_TRUE(partial->setParameter(0, KvbDatavar(3)));
    // The second parameter was last bound to 3.0 by the user before. Running with it would store a
    // value that nobody gave this time.
    EXPECT_FALSE(partial->execute());
    partial.reset();
    // Declared a string, the real is the text SQLite would store; undeclared
    // it goes as a number, which PostgreSQL writes without the fraction.
    const std::string second = GetParam() == Db::PostgreSQL ? "2|3" : "2|3.0";
    // Both rows were given the same 3.0; on PostgreSQL the difference between them comes from the
    // declaration alone.
    EXPECT_EQ(rows(rda_, "SELECT R_ID, R_TEXT FROM ROWS ORDER BY R_ID"), (std::vector<std::string>{"1|3.0", second}));
}

// A statement released while its cursor is open leaves the native statement
// to the cursor; statements of one SQL handed out together never share one.
TEST_P(DacSql, StatementsOfOneSqlInUseTogetherStayApart) {
    for (int id : {1, 2, 3}) {
        const KvbDatavar value(id);
        ASSERT_TRUE(rda_->paramExec("INSERT INTO ROWS (R_ID) VALUES (?)", nullptr, 1, &value));
    }
    const KvbString select("SELECT R_ID FROM ROWS WHERE R_ID >= ? ORDER BY R_ID");
    StatementPtr a(rda_->createStatement(select));
    // The first statement is still held, so this one needs a native statement of its own, or the
    // two parameter values would overwrite each other.
    StatementPtr b(rda_->createStatement(select));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(a->setParameter(0, KvbDatavar(1)));
    ASSERT_TRUE(b->setParameter(0, KvbDatavar(2)));
    CursorPtr fromA(a->select());
    ASSERT_NE(fromA, nullptr);
    // The statement goes before a single row has been read; the cursor has to stay usable without
    // it.
    a.reset();
    ASSERT_EQ(fromA->next(), FETCH_ROW);
    EXPECT_EQ(fromA->getInt(0), 1);

    CursorPtr fromB(b->select());
    ASSERT_NE(fromB, nullptr);
    b.reset();
    ASSERT_EQ(fromB->next(), FETCH_ROW);
    // Created while both cursors are open.
    StatementPtr c(rda_->createStatement(select));
    ASSERT_NE(c, nullptr);
    // A third starting value, so rows delivered by the wrong statement would show.
    ASSERT_TRUE(c->setParameter(0, KvbDatavar(3)));
    CursorPtr fromC(c->select());
    ASSERT_NE(fromC, nullptr);
    c.reset();
    // The cursors are finished in the opposite order of their opening. A had read 1 and B had read
    // 2, so what is left is 3 for C, 3 for B, and 2 and 3 for A; a shared position would mix these
    // up.
    EXPECT_EQ(restOf(fromC.get()), std::vector<int>{3});
    EXPECT_EQ(restOf(fromB.get()), std::vector<int>{3});
    EXPECT_EQ(restOf(fromA.get()), (std::vector<int>{2, 3}));
    fromA.reset();
    fromB.reset();
    fromC.reset();

    // Once their rows are read the statements serve again, executes too.
    for (int from : {2, 1}) {
        StatementPtr again(rda_->createStatement(select));
        ASSERT_NE(again, nullptr);
        ASSERT_TRUE(again->setParameter(0, KvbDatavar(from)));
        CursorPtr cursor(again->select());
        ASSERT_NE(cursor, nullptr);
        // From 2 there are two rows and from 1 three. The lower start comes second, so a value
        // left over from the round before would give one row too few.
        EXPECT_EQ(restOf(cursor.get()).size(), static_cast<std::size_t>(4 - from));
    }
}

// A kept select prepared before its table changed runs as one prepared now.
TEST_P(DacSql, KeptCreatedStatementFollowsTheTablesNewLayout) {
    const KvbDatavar one(1);
    ASSERT_TRUE(rda_->paramExec("INSERT INTO ROWS (R_ID, R_TEXT) VALUES (?, 'x')", nullptr, 1, &one));
    const KvbString select("SELECT * FROM ROWS WHERE R_ID = ?");
    // Uses EXPECT with an early return, because ASSERT cannot be used in a function that returns a
    // value.
    auto readAll = [&]() {
        std::vector<std::string> out;
        StatementPtr statement(rda_->createStatement(select));
        EXPECT_NE(statement, nullptr);
        if (!statement) return out;
        statement->setParameterInfo(0, KVB_INT, 0);
        EXPECT_TRUE(statement->setParameter(0, KvbDatavar(1)));
        CursorPtr cursor(statement->select());
        EXPECT_NE(cursor, nullptr);
        if (!cursor) return out;
        while (cursor->next() == FETCH_ROW) {
            std::string row;
            // The width is asked of the cursor for each row, so an added column shows up as a
            // further field.
            for (int i = 0; i < cursor->getNumCols(); ++i) {
                const KvbDatavar v = cursor->getValue(i);
                row += (i > 0 ? "|" : "") + (v.isNull() ? std::string("<null>") : v.asString().str());
            }
            out.push_back(row);
        }
        return out;
    };
    EXPECT_EQ(readAll(), std::vector<std::string>{"1|x|<null>|<null>|<null>"});
    ASSERT_TRUE(rda_->paramExec("ALTER TABLE ROWS ADD R_MORE INTEGER", nullptr, 0));
    EXPECT_EQ(readAll(), std::vector<std::string>{"1|x|<null>|<null>|<null>|<null>"});
    // The first read after the ALTER has to replace the outdated statement; this one shows that
    // what was kept afterwards works as well.
    EXPECT_EQ(readAll(), std::vector<std::string>{"1|x|<null>|<null>|<null>|<null>"});
}

INSTANTIATE_TEST_SUITE_P(Real, DacSql, ::testing::Values(Db::NativeSqlite, Db::PostgreSQL), dbName);

// ---------------------------------------------------------------- schema-qualified names on PostgreSQL

TEST(DacPostgres, SchemaPrefixReachesItsOwnTables) {
    rdatest::ConfigScope config;
    config.set("BASE/QUELDARO", "true");
    DacDatabase db(Db::PostgreSQL);
    std::string why;
    ASSERT_TRUE(db.ok(&why)) << why;
    DacConnection* raw = db.raw();
    ASSERT_NE(raw, nullptr);
    // Done over the raw connection before the backend opens, since the prefix refers to a schema
    // that has to exist.
    ASSERT_TRUE(raw->execute("CREATE SCHEMA SCH", nullptr));
    raw->close();
    RDA_DAC* rda = db.open("sch.p_");
    ASSERT_NE(rda, nullptr);
    ASSERT_TRUE(createPlainTables(rda, basicSchema(), &why)) << why;
    // The prefix "sch.p_" comes back in upper case, with the schema, the dot and the table prefix
    // in front of the name.
    EXPECT_EQ(rda->getTableName("ROWS", true, -1).str(), "SCH.P_ROWS");
    KvbDatavar id;
    ASSERT_TRUE(rda->getNextId("ROWS", &id)) << rda->getLastError().str();
    // A first id of 1 means that the counter started anew in this schema.
    EXPECT_EQ(id.asInt(), 1);
    const KvbDatavar text(repeat('q', 400));
    ASSERT_TRUE(rda->paramExec("INSERT INTO SCH.P_ROWS (R_ID, R_TEXT) VALUES (?,?)", nullptr, 2, &id, &text));
    EXPECT_EQ(rows(rda, "SELECT R_TEXT FROM SCH.P_ROWS"), std::vector<std::string>{repeat('q', 400)});
    // 400 bytes make two chunks, 254 and 146, and they are found under the prefixed name.
    EXPECT_EQ(rows(rda, "SELECT COUNT(*) FROM SCH.P_BIGSTR"), std::vector<std::string>{"2"});
    ASSERT_TRUE(rda->dropTable(rda->getTableName("ROWS", true, -1))) << rda->getLastError().str();
    EXPECT_EQ(rda->paramSelect("SELECT * FROM SCH.P_ROWS", 0), nullptr);
}

// ---------------------------------------------------------------- failures through the double

namespace {

// Its start() takes the override scope without using it and hides the version without arguments,
// so a test cannot open the backend before it has built its overrides.
class DacSqlDouble : public DacDoubleTest {
protected:
    // Started once the test's trait overrides are in place.
    RDA_DAC* start(DacTraitOverrideScope&) { return DacDoubleTest::start(); }
};

}  // namespace

TEST_F(DacSqlDouble, RefusedBindNamesItsPosition) {
    DacTraitConfig config;
    // Lets the first parameter bind and refuses the second.
    config.failBind = 2;
    DacTraitOverrideScope traits(config);
    RDA_DAC* rda = start(traits);
    ASSERT_NE(rda, nullptr);
    KvlogCaptureScope capture;
    const KvbDatavar id(1), text("t");
    EXPECT_FALSE(rda->paramExec("INSERT INTO ROWS (R_ID, R_TEXT) VALUES (?,?)", nullptr, 2, &id, &text));
    // Positions count from 0, so the second bind is reported as 1, next to the driver's own text.
    EXPECT_EQ(rda->getLastError().str(), messageWith(687, 1, "injected failure"));
    ASSERT_EQ(capture.sink().records(rdatest::kRdaLogger, KVLOG_ERROR).size(), 1u);
    // The one record says which statement failed as well as why.
    EXPECT_EQ(capture.sink().records(rdatest::kRdaLogger, KVLOG_ERROR)[0].text,
              rda->getLastError().str() + " SQL [INSERT INTO ROWS (R_ID, R_TEXT) VALUES (?,?)]");
    // A bind that failed keeps the insert from running at all.
    EXPECT_TRUE(rows(rda, "SELECT R_ID FROM ROWS").empty());
    rda->release();
}

TEST_F(DacSqlDouble, SingletonFetchErrorLeavesTheValue) {
    DacTraitConfig config;
    config.failFetch = 1;
    DacTraitOverrideScope traits(config);
    RDA_DAC* rda = start(traits);
    ASSERT_NE(rda, nullptr);
    // The preset 42 shows whether a failed read writes to the variable.
    int value = 42;
    EXPECT_FALSE(rda->paramSingleton("SELECT COUNT(*) FROM ROWS", &value, 0));
    EXPECT_EQ(rda->getLastError().str(), "injected failure");
    EXPECT_EQ(value, 42);
    rda->release();
}

TEST_F(DacSqlDouble, StatementFailuresKeepTheGeneralText) {
    {
        // A run without failures creates the tables first, so that the counts below start with the
        // reopened backend.
        DacTraitOverrideScope setup(DacTraitConfig{});
        RDA_DAC* rda = start(setup);
        ASSERT_NE(rda, nullptr);
        rda->release();
    }
    DacTraitConfig failing;
    // The first execute is the insert's. The second prepare belongs to the select further down.
    failing.failExecute = 1;
    failing.failPrepare = 2;  // 1: the insert below (the KEYVAL read at start-up is run unprepared)
    DacTraitOverrideScope traits(failing);
    std::string why;
    RDA_DAC* rda = openDac(sqliteConnection(dir_.file("t.db")), KvbString(""), &why);
    ASSERT_NE(rda, nullptr) << why;
    ReposDataAccessStatement* insert = rda->createStatement("INSERT INTO ROWS (R_ID) VALUES (?)");
    ASSERT_NE(insert, nullptr);
    ASSERT_TRUE(insert->setParameter(0, KvbDatavar(1)));
    KvlogCaptureScope capture;
    EXPECT_FALSE(insert->execute());
    // The caller of the statement gets a general text, while the driver's reason goes to the log.
    EXPECT_EQ(insert->getErrorMessage().str(), message(1584));
    ASSERT_EQ(capture.sink().records(rdatest::kRdaLogger, KVLOG_ERROR).size(), 1u);
    EXPECT_EQ(capture.sink().records(rdatest::kRdaLogger, KVLOG_ERROR)[0].text, "injected failure");
    insert->release();
    // Preparing happens inside createStatement, so a failure gives null at once. There is no
    // statement to ask, and the driver's text is the backend's last error.
    EXPECT_EQ(rda->createStatement("SELECT R_ID FROM ROWS"), nullptr);
    EXPECT_EQ(rda->getLastError().str(), "injected failure");
    rda->release();
}

// Which native statements createStatement prepares and which it reuses.
TEST_F(DacSqlDouble, CreatedStatementsReuseOnlyFreeStatements) {
    DacTraitOverrideScope traits(DacTraitConfig{});
    RDA_DAC* rda = start(traits);
    ASSERT_NE(rda, nullptr);
    // The primary key gives a simple way to make a run fail: inserting the same number twice.
    ASSERT_TRUE(rda->paramExec("CREATE TABLE UNIQ (A INTEGER PRIMARY KEY)", nullptr, 0));
    const KvbString insert("INSERT INTO UNIQ (A) VALUES (?)");
    // False if either the binding or the run fails.
    auto run = [](ReposDataAccessStatement* s, int value) {
        return s->setParameter(0, KvbDatavar(value)) && s->execute();
    };

    // Counts are compared with this start, as the statements run so far may have been prepared
    // too.
    const int before = traits.prepares();
    StatementPtr first(rda->createStatement(insert));
    ASSERT_TRUE(run(first.get(), 1));
    first.reset();
    StatementPtr second(rda->createStatement(insert));
    EXPECT_EQ(traits.prepares(), before + 1) << "a released statement serves the next user";
    // The second statement is still held, so a new one has to be prepared for the same text.
    StatementPtr together(rda->createStatement(insert));
    EXPECT_EQ(traits.prepares(), before + 2) << "one in use is not handed out twice";
    ASSERT_TRUE(run(second.get(), 2));
    ASSERT_TRUE(run(together.get(), 3));
    // A statement whose run failed is freed, not handed on.
    EXPECT_FALSE(run(second.get(), 3));
    // Two statements go back, one after the duplicate 3 and one after a clean run. The next
    // request gets the clean one without a prepare, and the request after that has to prepare.
    second.reset();
    together.reset();
    StatementPtr next(rda->createStatement(insert));
    EXPECT_EQ(traits.prepares(), before + 2) << "the one that ran cleanly is kept";
    StatementPtr another(rda->createStatement(insert));
    EXPECT_EQ(traits.prepares(), before + 3) << "the failed one is gone";
    next.reset();
    another.reset();

    // While its cursor is open a selected statement serves nobody else.
    const KvbString select("SELECT A FROM UNIQ ORDER BY A");
    StatementPtr reader(rda->createStatement(select));
    CursorPtr cursor(reader->select());
    ASSERT_NE(cursor, nullptr);
    // Releases the statement but not its cursor, which keeps the native statement busy.
    reader.reset();
    // A new starting count, taken after the reader's own prepare.
    const int open = traits.prepares();
    StatementPtr meanwhile(rda->createStatement(select));
    EXPECT_EQ(traits.prepares(), open + 1);
    meanwhile.reset();
    // The refused duplicate added no row, and the select in between did not disturb this cursor.
    EXPECT_EQ(restOf(cursor.get()), (std::vector<int>{1, 2, 3}));
    cursor.reset();
    // Both came back; one statement per text is kept, the other ended.
    StatementPtr after(rda->createStatement(select));
    EXPECT_EQ(traits.prepares(), open + 1) << "a kept one serves the next user";
    StatementPtr afterToo(rda->createStatement(select));
    EXPECT_EQ(traits.prepares(), open + 2) << "no second statement of one text is kept";
    // Both have to go before the backend is released; left to their destructors they would be
    // released after it.
    after.reset();
    afterToo.reset();
    rda->release();
}

// ---------------------------------------------------------------- ids drawn by two processes

TEST(DacPostgres, TwoProcessesDrawDisjointContiguousRanges) {
    rdatest::ConfigScope config;
    config.set("BASE/QUELDARO", "true");
    DacDatabase db(Db::PostgreSQL);
    std::string why;
    ASSERT_TRUE(db.ok(&why)) << why;
    RDA_DAC* rda = db.open();
    ASSERT_NE(rda, nullptr);
    ASSERT_TRUE(createPlainTables(rda, basicSchema(), &why)) << why;

    // The key's row exists before the race: two first requests at once would
    // each add a row, which the next-id table does not guard against.
    KvbDatavar seed;
    ASSERT_TRUE(rda->getNextId("RACE", &seed));
    ASSERT_EQ(seed.asInt(), 1);
    // Draws made by each of the two processes.
    constexpr int kDraws = 60;
    std::vector<std::string> files;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        files.push_back(db.dir().file("ranges" + std::to_string(child)));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child opens its own backend; it reports through its file and exit code only.
            int status = 1;
            KvbString error;
            ReposDataAccess* own =
                createReposDataAccess(BACKEND_CONNECTIVITY, db.connection(), KvbString(""), nullptr, &error);
            // The exit code tells the parent what went wrong: 1 for no backend, 2 for no output
            // file, 3 for a failed draw, 0 for success.
            if (own != nullptr) {
                std::FILE* out = std::fopen(files.back().c_str(), "w");
                status = out == nullptr ? 2 : 0;
                for (int i = 0; out != nullptr && i < kDraws; ++i) {
                    // The sizes differ between the two children: 1, 3, 1, 3 for the first and 1,
                    // 4, 3, 2 for the second, repeated.
                    const int count = 1 + (i * (child + 2)) % 4;
                    KvbDatavar first;
                    if (!own->getNextIds("RACE", count, &first, nullptr)) {
                        status = 3;
                        break;
                    }
                    std::fprintf(out, "%d %d\n", first.asInt(), count);
                }
                // Closing writes out the buffered lines, which the exit below is not bound to do.
                if (out != nullptr) std::fclose(out);
                own->release();
            }
            // Leaves without running destructors or exit handlers. A normal exit would tear down
            // the test state copied from the parent, with its open connection and its database.
            std::_Exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit code to look at.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::vector<std::pair<int, int>> ranges;
    for (const std::string& file : files) {
        std::FILE* in = std::fopen(file.c_str(), "r");
        ASSERT_NE(in, nullptr) << file;
        int first = 0, count = 0;
        while (std::fscanf(in, "%d %d", &first, &count) == 2) ranges.emplace_back(first, count);
        std::fclose(in);
    }
    // Each draw has left one line, so a child that stopped early or lost output is noticed before
    // the ranges are compared.
    ASSERT_EQ(ranges.size(), 2u * kDraws);
    // Sorted by first id, the ranges of both children form one sequence, whatever the order in
    // which they were drawn.
    std::sort(ranges.begin(), ranges.end());
    // The seed took id 1, so the race starts at 2.
    int next = 2;
    for (const auto& [first, count] : ranges) {
        // Each range has to begin where the one before it ended: 2 with a count of 3 makes 5 the
        // next first id.
        EXPECT_EQ(first, next) << "ranges overlap or leave a gap";
        next = first + count;
    }
    // The table holds the last id given out. The children draw 120 and 150 ids, which after the
    // seed ends at 271.
    EXPECT_EQ(rows(rda, "SELECT NI_VAL FROM UCURID WHERE NI_KEY = 'RACE'"), std::vector<std::string>{std::to_string(next - 1)});
}

