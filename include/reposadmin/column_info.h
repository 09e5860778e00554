#pragma once

#include <cstring>

// One column of a table as ReposDataAccess::getTableColumns reports it and as
// createTable and beginBulkLoad take it. The caller owns the lists of these.
struct ColumnInfo {
    // NUL-terminated; at most 255 bytes (setName cuts longer names).
    char name[256] = {};
    // A kvbType code, 1 to 5.
    int type = 0;
    // The text length; the SQLite backend always reports 255.
    int length = 0;
    // Read only by the connectivity backend on DBMS type 14; reported false.
    bool primaryIndex = false;

    void setName(const char* text) {
        std::size_t n = text ? std::strlen(text) : 0;
        if (n > sizeof(name) - 1) n = sizeof(name) - 1;
        if (n > 0) std::memcpy(name, text, n);
        name[n] = '\0';
    }
};
