// Rows of one table written in batches over a backend.
#include "access/repos_batch_insert.h"

#include <algorithm>
#include <utility>

#include "kvbase/kvb_format.h"

ReposBatchInserter::ReposBatchInserter(ReposDataAccess* backend, const KvbString& table,
                                       std::vector<std::string> columns, int batchRows)
    : ReposBatchInserter(backend, table, std::move(columns), std::string(), batchRows) {}

ReposBatchInserter ReposBatchInserter::updateByKey(ReposDataAccess* backend, const KvbString& table,
                                                   std::vector<std::string> columns, const std::string& keyColumn,
                                                   int batchRows) {
    if (!columns.empty()) columns.push_back(keyColumn);  // no column to set: refused at the first add
    return ReposBatchInserter(backend, table, std::move(columns), keyColumn, batchRows);
}

ReposBatchInserter::ReposBatchInserter(ReposDataAccess* backend, const KvbString& table,
                                       std::vector<std::string> columns, std::string keyColumn, int batchRows)
    : backend_(backend), table_(table.str()), columns_(std::move(columns)), keyColumn_(std::move(keyColumn)) {
    if (columns_.empty()) columns_.emplace_back();  // refused at the first add
    const int widest = std::max(1, kMaxBatchValues / static_cast<int>(columns_.size()));
    batchRows_ = std::min(batchRows < 1 ? kDefaultBatchRows : batchRows, widest);
    // A SQLite road pays no round trip a row: batching there would only
    // hold rows back.
    if (backend_ == nullptr || !backend_->isBulkLoadAvailable()) batchRows_ = 1;
    fullText_ = statementText(batchRows_);
}

std::string ReposBatchInserter::statementText(int rows) const {
    return keyColumn_.empty() ? insertText(rows) : updateText(rows);
}

std::string ReposBatchInserter::insertText(int rows) const {
    std::string one = "(";
    for (std::size_t c = 0; c < columns_.size(); ++c) one += c != 0 ? ",?" : "?";
    one += ")";
    std::string sql = "INSERT INTO " + table_ + " (";
    for (std::size_t c = 0; c < columns_.size(); ++c) sql += (c != 0 ? ", " : "") + columns_[c];
    sql += ") VALUES ";
    sql.reserve(sql.size() + static_cast<std::size_t>(rows) * (one.size() + 1));
    for (int r = 0; r < rows; ++r) {
        if (r != 0) sql += ',';
        sql += one;
    }
    return sql;
}

namespace {

// The SQL type a server gives a value bound as value is; empty when the
// binding decides it alone.
std::string sqlTypeOf(const KvbDatavar& value) {
    switch (value.getType()) {
        case KVB_INT: return "BIGINT";
        case KVB_REAL:
        case KVB_DATE: return "DOUBLE PRECISION";  // dates are stored as numbers
        case KVB_STRING: return "VARCHAR";
        default: return "";
    }
}

}  // namespace

std::string ReposBatchInserter::updateText(int rows) const {
    const std::size_t set = columns_.size() - 1;
    if (batchRows_ == 1) {
        std::string sql = "UPDATE " + table_ + " SET ";
        for (std::size_t c = 0; c < set; ++c) sql += (c != 0 ? ", " : "") + columns_[c] + " = ?";
        return sql + " WHERE " + keyColumn_ + " = ?";
    }
    // The VALUES list names its columns after the target's, so the join and
    // the assignments read as the row they came from.
    std::string sql = "UPDATE " + table_ + " AS kvb_target SET ";
    for (std::size_t c = 0; c < set; ++c) sql += (c != 0 ? ", " : "") + columns_[c] + " = kvb_rows." + columns_[c];
    sql += " FROM (VALUES ";
    // A server types a VALUES list's unknown markers as text, and a key of
    // text does not compare with an integer column: the first row casts its
    // markers to the types the rows are bound with, and the rows below it
    // take the same types.
    sql += '(';
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (c != 0) sql += ',';
        const std::string& type = c < casts_.size() ? casts_[c] : std::string();
        sql += type.empty() ? std::string("?") : "CAST(? AS " + type + ")";
    }
    sql += ')';
    std::string one = "(";
    for (std::size_t c = 0; c < columns_.size(); ++c) one += c != 0 ? ",?" : "?";
    one += ")";
    sql.reserve(sql.size() + static_cast<std::size_t>(rows) * (one.size() + 1) + 64);
    for (int r = 1; r < rows; ++r) {
        sql += ',';
        sql += one;
    }
    sql += ") AS kvb_rows (";
    for (std::size_t c = 0; c < columns_.size(); ++c) sql += (c != 0 ? ", " : "") + columns_[c];
    return sql + ") WHERE kvb_target." + keyColumn_ + " = kvb_rows." + keyColumn_;
}

