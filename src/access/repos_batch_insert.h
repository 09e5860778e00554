#pragma once

// Rows of one table written over a backend in batches: the one road every
// path that writes many rows of a kind takes (imports, copies, fills).
//
// Where the backend offers the bulk loader (a database server) the rows wait
// until a batch is full and go as one multi-row INSERT: one round trip for
// the batch instead of one a row. The full batch's statement text is the
// same each time, so the backend's statement cache prepares it once per
// table and batch size; the rows left at flush() go in one statement of
// their own size. On a SQLite road each row is executed at once through one
// prepared statement: a row there costs no round trip, and that is already
// what the careful program does.
//
// Invariants:
//  1. Rows reach the table in the order add() was called, batch after batch.
//  2. A row is either written, or waiting, or reported lost by a failed
//     add() or flush(): a failed batch is not retried, its rows are dropped
//     and the inserter refuses every later row, so the caller fails its unit
//     of work (whose rollback takes back the batches written before).
//  3. The inserter opens no transaction level: the caller's unit holds all
//     its batches, so a unit rolls back whole.
//  4. Rows still waiting when the inserter is destroyed are dropped
//     unwritten; a caller that means them to be written calls flush().
//
// The same batches set columns of rows that exist already (updateByKey): a
// row is the new values and the key of the row they go to, and a server
// batch is one UPDATE joined to the batch's rows as a VALUES list. A key
// given twice within one batch changes its row once (the server picks one of
// its rows); callers give each key once.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "access/repos_owners.h"
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access.h"

class ReposBatchInserter {
  public:
    // Rows a batch holds at most; fewer when the columns would pass
    // kMaxBatchValues bound values in one statement (below the 2,100
    // parameters the strictest server the layer reaches takes).
    static constexpr int kDefaultBatchRows = 100;
    static constexpr int kMaxBatchValues = 2000;

    // table: the physical name as the statement names it (the backend's
    // getTableName, quoted and prefixed); columns: plain column names, in the
    // order add() gives the values. batchRows below 1 takes the default.
    // REQUIRES: backend outlives the inserter; the names come from the
    // library's dictionary (they go into SQL text unchecked).
    ReposBatchInserter(ReposDataAccess* backend, const KvbString& table, std::vector<std::string> columns,
                       int batchRows = kDefaultBatchRows);
    // Rows that set columns of the rows whose keyColumn equals the last value
    // of each row: add() takes the new values in the order of columns, then
    // the key. The VALUES list's types on a server are those of the first
    // row add() takes, so every row gives one type per column (the key's
    // comparable with keyColumn's).
    static ReposBatchInserter updateByKey(ReposDataAccess* backend, const KvbString& table,
                                          std::vector<std::string> columns, const std::string& keyColumn,
                                          int batchRows = kDefaultBatchRows);
    ~ReposBatchInserter() = default;
    ReposBatchInserter(const ReposBatchInserter&) = delete;
    ReposBatchInserter& operator=(const ReposBatchInserter&) = delete;

    // Declares the type and length of a column's values (setParameterInfo
    // of each of its markers) for the statements from now on; columns never
    // declared bind as their values' own types.
    void declareColumn(int column, int type, int maxLength);

    // One row, one value per column. False (reason() says why) when the
    // count is wrong, when the row or the batch it completed could not be
    // written, or after an earlier failure.
    bool add(const KvbDatavar* values, std::size_t count);
    bool add(std::initializer_list<KvbDatavar> values) { return add(values.begin(), values.size()); }
    // Writes the rows still waiting; true with none.
    bool flush();

    // Rows taken but not yet written.
    int pendingRows() const { return static_cast<int>(pending_.size() / columns_.size()); }
    // Rows a full batch holds (1 on a road that writes each row at once).
    int batchRows() const { return batchRows_; }
    // Why the last add() or flush() failed: the backend's text, else the
    // inserter's own words.
    const KvbString& reason() const { return reason_; }
    bool failed() const { return failed_; }

  private:
    ReposBatchInserter(ReposDataAccess* backend, const KvbString& table, std::vector<std::string> columns,
                       std::string keyColumn, int batchRows);
    // The statement for rows rows: INSERT, or UPDATE by key.
    std::string statementText(int rows) const;
    std::string insertText(int rows) const;
    std::string updateText(int rows) const;
    // Binds rows of values starting at first into statement and runs it.
    bool write(ReposDataAccessStatement* statement, const KvbDatavar* first, int rows);
    // The statement of a full batch (kept), or of a batch of rows.
    ReposDataAccessStatement* fullStatement();
    bool fail(const KvbString& why);

    ReposDataAccess* backend_;
    std::string table_;
    std::vector<std::string> columns_;  // every bound column: an update's key last
    std::string keyColumn_;              // empty: the rows are inserted
    std::vector<std::string> casts_;     // an update's VALUES types, from its first row
    int batchRows_;
    bool failed_ = false;
    KvbString reason_{""};
    struct Declared {
        bool given = false;
        int type = 0;
        int maxLength = 0;
    };
    std::vector<Declared> declared_;      // by column; empty: none declared
    std::string fullText_;                // the statement of a full batch
    // The full batch's statement, kept from its first batch on: binding
    // into a statement that has run once records nothing for a re-prepare,
    // and the backend's cache is not asked again for every batch.
    ReposStatementPtr full_;
    bool fullDeclared_ = false;           // full_ holds the declarations
    std::vector<KvbDatavar> pending_;     // waiting rows' values, row after row
};
