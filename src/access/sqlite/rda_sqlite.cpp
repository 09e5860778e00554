#include "access/sqlite/rda_sqlite.h"

#include <algorithm>
#include <cctype>

#include "access/rda_table_walker.h"
#include "access/repos_compound_indexes.h"
#include "access/repos_memory_cursor.h"
#include "kvbase/kvb_message.h"
#include "schema/repos_tables.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;
// Room for the statements of a profiling run's field writes in rotation
// (the id draw, the insert and 24 metric updates): with 16 each one was
// pushed out before its turn came again and parsed anew every time.
constexpr std::size_t kStatementCacheSize = 64;

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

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
    KvbString result(quoted ? "\"" : "");
    result.append(std::string_view(name ? name : ""));
    if (suffix != -1) result.append(KvbString::fromInt(suffix));
    if (quoted) result.append('"');
    return result;
}

KvbString RDA_Sqlite::getIndexName_INT(int number, const KvbString& table) {
    return kvbStringFormat("idx%S%d", table, number);
}

// ---------------------------------------------------------------- transactions

bool RDA_Sqlite::beginDatabase_INT(bool immediate, bool* outBusy) {
    int code = 0;
    if (database->execute(immediate ? "BEGIN IMMEDIATE TRANSACTION" : "BEGIN TRANSACTION", &code)) return true;
    if (outBusy != nullptr) *outBusy = code == KVSQLITE_BUSY;
    fail(RDA_HERE, database->getErrorMessage());
    return false;
}

bool RDA_Sqlite::endDatabase_INT(bool commit) {
    if (database->execute(commit ? "COMMIT TRANSACTION" : "ROLLBACK TRANSACTION")) return true;
    const KvbString databaseText = database->getErrorMessage();
    fail(RDA_HERE, lastError.isEmpty() ? kvb_get_message(RDA_HERE, kModule, 1067, databaseText)
                                       : kvb_get_message(RDA_HERE, kModule, 1066, lastError, databaseText));
    // A failed commit leaves SQLite's transaction open with its write lock;
    // no level is left to close it.
    database->execute("ROLLBACK TRANSACTION");
    return false;
}

bool RDA_Sqlite::savepoint_INT(SavepointStep step, const KvbString& name) {
    const char* verb = step == SavepointStep::Set       ? "SAVEPOINT "
                       : step == SavepointStep::Release ? "RELEASE SAVEPOINT "
                                                        : "ROLLBACK TO SAVEPOINT ";
    if (database->execute(KvbString(verb) + name)) return true;
    fail(RDA_HERE, database->getErrorMessage());
    return false;
}

// ---------------------------------------------------------------- values

KvbDatavar RDA_Sqlite::toDatavar(const SqliteValue& value) {
    switch (value.type) {
        case KVSQLITE_INTEGER: return KvbDatavar(value.integer);
        case KVSQLITE_FLOAT: return KvbDatavar(value.real);
        case KVSQLITE_NULL: return KvbDatavar(KvbString());
        default: return KvbDatavar(KvbString(value.text));
    }
}

bool RDA_Sqlite::bindParameter(SqliteStatement* statement, const KvbDatavar* value, int index,
                               const KvbString& sqlForLog, bool inPlace) {
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, "RDA_Sqlite::setParameter_INT [%s] sql [%s]", logName(), sqlForLog);
    if (statement == nullptr || value == nullptr) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return false;
    }
    bool bound = false;
    if (value->isNull()) {
        bound = statement->bindNull(index);
    } else {
        switch (value->getType()) {
            case KVB_INT: bound = statement->bindInt(index, value->asInt64()); break;
            // A date is stored as its day number and a flag as 0 or 1, as the
            // connectivity layer's SQLite driver stores them: the same call
            // writes the same value into a file whichever road it takes.
            case KVB_REAL:
            case KVB_DATE: bound = statement->bindDouble(index, value->asDouble()); break;
            case KVB_BOOL: bound = statement->bindInt(index, value->asInt64() != 0 ? 1 : 0); break;
            case KVB_STRING:
                bound = inPlace ? statement->bindTextInPlace(index, *value->stringValue())
                                : statement->bindText(index, *value->stringValue());
                break;
            default:
                // An untyped value that is not null names no type to store it as.
                fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1313, kvbTypeToString(value->getType()), index));
                return false;
        }
    }
    // SQLite's own text: a marker out of range, a text too long.
    if (!bound) fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 687, index, statement->getErrorMessage()));
    return bound;
}

RdaTextJudgement RDA_Sqlite::judgeCallerText_INT(const KvbString& sql) {
    RdaTextJudgement judged;
    judged.verdict = RdaTextJudgement::One;
    judged.length = sql.length();
    if (!database || sql.isEmpty()) return judged;
    // A kept statement's text was judged when it was first prepared (or is
    // the library's own): judging it again would cost a second prepare.
    for (const CachedStatement& kept : statementCache)
        if (kept.statement && kept.sql.view() == sql.view()) return judged;
    SqliteTextJudgement answer = database->judgeText(sql);
    switch (answer.verdict) {
        case SqliteTextJudgement::One: judged.length = answer.length; break;
        case SqliteTextJudgement::Several: judged.verdict = RdaTextJudgement::Several; break;
        case SqliteTextJudgement::Transaction: judged.verdict = RdaTextJudgement::Transaction; break;
        case SqliteTextJudgement::Setting: judged.verdict = RdaTextJudgement::Setting; break;
        case SqliteTextJudgement::Unprepared: judged.verdict = RdaTextJudgement::Unprepared; break;
    }
    judged.at = answer.at;
    judged.word = std::move(answer.word);
    return judged;
}

