#include "kvsqlite/kvsqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "kvbase/kvb_busy.h"
#include "kvbase/kvb_message.h"

namespace kvsqlite_detail {

// Owns the sqlite3 handle.
struct Connection {
    explicit Connection(sqlite3* handle) : db(handle) {}
    ~Connection() { sqlite3_close_v2(db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* db;
    KvbBusyWait busy;
};

// Owns one sqlite3_stmt; holds its connection so the connection outlives it
// (members parent first: the statement is finalized before the connection
// can go).
struct NativeStatement {
    NativeStatement(std::shared_ptr<Connection> c, sqlite3_stmt* s) : connection(std::move(c)), stmt(s) {}
    ~NativeStatement() { sqlite3_finalize(stmt); }
    NativeStatement(const NativeStatement&) = delete;
    NativeStatement& operator=(const NativeStatement&) = delete;
    std::shared_ptr<Connection> connection;
    sqlite3_stmt* stmt;
};

}  // namespace kvsqlite_detail

using kvsqlite_detail::Connection;
using kvsqlite_detail::NativeStatement;

namespace {

thread_local KvbString t_openError;

void waitWhenBusy(Connection& connection) {
    connection.busy.owner = connection.db;
    sqlite3_busy_handler(connection.db, kvbWaitWhileBusy, &connection.busy);
}

// SQLite's text for a failure; a busy file also says how long the call
// waited, or that it could not wait: a connection that read in a
// transaction and then wants to write while another writer waits for that
// read to end is refused at once, as waiting would never end.
KvbString failureText(sqlite3* db, int rc) {
    KvbString text(db ? sqlite3_errmsg(db) : "out of memory");
    text += kvsqliteMovedNote(db, rc);
    if ((rc & 0xff) != SQLITE_BUSY || db == nullptr) return text;
    long long waited = 0;
    if (kvbTakeBusyGiveUp(db, &waited)) return kvbBusyText(waited);
    text += KvbString(
        " (another connection holds the file and this one read in a transaction first, so it "
        "could not wait)");
    return text;
}

KvbString errorText(sqlite3* db) { return KvbString(db ? sqlite3_errmsg(db) : "out of memory"); }

// One read of a value: sqlite3_column_type and then a getter would look the
// column up twice.
bool readValue(sqlite3_stmt* stmt, int column, SqliteValue* out) {
    *out = SqliteValue();
    if (column < 0 || column >= sqlite3_data_count(stmt)) return false;
    sqlite3_value* value = sqlite3_column_value(stmt, column);
    const int type = sqlite3_value_type(value);
    switch (type) {
        case SQLITE_INTEGER:
            out->type = KVSQLITE_INTEGER;
            out->integer = sqlite3_value_int64(value);
            break;
        case SQLITE_FLOAT:
            out->type = KVSQLITE_FLOAT;
            out->real = sqlite3_value_double(value);
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            // As sqlite3_column_text reads it: a blob's bytes as they are.
            const unsigned char* text = sqlite3_value_text(value);
            if (text == nullptr) {
                // No memory for the conversion (an empty blob converts
                // without any).
                out->integer = sqlite3_value_bytes(value);
                out->unreadable = type == SQLITE_TEXT || out->integer > 0;
                if (!out->unreadable) out->type = KVSQLITE_BLOB;
                break;
            }
            out->type = type == SQLITE_BLOB ? KVSQLITE_BLOB : KVSQLITE_TEXT;
            out->text = std::string_view(reinterpret_cast<const char*>(text),
                                         static_cast<std::size_t>(sqlite3_value_bytes(value)));
            break;
        }
        default: break;
    }
    return true;
}

// Changes made by the statement that just ran: sqlite3_changes keeps the
// count of the last changing statement, so a DDL or query would report a
// stale number without the total-changes comparison.
int changesSince(sqlite3* db, sqlite3_int64 totalBefore) {
    return sqlite3_total_changes64(db) == totalBefore ? 0 : sqlite3_changes(db);
}

}  // namespace

std::unique_ptr<SqliteDatabase> kvsqliteOpen(const KvbString& path, int flags, bool create) {
    if (flags != 0) {
        t_openError = "unsupported open flags";
        return nullptr;
    }
    if (path.isEmpty()) {
        t_openError = "no file name given";
        return nullptr;
    }
    // SQLite says only "unable to open database file" of a folder.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        t_openError = kvb_get_message(__FILE_NAME__, __LINE__, KVB_MODULE_REPOSITORY, 1784, path);
        return nullptr;
    }
    sqlite3* raw = nullptr;
    // Without SQLite's connection mutex: every user of a database serialises
    // its calls already (see the header), and the mutex taken and given back
    // in every step and column read cost a fifth of reading a large result.
    const int openFlags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, openFlags, nullptr);
    auto connection = std::make_shared<Connection>(raw);
    if (rc != SQLITE_OK) {
        t_openError = errorText(raw);
        return nullptr;
    }
    sqlite3_extended_result_codes(raw, 0);
    kvsqliteHarden(raw);
    // Opening is lazy: reading the schema is what tells a database file from
    // any other file. A writer in another process may hold the file for a
    // moment; the read waits for it as every later statement does.
    waitWhenBusy(*connection);
    char* message = nullptr;
    const int probe = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &message);
    if (probe != SQLITE_OK) {
        sqlite3_free(message);
        t_openError = probe == SQLITE_LOCKED ? kvbBusyText(kKvbBusyTimeoutMs) : failureText(raw, probe);
        return nullptr;
    }
    t_openError.setNull();
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(std::move(connection)));
}

