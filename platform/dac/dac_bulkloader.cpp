// The bulk loader and the parts every connection shares.
#include <algorithm>
#include <string>

#include "dac_drivers.h"

// Gives up one reference. fetch_sub returns the count before the subtraction, so the holder that
// sees 1 is the last and deletes the object; acquire-release order makes the other holders'
// earlier writes visible to it. A caller must not touch the connection after its own close.
void DacConnectionBase::close() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Relaxed order is enough, because the caller already holds a reference and so the object cannot
// go away during the call.
void DacConnectionBase::addReference() { references_.fetch_add(1, std::memory_order_relaxed); }

// The connection's own parameterLimit() caps the batch size. The reason for a null result is
// copied into the connection's error, so callers read it from there.
DacBulkLoader* DacConnectionBase::createBulkLoader(const KvbString& select, int batchRows) {
    KvbString error;
    DacBulkLoader* loader = dacCreateBulkLoader(this, select, batchRows, parameterLimit(), &error);
    if (loader == nullptr) setError(error);
    return loader;
}

namespace {

// Holds one connection reference for the loader's life.
struct ConnectionHold {
    // One reference is taken here and given back in the destructor. Copying is deleted, since a
    // copy would close twice for a single addReference.
    explicit ConnectionHold(DacConnection* c) : conn(c) { conn->addReference(); }
    ~ConnectionHold() { conn->close(); }
    ConnectionHold(const ConnectionHold&) = delete;
    ConnectionHold& operator=(const ConnectionHold&) = delete;
    DacConnection* conn;
};

// Statements are ended with release(), so the smart pointer must not use plain delete.
struct StatementOwner {
    void operator()(DacStatement* s) const {
        if (s) s->release();
    }
};
using StatementPtr = std::unique_ptr<DacStatement, StatementOwner>;

// Rows pass through two stages: setValue fills current_, addRow moves it to the end of pending_,
// and flush writes pending_ as one multi-row INSERT. A batch that is not full is written only by
// commit; release drops whatever is still pending.
class BulkLoader : public DacBulkLoader {
public:
    // current_ is sized from the member columns_, because the parameter has been moved from by
    // then. This needs columns_ to stay declared before current_.
    BulkLoader(DacConnection* conn, std::string table, std::vector<std::string> columns, int batchRows)
        : hold_(conn),
          table_(std::move(table)),
          columns_(std::move(columns)),
          batchRows_(batchRows),
          current_(columns_.size()) {}

    int getColumnCount() override { return static_cast<int>(columns_.size()); }

    // Columns count from 0. A value set twice before addRow simply replaces the first one.
    bool setValue(int column, const KvbDatavar& value) override {
        if (column < 0 || column >= getColumnCount()) {
            error_ = dacMessage(20, column, getColumnCount());
            return false;
        }
        current_[static_cast<std::size_t>(column)] = value;
        return true;
    }

    bool addRow(int* rowsWritten) override {
        if (rowsWritten) *rowsWritten = 0;
        // The values move into one flat list of the batch: no allocation a row.
        if (pending_.empty()) pending_.reserve(columns_.size() * static_cast<std::size_t>(batchRows_));
        // Each slot is reset after the move, so a column not set for the next row gets a default
        // KvbDatavar and not the value of the row before.
        for (KvbDatavar& value : current_) {
            pending_.push_back(std::move(value));
            value = KvbDatavar();
        }
        // With batchRows_ at 100, the first 99 calls return true and report 0 rows; the 100th
        // writes and reports 100.
        if (pendingRows() < static_cast<std::size_t>(batchRows_)) return true;
        return flush(rowsWritten);
    }

    bool commit(int* rowsWritten) override {
        if (rowsWritten) *rowsWritten = 0;
        if (pending_.empty()) return true;
        return flush(rowsWritten);
    }

    KvbString getErrorMessage() override { return error_; }
    void release() override { delete this; }

private:
    // Two columns a and b with three rows give "(a, b) VALUES (?,?),(?,?),(?,?)" after the table
    // name. The markers run row by row, the same order as pending_. Names are inserted as they
    // are, so they must have passed the checks in dacCreateBulkLoader.
    std::string insertText(std::size_t rows) const {
        std::string sql = "INSERT INTO " + table_ + " (";
        for (std::size_t c = 0; c < columns_.size(); ++c) sql += (c ? ", " : "") + columns_[c];
        sql += ") VALUES ";
        std::string one = "(";
        for (std::size_t c = 0; c < columns_.size(); ++c) one += c ? ",?" : "?";
        one += ")";
        for (std::size_t r = 0; r < rows; ++r) sql += (r ? "," : "") + one;
        return sql;
    }

