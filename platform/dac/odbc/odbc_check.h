#pragma once

// Owners of ODBC handles and the one helper that reads ODBC return codes.

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include "dac/dac_support.h"

namespace dacodbc {

template <SQLSMALLINT Type>
class Handle {
public:
    Handle() = default;
    explicit Handle(SQLHANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != SQL_NULL_HANDLE) SQLFreeHandle(Type, h_);
    }
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = SQL_NULL_HANDLE; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Handle gone(std::move(*this));
            h_ = other.h_;
            other.h_ = SQL_NULL_HANDLE;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    SQLHANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != SQL_NULL_HANDLE; }

private:
    SQLHANDLE h_ = SQL_NULL_HANDLE;
};
using EnvHandle = Handle<SQL_HANDLE_ENV>;
using DbcHandle = Handle<SQL_HANDLE_DBC>;
using StmtHandle = Handle<SQL_HANDLE_STMT>;

// "[SQLSTATE] message" of every diagnostic record of a handle, joined by "; ".
KvbString diagnostics(SQLSMALLINT type, SQLHANDLE handle);
// True for SQL_SUCCESS and SQL_SUCCESS_WITH_INFO; otherwise *error gets the
// handle's diagnostics (or a text naming the return code when it has none).
bool check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, KvbString* error);

// One environment per process, shared by every connection and freed with the last.
struct Environment {
    EnvHandle env;
};
std::shared_ptr<Environment> sharedEnvironment(KvbString* error);

// What the layer reports about a connected driver.
struct Traits {
    bool postgres = false;
    KvbString dbmsName{""};
    KvbString quote{""};
    KvbString searchEscape{""};
    bool haveMaxIdentifier = false;
    int maxIdentifier = 0;
    bool haveMaxText = false;
    int maxText = 0;
    int separateConnection = 0;
    int parameterLimit = 1000;
    // psqlODBC reads results through cursors (UseDeclareFetch=1): it then
    // opens a transaction of its own around a query even in autocommit mode,
    // and leaves it aborted when the query fails.
    bool declareFetch = false;
};

// Disconnects on destruction.
struct Session {
    SQLHDBC dbc = SQL_NULL_HANDLE;
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (dbc != SQL_NULL_HANDLE) SQLDisconnect(dbc);
    }
};

// A connected database, shared by its connection, statements and result sets
// so that no statement handle outlives its connection handle.
struct Database {
    std::shared_ptr<Environment> environment;
    DbcHandle dbc;
    Session session;  // after dbc: disconnects before the handle is freed
    Traits traits;
    KvbString currentSchema;  // PostgreSQL, read on first need
    // A statement failed since the transaction began or since the last
    // rollback to a savepoint: PostgreSQL then ignores every statement until
    // the transaction ends, and answers a commit with a rollback.
    bool statementFailed = false;
    KvbString firstFailure;  // that statement's text
    // Statements sent (DacConnection::getExecutionCount): moved where a
    // statement handle runs SQL on the server, whichever object owns it.
    unsigned long long executions = 0;
    // A transaction is open (autocommit off).
    bool inTransaction = false;
};

// The arguments of one SQLBindParameter call.
struct ParamBinding {
    SQLSMALLINT cType = 0;
    SQLSMALLINT sqlType = 0;
    SQLULEN columnSize = 0;
    SQLPOINTER data = nullptr;
    SQLLEN capacity = 0;
    bool operator==(const ParamBinding&) const = default;
};

// Storage of one bound parameter; the driver reads it at execute time.
struct ParamBuffer {
    DacBindValue value;
    SQLLEN indicator = 0;
    bool bound = false;
    // What the driver was last given for this buffer, when that call
    // succeeded; binding the same again would change nothing.
    bool driverHolds = false;
    ParamBinding held;
};

// A statement handle with its parameter buffers, shared by a statement and
// the result sets it hands out. generation changes whenever an open cursor is
// closed, which ends the result set that read it.
struct Stmt {
    std::shared_ptr<Database> database;  // parent first: freed after the handle
    StmtHandle handle;
    std::vector<std::unique_ptr<ParamBuffer>> params;
    unsigned generation = 0;
    bool cursorOpen = false;

    void closeCursor() {
        if (!cursorOpen) return;
        SQLFreeStmt(handle.get(), SQL_CLOSE);
        cursorOpen = false;
        ++generation;
    }
};

// check for a statement's run (prepare, execute, fetch, catalogue call) on
// the server: a failure also marks the database's transaction as failed.
bool checkStatement(SQLRETURN rc, Stmt& stmt, KvbString* error);

// A new statement on the database, or null with *error.
std::shared_ptr<Stmt> newStmt(const std::shared_ptr<Database>& database, KvbString* error);

}  // namespace dacodbc
