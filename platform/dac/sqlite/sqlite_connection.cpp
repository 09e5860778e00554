#include "sqlite_connection.h"

#include <sys/stat.h>

#include "../dac_drivers.h"
#include "sqlite_resultset.h"
#include "sqlite_statement.h"
#include "kvsqlite/kvsqlite.h"

namespace dacsqlite {

Connection::Connection(std::shared_ptr<Database> database) : database_(std::move(database)) {}

Connection::~Connection() {
    // An open transaction is not committed behind the caller's back.
    if (inTransaction_) run("ROLLBACK");
}

bool Connection::getInfo(int number, KvbDatavar* value) {
    switch (number) {
        case DAC_INFO_DBMS_NAME:
            if (value) *value = KvbDatavar(KvbString("SQLite"));
            return true;
        case DAC_INFO_SEPARATE_CONNECTION:
            if (value) *value = KvbDatavar(0);
            return true;
        default: return false;
    }
}

int Connection::parameterLimit() { return sqlite3_limit(db(), SQLITE_LIMIT_VARIABLE_NUMBER, -1); }

std::shared_ptr<Stmt> Connection::prepareOne(const KvbString& sql) {
    if (sql.trim().isEmpty()) {
        setError(dacMessage(28));
        return nullptr;
    }
    std::string_view tail;
    int rc = SQLITE_OK;
    StmtHandle handle = dacsqlite::prepare(db(), sql.view(), &tail, &rc);
    KvbString error;
    if (!check(rc, db(), &error)) {
        setError(error);
        return nullptr;
    }
    if (!handle || !KvbString(tail).trim().isEmpty()) {
        setError(dacMessage(handle ? 31 : 28));
        return nullptr;
    }
    auto stmt = std::make_shared<Stmt>();
    stmt->database = database_;
    stmt->handle = std::move(handle);
    return stmt;
}

bool Connection::run(const char* sql) {
    KvbString error;
    ++database_->executions;
    const int rc = sqlite3_exec(db(), sql, nullptr, nullptr, nullptr);
    if (check(rc, db(), &error)) return true;
    setError(error);
    return false;
}

bool Connection::execute(const KvbString& sql, int* rows) {
    clearError();
    if (rows) *rows = 0;
    reposLog(dacLogger(), KVLOG_TRACE, __FILE__, __LINE__, "execute [%s]", sql);
    // Every statement of the text runs, in order, as sqlite3_exec would.
    std::string_view rest = sql.view();
    bool any = false;
    while (!KvbString(rest).trim().isEmpty()) {
        std::string_view tail;
        int rc = SQLITE_OK;
        StmtHandle handle = dacsqlite::prepare(db(), rest, &tail, &rc);
        KvbString error;
        if (!check(rc, db(), &error)) {
            setError(error);
            return false;
        }
        rest = tail;
        if (!handle) continue;  // a comment or a lone ";"
        any = true;
        ++database_->executions;
        const int before = sqlite3_total_changes(db());
        do rc = sqlite3_step(handle.get());
        while (rc == SQLITE_ROW);
        if (!check(rc, db(), &error)) {
            setError(error);
            return false;
        }
        if (rows) *rows = sqlite3_total_changes(db()) != before ? sqlite3_changes(db()) : 0;
    }
    if (!any) {
        setError(dacMessage(28));
        return false;
    }
    return true;
}

DacResultSet* Connection::query(const KvbString& sql) {
    clearError();
    std::shared_ptr<Stmt> stmt = prepareOne(sql);
    if (!stmt) return nullptr;
    Statement statement(stmt);
    DacResultSet* rs = statement.query();
    if (rs == nullptr) setError(statement.getErrorMessage());
    return rs;
}

DacStatement* Connection::prepare(const KvbString& sql) {
    clearError();
    reposLog(dacLogger(), KVLOG_TRACE, __FILE__, __LINE__, "prepare [%s]", sql);
    std::shared_ptr<Stmt> stmt = prepareOne(sql);
    if (!stmt) return nullptr;
    return new Statement(std::move(stmt));
}

bool Connection::judgeText(const KvbString& sql, DacTextJudgement* out) {
    // The same judge as the direct SQLite backend's, so that a file reads a
    // text alike whichever road opens it.
    const SqliteTextJudgement judged = kvsqliteJudgeText(db(), sql.view());
    DacTextJudgement answer;
    switch (judged.verdict) {
        case SqliteTextJudgement::One: answer.verdict = DacTextJudgement::One; break;
        case SqliteTextJudgement::Several: answer.verdict = DacTextJudgement::Several; break;
        case SqliteTextJudgement::Transaction: answer.verdict = DacTextJudgement::Transaction; break;
        case SqliteTextJudgement::Setting: answer.verdict = DacTextJudgement::Setting; break;
        case SqliteTextJudgement::Unprepared: answer.verdict = DacTextJudgement::Unprepared; break;
    }
    answer.at = judged.at;
    answer.length = judged.length;
    answer.word = judged.word;
    if (out != nullptr) *out = std::move(answer);
    return true;
}

bool Connection::beginTransaction() { return begin("BEGIN"); }

// The write lock at once: two writers then queue on the busy wait, where a
// writer that read first could only be refused.
bool Connection::beginWriteTransaction() { return begin("BEGIN IMMEDIATE"); }

bool Connection::begin(const char* sql) {
    clearError();
    if (inTransaction_) {
        setError(dacMessage(22));
        return false;
    }
    if (!run(sql)) return false;
    inTransaction_ = true;
    return true;
}

bool Connection::endTransaction(bool commit) {
    clearError();
    if (!inTransaction_) {
        setError(dacMessage(23));
        return false;
    }
    inTransaction_ = false;
    if (commit) {
        if (run("COMMIT")) return true;
        // A commit that failed (a busy file) leaves the transaction open;
        // close it so the connection is usable, and report the commit's text.
        const KvbString error = getErrorMessage();
        if (!sqlite3_get_autocommit(db())) sqlite3_exec(db(), "ROLLBACK", nullptr, nullptr, nullptr);
        setError(error);
        return false;
    }
    // SQLite may have rolled back already after some errors (a full disk).
    if (sqlite3_get_autocommit(db())) return true;
    return run("ROLLBACK");
}

bool Connection::setCatalog(const KvbString& name) {
    clearError();
    if (name.isEmpty() || name.equals(KvbString("main"), false)) return true;
    setError(dacMessage(21, name, KvbString("main")));
    return false;
}

}  // namespace dacsqlite