    // The division is exact because addRow appends whole rows, and columns_ is never empty because
    // the factory's loop adds at least one name.
    std::size_t pendingRows() const { return pending_.size() / columns_.size(); }

    // Writes every pending row. A full batch reuses its prepared statement; the
    // rest at commit gets one of its own size. The rows are gone either way:
    // a failed batch is not retried.
    bool flush(int* rowsWritten) {
        const std::size_t rows = pendingRows();
        StatementPtr once;
        DacStatement* stmt = nullptr;
        if (static_cast<int>(rows) == batchRows_) {
            // The text depends only on the row count, so one statement serves every full batch. If
            // prepare fails, full_ stays null and the next full batch prepares again.
            if (!full_) full_.reset(hold_.conn->prepare(KvbString(insertText(rows))));
            stmt = full_.get();
        } else {
            once.reset(hold_.conn->prepare(KvbString(insertText(rows))));
            stmt = once.get();
        }
        if (stmt == nullptr) {
            error_ = hold_.conn->getErrorMessage();
            pending_.clear();
            return false;
        }
        // Positions run on across rows: with 3 columns, column 2 of row 1 (both from 0) is bound
        // at 1 * 3 + 2 = 5.
        int position = 0;
        for (const KvbDatavar& value : pending_) {
            if (!stmt->setParameter(position++, value)) {
                error_ = stmt->getErrorMessage();
                pending_.clear();
                return false;
            }
        }
        pending_.clear();
        int written = 0;
        if (!stmt->execute(&written)) {
            error_ = stmt->getErrorMessage();
            return false;
        }
        // Reports the rows of the batch, not the count the statement returned in written.
        if (rowsWritten) *rowsWritten = static_cast<int>(rows);
        return true;
    }

    ConnectionHold hold_;
    std::string table_;
    std::vector<std::string> columns_;
    int batchRows_;
    std::vector<KvbDatavar> current_;
    std::vector<KvbDatavar> pending_;  // the rows' values, row after row
    StatementPtr full_;  // declared after hold_: released before the connection reference
    KvbString error_{""};
};

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

DacBulkLoader* dacCreateBulkLoader(DacConnection* conn, const KvbString& select, int batchRows,
                                   int parameterLimit, KvbString* error) {
    // PostgreSQL's names come unquoted, but for one that folding would
    // change (a schema "Sales"), which comes in the standard quotes.
    const KvbString quote =
        conn->getDbmsType() == DAC_DBMS_POSTGRESQL ? KvbString("\"") : conn->getIdentifierQuote();
    const std::string text = trim(select.view());
    const KvbString upper = KvbString(text).upper();
    // The search runs on the upper-cased copy while the names are cut from text, so they keep
    // their letter case. For "select A, b from T" from is 11, the table starts at 17 and the
    // column list is "A, b".
    const std::size_t from = upper.find(KvbString(" FROM "));
    if (!upper.startsWith(KvbString("SELECT ")) || from == KvbString::npos) {
        *error = dacMessage(19, select);
        return nullptr;
    }
    const std::string table = trim(std::string_view(text).substr(from + 6));
    if (!dacIsPlainIdentifier(KvbString(table), true, quote)) {
        *error = dacMessage(14, KvbString(table));
        return nullptr;
    }
    std::vector<std::string> columns;
    const std::string list = text.substr(7, from - 7);
    std::size_t start = 0;
    // With <= a trailing comma still yields a last, empty name, which then goes through the
    // identifier check instead of being skipped.
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string column = trim(std::string_view(list).substr(start, comma - start));
        if (!dacIsPlainIdentifier(KvbString(column), false, quote)) {
            *error = dacMessage(14, KvbString(column));
            return nullptr;
        }
        columns.push_back(column);
        start = comma + 1;
    }

    // Reading no rows proves the table and columns exist before any row is taken.
    DacResultSet* probe = conn->query(KvbString(text + " WHERE 1=0"));
    if (probe == nullptr) {
        *error = conn->getErrorMessage();
        return nullptr;
    }
    probe->close();

    int rows = batchRows < 1 ? DAC_DEFAULT_BATCH_ROWS : batchRows;
    // A batch needs rows times columns markers: a limit of 999 with 10 columns allows 99 rows, so
    // a request for 500 becomes 99. The lower bound of 1 keeps a row per batch even when the
    // columns outnumber the limit.
    const int limit = std::max(1, parameterLimit / static_cast<int>(columns.size()));
    rows = std::min(rows, limit);
    return new BulkLoader(conn, table, std::move(columns), rows);
}
