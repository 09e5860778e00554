#pragma once

// The fixture of the copy, backup and restore tests: repositories made with
// the library's own creation on each road (a SQLite file opened directly, a
// SQLite file through the connectivity layer, PostgreSQL with a table prefix
// in a database of its own), and helpers that seed and read rows through the
// repository's own backend.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"
#include "repadmimpl.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository.h"
#include "repositoryimpl.h"

namespace copytest {

namespace fs = std::filesystem;

enum class Road { Direct, SqliteLayer, Postgres };

inline const char* roadText(Road r) {
    switch (r) {
        case Road::Direct: return "DirectFile";
        case Road::SqliteLayer: return "SqliteLayer";
        default: return "Postgres";
    }
}

struct AdminRelease {
    void operator()(RepositoryAdmin* a) const { a->release(); }
};
struct RepoRelease {
    void operator()(Repository* r) const { r->release(); }
};
struct CursorRelease {
    void operator()(ReposDataAccessCursor* c) const { c->release(); }
};
using AdminPtr = std::unique_ptr<RepositoryAdmin, AdminRelease>;
using RepoPtr = std::unique_ptr<Repository, RepoRelease>;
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

inline fs::path freshDir() {
    const char* root = std::getenv("REPOS_TEST_TMP");
    const fs::path base = root != nullptr && *root ? root : fs::temp_directory_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("copy_") + info->test_suite_name() + "_" + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const fs::path dir = base / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Sets configuration keys for the test's life.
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

// One repository of a test: made empty and current when constructed, opened
// on its road by open().
class Place {
  public:
    Place(RepositoryAdmin* admin, Road road, const fs::path& dir, const std::string& name)
        : admin_(admin), road_(road) {
        if (road == Road::Postgres) {
            pg_ = std::make_unique<dactest::DacPgTestDatabase>();
            if (!pg_->ok()) {
                error_ = pg_->error();
                return;
            }
            connection_ = pg_->connectionString() + KvbString("KVXTYPE=ODBC;");
            prefix_ = KvbString("t1_");
            if (!admin_->createRepository(connection_, prefix_)) error_ = admin_->getErrorMessage().str();
        } else {
            file_ = (dir / (name + ".db")).string();
            connection_ = KvbString(file_);
            prefix_ = KvbString("");
            if (!admin_->createFileRepository(connection_)) error_ = admin_->getErrorMessage().str();
        }
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    Road road() const { return road_; }
    const std::string& file() const { return file_; }

    // Opens the repository on its road; null with the admin's text on failure.
    RepositoryImpl* open(bool requireCurrent = true) {
        Repository* r = nullptr;
        if (road_ == Road::Postgres) {
            r = admin_->openRepository(connection_, prefix_, requireCurrent);
        } else {
            ConfigScope scope;
            if (road_ == Road::Direct)
                scope.set("REPOS/FORCE_FILE_BASED", "true");
            else
                scope.clear("REPOS/FORCE_FILE_BASED");
            r = admin_->openFileRepository(connection_, requireCurrent);
        }
        return dynamic_cast<RepositoryImpl*>(r);
    }

  private:
    RepositoryAdmin* admin_;
    Road road_;
    std::unique_ptr<dactest::DacPgTestDatabase> pg_;
    std::string file_;
    KvbString connection_;
    KvbString prefix_;
    std::string error_;
};

// Statements and rows through a repository's own backend.
class Db {
  public:
    explicit Db(RepositoryImpl* r) : b_(r->getBackend()) {}

    KvbString table(const char* key, int suffix = -1) const { return b_->getTableName(key, true, suffix); }

    // Runs sql with the values bound in order; fails the test on error.
    void exec(const std::string& sql, const std::vector<KvbDatavar>& values = {}) {
        std::vector<const KvbDatavar*> p;
        for (const KvbDatavar& v : values) p.push_back(&v);
        bool ok = false;
        switch (p.size()) {
            case 0: ok = b_->paramExec(KvbString(sql), nullptr, 0); break;
            case 1: ok = b_->paramExec(KvbString(sql), nullptr, 1, p[0]); break;
            case 2: ok = b_->paramExec(KvbString(sql), nullptr, 2, p[0], p[1]); break;
            case 3: ok = b_->paramExec(KvbString(sql), nullptr, 3, p[0], p[1], p[2]); break;
            case 4: ok = b_->paramExec(KvbString(sql), nullptr, 4, p[0], p[1], p[2], p[3]); break;
            case 5: ok = b_->paramExec(KvbString(sql), nullptr, 5, p[0], p[1], p[2], p[3], p[4]); break;
            case 6: ok = b_->paramExec(KvbString(sql), nullptr, 6, p[0], p[1], p[2], p[3], p[4], p[5]); break;
            case 7: ok = b_->paramExec(KvbString(sql), nullptr, 7, p[0], p[1], p[2], p[3], p[4], p[5], p[6]); break;
            default: FAIL() << "too many values";
        }
        ASSERT_TRUE(ok) << sql << ": " << b_->getLastError().str();
    }

    // Rows of a query, columns joined by "|", nulls as <null>.
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        CursorPtr cursor(b_->paramSelect(KvbString(sql), 0));
        EXPECT_NE(cursor, nullptr) << sql << ": " << b_->getLastError().str();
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

    std::string one(const std::string& sql) {
        const auto r = rows(sql);
        return r.empty() ? std::string("<no row>") : r.front();
    }

    bool hasTable(const std::string& key) {
        std::vector<ColumnInfo> columns;
        return b_->getTableColumns(KvbString(key), &columns) > 0;
    }

    ReposDataAccess* backend() const { return b_; }

  private:
    ReposDataAccess* b_;
};

// The admin and folder of a test, with no table sets to apply.
class CopyFixture {
  protected:
    void prepare() {
        dir_ = freshDir();
        fs::create_directories(dir_ / "table_sets");
        config_.set("REPOS/TABLE_LIST_PATH", KvbString((dir_ / "table_sets").string()));
        admin_.reset(createRepositoryAdmin(0, (dir_ / "repos.lst").c_str()));
        ASSERT_NE(admin_, nullptr) << getRepositoryAdminError();
    }

    // A new current repository on road, opened; the test owns it.
    RepositoryImpl* make(Road road, const std::string& name) {
        places_.push_back(std::make_unique<Place>(admin_.get(), road, dir_, name));
        Place& place = *places_.back();
        EXPECT_TRUE(place.ok()) << roadText(road) << ": " << place.error();
        if (!place.ok()) return nullptr;
        RepositoryImpl* r = place.open();
        EXPECT_NE(r, nullptr) << admin_->getErrorMessage().str();
        if (r != nullptr) opened_.emplace_back(r);
        return r;
    }

    ConfigScope config_;
    fs::path dir_;
    AdminPtr admin_;
    std::vector<std::unique_ptr<Place>> places_;
    std::vector<RepoPtr> opened_;  // released before the places (PostgreSQL databases)
};

}  // namespace copytest
