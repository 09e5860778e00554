#pragma once

// The walk both backends make when they create or update tables: the records
// of the schema dictionary, of the NCOA dictionary or of a caller's array,
// one table at a time.

#include <vector>

#include "reposadmin/table_columns.h"
#include "reposadmin/table_create_options.h"
#include "schema/repos_tables.h"

// Walks the tables of a dictionary or a caller's array by index, each call
// giving the records of one table. The position is the walker's own, so
// walks in other threads or nested in this one never disturb it.
class TableWalker {
public:
    explicit TableWalker(const TableCreateOptions& options) : options_(options) {}

    // The records of the next table; false at the end of the walk.
    bool nextTable(std::vector<const ColumnSpec*>* records) {
        records->clear();
        for (;;) {
            const ColumnSpec* spec = at(index_++);
            if (isEndRecord(spec)) return !records->empty();
            records->push_back(spec);
        }
    }

private:
    const ColumnSpec* at(int index) const {
        if (options_.columns != nullptr) return &options_.columns[index];
        if (options_.useNCOADictionary) return getNCOAColumnSpec(index, false);
        return getColumnSpec(index);
    }

    const TableCreateOptions& options_;
    int index_ = 0;
};
