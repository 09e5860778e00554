// One body over every driver: native SQLite and PostgreSQL through ODBC.
// What differs between them lives in the Backend record, not in the tests.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "dac/dac.h"
#include "dac/dac_support.h"
#include "dac_test_support.h"

namespace {

// What a driver is expected to answer. The tests compare these values with the live connection and
// use postgres to choose where the two drivers rightly behave differently, so a new driver needs a
// record here and a look at each branch on that flag.
struct Backend {
    const char* label;
    bool postgres;
    int dbmsType;
    int connectionMode;
    const char* dbmsName;
    bool hasMaxIdentifier;  // information 5 known
    bool hasMaxText;        // information 6 known
    const char* currentCatalog;  // null: the test database's own name
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter in failure reports. Without it the record would be shown as raw bytes, pointers
// included.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.label; }

// The records are filled by position, so a field added to Backend in the middle shifts the values
// after it in both rows.
const Backend kBackends[] = {
    {"SQLite", false, DAC_DBMS_GENERIC, DAC_MODE_ID_RESEED, "SQLite", false, false, "main"},
    {"PostgreSQL", true, DAC_DBMS_POSTGRESQL, DAC_MODE_BULK_LOAD, "PostgreSQL", true, true, nullptr},
};

// The deleters hand objects back through the interface's own close or release instead of delete. A
// connection counts its holders, so close gives up one hold and need not end the connection.
// unique_ptr skips the deleter for null; the check covers a direct call.
struct ConnCloser {
    void operator()(DacConnection* c) const {
        if (c) c->close();
    }
};
// release is the statement's way to go; in the SQLite driver it deletes the object itself. Nothing
// may use the pointer afterwards, but result sets opened from it stay valid, as
// ResultSetsOutliveStatementsAndRunSideBySide checks.
struct StmtReleaser {
    void operator()(DacStatement* s) const {
        if (s) s->release();
    }
};
struct RsCloser {
    void operator()(DacResultSet* r) const {
        if (r) r->close();
    }
};
struct DefReleaser {
    void operator()(DacTableDefinition* d) const {
        if (d) d->release();
    }
};
struct LoaderReleaser {
    void operator()(DacBulkLoader* l) const {
        if (l) l->release();
    }
};
using ConnPtr = std::unique_ptr<DacConnection, ConnCloser>;
using StmtPtr = std::unique_ptr<DacStatement, StmtReleaser>;
using RsPtr = std::unique_ptr<DacResultSet, RsCloser>;
using DefPtr = std::unique_ptr<DacTableDefinition, DefReleaser>;
using LoaderPtr = std::unique_ptr<DacBulkLoader, LoaderReleaser>;

// GoogleTest builds a new fixture object for each test and each driver, so a test starts with its
// own connection and cannot lean on tables another test made through this one.
class DacConformance : public ::testing::TestWithParam<Backend> {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests may use conn()
    // without checking it for null.
    void SetUp() override {
        const Backend& b = GetParam();
        if (b.postgres) {
            pg_ = std::make_unique<dactest::DacPgTestDatabase>();
            ASSERT_TRUE(pg_->ok()) << pg_->error();
            connection_ = pg_->connectionString();
        } else {
            // The string is kept in connection_ because ConnectionsCloseAtTheirLastHolder opens
            // further connections to the same database with it.
            connection_ = KvbString("KVXTYPE=SQLITE;FILE=" + temp_.file("conf.db") + ";CREATE=TRUE");
        }
        std::string why;
        conn_.reset(dactest::dacTestConnect(connection_, &why));
        ASSERT_NE(conn_, nullptr) << why;
    }

    DacConnection* conn() { return conn_.get(); }

    // ASSERT_TRUE returns only from this helper, not from the test that called it. After a failed
    // statement the test runs on, already marked as failed, so later failures may just be the
    // consequence of the first one reported.
    void exec(const std::string& sql) { ASSERT_TRUE(conn()->execute(KvbString(sql), nullptr)) << sql << ": " << conn()->getErrorMessage().str(); }

    // A table made through the layer's own dialect.
    void makeTable(const std::string& name) {
        // The definition begins without columns, and the calls below fill it. The CREATE TABLE
        // text comes from the driver's own dialect, so the tests need not spell out column types
        // that differ between the databases.
        DefPtr def(conn()->getTableDefinition(KvbString(""), KvbString(""), KvbString("")));
        ASSERT_NE(def, nullptr);
        def->setName(KvbString(name));
        def->addColumn(KvbString("ID"), KVB_INT, 0)->primaryKey = true;
        // Only ID is declared not null. The tests rely on that: many insert ID and one other
        // column and leave the rest NULL.
        def->getColumn(0)->notNull = true;
        def->addColumn(KvbString("NUM"), KVB_INT, 0);
        def->addColumn(KvbString("RVAL"), KVB_REAL, 0);
        // Long enough for the text of about 150000 bytes that
        // MultiByteAndLongTextsRoundTripByteExact stores.
        def->addColumn(KvbString("TXT"), KVB_STRING, 200000);
        // Declared as a date but read back as KVB_REAL, since both dialects keep dates as day
        // numbers. The expected types in the tests below follow from this.
        def->addColumn(KvbString("DT"), KVB_DATE, 0);
        exec(def->getCreateTableSql().str());
    }

    // Returns -1 when there is no row to read, a value no real count can equal, so the caller's
    // comparison fails as well. EXPECT is used because the ASSERT macros need a function returning
    // void.
    long long count(const std::string& table) {
        RsPtr rs(conn()->query(KvbString("SELECT COUNT(*) FROM " + table)));
        EXPECT_NE(rs, nullptr) << conn()->getErrorMessage().str();
        if (!rs || rs->fetch() != DAC_FETCH_ROW) return -1;
        const KvbDatavar v = rs->getValue(0);
        EXPECT_EQ(v.getType(), KVB_INT);  // 64-bit counts read as int
        return v.asInt64();
    }

    // The first column of the first row of a query.
    KvbDatavar single(const std::string& sql) {
        // A failed query yields a null value and a recorded failure, so a caller that expects NULL
        // still ends up failing. Rows after the first are not fetched; the result set is closed on
        // return.
        RsPtr rs(conn()->query(KvbString(sql)));
        EXPECT_NE(rs, nullptr) << sql << ": " << conn()->getErrorMessage().str();
        if (!rs) return KvbDatavar();
        EXPECT_EQ(rs->fetch(), DAC_FETCH_ROW) << sql;
        return rs->getValue(0);
    }

    // Names as the server stores them.
    std::string stored(const std::string& name) const {
        // PostgreSQL folds unquoted names to lower case while SQLite keeps them as written, so
        // P_FLD is stored as p_fld on the first and as P_FLD on the second.
        return GetParam().postgres ? KvbString(name).lower().str() : name;
    }

