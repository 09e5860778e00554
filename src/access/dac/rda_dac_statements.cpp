// The connectivity backend's statements and cursors: a statement made for a
// caller over a native statement of the cache, prepared again once when the
// server finds its plan stale, and a cursor over a result set, which gives
// its statement back to the cache at the end of the rows.
#include <utility>

#include "access/dac/rda_dac.h"
#include "kvbase/kvb_message.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;

}  // namespace

// ---------------------------------------------------------------- statements

RDA_DACStatement::RDA_DACStatement(RDA_DAC* owner, DacStatementPtr native, const KvbString& sql,
                                   const KvbString& key, bool fromCache)
    : RDA_BaseStatementImpl(owner, sql), dac_(owner), native_(std::move(native)), key_(key), fromCache_(fromCache) {
    if (logger_->enabled(KVLOG_INFO))
        reposLog(logger_, KVLOG_INFO, RDA_HERE, "RDA_DACStatement [%s] sql [%s]", logName(), sql_);
}

void RDA_DACStatement::setParameterInfo_INT(int index, int type, int maxLength) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACStatement::setParameterInfo_INT [%s]", logName());
    if (!native_) {
        logger_->logText(KVLOG_ERROR, RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return;
    }
    if (!native_->setParameterInfo(index, type, maxLength, 0) || !fromCache_ || proven_) return;
    setting(index).now = {type, maxLength};
}

bool RDA_DACStatement::setParameter_INT(int index, const KvbDatavar& value) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACStatement::setParameter_INT [%s]", logName());
    if (!fromCache_ || proven_)
        return dac_->setParameter_INT(native_.get(), &value, index, true, false, RDA_DAC::emptyText(), sql_);
    KvbDatavar bound;
    if (!dac_->setParameter_INT(native_.get(), &value, index, true, false, RDA_DAC::emptyText(), sql_, &bound)) return false;
    Setting& s = setting(index);
    s.bound = true;
    s.atBind = s.now;
    s.value = std::move(bound);
    return true;
}

RDA_DACStatement::Setting& RDA_DACStatement::setting(int index) {
    // The native statement refused positions out of range before this is reached.
    const auto position = static_cast<std::size_t>(index);
    if (settings_.size() <= position) settings_.resize(position + 1);
    return settings_[position];
}

DacStatementPtr RDA_DACStatement::prepareAgain() {
    DacConnection* connection = dac_->nativeConnection();
    if (connection == nullptr) return nullptr;
    DacStatementPtr fresh(connection->prepare(key_));
    if (!fresh) return nullptr;
    for (std::size_t i = 0; i < settings_.size(); ++i) {
        const Setting& s = settings_[i];
        const int position = static_cast<int>(i);
        // The value binds under the declaration it was bound under; the one
        // declared since stays for the next bind.
        if (s.bound && (!fresh->setParameterInfo(position, s.atBind.type, s.atBind.maxLength, 0) ||
                        !fresh->setParameter(position, s.value)))
            return nullptr;
        if (!fresh->setParameterInfo(position, s.now.type, s.now.maxLength, 0)) return nullptr;
    }
    return fresh;
}

bool RDA_DACStatement::execute_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACStatement::execute_INT [%s]", logName());
    if (!native_) {
        logger_->logText(KVLOG_ERROR, RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return false;
    }
    if (!native_->execute(nullptr)) {
        reusable_ = false;
        dac_->fail(RDA_HERE, native_->getErrorMessage());
        return false;
    }
    proven_ = true;
    settings_.clear();
    return true;
}

ReposDataAccessCursor* RDA_DACStatement::select_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACStatement::select_INT [%s]", logName());
    if (!native_) {
        logger_->logText(KVLOG_ERROR, RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return nullptr;
    }
    DacResultSetPtr result(native_->query());
    if (!result && fromCache_ && !proven_ && native_->failedOnStalePlan()) {
        // Prepared before columns were added or its table made anew,
        // PostgreSQL refuses the statement ("cached plan must not change
        // result type") where one prepared now runs, as the SQL roads find;
        // no other failure is run again (see queryBound).
        if (DacStatementPtr fresh = prepareAgain()) {
            native_ = std::move(fresh);
            result.reset(native_->query());
        }
    }
    if (!result) {
        reusable_ = false;
        dac_->fail(RDA_HERE, native_->getErrorMessage());
        return nullptr;
    }
    proven_ = true;
    settings_.clear();
    handedToCursor_ = true;
    // The cursor holds the only result set of the native statement and gives
    // the statement back once that is closed.
    return new RDA_DACCursor(dac_, std::move(result), std::move(native_), KvbString(""),
                             reusable_ ? key_ : KvbString());
}

bool RDA_DACStatement::writes_INT() {
    const int writes = native_ ? native_->writes() : 1;
    if (writes >= 0) return writes != 0;
    return dac_->sqlDialect_INT() != RdaSqlDialect::Server || rdaServerTextWrites(key_.view());
}

KvbString RDA_DACStatement::getErrorMessage_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACStatement::getErrorMessage_INT [%s]", logName());
    return dac_->getErrorMessageUnlocked();
}

void RDA_DACStatement::release_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACStatement::release_INT [%s]", logName());
    // After a select the cursor owns the native statement; native_ is empty
    // then. Otherwise no result set of it is open: it may serve another user.
    if (native_ && reusable_) dac_->keepStatement(key_, std::move(native_));
    native_.reset();
}

// ---------------------------------------------------------------- cursors