std::unique_ptr<SqliteStatement> RDA_Sqlite::takeStatement(const KvbString& sql) {
    const std::string_view text = sql.view();
    for (auto it = statementCache.rbegin(); it != statementCache.rend(); ++it) {
        // Kept SQL is never empty, so a null sql matches none. The entry stays,
        // empty, for keepStatement to refill without copying the text again.
        if (it->statement && it->sql.view() == text) return std::move(it->statement);
    }
    return database->prepare(sql);
}

void RDA_Sqlite::keepStatement(const KvbString& sql, std::unique_ptr<SqliteStatement> statement) {
    if (!statement || sql.isEmpty() || !database) return;
    // Ends any run, so no read lock stays on the file. The values stay: the
    // next user binds every marker again or clears them.
    if (!statement->endRun()) return;
    const std::string_view text = sql.view();
    ++statementTick;
    for (auto it = statementCache.rbegin(); it != statementCache.rend(); ++it) {
        if (it->sql.view() != text) continue;
        // A second statement of the same text (two users at once) is not kept.
        if (it->statement) return;
        it->statement = std::move(statement);
        it->kept = statementTick;
        return;
    }
    if (statementCache.size() >= kStatementCacheSize) {
        // The entry kept longest ago goes.
        statementCache.erase(std::min_element(statementCache.begin(), statementCache.end(),
                                              [](const auto& a, const auto& b) { return a.kept < b.kept; }));
    }
    statementCache.push_back({sql, std::move(statement), statementTick});
}

std::unique_ptr<SqliteStatement> RDA_Sqlite::prepareBound(const KvbString& sql, RdaParams parameters, bool inPlace) {
    std::unique_ptr<SqliteStatement> statement = takeStatement(sql);
    if (!statement) {
        fail(RDA_HERE, database->getErrorMessage());
        return nullptr;
    }
    // Every marker gets a value of this use, so none keeps one of an earlier
    // use (nor bytes that are gone) and no clearing pass is needed.
    if (!markersMatch(*statement, parameters.size())) return nullptr;
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (!bindParameter(statement.get(), parameters[i], static_cast<int>(i), sql, inPlace)) return nullptr;
    return statement;
}

bool RDA_Sqlite::markersMatch(const SqliteStatement& statement, std::size_t values) {
    // SQLite runs a marker without a value as NULL and ignores no value
    // beyond the markers silently; the connectivity drivers refuse both.
    const int markers = statement.parameterCount();
    if (static_cast<std::size_t>(markers) == values) return true;
    const int position = static_cast<int>(std::min(values, static_cast<std::size_t>(markers)));
    fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 687, position,
                                   kvbStringFormat("the statement has %d parameter markers and %d values", markers,
                                                   static_cast<int>(values))));
    return false;
}

std::unique_ptr<SqliteStatement> RDA_Sqlite::prepareUnbound(const KvbString& sql) {
    std::unique_ptr<SqliteStatement> statement = takeStatement(sql);
    if (!statement) {
        fail(RDA_HERE, database->getErrorMessage());
        return nullptr;
    }
    if (!markersMatch(*statement, 0)) return nullptr;
    return statement;
}

// ---------------------------------------------------------------- select, exec, singleton

RDA_BaseCursorImpl* RDA_Sqlite::paramSelect_INT(const KvbString& sql, RdaParams parameters) {
    const RdaStatementScope inHand(this, sql);
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, "RDA_Sqlite::paramSelect_INT [%s] sql [%s]", logName(), sql);
    lastError.setNull();
    // The cursor steps after this call, when the caller's values may be
    // gone: its texts are copied.
    std::unique_ptr<SqliteStatement> statement =
        parameters.empty() ? prepareUnbound(sql) : prepareBound(sql, parameters, false);
    if (!statement) return nullptr;
    return startCursor(sql, std::move(statement));
}

RDA_BaseCursorImpl* RDA_Sqlite::startCursor(const KvbString& sql, std::unique_ptr<SqliteStatement> statement) {
    std::unique_ptr<SqliteResultSet> result = statement->query();
    if (!result) {
        fail(RDA_HERE, statement->getErrorMessage());
        return nullptr;
    }
    // The statement runs at the call, as on the other roads: a write with
    // RETURNING is done (SQLite makes every change at the first step) even
    // when the cursor is released unread, and a failure, a busy file
    // included, fails the call rather than the first next.
    const int first = result->step();
    if (first != 0 && first != 1) {
        fail(RDA_HERE, result->getErrorMessage());
        return nullptr;
    }
    return new RDA_SqliteCursor(this, sql, std::move(statement), std::move(result), first);
}

