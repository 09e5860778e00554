#pragma once

// The fixture of the creation tests: one road per parameter (a SQLite file
// made through the connectivity layer with createFileRepository, PostgreSQL
// with a table prefix through createRepository), a fresh folder per test with
// its own table-set folder, and a checking connection opened on demand. What
// differs between the roads is in RoadTraits.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"
#include "rda_impl.h"
#include "repadmimpl.h"
#include "reposadmin/backend_kind.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository.h"
#include "repositoryimpl.h"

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
};

inline const RoadTraits kRoads[] = {
    {"SqliteLayer",
     Road::SqliteLayer,
     "",
     true,
     {"", "CREATE TRIGGER refuse_info BEFORE INSERT ON %s WHEN NEW.I_TYPE = 'REFUSED' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END"},
     {"", "CREATE TRIGGER refuse_insert BEFORE INSERT ON %s BEGIN SELECT RAISE(ABORT, 'refused'); "
          "END"}},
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
      "refuse_insert()"}},
};

inline void PrintTo(const RoadTraits& t, std::ostream* os) { *os << t.name; }
inline std::string roadName(const ::testing::TestParamInfo<RoadTraits>& info) {
    return info.param.name;
}

struct AdminRelease {
    void operator()(RepositoryAdmin* a) const { a->release(); }
};
struct RepoRelease {
    void operator()(Repository* r) const { r->release(); }
};
struct RdaRelease {
    void operator()(ReposDataAccess* r) const { r->release(); }
};
struct CursorRelease {
    void operator()(ReposDataAccessCursor* c) const { c->release(); }
};
using AdminPtr = std::unique_ptr<RepositoryAdmin, AdminRelease>;
using RepoPtr = std::unique_ptr<Repository, RepoRelease>;
using RdaPtr = std::unique_ptr<ReposDataAccess, RdaRelease>;
using CursorPtr = std::unique_ptr<ReposDataAccessCursor, CursorRelease>;

template <class... A>
KvbString msg(int number, const A&... args) {
    return kvb_get_message("test", 0, KVB_MODULE_REPOSITORY, number, args...);
}

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

inline fs::path freshDir() {
    const char* root = std::getenv("REPOS_TEST_TMP");
    const fs::path base = root != nullptr && *root ? root : fs::temp_directory_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("create_") + info->test_suite_name() + "_" + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const fs::path dir = base / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Configuration keys set by a test are put back at its end.
class ConfigScope {
  public:
    ~ConfigScope() {
        for (const auto& key : keys_) kvbGetConfigOptions()->clearValue(KvbString(key));
    }
    void set(const std::string& key, const KvbString& value) {
        kvbGetConfigOptions()->setValue(KvbString(key), KvbDatavar(value));
        keys_.push_back(key);
    }
    void clear(const std::string& key) {
        kvbGetConfigOptions()->clearValue(KvbString(key));
        keys_.push_back(key);
    }

  private:
    std::vector<std::string> keys_;
};

// Progress and messages as they come; answers false to the progress text
// cancelAt (when set).
class RecordingCallback final : public RepositoryStatusCallback {
  public:
    bool reportProgress(const KvbString& text) override {
        progress.push_back(text.str());
        return cancelAt.empty() || text.str() != cancelAt;
    }
    void reportMessage(const KvbString& text) override { messages.push_back(text.str()); }
    std::vector<std::string> progress;
    std::vector<std::string> messages;
    std::string cancelAt;
};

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
        sets_ = dir_ / "table_sets";
        fs::create_directories(sets_);
        config_.set("REPOS/TABLE_LIST_PATH", KvbString(sets_.string()));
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

    void exec(const std::string& sql) {
        ASSERT_TRUE(db().paramExec(KvbString(sql), nullptr, 0))
            << sql << ": " << db().getLastError().str();
    }

    // Rows of a query, columns joined by "|".
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        CursorPtr cursor(db().paramSelect(KvbString(sql), 0));
        EXPECT_NE(cursor, nullptr) << sql << ": " << db().getLastError().str();
        if (!cursor) return out;
        while (cursor->next() == FETCH_ROW) {
            std::string row;
            for (int c = 0; c < cursor->getNumCols(); ++c) {
                if (c > 0) row += "|";
                const KvbDatavar v = cursor->getValue(c);
                row += v.isNull() ? "<null>" : v.asString().str();
            }
            out.push_back(row);
        }
        return out;
    }
    int count(const std::string& sql) {
        int n = -1;
        EXPECT_TRUE(db().paramSingleton(KvbString(sql), &n, 0)) << sql << ": "
                                                                 << db().getLastError().str();
        return n;
    }
    // The columns of the table whose key (without prefix) is key.
    std::vector<std::string> columnsOf(const std::string& key) {
        std::vector<ColumnInfo> found;
        db().getTableColumns(KvbString(key), &found);
        std::vector<std::string> names;
        for (const ColumnInfo& c : found) {
            std::string name = c.name;
            for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            names.push_back(name);
        }
        return names;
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
