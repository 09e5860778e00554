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

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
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

// Records and texts the domain objects logged (the logger every domain data
// access object shares) at a level, in order.
inline std::vector<KvlogRecord> domainRecords(KvlogCaptureScope& capture, int level) {
    std::vector<KvlogRecord> out;
    for (const KvlogRecord& r : capture.sink().records("KV.Repos.ReposAdmin.BaseRDA"))
        if (r.level == level) out.push_back(r);
    return out;
}
inline std::vector<std::string> domainTexts(KvlogCaptureScope& capture, int level) {
    std::vector<std::string> out;
    for (const KvlogRecord& r : domainRecords(capture, level)) out.push_back(r.text);
    return out;
}
inline std::vector<std::string> errorTexts(KvlogCaptureScope& capture) { return domainTexts(capture, KVLOG_ERROR); }
// "<logger>: <text>" of every level-5 record of any logger, in order: a
// failure is logged once, wherever it was found.
inline std::vector<std::string> errorRecords(KvlogCaptureScope& capture) {
    std::vector<std::string> out;
    for (const KvlogRecord& r : capture.sink().records())
        if (r.level == KVLOG_ERROR) out.push_back(r.logger + ": " + r.text);
    return out;
}

inline KvbString msg(int number) { return kvb_get_message("test", 0, KVB_MODULE_REPOSITORY, number); }

// One write of a text that the library later finds again by equality, for
// the tables of over-long cases: the operation and column name the case, the
// table is what the write would change.
template <class Object>
struct EqualityTextCase {
    const char* operation;
    const char* column;
    const char* tableKey;
    // Runs the write with text in the column; true when it reported success.
    std::function<bool(Object*, const KvbString& text)> write;
};

class DomainTest : public ::testing::TestWithParam<RoadTraits> {
  protected:
    void SetUp() override;
    void TearDown() override;

    Road road() const { return GetParam().road; }
    bool isPostgres() const { return road() == Road::Postgres; }

    Repository* repo() { return repo_; }
    // A second new repository on road (this test's road or another), for
    // tests that carry objects from one repository to another. The fixture
    // releases it before the first; a failure fails the test and gives null.
    Repository* openSecondRepository(Road road);
    // Another repository object over this test's database, opened through
    // the fixture's administration object; the caller releases it.
    Repository* openAnother();
    // The database file of the SQLite roads.
    const std::string& databaseFile() const { return file_; }
    RepositoryImpl* impl();
    // The repository's file on the SQLite roads (empty on PostgreSQL).
    const std::string& repositoryFile() const { return file_; }
    // The repository's own backend.
    ReposDataAccess* backend();
    // Every domain data access object the repository creates from now on
    // (those of the services too) works over other, e.g. a
    // FaultingReposDataAccess over backend(); null undoes it.
    void interposeBackend(ReposDataAccess* other);
    KvbString table(const char* key);
    // The UUID of the repository's INFO row.
    KvbString repositoryUUID() { return backend()->getRepositoryUUID(); }

    // Runs a change with its values; a failure fails the test.
    void exec(const std::string& sql, const std::vector<KvbDatavar>& values = {});
    // From now on the database refuses ("refused") every row inserted into
    // the table of key whose column holds value: a trigger, once per test
    // and table.
    void refuseInsertsOf(const char* key, const char* column, const std::string& value);
    // Rows of a query, as cursorRows gives them.
    std::vector<std::string> rows(const std::string& sql, const std::vector<KvbDatavar>& values = {});
    // SELECT COUNT(*) FROM <table of key> [WHERE where].
    int count(const char* key, const std::string& where = "");

    // The backend's maximum text length, and a text of n bytes.
    int maxTextLength() { return backend()->getMaxTextLength(); }
    static KvbString textOf(int n, char c) { return KvbString(std::string(static_cast<std::size_t>(n), c)); }
    // What a refused write must leave as it was: the rows of the table of
    // key, the big-string chunks and the id counters, sorted.
    std::vector<std::string> writeTrace(const char* key);

    // Each case with a text one byte over the maximum text length: the write
    // is refused, the object's reason names the column and is the one
    // level-5 record (of the domain logger), and nothing is written.
    template <class Object>
    void expectOverLongRefused(Object* object, const std::vector<EqualityTextCase<Object>>& cases) {
        const KvbString text = textOf(maxTextLength() + 1, 'x');
        for (const EqualityTextCase<Object>& c : cases) {
            SCOPED_TRACE(std::string(c.operation) + " with an over-long " + c.column);
            const std::vector<std::string> before = writeTrace(c.tableKey);
            std::vector<std::string> logged;
            {
                KvlogCaptureScope capture;
                EXPECT_FALSE(c.write(object, text));
                logged = errorRecords(capture);
            }
            KvbString kept;
            object->getErrorMessage(kept);
            const std::string reason = kept.str();
            EXPECT_NE(reason.find(c.column), std::string::npos) << reason;
            EXPECT_NE(reason.find(std::to_string(maxTextLength())), std::string::npos) << reason;
            EXPECT_EQ(logged, std::vector<std::string>{"KV.Repos.ReposAdmin.BaseRDA: " + reason});
            EXPECT_EQ(writeTrace(c.tableKey), before) << "nothing is written";
        }
    }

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
    std::unique_ptr<dactest::DacPgTestDatabase> secondPg_;
    Repository* second_ = nullptr;
};

}  // namespace domaintest
