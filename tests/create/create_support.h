#pragma once

// The fixture of the creation tests: one road per parameter (a SQLite file
// made through the connectivity layer with createFileRepository, PostgreSQL
// with a table prefix through createRepository), a fresh folder per test with
// its own table-set folder, and a checking connection opened on demand. What
// differs between the roads is in RoadTraits.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "access/rda_impl.h"
#include "admin/repadmimpl.h"
#include "admin/repositoryimpl.h"
#include "dac/dac.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"
#include "repos_test_support.h"
#include "reposadmin/backend_kind.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository.h"

namespace createtest {

namespace fs = std::filesystem;

enum class Road { SqliteLayer, Postgres };

struct RoadTraits {
    const char* name;
    Road road;
    const char* prefix;
    bool idReseed;  // the backend re-seeds ids: ensureCounters runs
    // Statements that make inserts of I_TYPE 'REFUSED' into %s (the INFO
    // table) fail, for a table set's post statements; empty ones are skipped.
    const char* refuseInfo[2];
    // The same for any insert into %s, run from the test.
    const char* refuseInsert[2];
    // Counts the tables of the target (a fresh file or database per test).
    const char* countTables;
};

inline const RoadTraits kRoads[] = {
    {"SqliteLayer",
     Road::SqliteLayer,
     "",
     true,
     {"", "CREATE TRIGGER refuse_info BEFORE INSERT ON %s WHEN NEW.I_TYPE = 'REFUSED' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END"},
     {"", "CREATE TRIGGER refuse_insert BEFORE INSERT ON %s BEGIN SELECT RAISE(ABORT, 'refused'); "
          "END"},
     "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"},
    // "$$" is a table marker of set statements, so the function bodies are
    // quoted with $f$.
    {"Postgres",
     Road::Postgres,
     "t1_",
     false,
     {"CREATE FUNCTION refuse_info() RETURNS trigger AS $f$ BEGIN IF NEW.i_type = 'REFUSED' THEN "
      "RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $f$ LANGUAGE plpgsql",
      "CREATE TRIGGER refuse_info BEFORE INSERT ON %s FOR EACH ROW EXECUTE FUNCTION refuse_info()"},
     {"CREATE FUNCTION refuse_insert() RETURNS trigger AS $f$ BEGIN RAISE EXCEPTION 'refused'; "
      "END $f$ LANGUAGE plpgsql",
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON %s FOR EACH ROW EXECUTE FUNCTION "
      "refuse_insert()"},
     "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema()"},
};

// The roads a test applies to: a test that holds only on some roads is
// instantiated on those alone, so no road reports it as skipped.
inline std::vector<RoadTraits> roadsWhere(bool (*applies)(const RoadTraits&)) {
    std::vector<RoadTraits> out;
    for (const RoadTraits& t : kRoads)
        if (applies(t)) out.push_back(t);
    return out;
}
inline bool hasPrefix(const RoadTraits& t) { return t.road == Road::Postgres; }
inline bool reseedsIds(const RoadTraits& t) { return t.idReseed; }
inline bool isFileRoad(const RoadTraits& t) { return t.road == Road::SqliteLayer; }

inline void PrintTo(const RoadTraits& t, std::ostream* os) { *os << t.name; }
inline std::string roadName(const ::testing::TestParamInfo<RoadTraits>& info) {
    return info.param.name;
}

// The shared helpers (owners, files, configuration keys, rows) by their plain names.
using namespace repostest;

// Where a fresh server database's repository is looked for, as texts name
// it: its search path begins with public.
inline const char* const kPublic = "the schema \"public\"";

inline fs::path freshDir() { return repostest::freshDir("create"); }

// A table-set document around the given tableset elements.
inline std::string document(const std::string& sets) {
    return "<korvantadocument class=\"ReposTableCreateSpec\" version=\"1.0\">\n" + sets +
           "</korvantadocument>\n";
}

class CreateTest : public ::testing::TestWithParam<RoadTraits> {
  protected:
    void SetUp() override {
        dir_ = freshDir();
        file_ = (dir_ / "repos.db").string();
        config_.clear("REPOS/FORCE_FILE_BASED");
        config_.clear("BASE/REPOS_DDL_LINE_PREFIX");
        config_.clear("BASE/REPOS_DDL_LINE_SUFFIX");
        sets_ = emptyTableSets(config_, dir_);
        prefix_ = KvbString(GetParam().prefix);
        if (isPostgres()) {
            pg_ = std::make_unique<dactest::DacPgTestDatabase>();
            ASSERT_TRUE(pg_->ok()) << pg_->error();
            connection_ = pg_->connectionString() + KvbString("KVXTYPE=ODBC;");
        } else {
            connection_ = KvbString("FILE=" + file_ + ";CREATE=TRUE;KVXTYPE=SQLITE");
        }
        admin_.reset(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
        ASSERT_NE(admin_, nullptr) << getRepositoryAdminError();
    }

    bool isPostgres() const { return GetParam().road == Road::Postgres; }

    // A server database of its own, for a case that changes schemas or
    // roles, reached with prefix; the test's fatal failure when none starts
    // (ASSERT_NO_FATAL_FAILURE around the call).
    void freshServerDatabase(const char* prefix) {
        pg_ = std::make_unique<dactest::DacPgTestDatabase>();
        ASSERT_TRUE(pg_->ok()) << pg_->error();
        connection_ = pg_->connectionString() + KvbString("KVXTYPE=ODBC;");
        prefix_ = KvbString(prefix);
        closeDb();
    }

    // Creates the repository of this test on this road.
    bool create() {
        return isPostgres() ? admin_->createRepository(connection_, prefix_)
                            : admin_->createFileRepository(KvbString(file_));
    }
    std::string adminError() { return admin_->getErrorMessage().str(); }

    Repository* open(bool requireCurrent = false) {
        if (isPostgres()) return admin_->openRepository(connection_, prefix_, requireCurrent);
        return admin_->openFileRepository(KvbString(file_), requireCurrent);
    }
    RepositoryImpl* openImpl() { return dynamic_cast<RepositoryImpl*>(open()); }

    // A connection of its own to the target, for setting up and checking.
    ReposDataAccess& db() {
        if (!db_) {
            KvbString error;
            db_.reset(createReposDataAccess(BACKEND_CONNECTIVITY, connection_, prefix_, nullptr,
                                            &error));
            EXPECT_NE(db_, nullptr) << error.str();
        }
        return *db_;
    }
    void closeDb() { db_.reset(); }

    KvbString table(const char* key) { return db().getTableName(key, true, -1); }
    std::string tbl(const char* key) { return table(key).str(); }

    void exec(const std::string& sql) { repostest::execOn(db(), sql); }
    // Runs sql on a connection of the library's driver, past the reading of
    // a caller's text (an administrator's statements: DO, ALTER DATABASE).
    void admin(const std::string& sql) {
        auto* connection = static_cast<DacConnection*>(db().getNativeConnection());
        ASSERT_NE(connection, nullptr);
        const bool ran = connection->execute(KvbString(sql), nullptr);
        const std::string why = connection->getErrorMessage().str();
        connection->close();
        ASSERT_TRUE(ran) << sql << ": " << why;
    }

    // Rows of a query, columns joined by "|".
    std::vector<std::string> rows(const std::string& sql) { return repostest::rowsOn(db(), sql); }
    int count(const std::string& sql) {
        int n = -1;
        EXPECT_TRUE(db().paramSingleton(KvbString(sql), &n, 0)) << sql << ": "
                                                                 << db().getLastError().str();
        return n;
    }
    // The columns of the table whose key (without prefix) is key.
    std::vector<std::string> columnsOf(const std::string& key) {
        return repostest::columnsOn(db(), key);
    }
    bool tableExists(const std::string& key) { return !columnsOf(key).empty(); }
    std::vector<std::string> infoRows() {
        return rows("SELECT I_TYPE, I_VERS FROM " + tbl("INFO") + " ORDER BY I_TYPE");
    }
    int repositoryType() {
        RepoPtr repo(open());
        EXPECT_NE(repo, nullptr) << adminError();
        int type = -1;
        if (repo) repo->getVersionInfo(nullptr, &type, nullptr, nullptr);
        return type;
    }
    void writeSets(const std::string& file, const std::string& sets) {
        writeFile(sets_ / file, document(sets));
    }

    ConfigScope config_;
    fs::path dir_;
    fs::path sets_;
    std::string file_;
    std::unique_ptr<dactest::DacPgTestDatabase> pg_;
    KvbString connection_;
    KvbString prefix_;
    AdminPtr admin_;
    RdaPtr db_;
};

}  // namespace createtest