bool RDA_Sqlite::paramExec_INT(const KvbString& sql, int* outRowCount, RdaParams parameters) {
    const RdaStatementScope inHand(this, sql);
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, "RDA_Sqlite::paramExec_INT [%s] sql [%s]", logName(), sql);
    lastError.setNull();
    if (parameters.empty()) {
        std::unique_ptr<SqliteStatement> statement = prepareUnbound(sql);
        if (!statement) return false;
        if (!statement->execute(outRowCount)) {
            fail(RDA_HERE, statement->getErrorMessage());
            return false;
        }
        return true;
    }
    std::unique_ptr<SqliteStatement> statement = prepareBound(sql, parameters, true);
    if (!statement) return false;
    int rows = 0;
    if (!statement->execute(&rows)) {
        fail(RDA_HERE, statement->getErrorMessage());
        return false;
    }
    keepStatement(sql, std::move(statement));
    if (outRowCount != nullptr) *outRowCount = rows;
    return true;
}

bool RDA_Sqlite::paramSingleton_INT(const KvbString& sql, int* outValue, RdaParams parameters) {
    const RdaStatementScope inHand(this, sql);
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, "RDA_Sqlite::paramSingleton_INT [%s] sql [%s]", logName(), sql);
    lastError.setNull();
    std::unique_ptr<SqliteStatement> statement;
    std::unique_ptr<SqliteResultSet> result;
    if (parameters.empty()) {
        statement = prepareUnbound(sql);
        if (!statement) return false;
        result = statement->query();
        if (!result) {
            fail(RDA_HERE, statement->getErrorMessage());
            return false;
        }
    } else {
        // The row is read and the run ended within this call.
        statement = prepareBound(sql, parameters, true);
        if (!statement) return false;
        result = statement->query();
        if (!result) {
            fail(RDA_HERE, statement->getErrorMessage());
            return false;
        }
    }
    bool ok = false;
    switch (result->step()) {
        case 1:
            if (outValue != nullptr) *outValue = result->getInt(0);
            ok = true;
            break;
        case 0: fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1053)); break;
        default: fail(RDA_HERE, result->getErrorMessage()); break;
    }
    result.reset();
    keepStatement(sql, std::move(statement));
    return ok;
}

int RDA_Sqlite::selectFirstValue_INT(const KvbString& sql, RdaParams parameters, KvbDatavar* outValue) {
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, "RDA_Sqlite::selectFirstValue_INT [%s] sql [%s]", logName(), sql);
    lastError.setNull();
    // Read and ended within this call, while the caller's values live: a
    // kept statement, texts bound in place, no cursor.
    std::unique_ptr<SqliteStatement> statement = prepareBound(sql, parameters, true);
    if (!statement) return FETCH_ERROR;
    int status;
    switch (statement->step()) {
        case 1: {
            SqliteValue value;
            statement->getValue(0, &value);
            if (outValue != nullptr) *outValue = toDatavar(value);
            status = FETCH_ROW;
            break;
        }
        case 0: status = FETCH_END; break;
        default:
            fail(RDA_HERE, statement->getErrorMessage());
            status = FETCH_ERROR;
            break;
    }
    keepStatement(sql, std::move(statement));
    return status;
}

ReposDataAccessStatement* RDA_Sqlite::createStatement_INT(const KvbString& sql) {
    std::unique_ptr<SqliteStatement> native = takeStatement(sql);
    if (!native) {
        fail(RDA_HERE, database->getErrorMessage());
        return nullptr;
    }
    // A kept statement may hold values of its last use; the caller's start
    // from NULL.
    native->clearBindings();
    return new RDA_SqliteStatement(this, std::move(native), sql);
}

// ---------------------------------------------------------------- statements

RDA_SqliteStatement::RDA_SqliteStatement(RDA_Sqlite* owner, std::unique_ptr<SqliteStatement> native,
                                         const KvbString& sql)
    : RDA_BaseStatementImpl(owner, sql), sqlite_(owner), native_(std::move(native)) {
    if (logger_->enabled(KVLOG_INFO))
        reposLog(logger_, KVLOG_INFO, RDA_HERE, "RDA_SqliteStatement [%s] sql [%s]", logName(), sql_);
}

void RDA_SqliteStatement::setParameterInfo_INT(int, int, int) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_SqliteStatement::setParameterInfo_INT [%s]", logName());
}

bool RDA_SqliteStatement::setParameter_INT(int index, const KvbDatavar& value) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_SqliteStatement::setParameter_INT [%s]", logName());
    return sqlite_->bindParameter(native_.get(), &value, index, sql_);
}

bool RDA_SqliteStatement::execute_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_SqliteStatement::execute_INT [%s]", logName());
    if (!native_) {
        sqlite_->fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return false;
    }
    if (!native_->execute(nullptr)) {
        sqlite_->fail(RDA_HERE, native_->getErrorMessage());
        return false;
    }
    return true;
}

ReposDataAccessCursor* RDA_SqliteStatement::select_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_SqliteStatement::select_INT [%s]", logName());
    if (!native_) {
        sqlite_->fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return nullptr;
    }
    // The statement stays with this object when the run fails.
    std::unique_ptr<SqliteResultSet> result = native_->query();
    const int first = result ? result->step() : 2;
    if (first != 0 && first != 1) {
        sqlite_->fail(RDA_HERE, result ? result->getErrorMessage() : native_->getErrorMessage());
        return nullptr;
    }
    handedToCursor_ = true;
    return new RDA_SqliteCursor(sqlite_, sql_, std::move(native_), std::move(result), first);
}