    // Members are destroyed in reverse order of declaration. conn_ stands last so that the
    // connection closes while the test database and the temporary directory still exist; moving it
    // up would turn that round.
    dactest::DacTempDir temp_;
    std::unique_ptr<dactest::DacPgTestDatabase> pg_;
    KvbString connection_;
    ConnPtr conn_;
};

TEST_P(DacConformance, ReportsTheDriversTraits) {
    const Backend& b = GetParam();
    EXPECT_EQ(conn()->getDbmsType(), b.dbmsType);
    EXPECT_EQ(conn()->getConnectionMode(), b.connectionMode);
    EXPECT_EQ(conn()->getIdentifierQuote(), KvbString(""));
    KvbDatavar v;
    ASSERT_TRUE(conn()->getInfo(DAC_INFO_DBMS_NAME, &v));
    EXPECT_EQ(v.asString(), KvbString(b.dbmsName));
    // The return value itself says whether the driver knows the answer, so it is compared with the
    // record's flag. v is read only where a value was promised.
    EXPECT_EQ(conn()->getInfo(DAC_INFO_MAX_IDENTIFIER, &v), b.hasMaxIdentifier);
    if (b.postgres) {
        // PostgreSQL cuts identifiers to 63 bytes in a standard build.
        EXPECT_EQ(v.asInt(), 63);
    }
    EXPECT_EQ(conn()->getInfo(DAC_INFO_MAX_TEXT, &v), b.hasMaxText);
    if (b.hasMaxText) {
        EXPECT_GT(v.asInt(), 0);
    }
    ASSERT_TRUE(conn()->getInfo(DAC_INFO_SEPARATE_CONNECTION, &v));
    EXPECT_EQ(v.asInt(), 0);
    // A number the driver has no answer for must give false rather than a made-up value.
    EXPECT_FALSE(conn()->getInfo(99, &v));
}

// One value bound without a declaration and what must come back. The column decides the type on
// reading: a bool put into NUM returns as an int, a date put into DT as a real.
struct ValueCase {
    const char* label;
    const char* column;
    KvbDatavar in;
    int expectedType;     // what reading gives back
    KvbDatavar expected;  // compared through asString; null when in is null
};

TEST_P(DacConformance, BindsAndReadsEveryValueType) {
    makeTable("VALS");
    const KvbDate date = KvbDate::fromCalendar(2024, 2, 29, 13, 45, 30);
    // Too large for 32 bits but far below 2^53, so the double made from it is exact and the
    // comparison through text cannot fail on rounding.
    const std::int64_t big = 5000000000LL;
    const ValueCase cases[] = {
        {"int", "NUM", KvbDatavar(42), KVB_INT, KvbDatavar(42)},
        {"int64 at full width", "NUM", KvbDatavar(std::int64_t(-7)), KVB_INT, KvbDatavar(-7)},
        {"bool true as 1", "NUM", KvbDatavar(true), KVB_INT, KvbDatavar(1)},
        {"bool false as 0", "NUM", KvbDatavar(false), KVB_INT, KvbDatavar(0)},
        {"real", "RVAL", KvbDatavar(2.5), KVB_REAL, KvbDatavar(2.5)},
        {"date as day number", "DT", KvbDatavar(date), KVB_REAL, KvbDatavar(date.asDouble())},
        {"string", "TXT", KvbDatavar("hello"), KVB_STRING, KvbDatavar("hello")},
        {"empty string", "TXT", KvbDatavar(""), KVB_STRING, KvbDatavar("")},
        {"null int", "NUM", KvbDatavar(KVB_INT), KVB_INT, KvbDatavar()},
        {"null string", "TXT", KvbDatavar(KvbString()), KVB_STRING, KvbDatavar()},
        {"null date", "DT", KvbDatavar(KVB_DATE), KVB_REAL, KvbDatavar()},
        {"untyped null", "TXT", KvbDatavar(), KVB_STRING, KvbDatavar()},
        {"large real", "RVAL", KvbDatavar(static_cast<double>(big)), KVB_REAL,
         KvbDatavar(static_cast<double>(big))},
    };
    int id = 0;
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.label);
        ++id;
        // A marker can stand for a value but not for a column name, so the name is joined into the
        // text and the statement is prepared anew for each case.
        StmtPtr ins(conn()->prepare(KvbString(std::string("INSERT INTO VALS (ID, ") + c.column + ") VALUES (?, ?)")));
        ASSERT_NE(ins, nullptr) << conn()->getErrorMessage().str();
        ASSERT_TRUE(ins->setParameter(0, KvbDatavar(id)));
        ASSERT_TRUE(ins->setParameter(1, c.in)) << ins->getErrorMessage().str();
        int rows = -1;
        ASSERT_TRUE(ins->execute(&rows)) << ins->getErrorMessage().str();
        EXPECT_EQ(rows, 1);
        StmtPtr sel(conn()->prepare(KvbString(std::string("SELECT ") + c.column + " FROM VALS WHERE ID = ?")));
        ASSERT_NE(sel, nullptr);
        ASSERT_TRUE(sel->setParameter(0, KvbDatavar(id)));
        RsPtr rs(sel->query());
        ASSERT_NE(rs, nullptr) << sel->getErrorMessage().str();
        ASSERT_EQ(rs->fetch(), DAC_FETCH_ROW);
        const KvbDatavar out = rs->getValue(0);
        // For a null only isNull is checked; the type the driver gives a null value is left open,
        // and expectedType plays no part.
        if (c.in.isNull()) {
            EXPECT_TRUE(out.isNull());
        } else {
            EXPECT_FALSE(out.isNull());
            EXPECT_EQ(out.getType(), c.expectedType);
            EXPECT_EQ(out.asString(), c.expected.asString());
        }
        // ID is the primary key, so one row is the most that can match. The second fetch shows
        // that the end is reported as such and not as an error.
        EXPECT_EQ(rs->fetch(), DAC_FETCH_END);
    }
}

