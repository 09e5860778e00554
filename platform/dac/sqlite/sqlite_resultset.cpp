#include "sqlite_resultset.h"

#include <new>
#include <string>

namespace dacsqlite {

ResultSet::ResultSet(std::shared_ptr<Stmt> stmt, int firstStep)
    : stmt_(std::move(stmt)),
      generation_(stmt_->generation),
      // Fixed once the first step has run: a schema change re-prepares the
      // statement only at the start of an execution.
      columns_(sqlite3_column_count(stmt_->handle.get())),
      firstStep_(firstStep) {}

int ResultSet::fetch() {
    onRow_ = false;
    if (stale()) {
        error_ = dacMessage(13);
        return DAC_FETCH_ERROR;
    }
    if (done_) return DAC_FETCH_END;
    int rc = firstStep_;
    if (rc < 0)
        rc = stmt_->step();
    else
        firstStep_ = -1;
    if (rc == SQLITE_ROW) {
        onRow_ = true;
        return DAC_FETCH_ROW;
    }
    if (rc == SQLITE_DONE) {
        done_ = true;
        return DAC_FETCH_END;
    }
    error_ = errorText(stmt_->database->db.get(), rc);
    return DAC_FETCH_ERROR;
}

int ResultSet::getColumnCount() { return columns_; }

KvbString ResultSet::getColumnName(int column) {
    if (column < 0 || column >= columns_) {
        error_ = dacMessage(11, column, columns_);
        return KvbString("");
    }
    const char* name = sqlite3_column_name(stmt_->handle.get(), column);
    return KvbString(name ? name : "");
}

KvbDatavar ResultSet::getValue(int column) {
    valueFailed_ = true;
    tooLarge_ = false;
    if (column < 0 || column >= columns_) {
        error_ = dacMessage(11, column, columns_);
        return KvbDatavar();
    }
    if (!onRow_ || stale()) {
        error_ = dacMessage(stale() ? 13 : 12);
        return KvbDatavar();
    }
    // One look-up of the column, then its value read in place: the
    // connection is opened without SQLite's mutex, so the value needs none.
    sqlite3_value* v = sqlite3_column_value(stmt_->handle.get(), column);
    const int type = sqlite3_value_type(v);
    const char* bytes = nullptr;
    switch (type) {
        case SQLITE_INTEGER: valueFailed_ = false; return KvbDatavar(static_cast<std::int64_t>(sqlite3_value_int64(v)));
        case SQLITE_FLOAT: valueFailed_ = false; return KvbDatavar(sqlite3_value_double(v));
        case SQLITE_NULL: valueFailed_ = false; return KvbDatavar();
        case SQLITE_BLOB: bytes = static_cast<const char*>(sqlite3_value_blob(v)); break;
        default: bytes = reinterpret_cast<const char*>(sqlite3_value_text(v)); break;
    }
    const std::size_t n = static_cast<std::size_t>(sqlite3_value_bytes(v));
    try {
        // SQLite gives no bytes for a value of some only when it had no
        // memory to make them (an empty blob has none to give).
        if (bytes == nullptr && (type != SQLITE_BLOB || n > 0)) throw std::bad_alloc();
        // Built whole, not assigned into an empty string: this runs once
        // for every text a cursor reads.
        KvbDatavar value(KvbString(std::string(bytes != nullptr ? bytes : "", n)));
        valueFailed_ = false;
        return value;
    } catch (const std::bad_alloc& failure) {
        error_ = dacValueTooLarge(column, n, failure);
        tooLarge_ = true;
    }
    return KvbDatavar();
}

void ResultSet::close() {
    // Leave the statement ready for its next execution.
    if (!stale()) stmt_->reset();
    delete this;
}

}  // namespace dacsqlite