KvbString kvsqliteMovedNote(sqlite3* db, int rc) {
    // SQLite's own words ("attempt to write a readonly database") say
    // nothing of the file having gone.
    if (db == nullptr || (rc & 0xff) != SQLITE_READONLY || sqlite3_extended_errcode(db) != SQLITE_READONLY_DBMOVED)
        return KvbString("");
    return KvbString(": ") + kvb_get_message(__FILE_NAME__, __LINE__, KVB_MODULE_REPOSITORY, 1796);
}

namespace {

// The head of the unix VFS's open file, as SQLite lays it out: its methods,
// its VFS, its lock record, then the descriptor. SQLite hands out the file
// but not the descriptor; the VFS pointer read from the head is checked
// against the one SQLite names, so a different layout gives no answer rather
// than a wrong descriptor.
struct UnixFileHead {
    const sqlite3_io_methods* methods;
    sqlite3_vfs* vfs;
    void* inode;
    int fd;
};

}  // namespace

int kvsqliteFileDescriptor(sqlite3* db) {
    if (db == nullptr) return -1;
    sqlite3_file* file = nullptr;
    sqlite3_vfs* vfs = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr)
        return -1;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || vfs == nullptr ||
        vfs->zName == nullptr || std::string_view(vfs->zName).substr(0, 4) != "unix" ||
        static_cast<std::size_t>(vfs->szOsFile) < sizeof(UnixFileHead))
        return -1;
    const auto* head = reinterpret_cast<const UnixFileHead*>(file);
    if (head->vfs != vfs || head->fd < 0) return -1;
    struct stat st;
    if (::fstat(head->fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return head->fd;
}

void kvsqliteHarden(sqlite3* db) {
    // No text may corrupt the file on purpose (the schema's own bytes, a
    // journal turned off) or install a tokenizer pointer: the library's
    // statements need neither.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
}

std::unique_ptr<SqliteDatabase> createSqliteDatabase(const KvbString& path, int flags) {
    return kvsqliteOpen(path, flags, true);
}

std::unique_ptr<SqliteDatabase> openSqliteDatabase(const KvbString& path, int flags) {
    return kvsqliteOpen(path, flags, false);
}

KvbString getSqliteErrorMessage() { return t_openError; }

// ---------------------------------------------------------------- judging a text

namespace {

// The PRAGMAs that take an argument and only read the catalogue or check the
// file; with an argument, any other one sets a value.
bool pragmaReadsWithArgument(std::string_view name) {
    static constexpr std::string_view kReading[] = {
        "table_info",       "table_xinfo",     "index_info",   "index_xinfo", "index_list",
        "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check", "table_list",
    };
    for (std::string_view reading : kReading) {
        if (reading.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(name[i])) == reading[i];
        if (same) return true;
    }
    return false;
}

int refuseForeignControl(void* data, int action, const char* first, const char* second, const char*, const char*) {
    auto* judged = static_cast<SqliteTextJudgement*>(data);
    auto refuse = [&](SqliteTextJudgement::Verdict verdict, std::string word) {
        // The first refusal names the statement; SQLite may ask again.
        if (judged->verdict == SqliteTextJudgement::One) {
            judged->verdict = verdict;
            judged->word = std::move(word);
        }
        return SQLITE_DENY;
    };
    switch (action) {
        case SQLITE_TRANSACTION: return refuse(SqliteTextJudgement::Transaction, first ? first : "BEGIN");
        case SQLITE_SAVEPOINT: {
            const std::string step = first ? first : "";
            return refuse(SqliteTextJudgement::Transaction,
                          step == "BEGIN" ? "SAVEPOINT" : step == "ROLLBACK" ? "ROLLBACK TO" : step);
        }
        case SQLITE_FUNCTION:
            // Its one-argument form hands out a pointer of the process, its
            // two-argument form installs one: a caller's text could crash
            // the process with it. Refused like load_extension.
            if (second != nullptr && sqlite3_stricmp(second, "fts3_tokenizer") == 0)
                return refuse(SqliteTextJudgement::Setting, "fts3_tokenizer");
            return SQLITE_OK;
        case SQLITE_ATTACH: return refuse(SqliteTextJudgement::Setting, "ATTACH");
        case SQLITE_DETACH: return refuse(SqliteTextJudgement::Setting, "DETACH");
        case SQLITE_PRAGMA:
            // Journal, locking, synchronous writes, the busy time-out, the
            // schema's own bytes: the library's to set, like all settings.
            if (second != nullptr && !pragmaReadsWithArgument(first ? first : ""))
                return refuse(SqliteTextJudgement::Setting, std::string("PRAGMA ") + (first ? first : ""));
            return SQLITE_OK;
        default: return SQLITE_OK;
    }
}

// Clears the authorizer however the prepare ends.
struct AuthorizerScope {
    AuthorizerScope(sqlite3* db, SqliteTextJudgement* judged) : db_(db) {
        sqlite3_set_authorizer(db_, refuseForeignControl, judged);
    }
    ~AuthorizerScope() { sqlite3_set_authorizer(db_, nullptr, nullptr); }
    AuthorizerScope(const AuthorizerScope&) = delete;
    AuthorizerScope& operator=(const AuthorizerScope&) = delete;
    sqlite3* db_;
};

struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

}  // namespace

SqliteTextJudgement kvsqliteJudgeText(sqlite3* db, std::string_view sql) {
    SqliteTextJudgement judged;
    const char* const begin = sql.data();
    const char* const end = begin + sql.size();
    const char* tail = nullptr;
    sqlite3_stmt* raw = nullptr;
    int rc;
    {
        const AuthorizerScope authorizer(db, &judged);
        rc = sqlite3_prepare_v2(db, begin, static_cast<int>(sql.size()), &raw, &tail);
    }
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> first(raw);
    if (judged.verdict != SqliteTextJudgement::One) return judged;
    if (rc != SQLITE_OK || raw == nullptr) {
        // The prepare that runs the text reports the same failure.
        judged.verdict = SqliteTextJudgement::Unprepared;
        judged.word = rc != SQLITE_OK ? sqlite3_errmsg(db) : "the text holds no SQL statement";
        return judged;
    }
    judged.length = tail != nullptr ? static_cast<std::size_t>(tail - begin) : sql.size();
    // What follows must prepare to nothing: blanks, comments and ";" only.
    // Each piece is prepared without the authorizer and never run.
    const char* rest = tail;
    while (rest != nullptr && rest < end) {
        sqlite3_stmt* next = nullptr;
        const char* after = nullptr;
        const int nextRc = sqlite3_prepare_v2(db, rest, static_cast<int>(end - rest), &next, &after);
        std::unique_ptr<sqlite3_stmt, StatementFinalizer> owned(next);
        if (nextRc != SQLITE_OK || next != nullptr || after == nullptr || after <= rest) {
            // The second statement begins at its first byte that is neither
            // a blank, a ";" nor a comment.
            const char* at = rest;
            while (at < end) {
                if (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r' || *at == '\f' || *at == ';') {
                    ++at;
                } else if (end - at >= 2 && at[0] == '-' && at[1] == '-') {
                    while (at < end && *at != '\n') ++at;
                } else if (end - at >= 2 && at[0] == '/' && at[1] == '*') {
                    const char* close = at + 2;
                    while (end - close >= 2 && !(close[0] == '*' && close[1] == '/')) ++close;
                    at = end - close >= 2 ? close + 2 : end;
                } else {
                    break;
                }
            }
            judged.verdict = SqliteTextJudgement::Several;
            judged.at = static_cast<std::size_t>((at < end ? at : rest) - begin);
            return judged;
        }
        rest = after;
    }
    return judged;
}

// ---------------------------------------------------------------- database

SqliteDatabase::SqliteDatabase(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

SqliteDatabase::~SqliteDatabase() = default;

int SqliteDatabase::fileDescriptor() const { return connection_ ? kvsqliteFileDescriptor(connection_->db) : -1; }

bool SqliteDatabase::fail(int code, const char* text, int* codeOut) {
    error_ = KvbString(text);
    if (codeOut != nullptr) *codeOut = code & 0xff;
    return false;
}

bool SqliteDatabase::execute(const KvbString& sql, int* code, int* rowCount) {
    if (code != nullptr) *code = SQLITE_OK;
    if (rowCount != nullptr) *rowCount = 0;
    if (!connection_) return fail(SQLITE_MISUSE, "the database is closed", code);
    sqlite3* db = connection_->db;
    const sqlite3_int64 before = sqlite3_total_changes64(db);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        sqlite3_free(message);
        return fail(rc, failureText(db, rc).c_str(), code);
    }
    if (rowCount != nullptr) *rowCount = changesSince(db, before);
    return true;
}

std::unique_ptr<SqliteStatement> SqliteDatabase::prepare(const KvbString& sql) {
    if (!connection_) {
        fail(SQLITE_MISUSE, "the database is closed", nullptr);
        return nullptr;
    }
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(connection_->db, sql.c_str(), static_cast<int>(sql.length()), &raw, nullptr);
    auto native = std::make_shared<NativeStatement>(connection_, raw);
    if (rc != SQLITE_OK) {
        fail(rc, failureText(connection_->db, rc).c_str(), nullptr);
        return nullptr;
    }
    if (raw == nullptr) {
        fail(SQLITE_MISUSE, "the text holds no SQL statement", nullptr);
        return nullptr;
    }
    return std::unique_ptr<SqliteStatement>(new SqliteStatement(std::move(native)));
}

SqliteTextJudgement SqliteDatabase::judgeText(const KvbString& sql) {
    if (!connection_) {
        SqliteTextJudgement judged;
        judged.verdict = SqliteTextJudgement::Unprepared;
        judged.word = "the database is closed";
        return judged;
    }
    return kvsqliteJudgeText(connection_->db, sql.view());
}

std::unique_ptr<SqliteResultSet> SqliteDatabase::query(const KvbString& sql) {
    std::unique_ptr<SqliteStatement> statement = prepare(sql);
    if (!statement) return nullptr;
    return std::unique_ptr<SqliteResultSet>(new SqliteResultSet(statement->native_));
}

bool SqliteDatabase::queryDouble(const KvbString& sql, double* out) {
    std::unique_ptr<SqliteResultSet> rows = query(sql);
    if (!rows) return false;
    const int rc = rows->step();
    if (rc == 2) return fail(SQLITE_ERROR, rows->getErrorMessage().c_str(), nullptr);
    if (rc != 1) return fail(SQLITE_DONE, "the query gave no row", nullptr);
    if (rows->isNull(0)) return fail(SQLITE_DONE, "the query gave a NULL value", nullptr);
    if (out != nullptr) *out = rows->getDouble(0);
    return true;
}

bool SqliteDatabase::queryText(const KvbString& sql, int maxRows, std::vector<KvbString>* rows) {
    if (rows != nullptr) rows->clear();
    std::unique_ptr<SqliteResultSet> result = query(sql);
    if (!result) return false;
    for (int n = 0; maxRows < 0 || n < maxRows; ++n) {
        const int rc = result->step();
        if (rc == 0) break;
        if (rc != 1) {
            if (rows != nullptr) rows->clear();
            return fail(SQLITE_ERROR, result->getErrorMessage().c_str(), nullptr);
        }
        if (rows != nullptr) rows->push_back(result->getText(0));
    }
    return true;
}

bool SqliteDatabase::close(int flags) {
    if (flags != 0) return false;
    connection_.reset();
    return true;
}

// ---------------------------------------------------------------- statement

SqliteStatement::SqliteStatement(std::shared_ptr<NativeStatement> native) : native_(std::move(native)) {}

SqliteStatement::~SqliteStatement() = default;

void SqliteStatement::release() { native_.reset(); }

bool SqliteStatement::bindResult(int rc) {
    if (rc == SQLITE_OK) return true;
    error_ = errorText(native_->connection->db);
    return false;
}

bool SqliteStatement::bindNull(int index) {
    if (!native_) return false;
    return bindResult(sqlite3_bind_null(native_->stmt, index + 1));
}

bool SqliteStatement::bindInt(int index, std::int64_t value) {
    if (!native_) return false;
    return bindResult(sqlite3_bind_int64(native_->stmt, index + 1, value));
}

bool SqliteStatement::bindDouble(int index, double value) {
    if (!native_) return false;
    return bindResult(sqlite3_bind_double(native_->stmt, index + 1, value));
}

bool SqliteStatement::bindText(int index, const KvbString& value) {
    if (!native_) return false;
    if (value.isNull()) return bindNull(index);
    return bindResult(sqlite3_bind_text64(native_->stmt, index + 1, value.c_str(), value.length(),
                                          SQLITE_TRANSIENT, SQLITE_UTF8));
}

bool SqliteStatement::bindTextInPlace(int index, const KvbString& value) {
    if (!native_) return false;
    if (value.isNull()) return bindNull(index);
    return bindResult(sqlite3_bind_text64(native_->stmt, index + 1, value.c_str(), value.length(),
                                          SQLITE_STATIC, SQLITE_UTF8));
}

int SqliteStatement::parameterCount() const { return native_ ? sqlite3_bind_parameter_count(native_->stmt) : 0; }

bool SqliteStatement::readOnly() const { return native_ && sqlite3_stmt_readonly(native_->stmt) != 0; }

bool SqliteStatement::clearBindings() {
    if (!native_) return false;
    sqlite3_clear_bindings(native_->stmt);
    return true;
}

bool SqliteStatement::execute(int* rowCount) {
    if (rowCount != nullptr) *rowCount = 0;
    if (!native_) {
        error_ = "the statement has been released";
        return false;
    }
    sqlite3_stmt* stmt = native_->stmt;
    sqlite3* db = native_->connection->db;
    // A run left open by a query is ended; a finished run (halted, no lock
    // held) is started over by the step itself.
    if (sqlite3_stmt_busy(stmt)) sqlite3_reset(stmt);
    const sqlite3_int64 before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        error_ = failureText(db, rc);
        sqlite3_reset(stmt);
        return false;
    }
    if (rowCount != nullptr) *rowCount = changesSince(db, before);
    sqlite3_reset(stmt);
    return true;
}

