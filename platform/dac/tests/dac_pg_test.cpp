// What only PostgreSQL through psqlODBC shows: the settings the layer forces,
// name folding, schemas, and the server's own types.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dac/dac.h"
#include "dac/dac_support.h"
#include "dac_test_support.h"

namespace {

// Exercises the data access layer against a real PostgreSQL server. Each test gets a new database
// from db_ and one open connection to it, conn_, and aborts at SetUp when either is missing. Tests
// send SQL through exec and compare what the layer reports. A test that needs other driver
// settings appends them to db_.connectionString(), opens a further connection to the same database
// with connect, and closes it itself.
class DacPostgres : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db_.ok()) << db_.error();
        conn_ = connect(db_.connectionString());
        ASSERT_NE(conn_, nullptr);
    }
    // Runs even when SetUp failed, hence the null test, and before db_ is destroyed, so conn_ is
    // closed by the time the database is dropped.
    void TearDown() override {
        if (conn_) conn_->close();
    }
    // ASSERT needs a function returning void, so a failure here is only recorded; callers must
    // check for null themselves.
    DacConnection* connect(const KvbString& connection) {
        std::string why;
        DacConnection* c = dactest::dacTestConnect(connection, &why);
        EXPECT_NE(c, nullptr) << why;
        return c;
    }
    // A failed ASSERT leaves only this helper: the calling test goes on with its next line.
    void exec(DacConnection* c, const std::string& sql) {
        ASSERT_TRUE(c->execute(KvbString(sql), nullptr)) << sql << ": " << c->getErrorMessage().str();
    }
    // Gives -1 when no definition is found, so one comparison covers both a missing table and a
    // wrong column count.
    int columnsOf(const char* table, const char* schema) {
        DacTableDefinition* def = conn_->getTableDefinition(KvbString(table), KvbString(schema), KvbString(""));
        if (def == nullptr) return -1;
        const int n = def->getColumnCount();
        def->release();
        return n;
    }

    dactest::DacPgTestDatabase db_;
    DacConnection* conn_ = nullptr;
};

TEST_F(DacPostgres, NoStatementSavepointsWhateverTheStringSays) {
    // 7.4-2 would wrap every statement in a savepoint of its own (the row
    // after the failure would go in), 7.4-1 would roll the transaction back
    // at once (the rollback to the savepoint would fail): the layer's
    // setting wins over both.
    for (const char* protocol : {"7.4-1", "7.4-2"}) {
        SCOPED_TRACE(protocol);
        DacConnection* c = connect(db_.connectionString() + KvbString("Protocol=") + KvbString(protocol) +
                                   KvbString(";UseServerSidePrepare=0;"));
        ASSERT_NE(c, nullptr);
        // Both passes share one database, so the second finds the table the first one left.
        exec(c, "DROP TABLE IF EXISTS t");
        exec(c, "CREATE TABLE t (id INTEGER PRIMARY KEY)");
        ASSERT_TRUE(c->beginTransaction());
        exec(c, "INSERT INTO t VALUES (1)");
        ASSERT_TRUE(c->setSavepoint(KvbString("s1")));
        // The duplicate key aborts the transaction on the server; only the rollback to s1 makes it
        // usable again, with row 1 still in.
        EXPECT_FALSE(c->execute(KvbString("INSERT INTO t VALUES (1)"), nullptr));
        ASSERT_TRUE(c->rollbackToSavepoint(KvbString("s1"))) << c->getErrorMessage().str();
        exec(c, "INSERT INTO t VALUES (2)");
        // This time nothing rolls back, so the next insert must be refused although key 3 is free.
        EXPECT_FALSE(c->execute(KvbString("INSERT INTO t VALUES (2)"), nullptr));
        EXPECT_FALSE(c->execute(KvbString("INSERT INTO t VALUES (3)"), nullptr)) << "the transaction is aborted";
        EXPECT_FALSE(c->endTransaction(true));
        // 23505 is the unique violation of the second 2: the commit has to report that first
        // cause, not the later refusal of 3, whose SQLSTATE would be 25P02.
        EXPECT_NE(c->getErrorMessage().str().find("[23505]"), std::string::npos) << c->getErrorMessage().str();
        DacResultSet* rs = c->query(KvbString("SELECT COUNT(*) FROM t"));
        ASSERT_NE(rs, nullptr);
        ASSERT_EQ(rs->fetch(), DAC_FETCH_ROW);
        EXPECT_EQ(rs->getValue(0).asInt(), 0) << "a failed commit stores nothing";
        rs->close();
        c->close();
    }
    // Table t is still there from the last pass, and empty, so key 3 cannot collide.
    DacConnection* c = connect(db_.connectionString() + KvbString("Protocol=7.4-2;UseServerSidePrepare=0;"));
    ASSERT_NE(c, nullptr);
    // Text still goes into an int column: parameters reach the server untyped.
    DacStatement* s = c->prepare(KvbString("INSERT INTO t VALUES (?)"));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->setParameter(0, KvbDatavar("3")));
    EXPECT_TRUE(s->execute(nullptr)) << s->getErrorMessage().str();
    s->release();
    c->close();
}

