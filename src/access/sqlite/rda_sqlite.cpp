// The direct SQLite backend: its factories, opening and closing the file,
// the names of tables and indexes, and the check of names from outside the
// dictionary. Transactions, the SQL roads, statements and cursors, big
// strings and tables have files of their own (rda_sqlite_*.cpp).
#include "access/sqlite/rda_sqlite.h"

#include "kvbase/kvb_message.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;

}  // namespace

// ---------------------------------------------------------------- factories

namespace {

RDA_Sqlite* startSqlite(const KvbString& path, RepositoryStatusCallback* callback, KvbString* outError,
                        bool create) {
    auto* backend = new RDA_Sqlite;
    if (!backend->init(path, KvbString(""), create, callback)) {
        // The caller has no backend left to ask why: the reason follows the
        // general text.
        const KvbString reason = backend->getLastError();
        if (outError != nullptr)
            *outError = reason.isEmpty() ? backend->getErrorMessageUnlocked()
                                         : backend->getErrorMessageUnlocked() + KvbString(" ") + reason;
        delete backend;
        return nullptr;
    }
    return backend;
}

}  // namespace

RDA_Sqlite* createSqliteDataAccess(const KvbString& path, RepositoryStatusCallback* callback, KvbString* outError) {
    return startSqlite(path, callback, outError, true);
}

RDA_Sqlite* openSqliteDataAccess(const KvbString& path, RepositoryStatusCallback* callback, KvbString* outError) {
    return startSqlite(path, callback, outError, false);
}

// ---------------------------------------------------------------- connection and names

bool RDA_Sqlite::init_INT(const KvbString& path, const KvbString& /*tablePrefix*/, bool create) {
    if (logger->enabled(KVLOG_INFO))
        reposLog(logger, KVLOG_INFO, RDA_HERE, "RDA_Sqlite::init_INT [%s] file [%s]", logName(), path);
    bool ok;
    if (create) {
        if (logger->enabled(KVLOG_INFO))
            reposLog(logger, KVLOG_INFO, RDA_HERE, "RDA_Sqlite::init_create [%s] file [%s]", logName(), path);
        lastError.setNull();
        database = createSqliteDatabase(path, 0);
        ok = database != nullptr;
        if (!ok) fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1284, getSqliteErrorMessage(), path));
    } else {
        if (logger->enabled(KVLOG_INFO))
            reposLog(logger, KVLOG_INFO, RDA_HERE, "RDA_Sqlite::init_open [%s] file [%s]", logName(), path);
        lastError.setNull();
        database = openSqliteDatabase(path, 0);
        ok = database != nullptr;
        if (!ok) fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1285, getSqliteErrorMessage(), path));
    }
    maxTextLength = 65536;
    return ok;
}

void RDA_Sqlite::close_INT() {
    // Kept statements hold the connection open; they go first.
    statementCache.clear();
    if (database) database->close(0);
    database.reset();
}

KvbString RDA_Sqlite::getTableName_INT(const char* name, bool quoted, int suffix) {
    // Named in the main database: a caller's temporary table or view of the
    // same name would otherwise take the statement.
    KvbString result(quoted ? "main.\"" : "");
    result.append(std::string_view(name ? name : ""));
    if (suffix != -1) result.append(KvbString::fromInt(suffix));
    if (quoted) result.append('"');
    return result;
}

KvbString RDA_Sqlite::getIndexName_INT(int number, const KvbString& table) {
    return kvbStringFormat("idx%S%d", table, number);
}

// ---------------------------------------------------------------- names from outside

bool RDA_Sqlite::rejectName(const KvbString& name) {
    lastError = kvb_get_message(RDA_HERE, kModule, 1161);
    reposLog(logger, KVLOG_ERROR, RDA_HERE, "%S Rejected name [%S]", lastError, name);
    noteRecorded();
    return false;
}

bool RDA_Sqlite::runReported(const KvbString& sql) {
    report(sql);
    if (paramExecUnlocked(sql, nullptr, {})) return true;
    report(lastError);
    return false;
}
