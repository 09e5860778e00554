#include "odbc_connection.h"

#include <odbcinst.h>

#include <algorithm>

#include "kvbase/kvb_busy.h"
#include "kvbase/kvb_format.h"

#include "../dac_drivers.h"
#include "odbc_resultset.h"
#include "odbc_statement.h"

namespace dacodbc {

Connection::Connection(std::shared_ptr<Database> database) : database_(std::move(database)) {}

Connection::~Connection() {
    // Work left open is rolled back, never committed by the disconnect.
    if (inTransaction_) {
        SQLEndTran(SQL_HANDLE_DBC, dbc(), SQL_ROLLBACK);
        setAutocommit(true);
    }
}

bool Connection::getInfo(int number, KvbDatavar* value) {
    KvbDatavar v;
    switch (number) {
        case DAC_INFO_DBMS_NAME: v = KvbDatavar(traits().dbmsName); break;
        case DAC_INFO_MAX_IDENTIFIER:
            if (!traits().haveMaxIdentifier) return false;
            v = KvbDatavar(traits().maxIdentifier);
            break;
        case DAC_INFO_MAX_TEXT:
            if (!traits().haveMaxText) return false;
            v = KvbDatavar(traits().maxText);
            break;
        case DAC_INFO_SEPARATE_CONNECTION: v = KvbDatavar(traits().separateConnection); break;
        default: return false;
    }
    if (value) *value = v;
    return true;
}

bool Connection::execute(const KvbString& sql, int* rows) {
    clearError();
    if (rows) *rows = 0;
    reposLog(dacLogger(), KVLOG_TRACE, __FILE__, __LINE__, "execute [%s]", sql);
    KvbString error;
    std::shared_ptr<Stmt> stmt = newStmt(database_, &error);
    if (!stmt) {
        setError(error);
        return false;
    }
    ++database_->executions;
    const KvbStatementClock clock;
    const SQLRETURN rc = SQLExecDirect(stmt->handle.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                       static_cast<SQLINTEGER>(sql.length()));
    if (rc != SQL_NO_DATA && !checkStatement(rc, *stmt, &error)) {
        setError(error);
        return false;
    }
    if (rows && rc != SQL_NO_DATA) {
        SQLLEN count = 0;
        if (SQL_SUCCEEDED(SQLRowCount(stmt->handle.get(), &count)) && count > 0) *rows = static_cast<int>(count);
    }
    return true;
}

DacResultSet* Connection::query(const KvbString& sql) {
    clearError();
    reposLog(dacLogger(), KVLOG_TRACE, __FILE__, __LINE__, "query [%s]", sql);
    KvbString error;
    std::shared_ptr<Stmt> stmt = newStmt(database_, &error);
    if (!stmt) {
        setError(error);
        return nullptr;
    }
    ++database_->executions;
    const KvbStatementClock clock;
    const SQLRETURN rc = SQLExecDirect(stmt->handle.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                       static_cast<SQLINTEGER>(sql.length()));
    if (rc != SQL_NO_DATA && !checkStatement(rc, *stmt, &error)) {
        setError(error);
        return nullptr;
    }
    stmt->cursorOpen = true;
    // SQL_NO_DATA: a change that touched no row, RETURNING or not; no cursor.
    return new ResultSet(std::move(stmt), rc == SQL_NO_DATA);
}

DacStatement* Connection::prepare(const KvbString& sql) {
    clearError();
    reposLog(dacLogger(), KVLOG_TRACE, __FILE__, __LINE__, "prepare [%s]", sql);
    if (sql.trim().isEmpty()) {
        setError(dacMessage(28));
        return nullptr;
    }
    KvbString error;
    std::shared_ptr<Stmt> stmt = newStmt(database_, &error);
    if (!stmt) {
        setError(error);
        return nullptr;
    }
    SQLHSTMT h = stmt->handle.get();
    const SQLRETURN rc = SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                    static_cast<SQLINTEGER>(sql.length()));
    if (!checkStatement(rc, *stmt, &error)) {
        setError(error);
        return nullptr;
    }
    SQLSMALLINT count = 0;
    if (!check(SQLNumParams(h, &count), SQL_HANDLE_STMT, h, &error)) {
        setError(error);
        return nullptr;
    }
    return new Statement(std::move(stmt), count);
}