// A declared type converts the value before it is bound: 3.0 declared as a string arrives as the
// text 3.0. Without a declaration the value goes out in its own type and the column converts it,
// so the text 42 put into NUM reads back as an int.
TEST_P(DacConformance, DeclaredStringTypeWinsAndServersCoerceAcrossTypes) {
    makeTable("XTYPES");
    struct Case {
        const char* label;
        const char* column;
        int declared;  // -1: undeclared
        KvbDatavar in;
        int expectedType;
        const char* expected;
    };
    const Case cases[] = {
        {"int declared string into text", "TXT", KVB_STRING, KvbDatavar(5), KVB_STRING, "5"},
        {"real declared string into text", "TXT", KVB_STRING, KvbDatavar(2.5), KVB_STRING, "2.5"},
        {"whole real declared string", "TXT", KVB_STRING, KvbDatavar(3.0), KVB_STRING, "3.0"},
        {"bool declared string", "TXT", KVB_STRING, KvbDatavar(true), KVB_STRING, "1"},
        {"text into int column", "NUM", -1, KvbDatavar("42"), KVB_INT, "42"},
        {"int into text column", "TXT", -1, KvbDatavar(7), KVB_STRING, "7"},
        {"null declared as date", "DT", KVB_DATE, KvbDatavar(), KVB_REAL, nullptr},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ++id;
        StmtPtr ins(conn()->prepare(KvbString(std::string("INSERT INTO XTYPES (ID, ") + c.column + ") VALUES (?, ?)")));
        ASSERT_NE(ins, nullptr);
        if (c.declared >= 0) {
            // Position 1 is the value's marker; ID at position 0 stays undeclared. The declaration
            // must come before setParameter, because the SQLite driver converts at the moment of
            // binding and would not convert again. It ignores the length of 20 but refuses a scale
            // other than 0.
            ASSERT_TRUE(ins->setParameterInfo(1, c.declared, 20, 0));
        }
        ASSERT_TRUE(ins->setParameter(0, KvbDatavar(id)));
        ASSERT_TRUE(ins->setParameter(1, c.in));
        ASSERT_TRUE(ins->execute(nullptr)) << ins->getErrorMessage().str();
        // Reads through a statement of its own, so the value comes from the table and not from
        // anything the insert still holds.
        const KvbDatavar out = single(std::string("SELECT ") + c.column + " FROM XTYPES WHERE ID = " + std::to_string(id));
        if (c.expected == nullptr) {
            EXPECT_TRUE(out.isNull());
            continue;
        }
        EXPECT_EQ(out.getType(), c.expectedType);
        EXPECT_EQ(out.asString(), KvbString(c.expected));
    }
    // A real declared as a string is the text SQLite itself stores for it.
    EXPECT_EQ(dacRealToText(0.1), KvbString("0.1"));
    EXPECT_EQ(dacRealToText(1e20), KvbString("1.0e+20"));
}

TEST_P(DacConformance, MultiByteAndLongTextsRoundTripByteExact) {
    makeTable("TEXTS");
    std::string longText;
    // The running number makes each line different, so a piece lost, doubled or swapped while
    // reading in parts changes the text. Lines take 30 to 33 bytes as the number grows, and the
    // loop stops at 150030 bytes. Characters of one to four bytes also make a cut inside a
    // character likely to show.
    for (int i = 0; longText.size() < 150000; ++i) longText += "Grüße 日本語 🎉 line " + std::to_string(i) + "\n";
    const std::string texts[] = {"Grüße, 日本語 und 🎉", longText, std::string("tab\tquote' dq\" back\\slash")};
    int id = 0;
    for (const std::string& text : texts) {
        ++id;
        StmtPtr ins(conn()->prepare(KvbString("INSERT INTO TEXTS (ID, TXT) VALUES (?, ?)")));
        ASSERT_NE(ins, nullptr);
        ASSERT_TRUE(ins->setParameter(0, KvbDatavar(id)));
        ASSERT_TRUE(ins->setParameter(1, KvbDatavar(KvbString(text))));
        ASSERT_TRUE(ins->execute(nullptr)) << ins->getErrorMessage().str();
        const KvbDatavar out = single("SELECT TXT FROM TEXTS WHERE ID = " + std::to_string(id));
        // Sizes are compared first because they give a readable message. The contents are compared
        // as a bool, since EXPECT_EQ on the strings would print the long text in full when they
        // differ.
        EXPECT_EQ(out.asString().str().size(), text.size());
        EXPECT_TRUE(out.asString().str() == text) << "text " << id << " differs";
    }
}

TEST_P(DacConformance, PreparedStatementRunsAgainWithNewBinds) {
    makeTable("AGAIN");
    StmtPtr ins(conn()->prepare(KvbString("INSERT INTO AGAIN (ID, TXT) VALUES (?, ?)")));
    ASSERT_NE(ins, nullptr);
    // Both markers are set on each turn without resetParameters between. Binding needs a statement
    // that is not running, which the SQLite driver ensures by resetting it in setParameter and
    // again at the end of execute.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(ins->setParameter(0, KvbDatavar(i)));
        ASSERT_TRUE(ins->setParameter(1, KvbDatavar(KvbString("row " + std::to_string(i)))));
        int rows = 0;
        ASSERT_TRUE(ins->execute(&rows)) << ins->getErrorMessage().str();
        EXPECT_EQ(rows, 1);
    }
    EXPECT_EQ(count("AGAIN"), 3);
    EXPECT_EQ(single("SELECT TXT FROM AGAIN WHERE ID = 3").asString(), KvbString("row 3"));

    // A parameter out of range or never bound is refused with a clear text.
    EXPECT_FALSE(ins->setParameter(2, KvbDatavar(1)));
    // Positions count from 0, so with two markers 0 and 1 are valid and 2 is the first refused.
    // The message carries the position and the number of markers.
    EXPECT_EQ(ins->getErrorMessage(), dacMessage(9, 2, 2));
    StmtPtr fresh(conn()->prepare(KvbString("INSERT INTO AGAIN (ID) VALUES (?)")));
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->execute(nullptr));
    // The message names the first unset position. SQLite itself would take an unset marker as
    // NULL, so this refusal has to come from the driver before the statement is stepped.
    EXPECT_EQ(fresh->getErrorMessage(), dacMessage(32, 0));
    int rows = 0;
    ASSERT_TRUE(conn()->execute(KvbString("UPDATE AGAIN SET NUM = 1"), &rows));
    EXPECT_EQ(rows, 3);
}

