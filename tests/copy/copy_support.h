#pragma once

// The fixture of the copy, backup and restore tests: repositories made with
// the library's own creation on each road (a SQLite file opened directly, a
// SQLite file through the connectivity layer, PostgreSQL with a table prefix
// in a database of its own), and helpers that seed and read rows through the
// repository's own backend.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "admin/repadmimpl.h"
#include "admin/repositoryimpl.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"
#include "repos_test_support.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository.h"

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

// The shared helpers (owners, files, configuration keys, rows) by their plain names.
using namespace repostest;

inline fs::path freshDir() { return repostest::freshDir("copy"); }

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
        repostest::execOn(*b_, sql, values);
    }

    // Rows of a query, columns joined by "|", nulls as <null>.
    std::vector<std::string> rows(const std::string& sql) { return repostest::rowsOn(*b_, sql); }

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