bool Connection::setAutocommit(bool on) {
    const SQLRETURN rc = SQLSetConnectAttr(
        dbc(), SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)), 0);
    KvbString error;
    if (check(rc, SQL_HANDLE_DBC, dbc(), &error)) return true;
    setError(error);
    return false;
}

bool Connection::beginTransaction() {
    clearError();
    if (inTransaction_) {
        setError(dacMessage(22));
        return false;
    }
    if (!setAutocommit(false)) return false;
    inTransaction_ = true;
    database_->inTransaction = true;
    database_->statementFailed = false;
    database_->firstFailure = KvbString("");
    return true;
}

bool Connection::rollbackToSavepoint(const KvbString& name) {
    if (!execute(KvbString("ROLLBACK TO SAVEPOINT ") + name, nullptr)) return false;
    // The savepoint was set while no statement had failed (the server
    // refuses one afterwards): back to it, the transaction is whole again.
    database_->statementFailed = false;
    return true;
}

bool Connection::endTransaction(bool commit) {
    clearError();
    if (!inTransaction_) {
        setError(dacMessage(23));
        return false;
    }
    inTransaction_ = false;
    ++database_->executions;
    database_->inTransaction = false;
    KvbString error;
    if (commit && database_->statementFailed) {
        // PostgreSQL answers this commit with a rollback and no error: say
        // so instead of reporting the lost work as stored.
        SQLEndTran(SQL_HANDLE_DBC, dbc(), SQL_ROLLBACK);
        setAutocommit(true);
        setError(dacMessage(34, database_->firstFailure));
        return false;
    }
    bool ok = check(SQLEndTran(SQL_HANDLE_DBC, dbc(), commit ? SQL_COMMIT : SQL_ROLLBACK), SQL_HANDLE_DBC, dbc(),
                    &error);
    // Turning autocommit on commits whatever is open, so a failed commit is
    // rolled back first.
    if (!ok && commit) SQLEndTran(SQL_HANDLE_DBC, dbc(), SQL_ROLLBACK);
    const bool autocommit = setAutocommit(true);
    if (!ok) {
        setError(error);
        return false;
    }
    return autocommit;
}

bool Connection::setCatalog(const KvbString& name) {
    clearError();
    if (name.isEmpty()) return true;
    char current[512] = {0};
    SQLINTEGER length = 0;
    KvbString error;
    if (!check(SQLGetConnectAttr(dbc(), SQL_ATTR_CURRENT_CATALOG, current, sizeof current, &length), SQL_HANDLE_DBC,
               dbc(), &error)) {
        setError(error);
        return false;
    }
    if (name.equals(KvbString(current), false)) return true;
    setError(dacMessage(21, name, KvbString(current)));
    return false;
}

}  // namespace dacodbc

// ---------------------------------------------------------------- connecting