// A statement handed from one user to the next forgets what the first bound:
// a parameter the next user leaves unset is refused, not run with an old value.
TEST_P(DacConformance, ResetParametersForgetsBoundValues) {
    makeTable("RESET");
    StmtPtr ins(conn()->prepare(KvbString("INSERT INTO RESET (ID, TXT) VALUES (?, ?)")));
    ASSERT_NE(ins, nullptr);
    // With this declaration the number 5 bound below is stored as text, which the check of row 1
    // reads back.
    ASSERT_TRUE(ins->setParameterInfo(1, KVB_STRING, 20, 0));
    ASSERT_TRUE(ins->setParameter(0, KvbDatavar(1)));
    ASSERT_TRUE(ins->setParameter(1, KvbDatavar(5)));
    ASSERT_TRUE(ins->execute(nullptr)) << ins->getErrorMessage().str();

    // In the SQLite driver this clears the bound marks and the declared types alike. The old
    // values stay bound inside SQLite, so only the cleared marks keep execute from running with
    // them.
    ins->resetParameters();
    EXPECT_FALSE(ins->execute(nullptr));
    EXPECT_EQ(ins->getErrorMessage(), dacMessage(32, 0));
    ASSERT_TRUE(ins->setParameter(0, KvbDatavar(2)));
    EXPECT_FALSE(ins->execute(nullptr));
    // Position 0 is set again, so the complaint moves on to position 1: each marker is tracked by
    // itself, and one new value does not bring back the others.
    EXPECT_EQ(ins->getErrorMessage(), dacMessage(32, 1));
    ASSERT_TRUE(ins->setParameter(1, KvbDatavar(KvbString("two"))));
    ASSERT_TRUE(ins->execute(nullptr)) << ins->getErrorMessage().str();
    EXPECT_EQ(count("RESET"), 2);
    EXPECT_EQ(single("SELECT TXT FROM RESET WHERE ID = 1").asString(), KvbString("5"));
    EXPECT_EQ(single("SELECT TXT FROM RESET WHERE ID = 2").asString(), KvbString("two"));

    // A result set open on the statement reads on past a reset.
    StmtPtr sel(conn()->prepare(KvbString("SELECT ID FROM RESET WHERE ID >= ? ORDER BY ID")));
    ASSERT_NE(sel, nullptr);
    ASSERT_TRUE(sel->setParameter(0, KvbDatavar(1)));
    RsPtr rs(sel->query());
    ASSERT_NE(rs, nullptr) << sel->getErrorMessage().str();
    // The SQLite driver only clears its own marks here and leaves the running statement alone.
    // Setting a parameter or running the statement again would reset it, and rs would then end
    // with an error.
    sel->resetParameters();
    ASSERT_EQ(rs->fetch(), DAC_FETCH_ROW);
    EXPECT_EQ(rs->getValue(0).asInt(), 1);
    ASSERT_EQ(rs->fetch(), DAC_FETCH_ROW);
    EXPECT_EQ(rs->getValue(0).asInt(), 2);
    EXPECT_EQ(rs->fetch(), DAC_FETCH_END);
}

// Values of the same shape as the last run's reuse the driver's binding; a
// change of kind, length or buffer must bind again. Every row keeps its own.
TEST_P(DacConformance, StatementRunAgainKeepsEachRowsValuesAcrossShapes) {
    makeTable("SHAPES");
    struct Row {
        KvbDatavar num, rval, txt;
        std::string expected;  // NUM|RVAL|TXT as read back
    };
    const std::string longText(300, 'L');
    // The order of rows matters, since each one is bound over what the row before left behind. The
    // fifth swaps a null text for one of 300 letters and the sixth goes back to four, so a length
    // or null mark kept from the previous run would show in the text read back.
    const Row rowsIn[] = {
        {KvbDatavar(10), KvbDatavar(1.5), KvbDatavar("abcd"), "10|1.5|abcd"},
        {KvbDatavar(11), KvbDatavar(2.5), KvbDatavar("wxyz"), "11|2.5|wxyz"},  // same shapes
        {KvbDatavar(KVB_INT), KvbDatavar(KVB_REAL), KvbDatavar("cc"), "<null>|<null>|cc"},
        {KvbDatavar(12), KvbDatavar(3.5), KvbDatavar(KvbString()), "12|3.5|<null>"},
        {KvbDatavar(true), KvbDatavar(4.5), KvbDatavar(KvbString(longText)), "1|4.5|" + longText},
        {KvbDatavar(13), KvbDatavar(5.5), KvbDatavar("efgh"), "13|5.5|efgh"},
        {KvbDatavar(14), KvbDatavar(6.5), KvbDatavar("ijkl"), "14|6.5|ijkl"},
    };
    // One statement serves all the rows. Preparing it inside the loop would start each row with
    // fresh bindings and the test would no longer prove anything.
    StmtPtr ins(conn()->prepare(KvbString("INSERT INTO SHAPES (ID, NUM, RVAL, TXT) VALUES (?, ?, ?, ?)")));
    ASSERT_NE(ins, nullptr) << conn()->getErrorMessage().str();
    int id = 0;
    for (const Row& row : rowsIn) {
        ASSERT_TRUE(ins->setParameter(0, KvbDatavar(++id)));
        ASSERT_TRUE(ins->setParameter(1, row.num));
        ASSERT_TRUE(ins->setParameter(2, row.rval));
        ASSERT_TRUE(ins->setParameter(3, row.txt));
        ASSERT_TRUE(ins->execute(nullptr)) << ins->getErrorMessage().str();
    }
    RsPtr rs(conn()->query(KvbString("SELECT NUM, RVAL, TXT FROM SHAPES ORDER BY ID")));
    ASSERT_NE(rs, nullptr) << conn()->getErrorMessage().str();
    // IDs were given in the order of rowsIn and the query sorts by ID, so the two run in step.
    for (const Row& row : rowsIn) {
        ASSERT_EQ(rs->fetch(), DAC_FETCH_ROW);
        std::string got;
        for (int c = 0; c < 3; ++c) {
            const KvbDatavar v = rs->getValue(c);
            got += (c ? "|" : "") + (v.isNull() ? std::string("<null>") : v.asString().str());
        }
        EXPECT_EQ(got, row.expected);
    }
    EXPECT_EQ(rs->fetch(), DAC_FETCH_END);
}

// Full batches reuse one statement and the rest at commit gets its own; every
// row's values land in their own columns either way.
TEST_P(DacConformance, BulkLoadedRowsKeepTheirValuesInTheirColumns) {
    makeTable("BULKVALS");
    // The SELECT names the table and fixes the columns: position 0 in setValue is ID, 1 is NUM, 2
    // is TXT. With a batch of 3, the eight rows make two full batches, and rows 7 and 8 are left
    // for commit.
    LoaderPtr loader(conn()->createBulkLoader(KvbString("SELECT ID, NUM, TXT FROM BULKVALS"), 3));
    ASSERT_NE(loader, nullptr) << conn()->getErrorMessage().str();
    std::vector<std::string> expected;
    for (int i = 1; i <= 8; ++i) {
        // Row 5 is longer than its neighbours and row 4 has a null number. Both fall into the
        // second batch, so the statement used for the first batch meets a new length and a null on
        // its second run.
        const std::string text = i == 5 ? std::string(40, 'x') : "t" + std::to_string(i);
        ASSERT_TRUE(loader->setValue(0, KvbDatavar(i)));
        ASSERT_TRUE(loader->setValue(1, i == 4 ? KvbDatavar(KVB_INT) : KvbDatavar(i * 10)));
        ASSERT_TRUE(loader->setValue(2, KvbDatavar(KvbString(text))));
        ASSERT_TRUE(loader->addRow(nullptr)) << loader->getErrorMessage().str();
        expected.push_back(std::to_string(i) + "|" + (i == 4 ? "<null>" : std::to_string(i * 10)) + "|" + text);
    }
    ASSERT_TRUE(loader->commit(nullptr)) << loader->getErrorMessage().str();
    RsPtr rs(conn()->query(KvbString("SELECT ID, NUM, TXT FROM BULKVALS ORDER BY ID")));
    ASSERT_NE(rs, nullptr) << conn()->getErrorMessage().str();
    std::vector<std::string> got;
    while (rs->fetch() == DAC_FETCH_ROW) {
        std::string row;
        for (int c = 0; c < 3; ++c) {
            const KvbDatavar v = rs->getValue(c);
            row += (c ? "|" : "") + (v.isNull() ? std::string("<null>") : v.asString().str());
        }
        got.push_back(row);
    }
    // Comparing whole lists also catches missing, extra or doubled rows, not only wrong values.
    EXPECT_EQ(got, expected);
}

