#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvbase/kvb_string.h"

// A thin layer over SQLite 3 for file repositories. No sqlite3.h is reachable
// from here.
//
// Ownership: every SQLite handle has exactly one owner inside this layer. A
// statement or result set keeps its database's connection alive, and a result
// set obtained from a statement keeps that statement's native handle alive, so
// any release order is safe; the native handles are freed when their last
// user is gone.
//
// Threads: a database is opened without SQLite's own mutex, so a database and
// every statement and result set made from it form one unit that only one
// thread may use at a time (the caller serialises, e.g. under one lock).
//
// Text is UTF-8. Parameter and column indexes count from 0.

struct sqlite3;

namespace kvsqlite_detail {
struct Connection;
struct NativeStatement;
}  // namespace kvsqlite_detail

class SqliteResultSet;
class SqliteStatement;

// What SQLite makes of a text handed in from outside, judged by preparing
// it, without running anything. The first statement is prepared under an
// authorizer that refuses transaction and savepoint statements, ATTACH and
// DETACH, and every PRAGMA that would change a setting (a PRAGMA that only
// reads, or one of the catalogue PRAGMAs with an argument, passes);
// whether a second statement follows is what the prepare's tail holds.
struct SqliteTextJudgement {
    enum Verdict {
        One,          // one statement, which prepares
        Several,      // a second statement begins at byte at
        Transaction,  // BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE (word)
        Setting,      // ATTACH, DETACH or a PRAGMA that sets a value (word)
        Unprepared,   // the first statement does not prepare (SQLite's reason in word)
    } verdict = One;
    std::size_t at = 0;
    // One: the bytes up to the end of the first statement, its ";"
    // included; only blanks, comments and ";" follow.
    std::size_t length = 0;
    std::string word;
};
// db: an open connection that no other thread uses meanwhile. Its
// authorizer is set for the prepare only and cleared after it.
SqliteTextJudgement kvsqliteJudgeText(sqlite3* db, std::string_view sql);
// Sets what every connection of the library runs with: SQLite's defensive
// mode, and no fts3 tokenizer installed through SQL.
void kvsqliteHarden(sqlite3* db);

// For a write that SQLite refused because the file was deleted or moved
// after the connection opened it (rc the failed call's code), ": " and a
// text saying so, to follow SQLite's own; an empty text for any other
// failure.
KvbString kvsqliteMovedNote(sqlite3* db, int rc);
// The descriptor of the main database file the connection has open, -1 when
// it has none or it cannot be told. Only for asking which file it is
// (fstat): the descriptor stays SQLite's, and closing any descriptor of the
// file would drop the connection's locks.
int kvsqliteFileDescriptor(sqlite3* db);

// SQLite's primary result codes the callers test.
inline constexpr int KVSQLITE_OK = 0;
inline constexpr int KVSQLITE_BUSY = 5;

// Column types of the current value (SQLite's own numbering).
inline constexpr int KVSQLITE_INTEGER = 1;
inline constexpr int KVSQLITE_FLOAT = 2;
inline constexpr int KVSQLITE_TEXT = 3;
inline constexpr int KVSQLITE_BLOB = 4;
inline constexpr int KVSQLITE_NULL = 5;

// One value of the current row, read once: its type and the value of that
// type. text (TEXT and BLOB) points into the row and stays valid until the
// statement steps again, is reset or is released; a NULL has an empty text.
struct SqliteValue {
    int type = KVSQLITE_NULL;
    std::int64_t integer = 0;  // KVSQLITE_INTEGER
    double real = 0;           // KVSQLITE_FLOAT
    std::string_view text;     // KVSQLITE_TEXT, KVSQLITE_BLOB
    // A text or blob SQLite had no memory to give (type NULL, integer its
    // size in bytes): no value of the row, never to be taken for a NULL.
    bool unreadable = false;
};

class SqliteDatabase {
public:
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs one or more statements without parameters. code (when not null)
    // receives SQLite's primary result code (0 on success, 5 busy); rowCount
    // (when not null) the rows the last statement inserted, changed or
    // deleted (0 for statements that change nothing).
    bool execute(const KvbString& sql, int* code = nullptr, int* rowCount = nullptr);
    // A result set over a query without parameters; null on failure.
    std::unique_ptr<SqliteResultSet> query(const KvbString& sql);
    // The first column of the first row as a real number (an integer or a
    // numeric text converts). False, *out unchanged, when the query fails,
    // gives no row or its value is NULL.
    bool queryDouble(const KvbString& sql, double* out);
    // The first column of the rows as text (NULL stays a null string), at
    // most maxRows of them (-1: all). False when the query fails; an empty
    // result is true with no rows.
    bool queryText(const KvbString& sql, int maxRows, std::vector<KvbString>* rows);
    // A prepared statement; null on failure (also for a text with no statement).
    std::unique_ptr<SqliteStatement> prepare(const KvbString& sql);
    // kvsqliteJudgeText over this database (Unprepared once it is closed).
    SqliteTextJudgement judgeText(const KvbString& sql);
    // The text of the last failure of this object.
    KvbString getErrorMessage() const { return error_; }
    // Gives up this object's hold on the connection. flags must be 0. The file
    // is closed once no statement or result set of it is left.
    bool close(int flags);
    bool isOpen() const { return connection_ != nullptr; }
    // kvsqliteFileDescriptor of this database; -1 once it is closed.
    int fileDescriptor() const;

private:
    friend std::unique_ptr<SqliteDatabase> kvsqliteOpen(const KvbString&, int, bool);
    explicit SqliteDatabase(std::shared_ptr<kvsqlite_detail::Connection> connection);
    bool fail(int code, const char* text, int* codeOut);