TEST_F(DacPostgres, ColumnNamesComeBackUpperCaseValuesUntouched) {
    // The server folds the unquoted alias to lower_name and keeps Quoted as written, so upper case
    // for both can only come from the layer.
    DacResultSet* rs = conn_->query(KvbString("SELECT 'MixedCase' AS lower_name, 1 AS \"Quoted\""));
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->getColumnName(0), KvbString("LOWER_NAME"));
    EXPECT_EQ(rs->getColumnName(1), KvbString("QUOTED"));
    ASSERT_EQ(rs->fetch(), DAC_FETCH_ROW);
    EXPECT_EQ(rs->getValue(0).asString(), KvbString("MixedCase"));
    rs->close();
}

TEST_F(DacPostgres, EmptySchemaIsTheCurrentOneNotAnyOther) {
    exec(conn_, "CREATE SCHEMA other");
    exec(conn_, "CREATE TABLE other.only_there (x INTEGER)");
    exec(conn_, "CREATE TABLE other.both_t (x INTEGER)");
    exec(conn_, "CREATE TABLE both_t (a INTEGER, b INTEGER)");
    exec(conn_, "CREATE INDEX other_idx ON other.both_t (x)");
    exec(conn_, "CREATE TABLE \"MixedCase\" (a INTEGER)");

    // Unquoted names match whatever their case, quoted ones exactly: MixedCase without quotes
    // looks for mixedcase and finds nothing. The column count tells the two both_t tables apart, 2
    // in public and 1 in other.
    const struct {
        const char* table;
        const char* schema;
        int columns;  // -1: not found
    } cases[] = {
        {"ONLY_THERE", "", -1},  {"ONLY_THERE", "OTHER", 1}, {"BOTH_T", "", 2},
        {"both_t", "other", 1},  {"\"MixedCase\"", "", 1},   {"MixedCase", "", -1},
        {"BOTH_T", "PUBLIC", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(columnsOf(c.table, c.schema), c.columns) << c.schema << "." << c.table;

    // The current schema's both_t has no index, so the loop may see no row at all; other_idx would
    // show up only if the schema were ignored.
    DacResultSet* info = conn_->getIndexInfo(1, 0, KvbString("BOTH_T"), KvbString(""), KvbString(""));
    ASSERT_NE(info, nullptr);
    while (info->fetch() == DAC_FETCH_ROW) EXPECT_NE(info->getValue(5).asString(), KvbString("other_idx"));
    info->close();

    // A name that is not an identifier never reaches the catalogue call.
    EXPECT_EQ(conn_->getTableDefinition(KvbString("x'; DROP"), KvbString(""), KvbString("")), nullptr);
    EXPECT_EQ(conn_->getErrorMessage(), dacMessage(14, KvbString("x'; DROP")));
}

TEST_F(DacPostgres, ServerTypesReadAsTheirKinds) {
    DacResultSet* rs = conn_->query(KvbString(
        "SELECT true, TIMESTAMP '2024-02-29 13:45:30', 12.5::numeric, 7::smallint, COUNT(*) FROM pg_class"));
    ASSERT_NE(rs, nullptr) << conn_->getErrorMessage().str();
    ASSERT_EQ(rs->fetch(), DAC_FETCH_ROW);
    EXPECT_EQ(rs->getValue(0).getType(), KVB_BOOL);
    EXPECT_TRUE(rs->getValue(0).asBool());
    EXPECT_EQ(rs->getValue(1).getType(), KVB_DATE);
    // Day 45351 plus 49530 of 86400 seconds, about 45351.57326.
    EXPECT_DOUBLE_EQ(rs->getValue(1).asDouble(), KvbDate::fromCalendar(2024, 2, 29, 13, 45, 30).asDouble());
    EXPECT_EQ(rs->getValue(2).getType(), KVB_REAL);
    EXPECT_EQ(rs->getValue(3).getType(), KVB_INT);
    EXPECT_EQ(rs->getValue(4).getType(), KVB_INT);
    rs->close();
}

TEST_F(DacPostgres, TextLimitIsTheDriversVarcharSize) {
    KvbDatavar v;
    ASSERT_TRUE(conn_->getInfo(DAC_INFO_MAX_TEXT, &v));
    EXPECT_EQ(v.asInt(), 255);  // psqlODBC's default
    // The limit belongs to the connection: the same database gives 4000 here while conn_ keeps
    // 255.
    DacConnection* wide = connect(db_.connectionString() + KvbString("MaxVarcharSize=4000;"));
    ASSERT_NE(wide, nullptr);
    ASSERT_TRUE(wide->getInfo(DAC_INFO_MAX_TEXT, &v));
    EXPECT_EQ(v.asInt(), 4000);
    wide->close();
}

}  // namespace
