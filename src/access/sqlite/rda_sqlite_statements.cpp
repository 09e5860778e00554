// The direct SQLite backend's statements and cursors: a statement made for
// a caller over a native statement of the cache, and a cursor over a run,
// which gives its statement back to the cache at the end of the rows.
#include <string>
#include <utility>

#include "access/sqlite/rda_sqlite.h"
#include "kvbase/kvb_message.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;

}  // namespace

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
    const int status = fetchLive_INT();
    if (status != FETCH_ROW) {
        resolved_.clear();
        return status;
    }
    // Every value of the row is looked at here: one that cannot be read
    // fails the fetch.
    rowUnreadable_ = false;
    const int count = result_->getColumnCount();
    const bool resolved = resolveRow(count);
    if (resolved && !rowUnreadable_) {
        holdLongValues(count);
        return FETCH_ROW;
    }
    resolved_.clear();
    return FETCH_ERROR;
}

void RDA_SqliteCursor::holdLongValues(int count) {
    // A long value is copied once, here, where a copy that does not fit
    // fails the fetch (an allocation that fails is the fetch's 1797), and
    // every value call shares that copy. A short one is copied at each call
    // from SQLite's own.
    for (int column = 0; column < count; ++column) {
        if (resolvedValue(column) != nullptr) continue;
        SqliteValue read;
        result_->getValue(column, &read);
        if ((read.type == KVSQLITE_TEXT || read.type == KVSQLITE_BLOB) && read.text.size() >= KvbString::kShareFrom)
            resolved_.emplace_back(column, RDA_Sqlite::toDatavar(read));
    }
}

void RDA_SqliteCursor::failUnreadable(const SqliteValue& value) {
    const RdaStatementScope inHand(sqlite_, sql_);
    sqlite_->fail(RDA_HERE, kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1797,
                                            std::to_string(value.integer) + " bytes that SQLite had no memory for"));
}

std::string_view RDA_SqliteCursor::storedText_INT(int column) {
    // This backend's cached rows come back as stored, references included.
    if (rowsCached_) return {};
    SqliteValue read;
    result_->getValue(column, &read);
    if (read.unreadable && !rowUnreadable_) {
        rowUnreadable_ = true;
        failUnreadable(read);
    }
    return read.type == KVSQLITE_TEXT ? read.text : std::string_view();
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
    // A reference was read whole, and a long value held, at the row's fetch.
    if (const KvbDatavar* text = resolvedValue(column)) return *text;
    SqliteValue read;
    result_->getValue(column, &read);  // no current row: a NULL
    if (read.unreadable) {
        failUnreadable(read);
        return KvbDatavar();
    }
    return RDA_Sqlite::toDatavar(read);
}

bool RDA_SqliteCursor::appendColumn(RdaRowStore& out, int column, bool resolveBigStrings) {
    // The reading map of toDatavar, straight into the store.
    SqliteValue value;
    result_->getValue(column, &value);
    if (value.unreadable) {
        failUnreadable(value);
        return false;
    }
    switch (value.type) {
        case KVSQLITE_INTEGER: out.pushInt(value.integer); return true;
        case KVSQLITE_FLOAT: out.pushReal(value.real); return true;
        case KVSQLITE_NULL: out.pushNull(KVB_STRING); return true;
        default: break;
    }
    if (resolveBigStrings) {
        bool isReference = false;
        KvbString resolved;
        if (!readReference(value.text, &isReference, &resolved)) return false;
        if (isReference) {
            out.push_back(KvbDatavar(std::move(resolved)));
            return true;
        }
    }
    out.pushText(value.text);
    return true;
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

bool RDA_SqliteCursor::appendLiveRow_INT(RdaRowStore& out, int count, bool resolveBigStrings) {
    const int available = result_->getColumnCount();
    for (int i = 0; i < count; ++i) {
        if (i >= available) out.pushNull(KVB_UNTYPED);
        else if (!appendColumn(out, i, resolveBigStrings)) return false;
    }
    return true;
}

bool RDA_SqliteCursor::cacheAll_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_SqliteCursor::cacheAll_INT [%s]", logName());
    return cacheLiveRows();
}