    std::shared_ptr<kvsqlite_detail::Connection> connection_;
    KvbString error_;
};

class SqliteStatement {
public:
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Bindings stay until replaced or cleared; a text is copied at once.
    bool bindNull(int index);
    bool bindInt(int index, std::int64_t value);
    bool bindDouble(int index, double value);
    bool bindText(int index, const KvbString& value);  // a null string binds NULL
    // The same without the copy: SQLite reads the bytes where they lie each
    // time the statement steps. REQUIRES: value's text stays alive and
    // unchanged while the statement runs with this binding; once it is gone,
    // bind the marker again (or clearBindings) before the statement steps.
    bool bindTextInPlace(int index, const KvbString& value);
    // The number of markers of the statement (0 once released).
    int parameterCount() const;
    // Whether running the statement changes nothing in the database, as
    // SQLite judged it at the prepare (a write of a temporary table is a
    // change; false once released).
    bool readOnly() const;
    // Every marker NULL again.
    bool clearBindings();

    // Runs the statement to its end with the values bound; rowCount (when not
    // null) receives the rows it changed. The statement may run again.
    bool execute(int* rowCount = nullptr);
    // Runs it as a query. The result set reads this statement's rows; binding
    // or running the statement again starts over.
    std::unique_ptr<SqliteResultSet> query();
    KvbString getErrorMessage() const { return error_; }
    // Ends any run and unbinds every parameter, so the statement holds no
    // lock on the file and runs next as if freshly prepared (every marker
    // NULL). False once released.
    bool reset();
    // Ends any run, finished or not, so the statement holds no lock on the
    // file and takes new bindings; the bindings stay. False once released.
    bool endRun();
    // Steps the statement as a query without a result set object: 1 a row is
    // current (read it with getValue), 0 the run is over (the next call starts
    // a new one), 2 error (text in getErrorMessage).
    int step();
    // The current row's value of column; false (and a NULL) when no row is
    // current or the row has no such column.
    bool getValue(int column, SqliteValue* out) const;
    // Frees the native statement now (the destructor does it otherwise); a
    // result set still reading it keeps it until that result set is gone.
    void release();

private:
    friend class SqliteDatabase;
    explicit SqliteStatement(std::shared_ptr<kvsqlite_detail::NativeStatement> native);
    bool bindResult(int rc);

    std::shared_ptr<kvsqlite_detail::NativeStatement> native_;
    KvbString error_;
};

class SqliteResultSet {
public:
    ~SqliteResultSet();
    SqliteResultSet(const SqliteResultSet&) = delete;
    SqliteResultSet& operator=(const SqliteResultSet&) = delete;

    // 1 a row is current, 0 no more rows, 2 error (text in getErrorMessage).
    int step();
    int getColumnCount() const;
    KvbString getColumnName(int column) const;
    // KVSQLITE_INTEGER ... KVSQLITE_NULL for the current row's value;
    // KVSQLITE_NULL for a column the result does not have.
    int getColumnType(int column) const;
    // True for a NULL value and for a column the result does not have (a
    // SELECT may give fewer columns than its reader binds).
    bool isNull(int column) const;
    // A NULL value, and a column the result does not have, give a null
    // string (and 0 from the numeric getters).
    KvbString getText(int column) const;
    int getInt(int column) const;
    std::int64_t getInt64(int column) const;
    double getDouble(int column) const;
    // The value with its type in one read, as SqliteStatement::getValue.
    bool getValue(int column, SqliteValue* out) const;
    KvbString getErrorMessage() const { return error_; }
    // Ends the reading (a statement's result set leaves the statement ready to
    // run again) and frees what this object holds.
    void release();

private:
    friend class SqliteDatabase;
    friend class SqliteStatement;
    explicit SqliteResultSet(std::shared_ptr<kvsqlite_detail::NativeStatement> native);
    bool hasColumn(int column) const;

    std::shared_ptr<kvsqlite_detail::NativeStatement> native_;
    KvbString error_;
    bool done_ = false;
};

// flags must be 0. Creating never truncates: an existing database file is
// opened as it is. Opening never creates: a missing file fails. Both fail
// (null) on a file that is not a database.
std::unique_ptr<SqliteDatabase> createSqliteDatabase(const KvbString& path, int flags);
std::unique_ptr<SqliteDatabase> openSqliteDatabase(const KvbString& path, int flags);
// The text of the calling thread's last failed create or open.
KvbString getSqliteErrorMessage();