bool ReposBatchInserter::fail(const KvbString& why) {
    failed_ = true;
    pending_.clear();
    reason_ = why;
    return false;
}

ReposDataAccessStatement* ReposBatchInserter::fullStatement() {
    if (full_ == nullptr) full_.reset(backend_->createStatement(KvbString(fullText_)));
    return full_.get();
}

bool ReposBatchInserter::write(ReposDataAccessStatement* statement, const KvbDatavar* first, int rows) {
    if (statement == nullptr) return fail(reposBackendReason(backend_));
    const int width = static_cast<int>(columns_.size());
    const int values = rows * width;
    // A statement keeps its declarations from one run to the next: the kept
    // statement of a full batch is declared once, not at every row.
    const bool kept = statement == full_.get();
    if (!declared_.empty() && !(kept && fullDeclared_)) {
        for (int i = 0; i < values; ++i) {
            const Declared& d = declared_[static_cast<std::size_t>(i % width)];
            if (d.given) statement->setParameterInfo(i, d.type, d.maxLength);
        }
        fullDeclared_ = fullDeclared_ || kept;
    }
    for (int i = 0; i < values; ++i)
        if (!statement->setParameter(i, first[i])) return fail(reposBackendReason(backend_));
    if (!statement->execute()) return fail(reposBackendReason(backend_));
    return true;
}

void ReposBatchInserter::declareColumn(int column, int type, int maxLength) {
    if (column < 0 || static_cast<std::size_t>(column) >= columns_.size()) return;
    declared_.resize(columns_.size());
    declared_[static_cast<std::size_t>(column)] = {true, type, maxLength};
    fullDeclared_ = false;
}

bool ReposBatchInserter::add(const KvbDatavar* values, std::size_t count) {
    if (failed_) return false;
    if (backend_ == nullptr) return fail(KvbString("No repository backend to write the rows to."));
    if (count != columns_.size() || columns_.front().empty() || (!keyColumn_.empty() && columns_.size() < 2))
        return fail(kvbStringFormat("A row of %d values for the %d columns of %s.", static_cast<int>(count),
                                    static_cast<int>(columns_.size()), table_.c_str()));
    if (batchRows_ == 1) return write(fullStatement(), values, 1);
    if (!keyColumn_.empty() && casts_.empty()) {
        for (std::size_t c = 0; c < count; ++c) casts_.push_back(sqlTypeOf(values[c]));
        fullText_ = statementText(batchRows_);
    }
    if (pending_.empty()) pending_.reserve(columns_.size() * static_cast<std::size_t>(batchRows_));
    pending_.insert(pending_.end(), values, values + count);
    if (pendingRows() < batchRows_) return true;
    const bool written = write(fullStatement(), pending_.data(), batchRows_);
    pending_.clear();
    return written;
}

bool ReposBatchInserter::flush() {
    if (failed_) return false;
    const int rows = pendingRows();
    if (rows == 0) return true;
    ReposStatementPtr once;
    if (rows != batchRows_) once.reset(backend_->createStatement(KvbString(statementText(rows))));
    const bool written = write(once != nullptr || rows != batchRows_ ? once.get() : fullStatement(), pending_.data(), rows);
    pending_.clear();
    return written;
}
