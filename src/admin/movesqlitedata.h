#pragma once

// Moving the data of an old single-file profile repository into a new file
// repository.
//
// Before the unified repository existed, profile results could live in one
// SQLite file with a layout of its own: lower-case tables (job, dsn, tbl,
// fld, patdist, a frqdist table per field, ...) and a version row
// "PROFILE_RESULTSET" in a table info whose version is a real number such as
// 1.9. The upgrade moves such a file aside, creates a new file repository in
// its place and then calls moveSqliteData, which copies the old rows table by
// table. Each dictionary table is copied by one TableRead reader, chosen by
// the table's name and the old file's version.

#include <cstdint>
#include <memory>
#include <vector>

#include "kvbase/kvb_string.h"

class RepositoryStatusCallback;
class SqliteDatabase;
class SqliteResultSet;
class SqliteStatement;

// What moveSqliteData tells its caller beyond the result.
struct MoveSqliteOutcome {
    // True when a false result came from a false answer of reportProgress.
    bool cancelled = false;
    // Rows inserted into the new file, over every table.
    std::int64_t rowsCopied = 0;
    // Dictionary tables skipped because the old file could not be read
    // (messages 1290 and 1291), and frequency tables skipped for their names.
    int tablesSkipped = 0;
};

// Copies every row of the old profile file oldFile into the new repository
// file newFile.
//
// REQUIRES: newFile was made by RepositoryAdmin::createFileRepository (it
// holds every dictionary table, its initial rows and its INFO rows) and no
// one holds a write transaction on it; callback and error are not null.
// oldFile is only read. Both files are opened here, directly through the
// SQLite layer, and closed before the call returns, whatever the result.
//
// Progress: reportProgress("Table <name>") before each dictionary table; a
// false answer stops the migration. Every statement, row count and failure
// text goes to reportMessage.
//
// Each dictionary table and each frequency table is copied in a transaction
// of its own on the new file: a table is either copied whole or, on a
// failure, left with the rows it had before (the initial rows). Tables
// committed before a failure stay committed.
//
// Result:
//  - true: the copy ran to its end. Dictionary tables the old file does not
//    have or cannot read (messages 1290, 1291) and frequency tables whose
//    names are not "frqdist" followed by a field number were reported and
//    skipped; *error then holds the text of the last such skip, and is left
//    as it was when nothing was skipped.
//  - false: *error holds the reason: the SQLite layer's open text for either
//    file, message 1289 (no PROFILE_RESULTSET version), the new file's text
//    for an INSERT that cannot be prepared or a row that cannot be inserted
//    (the table's name goes with it to reportMessage), messages 1292/1293 or
//    the new file's text in the frequency phase.
//  - false on cancel: outcome->cancelled is true and *error is set to the
//    empty text (the cancel has no error of its own).
//
// outcome may be null. Nothing throws.
bool moveSqliteData(const KvbString& oldFile, const KvbString& newFile,
                    RepositoryStatusCallback* callback, KvbString* error,
                    MoveSqliteOutcome* outcome = nullptr);

// ---------------------------------------------------------------- the readers
//
// The rest of this header is the migration's own machinery, visible for its
// tests.

// Copies the rows of one old table into one insert statement of the new
// file. Made by createTableReader, ended by close() (which frees it).
//
// A reader either runs a SELECT on the old file (its text chosen by
// buildSelect from the old version) and binds each row to the insert, or,
// with an empty select text, makes its rows itself.
class TableRead {
  public:
    // The base reader: every target column, from the old table of the same
    // name.
    TableRead() = default;
    TableRead(const TableRead&) = delete;
    TableRead& operator=(const TableRead&) = delete;

    // Keeps the arguments (all borrowed: they must outlive the reader),
    // builds the SELECT, reports it and opens it on source. False when the
    // SELECT cannot be built, prepared (the old file's text is reported) or
    // run.
    bool open(double sourceVersion, SqliteDatabase* source, SqliteStatement* insert,
              const std::vector<KvbString>& columns, const KvbString& tableName,
              RepositoryStatusCallback* callback);
    // Copies one row: true when a row was inserted. False at the end of the
    // rows, when the old file fails to give a row (*error set), or when the
    // insert fails (insertFailed() then true, *error not set).
    bool copyNextRow(bool* error);
    // Binds source column `source` of the current row to insert parameter
    // `target`: null as null, integers as integers, reals as reals, anything
    // else as text. A column beyond the SELECT's binds null.
    void copyColumn(int target, int source);
    // finish(), then frees the cursor, the select statement and the reader.
    void close();

    bool insertFailed() const { return insertFailed_; }
    const KvbString& selectText() const { return selectText_; }

    // Ends a reader held by a std::unique_ptr.
    struct Close {
        void operator()(TableRead* reader) const { reader->close(); }
    };

  protected:
    // Only close() deletes a reader.
    virtual ~TableRead();

    // Sets selectText_ from the version; false when no SELECT can be made.
    virtual bool buildSelect();
    // Binds the current row (every parameter is null beforehand); false when
    // no row is made.
    virtual bool bindRow(bool* error);
    virtual void finish() {}

    // The base SELECT: every target column, from the table of that name;
    // empty when the name is not a plain identifier.
    KvbString baseSelect() const;
    // The old file's current row; null for a reader that makes its rows.
    SqliteResultSet* cursor() const { return cursor_.get(); }

    double version_ = 0.0;
    SqliteDatabase* source_ = nullptr;
    SqliteStatement* insert_ = nullptr;
    const std::vector<KvbString>* columns_ = nullptr;
    KvbString tableName_;
    KvbString selectText_{""};
    RepositoryStatusCallback* callback_ = nullptr;

  private:
    bool insertFailed_ = false;
    std::unique_ptr<SqliteStatement> select_;
    std::unique_ptr<SqliteResultSet> cursor_;
};

using TableReadHold = std::unique_ptr<TableRead, TableRead::Close>;

// The reader for a table (name compared ignoring letter case) of an old file
// of the given version (compared as a real number); null when the table is
// not copied from a file of that version.
TableReadHold createTableReader(const KvbString& tableName, double sourceVersion);
