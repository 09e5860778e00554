#pragma once

// The fixture of the open tests: one road per parameter (a SQLite file opened
// directly, the same file through the connectivity layer, PostgreSQL through
// ODBC with a table prefix), a second connection to the same database for
// setting up and checking rows, and the administration object under test.
// What differs between the roads is in RoadTraits, not in the test bodies.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "access/rda_impl.h"
#include "admin/repadmimpl.h"
#include "admin/repositoryimpl.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "repos_test_support.h"
#include "reposadmin/backend_kind.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository.h"

namespace opentest {

namespace fs = std::filesystem;

// The texts of the level-5 records of every logger, in order.
inline std::vector<std::string> errorRecordTexts(KvlogCaptureScope& capture) {
    std::vector<std::string> out;
    for (const KvlogRecord& r : capture.sink().records())
        if (r.level >= KVLOG_ERROR) out.push_back(r.text);
    return out;
}

inline bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

enum class Road { Direct, SqliteLayer, Postgres };

struct RoadTraits {
    const char* name;
    Road road;
    int isDac;
    // An older profile repository's version as this road reads it: the direct
    // road reads the stored number as tenths.
    int profileScale;
};

inline const RoadTraits kRoads[] = {
    {"DirectFile", Road::Direct, 0, 10},
    {"SqliteThroughLayer", Road::SqliteLayer, 1, 1},
    {"Postgres", Road::Postgres, 1, 1},
};

// The roads of a file repository, and the road of a database repository.
inline const RoadTraits kFileRoads[] = {kRoads[0], kRoads[1]};
inline const RoadTraits kDatabaseRoads[] = {kRoads[2]};

inline void PrintTo(const RoadTraits& t, std::ostream* os) { *os << t.name; }

inline std::string roadName(const ::testing::TestParamInfo<RoadTraits>& info) {
    return info.param.name;
}

// The shared helpers (owners, files, configuration keys, rows) by their plain names.
using namespace repostest;

inline fs::path freshDir() { return repostest::freshDir("open"); }

// A version row of INFO; a negative number stands for null.
struct InfoRow {
    const char* type;
    double version;
    int minor = -1;
};

class RoadTest : public ::testing::TestWithParam<RoadTraits> {
  protected:
    void SetUp() override {
        dir_ = freshDir();
        file_ = (dir_ / "repos.db").string();
        if (road() == Road::Direct)
            config_.set("REPOS/FORCE_FILE_BASED", "true");
        else
            config_.clear("REPOS/FORCE_FILE_BASED");
        // An empty table-definition folder unless a test names another.
        emptyTableSets(config_, dir_);

        KvbString error;
        if (road() == Road::Postgres) {
            pg_ = std::make_unique<dactest::DacPgTestDatabase>();
            ASSERT_TRUE(pg_->ok()) << pg_->error();
            connection_ = pg_->connectionString() + KvbString("KVXTYPE=ODBC;");
            prefix_ = KvbString("t1_");
            setup_.reset(
                createReposDataAccess(BACKEND_CONNECTIVITY, connection_, prefix_, nullptr, &error));
        } else {
            connection_ = KvbString(file_);
            prefix_ = KvbString("");
            setup_.reset(createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(file_), "", nullptr,
                                               &error));
        }
        ASSERT_NE(setup_, nullptr) << error.str();
        admin_.reset(createRepositoryAdmin(0, (dir_ / "repos.lst").c_str()));
        ASSERT_NE(admin_, nullptr) << getRepositoryAdminError();
    }

    Road road() const { return GetParam().road; }
    bool isPostgres() const { return road() == Road::Postgres; }
    // Where an open looks for the repository's tables, as texts name it: a
    // fresh server database's search path begins with public.
    KvbString place() const { return KvbString(isPostgres() ? "the schema \"public\"" : "the database"); }

    // Opens the repository of this test on this road.
    Repository* open(bool requireCurrent = false) {
        if (isPostgres()) return admin_->openRepository(connection_, prefix_, requireCurrent);
        return admin_->openFileRepository(KvbString(file_), requireCurrent);
    }
    RepositoryImpl* openImpl() { return dynamic_cast<RepositoryImpl*>(open()); }

    KvbString table(const char* key) { return setup_->getTableName(key, true, -1); }

    void exec(const std::string& sql) { repostest::execOn(*setup_, sql); }

    // INFO with the version column named versionColumn; the older layout has
    // no I_MVER.
    void makeInfo(const std::string& versionColumn = "I_VERS",
                  const char* versionType = "INTEGER") {
        std::string sql = "CREATE TABLE " + table("INFO").str() + " (I_TYPE VARCHAR(32), " +
                          versionColumn + " " + versionType +
                          ", I_DESC VARCHAR(255), I_UUID VARCHAR(255)";
        if (versionColumn == "I_VERS") sql += ", I_MVER INTEGER";
        exec(sql + ")");
    }

    void insertInfo(const InfoRow& row, const std::string& versionColumn = "I_VERS") {
        const KvbDatavar type{KvbString(row.type)};
        const KvbDatavar version = row.version < 0 ? KvbDatavar(KVB_INT)
                                   : row.version == static_cast<int>(row.version)
                                       ? KvbDatavar(static_cast<int>(row.version))
                                       : KvbDatavar(row.version);
        const KvbDatavar minor = row.minor < 0 ? KvbDatavar(KVB_INT) : KvbDatavar(row.minor);
        if (versionColumn == "I_VERS") {
            const std::string sql =
                "INSERT INTO " + table("INFO").str() + " (I_TYPE, I_VERS, I_MVER) VALUES (?,?,?)";
            ASSERT_TRUE(setup_->paramExec(KvbString(sql), nullptr, 3, &type, &version, &minor))
                << setup_->getLastError().str();
        } else {
            const std::string sql = "INSERT INTO " + table("INFO").str() + " (I_TYPE, " +
                                    versionColumn + ") VALUES (?,?)";
            ASSERT_TRUE(setup_->paramExec(KvbString(sql), nullptr, 2, &type, &version))
                << setup_->getLastError().str();
        }
    }

    void makeInfoWith(const std::vector<InfoRow>& rows) {
        makeInfo();
        for (const InfoRow& r : rows) insertInfo(r);
    }

    // Rows of a query on the setup connection, columns joined by "|".
    std::vector<std::string> rows(const std::string& sql) { return repostest::rowsOn(*setup_, sql); }

    std::vector<std::string> infoRows() {
        return rows("SELECT I_TYPE, I_VERS, I_MVER FROM " + table("INFO").str() +
                    " ORDER BY I_TYPE");
    }

    ConfigScope config_;
    fs::path dir_;
    std::string file_;
    std::unique_ptr<dactest::DacPgTestDatabase> pg_;
    KvbString connection_;
    KvbString prefix_;
    RdaPtr setup_;
    AdminPtr admin_;
};

}  // namespace opentest