namespace {

using namespace dacodbc;

// psqlODBC settings the layer relies on, whatever the DSN says:
//  - Protocol=7.4-0: a failed statement is left to the caller. 7.4-2 wraps
//    every statement in a savepoint of its own (two more round trips each),
//    and 7.4-1 rolls the whole transaction back at once, savepoints and all.
//    With 7.4-0 the server keeps the transaction, aborted, until a rollback
//    to a savepoint set before the failure or its end (see endTransaction);
//  - UseServerSidePrepare=1: parameters go to the server untyped, so it
//    coerces text into int columns and ints into text columns as SQLite does;
//  - BoolsAsChar=0: boolean results read as booleans.
const DacConnAttr kPostgresSettings[] = {
    {KvbString("Protocol"), KvbString("7.4-0")},
    {KvbString("UseServerSidePrepare"), KvbString("1")},
    {KvbString("BoolsAsChar"), KvbString("0")},
};

// psqlODBC's trace files, off unless the caller's own string asks for them:
// a driver entry with CommLog=1 (Debian's odbcinst.ini has it) or Debug=1
// would otherwise leave a file in /tmp for every process that connects. A
// Debug=1 of the driver's entry is read when the driver is loaded, before
// any connection string: its file is begun whatever a connection says.
const DacConnAttr kPostgresQuiet[] = {
    {KvbString("CommLog"), KvbString("0")},
    {KvbString("Debug"), KvbString("0")},
};

KvbString withPostgresSettings(const std::vector<DacConnAttr>& attrs) {
    std::vector<DacConnAttr> out;
    for (const DacConnAttr& a : attrs) {
        bool forced = false;
        for (const DacConnAttr& s : kPostgresSettings) forced = forced || a.key.equals(s.key, false);
        if (!forced) out.push_back(a);
    }
    for (const DacConnAttr& s : kPostgresSettings) out.push_back(s);
    for (const DacConnAttr& s : kPostgresQuiet)
        if (dacFindAttr(attrs, s.key.c_str()).isNull()) out.push_back(s);
    return dacJoinConnectionString(out);
}

KvbString profileString(const KvbString& section, const char* entry, const char* file) {
    char value[1024] = {0};
    const int n = SQLGetPrivateProfileString(section.c_str(), entry, "", value, sizeof value, file);
    return n > 0 ? KvbString(value) : KvbString("");
}

// Guesses from the ODBC configuration whether the string reaches psqlODBC, so
// that its settings go into the first connect; connect checks the DBMS name
// afterwards and reconnects when the guess missed.
bool looksLikePostgres(const std::vector<DacConnAttr>& attrs) {
    KvbString driver = dacFindAttr(attrs, "DRIVER");
    const KvbString dsn = dacFindAttr(attrs, "DSN");
    if (driver.isEmpty() && !dsn.isEmpty()) driver = profileString(dsn, "Driver", "ODBC.INI");
    if (driver.isEmpty()) return false;
    KvbString library = driver;
    if (driver.find('/') == KvbString::npos) library = profileString(driver, "Driver", "ODBCINST.INI");
    return library.find(KvbString("psqlodbc"), 0, false) != KvbString::npos ||
           driver.find(KvbString("postgres"), 0, false) != KvbString::npos;
}

KvbString infoText(SQLHDBC dbc, SQLUSMALLINT what) {
    char value[256] = {0};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, what, value, sizeof value, &length))) return KvbString();
    return KvbString(value);
}

bool infoShort(SQLHDBC dbc, SQLUSMALLINT what, int* out) {
    SQLUSMALLINT value = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, what, &value, sizeof value, nullptr))) return false;
    *out = value;
    return true;
}

// The VARCHAR size the driver's type information gives.
bool varcharSize(const std::shared_ptr<Database>& database, int* out) {
    KvbString error;
    std::shared_ptr<Stmt> stmt = newStmt(database, &error);
    if (!stmt) return false;
    SQLHSTMT h = stmt->handle.get();
    if (!SQL_SUCCEEDED(SQLGetTypeInfo(h, SQL_VARCHAR))) return false;
    bool found = false;
    if (SQL_SUCCEEDED(SQLFetch(h))) {
        SQLINTEGER size = 0;
        SQLLEN indicator = 0;
        if (SQL_SUCCEEDED(SQLGetData(h, 3, SQL_C_SLONG, &size, sizeof size, &indicator)) &&
            indicator != SQL_NULL_DATA) {
            *out = size;
            found = true;
        }
    }
    SQLFreeStmt(h, SQL_CLOSE);
    return found;
}

std::shared_ptr<Database> open(const KvbString& connection, KvbString* error) {
    std::shared_ptr<Environment> environment = sharedEnvironment(error);
    if (!environment) return nullptr;
    auto database = std::make_shared<Database>();
    database->environment = environment;
    SQLHANDLE raw = SQL_NULL_HANDLE;
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, environment->env.get(), &raw);
    database->dbc = DbcHandle(SQL_SUCCEEDED(rc) ? raw : SQL_NULL_HANDLE);
    if (!check(rc, SQL_HANDLE_ENV, environment->env.get(), error)) return nullptr;
    SQLHDBC dbc = database->dbc.get();
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(30)), 0);
    SQLCHAR out[2048];
    SQLSMALLINT outLength = 0;
    const SQLRETURN connected =
        SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection.c_str())),
                         static_cast<SQLSMALLINT>(connection.length()), out, sizeof out, &outLength,
                         SQL_DRIVER_NOPROMPT);
    if (!check(connected, SQL_HANDLE_DBC, dbc, error)) return nullptr;
    database->session.dbc = dbc;
    // The completed string holds every setting the driver took, from the
    // string, the DSN and the driver's entry alike. psqlODBC writes
    // UseDeclareFetch there unless it had to abbreviate: not found, the
    // cursors are assumed on (their mending only costs a round trip).
    std::vector<DacConnAttr> completed;
    KvbString ignored;
    const std::size_t used = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(outLength, 0)),
                                                   sizeof out - 1);
    const KvbString taken(std::string(reinterpret_cast<const char*>(out), used));
    const KvbString declareFetch =
        dacParseConnectionString(taken, &completed, &ignored) ? dacFindAttr(completed, "UseDeclareFetch") : KvbString();
    database->traits.declareFetch = declareFetch.isNull() || !declareFetch.trim().equals(KvbString("0"));
    return database;
}

