#include "sqlite_statement.h"

#include "../dac_drivers.h"
#include "sqlite_resultset.h"

namespace dacsqlite {

Statement::Statement(std::shared_ptr<Stmt> stmt)
    : stmt_(std::move(stmt)),
      declarations_(static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt_->handle.get()))) {
    stmt_->binds.resize(declarations_.size());
}

bool Statement::checkPosition(int position) {
    if (position >= 0 && position < static_cast<int>(declarations_.size())) return true;
    error_ = dacMessage(9, position, static_cast<int>(declarations_.size()));
    return false;
}

bool Statement::setParameterInfo(int position, int type, int, int scale) {
    if (!checkPosition(position)) return false;
    if (scale != 0) {
        error_ = dacMessage(25, scale);
        return false;
    }
    if (type < KVB_UNTYPED || type > KVB_DATE) {
        error_ = dacMessage(24, position, type);
        return false;
    }
    Declaration& d = declarations_[static_cast<std::size_t>(position)];
    d.declared = type != KVB_UNTYPED;
    d.type = type;
    return true;
}

bool Statement::setParameter(int position, const KvbDatavar& value) {
    if (!checkPosition(position)) return false;
    Declaration& d = declarations_[static_cast<std::size_t>(position)];
    d.bound = false;
    // A failed conversion leaves the buffer alone; a successful one may change
    // the bytes SQLite still points at, and the rebind below follows at once.
    DacBindValue& bind = stmt_->binds[static_cast<std::size_t>(position)];
    if (!dacBindValue(value, d.declared, d.type, &bind, &error_)) return false;
    // Binding needs a statement that is not running.
    stmt_->reset();
    sqlite3_stmt* s = stmt_->handle.get();
    const int index = position + 1;
    int rc = SQLITE_OK;
    switch (bind.kind) {
        case DacBindValue::Null: rc = sqlite3_bind_null(s, index); break;
        case DacBindValue::Int: rc = sqlite3_bind_int64(s, index, bind.i); break;
        case DacBindValue::Real: rc = sqlite3_bind_double(s, index, bind.d); break;
        case DacBindValue::Text:
            // The statement owns the bytes SQLite reads at step time.
            rc = sqlite3_bind_text(s, index, bind.text.data(), static_cast<int>(bind.text.size()), SQLITE_STATIC);
            break;
    }
    d.bound = check(rc, stmt_->database->db.get(), &error_);
    return d.bound;
}

void Statement::resetParameters() {
    // SQLite keeps the old values bound; allBound refuses them until set anew.
    for (Declaration& d : declarations_) d = Declaration{};
}

int Statement::writes() { return stmt_ && stmt_->handle && sqlite3_stmt_readonly(stmt_->handle.get()) != 0 ? 0 : 1; }

bool Statement::allBound() {
    for (std::size_t i = 0; i < declarations_.size(); ++i) {
        if (!declarations_[i].bound) {
            error_ = dacMessage(32, static_cast<int>(i));
            return false;
        }
    }
    return true;
}

bool Statement::execute(int* rows) {
    if (rows) *rows = 0;
    error_ = noErrorText();
    stalePlan_ = false;
    if (!allBound()) return false;
    stmt_->reset();
    sqlite3* db = stmt_->database->db.get();
    reposLog(dacLogger(), KVLOG_TRACE, __FILE__, __LINE__, "execute [%s]", sqlite3_sql(stmt_->handle.get()));
    const int before = sqlite3_total_changes(db);
    int rc = stmt_->step();
    while (rc == SQLITE_ROW) rc = stmt_->step();
    const bool ok = check(rc, db, &error_);
    stalePlan_ = (rc & 0xff) == SQLITE_SCHEMA;
    if (ok && rows && sqlite3_total_changes(db) != before) *rows = sqlite3_changes(db);
    stmt_->reset();
    return ok;
}

DacResultSet* Statement::query() {
    error_ = noErrorText();
    stalePlan_ = false;
    if (!allBound()) return nullptr;
    stmt_->reset();
    reposLog(dacLogger(), KVLOG_TRACE, __FILE__, __LINE__, "query [%s]", sqlite3_sql(stmt_->handle.get()));
    // The first step runs the query, so a failure shows here rather than at
    // the first fetch.
    const int rc = stmt_->step();
    if (!check(rc, stmt_->database->db.get(), &error_)) {
        stalePlan_ = (rc & 0xff) == SQLITE_SCHEMA;
        stmt_->reset();
        return nullptr;
    }
    return new ResultSet(stmt_, rc);
}

}  // namespace dacsqlite