KvbString RDA_SqliteStatement::getErrorMessage_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_SqliteStatement::getErrorMessage_INT [%s]", logName());
    return sqlite_->getErrorMessageUnlocked();
}

void RDA_SqliteStatement::release_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_SqliteStatement::release_INT [%s]", logName());
    // After a select the cursor owns the native statement; native_ is empty then.
    sqlite_->keepStatement(sql_, std::move(native_));
}

// ---------------------------------------------------------------- cursors

RDA_SqliteCursor::RDA_SqliteCursor(RDA_Sqlite* owner, const KvbString& sql, std::unique_ptr<SqliteStatement> statement,
                                   std::unique_ptr<SqliteResultSet> result, int firstStep)
    : RDA_BaseCursorImpl(owner, sql),
      sqlite_(owner),
      statement_(std::move(statement)),
      result_(std::move(result)),
      heldStep_(firstStep) {
    if (logger_->enabled(KVLOG_INFO))
        reposLog(logger_, KVLOG_INFO, RDA_HERE, "RDA_SqliteCursor [%s] sql [%s]", logName(), sql_);
}

void RDA_SqliteCursor::release_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_SqliteCursor::release [%s]", logName());
    finish();
}

void RDA_SqliteCursor::finish() {
    // The result set goes first: it resets the statement it shares.
    result_.reset();
    if (statement_) sqlite_->keepStatement(sql_, std::move(statement_));
}

int RDA_SqliteCursor::step() {
    if (heldStep_ >= 0) {
        const int held = heldStep_;
        heldStep_ = -1;
        return held;
    }
    return result_->step();
}

int RDA_SqliteCursor::next_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_SqliteCursor::next_INT [%s]", logName());
    if (rowsCached_) return nextCached();
    if (!result_) return FETCH_ERROR;
    return fetchLive_INT();
}

int RDA_SqliteCursor::getNumCols_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_SqliteCursor::getNumCols_INT [%s]", logName());
    if (rowsCached_) return columnCount_;
    return result_ ? result_->getColumnCount() : 0;
}

KvbString RDA_SqliteCursor::getColName_INT(int column) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_SqliteCursor::getColName_INT [%s]", logName());
    if (rowsCached_) {
        if (column < 0 || static_cast<std::size_t>(column) >= cachedNames_.size()) return KvbString();
        return cachedNames_[static_cast<std::size_t>(column)];
    }
    if (!result_ || column < 0 || column >= result_->getColumnCount()) return KvbString();
    return result_->getColumnName(column);
}

KvbString RDA_SqliteCursor::getString_INT(int column) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_SqliteCursor::getString_INT [%s]", logName());
    return getValue_INT(column).asString();
}

KvbDatavar RDA_SqliteCursor::getValue_INT(int column) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_SqliteCursor::getValue_INT [%s]", logName());
    if (rowsCached_) return cachedValue(column);
    // The first row, read at the call, is not current before the first next.
    if (!result_ || heldStep_ >= 0 || column < 0 || column >= result_->getColumnCount()) return KvbDatavar();
    SqliteValue read;
    result_->getValue(column, &read);  // no current row: a NULL
    KvbDatavar value = RDA_Sqlite::toDatavar(read);
    // Every text value passes here: it is looked at in place, not copied.
    const KvbString* stored = value.stringValue();
    if (stored != nullptr && rdaParseBigStringReference(*stored, nullptr)) {
        KvbString text;
        if (sqlite_->readBigString_INT(*stored, &text, nullptr)) value = KvbDatavar(std::move(text));
    }
    return value;
}

void RDA_SqliteCursor::appendColumn(RdaRowStore& out, int column, bool resolveBigStrings) {
    // The reading map of toDatavar, straight into the store.
    SqliteValue value;
    result_->getValue(column, &value);
    switch (value.type) {
        case KVSQLITE_INTEGER: out.pushInt(value.integer); return;
        case KVSQLITE_FLOAT: out.pushReal(value.real); return;
        case KVSQLITE_NULL: out.pushNull(KVB_STRING); return;
        default: break;
    }
    // Only a text that starts like a reference is copied to be parsed.
    if (resolveBigStrings && value.text.starts_with(kBigStringReferencePrefix)) {
        const KvbString text(value.text);
        KvbString resolved;
        if (rdaParseBigStringReference(text, nullptr) && sqlite_->readBigString_INT(text, &resolved, nullptr)) {
            out.push_back(KvbDatavar(std::move(resolved)));
            return;
        }
    }
    out.pushText(value.text);
}

int RDA_SqliteCursor::liveColumnCount_INT() {
    return result_ ? result_->getColumnCount() : 0;
}

KvbString RDA_SqliteCursor::liveColumnName_INT(int column) { return result_->getColumnName(column); }