TEST_P(DacConformance, ResultSetsOutliveStatementsAndRunSideBySide) {
    makeTable("RS");
    for (int i = 1; i <= 4; ++i) exec("INSERT INTO RS (ID, NUM) VALUES (" + std::to_string(i) + ", " + std::to_string(i * 10) + ")");

    // Released statement: its result set stays readable.
    StmtPtr sel(conn()->prepare(KvbString("SELECT ID, NUM FROM RS WHERE ID > ? ORDER BY ID")));
    ASSERT_NE(sel, nullptr);
    ASSERT_TRUE(sel->setParameter(0, KvbDatavar(1)));
    RsPtr first(sel->query());
    ASSERT_NE(first, nullptr);
    // Releases the statement while first is still open. In the SQLite driver the result set holds
    // a share of the underlying statement handle, so the handle lives until the result set lets go
    // too.
    sel.reset();

    // A second query while the first is open.
    RsPtr second(conn()->query(KvbString("SELECT NUM FROM RS ORDER BY ID DESC")));
    ASSERT_NE(second, nullptr) << conn()->getErrorMessage().str();

    ASSERT_EQ(first->getColumnCount(), 2);
    EXPECT_EQ(first->getColumnName(1), KvbString("NUM"));
    std::vector<int> a, b;
    // Fetching in turns shows that neither result set moves the other. first has three rows and
    // second four, so first is asked again after its end and must go on reporting no row until
    // second has finished as well.
    for (;;) {
        const int fa = first->fetch();
        const int fb = second->fetch();
        if (fa == DAC_FETCH_ROW) a.push_back(first->getValue(1).asInt());
        if (fb == DAC_FETCH_ROW) b.push_back(second->getValue(0).asInt());
        if (fa != DAC_FETCH_ROW && fb != DAC_FETCH_ROW) break;
    }
    EXPECT_EQ(a, (std::vector<int>{20, 30, 40}));
    EXPECT_EQ(b, (std::vector<int>{40, 30, 20, 10}));
    // After the end: no current row.
    EXPECT_TRUE(first->getValue(0).isNull());
    EXPECT_EQ(first->getErrorMessage(), dacMessage(12));
    // The column is checked before the row: there is no current row either, yet column 7 of 2
    // gives the message about the column.
    EXPECT_TRUE(first->getValue(7).isNull());
    EXPECT_EQ(first->getErrorMessage(), dacMessage(11, 7, 2));
}

TEST_P(DacConformance, RunningAStatementAgainEndsItsOpenResultSet) {
    makeTable("REEXEC");
    exec("INSERT INTO REEXEC (ID) VALUES (1)");
    exec("INSERT INTO REEXEC (ID) VALUES (2)");
    StmtPtr sel(conn()->prepare(KvbString("SELECT ID FROM REEXEC ORDER BY ID")));
    ASSERT_NE(sel, nullptr);
    RsPtr old(sel->query());
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(old->fetch(), DAC_FETCH_ROW);
    // Both result sets share one statement handle, and the new query starts it over. old must
    // notice this and stop, or its next fetch would take a row that belongs to again.
    RsPtr again(sel->query());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(old->fetch(), DAC_FETCH_ERROR);
    EXPECT_EQ(old->getErrorMessage(), dacMessage(13));
    // old was fetched first and failed. That again still begins with ID 1 proves the failed fetch
    // did not step the shared statement.
    ASSERT_EQ(again->fetch(), DAC_FETCH_ROW);
    EXPECT_EQ(again->getValue(0).asInt(), 1);
}

TEST_P(DacConformance, TransactionsCommitRollBackAndSurviveAFailedStatement) {
    makeTable("TX");
    ASSERT_TRUE(conn()->beginTransaction());
    // Transactions do not nest. The refused second call leaves the first one open, and the insert
    // below is still undone by its rollback.
    EXPECT_FALSE(conn()->beginTransaction());
    EXPECT_EQ(conn()->getErrorMessage(), dacMessage(22));
    exec("INSERT INTO TX (ID) VALUES (1)");
    ASSERT_TRUE(conn()->endTransaction(false));
    EXPECT_EQ(count("TX"), 0);

    // A failed statement inside a savepoint is undone by the rollback to it,
    // and the transaction goes on, on every road.
    ASSERT_TRUE(conn()->beginTransaction());
    exec("INSERT INTO TX (ID) VALUES (1)");
    const KvbString savepoint("sp_test");
    ASSERT_TRUE(conn()->setSavepoint(savepoint)) << conn()->getErrorMessage().str();
    exec("INSERT INTO TX (ID) VALUES (5)");
    // ID 1 is already there, so the primary key refuses the row. On PostgreSQL this puts the
    // transaction into a failed state that only a rollback, here the one to the savepoint, can
    // lift.
    EXPECT_FALSE(conn()->execute(KvbString("INSERT INTO TX (ID) VALUES (1)"), nullptr));
    EXPECT_FALSE(conn()->getErrorMessage().isEmpty());
    ASSERT_TRUE(conn()->rollbackToSavepoint(savepoint)) << conn()->getErrorMessage().str();
    // Rolling back to a savepoint undoes the work after it but keeps the savepoint itself, so it
    // still has to be released.
    ASSERT_TRUE(conn()->releaseSavepoint(savepoint)) << conn()->getErrorMessage().str();
    exec("INSERT INTO TX (ID) VALUES (2)");
    ASSERT_TRUE(conn()->endTransaction(true)) << conn()->getErrorMessage().str();
    EXPECT_EQ(count("TX"), 2) << "the rollback to the savepoint took row 5 too";

    // Without a savepoint SQLite undoes the failed statement alone, while
    // PostgreSQL aborts the transaction: its commit then fails and stores
    // nothing rather than reporting the lost rows as committed.
    ASSERT_TRUE(conn()->beginTransaction());
    exec("INSERT INTO TX (ID) VALUES (3)");
    EXPECT_FALSE(conn()->execute(KvbString("INSERT INTO NO_SUCH_TABLE (ID) VALUES (1)"), nullptr));
    // The result is kept rather than asserted, because the right answer depends on the driver.
    const bool committed = conn()->endTransaction(true);
    if (GetParam().postgres) {
        EXPECT_FALSE(committed);
        const std::string text = conn()->getErrorMessage().str();
        // The commit error has to carry the cause as well: 42P01 is PostgreSQL's code for an
        // undefined table, from the insert that failed earlier. Without it the caller would learn
        // only that the commit failed.
        EXPECT_NE(text.find("[34]"), std::string::npos) << text;
        EXPECT_NE(text.find("[42P01]"), std::string::npos) << "names the failed statement: " << text;
        EXPECT_EQ(count("TX"), 2);
    } else {
        EXPECT_TRUE(committed) << conn()->getErrorMessage().str();
        EXPECT_EQ(count("TX"), 3);
    }

    // Autocommit is back: a statement outside a transaction stays.
    exec("INSERT INTO TX (ID) VALUES (4)");
    EXPECT_FALSE(conn()->endTransaction(true));
    EXPECT_EQ(conn()->getErrorMessage(), dacMessage(23));
    // Rows 1, 2 and 4 on PostgreSQL. SQLite has row 3 as well, because its transaction survived
    // the failed insert.
    EXPECT_EQ(count("TX"), GetParam().postgres ? 3 : 4);
}

