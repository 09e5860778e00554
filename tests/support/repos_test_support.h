#pragma once

// What the test areas share: owners for the objects the library hands out,
// a fresh folder per test, file text in and out, configuration keys put back
// at the end of a test, a status callback that records what it is told, and
// statements and rows through any ReposDataAccess.
//
// ctest runs every case in a process of its own, side by side: a test's
// folder is named after its area, suite and case, so no two runs share one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "access/repos_column.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "reposadmin/repos_data_access.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_status_callback.h"
#include "repos_owned.h"

namespace repostest {

namespace fs = std::filesystem;

using AdminRelease = Release;
using RepoRelease = Release;
using RdaRelease = Release;
using CursorRelease = Release;
using AdminPtr = Owned<RepositoryAdmin>;
using RepoPtr = Owned<Repository>;
using RdaPtr = Owned<ReposDataAccess>;
using CursorPtr = Owned<ReposDataAccessCursor>;

// A catalogue text of the repository module, as the library would report it.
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

// REPOS_TEST_TMP (the build tree's test folder) or the system's temporary one.
inline fs::path testRoot() {
    const char* root = std::getenv("REPOS_TEST_TMP");
    return root != nullptr && *root ? fs::path(root) : fs::temp_directory_path();
}

// An empty folder of the running test: <area>_<suite>_<case>.
// A table name as the library writes it (main."RULE", public.t1_rule)
// without its schema part: what a new name in ALTER TABLE ... RENAME TO, a
// trigger's body or CREATE INDEX ... ON takes.
inline std::string bareTableName(const std::string& name) { return name.substr(name.rfind('.') + 1); }

inline fs::path freshDir(const std::string& area) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = area + "_" + info->test_suite_name() + "_" + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const fs::path dir = testRoot() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Configuration keys set by a test are put back at its end. With
// reloadLogLevels the loggers read their levels again afterwards, for tests
// that set a level through the configuration.
class ConfigScope {
  public:
    explicit ConfigScope(bool reloadLogLevels = false) : reloadLogLevels_(reloadLogLevels) {}
    ~ConfigScope() {
        for (const auto& key : keys_) kvbGetConfigOptions()->clearValue(KvbString(key));
        if (reloadLogLevels_) kvlogReloadLevels();
    }
    ConfigScope(const ConfigScope&) = delete;
    ConfigScope& operator=(const ConfigScope&) = delete;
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
    bool reloadLogLevels_;
};

// An empty table-set folder in dir, where the library looks for table sets
// while config lasts: a test reads only the sets it writes there.
inline fs::path emptyTableSets(ConfigScope& config, const fs::path& dir) {
    const fs::path sets = dir / "table_sets";
    fs::create_directories(sets);
    config.set("REPOS/TABLE_LIST_PATH", KvbString(sets.string()));
    return sets;
}

// Progress and messages as they come. Answers false to the progress text
// cancelAt, or to the first that begins with cancelPrefix (when set).
class RecordingCallback final : public RepositoryStatusCallback {
  public:
    bool reportProgress(const KvbString& text) override {
        progress.push_back(text.str());
        if (!cancelAt.empty() && text.str() == cancelAt) return false;
        return cancelPrefix.empty() || text.str().rfind(cancelPrefix, 0) != 0;
    }
    void reportMessage(const KvbString& text) override { messages.push_back(text.str()); }
    bool saw(const std::string& text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    std::vector<std::string> progress;
    std::vector<std::string> messages;
    std::string cancelAt;
    std::string cancelPrefix;
};

// Runs sql with up to eight values bound in order; a failure fails the test
// with the statement and the backend's text.
inline void execOn(ReposDataAccess& db, const std::string& sql,
                   const std::vector<KvbDatavar>& values = {}) {
    ASSERT_LE(values.size(), 8u) << "too many values";
    std::vector<const KvbDatavar*> p;
    for (const KvbDatavar& v : values) p.push_back(&v);
    p.resize(8, nullptr);
    const int n = static_cast<int>(values.size());
    ASSERT_TRUE(db.paramExec(KvbString(sql), nullptr, n, p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                             p[7]))
        << sql << ": " << db.getLastError().str();
}

// One row of `columns` values, whatever reads them, as the helpers print rows:
// columns joined by "|", nulls as "<null>".
template <class ValueAt>
std::string joinedRow(int columns, ValueAt valueAt) {
    std::string row;
    for (int c = 0; c < columns; ++c) {
        if (c > 0) row += "|";
        const KvbDatavar v = valueAt(c);
        row += v.isNull() ? "<null>" : v.asString().str();
    }
    return row;
}

// Rows of a query, as joinedRow prints them.
inline std::vector<std::string> rowsOn(ReposDataAccess& db, const std::string& sql) {
    std::vector<std::string> out;
    CursorPtr cursor(db.paramSelect(KvbString(sql), 0));
    EXPECT_NE(cursor, nullptr) << sql << ": " << db.getLastError().str();
    if (!cursor) return out;
    while (cursor->next() == FETCH_ROW)
        out.push_back(joinedRow(cursor->getNumCols(), [&](int c) { return cursor->getValue(c); }));
    return out;
}

// The column names, upper case, of the table whose key (without prefix) is
// key; none when there is no such table.
inline std::vector<std::string> columnsOn(ReposDataAccess& db, const std::string& key) {
    std::vector<ColumnInfo> found;
    db.getTableColumns(KvbString(key), &found);
    std::vector<std::string> names;
    for (const ColumnInfo& c : found) {
        std::string name = c.name;
        for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        names.push_back(name);
    }
    return names;
}

}  // namespace repostest