int RDA_SqliteCursor::fetchLive_INT() {
    switch (step()) {
        case 1: return FETCH_ROW;
        case 0:
            finish();
            return FETCH_END;
        default:
            // A lock held past the busy timeout lands here: its text is the reason.
            const RdaStatementScope inHand(sqlite_, sql_);
            sqlite_->fail(RDA_HERE, result_->getErrorMessage());
            return FETCH_ERROR;
    }
}

void RDA_SqliteCursor::appendLiveRow_INT(RdaRowStore& out, int count, bool resolveBigStrings) {
    const int available = result_->getColumnCount();
    for (int i = 0; i < count; ++i) {
        if (i < available) appendColumn(out, i, resolveBigStrings);
        else out.pushNull(KVB_UNTYPED);
    }
}

bool RDA_SqliteCursor::cacheAll_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_SqliteCursor::cacheAll_INT [%s]", logName());
    return cacheLiveRows();
}

// ---------------------------------------------------------------- big strings

bool RDA_Sqlite::readBigString_INT(const KvbString& stored, KvbString* outText, KvbString* outError) {
    auto failed = [&](const KvbString& text) {
        fail(RDA_HERE, text);
        if (outText != nullptr) *outText = stored;
        if (outError != nullptr) *outError = lastError;
        return false;
    };
    if (maxTextLength <= 0) return failed(kvb_get_message(RDA_HERE, kModule, 740));
    int id = 0;
    if (!rdaParseBigStringReference(stored, &id)) return failed(kvb_get_message(RDA_HERE, kModule, 57, stored));
    const KvbString sql = kvbStringFormat("SELECT BS_DATA FROM %s WHERE BS_REFID = %d ORDER BY BS_SEQ",
                                          getTableName_INT("BIGSTR", true, -1), id);
    std::unique_ptr<SqliteResultSet> result = database->query(sql);
    if (!result) return failed(database->getErrorMessage());
    KvbString text;
    int status;
    while ((status = result->step()) == 1) text.append(result->getText(0).view());
    // A text cut short must not pass for the whole value.
    if (status != 0) return failed(result->getErrorMessage());
    if (outText != nullptr) *outText = text;
    return true;
}

namespace {

// The chunks go into the writer's level on the file's one connection.
class SqliteBigStringChunks final : public RdaBigStringChunks {
public:
    SqliteBigStringChunks(RDA_Sqlite* owner, SqliteDatabase* database, KvbString sql)
        : owner_(owner), database_(database), sql_(std::move(sql)) {}
    bool apart() const override { return false; }
    bool markers() const override { return false; }
    bool begin() override {
        insert_ = database_->prepare(sql_);
        if (insert_) return true;
        owner_->fail(RDA_HERE, database_->getErrorMessage());
        return false;
    }
    bool put(int id, int seq, KvbString stored) override {
        insert_->bindInt(0, id);
        insert_->bindInt(1, seq);
        insert_->bindText(2, stored);
        if (insert_->execute(nullptr)) return true;
        owner_->fail(RDA_HERE, insert_->getErrorMessage());
        return false;
    }
    bool finish() override {
        insert_.reset();
        return true;
    }

private:
    RDA_Sqlite* owner_;
    SqliteDatabase* database_;
    KvbString sql_;
    std::unique_ptr<SqliteStatement> insert_;
};

}  // namespace