// A change with RETURNING that matches no row is a result without rows,
// whether it runs prepared or as a query of its own.
TEST_P(DacConformance, AChangeReturningNoRowIsAResultWithoutRows) {
    makeTable("RET");
    exec("INSERT INTO RET (ID, NUM) VALUES (1, 10)");
    for (const char* sql :
         {"UPDATE RET SET NUM = 11 WHERE ID = 2 RETURNING ID", "DELETE FROM RET WHERE ID = 2 RETURNING ID"}) {
        SCOPED_TRACE(sql);
        RsPtr direct(conn()->query(KvbString(sql)));
        ASSERT_NE(direct, nullptr) << conn()->getErrorMessage().str();
        EXPECT_EQ(direct->fetch(), DAC_FETCH_END) << direct->getErrorMessage().str();
        StmtPtr prepared(conn()->prepare(KvbString(sql)));
        ASSERT_NE(prepared, nullptr) << conn()->getErrorMessage().str();
        // The SQLite driver takes the first step inside query, so the change has run by now and a
        // failure would give a null result set instead of an end at the first fetch.
        RsPtr rows(prepared->query());
        ASSERT_NE(rows, nullptr) << prepared->getErrorMessage().str();
        EXPECT_EQ(rows->fetch(), DAC_FETCH_END) << rows->getErrorMessage().str();
    }
    RsPtr matched(conn()->query(KvbString("UPDATE RET SET NUM = 12 WHERE ID = 1 RETURNING NUM")));
    ASSERT_NE(matched, nullptr) << conn()->getErrorMessage().str();
    ASSERT_EQ(matched->fetch(), DAC_FETCH_ROW) << matched->getErrorMessage().str();
    // RETURNING gives the row after the change, so 12 and not the 10 inserted above.
    EXPECT_EQ(matched->getValue(0).asInt(), 12);
    EXPECT_EQ(matched->fetch(), DAC_FETCH_END);
}

// A statement is said to have failed on a stale plan only when its table
// changed under it and the failure left the transaction usable: PostgreSQL
// refuses such a plan (outside a transaction only may it run again), SQLite
// compiles the statement anew by itself. A broken constraint is no stale plan.
TEST_P(DacConformance, OnlyAStalePlanIsReportedAsOne) {
    makeTable("PLAN");
    exec("INSERT INTO PLAN (ID, NUM) VALUES (1, 10)");
    StmtPtr insert(conn()->prepare(KvbString("INSERT INTO PLAN (ID) VALUES (?)")));
    ASSERT_NE(insert, nullptr) << conn()->getErrorMessage().str();
    ASSERT_TRUE(insert->setParameter(0, KvbDatavar(1)));
    EXPECT_FALSE(insert->execute(nullptr));
    EXPECT_FALSE(insert->failedOnStalePlan()) << insert->getErrorMessage().str();
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "inside a transaction" : "outside a transaction");
        // The star makes the added column change the shape of the result, which is what PostgreSQL
        // refuses for a plan already prepared. A fixed column list would not provoke it.
        StmtPtr select(conn()->prepare(KvbString("SELECT * FROM PLAN")));
        ASSERT_NE(select, nullptr) << conn()->getErrorMessage().str();
        // Runs the statement once so that it has a plan. The temporary closes its result set at
        // the end of this line, leaving nothing open on the table when it is altered.
        ASSERT_NE(RsPtr(select->query()), nullptr) << select->getErrorMessage().str();
        if (inTransaction) {
            ASSERT_TRUE(conn()->beginTransaction()) << conn()->getErrorMessage().str();
        }
        // The first pass keeps its column EXTRA0, so the second pass needs another name; its
        // EXTRA1 is rolled back with the transaction.
        exec(std::string("ALTER TABLE PLAN ADD COLUMN EXTRA") + (inTransaction ? "1" : "0") + " INTEGER");
        RsPtr again(select->query());
        if (GetParam().postgres) {
            EXPECT_EQ(again, nullptr);
            // Inside a transaction the refusal has already aborted the transaction, so running the
            // statement again could not succeed and the flag has to stay false.
            EXPECT_EQ(select->failedOnStalePlan(), !inTransaction) << select->getErrorMessage().str();
        } else {
            EXPECT_NE(again, nullptr) << select->getErrorMessage().str();
            EXPECT_FALSE(select->failedOnStalePlan());
        }
        // Closes the result set before the rollback, so no read is still open on the table whose
        // change is being undone.
        again.reset();
        if (inTransaction) {
            EXPECT_TRUE(conn()->endTransaction(false)) << conn()->getErrorMessage().str();
        }
    }
}

TEST_P(DacConformance, ErrorTextsCarryTheDriversDiagnostics) {
    EXPECT_FALSE(conn()->execute(KvbString("SELECT * FROM NO_SUCH_TABLE"), nullptr));
    const std::string text = conn()->getErrorMessage().str();
    if (GetParam().postgres)
        EXPECT_NE(text.find("[42P01]"), std::string::npos) << text;
    else
        EXPECT_NE(text.find("no such table"), std::string::npos) << text;
    // A server may check a prepared text only when it first runs.
    StmtPtr broken(conn()->prepare(KvbString("SELEC broken")));
    // The error text lies with the object that refused: on the statement if prepare accepted the
    // text and query failed, on the connection if prepare itself returned null.
    if (broken) {
        EXPECT_EQ(RsPtr(broken->query()), nullptr);
        EXPECT_FALSE(broken->getErrorMessage().isEmpty());
    } else {
        EXPECT_FALSE(conn()->getErrorMessage().isEmpty());
    }
}

