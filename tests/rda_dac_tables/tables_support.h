#pragma once

// Helpers of the table, index and bulk-load tests of the connectivity
// backend: what the dictionary says a table should look like, and what the
// catalogue says it does.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rda_dac_support.h"
#include "reposadmin/table_create_options.h"
#include "schema/repos_tables.h"

namespace tabtest {

using dacbtest::Db;

inline std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A column as the catalogue reports it, name lower-cased.
struct Column {
    std::string name;
    int type;
    int length;
    bool operator==(const Column&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Column& c) {
    return out << c.name << ":" << c.type << "(" << c.length << ")";
}

// One dictionary table: its key, its expected columns (sizes by the column
// rules with a maximum text length of 255) and its single indexes (number,
// column).
struct DictTable {
    std::string key;
    std::vector<Column> columns;
    std::vector<std::pair<int, std::string>> indexes;
};

inline constexpr int kMetricWidths[24] = {20, 20, 20, 20, 20, 20, 0,  0,  20, 20, 32, 32,
                                          0,  32, 32, 30, 20, 20, 7,  7,  20, 30, 32, 32};

// Walks a dictionary (by index, like the backends) into its tables.
inline std::vector<DictTable> dictionaryTables(bool ncoa, int maxText = 255) {
    std::vector<DictTable> out;
    DictTable current;
    for (int i = 0;; ++i) {
        const ColumnSpec* spec = ncoa ? getNCOAColumnSpec(i, false) : getColumnSpec(i);
        if (isEndRecord(spec)) {
            if (current.key.empty()) break;
            out.push_back(std::move(current));
            current = DictTable();
            continue;
        }
        current.key = spec->tableName;
        if ((spec->flags & MetricColumns) != 0) {
            for (int n = 0; n < 24; ++n)
                current.columns.push_back(
                    {"met_" + std::to_string(n), 4, kMetricWidths[n] == 0 ? maxText : kMetricWidths[n]});
            continue;
        }
        int size = ((spec->flags & UnlimitedText) != 0 || spec->size > maxText) ? maxText : spec->size;
        if (spec->type != 4) size = 0;
        current.columns.push_back({lower(spec->columnName), spec->type, size});
        if ((spec->flags & Indexed) != 0) current.indexes.emplace_back(spec->indexNumber, lower(spec->columnName));
    }
    return out;
}

// The catalogue's columns of a table (dictionary key) through the backend.
inline std::vector<Column> catalogueColumns(ReposDataAccess* rda, const std::string& key) {
    std::vector<ColumnInfo> infos;
    rda->getTableColumns(KvbString(key), &infos);
    std::vector<Column> out;
    for (const ColumnInfo& info : infos) out.push_back({lower(info.name), info.type, info.length});
    return out;
}

// (index name, column), lower-cased and sorted, of a physical table.
inline std::vector<std::pair<std::string, std::string>> catalogueIndexes(ReposDataAccess* rda,
                                                                         const KvbString& physical) {
    std::vector<std::pair<std::string, std::string>> out;
    ReposDataAccessCursor* cursor = rda->getTableIndexes(physical);
    EXPECT_NE(cursor, nullptr) << physical.str() << ": " << rda->getLastError().str();
    if (cursor == nullptr) return out;
    while (cursor->next() == 1) out.emplace_back(lower(cursor->getString(0).str()), lower(cursor->getString(1).str()));
    cursor->release();
    std::sort(out.begin(), out.end());
    return out;
}

inline int countStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.compare(0, prefix.size(), prefix) == 0;
    }));
}

inline TableCreateOptions options(bool drop, bool create, bool ncoa = false) {
    TableCreateOptions o;
    o.dropTables = drop;
    o.createTables = create;
    o.useNCOADictionary = ncoa;
    return o;
}

// The fixture of the tests that run on native SQLite through the layer and
// on PostgreSQL, with a fresh database each; no tables made.
class TablesBothDb : public ::testing::TestWithParam<Db> {
protected:
    void SetUp() override {
        config_.set("BASE/QUELDARO", "true");
        db_ = std::make_unique<dacbtest::DacDatabase>(GetParam());
        std::string why;
        ASSERT_TRUE(db_->ok(&why)) << why;
    }
    void TearDown() override { db_.reset(); }
    bool pg() const { return GetParam() == Db::PostgreSQL; }

    rdatest::ConfigScope config_;
    std::unique_ptr<dacbtest::DacDatabase> db_;
};

}  // namespace tabtest