bool SqliteStatement::reset() {
    if (!native_) return false;
    sqlite3_reset(native_->stmt);
    sqlite3_clear_bindings(native_->stmt);
    return true;
}

bool SqliteStatement::endRun() {
    if (!native_) return false;
    // Also a run that reached its end: sqlite3_stmt_busy is false then, but
    // until a reset SQLite refuses every bind (SQLITE_MISUSE), and a caller
    // that binds next would run with the values of the last use.
    sqlite3_reset(native_->stmt);
    return true;
}

int SqliteStatement::step() {
    if (!native_) {
        error_ = "the statement has been released";
        return 2;
    }
    const int rc = sqlite3_step(native_->stmt);
    if (rc == SQLITE_ROW) return 1;
    if (rc == SQLITE_DONE) return 0;
    error_ = failureText(native_->connection->db, rc);
    sqlite3_reset(native_->stmt);
    return 2;
}

bool SqliteStatement::getValue(int column, SqliteValue* out) const {
    if (!native_) {
        *out = SqliteValue();
        return false;
    }
    return readValue(native_->stmt, column, out);
}

std::unique_ptr<SqliteResultSet> SqliteStatement::query() {
    if (!native_) {
        error_ = "the statement has been released";
        return nullptr;
    }
    sqlite3_reset(native_->stmt);
    return std::unique_ptr<SqliteResultSet>(new SqliteResultSet(native_));
}

