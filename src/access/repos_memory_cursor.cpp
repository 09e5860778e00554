/*
 * Serves rows from one flat array of values, filled by copying another cursor or by a creator that
 * sets the columns first, then adds rows and sets their values. Reading relies on next to move
 * current_; the getters turn that row and a column into an array position and answer null or zero
 * where there is none. reposCacheCursor settles whether a caller goes on with the copy or with the
 * source.
 */
#include "access/repos_memory_cursor.h"

#include "access/rda_impl.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "reposadmin/fetch_status.h"

int ReposMemoryCursor::next() {
    if (count_ <= 0) return FETCH_ERROR;
    // The end sets current_ back to -1, so a further next starts again at the first row.
    current_ = current_ < 0 ? 0 : current_ + 1;
    if (current_ >= rowCount()) {
        current_ = -1;
        return endStatus_;
    }
    return FETCH_ROW;
}

long long ReposMemoryCursor::current(int column) const {
    if (current_ < 0 || column < 0 || column >= count_) return -1;
    // With 3 columns, column 1 of row 2 is at 2 * 3 + 1 = 7.
    return current_ * count_ + column;
}

KvbString ReposMemoryCursor::getColName(int column) {
    if (column < 0 || static_cast<std::size_t>(column) >= names_.size()) return KvbString();
    return names_[static_cast<std::size_t>(column)];
}

KvbString ReposMemoryCursor::getString(int column) {
    const long long at = current(column);
    return at >= 0 ? values_.get(static_cast<std::size_t>(at)).asString() : KvbString();
}

int ReposMemoryCursor::getInt(int column) {
    const long long at = current(column);
    return at >= 0 ? values_.get(static_cast<std::size_t>(at)).asInt() : 0;
}

double ReposMemoryCursor::getDouble(int column) {
    const long long at = current(column);
    return at >= 0 ? values_.get(static_cast<std::size_t>(at)).asDouble() : 0.0;
}

bool ReposMemoryCursor::isNull(int column) {
    const long long at = current(column);
    return at >= 0 ? values_.isNull(static_cast<std::size_t>(at)) : true;
}

KvbDatavar ReposMemoryCursor::getValue(int column) {
    const long long at = current(column);
    return at >= 0 ? values_.get(static_cast<std::size_t>(at)) : KvbDatavar();
}

void ReposMemoryCursor::clearAll() {
    values_.clear();
    names_.clear();
    count_ = 0;
    current_ = -1;
    endStatus_ = FETCH_END;
}

bool ReposCacheCursor::copyFrom(ReposDataAccessCursor* source) {
    if (source == nullptr) return false;
    const int count = source->getNumCols();
    // Checked before clearAll, so a source without columns leaves what this cursor holds as it
    // was.
    if (count <= 0) return false;
    clearAll();
    count_ = count;
    names_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) names_.push_back(source->getColName(i));
    int status;
    if (auto* backend = dynamic_cast<RDA_BaseCursorImpl*>(source)) {
        status = backend->copyRemainingRows(values_, count);
    } else {
        // Values are appended row by row in column order, the layout that current computes
        // positions for.
        while ((status = source->next()) == FETCH_ROW)
            for (int i = 0; i < count; ++i) values_.push_back(source->getValue(i));
    }
    // Any status but FETCH_END is kept as a failure, so next hands out the copied rows first and
    // then FETCH_ERROR.
    endStatus_ = status == FETCH_END ? FETCH_END : FETCH_ERROR;
    return status == FETCH_END;
}

bool ReposDataCursor::setColumnCount(int n) {
    // Cleared even when n is refused, so no rows laid out for an earlier column count remain.
    clear();
    if (n < 1) return false;
    count_ = n;
    names_.assign(static_cast<std::size_t>(n), KvbString());
    return true;
}

void ReposDataCursor::setColumnName(int column, const KvbString& name) {
    if (column < 0 || column >= count_) return;
    names_[static_cast<std::size_t>(column)] = name;
}

int ReposDataCursor::addRow() {
    if (count_ <= 0) return 0;
    // The row count follows from the array's size: with 3 columns and 6 values, growing by 3 gives
    // 9, so current_ becomes 2 and 3 is returned.
    values_.grow(static_cast<std::size_t>(count_));
    current_ = rowCount() - 1;
    return static_cast<int>(rowCount());
}

void ReposDataCursor::setValue(int column, const KvbDatavar& value) {
    if (current_ < 0 || column < 0 || column >= count_) return;
    values_.set(static_cast<std::size_t>(current_ * count_ + column), value);
}

void ReposDataCursor::clear() { clearAll(); }

ReposDataAccessCursor* reposCacheCursor(ReposDataAccessCursor* source, Logger* logger) {
    if (source == nullptr) {
        if (logger != nullptr)
            logger->logText(KVLOG_ERROR, __FILE_NAME__, __LINE__,
                            kvb_get_message(__FILE_NAME__, __LINE__, KVB_MODULE_REPOSITORY, 1161));
        return nullptr;
    }
    auto* copy = new ReposCacheCursor;
    // A source without columns also makes copyFrom return false, but sourceFailed stays false: the
    // copy is dropped and the caller keeps its source.
    if (!copy->copyFrom(source) && !copy->sourceFailed()) {
        copy->release();
        return source;
    }
    // A source that failed part-way cannot be read again from its start:
    // the copy hands on what was read and then the failure, where the
    // source itself would lose the rows already copied.
    source->release();
    return copy;
}