std::unique_ptr<RdaBigStringChunks> RDA_Sqlite::bigStringChunks_INT() {
    return std::make_unique<SqliteBigStringChunks>(
        this, database.get(),
        kvbStringFormat("INSERT INTO %s (BS_REFID, BS_SEQ, BS_DATA) VALUES (?,?,?)",
                        getTableName_INT("BIGSTR", true, -1)));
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

// ---------------------------------------------------------------- tables

namespace {

// " INTEGER" and the like for a kvbType; null for a type outside 1..5.
const char* typeWord(int type) {
    switch (type) {
        case KVB_BOOL: return " VARCHAR";
        case KVB_INT: return " INTEGER";
        case KVB_REAL: return " FLOAT";
        case KVB_STRING: return " VARCHAR";
        case KVB_DATE: return " FLOAT";
        default: return nullptr;
    }
}

constexpr int kMetricColumnCount = 24;

// The table's DDL parts as both create and update build them.
struct TableDdl {
    KvbString create;                  // the whole CREATE TABLE
    std::vector<KvbString> indexes;    // single-column indexes, in record order
    bool badType = false;
    int badTypeValue = 0;
};

// metricUpdateForm: the upgrade writes the metric columns "MET_n VARCHAR"
// joined by ", "; creation writes its own historical form.
TableDdl buildTable(const std::vector<const ColumnSpec*>& records, bool metricUpdateForm) {
    TableDdl ddl;
    const KvbString table(records.front()->tableName);
    KvbString sql = kvbStringFormat("CREATE TABLE \"%S\" (", table);
    KvbString keys;
    bool hasKeyRefId = false, hasSeqColumn = false, seqInKeys = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ColumnSpec* spec = records[i];
        if (i > 0) sql.append(", ");
        if ((spec->flags & MetricColumns) != 0) {
            for (int m = 0; m < kMetricColumnCount; ++m) {
                if (metricUpdateForm) {
                    if (m > 0) sql.append(", ");
                    sql.append(kvbStringFormat("MET_%d VARCHAR", m));
                } else {
                    sql.append(kvbStringFormat("MET_%d VARCHAR %s", m, m < kMetricColumnCount - 1 ? "," : ""));
                }
            }
            continue;
        }
        const char* word = typeWord(spec->type);
        if (word == nullptr) {
            ddl.badType = true;
            ddl.badTypeValue = spec->type;
            return ddl;
        }
        sql.append(std::string_view(spec->columnName ? spec->columnName : ""));
        sql.append(std::string_view(word));
        if ((spec->flags & NotNull) != 0) sql.append(" NOT NULL");
        const std::string_view column = spec->columnName ? spec->columnName : "";
        if ((spec->flags & PrimaryKey) != 0) {
            keys.append(keys.isEmpty() ? " PRIMARY KEY (" : ", ");
            keys.append(column);
            if (column == "BS_REFID") hasKeyRefId = true;
            if (column == "BS_SEQ") seqInKeys = true;
        } else if ((spec->flags & Indexed) != 0) {
            ddl.indexes.push_back(
                kvbStringFormat("CREATE INDEX idx%d ON %S(%s)", spec->indexNumber, table, spec->columnName));
        }
        if (column == "BS_SEQ") hasSeqColumn = true;
    }
    // Keyed on the reference alone, BIGSTR could hold one chunk per big
    // string: every text of more than one chunk would fail to store.
    if (table == KvbString("BIGSTR") && hasKeyRefId && hasSeqColumn && !seqInKeys) keys.append(", BS_SEQ");
    if (!keys.isEmpty()) {
        sql.append(", ");
        sql.append(keys);
        sql.append(")");
    }
    sql.append(")");
    ddl.create = sql;
    return ddl;
}

KvbString compoundIndexSql(const CompoundIndexSpec* spec) {
    KvbString sql = kvbStringFormat("CREATE INDEX idx_cpd%d ON %s(", spec->number, spec->tableName);
    sql.append(std::string_view(spec->column1 ? spec->column1 : ""));
    if (spec->column2 != nullptr) {
        sql.append(", ");
        sql.append(std::string_view(spec->column2));
    }
    sql.append(")");
    return sql;
}

// The first name of a caller's table that is not a plain identifier; null
// when all are.
KvbString invalidName(const std::vector<const ColumnSpec*>& records) {
    for (const ColumnSpec* spec : records) {
        if (!rdaIsPlainIdentifier(spec->tableName, false)) return KvbString(spec->tableName);
        const char* column = spec->columnName ? spec->columnName : "";
        if ((spec->flags & MetricColumns) == 0 && !rdaIsPlainIdentifier(column, false)) return KvbString(column);
    }
    return KvbString();
}

}  // namespace

bool RDA_Sqlite::createTables_INT(const TableCreateOptions& options) {
    TableWalker walker(options);
    std::vector<const ColumnSpec*> records;
    while (walker.nextTable(&records)) {
        const KvbString table(records.front()->tableName);
        if (options.columns != nullptr) {
            const KvbString invalid = invalidName(records);
            if (!invalid.isNull()) return rejectName(invalid);
        }
        if (!status()->reportProgress(kvbStringFormat("Table %S", table))) return false;
        if (options.dropTables) {
            const KvbString drop = kvbStringFormat("DROP TABLE \"%S\"", table);
            report(drop);
            database->execute(drop);  // the table may not exist yet
        }
        if (!options.createTables) continue;

        const TableDdl ddl = buildTable(records, false);
        if (ddl.badType) {
            fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1062, ddl.badTypeValue));
            return false;
        }
        if (!runReported(ddl.create)) return false;
        for (int i = 0; i < kCompoundIndexCount; ++i) {
            const CompoundIndexSpec* compound = getCompoundIndex(i);
            if (compound != nullptr && table == KvbString(compound->tableName) &&
                !runReported(compoundIndexSql(compound)))
                return false;
        }
        for (const KvbString& index : ddl.indexes) {
            report(index);
            if (!database->execute(index)) {
                fail(RDA_HERE, database->getErrorMessage());
                report(lastError);
                return false;
            }
        }
    }
    return true;
}

