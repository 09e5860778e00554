#pragma once

// Helpers of the connectivity backend's tests: connection strings for a
// SQLite file through the layer and for a fresh PostgreSQL database per test,
// the suite's tables made with plain DDL, and a script sink.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/dac/rda_dac.h"
#include "dac_test_support.h"
#include "rda_test_support.h"
#include "repos_test_support.h"
#include "reposadmin/backend_kind.h"
#include "reposadmin/table_columns.h"
#include "reposadmin/repos_ddl_callback.h"

namespace dacbtest {

inline KvbString sqliteConnection(const std::string& path, bool create = true) {
    return KvbString("FILE=" + path + ";CREATE=" + (create ? "TRUE" : "FALSE") + ";KVXTYPE=SQLITE");
}

inline KvbString pgConnection(const dactest::DacPgTestDatabase& db) {
    return db.connectionString() + KvbString("KVXTYPE=ODBC;");
}

// A started backend or null with *why set.
inline RDA_DAC* openDac(const KvbString& connection, const KvbString& prefix, std::string* why,
                        RepositoryStatusCallback* callback = nullptr) {
    KvbString error;
    ReposDataAccess* rda = createReposDataAccess(BACKEND_CONNECTIVITY, connection, prefix, callback, &error);
    if (rda == nullptr && why != nullptr) *why = "start-up failed: " + error.str();
    return static_cast<RDA_DAC*>(rda);
}

// The SQL type word of a dictionary column in plain DDL both databases read.
inline std::string typeWord(const ColumnSpec& spec) {
    switch (spec.type) {
        case 2: return "INTEGER";
        case 3:
        case 5: return "DOUBLE PRECISION";
        case 1: return "INTEGER";
        default:
            if ((spec.flags & UnlimitedText) != 0 || spec.size <= 0) return "TEXT";
            return "VARCHAR(" + std::to_string(spec.size) + ")";
    }
}

// Creates the tables of schema (dictionary layout) through the backend. Keys
// are not declared, as createTables does by default.
inline bool createPlainTables(ReposDataAccess* rda, const ColumnSpec* schema, std::string* why) {
    for (int i = 0; schema[i].tableName != nullptr;) {
        const char* table = schema[i].tableName;
        std::string sql = "CREATE TABLE " + rda->getTableName(table, true, -1).str() + " (";
        bool first = true;
        for (; schema[i].tableName != nullptr; ++i) {
            if (!first) sql += ", ";
            first = false;
            sql += std::string(schema[i].columnName) + " " + typeWord(schema[i]);
        }
        sql += ")";
        if (!rda->paramExec(KvbString(sql), nullptr, 0)) {
            if (why) *why = sql + ": " + rda->getLastError().str();
            return false;
        }
        ++i;  // the end record of the table
    }
    return true;
}

// UCURID, BIGSTR, KEYVAL and a table of rows, as the backend's tests use them.
inline const ColumnSpec* basicSchema() {
    static const ColumnSpec schema[] = {
        {"UCURID", "NI_KEY", 4, 32, 0, 1, 3, 0, ""},
        {"UCURID", "NI_VAL", 2, 0, 0, 1, 3, 0, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {"BIGSTR", "BS_REFID", 2, 0, PrimaryKey, 1, 2, 0, ""},
        {"BIGSTR", "BS_SEQ", 2, 0, PrimaryKey, 1, 2, 0, ""},
        {"BIGSTR", "BS_DATA", 4, 0, UnlimitedText, 1, 2, 0, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {"KEYVAL", "V_KEY", 4, 32, 0, 1, 3, 0, ""},
        {"KEYVAL", "V_VALUE", 4, 255, 0, 1, 3, 0, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {"ROWS", "R_ID", 2, 0, 0, 1, 5, 0, ""},
        {"ROWS", "R_TEXT", 4, 0, UnlimitedText, 1, 5, 0, ""},
        {"ROWS", "R_AMT", 3, 0, 0, 1, 5, 0, ""},
        {"ROWS", "R_WHEN", 5, 0, 0, 1, 5, 0, ""},
        {"ROWS", "R_FLAG", 1, 0, 0, 1, 5, 0, ""},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
    };
    return schema;
}

// Keeps every statement of script mode.
class ScriptSink final : public ReposDDLCallback {
public:
    void writeDDL(const KvbString& sql) override { lines.push_back(sql.str()); }
    std::vector<std::string> lines;
};

// The rows of a query as text, columns joined by "|", null as "<null>".
inline std::vector<std::string> rows(ReposDataAccess* rda, const std::string& sql) {
    return repostest::rowsOn(*rda, sql);
}

// The rows of a query through a raw connection of the layer, values as stored.
inline std::vector<std::string> rawRows(DacConnection* conn, const std::string& sql) {
    std::vector<std::string> out;
    DacResultSet* rs = conn->query(KvbString(sql));
    EXPECT_NE(rs, nullptr) << sql << ": " << conn->getErrorMessage().str();
    if (rs == nullptr) return out;
    while (rs->fetch() == DAC_FETCH_ROW)
        out.push_back(repostest::joinedRow(rs->getColumnCount(), [&](int c) { return rs->getValue(c); }));
    rs->close();
    return out;
}

inline std::string message(int number) { return rdatest::message(number); }

template <class... Args>
std::string messageWith(int number, const Args&... args) {
    return kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, number, args...).str();
}

// The backends of the parameterised tests of this folder.
enum class Db { NativeSqlite, PostgreSQL };

inline std::string dbName(const ::testing::TestParamInfo<Db>& info) {
    return info.param == Db::NativeSqlite ? "NativeSqlite" : "PostgreSQL";
}

// One fresh database per test: a SQLite file in a scratch folder or a new
// PostgreSQL database; backends opened over it are released at the end.
class DacDatabase {
public:
    explicit DacDatabase(Db db) : db_(db) {
        if (db_ == Db::PostgreSQL) pg_ = std::make_unique<dactest::DacPgTestDatabase>();
    }
    ~DacDatabase() {
        for (ReposDataAccess* rda : open_) rda->release();
    }
    DacDatabase(const DacDatabase&) = delete;
    DacDatabase& operator=(const DacDatabase&) = delete;

    bool ok(std::string* why) const {
        if (pg_ && !pg_->ok()) {
            *why = pg_->error();
            return false;
        }
        return true;
    }
    KvbString connection(bool create = true) const {
        return pg_ ? pgConnection(*pg_) : sqliteConnection(dir_.file("repo.db"), create);
    }
    // A backend released with the database; null with a test failure.
    RDA_DAC* open(const char* prefix = "", RepositoryStatusCallback* callback = nullptr) {
        std::string why;
        RDA_DAC* rda = openDac(connection(), KvbString(prefix), &why, callback);
        EXPECT_NE(rda, nullptr) << why;
        if (rda != nullptr) open_.push_back(rda);
        return rda;
    }
    // Releases a backend before the end (for reopening).
    void close(ReposDataAccess* rda) {
        for (auto it = open_.begin(); it != open_.end(); ++it)
            if (*it == rda) {
                open_.erase(it);
                rda->release();
                return;
            }
    }
    // A raw connection of the layer to the same database; closed by the caller.
    DacConnection* raw() const {
        std::string why;
        DacConnection* conn = dactest::dacTestConnect(
            pg_ ? pg_->connectionString() : KvbString("KVXTYPE=SQLITE;FILE=" + dir_.file("repo.db") + ";CREATE=TRUE"),
            &why);
        EXPECT_NE(conn, nullptr) << why;
        return conn;
    }
    Db kind() const { return db_; }
    const rdatest::ScratchDir& dir() const { return dir_; }

private:
    Db db_;
    rdatest::ScratchDir dir_;
    std::unique_ptr<dactest::DacPgTestDatabase> pg_;
    std::vector<ReposDataAccess*> open_;
};

// The fixture of the tests that run on both real databases.
class DacBothDb : public ::testing::TestWithParam<Db> {
protected:
    void SetUp() override {
        config_.set("BASE/QUELDARO", "true");
        db_ = std::make_unique<DacDatabase>(GetParam());
        std::string why;
        ASSERT_TRUE(db_->ok(&why)) << why;
        rda_ = db_->open();
        ASSERT_NE(rda_, nullptr);
        ASSERT_TRUE(createPlainTables(rda_, basicSchema(), &why)) << why;
    }
    void TearDown() override { db_.reset(); }

    rdatest::ConfigScope config_;
    std::unique_ptr<DacDatabase> db_;
    RDA_DAC* rda_ = nullptr;
};

// A test through the connectivity double: QUELDARO on, and started on a
// SQLite file of the test's own holding the plain tables of basicSchema.
class DacDoubleTest : public ::testing::Test {
protected:
    void SetUp() override { config_.set("BASE/QUELDARO", "true"); }
    RDA_DAC* start() {
        std::string why;
        RDA_DAC* rda = openDac(sqliteConnection(dir_.file("t.db")), KvbString(""), &why);
        EXPECT_NE(rda, nullptr) << why;
        if (rda != nullptr) {
            EXPECT_TRUE(createPlainTables(rda, basicSchema(), &why)) << why;
        }
        return rda;
    }
    rdatest::ConfigScope config_;
    rdatest::ScratchDir dir_;
};

}  // namespace dacbtest