// ---------------------------------------------------------------- result set

SqliteResultSet::SqliteResultSet(std::shared_ptr<NativeStatement> native) : native_(std::move(native)) {}

SqliteResultSet::~SqliteResultSet() { release(); }

void SqliteResultSet::release() {
    if (native_) {
        // A statement shared with its SqliteStatement is left ready to run again.
        sqlite3_reset(native_->stmt);
        native_.reset();
    }
}

int SqliteResultSet::step() {
    if (!native_) {
        error_ = "the result set has been released";
        return 2;
    }
    if (done_) return 0;
    const int rc = sqlite3_step(native_->stmt);
    if (rc == SQLITE_ROW) return 1;
    if (rc == SQLITE_DONE) {
        done_ = true;
        return 0;
    }
    error_ = failureText(native_->connection->db, rc);
    return 2;
}

int SqliteResultSet::getColumnCount() const { return native_ ? sqlite3_column_count(native_->stmt) : 0; }

KvbString SqliteResultSet::getColumnName(int column) const {
    if (!native_) return KvbString();
    return KvbString(sqlite3_column_name(native_->stmt, column));
}

// sqlite3_column_* on a column the row does not have would put a range error
// into the connection's error state; such a column reads as NULL instead.
bool SqliteResultSet::hasColumn(int column) const {
    return native_ && column >= 0 && column < sqlite3_data_count(native_->stmt);
}

int SqliteResultSet::getColumnType(int column) const {
    return hasColumn(column) ? sqlite3_column_type(native_->stmt, column) : KVSQLITE_NULL;
}

bool SqliteResultSet::isNull(int column) const { return getColumnType(column) == KVSQLITE_NULL; }

KvbString SqliteResultSet::getText(int column) const {
    if (!hasColumn(column)) return KvbString();
    const unsigned char* text = sqlite3_column_text(native_->stmt, column);
    if (text == nullptr) return KvbString();
    return KvbString(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(native_->stmt, column)));
}

int SqliteResultSet::getInt(int column) const {
    return hasColumn(column) ? sqlite3_column_int(native_->stmt, column) : 0;
}

std::int64_t SqliteResultSet::getInt64(int column) const {
    return hasColumn(column) ? sqlite3_column_int64(native_->stmt, column) : 0;
}

double SqliteResultSet::getDouble(int column) const {
    return hasColumn(column) ? sqlite3_column_double(native_->stmt, column) : 0.0;
}

bool SqliteResultSet::getValue(int column, SqliteValue* out) const {
    if (!native_) {
        *out = SqliteValue();
        return false;
    }
    return readValue(native_->stmt, column, out);
}