bool RDA_Sqlite::updateTables_INT(const TableCreateOptions& options) {
    std::set<std::string> tables;
    if (!readTableNames(&tables)) return false;
    TableWalker walker(options);
    std::vector<const ColumnSpec*> records;
    while (walker.nextTable(&records)) {
        const KvbString table(records.front()->tableName);
        if (options.columns != nullptr) {
            const KvbString invalid = invalidName(records);
            if (!invalid.isNull()) return rejectName(invalid);
        }
        if (!status()->reportProgress(kvbStringFormat("Checking table %S", table))) return false;

        std::vector<KvbString> indexes;
        if (tables.count(lowered(table.view())) == 0) {
            const TableDdl ddl = buildTable(records, true);
            if (ddl.badType) {
                fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1062, ddl.badTypeValue));
                return false;
            }
            if (!runReported(ddl.create)) return false;
            indexes = ddl.indexes;
        } else {
            std::set<std::string> columns;
            if (!readColumnNames(table, &columns)) return false;
            std::vector<KvbString> added;
            for (const ColumnSpec* spec : records) {
                if ((spec->flags & MetricColumns) != 0) {
                    for (int m = 0; m < kMetricColumnCount; ++m) {
                        const KvbString name = kvbStringFormat("MET_%d", m);
                        if (columns.count(lowered(name.view())) == 0) added.push_back(kvbStringFormat("%S VARCHAR", name));
                    }
                    continue;
                }
                const std::string_view name = spec->columnName ? spec->columnName : "";
                if (columns.count(lowered(name)) != 0) continue;
                const char* word = typeWord(spec->type);
                if (word == nullptr) {
                    fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1062, spec->type));
                    return false;
                }
                KvbString definition(name);
                definition.append(std::string_view(word));
                if ((spec->flags & NotNull) != 0) definition.append(" NOT NULL");
                added.push_back(definition);
                if ((spec->flags & Indexed) != 0 && (spec->flags & PrimaryKey) == 0)
                    indexes.push_back(
                        kvbStringFormat("CREATE INDEX idx%d ON %S(%s)", spec->indexNumber, table, spec->columnName));
            }
            for (const KvbString& column : added)
                if (!runReported(kvbStringFormat("ALTER TABLE \"%S\" ADD COLUMN %S", table, column))) return false;
        }
        for (const KvbString& index : indexes)
            if (!runReported(index)) return false;
        for (int i = 0; i < kCompoundIndexCount; ++i) {
            const CompoundIndexSpec* compound = getCompoundIndex(i);
            if (compound == nullptr || table != KvbString(compound->tableName)) continue;
            if (!upgradeCompoundIndex(table, *compound)) return false;
        }
    }
    return true;
}

bool RDA_Sqlite::upgradeCompoundIndex(const KvbString& table, const CompoundIndexSpec& compound) {
    // Found by its columns: a file made through the connectivity layer names
    // the index otherwise, and an upgrade that went by the name alone gave it
    // a second copy. Such copies go, one index stays.
    std::vector<std::string> over;
    {
        ReposDataAccessCursor* rows = getTableIndexes_INT(table);
        if (rows == nullptr) return false;
        const bool read = reposIndexesOver(rows, compound, &over);
        rows->release();
        if (!read) {
            fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 233));
            return false;
        }
    }
    if (over.empty()) return runReported(compoundIndexSql(&compound));
    for (const std::string& copy : reposSurplusCompoundIndexes(over, compound))
        if (!runReported(kvbStringFormat("DROP INDEX \"%s\"", copy.c_str()))) return false;
    return true;
}

bool RDA_Sqlite::dropTable_INT(const KvbString& table) {
    const std::string_view view = table.view();
    const bool quoted = view.size() >= 2 && view.front() == '"' && view.back() == '"';
    const std::string_view inner = quoted ? view.substr(1, view.size() - 2) : view;
    if (!rdaIsPlainIdentifier(inner, false)) return rejectName(table);
    const KvbString name = quoted ? table : getTableName_INT(table.c_str(), true, -1);
    return runReported(kvbStringFormat("DROP TABLE %S", name));
}

int RDA_Sqlite::columnTypeFromDeclaration(const KvbString& declared) {
    const KvbString upper = declared.upper().trim();
    if (upper == KvbString("INTEGER")) return KVB_INT;
    if (upper == KvbString("FLOAT")) return KVB_REAL;
    if (upper == KvbString("STRING") || upper == KvbString("VARCHAR")) return KVB_STRING;
    // Any other declaration reads by SQLite's own affinity rules, so a TEXT
    // column of a file made elsewhere keeps its texts through backup and copy.
    const auto has = [&](const char* word) { return upper.find(KvbString(word)) != KvbString::npos; };
    if (has("INT")) return KVB_INT;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return KVB_STRING;
    if (has("REAL") || has("FLOA") || has("DOUB")) return KVB_REAL;
    return KVB_INT;
}

int RDA_Sqlite::getTableColumns_INT(const KvbString& table, std::vector<ColumnInfo>* out) {
    if (!rdaIsPlainIdentifier(table.view(), false)) {
        rejectName(table);
        return 0;
    }
    std::unique_ptr<SqliteResultSet> result = database->query(kvbStringFormat("PRAGMA table_info(%S)", table));
    if (!result) {
        fail(RDA_HERE, database->getErrorMessage());
        return 0;
    }
    std::vector<ColumnInfo> found;
    int status;
    while ((status = result->step()) == 1) {
        ColumnInfo info;
        info.setName(result->getText(1).c_str());
        info.type = columnTypeFromDeclaration(result->getText(2));
        info.length = 255;
        info.primaryIndex = false;
        found.push_back(info);
    }
    if (status != 0) {
        fail(RDA_HERE, result->getErrorMessage());
        return 0;
    }
    if (found.empty() || out == nullptr) return 0;
    out->insert(out->end(), found.begin(), found.end());
    return static_cast<int>(out->size());
}