DacConnection* dacSqliteConnect(const KvbString& file, bool create, KvbString* error) {
    using namespace dacsqlite;
    struct stat st;
    const bool exists = ::stat(file.c_str(), &st) == 0;
    if (!create && !exists) {
        *error = dacMessage(6, file);
        return nullptr;
    }
    // SQLite says only "unable to open database file" of a folder.
    if (exists && S_ISDIR(st.st_mode)) {
        *error = dacMessage(7, file, kvb_get_message(__FILE_NAME__, __LINE__, KVB_MODULE_REPOSITORY, 1784, file));
        return nullptr;
    }
    // A connection and what it hands out are used by one thread at a time (the
    // layer's contract), so SQLite's own per-call mutex is not needed.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    DbHandle handle(raw);
    auto database = std::make_shared<Database>(Database{nullptr, std::move(handle)});
    KvbString text;
    if (!check(rc, raw, &text)) {
        *error = dacMessage(7, file, text);
        return nullptr;
    }
    kvsqliteHarden(raw);
    // Another connection's lock is waited for a while instead of failing at
    // once. Set before the probe below: that first read is what meets a lock
    // another process holds while it writes.
    waitWhenBusy(*database);
    // Opening reads nothing: a file that is not a database shows on the first read.
    const int probe = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (!check(probe, raw, &text)) {
        // A file held by another connection is a database all the same: say
        // it is locked rather than that it is not one.
        const bool busy = (probe & 0xFF) == SQLITE_BUSY || (probe & 0xFF) == SQLITE_LOCKED;
        // Inside a call the wait came out of the call's budget: say what it was.
        const int waited = static_cast<int>(kvbInCall() ? kvbBudgetWaitedMs() : kKvbBusyTimeoutMs);
        *error = busy ? dacMessage(33, file, waited, text) : dacMessage(7, file, text);
        return nullptr;
    }
    return new Connection(std::move(database));
}
