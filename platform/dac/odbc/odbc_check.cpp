#include "odbc_check.h"

#include <mutex>
#include <string>

#include "kvbase/kvb_busy.h"

namespace dacodbc {

KvbString diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string out;
    if (handle == SQL_NULL_HANDLE) return KvbString("");
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::string message(1024, '\0');
        SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native,
                                     reinterpret_cast<SQLCHAR*>(message.data()),
                                     static_cast<SQLSMALLINT>(message.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
            message.assign(static_cast<std::size_t>(length) + 1, '\0');
            rc = SQLGetDiagRec(type, handle, i, state, &native, reinterpret_cast<SQLCHAR*>(message.data()),
                               static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc)) break;
        message.resize(std::min<std::size_t>(static_cast<std::size_t>(length), message.size()));
        // Drivers end their texts with blanks and separators of their own.
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ' || message.back() == ';'))
            message.pop_back();
        if (!out.empty()) out += "; ";
        out += "[";
        out += reinterpret_cast<const char*>(state);
        out += "] ";
        out += message;
    }
    return KvbString(std::move(out));
}

bool check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, KvbString* error) {
    if (SQL_SUCCEEDED(rc)) return true;
    if (error) {
        KvbString text = diagnostics(type, handle);
        if (text.isEmpty()) text = KvbString("ODBC call failed with return code " + std::to_string(rc));
        // A lock wait that ran into the server's lock_timeout is a busy
        // repository, told in the words of the SQLite roads.
        if (text.view().find("[55P03]") != std::string_view::npos)
            text = kvbBusyText(kvbServerLockTimedOut()) + KvbString(": ") + text;
        *error = text;
    }
    return false;
}

std::shared_ptr<Environment> sharedEnvironment(KvbString* error) {
    static std::mutex mutex;
    static std::weak_ptr<Environment> shared;
    std::lock_guard<std::mutex> guard(mutex);
    if (std::shared_ptr<Environment> env = shared.lock()) return env;
    SQLHANDLE raw = SQL_NULL_HANDLE;
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &raw);
    EnvHandle handle(SQL_SUCCEEDED(rc) ? raw : SQL_NULL_HANDLE);
    if (!handle) {
        *error = KvbString("The ODBC environment could not be allocated (return code " + std::to_string(rc) + ")");
        return nullptr;
    }
    const SQLRETURN set = SQLSetEnvAttr(handle.get(), SQL_ATTR_ODBC_VERSION,
                                        reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!check(set, SQL_HANDLE_ENV, handle.get(), error)) return nullptr;
    auto env = std::make_shared<Environment>(Environment{std::move(handle)});
    shared = env;
    return env;
}

std::shared_ptr<Stmt> newStmt(const std::shared_ptr<Database>& database, KvbString* error) {
    SQLHANDLE raw = SQL_NULL_HANDLE;
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, database->dbc.get(), &raw);
    StmtHandle handle(SQL_SUCCEEDED(rc) ? raw : SQL_NULL_HANDLE);
    if (!check(rc, SQL_HANDLE_DBC, database->dbc.get(), error)) return nullptr;
    auto stmt = std::make_shared<Stmt>();
    stmt->database = database;
    stmt->handle = std::move(handle);
    return stmt;
}

namespace {

// A query that fails in autocommit mode under psqlODBC's cursors leaves the
// driver's own transaction aborted: every later statement of the connection
// would fail with 25P02 until something ends it. The failed statement was all
// that transaction held, so it is rolled back at the failure. The driver ends
// it itself only outside autocommit (a ROLLBACK sent as a statement would
// leave the driver's plans and cursors of that transaction unaccounted for):
// autocommit is turned off for the rollback and on again.
void endDriverTransaction(Database& database) {
    SQLHDBC dbc = database.dbc.get();
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_OFF)), 0)))
        return;
    ++database.executions;
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)), 0);
}

}  // namespace

bool checkStatement(SQLRETURN rc, Stmt& stmt, KvbString* error) {
    KvbString text;
    if (check(rc, SQL_HANDLE_STMT, stmt.handle.get(), &text)) return true;
    Database& database = *stmt.database;
    if (!database.statementFailed) {
        database.statementFailed = true;
        database.firstFailure = text;
    }
    if (!database.inTransaction && database.traits.postgres && database.traits.declareFetch) endDriverTransaction(database);
    if (error) *error = text;
    return false;
}

}  // namespace dacodbc