bool RDA_Sqlite::createTable_INT(const KvbString& table, const std::vector<ColumnInfo>& columns) {
    if (!rdaIsPlainIdentifier(table.view(), false)) return rejectName(table);
    KvbString sql = kvbStringFormat("CREATE TABLE %S (", table);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const ColumnInfo& column = columns[i];
        if (!rdaIsPlainIdentifier(column.name, false)) return rejectName(KvbString(column.name));
        const char* word = typeWord(column.type);
        if (word == nullptr) {
            fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1062, column.type));
            return false;
        }
        if (i > 0) sql.append(", ");
        sql.append(std::string_view(column.name));
        sql.append(std::string_view(word));
    }
    sql.append(")");
    return runReported(sql);
}

bool RDA_Sqlite::runCreateIndex(const KvbString& table, const KvbString& column, const KvbString& indexName) {
    KvbString sql("CREATE INDEX ");
    sql.append(indexName.isNull() ? kvbStringFormat("%S_%S_idx", table, column) : indexName);
    sql.append(" ON ");
    sql.append(table);
    sql.append("(");
    sql.append(column);
    sql.append(")");
    if (database->execute(sql)) return true;
    fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1063, table, database->getErrorMessage()));
    return false;
}

bool RDA_Sqlite::createIndex_INT(const KvbString& table, const KvbString& column, const KvbString& indexName) {
    if (!rdaIsPlainIdentifier(table.view(), false)) return rejectName(table);
    if (!rdaIsIdentifierList(column.view())) return rejectName(column);
    if (!indexName.isNull() && !rdaIsPlainIdentifier(indexName.view(), false)) return rejectName(indexName);
    return runCreateIndex(table, column, indexName);
}

bool RDA_Sqlite::createHSMIndexes_INT(int historicalMetricId, int groupFieldCount) {
    const KvbString table = kvbStringFormat("HSM%d", historicalMetricId);
    if (!runCreateIndex(table, "FIELDIDX", KvbString())) return false;
    for (int i = 1; i <= groupFieldCount; ++i)
        if (!runCreateIndex(table, kvbStringFormat("GRPFLD%d", i), KvbString())) return false;
    return true;
}

bool RDA_Sqlite::createHCMIndexes_INT(int historicalMetricId, int groupFieldCount) {
    const KvbString table = kvbStringFormat("HCM%d", historicalMetricId);
    for (int i = 1; i <= groupFieldCount; ++i)
        if (!runCreateIndex(table, kvbStringFormat("GRPFLD%d", i), KvbString())) return false;
    return true;
}

bool RDA_Sqlite::createFrequencyIndexes_INT(int fieldId) {
    const KvbString table = getTableName_INT("FRQDST", true, fieldId);
    return runCreateIndex(table, "fr_value", kvbStringFormat("fk_frqdist_fr_val%d", fieldId)) &&
           runCreateIndex(table, "fr_count", kvbStringFormat("fk_frqdist_fr_count%d", fieldId));
}

ReposDataAccessCursor* RDA_Sqlite::getTableIndexes_INT(const KvbString& table) {
    const KvbString sql(
        "SELECT name, sql FROM sqlite_master "
        "WHERE type='index' AND tbl_name = ? "
        "ORDER BY name");
    const KvbDatavar name(table);
    const KvbDatavar* params[] = {&name};
    RDA_BaseCursorImpl* indexes = paramSelectUnlocked(sql, params);
    if (indexes == nullptr) return nullptr;  // already logged
    auto* out = new ReposDataCursor;
    out->setColumnCount(2);
    out->setColumnName(0, "name");
    out->setColumnName(1, "field");
    int status;
    while ((status = indexes->next_INT()) == FETCH_ROW) {
        const KvbString index = indexes->getString_INT(0);
        const KvbString text = indexes->getString_INT(1);
        const std::string_view view = text.view();
        const std::size_t open = view.rfind('(');
        const std::size_t close = view.rfind(')');
        // SQLite's own indexes (keys, unique constraints) have no SQL text.
        if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
        out->addRow();
        out->setValue(0, KvbDatavar(index));
        out->setValue(1, KvbDatavar(KvbString(view.substr(open + 1, close - open - 1))));
    }
    indexes->disposeUnlocked();
    if (status != FETCH_END) {
        out->release();
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 233));
        return nullptr;
    }
    out->rewind();
    return out;
}

bool RDA_Sqlite::readTableNames(std::set<std::string>* out) {
    out->clear();
    std::unique_ptr<SqliteResultSet> result = database->query("SELECT name FROM sqlite_master WHERE type='table'");
    if (!result) {
        fail(RDA_HERE, database->getErrorMessage());
        report(lastError);
        return false;
    }
    int status;
    while ((status = result->step()) == 1) out->insert(lowered(result->getText(0).view()));
    if (status != 0) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1287));
        report(lastError);
        return false;
    }
    return true;
}

bool RDA_Sqlite::readColumnNames(const KvbString& table, std::set<std::string>* out) {
    out->clear();
    const KvbString sql = kvbStringFormat("PRAGMA table_info(\"%S\")", table);
    std::unique_ptr<SqliteResultSet> result = database->query(sql);
    if (!result) {
        report(sql);
        fail(RDA_HERE, database->getErrorMessage());
        return false;
    }
    int status;
    while ((status = result->step()) == 1) out->insert(lowered(result->getText(1).view()));
    if (status != 0) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1286, table));
        return false;
    }
    return true;
}