// Lookup ignores the case asked for, but the definition reports the stored name. Types come from
// the database, not from makeTable: DT was created as a date and is read back as KVB_REAL.
TEST_P(DacConformance, TableDefinitionsAreFoundByNameAsStored) {
    makeTable("P_FLD");
    // Taken as a LIKE pattern, P_FLD would match this table too, and its column OTHER would raise
    // the count checked below from five to six.
    exec("CREATE TABLE PXFLD (OTHER INTEGER)");
    struct Lookup {
        const char* table;
        bool found;
    };
    for (const Lookup& l : {Lookup{"P_FLD", true}, Lookup{"p_fld", true}, Lookup{"NOPE", false}}) {
        SCOPED_TRACE(l.table);
        DefPtr def(conn()->getTableDefinition(KvbString(l.table), KvbString(""), KvbString("")));
        if (!l.found) {
            EXPECT_EQ(def, nullptr);
            EXPECT_EQ(conn()->getErrorMessage(), KvbString(""));
            continue;
        }
        ASSERT_NE(def, nullptr) << conn()->getErrorMessage().str();
        EXPECT_EQ(def->getName(), KvbString(stored("P_FLD")));
        // "_" is no wildcard: PXFLD's column is not mixed in.
        ASSERT_EQ(def->getColumnCount(), 5);
        const int types[] = {KVB_INT, KVB_INT, KVB_REAL, KVB_STRING, KVB_REAL};
        const char* names[] = {"ID", "NUM", "RVAL", "TXT", "DT"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(def->getColumn(i)->name, KvbString(stored(names[i])));
            EXPECT_EQ(def->getColumn(i)->type, types[i]) << names[i];
        }
        EXPECT_TRUE(def->getColumn(0)->primaryKey);
        EXPECT_TRUE(def->getColumn(0)->notNull);
        EXPECT_EQ(def->getColumn(5), nullptr);
        // Only columns added after reading count as alterations; DialectDdlRunsOnItsDriver shows
        // the other side, where one addColumn gives one ALTER statement.
        EXPECT_EQ(def->getAlterCount(), 0);
    }
}

TEST_P(DacConformance, DialectDdlRunsOnItsDriver) {
    DefPtr def(conn()->getTableDefinition(KvbString(""), KvbString(""), KvbString("")));
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->getColumnCount(), 0);
    def->setName(KvbString("DDLT"));
    DacColumnDefinition* id = def->addColumn(KvbString("ID"), KVB_INT, 0);
    id->primaryKey = id->notNull = true;
    // indexed asks for an index on this column alone, while the columns marked compound share one
    // index. The flags must be set before the SQL is asked for below.
    def->addColumn(KvbString("NAME"), KVB_STRING, 40)->indexed = true;
    def->addColumn(KvbString("FLAG"), KVB_BOOL, 0)->compound = true;
    def->addColumn(KvbString("WHEN_"), KVB_DATE, 0)->compound = true;
    exec(def->getCreateTableSql().str());
    // The 0 counts indexed columns, not table columns: column 0 is ID, yet the index made here is
    // expected on NAME.
    exec(def->getCreateIndexSql(0, KvbString("DDLT_N")).str());
    exec(def->getCreateCompoundIndexSql(KvbString("DDLT_C")).str());

    // Read back, add a column, alter.
    DefPtr read(conn()->getTableDefinition(KvbString("DDLT"), KvbString(""), KvbString("")));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->getColumnCount(), 4);
    EXPECT_EQ(read->getColumn(1)->type, KVB_STRING);
    EXPECT_EQ(read->getColumn(2)->type, KVB_STRING);  // bools are text in both dialects
    // Adding to a definition read from the database does not touch the table. It only queues an
    // ALTER statement, which the caller has to fetch and run.
    read->addColumn(KvbString("EXTRA"), KVB_INT, 0);
    ASSERT_EQ(read->getAlterCount(), 1);
    exec(read->getAlterSql(0).str());
    DefPtr again(conn()->getTableDefinition(KvbString("DDLT"), KvbString(""), KvbString("")));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getColumnCount(), 5);
    EXPECT_EQ(again->getColumn(4)->name, KvbString(stored("EXTRA")));

    // Index info: the statistics row, then one row per indexed column.
    RsPtr info(conn()->getIndexInfo(1, 0, KvbString("DDLT"), KvbString(""), KvbString("")));
    ASSERT_NE(info, nullptr) << conn()->getErrorMessage().str();
    ASSERT_EQ(info->getColumnCount(), 13);
    EXPECT_EQ(info->getColumnName(5), KvbString("INDEX_NAME"));
    EXPECT_EQ(info->getColumnName(8), KvbString("COLUMN_NAME"));
    // A set makes the comparison independent of the order in which a driver lists its indexes. The
    // compound index gives one pair per column, so DDLT_C appears twice.
    std::set<std::pair<std::string, std::string>> rows;
    while (info->fetch() == DAC_FETCH_ROW) {
        // Column 6 is the kind of row; 0 marks the row of table statistics, which names no index
        // and is passed over.
        if (info->getValue(6).asInt() == 0) continue;
        rows.insert({info->getValue(5).asString().str(), info->getValue(8).asString().str()});
    }
    std::set<std::pair<std::string, std::string>> expected = {{stored("DDLT_N"), stored("NAME")},
                                                              {stored("DDLT_C"), stored("FLAG")},
                                                              {stored("DDLT_C"), stored("WHEN_")}};
    if (GetParam().postgres) expected.insert({"ddlt_pkey", "id"});  // the server lists its key's index too
    EXPECT_EQ(rows, expected);

    exec(def->getDropIndexSql(0, KvbString("DDLT_N")).str());
    // -1 asks for the compound index, which belongs to no single indexed column.
    exec(def->getDropIndexSql(-1, KvbString("DDLT_C")).str());
    info.reset(conn()->getIndexInfo(1, 0, KvbString("DDLT"), KvbString(""), KvbString("")));
    ASSERT_NE(info, nullptr);
    // Leaves out the statistics row and PostgreSQL's own key index, so both drivers must arrive at
    // 0 once the two indexes are dropped.
    int indexRows = 0;
    while (info->fetch() == DAC_FETCH_ROW)
        if (info->getValue(6).asInt() != 0 && info->getValue(5).asString() != KvbString("ddlt_pkey")) ++indexRows;
    EXPECT_EQ(indexRows, 0);

    exec(def->getDropTableSql().str());
    EXPECT_EQ(DefPtr(conn()->getTableDefinition(KvbString("DDLT"), KvbString(""), KvbString(""))), nullptr);

    // A table without indexes gives no index rows; a missing one none at all.
    makeTable("PLAIN");
    info.reset(conn()->getIndexInfo(1, 0, KvbString("NOPE"), KvbString(""), KvbString("")));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->fetch(), DAC_FETCH_END);
}