RDA_DACCursor::RDA_DACCursor(RDA_DAC* owner, DacResultSetPtr result, DacStatementPtr statement, const KvbString& sql,
                             const KvbString& keepAs)
    : RDA_BaseCursorImpl(owner, sql),
      reusable_(!keepAs.isEmpty()),
      keepAs_(keepAs),
      dac_(owner),
      statement_(std::move(statement)),
      result_(std::move(result)) {
    if (logger_->enabled(KVLOG_INFO))
        reposLog(logger_, KVLOG_INFO, RDA_HERE, "RDA_DACCursor [%s] sql [%s]", logName(), sql_);
}

void RDA_DACCursor::release_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACCursor::release_INT [%s]", logName());
    finish();
}

void RDA_DACCursor::finish() {
    result_.reset();
    if (reusable_ && statement_) dac_->keepStatement(keepAs_, std::move(statement_));
    statement_.reset();
}

int RDA_DACCursor::next_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACCursor::next_INT [%s]", logName());
    if (rowsCached_) return nextCached();
    if (!result_ || dac_ == nullptr) return FETCH_ERROR;
    row_.clear();
    const int status = fetchLive_INT();
    if (status != FETCH_ROW) {
        resolved_.clear();
        return status;
    }
    // The row is read once: its references are looked at here, and the
    // values handed out from it.
    const int count = result_->getColumnCount();
    row_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        row_.push_back(result_->getValue(i));
        if (result_->valueFailed()) return failValue();
    }
    return resolveRow(count) ? FETCH_ROW : FETCH_ERROR;
}

std::string_view RDA_DACCursor::storedText_INT(int column) {
    if (rowsCached_) return cachedText(column);
    if (column < 0 || static_cast<std::size_t>(column) >= row_.size()) return {};
    const KvbString* text = row_[static_cast<std::size_t>(column)].stringValue();
    return text != nullptr ? text->view() : std::string_view();
}

int RDA_DACCursor::getNumCols_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACCursor::getNumCols_INT [%s]", logName());
    if (rowsCached_) return columnCount_;
    return result_ ? result_->getColumnCount() : 0;
}

KvbString RDA_DACCursor::getColName_INT(int column) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACCursor::getColName_INT [%s]", logName());
    if (rowsCached_) {
        if (column < 0 || static_cast<std::size_t>(column) >= cachedNames_.size()) return KvbString("");
        return cachedNames_[static_cast<std::size_t>(column)];
    }
    if (!result_) return KvbString("");
    return result_->getColumnName(column);
}

KvbString RDA_DACCursor::getString_INT(int column) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACCursor::getString_INT [%s]", logName());
    return getValue_INT(column).asString();
}

bool RDA_DACCursor::resolve(KvbDatavar& value) {
    // Every text value passes here: it is looked at in place, not copied.
    const KvbString* stored = value.stringValue();
    if (stored == nullptr) return true;
    bool isReference = false;
    KvbString text;
    if (!readReference(stored->view(), &isReference, &text)) return false;
    if (isReference) value = KvbDatavar(std::move(text));
    return true;
}

KvbDatavar RDA_DACCursor::getValue_INT(int column) {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACCursor::getValue_INT [%s]", logName());
    if (rowsCached_) return cachedValue(column);
    if (!result_) return KvbDatavar();
    // A reference was read whole at the row's fetch.
    if (const KvbDatavar* text = resolvedValue(column)) return *text;
    if (column < 0 || static_cast<std::size_t>(column) >= row_.size()) return result_->getValue(column);
    return row_[static_cast<std::size_t>(column)];
}

void RDA_DACCursor::store(RdaRowStore& out, const KvbDatavar& value) {
    // A text goes into the store from where it lies, not through a copy; a
    // long one is shared with the value read.
    if (const KvbString* text = value.stringValue())
        out.pushText(*text);
    else
        out.push_back(value);
}

int RDA_DACCursor::liveColumnCount_INT() { return result_ ? result_->getColumnCount() : 0; }

KvbString RDA_DACCursor::liveColumnName_INT(int column) { return result_->getColumnName(column); }

int RDA_DACCursor::fetchLive_INT() {
    switch (result_->fetch()) {
        case DAC_FETCH_ROW: return FETCH_ROW;
        case DAC_FETCH_END: finish(); return FETCH_END;
        default:
            // A statement whose fetch failed is not trusted again.
            reusable_ = false;
            const RdaStatementScope inHand(dac_, sql_);
            dac_->fail(RDA_HERE, result_->getErrorMessage());
            return FETCH_ERROR;
    }
}

int RDA_DACCursor::failValue() {
    row_.clear();
    resolved_.clear();
    const RdaStatementScope inHand(dac_, sql_);
    KvbString reason = result_->getErrorMessage();
    if (result_->valueTooLarge()) {
        // The driver's sentence goes inside the library's, which goes on.
        if (reason.endsWith(".")) reason = reason.substring(0, reason.length() - 1);
        reason = kvb_get_message(RDA_HERE, kModule, 1797, reason);
    }
    dac_->fail(RDA_HERE, reason);
    return FETCH_ERROR;
}

bool RDA_DACCursor::appendLiveRow_INT(RdaRowStore& out, int count, bool resolveBigStrings) {
    const int available = result_->getColumnCount();
    for (int i = 0; i < count; ++i) {
        if (i >= available) {
            out.pushNull(KVB_UNTYPED);
            continue;
        }
        KvbDatavar value = result_->getValue(i);
        if (result_->valueFailed()) {
            failValue();
            return false;
        }
        if (resolveBigStrings && !resolve(value)) return false;
        store(out, value);
    }
    return true;
}

bool RDA_DACCursor::cacheAll_INT() {
    if (logger_->enabled(KVLOG_TRACE))
        reposLog(logger_, KVLOG_TRACE, RDA_HERE, "RDA_DACCursor::cacheAll_INT [%s]", logName());
    return cacheLiveRows();
}
