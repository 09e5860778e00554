#pragma once

// The fixture of the upgrade tests. Every test starts from a repository that
// createFileRepository or createRepository made, and turns it into the older
// repository it needs with plain SQL (INFO rows rewritten, old tables added,
// columns and tables dropped, rows lacking their values). One parameter per
// backend: a SQLite file opened directly (REPOS/FORCE_FILE_BASED), the same
// file through the connectivity layer's native SQLite driver, and PostgreSQL
// with a table prefix (the server tools/run_tests.sh starts; without it those
// tests fail). What differs between backends is in Backend.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/rda_impl.h"
#include "admin/repositoryimpl.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "repos_test_support.h"
#include "reposadmin/backend_kind.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/fetch_status.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"
#include "schema/repos_tables.h"

namespace upgradetest {

namespace fs = std::filesystem;

enum class Kind { Direct, SqliteLayer, Postgres };

struct Backend {
    const char* name;
    Kind kind;
    const char* prefix;
    bool dac;     // reached through the connectivity layer (isDac 1)
    bool reseed;  // ensureCounters rewrites UCURID
    // Makes every insert into the table %s fail with the text "refused".
    const char* refuseInsert[2];
    // Text type of the old columns the fixtures add.
    const char* text;
    // Makes every change of a rule's RU_UUID in table %s add the rule's id
    // to table FILLLOG (N), and refuses it with "refused" for a rule whose
    // RU_DESC is 'refuse'.
    const char* logRuleFills[2];
};

inline const Backend kBackends[] = {
    {"Direct", Kind::Direct, "", false, true,
     {"", "CREATE TRIGGER refuse_insert BEFORE INSERT ON %s BEGIN SELECT RAISE(ABORT, 'refused'); "
          "END"},
     "TEXT",
     {"", "CREATE TRIGGER log_fill BEFORE UPDATE OF RU_UUID ON %s BEGIN SELECT RAISE(ABORT, 'refused') "
          "WHERE NEW.RU_DESC = 'refuse'; INSERT INTO FILLLOG VALUES (NEW.RU_ID); END"}},
    {"SqliteLayer", Kind::SqliteLayer, "", true, true,
     {"", "CREATE TRIGGER refuse_insert BEFORE INSERT ON %s BEGIN SELECT RAISE(ABORT, 'refused'); "
          "END"},
     "TEXT",
     {"", "CREATE TRIGGER log_fill BEFORE UPDATE OF RU_UUID ON %s BEGIN SELECT RAISE(ABORT, 'refused') "
          "WHERE NEW.RU_DESC = 'refuse'; INSERT INTO FILLLOG VALUES (NEW.RU_ID); END"}},
    {"Postgres", Kind::Postgres, "u1_", true, false,
     {"CREATE FUNCTION refuse_insert() RETURNS trigger AS $f$ BEGIN RAISE EXCEPTION 'refused'; "
      "END $f$ LANGUAGE plpgsql",
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON %s FOR EACH ROW EXECUTE FUNCTION "
      "refuse_insert()"},
     "VARCHAR(255)",
     {"CREATE FUNCTION log_fill() RETURNS trigger AS $f$ BEGIN IF NEW.RU_DESC = 'refuse' THEN RAISE "
      "EXCEPTION 'refused'; END IF; INSERT INTO FILLLOG VALUES (NEW.RU_ID); RETURN NEW; END $f$ "
      "LANGUAGE plpgsql",
      "CREATE TRIGGER log_fill BEFORE UPDATE OF RU_UUID ON %s FOR EACH ROW EXECUTE FUNCTION log_fill()"}},
};

inline void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }
inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param.name;
}

// The shared helpers (owners, files, configuration keys, rows) by their plain names.
using namespace repostest;

template <class... A>
std::string msg(int number, const A&... args) {
    return kvb_get_message("test", 0, KVB_MODULE_REPOSITORY, number, args...).str();
}

// The operating-system user as the system itself names it.
inline std::string systemUser() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return "";
}

// The indexes of a dictionary table by name, each with the lower-case set of
// its columns; a file lists an index's columns as one text, the
// connectivity layer one row per column.
inline std::map<std::string, std::set<std::string>> indexColumnsOn(ReposDataAccess& db, const char* key) {
    std::map<std::string, std::set<std::string>> out;
    KvbString table = db.getTableName(key, false, -1);
    for (int attempt = 0; attempt < 2 && out.empty(); ++attempt, table = table.lower()) {
        std::unique_ptr<ReposDataAccessCursor, void (*)(ReposDataAccessCursor*)> rows(
            db.getTableIndexes(table), [](ReposDataAccessCursor* c) {
                if (c != nullptr) c->release();
            });
        if (!rows) break;
        while (rows->next() == FETCH_ROW) {
            std::set<std::string>& columns = out[rows->getString(0).str()];
            std::stringstream list(rows->getString(1).lower().str());
            std::string name;
            while (std::getline(list, name, ',')) {
                name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == '"'; }),
                           name.end());
                if (!name.empty()) columns.insert(name);
            }
        }
    }
    return out;
}

inline fs::path freshDir(const char* area) { return repostest::freshDir(area); }

// Tests set log levels through the configuration: the loggers read theirs
// again when the keys are put back.
class ConfigScope : public repostest::ConfigScope {
  public:
    ConfigScope() : repostest::ConfigScope(true) {}
};

class UpgradeTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        db_.reset();  // tests that run several cases set up again
        dir_ = freshDir("upgrade");
        file_ = (dir_ / "repos.db").string();
        config_.clear("REPOS/FORCE_FILE_BASED");
        // No table sets unless a test writes some.
        sets_ = emptyTableSets(config_, dir_);
        prefix_ = KvbString(GetParam().prefix);
        admin_.reset(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
        ASSERT_NE(admin_, nullptr) << getRepositoryAdminError();
        admin_->setStatusCallback(&callback_);
        if (isPostgres()) {
            pg_ = std::make_unique<dactest::DacPgTestDatabase>();
            ASSERT_TRUE(pg_->ok()) << pg_->error();
            connection_ = pg_->connectionString() + KvbString("KVXTYPE=ODBC;");
            ASSERT_TRUE(admin_->createRepository(connection_, prefix_))
                << admin_->getErrorMessage().str();
        } else {
            connection_ = KvbString("FILE=" + file_ + ";CREATE=FALSE;KVXTYPE=SQLITE");
            ASSERT_TRUE(admin_->createFileRepository(KvbString(file_)))
                << admin_->getErrorMessage().str();
        }
        if (GetParam().kind == Kind::Direct) config_.set("REPOS/FORCE_FILE_BASED", "true");
    }
    void TearDown() override { db_.reset(); }

    bool isPostgres() const { return GetParam().kind == Kind::Postgres; }

    RepositoryImpl* open() {
        closeDb();
        Repository* repo = isPostgres() ? admin_->openRepository(connection_, prefix_, false)
                                        : admin_->openFileRepository(KvbString(file_), false);
        EXPECT_NE(repo, nullptr) << admin_->getErrorMessage().str();
        return dynamic_cast<RepositoryImpl*>(repo);
    }

    // A connection of its own, for setting up and checking; closed before
    // the repository is opened, so that it holds no lock an upgrade waits on.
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

    std::string tbl(const char* key) { return db().getTableName(key, true, -1).str(); }
    std::string fmt(const char* format, const char* key) {
        return kvbStringFormat(format, tbl(key)).str();
    }
    void exec(const std::string& sql) { repostest::execOn(db(), sql); }
    void logRuleFills() {
        exec("CREATE TABLE FILLLOG (N INTEGER)");
        for (const char* statement : GetParam().logRuleFills)
            if (*statement != '\0') exec(fmt(statement, "RULE"));
    }
    void refuseInsertsInto(const char* key) {
        for (const char* statement : GetParam().refuseInsert)
            if (*statement != '\0') exec(fmt(statement, key));
    }
    // Rows of a query, columns joined by "|".
    std::vector<std::string> rows(const std::string& sql) { return repostest::rowsOn(db(), sql); }
    std::string one(const std::string& sql) {
        const auto found = rows(sql);
        return found.empty() ? "<none>" : found.front();
    }
    std::vector<std::string> columnsOf(const std::string& key) {
        return repostest::columnsOn(db(), key);
    }
    bool hasColumn(const std::string& key, const std::string& column) {
        const auto names = columnsOf(key);
        return std::find(names.begin(), names.end(), column) != names.end();
    }
    bool tableExists(const std::string& key) { return !columnsOf(key).empty(); }
    std::vector<std::string> infoRows() {
        return rows("SELECT I_TYPE, I_VERS, I_MVER FROM " + tbl("INFO") + " ORDER BY I_TYPE");
    }
    void setMinor(int minor) {
        exec("UPDATE " + tbl("INFO") + " SET I_MVER = " + std::to_string(minor) +
             " WHERE I_TYPE = 'KVREPOSITORY'");
    }
    // MIDDEF as repositories before unique definition ids had it, with two
    // definitions; their value records in MDEFVL.
    void oldIdentityDefinitions() {
        exec("DROP TABLE " + tbl("MIDDEF"));
        const std::string text = GetParam().text;
        exec("CREATE TABLE " + tbl("MIDDEF") +
             " (IDENT_ID INTEGER, IDENT_NM " + text +
             ", ID_CRVER INTEGER, ID_DLVER INTEGER, ID_MDVER INTEGER, PRJ_ID INTEGER, SMPTYP "
             "INTEGER, GC_ID INTEGER, LOCALE " + text + ")");
        exec("INSERT INTO " + tbl("MIDDEF") + " VALUES (7, 'Data', 1, 0, 1, 3, 1, 9, NULL)");
        exec("INSERT INTO " + tbl("MIDDEF") + " VALUES (8, 'Names', 1, 0, 1, 3, 2, 9, NULL)");
        // (IDENT_ID, IDVALRID, PRJ_ID, SMPTYP)
        for (const char* values : {"7, 1, 3, 1", "8, 2, 3, 0", "8, 3, 3, 2", "7, 4, 3, 0"})
            exec("INSERT INTO " + tbl("MDEFVL") + " (IDENT_ID, IDVALRID, PRJ_ID, SMPTYP) VALUES (" +
                 values + ")");
    }

    ConfigScope config_;
    RecordingCallback callback_;
    fs::path dir_;
    fs::path sets_;
    std::string file_;
    std::unique_ptr<dactest::DacPgTestDatabase> pg_;
    KvbString connection_;
    KvbString prefix_;
    AdminPtr admin_;
    RdaPtr db_;
};

}  // namespace upgradetest
