#pragma once

// The fixture of the domain tests: each test gets a new repository on one
// road per parameter (a SQLite file opened directly with
// REPOS/FORCE_FILE_BASED, the same kind of file through the connectivity
// layer's native SQLite driver, PostgreSQL through ODBC with a table prefix),
// opened through the administration object, and helpers that read and write
// rows through the repository's own backend. What differs between the roads
// is in RoadTraits, not in test bodies.
//
// Also: scoped configuration values, a capture of log records, and cursor
// helpers shared by the domain tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_message.h"
#include "repos_test_support.h"
#include "reposadmin/repos_data_access.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"

class RepositoryImpl;

namespace domaintest {

enum class Road { DirectFile, SqliteLayer, Postgres };

struct RoadTraits {
    const char* name;
    Road road;
    // PostgreSQL folds unquoted names: the fixture's table prefix.
    const char* tablePrefix;
};

inline const RoadTraits kRoads[] = {
    {"DirectFile", Road::DirectFile, ""},
    {"SqliteThroughLayer", Road::SqliteLayer, ""},
    {"Postgres", Road::Postgres, "t1_"},
};

inline void PrintTo(const RoadTraits& t, std::ostream* os) { *os << t.name; }
inline std::string roadName(const ::testing::TestParamInfo<RoadTraits>& info) { return info.param.name; }

using repostest::ConfigScope;
using repostest::CursorPtr;
using repostest::CursorRelease;
using repostest::Owned;

// Every row of a cursor, columns joined by "|", nulls as "<null>". Reals
// that hold whole numbers print without a fraction.
std::vector<std::string> cursorRows(ReposDataAccessCursor* cursor);
// One column of every row, as text.
std::vector<std::string> cursorColumn(ReposDataAccessCursor* cursor, int column);

inline KvbString msg(int number) { return kvb_get_message("test", 0, KVB_MODULE_REPOSITORY, number); }

class DomainTest : public ::testing::TestWithParam<RoadTraits> {
  protected:
    void SetUp() override;
    void TearDown() override;

    Road road() const { return GetParam().road; }
    bool isPostgres() const { return road() == Road::Postgres; }

    Repository* repo() { return repo_; }
    RepositoryImpl* impl();
    // The repository's own backend.
    ReposDataAccess* backend();
    KvbString table(const char* key);
    // The UUID of the repository's INFO row.
    KvbString repositoryUUID() { return backend()->getRepositoryUUID(); }

    // Runs a change with its values; a failure fails the test.
    void exec(const std::string& sql, const std::vector<KvbDatavar>& values = {});
    // Rows of a query, as cursorRows gives them.
    std::vector<std::string> rows(const std::string& sql, const std::vector<KvbDatavar>& values = {});
    // SELECT COUNT(*) FROM <table of key> [WHERE where].
    int count(const char* key, const std::string& where = "");

    // Inserts one object of a registered type into its table with the ten
    // listing columns (and whatever else the table needs); returns its id.
    void insertObject(const std::string& type, int id, const std::string& name, const KvbDatavar& folder,
                      const std::string& uuid = "");
    void insertFolderRow(int id, const KvbDatavar& parent, const KvbString& name, const KvbString& normalized);

    ConfigScope config_;

  private:
    bool createRepository(std::string* why);

    std::filesystem::path dir_;
    std::string file_;
    std::unique_ptr<dactest::DacPgTestDatabase> pg_;
    KvbString connection_;
    KvbString prefix_;
    RepositoryAdmin* admin_ = nullptr;
    Repository* repo_ = nullptr;
};

}  // namespace domaintest