void readTraits(const std::shared_ptr<Database>& database) {
    SQLHDBC dbc = database->dbc.get();
    Traits& t = database->traits;
    t.dbmsName = infoText(dbc, SQL_DBMS_NAME);
    if (t.dbmsName.isNull()) t.dbmsName = KvbString("");
    t.postgres = t.dbmsName.startsWith(KvbString("PostgreSQL"), false);
    t.searchEscape = infoText(dbc, SQL_SEARCH_PATTERN_ESCAPE);
    if (t.searchEscape.isNull()) t.searchEscape = KvbString("");
    t.haveMaxIdentifier = infoShort(dbc, SQL_MAX_TABLE_NAME_LEN, &t.maxIdentifier);
    t.haveMaxText = varcharSize(database, &t.maxText);
    if (t.postgres) {
        // Names stay unquoted so the server folds them as the repository expects.
        t.quote = KvbString("");
        t.separateConnection = 0;
        // The server takes 65535 markers, but psqlODBC describes a prepared
        // statement through libpq, which drops the connection when the
        // parameter description passes 30000 bytes (4 per marker); ODBC's
        // own count is a SQLSMALLINT besides.
        t.parameterLimit = 7000;
    } else {
        KvbString quote = infoText(dbc, SQL_IDENTIFIER_QUOTE_CHAR);
        t.quote = (quote.isNull() || quote.trim().isEmpty()) ? KvbString("") : quote;
        int active = 0;
        t.separateConnection = infoShort(dbc, SQL_MAX_CONCURRENT_ACTIVITIES, &active) && active == 1 ? 1 : 0;
        t.parameterLimit = 1000;
    }
}

}  // namespace

DacConnection* dacOdbcConnect(const KvbString& connection, KvbString* error) {
    std::vector<DacConnAttr> attrs;
    if (!dacParseConnectionString(connection, &attrs, error)) return nullptr;
    const bool guessed = looksLikePostgres(attrs);
    std::shared_ptr<Database> database = open(guessed ? withPostgresSettings(attrs) : connection, error);
    if (!database) {
        // The driver manager's "Data source name not found" does not say
        // which name it looked for.
        const KvbString dsn = dacFindAttr(attrs, "DSN");
        if (!dsn.isEmpty() && error != nullptr &&
            error->find(KvbString("[IM002]")) != KvbString::npos)
            *error = kvbStringFormat(
                "No ODBC data source named \"%S\" is defined in the odbc.ini files the "
                "driver manager reads (ODBCINI names the user's file, ODBCSYSINI the "
                "folder of the system's). Define it there or name a defined one: %S",
                dsn, *error);
        return nullptr;
    }
    readTraits(database);
    if (database->traits.postgres && !guessed) {
        database.reset();
        database = open(withPostgresSettings(attrs), error);
        if (!database) return nullptr;
        readTraits(database);
    }
    auto* made = new dacodbc::Connection(std::move(database));
    if (made->getDbmsType() == DAC_DBMS_POSTGRESQL) {
        // Statements stay prepared for a connection's life, and a plan the
        // server settles on while a table is still empty (a full scan) would
        // be kept while one transaction fills it: a look-up per inserted row
        // then reads every row before it. Each execution is planned for its
        // values instead; a server before 12 lacks the setting and keeps its
        // own choice.
        made->execute(KvbString("SET plan_cache_mode = force_custom_plan"), nullptr);
        // A lock another connection holds is waited for as long as a SQLite
        // file's busy wait lasts, then the statement fails (SQLSTATE 55P03,
        // reported in the busy words): the server cannot see a wait that
        // runs through the client, such as two connections of one thread.
        made->execute(kvbStringFormat("SET lock_timeout = %d", kKvbBusyTimeoutMs), nullptr);
    }
    return made;
}
