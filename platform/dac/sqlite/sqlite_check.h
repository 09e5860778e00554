#pragma once

// Owners of SQLite handles and the one helper that reads SQLite's result codes.

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dac/dac_support.h"
#include "kvbase/kvb_busy.h"
#include "kvbase/kvb_string.h"

namespace dacsqlite {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// The open database, shared by its connection, statements and result sets so
// that none of them outlives it.
struct Database {
    // Before the handle: the handler's state outlives the connection that calls it.
    std::unique_ptr<KvbBusyWait> busy;
    DbHandle db;
    // Statements run (DacConnection::getExecutionCount): a prepared
    // statement counts at the first step of each run.
    unsigned long long executions = 0;
};

// A statement that meets another connection's lock waits up to the busy
// time-out for it; a wait that runs out fails with SQLITE_BUSY, and
// errorText then says how long it waited.
void waitWhenBusy(Database& database);

// The empty error text a statement starts each run with; one shared copy,
// as a statement may run once per row.
inline const KvbString& noErrorText() {
    static const KvbString empty("");
    return empty;
}

// "message (SQLite code N)" for the database's last failure; a busy file
// also says how long the call waited, or that it could not wait.
KvbString errorText(sqlite3* db, int rc);
// True for SQLITE_OK, SQLITE_ROW and SQLITE_DONE; otherwise *error gets the text.
bool check(int rc, sqlite3* db, KvbString* error);

// Prepares the first statement of sql; *tail receives the rest. A null handle
// with SQLITE_OK means sql held no statement.
StmtHandle prepare(sqlite3* db, std::string_view sql, std::string_view* tail, int* rc);

// A prepared statement with its bound text buffers, shared by a statement and
// the result sets it hands out. generation changes whenever the statement is
// reset, which ends any result set reading it.
struct Stmt {
    std::shared_ptr<Database> database;  // parent first: destroyed after the handle
    StmtHandle handle;
    // One per marker; a text value is bound from its buffer, which is reused
    // by the next bind of that marker.
    std::vector<DacBindValue> binds;
    unsigned generation = 0;
    bool active = false;

    void reset() {
        if (!active) return;
        sqlite3_reset(handle.get());
        active = false;
        ++generation;
    }
    int step() {
        if (!active) ++database->executions;
        active = true;
        return sqlite3_step(handle.get());
    }
};

}  // namespace dacsqlite
