#pragma once

#include "reposadmin/column_info.h"

// A column as createTable and beginBulkLoad take it.
inline ColumnInfo reposColumn(const char* name, int type, int length = 0, bool primaryIndex = false) {
    ColumnInfo c;
    c.setName(name);
    c.type = type;
    c.length = length;
    c.primaryIndex = primaryIndex;
    return c;
}
