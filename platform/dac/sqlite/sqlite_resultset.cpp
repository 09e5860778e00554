#include "sqlite_resultset.h"

namespace dacsqlite {

ResultSet::ResultSet(std::shared_ptr<Stmt> stmt, int firstStep)
    : stmt_(std::move(stmt)), generation_(stmt_->generation), firstStep_(firstStep) {}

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

int ResultSet::getColumnCount() { return sqlite3_column_count(stmt_->handle.get()); }

KvbString ResultSet::getColumnName(int column) {
    if (column < 0 || column >= getColumnCount()) {
        error_ = dacMessage(11, column, getColumnCount());
        return KvbString("");
    }
    const char* name = sqlite3_column_name(stmt_->handle.get(), column);
    return KvbString(name ? name : "");
}

KvbDatavar ResultSet::getValue(int column) {
    if (column < 0 || column >= getColumnCount()) {
        error_ = dacMessage(11, column, getColumnCount());
        return KvbDatavar();
    }
    if (!onRow_ || stale()) {
        error_ = dacMessage(stale() ? 13 : 12);
        return KvbDatavar();
    }
    sqlite3_stmt* s = stmt_->handle.get();
    switch (sqlite3_column_type(s, column)) {
        case SQLITE_INTEGER: return KvbDatavar(static_cast<std::int64_t>(sqlite3_column_int64(s, column)));
        case SQLITE_FLOAT: return KvbDatavar(sqlite3_column_double(s, column));
        case SQLITE_NULL: return KvbDatavar();
        case SQLITE_BLOB: {
            const void* bytes = sqlite3_column_blob(s, column);
            const int n = sqlite3_column_bytes(s, column);
            return KvbDatavar(KvbString(static_cast<const char*>(bytes ? bytes : ""), static_cast<std::size_t>(n)));
        }
        default: {
            const unsigned char* text = sqlite3_column_text(s, column);
            const int n = sqlite3_column_bytes(s, column);
            return KvbDatavar(KvbString(reinterpret_cast<const char*>(text ? text : reinterpret_cast<const unsigned char*>("")),
                                        static_cast<std::size_t>(n)));
        }
    }
}

void ResultSet::close() {
    // Leave the statement ready for its next execution.
    if (!stale()) stmt_->reset();
    delete this;
}

}  // namespace dacsqlite