TEST_P(DacConformance, BulkLoadsAcrossBatchesInsideTheCallersTransaction) {
    makeTable("BULK");
    // commit is the loader's flush of its last rows, endCommit the fate of the caller's
    // transaction; the loader never ends the transaction itself. An ASSERT in here leaves only the
    // lambda, so the checks after a failed load still run.
    auto load = [&](int rows, int batch, bool commit, bool endCommit) {
        ASSERT_TRUE(conn()->beginTransaction());
        LoaderPtr loader(conn()->createBulkLoader(KvbString("SELECT ID, NUM, TXT FROM BULK"), batch));
        ASSERT_NE(loader, nullptr) << conn()->getErrorMessage().str();
        ASSERT_EQ(loader->getColumnCount(), 3);
        // Static so that IDs go on rising from one load to the next. Starting again at 1 would
        // break the primary key on the second committed load.
        static int next = 0;
        for (int i = 0; i < rows; ++i) {
            ++next;
            ASSERT_TRUE(loader->setValue(0, KvbDatavar(next)));
            ASSERT_TRUE(loader->setValue(1, i % 2 ? KvbDatavar(i) : KvbDatavar(KVB_INT)));
            ASSERT_TRUE(loader->setValue(2, KvbDatavar(KvbString("v" + std::to_string(i)))));
            ASSERT_TRUE(loader->addRow(nullptr)) << loader->getErrorMessage().str();
        }
        if (commit) {
            ASSERT_TRUE(loader->commit(nullptr)) << loader->getErrorMessage().str();
        }
        // The loader goes before the transaction ends. Released without commit, it drops the rows
        // it has not sent yet, while batches already sent stay part of the transaction.
        loader.reset();
        ASSERT_TRUE(conn()->endTransaction(endCommit));
    };
    load(10, 3, true, true);
    EXPECT_EQ(count("BULK"), 10);
    load(10, 3, true, false);  // rolled back by the caller
    EXPECT_EQ(count("BULK"), 10);
    load(6, 4, false, true);  // released without commit: the unflushed 2 are dropped
    EXPECT_EQ(count("BULK"), 14);
    load(5, 0, true, true);  // a batch size below 1 takes the default
    EXPECT_EQ(count("BULK"), 19);
    // Even values of i load a null: five in the first load, two in the four rows kept from the
    // third (0 and 2), three in the last (0, 2 and 4). The rolled back load adds none, which makes
    // 10.
    EXPECT_EQ(single("SELECT COUNT(*) FROM BULK WHERE NUM IS NULL").asInt(), 10);
    // A batch far above the driver's parameter limit (SQLite 32766; 7000 for
    // psqlODBC, which loses the connection past about 7500) is cut down to it
    // instead of failing.
    load(25000, 1000000, true, true);
    // 19 rows plus 25000. With three parameters a row, a limit of 32766 leaves at most 10922 rows
    // a batch and one of 7000 leaves 2333, so the load is split up and no row may be lost where
    // batches meet.
    EXPECT_EQ(count("BULK"), 25019);

    // A table that does not exist is noticed when the loader is created, and the error is on the
    // connection, since there is no loader to ask.
    LoaderPtr missing(conn()->createBulkLoader(KvbString("SELECT A, B FROM NO_SUCH_TABLE"), 10));
    EXPECT_EQ(missing, nullptr);
    EXPECT_FALSE(conn()->getErrorMessage().isEmpty());
    // Text with a second statement inside is refused as a whole; the count below shows that the
    // table is still there with its rows.
    LoaderPtr refused(conn()->createBulkLoader(KvbString("SELECT A; DROP TABLE BULK FROM BULK"), 10));
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(count("BULK"), 25019);

    LoaderPtr loader(conn()->createBulkLoader(KvbString("SELECT ID FROM BULK"), 10));
    ASSERT_NE(loader, nullptr);
    // The loader has one column, so position 1 is out of range. The message carries the position
    // and the number of columns.
    EXPECT_FALSE(loader->setValue(1, KvbDatavar(1)));
    EXPECT_EQ(loader->getErrorMessage(), dacMessage(20, 1, 1));
}

TEST_P(DacConformance, SetCatalogAcceptsOnlyTheCurrentOne) {
    // PostgreSQL's catalog is the test database, whose name is known only at run time; SQLite
    // calls the main database of a connection main.
    const std::string current = GetParam().currentCatalog ? GetParam().currentCatalog : pg_->name();
    EXPECT_TRUE(conn()->setCatalog(KvbString("")));
    EXPECT_TRUE(conn()->setCatalog(KvbString(current)));
    // The catalog cannot be switched on an open connection. The refusal names the catalog asked
    // for and the current one.
    EXPECT_FALSE(conn()->setCatalog(KvbString("elsewhere")));
    EXPECT_EQ(conn()->getErrorMessage(), dacMessage(21, KvbString("elsewhere"), KvbString(current)));
}

TEST_P(DacConformance, ConnectionsCloseAtTheirLastHolder) {
    std::string why;
    // Held as a plain pointer because the test gives up each hold itself; an owning pointer would
    // call close once more at the end.
    DacConnection* second = dactest::dacTestConnect(connection_, &why);
    ASSERT_NE(second, nullptr) << why;
    // Two holders now, so the close that follows gives up one hold and the connection stays
    // usable.
    second->addReference();
    second->close();
    // Still open for the remaining holder.
    EXPECT_TRUE(second->execute(KvbString("CREATE TABLE HOLD (A INTEGER)"), nullptr));
    // A statement outlives the connection's last close.
    DacStatement* stmt = second->prepare(KvbString("INSERT INTO HOLD (A) VALUES (?)"));
    ASSERT_NE(stmt, nullptr);
    // The last hold goes while stmt is alive. In the SQLite driver a statement reaches the
    // database through its own Stmt and not through the connection object, so it can still bind
    // and run.
    second->close();
    ASSERT_TRUE(stmt->setParameter(0, KvbDatavar(1)));
    EXPECT_TRUE(stmt->execute(nullptr)) << stmt->getErrorMessage().str();
    stmt->release();
    // Counted through the fixture's own connection, so the row has really reached the database and
    // is not just visible to the connection that wrote it.
    EXPECT_EQ(count("HOLD"), 1);

    // Closing with a transaction open rolls it back, never commits it.
    DacConnection* third = dactest::dacTestConnect(connection_, &why);
    ASSERT_NE(third, nullptr) << why;
    ASSERT_TRUE(third->beginTransaction());
    EXPECT_TRUE(third->execute(KvbString("INSERT INTO HOLD (A) VALUES (2)"), nullptr));
    third->close();
    EXPECT_EQ(count("HOLD"), 1);
}

// Runs each test once per record in kBackends. The label becomes part of the test's name, so it
// must be unique and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Drivers, DacConformance, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<Backend>& info) { return std::string(info.param.label); });

}  // namespace
