#pragma once

// Raw sqlite3 for the benchmarks' comparison loops on a repository file the
// library made: the file opened beside the library, a row read whole, and a
// new id drawn from UCURID as the library draws it.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstddef>
#include <string>

#include "bench_id_block.h"

namespace benchsupport {

// The SQL of the library's id draw: the key's current value, then the update
// that moves it on only while it is still that value.
inline const char* const kRawIdSelect = "SELECT NI_VAL FROM UCURID WHERE NI_KEY=? ORDER BY NI_VAL DESC";
inline const char* const kRawIdUpdate = "UPDATE UCURID SET NI_VAL=? WHERE NI_KEY=? AND NI_VAL=?";

// The existing file opened for reading and writing in the mode both of the
// library's SQLite roads open it: without SQLite's own mutex, since the
// library serialises the calls on a connection itself, and with the direct
// backend's busy timeout; null when it could not be opened.
inline sqlite3* openRawSqlite(const std::string& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 300);
    return db;
}

// Every value of the current row fetched as its own type, as a cursor's
// getValue fetches it, so that the raw side does the same reading.
inline void readRawRow(sqlite3_stmt* stmt, int columns) {
    for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(stmt, c)); break;
            case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(stmt, c)); break;
            case SQLITE_TEXT:
                benchmark::DoNotOptimize(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
                break;
            default: break;
        }
    }
}

// The next id of key through the prepared kRawIdSelect and kRawIdUpdate;
// false when the key has no row or another writer moved it first (the
// library checks the update's change count likewise).
inline bool drawRawId(sqlite3_stmt* select, sqlite3_stmt* update, const char* key, int* id) {
    sqlite3_bind_text(select, 1, key, -1, SQLITE_STATIC);
    if (sqlite3_step(select) != SQLITE_ROW) return false;
    const int current = sqlite3_column_int(select, 0);
    sqlite3_reset(select);
    sqlite3_bind_int(update, 1, current + 1);
    sqlite3_bind_text(update, 2, key, -1, SQLITE_STATIC);
    sqlite3_bind_int(update, 3, current);
    const bool moved = sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(sqlite3_db_handle(update)) == 1;
    sqlite3_reset(update);
    *id = current + 1;
    return moved;
}

}  // namespace benchsupport

namespace benchsupport {

// count ids of key in one draw, as a careful program that knows how many
// rows it writes takes them (inside its transaction): *first and the
// count-1 after it; false when a statement failed.
inline bool drawRawIdBlock(sqlite3_stmt* select, sqlite3_stmt* update, sqlite3_stmt* insert, const char* key, int count,
                           int* first) {
    sqlite3_bind_text(select, 1, key, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(select);
    const int current = rc == SQLITE_ROW ? sqlite3_column_int(select, 0) : 0;
    sqlite3_reset(select);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
    sqlite3_stmt* write = rc == SQLITE_ROW ? update : insert;
    sqlite3_bind_int(write, 1, current + count);
    sqlite3_bind_text(write, 2, key, -1, SQLITE_STATIC);
    const bool done = sqlite3_step(write) == SQLITE_DONE;
    sqlite3_reset(write);
    *first = current + 1;
    return done;
}

}  // namespace benchsupport
